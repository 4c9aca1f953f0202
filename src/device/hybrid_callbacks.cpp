// How both backends report status changes, operation results and connection
// events to hybrid printer records: the status records, the completion codes,
// the paper-state update a result makes, and the callback registration.
//
// Every backend callback finds its record in the hybrid registry, which holds
// it until the callback returns, so a destroy on another thread waits for it.

#include <cstdlib>

#include "device/client.h"
#include "device/code_tables.h"
#include "device/hybrid_access.h"
#include "device/hybrid_module.h"
#include "device/printer_kind.h"
#include "device/printer_module.h"
#include "device/printer_status.h"
#include "device/service_notifiers.h"
#include "engine/event_callbacks.h"
#include "engine/print_result.h"
#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "service/device_service.h"

namespace tilo2::core::device {

namespace {

// Stands for the insertion-wait slot, whose event depends on the paper state.
constexpr int32_t kInsertionWaitSlot = -1;

// Print-engine status word bits of the hybrid fields.
constexpr uint32_t kEngineInsertionWait = 0x20000;
constexpr uint32_t kEngineRemovalWait = 0x80000;
// Top bit of the word, hence the unsigned literal; TdcMakeHybridStatus turns it into batteryLevel
// 0.
constexpr uint32_t kEngineSlipPaperEmpty = 0x80000000u;
// The device service's, besides hybrid_module.h's.
constexpr uint32_t kServiceSlipPaperEmpty = 1u << 28;

// Print-engine completion codes besides printer_status.h's.
constexpr int32_t kEngineCanceled = 11;
// 22 is the top of the range that TdcGetHybridResultCode maps by adding 7: 11 becomes 18
// (kCodeCanceled) and 22 becomes 29 (kCodeWaitInsertion).
constexpr int32_t kEngineWaitInsertion = 22;
// 23 is mapped by name: the +7 offset would give 30, which is kCodeIllegal, but it must become
// kCodeInserted (31).
constexpr int32_t kEngineInserted = 23;
// 24 likewise goes by name to kCodeWaitRemoval (32).
constexpr int32_t kEngineWaitRemoval = 24;

// Callback codes the paper-state update looks at.
constexpr int32_t kCodeSystem = 9;
// These are callback codes after mapping, not engine codes; UpdatePaperState and IsHeldOrFinalCode
// compare against them.
constexpr int32_t kCodePort = 10;
constexpr int32_t kCodeCanceled = 18;
constexpr int32_t kCodeNoMicrData = 19;
constexpr int32_t kCodeNoMagneticData = 21;
constexpr int32_t kCodePaperType = 28;
constexpr int32_t kCodeWaitInsertion = 29;
constexpr int32_t kCodeIllegal = 30;
constexpr int32_t kCodeInserted = 31;
constexpr int32_t kCodeWaitRemoval = 32;

int32_t PaperTypeOf(TdcPrinter_t* record) { return TdcGetPaperType(record); }

// The insertion-wait event for the current paper state; -1 for none.
int32_t InsertionWaitEvent(TdcPrinter_t* record) {
  // A running MICR read wins over the paper type, so its wait is reported as a MICR wait whatever
  // paper is selected.
  if (TdcGetInsertionMode(record) == TDC_INSERTION_MICR_RUNNING) {
    return TDC_HYBRID_EVENT_INSERTION_WAIT_MICR;
  }
  const int32_t paper = PaperTypeOf(record);
  // Slip and endorse share the slip event.
  if (paper == TDC_PAPER_SLIP || paper == TDC_PAPER_ENDORSE) {
    return TDC_HYBRID_EVENT_INSERTION_WAIT_SLIP;
  }
  if (paper == TDC_PAPER_VALIDATION) return TDC_HYBRID_EVENT_INSERTION_WAIT_VALIDATION;
  // Any other paper has no insertion-wait event; Notify drops the -1.
  return -1;
}

// insertionWaiting once the wait bit is known to be set.
int32_t InsertionWaiting(TdcPrinter_t* record) {
  // Same precedence as InsertionWaitEvent: 2 for a MICR run, 0 for slip or endorse, 1 for
  // validation, kStoredNone otherwise; the value goes into the status record's buzzer field.
  if (TdcGetInsertionMode(record) == TDC_INSERTION_MICR_RUNNING) return 2;
  const int32_t paper = PaperTypeOf(record);
  if (paper == TDC_PAPER_SLIP || paper == TDC_PAPER_ENDORSE) return 0;
  if (paper == TDC_PAPER_VALIDATION) return 1;
  return kStoredNone;
}

void Notify(const void* handle, int32_t event) {
  // Looks the record up by backend handle; a handle with no hybrid record drops the event, and no
  // release is owed.
  TdcPrinter_t* record = TdcFindHybridPrinter(handle);
  if (record == nullptr) return;
  // The insertion-wait slot is resolved only now, from the record's state at the time of the
  // event.
  if (event == kInsertionWaitSlot) event = InsertionWaitEvent(record);
  // Negative events and records without a status callback are skipped, but the release below still
  // runs.
  if (event >= 0 && record->events.status) record->events.status(record, event);
  // Pairs with the successful find above; skipping it would leave a destroy on another thread
  // waiting.
  ReleaseHybridPrinter(record);
}

// The base events of a direct print handle go to every printer kind's record
// on it (see NotifyDirectBaseEvent); the hybrid ones to the hybrid record.
void NotifyDirect(PrintHandle_t* handle, int32_t event) {
  // The range test treats every value from kEventOnline to kEventDrawerLow as a base event, so
  // those go to all records on the handle, not just the hybrid one.
  if (event >= kEventOnline && event <= kEventDrawerLow) {
    NotifyDirectBaseEvent(handle, event);
  } else {
    Notify(handle, event);
  }
}

// Calls the result callback with the status, lent for the call.
void Deliver(TdcPrinter_t* record, int32_t method, int32_t code, const char* data,
             TdcStatus_t status) {
  // The callback is optional; status is a by-value copy, and its address is valid only during the
  // call.
  if (record->events.hybridReceive)
    record->events.hybridReceive(record, method, code, data, &status);
}

int SetHybridEventChecked(PrintHandle_t* handle, int slot, EventCallback callback) {
  // A handle missing from the engine's handle list is logged and reported as 1, the engine's
  // failure convention, without touching its slots.
  if (!CheckHandleList(handle)) {
    log_error_line("ERROR", kEngineSource, __LINE__);
    return 1;
  }
  return SetEventCallback(handle, slot, callback);
}

// Codes after which a direct result keeps the paper state: 0, port, canceled, paper type, wait
// insertion, illegal, inserted and wait removal; any other code resets it in UpdatePaperState.
bool IsHeldOrFinalCode(int32_t code) {
  switch (code) {
    case 0:
    case kCodePort:
    case kCodeCanceled:
    case kCodePaperType:
    case kCodeWaitInsertion:
    case kCodeIllegal:
    case kCodeInserted:
    case kCodeWaitRemoval:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- Status records and completion codes ---------------------------------------------

TdcStatus_t TdcMakeHybridStatus(TdcPrinter_t* record, uint32_t statusFlags) {
  // A series without a battery: drawer from 0x4, no battery-overheat case.
  TdcStatus_t status = TdcMakePrinterStatus(kStoredNone, statusFlags, 0);
  // A record with connection 0 returns without the hybrid fields being set.
  if (status.connection == 0) return status;
  // The buzzer field carries the insertion wait: 3 when the wait bit is clear, otherwise
  // InsertionWaiting's value.
  status.buzzer = (statusFlags & kEngineInsertionWait) == 0 ? 3 : InsertionWaiting(record);
  // The adapter field carries the removal wait inverted: 0 while the printer waits for removal, 1
  // otherwise.
  status.adapter = (statusFlags & kEngineRemovalWait) != 0 ? 0 : 1;
  // batteryLevel carries the slip paper: 1 when the slip-empty bit is clear, 0 when it is set,
  // e.g. statusFlags 0x80000000 gives 0.
  status.batteryLevel = (statusFlags & kEngineSlipPaperEmpty) == 0 ? 1 : 0;
  return status;
}

TdcStatus_t TdcMakeHybridServiceStatus(TdcPrinter_t* record, uint32_t statusBits) {
  // An all-zero word yields a fresh record with only connection set to 1 and none of the hybrid
  // fields.
  if (statusBits == 0) {
    TdcStatus_t status = TdcNewStatus();
    status.connection = 1;
    return status;
  }
  // A no-response word gives an untouched new status record.
  if ((statusBits & kServiceNoResponse) != 0) return TdcNewStatus();
  TdcStatus_t status = TdcMakePrinterServiceStatus(kStoredNone, statusBits, 0);
  status.buzzer = (statusBits & kServiceInsertionWait) == 0 ? 3 : InsertionWaiting(record);
  status.adapter = (statusBits & kServiceRemovalWait) != 0 ? 0 : 1;
  status.batteryLevel = (statusBits & kServiceSlipPaperEmpty) == 0 ? 1 : 0;
  return status;
}

int TdcGetHybridResultCode(int32_t code, uint32_t f, int32_t* out) {
  // A null out is the only failure; every other input returns TDC_SUCCESS.
  if (out == nullptr) return TDC_ERR_PARAM;
  // A code that no branch below matches stays TDC_CB_FAILURE.
  int32_t result = TDC_CB_FAILURE;
  if (code == kPrintSuccess) {
    result = TDC_CB_SUCCESS;
  } else if (code == kPrintIoError) {
    result = TDC_CB_PORT;
  } else if (code == kPrintTimeout) {
    result = TDC_CB_TIMEOUT;
  } else if (code == kPrintIllegalState) {
    result = kCodeIllegal;
  } else if (code == kPrintPrinterError) {
    // Printer errors go by the first set bit in this order, e.g. f = 0x820 has both 0x800 and 0x20
    // set and gives TDC_CB_CUTTER; either of 0x40 and 0x200 overrides all the rest.
    if ((f & (0x40 | 0x200)) != 0) {
      result = TDC_CB_FAILURE;
    } else if ((f & 0x1) != 0) {
      result = TDC_CB_PORT;
    } else if ((f & 0x2000) != 0) {
      result = TDC_CB_UNRECOVERABLE;
    } else if ((f & 0x800) != 0) {
      result = TDC_CB_CUTTER;
    } else if ((f & 0x400) != 0) {
      result = TDC_CB_MECHANICAL;
    } else if ((f & 0x20) != 0) {
      result = TDC_CB_COVER_OPEN;
    } else if ((f & 0x40000) != 0) {
      result = TDC_CB_EMPTY;
    } else if ((f & 0x4000) != 0) {
      result = TDC_CB_AUTORECOVER;
    } else {
      // A printer error with none of the tested bits set is reported as a port error.
      result = TDC_CB_PORT;
    }
  } else if (code >= kEngineCanceled && code <= kEngineWaitInsertion) {
    // E.g. 15 becomes 22; the range stops at 22, so 23 and 24 take the branches below.
    result = code + 7;
  } else if (code == kEngineInserted) {
    result = kCodeInserted;
  } else if (code == kEngineWaitRemoval) {
    result = kCodeWaitRemoval;
  }
  *out = result;
  return TDC_SUCCESS;
}

// ---- Paper-state update ----------------------------------------------------------------

int32_t UpdatePaperState(TdcPrinter_t* record, ResultSource source, int32_t rawMethod,
                         int32_t method, int32_t code) {
  // The print engine resets the state on an error of any but the eject, so
  // the next slip job switches the paper again.
  if (source == ResultSource::Direct && rawMethod != TDC_METHOD_EJECT_PAPER &&
      !IsHeldOrFinalCode(code)) {
    // On the direct path, any code outside IsHeldOrFinalCode for a method other than the eject
    // clears the whole paper state, then returns the code unchanged.
    ResetPaperState(record);
    return code;
  }
  // A success changes the state according to the method; methods not listed keep it.
  if (code == TDC_CB_SUCCESS) {
    switch (method) {
      case TDC_METHOD_WAIT_INSERTION: {
        // insertedPaper is copied only if paperLock is taken; if the guard fails, the success is
        // still returned with the state unchanged.
        LockGuard lock(record->paperLock);
        if (lock) record->insertedPaper = record->paperType;
        break;
      }
      // A finished cancel, eject or cleaning sets both sides, the insertion mode and the inserted
      // paper back to 0.
      case TDC_METHOD_CANCEL_INSERTION:
      case TDC_METHOD_EJECT_PAPER:
      case TDC_METHOD_CLEAN_MICR:
        ResetPaperState(record);
        break;
      case TDC_METHOD_READ_MICR:
        // A successful read holds the MICR sheet, so a later service cancel takes the MICR request
        // in ServiceCancelInsertion.
        TdcSetInsertionMode(record, TDC_INSERTION_MICR_HELD);
        break;
      default:
        break;
    }
    return code;
  }
  // Failures of any method other than MICR read and clean leave the paper state and the code as
  // they are.
  if (method != TDC_METHOD_READ_MICR && method != TDC_METHOD_CLEAN_MICR) return code;
  // A running MICR mode is kept; any other mode is cleared under insertionLock, so the test and
  // the write are one step.
  if (code == kCodeWaitInsertion) {
    LockGuard lock(record->insertionLock);
    if (lock && record->insertionMode != TDC_INSERTION_MICR_RUNNING) {
      record->insertionMode = TDC_INSERTION_NONE;
    }
  } else if (code == kCodeInserted) {
    // The inserted paper decides the mode: 0 gives TDC_INSERTION_MICR_HELD, any other value clears
    // it.
    const int32_t inserted = TdcGetInsertedPaper(record);
    TdcSetInsertionMode(record, inserted == 0 ? TDC_INSERTION_MICR_HELD : TDC_INSERTION_NONE);
  } else {
    // Every other failure ends the MICR mode.
    TdcSetInsertionMode(record, TDC_INSERTION_NONE);
    // Only the service's MICR read renames codes, each test on the original value: 9 becomes 19
    // and 19 becomes 21, so a 9 never becomes 21.
    if (source == ResultSource::Service && method == TDC_METHOD_READ_MICR) {
      if (code == kCodeSystem) return kCodeNoMicrData;
      if (code == kCodeNoMicrData) return kCodeNoMagneticData;
    }
  }
  return code;
}

// ---- Print engine -----------------------------------------------------------------------

// Takes the whole name: the design names two of these handlers, the rest are ours.
#define TDC_HYBRID_DIRECT_EVENT(name, event)                                  \
  void name(TdcBackendEnv_t*, PrintHandle_t* handle, const char*, uint32_t) { \
    NotifyDirect(handle, event);                                              \
  }
// Each expansion ignores the env, the string and the status word, and passes only the handle and
// its fixed event to NotifyDirect.
TDC_HYBRID_DIRECT_EVENT(TdcHybridDirectEventOnline, kEventOnline)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventOffline, kEventOffline)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventPowerOff, kEventPowerOff)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventCoverClose, kEventCoverClose)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventCoverOpen, kEventCoverOpen)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventPaperOk, kEventPaperOk)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventPaperNearEnd, kEventPaperNearEnd)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventPaperEmpty, kEventPaperEmpty)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventDrawerHigh, kEventDrawerHigh)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventDrawerLow, kEventDrawerLow)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventInsertionWait, kInsertionWaitSlot)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventInsertionWaitNone, TDC_HYBRID_EVENT_INSERTION_WAIT_NONE)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventRemovalWaitPaper, TDC_HYBRID_EVENT_REMOVAL_WAIT_PAPER)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventRemovalWaitNone, TDC_HYBRID_EVENT_REMOVAL_WAIT_NONE)
TDC_HYBRID_DIRECT_EVENT(HybridDirectEventSlipPaperOk, TDC_HYBRID_EVENT_SLIP_PAPER_OK)
TDC_HYBRID_DIRECT_EVENT(TdcHybridDirectEventSlipPaperEmpty, TDC_HYBRID_EVENT_SLIP_PAPER_EMPTY)
#undef TDC_HYBRID_DIRECT_EVENT

