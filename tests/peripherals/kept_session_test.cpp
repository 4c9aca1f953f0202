// A session survives what the link does to it: a burst of link drops leaves
// the client on the session that holds its devices, so the next key press
// arrives, or ends it once where nothing proves which session holds them
// (never connected without them); a disconnect on a service that reads nothing keeps its bound; a
// write the link cannot take says so with the same code and text every time;
// a send caught by the clearing of a session a restarted service refused is
// answered as one on a link that is gone. End to end against the service
// emulator.
//
// Addresses (io_test::address): 21249-21308 (127.0.83.1-60; the storms take
// 1-5 and 6-10).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/time_margin.h"
#include "device_kinds.h"
#include "host_link.h"
#include "link_storm.h"
#include "service/host_connection.h"

namespace kept_session_test {
namespace {

using namespace ::Orvik::Tilo::Tilo2;
using namespace ::device_kinds;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::RecordConnectionEvents;
using test_support::ResultOf;

constexpr int kBase = 83 * 256;  // 127.0.83.0
constexpr auto kDeadline = 30s;

constexpr int kDrops = LinkStorm::kDrops;

// How a run of the storm ends for the app.
enum class StormEnd {
  kDelivered,     // connected on the session that holds the keyboard: the press arrived
  kEnded,         // one Disconnect: the client could not prove where the keyboard is
  kSilentlyLost,  // connected, and the press never came
};

// One run: a keyboard open on host n, the storm, then a key press from the
// keyboard. How it ended for the app.
StormEnd KeyPressAfterStorm(service_emulator::ServiceEmulator& e, int n, int run) {
  // A keyboard of its own each run: a session lost in one run holds its
  // keyboard for the service's reconnect window.
  const std::string id = "k" + std::to_string(run);
  auto keyboard = kbd::Keyboard::Create();
  auto presses = std::make_shared<std::atomic<int>>(0);
  const int code = 48 + run % 10;
  const EventToken token = keyboard->KeyPressed(
      [presses, code](const auto&, const std::shared_ptr<const kbd::KeyPressedEventArgs>& args) {
        if (args->KeyCode() == code) presses->fetch_add(1);
      });
  auto events = RecordConnectionEvents(*keyboard);
  EXPECT_EQ(ResultOf(keyboard->ConnectAsync(ServiceTarget(n, id), 10000)), 0);
  const int dropsBefore = run * kDrops;
  LinkStorm::Start(e);
  EXPECT_TRUE(e.waitForLinkDrops(dropsBefore + kDrops, kDeadline));
  // The keyboard's own press: to the session that holds it, kept while its
  // link is down. None holds it only when the client ended the session.
  const std::string fields = "<keycode>" + std::to_string(code) + "</keycode>";
  e.sendHeldDeviceEvent(id, "onkeypress", fields);
  auto disconnects = [&] {
    const auto all = events->All();
    return std::count(all.begin(), all.end(), ConnectionEvent::Disconnect);
  };
  io_test::Eventually([&] { return presses->load() > 0 || disconnects() > 0; }, kDeadline);
  const auto ended = disconnects();
  const StormEnd end = ended > 0             ? StormEnd::kEnded
                       : presses->load() > 0 ? StormEnd::kDelivered
                                             : StormEnd::kSilentlyLost;
  if (end == StormEnd::kSilentlyLost) {
    // How the session went from link to link, for the failure's message.
    std::string steps;
    for (const auto& m : e.messages()) {
      if (m.root != "reconnect" && m.root != "connect") continue;
      steps += (m.fromService ? "  <- " : "  -> ") + std::to_string(m.client) + " " + m.raw + "\n";
    }
    ADD_FAILURE() << "run " << run << ": connected, and no key press; the links' session "
                  << "messages:\n"
                  << steps;
  }
  if (end == StormEnd::kEnded) {
    EXPECT_EQ(ended, 1) << "run " << run << ": one Disconnect";
    keyboard->DisconnectAsync().wait();
  } else {
    EXPECT_EQ(ResultOf(keyboard->DisconnectAsync()), 0);
  }
  keyboard->KeyPressed(token);
  e.clearOverrides();
  return end;
}

// Links that die between the service's "connect" and the reply to the
// client's "reconnect" (the service never read it, or its reply was lost)
// leave the devices with the session the client had, or with one of those
// links. Each run delivers the key press that follows, or ends in one
// Disconnect where nothing proved which session holds the keyboard; none is
// left connected without it, and most keep the session. Five hosts at once,
// four runs each, against a service that refuses the empty session its own
// "connect" made for a link, or one that takes it.
void StormRuns(bool lenient, int firstHost) {
  constexpr int kHosts = 5;
  constexpr int kRuns = 4;
  service_emulator::Options options;
  options.lenientReconnect = lenient;
  std::vector<std::unique_ptr<service_emulator::ServiceEmulator>> services;
  for (int h = 0; h < kHosts; ++h) {
    services.push_back(service_test::startServiceEmulator(firstHost + h, options));
    ASSERT_NE(services.back(), nullptr);
    for (int run = 0; run < kRuns; ++run) {
      services.back()->setDevice("k" + std::to_string(run),
                                 service_emulator::Device{"type_keyboard", 0, 0, ""});
    }
  }
  std::atomic<int> counts[3] = {};
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      for (int run = 0; run < kRuns; ++run) {
        counts[static_cast<int>(KeyPressAfterStorm(*services[h], firstHost + h, run))].fetch_add(1);
      }
    });
  }
  for (auto& host : hosts) host.join();
  const int delivered = counts[static_cast<int>(StormEnd::kDelivered)].load();
  const int ended = counts[static_cast<int>(StormEnd::kEnded)].load();
  const int lost = counts[static_cast<int>(StormEnd::kSilentlyLost)].load();
  std::printf(
      "the storm, a service that %s the empty session: of %d runs, delivered %d, "
      "ended honestly %d, silently lost %d\n",
      lenient ? "takes" : "refuses", kHosts * kRuns, delivered, ended, lost);
  EXPECT_EQ(lost, 0);
  EXPECT_GE(delivered, kHosts * kRuns / 2) << "most runs keep the session";
}

