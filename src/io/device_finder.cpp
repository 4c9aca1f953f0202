/*
 * Keeps the devices a hal::Watcher has reported since the last start, under one mutex, and hands
 * pollers filtered copies of them. A derived finder calls StartWatching with its selector and a
 * static handler. The watcher runs that handler for added and updated records, and the handler
 * feeds AddOrUpdateDevice. StopWatching, or the destructor, removes the handlers and stops the
 * watcher. GetDeviceList fails unless the finder is started, but AddOrUpdateDevice does not check
 * started_.
 */
#include "io/device_finder.h"

#include <exception>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "io/device_errors.h"
#include "io/device_text.h"
#include "io/io_types.h"

namespace tilo2::core::io {

namespace {

constexpr const char* kFinderSource = "core\\tiloprint\\MobileIO\\OrvikDeviceFinder";

// Logs the line number the caller passes for its source, then throws the hal::Error for result.
[[noreturn]] void FailAt(const char* source, int line, int result) {
  log_error_line("ERROR", source, line);
  std::rethrow_exception(TiloIoResultToException(result));
}

}  // namespace

OrvikDeviceFinder::OrvikDeviceFinder() { platform_mutex_init(&lock_); }

OrvikDeviceFinder::~OrvikDeviceFinder() {
  if (watcher_) {
    watcher_->Remove(addedToken_);
    watcher_->Remove(updatedToken_);
    watcher_->Stop();
  }
  platform_mutex_destroy(&lock_);
}

// An entry missing either completeness bit is skipped. Copies returned by GetDeviceList carry
// flags 0, so they would not pass here.
bool OrvikDeviceFinder::MatchesFilter(const ORVIKIoDevInfo& entry, int listFilter) {
  if ((entry.flags & ORVIKIoDevInfo::kComplete) != ORVIKIoDevInfo::kComplete) return false;
  if (listFilter == 1 || listFilter == -2) return MatchesPrinterName(entry.name);
  return true;
}

DevInfoList OrvikDeviceFinder::GetDeviceList(int listFilter) {
  const LockGuard lock(lock_);
  if (!started_) FailAt(kFinderSource, 39, kIoIllegalState);
  DevInfoList copies;
  for (const auto& entry : found_) {
    if (!MatchesFilter(*entry, listFilter)) continue;
    auto copy = std::make_shared<ORVIKIoDevInfo>(*entry);
    // Only the copy loses its flags; the listed entry stays complete for later polls.
    copy->flags = 0;
    copies.push_back(std::move(copy));
  }
  return copies;
}

void OrvikDeviceFinder::AddOrUpdateDevice(int connectionType, const std::string& name,
                                          const std::string& address, const std::string& mac) {
  // A record without an address is dropped before anything is allocated or locked.
  if (address.empty()) return;
  auto entry = std::make_shared<ORVIKIoDevInfo>();
  entry->connectionType = connectionType;
  entry->name = name;
  entry->address = address;
  entry->mac = mac;
  entry->flags = ORVIKIoDevInfo::kComplete;
  // The entry is built before taking the lock, so the lock covers only the duplicate scan and the
  // push.
  const LockGuard lock(lock_);
  for (const auto& listed : found_) {
    if (listed->address == address) return;  // the first report's name stays
  }
  found_.push_back(std::move(entry));
}

void OrvikDeviceFinder::StartWatching(const std::string& filter, const hal::Selector& selector,
                                      const Lines& lines, Handler handler) {
  const LockGuard lock(lock_);
  if (started_) FailAt(lines.source, lines.startedAlready, kIoIllegalState);
  // A non-empty filter throws a parameter error and, unlike the state failures, logs nothing.
  if (!filter.empty()) std::rethrow_exception(TiloIoResultToException(kIoParameterError));
  found_.clear();
  std::shared_ptr<hal::Watcher> watcher;
  // Any failure other than out-of-memory leaves watcher null, which the check after the swap turns
  // into a logged illegal-state failure.
  try {
    watcher = hal::CreateWatcher(selector);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // No watcher: reported below.
  }
  if (watcher_) watcher_->Stop();
  watcher_ = std::move(watcher);
  if (!watcher_) FailAt(lines.source, lines.noWatcher, kIoIllegalState);
  // Handlers hold the finder weakly: one still running after the finder was
  // let go finds nothing to write to.
  const auto wrap = [weak = weak_from_this(), handler](const hal::DeviceRecord& record) {
    const std::shared_ptr<OrvikDeviceFinder> finder = weak.lock();
    if (!finder) return;
    try {
      handler(*finder, record);
    } catch (...) {
      // A device that cannot be read is simply not listed.
    }
  };
  // The tokens are kept so that StopWatching and the destructor can remove exactly these handlers.
  addedToken_ = watcher_->OnAdded(wrap);
  updatedToken_ = watcher_->OnUpdated(wrap);
  watcher_->Start();
  started_ = true;
}

void OrvikDeviceFinder::StopWatching(const Lines& lines) {
  std::shared_ptr<hal::Watcher> watcher;
  {
    const LockGuard lock(lock_);
    if (!started_) FailAt(lines.source, lines.notStarted, kIoIllegalState);
    // started_ is cleared before the watcher check, so the finder counts as stopped even when that
    // check fails.
    started_ = false;
    if (!watcher_) FailAt(lines.source, lines.stopNoWatcher, kIoIllegalState);
    watcher = std::move(watcher_);
    watcher_.reset();
    watcher->Stop();
    watcher->Remove(addedToken_);
    watcher->Remove(updatedToken_);
  }
  // Released outside the lock: nothing here waits for a handler under it.
  watcher.reset();
}

}  // namespace tilo2::core::io
