#pragma once
/// \file
/// A customer line display (two rows of twenty columns): connect it, build
/// what it shows with the Add methods, send it, and hear each job's result as
/// an event.
///
/// \code
///   auto display = LineDisplay::LineDisplay::Create(LineDisplay::Series::CD_A2);
///   display->ConnectAsync("TCP:192.0.2.10", -2).get();  // the printer it hangs on
///   display->AddInitialize();
///   display->AddText("Total   12.50", 1, 1);
///   display->SendDataAsync().get();  // the result arrives as Received
/// \endcode
///
/// Without a device id in the target the display is reached through the
/// direct connection of the printer it hangs on (the same shared connection a
/// Printer on that target uses); with one, through a printer's device service.
///
/// Failures are RuntimeExceptions carrying an ErrorStatus HRESULT; for the
/// ...Async methods they come through the operation. Each what() reads
/// `"<status> (0x<code>): <method>: <reason>"` (see error_status.h).
///
/// The Add methods build the display job on the calling thread and work on an
/// unconnected display; the command list survives sending until
/// ClearCommandBuffer, so a second send shows the same again. Coordinates are
/// 1-based: columns 1..20, rows 1..2; windows are numbered 1..4. Every Add
/// refuses a value it cannot take with ErrParameter and appends nothing; an
/// Add that cannot be appended for lack of memory raises ErrMemory; on a
/// display whose record is gone every member raises ErrFailure, except
/// ClearCommandBuffer, Admin and Location, which never raise.
///
/// Events are raised synchronously on the library's threads, never on the
/// caller of a method: Received on the thread that saw the job end (the
/// connection's job-wait thread, or a short-lived thread reporting a vanished
/// connection, when direct; the host connection's receive thread over a device
/// service), ConnectionChanged on the device service's threads or on the worker
/// of a DisconnectAsync. A handler that blocks holds that thread up.
/// Device-service handlers run on their host's receive thread with no lock
/// of the library held: a handler that waits there for another reply of the
/// same host waits for itself until that wait's 30 s bound, while other hosts
/// go on. Which thread runs which handler and what a handler may call:
/// docs/threading.md.

#include <cstdint>
#include <memory>
#include <span>

#include "orvik/tilo2/async.h"
#include "orvik/tilo2/callback_code.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/enum_list.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/string.h"

// ---- Enumerations (see enum_list.h): MEMBER(name, value, coreValue) ---------
// A core value of -2 stands for the display's default.

/// The members of Series (see enum_list.h).
#define TILO2_LINE_DISPLAY_SERIES_LIST(MEMBER, ROW) \
  MEMBER(CD_A2, 0, 0)                               \
  MEMBER(CD_A4, 1, 1)                               \
  MEMBER(CD_A1, 2, 2)

/// The members of Connection (see enum_list.h). True comes first yet stands for 1.
#define TILO2_LINE_DISPLAY_CONNECTION_LIST(MEMBER, ROW) \
  MEMBER(True, 0, 1)                                    \
  MEMBER(False, 1, 0)

/// The members of ScrollMode (see enum_list.h).
#define TILO2_LINE_DISPLAY_SCROLL_MODE_LIST(MEMBER, ROW) \
  MEMBER(Overwrite, 0, 0)                                \
  MEMBER(Vertical, 1, 1)                                 \
  MEMBER(Horizontal, 2, 2)                               \
  MEMBER(Default, 3, -2)

/// The members of Position (see enum_list.h).
#define TILO2_LINE_DISPLAY_POSITION_LIST(MEMBER, ROW) \
  MEMBER(TopLeft, 0, 0)                               \
  MEMBER(TopRight, 1, 1)                              \
  MEMBER(BottomLeft, 2, 2)                            \
  MEMBER(BottomRight, 3, 3)                           \
  MEMBER(Default, 4, -2)

/// The members of Cursor (see enum_list.h).
#define TILO2_LINE_DISPLAY_CURSOR_LIST(MEMBER, ROW) \
  MEMBER(None, 0, 0)                                \
  MEMBER(Underline, 1, 1)                           \
  MEMBER(Default, 2, -2)

