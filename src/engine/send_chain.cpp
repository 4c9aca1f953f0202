/*
 * Builds, queues and runs the steps of a print job chain on a connection's request queue, and
 * provides two standalone steps: the device information exchange and the closing loop.
 * QueueSendPrinter fills a context, and QueueJobChain copies the send data, records a job wait,
 * then pushes Init, Check and Send, followed by an Exit step of type QUEUE_JOB_EXIT. Init builds
 * the command bytes and allocates the four status buffers that Check, Send and Exit share through
 * the chain context. Exit folds the status bytes and forced bits into one word, releases the job
 * wait and frees the buffers and data.
 */
#include "engine/send_chain.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "encoding/printer/prn_cmd.h"
#include "engine/engine_log.h"
#include "engine/event_callbacks.h"
#include "engine/exchange.h"
#include "engine/job_id.h"
#include "engine/job_wait.h"
#include "engine/print_result.h"
#include "engine/recovery.h"
#include "engine/reply_analysis.h"
#include "engine/request_queue.h"
#include "engine/status_steps.h"
#include "engine/status_store.h"
#include "engine/status_word.h"
#include "engine/wait_object.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "io/connection_interface.h"

namespace tilo2::core::engine {

namespace {

// Names pushed with each step of the print chain; kPrintJobChain uses kExitName for both the
// normal and the incomplete Exit.
constexpr const char* kInitName = "Init_SendPrinter_Cmd";
constexpr const char* kCheckName = "Check_SendPrinter_Cmd";
constexpr const char* kExitName = "Exit_SendPrinter_Cmd";

// Each of the four job buffers is four bytes, enough for one int32 in the forced-status and
// battery buffers.
constexpr int kJobBufferBytes = 4;
// In byte 0 of a status buffer this means "no reading". ReceiptChecks, ExitJob and JobStatusWord
// test only byte 0 for it.
constexpr uint8_t kNoStatus = 0xFF;
// Forced bits ORed into the job's status word. kForcedNoResponse is set when the printer could not
// be reached or did not answer. kForcedOffline is set when it was offline with neither feed nor
// switch bit set.
constexpr int32_t kForcedNoResponse = 1;
constexpr int32_t kForcedOffline = 8;

// When the printer is offline with a reason, ReceiptChecks waits and rereads only while status[0]
// has kPaperFeedBit or status[1] has kPanelSwitchBit. Otherwise the job fails as offline.
constexpr uint8_t kPaperFeedBit = 0x40;      // first status byte
constexpr uint8_t kPanelSwitchBit = 0x02;    // second status byte
constexpr uint8_t kNearEndSensorBit = 0x08;  // third status byte

constexpr int kJobStatusQueries = 4;
constexpr int32_t kDeviceStatusWaitMs = 2000;
constexpr int32_t kDeviceBatteryWaitMs = 1000;
constexpr int32_t kSettingQueryTimeoutMs = 500;
constexpr uint8_t kSettingQuery[] = {0x1B, 0x3D, 0x01, 0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x0B};

constexpr int32_t kClosingStatusWaitMs = 2000;
constexpr int32_t kClosingModelWaitMs = 2000;
// Pause taken before a closing pass returns after an offline status, or after a retry timeout.
constexpr uint32_t kClosingSettleMs = 700;
// A printer that keeps failing is given up after this long in all.
constexpr uint64_t kClosingLimitMs = 30000;
constexpr uint32_t kPaperSupportNearEndSensor = 0x4;

// memcpy lets an int32 be read from a byte buffer without alignment demands; byte order is the
// host's.
int32_t ReadInt(const uint8_t* bytes) {
  int32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void WriteInt(uint8_t* bytes, int32_t value) { std::memcpy(bytes, &value, sizeof value); }

// Milliseconds since start; the tick clock never fails.
int64_t ElapsedMs(uint64_t start) { return static_cast<int64_t>(OsTickMs() - start); }

// One block holds the job's four work buffers; jobStatus is its start.
bool AllocateJobBuffers(StepContext_t* context, int32_t battery) {
  // One allocation instead of four, so FreeJobBuffers needs a single delete[] through jobStatus.
  // Layout: jobStatus at +0, jobRawStatus at +4, jobForcedStatus at +8, jobBattery at +12.
  auto* block = new (std::nothrow) uint8_t[4 * kJobBufferBytes];
  if (block == nullptr) return false;
  context->jobStatus = block;
  context->jobRawStatus = block + kJobBufferBytes;
  context->jobForcedStatus = block + 2 * kJobBufferBytes;
  context->jobBattery = block + 3 * kJobBufferBytes;
  // Both status buffers start with no reading and the forced bits at zero. The battery starts at
  // the handle's last known value.
  std::memset(context->jobStatus, kNoStatus, kJobBufferBytes);
  std::memset(context->jobRawStatus, kNoStatus, kJobBufferBytes);
  WriteInt(context->jobForcedStatus, 0);
  WriteInt(context->jobBattery, battery);
  return true;
}

void FreeJobBuffers(StepContext_t* context) {
  // Deleting jobStatus frees the whole block. All four pointers are cleared so HasJobBuffers turns
  // false, and a second call only deletes null.
  delete[] context->jobStatus;
  context->jobStatus = nullptr;
  context->jobRawStatus = nullptr;
  context->jobForcedStatus = nullptr;
  context->jobBattery = nullptr;
}

// jobStatus alone stands for all four buffers, because the four pointers are always set and
// cleared together.
bool HasJobBuffers(const StepContext_t* context) { return context->jobStatus != nullptr; }

// The printer does not answer at all (the power check of an empty job).
bool PrinterSilent(PrintHandle_t* handle) {
  // A zeroed local context carries only the handle and the output. silent stays 0 unless
  // IsPoweroff writes 1 through resultOut.
  StepContext_t check{};
  check.handle = handle;
  int32_t silent = 0;
  check.resultOut = &silent;
  IsPoweroff(&check);
  return silent == 1;
}

int FetchJobStatus(PrintHandle_t* handle, StepContext_t* context, int32_t extraWaitMs) {
  StepContext_t query{};
  query.handle = handle;
  // The query writes straight into the job's jobStatus buffer, four bytes long, and adds the given
  // extra wait to its reply wait.
  query.statusOut = context->jobStatus;
  query.statusOutLength = kJobStatusQueries;
  query.extraWaitMs = extraWaitMs;
  return GetCommandAsb(&query);
}

int InitJob(StepContext_t* context, int32_t kind) {
  PrintHandle_t* handle = context->handle;
  if (handle == nullptr || context->jobHandle == nullptr) return kPrintParameterError;
  // The job's record is taken first, so that every later failure reaches the
  // result callback through the Exit step.
  char jobId[kJobIdLength];
  // Fails with kPrintTimeout when the job was already dropped or StartQueuedJob refuses.
  // StartChainJob then sets jobDropped, so Exit neither marks a recovery need nor clears the raw
  // status.
  if (!StartChainJob(context, kind, jobId)) return kPrintTimeout;
  if (!CheckHandleList(context->jobHandle)) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintParameterError;
  }
  // The buffers are taken before the builder checks below. On those failures they stay allocated
  // until ExitJob frees them.
  if (!AllocateJobBuffers(context, GetBatteryValue(handle))) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintMemoryError;
  }
  PrinterBuilder_t* record = context->printerBuilder;
  if (record == nullptr) return kPrintParameterError;
  PrnCmdHandle_t* builder = record->builder.get();
  if (!PrinterCmdValid(builder)) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintFailure;
  }
  // The trailer and header flags and the job id in processId are set before PrnCmdBuild, so the
  // built bytes carry this job's id.
  builder->trailerWanted = 1;
  if (handle->monitorWanted) SetSendingBuilder(handle, record->builder);
  builder->headerWanted = 1;
  std::memcpy(builder->processId, jobId, kJobIdLength);

