#pragma once
/// \file
/// A hybrid printer: a receipt printer with a slip station (slip,
/// endorsement and validation printing) and a MICR reader. Connect it, select
/// the paper, build a job with the Add methods, send it, and hear the
/// outcome of every job and paper operation as a Received event.
///
/// \code
///   auto printer = HybridPrinter::Create(ModelLang::Ank);
///   printer->ConnectAsync("TCP:192.0.2.10", -2).get();
///   printer->SelectPaperTypeAsync(PaperType::Slip).get();
///   printer->WaitInsertionAsync(-2).get();   // Received: WaitInsertionAsync
///   printer->AddText("Paid\n");
///   printer->SendDataAsync(-2).get();        // Received: SendDataAsync
///   printer->EjectPaperAsync().get();        // Received: EjectPaperAsync
/// \endcode
///
/// Failures are RuntimeExceptions carrying an ErrorStatus HRESULT; for the
/// ...Async methods they come through the operation. Each what() reads
/// `"<status> (0x<code>): <method>: <reason>"` (see error_status.h). What the
/// printer refuses because of its state (paper already in, an insertion
/// already awaited, paper waiting to be taken) is no exception: it arrives as
/// the Code of the operation's Received.
///
/// The Add methods build the job on the calling thread and work on an
/// unconnected printer; the command list survives sending until
/// ClearCommandBuffer. Every Add refuses a value it cannot take with
/// ErrParameter and appends nothing. On a HybridPrinter whose record is gone
/// every member raises ErrFailure.
///
/// Events are raised synchronously on the library's threads, never on the
/// caller of a method, with one exception: on a direct connection the
/// Received of EjectPaperAsync comes on the pool worker that runs it, before
/// the operation completes. A handler that blocks holds its thread up.
/// Through a device service, Received and a restored connection's event run
/// on the host's receive thread with no lock of the library held: a handler
/// that waits there for another reply of the same host waits for itself until
/// that wait's 30 s bound, while other hosts go on. A handler may start any
/// operation again, WaitInsertionAsync from the Received of the previous
/// wait included. Which thread runs which handler: docs/threading.md.

#include <cstdint>
#include <memory>
#include <span>

#include "orvik/tilo2/async.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/imaging.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/printer/hybrid_printer_events.h"
#include "orvik/tilo2/printer/hybrid_printer_status_info.h"
#include "orvik/tilo2/printer/printer_enums.h"
#include "orvik/tilo2/string.h"

namespace Orvik::Tilo::Tilo2::detail {
/// The library's access to a HybridPrinter's inner state.
struct HybridPrinterAccess;
}  // namespace Orvik::Tilo::Tilo2::detail

namespace Orvik::Tilo::Tilo2::Printer {

class HybridPrinter;

/// A handler of HybridPrinter::Received: the printer and the operation's
/// result. Runs on the thread that saw the operation end (docs/threading.md).
using HybdReceivedHandler = TypedEventHandler<HybridPrinter, HybdReceivedEventArgs>;
/// A handler of HybridPrinter::StatusChanged: the printer and what changed.
/// Runs on the thread that read the status (docs/threading.md).
using HybdStatusChangedHandler = TypedEventHandler<HybridPrinter, HybdStatusChangedEventArgs>;

/// The constructor of "Orvik.Tilo.Tilo2.Printer.HybridPrinter" behind
/// activation: dynamic_cast the IActivationFactory that DllGetActivationFactory
/// gives. Safe from any thread; runs on the caller.
class TILO2_EXPORT IHybridPrinterFactory {
 public:
  /// kSOk with the new printer in *instance; the HRESULT HybridPrinter::Create
  /// would raise otherwise (kEPointer for a null instance), *instance then null.
  virtual int32_t CreateInstance(ModelLang lang,
                                 std::shared_ptr<HybridPrinter>* instance) noexcept = 0;

