// A till that quits while its device service is hung (frozen) and is started
// again after the service thaws gets its devices: the closes the quitting
// till wrote are read by the service when it thaws, so nothing holds the
// devices for the service's reconnect window. The till is a process of its
// own (till_app.cpp, the public API only) on a demo service, whose events for
// the gone till are due at the thaw.
//
// Also a statically linked till whose global Keyboard ends after the
// library's exit step (global_keyboard_app.cpp): the step runs again after it.
//
// Also an idle till quitting on a frozen service or one that stopped
// reading: it ends within one teardown's bound, not one per object, and the
// service reads its closes and its "disconnect" once it goes on.
//
// Also an object whose last reference a running handler holds at exit.
//
// Addresses (io_test::address): 12801-12804 (127.0.50.1-4), 12810-12816
// (127.0.50.10-16).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../io/io_test_support.h"
#include "../service/service_emulator_support.h"
#include "../support/child_process.h"
#include "../support/time_margin.h"
#include "till_process.h"

namespace restarted_till_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using till_process::Till;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The till on the demo service at `address` connects its four devices, the
// service freezes, the till quits as `mode` says (till_app.cpp) and the
// service thaws 2 s after the exit. A new run of the till then connects all
// four within 10 s of the thaw, though the service keeps a lost client's
// devices for two minutes.
void QuitOnAFrozenServiceAndRestart(int n, const char* mode) {
  service_emulator::Options options;
  options.demo = true;
  options.demoPeriod = 100ms;  // events for the gone till are due at the thaw
  auto e = service_test::startServiceEmulator(n, options);
  ASSERT_NE(e, nullptr);
  const std::string address = e->options().address;
  {
    Till quitting(address, mode, 20000);
    ASSERT_TRUE(quitting.running());
    ASSERT_NE(quitting.lineStarting("ready", 30s), "") << quitting.printed();
    ASSERT_TRUE(e->freeze());
    const auto quitAt = Clock::now();
    EXPECT_EQ(quitting.quit(90s), 0) << quitting.printed();
    std::printf("[ measured ] %s: the till quit on the frozen service in %.1f s\n", mode,
                Seconds(Clock::now() - quitAt));
  }
  std::this_thread::sleep_for(2s);  // the case as a shop meets it: the thaw 2 s after the exit
  e->thaw();
  const auto thawedAt = Clock::now();
  Till next(address, "destructors", 10000);
  ASSERT_TRUE(next.running());
  const std::string all = next.lineStarting("all ", 15s);
  const auto connectedAfter = Clock::now() - thawedAt;
  EXPECT_NE(all, "") << next.printed();
  EXPECT_LT(connectedAfter, 10s) << next.printed();
  std::printf("[ measured ] %s: the next run connected all four %.2f s after the thaw\n", mode,
              Seconds(connectedAfter));
  EXPECT_EQ(next.quit(30s), 0) << next.printed();
  std::vector<std::string> closes;
  for (const auto& m : e->received("close_device")) {
    if (m.client == 1) closes.push_back(m.raw.substr(0, m.raw.size() - 1));
  }
  EXPECT_EQ(closes.size(), 4u) << "the quitting till's closes the service read: "
                               << ::testing::PrintToString(closes);
}

TEST(RestartedTill, QuitByItsDestructors) { QuitOnAFrozenServiceAndRestart(12801, "destructors"); }

// The messages of `kind` the service read from its client `client`.
size_t ReadFrom(const service_emulator::ServiceEmulator& e, const char* kind, int client) {
  size_t count = 0;
  for (const auto& m : e.received(kind)) count += m.client == client ? 1 : 0;
  return count;
}

// An idle till (four objects on one host) quits by its destructors while the
// service is frozen or has stopped reading. The first destructor finds the
// host silent within its one second, and the others take it as silent: the
// process ends within that second, not one per object, and its closes and
// "disconnect" are written for the service to read once it goes on (the
// thaw 2 s after the exit), so it keeps no empty session for its reconnect
// window.
struct SilentAtQuit {
  const char* name;
  int n;
  bool freeze;  // else the service stops reading
};

