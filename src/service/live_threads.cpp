/*
 * Keeps one process-wide thread counter, created on first use, which LiveThread raises and lowers.
 */
#include "service/live_threads.h"

#include "service/test_hooks.h"

namespace tilo2::core::service {

std::atomic<int32_t>& LiveThreads() {
  static std::atomic<int32_t> count{0};
  return count;
}

int32_t LiveThreadCount() { return LiveThreads().load(); }

}  // namespace tilo2::core::service
