#pragma once
// The chain of one customer display job (Init, send and Exit steps), sent
// through the printer's connection, and its public entry point.

#include "engine/builder_records.h"
#include "engine/print_handle.h"
#include "engine/step_context.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::engine {

// Every display job waits this long for its job end.
inline constexpr int32_t kDisplayJobTimeoutMs = 10000;

// Queues the job's chain on a private copy of the builder and returns at once:
// kPrintSuccess queued; kPrintParameterError without builder or for a dead
// handle; kPrintIllegalState for a handle without
// connection or queue, or while print jobs are outstanding (two or more when
// two jobs may run at once, else one); kPrintMemoryError when the copy
// fails; kPrintFailure when a
// request cannot be queued. The result arrives through the display result
// callback.
int QueueSendDisplay(TdcBackendEnv_t* env, PrintHandle_t* handle, DisplayBuilder_t* builder);

int32_t InitSendDisplayCmd(StepContext_t* context);  // "Init_SendDisplay_Cmd"
int32_t SendDisplayCmd(StepContext_t* context);      // "SendDisplay_Cmd"
int32_t ExitSendDisplayCmd(StepContext_t* context);  // "Exit_SendDisplay_Cmd"

// kPrintParameterError for a null handle or builder; QueueSendDisplay's
// kPrintParameterError, kPrintMemoryError and kPrintIllegalState as
// they are; kPrintMemoryError when a request cannot be queued;
// kPrintSuccess once queued.
int TiloSendDisplayData(TdcBackendEnv_t* env, PrintHandle_t* handle, DisplayBuilder_t* builder);

}  // namespace tilo2::core::engine
