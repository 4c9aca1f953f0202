// A job sent to a printer behind a device service gets exactly one Received,
// however the service goes away: killed for good, killed and back with a
// fresh client table (the reconnect is refused), or frozen with the link up.
// A lost link that the service takes back keeps the job waiting for its real
// result, and a result lost with the link comes once from a service that
// sends it again (else the job times out). The app's own disconnect ends a waiting job with
// ErrorPort too, before its Disconnect. Stops and releases return at once while the service's HTTP
// port refuses or the service stopped reading. Each test prints what it measured.
//
// Addresses (io_test::address): 5100-5119, 6100-6119, 41729 (127.0.163.1).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "../../service/http_test_support.h"
#include "../../service/service_emulator_support.h"
#include "printer_test_support.h"
#include "service/pending_jobs.h"
#include "service/test_hooks.h"

namespace printer_test {
namespace service_job_results_test {
namespace {

using Clock = std::chrono::steady_clock;
using service_emulator::ReplyOverride;
using namespace std::chrono_literals;

// Received and ConnectionChanged of one printer in the order they were raised.
class Timeline {
 public:
  struct Event {
    bool connection;  // ConnectionChanged, else Received
    int32_t value;    // the ConnectionEvent or the CallbackCode
    Clock::time_point when;
  };

  void Attach(Printer& printer) {
    printer.Received(
        [this](const std::shared_ptr<Printer>&, const std::shared_ptr<const ReceivedEventArgs>& a) {
          Add(false, static_cast<int32_t>(a->Code()));
        });
    printer.ConnectionChanged([this](const std::shared_ptr<Object>&,
                                     const std::shared_ptr<const ConnectionChangedEventArgs>& a) {
      Add(true, static_cast<int32_t>(a->EventType()));
    });
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Waits (at most limit) until an event of that kind and value was raised.
  bool WaitFor(bool connection, int32_t value, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return Find(connection, value) != nullptr; });
  }
  // When it was raised (the first time); Clock::time_point{} when never.
  Clock::time_point When(bool connection, int32_t value) {
    std::lock_guard lock(mutex_);
    const Event* e = Find(connection, value);
    return e != nullptr ? e->when : Clock::time_point{};
  }
  // The events as text: "R<code>" and "C<event>".
  std::vector<std::string> Names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Event& e : events_) {
      // Appended rather than prefixed: g++ 12 at -O3 misreads "C" + string.
      std::string name(e.connection ? "C" : "R");
      name += std::to_string(e.value);
      out.push_back(std::move(name));
    }
    return out;
  }

