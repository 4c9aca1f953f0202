#include "device/serving_threads.h"

#include "device/client.h"
#include "device/device_types.h"
#include "engine/job_wait.h"
#include "engine/request_queue.h"
#include "engine/status_monitor.h"
#include "foundation/platform.h"

namespace tilo2::core {

TdcServingThreads TdcServingThreadsOf(int32_t mode, const void* handle) {
  if (handle == nullptr) return {};
  if (mode == TDC_MODE_SERVICE) return TdcServiceServingThreads();
  if (mode != TDC_MODE_DIRECT) return {};
  const auto* print = static_cast<const PrintHandle_t*>(handle);
  TdcServingThreads threads{.handle = print};
  if (print->queue != nullptr) threads.queueThread = print->queue->threadId.load();
  return threads;
}

bool TdcIsServingThread(const TdcServingThreads& threads) {
  if (threads.serviceReceive && Client().OnReceiveThread()) return true;
  if (threads.handle == nullptr) return false;
  if (threads.queueThread != 0 && threads.queueThread == platform_thread_self_id()) return true;
  return IsMonitorThread(threads.handle) || IsJobWaitThread(threads.handle);
}

}  // namespace tilo2::core
