#pragma once
/// \file
/// A printer's status at one moment.
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <cstdint>

#include "orvik/tilo2/export.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/printer/printer_enums.h"
#include "orvik/tilo2/string.h"

namespace Orvik::Tilo::Tilo2::detail {
/// The library's way to make event arguments, which apps cannot construct.
struct EventArgsFactory;
}  // namespace Orvik::Tilo::Tilo2::detail

namespace Orvik::Tilo::Tilo2::Printer {

/// A printer's status at one moment: what the printer reported when a status
/// query ran or a print job ended. Made only by the library; immutable: safe
/// from any thread. A printer that did not answer reads Connection False and
/// Unknown everywhere else.
class TILO2_EXPORT PrinterStatusInfo final : public Object {
 public:
  /// Destroys the record.
  ~PrinterStatusInfo() override;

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
  /// Whether the buzzer sounds.
  ::Orvik::Tilo::Tilo2::Printer::Buzzer Buzzer() const noexcept { return buzzer_; }
  /// Whether the power adapter is connected.
  ::Orvik::Tilo::Tilo2::Printer::Adapter Adapter() const noexcept { return adapter_; }
  /// The battery's charge.
  ::Orvik::Tilo::Tilo2::Printer::BatteryLevel BatteryLevel() const noexcept {
    return batteryLevel_;
  }

  /// "Orvik.Tilo.Tilo2.Printer.PrinterStatusInfo"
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
    /// Whether the buzzer sounds.
    ::Orvik::Tilo::Tilo2::Printer::Buzzer buzzer;
    /// Whether the power adapter is connected.
    ::Orvik::Tilo::Tilo2::Printer::Adapter adapter;
    /// The battery's charge.
    ::Orvik::Tilo::Tilo2::Printer::BatteryLevel batteryLevel;
  };

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit PrinterStatusInfo(const Values& values);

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
  ::Orvik::Tilo::Tilo2::Printer::Buzzer buzzer_;
  ::Orvik::Tilo::Tilo2::Printer::Adapter adapter_;
  ::Orvik::Tilo::Tilo2::Printer::BatteryLevel batteryLevel_;
};

}  // namespace Orvik::Tilo::Tilo2::Printer
