/*
 * Provides the public operations on an open print handle: queuing a print job, beginning and
 * ending a transaction, querying status, reading the last status, switching status events, and
 * setting the monitor interval. Synchronous work runs as steps on the handle's queue through
 * RunOperationChain or RunOperationStep, where a failure to push the step takes the place of the
 * step's own result. OnQueueThread stops a caller on that thread from waiting on its own queue. A
 * status query first checks for a link already known to be gone, then either wakes the monitor or
 * recovers inline. It then folds four status bytes into a word, reads the battery, and adds
 * offline reasons when the word has the matching bit.
 */
#include "engine/engine_ops.h"

#include "engine/engine_log.h"
#include "engine/event_callbacks.h"
#include "engine/exchange.h"
#include "engine/job_wait.h"
#include "engine/print_result.h"
#include "engine/recovery.h"
#include "engine/reply_analysis.h"
#include "engine/request_queue.h"
#include "engine/send_chain.h"
#include "engine/status_monitor.h"
#include "engine/status_steps.h"
#include "engine/status_store.h"
#include "engine/status_word.h"
#include "foundation/lock_guard.h"
#include "io/io_types.h"

namespace tilo2::core::engine {

namespace {

// TiloSetInterval accepts intervals within these bounds, both ends included.
constexpr int32_t kMinMonitorIntervalMs = 1000;
constexpr int32_t kMaxMonitorIntervalMs = 60000;
constexpr uint8_t kInterruptPrinting[] = {0x1B, 0x3D, 0x01, 0x1B, 0x4A, 0x00, 0x0C};
// SendInterruptPrinting waits this long for its write, and it ignores the outcome.
constexpr int32_t kInterruptWriteTimeoutMs = 500;
constexpr int32_t kTransactionInfoTimeoutMs = 500;
// AddOfflineReasons queries the printer only when this bit is set in the folded word.
constexpr uint32_t kAutoRecoverableError = 0x4000;

// The printer counts as online for the device information when its last
// word is known and shows neither silence nor offline.
int32_t OnlineFromFlags(uint32_t flags) {
  // An unknown word counts as offline. A known word with either the silence or the offline bit
  // also yields 0.
  if (flags == kStatusFlagsUnknown) return 0;
  return (flags & (kStatusNoResponse | kStatusOffline)) == 0 ? 1 : 0;
}

// The steps that end a transaction on a printer known to answer.
void ResumeInterruptedJob(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  // The steps use the online flag and the handle's device-information state. Each query is
  // switched on, with a 500 ms reply limit.
  LocalSteps steps(env, handle, OnlineFromFlags(handle->statusFlags));
  StepContext_t& context = steps.context;
  context.deviceInfo.batteryQuery = 1;
  context.deviceInfo.infoQuery = 1;
  context.deviceInfo.settingQuery = 1;
  context.deviceInfo.infoKnown = static_cast<uint8_t>(handle->infoKind.load() != 0);
  context.deviceInfo.paperSupport = handle->paperSupport;
  context.deviceInfo.replyTimeoutMs = kTransactionInfoTimeoutMs;
  context.deviceInfo.responseEnabled = handle->responseEnabled;
  context.deviceInfo.asbSettingDone = handle->asbSettingDone;
  // When interruptSupport is 0, only the device-information chain runs. When it is 1, only the
  // interrupt write runs. Any other value runs neither.
  if (handle->interruptSupport == 0 &&
      RunOperationChain(handle, context, GetDeviceInformation, "GetDeviceInformation") != 0) {
    return;
  }
  if (handle->interruptSupport == 1) {
    RunOperationChain(handle, context, SendInterruptPrinting, "SendInterruptPrinting");
  }
}

// A TCP link the printer dropped, while the monitor is there to open it again
// or a status step has found the printer silent: a query would only wait in
// the queue behind the reconnect's tries, and its answer is known. Only the
// flag is read: a check of the socket would take the receive lock that the
// queue thread's reads only try.
bool LinkKnownGone(PrintHandle_t* handle) {
  // Only a TCP link that still has a connection object can be known gone in this way.
  if (handle->connectionType != kIoKindTcp || handle->connection == nullptr) return false;
  if (!handle->connection->linkLost.load()) return false;
  const uint32_t flags = handle->statusFlags.load();
  // A lost link counts as gone when the monitor is wanted. Without the monitor it counts only when
  // the last known word already shows no response.
  return handle->monitorWanted != 0 ||
         (flags != kStatusFlagsUnknown && (flags & kStatusNoResponse) != 0);
}

}  // namespace

// This needs only a handle on the list, not an open one, so the monitor calls work on a closed
// handle too.
int CheckKnownHandle(PrintHandle_t* handle) {
  if (CheckHandleList(handle)) return kPrintSuccess;
  EngineErrorLine(kPublicSource, __LINE__);
  return kPrintParameterError;
}

bool OnQueueThread(PrintHandle_t* handle) {
  if (!IsQueueThread(handle->queue)) return false;
  EngineErrorLine(kPublicSource, __LINE__);
  return true;
}

// The step's result is used only when the push succeeded. Otherwise the push error is returned,
// and a result the step never set stays 0.
int32_t RunOperationChain(PrintHandle_t* handle, const StepContext_t& context, StepFunc step,
                          const char* name) {
  int32_t result = 0;
  const int pushed = RunChainStep(handle->queue, &context, step, name, &result);
  return pushed != kPrintSuccess ? pushed : result;
}

// Reduces the result the same way as the chain version, but pushes the step on its own through
// RunStandaloneStep.
int32_t RunOperationStep(PrintHandle_t* handle, const StepContext_t& context, StepFunc step,
                         const char* name) {
  int32_t result = 0;
  const int pushed = RunStandaloneStep(handle->queue, &context, step, name, &result);
  return pushed != kPrintSuccess ? pushed : result;
}

int32_t RunStatusChain(PrintHandle_t* handle, const StepContext_t& context, StepFunc step,
                       const char* name) {
  const int32_t result = RunOperationChain(handle, context, step, name);
  // Suppose the chain fails with kPrintFailure while a recovery is still pending. That becomes
  // kPrintIoError, which StatusChainOutcome reads as a printer that does not answer.
  if (result == kPrintFailure && GetNeedRecover(handle) != 0) return kPrintIoError;
  return result;
}

// The first byte is changed in place before FoldAsb runs. A first byte of FFh returns only the
// no-response flag and never reaches the fold.
uint32_t StatusWord(uint8_t bytes[4], bool noResponse) {
  if (bytes[0] == 0xFF) return kStatusNoResponse;
  if (noResponse) bytes[0] |= kStatusNoResponse;
  return FoldAsb(bytes);
}

// A result of kPrintConnectError becomes kPrintIllegalState. kPrintIoError and kPrintTimeout mean
// no answer: they set *noResponse and let the caller go on. Every other failure is returned as it
// is, and kPrintFailure also gets an ERROR line.
int StatusChainOutcome(int32_t result, bool* noResponse) {
  switch (result) {
    case kPrintSuccess:
      return kPrintSuccess;
    case kPrintConnectError:
      return kPrintIllegalState;
    case kPrintIoError:
    case kPrintTimeout:
      *noResponse = true;
      return kPrintSuccess;
    case kPrintFailure:
      EngineErrorLine(kPublicSource, __LINE__);
      return result;
    default:
      return result;
  }
}

// The bytes start as FFh, so when the step writes nothing, or is skipped because *noResponse is
// already true, the word is kStatusNoResponse.
int FoldedStatus(TdcBackendEnv_t* env, PrintHandle_t* handle, StepFunc step, const char* name,
                 uint32_t* word, bool* noResponse) {
  StepContext_t context{};
  context.handle = handle;
  context.env = env;
  uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  context.statusOut = bytes;
  context.statusOutLength = 4;
  if (!*noResponse) {
    const int outcome = StatusChainOutcome(RunStatusChain(handle, context, step, name), noResponse);
    if (outcome != kPrintSuccess) return outcome;
  }
  *word = StatusWord(bytes, *noResponse);
  return kPrintSuccess;
}

// The step ORs the reasons into *word through flagsOut. Its result is ignored, so after a failure
// the word stays as it was folded.
void AddOfflineReasons(TdcBackendEnv_t* env, PrintHandle_t* handle, uint32_t* word) {
  if ((*word & kAutoRecoverableError) == 0) return;
  StepContext_t query{};
  query.handle = handle;
  query.env = env;
  query.flagsOut = word;
  RunOperationStep(handle, query, GetOfflineResponse, "GetOfflineResponse");
}

int TiloSendData(TdcBackendEnv_t* env, PrintHandle_t* handle, PrinterBuilder_t* builder,
                 int32_t timeoutMs) {
  // The unsigned cast also rejects negative timeouts: -1 becomes 4294967295, which lies above the
  // limit.
  if (handle == nullptr || builder == nullptr ||
      static_cast<uint32_t>(timeoutMs) > static_cast<uint32_t>(kMaxJobTimeoutMs)) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  if (const int checked = CheckOpenHandle(handle); checked != kPrintSuccess) return checked;
  // Any failure to queue is reported to the caller as kPrintMemoryError.
  if (QueueSendPrinter(env, handle, builder, timeoutMs) != kPrintSuccess) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintMemoryError;
  }
  return kPrintSuccess;
}

