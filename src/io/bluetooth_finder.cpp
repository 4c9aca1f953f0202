// The Bluetooth finder: serial-port services of paired devices, listed under
// the address of the device that offers them.

#include <atomic>

#include "foundation/thread_start.h"
#include "io/device_finder.h"
#include "io/device_text.h"
#include "io/io_types.h"

namespace tilo2::core::io {

namespace {

// Passed with the same four numbers by both Start and Stop, so StopWatching names exactly what
// StartWatching began.
constexpr const char* kBtFinderSource = "core\\tiloprint\\MobileIO\\OrvikBluetoothFinder";
constexpr uint64_t kParentNameVersion = 0x000A000038390000ull;  // 10.0.14393.0

// Counts address lookups started and not yet finished. It goes up before a thread is started and
// down once on each path: by the thread at its end, or here when starting failed or threw.
std::atomic<int> g_lookupsRunning{0};

// The first place where token starts with at least one more character after it.
size_t FindWithTail(const std::string& text, const std::string& token) {
  // A token that ends the text counts as not found: for "#RFCOMM" at the very end, at plus the
  // token's size equals the text's size.
  const size_t at = text.find(token);
  if (at == std::string::npos || at + token.size() >= text.size()) return std::string::npos;
  return at;
}

}  // namespace

int IoBtAddressLookupsRunning() { return g_lookupsRunning; }

void OrvikBluetoothFinder::Start(const std::string& filter) {
  StartWatching(filter, hal::Selector::BluetoothSerialPort(), {kBtFinderSource, 56, 75, 140, 149},
                &OrvikBluetoothFinder::OnDevice);
}

void OrvikBluetoothFinder::Stop() { StopWatching({kBtFinderSource, 56, 75, 140, 149}); }

std::string OrvikBluetoothFinder::resolveDeviceName(const std::string& deviceId,
                                                    const std::string& name) {
  // Older systems keep the given name. Only systems at or above kParentNameVersion ask the parent
  // device for its display name.
  if (hal::TiloIoGetOsVersion() < kParentNameVersion) return name;
  try {
    const size_t device = FindWithTail(deviceId, "Bluetooth#");
    if (device == std::string::npos) return name;
    const size_t service = FindWithTail(deviceId, "#RFCOMM");
    // The parent runs from "Bluetooth#" to "#RFCOMM", or to the end when that marker is missing or
    // comes before it.
    const std::string parent = service == std::string::npos || service < device
                                   ? deviceId.substr(device)
                                   : deviceId.substr(device, service - device);
    const auto record = hal::CreateFromId(parent, {hal::kKeyItemNameDisplay});
    if (!record) return name;
    const auto it = record->properties.find(hal::kKeyItemNameDisplay);
    return it != record->properties.end() ? it->second : name;
  } catch (...) {
    return name;
  }
}

void OrvikBluetoothFinder::queryDeviceAddress(const std::string& deviceId,
                                              const std::string& name) {
  // The thread holds only a weak reference, so it never keeps the finder alive.
  const std::weak_ptr<OrvikDeviceFinder> weak = weak_from_this();
  ++g_lookupsRunning;
  try {
    // deviceId and name are captured by value, because the caller's strings may be gone before the
    // thread runs.
    const bool started = StartDetachedThread("tilo2-bt-lookup", [weak, deviceId, name] {
      try {
        const auto record = hal::CreateFromId(deviceId, {hal::kKeyBluetoothAddress});
        if (record) {
          const auto it = record->properties.find(hal::kKeyBluetoothAddress);
          if (it != record->properties.end()) {
            const auto address = formatBluetoothAddress(AsciiUpper(it->second));
            // The finder may be gone by now (stopped and released): then the
            // result goes nowhere.
            if (address) {
              if (const auto finder = weak.lock()) {
                finder->AddOrUpdateDevice(kIoTypeBluetooth, name, *address, std::string());
              }
            }
          }
        }
      } catch (...) {
      }
      --g_lookupsRunning;
    });
    // The thread never ran, so its decrement is undone here.
    if (!started) --g_lookupsRunning;
  } catch (...) {
    --g_lookupsRunning;
  }
}

// Records without a display name are skipped. A device is added only later, from the lookup
// thread, once its address is known.
void OrvikBluetoothFinder::OnDevice(OrvikDeviceFinder& finder, const hal::DeviceRecord& record) {
  const auto it = record.properties.find(hal::kKeyItemNameDisplay);
  if (it == record.properties.end()) return;
  const std::string name = resolveDeviceName(record.id, it->second);
  static_cast<OrvikBluetoothFinder&>(finder).queryDeviceAddress(record.id, name);
}

}  // namespace tilo2::core::io
