/*
 * Runs the queued status steps on a handle: each takes a StepContext, checks it with CheckStep,
 * and talks to the printer through the handle's connection, builder and reply handler.
 * GetCommandAsb reads the four status bytes, from the network interface on TCP or by real-time
 * queries with receive paused otherwise. ReadAsb reads whatever the printer sent, splits it into
 * replies for the handler, and copies what the replies reveal into handle fields. When the printer
 * is silent, NoResponsePath publishes the no-response word and ends the pending jobs.
 * PrinterAnswers and RefreshSilencedWord reuse IsPoweroff and GetCommandAsb so that a silent
 * printer's word follows what it really does.
 */
#include "engine/status_steps.h"

#include <cstring>

#include "encoding/reply/reply_splitter.h"
#include "engine/engine_log.h"
#include "engine/event_callbacks.h"
#include "engine/exchange.h"
#include "engine/job_wait.h"
#include "engine/print_handle.h"
#include "engine/print_result.h"
#include "engine/recovery.h"
#include "engine/reply_analysis.h"
#include "engine/status_store.h"
#include "engine/status_word.h"
#include "foundation/platform.h"
#include "io/connection_interface.h"
#include "io/kdpx.h"

namespace tilo2::core::engine {

namespace {

// How long one CheckAsb read waits; PollRead spreads the same total over its slices.
constexpr int32_t kCheckAsbReadMs = 100;
// Added to the context's extraWaitMs; e.g. an extra wait of 500 gives 1500 ms for the real-time
// replies.
constexpr int32_t kRealtimeBaseWaitMs = 1000;
constexpr int32_t kBatteryBaseWaitMs = 1000;

// Prefers the handle's own address and falls back to the connection's; null when neither exists,
// which the TCP callers treat as failure.
const char* AddressOf(PrintHandle_t* handle) {
  if (handle->address != nullptr) return handle->address;
  return handle->connection != nullptr ? handle->connection->address : nullptr;
}

// False, with the result for a missing context (1) or handle (255), when the step cannot run.
bool CheckStep(StepContext_t* context, int32_t* result) {
  if (context == nullptr) {
    *result = kPrintParameterError;
    return false;
  }
  if (context->handle == nullptr) {
    EngineErrorLine(kStatusSource, __LINE__);
    *result = kPrintFailure;
    return false;
  }
  return true;
}

// Silence: the no-response word, the jobs end with kPrintIoError.
void NoResponsePath(StepContext_t* context) {
  NotifyNoResponse(context->env, context->handle);
  UpdateJobStatus(context->handle);
}

// GetCommandAsb with its own out-buffer.
int32_t RunGetCommandAsb(StepContext_t* context, uint8_t out[4], int32_t queries) {
  // Works on a copy, so the caller's statusOut, statusOutLength and extraWaitMs are left as they
  // were.
  StepContext_t query = *context;
  query.statusOut = out;
  query.statusOutLength = queries;
  query.extraWaitMs = GetExtraReplyWait(context->handle);
  return GetCommandAsb(&query);
}

// Whether the printer still answers (IsPoweroff with the step's context).
bool PrinterAnswers(StepContext_t* context) {
  StepContext_t check = *context;
  // Starts at 1, so a run of IsPoweroff that never writes the result counts as silence.
  int32_t off = 1;
  check.resultOut = &off;
  IsPoweroff(&check);
  return off == 0;
}

// A printer that answers again while the word still says it does not, and
// that has nothing to report by itself (its status did not change since it
// was last heard): the word is asked for, so that nobody judges a stale one.
void RefreshSilencedWord(StepContext_t* context) {
  PrintHandle_t* handle = context->handle;
  const uint32_t flags = handle->statusFlags.load();
  // Only a known word that says the printer is silent needs refreshing.
  if (flags == kStatusFlagsUnknown || (flags & kStatusNoResponse) == 0) return;
  uint8_t status[4];
  // GetCommandAsb fills the bytes with 0xFF before reading, so a first byte of 0xFF means no
  // status arrived.
  if (RunGetCommandAsb(context, status, 4) != kPrintSuccess || status[0] == 0xFF) return;
  // The reply handler may have stored it already (a monitored TCP link).
  if ((handle->statusFlags.load() & kStatusNoResponse) == 0) return;
  SetRawAsb(handle, status);
  StoreStatusFlags(context->env, handle, FoldAsb(status));
}

// Reads display answers; the outcome 0 unknown, 1 display, 2 none.
int ReadDisplayStatus(PrintHandle_t* handle, TdcBackendEnv_t* env, ReplyWaitContext* context,
                      int32_t readTimeoutMs, int32_t* outcome) {
  context->handle = handle;
  context->env = env;
  context->rtIndex = kRtIndexDisplay;
  context->asbSeen = 0;
  context->rt18Seen = 0;
  context->modelIdSeen = 0;
  *outcome = 0;
  PrnCmdHandle_t* builder = handle->internalBuilder;
  uint8_t buffer[kIoReadSize];
  // Reads until a display or model-ID answer turns up; a failed or empty read ends the loop with
  // the converted I/O result and leaves the outcome at 0.
  for (;;) {
    size_t count = 0;
    const int read = TiloIoRead(handle->connection, buffer, readTimeoutMs, &count);
    if (read != kIoSuccess || count == 0) {
      EngineErrorLine(kStatusSource, __LINE__);
      return ConvertIoResult(read);
    }
    const PrnReplyHandler handler = handle->replyHandler.load();
    // When the reply cannot be split, the outcome stays unknown and the call still reports
    // success.
    if (!PrinterCmdValid(builder) || builder->ops.reply == nullptr ||
        builder->ops.reply->split == nullptr || handler == nullptr ||
        builder->ops.reply->split(builder, buffer, static_cast<uint32_t>(count), handler,
                                  context) != 0) {
      EngineErrorLine(kStatusSource, __LINE__);
      return kPrintSuccess;
    }
    if (context->asbSeen != 0) SetRawAsb(handle, context->asb);
    if (context->rt18Seen != 0) {
      *outcome = (context->rt18 & 0x04) != 0 ? 2 : 1;
      return kPrintSuccess;
    }
    // A model-ID answer that comes before any display answer is taken to mean there is no display.
    if (context->modelIdSeen != 0) {
      *outcome = 2;
      return kPrintSuccess;
    }
  }
}

}  // namespace

int32_t GetNetworkAsb(StepContext_t* context, uint8_t out[4]) {
  PrintHandle_t* handle = context->handle;
  // The network interface knows the status; the data channel stays untouched.
  const char* address = AddressOf(handle);
  int status = -1;
  // The interface reporting -1 counts as a failed exchange too.
  if (address == nullptr || TiloIoKdpxGetStatus(address, &status) != kIoSuccess || status == -1) {
    return kPrintIoError;
  }
  // Splits the value lowest byte first; e.g. 0x00000812 becomes 12 08 00 00.
  const auto value = static_cast<uint32_t>(status);
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  std::memcpy(out, bytes, sizeof bytes);
  // Analysed like any automatic status, so the handle's status follows it.
  ReplyWaitContext reply{};
  reply.handle = handle;
  reply.env = context->env;
  const PrnReplyHandler handler = handle->replyHandler.load();
  if (handler != nullptr) handler(kPrnReplyAutoStatus, bytes, sizeof bytes, &reply);
  return kPrintSuccess;
}

int32_t GetCommandAsb(StepContext_t* context) {
  int32_t failed = 0;
  if (!CheckStep(context, &failed)) return failed;
  PrintHandle_t* handle = context->handle;
  uint8_t scratch[4];
  uint8_t* out = context->statusOut != nullptr ? context->statusOut : scratch;
  // Leaves 0xFF in every byte when no status is read, which is the "no status" mark
  // RefreshSilencedWord checks.
  std::memset(out, 0xFF, 4);
  // The network interface answers for a printer whose link is gone: only a
  // usable link makes its status this connection's. Opening it again is the
  // next job's or monitor cycle's business.
  if (IoCheckLink(handle->connection) == kIoError) return kPrintIoError;
  // TCP asks the network interface, so receive is never paused on that path.
  if (handle->connectionType == kIoKindTcp) return GetNetworkAsb(context, out);
  int paused = 1;
  // PauseReceive sets paused to 0 only when this step paused receive; only then must the step
  // resume it.
  const int pause = PauseReceive(context, handle, &paused);
  if (pause != kPrintSuccess) return pause;
  // A length of 4 or more asks all four queries; anything smaller, 0 included, asks one.
  const int queries = context->statusOutLength >= 4 ? 4 : 1;
  const int result = GetRealtimeStatus(context->env, handle, out, queries,
                                       context->extraWaitMs + kRealtimeBaseWaitMs);
  if (paused == 0) ResumeReceive(handle);
  return result;
}

namespace {

// The job waits' poll waits for the printer in slices of this, up to the
// whole read's time.
constexpr int32_t kPollSliceMs = 5;

// The poll's wait for the printer's next bytes: in slices, so that it ends as
// soon as no job waits for it (a close may be waiting for the poll to end);
// *unwanted then.
int PollRead(PrintHandle_t* handle, uint8_t* buffer, size_t* count, bool* unwanted) {
  int read = kIoTimeout;
  // With 100 ms and 5 ms slices this makes at most 20 reads, and the job count is checked after
  // each empty one.
  for (int32_t waited = 0; waited < kCheckAsbReadMs; waited += kPollSliceMs) {
    *count = 0;
    read = TiloIoRead(handle->connection, buffer, kPollSliceMs, count);
    // Returns on bytes or on a real error; a timeout or an empty success goes on to the next
    // slice.
    if (read != kIoTimeout && (read != kIoSuccess || *count != 0)) return read;
    if (CountActiveJobs(handle) == 0) {
      *unwanted = true;
      return read;
    }
  }
  return read;
}

// CheckAsb's reading; a poll's waits end once no job waits for them.
int32_t ReadAsb(StepContext_t* context, bool poll) {
  int32_t failed = 0;
  if (!CheckStep(context, &failed)) return failed;
  PrintHandle_t* handle = context->handle;
  // A lost link that cannot be reopened counts as silence, yet the step still succeeds.
  if (ReopenLostLink(context->env, handle) != kPrintSuccess) {
    NoResponsePath(context);
    handle->asbSeen = 0;
    return kPrintSuccess;
  }
  ReplyWaitContext own{};
  // A replyWait from the caller lets it see what the replies carried.
  ReplyWaitContext* reply = context->replyWait != nullptr ? context->replyWait : &own;
  reply->handle = handle;
  reply->env = context->env;
  PrnCmdHandle_t* builder = handle->internalBuilder;
  uint8_t buffer[kIoReadSize];
  bool gotBytes = false;
  bool immediate = false;
  int busy = 0;
  for (;;) {
    size_t count = 0;
    bool unwanted = false;
    // After a job end, immediate asks for one read with no wait to drain bytes already buffered;
    // this bypasses the poll slicing as well.
    const int read = poll && !immediate ? PollRead(handle, buffer, &count, &unwanted)
                                        : TiloIoRead(handle->connection, buffer,
                                                     immediate ? 0 : kCheckAsbReadMs, &count);
    if (unwanted) return kPrintSuccess;
    immediate = false;
    // A busy link is retried after a pause, at most kBusyRetries times; after that it is handled
    // like any other error.
    if (read == kIoBusy && busy < kBusyRetries) {
      ++busy;
      EngineErrorLine(kStatusSource, __LINE__);
      OsSleepMs(kBusyPauseMs);
      continue;
    }
    if (read != kIoSuccess && read != kIoTimeout) {
      EngineErrorLine(kStatusSource, __LINE__);
      NoResponsePath(context);
      handle->asbSeen = 0;
      return kPrintSuccess;
    }
    if (read == kIoTimeout || count == 0) {
      // A timeout after bytes means everything has been drained; a timeout with nothing read
      // raises the question of whether the printer still answers.
      if (gotBytes) return kPrintSuccess;
      if (!PrinterAnswers(context)) {
        NoResponsePath(context);
        handle->asbSeen = 0;
      } else {
        RefreshSilencedWord(context);
      }
      return kPrintSuccess;
    }
    gotBytes = true;
    // The sending builder recognises the job end; the reference keeps it alive.
    const SharedPrnBuilder sending = GetSendingBuilder(handle);
    reply->builder = sending.get();
    reply->rtIndex = kRtIndexInterruptSupport;
    reply->asbSeen = 0;
    reply->jobEndSeen = 0;
    reply->batterySeen = 0;
    reply->interruptReplySeen = 0;
    const PrnReplyHandler handler = handle->replyHandler.load();
    if (!PrinterCmdValid(builder) || builder->ops.reply == nullptr ||
        builder->ops.reply->split == nullptr || handler == nullptr ||
        builder->ops.reply->split(builder, buffer, static_cast<uint32_t>(count), handler, reply) !=
            0) {
      // Cleared on both paths so the context never keeps a pointer past the life of sending.
      reply->builder = nullptr;
      EngineErrorLine(kStatusSource, __LINE__);
      return kPrintSuccess;
    }
    reply->builder = nullptr;
    if (reply->asbSeen != 0) handle->asbSeen = 1;
    // Bit 2 of the reply to DLE EOT 17 gives 1 (interrupt supported), otherwise 2.
    if (reply->rt17Seen != 0) handle->interruptSupport = (reply->rt17 & 0x04) != 0 ? 1 : 2;
    if (reply->interruptReplySeen != 0) handle->interruptAccepted = reply->interruptVerdict;
    // The job end finishes the send, so the sending builder is released and the loop reads again
    // without waiting.
    if (reply->jobEndSeen != 0) {
      SetSendInProgress(handle, 0);
      SetSendingBuilder(handle, nullptr);
      immediate = true;
    }
  }
}

}  // namespace

int32_t CheckAsb(StepContext_t* context) { return ReadAsb(context, false); }

int32_t PollAsb(StepContext_t* context) { return ReadAsb(context, true); }

int32_t EnableAsb(StepContext_t* context) {
  int32_t failed = 0;
  if (!CheckStep(context, &failed)) return failed;
  PrintHandle_t* handle = context->handle;
  if (ReopenLostLink(context->env, handle) != kPrintSuccess) {
    NoResponsePath(context);
    if (context->resultOut != nullptr) *context->resultOut = 0;
    return kPrintSuccess;
  }
  const uint32_t flags = handle->statusFlags.load();
  // When the word already says the printer is silent and a probe confirms it, the step fails
  // without sending any queries.
  if (flags != kStatusFlagsUnknown && (flags & kStatusNoResponse) != 0 &&
      !PrinterAnswers(context)) {
    if (context->resultOut != nullptr) *context->resultOut = 0;
    return kPrintFailure;
  }
  // Set first, because RunGetCommandAsb reads the extra wait back with GetExtraReplyWait.
  SetExtraReplyWait(handle, handle->connectionType == kIoKindBluetooth ? kBluetoothExtraWaitMs : 0);
  uint8_t status[4];
  int32_t enabled = 0;
  if (RunGetCommandAsb(context, status, 1) != kPrintSuccess) {
    NoResponsePath(context);
  } else if ((status[0] & kOfflineBit) == 0) {
    SendAsbEnable(handle);
    enabled = 1;
  } else if (RunGetCommandAsb(context, status, 4) != kPrintSuccess) {
    NoResponsePath(context);
  }
  if (context->resultOut != nullptr) *context->resultOut = enabled;
  return kPrintSuccess;
}

int32_t GetBatteryStatus(StepContext_t* context) {
  int32_t failed = 0;
  if (!CheckStep(context, &failed)) return failed;
  PrintHandle_t* handle = context->handle;
  int paused = 1;
  const int pause = PauseReceive(context, handle, &paused);
  if (pause != kPrintSuccess) return pause;
  int result = SendBatteryQuery(handle);
  if (result == kPrintSuccess) {
    ReplyWaitContext reply{};
    reply.handle = handle;
    reply.env = context->env;
    result =
        ReceiveResponse(handle, context->extraWaitMs + kBatteryBaseWaitMs, &reply, kWaitBattery);
  }
  if (paused == 0) ResumeReceive(handle);
  // No battery reply within the wait is not treated as an error.
  return result == kPrintTimeout ? kPrintSuccess : result;
}

int32_t GetOfflineResponse(StepContext_t* context) {
  int32_t failed = 0;
  if (!CheckStep(context, &failed)) return failed;
  uint8_t response[8];
  const int result = QueryOfflineResponse(context->env, context->handle, response);
  // Only memory and failure results are passed on; any other failure leaves flagsOut untouched and
  // counts as success.
  if (result == kPrintMemoryError || result == kPrintFailure) {
    EngineErrorLine(kStatusSource, __LINE__);
    return result;
  }
  if (result != kPrintSuccess) return kPrintSuccess;
  DecodeOfflineResponse(context->handle, response, context->flagsOut);
  return kPrintSuccess;
}

int32_t IsPoweroff(StepContext_t* context) {
  int32_t failed = 0;
  if (!CheckStep(context, &failed)) return failed;
  PrintHandle_t* handle = context->handle;
  // Stays 1 for connection types other than TCP, Bluetooth and USB.
  int32_t off = 1;
  switch (handle->connectionType) {
    case kIoKindTcp: {
      SetExtraReplyWait(handle, 0);
      const char* address = AddressOf(handle);
      if (address != nullptr && TiloIoKdpxCheckConnected(address) == kIoSuccess) off = 0;
      break;
    }
    case kIoKindBluetooth:
    case kIoKindUsb: {
      // A pending recovery is tried first; if it fails the printer counts as off and the flag
      // stays set, so the next call tries again.
      if (GetNeedRecover(handle) != 0) {
        StepContext_t recover{};
        recover.handle = handle;
        recover.env = context->env;
        if (EngineRecover(&recover) != kPrintSuccess) break;
        SetNeedRecover(handle, 0);
      }
      // Bluetooth probes with a single real-time query, while USB asks the link for its status.
      if (handle->connectionType == kIoKindBluetooth) {
        SetExtraReplyWait(handle, kBluetoothExtraWaitMs);
        uint8_t scratch[4];
        if (RunGetCommandAsb(context, scratch, 1) == kPrintSuccess) off = 0;
      } else {
        int flag = 0;
        if (TiloIoGetStatus(handle->connection, &flag) == kIoSuccess) off = 0;
      }
      break;
    }
    default:
      break;
  }
  if (context->resultOut != nullptr) *context->resultOut = off;
  return kPrintSuccess;
}

int32_t CheckDisplayConnection(StepContext_t* context) {
  int32_t failed = 0;
  if (!CheckStep(context, &failed)) return failed;
  PrintHandle_t* handle = context->handle;
  int paused = 1;
  if (PauseReceive(context, handle, &paused) != kPrintSuccess) {
    EngineErrorLine(kStatusSource, __LINE__);
    handle->displayConnected = 0;
    return kPrintFailure;
  }
  if (SendDisplayStatusQuery(handle) != kPrintSuccess) {
    EngineErrorLine(kStatusSource, __LINE__);
    // Receive is resumed on this failure path as well, when this step paused it.
    if (paused == 0) ResumeReceive(handle);
    handle->displayConnected = 0;
    return kPrintFailure;
  }
  // Its result is ignored; the model-ID answer only matters as ReadDisplayStatus's sign that no
  // display is present.
  SendModelIdQuery(handle);
  ReplyWaitContext reply{};
  // Copied so that the resets in ReadDisplayStatus do not touch the caller's context.
  if (context->replyWait != nullptr) reply = *context->replyWait;
  const int32_t timeout =
      context->readTimeoutMs > 0 ? context->readTimeoutMs : kDisplayReadTimeoutMs;
  int32_t outcome = 0;
  int result = ReadDisplayStatus(handle, context->env, &reply, timeout, &outcome);
  // A failed resume turns the result into failure, but the display outcome is still stored.
  if (paused == 0 && ResumeReceive(handle) != kPrintSuccess) result = kPrintFailure;
  handle->displayConnected = outcome;
  return result;
}

int32_t CheckSupportPaperType(StepContext_t* context) {
  int32_t failed = 0;
  if (!CheckStep(context, &failed)) return failed;
  return QueryPrinterInfo(context->env, context->handle);
}

}  // namespace tilo2::core::engine
