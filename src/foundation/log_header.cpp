// The six-line header at the top of every log file, and the paths it lives by.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log_rotate.h"
#include "foundation/log_settings.h"
#include "foundation/platform.h"
#include "orvik/tilo2/version.h"

namespace tilo2::core::foundation {

namespace {

// Keys in slot order. log_read_header takes each stored value by skipping exactly this key's
// length without checking the key text, so this order must match the order log_write_header writes
// the lines.
constexpr const char* kHeaderKeys[kLogHeaderSlots] = {
    "SDK NAME: ",          "SDK VERSION: ", "DEVICE OS: ",
    "DEVICE OS VERSION: ", "DEVICE NAME: ", "STORAGE SIZE: ",
};

// snprintf returns the length it needed, so n >= kLogPathSize means the text was cut; that case
// gives false instead of a shortened path.
bool JoinPath(char (&out)[kLogPathSize], const char* folder, const char* name) {
  const int n = std::snprintf(out, sizeof out, "%s/%s", folder, name);
  return n >= 0 && n < kLogPathSize;
}

// The slot is cleared first, so a null value leaves it empty; the copy is limited to 79
// characters, leaving room for the NUL.
void SetValue(char (&slot)[kLogHeaderValueSize], const char* value) {
  slot[0] = '\0';
  if (value != nullptr) platform_strncpy(slot, value, sizeof slot - 1);
}

}  // namespace

// Carriage returns are trimmed after reading, so CR LF and LF files read the same. The function
// returns true for an empty line too; it returns false only when the end of the file comes before
// any character.
bool LoggerReadTextLine(FILE* file, std::string& line, size_t keep) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < keep) line.push_back(static_cast<char>(c));
  }
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

int log_build_paths(LoggerPaths* paths, const char* base_folder) {
  if (paths == nullptr || base_folder == nullptr) return 0;
  // An empty folder would put the log folder at the root of the file system.
  if (base_folder[0] == '\0' || strnlen(base_folder, kLogPathSize) >= kLogPathSize) return 1;
  // The paths are built in a local record and copied out only on success, so the caller's record
  // stays unchanged on failure.
  LoggerPaths built{};
  platform_strncpy(built.base, base_folder, kLogPathSize - 1);
  if (!JoinPath(built.folder, built.base, kLogFolderName) ||
      !JoinPath(built.file, built.folder, kLogFileName) ||
      std::strlen(built.file) > static_cast<size_t>(kLogRotatePathMax)) {
    return 1;
  }
  *paths = built;
  return 0;
}

int log_build_header(LoggerHeader* header, const char* base_folder, const char* device_os,
                     const char* device_name, const char* storage) {
  if (header == nullptr) return 1;
  *header = LoggerHeader{};
  // Because the record was cleared above, a failure leaves every value empty.
  if (log_build_paths(&header->paths, base_folder) != 0) return 255;
  SetValue(header->values[0], kLogSdkName);
  SetValue(header->values[1], ::Orvik::Tilo::Tilo2::kSdkVersion);
  SetValue(header->values[2], device_os);
  SetValue(header->values[3], kLogOsVersion);
  SetValue(header->values[4], device_name);
  SetValue(header->values[5], storage);
  return 0;
}

int log_read_header(FILE* file, LoggerHeader* header) {
  if (file == nullptr || header == nullptr) return 255;
  std::string line;
  for (int i = 0; i < kLogHeaderSlots; ++i) {
    const size_t key_length = std::strlen(kHeaderKeys[i]);
    // A line that stops inside its key leaves the slot empty. Keep is the key length plus 80, and
    // SetValue then trims the value to 79 characters.
    if (!LoggerReadTextLine(file, line, key_length + kLogHeaderValueSize)) return 255;
    header->values[i][0] = '\0';
    if (line.size() > key_length) SetValue(header->values[i], line.c_str() + key_length);
  }
  return 0;
}

int log_write_header(FILE* file) {
  if (file == nullptr) return 1;
  const LoggerHeader& h = LoggerHeaderState();
  for (int i = 0; i < kLogHeaderSlots; ++i) {
    if (std::fprintf(file, "%s%s\n", kHeaderKeys[i], h.values[i]) < 0) return 1;
  }
  return std::ferror(file) ? 1 : 0;
}

// Each line counts as key, value and newline, as in log_write_header. For example, "SDK NAME: "
// (10) plus "Orvik Tilo SDK" (14) plus 1 gives 25.
size_t LoggerHeaderLength() {
  const LoggerHeader& h = LoggerHeaderState();
  size_t n = 0;
  for (int i = 0; i < kLogHeaderSlots; ++i)
    n += std::strlen(kHeaderKeys[i]) + std::strlen(h.values[i]) + 1;
  return n;
}

}  // namespace tilo2::core::foundation
