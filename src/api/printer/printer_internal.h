#pragma once
// The inside of a Printer: its device kind for the device frame, its state
// (event sources, the shared CommonPrinter, the frame with the record), the
// callbacks it stores in its record, and the log names of its members.

#include <cstdint>
#include <memory>
#include <string>

#include "api/printer/common_enum_info.h"
#include "api/printer/common_printer.h"
#include "api/printer/printer_calls.h"
#include "device/device_types.h"
#include "device/printer_module.h"
#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/printer/printer.h"
#include "orvik/tilo2/printer/printer_events.h"
#include "orvik/tilo2/printer/printer_status_info.h"
#include "runtime/device_frame.h"

namespace tilo2::core::api {

// "Orvik::Tilo::Tilo2::Printer::Printer::" + member, as the log names it.
#define TILO2_PRINTER_NAME(member) "Orvik::Tilo::Tilo2::Printer::Printer::" member

// An ...Async member's names: its own, and its log lines' "<member>::Body".
#define TILO2_PRINTER_ASYNC(member) \
  ::tilo2::core::AsyncMethod { member, TILO2_PRINTER_NAME(member "::Body") }

// What the device frame takes from a Printer; the rest is its default
// (runtime/device_kind.h).
struct PrinterKind {
  using Record = TdcPrinter_t;
  using Device = ::Orvik::Tilo::Tilo2::Printer::Printer;
  using Access = ::Orvik::Tilo::Tilo2::detail::PrinterAccess;
  static constexpr char kLogPrefix[] = TILO2_PRINTER_NAME("");
  static constexpr char kClassName[] = "Printer";
  static constexpr auto Register = &TdcRegisterPrinter;
  static constexpr auto Disconnect = &TdcDisconnectPrinter;
  static constexpr auto WaitJobsEnded = &WaitPrinterJobsEnded;
  static constexpr auto ReadConnection = &ReadPrinterConnection;
  static void Free(TdcPrinter_t* record) noexcept;  // its command list, then the record
  static void StoreCallbacks(TdcPrinter_t& record, void* userData);
};

using PrinterFrame = DeviceFrame<PrinterKind>;

// The record's status and print-result callbacks (the connection callback is
// the frame's).
void PrinterOnStatusChangeEvent(void* record, int32_t eventType, void* userData) noexcept;
void PrinterOnReceiveEvent(void* record, int32_t code, TdcStatus_t* status, const char* printJobId,
                           void* userData) noexcept;

// A status snapshot from a core status record: ErrFailure for a null record,
// ErrParameter for a field without a row.
std::shared_ptr<const ::Orvik::Tilo::Tilo2::Printer::PrinterStatusInfo> MakePrinterStatusInfo(
    const TdcStatus_t* status);

// The factory of "Orvik.Tilo.Tilo2.Printer.Printer" for the activation table.
::Orvik::Tilo::Tilo2::IActivationFactory* MakePrinterFactory();

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::Printer {

struct Printer::State {
  // Torn down in the reverse order: the frame (disconnect, clear, destroy the
  // record), then the CommonPrinter, then the event sources.
  Event<Printer, ReceivedEventArgs> received;
  Event<Printer, StatusChangedEventArgs> statusChanged;
  std::shared_ptr<::tilo2::core::CommonPrinter> common;
  ::tilo2::core::PrinterFrame frame;
};

}  // namespace Orvik::Tilo::Tilo2::Printer

namespace Orvik::Tilo::Tilo2::detail {

struct PrinterAccess {
  using Printer = ::Orvik::Tilo::Tilo2::Printer::Printer;
  static Printer::State& StateOf(Printer& printer) { return *printer.state_; }
  static const Printer::State& StateOf(const Printer& printer) { return *printer.state_; }
  // The record, for tests that read the command list; null after teardown.
  static ::tilo2::core::TdcPrinter_t* Record(const Printer& printer) {
    return printer.state_->frame.Handle();
  }
};

}  // namespace Orvik::Tilo::Tilo2::detail
