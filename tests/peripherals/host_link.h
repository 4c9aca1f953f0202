#pragma once
// The library's connection to the service emulator on io_test::address(n),
// for the peripherals tests that look at the link under the public API.

#include "../io/io_test_support.h"
#include "foundation/lock_guard.h"
#include "service/host_connection.h"

namespace device_kinds {

// The host's connection of the emulator on address n; null when there is none.
inline ::tilo2::core::ConnectionRef HostConnection(int n) {
  return ::tilo2::core::TdevFindConnection(io_test::address(n).c_str());
}

// Whether a sender holds the host connection's send lock now.
inline bool SendLockHeld(int n) {
  auto c = HostConnection(n);
  if (c == nullptr) return false;
  ::tilo2::core::LockGuard guard(c->sendLock, ::tilo2::core::LockGuard::kTry);
  return !guard;
}

}  // namespace device_kinds
