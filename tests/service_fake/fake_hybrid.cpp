// The scripted client's hybrid printer operations: each records its call and
// answers the scripted code (0 unless scripted; 1 for a null handle). The slot
// setters mark their slot installed, so a test can fire the layer's hybrid
// notifiers on a fake thread (fake_hybrid.h).

#include "service_fake/fake_hybrid.h"

#include "device/service_notifiers.h"
#include "service_fake/fake_internal.h"
#include "service_fake/fake_stubs.h"

namespace tilo2::fake::client {

using fake::Append;
using fake::Begin;
using fake::Call;
using fake::FindHandleLocked;
using fake::Finish;
using fake::MakeCall;
using fake::S;
using fake::Text;

namespace {

// Units TdevGetSystemVersion reports: {endorsement, validation, MICR}.
uint8_t g_units[3] = {1, 1, 1};

using StatusNotifier = void (*)(TdevPrinterHandle_t*, const char*, const char*);
// Entry i is the status notifier for slot i, from 0 for online through 15 for slip paper empty.
// Slots 16 to 18 (receive and the two replies) have no entry, so FireHybridStatusEvent refuses
// them.
constexpr StatusNotifier kHybridStatusNotifiers[16] = {
    &TdcHybridServiceEventOnline,           &TdcHybridServiceEventOffline,
    &TdcHybridServiceEventPowerOff,         &TdcHybridServiceEventCoverClose,
    &TdcHybridServiceEventCoverOpen,        &TdcHybridServiceEventPaperOk,
    &TdcHybridServiceEventPaperNearEnd,     &TdcHybridServiceEventPaperEmpty,
    &TdcHybridServiceEventDrawerHigh,       &TdcHybridServiceEventDrawerLow,
    &TdcHybridServiceEventInsertionWait,    &TdcHybridServiceEventInsertionWaitNone,
    &TdcHybridServiceEventRemovalWaitPaper, &TdcHybridServiceEventRemovalWaitNone,
    &TdcHybridServiceEventSlipPaperOk,      &TdcHybridServiceEventSlipPaperEmpty,
};

}  // namespace

// Each setter's slot number must match its notifier's position in kHybridStatusNotifiers and stay
// within the 0..18 range that IsHybridInstalled checks.
int TdevHybridSetOnlineCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetOnlineCallback", handle, 0);
}
int TdevHybridSetOfflineCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetOfflineCallback", handle, 1);
}
int TdevHybridSetPowerOffCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetPowerOffCallback", handle, 2);
}
int TdevHybridSetCoverCloseCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetCoverCloseCallback", handle, 3);
}
int TdevHybridSetCoverOpenCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetCoverOpenCallback", handle, 4);
}
int TdevHybridSetPaperOkCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetPaperOkCallback", handle, 5);
}
int TdevHybridSetPaperNearEndCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetPaperNearEndCallback", handle, 6);
}
int TdevHybridSetPaperEmptyCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetPaperEmptyCallback", handle, 7);
}
int TdevHybridSetDrawerHighCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetDrawerHighCallback", handle, 8);
}
int TdevHybridSetDrawerLowCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetDrawerLowCallback", handle, 9);
}
int TdevHybridSetInsertionWaitCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetInsertionWaitCallback", handle, 10);
}
int TdevHybridSetInsertionWaitNoneCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetInsertionWaitNoneCallback", handle, 11);
}
int TdevHybridSetRemovalWaitPaperCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetRemovalWaitPaperCallback", handle, 12);
}
int TdevHybridSetRemovalWaitNoneCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetRemovalWaitNoneCallback", handle, 13);
}
int TdevHybridSetSlipPaperOkCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetSlipPaperOkCallback", handle, 14);
}
int TdevHybridSetSlipPaperEmptyCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetSlipPaperEmptyCallback", handle, 15);
}
// Slot 16 is the slot FireHybridResult requires before it fires a result.
int TdevHybridSetReceiveCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetReceiveCallback", handle, 16);
}
// Slots 17 and 18 can be queried with IsHybridInstalled, but no function here fires them.
int TdevHybridSetWaitInsertionReply(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetWaitInsertionReply", handle, 17);
}
int TdevHybridSetClearBufferReply(FakeHandle* handle) {
  return fake::MarkSlot("TdevHybridSetClearBufferReply", handle, 18);
}

