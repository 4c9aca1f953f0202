#pragma once
// What the bridge keeps per connection, and its exception guard; for the
// bridge itself and its tests.

#include <memory>
#include <new>

#include "foundation/layer_namespaces.h"
#include "io/device_errors.h"
#include "io/device_io.h"
#include "io/io_types.h"

namespace tilo2::core::io {

// Shared ownership of one device object; owned by the connection record.
struct IoHolder {
  std::shared_ptr<OrvikDeviceIo> device;
};

// Runs a device operation and turns whatever it throws into a result code.
template <class Operation>
int IoGuarded(bool open, Operation&& operation) noexcept {
  try {
    operation();
    return kIoSuccess;
  } catch (const hal::Cancelled&) {
    return open ? kIoConnectError : kIoError;
  } catch (const hal::Error& error) {
    if (open && error.hresult() == hal::kHrAccessDenied) return kIoConnectError;
    return TiloIoHresultToResult(error.hresult());
  } catch (const std::bad_alloc&) {
    return kIoOutOfMemory;
  } catch (...) {
    return kIoFailure;
  }
}

}  // namespace tilo2::core::io
