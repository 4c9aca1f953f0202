// Trace lines: tag, direction mark, handle, result, function name and typed
// arguments. Below the full level a line needs no heap memory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/log_format.h"
#include "foundation/logger.h"

namespace tilo2::core::foundation {

namespace {

// Indexed by kind; TraceWanted admits only kinds 0 to 4, so the lookup stays inside the table.
constexpr const char* kMarks[] = {"->", "<-", "--", "<<", "-i"};
constexpr int kFullLevelMaxArgs = 30;
constexpr size_t kArgMax = 1024;  // one argument's text must stay below this

// Header "%s,%s,%016Ix,,%s,%s"; answers snprintf's count (negative on error).
int FormatHeader(char* out, size_t room, const char* tag, int kind, const void* handle, int result,
                 const char* function) {
  // Stays empty for every kind but exit, so those lines show an empty field between the handle and
  // the function.
  char result_text[16] = "";
  if (kind == kLogTraceExit) {
    // The result is printed as unsigned hex: -1 becomes "ffffffff", which fits the 16 bytes.
    std::snprintf(result_text, sizeof result_text, "%x", static_cast<uint32_t>(result));
  }
  return std::snprintf(out, room, "%s,%s,%016jx,,%s,%s", tag, kMarks[kind],
                       static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(handle)), result_text,
                       function != nullptr ? function : "NULL");
}

// Formats one non-dump argument into out[0..room); answers snprintf's count,
// or -1 for the end of the list.
int FormatValue(char* out, size_t room, int type, va_list* args) {
  switch (type) {
    case kLogArgInt:
    case kLogArgLong:
      return std::snprintf(out, room, ",%d", va_arg(*args, int32_t));
    case kLogArgHex:
      return std::snprintf(out, room, ",0x%x", va_arg(*args, uint32_t));
    case kLogArgDouble:
      return std::snprintf(out, room, ",%g", va_arg(*args, double));
    case kLogArgString: {
      const char* s = va_arg(*args, const char*);
      return std::snprintf(out, room, ",%s", s != nullptr ? s : "NULL");
    }
    case kLogArgPointer: {
      char text[18];
      LoggerFormatPointer(text, va_arg(*args, const void*));
      return std::snprintf(out, room, "%s", text);
    }
    // kLogArgEnd and any unknown tag land here; callers treat -1 as the end of the list.
    default:
      return -1;
  }
}

// Appends one piece of a full-level line; an allocation failure leaves the
// piece out and the line as it was (the logger never throws at its caller).
void AppendPiece(std::string& line, const char* piece, size_t n) noexcept {
  // No exception leaves this function, which is marked noexcept; a failed append is dropped
  // silently.
  try {
    line.append(piece, n);
  } catch (const std::bad_alloc&) {
  }
}

bool TraceWanted(const LogSettings_t& s, const char* tag, int kind) {
  return s.output != 0 && tag != nullptr && kind >= 0 && kind <= 4;
}

void Trace(const char* tag, int kind, const void* handle, int result, const char* function,
           va_list args) {
  // One snapshot serves both the level choice and the emission, so a settings change in the middle
  // cannot split a line between two configurations.
  const LogSettings_t s = LoggerSettingsSnapshot();
  if (!TraceWanted(s, tag, kind)) return;
  if (s.level == kLogLevelFull) {
    log_format_trace_full(s, tag, kind, handle, result, function, args);
  } else {
    log_format_trace(s, tag, kind, handle, result, function, args);
  }
}

}  // namespace

