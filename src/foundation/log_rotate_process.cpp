#include "foundation/log_rotate.h"
#include "foundation/log_state.h"

namespace tilo2::core::foundation {

// Kept apart from the rotation itself: these are the only pieces that need the
// process-wide logger state.

uint32_t log_archives_size() { return LoggerArchivesSizeOf(LoggerFilePath()); }

int log_rotate(const char* path, uint32_t incoming) {
  return LoggerRotateWith(path, incoming, LoggerSettings());
}

}  // namespace tilo2::core::foundation
