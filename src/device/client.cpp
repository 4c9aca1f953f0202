#include "device/client.h"

#include <atomic>

#include "device/test_hooks.h"

namespace tilo2::core::device {

namespace {
// Constant-initialised, so a test's static constructor may install its client
// before any other code runs.
constinit std::atomic<const ServiceClient*> g_client{&kRealServiceClient};
}  // namespace

const ServiceClient& Client() { return *g_client.load(std::memory_order_acquire); }

const ServiceClient* SetServiceClient(const ServiceClient* client) {
  return g_client.exchange(client != nullptr ? client : &kRealServiceClient,
                           std::memory_order_acq_rel);
}

}  // namespace tilo2::core::device
