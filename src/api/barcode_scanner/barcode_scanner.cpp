// The BarcodeScanner: construction and teardown of its device record,
// connect, disconnect, status, the scan callback, and its activation factory.

#include "orvik/tilo2/barcode_scanner.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "api/barcode_scanner/barcode_scanner_internal.h"
#include "api/service_device.h"
#include "runtime/activation.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

namespace Orvik::Tilo::Tilo2::BarcodeScanner {

// Holds the connection state that GetStatusAsync reads from the record; GetStatusAsync builds it
// through EventArgsFactory::Make, not directly.
ScannerStatusInfo::ScannerStatusInfo(::Orvik::Tilo::Tilo2::BarcodeScanner::Connection connection)
    : connection_(connection) {}

ScannerStatusInfo::~ScannerStatusInfo() = default;

// The dotted runtime name, made from a UTF-8 literal through String's implicit const char*
// constructor.
String ScannerStatusInfo::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.BarcodeScanner.ScannerStatusInfo";
}

// Takes the scan text already converted from the record's UTF-8 by BarcodeScannerOnScanEvent and
// moves it in, so no second copy is made.
ScannedEventArgs::ScannedEventArgs(String scanData) : scanData_(std::move(scanData)) {}

ScannedEventArgs::~ScannedEventArgs() = default;

String ScannedEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.BarcodeScanner.ScannedEventArgs";
}

}  // namespace Orvik::Tilo::Tilo2::BarcodeScanner

namespace tilo2::core::api {

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace bcs = ::Orvik::Tilo::Tilo2::BarcodeScanner;

// Each AsyncMethod pairs the short method name with its full log name, e.g.
// "Orvik::Tilo::Tilo2::BarcodeScanner::BarcodeScanner::ConnectAsync", glued by
// TILO2_BARCODE_SCANNER_NAME at compile time.
constexpr AsyncMethod kScannerConnect{"ConnectAsync", TILO2_BARCODE_SCANNER_NAME("ConnectAsync")};
constexpr AsyncMethod kScannerDisconnect{"DisconnectAsync",
                                         TILO2_BARCODE_SCANNER_NAME("DisconnectAsync")};
constexpr AsyncMethod kScannerGetStatus{"GetStatusAsync",
                                        TILO2_BARCODE_SCANNER_NAME("GetStatusAsync")};
constexpr char kOnScanEventName[] = TILO2_BARCODE_SCANNER_NAME("OnScanEvent");

}  // namespace

// Binds both record sinks to the same userData: scan data goes to BarcodeScannerOnScanEvent,
// connection events to the frame's own ConnectionCallback.
void BarcodeScannerKind::StoreCallbacks(TdcBarcodeScanner_t& record, void* userData) {
  // Not connected yet: no notifier reads the sinks meanwhile.
  BindSink(record.events.data, &BarcodeScannerOnScanEvent, userData);
  BindSink(record.events.connection, &BarcodeScannerFrame::ConnectionCallback, userData);
}

// Hands the frame four steps: log the raw arguments, build the event args from the UTF-8 text, log
// the built args, then raise. The flag data != nullptr tells RunCallback whether the input is
// usable, so the build step, which reads data, depends on it.
void BarcodeScannerOnScanEvent(void* record, const char* data, void* userData) noexcept {
  BarcodeScannerFrame::RunCallback(
      record, kOnScanEventName, userData, data != nullptr,
      [&] {
        return LogArguments{Pointer{data}, Pointer{userData}};
      },
      [&] {
        return api::detail::EventArgsFactory::Make<bcs::ScannedEventArgs>(
            CommonUtils::FromUtf8(data));
      },
      [](const bcs::ScannedEventArgs& args) {
        return LogArguments{api::String("ScanData->"), args.ScanData()};
      },
      [](bcs::BarcodeScanner& device, const std::shared_ptr<bcs::BarcodeScanner>& sender,
         const std::shared_ptr<const bcs::ScannedEventArgs>& args) {
        // Raises Scanned with the shared sender, so a handler holds a reference to the scanner
        // rather than the bare device object.
        api::detail::BarcodeScannerAccess::StateOf(device).scanned.Raise(sender, args);
      });
}