/// The members of Lang (see enum_list.h).
#define TILO2_LINE_DISPLAY_LANG_LIST(MEMBER, ROW) \
  MEMBER(EN, 0, 0)                                \
  MEMBER(JA, 1, 1)                                \
  MEMBER(Default, 2, -2)

/// The members of Marquee (see enum_list.h).
#define TILO2_LINE_DISPLAY_MARQUEE_LIST(MEMBER, ROW) \
  MEMBER(Walk, 0, 0)                                 \
  MEMBER(Place, 1, 1)                                \
  MEMBER(Default, 2, -2)

/// The members of Brightness (see enum_list.h).
#define TILO2_LINE_DISPLAY_BRIGHTNESS_LIST(MEMBER, ROW) \
  MEMBER(Brightness_20, 0, 0)                           \
  MEMBER(Brightness_40, 1, 1)                           \
  MEMBER(Brightness_60, 2, 2)                           \
  MEMBER(Brightness_100, 3, 3)                          \
  MEMBER(Default, 4, -2)

namespace Orvik::Tilo::Tilo2::detail {
/// The library's access to a LineDisplay's inner state.
struct LineDisplayAccess;
/// The library's way to make event arguments, which apps cannot construct.
struct EventArgsFactory;
}  // namespace Orvik::Tilo::Tilo2::detail

/// The line display classes.
namespace Orvik::Tilo::Tilo2::LineDisplay {

/// Declares enumeration Name with the members of LIST; undefined again below.
#define TILO2_LINE_DISPLAY_ENUM(Name, LIST) \
  enum class Name : int32_t { LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW) }

/// The display series a LineDisplay drives.
TILO2_LINE_DISPLAY_ENUM(Series, TILO2_LINE_DISPLAY_SERIES_LIST);
/// \var Series::CD_A2
/// The CD-A2 series.
/// \var Series::CD_A4
/// The CD-A4 series.
/// \var Series::CD_A1
/// The CD-A1 series.

/// Whether the display can be reached.
TILO2_LINE_DISPLAY_ENUM(Connection, TILO2_LINE_DISPLAY_CONNECTION_LIST);
/// \var Connection::True
/// Reachable (core value 1).
/// \var Connection::False
/// Not connected, or not answering (core value 0).

/// How a window scrolls when text runs past its end.
TILO2_LINE_DISPLAY_ENUM(ScrollMode, TILO2_LINE_DISPLAY_SCROLL_MODE_LIST);
/// \var ScrollMode::Overwrite
/// No scrolling: text overwrites from the window's start.
/// \var ScrollMode::Vertical
/// The rows scroll up.
/// \var ScrollMode::Horizontal
/// The row scrolls sideways.
/// \var ScrollMode::Default
/// The display's default (Overwrite).

/// A corner the cursor moves to.
TILO2_LINE_DISPLAY_ENUM(Position, TILO2_LINE_DISPLAY_POSITION_LIST);
/// \var Position::TopLeft
/// Column 1, row 1 of the current window.
/// \var Position::TopRight
/// The last column of the first row.
/// \var Position::BottomLeft
/// The first column of the last row.
/// \var Position::BottomRight
/// The last column of the last row.
/// \var Position::Default
/// The display's default (TopLeft).

/// How the cursor shows.
TILO2_LINE_DISPLAY_ENUM(Cursor, TILO2_LINE_DISPLAY_CURSOR_LIST);
/// \var Cursor::None
/// Hidden.
/// \var Cursor::Underline
/// An underline under the cursor's column.
/// \var Cursor::Default
/// The display's default (None).

/// The language of a text.
TILO2_LINE_DISPLAY_ENUM(Lang, TILO2_LINE_DISPLAY_LANG_LIST);
/// \var Lang::EN
/// English (the display's code page).
/// \var Lang::JA
/// Japanese.
/// \var Lang::Default
/// The display's default (EN).