void TdcOnHybridDirectResult(PrintHandle_t* handle, const char*, int32_t code, uint32_t statusFlags,
                             int32_t rawMethod, const char* data) {
  TdcPrinter_t* record = TdcFindHybridPrinter(handle);
  if (record == nullptr) return;
  // The engine's method number is looked up in the engine column; an unknown method is delivered
  // as 1.
  const TdcCodeMap_t* row = FindCodeRow(kMethodTable, CodeColumn::Engine, rawMethod);
  const int32_t method = row != nullptr ? row->tdcValue : 1;
  int32_t callbackCode = TDC_CB_FAILURE;
  // Its return is not looked at: with a non-null out it always succeeds, and callbackCode was
  // preset to failure.
  TdcGetHybridResultCode(code, statusFlags, &callbackCode);
  // The status is built before UpdatePaperState, so its buzzer value reflects the insertion mode
  // and paper type as they were when the result arrived.
  const TdcStatus_t status = TdcMakeHybridStatus(record, statusFlags);
  // Direct results update the paper state even when no result callback is set.
  callbackCode = UpdatePaperState(record, ResultSource::Direct, rawMethod, method, callbackCode);
  // The app sees the code as UpdatePaperState returned it.
  Deliver(record, method, callbackCode, data, status);
  ReleaseHybridPrinter(record);
}