class IdleTillOnASilentService : public ::testing::TestWithParam<SilentAtQuit> {};

TEST_P(IdleTillOnASilentService, EndsWithinOneBoundAndItsDisconnectIsRead) {
  const SilentAtQuit& c = GetParam();
  service_emulator::Options options;
  options.demo = true;
  // A service that reads nothing still writes its events; the till's end
  // would then reset the link over them, and what it wrote would be lost
  // unread. The closes and "disconnect" are what is looked at here.
  options.demoPeriod = 1h;
  auto e = service_test::startServiceEmulator(c.n, options);
  ASSERT_NE(e, nullptr);
  Till till(e->options().address, "destructors", 20000);
  ASSERT_TRUE(till.running());
  ASSERT_NE(till.lineStarting("ready", 30s), "") << till.printed();
  if (c.freeze) {
    ASSERT_TRUE(e->freeze());
  } else {
    e->setReading(false);
  }
  EXPECT_EQ(till.quit(60s), 0) << till.printed();
  const Clock::duration took = till.exitAfterMain();
  std::this_thread::sleep_for(2s);  // the service goes on 2 s after the exit
  if (c.freeze) {
    e->thaw();
  } else {
    e->setReading(true);
  }
  const bool disconnected = e->waitForReceived("disconnect", 1, 10s);
  EXPECT_TRUE(io_test::Eventually([&] { return ReadFrom(*e, "close_device", 1) == 4; }, 10s));
  std::printf(
      "[ measured ] %s: the idle till ended %.3f s after main returned; the service "
      "read %zu closes and %zu disconnect\n",
      c.name, Seconds(took), ReadFrom(*e, "close_device", 1), ReadFrom(*e, "disconnect", 1));
  ASSERT_GE(took, 0s) << till.printed();
  // One destructor's second, not four.
  EXPECT_LT(took, test_support::Margin(1500ms)) << till.printed();
  EXPECT_TRUE(disconnected) << "the till's disconnect was not written";
  EXPECT_EQ(ReadFrom(*e, "disconnect", 1), 1u);
  EXPECT_TRUE(io_test::Eventually([&] { return e->heldDevices().empty(); }, 10s))
      << "held: " << e->heldDevices().size();
}

std::string FaultName(const ::testing::TestParamInfo<SilentAtQuit>& fault) {
  return fault.param.freeze ? "Frozen" : "StoppedReading";
}

INSTANTIATE_TEST_SUITE_P(Faults, IdleTillOnASilentService,
                         ::testing::Values(SilentAtQuit{"frozen", 12803, true},
                                           SilentAtQuit{"stopped reading", 12804, false}),
                         FaultName);

// Each DisconnectAsync first: the first waits out its reply bound on the
// silent service (30 s), the others let go at once; every close still reaches
// the service before the process ends.
TEST(RestartedTill, QuitByDisconnectingEachDeviceFirst) {
  QuitOnAFrozenServiceAndRestart(12802, "disconnect");
}

// Drops the till's link once it is ready and answers its reconnect only
// after `delay`, then quits the till while its let-go is owed: how long the
// quit took.
void QuitWhileTheReconnectIsLate(service_emulator::ServiceEmulator& e, Till& till,
                                 std::chrono::milliseconds delay, Clock::duration& took) {
  ASSERT_TRUE(till.running());
  ASSERT_NE(till.lineStarting("ready", 30s), "") << till.printed();
  service_emulator::ReplyOverride late;
  late.delay = delay;
  e.overrideNextReply("reconnect", late);
  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(e.waitForReceived("reconnect", 1, 10s));
  const auto quitAt = Clock::now();
  EXPECT_EQ(till.quit(30s), 0) << till.printed();
  took = Clock::now() - quitAt;
}

