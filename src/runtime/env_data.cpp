/*
 * Decides whether the machine counts as virtual from the cached device information, and builds the
 * zeroed environment record with that flag.
 */
#include "runtime/env_data.h"

#include "runtime/device_information.h"

namespace tilo2::core::runtime::CommonUtils {

namespace {

constexpr char kVirtualProductName[] = "Virtual";

}  // namespace

bool IsVirtualMachine() noexcept {
  try {
    const std::shared_ptr<const DeviceInformation> information = GetDeviceInformation();
    return information != nullptr && information->systemProductName == kVirtualProductName;
  } catch (...) {
    // Any exception from the read, an allocation failure say, reports a physical machine.
    return false;
  }
}

std::shared_ptr<TdcEnvData_t> CreateEnvData() {
  auto record = std::make_shared<TdcEnvData_t>();  // value-initialised: every field zero
  record->isVirtual = IsVirtualMachine() ? 1 : 0;
  return record;
}

}  // namespace tilo2::core::runtime::CommonUtils
