/*
 * Opens a USB printer by matching an address against the instance ids of the listed USB printers,
 * keeps the device under deviceLock_, and answers control and status requests with vendor control
 * transfers. Device() hands out a shared copy, so a request keeps the device alive while
 * ReleaseTransport swaps it out. Failures are thrown as io results and handed to ObserveException.
 */
#include "io/usb_io.h"

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "io/device_errors.h"
#include "io/device_text.h"
#include "io/io_types.h"

namespace tilo2::core::io {

namespace {

constexpr const char* kUsbIoSource = "core\\tiloprint\\MobileIO\\OrvikUsbIo";

[[noreturn]] void FailAt(int line, int result) {
  log_error_line("ERROR", kUsbIoSource, line);
  ThrowIoResult(result);
}

}  // namespace

OrvikUsbIo::OrvikUsbIo() { platform_mutex_init(&deviceLock_); }

// Close may throw; swallowing it here lets the mutex still be destroyed.
OrvikUsbIo::~OrvikUsbIo() {
  try {
    Close();
  } catch (...) {
  }
  platform_mutex_destroy(&deviceLock_);
}

std::shared_ptr<hal::UsbDevice> OrvikUsbIo::Device() {
  const LockGuard lock(deviceLock_);
  return device_;
}

void OrvikUsbIo::Open(const std::string& address) {
  // A second Open is refused while a device is held.
  if (Device()) FailAt(52, kIoIllegalState);
  BeginOpen(address);
  try {
    std::vector<hal::DeviceRecord> records;
    try {
      records = hal::FindAll(hal::Selector::UsbPrinter(),
                             {hal::kKeyDeviceInstanceId, hal::kKeyItemNameDisplay});
    } catch (const hal::Cancelled&) {
      throw;
    } catch (...) {
      ThrowIoResult(kIoConnectError);
    }
    // Case-insensitive substring match, first record wins: "usb\vid_1" matches "USB\VID_1234\5". A
    // record without the instance id property is searched by its record id.
    const std::string wanted = AsciiUpper(address);
    const hal::DeviceRecord* winner = nullptr;
    for (const auto& record : records) {
      const auto it = record.properties.find(hal::kKeyDeviceInstanceId);
      const std::string& instance = it != record.properties.end() ? it->second : record.id;
      if (AsciiUpper(instance).find(wanted) != std::string::npos) {
        winner = &record;
        break;
      }
    }
    if (!winner) ThrowIoResult(kIoConnectError);
    std::shared_ptr<hal::UsbDevice> device = hal::UsbOpen(winner->id);
    {
      // Stored before the checks below, so a device whose pipes fail is still held for
      // ReleaseTransport to close.
      const LockGuard lock(deviceLock_);
      device_ = device;
    }
    if (!device) ThrowIoResult(kIoConnectError);
    // The first pipes of the matched device, whatever its place in the list:
    // a second printer stays openable.
    auto input = device->BulkIn();
    auto output = device->BulkOut();
    if (!input || !output) ThrowIoResult(kIoFailure);
    StartReceiving(std::move(input), std::move(output));
  } catch (...) {
    ObserveException(kIoFailure);
  }
}

void OrvikUsbIo::Control(const std::string&, int value) {
  const std::shared_ptr<hal::UsbDevice> device = Device();
  if (!device) FailAt(288, kIoIllegalState);
  try {
    // Value 1 expects status bit 0x02 clear; any other value expects it set. For example, value 5
    // gives 2, and a reply of 0x03 passes because 0x03 & 0x02 is 2.
    const uint16_t expected = value == 1 ? 0 : 2;
    const hal::UsbSetupPacket control{kRequestTypeOut, kRequestControl, expected, 0, 0};
    if (device->ControlOut(control) != 0) FailAt(320, kIoFailure);
    const hal::UsbSetupPacket status{kRequestTypeIn, kRequestStatus, 0, 0, 2};
    const std::vector<uint8_t> reply = device->ControlIn(status, 2);
    // An empty reply confirms nothing, and that is no failure.
    if (!reply.empty() && (reply[0] & 0x02) != expected) FailAt(374, kIoFailure);
  } catch (...) {
    ObserveException(kIoFailure);
  }
}

// GetStatus and CheckOnline share this; notOpenLine is what FailAt logs when nothing is open.
void OrvikUsbIo::QueryStatus(const std::shared_ptr<int>& out, int notOpenLine) {
  if (!out) ThrowIoResult(kIoParameterError);
  const std::shared_ptr<hal::UsbDevice> device = Device();
  if (!device) FailAt(notOpenLine, kIoIllegalState);
  try {
    const hal::UsbSetupPacket status{kRequestTypeIn, kRequestStatus, 0, 0, 2};
    const std::vector<uint8_t> reply = device->ControlIn(status, 2);
    // Bit 0x01 set gives 0 and clear gives 1; an empty reply leaves *out unchanged.
    if (!reply.empty()) *out = (reply[0] & 0x01) ? 0 : 1;
  } catch (...) {
    ObserveException(kIoFailure);
  }
}

void OrvikUsbIo::GetStatus(const std::string&, const std::shared_ptr<int>& out) {
  QueryStatus(out, 143);
}

void OrvikUsbIo::CheckOnline(const std::string&, const std::shared_ptr<int>& out) {
  QueryStatus(out, 218);
}

void OrvikUsbIo::ReleaseTransport() {
  std::shared_ptr<hal::UsbDevice> device;
  {
    // The device is moved out under the lock and closed after it, so Close never runs while
    // holding deviceLock_.
    const LockGuard lock(deviceLock_);
    device = std::move(device_);
    device_.reset();
  }
  if (device) device->Close();
}

}  // namespace tilo2::core::io
