#pragma once
// The records that stand for what the device service reaches behind one host:
// device handles (printers, hybrid printers, displays, keyboards, scanners,
// serial devices) and message-box entries, with their callback slots, the
// driver-handle list and message-box list of a connection, and the open and
// close requests with their replies.
//
// Handles and entries are shared records like connections: the connection's
// lists hold one reference, a process-wide registry lets a pointer the device
// layer holds be turned back into a reference (RefHandle), and every
// thread that works with a record holds its own reference. Destroying a
// handle makes it unreachable at once; its memory goes with the last holder.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/layer_namespaces.h"
#include "foundation/owned_fd.h"
#include "foundation/platform.h"
#include "service/device_service.h"
#include "service/host_connection.h"

namespace tilo2::core::service {

struct TdevStatusQuery_t;  // a running status request (status monitor)

// ---- Base of every device handle ---------------------------------------------
struct HandleBase {
  std::string deviceId;  // fixed at creation
  uint32_t type = 0;     // TdevDeviceType
  // The connection the handle was opened on: the pointer the device layer
  // knows and a weak reference to the live record.
  TdevConnection_t* connection = nullptr;
  std::weak_ptr<TdevConnection_t> connectionRef;
  PlatformMutex_t callbackLock{};

  HandleBase();
  virtual ~HandleBase();
  HandleBase(const HandleBase&) = delete;
  HandleBase& operator=(const HandleBase&) = delete;
};

// The connection the handle was opened on while both live, else null.
ConnectionRef LiveConnectionOf(const HandleBase* handle);

// ---- Printers and hybrid printers ---------------------------------------------
// The hybrid slots: 16 events, the result and two replies.
enum : int32_t { kHybridSlotCount = 19 };

// Printer slot 0 (status masked with 0x516F6F6D).
using PrinterStatusChanged = void (*)(TdevPrinterHandle_t* handle, const char* host,
                                      const char* deviceId, uint32_t status);
// Printer slots 1..12 and hybrid slots 0..15.
using PrinterEventNotifier = void (*)(TdevPrinterHandle_t* handle, const char* host,
                                      const char* deviceId);
// Printer slot 13.
using PrinterBatteryChanged = void (*)(TdevPrinterHandle_t* handle, const char* host,
                                       const char* deviceId, int32_t battery);
// Printer slot 14: the job result.
using PrinterJobResult = void (*)(TdevPrinterHandle_t* handle, const char* host,
                                  const char* deviceId, int32_t success, int32_t result,
                                  uint32_t status, int32_t battery, const char* printJobId);
// Hybrid slot 16: job or operation result.
using ServiceHybridResult = void (*)(TdevPrinterHandle_t* handle, const char* host,
                                     const char* deviceId, int32_t success, int32_t result,
                                     uint32_t status, int32_t operation, const char* data);
// Hybrid slot 17: wait-insertion reply.
using HybridWaitInsertionReply = void (*)(TdevPrinterHandle_t* handle, int32_t result,
                                          uint32_t status);
// Hybrid slot 18: clear-buffer reply.
using HybridClearBufferReply = void (*)(TdevPrinterHandle_t* handle, int32_t result);

// The printer slots, each with its own type (index k of events[] is slot k + 1).
struct PrinterSlots {
  PrinterStatusChanged statusChanged;    // 0
  PrinterEventNotifier events[12];       // 1..12
  PrinterBatteryChanged batteryChanged;  // 13
  PrinterJobResult jobResult;            // 14
};
// The hybrid slots (index k of events[] is slot k).
struct HybridSlots {
  PrinterEventNotifier events[16];              // 0..15
  ServiceHybridResult result;                   // 16
  HybridWaitInsertionReply waitInsertionReply;  // 17
  HybridClearBufferReply clearBufferReply;      // 18
};

struct TdevPrinterHandle_t : HandleBase {
  TdevDocument_t* document = nullptr;  // kind 0 printer, 1 hybrid printer
  PrinterSlots printerSlots GUARDED_BY(callbackLock){};
  HybridSlots hybridSlots GUARDED_BY(callbackLock){};