/// How a marquee text moves.
TILO2_LINE_DISPLAY_ENUM(Marquee, TILO2_LINE_DISPLAY_MARQUEE_LIST);
/// \var Marquee::Walk
/// The text walks across the window.
/// \var Marquee::Place
/// The text is placed a character at a time.
/// \var Marquee::Default
/// The display's default (Walk).

/// The display's brightness.
TILO2_LINE_DISPLAY_ENUM(Brightness, TILO2_LINE_DISPLAY_BRIGHTNESS_LIST);
/// \var Brightness::Brightness_20
/// 20 %.
/// \var Brightness::Brightness_40
/// 40 %.
/// \var Brightness::Brightness_60
/// 60 %.
/// \var Brightness::Brightness_100
/// 100 %.
/// \var Brightness::Default
/// The display's default (Brightness_100).

#undef TILO2_LINE_DISPLAY_ENUM

class LineDisplay;

/// A display's reachability at one moment. Made only by the library;
/// immutable: safe from any thread.
class TILO2_EXPORT DisplayStatusInfo final : public Object {
 public:
  /// Destroys the record.
  ~DisplayStatusInfo() override;

  /// Whether the display can be reached.
  ::Orvik::Tilo::Tilo2::LineDisplay::Connection Connection() const noexcept { return connection_; }

  /// "Orvik.Tilo.Tilo2.LineDisplay.DisplayStatusInfo"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit DisplayStatusInfo(::Orvik::Tilo::Tilo2::LineDisplay::Connection connection);

  ::Orvik::Tilo::Tilo2::LineDisplay::Connection connection_;
};

/// A display job ended: how. Made only by the library; immutable: safe from
/// any thread.
class TILO2_EXPORT ReceivedEventArgs final : public Object {
 public:
  /// Destroys the arguments.
  ~ReceivedEventArgs() override;

  /// How the job ended: Success, or the failure (ErrorPort for a connection
  /// that vanished before the send, ErrorTimeout, ErrorFailure, or the
  /// device service's result).
  CallbackCode Code() const noexcept { return code_; }

  /// "Orvik.Tilo.Tilo2.LineDisplay.ReceivedEventArgs"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit ReceivedEventArgs(CallbackCode code);

  CallbackCode code_;
};

/// A handler of Received: the display and the job's result. Runs on the
/// thread that saw the job end (docs/threading.md).
using ReceivedHandler = TypedEventHandler<LineDisplay, ReceivedEventArgs>;

/// The constructor of "Orvik.Tilo.Tilo2.LineDisplay.LineDisplay" behind
/// activation: dynamic_cast the IActivationFactory that
/// DllGetActivationFactory gives. Safe from any thread; runs on the caller.
class TILO2_EXPORT ILineDisplayFactory {
 public:
  /// kSOk with the new display in *instance; the HRESULT LineDisplay::Create
  /// would raise otherwise (kEPointer for a null instance), *instance then null.
  virtual int32_t CreateInstance(Series series,
                                 std::shared_ptr<LineDisplay>* instance) noexcept = 0;

 protected:
  /// Released through the factory, never deleted by its users.
  virtual ~ILineDisplayFactory();
};

/// One customer line display. Every member may be called from any thread.
/// The synchronous members run on the caller; the ...Async members run their
/// work on a pool worker and report their errors through the operation.
class TILO2_EXPORT LineDisplay final : public Object, public IDevice {
 public:
  /// A new, unconnected display of `series`.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  /// \throws RuntimeException ErrorStatus::ErrMemory when the display's record
  /// cannot be made.
  static std::shared_ptr<LineDisplay> Create(Series series);
  /// Disconnects and frees the display; raises no more events. A direct
  /// display with a job still out is disconnected on a pool worker once the
  /// job has ended, so the shared connection closes then.
  /// Waits for that one second at most; what is left (a device service's
  /// reply, say) goes on on the library's threads.
  ~LineDisplay() override;
  /// Not copyable.
  LineDisplay(const LineDisplay&) = delete;
  /// Not copyable.
  LineDisplay& operator=(const LineDisplay&) = delete;

