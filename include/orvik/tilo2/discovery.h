#pragma once
/// \file
/// Finding devices: network printers by UDP broadcast, Bluetooth and USB
/// printers, and the devices that a network printer's device service hosts.
///
/// \code
///   auto token = Discovery::Discovered([](const auto& args) {
///     const auto& info = args->DeviceInfo();
///     // info->Target() is what a device's ConnectAsync takes.
///   });
///   Discovery::StartAsync(nullptr).get();  // the default filter
///   ...
///   Discovery::StopAsync().get();
///   Discovery::Discovered(token);
/// \endcode
///
/// One discovery runs at a time in the process: a second StartAsync fails with
/// ErrorStatus::ErrIllegalState and leaves the running one alone, as does a
/// StopAsync while none runs. A device is reported once per start (a hybrid
/// printer twice: as Printer and as HybridPrinter, with one target).
///
/// Discovered is raised synchronously on the discovery's own thread, one
/// device at a time, handlers in the order they were added. StopAsync waits
/// for that thread to end, so once it has completed no event comes any more,
/// and a Discovered handler must not wait for StopAsync, nor for a StartAsync
/// (which may be queued behind a stop), nor for anything that waits for
/// either: it would wait for its own thread. Starting or stopping from a
/// handler without waiting is fine. An exception leaving a handler skips the
/// later handlers for that device only.

#include <cstdint>
#include <functional>
#include <memory>

#include "orvik/tilo2/async.h"
#include "orvik/tilo2/enum_list.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/string.h"

/// The members of PortType (see enum_list.h). The core numbers Bluetooth 3.
#define TILO2_DISCOVERY_PORT_TYPE_LIST(MEMBER, ROW) \
  MEMBER(All, 0, 0)                                 \
  MEMBER(Tcp, 1, 1)                                 \
  MEMBER(Bluetooth, 2, 3)

/// The members of DeviceModel (see enum_list.h).
#define TILO2_DISCOVERY_DEVICE_MODEL_LIST(MEMBER, ROW) MEMBER(All, 0, 0)

/// The members of OrvikFilter (see enum_list.h).
#define TILO2_DISCOVERY_ORVIK_FILTER_LIST(MEMBER, ROW) \
  MEMBER(Name, 0, 0)                                   \
  MEMBER(None, 1, 1)

/// The members of DeviceType (see enum_list.h).
#define TILO2_DISCOVERY_DEVICE_TYPE_LIST(MEMBER, ROW) \
  MEMBER(All, 0, 0)                                   \
  MEMBER(Printer, 1, 1)                               \
  MEMBER(HybridPrinter, 2, 2)                         \
  MEMBER(Display, 3, 3)                               \
  MEMBER(Keyboard, 4, 4)                              \
  MEMBER(Scanner, 5, 5)                               \
  MEMBER(Serial, 6, 6)

namespace Orvik::Tilo::Tilo2::detail {
/// The library's way to make event arguments, which apps cannot construct.
struct EventArgsFactory;
}  // namespace Orvik::Tilo::Tilo2::detail

/// Finding devices.
namespace Orvik::Tilo::Tilo2::Discovery {

/// Which transports are searched.
enum class PortType : int32_t {
  TILO2_DISCOVERY_PORT_TYPE_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW)
};
/// \var Discovery::PortType::All
/// Every transport: network, Bluetooth and USB.
/// \var Discovery::PortType::Tcp
/// The network only, by UDP broadcast.
/// \var Discovery::PortType::Bluetooth
/// Bluetooth devices only.

/// Which models are reported.
enum class DeviceModel : int32_t {
  TILO2_DISCOVERY_DEVICE_MODEL_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW)
};
/// \var Discovery::DeviceModel::All
/// Every model.

/// Which Bluetooth and USB devices are listed.
enum class OrvikFilter : int32_t {
  TILO2_DISCOVERY_ORVIK_FILTER_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW)
};
/// \var Discovery::OrvikFilter::Name
/// Only those whose names are the maker's model names.
/// \var Discovery::OrvikFilter::None
/// Every such device.

