/*
 * Renders argument lists as "(a, b, ...)" text and writes the APIIO entry, exit and pairing
 * information lines, plus the log header. Each writer takes a settings snapshot first and returns
 * at once when output is off, so an unwritten line is never rendered. Rendering stops once the
 * text passes kArgumentLimit, checked between arguments and between array elements, so a long list
 * or array cannot grow the text without bound. Each writer swallows any exception, so logging
 * never fails the logged call.
 */
#include "runtime/api_log.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <type_traits>

#include "foundation/log_settings.h"
#include "foundation/log_state.h"
#include "foundation/logger.h"
#include "runtime/device_information.h"
#include "runtime/local_folder.h"
#include "runtime/result_codes.h"

namespace tilo2::core::runtime {

namespace {

using ::Orvik::Tilo::Tilo2::Object;
using ::Orvik::Tilo::Tilo2::String;

constexpr char kApiTag[] = "APIIO";
constexpr char kNull[] = "null";
// Header texts must fit the logger's 260-byte buffers with their terminator.
constexpr size_t kHeaderTextLimit = 260;

// How much of the argument text is worth rendering: below the full level the
// logger cuts a line at kLogLineMax, and at the full level it leaves out an
// argument of that length or more. Rendering stops soon after.
constexpr size_t kArgumentLimit = kLogLineMax;

// Each element takes five characters, e.g. 10 gives "0x0A ". %02X is only a minimum width: an
// int32 of -1 becomes 0xFFFFFFFF and prints as "0xFFFFFFFF ", which still fits the 16-byte buffer.
void AppendHexByte(std::string& out, uint32_t value) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "0x%02X ", value);
  if (n > 0) out.append(text, static_cast<size_t>(n));
}

template <class Element>
void AppendArray(std::string& out, std::span<const Element> values, size_t limit) {
  for (const Element value : values) {
    // Tested before each append, so the text can end up one element's text past limit.
    if (out.size() > limit) return;
    AppendHexByte(out, static_cast<uint32_t>(value));
  }
}

void AppendElement(std::string& out, const LoggerArgument& arg, size_t limit) {
  std::visit(
      [&](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          out += kNull;
        } else if constexpr (std::is_same_v<V, String>) {
          // The runtime holds an empty string as null.
          if (value.empty()) {
            out += kNull;
          } else {
            out += value.utf8();
          }
        } else if constexpr (std::is_same_v<V, int64_t>) {
          out += std::to_string(value);
        } else if constexpr (std::is_same_v<V, bool>) {
          out += value ? "true" : "false";
        } else if constexpr (std::is_same_v<V, double>) {
          char text[32];
          // Gives the shortest round-trip form, e.g. 0.1 renders as "0.1"; on an error nothing is
          // appended rather than throwing.
          const auto [end, error] = std::to_chars(text, text + sizeof text, value);
          if (error == std::errc()) out.append(text, end);
        } else if constexpr (std::is_same_v<V, LoggerEnum>) {
          out += value.text;
        } else if constexpr (std::is_same_v<V, Pointer>) {
          char text[24];
          // Zero-padded to 16 digits, so a null pointer shows as 0x0000000000000000; the 18
          // characters and terminator fit in 24 bytes.
          std::snprintf(text, sizeof text, "0x%016" PRIXPTR,
                        reinterpret_cast<uintptr_t>(value.value));
          out += text;
        } else if constexpr (std::is_same_v<V, std::span<const uint8_t>>) {
          AppendArray(out, value, limit);
        } else if constexpr (std::is_same_v<V, std::span<const int32_t>>) {
          AppendArray(out, value, limit);
        } else {
          static_assert(std::is_same_v<V, std::shared_ptr<const Object>>);
          // An object whose runtime class name is empty renders as "null", the same as a null
          // object.
          const std::string name = value != nullptr ? value->GetRuntimeClassName().utf8() : "";
          out += name.empty() ? kNull : name;
        }
      },
      arg);
}

}  // namespace

namespace CommonUtils {

bool ApiLogWanted() noexcept { return LoggerSettingsSnapshot().output != 0; }

std::string FormatLogArgumentsUtf8(const LogArguments& args, size_t limit) {
  std::string out = "(";
  const char* separator = "";
  for (const LoggerArgument& arg : args) {
    // Tested before each argument, so the closing ")" is always added even when rendering stops
    // early; the default limit of npos renders everything.
    if (out.size() > limit) break;
    out += separator;
    AppendElement(out, arg, limit);
    separator = ", ";
  }
  out += ")";
  return out;
}

// Renders with no limit.
String FormatLogArguments(const LogArguments& args) { return String(FormatLogArgumentsUtf8(args)); }

void LogApiIn(int kind, const void* handle, const char* method, const LogArguments& args) noexcept {
  try {
    const LogSettings_t settings = LoggerSettingsSnapshot();
    if (settings.output == 0) return;
    const std::string text = FormatLogArgumentsUtf8(args, kArgumentLimit);
    // The result field is 0 for entry and event lines.
    log_trace_rc(kApiTag, kind, handle, 0, method, kLogArgString, text.c_str(), kLogArgEnd);
  } catch (...) {
  }
}

void LogApiOut(const void* handle, const char* method, int32_t result,
               const LogArguments& args) noexcept {
  try {
    const LogSettings_t settings = LoggerSettingsSnapshot();
    if (settings.output == 0) return;
    const std::string text = FormatLogArgumentsUtf8(args, kArgumentLimit);
    // The kind is fixed to the exit kind, and the method's result goes in the result field.
    log_trace_rc(kApiTag, kLogApiExit, handle, result, method, kLogArgString, text.c_str(),
                 kLogArgEnd);
  } catch (...) {
  }
}

void LogBtInfo(const char* message, const LogArguments& args) noexcept {
  try {
    const LogSettings_t settings = LoggerSettingsSnapshot();
    if (settings.output == 0) return;
    const std::string text = FormatLogArgumentsUtf8(args, kArgumentLimit);
    // The method named is always the pairing check, whoever calls; the message comes first, then
    // the rendered arguments.
    log_trace_rc(kApiTag, kLogApiInfo, nullptr, 0, kConnectBtDeviceAsyncName, kLogArgString,
                 message, kLogArgString, text.c_str(), kLogArgEnd);
  } catch (...) {
  }
}

String GetLocalFolderPath() { return String(LocalFolderPath()); }

// All three texts are checked before the volume query, so an over-long one throws without
// log_initialize being called. Missing device information leaves the operating system and product
// names empty.
void InitializeLog() {
  const std::string folder = LocalFolderPath();
  const std::shared_ptr<const DeviceInformation> information = GetDeviceInformation();
  const std::string operatingSystem = information ? information->operatingSystem : std::string();
  const std::string productName = information ? information->systemProductName : std::string();
  for (const std::string* text : {&folder, &operatingSystem, &productName}) {
    // A 259-byte text passes and a 260-byte one throws, leaving room for the terminator.
    if (text->size() >= kHeaderTextLimit) throw MakeException(kErrFailureNumber);
  }
  // The folder itself may not be made yet (it is, by the first log line).
  const std::string freeBytes = std::to_string(FreeBytesOfVolume(NearestExistingPath(folder)));
  // The logger keeps what it can use; its answer changes nothing for the caller.
  log_initialize(folder.c_str(), operatingSystem.c_str(), productName.c_str(), freeBytes.c_str());
}

}  // namespace CommonUtils

}  // namespace tilo2::core::runtime
