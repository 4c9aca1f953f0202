/*
 * Clears the hybrid printer's buffer while receiving is paused, waits up to 500 ms for the
 * printer's acknowledgement, and offers that step as a queued standalone run. The queue wrapper
 * builds a StepContext_t from env and handle and passes InitiaizeHybridPrinter to
 * RunStandaloneStep.
 */
#include "engine/hybrid_steps.h"

#include "engine/engine_log.h"
#include "engine/exchange.h"
#include "engine/print_result.h"
#include "engine/recovery.h"
#include "engine/request_queue.h"

namespace tilo2::core::engine {

namespace {

constexpr int32_t kInitClearReplyWaitMs = 500;

}  // namespace

int32_t InitiaizeHybridPrinter(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  PrintHandle_t* handle = context->handle;
  if (handle == nullptr) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintFailure;
  }
  int paused = 1;
  // paused starts at 1, so receiving is resumed below only when PauseReceive leaves it at 0. If
  // PauseReceive fails, the function returns before anything is written.
  int result = PauseReceive(context, handle, &paused);
  if (result != kPrintSuccess) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return result;
  }
  result = SendClearBuffer(handle);
  if (result != kPrintSuccess) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    if (paused == 0) ResumeReceive(handle);
    return result;
  }
  ReplyWaitContext reply{};
  reply.handle = handle;
  reply.env = context->env;
  // The reply context carries handle and env. ReceiveResponse waits at most kInitClearReplyWaitMs
  // for the kWaitClearReply answer.
  result = ReceiveResponse(handle, kInitClearReplyWaitMs, &reply, kWaitClearReply);
  if (result == kPrintTimeout) {
    // A printer that does not acknowledge the clear is not a failure here.
    EngineErrorLine(kSendReceiveSource, __LINE__);
    result = kPrintSuccess;
  }
  // A failed resume is only logged, and the result of the clear stands.
  if (paused == 0 && ResumeReceive(handle) != kPrintSuccess) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
  }
  return result;
}

int QueueInitiaizeHybridPrinter(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (handle == nullptr) return kPrintParameterError;
  StepContext_t context{};
  context.handle = handle;
  context.env = env;
  int32_t result = 0;
  const int pushed = RunStandaloneStep(handle->queue, &context, InitiaizeHybridPrinter,
                                       "InitiaizeHybridPrinter", &result);
  // On the queue's own thread the wait is refused (7) rather than deadlocked.
  if (pushed == kPrintBusy) return pushed;
  // Any other push outcome, and whatever the step left in result, gives kPrintSuccess.
  return kPrintSuccess;
}

}  // namespace tilo2::core::engine
