#include "engine/display_chain.h"

#include <cstring>

#include "encoding/builder/cmd_buffer.h"
#include "encoding/display/dsp_cmd_handle.h"
#include "engine/engine_log.h"
#include "engine/exchange.h"
#include "engine/job_id.h"
#include "engine/job_wait.h"
#include "engine/print_result.h"
#include "engine/recovery.h"
#include "engine/request_queue.h"
#include "engine/send_chain.h"

namespace tilo2::core::engine {

namespace {

constexpr const char* kDisplayInitName = "Init_SendDisplay_Cmd";
constexpr const char* kDisplaySendName = "SendDisplay_Cmd";
constexpr const char* kDisplayExitName = "Exit_SendDisplay_Cmd";

// DspCmdBuild's answers.
constexpr int kBuildParameterError = 1;
constexpr int kBuildMemoryError = 3;
constexpr int kBuildWindowError = 4;

// Print jobs still waiting for their end hold a display job back: with two
// jobs allowed at once (reorder mode 1) one of them may be out.
bool PrintJobsInTheWay(const PrintHandle_t* handle) {
  const int32_t allowed = handle->queue->reorderMode.load() == 1 ? 1 : 0;
  return OutstandingJobs(handle) > allowed;
}

int BuildResult(int built) {
  switch (built) {
    case 0:
      return kPrintSuccess;
    case kBuildParameterError:
      return kPrintParameterError;
    case kBuildMemoryError:
      EngineErrorLine(kSendReceiveSource, __LINE__);
      return kPrintMemoryError;
    case kBuildWindowError:
      return kPrintDisplayWindowError;
    default:
      EngineErrorLine(kSendReceiveSource, __LINE__);
      return kPrintFailure;
  }
}

int InitJob(StepContext_t* context) {
  if (context->handle == nullptr || context->jobHandle == nullptr) {
    return kPrintParameterError;
  }
  // The job's record is taken first, so that every later failure reaches the
  // display result callback through the Exit step.
  char jobId[kJobIdLength];
  if (!StartChainJob(context, kJobKindDisplay, jobId)) return kPrintTimeout;
  if (!CheckHandleList(context->jobHandle)) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintParameterError;
  }
  DspCmdHandle_t* builder =
      context->displayBuilder != nullptr ? context->displayBuilder->builder : nullptr;
  if (!DisplayCmdValid(builder)) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintFailure;
  }
  std::memcpy(builder->processId, jobId, kJobIdLength);
  // The build keeps a frame made earlier, and with it that job's id: the
  // printer must be asked for this job's end.
  CmdBufferClearTrailer(&builder->cmdBuffer);
  CmdData_t* built = nullptr;
  const int result = BuildResult(DspCmdBuild(builder, &built));
  if (result != kPrintSuccess) return result;
  TakeBuiltData(context, built);
  return kPrintSuccess;
}

int SendDisplayJob(StepContext_t* context) {
  // An empty job writes nothing.
  if (context->sendData == nullptr || context->sendLength <= 0) return kPrintSuccess;
  // A link the printer dropped is opened again first, as a print job's check
  // does; a printer that is not back takes nothing, and the job ends at once.
  if (ReopenLostLink(context->env, context->handle) != kPrintSuccess) return kPrintIoError;
  int32_t left = 0;
  if (!ClaimJobSend(context, &left)) return kPrintTimeout;
  const int sent = SendCommandData(nullptr, context->handle, context->sendData,
                                   static_cast<size_t>(context->sendLength), left);
  return sent == kPrintSuccess ? kPrintSuccess : kPrintIoError;
}

// The Exit step of a chain whose send step could not be queued.
int32_t ExitIncompleteDisplayChain(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  if (context->stepResult == kPrintSuccess) context->stepResult = kPrintFailure;
  return ExitSendDisplayCmd(context);
}

// No Check step: the display job goes out whatever the printer's state.
constexpr JobChainSteps kDisplayJobChain = {
    {InitSendDisplayCmd, kDisplayInitName},
    {nullptr, nullptr},
    {SendDisplayCmd, kDisplaySendName},
    {ExitSendDisplayCmd, kDisplayExitName},
    {ExitIncompleteDisplayChain, kDisplayExitName},
    kJobKindDisplay,
    0,
};

}  // namespace

int QueueSendDisplay(TdcBackendEnv_t* env, PrintHandle_t* handle, DisplayBuilder_t* builder) {
  if (builder == nullptr) return kPrintParameterError;
  if (!CheckHandleList(handle)) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintParameterError;
  }
  if (handle->connection == nullptr || handle->queue == nullptr) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintIllegalState;
  }
  if (PrintJobsInTheWay(handle)) {
    EngineErrorLine(kSendReceiveSource, __LINE__);
    return kPrintIllegalState;
  }
  StepContext_t context{};
  context.env = env;
  context.handle = handle;
  context.jobHandle = handle;
  context.displayBuilder = builder;
  context.timeoutMs = kDisplayJobTimeoutMs;
  context.printJob = 1;
  return QueueJobChain(&context, kDisplayJobChain);
}

int32_t InitSendDisplayCmd(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  return Finish(context, InitJob(context));
}

int32_t SendDisplayCmd(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  return Finish(context, SendDisplayJob(context));
}

int32_t ExitSendDisplayCmd(StepContext_t* context) {
  // An empty job ends here with 0; a failed one ends with the chain result.
  return ExitJobChain(context, nullptr);
}

int TiloSendDisplayData(TdcBackendEnv_t* env, PrintHandle_t* handle, DisplayBuilder_t* builder) {
  if (handle == nullptr || builder == nullptr) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  if (const int checked = CheckOpenHandle(handle); checked != kPrintSuccess) return checked;
  const int queued = QueueSendDisplay(env, handle, builder);
  if (queued == kPrintFailure) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintMemoryError;
  }
  return queued;
}

}  // namespace tilo2::core::engine