// Only recorded and answered. The flag changes nothing in the fake's state.
int TdevHybridSetSelectingPaper(FakeHandle* handle, int32_t flag) {
  return fake::Answer(MakeCall("TdevHybridSetSelectingPaper", handle, {flag}, {}),
                      handle == nullptr);
}

// The bound is unnamed and never read, and the call returns at once with its answer.
int TdevHybridClearBufferSync(TdcBackendEnv_t*, FakeHandle* handle, int32_t) {
  return fake::Answer(MakeCall("TdevHybridClearBufferSync", handle, {}, {}), handle == nullptr);
}

int TdevHybridWaitInsertionSync(TdcBackendEnv_t*, FakeHandle* handle, int32_t paper,
                                int32_t reserved, int32_t timeoutMs) {
  return fake::Answer(
      MakeCall("TdevHybridWaitInsertionSync", handle, {paper, reserved, timeoutMs}, {}),
      handle == nullptr);
}

int TdevHybridWaitInsertion(TdcBackendEnv_t*, FakeHandle* handle, int32_t paper, int32_t waitTimeMs,
                            int32_t timeoutMs, int32_t removal) {
  return fake::Answer(
      MakeCall("TdevHybridWaitInsertion", handle, {paper, waitTimeMs, timeoutMs, removal}, {}),
      handle == nullptr);
}

// paper, timeout, forty column, removal and force are all kept in the call, in that order, for a
// test to compare.
int TdevHybridSendData(TdcBackendEnv_t*, FakeHandle* handle, int32_t paper, int32_t timeoutMs,
                       int32_t fortyColumn, int32_t removal, int32_t force) {
  return fake::Answer(
      MakeCall("TdevHybridSendData", handle, {paper, timeoutMs, fortyColumn, removal, force}, {}),
      handle == nullptr);
}

int TdevHybridCancelInsertion(TdcBackendEnv_t*, FakeHandle* handle, int32_t paper) {
  return fake::Answer(MakeCall("TdevHybridCancelInsertion", handle, {paper}, {}),
                      handle == nullptr);
}

int TdevHybridCancelMicr(TdcBackendEnv_t*, FakeHandle* handle) {
  return fake::Answer(MakeCall("TdevHybridCancelMicr", handle, {}, {}), handle == nullptr);
}

// No operation waits for a result here (results come only as scripted), so
// no sheet wait is left to cancel. Not recorded, since every close asks.
int HybridEndSheetWaits(TdcBackendEnv_t*, FakeHandle*, int32_t) { return 0; }

int TdevHybridEjectPaper(TdcBackendEnv_t*, FakeHandle* handle, int32_t spare, int32_t removal) {
  return fake::Answer(MakeCall("TdevHybridEjectPaper", handle, {spare, removal}, {}),
                      handle == nullptr);
}

int TdevHybridReadMicrData(TdcBackendEnv_t*, FakeHandle* handle, int32_t font, int32_t waitTimeMs,
                           int32_t timeoutMs, int32_t removal) {
  return fake::Answer(
      MakeCall("TdevHybridReadMicrData", handle, {font, waitTimeMs, timeoutMs, removal}, {}),
      handle == nullptr);
}

int TdevHybridCleanMicrReader(TdcBackendEnv_t*, FakeHandle* handle, int32_t waitTimeMs,
                              int32_t timeoutMs, int32_t removal) {
  return fake::Answer(
      MakeCall("TdevHybridCleanMicrReader", handle, {waitTimeMs, timeoutMs, removal}, {}),
      handle == nullptr);
}