  CmdData_t* built = nullptr;
  const int buildResult = PrnCmdBuild(builder, &built);
  // Build results map as follows: 1 gives kPrintParameterError with no log line, 3 gives
  // kPrintMemoryError, and any other non-zero result gives kPrintFailure.
  if (buildResult != 0) {
    if (buildResult == 1) return kPrintParameterError;
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return buildResult == 3 ? kPrintMemoryError : kPrintFailure;
  }
  // builtData keeps the built object for ExitJob to free, and sendData points into it.
  TakeBuiltData(context, built);
  // An empty build counts as success, unless the printer does not answer at all; then it is
  // kPrintIoError.
  if (context->sendData == nullptr && PrinterSilent(handle)) return kPrintIoError;
  return kPrintSuccess;
}

// Decides whether the printer can take the job now. It refreshes interrupt support and the model
// id, takes a status reading, and optionally reads the battery. It then loops until the status is
// not offline with a reason, or the printer reports a lasting offline state, or the job's timeout
// passes since start.
int ReceiptChecks(StepContext_t* context, uint64_t start, const ReceiptCheckRules& rules) {
  PrintHandle_t* handle = context->handle;
  if (handle == nullptr || !HasJobBuffers(context)) return kPrintFailure;
  // The reading before this found the link gone and the printer not back:
  // nothing of the job can reach it.
  if (IoCheckLink(handle->connection) == kIoError) {
    WriteInt(context->jobForcedStatus, kForcedNoResponse);
    return kPrintIoError;
  }
  // With interrupt support still 0, the query is sent while receiving is paused. paused comes back
  // 0 when receiving must be resumed afterwards.
  if (handle->interruptSupport == 0) {
    int paused = 1;
    if (PauseReceive(nullptr, handle, &paused) == kPrintSuccess) {
      SendInterruptSupportQuery(handle);
      if (paused == 0) ResumeReceive(handle);
    }
  }
  if (handle->modelId == 0xFF || handle->interruptSupport == 0) SendModelIdQuery(handle);

  // One extra wait (after a Bluetooth recovery) serves both queries below.
  const int32_t extraWaitMs = GetExtraReplyWait(handle);
  // A raw status already held by the handle is used as the job status. Without one, a fresh query
  // fills jobStatus, and the extra wait is then reset to 0 so it is spent once.
  GetRawAsb(handle, context->jobRawStatus);
  if (context->jobRawStatus[0] == kNoStatus) {
    const int fetched = FetchJobStatus(handle, context, extraWaitMs);
    SetExtraReplyWait(handle, 0);
    if (fetched != kPrintSuccess) {
      WriteInt(context->jobForcedStatus, kForcedNoResponse);
      return fetched;
    }
  } else {
    std::memcpy(context->jobStatus, context->jobRawStatus, kJobBufferBytes);
  }
  // The battery is read only when the rules ask for it and the model has one. A failure ends the
  // check with that result. On success the new value is stored for Exit's report.
  if (rules.withBattery && handle->batteryModel) {
    StepContext_t battery{};
    battery.handle = handle;
    battery.extraWaitMs = extraWaitMs;
    const int batteryResult = GetBatteryStatus(&battery);
    SetExtraReplyWait(handle, 0);
    if (batteryResult != kPrintSuccess) return batteryResult;
    WriteInt(context->jobBattery, GetBatteryValue(handle));
  }

  // Each pass either returns or replaces jobStatus with a newer reading. Example: status[0] has
  // kPaperFeedBit while offline. The loop checks the timeout, reads pending replies, and takes the
  // next raw status or queries one.
  for (;;) {
    const uint8_t* status = context->jobStatus;
    // An ext-status info kind decides only when rules.extStatusDecides is set. Interrupt printing
    // then gives the result, and a kPrintTimeout from it leaves the forced bits unset.
    if (!IsOfflineWithReason(status) ||
        (rules.extStatusDecides && handle->infoKind.load() == kInfoKindExtStatus)) {
      const int interrupt = RunInterruptPrinting(nullptr, handle, context->timeoutMs);
      if (interrupt != kPrintSuccess && interrupt != kPrintTimeout) {
        WriteInt(context->jobForcedStatus, kForcedNoResponse);
      }
      return interrupt;
    }
    // Example: status[0] = 0x00 and status[1] = 0x00 while offline with a reason. Neither bit is
    // set, so kForcedOffline is set and the result is kPrintPrinterError.
    if ((status[0] & kPaperFeedBit) == 0 && (status[1] & kPanelSwitchBit) == 0) {
      WriteInt(context->jobForcedStatus, kForcedOffline);
      return kPrintPrinterError;
    }
    // Feeding or a pressed switch passes by itself: decide again on what the
    // printer reports next, never on the same bytes twice.
    if (ElapsedMs(start) >= context->timeoutMs) return kPrintTimeout;
    ReadPendingReplies(handle);
    // A printer that stopped answering meanwhile will not finish feeding.
    if (const uint32_t flags = handle->statusFlags.load();
        flags != kStatusFlagsUnknown && (flags & kStatusNoResponse) != 0) {
      WriteInt(context->jobForcedStatus, kForcedNoResponse);
      return kPrintIoError;
    }
    // A fresh raw reading replaces jobStatus. Without one, FetchJobStatus with no extra wait
    // writes into jobStatus directly.
    uint8_t raw[4];
    GetRawAsb(handle, raw);
    if (raw[0] != kNoStatus) {
      std::memcpy(context->jobStatus, raw, kJobBufferBytes);
    } else if (const int fetched = FetchJobStatus(handle, context, 0); fetched != kPrintSuccess) {
      WriteInt(context->jobForcedStatus, kForcedNoResponse);
      return fetched;
    }
  }
}

