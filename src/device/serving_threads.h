#pragma once
// The threads that would serve a wait for a record's operation: a wait on one
// of them would wait for itself. Taken when the operation starts and asked on
// the thread that waits, so the answer holds whichever thread started it.

#include <cstdint>

#include "engine/print_handle.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

struct ServingThreadSet {
  // Every receive thread of the device-service client: a handler running on
  // one keeps its host's replies from being read. Which host a thread reads
  // is not told apart, so every receive thread counts.
  bool serviceReceive = false;
  // A direct connection's own threads: its queue thread (by id) and its
  // monitor and job-wait threads (which carry the handle; compared, never
  // followed, so a closed handle is no harm).
  const PrintHandle_t* handle = nullptr;
  uint32_t queueThread = 0;
};

// Those of a record connected directly through `direct` (its queue, monitor
// and job-wait threads), else, when it holds a device-service handle
// (`service`), the service's receive threads; none for a closed record.
// Reads the handle's queue: called while the record holds it.
ServingThreadSet ServingThreadsOf(const PrintHandle_t* direct, bool service);
// The service's receive threads alone.
inline ServingThreadSet ServiceServingThreads() { return {.serviceReceive = true}; }
// Whether the calling thread is one of them.
bool IsServingThread(const ServingThreadSet& threads);

}  // namespace tilo2::core::device
