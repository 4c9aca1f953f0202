// The hybrid printer's operations over the device service: the slot setters,
// the two blocking requests (clear buffer, wait for an insertion), and the
// operations on inserted paper (print, cancel, eject, MICR, raw commands).
// Every operation but the buffer clear asks the printer's status first and
// refuses what the printer cannot start now by a report through slot 16
// rather than by its result, so the app learns it from the result event as it
// would learn the service's answer.

#include "service/hybrid_requests.h"

#include <memory>
#include <new>
#include <vector>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "foundation/process_exit.h"
#include "service/device_handles.h"
#include "service/device_service.h"
#include "service/notifier_table.h"
#include "service/ops_support.h"
#include "service/pending_jobs.h"
#include "service/reply_codes.h"
#include "service/request_messages.h"
#include "service/service_status_monitor.h"
#include "service/waiters.h"

namespace tilo2::core::service {

namespace {

constexpr const char* kHybridSource = "tilodevice_hybrid";

// Status bits the operations test.
constexpr uint32_t kWaitingInsertion = 0x10000;
constexpr uint32_t kWaitingRemoval = 0x40000;
constexpr uint32_t kSlipAbsent = 0x2000000;        // no slip or endorsement paper in place
constexpr uint32_t kValidationAbsent = 0x8000000;  // no validation paper in place
// Both are set only when no paper at all is inserted.
constexpr uint32_t kNoPaper = kSlipAbsent | kValidationAbsent;

enum Paper : int32_t { kReceipt = 0, kSlip = 1, kEndorsement = 2, kValidation = 3 };

// The operation argument of slot 16.
enum Operation : int32_t {
  kOpWaitInsertion = 0,
  kOpPrint = 1,
  kOpCancel = 2,
  kOpEject = 3,
  kOpMicrRead = 4,
  kOpMicrCleaning = 5,
};

constexpr int32_t kWaitTimeMax = 6400;
constexpr int32_t kWaitTimeDefault = 500;
constexpr int32_t kTimeoutMin = 5000;
constexpr int32_t kTimeoutMax = 600000;
constexpr int32_t kTimeoutDefault = 15000;
constexpr int32_t kCommandTimeoutDefault = 10000;
constexpr int32_t kClearBufferTimeoutMs = 500;  // what the clear-buffer message carries
// A teardown's cancel of a sheet wait waits for its send turn no later than
// this before the teardown's deadline: the close after it needs its share.
constexpr uint64_t kSheetCancelMarginMs = 400;

using PrinterRef = std::shared_ptr<TdevPrinterHandle_t>;

// The live hybrid printer behind a pointer the device layer holds, or null.
PrinterRef HybridRef(TdevPrinterHandle_t* handle) {
  PrinterRef ref = RefPrinterHandle(handle);
  if (ref == nullptr || ref->type != kDeviceHybridPrinter) return nullptr;
  return ref;
}

// Why no hybrid handle could be had: a null pointer or a handle of another
// kind is the caller's mistake (kClientErrParam); a handle the connection's
// clean-up took (its link given up) is no longer connected (kClientErrIllegal).
int NoHybrid(TdevPrinterHandle_t* handle) {
  return handle != nullptr && RefPrinterHandle(handle) == nullptr ? kClientErrIllegal
                                                                  : kClientErrParam;
}

// The live connection the handle was opened on, or null.
ConnectionRef ConnectionOf(const PrinterRef& handle) { return RefConnection(handle->connection); }

// value, or fallback for the default marker, when it lies in low..high.
bool InRange(int32_t value, int32_t low, int32_t high, int32_t fallback, int32_t* out) {
  if (value == kArgDefault) value = fallback;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

bool IsPaper(int32_t paper) { return paper >= kReceipt && paper <= kValidation; }
bool IsFlag(int32_t flag) { return flag == 0 || flag == 1; }
bool PaperPresent(uint32_t status) { return (status & kNoPaper) != kNoPaper; }

// Reports a refusal through slot 16 (no host, no device id, success 1, the
// word just read, no data). kClientOk, or kClientErrFailure when the slot is
// empty and the refusal cannot reach anyone.
int Refuse(TdevPrinterHandle_t* handle, int32_t code, uint32_t status, int32_t operation) {
  auto slot = GetHybridResultSlot(handle);
  if (slot == nullptr) {
    log_error_line("ERROR", kHybridSource, __LINE__);
    return kClientErrFailure;
  }
  slot(handle, nullptr, nullptr, 1, code, status, operation, nullptr);
  return kClientOk;
}

// The status step every checked operation starts with: 0 with the word, or
// the refusal (20) when the printer cannot be asked or does not answer. The
// printer's own query asks again while the service times out towards the
// printer; its word 0 means the query never ran.
int32_t StatusStep(TdevPrinterHandle_t* handle, uint32_t* status) {
  int32_t battery = 0;
  if (TdevPrinterGetStatus(nullptr, handle, status, &battery) != 0 || *status == 0) {
    *status = kServiceStatusNoResponse;
    log_error_line("ERROR", kHybridSource, __LINE__);
    return kClientErrPort;
  }
  return (*status & kServiceStatusNoResponse) != 0 ? kClientErrPort : kClientOk;
}

// The frame of the operations that ask the status first: the connection,
// the status step, the operation's own refusal for the word (refusalFor
// answers 0 when there is none), then the message build(sequence, &message)
// makes. A refusal goes to slot 16 and nothing is sent; *refused (when given)
// receives its code once it was reported. A sent operation waits for its
// result within its timeoutMs and the reply bound, unless it is untracked
// (a blocking request whose own waiter takes the answer).
template <class RefusalFor, class Build>
int CheckedSend(TdevPrinterHandle_t* handle, const PrinterRef& ref, int32_t operation,
                int32_t timeoutMs, RefusalFor refusalFor, Build build, int32_t* refused = nullptr,
                bool tracked = true) {
  ConnectionRef connection = ConnectionOf(ref);
  // Gone with the link given up: no longer connected.
  if (connection == nullptr) return kClientErrIllegal;
  // Asked before the status and a refusal reported for it: an operation
  // that cannot go out now fails with the link's error at once, as a
  // printer's job does, rather than waiting its turn behind the session
  // while it holds the device's other operations (its disconnect among them).
  if (!MayGoOut(connection.get(), Outgoing::kRequest)) return kClientErrNotConnected;
  uint32_t status = 0;
  int32_t refusal = StatusStep(handle, &status);
  if (refusal == kClientOk) refusal = refusalFor(status);
  if (refusal != kClientOk) {
    const int reported = Refuse(handle, refusal, status, operation);
    if (refused != nullptr && reported == kClientOk) *refused = refusal;
    return reported;
  }
  if (!tracked) return SendRequest(connection.get(), build);
  return SendServiceJob(connection.get(), ref, operation, timeoutMs, "", build);
}

// The insertion wait and the timeout of the operations that wait for paper,
// each -2 for its default.
bool MapWaitTimes(int32_t waitTimeMs, int32_t timeoutMs, int32_t* waitTime, int32_t* timeout) {
  return InRange(waitTimeMs, 0, kWaitTimeMax, kWaitTimeDefault, waitTime) &&
         InRange(timeoutMs, kTimeoutMin, kTimeoutMax, kTimeoutDefault, timeout);
}

// The refusals shared by the MICR read and the cleaning (0 when none).
int32_t MicrRefusal(uint32_t status, int32_t removal) {
  if ((status & kWaitingInsertion) != 0) return kClientErrWaitInsertion;
  if (PaperPresent(status) || removal != 0) return kClientErrInserted;
  if ((status & kWaitingRemoval) != 0) return kClientErrWaitRemoval;
  return kClientOk;
}

// The refusal of the two cancels: only a wait for paper can be cancelled.
int32_t CancelRefusal(uint32_t status) {
  return (status & kWaitingInsertion) == 0 ? kClientErrIllegal : kClientOk;
}

// The wait-insertion request. *refused (when given) receives the code of a
// refusal reported through slot 16, 0 when the request was sent or failed.
// tracked: its answer is a job result (not a blocking wait's reply).
int WaitInsertion(TdevPrinterHandle_t* handle, int32_t paper, int32_t waitTimeMs, int32_t timeoutMs,
                  int32_t removal, int32_t* refused, bool tracked) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) {
    log_error_line("ERROR", kHybridSource, __LINE__);
    return NoHybrid(handle);
  }
  int32_t waitTime = 0;
  int32_t timeout = 0;
  if (!IsPaper(paper) || !MapWaitTimes(waitTimeMs, timeoutMs, &waitTime, &timeout)) {
    return kClientErrParam;
  }
  return CheckedSend(
      handle, ref, kOpWaitInsertion, timeout,
      [&](uint32_t status) -> int32_t {
        if (paper == kReceipt) return kClientErrPaperType;
        if ((status & kWaitingInsertion) != 0) return kClientErrWaitInsertion;
        if (PaperPresent(status) && TdevHybridIsSelectingPaper(handle) == 0) {
          return kClientErrInserted;
        }
        if (removal != 0) return kClientErrInserted;
        if ((status & kWaitingRemoval) != 0) return kClientErrWaitRemoval;
        return kClientOk;
      },
      [&](int32_t sequence, TdevBuffer_t** out) {
        return TdevMsgWaitInsertion(ref->deviceId.c_str(), sequence, paper, timeout, waitTime, out);
      },
      refused, tracked);
}

// The senders of the two blocking requests, called once their waiter is
// listed. A connection destroyed between the listing and the send has
// already run its pass over the waits, so the wait is ended here.
int EndIfConnectionGone(TdevPrinterHandle_t* handle, int sent, void (*end)(TdevPrinterHandle_t*)) {
  if (sent == kClientOk && RefConnection(handle->connection) == nullptr) end(handle);
  return sent;
}

int SendClearBuffer(TdevPrinterHandle_t* handle, void*) {
  return EndIfConnectionGone(
      handle, TdevHybridClearBuffer(nullptr, handle),
      [](TdevPrinterHandle_t* h) { TdevOnClearBufferReply(h, kClientErrNotConnected); });
}

struct InsertionRequest {
  int32_t paper;
  int32_t timeoutMs;
};

int SendWaitInsertion(TdevPrinterHandle_t* handle, void* context) {
  const auto* request = static_cast<const InsertionRequest*>(context);
  int32_t refused = 0;
  const int sent = WaitInsertion(handle, request->paper, kWaitTimeDefault, request->timeoutMs, 0,
                                 &refused, false);
  // A refusal went to slot 16 and nothing was sent, so no reply will come:
  // the caller gets the refusal rather than a wait.
  if (refused != 0) return refused;
  return EndIfConnectionGone(handle, sent, [](TdevPrinterHandle_t* h) {
    TdevOnWaitInsertionReply(h, kClientErrNotConnected, 0);
  });
}

// Stores a slot of a live handle with its typed setter.
template <class Slot>
int SetSlot(TdevPrinterHandle_t* handle, int (*store)(TdevPrinterHandle_t*, Slot), Slot function) {
  if (RefPrinterHandle(handle) == nullptr) return kClientErrParam;
  return store(handle, function);
}
int SetEventSlot(TdevPrinterHandle_t* handle, int32_t index, PrinterEventNotifier function) {
  if (RefPrinterHandle(handle) == nullptr) return kClientErrParam;
  return SetHybridEventSlot(handle, index, function);
}

}  // namespace