// ---- Device service ---------------------------------------------------------------------

#define TDC_HYBRID_SERVICE_EVENT(name, event)                                               \
  void TdcHybridServiceEvent##name(TdevPrinterHandle_t* handle, const char*, const char*) { \
    Notify(handle, event);                                                                  \
  }
TDC_HYBRID_SERVICE_EVENT(Online, kEventOnline)
TDC_HYBRID_SERVICE_EVENT(Offline, kEventOffline)
TDC_HYBRID_SERVICE_EVENT(PowerOff, kEventPowerOff)
TDC_HYBRID_SERVICE_EVENT(CoverClose, kEventCoverClose)
TDC_HYBRID_SERVICE_EVENT(CoverOpen, kEventCoverOpen)
TDC_HYBRID_SERVICE_EVENT(PaperOk, kEventPaperOk)
TDC_HYBRID_SERVICE_EVENT(PaperNearEnd, kEventPaperNearEnd)
TDC_HYBRID_SERVICE_EVENT(PaperEmpty, kEventPaperEmpty)
TDC_HYBRID_SERVICE_EVENT(DrawerHigh, kEventDrawerHigh)
TDC_HYBRID_SERVICE_EVENT(DrawerLow, kEventDrawerLow)
TDC_HYBRID_SERVICE_EVENT(InsertionWait, kInsertionWaitSlot)
TDC_HYBRID_SERVICE_EVENT(InsertionWaitNone, TDC_HYBRID_EVENT_INSERTION_WAIT_NONE)
TDC_HYBRID_SERVICE_EVENT(RemovalWaitPaper, TDC_HYBRID_EVENT_REMOVAL_WAIT_PAPER)
TDC_HYBRID_SERVICE_EVENT(RemovalWaitNone, TDC_HYBRID_EVENT_REMOVAL_WAIT_NONE)
TDC_HYBRID_SERVICE_EVENT(SlipPaperOk, TDC_HYBRID_EVENT_SLIP_PAPER_OK)
TDC_HYBRID_SERVICE_EVENT(SlipPaperEmpty, TDC_HYBRID_EVENT_SLIP_PAPER_EMPTY)
#undef TDC_HYBRID_SERVICE_EVENT