/// The kind of a device found. A device that a device service lists with a
/// kind this SDK does not know arrives with the value -1, which has no member.
enum class DeviceType : int32_t {
  TILO2_DISCOVERY_DEVICE_TYPE_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW)
};
/// \var Discovery::DeviceType::All
/// Every kind (as a filter only).
/// \var Discovery::DeviceType::Printer
/// A receipt printer.
/// \var Discovery::DeviceType::HybridPrinter
/// A hybrid printer (also reported as Printer).
/// \var Discovery::DeviceType::Display
/// A customer line display.
/// \var Discovery::DeviceType::Keyboard
/// A POS keyboard.
/// \var Discovery::DeviceType::Scanner
/// A barcode scanner.
/// \var Discovery::DeviceType::Serial
/// A simple serial device.

/// What StartAsync searches for. The setters take any value and never throw;
/// StartAsync refuses one outside its enumeration with
/// ErrorStatus::ErrParameter. The properties may be set and read from any
/// thread; StartAsync takes their values at its call. Activatable as
/// "Orvik.Tilo.Tilo2.Discovery.FilterOption".
class TILO2_EXPORT FilterOption final : public Object {
 public:
  /// PortType All, Broadcast "255.255.255.255", DeviceModel All, OrvikFilter
  /// Name, DeviceType All.
  FilterOption();
  /// Destroys the filter.
  ~FilterOption() override;
  /// Not copyable.
  FilterOption(const FilterOption&) = delete;
  /// Not copyable.
  FilterOption& operator=(const FilterOption&) = delete;

  /// The transports searched.
  ::Orvik::Tilo::Tilo2::Discovery::PortType PortType() const;
  /// Sets the transports searched.
  void PortType(::Orvik::Tilo::Tilo2::Discovery::PortType value);
  /// The address the network queries go to (UTF-8, at most 31 bytes).
  String Broadcast() const;
  /// Sets the address the network queries go to (UTF-8, at most 31 bytes; a
  /// longer one fails the start, not this call).
  void Broadcast(const String& value);
  /// The models reported.
  ::Orvik::Tilo::Tilo2::Discovery::DeviceModel DeviceModel() const;
  /// Sets the models reported.
  void DeviceModel(::Orvik::Tilo::Tilo2::Discovery::DeviceModel value);
  /// Which Bluetooth and USB devices are listed.
  ::Orvik::Tilo::Tilo2::Discovery::OrvikFilter OrvikFilter() const;
  /// Sets which Bluetooth and USB devices are listed.
  void OrvikFilter(::Orvik::Tilo::Tilo2::Discovery::OrvikFilter value);
  /// All, or the one kind of device to report.
  ::Orvik::Tilo::Tilo2::Discovery::DeviceType DeviceType() const;
  /// Sets All, or the one kind of device to report.
  void DeviceType(::Orvik::Tilo::Tilo2::Discovery::DeviceType value);

  /// "Orvik.Tilo.Tilo2.Discovery.FilterOption"
  String GetRuntimeClassName() const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// One device found. Target is what the device classes' ConnectAsync takes:
/// `TCP:<address>`, `BT:<address>` or `USB:<instance id>`, and for a device that
/// a device service hosts "TCP:" or "TCPS:", the printer's address and the
/// device id in brackets. IpAddress and MacAddress are those of the network
/// printer (the hosting one for a hosted device), BdAddress the Bluetooth
/// address of a Bluetooth device; each is "" when unknown. Text a device sent
/// that is not valid UTF-8 comes with U+FFFD in place of the bad bytes. Made only by the library;
/// immutable: safe from any thread.
class TILO2_EXPORT DeviceInfo final : public Object {
 public:
  /// Destroys the record.
  ~DeviceInfo() override;

