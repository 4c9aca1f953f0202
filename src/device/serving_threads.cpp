/*
 * Works out which threads would serve a record's wait. ServingThreadsOf takes that set when an
 * operation starts, and IsServingThread later tests the calling thread against it.
 */
#include "device/serving_threads.h"

#include "device/client.h"
#include "device/device_types.h"
#include "engine/job_wait.h"
#include "engine/request_queue.h"
#include "engine/status_monitor.h"
#include "foundation/platform.h"

namespace tilo2::core::device {

ServingThreadSet ServingThreadsOf(const PrintHandle_t* direct, bool service) {
  // A closed record with no service handle gets an empty set, so IsServingThread answers false.
  if (direct == nullptr) return service ? ServiceServingThreads() : ServingThreadSet{};
  ServingThreadSet threads{.handle = direct};
  // This leaves 0 when there is no queue, and IsServingThread reads 0 as no queue thread.
  if (direct->queue != nullptr) threads.queueThread = direct->queue->threadId.load();
  return threads;
}

bool IsServingThread(const ServingThreadSet& threads) {
  if (threads.serviceReceive && Client().OnReceiveThread()) return true;
  if (threads.handle == nullptr) return false;
  if (threads.queueThread != 0 && threads.queueThread == OsThreadSelfId()) return true;
  return IsMonitorThread(threads.handle) || IsJobWaitThread(threads.handle);
}

}  // namespace tilo2::core::device
