// The logger's process-wide state and its locks.
#include "foundation/log_state.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/lock_guard.h"
#include "foundation/process_exit.h"
#include "foundation/test_hooks.h"

namespace tilo2::core::foundation {

namespace {

LogSettings_t gSettings{};
LoggerHeader gHeader{};
PlatformMutex_t gFileLock = TILO2_MUTEX_STATIC_INITIALIZER;
std::atomic<int> gSettingsFileFlag{1};

std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

LogSettings_t& LoggerSettings() { return gSettings; }

LogSettings_t LoggerSettingsSnapshot() {
  LogSettings_t copy{};
  // A refused child logs nothing: a thread of the parent may have held the
  // logger's locks at the fork, and its file and socket are the parent's.
  // Every line asks this first, so output off keeps it from them. (A child
  // of a parent that had written no line logs as any process does.)
  if (InRefusedChild()) return copy;
  std::lock_guard<std::mutex> guard(SettingsLock());
  copy.output = gSettings.output;
  std::memcpy(copy.ip, gSettings.ip, sizeof copy.ip);
  copy.port = gSettings.port;
  copy.size_mb = gSettings.size_mb;
  copy.level = gSettings.level;
  return copy;
}

void LoggerSettingsApply(const LogSettings_t& s) {
  const LockGuard lock(gFileLock);
  {
    std::lock_guard<std::mutex> guard(SettingsLock());
    gSettings.output = s.output;
    std::memcpy(gSettings.ip, s.ip, sizeof gSettings.ip);
    gSettings.ip[sizeof gSettings.ip - 1] = '\0';
    gSettings.port = s.port;
    gSettings.size_mb = s.size_mb;
    gSettings.level = s.level;
  }
}

PlatformMutex_t* LoggerFileLock() { return &gFileLock; }

const char* LoggerFolderPath() { return gHeader.paths.folder; }
const char* LoggerFilePath() { return gHeader.paths.file; }
const char* LoggerBasePath() { return gHeader.paths.base; }
LoggerHeader& LoggerHeaderState() { return gHeader; }

void SetLogPaths(const LoggerPaths& paths) {
  const LoggerPaths& old = gHeader.paths;
  if (std::strcmp(old.file, paths.file) != 0 || std::strcmp(old.folder, paths.folder) != 0 ||
      std::strcmp(old.base, paths.base) != 0) {
    gSettings.file_bytes = 0;
    gSettings.total_bytes = 0;
  }
  gHeader.paths = paths;
}

int LoggerSettingsFileFlag() { return gSettingsFileFlag.load(); }
void LoggerSetSettingsFileFlag(int period) { gSettingsFileFlag.store(period); }

void LoggerResetState() {
  const LockGuard lock(gFileLock);
  {
    std::lock_guard<std::mutex> guard(SettingsLock());
    gSettings = LogSettings_t{};
  }
  gHeader = LoggerHeader{};
  gSettingsFileFlag.store(1);
}

}  // namespace tilo2::core::foundation