void TdcOnHybridServiceResult(TdevPrinterHandle_t* handle, const char*, const char*, int32_t,
                              int32_t code, uint32_t status, int32_t operation, const char* data) {
  TdcPrinter_t* record = TdcFindHybridPrinter(handle);
  if (record == nullptr) return;
  // Unlike the direct path, the lookup, the status and the paper-state update all run only when a
  // result callback is set; without one the result changes nothing.
  if (record->events.hybridReceive) {
    const TdcCodeMap_t* row = FindCodeRow(kMethodTable, CodeColumn::Service, operation);
    const int32_t method = row != nullptr ? row->tdcValue : 1;
    const TdcStatus_t statusRecord = TdcMakeHybridServiceStatus(record, status);
    // The raw service code is first turned into a callback code, then possibly renamed for a MICR
    // read.
    const int32_t callbackCode = UpdatePaperState(record, ResultSource::Service, operation, method,
                                                  CallbackFromService(code));
    Deliver(record, method, callbackCode, data, statusRecord);
  }
  ReleaseHybridPrinter(record);
}

// ---- Connection listener -------------------------------------------------------------------

void TdcOnHybridConnectionEvent(void* record, int32_t event) {
  // Hybrid records share the connection handling of every printer kind.
  OnPrinterKindConnectionEvent(record, event);
}

