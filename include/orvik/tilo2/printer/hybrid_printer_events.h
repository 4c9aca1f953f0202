#pragma once
/// \file
/// The arguments of a HybridPrinter's Received and StatusChanged events. Made
/// only by the library; immutable.
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <memory>

#include "orvik/tilo2/callback_code.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/printer/hybrid_printer_status_info.h"
#include "orvik/tilo2/printer/printer_enums.h"
#include "orvik/tilo2/string.h"

namespace Orvik::Tilo::Tilo2::Printer {

/// An operation of a HybridPrinter ended: which one, how, the text it read
/// and the printer's status then. Immutable: safe from any thread.
class TILO2_EXPORT HybdReceivedEventArgs final : public Object {
 public:
  /// Destroys the arguments.
  ~HybdReceivedEventArgs() override;

  /// The operation that ended (a ForceCommandAsync through a device service
  /// ends as SendDataAsync).
  ::Orvik::Tilo::Tilo2::Printer::Method Method() const noexcept { return method_; }
  /// How it ended; a refusal by the printer's state arrives here, not as an
  /// exception.
  CallbackCode Code() const noexcept { return code_; }
  /// The characters read from the MICR line for ReadMicrDataAsync, as the
  /// printer sent them. Otherwise "" on a direct connection and " " for a
  /// result through a device service that carries no text (an eject's or an
  /// insertion wait's).
  const String& Data() const noexcept { return data_; }
  /// The printer's status when the operation ended.
  const std::shared_ptr<const HybridPrinterStatusInfo>& Status() const noexcept { return status_; }

  /// "Orvik.Tilo.Tilo2.Printer.HybdReceivedEventArgs"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  HybdReceivedEventArgs(::Orvik::Tilo::Tilo2::Printer::Method method, CallbackCode code,
                        String data, std::shared_ptr<const HybridPrinterStatusInfo> status);

  ::Orvik::Tilo::Tilo2::Printer::Method method_;
  CallbackCode code_;
  String data_;
  std::shared_ptr<const HybridPrinterStatusInfo> status_;
};

/// The hybrid printer's state changed. Immutable: safe from any thread.
class TILO2_EXPORT HybdStatusChangedEventArgs final : public Object {
 public:
  /// Destroys the arguments.
  ~HybdStatusChangedEventArgs() override;

  /// What changed: any EventType but BatteryEnough and BatteryEmpty, which a
  /// hybrid printer never reports.
  ::Orvik::Tilo::Tilo2::Printer::EventType EventType() const noexcept { return eventType_; }

  /// "Orvik.Tilo.Tilo2.Printer.HybdStatusChangedEventArgs"
  String GetRuntimeClassName() const override;

 private:
  friend struct ::Orvik::Tilo::Tilo2::detail::EventArgsFactory;
  explicit HybdStatusChangedEventArgs(::Orvik::Tilo::Tilo2::Printer::EventType eventType);

  ::Orvik::Tilo::Tilo2::Printer::EventType eventType_;
};

}  // namespace Orvik::Tilo::Tilo2::Printer