 private:
  void Add(bool connection, int32_t value) {
    std::lock_guard lock(mutex_);
    events_.push_back({connection, value, Clock::now()});
    changed_.notify_all();
  }
  const Event* Find(bool connection, int32_t value) const {
    for (const Event& e : events_)
      if (e.connection == connection && e.value == value) return &e;
    return nullptr;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

std::string R(CallbackCode code) { return "R" + std::to_string(static_cast<int32_t>(code)); }
std::string C(ConnectionEvent event) { return "C" + std::to_string(static_cast<int32_t>(event)); }
constexpr int kJobIdAddress = 163 * 256 + 1;

constexpr int32_t V(CallbackCode code) { return static_cast<int32_t>(code); }
constexpr int32_t V(ConnectionEvent event) { return static_cast<int32_t>(event); }

int64_t Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The sequence number a request went out with.
int SequenceOf(const std::string& raw) {
  std::smatch match;
  if (!std::regex_search(raw, match, std::regex("<sequence>([0-9]+)</sequence>"))) return -1;
  return std::stoi(match[1]);
}

class ServiceJobResults : public PrinterTest {
 protected:
  void TearDown() override {
    printers_.clear();
    if (service_) service_->stop();
    ::tilo2::core::SetHttpPorts(nullptr, 0, 0);
    ::tilo2::core::SetReconnectLimit(0);
    ::tilo2::core::SetReplyBounds(0, 0);
    EXPECT_TRUE(Eventually([] { return ::tilo2::core::PendingJobCount() == 0; }));
    PrinterTest::TearDown();
  }

  // A printer connected to the service on address n, its events on timeline_.
  std::shared_ptr<Printer> ConnectedToService(int n) {
    // Status queries go to the emulator's own HTTP side, so its refusal is
    // the one the monitor meets.
    service_ = http_test::startService(n);
    if (service_ == nullptr) return nullptr;
    auto printer = NewPrinter();
    timeline_.Attach(*printer);
    if (ResultOf(printer->ConnectAsync(String("TCP:" + io_test::address(n) + "[local_printer]"),
                                       -2)) != 0) {
      return nullptr;
    }
    return printer;
  }

  // Sends a job whose result the service holds back, once the service has it.
  void SendHeldJob(Printer& printer, int32_t timeout = -2, ReplyOverride held = Dropped()) {
    service_->overrideNextReply("print", held);
    printer.AddText(String("held\n"));
    ASSERT_EQ(ResultOf(printer.SendDataAsync(timeout)), 0);
    ASSERT_TRUE(service_->waitForReceived("print", 1, 10s));
  }

  static ReplyOverride Dropped() {
    ReplyOverride dropped;
    dropped.drop = true;
    return dropped;
  }

  std::unique_ptr<service_emulator::ServiceEmulator> service_;
  Timeline timeline_;
};

// The service dies and stays away: the job ends with ErrorPort when the
// reconnect is given up, just before Disconnect.
TEST_F(ServiceJobResults, AServiceKilledForGoodEndsTheJobWithErrorPortBeforeDisconnect) {
  constexpr int32_t kReconnectLimitMs = 2000;
  ::tilo2::core::SetReconnectLimit(kReconnectLimitMs);
  auto printer = ConnectedToService(5100);
  ASSERT_NE(printer, nullptr);
  SendHeldJob(*printer);

  const auto killed = Clock::now();
  service_->kill();
  ASSERT_TRUE(timeline_.WaitFor(true, V(ConnectionEvent::Disconnect)));
  const int64_t toResult = Ms(timeline_.When(false, V(CallbackCode::ErrorPort)) - killed);
  const int64_t toDisconnect = Ms(timeline_.When(true, V(ConnectionEvent::Disconnect)) - killed);
  std::printf("[ measured ] killed for good: Received %lld ms, Disconnect %lld ms\n",
              static_cast<long long>(toResult), static_cast<long long>(toDisconnect));
  EXPECT_EQ(timeline_.Names(),
            (std::vector<std::string>{C(ConnectionEvent::Reconnecting), R(CallbackCode::ErrorPort),
                                      C(ConnectionEvent::Disconnect)}));
  EXPECT_GE(toResult, kReconnectLimitMs - 100);
  EXPECT_LT(toDisconnect, kReconnectLimitMs + 3000);
  EXPECT_EQ(::tilo2::core::PendingJobCount(), 0);
}

// The service dies and comes back 2 s later with a fresh client table: the
// reconnect is refused, and the job ends with ErrorPort before Disconnect.
// A second job whose result had come is not touched.
TEST_F(ServiceJobResults, AServiceBackWithoutTheClientEndsTheJobWithErrorPortBeforeDisconnect) {
  auto printer = ConnectedToService(5101);
  ASSERT_NE(printer, nullptr);
  printer->AddText(String("answered\n"));
  ASSERT_EQ(ResultOf(printer->SendDataAsync(-2)), 0);
  ASSERT_TRUE(timeline_.WaitFor(false, V(CallbackCode::Success)));
  printer->ClearCommandBuffer();
  SendHeldJob(*printer);

  const auto killed = Clock::now();
  service_->restart(2000ms);
  ASSERT_TRUE(timeline_.WaitFor(true, V(ConnectionEvent::Disconnect)));
  const int64_t toResult = Ms(timeline_.When(false, V(CallbackCode::ErrorPort)) - killed);
  const int64_t toDisconnect = Ms(timeline_.When(true, V(ConnectionEvent::Disconnect)) - killed);
  std::printf("[ measured ] restarted after 2000 ms: Received %lld ms, Disconnect %lld ms\n",
              static_cast<long long>(toResult), static_cast<long long>(toDisconnect));
  EXPECT_EQ(timeline_.Names(),
            (std::vector<std::string>{R(CallbackCode::Success), C(ConnectionEvent::Reconnecting),
                                      R(CallbackCode::ErrorPort), C(ConnectionEvent::Disconnect)}));
  EXPECT_GE(toResult, 2000);
  EXPECT_LT(toDisconnect, 10000);
}

// A service frozen with the link up: the job ends with ErrorTimeout at its
// own timeout plus the reply bound, the link stays; the answer that the
// thawed service sends at last finds nothing, and the next job gets its own.
TEST_F(ServiceJobResults, AFrozenServiceEndsTheJobWithErrorTimeoutAtItsBound) {
  constexpr int32_t kJobTimeoutMs = 5000;
  constexpr int32_t kReplyBoundMs = 1000;
  ::tilo2::core::SetReplyBounds(kReplyBoundMs, 0);
  auto printer = ConnectedToService(5102);
  ASSERT_NE(printer, nullptr);
  ASSERT_TRUE(service_->freeze());
  printer->AddText(String("frozen\n"));
  const auto sent = Clock::now();
  ASSERT_EQ(ResultOf(printer->SendDataAsync(kJobTimeoutMs)), 0);
  const auto handedOver = Clock::now();
  ASSERT_TRUE(timeline_.WaitFor(false, V(CallbackCode::ErrorTimeout)));
  const auto ended = timeline_.When(false, V(CallbackCode::ErrorTimeout));
  std::printf("[ measured ] frozen: Received %lld ms after the send (bound %d + %d ms)\n",
              static_cast<long long>(Ms(ended - sent)), kJobTimeoutMs, kReplyBoundMs);
  // The bound counts from the moment the job went out, inside the send.
  EXPECT_GE(Ms(ended - sent), kJobTimeoutMs + kReplyBoundMs - 50);
  EXPECT_LT(Ms(ended - handedOver), kJobTimeoutMs + kReplyBoundMs + 2000);

  // Thawed, the service reads the job and answers it: too late.
  service_->thaw();
  ASSERT_TRUE(service_->waitFor(
      [](const std::vector<service_emulator::Message>& messages) {
        for (const auto& m : messages)
          if (m.fromService && m.kind == "onxmlresult") return true;
        return false;
      },
      10s));
  // A job sent after it is answered after it on the same link: its result
  // (a cover open, told apart from the late one) shows that the late one was
  // read and dropped.
  ReplyOverride coverOpen;
  coverOpen.success = false;
  coverOpen.code = "TPTR_COVER_OPEN";
  service_->overrideNextReply("print", coverOpen);
  ASSERT_EQ(ResultOf(printer->SendDataAsync(kJobTimeoutMs)), 0);
  ASSERT_TRUE(timeline_.WaitFor(false, V(CallbackCode::ErrorCoverOpen)));
  EXPECT_EQ(timeline_.Names(), (std::vector<std::string>{R(CallbackCode::ErrorTimeout),
                                                         R(CallbackCode::ErrorCoverOpen)}));
}

// The link breaks while the service stays up: the reconnect is taken back,
// the job keeps waiting and gets the result the service sends on the new link.
TEST_F(ServiceJobResults, AReconnectTheServiceTakesBackKeepsTheJobWaiting) {
  auto printer = ConnectedToService(5103);
  ASSERT_NE(printer, nullptr);
  SendHeldJob(*printer);
  const int sequence = SequenceOf(service_->received("print").at(0).raw);
  ASSERT_GT(sequence, 0);

  ASSERT_TRUE(service_->resetClient(0));
  ASSERT_TRUE(timeline_.WaitFor(true, V(ConnectionEvent::Reconnect)));
  EXPECT_EQ(::tilo2::core::PendingJobCount(), 1);
  ASSERT_GT(
      service_->sendDeviceEvent(0, "local_printer", "onxmlresult",
                                "<response success=\"true\" code=\"\" status=\"2\"/>", sequence),
      0);
  ASSERT_TRUE(timeline_.WaitFor(false, V(CallbackCode::Success)));
  // The same answer again is no second result; a job after it gets its own
  // (a cover open, told apart from the first).
  ASSERT_GT(
      service_->sendDeviceEvent(0, "local_printer", "onxmlresult",
                                "<response success=\"true\" code=\"\" status=\"2\"/>", sequence),
      0);
  ReplyOverride coverOpen;
  coverOpen.success = false;
  coverOpen.code = "TPTR_COVER_OPEN";
  service_->overrideNextReply("print", coverOpen);
  ASSERT_EQ(ResultOf(printer->SendDataAsync(-2)), 0);
  ASSERT_TRUE(timeline_.WaitFor(false, V(CallbackCode::ErrorCoverOpen)));
  EXPECT_EQ(timeline_.Names(), (std::vector<std::string>{
                                   C(ConnectionEvent::Reconnecting), C(ConnectionEvent::Reconnect),
                                   R(CallbackCode::Success), R(CallbackCode::ErrorCoverOpen)}));
}

// A result's job id is the one the service sent: empty when the device gave
// none (the emulator's own answer to a job without an id carries an empty
// element), an id with its spaces kept. Each case is one job on one printer.
TEST_F(ServiceJobResults, AResultCarriesTheJobIdTheServiceSent) {
  // Made before the printer, so it outlives every handler the printer runs.
  EventRecorder events;
  auto printer = ConnectedToService(kJobIdAddress);
  ASSERT_NE(printer, nullptr);
  events.Attach(*printer);
  enum class Job { Sent, Held, StatusOf };
  const struct Case {
    const char* name;
    Job job;
    std::string sent;  // the result's printjobid XML (Held), the asked id (StatusOf)
    std::string expected;
  } cases[] = {
      {"the service's own answer to a job without an id", Job::Sent, "", ""},
      {"an empty element", Job::Held, "<printjobid></printjobid>", ""},
      {"an empty element in one tag", Job::Held, "<printjobid/>", ""},
      {"no element", Job::Held, "", ""},
      {"an id", Job::Held, "<printjobid>J-7</printjobid>", "J-7"},
      {"an id with spaces around it", Job::Held, "<printjobid> J 7 </printjobid>", " J 7 "},
      {"an id of spaces", Job::Held, "<printjobid>  </printjobid>", "  "},
      {"the id a status request named, as the service echoes it", Job::StatusOf, " job 9 ",
       " job 9 "},
  };
  size_t exact = 0;
  size_t prints = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.name);
    if (k.job == Job::StatusOf) {
      ASSERT_EQ(ResultOf(printer->RequestPrintJobStatusAsync(String(k.sent))), 0);
    } else {
      if (k.job == Job::Held) service_->overrideNextReply("print", Dropped());
      printer->AddText(String("job\n"));
      ASSERT_EQ(ResultOf(printer->SendDataAsync(-2)), 0);
    }
    ++prints;
    ASSERT_TRUE(service_->waitForReceived("print", prints, 10s));
    if (k.job == Job::Held) {
      const int sequence = SequenceOf(service_->received("print").at(prints - 1).raw);
      ASSERT_GT(sequence, 0);
      ASSERT_GT(service_->sendDeviceEvent(
                    0, "local_printer", "onxmlresult",
                    "<resultdata><response success=\"true\" code=\"\" status=\"2\"/>"
                    "</resultdata>" +
                        k.sent,
                    sequence),
                0);
    }
    ASSERT_TRUE(events.WaitResults(i + 1));
    const EventRecorder::Result result = events.Results().at(i);
    EXPECT_EQ(result.code, CallbackCode::Success);
    EXPECT_EQ(result.printJobId, k.expected);
    if (result.printJobId == k.expected) ++exact;
  }
  std::printf("[ measured ] PrintJobId exact: %zu of %zu\n", exact, std::size(cases));
}

