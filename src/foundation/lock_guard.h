#pragma once
// Holds a PlatformMutex_t for a scope: the one guard of the core. A lock that
// failed is never released; result() tells why it failed.
// For the analysis the guard holds its mutex from construction to Unlock() or
// its end, a failed lock included: callers check Owns() before they touch
// what the mutex guards, which the analysis cannot see.

#include "foundation/layer_namespace.h"
#include "foundation/platform.h"

namespace tilo2::core::foundation {

class SCOPED_CAPABILITY PlatformLockGuard {
 public:
  // Waits up to milliseconds (negative: without limit) for the mutex.
  explicit PlatformLockGuard(PlatformMutex_t& mutex, int milliseconds = -1) ACQUIRE(mutex)
      : mutex_(&mutex), result_(platform_mutex_lock(&mutex, milliseconds)) {}

  // Takes the mutex only if no other thread holds it (result PLATFORM_EBUSY when busy):
  // PlatformLockGuard guard(mutex, PlatformLockGuard::kTry). A constructor, not
  // a factory, so the analysis sees which mutex the guard holds.
  struct TryTag {};
  static constexpr TryTag kTry{};
  PlatformLockGuard(PlatformMutex_t& mutex, TryTag) ACQUIRE(mutex)
      : mutex_(&mutex), result_(platform_mutex_trylock(&mutex)) {}

  ~PlatformLockGuard() RELEASE() { Unlock(); }
  PlatformLockGuard(PlatformLockGuard&& other) noexcept
      : mutex_(other.mutex_), result_(other.result_) {
    other.result_ = -1;
  }
  PlatformLockGuard(const PlatformLockGuard&) = delete;
  PlatformLockGuard& operator=(const PlatformLockGuard&) = delete;
  PlatformLockGuard& operator=(PlatformLockGuard&&) = delete;

  bool Owns() const { return result_ == PLATFORM_OK; }
  explicit operator bool() const { return Owns(); }
  // The lock call's result: PLATFORM_OK held, PLATFORM_LOCK_TIMEOUT timed out,
  // PLATFORM_EBUSY busy (Try), PLATFORM_EINVAL or PLATFORM_LOCK_FAILED failed;
  // -1 once released.
  int Result() const { return result_; }

  // Releases early; later calls and the destructor do nothing.
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {  // it tracks the guard, not mutex_
    if (result_ == PLATFORM_OK) platform_mutex_unlock(mutex_);
    result_ = -1;
  }

 private:
  PlatformMutex_t* mutex_;
  int result_;
};

}  // namespace tilo2::core::foundation