// A till that lets go of its devices while their host's link is being
// re-established and exits at once: the library's let-go thread still owes
// the service the closes and the "disconnect", and the end of the process
// gives it up to 3 s to write them once the service answers the reconnect
// (here after 1 s). The service then holds nothing, and the next run
// connects at once.
TEST(RestartedTill, QuitRightAfterLettingGoWhileTheLinkIsReestablished) {
  service_emulator::Options options;
  options.demo = true;
  auto e = service_test::startServiceEmulator(12810, options);
  ASSERT_NE(e, nullptr);
  const std::string address = e->options().address;
  {
    Till quitting(address, "disconnect", 20000);
    Clock::duration took{};
    ASSERT_NO_FATAL_FAILURE(QuitWhileTheReconnectIsLate(*e, quitting, 1000ms, took));
    std::printf("[ measured ] let go while reconnecting: the till quit in %.2f s\n", Seconds(took));
    EXPECT_LT(took, 3s + test_support::Margin(2s)) << "the let-go gets 3 s at most";
  }
  EXPECT_TRUE(e->waitForReceived("disconnect", 1, test_support::Margin(5s)))
      << "the let-go wrote its disconnect";
  EXPECT_TRUE(io_test::Eventually([&] { return e->heldDevices().empty(); }, 10s))
      << "held: " << e->heldDevices().size();
  Till next(address, "destructors", 10000);
  ASSERT_TRUE(next.running());
  EXPECT_NE(next.lineStarting("all ", 15s), "") << next.printed();
  EXPECT_EQ(next.quit(30s), 0) << next.printed();
}

// The same let-go owed while the till forks: the debt is the till's (its
// let-go thread's). The child ends at once; the till itself gives the let-go
// its 3 s, as the service answers the reconnect only after 5 s.
TEST(RestartedTill, AChildForkedWhileALetGoIsOwedOwesNothing) {
  service_emulator::Options options;
  options.demo = true;
  auto e = service_test::startServiceEmulator(12811, options);
  ASSERT_NE(e, nullptr);
  Till quitting(e->options().address, "fork", 20000);
  Clock::duration took{};
  ASSERT_NO_FATAL_FAILURE(QuitWhileTheReconnectIsLate(*e, quitting, 5000ms, took));
  const std::string child = quitting.lineStarting("child ", 1s);
  ASSERT_EQ(child.rfind("child exited after ", 0), 0u) << quitting.printed();
  const long long childMs = std::atoll(child.c_str() + 19);
  std::printf(
      "[ measured ] fork with a let-go owed: the child exited in %lld ms, the till in %.2f s\n",
      childMs, Seconds(took));
  EXPECT_LT(childMs, 2000) << "the child waited for the till's let-go";
  EXPECT_GT(took, 2s) << "no let-go was owed when the till forked";
  EXPECT_LT(took, 6s) << "the let-go gets 3 s at most";
}

// After a till quit with its Keyboard's handler running: every handler that
// began ended, the service read `closes` closes (the Keyboard's among them)
// and the "disconnect", and holds nothing.
template <class Emulator>
void ExpectTheHandlerEndedAndTheKeyboardLetGo(Emulator& e, const std::string& printed,
                                              size_t closes) {
  EXPECT_EQ(test_support::Occurrences(printed, "in handler"),
            test_support::Occurrences(printed, "handler done"))
      << "the exit cut a handler off: " << printed;
  EXPECT_TRUE(e.waitForReceived("close_device", closes, 5s)) << "the Keyboard's close was cut off";
  EXPECT_TRUE(e.waitForReceived("disconnect", 1, 5s)) << "the disconnect was cut off";
  EXPECT_TRUE(io_test::Eventually([&] { return e.heldDevices().empty(); }, 10s))
      << "held: " << e.heldDevices().size();
}