// Allocated with new and handed to the caller of the activation table; DllGetActivationFactory
// turns a bad_alloc here into kEOutOfMemory.
api::IActivationFactory* MakeBarcodeScannerFactory() {
  return new CreateFactory<bcs::BarcodeScanner>();
}

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::BarcodeScanner {

namespace core = ::tilo2::core;
using core::LogArguments;

// The State owns the Scanned event source and the frame with the record; its member order fixes
// the teardown order described beside it.
BarcodeScanner::BarcodeScanner() : state_(std::make_unique<State>()) {}

BarcodeScanner::~BarcodeScanner() = default;

// The device must already be held by a shared_ptr (AdoptDevice) before Construct, which is given
// that pointer and a maker of a fresh record; errors raised inside are named under "Create" by the
// scope.
std::shared_ptr<BarcodeScanner> BarcodeScanner::Create() {
  const core::CommonUtils::ErrorScope scope("Create");
  std::shared_ptr<BarcodeScanner> device = core::AdoptDevice(new BarcodeScanner());
  device->state_->frame.Construct(device, core::NoLogArguments, [] {
    return core::service_device::NewRecord<core::TdcBarcodeScanner_t>();
  });
  return device;
}

String BarcodeScanner::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.BarcodeScanner.BarcodeScanner";
}

// An empty handler is refused by CheckHandler under the name "Scanned"; the returned token is what
// the overload below takes to remove it.
EventToken BarcodeScanner::Scanned(ScannedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "Scanned");
  return state_->scanned.Add(std::move(handler));
}
void BarcodeScanner::Scanned(EventToken token) {
  core::CommonUtils::RemoveHandler(state_->scanned, token);
}

// ConnectionChanged handlers live in the frame, not in State, because the frame's
// ConnectionCallback raises them.
EventToken BarcodeScanner::ConnectionChanged(ConnectionChangedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "ConnectionChanged");
  return state_->frame.AddConnectionChanged(std::move(handler));
}
void BarcodeScanner::ConnectionChanged(EventToken token) {
  state_->frame.RemoveConnectionChanged(token);
}

String BarcodeScanner::Admin() const { return state_->frame.Admin(); }
String BarcodeScanner::Location() const { return state_->frame.Location(); }

// The target is converted once by CarriedTarget and both closures capture that copy; the original
// length is captured as well and checked inside the work step, so a too-long target fails the
// returned action instead of throwing from this call.
IAsyncAction BarcodeScanner::ConnectAsync(const String& target, int32_t timeout) {
  const String carried = core::CarriedTarget(target);
  return core::service_device::AwaitsReply(state_->frame.CallAsync(
      core::kScannerConnect,
      [carried, timeout] {
        return LogArguments{carried, timeout};
      },
      [carried, length = target.size(), timeout](core::TdcBarcodeScanner_t& record) {
        core::CheckTargetLength(length);
        core::service_device::Connect(record, carried, timeout, &core::TdcConnectBarcodeScanner,
                                      "scanner");
      }));
}

// Disconnect runs on the frame like connect; AwaitsReply wraps the action as it does for
// ConnectAsync.
IAsyncAction BarcodeScanner::DisconnectAsync() {
  return core::service_device::AwaitsReply(state_->frame.CallAsync(
      core::kScannerDisconnect, core::NoLogArguments, [](core::TdcBarcodeScanner_t& record) {
        core::service_device::Disconnect(record, &core::TdcDisconnectBarcodeScanner);
      }));
}

// Unlike connect and disconnect, the status operation is not wrapped in AwaitsReply: it reads the
// record's connected field and maps it to the Connection enum.
IAsyncOperation<std::shared_ptr<const ScannerStatusInfo>> BarcodeScanner::GetStatusAsync() {
  return state_->frame.CallStatusAsync(
      core::kScannerGetStatus, core::NoLogArguments,
      [](core::TdcBarcodeScanner_t& record) -> std::shared_ptr<const ScannerStatusInfo> {
        const int32_t state = core::ReadBarcodeScannerConnection(&record).connected;
        return detail::EventArgsFactory::Make<ScannerStatusInfo>(
            core::service_device::ConnectionFromCore<Connection>(state));
      },
      [](const std::shared_ptr<const ScannerStatusInfo>& info) {
        return core::service_device::StatusLogArguments(info->Connection());
      });
}

}  // namespace Orvik::Tilo::Tilo2::BarcodeScanner
