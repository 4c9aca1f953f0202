#pragma once
// The UDP finder: finds network printers by the two discovery queries sent to
// a broadcast address on port 3289, repeated every 10 s, and keeps one row per
// replying IPv4 address. Start, poll and stop run under the discovery engine's
// lock, so they never overlap; the receive thread and a poll share a mutex.
//
// Its start and poll are declared with the other finders in finder_bridge.h:
// the start answers kIoSuccess, kIoParameterError (null text, 32
// characters or more, no IPv4 address in it), kIoOutOfMemory,
// kIoIllegalState (running already) or kIoFailure; the poll hands out the complete rows
// (name and MAC known), owned by the finder until the next poll or the stop.

#include "foundation/layer_namespaces.h"
#include "io/finder_bridge.h"

namespace tilo2::core::io {

// Stops the receive thread (within 200 ms) and frees the table and the last
// poll's arrays: kIoSuccess, or kIoIllegalState when not running.
int TiloIoUdpStopDiscovery();

}  // namespace tilo2::core::io
