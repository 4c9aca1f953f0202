#pragma once
/// \file
/// A message box on a printer's device service: apps connected to the same
/// service join a box under a member id and send each other text messages.
///
/// \code
///   auto box = CommBox::CommBox::Create();
///   box->Received([](const auto&, const auto& args) { show(args->SenderId(), args->Message()); });
///   box->ConnectAsync("TCP:192.0.2.10[box1]", -2, "till7").get();
///   const int32_t delivered = box->SendMessageAsync("price check, lane 3",
///   "till2").get()->Count(); for (const auto& entry :
///   box->GetCommHistoryAsync().get()->HistoryList()) {
///     show(entry.at("senderId"), entry.at("message"));
///   }
///   box->DisconnectAsync().get();
/// \endcode
///
/// A box lives only on a device service, so its target is "TCP:" or "TCPS:"
/// with the box id in the place of a device id. One host connection holds at
/// most one membership of a box id. Releasing the last reference leaves the
/// box at once, even while sends or history requests wait for their answers:
/// those end with ErrFailure, and no handler is called any more. Failures
/// are RuntimeExceptions carrying an ErrorStatus HRESULT; for the ...Async
/// methods they come through the operation. Each what() reads
/// `"<status> (0x<code>): <method>: <reason>"`.
///
/// Events and replies are handled synchronously on the receive thread of the
/// device service's host, with no lock of the library held: while a handler
/// runs no reply or event of that host is read; other hosts' go on. A handler
/// may start any operation; a wait there for one
/// that needs a device-service reply (a send, a history, a connect or
/// disconnect) throws ErrIllegalState at once, and the operation goes on once
/// the handler has returned.
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvik/tilo2/async.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/enum_list.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/string.h"

/// The members of CommBox::Connection (see enum_list.h): the core's
/// connection state 1 is True, 0 False.
#define TILO2_COMMBOX_CONNECTION_LIST(MEMBER, ROW) \
  MEMBER(True, 0, 1)                               \
  MEMBER(False, 1, 0)

namespace Orvik::Tilo::Tilo2::detail {
/// The library's access to a CommBox's inner state.
struct CommBoxAccess;
/// The library's way to make event arguments, which apps cannot construct.
struct EventArgsFactory;
}  // namespace Orvik::Tilo::Tilo2::detail

namespace Orvik::Tilo::Tilo2::CommBox {

/// Whether the box's device-service connection is up.
enum class Connection : int32_t {
  TILO2_COMMBOX_CONNECTION_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW)
};
/// \var Connection::True
/// The device service's connection is up.
/// \var Connection::False
/// Not connected, or the connection is lost.

/// The box's connection state at one moment. Made only by the library;
/// immutable: safe from any thread.
class TILO2_EXPORT CommBoxStatusInfo final : public Object {
 public:
  /// Destroys the record.
  ~CommBoxStatusInfo() override;

  /// Whether the device service's connection was up.
  ::Orvik::Tilo::Tilo2::CommBox::Connection Connection() const noexcept { return connection_; }

  /// "Orvik.Tilo.Tilo2.CommBox.CommBoxStatusInfo"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit CommBoxStatusInfo(::Orvik::Tilo::Tilo2::CommBox::Connection connection);

  ::Orvik::Tilo::Tilo2::CommBox::Connection connection_;
};

/// One message that reached this member. Made only by the library;
/// immutable: safe from any thread, and the texts stay after the handler
/// returns.
class TILO2_EXPORT ReceivedEventArgs final : public Object {
 public:
  /// Destroys the arguments.
  ~ReceivedEventArgs() override;

  /// The member id of the sender; "" when the service named none.
  const String& SenderId() const noexcept { return senderId_; }
  /// The member id the message was addressed to; "" when it went to every
  /// member (or the service named none).
  const String& ReceiverId() const noexcept { return receiverId_; }
  /// The message text; "" when the service sent none.
  const String& Message() const noexcept { return message_; }