// The app's last reference held by a running handler (its sender) as main
// returns: the object ends on the handler's thread once the handler is done,
// after the app's own thread has gone on to the exit. The exit waits for the
// handler and then for that end, so the Keyboard's close and the session's
// "disconnect" are written; the service holds nothing.
TEST(RestartedTill, AnObjectHeldByItsRunningHandlerAtExitStillLetsGo) {
  service_emulator::Options options;
  options.demo = true;
  auto e = service_test::startServiceEmulator(12815, options);
  ASSERT_NE(e, nullptr);
  Till quitting(e->options().address, "handler", 20000);
  ASSERT_TRUE(quitting.running());
  ASSERT_NE(quitting.lineStarting("ready", 30s), "") << quitting.printed();
  ASSERT_NE(e->sendDeviceEvent(0, "local_keyboard", "onkeypress", "<keycode>65</keycode>"), 0);
  ASSERT_NE(quitting.lineStarting("in handler", 10s), "") << quitting.printed();
  EXPECT_EQ(quitting.quit(30s), 0) << quitting.printed();
  std::printf("[ measured ] a handler running at exit: the till ended %.2f s after main\n",
              Seconds(quitting.exitAfterMain()));
  ExpectTheHandlerEndedAndTheKeyboardLetGo(*e, quitting.printed(), 4);
}

// The same for a late global (its exit step ran before it ends): the step
// waits for the running handler, and the Keyboard then ends on the app's own
// thread, which waits for its writes.
TEST(RestartedTill, ALateGlobalHeldByItsRunningHandlerStillLetsGo) {
  service_emulator::Options options;
  options.demo = true;
  auto e = service_test::startServiceEmulator(12816, options);
  ASSERT_NE(e, nullptr);
  const std::vector<std::string> environment = test_support::EnvironmentForATimedExit();
  test_support::ChildProcess till({TILO2_GLOBAL_KEYBOARD_APP, e->options().address, "handler"},
                                  &environment);
  ASSERT_TRUE(till.running());
  const auto deadline = Clock::now() + 30s;
  ASSERT_TRUE(
      till.ReadUntil([&] { return till.output().find("ready\n") != std::string::npos; }, deadline))
      << till.output();
  ASSERT_NE(e->sendDeviceEvent(0, "local_keyboard", "onkeypress", "<keycode>65</keycode>"), 0);
  ASSERT_TRUE(till.ReadUntil(
      [&] { return till.output().find("in handler\n") != std::string::npos; }, deadline))
      << till.output();
  till.CloseInput();
  const int status = till.WaitUntil(Clock::now() + 30s);
  ASSERT_NE(status, -1) << "the till did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << till.output();
  ExpectTheHandlerEndedAndTheKeyboardLetGo(*e, till.output(), 1);
}

// Where the link goes as the till with late globals quits.
enum class LinkReset {
  kBeforeQuit,       // reset as it quits
  kUnderDisconnect,  // reset with its "disconnect" written, unread
};