void log_format_trace(const LogSettings_t& settings, const char* tag, int kind, const void* handle,
                      int result, const char* function, va_list args) {
  char body[kLogLineMax];
  const int n = FormatHeader(body, sizeof body, tag, kind, handle, result, function);
  if (n < 0) return;
  // snprintf answers the length it wanted, not what it wrote: a 1100-byte header gives len 1023,
  // and the loop below never runs.
  size_t len = std::min<size_t>(static_cast<size_t>(n), sizeof body - 1);
  va_list ap;
  // The copy is what gets consumed, so the va_list the caller passed in is left untouched.
  va_copy(ap, args);
  // The loop runs only while at least one byte beyond the terminator is free.
  while (sizeof body - len > 1) {
    const int type = va_arg(ap, int);
    char* out = body + len;
    const size_t room = sizeof body - len;
    if (type == kLogArgDump) {
      const auto* buf = va_arg(ap, const LogByteBuffer_t*);
      const size_t w = buf != nullptr ? log_format_hex_dump(out, room, buf->data, buf->length, true)
                                      : log_format_hex_dump(out, room, nullptr, 0, true);
      // A dump that returns zero ends the list, because the remaining {type, value} pairs can no
      // longer be located.
      if (w == 0) break;
      len += w;
      continue;
    }
    const int w = FormatValue(out, room, type, &ap);
    if (w < 0) break;
    // For example, with room 10 and w 15, snprintf has written 9 characters and stopped, so len
    // becomes 1023.
    if (static_cast<size_t>(w) >= room) {  // cut at the end of the buffer; the list ends
      len = sizeof body - 1;
      break;
    }
    len += static_cast<size_t>(w);
  }
  va_end(ap);
  LoggerEmitLineWith(settings, body, len);
}

void log_format_trace_full(const LogSettings_t& settings, const char* tag, int kind,
                           const void* handle, int result, const char* function, va_list args) {
  char header[kLogLineMax];
  const int n = FormatHeader(header, sizeof header, tag, kind, handle, result, function);
  // A header cut short drops the whole line rather than emitting part of it.
  if (n < 0 || static_cast<size_t>(n) >= sizeof header) return;
  std::string line;
  AppendPiece(line, header, static_cast<size_t>(n));
  // An empty string here means the allocation failed, so nothing is emitted.
  if (line.empty()) return;
  va_list ap;
  va_copy(ap, args);
  char piece[kArgMax];
  // At most 30 pairs are read; a list without kLogArgEnd stops there.
  for (int i = 0; i < kFullLevelMaxArgs; ++i) {
    const int type = va_arg(ap, int);
    if (type == kLogArgDump) {
      const auto* buf = va_arg(ap, const LogByteBuffer_t*);
      const void* data = buf != nullptr ? buf->data : nullptr;
      const size_t length = buf != nullptr ? buf->length : 0;
      // The dump's size is checked before it is formatted, so an oversized dump is never cut
      // short; it is left out, along with everything after it.
      if (LoggerDumpTextSize(data, length, false, false) >= kArgMax) break;  // left out, list ends
      const size_t w = log_format_hex_dump(piece, sizeof piece, data, length, false);
      AppendPiece(line, piece, w);
      continue;
    }
    const int w = FormatValue(piece, sizeof piece, type, &ap);
    // An argument whose text reaches kArgMax is left out and ends the list, since piece would have
    // truncated it.
    if (w < 0 || static_cast<size_t>(w) >= kArgMax) break;
    AppendPiece(line, piece, static_cast<size_t>(w));
  }
  va_end(ap);
  // The emitted line may lack any pieces whose append failed.
  LoggerEmitLineWith(settings, line.data(), line.size());
}

void log_trace(const char* tag, int kind, const void* handle, int result, const char* function,
               ...) {
  va_list args;
  va_start(args, function);
  Trace(tag, kind, handle, result, function, args);
  va_end(args);
}

int log_trace_rc(const char* tag, int kind, const void* handle, int result, const char* function,
                 ...) {
  va_list args;
  va_start(args, function);
  Trace(tag, kind, handle, result, function, args);
  va_end(args);
  // Always 0, whether the line was written or dropped.
  return 0;
}

void log_error_line(const char* tag, const char* path, int line) {
  const LogSettings_t s = LoggerSettingsSnapshot();
  // Source positions are logged only when output is on and the level is full.
  if (s.output == 0 || s.level != kLogLevelFull) return;
  char body[kLogLineMax];
  const int n = std::snprintf(body, sizeof body, "%s,--,%s(%d)", tag != nullptr ? tag : "NULL",
                              path != nullptr ? path : "NULL", line);
  // A line that does not fit is dropped rather than cut.
  if (n < 0 || static_cast<size_t>(n) >= sizeof body) return;
  LoggerEmitLineWith(s, body, static_cast<size_t>(n));
}

}  // namespace tilo2::core::foundation