int TiloBeginTransaction(TdcBackendEnv_t*, PrintHandle_t* handle) {
  if (const int checked = CheckOpenHandle(handle); checked != kPrintSuccess) return checked;
  // The lock makes the test and the set of inTransaction one step, so of two racing begins only
  // one succeeds.
  LockGuard lock(handle->transactionLock);
  if (!lock) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintFailure;
  }
  if (handle->inTransaction != 0) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintIllegalState;
  }
  handle->inTransaction = 1;
  return kPrintSuccess;
}

int TiloEndTransaction(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (const int checked = CheckOpenHandle(handle); checked != kPrintSuccess) return checked;
  LockGuard lock(handle->transactionLock);
  if (!lock) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintFailure;
  }
  if (handle->inTransaction == 0) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintIllegalState;
  }
  // The transaction stays open, so the caller may end it from another thread.
  if (OnQueueThread(handle)) return kPrintBusy;
  // noAnswer starts at 1 and is forced back to 1 if the chain fails. The job is resumed only when
  // IsPoweroff itself wrote 0 through resultOut.
  int32_t noAnswer = 1;
  StepContext_t context{};
  context.handle = handle;
  context.env = env;
  context.resultOut = &noAnswer;
  if (RunOperationChain(handle, context, IsPoweroff, "IsPoweroff") != 0) noAnswer = 1;
  bool recovered = true;
  // A recovery runs only when one is pending. If it fails, the resume is skipped.
  if (GetNeedRecover(handle) != 0) {
    StepContext_t recover{};
    recover.handle = handle;
    recover.env = env;
    recovered = RunOperationChain(handle, recover, EngineRecover, "_TiloRecover") == 0;
  }
  if (recovered && noAnswer == 0) ResumeInterruptedJob(env, handle);
  // The transaction closes whatever the recovery or the resume did.
  handle->inTransaction = 0;
  return kPrintSuccess;
}