// A statically linked till with late globals (a Keyboard, and a CommBox with
// `commbox`) returns from main while its host's link is reset (as `reset`
// says), the service answering the reconnect `silentMs` late: the closes and
// the "disconnect" still owed are written within their 3 s, read by the
// service, which then holds nothing. The quit's time, and whether the
// close(s) and the "disconnect" were read.
void QuitLateGlobals(int n, bool commbox, std::chrono::milliseconds silentMs,
                     LinkReset reset = LinkReset::kBeforeQuit) {
  service_emulator::Options options;
  options.demo = true;
  auto e = service_test::startServiceEmulator(n, options);
  ASSERT_NE(e, nullptr);
  const std::vector<std::string> environment = test_support::EnvironmentForATimedExit();
  std::vector<std::string> arguments{TILO2_GLOBAL_KEYBOARD_APP, e->options().address};
  if (commbox) arguments.emplace_back("commbox");
  test_support::ChildProcess till(arguments, &environment);
  ASSERT_TRUE(till.running());
  const auto deadline = Clock::now() + 30s;
  ASSERT_TRUE(
      till.ReadUntil([&] { return till.output().find("ready\n") != std::string::npos; }, deadline))
      << till.output();
  service_emulator::ReplyOverride late;
  late.delay = silentMs;
  e->overrideNextReply("reconnect", late);
  if (reset == LinkReset::kUnderDisconnect) {
    // Time to stop reading before the "disconnect" that follows the reply.
    service_emulator::ReplyOverride slow;
    slow.delay = 300ms;
    e->overrideNextReply("close_device", slow);
  } else {
    ASSERT_TRUE(e->resetClient(0));
  }
  // With two globals the till quits at the reset, before its loss is seen.
  if (!commbox && reset == LinkReset::kBeforeQuit) {
    ASSERT_TRUE(e->waitForReceived("reconnect", 1, 10s));
  }
  const auto quitAt = Clock::now();
  till.CloseInput();
  if (reset == LinkReset::kUnderDisconnect) {
    ASSERT_TRUE(e->waitForReceived("close_device", 1, 10s));
    e->setReading(false);
    ASSERT_TRUE(io_test::Eventually(
        [&] {
          for (const auto& m : e->messages()) {
            if (m.fromService && m.kind == "close_device") return true;
          }
          return false;
        },
        10s));
    // The "disconnect" follows the reply at once; a reset before it is
    // written is met as before (it goes on the next link).
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(e->resetClient(0));
    e->setReading(true);
  }
  const int status = till.WaitUntil(Clock::now() + 30s);
  const auto took = Clock::now() - quitAt;
  ASSERT_NE(status, -1) << "the till did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << till.output();
  const bool closed = e->waitForReceived("close_device", 1, 1s);
  const bool boxClosed = !commbox || e->waitForReceived("close_commbox", 1, 1s);
  const bool disconnected = e->waitForReceived("disconnect", 1, 1s);
  std::printf("[ measured ] late globals%s: the till quit in %.2f s; close %s, disconnect %s\n",
              commbox ? " (Keyboard, CommBox)" : " (Keyboard)", Seconds(took),
              closed && boxClosed ? "written" : "not written",
              disconnected ? "written" : "not written");
  EXPECT_TRUE(closed) << "the let-go's close was cut off";
  EXPECT_TRUE(boxClosed) << "the let-go's box close was cut off";
  EXPECT_TRUE(disconnected) << "the let-go's disconnect was cut off";
  EXPECT_LT(took, 3s + test_support::Margin(2s)) << "the let-go gets 3 s at most";
  EXPECT_TRUE(io_test::Eventually([&] { return e->heldDevices().empty(); }, 10s))
      << "held: " << e->heldDevices().size();
}

// A statically linked till with a global Keyboard returns from main while
// its host's link is being re-established (the service answers the
// reconnect 1 s late): the Keyboard ends after the library's exit step, and
// the step runs again after every static has ended, so the let-go's owed close and
// "disconnect" are written within their 3 s rather than cut off; the
// service then holds nothing for its reconnect window.
TEST(RestartedTill, ALateGlobalKeyboardWritesWhatItsLetGoOwes) {
  QuitLateGlobals(12812, false, 1000ms);
}

// Two late globals on one host (a Keyboard and a CommBox), the link reset as
// the till quits and the service silent 2 s: the last one's let-go writes
// both closes and the "disconnect".
TEST(RestartedTill, TwoLateGlobalsWriteWhatTheirLetGoOwes) { QuitLateGlobals(12813, true, 2000ms); }

// The same two, the link reset under the last one's "disconnect" (written,
// not yet read) and the service silent 2 s: the "disconnect" went unread
// with the link, so the session is re-established and it is said again,
// within the exit's 3 s.
TEST(RestartedTill, TwoLateGlobalsSayDisconnectAgainAfterTheLinkWentUnderIt) {
  QuitLateGlobals(12814, true, 2000ms, LinkReset::kUnderDisconnect);
}

}  // namespace
}  // namespace restarted_till_test
