// Byte dumps inside log lines, shortened below the full level.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/log_format.h"

namespace tilo2::core::foundation {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kCut[] = " ... ";
// The length does not count the terminating NUL.
constexpr size_t kCutLength = sizeof kCut - 1;

// Writes text into out[pos..room) keeping a NUL; answers the new position.
size_t PutText(char* out, size_t room, size_t pos, const char* text, size_t n) {
  // If only the NUL fits, nothing is written and pos comes back unchanged.
  if (pos + 1 >= room) return pos;
  // Text that does not fit is cut short, keeping one byte for the NUL.
  const size_t fit = std::min(n, room - 1 - pos);
  std::memcpy(out + pos, text, fit);
  out[pos + fit] = '\0';
  return pos + fit;
}

size_t HexBytes(char* out, size_t room, size_t pos, const uint8_t* bytes, size_t n) {
  // Each byte takes three characters, " XY", plus one byte reserved for the NUL. For example, room
  // 10 fits three bytes, leaving pos at 9.
  for (size_t i = 0; i < n && room - pos >= 4; ++i) {
    out[pos++] = ' ';
    out[pos++] = kHexDigits[bytes[i] >> 4];
    out[pos++] = kHexDigits[bytes[i] & 0x0F];
  }
  // The NUL is written even when no byte fits.
  out[pos] = '\0';
  return pos;
}

// ",NULL" or "," for the cases without bytes; false when there are bytes.
bool EmptyDump(char* out, size_t room, const void* data, size_t length, size_t* written) {
  // Null data gives ",NULL", and non-null data of length 0 gives ",".
  if (data != nullptr && length != 0) return false;
  const char* text = data == nullptr ? ",NULL" : ",";
  *written = PutText(out, room, 0, text, std::strlen(text));
  return true;
}

}  // namespace

size_t log_format_hex_dump(char* out, size_t room, const void* data, size_t length, bool shorten) {
  if (out == nullptr || room == 0) return 0;
  out[0] = '\0';
  size_t pos = 0;
  if (EmptyDump(out, room, data, length, &pos)) return pos;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!shorten || length <= kLogDumpKeep) return HexBytes(out, room, 0, bytes, length);
  pos = HexBytes(out, room, 0, bytes, kLogDumpHead);
  // The head should take exactly three characters per byte, so a shorter result means room ran out
  // and the cut and tail are skipped.
  if (pos != kLogDumpHead * 3) return pos;  // out of room already
  pos = PutText(out, room, pos, kCut, kCutLength);
  // The tail comes from the last kLogDumpTail bytes of the data.
  return HexBytes(out, room, pos, bytes + length - kLogDumpTail, kLogDumpTail);
}

size_t log_format_raw_dump(char* out, size_t room, const void* data, size_t length, bool shorten) {
  if (out == nullptr || room == 0) return 0;
  out[0] = '\0';
  size_t pos = 0;
  if (EmptyDump(out, room, data, length, &pos)) return pos;
  const auto* bytes = static_cast<const char*>(data);
  if (!shorten || length <= kLogDumpKeep) {
    pos = PutText(out, room, 0, bytes, length);
  } else {
    pos = PutText(out, room, 0, bytes, kLogDumpHead);
    pos = PutText(out, room, pos, kCut, kCutLength);
    pos = PutText(out, room, pos, bytes + length - kLogDumpTail, kLogDumpTail);
  }
  // Raw data may hold a NUL, so the length returned can be shorter than pos.
  return strnlen(out, pos);  // the line is text: it ends at the first NUL byte
}

size_t LoggerDumpTextSize(const void* data, size_t length, bool raw, bool shorten) {
  // Sizes exclude the NUL. A shortened dump costs its head and tail bytes plus the five-character
  // cut.
  if (data == nullptr) return 5;  // ",NULL"
  if (length == 0) return 1;      // ","
  const size_t per_byte = raw ? 1 : 3;
  if (shorten && length > kLogDumpKeep)
    return (kLogDumpHead + kLogDumpTail) * per_byte + kCutLength;
  return length * per_byte;
}

void LoggerFormatPointer(char out[18], const void* pointer) {
  // The pointer is always printed as 16 hex digits, whatever the pointer width.
  uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
  out[0] = ',';
  // Digits are filled from the right, so pointer 0x1A gives ",000000000000001A".
  for (int i = 16; i >= 1; --i) {
    out[i] = kHexDigits[v & 0x0F];
    v >>= 4;
  }
  out[17] = '\0';
}

}  // namespace tilo2::core::foundation