  /// Adds a Received handler and returns its token. Raised on the connection's
  /// job-wait thread, or a short-lived thread reporting a vanished connection
  /// (direct), or the host connection's receive thread (device service). Safe
  /// from any thread, handlers included.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken Received(ReceivedHandler handler);
  /// Removes the Received handler of `token`; an unknown token does nothing.
  void Received(EventToken token);

  /// Adds a ConnectionChanged handler and returns its token. Raised over a
  /// device service only: Reconnecting and Reconnect on the client's threads
  /// that notice the link go and come back, Disconnect on the thread that
  /// gave the link up, or on the worker of a DisconnectAsync before that
  /// operation completes. Safe from any thread, handlers included.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken ConnectionChanged(ConnectionChangedHandler handler) override;
  /// Removes the ConnectionChanged handler of `token`; an unknown token does nothing.
  void ConnectionChanged(EventToken token) override;
  /// The administrator name the device service reports; "" when connected
  /// directly or not connected. Never throws; runs on the caller and never
  /// waits behind a connect or a send.
  String Admin() const override;
  /// The location the device service reports; "" when connected directly or
  /// not connected. Never throws; runs on the caller and never waits behind a
  /// connect or a send.
  String Location() const override;

  /// Connects to `target` within `timeout`; runs on a pool worker.
  /// \param target `TCP:<address>`, `BT:<address>` or `USB:<path>` for the
  /// display behind a printer reached directly; `TCP:<address>[<device id>]`
  /// or `TCPS:<address>[<device id>]` for one behind a device service.
  /// \param timeout 1000..300000 ms, or -2 for the default.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for an empty
  /// target, one holding a NUL or not of that form, "TCPS:" without a device
  /// id, a device id longer than MaxDeviceIdLength (device.h), or a timeout
  /// out of range; ErrorStatus::ErrConnect when no printer
  /// answered at a direct target, no display hangs on the printer, or a "BT:"
  /// device is not paired; ErrorStatus::ErrFailure when no device service
  /// answered at a target with a device id within the timeout;
  /// ErrorStatus::ErrTimeout when the limit ran out in a step of the open;
  /// ErrorStatus::ErrTypeInvalid for a device id with "BT:" or "USB:";
  /// ErrorStatus::ErrInUse when another client keeps holding the printer's
  /// data port (the open waits up to 3 s, or the timeout when shorter, for it
  /// to leave; the message names the holder's address) or the device service
  /// has the device open for another client;
  /// ErrorStatus::ErrIllegalState when this display is already connected;
  /// ErrorStatus::ErrMemory when the connection's records cannot be made. A
  /// failed connect leaves the display unconnected and it may connect again.
  IAsyncAction ConnectAsync(const String& target, int32_t timeout);
  /// Closes the connection; runs on a pool worker. Over a device service the
  /// Disconnect event is raised on that worker before the operation completes,
  /// and every job sent before it has had its one Received first: the
  /// service's result when it was already read (the close waits for its
  /// handler, at most the 30 s reply bound), else ErrorPort.
  /// Errors, through the operation: ErrorStatus::ErrIllegalState when the
  /// display is not connected; ErrorStatus::ErrProcessing when a direct
  /// connection still has jobs out (the connection stays). A wait for it on
  /// its own connection's threads or a device service's receive thread,
  /// which the close needs, throws ErrorStatus::ErrIllegalState at once (the
  /// close goes on).
  /// A close the device service does not answer within its 30 s reply bound
  /// releases the display here all the same (the operation succeeds).
  /// So does a close that cannot reach the service: its link being
  /// re-established, or a send lock held (a socket the service stopped
  /// reading) past that bound; the close is sent once the link serves again.
  IAsyncAction DisconnectAsync();
  /// Whether the display can be reached; runs on a pool worker. Never fails
  /// for an unconnected or silent display: Connection is False then. Over a
  /// device service it is True while the host connection is up, and never
  /// waits behind a connect or a send; directly, True when the printer
  /// answers without the no-response mark (on the connection's own threads:
  /// as last seen). Errors, through the operation: ErrorStatus::ErrFailure
  /// when memory for the status cannot be had.
  IAsyncOperation<std::shared_ptr<const DisplayStatusInfo>> GetStatusAsync();
  /// Sends the command list as one display job; completes once the job is
  /// handed over, on a pool worker. The job's result arrives later as
  /// Received. The job is the list as it stands at this call: an Add or
  /// ClearCommandBuffer after the call does not change it. The list stays.
  /// Through a printer (direct) the job has 10000 ms, counted from this call:
  /// a job not gone out to the printer by then ends with ErrorPort while the
  /// link is down and ErrorTimeout otherwise, and is never shown later; one
  /// whose bytes went out ends with ErrorTimeout when the printer has not
  /// reported its end 10000 ms after the send. While jobs sent earlier through
  /// that printer still wait for their results the send is refused with
  /// ErrorStatus::ErrIllegalState, and the message says so.
  /// Through a device service the job has 15000 ms, which the service keeps,
  /// counted from when it takes the job: the result comes up to 15000 ms plus
  /// the service's 30 s reply bound after this call (ErrorTimeout when none
  /// came by then). A job the service took while it was frozen (its process
  /// stopped, its link still up) is shown when it resumes, and its result is
  /// Success, even when that comes after the 15000 ms. So through a device
  /// service ErrorTimeout says only that the service did not answer in time
  /// (frozen, or its answer lost with a link that dropped), not that the job
  /// was not or will not be shown: show it again only when the display shows
  /// otherwise. The operation's success means the job was handed to the link,
  /// not that the service read it: a job lost with a link that drops right
  /// after hears ErrorTimeout (the session resumed) or ErrorPort (the session
  /// given up) as its Received, which is where its outcome is reported.
  /// Errors, through the operation: ErrorStatus::ErrIllegalState when the
  /// list is empty or the display is not connected; ErrorStatus::ErrParameter
  /// when a command cannot be shown on the connected backend (nothing is sent
  /// then); ErrorStatus::ErrProcessing when another request still holds the
  /// device service's host connection after 15000 ms (the job waits its turn
  /// behind the one being written, that long at most); ErrorStatus::ErrConnect
  /// when the link to the device service is down or being re-established, or
  /// is lost while the job waits its turn (the message: "the
  /// display job was not sent: the link to the device service is down or
  /// being re-established"); ErrorStatus::ErrTimeout when the service
  /// stopped reading and the write did not end within its bound;
  /// ErrorStatus::ErrFailure when the link broke while the job was written
  /// ("the display job was not sent whole: the link to the device service
  /// broke while it was written"); ErrorStatus::ErrMemory when the list cannot
  /// be copied for the job.
  IAsyncAction SendDataAsync();

