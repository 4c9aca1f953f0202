/*
 * Adapts the Bluetooth and USB device objects to flat result-code functions over an opaque holder
 * pointer. OpenDevice builds an IoHolder that owns a new device, opens it through openIoHolder,
 * and on success fills a new connection record that points at the holder. Every other function
 * gets the device back from the holder through DeviceOf and runs the device method inside
 * IoGuarded, which turns exceptions into result codes. The open alone passes true to IoGuarded.
 * The Bluetooth close marks the device as closing around Close and pauses after a close that
 * succeeds.
 */
#include "io/device_bridge.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/platform.h"
#include "io/bluetooth_io.h"
#include "io/device_bridge_internal.h"
#include "io/usb_io.h"

namespace tilo2::core::io {

namespace {

// Equal to kIoReadSize, the least that TiloIoRead callers promise their buffer holds.
constexpr int kReadBytes = 128;

// The returned shared_ptr copy keeps the device alive until the calling function returns.
std::shared_ptr<OrvikDeviceIo> DeviceOf(void* holder) {
  return holder ? static_cast<IoHolder*>(holder)->device : nullptr;
}

template <class Device>
int OpenDevice(TiloIoConnection_t** out, const char* address, int type) noexcept {
  if (!out) return kIoParameterError;
  *out = nullptr;
  if (!address) return kIoParameterError;
  // nothrow allocations keep this noexcept function from throwing; running out of memory gives
  // kIoOutOfMemory instead.
  auto* holder = new (std::nothrow) IoHolder;
  if (!holder) return kIoOutOfMemory;
  try {
    holder->device = std::make_shared<Device>();
  } catch (...) {
    // An empty holder: openIoHolder answers kIoOutOfMemory.
  }
  auto* record = new (std::nothrow) TiloIoConnection_t{};
  if (!record) {
    freeIoHolder(holder);
    return kIoOutOfMemory;
  }
  // The address is copied only once the open has succeeded. If that copy fails, the device that is
  // now open is closed again, and that close's own result is ignored.
  int rc = openIoHolder(holder, address);
  char* copy = nullptr;
  if (rc == kIoSuccess && !(copy = ::strdup(address))) {
    IoGuarded(false, [&] { holder->device->Close(); });
    rc = kIoOutOfMemory;
  }
  // Every failure frees both the holder and the record, so *out stays null.
  if (rc != kIoSuccess) {
    freeIoHolder(holder);
    delete record;
    return rc;
  }
  record->type = type;
  record->socket = -1;
  record->address = copy;
  record->device = holder;
  *out = record;
  return kIoSuccess;
}

int WriteDevice(void* holder, const void* data, size_t length, int timeoutMs, size_t* written,
                int type) noexcept {
  if (!data || !written) return kIoParameterError;
  *written = 0;
  if (length == 0) return kIoSuccess;
  // The device's Write takes an int length; for example, a 3 GB buffer is refused with
  // kIoParameterError before reaching it.
  if (length > static_cast<size_t>(INT_MAX)) return kIoParameterError;
  const auto device = DeviceOf(holder);
  if (!device) return kIoIllegalState;
  return IoGuarded(false, [&] {
    // The call blocks until the write is over, so the caller's bytes outlive it.
    const std::shared_ptr<const uint8_t[]> bytes(static_cast<const uint8_t*>(data),
                                                 [](const uint8_t*) {});
    *written = device->Write(bytes, static_cast<int>(length), timeoutMs, type);
  });
}

int ReadDevice(void* holder, void* buffer, int timeoutMs, size_t* count) noexcept {
  if (!buffer || !count) return kIoParameterError;
  *count = 0;
  const auto device = DeviceOf(holder);
  if (!device) return kIoIllegalState;
  return IoGuarded(false, [&] {
    // A zeroed 128-byte buffer is handed to the device, and then the n bytes it reports are copied
    // into the caller's buffer.
    const std::shared_ptr<uint8_t[]> shared(new uint8_t[kReadBytes]());
    const size_t n = device->Read(shared, kReadBytes, timeoutMs);
    std::memcpy(buffer, shared.get(), n);
    *count = n;
  });
}

}  // namespace

int openIoHolder(void* holder, const char* address) {
  if (!address) return kIoParameterError;
  const auto device = DeviceOf(holder);
  // A holder without a device, as OpenDevice leaves it after a failed make_shared, is reported as
  // kIoOutOfMemory.
  if (!device) return kIoOutOfMemory;
  return IoGuarded(true, [&] { device->Open(std::string(address)); });
}

// Deleting the holder drops its share of the device; the device itself goes only when no running
// call still holds a copy.
void freeIoHolder(void* holder) { delete static_cast<IoHolder*>(holder); }

int TiloIoBtOpen(TiloIoConnection_t** out, const char* address) {
  return OpenDevice<OrvikBluetoothIo>(out, address, kIoTypeBluetooth);
}

int TiloIoUsbOpen(TiloIoConnection_t** out, const char* address) {
  // An empty id would match whichever printer comes first.
  if (out && address && *address == '\0') {
    *out = nullptr;
    return kIoParameterError;
  }
  return OpenDevice<OrvikUsbIo>(out, address, kIoTypeUsb);
}

int TiloIoBtClose(void* holder) {
  const auto device = DeviceOf(holder);
  if (!device) return kIoIllegalState;
  // Set before the close starts and undone only when it fails, so the flag spans the whole close.
  device->SetClosing(true);
  const int rc = IoGuarded(false, [&] { device->Close(); });
  if (rc != kIoSuccess) {
    // Still open: later writes and reads may reconnect.
    device->SetClosing(false);
    return rc;
  }
  // The pause follows only a close that succeeds; a failed close returns at once.
  OsSleepMs(kBluetoothClosePauseMs);
  return kIoSuccess;
}

int TiloIoUsbClose(void* holder) {
  const auto device = DeviceOf(holder);
  if (!device) return kIoIllegalState;
  return IoGuarded(false, [&] { device->Close(); });
}

int TiloIoBtWrite(void* holder, const void* data, size_t length, int timeoutMs, size_t* written) {
  return WriteDevice(holder, data, length, timeoutMs, written, kIoTypeBluetooth);
}

int TiloIoUsbWrite(void* holder, const void* data, size_t length, int timeoutMs, size_t* written) {
  return WriteDevice(holder, data, length, timeoutMs, written, kIoTypeUsb);
}

int TiloIoBtRead(void* holder, void* buffer, int timeoutMs, size_t* count) {
  return ReadDevice(holder, buffer, timeoutMs, count);
}

int TiloIoUsbRead(void* holder, void* buffer, int timeoutMs, size_t* count) {
  return ReadDevice(holder, buffer, timeoutMs, count);
}

int TiloIoUsbControl(void* holder, int value) {
  const auto device = DeviceOf(holder);
  if (!device) return kIoIllegalState;
  // The empty string is the first argument the device's Control takes here.
  return IoGuarded(false, [&] { device->Control(std::string(), value); });
}

int TiloIoUsbGetStatus(void* holder, int* flag) {
  if (!flag) return kIoParameterError;
  *flag = 0;
  const auto device = DeviceOf(holder);
  if (!device) return kIoIllegalState;
  // value starts at 0, and *flag is assigned only after GetStatus returns, so a throwing GetStatus
  // leaves *flag at 0.
  return IoGuarded(false, [&] {
    const auto value = std::make_shared<int>(0);
    device->GetStatus(std::string(), value);
    *flag = *value;
  });
}

int TiloIoUsbCheckOnline(void* holder, int* online) {
  if (!online) return kIoParameterError;
  *online = 0;
  const auto device = DeviceOf(holder);
  if (!device) return kIoIllegalState;
  return IoGuarded(false, [&] {
    const auto usb = std::dynamic_pointer_cast<OrvikUsbIo>(device);
    // Only a USB device can check online. The illegal-state exception is thrown inside the guard,
    // so IoGuarded maps it to a result like any other device failure.
    if (!usb) std::rethrow_exception(TiloIoResultToException(kIoIllegalState));
    const auto value = std::make_shared<int>(0);
    usb->CheckOnline(std::string(), value);
    *online = *value;
  });
}

}  // namespace tilo2::core::io