int SendJob(StepContext_t* context) {
  PrintHandle_t* handle = context->handle;
  // Empty data succeeds without claiming the send. ExitJob then treats the job as empty and ends
  // it itself.
  if (context->sendData == nullptr || context->sendLength <= 0) return kPrintSuccess;
  if (handle == nullptr || !HasJobBuffers(context)) return kPrintFailure;
  int32_t left = 0;
  // ClaimJobSend fails when the deadline has passed or the send cannot begin. It marks the job
  // dropped, and this step reports kPrintTimeout.
  if (!ClaimJobSend(context, &left)) return kPrintTimeout;
  const uint64_t start = OsTickMs();
  if (handle->monitorWanted && context->printerBuilder != nullptr) {
    SetSendingBuilder(handle, context->printerBuilder->builder);
  }
  const int sent = SendCommandData(nullptr, handle, context->sendData,
                                   static_cast<size_t>(context->sendLength), left);
  if (sent != kPrintSuccess) {
    // A send timeout sets no forced bit; any other send failure marks the printer as not
    // responding.
    if (sent != kPrintTimeout) WriteInt(context->jobForcedStatus, kForcedNoResponse);
    return sent;
  }
  // A send that succeeded but used up the whole budget still counts as a timeout. Example: left =
  // 1000 and the send took 1200 ms, so the result is kPrintTimeout.
  return ElapsedMs(start) >= left ? kPrintTimeout : kPrintSuccess;
}