  /// The kind of device.
  ::Orvik::Tilo::Tilo2::Discovery::DeviceType DeviceType() const noexcept { return deviceType_; }
  /// What the device classes' ConnectAsync takes.
  const String& Target() const noexcept { return target_; }
  /// The name the device reports.
  const String& DeviceName() const noexcept { return deviceName_; }
  /// The network printer's IPv4 address, or "".
  const String& IpAddress() const noexcept { return ipAddress_; }
  /// The network printer's MAC address, or "".
  const String& MacAddress() const noexcept { return macAddress_; }
  /// The Bluetooth address, or "".
  const String& BdAddress() const noexcept { return bdAddress_; }

  /// "Orvik.Tilo.Tilo2.Discovery.DeviceInfo"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  DeviceInfo(::Orvik::Tilo::Tilo2::Discovery::DeviceType deviceType, String target,
             String deviceName, String ipAddress, String macAddress, String bdAddress);

  ::Orvik::Tilo::Tilo2::Discovery::DeviceType deviceType_;
  String target_;
  String deviceName_;
  String ipAddress_;
  String macAddress_;
  String bdAddress_;
};

/// The argument of Discovered. Made only by the library; immutable.
class TILO2_EXPORT DiscoveredEventArgs final : public Object {
 public:
  /// Destroys the arguments.
  ~DiscoveredEventArgs() override;

  /// The device found.
  const std::shared_ptr<const ::Orvik::Tilo::Tilo2::Discovery::DeviceInfo>& DeviceInfo()
      const noexcept {
    return deviceInfo_;
  }

  /// "Orvik.Tilo.Tilo2.Discovery.DiscoveredEventArgs"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit DiscoveredEventArgs(
      std::shared_ptr<const ::Orvik::Tilo::Tilo2::Discovery::DeviceInfo> deviceInfo);

  std::shared_ptr<const ::Orvik::Tilo::Tilo2::Discovery::DeviceInfo> deviceInfo_;
};

/// A handler of Discovered; runs on the discovery thread.
using DiscoveredHandler = std::function<void(const std::shared_ptr<const DiscoveredEventArgs>&)>;

/// The process's one discovery. Static only: the class has no instances. Its
/// thread and what a Discovered handler may call and wait for:
/// docs/threading.md.
class TILO2_EXPORT Discovery {
 public:
  /// No instances.
  Discovery() = delete;

  /// Starts searching with `filter` (null: a new FilterOption's defaults). The
  /// start runs on a pool worker; the search then runs on the discovery
  /// thread, which raises Discovered.
  ///
  /// Errors, through the operation: ErrorStatus::ErrIllegalState while a
  /// discovery runs; ErrorStatus::ErrParameter for a filter value outside its
  /// enumeration (the discovery is then stopped); ErrorStatus::ErrFailure when
  /// the discovery's lock or a search cannot be had. A broadcast text the
  /// network search refuses (32 bytes or more, or no IPv4 address) fails a
  /// PortType::Tcp start with ErrParameter; with PortType::All the Bluetooth
  /// and USB search start without it.
  static IAsyncAction StartAsync(std::shared_ptr<FilterOption> filter);
  /// Stops the discovery and waits, on a pool worker, until no Discovered
  /// event can come any more. Errors, through the operation:
  /// ErrorStatus::ErrIllegalState when none runs, ErrorStatus::ErrFailure when
  /// the discovery's lock cannot be had. Never wait for it inside a Discovered
  /// handler.
  static IAsyncAction StopAsync();

  /// Adds a Discovered handler and returns its token. Raised on the discovery
  /// thread. Safe from any thread, handlers included; takes effect from the
  /// next device on.
  /// \throws RuntimeException kEPointer for an empty handler.
  static EventToken Discovered(DiscoveredHandler handler);
  /// Removes the Discovered handler of `token`; an unknown token does nothing.
  /// Safe from any thread, handlers included.
  static void Discovered(EventToken token);
};

}  // namespace Orvik::Tilo::Tilo2::Discovery
