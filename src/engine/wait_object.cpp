/*
 * Keeps a linked list, guarded by waitListLock, that maps numeric ids to heap objects, each
 * holding a condition, a done flag and a result. CreateWaitObject appends an entry under a fresh
 * id, SignalWaitObject stores the result and wakes the waiter, and DeleteWaitObject unlinks the
 * entry. WaitForWaitObject sleeps on the object's condition with waitListLock as its mutex. A
 * waiter still reads the object after a delete has unlinked it, so a delete during a wait only
 * marks the object, and the last waiter to leave frees it.
 */
#include "engine/wait_object.h"

#include <new>

#include "engine/test_hooks.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "foundation/wait_accounting.h"

namespace tilo2::core::engine {

namespace {

// Set on the queue threads (MarkProtocolThread).
thread_local bool onProtocolThread = false;

// ChooseId never hands out this value or 0.
constexpr uint32_t kNoId = 0xFFFFFFFFu;

// Every field is read and written under waitListLock, which is also the mutex the condition waits
// with.
struct WaitObject_t {
  PlatformCond_t event = nullptr;
  uint8_t done = 0;
  int32_t result = 0;
  // Threads inside WaitForWaitObject: a delete during their wait leaves the
  // freeing to the last of them, which still touches the object on wake-up.
  int waiters = 0;
  bool deleted = false;
};

struct WaitEntry {
  uint64_t id;
  WaitObject_t* object;
  WaitEntry* next;
};

PlatformMutex_t waitListLock = TILO2_MUTEX_STATIC_INITIALIZER;
WaitEntry* waitList = nullptr;
// ChooseId starts its search just after this id.
uint32_t lastWaitId = 0;

void FreeObject(WaitObject_t* object) {
  // The condition is destroyed only if its init succeeded.
  if (object->event != nullptr) platform_cond_destroy(&object->event);
  delete object;
}

WaitEntry* FindEntry(uint64_t id) {
  for (WaitEntry* entry = waitList; entry != nullptr; entry = entry->next) {
    if (entry->id == id) return entry;
  }
  return nullptr;
}

// Under the lock: the next free id after the last one, or 0 when none is free.
uint32_t ChooseId() {
  uint32_t candidate = lastWaitId;
  for (;;) {
    candidate = candidate + 1;
    // Wrap: a lastWaitId of 0xFFFFFFFE tries 0xFFFFFFFF next, which becomes 1.
    if (candidate == kNoId || candidate == 0) candidate = 1;
    // Coming back round to the last id means every other id is in use.
    if (candidate == lastWaitId) return 0;
    if (FindEntry(candidate) == nullptr) return candidate;
    // With lastWaitId 0 the loop never meets it again, so it stops after the final valid id
    // instead.
    if (lastWaitId == 0 && candidate == kNoId - 1) return 0;
  }
}

}  // namespace

uint64_t CreateWaitObject() {
  auto* object = new (std::nothrow) WaitObject_t;
  if (object == nullptr) return 0;
  auto* entry = new (std::nothrow) WaitEntry{0, object, nullptr};
  if (entry == nullptr) {
    delete object;
    return 0;
  }
  platform_cond_init(&object->event);
  if (object->event == nullptr) {
    delete entry;
    FreeObject(object);
    return 0;
  }
  LockGuard lock(waitListLock);
  // A failed lock is treated like having no free id.
  const uint32_t id = lock ? ChooseId() : 0;
  if (id == 0) {
    lock.Unlock();
    delete entry;
    FreeObject(object);
    return 0;
  }
  lastWaitId = id;
  entry->id = id;
  // New entries go at the tail, so the list keeps creation order.
  WaitEntry** tail = &waitList;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return id;
}

void SignalWaitObject(uint64_t id, int32_t result) {
  LockGuard lock(waitListLock);
  if (!lock) return;
  WaitEntry* entry = FindEntry(id);
  if (entry == nullptr) return;
  entry->object->result = result;
  // done is set before the signal, so the waiter's loop sees it on wake-up.
  entry->object->done = 1;
  OsCondSignal(&entry->object->event);
}

void MarkProtocolThread() { onProtocolThread = true; }

int WaitForWaitObject(uint64_t id, int timeoutMs, int32_t* result) {
  LockGuard lock(waitListLock);
  if (!lock) return 4;
  WaitEntry* entry = FindEntry(id);
  if (entry == nullptr) return 0;
  WaitObject_t* object = entry->object;
  int answer = 0;
  if (!object->done) {
    // The waiter count makes DeleteWaitObject defer freeing the object.
    ++object->waiters;
    if (timeoutMs == -1) {
      // The event is auto-reset and set only with done, so a set event seen
      // without done is stale; keep waiting.
      while (!object->done) platform_cond_wait(&object->event, &waitListLock);
    } else {
      const PlatformTimespec_t deadline =
          OsDeadlineAfter(static_cast<uint32_t>(timeoutMs < 0 ? 0 : timeoutMs));
      // A start of 0 means this wait is not measured.
      const int64_t start = onProtocolThread && WaitAccountingEnabled() ? WaitAccountingNow() : 0;
      while (!object->done && answer == 0) {
        answer = platform_cond_timedwait(&object->event, &waitListLock, &deadline);
      }
      // A signal that arrives together with the timeout still counts as success.
      if (object->done) answer = 0;
      if (start != 0 && answer == 138) {
        WaitAccountingAdd(WaitKind::kQuietGap, WaitAccountingNow() - start);
      }
    }
    --object->waiters;
  }
  if (result != nullptr) *result = object->result;
  // The entry is already unlinked here, so the last waiter after a delete frees the object.
  if (object->deleted && object->waiters == 0) FreeObject(object);
  return answer;
}

void DeleteWaitObject(uint64_t id) {
  LockGuard lock(waitListLock);
  if (!lock) return;
  WaitEntry** link = &waitList;
  while (*link != nullptr && (*link)->id != id) link = &(*link)->next;
  WaitEntry* entry = *link;
  if (entry == nullptr) return;
  *link = entry->next;
  WaitObject_t* object = entry->object;
  delete entry;
  object->result = 0;
  // Marking the object done with result 0 releases waiters with a result of 0.
  object->done = 1;
  OsCondSignal(&object->event);
  if (object->waiters == 0) {
    FreeObject(object);
  } else {
    object->deleted = true;
  }
}

int EngineWaitObjectWaiters(uint64_t id) {
  LockGuard lock(waitListLock);
  const WaitEntry* entry = lock ? FindEntry(id) : nullptr;
  // Returns 0 for an unknown id or a failed lock.
  return entry == nullptr ? 0 : entry->object->waiters;
}

void EngineSetLastWaitId(uint32_t id) {
  LockGuard lock(waitListLock);
  // For example, 0xFFFFFFFE makes the next id 1.
  lastWaitId = id;
}

}  // namespace tilo2::core::engine
