#include "engine/recovery.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/engine_log.h"
#include "engine/event_callbacks.h"
#include "engine/exchange.h"
#include "engine/hybrid_steps.h"
#include "engine/job_wait.h"
#include "engine/print_result.h"
#include "engine/reply_analysis.h"
#include "engine/request_queue.h"
#include "engine/send_chain.h"
#include "engine/status_store.h"
#include "foundation/platform.h"
#include "io/connection_interface.h"
#include "io/kdpx.h"

namespace tilo2::core::engine {

namespace {

constexpr uint8_t kLineModelId = 0x0D;
constexpr uint8_t kUnknownModelId = 0xFF;

constexpr uint8_t kClearBuffer[] = {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
constexpr uint8_t kInterruptRequest[] = {0x10, 0x14, 0x06, 0x04, 0x00, 0x01,
                                         0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
constexpr uint8_t kFlushPrefix[] = {0x1B, 0x3D, 0x01};

constexpr int32_t kClearBufferWriteMs = 100;
constexpr int32_t kInterruptWriteMs = 500;
constexpr size_t kSmallFlushBlock = 400;
constexpr size_t kLargeFlushBlock = 7168;
constexpr int32_t kFlushWriteMs = 1000;
constexpr int32_t kRetryFlushWriteMs = 2000;
constexpr int32_t kClearReplyWaitMs = 5000;
constexpr int32_t kRetryShortWaitMs = 100;
constexpr int kRetryPasses = 7;
constexpr int32_t kInterruptReplyWaitMs = 3000;
constexpr int32_t kDmaReplyWaitMs = 2000;

constexpr const char* kRecoverStepName = "_TiloRecover";

// A printer that is back takes the new link at once; while another host
// holds its port, the new link waits this long for it. A job waiting for its
// printer keeps the reopen trying until the job's own deadline instead.
constexpr int32_t kReopenLimitMs = 5000;
// A try asks the printer and waits for its answer (seconds while it is
// switched off); one refused at once is tried again after this pause.
constexpr uint64_t kReopenRetryPauseMs = 500;
constexpr int32_t kReopenInfoWaitMs = 1000;

// ESC = 1 followed by NULs; null when memory runs out.
uint8_t* NewFlushBlock(size_t size) {
  auto* block = static_cast<uint8_t*>(std::calloc(size, 1));
  if (block != nullptr) std::memcpy(block, kFlushPrefix, sizeof kFlushPrefix);
  return block;
}

bool KnownNonLineModel(PrintHandle_t* handle) {
  const uint8_t id = handle->modelId.load();
  return id != kUnknownModelId && id != kLineModelId;
}

int WaitClearReply(TdcBackendEnv_t* env, PrintHandle_t* handle, int32_t timeoutMs) {
  ReplyWaitContext context{};
  context.handle = handle;
  context.env = env;
  return ReceiveResponse(handle, timeoutMs, &context, kWaitClearReply);
}

void RecoverTrace(PrintHandle_t* handle, const char* text) {
  log_trace(kEngineTag, kLogTraceInfo, handle, 0, kRecoverStepName, kLogArgString, text,
            kLogArgEnd);
}

// A printer that was switched off knows nothing of this host any more: the
// handle forgets what it learnt over the old link, as an open starts out.
void ForgetLinkState(PrintHandle_t* handle) {
  const uint8_t noStatus[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  SetRawAsb(handle, noStatus);
  ForgetRealtimeQueries(handle);
  handle->realtimeResync = 0;
  handle->asbSeen = 0;
  handle->asbSettingDone = 0;
  handle->responseEnabled = 0;
  handle->interruptSupport = 0;
  handle->interruptAccepted = 0;
  handle->batteryModel = 0;
  handle->modelId = kUnknownModelId;
  handle->dma = 0;
}

// The open's steps after the transport, run here on the queue thread: is
// the printer there, its device information, and its buffer cleared as the
// open leaves it. A silent printer is left to the next recovery.
void SetUpReopenedPrinter(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  LocalSteps steps(env, handle);
  StepContext_t& context = steps.context;
  CheckDMA(&context);
  if (steps.noAnswer != 0) {
    SetNeedRecover(handle, 1);
    return;
  }
  SetNeedRecover(handle, 0);
  // The link state was forgotten: the flags read as after an open.
  steps.LearnDeviceAfresh(GetExtraReplyWait(handle) + kReopenInfoWaitMs);
  GetDeviceInformation(&context);
  InitiaizeHybridPrinter(&context);
}

// The tick until which a reopen that started at `start` may try: the latest
// deadline of a job that waits for its bytes to go out (it goes out if the
// printer is back by then), and kReopenLimitMs at least. Asked again after
// each try, as those jobs may have ended meanwhile.
uint64_t ReopenEnd(PrintHandle_t* handle, uint64_t start) {
  return std::max(start + kReopenLimitMs, LatestUnsentDeadline(handle));
}

// Whether a failed try may be followed by another: the printer could not be
// reached or asked, or another host held its port. Not for a link being
// closed, nor for a lack of memory.
bool ReopenMayRetry(int result) {
  return result == kIoConnectError || result == kIoTimeout || result == kIoInUse ||
         result == kIoError;
}

// Opens the link again, trying until ReopenEnd. A try takes kReopenLimitMs
// at most: where a switched-off printer's connect hangs instead of being
// refused, a try given the whole window would find the printer back only
// when it ends, and would not see the jobs that ended meanwhile.
int ReconnectUntilEnd(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  const uint64_t start = OsTickMs();
  for (;;) {
    const uint64_t tried = OsTickMs();
    const uint64_t end = ReopenEnd(handle, start);
    const uint64_t left = end > tried ? end - tried : 0;
    const int result = IoReconnect(
        env, handle->connection,
        static_cast<int>(std::min<uint64_t>(left, static_cast<uint64_t>(kReopenLimitMs))));
    if (result == kIoSuccess || !ReopenMayRetry(result)) return result;
    const uint64_t now = OsTickMs();
    const uint64_t until = ReopenEnd(handle, start);
    if (now >= until) return result;
    if (now - tried < kReopenRetryPauseMs) {
      OsSleepMs(static_cast<uint32_t>(std::min(kReopenRetryPauseMs - (now - tried), until - now)));
    }
  }
}

}  // namespace

int ReopenLostLink(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (handle == nullptr || handle->connectionType != kIoKindTcp || handle->connection == nullptr) {
    return kPrintSuccess;
  }
  // Anything but a known loss (a closed handle, a busy read) goes on as before.
  if (IoCheckLink(handle->connection) != kIoError) return kPrintSuccess;
  // What the printer said before it went still counts: a job's end, a status.
  ReplyWaitContext drain{};
  drain.handle = handle;
  drain.env = env;
  DrainReplies(handle, &drain);
  // The jobs whose bytes went out on the old link end now: whatever the
  // printer had not printed went with it, and no end of theirs can follow.
  StartNewLinkEpoch(handle);
  // Those jobs report that the printer did not answer; the status says so
  // first, whoever finds the loss, so that the events agree with their
  // results. The link opened again brings the printer's own status back.
  if (EndSentJobs(handle, kPrintIoError) > 0) NotifyNoResponse(env, handle);
  const int reconnected = ReconnectUntilEnd(env, handle);
  if (reconnected != kIoSuccess) {
    log_trace(kEngineTag, kLogTraceInfo, handle, reconnected, "ReopenLostLink", kLogArgString,
              "Link lost.", kLogArgEnd);
    return kPrintIoError;
  }
  log_trace(kEngineTag, kLogTraceInfo, handle, 0, "ReopenLostLink", kLogArgString,
            "Link opened again.", kLogArgEnd);
  ForgetLinkState(handle);
  SetUpReopenedPrinter(env, handle);
  return kPrintSuccess;
}

int SendClearBuffer(PrintHandle_t* handle) {
  // What the printer held is gone: no later job end stands for it.
  StartNewLinkEpoch(handle);
  return SendWithTimeout(handle, kClearBuffer, sizeof kClearBuffer, kClearBufferWriteMs);
}

bool IsLineModel(PrintHandle_t* handle) {
  return handle != nullptr && handle->modelId.load() == kLineModelId;
}

int SendFlushBlock(PrintHandle_t* handle) {
  uint8_t* block = NewFlushBlock(kSmallFlushBlock);
  if (block == nullptr) {
    EngineErrorLine(kRecoverSource, __LINE__);
    return kPrintMemoryError;
  }
  const int result = SendWithTimeout(handle, block, kSmallFlushBlock, kFlushWriteMs);
  std::free(block);
  return result;
}

int WaitClearBufferReply(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (handle == nullptr) return kPrintParameterError;
  if (!KnownNonLineModel(handle)) return kPrintSuccess;
  return WaitClearReply(env, handle, kClearReplyWaitMs);
}

int FlushAndClearBuffer(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (handle == nullptr) return kPrintParameterError;
  uint8_t* block = NewFlushBlock(kLargeFlushBlock);
  if (block == nullptr) {
    EngineErrorLine(kRecoverSource, __LINE__);
    return kPrintMemoryError;
  }
  SendWithTimeout(handle, block, kLargeFlushBlock, kFlushWriteMs);
  int paused = 1;
  int result = PauseReceive(nullptr, handle, &paused);
  if (result != kPrintSuccess) {
    EngineErrorLine(kRecoverSource, __LINE__);
    std::free(block);
    return result;
  }
  result = SendClearBuffer(handle);
  if (result == kPrintSuccess && KnownNonLineModel(handle)) {
    result = WaitClearReply(env, handle, kClearReplyWaitMs);
  }
  if (paused == 0) {
    const int resumed = ResumeReceive(handle);
    if (resumed != kPrintSuccess) result = resumed;
  }
  std::free(block);
  return result;
}

int RecoverPrinter(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (handle == nullptr) return kPrintParameterError;
  if (IsLineModel(handle)) return SendFlushBlock(handle);
  int paused = 1;
  int result = PauseReceive(nullptr, handle, &paused);
  if (result != kPrintSuccess) {
    EngineErrorLine(kRecoverSource, __LINE__);
    return result;
  }
  result = SendClearBuffer(handle);
  if (result != kPrintSuccess) {
    if (paused == 0) ResumeReceive(handle);
    return result;
  }
  const int acknowledged = WaitClearBufferReply(env, handle);
  if (paused == 0) ResumeReceive(handle);
  if (acknowledged != kPrintSuccess) return FlushAndClearBuffer(env, handle);
  return kPrintSuccess;
}

int32_t EngineRecover(StepContext_t* context) {
  if (context == nullptr || context->handle == nullptr) return kPrintParameterError;
  PrintHandle_t* handle = context->handle;
  // Nothing to recover on a link that is gone; a new link starts clean.
  if (ReopenLostLink(context->env, handle) != kPrintSuccess) return kPrintFailure;
  RecoverTrace(handle, "Start.");
  StartNewLinkEpoch(handle);
  const int result = RecoverPrinter(context->env, handle);
  RecoverTrace(handle, "End.");
  return result == kPrintSuccess ? kPrintSuccess : kPrintFailure;
}

int32_t CheckAndRecover(StepContext_t* context) {
  if (context == nullptr || context->handle == nullptr) return kPrintParameterError;
  if (GetNeedRecover(context->handle) == 0) return kPrintSuccess;
  if (EngineRecover(context) != kPrintSuccess) return kPrintFailure;
  SetNeedRecover(context->handle, 0);
  return kPrintSuccess;
}

int RecoverPrinterRetry(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (handle == nullptr) return kPrintParameterError;
  uint8_t* block = NewFlushBlock(kLargeFlushBlock);
  if (block == nullptr) {
    EngineErrorLine(kRecoverSource, __LINE__);
    return kPrintMemoryError;
  }
  int result = kPrintSuccess;
  for (int pass = 0; pass < kRetryPasses; ++pass) {
    result = SendWithTimeout(handle, block, kLargeFlushBlock, kRetryFlushWriteMs);
    if (result != kPrintSuccess) break;
    int paused = 1;
    result = PauseReceive(nullptr, handle, &paused);
    if (result != kPrintSuccess) {
      EngineErrorLine(kRecoverSource, __LINE__);
      break;
    }
    result = SendClearBuffer(handle);
    if (result != kPrintSuccess) {
      if (paused == 0) ResumeReceive(handle);
      break;
    }
    if (KnownNonLineModel(handle)) {
      const bool last = pass == kRetryPasses - 1;
      result = WaitClearReply(env, handle, last ? kClearReplyWaitMs : kRetryShortWaitMs);
      if (!last && result == kPrintSuccess) {
        if (paused == 0) ResumeReceive(handle);
        break;
      }
    }
    if (paused == 0 && ResumeReceive(handle) != kPrintSuccess) {
      EngineErrorLine(kRecoverSource, __LINE__);
    }
  }
  std::free(block);
  return result;
}

int RunRecover(PrintHandle_t* handle) {
  if (handle == nullptr) return 0;
  StepContext_t context{};
  context.handle = handle;
  int32_t result = kPrintFailure;
  const int pushed =
      RunStandaloneStep(handle->queue, &context, EngineRecover, kRecoverStepName, &result);
  if (pushed != kPrintSuccess) result = pushed;
  if (result == kPrintSuccess) {
    SetNeedRecover(handle, 0);
    return 1;
  }
  NotifyNoResponse(nullptr, handle);
  UpdateJobStatus(handle);
  return 0;
}

int32_t CheckDMA(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  PrintHandle_t* handle = context->handle;
  if (handle == nullptr) {
    EngineErrorLine(kRecoverSource, __LINE__);
    return kPrintFailure;
  }
  int paused = 1;
  const int pause = PauseReceive(context, handle, &paused);
  if (pause != kPrintSuccess) return pause;
  uint8_t status[4] = {};
  const int query = GetRealtimeStatus(context->env, handle, status, 1, kDmaReplyWaitMs);
  if (query == kPrintSuccess) {
    if (context->online != nullptr) *context->online = (status[0] & 0x08) == 0 ? 1 : 0;
    if (context->noAnswer != nullptr) *context->noAnswer = 0;
  } else {
    const bool reachable = CheckReachable(handle) != 0;
    if (!reachable || query == kPrintIoError) {
      if (context->online != nullptr) *context->online = 0;
      if (context->noAnswer != nullptr) *context->noAnswer = 0;
    } else if (context->noAnswer != nullptr) {
      *context->noAnswer = 1;
    }
  }
  if (paused == 0 && ResumeReceive(handle) != kPrintSuccess) {
    EngineErrorLine(kRecoverSource, __LINE__);
  }
  return kPrintSuccess;
}

int CheckReachable(PrintHandle_t* handle) {
  if (handle == nullptr) return -1;
  switch (handle->connectionType) {
    case kIoKindTcp: {
      const char* address = handle->address;
      if (address == nullptr && handle->connection != nullptr) {
        address = handle->connection->address;
      }
      if (address == nullptr) return 0;
      return TiloIoKdpxCheckConnected(address) == kIoSuccess ? 1 : 0;
    }
    case kIoKindUsb: {
      int flag = 0;
      return TiloIoGetStatus(handle->connection, &flag) == kIoSuccess ? 1 : 0;
    }
    case kIoKindBluetooth:
      return -1;
    default:
      return 0;
  }
}

int SendInterruptRequest(PrintHandle_t* handle) {
  return SendWithTimeout(handle, kInterruptRequest, sizeof kInterruptRequest, kInterruptWriteMs);
}

int WaitInterruptReply(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (handle == nullptr) return kPrintParameterError;
  if (handle->interruptSupport.load() != 1 || handle->interruptAccepted.load() != 0) {
    return kPrintSuccess;
  }
  ReplyWaitContext context{};
  context.handle = handle;
  context.env = env;
  return ReceiveResponse(handle, kInterruptReplyWaitMs, &context, kWaitInterruptReply);
}

bool IsInterruptAccepted(PrintHandle_t* handle) {
  if (handle == nullptr) return true;
  if (handle->interruptSupport.load() != 1) return true;
  return handle->interruptAccepted.load() != 0;
}

int RunInterruptPrinting(TdcBackendEnv_t* env, PrintHandle_t* handle, int32_t timeoutMs) {
  if (handle == nullptr) return kPrintParameterError;
  if (handle->interruptSupport.load() != 1) return kPrintSuccess;
  const uint64_t start = OsTickMs();
  handle->interruptAccepted = 0;
  for (int pass = 0;; ++pass) {
    if (IsInterruptAccepted(handle)) return kPrintSuccess;
    if (OsTickMs() - start >= static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs)) {
      return kPrintTimeout;
    }
    int paused = 1;
    if (pass > 0) {
      int result = PauseReceive(nullptr, handle, &paused);
      if (result != kPrintSuccess) {
        EngineErrorLine(kInterruptSource, __LINE__);
        return result;
      }
      const bool cleared = SendClearBuffer(handle) == kPrintSuccess;
      if (cleared) WaitClearBufferReply(env, handle);
      if (paused == 0) {
        result = ResumeReceive(handle);
        if (result != kPrintSuccess) {
          EngineErrorLine(kInterruptSource, __LINE__);
          return result;
        }
      }
      if (!cleared) return kPrintIoError;
    }
    if (PauseReceive(nullptr, handle, &paused) != kPrintSuccess) {
      EngineErrorLine(kInterruptSource, __LINE__);
      return kPrintIoError;
    }
    bool failed = SendInterruptRequest(handle) != kPrintSuccess;
    if (!failed) failed = WaitInterruptReply(env, handle) != kPrintSuccess;
    if (paused == 0 && ResumeReceive(handle) != kPrintSuccess) {
      EngineErrorLine(kInterruptSource, __LINE__);
      return kPrintIoError;
    }
    if (failed) return kPrintIoError;
  }
}

}  // namespace tilo2::core::engine