  // Status monitor (status_monitor.*): thread, running flag, interval, event.
  PlatformThread_t monitorThread = nullptr;
  uint8_t monitorRunning = 0;
  PlatformMutex_t monitorFlagLock{};
  int32_t interval = 3000;
  PlatformMutex_t intervalLock{};
  PlatformCond_t monitorEvent = nullptr;
  PlatformMutex_t monitorLock{};
  // The running monitor's stop descriptor (under monitorLock), shared with its
  // thread: a stop makes it readable, which ends a request's connect at once.
  std::shared_ptr<OwnedFd> monitorStop GUARDED_BY(monitorLock);

  uint32_t status = 0;
  PlatformMutex_t statusLock{};
  int32_t battery = 0;
  PlatformMutex_t batteryLock{};
  int32_t drawerLevel = 0;

  // A running one-shot status request and its wake-up.
  std::shared_ptr<TdevStatusQuery_t> statusQuery;
  PlatformCond_t statusQueryEvent = nullptr;
  PlatformMutex_t statusQueryLock{};
  PlatformMutex_t statusRequestLock{};

  uint8_t selectingPaper = 0;
  PlatformMutex_t selectingPaperLock{};
  PlatformMutex_t lastStatusLock{};
  uint32_t lastMonitoredStatus GUARDED_BY(lastStatusLock) = 0;
  // The word the status slots last reported, and whether a thread is
  // reporting (the monitor's steps are reported one thread at a time, in the
  // order they were stored).
  uint32_t reportedStatus GUARDED_BY(lastStatusLock) = 0;
  bool reportingStatus GUARDED_BY(lastStatusLock) = false;

  TdevPrinterHandle_t();
  ~TdevPrinterHandle_t() override;
};

// ---- Line displays -------------------------------------------------------------
using DisplayJobResult = void (*)(void* handle, const char* host, const char* deviceId,
                                  int32_t success, int32_t result, uint32_t status,
                                  int32_t battery);

struct TdevDisplayHandle_t : HandleBase {
  TdevDocument_t* document = nullptr;  // kind 2
  DisplayJobResult jobResult = nullptr;
  ~TdevDisplayHandle_t() override;
};

// ---- Keyboards -------------------------------------------------------------------
using KeyPressCallback = void (*)(void* handle, const char* host, const char* deviceId,
                                  int32_t keyCode, const char* ascii);
using StringCallback = void (*)(void* handle, const char* host, const char* deviceId,
                                const char* text, int32_t prefix);
struct TdevKeyboardHandle_t : HandleBase {
  KeyPressCallback keyPress = nullptr;
  StringCallback string = nullptr;
  // Distinct nonzero byte values, NUL-terminated; at most 99.
  char prefix[100]{};
  PlatformMutex_t prefixLock{};
  TdevKeyboardHandle_t();
  ~TdevKeyboardHandle_t() override;
};

// ---- Barcode scanners and simple serial devices -----------------------------------
using DataTextCallback = void (*)(void* handle, const char* host, const char* deviceId,
                                  const char* text);
using DataBytesCallback = void (*)(void* handle, const char* host, const char* deviceId,
                                   const uint8_t* bytes, int32_t count);
struct TdevDeviceHandle_t : HandleBase {
  DataTextCallback dataText = nullptr;    // scanner data, serial "ondata"
  DataBytesCallback dataBytes = nullptr;  // serial data and command replies
  ~TdevDeviceHandle_t() override;
};

// ---- Message boxes -------------------------------------------------------------------
using ServiceCommHistoryCallback = void (*)(TdevCommBoxEntry_t* entry, const char* host,
                                            int32_t result, const TdevCommHistoryItem_t* items,
                                            int32_t count, int32_t sequence);
using CommSendCallback = void (*)(TdevCommBoxEntry_t* entry, const char* host, int32_t result,
                                  int32_t count, int32_t sequence);
using CommReceiveCallback = void (*)(TdevCommBoxEntry_t* entry, const char* host,
                                     const TdevCommHistoryItem_t* message);

struct TdevCommBoxEntry_t {
  std::string boxId;
  std::string memberId;
  TdevConnection_t* connection = nullptr;
  std::weak_ptr<TdevConnection_t> connectionRef;
  ServiceCommHistoryCallback history = nullptr;  // under callbackLock
  CommSendCallback sendResult = nullptr;
  CommReceiveCallback receive = nullptr;
  PlatformMutex_t callbackLock{};

