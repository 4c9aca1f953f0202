// Shows a total and a moving thank-you on a customer display through the
// public LineDisplay class: connect, create a window on each row, put text in
// the first and a marquee in the second, send it, wait for the job's result
// (the Received event), and disconnect. Exits non-zero with the error's text
// when anything fails or the result is not Success.
//
//     line-display                                 # the demo display of
//                                                  # service-emulator --demo on 127.0.0.9
//     line-display 127.0.0.9                       # the same ("9" is short for it)
//     line-display "TCP:192.0.2.10[display1]"      # any display behind a device service
//     line-display TCP:127.0.0.9                   # the display hanging on a printer
//                                                  # reached directly (printer-emulator)
#include <orvik/tilo2/line_display.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "../common/device_example.h"

namespace {

namespace tilo = Orvik::Tilo::Tilo2;
namespace dsp = Orvik::Tilo::Tilo2::LineDisplay;

constexpr const char* kProgram = "line-display";

// The display's two rows of twenty columns: the total in a window on the
// first, a marquee in a window on the second.
void BuildScreen(dsp::LineDisplay& display) {
  display.AddInitialize();
  display.AddCreateWindow(1, 1, 1, 20, 1, dsp::ScrollMode::Overwrite);
  display.AddCreateWindow(2, 1, 2, 20, 1, dsp::ScrollMode::Overwrite);
  display.AddSetCurrentWindow(1);
  display.AddText("TOTAL      EUR 12.50");
  display.AddSetCurrentWindow(2);
  // 150 ms a step, a second's pause between runs, running until replaced.
  display.AddMarqueeText("Thank you for your visit!", dsp::Marquee::Walk, 150, 1000, 0,
                         dsp::Lang::EN);
}

int Run(const std::string& target) {
  auto display = dsp::LineDisplay::Create(dsp::Series::CD_A2);
  auto waiter = std::make_shared<device_example::Waiter>();
  auto code = std::make_shared<std::optional<tilo::CallbackCode>>();  // guarded by the waiter
  display->Received([waiter, code](const auto&, const auto& args) {
    waiter->Update([&] {
      if (!*code) *code = args->Code();
      std::printf("Received: Code %s\n", device_example::NameOf(args->Code()));
    });
  });
  device_example::WatchLink(*display, waiter);

  std::printf("connecting to %s\n", target.c_str());
  display->ConnectAsync(target.c_str(), -2).get();
  BuildScreen(*display);
  // Printed first: the result may come before the send's completion does.
  std::printf("sending the screen\n");
  display->SendDataAsync().get();
  std::optional<tilo::CallbackCode> result;
  waiter->WaitUntil(kProgram, [&] {
    result = *code;
    return result.has_value();
  });
  display->DisconnectAsync().get();
  std::printf("disconnected\n");
  return result == tilo::CallbackCode::Success ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return device_example::MainWithTarget(argc, argv, kProgram, "local_display",
                                        device_example::Reach::AlsoDirect, Run);
}
