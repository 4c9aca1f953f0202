/*
 * Talks to the printer over the handle's connection: fixed query commands go out and reply bytes
 * come back. ReceiveResponse reads chunks until a wait kind is satisfied or its time runs out.
 * Each chunk goes through SplitChunk, where the internal builder's reply splitter and the handle's
 * handler fill a ReplyWaitContext with seen flags and values. AfterSplit then copies those values
 * into the handle, and WaitDone reads the same context to decide whether the awaited reply has
 * come, setting fields such as batteryModel and infoKind. The query helpers build a fresh context
 * for each exchange.
 */
#include "engine/exchange.h"

#include <cstring>

#include "encoding/printer/prn_cmd.h"
#include "engine/engine_log.h"
#include "engine/print_result.h"
#include "engine/recovery.h"
#include "engine/status_store.h"
#include "engine/status_word.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "io/connection_interface.h"

namespace tilo2::core::engine {

namespace {

// Write timeouts: the offline-response query uses the longer one and every SendFixed command uses
// the shorter.
constexpr int32_t kQueryWriteTimeoutMs = 500;
constexpr int32_t kOfflineQueryWriteTimeoutMs = 1000;
constexpr int32_t kExtStatusWaitMs = 1000;
constexpr int32_t kOfflineResponseWaitMs = 1000;
constexpr int32_t kPrinterInfoWaitMs = 500;
// GetRealtimeStatus clamps its count to 1 through this value, and query i carries i + 1 as its
// third byte.
constexpr int32_t kRealtimeQueries = 4;

// Fixed command sequences, each sent whole by SendFixed, which takes the length from the array
// type.
constexpr uint8_t kAsbEnable[] = {0x1B, 0x3D, 0x01, 0x1D, 0x61, 0xFF};
constexpr uint8_t kStatusRequest[] = {0x10, 0x14, 0x14, 0x00, 0x00, 0x01, 0x08};
constexpr uint8_t kBatteryQuery[] = {0x10, 0x14, 0x07, 0x05};
constexpr uint8_t kExtStatusQuery[] = {0x10, 0x14, 0x07, 0x02};
constexpr uint8_t kOfflineResponseQuery[] = {0x10, 0x14, 0x07, 0x04};
constexpr uint8_t kDisplayStatusQuery[] = {0x10, 0x04, 0x12, 0x02};
constexpr uint8_t kInterruptSupportQuery[] = {0x10, 0x04, 0x12, 0x01};
constexpr uint8_t kResponseEnable[] = {0x1B, 0x3D, 0x01, 0x1D, 0x28, 0x48, 0x02, 0x00, 0x40, 0x01};
constexpr uint8_t kSettingCommand[] = {0x1B, 0x3D, 0x01, 0x1D, 0x28, 0x42, 0x07, 0x00,
                                       0x61, 0x31, 0x2C, 0x33, 0x2D, 0x46, 0x37};
constexpr uint8_t kModelIdQuery[] = {0x1B, 0x3D, 0x01, 0x1D, 0x49, 0x01};
constexpr uint8_t kPaperSupportQuery[] = {0x1B, 0x3D, 0x01, 0x1D, 0x49, 0x21};
constexpr uint8_t kNameQuery[] = {0x1B, 0x3D, 0x01, 0x1D, 0x49, 0x43};
constexpr uint8_t kInfoQuery[] = {0x1B, 0x3D, 0x01, 0x1D, 0x28, 0x45, 0x02,
                                  0x00, 0x06, 0x03, 0x1D, 0x49, 0x6E};

// N is deduced from the array, so the byte count cannot drift from the table.
template <size_t N>
int SendFixed(PrintHandle_t* handle, const uint8_t (&bytes)[N]) {
  return SendWithTimeout(handle, bytes, N, kQueryWriteTimeoutMs);
}

// Splits one chunk into the context with the handle's splitter and handler.
// kPrintSuccess, or kPrintMemoryError when the chunk cannot be split.
int SplitChunk(PrintHandle_t* handle, ReplyWaitContext* context, const uint8_t* bytes, size_t count,
               const char* source, int line) {
  PrnCmdHandle_t* builder = handle->internalBuilder;
  const PrnReplyHandler handler = handle->replyHandler.load();
  // An invalid builder, a missing splitter or a missing handler is reported as kPrintMemoryError,
  // the same code a failed split gets.
  if (!PrinterCmdValid(builder) || builder->ops.reply == nullptr ||
      builder->ops.reply->split == nullptr || handler == nullptr) {
    EngineErrorLine(source, line);
    return kPrintMemoryError;
  }
  // A handle already set by the caller is kept.
  if (context->handle == nullptr) context->handle = handle;
  // A sent job's end can arrive in the middle of any exchange (a status query
  // read over USB or Bluetooth): the sending builder recognises it, or the
  // job would never get its result. The reference keeps the builder alive.
  SharedPrnBuilder sending;
  // The sending builder is borrowed only when the caller supplied none; a caller's own builder
  // stays in place.
  if (context->builder == nullptr) {
    sending = GetSendingBuilder(handle);
    context->builder = sending.get();
  }
  const int split =
      builder->ops.reply->split(builder, bytes, static_cast<uint32_t>(count), handler, context);
  // The borrowed pointer is cleared before the shared reference goes out of scope, so the context
  // never holds a builder nobody keeps alive.
  if (sending) context->builder = nullptr;
  if (split != 0) {
    EngineErrorLine(source, line);
    return kPrintMemoryError;
  }
  return kPrintSuccess;
}

// What every reader stores after a split.
void AfterSplit(PrintHandle_t* handle, ReplyWaitContext* context) {
  // Seen flags are not cleared here, so each later chunk in the same exchange stores these values
  // again.
  if (context->asbSeen != 0) SetRawAsb(handle, context->asb);
  if (context->batterySeen != 0) {
    SetBatteryValue(handle, context->battery);
    handle->batteryModel = 1;
  }
  // A reply with bit 0x04 set stores 1; any other reply stores 2.
  if (context->rt17Seen != 0) handle->interruptSupport = (context->rt17 & 0x04) != 0 ? 1 : 2;
  if (context->jobEndSeen != 0) SetSendInProgress(handle, 0);
}

// Whether the wait kind is satisfied; sets what the kind sets on the way.
bool WaitDone(PrintHandle_t* handle, ReplyWaitContext* context, int32_t kind) {
  switch (kind) {
    case kWaitRealtime:
      // rtSeen covers indices 0 to 3 and is reset before each realtime query.
      if (context->rtIndex >= 0 && context->rtIndex <= 3) return context->rtSeen != 0;
      if (context->rtIndex == kRtIndexInterruptSupport) return context->rt17Seen != 0;
      return false;
    case kWaitBattery:
      if (context->batterySeen == 0) return false;
      handle->batteryModel = 1;
      return true;
    case kWaitClearReply:
      return context->clearReplySeen != 0;
    case kWaitModelAndBattery:
      // Checks run in a fixed order: model plus battery, then rt18, then model alone. Example: a
      // model-ID reply alone while rtIndex is kRtIndexDisplay sets displayConnected to 2; with any
      // other index, it sets batteryModel to 0.
      if (context->modelIdSeen != 0 && context->batterySeen != 0) {
        handle->batteryModel = 1;
        return true;
      }
      if (context->rt18Seen != 0) {
        handle->displayConnected = (context->rt18 & 0x04) != 0 ? 2 : 1;
        return true;
      }
      if (context->modelIdSeen != 0) {
        if (context->rtIndex == kRtIndexDisplay) {
          handle->displayConnected = 2;
        } else {
          handle->batteryModel = 0;
        }
        return true;
      }
      return false;
    case kWaitOfflineResponse:
      return context->offlineRespSeen != 0;
    case kWaitInterruptReply:
      if (context->interruptReplySeen == 0) return false;
      handle->interruptAccepted = context->interruptVerdict;
      return true;
    case kWaitInfo:
      // infoSeen is checked before nameSeen, so a chunk carrying both replies takes infoFlag.
      if (context->infoSeen != 0) {
        handle->infoKind = context->infoFlag != 0 ? kInfoKindExtStatus : kInfoKindPlain;
        return true;
      }
      if (context->nameSeen != 0) {
        handle->infoKind = kInfoKindPlain;
        return true;
      }
      return false;
    case kWaitExtStatus:
      return context->extSeen != 0;
    case kWaitCancelDone:
      return context->cancelDone != 0;
    default:
      return false;
  }
}

}  // namespace

int32_t GetExtraReplyWait(PrintHandle_t* handle) {
  if (handle == nullptr) return 0;
  LockGuard lock(handle->replyWaitLock);
  // A null handle or a failed lock reads as 0.
  return lock ? handle->extraReplyWait : 0;
}

void SetExtraReplyWait(PrintHandle_t* handle, int32_t milliseconds) {
  if (handle == nullptr) return;
  LockGuard lock(handle->replyWaitLock);
  if (lock) handle->extraReplyWait = milliseconds;
}

int ReceiveResponse(PrintHandle_t* handle, int32_t timeoutMs, ReplyWaitContext* context,
                    int32_t kind) {
  if (handle == nullptr || context == nullptr) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintFailure;
  }
  const uint64_t start = OsTickMs();
  uint8_t buffer[kIoReadSize];
  for (;;) {
    const uint64_t elapsed = OsTickMs() - start;
    // A timeout of zero or less returns kPrintTimeout before any read. The elapsed time is
    // recomputed on every pass, and the read is given only what remains.
    if (timeoutMs <= 0 || elapsed >= static_cast<uint64_t>(timeoutMs)) return kPrintTimeout;
    size_t count = 0;
    const int read =
        TiloIoRead(handle->connection, buffer,
                   static_cast<int>(static_cast<uint64_t>(timeoutMs) - elapsed), &count);
    // A read timeout is not fatal; the loop goes round and the deadline check above decides.
    if (read != kIoSuccess && read != kIoTimeout) return ConvertIoResult(read);
    if (read != kIoSuccess || count == 0) continue;
    const int split = SplitChunk(handle, context, buffer, count, kSendReceiveSource, __LINE__);
    if (split != kPrintSuccess) return split;
    AfterSplit(handle, context);
    // With kWaitFirstSplit, the first non-empty chunk that splits ends the wait with
    // kPrintFailure, after the context and handle have already been updated.
    if (kind == kWaitFirstSplit) return kPrintFailure;
    if (WaitDone(handle, context, kind)) return kPrintSuccess;
  }
}

