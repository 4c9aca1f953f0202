#include "runtime/bluetooth_pairing.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "hal/hal.h"
#include "orvik/tilo2/exceptions.h"
#include "runtime/run_async.h"

namespace tilo2::core::runtime {

namespace {

using ::Orvik::Tilo::Tilo2::IAsyncAction;
using ::Orvik::Tilo::Tilo2::IAsyncOperation;
using ::Orvik::Tilo::Tilo2::RuntimeException;
using ::Orvik::Tilo::Tilo2::String;

// The hardware access layer's two exceptions as the runtime's: its HRESULT
// stays (the check's filter maps a foreign one to its own error number), and a
// cancelled call, which nobody here asked for, reads as an aborted one.
template <class Call>
auto CallHal(const char* what, Call call) {
  try {
    return call();
  } catch (const hal::Error& e) {
    throw RuntimeException(e.hresult(), std::string(what) + " failed: " + e.what());
  } catch (const hal::Cancelled&) {
    throw RuntimeException(hal::kHrAbort, std::string(what) + " was cancelled");
  }
}

// The pairings as the hardware access layer lists them: the serial-port
// services of paired devices, each with its device's address.
class HalBluetoothPairing final : public IBluetoothPairing {
 public:
  IAsyncOperation<std::vector<PairedSerialPortDevice>> FindPairedSerialPortDevices() override {
    return RunAsync([] {
      const std::vector<hal::DeviceRecord> records = CallHal("Bluetooth device query", [] {
        return hal::FindAll(hal::Selector::BluetoothSerialPort(), {hal::kKeyBluetoothAddress});
      });
      std::vector<PairedSerialPortDevice> devices;
      devices.reserve(records.size());
      for (const hal::DeviceRecord& record : records) {
        const auto address = record.properties.find(hal::kKeyBluetoothAddress);
        // A service whose address the system could not tell is no target's
        // device; it must not fail the look-up of the others.
        if (address == record.properties.end()) continue;
        devices.push_back({String(record.id), String(address->second)});
      }
      return devices;
    });
  }

  IAsyncAction OpenSerialService(const String& id) override {
    return RunAsync([id = id.utf8()] {
      const std::optional<hal::RfcommService> service = CallHal(
          "Bluetooth serial-port service look-up", [&] { return hal::GetRfcommService(id); });
      if (!service) {
        throw RuntimeException(hal::kHrNotFound, "no Bluetooth serial-port service " + id);
      }
    });
  }
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<IBluetoothPairing> service;
};

Installed& Current() {
  static auto* installed = new Installed();  // never destroyed: a pool task may still ask
  return *installed;
}

}  // namespace

std::shared_ptr<IBluetoothPairing> BluetoothPairing() {
  Installed& installed = Current();
  std::lock_guard<std::mutex> lock(installed.mutex);
  if (!installed.service) installed.service = std::make_shared<HalBluetoothPairing>();
  return installed.service;
}

void SetBluetoothPairing(std::shared_ptr<IBluetoothPairing> service) {
  Installed& installed = Current();
  std::shared_ptr<IBluetoothPairing> previous;  // released outside the lock
  std::lock_guard<std::mutex> lock(installed.mutex);
  previous = std::move(installed.service);
  installed.service = std::move(service);
}

}  // namespace tilo2::core::runtime