// ---- Slot setters -------------------------------------------------------------------------

int TdevHybridSetOnlineCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 0, RegisteredNotifiers().hybrid.online);
}
int TdevHybridSetOfflineCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 1, RegisteredNotifiers().hybrid.offline);
}
int TdevHybridSetPowerOffCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 2, RegisteredNotifiers().hybrid.powerOff);
}
int TdevHybridSetCoverCloseCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 3, RegisteredNotifiers().hybrid.coverClose);
}
int TdevHybridSetCoverOpenCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 4, RegisteredNotifiers().hybrid.coverOpen);
}
int TdevHybridSetPaperOkCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 5, RegisteredNotifiers().hybrid.paperOk);
}
int TdevHybridSetPaperNearEndCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 6, RegisteredNotifiers().hybrid.paperNearEnd);
}
int TdevHybridSetPaperEmptyCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 7, RegisteredNotifiers().hybrid.paperEmpty);
}
int TdevHybridSetDrawerHighCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 8, RegisteredNotifiers().hybrid.drawerHigh);
}
int TdevHybridSetDrawerLowCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 9, RegisteredNotifiers().hybrid.drawerLow);
}
int TdevHybridSetInsertionWaitCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 10, RegisteredNotifiers().hybrid.insertionWait);
}
int TdevHybridSetInsertionWaitNoneCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 11, RegisteredNotifiers().hybrid.insertionWaitNone);
}
int TdevHybridSetRemovalWaitPaperCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 12, RegisteredNotifiers().hybrid.removalWaitPaper);
}
int TdevHybridSetRemovalWaitNoneCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 13, RegisteredNotifiers().hybrid.removalWaitNone);
}
int TdevHybridSetSlipPaperOkCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 14, RegisteredNotifiers().hybrid.slipPaperOk);
}
int TdevHybridSetSlipPaperEmptyCallback(TdevPrinterHandle_t* h) {
  return SetEventSlot(h, 15, RegisteredNotifiers().hybrid.slipPaperEmpty);
}
int TdevHybridSetReceiveCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, &SetHybridResultSlot, RegisteredNotifiers().hybrid.result);
}
int TdevHybridSetWaitInsertionReply(TdevPrinterHandle_t* h) {
  return SetSlot(h, &SetHybridWaitInsertionSlot, &TdevOnWaitInsertionReply);
}
int TdevHybridSetClearBufferReply(TdevPrinterHandle_t* h) {
  return SetSlot(h, &SetHybridClearBufferSlot, &TdevOnClearBufferReply);
}

