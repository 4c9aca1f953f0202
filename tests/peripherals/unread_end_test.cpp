// An idle till (a Keyboard, a CommBox member, a LineDisplay and a Printer: a
// process of its own, till_app.cpp) whose device service stops reading, or
// freezes, 100 ms before main returns; one that stopped reading still sends
// key presses. The service reads again once the till has ended (6 s later
// at most). The till
// ends within one teardown's bound, not one per object: a host whose reply
// bound passed stays silent for the rest of the exit, whatever events it
// sends. What the end owes the service (the closes, and the "disconnect"
// when no object of the session lives on) is read once it reads again, so
// nothing stays held for its reconnect window: a new object of each kind
// connects 3 s after the end. With the Printer kept past main by its own
// handler (it never ends), the closes of the others are written all the same,
// and only the Printer stays the session's.
//
// Addresses (io_test::address): 43777-43779 (127.0.171.1-3).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../io/io_test_support.h"
#include "../service/service_emulator_support.h"
#include "../support/async_result.h"
#include "../support/time_margin.h"
#include "orvik/tilo2/commbox.h"
#include "orvik/tilo2/keyboard.h"
#include "orvik/tilo2/line_display.h"
#include "orvik/tilo2/printer/printer.h"
#include "till_process.h"

namespace unread_end_test {
namespace {

namespace api = ::Orvik::Tilo::Tilo2;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::ResultOf;
using till_process::Till;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The messages of `kind` the service read, on whichever link of the till
// (a link lost under a loaded run is re-established as a new client).
size_t Read(const service_emulator::ServiceEmulator& e, const char* kind) {
  return e.received(kind).size();
}

// Which of the till's four devices a new object of its kind connects to now
// (no retry: a device still held is refused at once), by class name; the
// Printer only when `printer`.
std::vector<std::string> Refused(const std::string& address, bool printer) {
  const auto target = [&](const char* id) {
    return api::String("TCP:" + address + "[" + id + "]");
  };
  std::vector<std::string> refused;
  auto keyboard = api::Keyboard::Keyboard::Create();
  if (ResultOf(keyboard->ConnectAsync(target("local_keyboard"), 10000)) != 0) {
    refused.emplace_back("Keyboard");
  }
  auto box = api::CommBox::CommBox::Create();
  if (ResultOf(box->ConnectAsync(target("till_box"), 10000, api::String("till"))) != 0) {
    refused.emplace_back("CommBox");
  }
  auto display = api::LineDisplay::LineDisplay::Create(api::LineDisplay::Series::CD_A2);
  if (ResultOf(display->ConnectAsync(target("local_display"), 10000)) != 0) {
    refused.emplace_back("LineDisplay");
  }
  if (printer) {
    auto p =
        api::Printer::Printer::Create(api::Printer::Series::RP_S3, api::Printer::ModelLang::Ank);
    if (ResultOf(p->ConnectAsync(target("local_printer"), 10000)) != 0) {
      refused.emplace_back("Printer");
    }
  }
  return refused;
}

struct UnreadEnd {
  const char* name;
  int n;
  bool freeze;       // else the service stops reading, and still sends key presses
  bool keptPrinter;  // the Printer kept past main by its own handler
};

// Key presses the service sends while it reads nothing, every 50 ms from
// main's return on, for 600 ms: during the first teardown's bound (0.8 s),
// but not after the till's end, whose socket would answer them with a reset
// (the emulator, not reading, then drops the link unread at its next write).
class KeyPresses {
 public:
  explicit KeyPresses(service_emulator::ServiceEmulator& e)
      : thread_([&e] {
          for (int i = 0; i < 12; ++i) {
            e.sendDeviceEvent(0, "local_keyboard", "onkeypress", "<keycode>65</keycode>");
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~KeyPresses() { thread_.join(); }
  KeyPresses(const KeyPresses&) = delete;
  KeyPresses& operator=(const KeyPresses&) = delete;

 private:
  std::thread thread_;
};

void PrintTo(const UnreadEnd& c, std::ostream* os) { *os << c.name; }

class IdleTillOnAServiceThatStopsReading : public ::testing::TestWithParam<UnreadEnd> {};

TEST_P(IdleTillOnAServiceThatStopsReading, EndsInOneBoundAndLeavesNothingHeld) {
  const UnreadEnd& c = GetParam();
  service_emulator::Options options;
  options.demo = true;
  options.demoPeriod = 1h;  // the key presses are the test's (KeyPresses)
  auto e = service_test::startServiceEmulator(c.n, options);
  ASSERT_NE(e, nullptr);
  const std::string address = e->options().address;
  Till till(address, c.keptPrinter ? "cycle" : "destructors", 20000, {"commbox"});
  ASSERT_TRUE(till.running());
  ASSERT_NE(till.lineStarting("ready", 30s), "") << till.printed();
  if (c.freeze) {
    ASSERT_TRUE(e->freeze());
  } else {
    e->setReading(false);
  }
  std::this_thread::sleep_for(100ms);  // the service stops 100 ms before main returns
  // The service reads again at the till's end (its output ends first), or
  // 6 s later.
  std::optional<KeyPresses> keys;
  if (!c.freeze) keys.emplace(*e);
  const bool ended = till.quitUntilItsOutputEnds(6s);
  if (c.freeze) {
    e->thaw();
  } else {
    e->setReading(true);
  }
  keys.reset();
  EXPECT_TRUE(ended) << "the till did not end within 6 s";
  EXPECT_EQ(till.quit(60s), 0) << till.printed();
  const Clock::duration took = till.exitAfterMain();
  // The till's closes, read in the order written: the "disconnect" (when
  // owed) comes last. Counted before the new objects below add their own.
  const size_t closes = c.keptPrinter ? 2 : 3;
  const bool read = io_test::Eventually(
      [&] {
        return Read(*e, "close_device") >= closes && Read(*e, "close_commbox") >= 1 &&
               (c.keptPrinter || Read(*e, "disconnect") >= 1);
      },
      10s);
  const size_t deviceCloses = Read(*e, "close_device");
  const size_t boxCloses = Read(*e, "close_commbox");
  const size_t disconnects = Read(*e, "disconnect");
  std::this_thread::sleep_until(till.endedAt() + 3s);
  const std::vector<std::string> heldAfter = e->heldDevices();
  const std::vector<std::string> refused = Refused(address, !c.keptPrinter);
  std::printf(
      "[ measured ] %s: ended %.3f s after main; the service read %zu closes, %zu box close, "
      "%zu disconnect; 3 s after the end %zu device(s) still held\n",
      c.name, Seconds(took), deviceCloses, boxCloses, disconnects, refused.size());
  ASSERT_GE(took, 0s) << till.printed();
  // One destructor's bound (0.8 s of its second), not one per object.
  EXPECT_LT(took, test_support::Margin(1500ms)) << till.printed();
  EXPECT_TRUE(read) << "the service read only what the log shows; the till said:\n"
                    << till.printed();
  if (c.keptPrinter) {
    EXPECT_EQ(disconnects, 0u) << "a disconnect under a live object";
  } else {
    EXPECT_GE(disconnects, 1u) << "no disconnect after the last object";
  }
  EXPECT_TRUE(refused.empty()) << "still held 3 s after the end: "
                               << ::testing::PrintToString(refused);
  if (c.keptPrinter) {
    // The Printer never ended: its session keeps it.
    EXPECT_EQ(heldAfter, std::vector<std::string>{"local_printer"})
        << ::testing::PrintToString(heldAfter);
  }
}

std::string CaseName(const ::testing::TestParamInfo<UnreadEnd>& c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(Ends, IdleTillOnAServiceThatStopsReading,
                         ::testing::Values(UnreadEnd{"StoppedReading", 43777, false, false},
                                           UnreadEnd{"KeptPrinterStoppedReading", 43778, false,
                                                     true},
                                           UnreadEnd{"KeptPrinterFrozen", 43779, true, true}),
                         CaseName);

}  // namespace
}  // namespace unread_end_test