// The word a failed job reports: the status bytes with the forced bits, or
// the forced bits alone when no status is known.
uint32_t JobStatusWord(const StepContext_t* context) {
  // Example: forced = 8 and status {0x00, 0x12, 0x00, 0x00} give bytes {0x08, 0x12, 0x00, 0x00},
  // which FoldAsb folds. With forced = 1 and no status, the word is 1.
  const int32_t forced = ReadInt(context->jobForcedStatus);
  if (context->jobStatus[0] == kNoStatus) return static_cast<uint32_t>(forced);
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(context->jobStatus[i] | ((forced >> (8 * i)) & 0xFF));
  }
  return FoldAsb(bytes);
}

// Ends the job's record and lets its wait thread go. The record is looked up
// in the list first: a close may have cancelled and removed it meanwhile.
void ReleaseJobWait(PrintHandle_t* jobHandle, JobWait_t* job, uint64_t serial, int32_t result,
                    bool completeEmpty, uint32_t word, int32_t battery) {
  // The lookup, the state change and the signal all happen under jobListLock.
  LockGuard lock(jobHandle->jobListLock);
  if (!lock) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return;
  }
  if (FindChainJob(jobHandle, job, serial) == nullptr) return;
  // Its end may now stand for the jobs sent before it on the same link.
  if (result == kPrintSuccess && !completeEmpty) {
    job->sentEpoch = jobHandle->linkEpoch.load() + 1;
  }
  // Only a pending job is ended here, and only when it failed or was an empty success. A
  // successful job with sent bytes keeps its state.
  if (job->state.Get(jobHandle) == kJobStatePending && (result != kPrintSuccess || completeEmpty)) {
    job->state.Set(jobHandle, result == kPrintSuccess ? kJobStateCompleted : kJobStateEnded);
    job->result = result;
    job->status = word;
    job->battery = battery;
    SignalJobDone(jobHandle, job);
  }
  // Runs whenever the record was found, whatever the result.
  MarkJobSent(jobHandle, job);
}

// Frees the built data; a failed free turns the result into kPrintFailure. It takes any newer raw
// status, records the need to recover per the rule, and works out the status word and battery. It
// then releases the job wait and frees buffers and send data, returning the result.
int32_t ExitJob(StepContext_t* context, NeedRecoverRule needRecoverAfter) {
  PrintHandle_t* handle = context->handle;
  int32_t result = context->stepResult;
  if (context->builtData != nullptr) {
    if (CmdDataFree(context->builtData) != 0) {
      EngineErrorLine(kSendReceiveSource, __LINE__);
      result = kPrintFailure;
    }
    context->builtData = nullptr;
  }
  uint32_t word = 0;
  int32_t battery = -1;
  if (HasJobBuffers(context)) {
    // A raw status newer than the job's own reading replaces it when present.
    GetRawAsb(handle, context->jobRawStatus);
    if (context->jobRawStatus[0] != kNoStatus) {
      std::memcpy(context->jobStatus, context->jobRawStatus, kJobBufferBytes);
    }
  }
  // Nothing of a dropped job reached the printer: there is nothing to recover.
  if (result != kPrintSuccess && handle != nullptr && context->jobDropped == 0) {
    if (needRecoverAfter(result)) SetNeedRecover(handle, 1);
    // After an I/O error or a failure, both the handle's raw status and the job's byte 0 are set
    // to no reading. The word then carries the forced bits alone.
    if (result == kPrintIoError || result == kPrintFailure) {
      const uint8_t none[4] = {kNoStatus, kNoStatus, kNoStatus, kNoStatus};
      SetRawAsb(handle, none);
      if (HasJobBuffers(context)) context->jobStatus[0] = kNoStatus;
    }
  }
  if (HasJobBuffers(context)) {
    word = JobStatusWord(context);
    battery = ReadInt(context->jobBattery);
  } else if (result != kPrintSuccess) {
    // Without buffers nothing was exchanged: report the printer as unknown.
    word = kForcedNoResponse;
  }
  if (context->jobWait != nullptr && context->jobHandle != nullptr) {
    // Bytes never sent draw no job end: an empty job that went well ends here.
    const bool empty = context->sendData == nullptr;
    ReleaseJobWait(context->jobHandle, context->jobWait, context->jobSerial, result, empty, word,
                   battery);
    context->jobWait = nullptr;
  }
  context->sendData = nullptr;
  context->sendLength = 0;
  FreeJobBuffers(context);
  FreeSendData(context);
  return result;
}