// The service writes a job's result and the link fails under the write, so
// the client never reads it. A service that sends again what its client
// missed brings it after the reconnect, and the job ends Success once; one
// that does not leaves the job to end with ErrorTimeout at its bound, and the
// result sent again after that finds the job ended. Either way the next job
// on the link gets its own result, after the first's.
TEST_F(ServiceJobResults, AResultLostWithItsLinkComesOnceWithAReplayElseTheJobTimesOut) {
  constexpr int32_t kJobTimeoutMs = 5000;
  constexpr int32_t kReplyBoundMs = 1000;
  ::tilo2::core::SetReplyBounds(kReplyBoundMs, 0);
  struct Case {
    bool replay;
    int n;
    CallbackCode end;
  };
  for (const Case& c :
       {Case{true, 5104, CallbackCode::Success}, Case{false, 5105, CallbackCode::ErrorTimeout}}) {
    SCOPED_TRACE(c.replay ? "replay on" : "replay off");
    service_ = http_test::startService(c.n);
    ASSERT_NE(service_, nullptr);
    service_->setReplay(c.replay);
    // The printer's first link fails under the first job result written.
    service_->queueLinkRace(service_emulator::LinkRace::ResultThenDrop);
    // Made before the printer, so it outlives every handler the printer runs.
    Timeline timeline;
    auto printer = NewPrinter();
    timeline.Attach(*printer);
    ASSERT_EQ(ResultOf(printer->ConnectAsync(
                  String("TCP:" + io_test::address(c.n) + "[local_printer]"), -2)),
              0);
    printer->AddText(String("lost with its link\n"));
    const auto sent = Clock::now();
    ASSERT_EQ(ResultOf(printer->SendDataAsync(kJobTimeoutMs)), 0);
    ASSERT_TRUE(timeline.WaitFor(false, V(c.end)));
    const int64_t took = Ms(timeline.When(false, V(c.end)) - sent);
    std::printf("[ measured ] replay %s: Received %s %lld ms after the send (bound %d + %d ms)\n",
                c.replay ? "on" : "off", c.replay ? "Success" : "ErrorTimeout",
                static_cast<long long>(took), kJobTimeoutMs, kReplyBoundMs);
    std::vector<std::string> expected = {C(ConnectionEvent::Reconnecting),
                                         C(ConnectionEvent::Reconnect), R(c.end)};
    if (c.replay) {
      EXPECT_LT(took, kJobTimeoutMs);
    } else {
      EXPECT_GE(took, kJobTimeoutMs + kReplyBoundMs - 50);
      EXPECT_LT(took, kJobTimeoutMs + kReplyBoundMs + 2000);
      // The result the job ended without, sent again after the next
      // reconnect, finds the job ended: nothing more is raised. A service
      // without a replay keeps nothing to send again, so the test writes it.
      ASSERT_TRUE(service_->resetClient(0));
      ASSERT_TRUE(Eventually([&] {
        const auto names = timeline.Names();
        return std::count(names.begin(), names.end(), C(ConnectionEvent::Reconnect)) == 2;
      }));
      ASSERT_GT(service_->sendDeviceEvent(0, "local_printer", "onxmlresult",
                                          "<response success=\"true\" code=\"\" status=\"2\"/>",
                                          SequenceOf(service_->received("print").at(0).raw)),
                0);
      expected.push_back(C(ConnectionEvent::Reconnecting));
      expected.push_back(C(ConnectionEvent::Reconnect));
    }
    // A job after it gets its own result (a cover open, told apart from the
    // first), on the link that carried the first again.
    ReplyOverride coverOpen;
    coverOpen.success = false;
    coverOpen.code = "TPTR_COVER_OPEN";
    service_->overrideNextReply("print", coverOpen);
    printer->ClearCommandBuffer();
    printer->AddText(String("after it\n"));
    ASSERT_EQ(ResultOf(printer->SendDataAsync(kJobTimeoutMs)), 0);
    ASSERT_TRUE(timeline.WaitFor(false, V(CallbackCode::ErrorCoverOpen)));
    expected.push_back(R(CallbackCode::ErrorCoverOpen));
    EXPECT_EQ(timeline.Names(), expected);
    // The first result was written twice: lost with its link, then again.
    const int first = SequenceOf(service_->received("print").at(0).raw);
    int written = 0;
    for (const auto& m : service_->messages()) {
      if (m.fromService && m.kind == "onxmlresult" && SequenceOf(m.raw) == first) ++written;
    }
    EXPECT_EQ(written, 2);
    EXPECT_EQ(ResultOf(printer->DisconnectAsync()), 0);
    EXPECT_TRUE(Eventually([] { return ::tilo2::core::PendingJobCount() == 0; }));
  }
}