int32_t SendInterruptPrinting(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  if (context->handle == nullptr) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintFailure;
  }
  // The printer resumes the interrupted job whether or not this write got
  // through; a lost connection shows up at the next status check.
  SendWithTimeout(context->handle, kInterruptPrinting, sizeof kInterruptPrinting,
                  kInterruptWriteTimeoutMs);
  return kPrintSuccess;
}

// Null out arguments are checked before the handle, and the queue-thread guard comes before any
// step is queued.
int TiloGetStatus(TdcBackendEnv_t* env, PrintHandle_t* handle, uint32_t* status, int32_t* battery) {
  if (status == nullptr || battery == nullptr) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  if (const int checked = CheckOpenHandle(handle); checked != kPrintSuccess) return checked;
  if (OnQueueThread(handle)) return kPrintBusy;
  // A link known to be gone answers at once with no response and a battery of 0, without queuing
  // anything.
  if (LinkKnownGone(handle)) {
    *status = kStatusNoResponse;
    *battery = 0;
    return kPrintSuccess;
  }
  StepContext_t context{};
  context.handle = handle;
  context.env = env;
  bool noResponse = false;
  if (handle->monitorWanted != 0) {
    // The cycle may find the link gone at its start and then try for seconds
    // to open it again: the answer is known from that moment.
    WakeStatusMonitor(handle, LinkKnownGone);
    if (LinkKnownGone(handle)) {
      *status = kStatusNoResponse;
      *battery = 0;
      return kPrintSuccess;
    }
    // The cycle has just failed to recover the printer: it does not answer,
    // and a second recovery in front of the query would only wait as long again.
    noResponse = (handle->statusFlags & kStatusNoResponse) != 0 && GetNeedRecover(handle) != 0;
  } else if (GetNeedRecover(handle) != 0) {
    // Without the monitor, a pending recovery runs inline before the query, and its failure is
    // returned as the result.
    const int32_t recovered = RunOperationStep(handle, context, EngineRecover, "_TiloRecover");
    if (recovered != 0) return recovered;
  }
  uint32_t word = 0;
  if (const int outcome =
          FoldedStatus(env, handle, GetCommandAsb, "GetCommandAsb", &word, &noResponse);
      outcome != kPrintSuccess) {
    return outcome;
  }
  int32_t batteryValue = 0;
  // The battery is read only while the printer answers and the handle has a battery model. If the
  // battery read finds no answer, the word already folded is kept, but the battery stays 0 and
  // offline reasons are skipped.
  if (!noResponse && handle->batteryModel != 0) {
    StepContext_t query{};
    query.handle = handle;
    query.env = env;
    const int outcome = StatusChainOutcome(
        RunStatusChain(handle, query, GetBatteryStatus, "GetBatteryStatus"), &noResponse);
    if (outcome != kPrintSuccess) return outcome;
    if (!noResponse) batteryValue = GetBatteryValue(handle);
  }
  if (!noResponse) AddOfflineReasons(env, handle, &word);
  *status = word;
  *battery = batteryValue;
  return kPrintSuccess;
}