TEST(KeptSession, AKeyPressAfterAStormOfLinkDropsArrives) { StormRuns(false, kBase + 1); }

TEST(KeptSession, AKeyPressAfterAStormArrivesOrTheSessionEndsOnAServiceThatTakesEmptySessions) {
  StormRuns(true, kBase + 6);
}

// ---- A service that reads nothing ----------------------------------------------------

// A printer whose jobs fill the socket of a service that stopped reading.
constexpr const char* kFillerId = "fill";

// Jobs of 64 KiB from the filler until one send waits on the full socket;
// that job, still under way (or already ended with the link), in stuck.
void FillSocket(prn::Printer& filler, int n, IAsyncAction* stuck) {
  const std::string text(64 * 1024, 'x');
  for (int i = 0; i < 4000; ++i) {
    filler.AddText(String(text));
    *stuck = filler.SendDataAsync(60000);
    // A job that went out ends at once; one still under way after seconds
    // waits on the full socket (under a sanitizer and load a write that
    // goes out may take a second or two).
    if (!io_test::Eventually([&] { return stuck->Status() != AsyncStatus::Started; }, 5s)) {
      ASSERT_TRUE(SendLockHeld(n)) << "the stuck job holds the link";
      return;
    }
    // One that ended otherwise was the stuck one: the link ended under it
    // before it looked stuck here.
    if (ResultOf(*stuck) != 0) return;
  }
  FAIL() << "the socket never filled";
}

// What the device's disconnect meets on a service that stopped reading: only
// its own close, which the socket still takes (its reply never comes), or a
// socket another device's job filled (the close cannot go out).
enum class Stop { NotRead, SocketFull };

