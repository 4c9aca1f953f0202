#pragma once
// The inside of a BarcodeScanner: its device kind for the device frame, its
// state (event sources, the frame with the record), the callback it stores in
// its record, and the log names of its members.

#include <cstdint>
#include <string>

#include "device/scanner_serial_module.h"
#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/barcode_scanner.h"
#include "orvik/tilo2/event.h"
#include "runtime/device_frame.h"
#include "runtime/enum_info.h"

// EnumInfo is the runtime layer's trait; its specializations live beside it.
namespace tilo2::core::runtime {

TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::BarcodeScanner::Connection,
                       "Orvik.Tilo.Tilo2.BarcodeScanner.Connection",
                       TILO2_BARCODE_SCANNER_CONNECTION_LIST);
}  // namespace tilo2::core::runtime

namespace tilo2::core::api {

// "Orvik::Tilo::Tilo2::BarcodeScanner::BarcodeScanner::" + member, as the log names it.
#define TILO2_BARCODE_SCANNER_NAME(member) \
  "Orvik::Tilo::Tilo2::BarcodeScanner::BarcodeScanner::" member

// What the device frame takes from a BarcodeScanner; the rest is its default
// (runtime/device_kind.h).
struct BarcodeScannerKind {
  using Record = TdcBarcodeScanner_t;
  using Device = ::Orvik::Tilo::Tilo2::BarcodeScanner::BarcodeScanner;
  using Access = ::Orvik::Tilo::Tilo2::detail::BarcodeScannerAccess;
  static constexpr char kLogPrefix[] = TILO2_BARCODE_SCANNER_NAME("");
  static constexpr char kClassName[] = "BarcodeScanner";
  static constexpr auto Register = &TdcRegisterBarcodeScanner;
  static constexpr auto Disconnect = &TdcDisconnectBarcodeScanner;
  static constexpr auto Free = &TdcDestroyBarcodeScanner;
  static constexpr auto ReadConnection = &ReadBarcodeScannerConnection;
  static void StoreCallbacks(TdcBarcodeScanner_t& record, void* userData);
};

using BarcodeScannerFrame = DeviceFrame<BarcodeScannerKind>;

// The record's scan-data callback (the connection callback is the frame's):
// (record, UTF-8 text, user data), on the device service's receive thread.
void BarcodeScannerOnScanEvent(void* record, const char* data, void* userData) noexcept;

// The factory of "Orvik.Tilo.Tilo2.BarcodeScanner.BarcodeScanner" for the activation table.
::Orvik::Tilo::Tilo2::IActivationFactory* MakeBarcodeScannerFactory();

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::BarcodeScanner {

struct BarcodeScanner::State {
  // Torn down in the reverse order: the frame (disconnect, free the record),
  // then the event source.
  Event<BarcodeScanner, ScannedEventArgs> scanned;
  ::tilo2::core::BarcodeScannerFrame frame;
};

}  // namespace Orvik::Tilo::Tilo2::BarcodeScanner

namespace Orvik::Tilo::Tilo2::detail {

struct BarcodeScannerAccess {
  using BarcodeScanner = ::Orvik::Tilo::Tilo2::BarcodeScanner::BarcodeScanner;
  static BarcodeScanner::State& StateOf(BarcodeScanner& device) { return *device.state_; }
  // The record, for tests; null after teardown.
  static ::tilo2::core::TdcBarcodeScanner_t* Record(const BarcodeScanner& device) {
    return device.state_->frame.Handle();
  }
};

}  // namespace Orvik::Tilo::Tilo2::detail