// Default recovery rule: any non-success result marks the handle as needing recovery.
bool AnyFailure(int32_t result) { return result != kPrintSuccess; }

// The Exit step of a chain whose Check or send step could not be queued: the
// job must not wait for an end that its unsent bytes can never bring.
int32_t ExitIncompletePrintChain(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  // A success is turned into kPrintFailure, so the job is released as failed and marked for
  // recovery.
  if (context->stepResult == kPrintSuccess) context->stepResult = kPrintFailure;
  return ExitSendPrinterCmd(context);
}

// The entries are, in order: init, check, send, exit, exitIncomplete, the job kind, and the method
// handed to AddQueuedJobWait.
constexpr JobChainSteps kPrintJobChain = {
    {InitSendPrinterCmd, kInitName},
    {CheckSendPrinterCmd, kCheckName},
    {SendPrinterCmd, kSendPrinterCmdName},
    {ExitSendPrinterCmd, kExitName},
    {ExitIncompletePrintChain, kExitName},
    kJobKindPrint,
    0,
};

// Ends a paused exchange on every path.
void ResumeIfPaused(PrintHandle_t* handle, int paused) {
  // A failed resume is only logged; callers go on with their own result.
  if (paused == 0 && ResumeReceive(handle) != kPrintSuccess) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
  }
}

int QueryModelAndBattery(PrintHandle_t* handle, int32_t timeoutMs) {
  // A send failure is returned without waiting. Otherwise the model and battery replies are
  // awaited for timeoutMs.
  const int sent = SendModelIdQuery(handle);
  if (sent != kPrintSuccess) return sent;
  ReplyWaitContext replies{};
  replies.handle = handle;
  replies.rtIndex = kRtIndexInterruptSupport;
  return ReceiveResponse(handle, timeoutMs, &replies, kWaitModelAndBattery);
}

int DeviceInformationOnline(StepContext_t* context, PrintHandle_t* handle) {
  DeviceInfoRequest& request = context->deviceInfo;
  if (request.infoQuery) SendInfoQuery(handle);
  if (request.settingQuery) {
    SendWithTimeout(handle, kSettingQuery, sizeof kSettingQuery, kSettingQueryTimeoutMs);
  }
  // The response-enable and setting commands are sent only until one attempt succeeds. The flag on
  // both the request and the handle records that.
  if (request.responseEnabled == 0 && SendResponseEnable(handle) == kPrintSuccess) {
    request.responseEnabled = 1;
    handle->responseEnabled = 1;
  }
  if (request.asbSettingDone == 0 && SendSettingCommand(handle) == kPrintSuccess) {
    request.asbSettingDone = 1;
    handle->asbSettingDone = 1;
  }
  const int model = QueryModelAndBattery(handle, request.replyTimeoutMs);
  if (model == kPrintSuccess) {
    // After a model reply, the printer info query is skipped only when the info is known and
    // paperSupport is not all ones.
    const bool known = request.infoKnown != 0 && request.paperSupport != 0xFFFFFFFFu;
    return known ? kPrintSuccess : QueryPrinterInfo(nullptr, handle);
  }
  // When the model reply fails and interrupt support is not 1, a flush block and a buffer clear
  // are sent. The model result is still returned.
  if (handle->interruptSupport != 1) {
    SendFlushBlock(handle);
    SendClearBuffer(handle);
  }
  return model;
}

