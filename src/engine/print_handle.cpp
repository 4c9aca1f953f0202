/*
 * Creates and destroys print handles and keeps a process-wide linked list of live ones, which
 * CheckHandleList consults so public calls can reject a pointer that was never created or was
 * already destroyed. TiloCreateHandle sets defaults, builds every lock and event, sets the monitor
 * interval, enables callbacks and opens the internal builder, and only then adds the handle to the
 * list. Each failure frees whatever exists so far. TiloDestroyHandle takes the handle off the list
 * before freeing it, and the remaining functions are lock-guarded accessors for single field
 * groups.
 */
#include "engine/print_handle.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine_log.h"
#include "engine/event_callbacks.h"
#include "engine/print_result.h"
#include "engine/reply_analysis.h"
#include "engine/status_monitor.h"
#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "io/connection_table.h"

namespace tilo2::core::engine {

namespace {

// One entry of the list of live handles; the list owns the node, which RemoveHandleList deletes,
// but never the handle it points to.
struct HandleListNode_t {
  HandleListNode_t* next;
  PrintHandle_t* handle;
};

// Guards handleList and every node's next link; it is statically initialised, so it exists before
// the first handle is created.
PlatformMutex_t handleListLock = TILO2_MUTEX_STATIC_INITIALIZER;
HandleListNode_t* handleList = nullptr;

// Every lock of a handle, in creation order.
PlatformMutex_t PrintHandle_t::*const kHandleLocks[] = {
    &PrintHandle_t::transactionLock,
    &PrintHandle_t::monitorSettingsLock,
    &PrintHandle_t::callbacksLock,
    &PrintHandle_t::extStatusLock,
    &PrintHandle_t::waitInsertionLock,
    &PrintHandle_t::cancelInsertionLock,
    &PrintHandle_t::micrReadLock,
    &PrintHandle_t::micrCleanLock,
    &PrintHandle_t::cleaningInsertionSeenLock,
    &PrintHandle_t::slipCueingLock,
    &PrintHandle_t::hybridClosingLock,
    &PrintHandle_t::asbLock,
    &PrintHandle_t::cycleDoneLock,
    &PrintHandle_t::batteryLock,
    &PrintHandle_t::recoverLock,
    &PrintHandle_t::replyWaitLock,
    &PrintHandle_t::monitorStateLock,
    &PrintHandle_t::sendingBuilderLock,
    &PrintHandle_t::attachLock,
    &PrintHandle_t::sendLock,
    &PrintHandle_t::monitorLock,
    &PrintHandle_t::eventTableLock,
    &PrintHandle_t::resultLock,
    &PrintHandle_t::jobListLock,
    &PrintHandle_t::monitorStartLock,
};

// Destroys only what was created: a mutex whose kind is still 0 or a null event was never
// initialised, so FreeHandle can call this after CreateLocks stopped part way.
void DestroyLocks(PrintHandle_t* handle) {
  for (auto lock : kHandleLocks) {
    if ((handle->*lock).kind != 0) platform_mutex_destroy(&(handle->*lock));
  }
  if (handle->monitorWakeEvent != nullptr) platform_cond_destroy(&handle->monitorWakeEvent);
  if (handle->cycleDoneEvent != nullptr) platform_cond_destroy(&handle->cycleDoneEvent);
  if (handle->jobsEmptyEvent != nullptr) platform_cond_destroy(&handle->jobsEmptyEvent);
  if (handle->jobWaitEvent != nullptr) platform_cond_destroy(&handle->jobWaitEvent);
}

// Stops at the first mutex whose init left kind 0; the later mutexes stay zero and DestroyLocks
// skips them. All four events are initialised before any is checked, and a null event means its
// init failed.
bool CreateLocks(PrintHandle_t* handle) {
  for (auto lock : kHandleLocks) {
    platform_mutex_init(&(handle->*lock));
    if ((handle->*lock).kind == 0) return false;
  }
  platform_cond_init(&handle->monitorWakeEvent);
  platform_cond_init(&handle->cycleDoneEvent);
  platform_cond_init(&handle->jobsEmptyEvent);
  platform_cond_init(&handle->jobWaitEvent);
  return handle->monitorWakeEvent != nullptr && handle->cycleDoneEvent != nullptr &&
         handle->jobsEmptyEvent != nullptr && handle->jobWaitEvent != nullptr;
}

// What every handle gets before its locks exist.
void SetDefaults(PrintHandle_t* handle) NO_THREAD_SAFETY_ANALYSIS {
  std::memset(handle->rawAsb, 0xFF, sizeof handle->rawAsb);
  handle->statusFlags = kStatusFlagsUnknown;
  handle->battery = -1;
  handle->needRecover = 1;
  handle->modelId = 0xFF;
  handle->paperSupport = 0xFFFFFFFFu;
  // Records replies silently until the status monitor installs AnalyzeResponse.
  handle->replyHandler = &AnalyzeOpenResponse;
}

// Usable on a handle whose creation stopped at any step, since each release checks first or frees
// a pointer that may be null; exchange empties the atomic fields before their strings are freed.
void FreeHandle(PrintHandle_t* handle) {
  if (handle->internalBuilder != nullptr) PrnCmdClose(handle->internalBuilder);
  DestroyLocks(handle);
  std::free(handle->printerName.exchange(nullptr));
  std::free(handle->micrText.exchange(nullptr));
  delete handle;
}

}  // namespace

// The deleter closes the builder when the last shared copy is released; a null builder gives an
// empty pointer, and its deleter never runs.
SharedPrnBuilder MakeSharedPrnBuilder(PrnCmdHandle_t* builder) {
  if (builder == nullptr) return nullptr;
  return SharedPrnBuilder(builder, [](PrnCmdHandle_t* owned) { PrnCmdClose(owned); });
}

int TiloCreateHandle(PrintHandle_t** out) {
  if (out == nullptr) return kPrintParameterError;
  *out = nullptr;
  // Value-initialised, so every mutex kind, event and pointer starts at zero, which the existence
  // checks in DestroyLocks and FreeHandle rely on.
  auto* handle = new (std::nothrow) PrintHandle_t{};
  if (handle == nullptr) return kPrintMemoryError;
  SetDefaults(handle);
  if (!CreateLocks(handle)) {
    FreeHandle(handle);
    return kPrintFailure;
  }
  if (SetMonitorInterval(handle, kDefaultMonitorIntervalMs) != kPrintSuccess) {
    FreeHandle(handle);
    return kPrintFailure;
  }
  if (SetCallbackEnabled(handle, 1) != kPrintSuccess) {
    FreeHandle(handle);
    return kPrintFailure;
  }
  // On failure the field is cleared so FreeHandle does not close a builder that never opened.
  if (PrnCmdOpen("", 0, &handle->internalBuilder) != 0) {
    handle->internalBuilder = nullptr;
    FreeHandle(handle);
    return kPrintMemoryError;
  }
  // Added last, so CheckHandleList never admits a half-built handle.
  const int added = AddHandleList(handle);
  if (added != kPrintSuccess) {
    FreeHandle(handle);
    return added;
  }
  *out = handle;
  return kPrintSuccess;
}

int TiloDestroyHandle(PrintHandle_t* handle) {
  if (!CheckHandleList(handle)) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  // Leaves the list before its memory is freed, so CheckHandleList stops accepting it first.
  RemoveHandleList(handle);
  FreeHandle(handle);
  return kPrintSuccess;
}

// Appends at the tail, keeping the list in creation order; the node is allocated before the lock
// is taken, and it is deleted again if locking fails.
int AddHandleList(PrintHandle_t* handle) {
  auto* node = new (std::nothrow) HandleListNode_t{nullptr, handle};
  if (node == nullptr) return kPrintMemoryError;
  LockGuard lock(handleListLock);
  if (!lock) {
    delete node;
    return kPrintFailure;
  }
  HandleListNode_t** tail = &handleList;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  // Released before logging, so log_trace never runs under the list lock.
  lock.Unlock();
  log_trace(kEngineTag, kLogTraceInfo, handle, 0, "AddHandleList", kLogArgString, "Add handle.",
            kLogArgPointer, node, kLogArgEnd);
  return kPrintSuccess;
}

// Does nothing for a handle that is not listed or when locking fails; the node is unlinked under
// the lock and deleted after it.
void RemoveHandleList(PrintHandle_t* handle) {
  LockGuard lock(handleListLock);
  if (!lock) return;
  HandleListNode_t** link = &handleList;
  while (*link != nullptr && (*link)->handle != handle) link = &(*link)->next;
  HandleListNode_t* node = *link;
  if (node == nullptr) return;
  *link = node->next;
  lock.Unlock();
  log_trace(kEngineTag, kLogTraceInfo, handle, 0, "RemoveHandleList", kLogArgString,
            "Remove handle.", kLogArgPointer, node, kLogArgEnd);
  delete node;
}

// Compares pointers only and never dereferences the handle, so a stale pointer is answered false
// without touching its memory.
bool CheckHandleList(const PrintHandle_t* handle) {
  if (handle == nullptr) return false;
  LockGuard lock(handleListLock);
  if (!lock) return false;
  for (HandleListNode_t* node = handleList; node != nullptr; node = node->next) {
    if (node->handle == handle) return true;
  }
  return false;
}

bool IsConnectionOpen(const PrintHandle_t* handle) {
  if (handle == nullptr || handle->connection == nullptr) return false;
  // The connection counts as open while the connection table still has a row for it, that is,
  // while the row index is 0 or more.
  return FindHandleRow(handle->connection) >= 0;
}

// An unknown handle and a known but unopened one get different codes: kPrintParameterError and
// kPrintIllegalState.
int CheckOpenHandle(PrintHandle_t* handle) {
  if (!CheckHandleList(handle)) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  if (handle->connection == nullptr) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintIllegalState;
  }
  return kPrintSuccess;
}

