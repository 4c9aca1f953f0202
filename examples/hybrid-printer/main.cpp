// Prints a slip on a hybrid printer through the public HybridPrinter class:
// connect, select slip paper, wait for the sheet, print a few lines on it,
// eject it, and disconnect, printing the Received event (method and code) of
// each step as it arrives. Exits non-zero with the error's text when anything
// fails or a step does not end in Success (for the wait, a slip that was
// already in, ErrorInserted, will do too).
//
//     hybrid-printer                               # the demo hybrid printer of
//                                                  # service-emulator --demo on 127.0.0.9
//     hybrid-printer 127.0.0.9                     # the same ("9" is short for it)
//     hybrid-printer "TCP:192.0.2.10[hybrid1]"     # any hybrid printer behind a device service
//     hybrid-printer TCP:127.0.0.10                # a hybrid printer reached directly
//                                                  # (printer-emulator --profile hybrid)
#include <orvik/tilo2/printer/hybrid_printer.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../common/device_example.h"

namespace {

namespace tilo = Orvik::Tilo::Tilo2;
namespace pr = Orvik::Tilo::Tilo2::Printer;

constexpr const char* kProgram = "hybrid-printer";

// How long the printer has for the insertion and for the print, in ms.
// Shorter than the example's own wait for an event, so that a slip never
// inserted or a print that stalls ends in its Received (an error code)
// rather than in silence.
constexpr int32_t kStepTimeout = 10000;

// The name of a Received's method, from the enumeration's own list.
const char* NameOf(pr::Method method) {
#define HYBRID_EXAMPLE_NAME_CASE(name, value, coreValue) \
  case value:                                            \
    return #name;
#define HYBRID_EXAMPLE_NO_ROW(value, coreValue)
  switch (static_cast<int32_t>(method)) {
    TILO2_PRINTER_METHOD_LIST(HYBRID_EXAMPLE_NAME_CASE, HYBRID_EXAMPLE_NO_ROW)
    default:
      return "?";
  }
#undef HYBRID_EXAMPLE_NO_ROW
#undef HYBRID_EXAMPLE_NAME_CASE
}

// The slip: a payment confirmation, printed on the sheet the cashier put in.
void BuildSlip(pr::HybridPrinter& printer) {
  printer.AddTextAlign(pr::Alignment::Center);
  printer.AddText("PAYMENT RECEIVED\n");
  printer.AddTextAlign(pr::Alignment::Left);
  printer.AddText("Invoice 2026-0412\n");
  printer.AddText("Amount     EUR 120.00\n");
  printer.AddText("Date       12.12.2026\n");
  printer.AddFeedLine(1);
}

int Run(const std::string& target) {
  auto printer = pr::HybridPrinter::Create(pr::ModelLang::Ank);
  auto waiter = std::make_shared<device_example::Waiter>();
  // Each step's result by its method, guarded by the waiter.
  auto codes = std::make_shared<std::map<pr::Method, tilo::CallbackCode>>();
  // Received runs on the library's threads: keep it short.
  printer->Received([waiter, codes](const auto&, const auto& args) {
    waiter->Update([&] {
      (*codes)[args->Method()] = args->Code();
      std::printf("Received: %s, Code %s\n", NameOf(args->Method()),
                  device_example::NameOf(args->Code()));
    });
  });
  device_example::WatchLink(*printer, waiter);

  // `method`'s result once its Received came (reported when a failure), or
  // nothing when it did not come in time or the link was lost.
  auto resultOf = [&](pr::Method method) {
    std::optional<tilo::CallbackCode> code;
    waiter->WaitUntil(kProgram, [&] {
      const auto it = codes->find(method);
      if (it != codes->end()) code = it->second;
      return code.has_value();
    });
    if (code && *code != tilo::CallbackCode::Success && *code != tilo::CallbackCode::ErrorInserted)
      std::fprintf(stderr, "%s: %s ended with %s\n", kProgram, NameOf(method),
                   device_example::NameOf(*code));
    return code;
  };
  constexpr auto kSuccess = tilo::CallbackCode::Success;

  std::printf("connecting to %s\n", target.c_str());
  printer->ConnectAsync(target.c_str(), -2).get();
  printer->SelectPaperTypeAsync(pr::PaperType::Slip).get();

  // Printed first: a step's Received may come before its completion does.
  std::printf("waiting for the slip to be inserted\n");
  printer->WaitInsertionAsync(kStepTimeout).get();
  const auto inserted = resultOf(pr::Method::WaitInsertionAsync);
  // ErrorInserted: the sheet was in before the wait began, which will do.
  bool done = inserted == kSuccess || inserted == tilo::CallbackCode::ErrorInserted;
  if (!done) {
    // The printer may still be waiting for a sheet (a timeout ends only this
    // side's wait): stop that before leaving.
    std::printf("cancelling the wait\n");
    printer->CancelInsertionAsync().get();
    resultOf(pr::Method::CancelInsertionAsync);
  } else {
    BuildSlip(*printer);
    std::printf("printing the slip\n");
    printer->SendDataAsync(kStepTimeout).get();
    done = resultOf(pr::Method::SendDataAsync) == kSuccess;
    // Ejected even when the print failed: the sheet is the customer's.
    std::printf("ejecting the slip\n");
    printer->EjectPaperAsync().get();
    done = resultOf(pr::Method::EjectPaperAsync) == kSuccess && done;
  }
  printer->DisconnectAsync().get();
  std::printf("disconnected\n");
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return device_example::MainWithTarget(argc, argv, kProgram, "local_hybrid",
                                        device_example::Reach::AlsoDirect, Run);
}
