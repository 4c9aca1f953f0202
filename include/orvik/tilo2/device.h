#pragma once
/// \file
/// What every device class shares: the IDevice interface and its
/// ConnectionChanged event, raised when a connection through a device service
/// is lost, comes back or ends; the longest device id a target may carry.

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

/// The longest device id a connect target may carry
/// (`TCP:<address>[<device id>]`), in characters. Every message about a
/// device, its status requests' request lines included, carries its id, so
/// the ConnectAsync of every class refuses a longer id at once with
/// ErrorStatus::ErrParameter, before anything is sent.
inline constexpr int32_t MaxDeviceIdLength = 128;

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
/// A handler may start any operation, of its sender or of any other object:
/// the operation runs on the library's workers and its result comes as usual.
/// Only a wait (get(), wait(), a continuation's get()) for an unfinished
/// operation that the handler's own thread would have to serve throws
/// ErrIllegalState at once; the operation itself goes on. Such waits:
/// - Printer, HybridPrinter, LineDisplay: a disconnect, on the direct
///   connection's own threads or a device service's receive thread; a
///   printer's direct status query on the connection's own threads (a
///   Printer's started there answers as last seen instead). Sends, and a
///   LineDisplay's status query, may be waited for anywhere.
/// - Keyboard, BarcodeScanner, SimpleSerial, CommBox: their handlers run on
///   their host's receive thread (no lock of the library held), which reads
///   that host's replies. A ConnectAsync, a DisconnectAsync and the CommBox's
///   SendMessageAsync and GetCommHistoryAsync wait for a reply that thread
///   would read: a wait for them there is refused. GetStatusAsync, the
///   keyboard's prefix calls and the simple serial device's SendCommandAsync
///   wait for no reply and may be waited for there.
///
/// Capture the sender the handler receives, not the object's own shared_ptr.
///
/// No handler of a device object is called once the app's last reference to
/// it is gone, even while an operation still under way keeps the object a
/// while: the Disconnect that its own destruction causes reaches no handler,
/// nor a result, an input or a status that comes meanwhile. A std::weak_ptr
/// the app keeps to a device expires with the app's last std::shared_ptr to
/// it, even while such an operation still holds the object: lock() then gives
/// an empty pointer, and the object is torn down when that operation ends.
/// Which thread raises which event and what a handler may call:
/// docs/threading.md.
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
