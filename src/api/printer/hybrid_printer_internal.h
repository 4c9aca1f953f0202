#pragma once
// The inside of a HybridPrinter: its device kind for the device frame, its
// state (event sources, the shared CommonPrinter, the paper settings, the
// frame with the record), the callbacks it stores in its record, and the log
// names of its members.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/printer/common_enum_info.h"
#include "api/printer/common_printer.h"
#include "api/printer/printer_calls.h"
#include "device/device_types.h"
#include "device/hybrid_module.h"
#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/printer/hybrid_printer.h"
#include "orvik/tilo2/printer/hybrid_printer_events.h"
#include "orvik/tilo2/printer/hybrid_printer_status_info.h"
#include "runtime/device_frame.h"

namespace tilo2::core::api {

// "Orvik::Tilo::Tilo2::Printer::HybridPrinter::" + member, as the log names it.
#define TILO2_HYBRID_PRINTER_NAME(member) "Orvik::Tilo::Tilo2::Printer::HybridPrinter::" member

// An ...Async member's names: its own, and its log lines' "<member>::Body".
#define TILO2_HYBRID_PRINTER_ASYNC(member) \
  ::tilo2::core::AsyncMethod { member, TILO2_HYBRID_PRINTER_NAME(member "::Body") }

// What the device frame takes from a HybridPrinter; the rest is its default
// (runtime/device_kind.h).
struct HybridPrinterKind {
  using Record = TdcPrinter_t;
  using Device = ::Orvik::Tilo::Tilo2::Printer::HybridPrinter;
  using Access = ::Orvik::Tilo::Tilo2::detail::HybridPrinterAccess;
  static constexpr char kLogPrefix[] = TILO2_HYBRID_PRINTER_NAME("");
  static constexpr char kClassName[] = "HybridPrinter";
  static constexpr auto Register = &TdcRegisterHybridPrinter;
  static constexpr auto Disconnect = &TdcDisconnectHybridPrinter;
  static constexpr auto WaitJobsEnded = &WaitPrinterJobsEnded;
  // Its MICR read or cleaning waiting for a sheet holds no exit, nor does a
  // teardown that drains it.
  static constexpr auto JobsHoldExit = &PrinterJobsHoldExit;
  static constexpr auto ReadConnection = &ReadHybridPrinterConnection;
  // Its command list, its registration, then the record.
  static void Free(TdcPrinter_t* record) noexcept;
  static void StoreCallbacks(TdcPrinter_t& record, void* userData);
};

using HybridPrinterFrame = DeviceFrame<HybridPrinterKind>;

// {EventType, core event}: the hybrid printer's 18 pairs, every member but
// BatteryEnough (10) and BatteryEmpty (11), which it never reports.
inline constexpr CodePair kHybridEventTypeTable[] = {
    {0, 0}, {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 7},   {8, 8},
    {9, 9}, {12, 12}, {13, 13}, {14, 14}, {15, 15}, {16, 16}, {17, 17}, {18, 18}, {19, 19}};

// The record's hybrid status and result callbacks (the connection callback is
// the frame's).
void HybridPrinterOnStatusChangeEvent(void* record, int32_t eventType, void* userData) noexcept;
void HybridPrinterOnReceiveEvent(void* record, int32_t method, int32_t code, const char* data,
                                 TdcStatus_t* status, void* userData) noexcept;

// Results that the device layer reports on the very thread of the call that
// produced them (a refusal through a device service, a direct eject) come
// while that call holds the record's operation lock: a handler that waited
// there for another operation of the printer would wait for itself. While a
// body's device call runs, such a result is held and raised once the call
// has returned, still on that worker and before the operation completes.
class HeldResults {
 public:
  explicit HeldResults(const TdcPrinter_t* record) noexcept;
  ~HeldResults();  // raises what was held, in order
  HeldResults(const HeldResults&) = delete;
  HeldResults& operator=(const HeldResults&) = delete;

  // Keeps `raise` for later when this thread runs a device call of `record`;
  // false (and `raise` untouched) otherwise.
  static bool Hold(const void* record, std::function<void()>& raise);

 private:
  const TdcPrinter_t* record_;
  HeldResults* outer_;
  std::vector<std::function<void()>> held_;
};

// A status snapshot from a core status record: ErrFailure for a null record,
// ErrParameter for a field without a row.
std::shared_ptr<const ::Orvik::Tilo::Tilo2::Printer::HybridPrinterStatusInfo>
MakeHybridPrinterStatusInfo(const TdcStatus_t* status);

// The factory of "Orvik.Tilo.Tilo2.Printer.HybridPrinter" for the activation table.
::Orvik::Tilo::Tilo2::IActivationFactory* MakeHybridPrinterFactory();

// Mode40Cpl's public and core values in one word, so that a body on a worker
// never reads one from before a set and the other from after it.
inline constexpr int64_t PackMode40Cpl(int32_t publicValue, int32_t coreValue) {
  return (static_cast<int64_t>(publicValue) << 32) | static_cast<uint32_t>(coreValue);
}
inline constexpr int32_t Mode40CplPublic(int64_t packed) {
  return static_cast<int32_t>(packed >> 32);
}
inline constexpr int32_t Mode40CplCore(int64_t packed) {
  return static_cast<int32_t>(static_cast<uint32_t>(packed & 0xFFFFFFFF));
}

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::Printer {

struct HybridPrinter::State {
  // Torn down in the reverse order: the frame (disconnect, clear, destroy the
  // record), then the CommonPrinter, then the event sources.
  Event<HybridPrinter, HybdReceivedEventArgs> received;
  Event<HybridPrinter, HybdStatusChangedEventArgs> statusChanged;
  // Set on the app's threads, read by the bodies on pool workers.
  std::atomic<::Orvik::Tilo::Tilo2::Printer::PaperType> paperType{
      ::Orvik::Tilo::Tilo2::Printer::PaperType::Receipt};
  std::atomic<int32_t> waitTime{500};
  std::atomic<int64_t> mode40Cpl{::tilo2::core::PackMode40Cpl(0, 1)};  // True, core 1
  std::shared_ptr<::tilo2::core::CommonPrinter> common;
  ::tilo2::core::HybridPrinterFrame frame;
};

}  // namespace Orvik::Tilo::Tilo2::Printer

namespace Orvik::Tilo::Tilo2::detail {

struct HybridPrinterAccess {
  using HybridPrinter = ::Orvik::Tilo::Tilo2::Printer::HybridPrinter;
  static HybridPrinter::State& StateOf(HybridPrinter& printer) { return *printer.state_; }
  static const HybridPrinter::State& StateOf(const HybridPrinter& printer) {
    return *printer.state_;
  }
  // The record, for tests that read the device state; null after teardown.
  static ::tilo2::core::TdcPrinter_t* Record(const HybridPrinter& printer) {
    return printer.state_->frame.Handle();
  }
};

}  // namespace Orvik::Tilo::Tilo2::detail
