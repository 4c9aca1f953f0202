#pragma once
/// \file
/// A receipt printer: connect it to a target, build a job with the Add
/// methods, send it, and hear the job's result and the printer's status
/// changes as events.
///
/// \code
///   auto printer = Printer::Create(Series::RP_S3, ModelLang::Ank);
///   printer->ConnectAsync("TCP:192.0.2.10", -2).get();
///   printer->AddText("Hello\n");
///   printer->AddCut(Cut::Feed);
///   printer->SendDataAsync(-2).get();  // the result arrives as Received
/// \endcode
///
/// Failures are RuntimeExceptions carrying an ErrorStatus HRESULT; for the
/// ...Async methods they come through the operation. Each what() reads
/// `"<status> (0x<code>): <method>: <reason>"`, e.g. "ErrParameter (0xA0048200):
/// AddBarcode: EAN13 takes 12 or 13 digits" (see error_status.h).
///
/// The Add methods build the job on the calling thread and work on an
/// unconnected printer; the command list survives sending until
/// ClearCommandBuffer. Await AddImageAsync before adding the next command, so
/// the image keeps its place in the job. Every Add refuses a value it cannot
/// take with ErrParameter and appends nothing: an argument outside its range
/// (named below), a value outside its enumeration, and text or data that is
/// empty or holds a NUL character (never cut short). An Add that cannot be
/// appended for lack of memory raises ErrMemory; on a Printer whose record is
/// gone every member raises ErrFailure.
///
/// Events are raised synchronously on the library's threads, never on the
/// caller of a method (a job's result on the thread that saw the job end;
/// status changes on the connection's queue or status monitor thread, the
/// first report after StartMonitor on the monitor thread). A handler that
/// blocks holds that thread up. A handler may start any operation; a wait for
/// one that the handler's own thread would serve (a DisconnectAsync on the
/// printer's own threads, say) throws ErrIllegalState at once, while the
/// operation goes on. Which thread runs which handler, what a
/// handler may call and wait for, and how to capture the sender: see
/// docs/threading.md.
///
/// At exit: a job whose SendDataAsync has completed is not dropped by the end
/// of its Printer nor by the end of the process, whether or not the Printer
/// has ended (one its own Received handler keeps alive never ends). On a
/// direct connection the end of the Printer (a local going out of scope, the
/// last reference released) leaves the job to the library, and the process's
/// normal end (returning from main or exit(), after the app's own static
/// objects are gone) waits until every job of a Printer, HybridPrinter or
/// LineDisplay has gone out to the printer and ended, or has ended by its
/// timeout (as SendDataAsync counts it): on a working printer within moments,
/// with the printer switched off or silent within the job's timeout and a
/// second at most (a job not gone out by then is never printed later). A
/// forked child's end waits for none of its parent's jobs, and no end waits
/// for a HybridPrinter's WaitInsertionAsync, nor for its ReadMicrDataAsync or
/// CleanMicrReaderAsync while no sheet is in (a person's paper; a sheet in is
/// read or cleaned within the operation's timeout). A child
/// forked before the library was used (a daemon's start, a supervisor's
/// workers) uses it as any process does. A child of a process that had used
/// it (a Printer connected, an operation started, a log line written) cannot:
/// every call it makes, on a Printer it inherited as on one it would create,
/// fails at once with ErrorStatus::ErrIllegalState naming the fork (removing
/// an event handler does nothing), and reaches no printer; the end of an
/// inherited Printer in the child releases nothing of the parent's and waits
/// for nothing, so the parent's jobs print there once (docs/threading.md, "A
/// forked child"). A child that execs a program is not affected, but the
/// program is a second client of the printer: while the parent keeps its
/// Printer connected, the program's ConnectAsync to that printer fails with
/// ErrInUse after about 3 seconds; let the parent's Printer go first, or print
/// from the parent. A DisconnectAsync refused with ErrProcessing for that job
/// leaves it going out all the same. A result that comes after the object is
/// gone reaches no handler: wait for Received first to know how the job
/// ended. An end that skips the static objects' destructors (quick_exit,
/// _exit, a fatal signal) ends the jobs with it.

