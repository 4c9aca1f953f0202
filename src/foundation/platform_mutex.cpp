// Mutexes of the wrapper. A static mutex creates its OS mutex on the first
// lock and closes it when the last user leaves; one process-local lock guards
// that creation, the user count and the closing (never held while waiting).
#include <mutex>

#include "foundation/platform.h"
#include "foundation/platform_os_sync.h"

namespace tilo2::core::foundation {

namespace {

std::mutex& platform_global_lock() {
  static std::mutex lock;
  return lock;
}

// Drops one user of a static mutex; closes its OS mutex when it was the last.
// Called with the global lock held.
void DropStaticUser(PlatformMutex_t* mutex) {
  if (--mutex->users <= 0) {
    mutex->users = 0;
    posix::MutexClose(mutex->handle);
    mutex->handle = nullptr;
  }
}

int LockStatic(PlatformMutex_t* mutex, int milliseconds) {
  OsMutex* os = nullptr;
  {
    std::lock_guard<std::mutex> global(platform_global_lock());
    if (mutex->handle == nullptr) {
      mutex->handle = posix::MutexCreate();
      if (mutex->handle == nullptr) return kOsLockFailed;
    }
    ++mutex->users;
    os = mutex->handle;
  }
  const auto w = posix::MutexAcquire(os, milliseconds);
  if (w == posix::Wait::kAcquired) return kOsOk;
  std::lock_guard<std::mutex> global(platform_global_lock());
  DropStaticUser(mutex);
  return w == posix::Wait::kTimedOut ? kOsLockTimeout : kOsLockFailed;
}

int UnlockStatic(PlatformMutex_t* mutex) {
  std::lock_guard<std::mutex> global(platform_global_lock());
  if (mutex->handle == nullptr || !posix::MutexRelease(mutex->handle)) return kOsEinval;
  DropStaticUser(mutex);
  return kOsOk;
}

}  // namespace

int platform_mutex_init(PlatformMutex_t* mutex) {
  if (mutex == nullptr || mutex->kind == PLATFORM_MUTEX_STATIC) return kOsOk;
  mutex->users = 0;
  mutex->handle = posix::MutexCreate();
  mutex->kind = mutex->handle != nullptr ? PLATFORM_MUTEX_CREATED : 0;
  return kOsOk;
}

int platform_mutex_destroy(PlatformMutex_t* mutex) {
  if (mutex == nullptr) return kOsEbusy;
  if (mutex->kind == PLATFORM_MUTEX_STATIC) {
    std::lock_guard<std::mutex> global(platform_global_lock());
    return mutex->handle != nullptr ? kOsOk : kOsEbusy;
  }
  if (mutex->handle == nullptr || mutex->kind != PLATFORM_MUTEX_CREATED) return kOsEbusy;
  posix::MutexClose(mutex->handle);
  mutex->handle = nullptr;
  return kOsOk;
}

int platform_mutex_lock(PlatformMutex_t* mutex, int milliseconds) {
  if (mutex == nullptr) return kOsLockFailed;
  if (mutex->kind == PLATFORM_MUTEX_STATIC) return LockStatic(mutex, milliseconds);
  if (mutex->kind != PLATFORM_MUTEX_CREATED || mutex->handle == nullptr) return kOsLockFailed;
  switch (posix::MutexAcquire(mutex->handle, milliseconds)) {
    case posix::Wait::kAcquired:
      return kOsOk;
    case posix::Wait::kTimedOut:
      return kOsLockTimeout;
    default:
      return kOsLockFailed;
  }
}

int platform_mutex_trylock(PlatformMutex_t* mutex) {
  if (mutex == nullptr) return kOsEinval;
  switch (platform_mutex_lock(mutex, 0)) {
    case kOsOk:
      return kOsOk;
    case kOsLockTimeout:
      return kOsEbusy;
    default:
      return kOsEinval;
  }
}

int platform_mutex_unlock(PlatformMutex_t* mutex) {
  if (mutex == nullptr) return kOsEinval;
  if (mutex->kind == PLATFORM_MUTEX_STATIC) return UnlockStatic(mutex);
  if (mutex->kind != PLATFORM_MUTEX_CREATED || mutex->handle == nullptr) return kOsEinval;
  return posix::MutexRelease(mutex->handle) ? kOsOk : kOsEinval;
}

}  // namespace tilo2::core::foundation
