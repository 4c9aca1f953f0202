/*
 * Reads the operating system's name and the system product name once, then hands every caller the
 * same shared record until the sources change. GetDeviceInformation first defers to a provider set
 * by tests. Otherwise it takes the state's mutex and, when nothing is cached, Read gathers both
 * texts from the configured paths. ComponentSetDeviceInformationSources swaps the paths under the
 * same mutex and drops the cached record, so the next call reads again. Each text is parsed or
 * trimmed, then cut to a byte limit without splitting a UTF-8 sequence.
 */
#include "runtime/device_information.h"

#include <sys/utsname.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/test_hooks.h"

namespace tilo2::core::runtime {

namespace {

struct Sources {
  // Both os-release locations are tried in order; the first that yields a non-empty PRETTY_NAME
  // wins.
  std::vector<std::string> osReleasePaths{std::begin(kOsReleasePaths), std::end(kOsReleasePaths)};
  std::string productNamePath = kProductNamePath;
};

struct InformationState {
  std::mutex mutex;
  Sources sources;
  std::shared_ptr<const DeviceInformation> cached;  // read once, until the sources change
};

InformationState& Information() {
  // Never destroyed: an object made or a log started on a thread the
  // process's exit waits for (a handler's, say) reads it after the statics ended.
  static auto* state = new InformationState();
  return *state;
}
// Set by tests to stand in for the whole read; null reads the sources.
std::atomic<DeviceInformationProvider> gProvider{nullptr};

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A missing or unreadable file already failed the open; bad() catches an error during the read
  // itself.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  // All-whitespace or empty input gives an empty view.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Cuts to at most kDeviceInformationTextMax bytes, backing off to the start of a
// UTF-8 sequence so the text stays well-formed.
std::string Cut(std::string_view text) {
  if (text.size() <= kDeviceInformationTextMax) return std::string(text);
  // text[end] is the first byte dropped; while it is a continuation byte (10xxxxxx), the cut moves
  // back. A sequence straddling the limit is then dropped whole: with a limit of 255 and a 3-byte
  // character at 254..256, end backs to 254 and 254 bytes remain.
  size_t end = kDeviceInformationTextMax;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// The value of PRETTY_NAME in os-release's shell-like syntax: quotes removed,
// backslash escapes resolved.
std::optional<std::string> PrettyName(const std::string& osRelease) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  size_t lineStart = 0;
  while (lineStart < osRelease.size()) {
    size_t lineEnd = osRelease.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = osRelease.size();
    const std::string_view line =
        Trim(std::string_view(osRelease).substr(lineStart, lineEnd - lineStart));
    lineStart = lineEnd + 1;
    // Only a trimmed line starting exactly with PRETTY_NAME= counts. The first such line is
    // returned even with an empty value, which OperatingSystem treats as no name.
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view value = line.substr(kKey.size());
    std::string out;
    char quote = 0;
    // An opening quote is stripped and its matching quote ends the value; an unquoted value runs
    // to the line's end.
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      quote = value.front();
      value.remove_prefix(1);
    }
    for (size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      if (c == quote) break;
      // A backslash takes the next character literally, except inside single quotes; a lone
      // trailing backslash is kept. "Foo \"Bar\"" gives Foo "Bar".
      if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
        out.push_back(value[++i]);
        continue;
      }
      out.push_back(c);
    }
    return out;
  }
  return std::nullopt;
}

std::string OperatingSystem(const std::vector<std::string>& osReleasePaths) {
  for (const std::string& path : osReleasePaths) {
    const std::optional<std::string> text = ReadFile(path);
    if (!text) continue;
    std::optional<std::string> name = PrettyName(*text);
    if (name && !name->empty()) return *name;
  }
  struct utsname names {};
  // When no file gives a name, the kernel's name and release are used; if uname fails too, the
  // name is empty.
  if (uname(&names) != 0) return {};
  return std::string(names.sysname) + " " + names.release;
}

std::shared_ptr<const DeviceInformation> Read(const Sources& sources) {
  auto information = std::make_shared<DeviceInformation>();
  information->operatingSystem = Cut(OperatingSystem(sources.osReleasePaths));
  if (std::optional<std::string> product = ReadFile(sources.productNamePath)) {
    // A missing product file leaves systemProductName empty; trimming removes the file's trailing
    // newline.
    information->systemProductName = Cut(Trim(*product));
  }
  return information;
}

}  // namespace

std::shared_ptr<const DeviceInformation> GetDeviceInformation() {
  // A provider replaces the read entirely and its result is not cached. Acquire pairs with the
  // release store in ComponentSetDeviceInformationProvider.
  if (const DeviceInformationProvider provider = gProvider.load(std::memory_order_acquire)) {
    return provider();
  }
  InformationState& state = Information();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Reading under the lock makes concurrent first callers read once and share one record.
  if (!state.cached) state.cached = Read(state.sources);
  return state.cached;
}

void ComponentSetDeviceInformationSources(std::string osReleasePath, std::string productNamePath) {
  InformationState& state = Information();
  std::lock_guard<std::mutex> lock(state.mutex);
  Sources sources;
  // An empty argument restores that source's default, not its previous setting, since a fresh
  // Sources starts from the defaults.
  if (!osReleasePath.empty()) sources.osReleasePaths = {std::move(osReleasePath)};
  if (!productNamePath.empty()) sources.productNamePath = std::move(productNamePath);
  state.sources = std::move(sources);
  // The next GetDeviceInformation reads the new sources; records already handed out stay alive
  // through their shared pointers.
  state.cached.reset();
}

void ComponentSetDeviceInformationProvider(DeviceInformationProvider provider) {
  gProvider.store(provider, std::memory_order_release);
}

}  // namespace tilo2::core::runtime