// ---- Blocking requests ----------------------------------------------------------------------

int TdevHybridClearBufferSync(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t boundMs) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  // Without its hook in slot 18 the reply could never end the wait.
  if (const int set = TdevHybridSetClearBufferReply(handle)) return set;
  return HybridClearBufferWait(handle, &SendClearBuffer, nullptr, kClearBufferTimeoutMs, boundMs);
}

int TdevHybridWaitInsertionSync(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t paper,
                                int32_t, int32_t timeoutMs) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  if (const int set = TdevHybridSetWaitInsertionReply(handle)) return set;
  InsertionRequest request{paper, timeoutMs};
  return HybridWaitInsertionWait(handle, &SendWaitInsertion, &request,
                                 timeoutMs == kArgDefault ? kTimeoutDefault : timeoutMs);
}

void FailHybridWaits(TdevConnection_t* connection) {
  if (connection == nullptr) return;
  std::vector<std::shared_ptr<HandleBase>> hybrids;
  {
    LockGuard guard(connection->driverLock);
    try {
      for (const auto& entry : connection->drivers)
        if (entry.type == kDeviceHybridPrinter) hybrids.push_back(entry.handle);
    } catch (const std::bad_alloc&) {
      // The waits then end at their bound.
    }
  }
  for (const auto& handle : hybrids) {
    auto* printer = static_cast<TdevPrinterHandle_t*>(handle.get());
    TdevOnClearBufferReply(printer, kClientErrNotConnected);
    TdevOnWaitInsertionReply(printer, kClientErrNotConnected, 0);
  }
}

