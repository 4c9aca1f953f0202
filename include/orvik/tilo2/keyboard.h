#pragma once
/// \file
/// A POS keyboard behind a printer's device service: every key press, and
/// every string typed after a prefix key, arrives as an event.
///
/// \code
///   auto keyboard = Keyboard::Keyboard::Create();
///   keyboard->KeyPressed([](const auto&, const auto& args) { use(args->KeyCode()); });
///   keyboard->StringRead([](const auto&, const auto& args) { use(args->ReadString()); });
///   keyboard->ConnectAsync("TCP:192.0.2.10[keyboard1]", -2).get();
///   const int32_t prefix[] = {10, 13};
///   keyboard->SetPrefixAsync(prefix).get();
/// \endcode
///
/// A keyboard is reached only through a device service, so its target names a
/// device id on "TCP:" or "TCPS:". Failures are RuntimeExceptions carrying an
/// ErrorStatus HRESULT; for the ...Async methods they come through the
/// operation. Each what() reads `"<status> (0x<code>): <method>: <reason>"`.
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

/// The members of Keyboard::Connection (see enum_list.h): the core's
/// connection state 1 is True, 0 False.
#define TILO2_KEYBOARD_CONNECTION_LIST(MEMBER, ROW) \
  MEMBER(True, 0, 1)                                \
  MEMBER(False, 1, 0)

namespace Orvik::Tilo::Tilo2::detail {
/// The library's access to a Keyboard's inner state.
struct KeyboardAccess;
/// The library's way to make event arguments, which apps cannot construct.
struct EventArgsFactory;
}  // namespace Orvik::Tilo::Tilo2::detail

namespace Orvik::Tilo::Tilo2::Keyboard {

/// Whether the keyboard's device-service connection is up.
enum class Connection : int32_t {
  TILO2_KEYBOARD_CONNECTION_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW)
};
/// \var Connection::True
/// The device service's connection is up.
/// \var Connection::False
/// Not connected, or the connection is lost.

/// The keyboard's connection state at one moment. Made only by the library;
/// immutable: safe from any thread.
class TILO2_EXPORT KeyboardStatusInfo final : public Object {
 public:
  /// Destroys the record.
  ~KeyboardStatusInfo() override;

  /// Whether the device service's connection was up.
  ::Orvik::Tilo::Tilo2::Keyboard::Connection Connection() const noexcept { return connection_; }

  /// "Orvik.Tilo.Tilo2.Keyboard.KeyboardStatusInfo"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit KeyboardStatusInfo(::Orvik::Tilo::Tilo2::Keyboard::Connection connection);

  ::Orvik::Tilo::Tilo2::Keyboard::Connection connection_;
};

/// One key press. Made only by the library; immutable: safe from any thread.
class TILO2_EXPORT KeyPressedEventArgs final : public Object {
 public:
  /// Destroys the arguments.
  ~KeyPressedEventArgs() override;

  /// The key's code, as the device service reported it.
  int32_t KeyCode() const noexcept { return keyCode_; }
  /// The key's character; " " (one space) when the device service reported
  /// the press without one.
  const String& Ascii() const noexcept { return ascii_; }

  /// "Orvik.Tilo.Tilo2.Keyboard.KeyPressedEventArgs"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  KeyPressedEventArgs(int32_t keyCode, String ascii);

  int32_t keyCode_;
  String ascii_;
};

/// A string typed after a prefix key. Made only by the library; immutable:
/// safe from any thread.
class TILO2_EXPORT ReadStringEventArgs final : public Object {
 public:
  /// Destroys the arguments.
  ~ReadStringEventArgs() override;

  /// The string; " " (one space) when the device service reported it empty.
  const String& ReadString() const noexcept { return readString_; }
  /// The code of the prefix key the string followed.
  int32_t Prefix() const noexcept { return prefix_; }

  /// "Orvik.Tilo.Tilo2.Keyboard.ReadStringEventArgs"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  ReadStringEventArgs(String readString, int32_t prefix);

  String readString_;
  int32_t prefix_;
};

class Keyboard;

/// A handler of KeyPressed: the keyboard and the press. Runs on the device
/// service's receive thread.
using KeyPressedHandler = TypedEventHandler<Keyboard, KeyPressedEventArgs>;
/// A handler of StringRead: the keyboard and the string. Runs on the device
/// service's receive thread.
using StringReadHandler = TypedEventHandler<Keyboard, ReadStringEventArgs>;