int DeviceInformationOffline(StepContext_t* context, PrintHandle_t* handle, int paused) {
  SendStatusRequest(handle);
  uint8_t status[4] = {};
  // The realtime status result is ignored. Receiving is resumed before the battery wait, so the
  // reply can arrive.
  GetRealtimeStatus(nullptr, handle, status, 1, kDeviceStatusWaitMs);
  ResumeIfPaused(handle, paused);
  ReplyWaitContext replies{};
  replies.handle = handle;
  replies.rtIndex = kRtIndexInterruptSupport;
  int result = ReceiveResponse(handle, kDeviceBatteryWaitMs, &replies, kWaitBattery);
  // An I/O error becomes kPrintConnectError, and a timeout counts as success. The recovery result
  // replaces the result only when it is still success.
  if (result == kPrintIoError) return kPrintConnectError;
  if (result == kPrintTimeout) result = kPrintSuccess;
  if (handle->interruptSupport != 1) {
    StepContext_t recover{};
    recover.handle = handle;
    recover.env = context->env;
    const int recovered = EngineRecover(&recover);
    if (result == kPrintSuccess) result = recovered;
  }
  return result;
}

int DeviceInformation(StepContext_t* context) {
  PrintHandle_t* handle = context->handle;
  if (handle == nullptr) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintFailure;
  }
  if (context->online == nullptr) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintParameterError;
  }
  const bool online = *context->online != 0;
  int paused = 1;
  // Only the offline path pauses receiving. A failed pause ends the step with kPrintSuccess before
  // any query is sent.
  if (!online && PauseReceive(context, handle, &paused) != kPrintSuccess) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintSuccess;
  }
  int queried = kPrintSuccess;
  if (handle->interruptSupport == 0) queried = SendInterruptSupportQuery(handle);
  if (queried == kPrintSuccess && context->deviceInfo.batteryQuery) {
    queried = SendBatteryQuery(handle);
  }
  if (queried != kPrintSuccess) {
    ResumeIfPaused(handle, paused);
    // An I/O error or timeout on the first queries becomes kPrintConnectError; other failures pass
    // through unchanged.
    return queried == kPrintIoError || queried == kPrintTimeout ? kPrintConnectError : queried;
  }
  if (handle->asbSeen == 0) SendAsbEnable(handle);
  // With dma set, the step ends after the common queries, with no online or offline exchange.
  if (handle->dma) {
    ResumeIfPaused(handle, paused);
    return kPrintSuccess;
  }
  int result;
  if (online) {
    result = DeviceInformationOnline(context, handle);
  } else {
    result = DeviceInformationOffline(context, handle, paused);
    // A connect error returns before interruptSupport is touched.
    if (result == kPrintConnectError) return result;
  }
  int32_t unknown = 0;
  handle->interruptSupport.compare_exchange_strong(unknown, 2);
  return result;
}

// One pass of the closing: 0 done, a failure, or -1 to start again.
constexpr int kClosingAgain = -1;

int ClosingPass(PrintHandle_t* handle, ReplyWaitContext* replies) {
  int paused = 1;
  const int pauseResult = PauseReceive(nullptr, handle, &paused);
  if (pauseResult != kPrintSuccess) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return pauseResult;
  }
  uint8_t status[4] = {};
  const int query = GetRealtimeStatus(nullptr, handle, status, 1, kClosingStatusWaitMs);
  ResumeIfPaused(handle, paused);

  // With no status and a failed query, a recovery retry follows. An I/O error ends the closing,
  // and a timeout ends it after the settle pause. Anything else starts another pass.
  if (query != kPrintSuccess && status[0] == 0) {
    const int retry = RecoverPrinterRetry(nullptr, handle);
    if (retry == kPrintIoError) return retry;
    if (retry == kPrintTimeout) {
      OsSleepMs(kClosingSettleMs);
      return retry;
    }
    return kClosingAgain;
  }
  StepContext_t recover{};
  recover.handle = handle;
  // Offline: recovery runs only when one is needed, then the pass settles and ends with success.
  if ((status[0] & kOfflineBit) != 0) {
    if (GetNeedRecover(handle)) {
      EngineRecover(&recover);
      SetNeedRecover(handle, 0);
    }
    OsSleepMs(kClosingSettleMs);
    return kPrintSuccess;
  }
  // When interrupt support is 1, an interrupt request goes first. If the printer does not accept
  // it, the closing ends with success and the model query is skipped.
  if (handle->interruptSupport == 1) {
    paused = 1;
    if (PauseReceive(nullptr, handle, &paused) != kPrintSuccess) {
      EngineErrorLine(kSendReceiveSource, __LINE__);
    }
    // A verdict left from an earlier request must not count for this one.
    handle->interruptAccepted = 0;
    int interrupt = SendInterruptRequest(handle);
    if (interrupt == kPrintSuccess) interrupt = WaitInterruptReply(nullptr, handle);
    ResumeIfPaused(handle, paused);
    if (interrupt != kPrintSuccess) return interrupt;
    if (!IsInterruptAccepted(handle)) return kPrintSuccess;
  }
  // The reply context is reset but keeps env, so a model reply from an earlier pass cannot count
  // as this one.
  SendModelIdQuery(handle);
  // Only this pass's replies count.
  TdcBackendEnv_t* env = replies->env;
  *replies = ReplyWaitContext{};
  replies->handle = handle;
  replies->env = env;
  const int model = ReceiveResponse(handle, kClosingModelWaitMs, replies, kWaitModelAndBattery);
  if (model == kPrintSuccess) return kPrintSuccess;
  if (GetNeedRecover(handle) && EngineRecover(&recover) == kPrintSuccess) {
    SetNeedRecover(handle, 0);
  }
  // A timeout ends the closing only when the printer supports the near-end sensor and raw[2] has
  // its bit set.
  if (model == kPrintTimeout && (handle->paperSupport.load() & kPaperSupportNearEndSensor) != 0) {
    uint8_t raw[4];
    GetRawAsb(handle, raw);
    if ((raw[2] & kNearEndSensorBit) != 0) return kPrintTimeout;
  }
  return kClosingAgain;
}

}  // namespace