  TdevCommBoxEntry_t();
  ~TdevCommBoxEntry_t();
  TdevCommBoxEntry_t(const TdevCommBoxEntry_t&) = delete;
  TdevCommBoxEntry_t& operator=(const TdevCommBoxEntry_t&) = delete;
};

// ---- Registry --------------------------------------------------------------------
// The live handle behind a pointer the device layer holds (any kind), or null.
std::shared_ptr<HandleBase> RefHandle(const void* handle);
std::shared_ptr<TdevPrinterHandle_t> RefPrinterHandle(const TdevPrinterHandle_t* handle);
// The live message-box entry behind a pointer, or null.
std::shared_ptr<TdevCommBoxEntry_t> RefCommBoxEntry(const TdevCommBoxEntry_t* entry);

// ---- Driver-handle list of a connection ---------------------------------------------
// The handle with that device id on the connection (any state), with its type.
std::shared_ptr<HandleBase> TdevFindDriverHandle(TdevConnection_t* connection, const char* deviceId,
                                                 uint32_t* type = nullptr,
                                                 int32_t* state = nullptr);
// kClientOk with the type, or kClientErrFailure when the handle is not on the
// connection's list.
int TdevGetDriverHandleType(TdevConnection_t* connection, const void* handle, uint32_t* type);
int TdevSetDriverHandleState(TdevConnection_t* connection, const void* handle, int32_t state);
// 1 when any handle is in state 1.
int TdevHasOpenDriverHandle(TdevConnection_t* connection);
// Handles and boxes that are opening, open or closing.
int32_t CountBusyRecords(TdevConnection_t* connection);
// Unlinks and destroys every handle of the connection, whatever its state.
// With keep, the handles' memory is kept there: a caller that tells the
// device layer afterwards keeps their addresses from being reused by new
// handles before the records that hold them have let go.
void TdevRemoveAllDriverHandleList(TdevConnection_t* connection,
                                   std::vector<std::shared_ptr<HandleBase>>* keep = nullptr);
// Unlinks and destroys one handle.
void RemoveDriverHandle(TdevConnection_t* connection, const void* handle);
// An open whose waiter gave up: the handle is unlinked and destroyed, and the
// reply still to come for it changes nothing (no handle, no data id). Should
// that reply (or one that came just before) say the device opened, the client
// closes it again at the service, right away or, when that send cannot go out,
// before the next open of the id. Nothing for a handle not on the list.
void AbandonOpenDevice(TdevConnection_t* connection, const void* handle);

// A close whose reply did not come within the bound (answered true), or that
// could not be sent (false): the handle is unlinked and destroyed all the
// same, so the device can be opened again. The reply still to come for a sent
// close is nobody's; a close never sent is owed to the service before the next
// open of the id. Nothing (false) for a handle no longer on the list.
bool GiveUpCloseDevice(TdevConnection_t* connection, const void* handle, bool sent);
// The same for a message box: unlinked and unregistered; a close never sent
// is owed to the service before the next join of the box id.
bool GiveUpCloseCommBox(TdevConnection_t* connection, TdevCommBoxEntry_t* entry, bool sent);
// Sends the closes owed for devices and boxes let go while their close could
// not go out (a link being re-established, say), once the link serves again;
// one that cannot go out now stays owed to the next open of its id.
// waitMs bounds the wait for the turn (the send lock); a receive thread
// never waits for it.
void SendOwedCloses(TdevConnection_t* connection, int32_t waitMs);
// True when a close of a device or box is owed to the service.
bool ClosesOwed(TdevConnection_t* connection);

// ---- Open and close a device -----------------------------------------------------
// kClientErrParam null or a type outside 0..5; kClientErrNotConnected not
// connected; kClientErrInUse the id is already open; kClientErrMemory no memory;
// builder failures; kClientErrBusy send lock busy; a send failure; else kClientOk.
int TdevOpenDevice(TdevConnection_t* connection, const char* deviceId, int32_t type);
// kClientErrParam null; kClientErrNotConnected not connected; kClientErrFailure
// not on the list; kClientErrBusy busy; a send failure (kClientErrNotConnected
// when the link failed under it); else kClientOk.
int TdevCloseDevice(TdevConnection_t* connection, void* handle);
// As TdevCloseDevice, waiting for the send lock up to lockWaitMs (kClientErrBusy
// when it is still held then).
int CloseDeviceWithin(TdevConnection_t* connection, void* handle, int32_t lockWaitMs);
// Sinks of "open_device" and "close_device".
void TdevOnOpenDevice(TdevConnection_t* connection, int32_t replyCode, const char* deviceId,
                      int32_t dataId);
void TdevOnCloseDevice(TdevConnection_t* connection, int32_t replyCode, const char* deviceId,
                       int32_t dataId);
// Link lost: fail opening handles (destroyed) and closing ones (back to open)
// with kClientErrNotConnected.
void TdevFailOpeningDevices(TdevConnection_t* connection);
void TdevFailClosingDevices(TdevConnection_t* connection);

// ---- Message boxes -----------------------------------------------------------------
// Creates the entry, links it in state 0 with the given sequence number (the
// caller takes it from TdevNextSequence and registers its waiter first) and
// sends "open_commbox". A box id already opening, open or closing on the
// connection is refused with kClientErrAlreadyOpened (the service's answer)
// without sending: the service routes by box id, so one host holds one
// membership of a box. On failure nothing stays linked. kClientErrParam null,
// kClientErrNotConnected not connected, kClientErrMemory no memory, builder
// failures, kClientErrBusy busy, a send failure, else kClientOk.
int TdevOpenCommBox(TdevConnection_t* connection, const char* boxId, const char* memberId,
                    int32_t sequence, std::shared_ptr<TdevCommBoxEntry_t>* entry);
// Sends "close_commbox" with the given sequence; the node is in state 2 while
// the reply is awaited, back in state 1 when the send failed (it still
// counts). kClientErrParam null, kClientErrNotConnected not connected,
// kClientErrFailure not linked, kClientErrBusy busy, a send failure
// (kClientErrNotConnected when the link failed under it), else kClientOk.
// lockWaitMs, when positive, is how long the send lock is waited for.
int TdevCloseCommBox(TdevConnection_t* connection, TdevCommBoxEntry_t* entry, int32_t sequence,
                     int32_t lockWaitMs = 0);
// Puts a box whose close could not be sent back into state 1.
void CommBoxListReopen(TdevConnection_t* connection, TdevCommBoxEntry_t* entry);
// Unlinks a box whose open failed to go out.
void CommBoxListDrop(TdevConnection_t* connection, TdevCommBoxEntry_t* entry);
// Unlinks a box whose open was given up (its waiter expired). The reply still
// to come for that sequence is a late join: a success is left again at the
// service. A reply that came just before leaves the box at once.
void AbandonOpenCommBox(TdevConnection_t* connection, TdevCommBoxEntry_t* entry, int32_t sequence);
int TdevCommBoxListSetCallback(TdevConnection_t* connection, int32_t index,
                               CommBoxResultCallback callback);
std::shared_ptr<TdevCommBoxEntry_t> TdevCommBoxListFindById(TdevConnection_t* connection,
                                                            const char* boxId);
// 1 when any box is in state 1.
int TdevCommBoxListHasOpen(TdevConnection_t* connection);
// Sinks of "open_commbox" and "close_commbox".
void TdevOnOpenCommBox(TdevConnection_t* connection, int32_t replyCode, const char* boxId,
                       int32_t sequence, int32_t dataId);
void TdevOnCloseCommBox(TdevConnection_t* connection, int32_t replyCode, const char* boxId,
                        int32_t sequence, int32_t dataId);
void TdevFailOpeningCommBoxes(TdevConnection_t* connection);
void TdevFailClosingCommBoxes(TdevConnection_t* connection);
// Drops every box of the connection (its destruction).
void ClearCommBoxes(TdevConnection_t* connection);

// ---- Printer handle fields ---------------------------------------------------------
// Slot setters store under the callback lock: 0, 1 null handle, 255 an
// index outside the range or the lock failed. Getters read under it and
// give null for a null handle or an index outside the range.
int SetPrinterStatusSlot(TdevPrinterHandle_t* handle, PrinterStatusChanged function);
int SetPrinterEventSlot(TdevPrinterHandle_t* handle, int32_t index,  // 1..12
                        PrinterEventNotifier function);
int SetPrinterBatterySlot(TdevPrinterHandle_t* handle, PrinterBatteryChanged function);
int SetPrinterJobResultSlot(TdevPrinterHandle_t* handle, PrinterJobResult function);
PrinterStatusChanged GetPrinterStatusSlot(TdevPrinterHandle_t* handle);
PrinterEventNotifier GetPrinterEventSlot(TdevPrinterHandle_t* handle, int32_t index);  // 1..12
PrinterBatteryChanged GetPrinterBatterySlot(TdevPrinterHandle_t* handle);
PrinterJobResult GetPrinterJobResultSlot(TdevPrinterHandle_t* handle);
int SetHybridEventSlot(TdevPrinterHandle_t* handle, int32_t index,  // 0..15
                       PrinterEventNotifier function);
int SetHybridResultSlot(TdevPrinterHandle_t* handle, ServiceHybridResult function);
int SetHybridWaitInsertionSlot(TdevPrinterHandle_t* handle, HybridWaitInsertionReply function);
int SetHybridClearBufferSlot(TdevPrinterHandle_t* handle, HybridClearBufferReply function);
PrinterEventNotifier GetHybridEventSlot(TdevPrinterHandle_t* handle, int32_t index);  // 0..15
ServiceHybridResult GetHybridResultSlot(TdevPrinterHandle_t* handle);
HybridWaitInsertionReply GetHybridWaitInsertionSlot(TdevPrinterHandle_t* handle);
HybridClearBufferReply GetHybridClearBufferSlot(TdevPrinterHandle_t* handle);
int TdevSetPrinterStatus(TdevPrinterHandle_t* handle, uint32_t status);
uint32_t TdevGetPrinterStatus(TdevPrinterHandle_t* handle);
int TdevSetBatteryLevel(TdevPrinterHandle_t* handle, int32_t battery);
int32_t GetBatteryLevel(TdevPrinterHandle_t* handle);
int32_t ServiceMonitorInterval(TdevPrinterHandle_t* handle);
int TdevSetMonitorRunning(TdevPrinterHandle_t* handle, uint8_t running);
uint8_t TdevIsMonitorRunning(TdevPrinterHandle_t* handle);
int TdevHybridSetSelectingPaper(TdevPrinterHandle_t* handle, int32_t flag);
int TdevHybridIsSelectingPaper(TdevPrinterHandle_t* handle);

// ---- Other handles -------------------------------------------------------------------
// Adds every byte not yet in the set, in order; 0 is never added; the set
// never grows beyond 99 values. 1 null, 255 lock.
int TdevKeyboardAddPrefix(TdevKeyboardHandle_t* handle, const uint8_t* bytes, int32_t count);
int TdevKeyboardClearPrefix(TdevKeyboardHandle_t* handle);

}  // namespace tilo2::core::service