  /// "Orvik.Tilo.Tilo2.CommBox.ReceivedEventArgs"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  ReceivedEventArgs(String senderId, String receiverId, String message);

  String senderId_;
  String receiverId_;
  String message_;
};

/// The box's message history as the service keeps it. Made only by the
/// library; immutable: safe from any thread.
class TILO2_EXPORT CommHistory final : public Object {
 public:
  /// One history entry: exactly the keys "receiverId", "senderId" and
  /// "message", each "" when the service left it out.
  using Entry = std::map<std::string, String>;

  /// Destroys the history.
  ~CommHistory() override;

  /// The entries in the order the service listed them; empty when it holds
  /// none.
  const std::vector<Entry>& HistoryList() const noexcept { return historyList_; }

  /// "Orvik.Tilo.Tilo2.CommBox.CommHistory"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit CommHistory(std::vector<Entry> historyList);

  std::vector<Entry> historyList_;
};

/// The service's answer to one sent message. Made only by the library;
/// immutable: safe from any thread.
class TILO2_EXPORT SendMessageResult final : public Object {
 public:
  /// Destroys the result.
  ~SendMessageResult() override;

  /// The count the service answered: the members the message was delivered
  /// to, as the service counts them.
  int32_t Count() const noexcept { return count_; }

  /// "Orvik.Tilo.Tilo2.CommBox.SendMessageResult"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit SendMessageResult(int32_t count);

  int32_t count_;
};

class CommBox;

/// A handler of Received: the box and the message. Runs on the device
/// service's receive thread.
using ReceivedHandler = TypedEventHandler<CommBox, ReceivedEventArgs>;

/// One membership of a message box on a device service. Every member may be
/// called from any thread. The synchronous members run on the caller; the
/// ...Async members run their work on a pool worker and report their errors
/// through the operation. Any number of sends and history requests may be
/// pending at once; each gets the answer the service gave to it. Activatable
/// by name with its default constructor ("Orvik.Tilo.Tilo2.CommBox.CommBox").
class TILO2_EXPORT CommBox final : public Object, public IDevice {
 public:
  /// The longest message SendMessageAsync sends: 4 MiB (4,194,304 bytes) of
  /// its UTF-8 text. The library reads a message from the service of up to
  /// 32 MiB: such a message as another member receives it, escaped, and a
  /// history of 16 MiB of text.
  static constexpr int32_t kMaxMessageBytes = 4 * 1024 * 1024;

  /// A new, unconnected box.
  /// \throws RuntimeException ErrorStatus::ErrMemory when its record cannot be
  /// made.
  static std::shared_ptr<CommBox> Create();
  /// Leaves the box and frees the object; raises no more events (not even the
  /// Disconnect of its own disconnect).
  /// Waits for that one second at most; what is left (a device service's
  /// reply, say) goes on on the library's threads.
  ~CommBox() override;
  /// Not copyable.
  CommBox(const CommBox&) = delete;
  /// Not copyable.
  CommBox& operator=(const CommBox&) = delete;

  /// Adds a Received handler and returns its token. Raised on the device
  /// service's receive thread for every message the service delivers to this
  /// member while connected. Safe from any thread, handlers included.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken Received(ReceivedHandler handler);
  /// Removes the Received handler of `token`; an unknown token does nothing.
  void Received(EventToken token);