// The app disconnects while a job waits for its result (the service drops it,
// or answers only after the close): the job ends with ErrorPort, raised before
// that disconnect's Disconnect and outside every lock of the printer (its
// handler waits for a send of the same printer, whose job then ends the same
// way); nothing follows.
TEST_F(ServiceJobResults, AnAppsDisconnectEndsAWaitingJobWithErrorPortBeforeDisconnect) {
  ReplyOverride late;
  late.delay = 1500ms;
  const struct {
    const char* name;
    int address;
    ReplyOverride reply;
  } cases[] = {{"dropped", 6100, Dropped()}, {"answered after the close", 6101, late}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    timeline_.Clear();
    auto printer = ConnectedToService(k.address);
    ASSERT_NE(printer, nullptr);
    // The first result's handler sends one more job and waits for the send:
    // that job, which the service also holds back, ends the same way.
    std::atomic<int32_t> sentInHandler{-1};
    std::atomic<bool> once{false};
    std::atomic<int> keeperResults{0};  // of the keeper below
    io_test::HandlerGate gate;
    printer->Received(gate.Wrap([&](const std::shared_ptr<Printer>& sender,
                                    const std::shared_ptr<const ReceivedEventArgs>& a) {
      if (a->Code() != CallbackCode::ErrorPort || once.exchange(true)) return;
      sender->AddText(String("sent by the handler\n"));
      sentInHandler = ResultOf(sender->SendDataAsync(-2));
    }));
    service_->overrideNextReply("print", k.reply);
    service_->overrideNextReply("print", Dropped());
    printer->AddText(String("held\n"));
    ASSERT_EQ(ResultOf(printer->SendDataAsync(-2)), 0);
    ASSERT_TRUE(service_->waitForReceived("print", 1, 10s));

    // A second printer of the host keeps the link up, so a late answer
    // arrives.
    std::shared_ptr<Printer> keeper;
    if (k.reply.delay > 0ms) {
      service_->setDevice("p2", service_emulator::Device{"type_printer", 0, 0, "TL-M30"});
      keeper = NewPrinter();
      keeper->Received(
          gate.Wrap([&](const std::shared_ptr<Printer>&,
                        const std::shared_ptr<const ReceivedEventArgs>&) { ++keeperResults; }));
      ASSERT_EQ(
          ResultOf(keeper->ConnectAsync(String("TCP:" + io_test::address(k.address) + "[p2]"), -2)),
          0);
    }
    const auto start = Clock::now();
    ASSERT_EQ(ResultOf(printer->DisconnectAsync()), 0);
    const int64_t took = Ms(Clock::now() - start);
    // Read without waiting: both came before the operation completed.
    const std::vector<std::string> expected{R(CallbackCode::ErrorPort), R(CallbackCode::ErrorPort),
                                            C(ConnectionEvent::Disconnect)};
    EXPECT_EQ(timeline_.Names(), expected);
    EXPECT_EQ(sentInHandler.load(), 0);
    EXPECT_EQ(service_->received("print").size(), 2u);
    EXPECT_EQ(::tilo2::core::PendingJobCount(), 0);
    std::printf("[ measured ] %s: DisconnectAsync %lld ms\n", k.name, static_cast<long long>(took));
    // The service's late answer reaches nobody: the keeper's job, answered
    // after it on the same link, shows that it was read.
    if (keeper != nullptr) {
      ASSERT_TRUE(service_->waitFor(
          [](const std::vector<service_emulator::Message>& messages) {
            for (const auto& m : messages)
              if (m.fromService && m.kind == "onxmlresult") return true;
            return false;
          },
          10s));
      keeper->AddText(String("after the late answer\n"));
      ASSERT_EQ(ResultOf(keeper->SendDataAsync(-2)), 0);
      ASSERT_TRUE(Eventually([&] { return keeperResults.load() == 1; }));
    }
    EXPECT_EQ(timeline_.Names(), expected);
    keeper.reset();
    printers_.clear();
    service_->stop();
    service_.reset();
  }
}