void ReadPendingReplies(PrintHandle_t* handle) {
  // CheckAsb with a fresh reply context collects replies already waiting, so the status checks
  // that follow read the newest state.
  ReplyWaitContext replies{};
  replies.handle = handle;
  StepContext_t check{};
  check.handle = handle;
  check.replyWait = &replies;
  CheckAsb(&check);
}

int QueueJobChain(StepContext_t* context, const JobChainSteps& steps) {
  PrintHandle_t* handle = context->handle;
  // A job needs a printer or display builder and a timeout from 0 to kMaxJobTimeoutMs; anything
  // else is refused before any allocation.
  if (handle == nullptr || handle->queue == nullptr) return kPrintParameterError;
  if ((context->printerBuilder == nullptr && context->displayBuilder == nullptr) ||
      context->timeoutMs < 0 || context->timeoutMs > kMaxJobTimeoutMs) {
    return kPrintParameterError;
  }
  RequestQueue_t* queue = handle->queue;
  if (CopySendData(context) != kPrintSuccess) return kPrintMemoryError;
  // The job's timeout counts from its call, whatever it waits for in the queue.
  JobWait_t* job = AddQueuedJobWait(context->jobHandle, context->timeoutMs, steps.kind,
                                    steps.method, &context->jobSerial, &context->jobDeadlineMs);
  if (job == nullptr) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    FreeSendData(context);
    return kPrintFailure;
  }
  context->jobWait = job;

  StepContext_t* chain = nullptr;
  // The first push returns the chain context through chain. Every later step of the job is pushed
  // on that context, not on the caller's.
  if (queueList_pushStep(queue, context, &chain, QUEUE_JOB_START, nullptr, steps.init.step,
                         steps.init.name) != kPrintSuccess) {
    // Nothing of the chain is queued: the copy is still ours, and the job
    // goes without a result, as the caller hears.
    EngineErrorLine(kSendReceiveSource, __LINE__);
    WithdrawQueuedJob(context->jobHandle, job, context->jobSerial);
    FreeSendData(context);
    return kPrintFailure;
  }
  // The Check step is optional and Send is always pushed. complete is false as soon as either push
  // fails, and then Send is not tried.
  const bool complete = (steps.check.step == nullptr ||
                         queueList_pushStep(queue, chain, nullptr, QUEUE_CHAIN_STEP, nullptr,
                                            steps.check.step, steps.check.name) == kPrintSuccess) &&
                        queueList_pushStep(queue, chain, nullptr, QUEUE_CHAIN_STEP, nullptr,
                                           steps.send.step, steps.send.name) == kPrintSuccess;
  if (!complete) EngineErrorLine(kSendReceiveSource, __LINE__);
  // The Exit step always goes in: it releases the job and frees the chain.
  const StepFunc exit = complete ? steps.exit.step : steps.exitIncomplete.step;
  const int exited =
      queueList_pushStep(queue, chain, nullptr, QUEUE_JOB_EXIT, nullptr, exit, steps.exit.name);
  if (exited != kPrintSuccess) EngineErrorLine(kSendReceiveSource, __LINE__);
  // The thread is woken only while the queue is running; a stopped queue keeps the steps queued.
  if (!queue_isStopped(queue)) signalThread(queue);
  // kPrintSuccess only when all four steps went in; this is the result of queuing, not of the job.
  return complete && exited == kPrintSuccess ? kPrintSuccess : kPrintFailure;
}