  /// Empties the command list. Never fails.
  void ClearCommandBuffer();
  /// Appends a reset of the display: windows, cursor and text back to the start.
  void AddInitialize();
  /// Appends the creation of a window.
  /// \param number 1..4.
  /// \param x 1..20, its first column; x + width at most 21.
  /// \param y 1..2, its first row; y + height at most 3.
  /// \param width 1..20 columns.
  /// \param height 1..2 rows.
  /// \param scrollMode how it scrolls.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value out of
  /// range, a window that does not fit on the screen, or a value outside the
  /// enumeration.
  void AddCreateWindow(int32_t number, int32_t x, int32_t y, int32_t width, int32_t height,
                       ScrollMode scrollMode);
  /// Appends the removal of a window.
  /// \param number 1..4.
  /// \throws RuntimeException ErrorStatus::ErrParameter for number out of range.
  void AddDestroyWindow(int32_t number);
  /// Appends the choice of the window the following commands act in.
  /// \param number 1..4.
  /// \throws RuntimeException ErrorStatus::ErrParameter for number out of range.
  void AddSetCurrentWindow(int32_t number);
  /// Appends the clearing of the current window.
  void AddClearCurrentWindow();
  /// Appends a cursor move.
  /// \param x 1..20.
  /// \param y 1..2.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value out of range.
  void AddSetCursorPosition(int32_t x, int32_t y);
  /// Appends a cursor move to a corner of the current window.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  void AddMoveCursorPosition(Position position);
  /// Appends how the cursor shows.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  void AddSetCursorType(Cursor type);
  /// Appends text at the cursor, in the display's default language.
  /// \throws RuntimeException ErrorStatus::ErrParameter for text empty or
  /// holding a NUL.
  void AddText(const String& data);
  /// Appends text at the cursor in `lang`.
  /// \throws RuntimeException ErrorStatus::ErrParameter for text empty or
  /// holding a NUL, or a value outside the enumeration.
  void AddText(const String& data, Lang lang);
  /// Appends text at column x, row y, in the display's default language.
  /// \param data the text, not empty, without a NUL.
  /// \param x 1..20.
  /// \param y 1..2.
  /// \throws RuntimeException ErrorStatus::ErrParameter for text empty or
  /// holding a NUL, or a value out of range.
  void AddText(const String& data, int32_t x, int32_t y);
  /// Appends text at column x, row y, in `lang`.
  /// \param data the text, not empty, without a NUL.
  /// \param x 1..20.
  /// \param y 1..2.
  /// \param lang its language.
  /// \throws RuntimeException ErrorStatus::ErrParameter for text empty or
  /// holding a NUL, a value out of range or outside its enumeration.
  void AddText(const String& data, int32_t x, int32_t y, Lang lang);
  /// Appends reversed text at the cursor, in the display's default language.
  /// \throws RuntimeException ErrorStatus::ErrParameter for text empty or
  /// holding a NUL.
  void AddReverseText(const String& data);
  /// Appends reversed text at the cursor in `lang`.
  /// \throws RuntimeException ErrorStatus::ErrParameter for text empty or
  /// holding a NUL, or a value outside the enumeration.
  void AddReverseText(const String& data, Lang lang);
  /// Appends reversed text at column x, row y, in the default language.
  /// \param data the text, not empty, without a NUL.
  /// \param x 1..20.
  /// \param y 1..2.
  /// \throws RuntimeException ErrorStatus::ErrParameter for text empty or
  /// holding a NUL, or a value out of range.
  void AddReverseText(const String& data, int32_t x, int32_t y);
  /// Appends reversed text at column x, row y, in `lang`.
  /// \param data the text, not empty, without a NUL.
  /// \param x 1..20.
  /// \param y 1..2.
  /// \param lang its language.
  /// \throws RuntimeException ErrorStatus::ErrParameter for text empty or
  /// holding a NUL, a value out of range or outside its enumeration.
  void AddReverseText(const String& data, int32_t x, int32_t y, Lang lang);
  /// Appends a marquee: text that moves through the current window.
  /// \param data the text, not empty, without a NUL.
  /// \param format how it moves.
  /// \param unitWait 1..2000 ms between steps.
  /// \param repeatWait 1..2000 ms between runs; below 100 it is taken as 100.
  /// \param repeatCount 0..127 runs (0: without end).
  /// \param lang its language.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value out of
  /// range or outside its enumeration, or text empty or holding a NUL.
  void AddMarqueeText(const String& data, Marquee format, int32_t unitWait, int32_t repeatWait,
                      int32_t repeatCount, Lang lang);
  /// Appends blinking of the screen.
  /// \param interval 0..12700 ms (0: no blinking), or -2 for the default.
  /// \throws RuntimeException ErrorStatus::ErrParameter for interval out of range.
  void AddSetBlink(int32_t interval);
  /// Appends the screen's brightness.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  void AddSetBrightness(Brightness brightness);
  /// Appends showing the display's clock.
  void AddShowClock();
  /// Appends raw command bytes for the display, copied at the call; NUL bytes
  /// are data like any other.
  /// \throws RuntimeException ErrorStatus::ErrParameter for no bytes.
  void AddCommand(std::span<const uint8_t> data);

  /// "Orvik.Tilo.Tilo2.LineDisplay.LineDisplay"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::LineDisplayAccess;
  struct State;
  LineDisplay();

  std::unique_ptr<State> state_;
};

}  // namespace Orvik::Tilo::Tilo2::LineDisplay