// The status monitor retries a connect that the service's HTTP port refuses:
// StopMonitor, DisconnectAsync and the release of the last reference each
// return at once rather than after the retries.
TEST_F(ServiceJobResults, StopDisconnectAndReleaseReturnAtOnceWhileTheHttpPortRefuses) {
  enum class Action { StopMonitor, Disconnect, Release };
  const struct {
    const char* name;
    int address;
    Action action;
  } cases[] = {
      {"StopMonitor", 6102, Action::StopMonitor},
      {"DisconnectAsync", 6103, Action::Disconnect},
      {"release of the last reference", 6104, Action::Release},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto printer = ConnectedToService(k.address);
    ASSERT_NE(printer, nullptr);
    ASSERT_TRUE(service_->setHttpRefusing(true));
    printer->Interval(1000);
    printer->StartMonitor();
    // The monitor's first pass is retrying its connect by now.
    const auto monitoring = Clock::now();
    Eventually([&] { return Clock::now() - monitoring > 500ms; });

    const auto start = Clock::now();
    switch (k.action) {
      case Action::StopMonitor:
        printer->StopMonitor();
        break;
      case Action::Disconnect:
        EXPECT_EQ(ResultOf(printer->DisconnectAsync()), 0);
        break;
      case Action::Release:
        printers_.clear();
        printer.reset();
        break;
    }
    const int64_t took = Ms(Clock::now() - start);
    std::printf("[ measured ] %s while the HTTP port refuses: %lld ms\n", k.name,
                static_cast<long long>(took));
    EXPECT_LT(took, 1000);
    printer.reset();
    printers_.clear();
    service_->stop();
    service_.reset();
  }
}

}  // namespace
}  // namespace service_job_results_test
}  // namespace printer_test