int SendWithTimeout(PrintHandle_t* handle, const uint8_t* bytes, size_t length, int32_t timeoutMs) {
  if (handle == nullptr) return kPrintParameterError;
  size_t written = 0;
  // The written count is discarded; only the converted I/O code is returned.
  return ConvertIoResult(TiloIoWrite(handle->connection, bytes, length, timeoutMs, &written));
}

int SendCommandData(TdcBackendEnv_t* env, PrintHandle_t* handle, const uint8_t* bytes,
                    size_t length, int32_t timeoutMs) {
  // A negative timeout is rejected even before the handle is checked.
  if (timeoutMs < 0) return kPrintTimeout;
  if (handle == nullptr) return kPrintParameterError;
  int32_t left = timeoutMs;
  if (GetNeedRecover(handle) != 0) {
    const uint64_t start = OsTickMs();
    StepContext_t recover{};
    recover.handle = handle;
    recover.env = env;
    const int32_t result = EngineRecover(&recover);
    if (result != kPrintSuccess) return result;
    const uint64_t used = OsTickMs() - start;
    if (used >= static_cast<uint64_t>(timeoutMs)) return kPrintTimeout;
    // Example: a 3000 ms budget with recovery taking 1200 ms leaves 1800 ms for the control
    // request and the write.
    left = timeoutMs - static_cast<int32_t>(used);
  }
  // The control request goes over the printer's control port and may wait
  // long for a printer that is gone: its time counts, and a link lost
  // meanwhile takes no bytes.
  const uint64_t controlStart = OsTickMs();
  TiloIoControl(handle->connection, 1);
  const uint64_t controlUsed = OsTickMs() - controlStart;
  if (controlUsed >= static_cast<uint64_t>(left)) return kPrintTimeout;
  left -= static_cast<int32_t>(controlUsed);
  if (IoCheckLink(handle->connection) == kIoError) return kPrintIoError;
  // The send-in-progress flag is raised only while monitoring is wanted. AfterSplit and
  // DrainReplies lower it when a job end is seen.
  if (handle->monitorWanted.load() != 0) SetSendInProgress(handle, 1);
  return SendWithTimeout(handle, bytes, length, left);
}

