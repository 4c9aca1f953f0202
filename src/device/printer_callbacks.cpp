// How both backends report status changes, print results and connection
// events to printer records, and the registration of those callbacks.
//
// Every backend callback finds its record in the registry, which holds it
// until the callback releases it: a record being destroyed on another thread
// is freed only after the callback returned.

#include <cstdlib>

#include "device/client.h"
#include "device/code_tables.h"
#include "device/hybrid_module.h"
#include "device/printer_kind.h"
#include "device/printer_module.h"
#include "device/printer_status.h"
#include "engine/event_callbacks.h"
#include "foundation/lock_guard.h"
#include "service/device_service.h"

namespace tilo2::core::device {

namespace {

// A record without settings counts as series kStoredNone, so the battery checks and status
// builders below still get a series value.
int32_t SeriesOf(const TdcPrinter_t* record) {
  return record->settings != nullptr ? record->settings->series : kStoredNone;
}

// An event for a record without a status callback is dropped.
void NotifyStatus(TdcPrinter_t* record, int32_t event) {
  if (record->events.status) record->events.status(record, event);
}

// The lookup holds the record until ReleasePrinter, so a destroy on another thread waits for the
// callback to return. A handle that no record lists, such as one whose link ServiceDisconnect has
// already cleared, finds nothing and the event is lost.
void NotifyServiceStatus(TdevPrinterHandle_t* handle, int32_t event) {
  TdcPrinter_t* record = TdcFindPrinter(handle);
  if (record == nullptr) return;
  NotifyStatus(record, event);
  ReleasePrinter(record);
}

// Calls the receive callback with the status, lent for the call.
void DeliverResult(TdcPrinter_t* record, int32_t code, TdcStatus_t status, const char* printJobId) {
  // The status is a by-value copy local to this call, so the pointer handed to the callback is
  // valid only until it returns.
  if (record->events.receive) record->events.receive(record, code, &status, printJobId);
}

// The print engine's slot registration answers 1 for a handle it does not list.
int SetEventChecked(PrintHandle_t* handle, int slot, EventCallback callback) {
  // The list check comes first so that a handle the engine no longer lists answers 1 without
  // reaching SetEventCallback.
  if (!CheckHandleList(handle)) return 1;
  return SetEventCallback(handle, slot, callback);
}

}  // namespace

// ---- Print engine -------------------------------------------------------------------

// A direct print handle is shared by the records of every module connected
// to the same printer (at most one record of each kind), and its event slots
// hold the callbacks of whichever printer kind registered last: so a base
// event reaches the printer record and the hybrid record on the handle,
// whichever of them connected first. A series with a battery has no drawer
// events; hybrid records know no battery events.
void NotifyDirectBaseEvent(PrintHandle_t* handle, int32_t event) {
  // The printer record gets every event except drawer events on a battery series, which registers
  // no drawer slots. For example, kEventDrawerLow on a battery series reaches only the hybrid
  // record.
  if (TdcPrinter_t* printer = TdcFindPrinter(handle); printer != nullptr) {
    const bool drawer = event == kEventDrawerHigh || event == kEventDrawerLow;
    if (!(drawer && IsBatterySeries(SeriesOf(printer)))) NotifyStatus(printer, event);
    ReleasePrinter(printer);
  }
  // Only events from kEventOnline to kEventDrawerLow go on to the hybrid record; the printer
  // record above was handled first either way.
  if (event < kEventOnline || event > kEventDrawerLow) return;
  // The hybrid record is held in its own registry and must be released there, not through
  // ReleasePrinter.
  if (TdcPrinter_t* hybrid = TdcFindHybridPrinter(handle); hybrid != nullptr) {
    if (hybrid->events.status) hybrid->events.status(hybrid, event);
    ReleaseHybridPrinter(hybrid);
  }
}

// Each engine adapter ignores the environment, string and word arguments and forwards one fixed
// event.
void TdcPrinterDirectEventOnline(TdcBackendEnv_t*, PrintHandle_t* handle, const char*, uint32_t) {
  NotifyDirectBaseEvent(handle, kEventOnline);
}
void TdcPrinterDirectEventOffline(TdcBackendEnv_t*, PrintHandle_t* handle, const char*, uint32_t) {
  NotifyDirectBaseEvent(handle, kEventOffline);
}
void TdcPrinterDirectEventPowerOff(TdcBackendEnv_t*, PrintHandle_t* handle, const char*, uint32_t) {
  NotifyDirectBaseEvent(handle, kEventPowerOff);
}
void PrinterDirectEventCoverClose(TdcBackendEnv_t*, PrintHandle_t* handle, const char*, uint32_t) {
  NotifyDirectBaseEvent(handle, kEventCoverClose);
}
void PrinterDirectEventCoverOpen(TdcBackendEnv_t*, PrintHandle_t* handle, const char*, uint32_t) {
  NotifyDirectBaseEvent(handle, kEventCoverOpen);
}
void PrinterDirectEventPaperOk(TdcBackendEnv_t*, PrintHandle_t* handle, const char*, uint32_t) {
  NotifyDirectBaseEvent(handle, kEventPaperOk);
}
void PrinterDirectEventPaperNearEnd(TdcBackendEnv_t*, PrintHandle_t* handle, const char*,
                                    uint32_t) {
  NotifyDirectBaseEvent(handle, kEventPaperNearEnd);
}
void PrinterDirectEventPaperEmpty(TdcBackendEnv_t*, PrintHandle_t* handle, const char*, uint32_t) {
  NotifyDirectBaseEvent(handle, kEventPaperEmpty);
}
void PrinterDirectEventDrawerHigh(TdcBackendEnv_t*, PrintHandle_t* handle, const char*, uint32_t) {
  NotifyDirectBaseEvent(handle, kEventDrawerHigh);
}
void PrinterDirectEventDrawerLow(TdcBackendEnv_t*, PrintHandle_t* handle, const char*, uint32_t) {
  NotifyDirectBaseEvent(handle, kEventDrawerLow);
}
void TdcPrinterDirectEventBatteryEnough(TdcBackendEnv_t*, PrintHandle_t* handle, const char*,
                                        uint32_t) {
  NotifyDirectBaseEvent(handle, kEventBatteryEnough);
}
void TdcPrinterDirectEventBatteryEmpty(TdcBackendEnv_t*, PrintHandle_t* handle, const char*,
                                       uint32_t) {
  NotifyDirectBaseEvent(handle, kEventBatteryEmpty);
}

void TdcOnPrinterDirectResult(PrintHandle_t* handle, const char*, int32_t code,
                              uint32_t statusFlags, int32_t battery, const char* printJobId) {
  // A result for a handle with no printer record is discarded; hybrid records never get print
  // results here.
  TdcPrinter_t* record = TdcFindPrinter(handle);
  if (record == nullptr) return;
  const int32_t series = SeriesOf(record);
  int32_t callbackCode = TDC_CB_FAILURE;
  // Any nonzero answer from the lookup forces TDC_CB_FAILURE, even if the lookup wrote some other
  // code before failing.
  if (TdcGetPrintResultCode(series, code, statusFlags, &callbackCode) != 0)
    callbackCode = TDC_CB_FAILURE;
  // The status is built from the same series and flags as the code, so the two always agree.
  DeliverResult(record, callbackCode, TdcMakePrinterStatus(series, statusFlags, battery),
                printJobId);
  ReleasePrinter(record);
}

// ---- Device service -------------------------------------------------------------------

void TdcPrinterServiceEventOnline(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventOnline);
}
void TdcPrinterServiceEventOffline(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventOffline);
}
void TdcPrinterServiceEventPowerOff(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventPowerOff);
}
void TdcPrinterServiceEventCoverClose(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventCoverClose);
}
void TdcPrinterServiceEventCoverOpen(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventCoverOpen);
}
void TdcPrinterServiceEventPaperOk(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventPaperOk);
}
void TdcPrinterServiceEventPaperNearEnd(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventPaperNearEnd);
}
void TdcPrinterServiceEventPaperEmpty(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventPaperEmpty);
}
void TdcPrinterServiceEventDrawerHigh(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventDrawerHigh);
}
void TdcPrinterServiceEventDrawerLow(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventDrawerLow);
}
void TdcPrinterServiceEventBatteryEnough(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventBatteryEnough);
}
void TdcPrinterServiceEventBatteryEmpty(TdevPrinterHandle_t* handle, const char*, const char*) {
  NotifyServiceStatus(handle, kEventBatteryEmpty);
}