// The device's disconnect on host n once the service stopped reading; what
// it took.
void DisconnectOnSilentService(Kind kind, Stop stop, int n, std::chrono::milliseconds* took) {
  // Its devices go on sending (key presses, scans, box messages) while it
  // reads nothing: the host is heard, but answers no request.
  service_emulator::Options options;
  options.demo = true;
  options.demoPeriod = 250ms;
  auto e = StartServiceWithEveryKind(n, options);
  ASSERT_NE(e, nullptr);
  e->setDevice(kFillerId, service_emulator::Device{"type_printer", 0, 0, ""});
  AnyDevice device(kind, n);
  ASSERT_EQ(ResultOf(device.ConnectAsync(10000)), 0);
  std::shared_ptr<prn::Printer> filler;
  if (stop == Stop::SocketFull) {
    filler = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
    ASSERT_EQ(ResultOf(filler->ConnectAsync(ServiceTarget(n, kFillerId), 10000)), 0);
  }
  e->setReading(false);
  IAsyncAction stuck;
  if (filler != nullptr) {
    ASSERT_NO_FATAL_FAILURE(FillSocket(*filler, n, &stuck));
  }
  const auto start = Clock::now();
  EXPECT_EQ(ResultOf(device.DisconnectAsync()), 0);
  *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(device.Disconnects(), 1);
  e->setReading(true);
  if (filler != nullptr) {
    stuck.wait();
    filler->DisconnectAsync().wait();
  }
  EXPECT_TRUE(e->waitForConnected(0, 120s));
}

// With the bounds as shipped, every class's disconnect on a service that
// reads nothing ends within the reply bound and a second and a half. The
// classes and both ways at once, each on a host of its own.
TEST(KeptSession, EveryClassDisconnectsOnAServiceThatReadsNothingWithinTheReplyBound) {
  // The margin stretches in a sanitized build, but stays clear of the 15 s
  // more that a disconnect waiting for a host heard through its devices'
  // events would take.
  const auto bound = std::chrono::milliseconds(::tilo2::core::ReplyBoundMs()) +
                     test_support::MarginBefore(1500ms, 15s);
  struct Case {
    Kind kind;
    Stop stop;
    std::chrono::milliseconds took{0};
  };
  std::vector<Case> cases;
  for (Stop stop : {Stop::NotRead, Stop::SocketFull}) {
    for (Kind kind : kAllKinds) cases.push_back({kind, stop});
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      DisconnectOnSilentService(cases[i].kind, cases[i].stop, kBase + 40 + static_cast<int>(i),
                                &cases[i].took);
    });
  }
  for (auto& t : threads) t.join();
  for (const Case& c : cases) {
    const char* stop = c.stop == Stop::NotRead ? "not read" : "socket full";
    std::printf("%s, %s: the disconnect took %lld ms\n", NameOf(c.kind), stop,
                static_cast<long long>(c.took.count()));
    EXPECT_LE(c.took, bound) << NameOf(c.kind) << ", " << stop;
  }
}

// ---- A write the link cannot take ----------------------------------------------------