int PauseReceive(StepContext_t*, PrintHandle_t* handle, int* paused) {
  int flag = 1;
  // *paused starts at 1 and takes the connection's status flag only after TiloIoGetStatus
  // succeeds. Control 0 is sent only when that flag is 0.
  if (paused != nullptr) *paused = 1;
  if (handle == nullptr) {
    EngineErrorLine(kStatusSource, __LINE__);
    return kPrintParameterError;
  }
  const int status = TiloIoGetStatus(handle->connection, &flag);
  if (status != kIoSuccess) {
    EngineErrorLine(kStatusSource, __LINE__);
    return ConvertIoResult(status);
  }
  if (paused != nullptr) *paused = flag;
  if (flag == 0) {
    const int control = TiloIoControl(handle->connection, 0);
    if (control != kIoSuccess) {
      EngineErrorLine(kStatusSource, __LINE__);
      return ConvertIoResult(control);
    }
  }
  return kPrintSuccess;
}

int ResumeReceive(PrintHandle_t* handle) {
  if (handle == nullptr) return kPrintParameterError;
  const int control = TiloIoControl(handle->connection, 1);
  // A failed control call is logged, and its converted code is returned all the same.
  if (control != kIoSuccess) EngineErrorLine(kStatusSource, __LINE__);
  return ConvertIoResult(control);
}

