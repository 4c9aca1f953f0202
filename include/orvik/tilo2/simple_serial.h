#pragma once
/// \file
/// A simple serial device behind a printer's device service: send it raw
/// command bytes and hear the bytes it sends back as events.
///
/// \code
///   auto serial = SimpleSerial::SimpleSerial::Create();
///   serial->Received([](const auto&, const auto& args) { use(args->Data()); });
///   serial->ConnectAsync("TCP:192.0.2.10[serial1]", -2).get();
///   const uint8_t command[] = {0x41};
///   serial->SendCommandAsync(command).get();  // the reply arrives as Received
/// \endcode
///
/// A simple serial device is reached only through a device service, so its
/// target names a device id on "TCP:" or "TCPS:". Failures are
/// RuntimeExceptions carrying an ErrorStatus HRESULT; for the ...Async methods
/// they come through the operation. Each what() reads
/// `"<status> (0x<code>): <method>: <reason>"`.
///
/// Events are raised synchronously on the receive thread of the device
/// service's host, with no lock of the library held: while a handler runs no
/// reply or event of that host is read; other hosts' go on. A handler may
/// start any operation; a wait there for one that needs a
/// device-service reply (a connect or disconnect) throws ErrIllegalState at
/// once, and the operation goes on once the handler has returned.
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "orvik/tilo2/async.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/enum_list.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/string.h"

/// The members of SimpleSerial::Connection (see enum_list.h): the core's
/// connection state 1 is True, 0 False.
#define TILO2_SIMPLE_SERIAL_CONNECTION_LIST(MEMBER, ROW) \
  MEMBER(True, 0, 1)                                     \
  MEMBER(False, 1, 0)

namespace Orvik::Tilo::Tilo2::detail {
/// The library's access to a SimpleSerial's inner state.
struct SimpleSerialAccess;
/// The library's way to make event arguments, which apps cannot construct.
struct EventArgsFactory;
}  // namespace Orvik::Tilo::Tilo2::detail

namespace Orvik::Tilo::Tilo2::SimpleSerial {

/// Whether the device's device-service connection is up.
enum class Connection : int32_t {
  TILO2_SIMPLE_SERIAL_CONNECTION_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW)
};
/// \var Connection::True
/// The device service's connection is up.
/// \var Connection::False
/// Not connected, or the connection is lost.

/// The device's connection state at one moment. Made only by the library;
/// immutable: safe from any thread.
class TILO2_EXPORT SerialStatusInfo final : public Object {
 public:
  /// Destroys the record.
  ~SerialStatusInfo() override;

  /// Whether the device service's connection was up.
  ::Orvik::Tilo::Tilo2::SimpleSerial::Connection Connection() const noexcept { return connection_; }

  /// "Orvik.Tilo.Tilo2.SimpleSerial.SerialStatusInfo"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit SerialStatusInfo(::Orvik::Tilo::Tilo2::SimpleSerial::Connection connection);

  ::Orvik::Tilo::Tilo2::SimpleSerial::Connection connection_;
};

/// Bytes the device sent. Made only by the library; immutable: safe from any
/// thread, and the bytes stay after the handler returns.
class TILO2_EXPORT ReceivedEventArgs final : public Object {
 public:
  /// Destroys the arguments.
  ~ReceivedEventArgs() override;

  /// The bytes, as the device sent them (one report of the device service).
  const std::vector<uint8_t>& Data() const noexcept { return data_; }

  /// "Orvik.Tilo.Tilo2.SimpleSerial.ReceivedEventArgs"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit ReceivedEventArgs(std::vector<uint8_t> data);

  std::vector<uint8_t> data_;
};

class SimpleSerial;

/// A handler of Received: the device and the bytes it sent. Runs on the
/// device service's receive thread.
using ReceivedHandler = TypedEventHandler<SimpleSerial, ReceivedEventArgs>;

/// One simple serial device behind a device service. Every member may be
/// called from any thread. The synchronous members run on the caller; the
/// ...Async members run their work on a pool worker and report their errors
/// through the operation. Activatable by name with its default constructor
/// ("Orvik.Tilo.Tilo2.SimpleSerial.SimpleSerial").
class TILO2_EXPORT SimpleSerial final : public Object, public IDevice {
 public:
  /// A new, unconnected device.
  /// \throws RuntimeException ErrorStatus::ErrMemory when its record cannot be
  /// made.
  static std::shared_ptr<SimpleSerial> Create();
  /// Disconnects and frees the device; raises no more events (not even the
  /// Disconnect of its own disconnect).
  /// Waits for that one second at most; what is left (a device service's
  /// reply, say) goes on on the library's threads.
  ~SimpleSerial() override;
  /// Not copyable.
  SimpleSerial(const SimpleSerial&) = delete;
  /// Not copyable.
  SimpleSerial& operator=(const SimpleSerial&) = delete;