#include <cstdint>
#include <memory>
#include <span>

#include "orvik/tilo2/async.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/imaging.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/printer/printer_enums.h"
#include "orvik/tilo2/printer/printer_events.h"
#include "orvik/tilo2/printer/printer_status_info.h"
#include "orvik/tilo2/string.h"

namespace Orvik::Tilo::Tilo2::detail {
/// The library's access to a Printer's inner state.
struct PrinterAccess;
}  // namespace Orvik::Tilo::Tilo2::detail

namespace Orvik::Tilo::Tilo2::Printer {

class Printer;

/// A handler of Received: the printer and the job's result. Runs on the
/// thread that saw the job end (docs/threading.md).
using ReceivedHandler = TypedEventHandler<Printer, ReceivedEventArgs>;
/// A handler of StatusChanged: the printer and what changed. Runs on the
/// connection's queue or status monitor thread (docs/threading.md).
using StatusChangedHandler = TypedEventHandler<Printer, StatusChangedEventArgs>;

/// The constructor of "Orvik.Tilo.Tilo2.Printer.Printer" behind activation:
/// dynamic_cast the IActivationFactory that DllGetActivationFactory gives.
/// Safe from any thread; runs on the caller.
class TILO2_EXPORT IPrinterFactory {
 public:
  /// kSOk with the new printer in *instance; the HRESULT Printer::Create would
  /// raise otherwise (kEPointer for a null instance), *instance then null.
  virtual int32_t CreateInstance(Series series, ModelLang lang,
                                 std::shared_ptr<Printer>* instance) noexcept = 0;

 protected:
  /// Released through the factory, never deleted by its users.
  virtual ~IPrinterFactory();
};

/// One receipt printer; its threads, events and the calls its handlers may
/// make are in docs/threading.md. Every member may be called from any thread.
/// The synchronous members run on the caller; the ...Async members run their
/// work on a pool worker and report their errors through the operation.
class TILO2_EXPORT Printer final : public Object, public IDevice {
 public:
  /// A new, unconnected printer of `series` with the fonts of `lang`.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside its
  /// enumeration.
  /// \throws RuntimeException ErrorStatus::ErrMemory when the printer's record
  /// cannot be made.
  static std::shared_ptr<Printer> Create(Series series, ModelLang lang);
  /// Disconnects (on a pool worker when jobs are still out) and frees the
  /// printer; raises no more events.
  /// Waits for that one second at most; what is left (a device service's
  /// reply, say) goes on on the library's threads.
  ~Printer() override;
  /// Not copyable.
  Printer(const Printer&) = delete;
  /// Not copyable.
  Printer& operator=(const Printer&) = delete;

  /// Adds a Received handler and returns its token. Raised on the connection's
  /// job-wait thread, one for all its jobs (direct: a handler that blocks holds
  /// up every other job result of the connection), or the host connection's
  /// receive thread (device service). Through a device service every job gets
  /// exactly one Received: ErrorTimeout, on the client's job timer, when no
  /// result came within the job's timeout and 30000 ms; ErrorPort, on the
  /// thread that gives the connection up, just before ConnectionChanged
  /// Disconnect; a result that comes later raises nothing. Safe from any
  /// thread, handlers included.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken Received(ReceivedHandler handler);
  /// Removes the Received handler of `token`; an unknown token does nothing.
  void Received(EventToken token);
  /// Adds a StatusChanged handler and returns its token. Raised on the
  /// connection's queue or status monitor thread (direct) or the device's
  /// status monitor thread (device service). Safe from any thread, handlers
  /// included.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken StatusChanged(StatusChangedHandler handler);
  /// Removes the StatusChanged handler of `token`; an unknown token does nothing.
  void StatusChanged(EventToken token);