  /// Joins the box through the host's device service; runs on a pool worker.
  /// \param target `TCP:<address>[<box id>]` or `TCPS:<address>[<box id>]`.
  /// \param timeout 1000..300000 ms, or -2 for the default (15000 ms).
  /// \param memberId this app's id in the box; any text without a NUL, ""
  /// included.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for an empty
  /// target, one holding a NUL or not of a target's form, a box id longer
  /// than MaxDeviceIdLength (device.h), a timeout out of range, or a memberId
  /// holding a NUL; ErrorStatus::ErrTypeInvalid for a
  /// target without a box id or on "BT:" or "USB:";
  /// ErrorStatus::ErrIllegalState when already connected;
  /// ErrorStatus::ErrFailure when no device service answered at the target within
  /// the timeout (ErrorStatus::ErrTimeout when one answered too slowly);
  /// ErrorStatus::ErrAlreadyOpened when this box id is already open, or being
  /// opened, on that host's connection (by this object or another; the
  /// service is not asked) or the service says so;
  /// ErrorStatus::ErrAlreadyUsed when another member uses `memberId`;
  /// ErrorStatus::ErrBoxCountOver and ErrorStatus::ErrBoxClientOver when the
  /// service holds as many boxes, or members, as it can;
  /// ErrorStatus::ErrNotFound when the service does not know this client or
  /// member.
  IAsyncAction ConnectAsync(const String& target, int32_t timeout, const String& memberId);
  /// Leaves the box (and closes the service connection once nothing else uses
  /// it); runs on a pool worker. On success every send and history request
  /// still waiting ends with ErrorStatus::ErrFailure, and
  /// ConnectionChanged(Disconnect) is raised on that worker before the
  /// operation completes.
  /// Errors, through the operation: ErrorStatus::ErrIllegalState when not
  /// connected; the close's own failure otherwise, the box staying open.
  /// A close the service does not answer within its 30 s reply bound leaves
  /// the box here all the same (the operation succeeds).
  /// So does a close that cannot reach the service: its link being
  /// re-established, or a send lock held (a socket the service stopped
  /// reading) past that bound; the close is sent once the link serves again.
  IAsyncAction DisconnectAsync();
  /// Whether the device-service connection is up; runs on a pool worker and
  /// asks the service nothing. Never fails for an unconnected box:
  /// Connection is False then.
  IAsyncOperation<std::shared_ptr<const CommBoxStatusInfo>> GetStatusAsync();
  /// Asks the service for the box's message history and waits for its
  /// answer; runs on a pool worker.
  ///
  /// Errors, through the operation: ErrorStatus::ErrIllegalState when not
  /// connected; ErrorStatus::ErrConnect when the service link is down or
  /// being re-established, or is lost while the request waits its turn
  /// (the message: "the history request was not sent: the link to the
  /// device service is down or being re-established");
  /// ErrorStatus::ErrProcessing when another message still holds the same
  /// service connection after 15000 ms (a request waits its turn behind the
  /// one being written, that long at most);
  /// ErrorStatus::ErrFailure when the service answers with any failure, when
  /// no answer came within 30000 ms, or when the box was left (DisconnectAsync,
  /// or a link given up) before the answer came. A history whose answer is
  /// longer than the 32 MiB the library reads (see kMaxMessageBytes) fails at once
  /// when it arrives, with ErrFailure saying so; the link stays up.
  IAsyncOperation<std::shared_ptr<const CommHistory>> GetCommHistoryAsync();
  /// Sends `message` through the box to the member `memberId` and waits for
  /// the service's answer; runs on a pool worker.
  /// \param message the text, not empty; copied at the call.
  /// \param memberId the receiver; any text, "" included (sent as an empty
  /// member id; what the service makes of it is its own).
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for an empty
  /// message, a message longer than kMaxMessageBytes in UTF-8, or a message
  /// or memberId holding a NUL (nothing is sent);
  /// ErrorStatus::ErrNotFound when the service knows no such member;
  /// otherwise as GetCommHistoryAsync (ErrorStatus::ErrConnect and
  /// ErrorStatus::ErrProcessing with "the message was not sent: ...",
  /// ErrorStatus::ErrFailure for any other failed answer, no answer within
  /// 30000 ms, or a box left meanwhile).
  IAsyncOperation<std::shared_ptr<const SendMessageResult>> SendMessageAsync(
      const String& message, const String& memberId);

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

  /// "Orvik.Tilo.Tilo2.CommBox.CommBox"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::CommBoxAccess;
  struct State;
  CommBox();

  std::unique_ptr<State> state_;
};

}  // namespace Orvik::Tilo::Tilo2::CommBox
