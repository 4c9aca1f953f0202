// The Bluetooth and USB transports as the connection interface sees them:
// address checks, the device dump lines and the record's lifetime here, the
// device work itself in the bridge (device_bridge.h).

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/logger.h"
#include "foundation/platform.h"
#include "io/device_bridge.h"
#include "io/transport_ops.h"

namespace tilo2::core::io {

namespace {

constexpr size_t kBluetoothAddressLength = 17;

// Only the length is checked here: address must be non-null for strlen, and it is upper-cased so
// that hex letters of either case reach TiloIoBtOpen alike.
int BluetoothOpen(TdcBackendEnv_t*, TiloIoConnection_t** out, int, const char* address, int) {
  if (std::strlen(address) != kBluetoothAddressLength) return kIoParameterError;
  std::string upper(address);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return TiloIoBtOpen(out, upper.c_str());
}

// The USB instance id goes to the bridge unchanged, with no length or form check.
int UsbOpen(TdcBackendEnv_t*, TiloIoConnection_t** out, int, const char* address, int) {
  return TiloIoUsbOpen(out, address);
}

int BluetoothClose(TiloIoConnection_t* connection) {
  const int rc = TiloIoBtClose(connection->device);
  // The radio needs a moment before the same device can be opened again.
  if (rc == kIoSuccess) OsSleepMs(kBluetoothClosePauseMs);
  // The pause follows only a successful close; a failure code is returned at once.
  return rc;
}

int UsbClose(TiloIoConnection_t* connection) { return TiloIoUsbClose(connection->device); }

// Frees the device holder, the address and the record itself. The address must come from the C
// allocator, because std::free releases it.
void ReleaseDevice(TiloIoConnection_t* connection) {
  freeIoHolder(connection->device);
  std::free(connection->address);
  delete connection;
}

// Dumps only after a success that moved at least one byte, and a null written pointer skips the
// dump; the result code passes through unchanged either way.
int LoggedWrite(int rc, const char* transport, TiloIoConnection_t* connection, const void* data,
                size_t length, const size_t* written) {
  if (rc == kIoSuccess && written && *written > 0) {
    log_write_dump("IODEV", transport, connection, *written, length, data, 0);
  }
  return rc;
}

// Same rule as LoggedWrite: a dump only for a successful read of at least one byte, and rc
// returned as given.
int LoggedRead(int rc, const char* transport, TiloIoConnection_t* connection, const void* buffer,
               const size_t* count) {
  if (rc == kIoSuccess && count && *count > 0) {
    log_read_dump("IODEV", transport, connection, *count, buffer, 0);
  }
  return rc;
}

int BluetoothWrite(TiloIoConnection_t* connection, const void* data, size_t length, int timeoutMs,
                   size_t* written) {
  return LoggedWrite(TiloIoBtWrite(connection->device, data, length, timeoutMs, written), "BTH",
                     connection, data, length, written);
}

int UsbWrite(TiloIoConnection_t* connection, const void* data, size_t length, int timeoutMs,
             size_t* written) {
  return LoggedWrite(TiloIoUsbWrite(connection->device, data, length, timeoutMs, written), "USB",
                     connection, data, length, written);
}

int BluetoothRead(TiloIoConnection_t* connection, void* buffer, int timeoutMs, size_t* count) {
  return LoggedRead(TiloIoBtRead(connection->device, buffer, timeoutMs, count), "BTH", connection,
                    buffer, count);
}

int UsbRead(TiloIoConnection_t* connection, void* buffer, int timeoutMs, size_t* count) {
  return LoggedRead(TiloIoUsbRead(connection->device, buffer, timeoutMs, count), "USB", connection,
                    buffer, count);
}

int BluetoothControl(TiloIoConnection_t*, int) {
  return kIoSuccess;
}  // nothing to switch on a serial link

int UsbControl(TiloIoConnection_t* connection, int value) {
  return TiloIoUsbControl(connection->device, value);
}

// Bluetooth always reports flag 1; a null flag is a parameter error.
int BluetoothStatus(TiloIoConnection_t*, int* flag) {
  if (!flag) return kIoParameterError;
  *flag = 1;
  return kIoSuccess;
}

int UsbStatus(TiloIoConnection_t* connection, int* flag) {
  return TiloIoUsbGetStatus(connection->device, flag);
}

// Reports online unconditionally, without a null check, so online must point somewhere.
int BluetoothCheckOnline(TiloIoConnection_t*, int* online) {
  *online = 1;
  return kIoSuccess;
}

int UsbCheckOnline(TiloIoConnection_t* connection, int* online) {
  return TiloIoUsbCheckOnline(connection->device, online);
}

}  // namespace

// The entries are positional and must follow the order of TransportOps' fields; both tables leave
// the last three null.
const TransportOps kBluetoothTransport = {
    BluetoothOpen, BluetoothClose,   ReleaseDevice,   BluetoothWrite,
    BluetoothRead, BluetoothControl, BluetoothStatus, BluetoothCheckOnline,
    nullptr,       nullptr,          nullptr};

const TransportOps kUsbTransport = {UsbOpen, UsbClose,   ReleaseDevice, UsbWrite,
                                    UsbRead, UsbControl, UsbStatus,     UsbCheckOnline,
                                    nullptr, nullptr,    nullptr};

}  // namespace tilo2::core::io