 protected:
  /// Released through the factory, never deleted by its users.
  virtual ~IHybridPrinterFactory();
};

/// One hybrid printer. Every member may be called from any thread. The
/// synchronous members run on the caller; the ...Async members run their
/// work on a pool worker and report their errors through the operation.
class TILO2_EXPORT HybridPrinter final : public Object, public IDevice {
 public:
  /// A new, unconnected hybrid printer with the fonts of `lang`. PaperType
  /// reads Receipt, WaitTime 500 and Mode40Cpl True.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside its
  /// enumeration.
  /// \throws RuntimeException ErrorStatus::ErrMemory when the printer's record
  /// cannot be made.
  static std::shared_ptr<HybridPrinter> Create(ModelLang lang);
  /// Disconnects (on a pool worker when jobs are still out) and frees the
  /// printer; raises no more events.
  /// Waits for that one second at most; what is left (a device service's
  /// reply, say) goes on on the library's threads.
  ~HybridPrinter() override;
  /// Not copyable.
  HybridPrinter(const HybridPrinter&) = delete;
  /// Not copyable.
  HybridPrinter& operator=(const HybridPrinter&) = delete;

  /// Adds a Received handler and returns its token. Raised once for every
  /// operation that the printer took: on the connection's job-wait thread
  /// (direct; an EjectPaperAsync's on the worker that runs it) or the host
  /// connection's receive thread (device service; a refusal by the printer's
  /// state on the worker of the refused operation). One raised on the worker of
  /// its own operation comes before that operation completes, once the printer
  /// is free again, so its handler may wait for other operations. Safe from any
  /// thread, handlers included.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken Received(HybdReceivedHandler handler);
  /// Removes the Received handler of `token`; an unknown token does nothing.
  void Received(EventToken token);
  /// Adds a StatusChanged handler and returns its token. Raised on the
  /// connection's queue or status monitor thread (direct) or the device
  /// service's status monitor, on its HTTP threads (device service). An
  /// insertion wait reads InsertionWaitMicr while a MICR read or cleaning
  /// waits, else InsertionWaitSlip (slip, endorsement) or
  /// InsertionWaitValidation. Safe from any thread, handlers included.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken StatusChanged(HybdStatusChangedHandler handler);
  /// Removes the StatusChanged handler of `token`; an unknown token does nothing.
  void StatusChanged(EventToken token);