namespace {
// Either end fails the hybrid waits: their replies can no longer come.
void EndHybridWaits(TdevConnection_t* connection, SessionEnd) { FailHybridWaits(connection); }
[[maybe_unused]] const bool kHybridWaitsEnd = OnSessionEnd(EndStep::kHybridWaits, &EndHybridWaits);
}  // namespace

// ---- Operations ---------------------------------------------------------------------------------

int TdevHybridClearBuffer(TdcBackendEnv_t*, TdevPrinterHandle_t* handle) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  ConnectionRef connection = ConnectionOf(ref);
  // Gone with the link given up: no longer connected.
  if (connection == nullptr) return kClientErrIllegal;
  return SendRequest(connection.get(), [&](int32_t sequence, TdevBuffer_t** out) {
    return TdevMsgClearBuffer(ref->deviceId.c_str(), sequence, out);
  });
}

int TdevHybridWaitInsertion(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t paper,
                            int32_t waitTimeMs, int32_t timeoutMs, int32_t removal) {
  return WaitInsertion(handle, paper, waitTimeMs, timeoutMs, removal, nullptr, true);
}

int TdevHybridSendData(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t paper,
                       int32_t timeoutMs, int32_t fortyColumn, int32_t removal, int32_t force) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  int32_t timeout = 0;
  if (!IsPaper(paper) || !InRange(timeoutMs, kTimeoutMin, kTimeoutMax, kTimeoutDefault, &timeout) ||
      !IsFlag(fortyColumn) || !IsFlag(force)) {
    return kClientErrParam;
  }
  const TdevDocument_t* document = ref->document;
  return CheckedSend(
      handle, ref, kOpPrint, timeout,
      [&](uint32_t status) -> int32_t {
        if (removal != 0 && (paper == kReceipt || paper == kValidation)) {
          return kClientErrPaperType;
        }
        if ((status & kWaitingInsertion) != 0) return kClientErrWaitInsertion;
        if ((status & kWaitingRemoval) != 0) return kClientErrWaitRemoval;
        if (paper == kReceipt && PaperPresent(status)) return kClientErrPaperType;
        if ((paper == kSlip || paper == kEndorsement) && (status & kSlipAbsent) != 0) {
          return kClientErrPaperType;
        }
        if (paper == kValidation && (status & kValidationAbsent) != 0) return kClientErrPaperType;
        return kClientOk;
      },
      [&](int32_t sequence, TdevBuffer_t** out) {
        // A receipt is a plain print job.
        if (paper == kReceipt) {
          return TdevMsgPrintData(document, sequence, timeout, "", force, 0, out);
        }
        return TdevMsgHybridPrintData(document, ref->deviceId.c_str(), sequence, paper, fortyColumn,
                                      timeout, force, out);
      });
}