// ---- Registration -----------------------------------------------------------------------

int TdcSetHybridDirectCallbacks(PrintHandle_t* handle) {
  // Each setter runs only while all earlier ones succeeded; the first nonzero result skips the
  // rest but leaves callbacks already set in place.
  int result = SetHybridEventChecked(handle, EVENT_ONLINE, &TdcHybridDirectEventOnline);
  if (result == 0) result = SetHybridEventChecked(handle, EVENT_OFFLINE, &HybridDirectEventOffline);
  if (result == 0)
    result = SetHybridEventChecked(handle, EVENT_POWER_OFF, &HybridDirectEventPowerOff);
  // The cover, paper and drawer setters go without the handle-list check that
  // SetHybridEventChecked makes.
  if (result == 0) result = TiloSetCoverCloseCallback(handle, &HybridDirectEventCoverClose);
  if (result == 0) result = TiloSetCoverOpenCallback(handle, &HybridDirectEventCoverOpen);
  if (result == 0) result = TiloSetPaperOkCallback(handle, &HybridDirectEventPaperOk);
  if (result == 0) result = TiloSetPaperNearEndCallback(handle, &HybridDirectEventPaperNearEnd);
  if (result == 0) result = TiloSetPaperEmptyCallback(handle, &HybridDirectEventPaperEmpty);
  if (result == 0) result = TiloSetDrawerHighCallback(handle, &HybridDirectEventDrawerHigh);
  if (result == 0) result = TiloSetDrawerLowCallback(handle, &HybridDirectEventDrawerLow);
  // Slot and handler pairs of the hybrid-only events, set in this order after the base ones.
  constexpr struct {
    int slot;
    EventCallback callback;
  } kHybridSlots[] = {
      {EVENT_INSERTION_WAIT, &HybridDirectEventInsertionWait},
      {EVENT_INSERTION_WAIT_NONE, &HybridDirectEventInsertionWaitNone},
      {EVENT_REMOVAL_WAIT_PAPER, &HybridDirectEventRemovalWaitPaper},
      {EVENT_REMOVAL_WAIT_NONE, &HybridDirectEventRemovalWaitNone},
      {EVENT_SLIP_PAPER_OK, &HybridDirectEventSlipPaperOk},
      {EVENT_SLIP_PAPER_EMPTY, &TdcHybridDirectEventSlipPaperEmpty},
  };
  // After a failure the loop still runs but sets nothing.
  for (const auto& entry : kHybridSlots) {
    if (result == 0) result = SetHybridEventChecked(handle, entry.slot, entry.callback);
  }
  if (result == 0) {
    // The result callback gets the same handle-list check, inline.
    if (CheckHandleList(handle)) {
      result = SetResultCallback(handle, RESULT_HYBRID, &TdcOnHybridDirectResult);
    } else {
      log_error_line("ERROR", kEngineSource, __LINE__);
      result = 1;
    }
  }
  // 0 gives TDC_SUCCESS; any failure, including the 1 from a failed handle check, goes through
  // FromEngineResult.
  return result == 0 ? TDC_SUCCESS : FromEngineResult(result);
}

