#pragma once
// Where tests reach into the print engine. Product code never calls these.

#include <cstddef>
#include <cstdint>

#include "engine/job_wait.h"
#include "engine/step_context.h"
#include "foundation/layer_namespaces.h"
#include "foundation/platform.h"

namespace tilo2::core::engine {

// Sets the id the next wait object's search starts after, so tests reach the
// wrap of the 32-bit ids without creating four billion objects.
void EngineSetLastWaitId(uint32_t id);
// Threads inside WaitForWaitObject for the id (0 for an unknown id), so a
// test can act once a waiter is really waiting.
int EngineWaitObjectWaiters(uint64_t id);

// Replaces platform_thread_create for the threads of the job waits, the
// status monitor and the request queues; null restores it.
using EngineThreadCreate = int (*)(PlatformThread_t* out, OsThreadEntry entry, void* argument);
void EngineSetThreadCreate(EngineThreadCreate create);

// The step every chain starts with ("CheckAndRecover"; CheckAndRecover until a
// test sets another); null runs nothing. Tests put a recording step there and
// put CheckAndRecover back afterwards.
void EngineSetCheckAndRecoverStep(StepFunc step);

// Called on the job-wait thread with the job's id and result just before the
// result callback of a print job, so that a test can tell which job a result
// belongs to; null turns it off.
using EngineJobResultHook = void (*)(const PrintHandle_t* handle, const char* jobId, int32_t code);
void EngineSetJobResultHook(EngineJobResultHook hook);

// The limit of a hybrid eject (it takes no timeout), counted from its call;
// 0 restores the default of 10000 ms.
void EngineSetEjectLimit(int32_t milliseconds);

// Allocation of the builder operations' own blocks (decoded barcode and
// symbol data, shifted images, raster output); null restores malloc. Blocks
// are released with free().
using EngineAllocFn = void* (*)(size_t size);
void EngineSetBuilderAllocator(EngineAllocFn alloc);

// A record of a job already started (its "sent" mark to come), with its done
// wait object, appended under the job-list lock as the engine's own records
// are, so it holds the exit as they do; the handle's job-wait thread, started
// with the first record, waits for it. Null on failure. Timeouts are 0 to
// 600000 ms and count from the job's "sent" mark (MarkJobSent).
JobWait_t* AddJobWait(TdcBackendEnv_t* env, PrintHandle_t* handle, const char jobId[kJobIdLength],
                      int32_t timeoutMs, int32_t kind, int32_t method = 0);
// Only makes such a record: it is not appended and holds no exit; the caller
// holds the job-list lock and appends it before releasing it, and the
// thread removes it from the list. kPrintSuccess; kPrintParameterError for a
// bad argument; kPrintMemoryError out of memory; kPrintFailure when a wait
// object or the handle's job-wait thread cannot be created.
int CreateJobWait(TdcBackendEnv_t* env, PrintHandle_t* handle, const char jobId[kJobIdLength],
                  int32_t timeoutMs, int32_t kind, JobWait_t** out, int32_t method = 0);

}  // namespace tilo2::core::engine
