#pragma once
// Where tests reach into the device layer. Product code never calls these.

#include <cstddef>
#include <cstdint>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::service {
struct ServiceClient;
}  // namespace tilo2::core::service

namespace tilo2::core::device {

// The device-service client the layer calls from now on; returns the one it
// replaces, so a test can restore it. Null installs the real client. Calls
// already running finish on the client they started with.
const ServiceClient* SetServiceClient(const ServiceClient* client);

// The allocation behind every command-list node; tests swap it to fail on
// purpose. Null restores malloc.
using CommandAllocFn = void* (*)(size_t size);
void SetCommandAllocator(CommandAllocFn alloc);

// The next count connection-listener adds fail as if out of memory.
void FailListenerAdds(int count);

// The device-service queries discovery makes for every plain network printer
// it finds. getDeviceList returns once the request is under way and answers
// later through OnDeviceListResult (device/discovery_engine.h), from any
// thread, with the same host, name and mac; stopFd becomes readable when the
// discovery stops, and a query still starting then should give up at once.
// getSystemPortList blocks and writes {plain port, TLS port}. The defaults ask
// the client in force (SetServiceClient).
struct DeviceListOps {
  int (*getDeviceList)(const char* host, const char* name, const char* mac, int stopFd);
  int (*getSystemPortList)(const char* host, int32_t* ports);
};
// Null restores the real queries. The table is read when a query starts, so it
// must outlive every discovery that may use it.
void SetDeviceListOps(const DeviceListOps* ops);

}  // namespace tilo2::core::device