// This reads only the handle's cached state, so it queues nothing and never waits, which makes it
// usable on the handle's own threads.
int EngineGetLastStatus(PrintHandle_t* handle, uint32_t* status, int32_t* battery) {
  if (status == nullptr || battery == nullptr) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  if (const int checked = CheckOpenHandle(handle); checked != kPrintSuccess) return checked;
  *status = handle->statusFlags;
  *battery = handle->batteryModel != 0 ? GetBatteryValue(handle) : 0;
  return kPrintSuccess;
}

bool IsHandleThread(const PrintHandle_t* handle) {
  return handle != nullptr &&
         (IsQueueThread(handle->queue) || IsMonitorThread(handle) || IsJobWaitThread(handle));
}

// Three paths lead to success: events already enabled, a first report handed to the monitor, or,
// when neither applies, events enabled here and the first events raised on the calling thread.
int TiloStartMonitor(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (const int checked = CheckKnownHandle(handle); checked != kPrintSuccess) return checked;
  if (IsCallbackEnabled(handle)) return kPrintSuccess;
  // The monitor raises the first report after its next cycle, on its thread.
  if (RequestFirstReport(handle)) return kPrintSuccess;
  {
    // Test and set as one, so two racing starts raise the first events once.
    LockGuard lock(handle->callbacksLock);
    if (!lock) {
      EngineErrorLine(kCallbackSource, __LINE__);
      return kPrintFailure;
    }
    if (handle->callbacksEnabled != 0) return kPrintSuccess;
    handle->callbacksEnabled = 1;
  }
  // Passing kStatusFlagsUnknown and -1 as the previous values makes listeners see the current
  // status and battery as a change.
  NotifyStatusChange(env, handle, kStatusFlagsUnknown, handle->statusFlags);
  NotifyBatteryChange(env, handle, -1, GetBatteryValue(handle));
  return kPrintSuccess;
}

int TiloStopMonitor(TdcBackendEnv_t*, PrintHandle_t* handle) {
  if (const int checked = CheckKnownHandle(handle); checked != kPrintSuccess) return checked;
  // The pending first report is cancelled before events are switched off.
  CancelFirstReport(handle);
  return SetCallbackEnabled(handle, 0);
}

int TiloSetInterval(PrintHandle_t* handle, int32_t intervalMs) {
  if (const int checked = CheckKnownHandle(handle); checked != kPrintSuccess) return checked;
  // -2 is replaced by the default before the range check, so the default must itself lie within
  // 1000..60000.
  if (intervalMs == -2) intervalMs = kDefaultMonitorIntervalMs;
  if (intervalMs < kMinMonitorIntervalMs || intervalMs > kMaxMonitorIntervalMs) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  return SetMonitorInterval(handle, intervalMs);
}

}  // namespace tilo2::core::engine