  /// Connects to `target` within `timeout`; runs on a pool worker. Every
  /// connect starts the printer on receipt paper; PaperType keeps the value
  /// last selected through this object (select again after connecting).
  /// \param target `TCP:<address>`, `TCPS:<address>`, `BT:<address>` or
  /// `USB:<path>`, with `[<device id>]` for a device behind a device service.
  /// \param timeout 1000..300000 ms, or -2 for the default (15000 ms).
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for an empty
  /// target, one holding a NUL or not of that form, a device id longer than
  /// MaxDeviceIdLength (device.h), or a timeout out of range;
  /// ErrorStatus::ErrConnect when no printer answered at a direct target;
  /// ErrorStatus::ErrFailure when no device service answered at a target
  /// with a device id within the timeout; ErrorStatus::ErrTimeout when
  /// the limit ran out in a step of the open; ErrorStatus::ErrInUse when
  /// another client keeps holding the printer's data port (the open waits up
  /// to 3 s, or the timeout when shorter, for it to leave; the message names
  /// the holder's address) or the device service has the device open for
  /// another client; ErrorStatus::ErrIllegalState when this printer is
  /// already connected.
  IAsyncAction ConnectAsync(const String& target, int32_t timeout);
  /// Closes the connection; runs on a pool worker. Through a device service
  /// ConnectionChanged(Disconnect) is raised on that worker before the
  /// operation completes. Errors, through the operation:
  /// ErrorStatus::ErrIllegalState when the printer is not connected;
  /// ErrorStatus::ErrProcessing on a direct connection while a job is still
  /// out (it stays connected). A wait for it on the printer's own threads or
  /// a device service's receive thread, which the close needs, throws
  /// ErrorStatus::ErrIllegalState at once (the close goes on).
  /// A close the device service does not answer within its 30 s reply bound
  /// releases the printer here all the same (the operation succeeds).
  /// So does a close that cannot reach the service: its link being
  /// re-established, or a send lock held (a socket the service stopped
  /// reading) past that bound; the close is sent once the link serves again.
  IAsyncAction DisconnectAsync();
  /// The printer's status; runs on a pool worker. Never fails for an
  /// unconnected or silent printer: Connection is False then and every other
  /// property Unknown. A wait for a direct one on the printer's own threads,
  /// which ask the printer, throws ErrorStatus::ErrIllegalState at once.
  /// Errors, through the operation: ErrorStatus::ErrFailure when memory for
  /// the status cannot be had.
  IAsyncOperation<std::shared_ptr<const HybridPrinterStatusInfo>> GetStatusAsync();
  /// Sends the command list as one job on the selected paper (brought into
  /// position first) with Mode40Cpl; completes once the job is handed over,
  /// on a pool worker. The outcome arrives as Received with Method
  /// SendDataAsync. The list is not cleared.
  /// \param timeout 5000..600000 ms, or -2 for the default (15000 ms). It
  /// counts from this call. On a direct connection a job that has not gone out
  /// to the printer when it passes ends then, with ErrorPort while the link is
  /// down and ErrorTimeout otherwise, and is never sent later; a job whose
  /// bytes went out hears its result once the printer reports its end, or
  /// ErrorTimeout when it has not within the timeout counted from the send.
  /// Through a device service the service keeps the timeout, counted from
  /// when it takes the job: the result comes up to the timeout plus the
  /// service's 30 s reply bound after this call (ErrorTimeout when none came
  /// by then). A job the service took while it was frozen (its process
  /// stopped, its link still up) prints when it resumes, and its result is
  /// Success, even when that comes after the timeout.
  ///
  /// Through a device service, ErrorTimeout says only that the service did not
  /// answer in time (it was frozen, or its answer was lost with a link that
  /// dropped): not that the job did not print, nor that it will not. It may
  /// have printed already or print later. Before printing the slip or receipt
  /// again, look at the printer (or ask the person at it): a till that
  /// reprints on ErrorTimeout alone may print it twice. Through a device
  /// service the operation's success means the job was handed to the link,
  /// not that the service read it; the job's outcome is its Received.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for the
  /// timeout; ErrorStatus::ErrIllegalState when nothing was added or the
  /// printer is not connected. Through a device service, each with a message
  /// that says what happened (no Received follows any of them):
  /// ErrorStatus::ErrProcessing when another message still held the service's
  /// connection after 15000 ms; ErrorStatus::ErrConnect when the link to the
  /// service is down or being re-established ("the job was not sent: the link
  /// to the device service is down or being re-established");
  /// ErrorStatus::ErrTimeout when the service stopped reading and the write
  /// did not end within its bound, and ErrorStatus::ErrFailure when the link
  /// broke while the job was written ("the job was not sent whole: the link
  /// to the device service broke while it was written"): the service cannot
  /// print a job it did not get whole, and the link is re-established.
  IAsyncAction SendDataAsync(int32_t timeout);
  /// Selects the paper that the next SendDataAsync prints on and that
  /// WaitInsertionAsync waits for; runs on a pool worker. On success PaperType
  /// reads `type`; no Received follows. A refusal leaves PaperType and the
  /// printer's selection as they were.
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for a value
  /// outside the enumeration; ErrorStatus::ErrUnsupported for Endorse or
  /// Validation on a printer without that unit; ErrorStatus::ErrIllegalState
  /// when the printer is not connected or an insertion or removal is pending;
  /// ErrorStatus::ErrConnect when the printer did not answer.
  IAsyncAction SelectPaperTypeAsync(::Orvik::Tilo::Tilo2::Printer::PaperType type);
  /// Starts waiting for the selected paper to be inserted, with WaitTime;
  /// completes once the wait has started, on a pool worker. Its end arrives as
  /// Received with Method WaitInsertionAsync.
  /// \param timeout 5000..600000 ms, or -2 for the default (15000 ms).
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for the timeout;
  /// ErrorStatus::ErrIllegalState when the printer is not connected;
  /// ErrorStatus::ErrProcessing when another slip-station operation is still
  /// running (direct connection).
  IAsyncAction WaitInsertionAsync(int32_t timeout);
  /// Cancels the pending insertion wait, MICR insertion or removal; runs on a
  /// pool worker. The outcome arrives as Received with Method
  /// CancelInsertionAsync. Errors, through the operation:
  /// ErrorStatus::ErrIllegalState when the printer is not connected.
  IAsyncAction CancelInsertionAsync();
  /// Ejects the paper in the slip station; runs on a pool worker. The outcome
  /// arrives as Received with Method EjectPaperAsync (on a direct connection
  /// on that worker, before the operation completes). It takes no timeout: on
  /// a direct connection an eject that has not gone out to the printer within
  /// 10 s of this call ends then, with ErrorPort while the link is down and
  /// ErrorTimeout otherwise, and is not sent later. Errors, through the
  /// operation: ErrorStatus::ErrIllegalState when the printer is not connected.
  IAsyncAction EjectPaperAsync();
  /// Reads the MICR line of an inserted cheque, with WaitTime; completes once
  /// the read has started, on a pool worker. The characters arrive as the
  /// Data of a Received with Method ReadMicrDataAsync.
  /// \param font the MICR characters (checked before the timeout).
  /// \param timeout 5000..600000 ms, or -2 for the default (15000 ms).
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for a value
  /// outside the enumeration or the timeout; ErrorStatus::ErrUnsupported on a
  /// printer without a MICR reader; ErrorStatus::ErrIllegalState when the
  /// printer is not connected.
  IAsyncAction ReadMicrDataAsync(MicrFont font, int32_t timeout);
  /// Cleans the MICR reader with a cleaning sheet, with WaitTime; completes
  /// once the cleaning has started, on a pool worker. The outcome arrives as
  /// Received with Method CleanMicrReaderAsync.
  /// \param timeout 5000..600000 ms, or -2 for the default (15000 ms).
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for the
  /// timeout; ErrorStatus::ErrUnsupported on a printer without a MICR reader;
  /// ErrorStatus::ErrIllegalState when the printer is not connected.
  IAsyncAction CleanMicrReaderAsync(int32_t timeout);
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
  /// Sends raw command bytes as a print job on the selected paper type; the
  /// bytes are copied at the call and sent on a pool worker. Reaches a printer
  /// behind a device service only; the job's outcome arrives as Received with
  /// Method SendDataAsync.
  /// \param data at least one byte.
  /// \param timeout 0..600000 ms, or -2 for the default (10000 ms at the
  /// service, which refuses less than 5000 ms).
  ///
  /// Errors, through the operation: ErrorStatus::ErrParameter for no bytes, a
  /// timeout out of range, or one the service refuses (below 5000 ms);
  /// ErrorStatus::ErrUnsupported on a direct connection;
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

