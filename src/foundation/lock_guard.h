#pragma once
// Holds a PlatformMutex_t for a scope: the one guard of the core. A lock that
// failed is never released; result() tells why it failed.
// For the analysis the guard holds its mutex from construction to Unlock() or
// its end, a failed lock included: callers check Owns() before they touch
// what the mutex guards, which the analysis cannot see.

#include "foundation/layer_namespaces.h"
#include "foundation/platform.h"

namespace tilo2::core::foundation {

class SCOPED_CAPABILITY LockGuard {
 public:
  // Waits up to milliseconds (negative: without limit) for the mutex.
  explicit LockGuard(PlatformMutex_t& mutex, int milliseconds = -1) ACQUIRE(mutex)
      : mutex_(&mutex), result_(platform_mutex_lock(&mutex, milliseconds)) {}

  // Takes the mutex only if no other thread holds it (result kOsEbusy when busy):
  // LockGuard guard(mutex, LockGuard::kTry). A constructor, not
  // a factory, so the analysis sees which mutex the guard holds.
  struct TryTag {};
  static constexpr TryTag kTry{};
  LockGuard(PlatformMutex_t& mutex, TryTag) ACQUIRE(mutex)
      : mutex_(&mutex), result_(platform_mutex_trylock(&mutex)) {}

  ~LockGuard() RELEASE() { Unlock(); }
  LockGuard(LockGuard&& other) noexcept : mutex_(other.mutex_), result_(other.result_) {
    other.result_ = -1;
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  LockGuard& operator=(LockGuard&&) = delete;

  bool Owns() const { return result_ == kOsOk; }
  explicit operator bool() const { return Owns(); }
  // The lock call's result: kOsOk held, kOsLockTimeout timed out,
  // kOsEbusy busy (Try), kOsEinval or kOsLockFailed failed;
  // -1 once released.
  int Result() const { return result_; }

  // Releases early; later calls and the destructor do nothing.
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {  // it tracks the guard, not mutex_
    if (result_ == kOsOk) platform_mutex_unlock(mutex_);
    result_ = -1;
  }

 private:
  PlatformMutex_t* mutex_;
  int result_;
};

}  // namespace tilo2::core::foundation
