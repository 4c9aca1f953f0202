#pragma once
// The OS objects behind PlatformMutex_t and PlatformCond_t. Built on a plain
// pthread mutex and a condition variable on the monotonic clock, so that
// recursion, timed locks and auto-reset events behave the same everywhere.

#include <pthread.h>

#include <cstdint>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::foundation {

struct OsMutex {
  pthread_mutex_t guard;
  pthread_cond_t released;  // monotonic clock
  pthread_t owner;
  uint32_t depth;  // 0 = free
};

struct OsEvent {
  pthread_mutex_t guard;
  pthread_cond_t raised;  // monotonic clock
  bool signalled;
};

namespace posix {

// Results of the waits below.
enum class Wait { kAcquired, kTimedOut, kFailed };

OsMutex* MutexCreate();
void MutexClose(OsMutex* m);
// milliseconds < 0 waits without limit.
Wait MutexAcquire(OsMutex* m, int64_t milliseconds);
bool MutexRelease(OsMutex* m);
// Releases every recursion level the caller holds and answers how many (0 when
// the caller is not the owner); MutexRestore takes them back.
uint32_t MutexReleaseAll(OsMutex* m);
void MutexRestore(OsMutex* m, uint32_t depth);

OsEvent* EventCreate();
void EventClose(OsEvent* e);
void EventSet(OsEvent* e);
void EventReset(OsEvent* e);
Wait EventWait(OsEvent* e, int64_t milliseconds);

}  // namespace posix

}  // namespace tilo2::core::foundation