uint8_t GetNeedRecover(PrintHandle_t* handle) {
  if (handle == nullptr) return 0;
  LockGuard lock(handle->recoverLock);
  // A failed lock reads as 0, the same answer as a null handle.
  return lock ? handle->needRecover : 0;
}

void SetNeedRecover(PrintHandle_t* handle, uint8_t value) {
  if (handle == nullptr) return;
  LockGuard lock(handle->recoverLock);
  if (lock) handle->needRecover = value;
}

void SetSendingBuilder(PrintHandle_t* handle, SharedPrnBuilder builder) {
  if (handle == nullptr) return;
  LockGuard lock(handle->sendingBuilderLock);
  // The old builder is released outside the lock: its close may log.
  if (lock) builder.swap(handle->sendingBuilder);
}

SharedPrnBuilder GetSendingBuilder(PrintHandle_t* handle) {
  if (handle == nullptr) return nullptr;
  LockGuard lock(handle->sendingBuilderLock);
  return lock ? handle->sendingBuilder : nullptr;
}

int32_t GetMonitorInterval(PrintHandle_t* handle) {
  // The monitor waits this long between cycles: never answer 0, which would
  // make it cycle without pause.
  if (handle == nullptr) {
    EngineErrorLine(kMonitorSource, __LINE__);
    return kDefaultMonitorIntervalMs;
  }
  LockGuard lock(handle->monitorSettingsLock);
  if (!lock) {
    EngineErrorLine(kMonitorSource, __LINE__);
    return kDefaultMonitorIntervalMs;
  }
  return handle->monitorIntervalMs;
}

int SetMonitorInterval(PrintHandle_t* handle, int32_t milliseconds) {
  if (handle == nullptr) {
    EngineErrorLine(kMonitorSource, __LINE__);
    return kPrintFailure;
  }
  LockGuard lock(handle->monitorSettingsLock);
  if (!lock) {
    EngineErrorLine(kMonitorSource, __LINE__);
    return kPrintFailure;
  }
  // Stored as given, with no range check.
  handle->monitorIntervalMs = milliseconds;
  return kPrintSuccess;
}

}  // namespace tilo2::core::engine