// The two strings and the first integer are ignored; the service code is mapped by
// CallbackFromService, with no failure fallback here.
void TdcOnPrinterServiceResult(TdevPrinterHandle_t* handle, const char*, const char*, int32_t,
                               int32_t code, uint32_t status, int32_t battery,
                               const char* printJobId) {
  TdcPrinter_t* record = TdcFindPrinter(handle);
  if (record == nullptr) return;
  DeliverResult(record, CallbackFromService(code),
                TdcMakePrinterServiceStatus(SeriesOf(record), status, battery), printJobId);
  ReleasePrinter(record);
}

// ---- Connection listener ---------------------------------------------------------------

void OnPrinterKindConnectionEvent(void* pointer, int32_t event) {
  // The listener's pointer is the record itself, so no registry hold protects it during this call.
  auto* record = static_cast<TdcPrinter_t*>(pointer);
  if (record == nullptr) return;
  if (event == TDC_EVENT_DISCONNECTED) {
    // Only the leaf lock: an operation holding the record's operation mutex
    // may be waiting in the client for this thread.
    LockGuard guard(record->stateLock);
    // Only a record still in service mode becomes TDC_MODE_LINK_ENDED. PrinterBackendOf has no
    // table for that mode, so later operations find no backend. A direct or closed record keeps
    // its state, and so does any record whose lock could not be taken.
    if (guard && record->mode == TDC_MODE_SERVICE) {
      // The operation table stays: the next connect or destroy frees it.
      record->link = {};
      record->connection = nullptr;
      // A distinct mode rather than closed, while the operation table is kept for the next connect
      // or destroy to free.
      record->mode = TDC_MODE_LINK_ENDED;
    }
  }
  // The callback runs after the state lock is released, for every event and not only disconnects,
  // whether or not the state changed.
  if (record->events.connection) record->events.connection(record, event);
}