int TdevHybridCancelInsertion(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t paper) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  if (!IsPaper(paper)) return kClientErrParam;
  // A receipt has no cancel message: the builder refuses it with 1.
  return CheckedSend(handle, ref, kOpCancel, 0, &CancelRefusal,
                     [&](int32_t sequence, TdevBuffer_t** out) {
                       return TdevMsgCancelInsertion(ref->deviceId.c_str(), sequence, paper, out);
                     });
}

int TdevHybridCancelMicr(TdcBackendEnv_t*, TdevPrinterHandle_t* handle) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  return CheckedSend(handle, ref, kOpCancel, 0, &CancelRefusal,
                     [&](int32_t sequence, TdevBuffer_t** out) {
                       return TdevMsgMicrCancel(ref->deviceId.c_str(), sequence, out);
                     });
}

int HybridEndSheetWaits(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t paper) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  const bool micr =
      DeviceJobWaiting(handle, kOpMicrRead) || DeviceJobWaiting(handle, kOpMicrCleaning);
  const bool insertion = DeviceJobWaiting(handle, kOpWaitInsertion);
  if (!micr && !insertion) return kClientOk;
  // The insertion wait's cancel names its paper; a receipt has none.
  if (!micr && (!IsPaper(paper) || paper == kReceipt)) return kClientErrParam;
  ConnectionRef connection = ConnectionOf(ref);
  if (connection == nullptr) return kClientErrIllegal;
  if (!MayGoOut(connection.get(), Outgoing::kRequest)) return kClientErrNotConnected;
  // No status step: the wait's job says the service runs it, and a service
  // that stopped answering costs the close no status request. Its answer is
  // nobody's: the user is leaving.
  return SendRequest(
      connection.get(),
      [&](int32_t sequence, TdevBuffer_t** out) {
        ExpectNoAnswer(connection.get(), ref->deviceId, sequence);
        return micr ? TdevMsgMicrCancel(ref->deviceId.c_str(), sequence, out)
                    : TdevMsgCancelInsertion(ref->deviceId.c_str(), sequence, paper, out);
      },
      TeardownWaitMs(kSendTurnWaitMs, kSheetCancelMarginMs));
}

