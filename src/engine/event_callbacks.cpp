/*
 * Turns changes in a printer status word into per-condition callback slots, and keeps the handle's
 * event table, result callbacks and enable switch, each under its own per-handle lock.
 * StoreStatusFlags swaps the new word into the handle and passes the old and new words to
 * NotifyStatusChange. NotifyStatusChange finds the changed bits, fires the status-change slot with
 * the new word, and then fires either the power-off slot or the paired and paper slots in a fixed
 * order. Every slot is read through GetEventCallback, which copies the pointer out under the table
 * lock, so callbacks run with no lock held. NotifyNoResponse builds a word from the last raw
 * automatic status bytes and stores it the same way.
 */
#include "engine/event_callbacks.h"

#include <cstring>
#include <iterator>
#include <type_traits>

#include "engine/engine_log.h"
#include "engine/job_wait.h"
#include "engine/print_result.h"
#include "foundation/lock_guard.h"

namespace tilo2::core::engine {

namespace {

// A pair of slots fired when its bit changed: the first when the bit is now set.
struct EventPair {
  uint32_t bit;
  int whenSet;
  int whenClear;
};

// In firing order; the paper triple goes between the cover and the drawer pair.
constexpr EventPair kPairsBeforePaper[] = {
    {kStatusOffline, EVENT_OFFLINE, EVENT_ONLINE},
    {kStatusCoverOpen, EVENT_COVER_OPEN, EVENT_COVER_CLOSE},
};
// Two entries test kStatusDrawer, so one change of that bit fires a drawer slot and then a battery
// slot, in table order.
constexpr EventPair kPairsAfterPaper[] = {
    {kStatusDrawer, EVENT_DRAWER_HIGH, EVENT_DRAWER_LOW},
    {kStatusDrawer, EVENT_BATTERY_EMPTY, EVENT_BATTERY_ENOUGH},
    {kStatusInsertionWait, EVENT_INSERTION_WAIT, EVENT_INSERTION_WAIT_NONE},
    {kStatusRemovalWait, EVENT_REMOVAL_WAIT_PAPER, EVENT_REMOVAL_WAIT_NONE},
    {kStatusSlipPaper, EVENT_SLIP_PAPER_OK, EVENT_SLIP_PAPER_EMPTY},
};

// The flag sets the slip-paper bit unless all three of its source bits are set.
constexpr uint32_t kSlipSourceBits = 0x40600000u;

// An empty slot, an out-of-range slot or a failed lock makes GetEventCallback return null, and
// then nothing fires.
void FireWithValue(TdcBackendEnv_t* env, PrintHandle_t* handle, int slot, uint32_t value) {
  // Called without the table lock: a callback may register callbacks.
  const EventCallback callback = GetEventCallback(handle, slot);
  if (callback != nullptr) callback(env, handle, handle->address, value);
}

// Only bits present in changed fire; a bit that held still fires neither slot. Example: changed
// 0x20 with newFlags 0x28 fires EVENT_COVER_OPEN, and changed 0x20 with newFlags 0x08 fires
// EVENT_COVER_CLOSE.
void FirePairs(TdcBackendEnv_t* env, PrintHandle_t* handle, const EventPair* pairs, size_t count,
               uint32_t changed, uint32_t newFlags) {
  for (size_t i = 0; i < count; ++i) {
    if ((changed & pairs[i].bit) == 0) continue;
    FireEvent(env, handle, (newFlags & pairs[i].bit) != 0 ? pairs[i].whenSet : pairs[i].whenClear);
  }
}

// The handle-list check comes first, so an unknown handle gets kPrintParameterError, while a null
// handle passed straight to SetEventCallback would get kPrintIllegalState.
int SetPublicSlot(PrintHandle_t* handle, int slot, EventCallback callback) {
  if (!CheckHandleList(handle)) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  return SetEventCallback(handle, slot, callback);
}

}  // namespace

// A null callback is stored like any other, which empties the slot.
int SetEventCallback(PrintHandle_t* handle, int slot, EventCallback callback) {
  if (handle == nullptr) {
    EngineErrorLine(kCallbackSource, __LINE__);
    return kPrintIllegalState;
  }
  if (slot < 0 || slot >= kEventSlotCount) {
    EngineErrorLine(kCallbackSource, __LINE__);
    return kPrintFailure;
  }
  // The write happens under the same lock that GetEventCallback reads under.
  LockGuard lock(handle->eventTableLock);
  if (!lock) {
    EngineErrorLine(kCallbackSource, __LINE__);
    return kPrintFailure;
  }
  handle->eventCallbacks[slot] = callback;
  return kPrintSuccess;
}

EventCallback GetEventCallback(PrintHandle_t* handle, int slot) {
  if (handle == nullptr || slot < 0 || slot >= kEventSlotCount) return nullptr;
  LockGuard lock(handle->eventTableLock);
  return lock ? handle->eventCallbacks[slot] : nullptr;
}

namespace {

// Stores into the result slot at index; fits says whether the callback's type
// is that slot's.
template <typename Store>
int StoreResultCallback(PrintHandle_t* handle, int index, bool fits, Store store) {
  if (handle == nullptr) {
    EngineErrorLine(kCallbackSource, __LINE__);
    return kPrintIllegalState;
  }
  // A callback of the wrong type is rejected exactly like a bad index, before any lock is taken.
  if (index < 0 || index >= kResultSlotCount || !fits) {
    EngineErrorLine(kCallbackSource, __LINE__);
    return kPrintFailure;
  }
  LockGuard lock(handle->resultLock);
  if (!lock) {
    EngineErrorLine(kCallbackSource, __LINE__);
    return kPrintFailure;
  }
  // The store lambda runs under resultLock, so GetResultCallbacks never copies the slots while
  // this write is in progress.
  store(handle->resultCallbacks);
  return kPrintSuccess;
}

}  // namespace

int SetResultCallback(PrintHandle_t* handle, int index, PrintResultCallback callback) {
  // Print and hybrid results share one type, so this overload serves both. Index 0 writes the
  // print slot and index 2 writes the hybrid slot; index 1 and out-of-range indices are turned
  // away by the fits and range checks.
  static_assert(std::is_same_v<PrintResultCallback, HybridResultCallback>);
  return StoreResultCallback(handle, index, index != RESULT_DISPLAY, [&](ResultCallbacks& slots) {
    (index == RESULT_PRINT ? slots.print : slots.hybrid) = callback;
  });
}

int SetResultCallback(PrintHandle_t* handle, int index, DisplayResultCallback callback) {
  return StoreResultCallback(handle, index, index == RESULT_DISPLAY,
                             [&](ResultCallbacks& slots) { slots.display = callback; });
}

// Clearing fits every slot: index 0 clears print, 1 clears display, and 2 falls to the default and
// clears hybrid.
int SetResultCallback(PrintHandle_t* handle, int index, std::nullptr_t) {
  return StoreResultCallback(handle, index, true, [&](ResultCallbacks& slots) {
    switch (index) {
      case RESULT_PRINT:
        slots.print = nullptr;
        break;
      case RESULT_DISPLAY:
        slots.display = nullptr;
        break;
      default:
        slots.hybrid = nullptr;
        break;
    }
  });
}

// The three slots are copied in one go, so a later SetResultCallback leaves the returned snapshot
// unchanged.
ResultCallbacks GetResultCallbacks(PrintHandle_t* handle) {
  if (handle == nullptr) return {};
  LockGuard lock(handle->resultLock);
  return lock ? handle->resultCallbacks : ResultCallbacks{};
}

// Any nonzero value turns events on; it is stored as given.
int SetCallbackEnabled(PrintHandle_t* handle, uint8_t value) {
  if (handle == nullptr) {
    EngineErrorLine(kCallbackSource, __LINE__);
    return kPrintFailure;
  }
  LockGuard lock(handle->callbacksLock);
  if (!lock) {
    EngineErrorLine(kCallbackSource, __LINE__);
    return kPrintFailure;
  }
  handle->callbacksEnabled = value;
  return kPrintSuccess;
}

// A null handle or a failed lock reports callbacks as on.
bool IsCallbackEnabled(PrintHandle_t* handle) {
  if (handle == nullptr) return true;
  LockGuard lock(handle->callbacksLock);
  if (!lock) {
    EngineErrorLine(kCallbackSource, __LINE__);
    return true;
  }
  return handle->callbacksEnabled != 0;
}

int TiloSetCoverCloseCallback(PrintHandle_t* handle, EventCallback callback) {
  return SetPublicSlot(handle, EVENT_COVER_CLOSE, callback);
}
int TiloSetCoverOpenCallback(PrintHandle_t* handle, EventCallback callback) {
  return SetPublicSlot(handle, EVENT_COVER_OPEN, callback);
}
int TiloSetPaperOkCallback(PrintHandle_t* handle, EventCallback callback) {
  return SetPublicSlot(handle, EVENT_PAPER_OK, callback);
}
int TiloSetPaperNearEndCallback(PrintHandle_t* handle, EventCallback callback) {
  return SetPublicSlot(handle, EVENT_PAPER_NEAR_END, callback);
}
int TiloSetPaperEmptyCallback(PrintHandle_t* handle, EventCallback callback) {
  return SetPublicSlot(handle, EVENT_PAPER_EMPTY, callback);
}
int TiloSetDrawerHighCallback(PrintHandle_t* handle, EventCallback callback) {
  return SetPublicSlot(handle, EVENT_DRAWER_HIGH, callback);
}
int TiloSetDrawerLowCallback(PrintHandle_t* handle, EventCallback callback) {
  return SetPublicSlot(handle, EVENT_DRAWER_LOW, callback);
}

void NotifyStatusChange(TdcBackendEnv_t* env, PrintHandle_t* handle, uint32_t oldFlags,
                        uint32_t newFlags) {
  // With callbacks off, nothing fires, not even the status-change slot; StoreStatusFlags has
  // already stored the word by the time this check runs.
  if (handle == nullptr || !IsCallbackEnabled(handle)) return;
  // A printer that answers again may have changed anything while it was away,
  // and the silent word says nothing of it: every pair reports afresh.
  const bool unknownBefore =
      oldFlags == kStatusFlagsUnknown ||
      ((oldFlags & kStatusNoResponse) != 0 && (newFlags & kStatusNoResponse) == 0);
  // Example: old 0x08 and new 0x28 give changed 0x20. That fires EVENT_STATUS_CHANGE with 0x28 and
  // then EVENT_COVER_OPEN.
  const uint32_t changed = unknownBefore ? 0xFFFFFFFFu : oldFlags ^ newFlags;
  if (changed == 0) return;
  FireWithValue(env, handle, EVENT_STATUS_CHANGE, newFlags);
  // While the no-response bit is set, none of the per-condition slots fire.
  if ((newFlags & kStatusNoResponse) != 0) {
    // Said once per silence: another silent word is no news.
    if ((changed & kStatusNoResponse) != 0) FireEvent(env, handle, EVENT_POWER_OFF);
    return;
  }
  FirePairs(env, handle, kPairsBeforePaper, std::size(kPairsBeforePaper), changed, newFlags);
  // Two bits feed three slots, and empty beats near end. Example: new 0x50000 has both bits set
  // and fires EVENT_PAPER_EMPTY only.
  if ((changed & (kStatusPaperNearEnd | kStatusPaperEmpty)) != 0) {
    int slot = EVENT_PAPER_OK;
    if ((newFlags & kStatusPaperEmpty) != 0) {
      slot = EVENT_PAPER_EMPTY;
    } else if ((newFlags & kStatusPaperNearEnd) != 0) {
      slot = EVENT_PAPER_NEAR_END;
    }
    FireEvent(env, handle, slot);
  }
  FirePairs(env, handle, kPairsAfterPaper, std::size(kPairsAfterPaper), changed, newFlags);
}

void NotifyBatteryChange(TdcBackendEnv_t* env, PrintHandle_t* handle, int32_t oldValue,
                         int32_t newValue) {
  // Equal values fire nothing. A negative value is cast to uint32_t, so -1 arrives as 0xFFFFFFFF.
  if (handle == nullptr || !IsCallbackEnabled(handle) || oldValue == newValue) return;
  FireWithValue(env, handle, EVENT_BATTERY_CHANGE, static_cast<uint32_t>(newValue));
}

// A first byte of 0xFF yields only the no-response bit. Otherwise the four masked bytes are packed
// with byte 3 highest. Example: four zero bytes pack to 0, gain the no-response bit, and gain the
// slip bit because kSlipSourceBits is not all set, giving 0x80000001.
uint32_t NoResponseFlags(const uint8_t rawAsb[4]) {
  if (rawAsb[0] == 0xFF) return kStatusNoResponse;
  uint32_t flags = (uint32_t{rawAsb[3]} & 0x4F) << 24 | (uint32_t{rawAsb[2]} & 0x6F) << 16 |
                   (uint32_t{rawAsb[1]} & 0x6F) << 8 | (uint32_t{rawAsb[0]} & 0x6E);
  flags |= kStatusNoResponse;
  if ((flags & kSlipSourceBits) != kSlipSourceBits) flags |= kStatusSlipPaper;
  return flags;
}

void NotifyNoResponse(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (handle == nullptr) return;
  uint8_t raw[4];
  {
    LockGuard lock(handle->asbLock);
    if (!lock) return;
    // The bytes are copied under asbLock and the lock is released before StoreStatusFlags, so
    // callbacks do not run while it is held. If the lock fails, nothing is stored.
    std::memcpy(raw, handle->rawAsb, sizeof raw);
  }
  StoreStatusFlags(env, handle, NoResponseFlags(raw));
}

void FireEvent(TdcBackendEnv_t* env, PrintHandle_t* handle, int slot) {
  if (handle == nullptr) return;
  // Plain events always receive 0 as their value.
  FireWithValue(env, handle, slot, 0);
}

void StoreStatusFlags(TdcBackendEnv_t* env, PrintHandle_t* handle, uint32_t newFlags) {
  if (handle == nullptr) return;
  // The exit waits for a MICR read or cleaning once its sheet is in, before
  // the app hears that it is.
  HoldExitOnSheetIn(handle, newFlags);
  // exchange hands each writer exactly the word it replaced, so the old-to-new transitions of
  // racing writers chain without overlap.
  const uint32_t oldFlags = handle->statusFlags.exchange(newFlags);
  NotifyStatusChange(env, handle, oldFlags, newFlags);
}

}  // namespace tilo2::core::engine