void TdcOnPrinterConnectionEvent(void* record, int32_t event) {
  OnPrinterKindConnectionEvent(record, event);
}

// ---- Registration ------------------------------------------------------------------------

int TdcSetPrinterDirectCallbacks(PrintHandle_t* handle, int32_t series) {
  // Each registration runs only while every earlier one succeeded. The first failure stops the
  // chain, and the slots after it keep whatever they held before.
  int result = SetEventChecked(handle, EVENT_ONLINE, &TdcPrinterDirectEventOnline);
  if (result == 0) result = SetEventChecked(handle, EVENT_OFFLINE, &TdcPrinterDirectEventOffline);
  if (result == 0)
    result = SetEventChecked(handle, EVENT_POWER_OFF, &TdcPrinterDirectEventPowerOff);
  if (result == 0) result = TiloSetCoverCloseCallback(handle, &PrinterDirectEventCoverClose);
  if (result == 0) result = TiloSetCoverOpenCallback(handle, &PrinterDirectEventCoverOpen);
  if (result == 0) result = TiloSetPaperOkCallback(handle, &PrinterDirectEventPaperOk);
  if (result == 0) result = TiloSetPaperNearEndCallback(handle, &PrinterDirectEventPaperNearEnd);
  if (result == 0) result = TiloSetPaperEmptyCallback(handle, &PrinterDirectEventPaperEmpty);
  // Battery series register battery slots in place of drawer slots, which matches the drawer
  // filter in NotifyDirectBaseEvent.
  if (IsBatterySeries(series)) {
    if (result == 0)
      result = SetEventChecked(handle, EVENT_BATTERY_ENOUGH, &TdcPrinterDirectEventBatteryEnough);
    if (result == 0)
      result = SetEventChecked(handle, EVENT_BATTERY_EMPTY, &TdcPrinterDirectEventBatteryEmpty);
  } else {
    if (result == 0) result = TiloSetDrawerHighCallback(handle, &PrinterDirectEventDrawerHigh);
    if (result == 0) result = TiloSetDrawerLowCallback(handle, &PrinterDirectEventDrawerLow);
  }
  if (result == 0) {
    // The result slot gets the same list check as SetEventChecked, so a handle the engine no
    // longer lists fails with 1.
    result = CheckHandleList(handle)
                 ? SetResultCallback(handle, RESULT_PRINT, &TdcOnPrinterDirectResult)
                 : 1;
  }
  // Only the first failing engine answer is translated; success is always TDC_SUCCESS.
  return result == 0 ? TDC_SUCCESS : FromEngineResult(result);
}

int TdcSetPrinterServiceCallbacks(TdevPrinterHandle_t* handle, int32_t series) {
  // The service registrations keep the same order and stop-at-first-failure rule as the direct
  // ones.
  int result = Client().PrinterSetOnlineCallback(handle);
  if (result == 0) result = Client().PrinterSetOfflineCallback(handle);
  if (result == 0) result = Client().PrinterSetPowerOffCallback(handle);
  if (result == 0) result = Client().PrinterSetCoverCloseCallback(handle);
  if (result == 0) result = Client().PrinterSetCoverOpenCallback(handle);
  if (result == 0) result = Client().PrinterSetPaperOkCallback(handle);
  if (result == 0) result = Client().PrinterSetPaperNearEndCallback(handle);
  if (result == 0) result = Client().PrinterSetPaperEmptyCallback(handle);
  // The battery-or-drawer choice mirrors the direct registration, so a series gets the same event
  // set on either backend.
  if (IsBatterySeries(series)) {
    if (result == 0) result = Client().PrinterSetBatteryEnoughCallback(handle);
    if (result == 0) result = Client().PrinterSetBatteryEmptyCallback(handle);
  } else {
    if (result == 0) result = Client().PrinterSetDrawerHighCallback(handle);
    if (result == 0) result = Client().PrinterSetDrawerLowCallback(handle);
  }
  // The receive callback is registered last, so after any earlier failure this call has not
  // registered a result callback for the handle.
  if (result == 0) result = Client().PrinterSetReceiveCallback(handle);
  // Service answers go through FromServiceResult rather than FromEngineResult, because the two
  // backends' codes differ.
  return result == 0 ? TDC_SUCCESS : FromServiceResult(result);
}

}  // namespace tilo2::core::device
