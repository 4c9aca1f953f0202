#pragma once
// Where tests reach into the print engine. Product code never calls these.

#include <cstddef>
#include <cstdint>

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

}  // namespace tilo2::core::engine
