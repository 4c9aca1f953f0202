#pragma once
// Counts the client's running threads, so tests can see that every thread a
// connection, a request or a monitor started has ended.

#include <atomic>
#include <cstdint>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::service {

std::atomic<int32_t>& LiveThreads();

// Held by a thread of the client for its whole run.
class LiveThread {
 public:
  LiveThread() { LiveThreads().fetch_add(1); }
  ~LiveThread() { LiveThreads().fetch_sub(1); }
  LiveThread(const LiveThread&) = delete;
  LiveThread& operator=(const LiveThread&) = delete;
};

}  // namespace tilo2::core::service
