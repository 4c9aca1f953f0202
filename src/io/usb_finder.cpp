// The USB finder: the maker's printers, listed under their instance ids.

#include "io/device_finder.h"
#include "io/io_types.h"

namespace tilo2::core::io {

namespace {

constexpr const char* kUsbFinderSource = "core\\tiloprint\\MobileIO\\OrvikUsbFinder";

}  // namespace

// The filter and the record selector go to StartWatching, and each record reported is handed to
// OnDevice; Stop passes the same source tuple as Start.
void OrvikUsbFinder::Start(const std::string& filter) {
  StartWatching(filter, hal::Selector::UsbPrinter(), {kUsbFinderSource, 36, 59, 116, 125},
                &OrvikUsbFinder::OnDevice);
}

void OrvikUsbFinder::Stop() { StopWatching({kUsbFinderSource, 36, 59, 116, 125}); }

void OrvikUsbFinder::OnDevice(OrvikDeviceFinder& finder, const hal::DeviceRecord& record) {
  const auto address = record.properties.find(hal::kKeyDeviceInstanceId);
  const auto name = record.properties.find(hal::kKeyItemNameDisplay);
  // A record missing either the instance id or the display name is skipped. The instance id
  // becomes the device's address, which OrvikUsbIo::Open later matches, and no MAC is given.
  if (address == record.properties.end() || name == record.properties.end()) return;
  finder.AddOrUpdateDevice(kIoTypeUsb, name->second, address->second, std::string());
}

}  // namespace tilo2::core::io
