/*
 * Reads the converter's key=value text lines. IniValueOf finds the text after the first "=",
 * IniLineValue cuts it at CR or LF, and IniIsDigits checks that what remains is a non-empty run of
 * digits. IniNumber chains these three into a bounded unsigned number, and SplitFields breaks a
 * line into blank-separated fields of at most 127 characters.
 */
#include "encoding/codepage/ovuc_ini.h"

#include <cstring>

namespace tilo2::core::encoding {

const char* IniValueOf(const char* text) {
  if (text == nullptr) return nullptr;
  const char* eq = std::strchr(text, '=');
  if (eq == nullptr) return nullptr;
  // The generated files always end their lines; a last line without one is
  // still read rather than treated as a missing key.
  return eq + 1;
}

std::string_view IniLineValue(const char* value) {
  if (value == nullptr) return {};
  const size_t n = std::strcspn(value, "\r\n");
  return std::string_view(value, n);
}

int IniIsDigits(const char* value) {
  const std::string_view v = IniLineValue(value);
  if (v.empty()) return -1;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
  }
  return 0;
}

std::optional<uint64_t> IniNumber(const char* afterKey, uint64_t lo, uint64_t hi) {
  const char* value = IniValueOf(afterKey);
  if (value == nullptr || IniIsDigits(value) != 0) return std::nullopt;
  uint64_t n = 0;
  for (char c : IniLineValue(value)) {
    const auto d = static_cast<uint64_t>(c - '0');
    // Rejects a digit that would push n*10+d past UINT64_MAX before it is added, so the value
    // never wraps.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
    // Stops at the first digit that takes n above hi. With hi 255, "2560" fails at "256" and never
    // reads the "0".
    if (n > hi) return std::nullopt;
  }
  if (n < lo) return std::nullopt;
  return n;
}

bool IniSkipLine(std::string_view line) {
  return line.empty() || line[0] == ';' || line[0] == '\n' || line[0] == '\r';
}

int SplitFields(const char* text, char (*fields)[128], int count) {
  if (text == nullptr || fields == nullptr || count < 0) return -1;
  int n = 0;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '\r' || *p == '\n') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    const size_t len = static_cast<size_t>(p - start);
    // On this failure the fields before n are already filled and the rest are left as they were.
    if (n >= count || len > 127) return -1;
    std::memcpy(fields[n], start, len);
    fields[n][len] = '\0';
    ++n;
  }
  // Empties the unused trailing fields, so a caller can stop at the first empty one.
  for (int i = n; i < count; ++i) fields[i][0] = '\0';
  return 0;
}

}  // namespace tilo2::core::encoding
