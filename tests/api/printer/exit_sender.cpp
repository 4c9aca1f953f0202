// A till's last job before it quits: connects a Printer, HybridPrinter or
// LineDisplay directly to the target, says "connected", waits for a line on
// stdin, sends one job holding the marker text, says "sent" and returns from
// main at once (with "disconnect": after DisconnectAsync().get(), whatever it
// answers). The object is main's own ("local"), a global ("global") that
// ends among the process's statics, or main's own kept by its Received
// handler, which holds the object's own reference ("capture": the object
// never ends; the handler says "received CODE").
// With "fork" the till lets go of the object after the send and forks; the
// child returns from main (exit 0) at once, and the till says "child exited
// after MS ms" (or "child failed") before it returns itself.
//
//   exit_sender printer|hybrid|display local|global|capture TARGET TIMEOUT MARKER
//               [disconnect|fork]
//
// Exit 0, 1 with the error on stderr, 2 for a usage error.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "../../support/forked_child.h"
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

// What the till does after its send: nothing more, a disconnect, or a fork.
enum class After { kReturn, kDisconnect, kFork };

// Forks; the child returns from main at once (its exit is the process's
// normal end), the till waits for it and says how long its exit took.
int ForkAndWait() {
  const auto forkedAt = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    test_support::inForkedChild = true;
    return -1;  // the child: main returns 0
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    Say("child failed");
    return 1;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - forkedAt)
                      .count();
  std::printf("child exited after %lld ms\n", static_cast<long long>(ms));
  std::fflush(stdout);
  return 0;
}

// The Received handler of "capture": it holds the object's own reference, so
// the object never ends.
template <class Device>
void Capture(const std::shared_ptr<Device>& device) {
  device->Received([device](const auto&, const auto& args) {
    std::printf("received %d\n", static_cast<int>(args->Code()));
    std::fflush(stdout);
  });
}

// Connects, waits for the go, sends, and disconnects or forks when asked to.
// `device` is main's last reference unless the object is a global.
template <class Device, class Send>
int Run(std::shared_ptr<Device> device, const std::string& target, After after, const Send& send) {
  device->ConnectAsync(api::String(target), 10000).get();
  Say("connected");
  if (!AwaitGo()) return 1;
  send(*device);
  Say("sent");
  if (after == After::kDisconnect) {
    try {
      device->DisconnectAsync().get();
      Say("disconnect: ok");
    } catch (const api::RuntimeException& e) {
      std::printf("disconnect: %s\n", e.what());
      std::fflush(stdout);
    }
  }
  if (after == After::kFork) {
    device.reset();  // let go: its teardown drains the job
    const int forked = ForkAndWait();
    return forked < 0 ? 0 : forked;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr,
                 "usage: %s printer|hybrid|display local|global|capture TARGET TIMEOUT MARKER "
                 "[disconnect|fork]\n",
                 argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const bool global = std::strcmp(argv[2], "global") == 0;
  const bool capture = std::strcmp(argv[2], "capture") == 0;
  const std::string target = argv[3];
  const int timeout = std::atoi(argv[4]);
  const std::string marker = argv[5];
  const After after = argc < 7                                  ? After::kReturn
                      : std::strcmp(argv[6], "disconnect") == 0 ? After::kDisconnect
                      : std::strcmp(argv[6], "fork") == 0       ? After::kFork
                                                                : After::kReturn;
  try {
    if (kind == "printer") {
      auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
      if (global) globalPrinter = printer;
      if (capture) Capture(printer);
      return Run(std::move(printer), target, after, [&](prn::Printer& p) {
        p.AddText(api::String(marker + "\n"));
        p.AddCut(prn::Cut::Feed);
        p.SendDataAsync(timeout).get();
      });
    }
    if (kind == "hybrid") {
      auto printer = prn::HybridPrinter::Create(prn::ModelLang::Ank);
      if (global) globalHybrid = printer;
      if (capture) Capture(printer);
      return Run(std::move(printer), target, after, [&](prn::HybridPrinter& p) {
        p.AddText(api::String(marker + "\n"));
        p.SendDataAsync(timeout).get();
      });
    }
    if (kind == "display") {
      auto display = dsp::LineDisplay::Create(dsp::Series::CD_A2);
      if (global) globalDisplay = display;
      if (capture) Capture(display);
      return Run(std::move(display), target, after, [&](dsp::LineDisplay& d) {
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
