// A till's last job before it quits: connects a Printer, HybridPrinter or
// LineDisplay directly to the target, says "connected", waits for a line on
// stdin, sends one job holding the marker text, says "sent" and returns from
// main at once (with "disconnect": after DisconnectAsync().get(), whatever it
// answers). The object is main's own ("local") or a global ("global") that
// ends among the process's statics.
//
//   exit_sender printer|hybrid|display local|global TARGET TIMEOUT MARKER [disconnect]
//
// Exit 0, 1 with the error on stderr, 2 for a usage error.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/line_display.h"
#include "orvik/tilo2/printer/hybrid_printer.h"
#include "orvik/tilo2/printer/printer.h"

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;
namespace dsp = ::Orvik::Tilo::Tilo2::LineDisplay;

std::shared_ptr<prn::Printer> globalPrinter;
std::shared_ptr<prn::HybridPrinter> globalHybrid;
std::shared_ptr<dsp::LineDisplay> globalDisplay;

void Say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

bool AwaitGo() {
  char line[16];
  return std::fgets(line, sizeof line, stdin) != nullptr;
}

// Connects, waits for the go, sends, and disconnects when asked to.
template <class Device, class Send>
int Run(const std::shared_ptr<Device>& device, const std::string& target, bool disconnect,
        const Send& send) {
  device->ConnectAsync(api::String(target), 10000).get();
  Say("connected");
  if (!AwaitGo()) return 1;
  send(*device);
  Say("sent");
  if (disconnect) {
    try {
      device->DisconnectAsync().get();
      Say("disconnect: ok");
    } catch (const api::RuntimeException& e) {
      std::printf("disconnect: %s\n", e.what());
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr,
                 "usage: %s printer|hybrid|display local|global TARGET TIMEOUT MARKER "
                 "[disconnect]\n",
                 argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const bool global = std::strcmp(argv[2], "global") == 0;
  const std::string target = argv[3];
  const int timeout = std::atoi(argv[4]);
  const std::string marker = argv[5];
  const bool disconnect = argc == 7 && std::strcmp(argv[6], "disconnect") == 0;
  try {
    if (kind == "printer") {
      auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
      if (global) globalPrinter = printer;
      return Run(printer, target, disconnect, [&](prn::Printer& p) {
        p.AddText(api::String(marker + "\n"));
        p.AddCut(prn::Cut::Feed);
        p.SendDataAsync(timeout).get();
      });
    }
    if (kind == "hybrid") {
      auto printer = prn::HybridPrinter::Create(prn::ModelLang::Ank);
      if (global) globalHybrid = printer;
      return Run(printer, target, disconnect, [&](prn::HybridPrinter& p) {
        p.AddText(api::String(marker + "\n"));
        p.SendDataAsync(timeout).get();
      });
    }
    if (kind == "display") {
      auto display = dsp::LineDisplay::Create(dsp::Series::CD_A2);
      if (global) globalDisplay = display;
      return Run(display, target, disconnect, [&](dsp::LineDisplay& d) {
        d.AddText(api::String(marker));
        d.SendDataAsync().get();
      });
    }
  } catch (const api::RuntimeException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "%s: no such class %s\n", argv[0], kind.c_str());
  return 2;
}