  /// Connects to `target` within `timeout`; runs on a pool worker.
  /// \param target `TCP:<address>`, `TCPS:<address>`, `BT:<address>` or
  /// `USB:<path>`, with `[<device id>]` for a device behind a device service.
  /// \param timeout 1000..300000 ms, or -2 for the default.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for a target not
  /// of that form (text before the kind, a TCP address with a port such as
  /// "TCP:127.0.0.1:9100", a BT address other than six hex pairs, anything
  /// after "]"), an empty target or one holding a NUL, a device id longer than
  /// MaxDeviceIdLength (device.h), a timeout out of range;
  /// ErrorStatus::ErrConnect when no printer answered at a direct target
  /// within the timeout; ErrorStatus::ErrFailure when no device service
  /// answered at a target with a device id within the timeout;
  /// ErrorStatus::ErrTimeout when the limit ran out in a step of the open;
  /// ErrorStatus::ErrTypeInvalid when the series cannot be driven that way;
  /// ErrorStatus::ErrInUse when another client keeps holding the printer's
  /// data port (the open waits up to 3 s, or the timeout when shorter, for it
  /// to leave; the message names the holder's address) or the device service
  /// has the device open for another client; ErrorStatus::ErrIllegalState
  /// when this printer is already connected; ErrorStatus::ErrMemory when the
  /// connection's records cannot be made.
  IAsyncAction ConnectAsync(const String& target, int32_t timeout);
  /// Closes the connection; runs on a pool worker and waits for the
  /// connection's threads. Errors, through the operation:
  /// ErrorStatus::ErrIllegalState when the printer is not connected;
  /// ErrorStatus::ErrProcessing on a direct connection while a job is still
  /// out (it stays connected). It may start anywhere; a wait for it on the
  /// printer's own threads or a device service's receive thread, which the
  /// close needs, throws ErrorStatus::ErrIllegalState at once (the close goes
  /// on). A close the device service does not answer within its 30 s reply
  /// bound releases the printer here all the same (the operation succeeds).
  /// So does a close that cannot reach the service: its link being
  /// re-established, or a send lock held (a socket the service stopped
  /// reading) past that bound; the close is sent once the link serves again.
  IAsyncAction DisconnectAsync();
  /// The printer's status; runs on a pool worker. Never fails for an
  /// unconnected or silent printer: Connection is False then, at once for a
  /// printer already known silent (directly: its link found lost; behind a
  /// device service: the running monitor's last report was PowerOff), else
  /// once the query to the printer or its service timed out. Started on the
  /// connection's own threads it completes with the status as last seen;
  /// started elsewhere, a wait for it on those threads throws
  /// ErrorStatus::ErrIllegalState at once. Errors, through the operation:
  /// ErrorStatus::ErrFailure when
  /// started on the connection's own threads before any status was seen, or
  /// when memory for the status cannot be had.
  IAsyncOperation<std::shared_ptr<const PrinterStatusInfo>> GetStatusAsync();
  /// Sends the command list as one job; completes once the job is handed over,
  /// on a pool worker. The job's result arrives later as Received. The job is
  /// what was added before this call: Adds and a ClearCommandBuffer that follow
  /// it are not in it, even while it waits.
  /// \param timeout 5000..600000 ms, or -2 for the default (10000 ms). It
  /// counts from this call. On a direct connection a job waits for its
  /// printer until then: one switched off and back on within the timeout
  /// takes the job. A job that has not gone out to the printer when it passes
  /// (a printer switched off, a link being opened again) ends then, with
  /// ErrorPort while the link is down and ErrorTimeout otherwise, and is never
  /// sent later; a job whose bytes went out hears its
  /// result once the printer reports its end, or ErrorTimeout when it has not
  /// within the timeout counted from the send. Through a device service the
  /// service keeps the timeout, counted from when it takes the job: the result
  /// comes up to the timeout plus the service's 30 s reply bound after this
  /// call (ErrorTimeout when none came by then, see Received). A job the
  /// service took while it was frozen (its process stopped, its link still
  /// up) prints when it resumes, and its result is Success, even when that
  /// comes after the timeout.
  ///
  /// Through a device service, ErrorTimeout says only that the service did not
  /// answer in time (it was frozen, or its answer was lost with a link that
  /// dropped): not that the job did not print, nor that it will not. It may
  /// have printed already or print later. Before printing the receipt again,
  /// look at the printer (or ask the person at it) and give the copy a mark of
  /// its own: a till that reprints on ErrorTimeout alone may hand out two.
  /// Through a device service the operation's success means the job was
  /// handed to the link, not that the service read it; the job's outcome is
  /// its Received.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for the timeout,
  /// or a command the connected printer cannot take (for example a sound
  /// repeated 0 times on a direct connection): nothing of the job is sent
  /// then. ErrorStatus::ErrIllegalState when nothing was added or the printer
  /// is not connected. Through a device service, each with a message that
  /// says what happened (no Received follows any of them):
  /// ErrorStatus::ErrProcessing when another message still held the service's
  /// connection after 15000 ms ("the job was not sent: another message still
  /// held ..."); ErrorStatus::ErrConnect when the link to the service is down
  /// or being re-established ("the job was not sent: the link to the device
  /// service is down or being re-established"); ErrorStatus::ErrTimeout when
  /// the service stopped reading and the write did not end within its bound,
  /// and ErrorStatus::ErrFailure when the link broke while the job was written
  /// ("the job was not sent whole: the link to the device service broke while
  /// it was written"): the service cannot print a job it did not get whole,
  /// and the link is re-established.
  IAsyncAction SendDataAsync(int32_t timeout);
  /// Asks for the status of the job `printJobId`; the answer arrives as
  /// Received. Runs on a pool worker; on a direct connection it does nothing.
  /// Errors, through the operation: ErrorStatus::ErrParameter when printJobId
  /// is empty or holds a NUL; ErrorStatus::ErrIllegalState when the printer is
  /// not connected.
  IAsyncAction RequestPrintJobStatusAsync(const String& printJobId);
  /// Appends a horizontal ruled line from x1 to x2 (dots).
  /// \param x1 0..65535.
  /// \param x2 0..65535.
  /// \param style the line's style.
  /// \throws RuntimeException ErrorStatus::ErrParameter for x1 or x2 out of range.
  void AddHLine(int32_t x1, int32_t x2, LineStyle style);
  /// Appends the start of a vertical ruled line.
  /// \param x 0..65535 dots.
  /// \param style the line's style.
  /// \param lineId receives the id that names the line for AddVLineEnd.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a null lineId or x
  /// out of range.
  void AddVLineBegin(int32_t x, LineStyle style, int32_t* lineId);
  /// Appends the end of the vertical line `lineId`.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a lineId that
  /// AddVLineBegin did not give.
  void AddVLineEnd(int32_t lineId);
  /// Appends a buzzer sound.
  /// \param pattern the sound.
  /// \param repeat 0..255 times, or -2 for the default.
  /// \param cycle 1000..25500 ms, or -2 for the default.
  /// \throws RuntimeException ErrorStatus::ErrParameter for repeat or cycle out
  /// of range.
  void AddSound(Pattern pattern, int32_t repeat, int32_t cycle);
  /// Appends a feed of label or black-mark paper to `position`.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  void AddFeedPosition(Feed position);
  /// Appends the paper layout (dimensions in 0.1 mm).
  /// \param type the paper's layout.
  /// \param width 290..600.
  /// \param height 0, or 284..1550.
  /// \param marginTop -150..1500.
  /// \param marginBottom -15..15.
  /// \param offsetCut -290..50.
  /// \param offsetLabel 0..15.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value out of range,
  /// or values the layout type does not combine (a Receipt takes height,
  /// margins and offsets 0).
  void AddLayout(Layout type, int32_t width, int32_t height, int32_t marginTop,
                 int32_t marginBottom, int32_t offsetCut, int32_t offsetLabel);
  /// Stops the buzzer at once, ahead of queued jobs; runs on a pool worker.
  /// Reaches a printer behind a device service only.
  /// \param timeout 0..600000 ms, or -2 for the default.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for the timeout;
  /// ErrorStatus::ErrUnsupported on a direct connection;
  /// ErrorStatus::ErrIllegalState when the printer is not connected.
  IAsyncAction ForceStopSoundAsync(int32_t timeout);
  /// Starts the status monitor: StatusChanged is raised on each change, the
  /// first report (the current status) on the monitor thread. Does not wait
  /// for a monitor cycle.
  /// \throws RuntimeException ErrorStatus::ErrIllegalState when the printer is
  /// not connected.
  void StartMonitor();
  /// Stops the status monitor.
  /// \throws RuntimeException ErrorStatus::ErrIllegalState when the printer is
  /// not connected.
  void StopMonitor();
  /// Begins a transaction: the jobs sent until EndTransactionAsync print as
  /// one. Runs on a pool worker. Errors, through the operation:
  /// ErrorStatus::ErrIllegalState when a transaction is already begun or the
  /// printer is not connected.
  IAsyncAction BeginTransactionAsync();
  /// Ends the transaction. Runs on a pool worker. Errors, through the
  /// operation: ErrorStatus::ErrIllegalState when no transaction is begun or
  /// the printer is not connected.
  IAsyncAction EndTransactionAsync();
  /// Empties the command list. Never fails.
  void ClearCommandBuffer();
  /// Appends the alignment of what follows.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  void AddTextAlign(Alignment align);
  /// Appends the line spacing.
  /// \param linespc 0..255 dots.
  /// \throws RuntimeException ErrorStatus::ErrParameter for linespc out of range.
  void AddLineSpace(int32_t linespc);
  /// Appends whether text prints upside down.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  void AddTextRotate(Rotate rotate);
  /// Appends text (never cut short).
  /// \throws RuntimeException ErrorStatus::ErrParameter for data empty or
  /// holding a NUL.
  void AddText(const String& data);
  /// Appends the language of the text that follows.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  void AddTextLang(Lang lang);
  /// Appends the font of the text that follows.
  /// \throws RuntimeException ErrorStatus::ErrParameter for font Unspecified or
  /// a value outside the enumeration.
  void AddTextFont(Font font);
  /// Appends whether large text is smoothed.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  void AddTextSmooth(Smooth smooth);
  /// Appends the text's magnification.
  /// \param width 1..8, -1 (unchanged) or -2 (default).
  /// \param height 1..8, -1 (unchanged) or -2 (default).
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value out of
  /// range, or both -1.
  void AddTextSize(int32_t width, int32_t height);
  /// Appends the text's style.
  /// \throws RuntimeException ErrorStatus::ErrParameter for all four
  /// Unspecified, or a value outside its enumeration.
  void AddTextStyle(Reverse reverse, Underline ul, Emphasis em, Color color);
  /// Appends the horizontal print position.
  /// \param x 0..65535 dots.
  /// \throws RuntimeException ErrorStatus::ErrParameter for x out of range.
  void AddHPosition(int32_t x);
  /// Appends a paper feed.
  /// \param unit 0..255 dots.
  /// \throws RuntimeException ErrorStatus::ErrParameter for unit out of range.
  void AddFeedUnit(int32_t unit);
  /// Appends a paper feed.
  /// \param line 0..255 lines.
  /// \throws RuntimeException ErrorStatus::ErrParameter for line out of range.
  void AddFeedLine(int32_t line);
  /// Appends an image: a region of `data`, flattened onto white. The pixels
  /// are read on a pool worker; the command is appended once they have
  /// arrived, so await the action before adding the next command.
  /// \param data the bitmap (not null).
  /// \param x 0..65534.
  /// \param y 0..65534.
  /// \param width 1..65535 (x + width within the bitmap).
  /// \param height 1..65535 (y + height within the bitmap).
  /// \param color the colour to print in; not Unspecified.
  /// \param mode the colour mode.
  /// \param halftone how grey becomes dots in Mono mode.
  /// \param brightness 0.1..10.0, or -2 for the default.
  /// \param compress how the data is compressed on the way.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for a null
  /// bitmap, a value out of range, color Unspecified or a value outside its
  /// enumeration; ErrorStatus::ErrFailure for a bitmap whose pixels do not
  /// match its size; a bitmap's own failure with its own code.
  IAsyncAction AddImageAsync(std::shared_ptr<Imaging::IBitmapFrame> data, int32_t x, int32_t y,
                             int32_t width, int32_t height, Color color, Mode mode,
                             Halftone halftone, double brightness, Compression compress);
  /// Appends a logo stored in the printer.
  /// \param key1 1..255.
  /// \param key2 the printer's to judge.
  /// \throws RuntimeException ErrorStatus::ErrParameter for key1 out of range.
  void AddLogo(int32_t key1, int32_t key2);
  /// Appends a barcode.
  /// \param data may carry escapes (a doubled backslash for a backslash; a
  /// backslash, x and two hex digits for a byte); its bytes once decoded are judged: 1..255 bytes
  /// without a NUL, and the symbology's own rules: UPC_A 11 or 12 digits, UPC_E 6, 7, 8, 11 or 12
  /// digits, EAN13 and JAN13 12 or 13 digits, EAN8 and JAN8 7 or 8 digits, ITF an even count of
  /// digits, Code39 0-9, A-Z, space and $ % * + - . /, Codabar 0-9, A-D, a-d and $ + - . / :,
  /// Code93, Code128 and GS1_128 ASCII only. \param type the symbology. \param hri where the
  /// human-readable text goes. \param font the font of that text. \param width 2..6 dots, or -1.
  /// \param height 1..255 dots, or -1.
  /// \throws RuntimeException ErrorStatus::ErrParameter for data the symbology
  /// does not take, or a value out of range or outside its enumeration.
  void AddBarcode(const String& data, BarcodeType type, Hri hri, Font font, int32_t width,
                  int32_t height);
  /// Appends a two-dimensional symbol. Aztec types take levelPercent and
  /// ignore level; the others the reverse.
  /// \param data 1..65531 bytes without a NUL once its escapes are decoded.
  /// \param type the symbology.
  /// \param level a level the type takes.
  /// \param levelPercent 5..95, -1 or -2 (Aztec).
  /// \param width 1..255, or -1.
  /// \param height 1..255, or -1.
  /// \param size 0..65535, or -1.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value out of range
  /// or outside its enumeration.
  void AddSymbol(const String& data, SymbolType type, Level level, int32_t levelPercent,
                 int32_t width, int32_t height, int32_t size);
  /// Appends the start of page mode.
  void AddPageBegin();
  /// Appends the end of page mode.
  void AddPageEnd();
  /// Appends the print area of page mode (dots).
  /// \param x 0..65535.
  /// \param y 0..65535.
  /// \param width 1..65535.
  /// \param height 1..65535.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value out of range.
  void AddPageArea(int32_t x, int32_t y, int32_t width, int32_t height);
  /// Appends the print direction of page mode.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  void AddPageDirection(Direction direction);
  /// Appends the print position of page mode (dots).
  /// \param x 0..65535, or -1 (unchanged).
  /// \param y 0..65535, or -1 (unchanged).
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value out of
  /// range, or both -1.
  void AddPagePosition(int32_t x, int32_t y);
  /// Appends a line in page mode; each coordinate 0..65535 dots.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a coordinate out of
  /// range or a style outside its enumeration.
  void AddPageLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, LineStyle style);
  /// Appends a rectangle in page mode; each coordinate 0..65535 dots.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a coordinate out of
  /// range or a style outside its enumeration.
  void AddPageRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, LineStyle style);
  /// Appends a paper cut.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration.
  void AddCut(Cut type);
  /// Appends a drawer kick-out pulse.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside its
  /// enumeration.
  void AddPulse(Drawer drawer, Pulse time);
  /// Appends raw command bytes, copied at the call; NUL bytes are data like
  /// any other.
  /// \throws RuntimeException ErrorStatus::ErrParameter for no bytes.
  void AddCommand(std::span<const uint8_t> data);
  /// Recovers the printer from an error at once, ahead of queued jobs; runs on
  /// a pool worker. Reaches a printer behind a device service only.
  /// \param timeout 0..600000 ms, or -2 for the default.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for the timeout;
  /// ErrorStatus::ErrUnsupported on a direct connection;
  /// ErrorStatus::ErrIllegalState when the printer is not connected.
  IAsyncAction ForceRecoverAsync(int32_t timeout);
  /// Sends a drawer kick-out pulse at once, ahead of queued jobs; runs on a
  /// pool worker. Reaches a printer behind a device service only.
  /// \param drawer the connector pin.
  /// \param time the pulse's length.
  /// \param timeout 0..600000 ms, or -2 for the default.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for the timeout
  /// or a value outside its enumeration; ErrorStatus::ErrUnsupported on a
  /// direct connection; ErrorStatus::ErrIllegalState when the printer is not
  /// connected.
  IAsyncAction ForcePulseAsync(Drawer drawer, Pulse time, int32_t timeout);
  /// Sends raw command bytes at once, ahead of queued jobs; the bytes are
  /// copied at the call and sent on a pool worker. Reaches a printer behind a
  /// device service only.
  /// \param data at least one byte.
  /// \param timeout 0..600000 ms, or -2 for the default.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for no bytes or
  /// the timeout; ErrorStatus::ErrUnsupported on a direct connection;
  /// ErrorStatus::ErrIllegalState when the printer is not connected.
  IAsyncAction ForceCommandAsync(std::span<const uint8_t> data, int32_t timeout);
  /// Resets the printer at once, ahead of queued jobs; runs on a pool worker.
  /// Reaches a printer behind a device service only.
  /// \param timeout 0..600000 ms, or -2 for the default.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for the timeout;
  /// ErrorStatus::ErrUnsupported on a direct connection;
  /// ErrorStatus::ErrIllegalState when the printer is not connected.
  IAsyncAction ForceResetAsync(int32_t timeout);
  /// The status monitor's period in ms: 3000 until set. Never throws.
  int32_t Interval() const;
  /// Sets the status monitor's period; it applies at once and again after
  /// every connect.
  /// \param value 1000..60000 ms, or -2 for the default.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value out of range.
  void Interval(int32_t value);

  /// The administrator name the device service reports; "" on a direct
  /// connection. Never throws.
  String Admin() const override;
  /// The location the device service reports; "" on a direct connection.
  /// Never throws.
  String Location() const override;
  /// Adds a ConnectionChanged handler and returns its token; raised through a
  /// device service only, on the client's connection threads (a link lost,
  /// retried, back or given up) or the worker of DisconnectAsync. A direct
  /// printer's power off and on shows in StatusChanged and as ErrorPort on a
  /// job instead (docs/threading.md).
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken ConnectionChanged(ConnectionChangedHandler handler) override;
  /// Removes the ConnectionChanged handler of `token`; an unknown token does
  /// nothing.
  void ConnectionChanged(EventToken token) override;

  /// "Orvik.Tilo.Tilo2.Printer.Printer"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::PrinterAccess;
  struct State;
  Printer();

  std::unique_ptr<State> state_;
};

}  // namespace Orvik::Tilo::Tilo2::Printer