// A job whose write waits on the full socket past the write's readiness bound
// ends as a timeout, and says so, the same way every time. Ten printers at
// once, each on a host of its own.
TEST(KeptSession, AStuckWriteEndsAsATimeoutEveryTime) {
  constexpr int kRuns = 10;
  std::vector<test_support::Outcome> outcomes(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      const int n = kBase + 20 + i;  // 20-29
      auto e = service_test::startServiceEmulator(n);
      ASSERT_NE(e, nullptr);
      e->setDevice(kFillerId, service_emulator::Device{"type_printer", 0, 0, ""});
      auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
      ASSERT_EQ(ResultOf(printer->ConnectAsync(ServiceTarget(n, kFillerId), 10000)), 0);
      e->setReading(false);
      IAsyncAction stuck;
      ASSERT_NO_FATAL_FAILURE(FillSocket(*printer, n, &stuck));
      outcomes[i] = test_support::OutcomeOf(stuck);
      e->setReading(true);
      printer->DisconnectAsync().wait();
    });
  }
  for (auto& run : runs) run.join();
  for (int i = 0; i < kRuns; ++i) {
    std::printf("stuck write %d: 0x%08X %s\n", i, static_cast<unsigned>(outcomes[i].code),
                outcomes[i].text.c_str());
    EXPECT_EQ(outcomes[i].code, ErrorStatus::ErrTimeout) << outcomes[i].text;
    EXPECT_EQ(outcomes[i].text, outcomes[0].text);
    EXPECT_NE(outcomes[i].text.find("in time"), std::string::npos) << outcomes[i].text;
  }
}

// ---- Sends while the service restarts ------------------------------------------------

// A restarted service knows none of the client's sessions: the client clears
// its own, and a send caught by that clearing ends as one on a link that is
// gone (ErrIllegalState or ErrConnect), never as a job the app got wrong
// (ErrParameter). Two printers send without a pause while the service
// restarts again and again; each connects again once its session is gone.
TEST(KeptSession, SendsWhileTheServiceRestartsAreNeverRefusedAsParameters) {
  const int n = kBase + 60;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  constexpr int kPrinters = 2;
  constexpr int kRestarts = 20;
  for (int p = 0; p < kPrinters; ++p) {
    e->setDevice("p" + std::to_string(p), service_emulator::Device{"type_printer", 0x2, 0, ""});
  }
  std::atomic<bool> done{false};
  std::atomic<int> connected{0};
  std::atomic<int> sends{0};
  std::atomic<int> succeeded{0};
  std::mutex mutex;
  std::vector<std::string> parameters;  // the texts of ErrParameter outcomes
  std::vector<std::thread> senders;
  for (int p = 0; p < kPrinters; ++p) {
    senders.emplace_back([&, p] {
      auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
      const String target = ServiceTarget(n, "p" + std::to_string(p));
      ASSERT_EQ(ResultOf(printer->ConnectAsync(target, 10000)), 0);
      connected.fetch_add(1);
      while (!done.load()) {
        printer->AddText(String("receipt\n"));
        const auto outcome = test_support::OutcomeOf(printer->SendDataAsync(10000));
        printer->ClearCommandBuffer();
        sends.fetch_add(1);
        if (outcome.code == 0) succeeded.fetch_add(1);
        if (outcome.code == ErrorStatus::ErrParameter) {
          std::lock_guard lock(mutex);
          parameters.push_back(outcome.text);
        }
        if (outcome.code == ErrorStatus::ErrIllegalState) {
          // The session is gone: connected again once the service is back.
          printer->ConnectAsync(target, 10000).wait();
        }
      }
      printer->DisconnectAsync().wait();
    });
  }
  // The first restart comes once both are connected.
  const bool ready = io_test::Eventually([&] { return connected.load() == kPrinters; });
  EXPECT_TRUE(ready) << "the printers did not connect";
  for (int r = 0; ready && r < kRestarts; ++r) {
    const int before = succeeded.load();
    e->restart(std::chrono::milliseconds(50 * (r % 4)));
    // The printers are back and printing before the next restart.
    if (!io_test::Eventually([&] { return succeeded.load() >= before + 2 * kPrinters; })) {
      ADD_FAILURE() << "no job printed after restart " << r;
      break;
    }
  }
  done.store(true);
  for (auto& sender : senders) sender.join();
  std::printf("sends during %d restarts: %d, of them ErrParameter: %zu\n", kRestarts, sends.load(),
              parameters.size());
  for (const std::string& text : parameters) ADD_FAILURE() << text;
}

}  // namespace
}  // namespace kept_session_test
