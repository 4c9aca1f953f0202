#pragma once
// The device layer calls the device-service client only through Client(), so a
// test can put a scripted client in its place (SetServiceClient).

#include "foundation/layer_namespaces.h"
#include "service/reply_codes.h"
#include "service/service_client.h"

namespace tilo2::core::device {

// The client in force: the real one unless a test installed another.
const ServiceClient& Client();

// An app's close of a device-service handle ends the handle's jobs still
// waiting for their results with kClientErrPort, raising their results on the
// caller's thread: called with no lock of this layer held.
inline void EndServiceJobs(const void* handle) {
  if (handle != nullptr && Client().EndDeviceJobs != nullptr)
    Client().EndDeviceJobs(handle, kClientErrPort);
}
// Whether jobs of the handle still wait (a send came after EndServiceJobs).
inline bool ServiceJobsWaiting(const void* handle) {
  return handle != nullptr && Client().DeviceJobCount != nullptr &&
         Client().DeviceJobCount(handle) > 0;
}
// How often a close lets go of its operation lock to end such late jobs
// before it ends them under the lock.
inline constexpr int kJobEndTries = 8;

}  // namespace tilo2::core::device
