// Auto-reset events standing in for condition variables. A wait releases the
// caller's mutex, waits for the event, then takes the mutex back; a signal
// given before the wait starts is kept by the event, so none is lost.
#include <algorithm>
#include <climits>

#include "foundation/platform.h"
#include "foundation/platform_os_sync.h"

namespace tilo2::core::foundation {

namespace {

// The OS mutex of a record, or null. The caller holds the mutex, so a static
// one keeps its OS mutex for the whole wait (its user count is not dropped).
OsMutex* OsMutexOf(PlatformMutex_t* mutex) {
  if (mutex->kind != PLATFORM_MUTEX_STATIC && mutex->kind != PLATFORM_MUTEX_CREATED) return nullptr;
  return mutex->handle;
}

posix::Wait WaitReleasing(OsEvent* event, OsMutex* os, int64_t milliseconds) {
  const uint32_t depth = posix::MutexReleaseAll(os);
  const auto w = posix::EventWait(event, milliseconds);
  posix::MutexRestore(os, depth);
  return w;
}

}  // namespace

int platform_cond_init(PlatformCond_t* cond) {
  if (cond != nullptr) *cond = posix::EventCreate();
  return kOsOk;
}

int platform_cond_destroy(PlatformCond_t* cond) {
  if (cond == nullptr || *cond == nullptr) return kOsEbusy;
  posix::EventClose(*cond);
  *cond = nullptr;
  return kOsOk;
}

int OsCondSignal(PlatformCond_t* cond) {
  if (cond == nullptr || *cond == nullptr) return kOsEinval;
  posix::EventSet(*cond);
  return kOsOk;
}

int OsCondReset(PlatformCond_t* cond) {
  if (cond == nullptr || *cond == nullptr) return kOsEinval;
  posix::EventReset(*cond);
  return kOsOk;
}

int OsCondWaitMs(PlatformCond_t* cond, int milliseconds) {
  if (cond == nullptr || *cond == nullptr) return kOsEinval;
  return posix::EventWait(*cond, milliseconds) == posix::Wait::kAcquired ? kOsOk : kOsEtimedout;
}

int platform_cond_wait(PlatformCond_t* cond, PlatformMutex_t* mutex) {
  if (cond == nullptr || *cond == nullptr || mutex == nullptr) return kOsOk;
  OsMutex* os = OsMutexOf(mutex);
  if (os == nullptr) return kOsOk;
  WaitReleasing(*cond, os, -1);
  return kOsOk;
}

int platform_cond_timedwait(PlatformCond_t* cond, PlatformMutex_t* mutex,
                            const PlatformTimespec_t* deadline) {
  if (cond == nullptr || *cond == nullptr || mutex == nullptr || deadline == nullptr) {
    return kOsEintr;
  }
  OsMutex* os = OsMutexOf(mutex);
  if (os == nullptr) return kOsEintr;
  PlatformTimeval_t now{};
  platform_gettimeofday(&now);
  // 64-bit arithmetic: the sub-second difference may be negative and the
  // nanoseconds field may be uncarried (up to 1,998,999,000). The seconds are
  // bounded first, so a deadline far off in either direction cannot overflow.
  constexpr int64_t kSecondsBound = INT32_MAX / 1000 + 2;
  const int64_t seconds =
      std::clamp<int64_t>(deadline->tv_sec, now.tv_sec - kSecondsBound, now.tv_sec + kSecondsBound);
  int64_t ms = (seconds - now.tv_sec) * 1000 + (static_cast<int64_t>(deadline->tv_nsec) -
                                                static_cast<int64_t>(now.tv_usec) * 1000) /
                                                   1000000;
  ms = std::clamp<int64_t>(ms, 0, INT32_MAX);
  switch (WaitReleasing(*cond, os, ms)) {
    case posix::Wait::kAcquired:
      return kOsOk;
    case posix::Wait::kTimedOut:
      return kOsEtimedout;
    default:
      return kOsEintr;
  }
}

}  // namespace tilo2::core::foundation
