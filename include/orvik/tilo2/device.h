#pragma once
/// \file
/// What every device class shares: the IDevice interface and its
/// ConnectionChanged event, raised when a connection through a device service
/// is lost, comes back or ends.

#include <cstdint>

#include "orvik/tilo2/enum_list.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/string.h"

/// The members of ConnectionEvent (see enum_list.h). The core's connection
/// event numbers are the members' own.
#define TILO2_CONNECTION_EVENT_LIST(MEMBER, ROW) \
  MEMBER(Reconnecting, 0, 0)                     \
  MEMBER(Reconnect, 1, 1)                        \
  MEMBER(Disconnect, 2, 2)

namespace Orvik::Tilo::Tilo2 {

/// What happened to a device's connection.
enum class ConnectionEvent : int32_t {
  TILO2_CONNECTION_EVENT_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW)
};
/// \var ConnectionEvent::Reconnecting
/// The connection was lost; the library tries to restore it.
/// \var ConnectionEvent::Reconnect
/// The connection was restored.
/// \var ConnectionEvent::Disconnect
/// The connection ended: it could not be restored, or the app disconnected.

namespace detail {
/// The library's way to make event arguments, which apps cannot construct.
struct EventArgsFactory;
}  // namespace detail

/// The arguments of ConnectionChanged. Made only by the library; immutable.
class TILO2_EXPORT ConnectionChangedEventArgs final : public Object {
 public:
  /// Destroys the arguments.
  ~ConnectionChangedEventArgs() override;

  /// What happened to the connection.
  ConnectionEvent EventType() const noexcept { return eventType_; }

  /// "Orvik.Tilo.Tilo2.ConnectionChangedEventArgs"
  String GetRuntimeClassName() const override;

 private:
  friend struct detail::EventArgsFactory;
  explicit ConnectionChangedEventArgs(ConnectionEvent eventType);

  ConnectionEvent eventType_;
};

/// A handler of ConnectionChanged: the device (as Object) and the arguments.
using ConnectionChangedHandler = TypedEventHandler<Object, ConnectionChangedEventArgs>;

/// Implemented by every device class. Events are raised synchronously on the
/// thread that reports them (a device service's receive thread, or the thread
/// that disconnects), so a handler that blocks holds that thread up. An
/// exception leaving a handler ends that one raise: later handlers miss that
/// event, and the reporting thread goes on.
///
/// A handler may start any operation of its sender without waiting for it.
/// What it may wait for differs by class:
/// - Printer: on a device service's receive thread a status query, a send and
///   a disconnect fail at once with ErrIllegalState (each would wait for a
///   reply read on that thread); on its direct connection's own threads a
///   disconnect fails so too, a status query answers as last seen and a send
///   works.
/// - LineDisplay: a send and a status query work from every handler; a
///   disconnect fails at once with ErrIllegalState on its direct connection's
///   own threads and on a receive thread.
/// - Keyboard, BarcodeScanner, SimpleSerial: their handlers run on a receive
///   thread holding the client's one message-parsing lock, which every host
///   shares. GetStatusAsync, the keyboard's prefix calls and the simple serial
///   device's SendCommandAsync wait for no reply and may be waited for there.
///   A ConnectAsync or DisconnectAsync is not refused, but waited for there it
///   waits for a reply that thread would read: every host stalls until its
///   30 s reply bound ends it with a failure. Start it without waiting, or
///   from a thread of your own.
///
/// Capture the sender the handler receives, not the object's own shared_ptr.
///
/// A device object is not given to handlers once it is being destroyed: the
/// Disconnect that its own destruction causes reaches no handler. Which thread
/// raises which event and what a handler may call: docs/threading.md.
class TILO2_EXPORT IDevice {
 public:
  /// Destroys the device.
  virtual ~IDevice();

  /// The administrator name the device service reports for a device connected
  /// through it; "" otherwise. Never throws; runs on the caller.
  virtual String Admin() const = 0;
  /// The location the device service reports for a device connected through
  /// it; "" otherwise. Never throws; runs on the caller.
  virtual String Location() const = 0;

  /// Adds a ConnectionChanged handler and returns its token. The handler runs
  /// on the thread that noticed the change (docs/threading.md). Safe from any
  /// thread, handlers included.
  /// \throws RuntimeException kEPointer for an empty handler.
  virtual EventToken ConnectionChanged(ConnectionChangedHandler handler) = 0;
  /// Removes the ConnectionChanged handler of `token`; an unknown token does
  /// nothing. Safe from any thread, handlers included.
  virtual void ConnectionChanged(EventToken token) = 0;

 protected:
  /// Made by the device classes only.
  IDevice() = default;
  /// Copies the interface part.
  IDevice(const IDevice&) = default;
  /// Copies the interface part.
  IDevice& operator=(const IDevice&) = default;
};

}  // namespace Orvik::Tilo::Tilo2