void TakeBuiltData(StepContext_t* context, CmdData_t* built) {
  context->builtData = built;
  context->sendData = nullptr;
  uint32_t length = 0;
  // A length that cannot be read counts as 0. sendData is set only for a positive length with
  // readable bytes. Example: length 120 with data gives sendLength 120, while a missing pointer
  // gives 0.
  if (CmdDataGetLength(built, &length) != 0) length = 0;
  const uint8_t* bytes = nullptr;
  if (length > 0 && CmdDataGetData(built, &bytes) == 0 && bytes != nullptr) {
    context->sendData = const_cast<uint8_t*>(bytes);
  }
  context->sendLength = context->sendData != nullptr ? static_cast<int32_t>(length) : 0;
}

bool StartChainJob(StepContext_t* context, int32_t kind, char jobId[kJobIdLength]) {
  // An already dropped job gets no id. A display job gets a display id, and any other kind a print
  // id.
  if (context->jobDropped == 0) {
    if (kind == kJobKindDisplay) {
      NewDisplayJobId(jobId);
    } else {
      NewPrintJobId(jobId);
    }
    if (StartQueuedJob(context->jobHandle, context->jobWait, context->jobSerial, jobId)) {
      return true;
    }
  }
  context->jobDropped = 1;
  return false;
}

bool ClaimJobSend(StepContext_t* context, int32_t* leftMs) {
  const uint64_t now = OsTickMs();
  const uint64_t deadline = context->jobDeadlineMs;
  // A passed deadline or a refused begin marks the job dropped.
  if (deadline <= now || !BeginJobSend(context->jobHandle, context->jobWait, context->jobSerial)) {
    context->jobDropped = 1;
    return false;
  }
  *leftMs = static_cast<int32_t>(
      std::min(deadline - now, static_cast<uint64_t>(std::max(context->timeoutMs, 0))));
  return true;
}

// The third argument is unused.
int32_t InitJobChain(StepContext_t* context, int32_t kind, int32_t) {
  if (context == nullptr) return kPrintParameterError;
  return Finish(context, InitJob(context, kind));
}

int32_t CheckReceiptJob(StepContext_t* context, uint64_t startMs, const ReceiptCheckRules& rules) {
  if (context == nullptr) return kPrintParameterError;
  return ReceiptChecks(context, startMs, rules);
}

int32_t ExitJobChain(StepContext_t* context, NeedRecoverRule needRecoverAfter) {
  if (context == nullptr) return kPrintParameterError;
  return Finish(context,
                ExitJob(context, needRecoverAfter != nullptr ? needRecoverAfter : AnyFailure));
}

int QueueSendPrinter(TdcBackendEnv_t* env, PrintHandle_t* handle, PrinterBuilder_t* builder,
                     int32_t timeoutMs) {
  if (handle == nullptr || builder == nullptr) return kPrintParameterError;
  // A local context, with the connection handle also as the job handle. The job's outcome reaches
  // the job wait through ExitJob, not through this return.
  StepContext_t context{};
  context.env = env;
  context.handle = handle;
  context.jobHandle = handle;
  context.printerBuilder = builder;
  context.timeoutMs = timeoutMs;
  context.printJob = 1;
  return QueueJobChain(&context, kPrintJobChain);
}

int32_t InitSendPrinterCmd(StepContext_t* context) {
  return InitJobChain(context, kJobKindPrint, 0);
}

int32_t CheckSendPrinterCmd(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  if (context->handle == nullptr || !HasJobBuffers(context)) {
    return Finish(context, kPrintFailure);
  }
  // start is taken before pending replies are read, so that reading counts against the job's
  // timeout. The rules ask for the battery and do not let the ext-status kind decide.
  const uint64_t start = OsTickMs();
  ReadPendingReplies(context->handle);
  return Finish(context, ReceiptChecks(context, start, ReceiptCheckRules{true, false}));
}

int32_t SendPrinterCmd(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  return Finish(context, SendJob(context));
}

int32_t ExitSendPrinterCmd(StepContext_t* context) { return ExitJobChain(context, AnyFailure); }

int32_t GetDeviceInformation(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  return Finish(context, DeviceInformation(context));
}

int32_t ClosingOperation(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  ReplyWaitContext* replies = context->replyWait;
  // The handle comes from the reply context, not from context->handle.
  PrintHandle_t* handle = replies != nullptr ? replies->handle : nullptr;
  if (handle == nullptr) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return Finish(context, kPrintFailure);
  }
  const uint64_t start = OsTickMs();
  for (;;) {
    const int pass = ClosingPass(handle, replies);
    if (pass != kClosingAgain) return Finish(context, pass);
    // The limit is checked only between passes, so a single long pass can run past 30 seconds.
    if (OsTickMs() - start >= kClosingLimitMs) {
      EngineErrorLine(kSendReceiveSource, __LINE__);
      return Finish(context, kPrintTimeout);
    }
  }
}

}  // namespace tilo2::core::engine