// WithBytes attaches the command bytes to the call, and length is also kept among the numbers, so
// a test can check both.
int TdevHybridForceCommand(TdcBackendEnv_t*, FakeHandle* handle, const uint8_t* bytes,
                           int32_t length, int32_t paper, int32_t fortyColumn, int32_t removal,
                           int32_t timeoutMs) {
  return fake::Answer(fake::WithBytes(MakeCall("TdevHybridForceCommand", handle,
                                               {length, paper, fortyColumn, removal, timeoutMs}),
                                      bytes, length),
                      handle == nullptr);
}

int TdevPrinterIsReady(TdcBackendEnv_t*, FakeHandle* handle) {
  return fake::Answer(MakeCall("TdevPrinterIsReady", handle, {}, {}), handle == nullptr);
}

// The limit argument is never read.
int TdevGetSystemVersion(const char* host, uint8_t* units, int32_t) {
  bool hasScript;
  int code = 0;
  // Begin comes before the null checks, so a call with a null host is still recorded, with the
  // host kept as text.
  size_t index =
      Begin(MakeCall("TdevGetSystemVersion", nullptr, {}, {Text(host)}), &hasScript, &code);
  // A null host or units answers 1 without writing to units.
  if (host == nullptr || units == nullptr) return Finish(index, 1);
  // A scripted nonzero code also leaves units unwritten.
  if (hasScript && code != 0) return Finish(index, code);
  {
    // The copy is made under the fake's mutex because SetSystemUnits writes g_units under the same
    // lock. For example, after SetSystemUnits(1, 0, 1) the caller's units hold {1, 0, 1}.
    std::lock_guard lock(S().mu);
    for (int i = 0; i < 3; ++i) units[i] = g_units[i];
  }
  return Finish(index, 0);
}

}  // namespace tilo2::fake::client

namespace tilo2::fake {

using namespace client;

// Arguments are stored in the order TdevGetSystemVersion reports them: endorsement, validation,
// then MICR.
void SetSystemUnits(uint8_t endorse, uint8_t validation, uint8_t micr) {
  std::lock_guard lock(S().mu);
  g_units[0] = endorse;
  g_units[1] = validation;
  g_units[2] = micr;
}

// Returns false for an unknown handle or a slot outside 0..18. For example, 19 or -1 is refused
// even when the handle exists.
bool IsHybridInstalled(const void* handle, int slot) {
  std::lock_guard lock(S().mu);
  FakeHandle* h = FindHandleLocked(handle);
  return h != nullptr && slot >= 0 && slot <= 18 && h->slots[slot];
}

// The range is checked before the table is indexed. For example, slot 4 fires the cover open
// notifier with the handle's host and device id, if that slot is marked; slot 16 returns false
// even when installed.
bool FireHybridStatusEvent(TdevPrinterHandle_t* handle, int slot) {
  if (slot < 0 || slot > 15) return false;
  std::string host, deviceId;
  if (!fake::SlotTarget(handle, slot, &host, &deviceId)) return false;
  StatusNotifier notifier = kHybridStatusNotifiers[slot];
  RunNotifier([=] { notifier(handle, host.c_str(), deviceId.c_str()); }, true);
  return true;
}

// Requires receive slot 16. data is copied into text so the lambda owns it, and hasData keeps null
// apart from empty: null data reaches the notifier as nullptr, while "" reaches it as an empty
// string.
bool FireHybridResult(TdevPrinterHandle_t* handle, int32_t success, int32_t code, uint32_t status,
                      int32_t operation, const char* data) {
  std::string host, deviceId;
  if (!fake::SlotTarget(handle, 16, &host, &deviceId)) return false;
  const bool hasData = data != nullptr;
  std::string text = hasData ? data : "";
  RunNotifier(
      [=] {
        TdcOnHybridServiceResult(handle, host.c_str(), deviceId.c_str(), success, code, status,
                                 operation, hasData ? text.c_str() : nullptr);
      },
      true);
  return true;
}

}  // namespace tilo2::fake