int TdevHybridEjectPaper(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t, int32_t removal) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  // The eject carries no timeout: its answer gets the reply bound alone.
  return CheckedSend(
      handle, ref, kOpEject, 0,
      [&](uint32_t status) -> int32_t {
        if ((status & kWaitingInsertion) != 0) return kClientErrWaitInsertion;
        if ((status & kWaitingRemoval) != 0) return kClientErrWaitRemoval;
        if (!PaperPresent(status) && removal == 0) return kClientErrIllegal;  // nothing to eject
        return kClientOk;
      },
      [&](int32_t sequence, TdevBuffer_t** out) {
        return TdevMsgEject(ref->deviceId.c_str(), sequence, out);
      });
}

int TdevHybridReadMicrData(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t font,
                           int32_t waitTimeMs, int32_t timeoutMs, int32_t removal) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  int32_t waitTime = 0;
  int32_t timeout = 0;
  if (!IsFlag(font) || !MapWaitTimes(waitTimeMs, timeoutMs, &waitTime, &timeout)) {
    return kClientErrParam;
  }
  return CheckedSend(
      handle, ref, kOpMicrRead, timeout,
      [&](uint32_t status) { return MicrRefusal(status, removal); },
      [&](int32_t sequence, TdevBuffer_t** out) {
        return TdevMsgMicrRead(ref->deviceId.c_str(), sequence, font, timeout, waitTime, out);
      });
}

int TdevHybridCleanMicrReader(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t waitTimeMs,
                              int32_t timeoutMs, int32_t removal) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  int32_t waitTime = 0;
  int32_t timeout = 0;
  if (!MapWaitTimes(waitTimeMs, timeoutMs, &waitTime, &timeout)) return kClientErrParam;
  return CheckedSend(
      handle, ref, kOpMicrCleaning, timeout,
      [&](uint32_t status) { return MicrRefusal(status, removal); },
      [&](int32_t sequence, TdevBuffer_t** out) {
        return TdevMsgMicrCleaning(ref->deviceId.c_str(), sequence, timeout, waitTime, out);
      });
}

int TdevHybridForceCommand(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, const uint8_t* bytes,
                           int32_t length, int32_t paper, int32_t fortyColumn, int32_t removal,
                           int32_t timeoutMs) {
  PrinterRef ref = HybridRef(handle);
  if (ref == nullptr) return NoHybrid(handle);
  if (bytes == nullptr) return kClientErrParam;
  int32_t timeout = 0;
  if (!InRange(timeoutMs, 0, kTimeoutMax, kCommandTimeoutDefault, &timeout)) return kClientErrParam;
  ConnectionRef connection = ConnectionOf(ref);
  TdevDocument_t* document = ref->document;
  if (connection == nullptr) return kClientErrIllegal;
  if (document == nullptr) return kClientErrFailure;
  // Before the document takes the bytes and the printer is asked whether it
  // is ready.
  if (!MayGoOut(connection.get(), Outgoing::kRequest)) return kClientErrNotConnected;
  // The bytes travel as the command element of a print job on the paper.
  const int built = TdevXmlCommand(document, bytes, length);
  if (built != kBuildOk) return BuilderResultToResult(built);
  // A printer that cannot take a job at once gets it forced.
  const int32_t force = TdevPrinterIsReady(env, handle) == 1 ? 0 : 1;
  const int result = TdevHybridSendData(env, handle, paper, timeout, fortyColumn, removal, force);
  TdevDocClearBody(document);
  return result;
}

}  // namespace tilo2::core::service