int TdcSetHybridServiceCallbacks(TdevPrinterHandle_t* handle) {
  using Setter = int (*ServiceClient::*)(TdevPrinterHandle_t*);
  // Pointers to the client's function-pointer members, called in this order; the receive callback
  // and the two replies come after all the status-event setters.
  constexpr Setter kSetters[] = {
      &ServiceClient::HybridSetOnlineCallback,
      &ServiceClient::HybridSetOfflineCallback,
      &ServiceClient::HybridSetPowerOffCallback,
      &ServiceClient::HybridSetCoverCloseCallback,
      &ServiceClient::HybridSetCoverOpenCallback,
      &ServiceClient::HybridSetPaperOkCallback,
      &ServiceClient::HybridSetPaperNearEndCallback,
      &ServiceClient::HybridSetPaperEmptyCallback,
      &ServiceClient::HybridSetDrawerHighCallback,
      &ServiceClient::HybridSetDrawerLowCallback,
      &ServiceClient::HybridSetInsertionWaitCallback,
      &ServiceClient::HybridSetInsertionWaitNoneCallback,
      &ServiceClient::HybridSetRemovalWaitPaperCallback,
      &ServiceClient::HybridSetRemovalWaitNoneCallback,
      &ServiceClient::HybridSetSlipPaperOkCallback,
      &ServiceClient::HybridSetSlipPaperEmptyCallback,
      &ServiceClient::HybridSetReceiveCallback,
      &ServiceClient::HybridSetWaitInsertionReply,
      &ServiceClient::HybridSetClearBufferReply,
  };
  const ServiceClient& client = Client();
  // The first nonzero result is mapped and returned at once; setters after it are not called, and
  // those before it stay registered.
  for (Setter setter : kSetters) {
    const int result = (client.*setter)(handle);
    if (result != 0) return FromServiceResult(result);
  }
  return TDC_SUCCESS;
}

}  // namespace tilo2::core::device