  /// Adds a Received handler and returns its token. Raised on the device
  /// service's receive thread for every data report and command reply of the
  /// device. Safe from any thread, handlers included.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken Received(ReceivedHandler handler);
  /// Removes the Received handler of `token`; an unknown token does nothing.
  void Received(EventToken token);

  /// Connects to the device through its device service; runs on a pool worker.
  /// \param target `TCP:<address>[<device id>]` or `TCPS:<address>[<device id>]`.
  /// \param timeout 1000..300000 ms, or -2 for the default (15000 ms).
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for an empty
  /// target, one holding a NUL or not of a target's form, a device id longer
  /// than MaxDeviceIdLength (device.h), or a timeout out of range;
  /// ErrorStatus::ErrTypeInvalid for a target without a device id or on
  /// "BT:" or "USB:"; ErrorStatus::ErrIllegalState when already connected;
  /// ErrorStatus::ErrFailure when no device service answered at the target within
  /// the timeout (ErrorStatus::ErrTimeout when one answered too slowly);
  /// ErrorStatus::ErrNotFound when the service offers no such device;
  /// ErrorStatus::ErrInUse when the device id is already open on that service
  /// (by this app or another).
  /// A connection to the host that is still closing (its last device just
  /// released) is waited for within the timeout first (ErrorStatus::ErrTimeout
  /// when it is not closed by then).
  IAsyncAction ConnectAsync(const String& target, int32_t timeout);
  /// Closes the device (and the service connection once nothing else uses
  /// it); runs on a pool worker. On success ConnectionChanged(Disconnect) is
  /// raised on that worker before the operation completes.
  /// Errors, through the operation: ErrorStatus::ErrIllegalState when not
  /// connected; the close's own failure otherwise, the device staying open.
  /// A close the service does not answer within its 30 s reply bound releases
  /// the device here all the same (the operation succeeds).
  /// So does a close that cannot reach the service: its link being
  /// re-established, or a send lock held (a socket the service stopped
  /// reading) past that bound; the close is sent once the link serves again.
  IAsyncAction DisconnectAsync();
  /// Whether the device-service connection is up; runs on a pool worker and
  /// asks the service nothing. Never fails for an unconnected device:
  /// Connection is False then.
  IAsyncOperation<std::shared_ptr<const SerialStatusInfo>> GetStatusAsync();
  /// Sends `data` to the device as one command; runs on a pool worker and
  /// completes once the command is written. Whatever the device answers
  /// arrives as Received. Success means the command was handed to the link to
  /// the service, not that the service read it: a command on a link that
  /// drops right after is lost with it and gets no answer; ConnectionChanged
  /// reports the link's loss (Reconnecting, then Reconnect or Disconnect), and
  /// a command that must reach the device is sent again after the Reconnect.
  /// \param data 1 byte or more, copied at the call.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for empty data;
  /// ErrorStatus::ErrIllegalState when not connected; ErrorStatus::ErrProcessing
  /// when another message still holds the same service connection after
  /// 15000 ms (a send waits its turn behind the one being written, that long
  /// at most); ErrorStatus::ErrConnect when the link to the service is down or
  /// being re-established, or is lost while the send waits its turn
  /// (the message: "the command was not sent: the link to the device
  /// service is down or being re-established"); ErrorStatus::ErrFailure when
  /// the link broke while the command was written ("the command was not sent
  /// whole: the link to the device service broke while it was written").
  IAsyncAction SendCommandAsync(std::span<const uint8_t> data);

  /// The administrator name its device service reports; "" when not
  /// connected. Never throws; runs on the caller.
  String Admin() const override;
  /// The location its device service reports; "" when not connected. Never
  /// throws; runs on the caller.
  String Location() const override;
  /// Adds a ConnectionChanged handler: raised on the receive thread or the
  /// reconnect watch when the service link is lost (Reconnecting), comes back
  /// (Reconnect) or is given up (Disconnect), and on the worker of a
  /// successful DisconnectAsync (Disconnect). Safe from any thread.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken ConnectionChanged(ConnectionChangedHandler handler) override;
  /// Removes the ConnectionChanged handler of `token`; an unknown token does nothing.
  void ConnectionChanged(EventToken token) override;

  /// "Orvik.Tilo.Tilo2.SimpleSerial.SimpleSerial"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::SimpleSerialAccess;
  struct State;
  SimpleSerial();

  std::unique_ptr<State> state_;
};

}  // namespace Orvik::Tilo::Tilo2::SimpleSerial
