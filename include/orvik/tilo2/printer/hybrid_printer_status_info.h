#pragma once
/// \file
/// A hybrid printer's status at one moment.
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <cstdint>

#include "orvik/tilo2/export.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/printer/printer_enums.h"
#include "orvik/tilo2/printer/printer_status_info.h"
#include "orvik/tilo2/string.h"

namespace Orvik::Tilo::Tilo2::Printer {

/// A hybrid printer's status at one moment: what the printer reported when a
/// status query ran or an operation ended, the slip station included. Made
/// only by the library; immutable: safe from any thread. A printer that did
/// not answer reads Connection False and Unknown everywhere else.
class TILO2_EXPORT HybridPrinterStatusInfo final : public Object {
 public:
  /// Destroys the record.
  ~HybridPrinterStatusInfo() override;

  /// Whether the printer answered.
  ::Orvik::Tilo::Tilo2::Printer::Connection Connection() const noexcept { return connection_; }
  /// Whether it is online.
  ::Orvik::Tilo::Tilo2::Printer::Online Online() const noexcept { return online_; }
  /// Whether a cover is open.
  ::Orvik::Tilo::Tilo2::Printer::CoverOpen CoverOpen() const noexcept { return coverOpen_; }
  /// How much roll paper is left.
  ::Orvik::Tilo::Tilo2::Printer::Paper Paper() const noexcept { return paper_; }
  /// Whether the feed button is pressed.
  ::Orvik::Tilo::Tilo2::Printer::PanelSwitch PanelSwitch() const noexcept { return panelSwitch_; }
  /// Whether paper is being fed by the feed button.
  ::Orvik::Tilo::Tilo2::Printer::PaperFeed PaperFeed() const noexcept { return paperFeed_; }
  /// Whether it waits to come back online.
  ::Orvik::Tilo::Tilo2::Printer::WaitOnline WaitOnline() const noexcept { return waitOnline_; }
  /// The drawer kick-out connector's pin 3.
  DrawerStatus Drawer() const noexcept { return drawer_; }
  /// Its error state.
  PrinterErrorStatus ErrorStatus() const noexcept { return errorStatus_; }
  /// The error that clears by itself, while in one.
  ::Orvik::Tilo::Tilo2::Printer::AutoRecoverError AutoRecoverError() const noexcept {
    return autoRecoverError_;
  }
  /// What paper it waits to have inserted.
  ::Orvik::Tilo::Tilo2::Printer::InsertionWaiting InsertionWaiting() const noexcept {
    return insertionWaiting_;
  }
  /// Whether inserted paper waits to be taken out.
  ::Orvik::Tilo::Tilo2::Printer::RemovalWaiting RemovalWaiting() const noexcept {
    return removalWaiting_;
  }
  /// Whether the slip station holds paper.
  ::Orvik::Tilo::Tilo2::Printer::SlipPaper SlipPaper() const noexcept { return slipPaper_; }

  /// "Orvik.Tilo.Tilo2.Printer.HybridPrinterStatusInfo"
  String GetRuntimeClassName() const override;

  /// Every property's value, in the order of the properties above; what the
  /// library makes a record from.
  struct Values {
    /// Whether the printer answered.
    ::Orvik::Tilo::Tilo2::Printer::Connection connection;
    /// Whether it is online.
    ::Orvik::Tilo::Tilo2::Printer::Online online;
    /// Whether a cover is open.
    ::Orvik::Tilo::Tilo2::Printer::CoverOpen coverOpen;
    /// How much roll paper is left.
    ::Orvik::Tilo::Tilo2::Printer::Paper paper;
    /// Whether the feed button is pressed.
    ::Orvik::Tilo::Tilo2::Printer::PanelSwitch panelSwitch;
    /// Whether paper is being fed by the feed button.
    ::Orvik::Tilo::Tilo2::Printer::PaperFeed paperFeed;
    /// Whether it waits to come back online.
    ::Orvik::Tilo::Tilo2::Printer::WaitOnline waitOnline;
    /// The drawer kick-out connector's pin 3.
    DrawerStatus drawer;
    /// Its error state.
    PrinterErrorStatus errorStatus;
    /// The error that clears by itself, while in one.
    ::Orvik::Tilo::Tilo2::Printer::AutoRecoverError autoRecoverError;
    /// What paper it waits to have inserted.
    ::Orvik::Tilo::Tilo2::Printer::InsertionWaiting insertionWaiting;
    /// Whether inserted paper waits to be taken out.
    ::Orvik::Tilo::Tilo2::Printer::RemovalWaiting removalWaiting;
    /// Whether the slip station holds paper.
    ::Orvik::Tilo::Tilo2::Printer::SlipPaper slipPaper;
  };

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit HybridPrinterStatusInfo(const Values& values);

  ::Orvik::Tilo::Tilo2::Printer::Connection connection_;
  ::Orvik::Tilo::Tilo2::Printer::Online online_;
  ::Orvik::Tilo::Tilo2::Printer::CoverOpen coverOpen_;
  ::Orvik::Tilo::Tilo2::Printer::Paper paper_;
  ::Orvik::Tilo::Tilo2::Printer::PanelSwitch panelSwitch_;
  ::Orvik::Tilo::Tilo2::Printer::PaperFeed paperFeed_;
  ::Orvik::Tilo::Tilo2::Printer::WaitOnline waitOnline_;
  DrawerStatus drawer_;
  PrinterErrorStatus errorStatus_;
  ::Orvik::Tilo::Tilo2::Printer::AutoRecoverError autoRecoverError_;
  ::Orvik::Tilo::Tilo2::Printer::InsertionWaiting insertionWaiting_;
  ::Orvik::Tilo::Tilo2::Printer::RemovalWaiting removalWaiting_;
  ::Orvik::Tilo::Tilo2::Printer::SlipPaper slipPaper_;
};

}  // namespace Orvik::Tilo::Tilo2::Printer