/// One POS keyboard behind a device service. Every member may be called from
/// any thread. The synchronous members run on the caller; the ...Async
/// members run their work on a pool worker and report their errors through
/// the operation. Activatable by name with its default constructor
/// ("Orvik.Tilo.Tilo2.Keyboard.Keyboard").
class TILO2_EXPORT Keyboard final : public Object, public IDevice {
 public:
  /// A new, unconnected keyboard.
  /// \throws RuntimeException ErrorStatus::ErrMemory when its record cannot be
  /// made.
  static std::shared_ptr<Keyboard> Create();
  /// Disconnects and frees the keyboard; raises no more events (not even the
  /// Disconnect of its own disconnect).
  /// Waits for that one second at most; what is left (a device service's
  /// reply, say) goes on on the library's threads.
  ~Keyboard() override;
  /// Not copyable.
  Keyboard(const Keyboard&) = delete;
  /// Not copyable.
  Keyboard& operator=(const Keyboard&) = delete;

  /// Adds a KeyPressed handler and returns its token. Raised on the device
  /// service's receive thread for every key press while connected. Safe from
  /// any thread, handlers included.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken KeyPressed(KeyPressedHandler handler);
  /// Removes the KeyPressed handler of `token`; an unknown token does nothing.
  void KeyPressed(EventToken token);
  /// Adds a StringRead handler and returns its token. Raised on the device
  /// service's receive thread for every string typed after a prefix key while
  /// connected. Safe from any thread, handlers included.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken StringRead(StringReadHandler handler);
  /// Removes the StringRead handler of `token`; an unknown token does nothing.
  void StringRead(EventToken token);

  /// Connects to the keyboard through its device service; runs on a pool
  /// worker. The prefix set starts empty.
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
  /// ErrorStatus::ErrInUse when the device id is already open on that service.
  /// A connection to the host that is still closing (its last device just
  /// released) is waited for within the timeout first (ErrorStatus::ErrTimeout
  /// when it is not closed by then).
  IAsyncAction ConnectAsync(const String& target, int32_t timeout);
  /// Closes the keyboard (and the service connection once nothing else uses
  /// it); runs on a pool worker. On success ConnectionChanged(Disconnect) is
  /// raised on that worker before the operation completes.
  /// Errors, through the operation: ErrorStatus::ErrIllegalState when not
  /// connected; the close's own failure otherwise, the keyboard staying open.
  /// A close the service does not answer within its 30 s reply bound releases
  /// the keyboard here all the same (the operation succeeds).
  /// So does a close that cannot reach the service: its link being
  /// re-established, or a send lock held (a socket the service stopped
  /// reading) past that bound; the close is sent once the link serves again.
  IAsyncAction DisconnectAsync();
  /// Whether the device-service connection is up; runs on a pool worker and
  /// asks the service nothing. Never fails for an unconnected keyboard:
  /// Connection is False then.
  IAsyncOperation<std::shared_ptr<const KeyboardStatusInfo>> GetStatusAsync();
  /// Sets the prefix keys, after which the keyboard reports typed strings as
  /// StringRead; runs on a pool worker and completes once the set is sent.
  /// Each code is taken modulo 256 (266 is 10); the set keeps the first of
  /// each code other than 0, at most 99; an empty `prefix` clears it. The
  /// codes are copied at the call. Success means the set was handed to the
  /// link to the service, not that the service read it: a set on a link that
  /// drops right after is lost with it, and no answer of the service to a set
  /// is reported. ConnectionChanged reports the link's loss (Reconnecting,
  /// then Reconnect or Disconnect): after a Reconnect set the prefix again
  /// when it must hold.
  ///
  /// Errors, through the operation: ErrorStatus::ErrFailure when not connected
  /// through a device service, or when the link broke while the set was
  /// written ("the prefix was not sent whole: ...");
  /// ErrorStatus::ErrProcessing when another message still holds the same
  /// service connection after 15000 ms (a send waits its turn behind the one
  /// being written, that long at most); ErrorStatus::ErrConnect when the link
  /// to the service is down or being re-established, or is lost while the
  /// send waits its turn (the message: "the prefix was not sent: the link to
  /// the device service is down or being re-established").
  IAsyncAction SetPrefixAsync(std::span<const int32_t> prefix);
  /// The prefix set as this connection last sent it (0..255 each, in the
  /// order first given); empty right after connecting. Runs on the caller.
  /// \throws RuntimeException ErrorStatus::ErrFailure when not connected
  /// through a device service.
  std::vector<int32_t> GetPrefix() const;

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

  /// "Orvik.Tilo.Tilo2.Keyboard.Keyboard"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::KeyboardAccess;
  struct State;
  Keyboard();

  std::unique_ptr<State> state_;
};

}  // namespace Orvik::Tilo::Tilo2::Keyboard
