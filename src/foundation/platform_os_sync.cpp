// OS objects behind the wrapper's mutexes and events.
#include "foundation/platform_os_sync.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace tilo2::core::foundation {

namespace {

// The condition variable runs on CLOCK_MONOTONIC so that it reads the absolute deadlines from
// MonotonicDeadline on the same clock; the attribute is destroyed whether or not pthread_cond_init
// succeeds.
bool InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const bool ok = pthread_cond_init(cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

// A guard mutex with its condition variable; false (nothing left behind) on failure.
bool InitGuardPair(pthread_mutex_t* guard, pthread_cond_t* cond) {
  // The guard is made first, and it is destroyed again if the condition variable fails, so the
  // caller gets both or neither.
  if (pthread_mutex_init(guard, nullptr) != 0) return false;
  if (InitMonotonicCond(cond)) return true;
  pthread_mutex_destroy(guard);
  return false;
}

// Allocates an OS object and its guard pair, or answers null.
template <typename T>
T* CreateObject(pthread_cond_t T::*cond) {
  // T{} value-initializes the object, so an OsMutex starts with depth 0 (free) and an OsEvent
  // starts unsignalled; nothrow new answers null when memory runs out.
  auto* obj = new (std::nothrow) T{};
  if (obj != nullptr && !InitGuardPair(&obj->guard, &(obj->*cond))) {
    delete obj;
    obj = nullptr;
  }
  return obj;
}

// Adds the limit to the monotonic now and carries at most one second. Example: 5 s 900000000 ns
// plus 250 ms gives 5 s 1150000000 ns, which becomes 6 s 150000000 ns.
timespec MonotonicDeadline(int64_t milliseconds) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(milliseconds / 1000);
  ts.tv_nsec += static_cast<long>((milliseconds % 1000) * 1000000);
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Waits on cond until ready() holds or the time runs out; called with guard held.
template <typename Ready>
posix::Wait WaitUntilReady(pthread_cond_t* cond, pthread_mutex_t* guard, int64_t milliseconds,
                           Ready ready) {
  // Each wake re-checks ready(), so a spurious wakeup never counts as success.
  if (milliseconds < 0) {
    while (!ready()) pthread_cond_wait(cond, guard);
    return posix::Wait::kAcquired;
  }
  const timespec deadline = MonotonicDeadline(milliseconds);
  while (!ready()) {
    const int rc = pthread_cond_timedwait(cond, guard, &deadline);
    // ready() is checked once more because the state may have changed before the guard was
    // retaken. With a limit of 0 the deadline has already passed, so an object that is not ready
    // answers kTimedOut at once, which is what platform_mutex_trylock relies on.
    if (rc == ETIMEDOUT) return ready() ? posix::Wait::kAcquired : posix::Wait::kTimedOut;
    // EINTR loops again; any other error ends the wait as kFailed, and the guard is still held for
    // the caller to unlock.
    if (rc != 0 && rc != EINTR) return posix::Wait::kFailed;
  }
  return posix::Wait::kAcquired;
}

}  // namespace

namespace posix {

OsMutex* MutexCreate() { return CreateObject(&OsMutex::released); }

void MutexClose(OsMutex* m) {
  if (m == nullptr) return;
  pthread_cond_destroy(&m->released);
  pthread_mutex_destroy(&m->guard);
  delete m;
}

Wait MutexAcquire(OsMutex* m, int64_t milliseconds) {
  const pthread_t self = pthread_self();
  pthread_mutex_lock(&m->guard);
  // The owner only raises depth and never waits. The owner field is compared only while depth > 0,
  // because it is stale once the mutex is free.
  if (m->depth > 0 && pthread_equal(m->owner, self)) {
    ++m->depth;
    pthread_mutex_unlock(&m->guard);
    return Wait::kAcquired;
  }
  const Wait w =
      WaitUntilReady(&m->released, &m->guard, milliseconds, [m] { return m->depth == 0; });
  // Ownership is claimed under the same guard hold in which depth == 0 was seen, so two waiters
  // cannot both take it.
  if (w == Wait::kAcquired) {
    m->owner = self;
    m->depth = 1;
  }
  pthread_mutex_unlock(&m->guard);
  return w;
}

bool MutexRelease(OsMutex* m) {
  pthread_mutex_lock(&m->guard);
  // A caller that does not own the mutex gets false and changes nothing.
  const bool owner = m->depth > 0 && pthread_equal(m->owner, pthread_self());
  // Only the release of the last level signals; waking one waiter is enough, since only one can
  // take ownership.
  if (owner && --m->depth == 0) pthread_cond_signal(&m->released);
  pthread_mutex_unlock(&m->guard);
  return owner;
}

uint32_t MutexReleaseAll(OsMutex* m) {
  pthread_mutex_lock(&m->guard);
  uint32_t held = 0;
  if (m->depth > 0 && pthread_equal(m->owner, pthread_self())) {
    held = m->depth;
    m->depth = 0;
    // One waiter is woken so another thread can take the mutex while the caller is away;
    // MutexRestore takes it back later.
    pthread_cond_signal(&m->released);
  }
  pthread_mutex_unlock(&m->guard);
  return held;
}

void MutexRestore(OsMutex* m, uint32_t depth) {
  // A depth of 0, as MutexReleaseAll answers to a caller that is not the owner, returns without
  // touching the mutex.
  if (depth == 0) return;
  pthread_mutex_lock(&m->guard);
  while (m->depth != 0) pthread_cond_wait(&m->released, &m->guard);
  m->owner = pthread_self();
  m->depth = depth;
  pthread_mutex_unlock(&m->guard);
}

OsEvent* EventCreate() { return CreateObject(&OsEvent::raised); }

void EventClose(OsEvent* e) {
  if (e == nullptr) return;
  pthread_cond_destroy(&e->raised);
  pthread_mutex_destroy(&e->guard);
  delete e;
}

void EventSet(OsEvent* e) {
  pthread_mutex_lock(&e->guard);
  // signalled stays true until one waiter consumes it, so a Set with no waiter is remembered; the
  // signal wakes at most one waiter.
  e->signalled = true;
  pthread_cond_signal(&e->raised);
  pthread_mutex_unlock(&e->guard);
}

void EventReset(OsEvent* e) {
  pthread_mutex_lock(&e->guard);
  e->signalled = false;
  pthread_mutex_unlock(&e->guard);
}

Wait EventWait(OsEvent* e, int64_t milliseconds) {
  pthread_mutex_lock(&e->guard);
  const Wait w = WaitUntilReady(&e->raised, &e->guard, milliseconds, [e] { return e->signalled; });
  if (w == Wait::kAcquired) e->signalled = false;  // auto-reset: one waiter takes it
  pthread_mutex_unlock(&e->guard);
  return w;
}

}  // namespace posix

}  // namespace tilo2::core::foundation
