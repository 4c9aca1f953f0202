/*
 * Opens an RFCOMM serial-port link to the paired device whose Bluetooth address matches the given
 * one, then hands the link's streams to StartReceiving. Open checks the address and refuses while
 * a service is still held. It lists the serial-port records through hal::FindAll, matches them on
 * the address digits, and has Connect retry the link. service_ and link_ are shared with
 * ReleaseTransport and are touched only under transportLock_. ReleaseTransport empties both and
 * closes the link after dropping the lock.
 */
#include "io/bluetooth_io.h"

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "io/device_errors.h"
#include "io/device_text.h"
#include "io/io_types.h"

namespace tilo2::core::io {

namespace {

constexpr const char* kBtIoSource = "core\\tiloprint\\MobileIO\\OrvikBluetoothIo";

// Twelve upper-case digits of an address in either case, colons removed.
std::string AddressDigits(const std::string& address) {
  // Upper-cases first and then drops the colons, so "00:1a:7d:da:71:13" becomes "001A7DDA7113".
  std::string digits;
  for (const char c : AsciiUpper(address)) {
    if (c != ':') digits += c;
  }
  return digits;
}

}  // namespace

OrvikBluetoothIo::OrvikBluetoothIo() { platform_mutex_init(&transportLock_); }

OrvikBluetoothIo::~OrvikBluetoothIo() {
  // A destructor that let an exception out would end the program, so any failure of Close is
  // dropped before the mutex is destroyed.
  try {
    Close();
  } catch (...) {
  }
  platform_mutex_destroy(&transportLock_);
}

void OrvikBluetoothIo::Open(const std::string& address) {
  if (!isValidBluetoothAddress(address)) ThrowIoResult(kIoParameterError);
  {
    const LockGuard lock(transportLock_);
    // A held service means an earlier Open got this far and no ReleaseTransport has cleared it
    // yet, so a second Open is refused with kIoIllegalState.
    if (service_) {
      log_error_line("ERROR", kBtIoSource, 55);
      ThrowIoResult(kIoIllegalState);
    }
  }
  BeginOpen(address);
  try {
    std::vector<hal::DeviceRecord> records;
    try {
      records = hal::FindAll(hal::Selector::BluetoothSerialPort(), {hal::kKeyBluetoothAddress});
    } catch (const hal::Cancelled&) {
      throw;
    } catch (...) {
      ThrowIoResult(kIoConnectError);
    }
    const std::string digits = AddressDigits(address);
    const hal::DeviceRecord* winner = nullptr;
    for (const auto& record : records) {
      const auto it = record.properties.find(hal::kKeyBluetoothAddress);
      // The property is compared upper-cased against the colon-free digits, so it matches only
      // when it carries no colons; the first matching record wins.
      if (it != record.properties.end() && AsciiUpper(it->second) == digits) {
        winner = &record;
        break;
      }
    }
    if (!winner) ThrowIoResult(kIoConnectError);
    std::optional<hal::RfcommService> service = hal::GetRfcommService(winner->id);
    {
      const LockGuard lock(transportLock_);
      // Stored under the lock before connecting, even when empty, so a concurrent Open's check
      // sees a service already held.
      service_ = service;
    }
    if (!service) ThrowIoResult(kIoConnectError);
    Connect(*service);
  } catch (...) {
    try {
      ObserveException(kIoConnectError);
    } catch (...) {
      ObserveException(kIoFailure);
    }
  }
  // The link is read again under the lock because a ReleaseTransport may have emptied it. A
  // missing link, or a missing input or output stream, gives kIoFailure before any streams reach
  // StartReceiving.
  try {
    std::shared_ptr<hal::RfcommConnection> link;
    {
      const LockGuard lock(transportLock_);
      link = link_;
    }
    if (!link) ThrowIoResult(kIoFailure);
    auto input = link->Input();
    auto output = link->Output();
    if (!input || !output) ThrowIoResult(kIoFailure);
    StartReceiving(std::move(input), std::move(output));
  } catch (...) {
    ObserveException(kIoFailure);
  }
}

void OrvikBluetoothIo::Connect(const hal::RfcommService& service) {
  // Each failed attempt, the last included, is followed by a 100 ms pause. With three attempts, a
  // device that never answers costs 300 ms of pauses before kIoConnectError.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    try {
      std::shared_ptr<hal::RfcommConnection> link =
          hal::ConnectRfcomm(service, hal::kProtectionBluetoothEncryptionAllowNullAuthentication);
      if (link) {
        const LockGuard lock(transportLock_);
        link_ = std::move(link);
        return;
      }
    } catch (...) {
      // A refused or cancelled attempt only costs the pause below.
    }
    OsSleepMs(kConnectPauseMs);
  }
  ThrowIoResult(kIoConnectError);
}

void OrvikBluetoothIo::ReleaseTransport() {
  std::shared_ptr<hal::RfcommConnection> link;
  {
    const LockGuard lock(transportLock_);
    // The link is moved out under the lock and closed after the lock is dropped, so a slow close
    // does not hold up Open or Connect. The reset leaves link_ surely empty after the move.
    link = std::move(link_);
    link_.reset();
    service_.reset();
  }
  if (link) link->Close();
}

}  // namespace tilo2::core::io