int GetRealtimeStatus(TdcBackendEnv_t* env, PrintHandle_t* handle, uint8_t out[4], int count,
                      int32_t timeoutMs) {
  if (handle == nullptr || out == nullptr) return kPrintParameterError;
  if (count < 1) count = 1;
  // Example: a count of 6 becomes 4, so queries with third bytes 1 through 4 go out.
  if (count > kRealtimeQueries) count = kRealtimeQueries;
  // After an exchange failed, leftover replies are drained first so they cannot answer the next
  // query. A drain that ends in timeout counts as done.
  if (handle->realtimeResync.load() == 1) {
    ReplyWaitContext drain{};
    drain.handle = handle;
    drain.env = env;
    const int drained = DrainReplies(handle, &drain);
    if (drained != kPrintSuccess && drained != kPrintTimeout) return drained;
    handle->realtimeResync = 0;
  }
  ReplyWaitContext context{};
  context.handle = handle;
  context.env = env;
  for (int i = 0; i < count; ++i) {
    const uint8_t query[] = {0x10, 0x04, static_cast<uint8_t>(i + 1)};
    NoteRealtimeQuery(handle, i);
    const int sent = SendWithTimeout(handle, query, sizeof query, kQueryWriteTimeoutMs);
    if (sent != kPrintSuccess) return sent;
    context.rtIndex = i;
    // The context is shared across the loop, so rt values build up while rtSeen restarts for each
    // query.
    context.rtSeen = 0;
    const int received = ReceiveResponse(handle, timeoutMs, &context, kWaitRealtime);
    if (received != kPrintSuccess) {
      // Any failed receive marks the handle for a drain before the next call.
      handle->realtimeResync = 1;
      return received;
    }
  }
  uint8_t held[4];
  GetRawAsb(handle, held);
  // The replies to the count queries are combined with the held automatic status bytes to fill
  // out.
  RealtimeStatusBytes(context.rt, count, held, out);
  return kPrintSuccess;
}

int DrainReplies(PrintHandle_t* handle, ReplyWaitContext* context) {
  if (handle == nullptr || context == nullptr) return kPrintParameterError;
  uint8_t buffer[kIoReadSize];
  for (;;) {
    size_t count = 0;
    // The read is given a zero timeout. An empty successful read means nothing is left and returns
    // success.
    const int read = TiloIoRead(handle->connection, buffer, 0, &count);
    if (read == kIoTimeout) return kPrintTimeout;
    if (read != kIoSuccess) return ConvertIoResult(read);
    if (count == 0) return kPrintSuccess;
    const int split = SplitChunk(handle, context, buffer, count, kStatusSource, __LINE__);
    if (split != kPrintSuccess) return split;
    // Unlike AfterSplit, only the job end is stored here.
    if (context->jobEndSeen != 0) SetSendInProgress(handle, 0);
  }
}

int QueryExtStatus(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  int result = SendExtStatusQuery(handle);
  if (result == kPrintSuccess) {
    ReplyWaitContext context{};
    context.handle = handle;
    context.env = env;
    result = ReceiveResponse(handle, kExtStatusWaitMs, &context, kWaitExtStatus);
  }
  // A failure in either the send or the receive is logged here.
  if (result != kPrintSuccess) EngineErrorLine(kStatusSource, __LINE__);
  return result;
}