  /// The paper last selected with a successful SelectPaperTypeAsync (Default
  /// stays Default); Receipt before the first. Kept across a disconnect and a
  /// reconnect, while the printer itself starts every connection on receipt
  /// paper. Never throws; safe from any thread.
  ::Orvik::Tilo::Tilo2::Printer::PaperType PaperType() const noexcept;
  /// How long the printer waits for inserted paper to settle, in ms: 500
  /// until set. Never throws; safe from any thread.
  int32_t WaitTime() const noexcept;
  /// Sets the wait for inserted paper that WaitInsertionAsync,
  /// ReadMicrDataAsync and CleanMicrReaderAsync use from their next call.
  /// \param value 0..6400 ms, or -2 for the default (500 ms).
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value out of
  /// range; the old value stays.
  void WaitTime(int32_t value);
  /// Whether SendDataAsync and ForceCommandAsync print 40 characters a line:
  /// True until set. Never throws; safe from any thread.
  ::Orvik::Tilo::Tilo2::Printer::Mode40Cpl Mode40Cpl() const noexcept;
  /// Sets the 40-characters mode for the next SendDataAsync and
  /// ForceCommandAsync; Default prints as True.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside the
  /// enumeration; the old value stays.
  void Mode40Cpl(::Orvik::Tilo::Tilo2::Printer::Mode40Cpl value);

  /// The administrator name the device service reports; "" on a direct
  /// connection. Never throws.
  String Admin() const override;
  /// The location the device service reports; "" on a direct connection.
  /// Never throws.
  String Location() const override;
  /// Adds a ConnectionChanged handler and returns its token; raised through a
  /// device service only, on the client's connection threads (a link lost,
  /// retried, back or given up) or the worker of DisconnectAsync.
  /// \throws RuntimeException kEPointer for an empty handler.
  EventToken ConnectionChanged(ConnectionChangedHandler handler) override;
  /// Removes the ConnectionChanged handler of `token`; an unknown token does
  /// nothing.
  void ConnectionChanged(EventToken token) override;

  /// "Orvik.Tilo.Tilo2.Printer.HybridPrinter"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::HybridPrinterAccess;
  struct State;
  HybridPrinter();

  std::unique_ptr<State> state_;
};

}  // namespace Orvik::Tilo::Tilo2::Printer
