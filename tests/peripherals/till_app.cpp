// A till as a shop runs it, for the tests that restart one: a Printer, a
// LineDisplay, a Keyboard and a BarcodeScanner on one device service, through
// the public API only.
//
//   till_app ADDRESS MODE CONNECT_MS [commbox]
//
// With "commbox" the fourth device is a CommBox member (joining the box
// "till_box" as "till") instead of the BarcodeScanner; it ends after the
// others.
//
// Connects the four devices of the demo service at ADDRESS (each retried
// while the service says it is in use, until CONNECT_MS after the start) and
// prints "connected CLASS MS" for each and "all MS" (ms since the start);
// a connect that fails prints "failed CLASS: WHAT" and the till exits 1.
// Then it prints "ready" and waits for its stdin to end, and quits as MODE
// says (its last words before main returns: "quitting MS", then "returning
// TICK", the monotonic clock's ms):
//   destructors  returns from main: the objects' destructors let go
//   disconnect   DisconnectAsync().get() on each device first ("disconnected
//                CLASS MS" or "disconnect CLASS: WHAT"), then returns
//   fork         lets go of every device, forks a child that returns from
//                main at once, says "child exited after MS ms" (or "child
//                failed") once it has ended, then returns
//   handler      as destructors, with a KeyPressed handler on the Keyboard
//                that says "in handler", takes 500 ms and says "handler done"
//   cycle        as destructors, but the Printer's Received handler holds the
//                Printer itself: the app's cycle, so the Printer never ends
// Exit 0, or 1 (a connect failed), or 2 (usage).

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/forked_child.h"
#include "orvik/tilo2/barcode_scanner.h"
#include "orvik/tilo2/commbox.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/keyboard.h"
#include "orvik/tilo2/line_display.h"
#include "orvik/tilo2/printer/printer.h"

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::now();

long long Ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kStart).count();
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// One device of the till: its class name, its connect and its disconnect.
struct Device {
  const char* name;
  std::function<void(const api::String& target, int32_t timeout)> connect;
  std::function<void()> disconnect;
};

// Connects, retrying while the service holds the device for another
// connection, until the deadline.
bool Connect(const Device& d, const std::string& address, const char* id,
             Clock::time_point deadline) {
  const api::String target("TCP:" + address + "[" + id + "]");
  for (;;) {
    try {
      d.connect(target, 10000);
      Say(std::string("connected ") + d.name + " " + std::to_string(Ms()));
      return true;
    } catch (const api::RuntimeException& e) {
      if (e.HResult() != api::ErrorStatus::ErrInUse || Clock::now() >= deadline) {
        Say(std::string("failed ") + d.name + ": " + e.what());
        return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 4 && (argc != 5 || std::strcmp(argv[4], "commbox") != 0)) ||
      (std::strcmp(argv[2], "destructors") != 0 && std::strcmp(argv[2], "disconnect") != 0 &&
       std::strcmp(argv[2], "fork") != 0 && std::strcmp(argv[2], "handler") != 0 &&
       std::strcmp(argv[2], "cycle") != 0)) {
    std::fprintf(stderr,
                 "usage: %s ADDRESS destructors|disconnect|fork|handler|cycle CONNECT_MS "
                 "[commbox]\n",
                 argv[0]);
    return 2;
  }
  const std::string address = argv[1];
  const bool disconnectFirst = std::strcmp(argv[2], "disconnect") == 0;
  const bool forkAfter = std::strcmp(argv[2], "fork") == 0;
  const bool withBox = argc == 5;
  const auto deadline = kStart + std::chrono::milliseconds(std::atol(argv[3]));

  // Made first, so it ends last.
  auto box = withBox ? api::CommBox::CommBox::Create() : nullptr;
  auto printer =
      api::Printer::Printer::Create(api::Printer::Series::RP_S3, api::Printer::ModelLang::Ank);
  auto display = api::LineDisplay::LineDisplay::Create(api::LineDisplay::Series::CD_A2);
  auto keyboard = api::Keyboard::Keyboard::Create();
  auto scanner = withBox ? nullptr : api::BarcodeScanner::BarcodeScanner::Create();
  if (std::strcmp(argv[2], "cycle") == 0) {
    // The handler keeps its own Printer: it never ends.
    printer->Received([printer](const auto&, const auto&) {});
  }
  if (std::strcmp(argv[2], "handler") == 0) {
    // Holds its sender, the app's reference, for a while.
    keyboard->KeyPressed([](const auto&, const auto&) {
      Say("in handler");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Say("handler done");
    });
  }
  std::vector<std::pair<Device, const char*>> devices = {
      {{"Printer", [&](const api::String& t, int32_t ms) { printer->ConnectAsync(t, ms).get(); },
        [&] { printer->DisconnectAsync().get(); }},
       "local_printer"},
      {{"LineDisplay",
        [&](const api::String& t, int32_t ms) { display->ConnectAsync(t, ms).get(); },
        [&] { display->DisconnectAsync().get(); }},
       "local_display"},
      {{"Keyboard", [&](const api::String& t, int32_t ms) { keyboard->ConnectAsync(t, ms).get(); },
        [&] { keyboard->DisconnectAsync().get(); }},
       "local_keyboard"},
  };
  if (withBox) {
    devices.push_back({{"CommBox",
                        [&](const api::String& t, int32_t ms) {
                          box->ConnectAsync(t, ms, api::String("till")).get();
                        },
                        [&] { box->DisconnectAsync().get(); }},
                       "till_box"});
  } else {
    devices.push_back(
        {{"BarcodeScanner",
          [&](const api::String& t, int32_t ms) { scanner->ConnectAsync(t, ms).get(); },
          [&] { scanner->DisconnectAsync().get(); }},
         "local_scanner"});
  }
  for (const auto& [device, id] : devices) {
    if (!Connect(device, address, id, deadline)) return 1;
  }
  Say("all " + std::to_string(Ms()));
  Say("ready");
  char c = 0;
  while (std::fread(&c, 1, 1, stdin) == 1) {
  }
  if (disconnectFirst) {
    for (const auto& [device, id] : devices) {
      try {
        device.disconnect();
        Say(std::string("disconnected ") + device.name + " " + std::to_string(Ms()));
      } catch (const api::RuntimeException& e) {
        Say(std::string("disconnect ") + device.name + ": " + e.what());
      }
    }
  }
  if (forkAfter) {
    // Let go while the objects' lets-go may still owe the service its
    // writes; those are the till's, not the child's.
    printer.reset();
    display.reset();
    keyboard.reset();
    scanner.reset();
    box.reset();
    const auto forkedAt = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      test_support::inForkedChild = true;
      return 0;
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      Say("child failed");
    } else {
      Say("child exited after " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - forkedAt)
                  .count()) +
          " ms");
    }
  }
  Say("quitting " + std::to_string(Ms()));
  // The monotonic clock's ms, as a test reads std::chrono::steady_clock: its
  // end is timed from here.
  Say("returning " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        Clock::now().time_since_epoch())
                                        .count()));
  return 0;
}
