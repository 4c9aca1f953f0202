// Reads barcodes through the public BarcodeScanner class: connect to a
// scanner behind a printer's device service, print the first three scans
// (each arrives as the Scanned event), and disconnect. Exits non-zero with the
// error's text when the connect fails or no scans come.
//
//     barcode-scanner                              # the demo scanner of
//                                                  # service-emulator --demo on 127.0.0.9
//     barcode-scanner 127.0.0.9                    # the same ("9" is short for it)
//     barcode-scanner "TCP:192.0.2.10[scanner1]"   # any scanner, by its device id
#include <orvik/tilo2/barcode_scanner.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../common/device_example.h"

namespace {

namespace scan = Orvik::Tilo::Tilo2::BarcodeScanner;

constexpr const char* kProgram = "barcode-scanner";
constexpr int kScans = 3;

int Run(const std::string& target) {
  auto scanner = scan::BarcodeScanner::Create();
  auto waiter = std::make_shared<device_example::Waiter>();
  auto scans = std::make_shared<int>(0);  // guarded by the waiter
  // Scanned runs on the device service's receive thread: keep it short.
  scanner->Scanned([waiter, scans](const auto&, const auto& args) {
    waiter->Update([&] {
      ++*scans;
      std::printf("Scanned: %s\n", args->ScanData().utf8().c_str());
    });
  });
  device_example::WatchLink(*scanner, waiter);

  std::printf("connecting to %s\n", target.c_str());
  scanner->ConnectAsync(target.c_str(), -2).get();
  std::printf("connected; waiting for %d scans\n", kScans);
  const bool scanned = waiter->WaitUntil(kProgram, [&] { return *scans >= kScans; });
  scanner->DisconnectAsync().get();
  std::printf("disconnected\n");
  return scanned ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return device_example::MainWithTarget(argc, argv, kProgram, "local_scanner",
                                        device_example::Reach::ServiceOnly, Run);
}