int CheckOfflineError(TdcBackendEnv_t* env, PrintHandle_t* handle, const uint8_t raw[4],
                      bool* extError10, bool* extError11) {
  if (handle == nullptr || raw == nullptr || extError10 == nullptr || extError11 == nullptr) {
    return kPrintParameterError;
  }
  const int32_t infoKind = handle->infoKind.load();
  // When the raw bytes show no offline reason, both flags are cleared. If infoKind is still 0, the
  // info query is also sent and its result ignored.
  if (!IsOfflineWithReason(raw)) {
    if (infoKind == 0) QueryPrinterInfo(env, handle);
    *extError10 = false;
    *extError11 = false;
    return kPrintSuccess;
  }
  if (infoKind == kInfoKindExtStatus) {
    const int result = QueryExtStatus(env, handle);
    if (result != kPrintSuccess) return result;
    return GetExtStatusBits(handle, extError10, extError11);
  }
  // With no extended status available, both flags are reported as set.
  if (infoKind == 0 || infoKind == kInfoKindPlain) {
    *extError10 = true;
    *extError11 = true;
    return kPrintSuccess;
  }
  // Any other infoKind is a failure.
  EngineErrorLine(kStatusSource, __LINE__);
  return kPrintFailure;
}

int QueryOfflineResponse(TdcBackendEnv_t* env, PrintHandle_t* handle, uint8_t out[8]) {
  if (handle == nullptr || out == nullptr) return kPrintParameterError;
  // Control 0 is sent before the query, and control 1 follows whatever the result. out is filled
  // only on success.
  TiloIoControl(handle->connection, 0);
  int result = SendWithTimeout(handle, kOfflineResponseQuery, sizeof kOfflineResponseQuery,
                               kOfflineQueryWriteTimeoutMs);
  if (result == kPrintSuccess) {
    ReplyWaitContext context{};
    context.handle = handle;
    context.env = env;
    result = ReceiveResponse(handle, kOfflineResponseWaitMs, &context, kWaitOfflineResponse);
    if (result == kPrintSuccess) GetOfflineResponseBytes(handle, out);
  }
  TiloIoControl(handle->connection, 1);
  return result;
}

// Decoded reasons are ORed in; bits already in *flags stay set.
void DecodeOfflineResponse(PrintHandle_t* handle, const uint8_t response[8], uint32_t* flags) {
  if (handle == nullptr || response == nullptr || flags == nullptr) return;
  *flags |= DecodeOfflineReasons(response, handle->batteryModel.load() != 0);
}

int SendAsbEnable(PrintHandle_t* handle) { return SendFixed(handle, kAsbEnable); }
int SendStatusRequest(PrintHandle_t* handle) { return SendFixed(handle, kStatusRequest); }
int SendBatteryQuery(PrintHandle_t* handle) { return SendFixed(handle, kBatteryQuery); }
int SendExtStatusQuery(PrintHandle_t* handle) { return SendFixed(handle, kExtStatusQuery); }
int SendDisplayStatusQuery(PrintHandle_t* handle) {
  // The index is recorded before the bytes go out, so it is in place before any reply can arrive.
  NoteRealtimeQuery(handle, kRtIndexDisplay);
  return SendFixed(handle, kDisplayStatusQuery);
}
int SendInterruptSupportQuery(PrintHandle_t* handle) {
  NoteRealtimeQuery(handle, kRtIndexInterruptSupport);
  return SendFixed(handle, kInterruptSupportQuery);
}
int SendResponseEnable(PrintHandle_t* handle) { return SendFixed(handle, kResponseEnable); }
int SendSettingCommand(PrintHandle_t* handle) { return SendFixed(handle, kSettingCommand); }
int SendModelIdQuery(PrintHandle_t* handle) { return SendFixed(handle, kModelIdQuery); }
int SendPaperSupportQuery(PrintHandle_t* handle) { return SendFixed(handle, kPaperSupportQuery); }
int SendInfoQuery(PrintHandle_t* handle) { return SendFixed(handle, kInfoQuery); }

// The paper-support query must be sent successfully, while the name query's send result is
// ignored. kWaitInfo accepts either reply.
int QueryPrinterInfo(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (handle == nullptr) return kPrintParameterError;
  const int sent = SendPaperSupportQuery(handle);
  if (sent != kPrintSuccess) return sent;
  // Its reply alone is enough to satisfy kWaitInfo, which then sets infoKind to plain.
  SendFixed(handle, kNameQuery);
  ReplyWaitContext context{};
  context.handle = handle;
  context.env = env;
  return ReceiveResponse(handle, kPrinterInfoWaitMs, &context, kWaitInfo);
}

}  // namespace tilo2::core::engine
