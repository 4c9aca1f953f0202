#pragma once
// The device layer calls the device-service client only through Client(), so a
// test can put a scripted client in its place (TdcSetServiceClient).

#include "service/service_client.h"

namespace tilo2::core {

// The client in force: the real one unless a test installed another.
const ServiceClient& Client();

}  // namespace tilo2::core
