// Display jobs and hybrid printer operations (no public class reaches them
// through the service yet) end exactly once: with the lost link's result
// when their connection is given up, before slot 0 reports it; with a
// timeout when no answer comes within the job's timeout and the reply bound,
// an answer that comes later finding nothing.

#include "service/pending_jobs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/time_margin.h"
#include "host_test_support.h"
#include "service/reply_codes.h"

namespace host_test {
namespace pending_jobs_test {
namespace {

using service_emulator::Device;
using service_emulator::ReplyOverride;
using Clock = std::chrono::steady_clock;

// Addresses 5000-5019 and 10754-10756 belong to these tests.
constexpr const char* kDisplay = "d1";
constexpr const char* kHybrid = "h1";
constexpr uint32_t kNoPaper = 0x0A000000;  // hybrid printer: nothing inserted

// What ended, in order: a display job, a hybrid operation, or slot 0.
struct Ended {
  std::string what;
  int32_t result;
  int32_t operation;
  Clock::time_point when;
};
Records<Ended>& Log() {
  static Records<Ended> log;
  return log;
}

void OnDisplayResult(void*, const char*, const char*, int32_t, int32_t result, uint32_t, int32_t) {
  Log().add({"display", result, 0, Clock::now()});
}
void OnHybridResult(TdevPrinterHandle_t*, const char*, const char*, int32_t, int32_t result,
                    uint32_t, int32_t operation, const char*) {
  Log().add({"hybrid", result, operation, Clock::now()});
}
void OnSlotZero(TdevConnection_t*, const char*) { Log().add({"slot 0", 0, 0, Clock::now()}); }

std::vector<std::string> Names() {
  std::vector<std::string> out;
  for (const Ended& e : Log().all())
    out.push_back(e.what + " " + std::to_string(e.result) +
                  (e.what == "hybrid" ? " op " + std::to_string(e.operation) : ""));
  return out;
}

int64_t Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class PendingJobs : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Log().clear();
  }
  void TearDown() override {
    if (!host_.empty()) SetHttpPorts(host(), 0, 0);
    HostTest::TearDown();
    EXPECT_EQ(PendingJobCount(), 0);
  }

  // A host on address n offering a display and a hybrid printer, connected,
  // both open, their results and slot 0 going to Log().
  bool open(int n) {
    auto& e = service(n);
    e.setDevice(kDisplay, Device{"type_display", 0, 0, ""});
    e.setDevice(kHybrid, Device{"type_hybrid_printer", kNoPaper, 0, ""});
    SetHttpPorts(host(), e.httpPort(), e.httpsPort());
    connection_ = connect();
    if (connection_ == nullptr) return false;
    SetConnectionNotifierSlot(connection_, 0, &OnSlotZero);
    void* handle = nullptr;
    if (TdevOpenDeviceSync(nullptr, connection_, kDisplay, kDeviceDisplay, &handle) != 0)
      return false;
    display_ = static_cast<TdevDisplayHandle_t*>(handle);
    {
      LockGuard guard(display_->callbackLock);
      display_->jobResult = &OnDisplayResult;
    }
    handle = nullptr;
    if (TdevOpenDeviceSync(nullptr, connection_, kHybrid, kDeviceHybridPrinter, &handle) != 0)
      return false;
    hybrid_ = static_cast<TdevPrinterHandle_t*>(handle);
    SetHybridResultSlot(hybrid_, &OnHybridResult);
    return true;
  }

  // A display job and a MICR read (timeout in ms, -2 the default) that the
  // service has received; each answered as override says.
  void sendBoth(const ReplyOverride& display, const ReplyOverride& micr, int32_t micrTimeoutMs) {
    emulator_->overrideNextReply("display", display);
    emulator_->overrideNextReply("micrread", micr);
    ASSERT_EQ(TdevDocClearBody(GetDocument(display_)), 0);
    ASSERT_EQ(TdevDisplayAddShowClock(display_), 0);
    ASSERT_EQ(TdevDisplaySendData(nullptr, display_), 0);
    ASSERT_EQ(TdevHybridReadMicrData(nullptr, hybrid_, 0, -2, micrTimeoutMs, 0), 0);
    ASSERT_TRUE(emulator_->waitForReceived("display", 1, 10s));
    ASSERT_TRUE(emulator_->waitForReceived("micrread", 1, 10s));
  }

  TdevConnection_t* connection_ = nullptr;
  TdevDisplayHandle_t* display_ = nullptr;
  TdevPrinterHandle_t* hybrid_ = nullptr;
};

ReplyOverride Held() {
  ReplyOverride held;
  held.drop = true;
  return held;
}

// However the connection is given up, both jobs end with kClientErrPort
// first, then slot 0 reports the loss; a send that failed left no job.
TEST_F(PendingJobs, AGivenUpConnectionEndsItsJobsWithThePortErrorBeforeSlotZero) {
  struct Case {
    const char* name;
    int address;
    std::function<void()> giveUp;
    bool slotZero;  // a destroyed connection reports to nobody
  };
  const Case cases[] = {
      {"reconnect refused", 5000, [this] { emulator_->restart(0ms); }, true},
      {"reconnect limit passed", 5001,
       [this] {
         SetReconnectLimit(1000);
         emulator_->kill();
       },
       true},
      {"destroyed", 5002, [this] { TdevDestroyConnection(connection_); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().clear();
    ASSERT_TRUE(open(c.address));
    sendBoth(Held(), Held(), -2);
    {
      // A send that finds the lock taken goes nowhere and waits for nothing.
      SendLockHolder busy(connection_);
      ASSERT_TRUE(busy.held());
      EXPECT_EQ(TdevDisplaySendData(nullptr, display_), kClientErrBusy);
    }
    EXPECT_EQ(PendingJobCount(), 2);

    const auto start = Clock::now();
    c.giveUp();
    ASSERT_TRUE(Log().waitFor(c.slotZero ? 3 : 2, 20s))
        << "ended so far: " << ::testing::PrintToString(Names())
        << ", pending jobs: " << PendingJobCount();
    std::printf("[ measured ] %s: results after %lld ms\n", c.name,
                static_cast<long long>(Ms(Log().all()[0].when - start)));
    std::vector<std::string> expected{"display 20", "hybrid 20 op 4"};
    if (c.slotZero) expected.push_back("slot 0 0");
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(PendingJobCount(), 0);
    if (!c.slotZero) {
      EXPECT_LT(Ms(Log().all()[1].when - start), test_support::MarginMs(1000));
      std::erase(connections_, connection_);
    }
    SetReconnectLimit(0);
    SetHttpPorts(host(), 0, 0);
    emulator_->stop();
  }
}

// Nobody answers: each job ends with kClientErrTimeout at its own timeout plus
// the reply bound (the display's is 15000 ms, the MICR read's 5000 here); the
// answers that come after that find nothing, and the next jobs get their own.
TEST_F(PendingJobs, AJobNobodyAnswersEndsAtItsTimeoutAndTheReplyBound) {
  constexpr int32_t kBoundMs = 500;
  constexpr int32_t kDisplayTimeoutMs = 15000;
  constexpr int32_t kMicrTimeoutMs = 5000;
  SetReplyBounds(kBoundMs, 0);
  ASSERT_TRUE(open(5003));
  // The late answers carry a code of their own (system error, 19), so one
  // that got through could not pass for the answer of a later job.
  ReplyOverride lateDisplay;
  lateDisplay.delay = std::chrono::milliseconds(kDisplayTimeoutMs + kBoundMs + 1500);
  lateDisplay.code = "SYSTEM_ERROR";
  lateDisplay.success = false;
  ReplyOverride lateMicr = lateDisplay;
  lateMicr.delay = std::chrono::milliseconds(kMicrTimeoutMs + kBoundMs + 1500);
  const auto start = Clock::now();
  sendBoth(lateDisplay, lateMicr, kMicrTimeoutMs);

  ASSERT_TRUE(Log().waitFor(2, 30s));
  const auto ended = Log().all();
  std::printf("[ measured ] unanswered: MICR read %lld ms (bound %d), display %lld ms (bound %d)\n",
              static_cast<long long>(Ms(ended[0].when - start)), kMicrTimeoutMs + kBoundMs,
              static_cast<long long>(Ms(ended[1].when - start)), kDisplayTimeoutMs + kBoundMs);
  EXPECT_EQ(Names(), (std::vector<std::string>{"hybrid 3 op 4", "display 3"}));
  EXPECT_GE(Ms(ended[0].when - start), kMicrTimeoutMs + kBoundMs - 50);
  EXPECT_LT(Ms(ended[0].when - start), kMicrTimeoutMs + kBoundMs + test_support::MarginMs(1500));
  EXPECT_GE(Ms(ended[1].when - start), kDisplayTimeoutMs + kBoundMs - 50);
  EXPECT_LT(Ms(ended[1].when - start), kDisplayTimeoutMs + kBoundMs + test_support::MarginMs(1500));

  // The late answers go out; jobs sent after them are answered after them.
  ASSERT_TRUE(emulator_->waitFor(
      [](const std::vector<service_emulator::Message>& messages) {
        int n = 0;
        for (const auto& m : messages)
          n += m.fromService && (m.kind == "onxmlresult" || m.kind == "onreceive");
        return n == 2;
      },
      20s));
  sendBoth(ReplyOverride{}, ReplyOverride{}, kMicrTimeoutMs);
  ASSERT_TRUE(Log().waitFor(4, 10s));
  std::vector<std::string> names = Names();
  // The two answers of the last pair may come in either order.
  std::sort(names.begin() + 2, names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"hybrid 3 op 4", "display 3", "display 0", "hybrid 0 op 4"}));
}

// Display jobs one after the other, each answered before the next: one
// timer serves them all, started with the first, rather than a thread per
// job; it ends with the connection (the fixture sees every thread gone).
// Neither a job's send nor its answer wakes the timer, which sleeps until a
// bound earlier than theirs: only a job due before that one does.
TEST_F(PendingJobs, JobsOneAfterAnotherShareOneTimer) {
  constexpr int kJobs = 200;
  ASSERT_TRUE(open(10754));
  const int64_t before = OsThreadsStarted();
  const int64_t wakesBefore = JobTimerWakes();
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_EQ(TdevDocClearBody(GetDocument(display_)), 0);
    ASSERT_EQ(TdevDisplayAddShowClock(display_), 0);
    ASSERT_EQ(TdevDisplaySendData(nullptr, display_), 0);
    ASSERT_TRUE(Log().waitFor(static_cast<size_t>(i + 1), 10s)) << "job " << i;
  }
  const int64_t started = OsThreadsStarted() - before;
  const int64_t wakes = JobTimerWakes() - wakesBefore;
  std::printf("[ measured ] %d jobs: %lld thread starts, %lld timer wakes\n", kJobs,
              static_cast<long long>(started), static_cast<long long>(wakes));
  EXPECT_LE(started, 1);
  EXPECT_EQ(wakes, 0);
  for (const Ended& e : Log().all()) EXPECT_EQ(e.result, 0);

  // A MICR read of 5 s, due long before the display jobs of 15 s:
  // the timer wakes once at most to wait for its bound instead (none when,
  // on a slow machine, it had just woken at its own bound and reads the new
  // one itself).
  ASSERT_EQ(TdevHybridReadMicrData(nullptr, hybrid_, 0, -2, 5000, 0), 0);
  ASSERT_TRUE(Log().waitFor(static_cast<size_t>(kJobs + 1), 10s));
  EXPECT_LE(JobTimerWakes() - wakesBefore, 1);
}

// The records of a destroyed connection's answered jobs (kept so a repeat of
// an answer is dropped) say nothing to a new connection that got its
// address: its sequence numbers start anew, and its answers are its own.
TEST_F(PendingJobs, ANewConnectionAtADestroyedOnesAddressKeepsItsAnswers) {
  ASSERT_TRUE(open(10756));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(TdevDocClearBody(GetDocument(display_)), 0);
    ASSERT_EQ(TdevDisplayAddShowClock(display_), 0);
    ASSERT_EQ(TdevDisplaySendData(nullptr, display_), 0);
    ASSERT_TRUE(Log().waitFor(static_cast<size_t>(i + 1), 10s));
  }
  TdevConnection_t* const old = connection_;
  ASSERT_EQ(TdevDestroyConnection(old), 0);
  std::erase(connections_, old);
  // Its memory is free once its threads let go of it.
  ASSERT_TRUE(Eventually([&] { return LiveThreadCount() == threadsBefore_; }, 20s));
  TdevConnection_t* reused = nullptr;
  for (int i = 0; i < 256 && reused == nullptr; ++i) {
    TdevConnection_t* c = nullptr;
    ASSERT_EQ(TdevCreateConnection(&c), 0);
    adopt(c);
    if (c == old) reused = c;
  }
  if (reused == nullptr) GTEST_SKIP() << "no new connection got the destroyed one's address";
  for (int32_t sequence = 1; sequence <= 8; ++sequence) {
    EXPECT_EQ(TakePendingJob(reused, kDisplay, sequence, kJobPrint), JobMatch::kUntracked)
        << "sequence " << sequence;
  }
}

// Sends of four devices on one host started together: each waits for the
// host's send lock (held for one socket write) instead of being refused.
TEST_F(HostTest, SendsOfDifferentDevicesOnOneHostWaitTheirTurn) {
  constexpr int kRounds = 300;
  auto& e = service(10755);
  e.setDevice("p1", Device{"type_printer", 0, 0, ""});
  e.setDevice("d1", Device{"type_display", 0, 0, ""});
  e.setDevice("k1", Device{"type_keyboard", 0, 0, ""});
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* printer = nullptr;
  void* display = nullptr;
  void* keyboard = nullptr;
  TdevCommBoxEntry_t* box = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "p1", kDevicePrinter, &printer), 0);
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "d1", kDeviceDisplay, &display), 0);
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "k1", kDeviceKeyboard, &keyboard), 0);
  ASSERT_EQ(TdevOpenCommBoxSync(nullptr, c, "b1", "me", &box), 0);
  auto* p = static_cast<TdevPrinterHandle_t*>(printer);
  auto* d = static_cast<TdevDisplayHandle_t*>(display);
  auto* k = static_cast<TdevKeyboardHandle_t*>(keyboard);
  const uint8_t codes[] = {10, 13};
  const std::array<std::function<int()>, 4> sends = {
      [p] {
        TdevClearCommandBuffer(p);
        if (TdevPrinterAddText(p, "receipt\n") != 0) return -1;
        return TdevPrinterSendData(nullptr, p, -2, "", 0, 0);
      },
      [d] {
        TdevDocClearBody(GetDocument(d));
        if (TdevDisplayAddShowClock(d) != 0) return -1;
        return TdevDisplaySendData(nullptr, d);
      },
      [box] {
        int32_t sequence = 0;
        return TdevSendCommBoxMessage(nullptr, box, nullptr, "hello", &sequence);
      },
      [k, &codes] { return TdevKeyboardSetPrefix(nullptr, k, codes, 2); },
  };
  std::atomic<int> refused{0};
  std::atomic<int> failed{0};
  std::barrier together(static_cast<std::ptrdiff_t>(sends.size()));
  const auto start = Clock::now();
  {
    std::vector<std::jthread> senders;
    for (const auto& send : sends) {
      senders.emplace_back([&together, &refused, &failed, &send] {
        for (int round = 0; round < kRounds; ++round) {
          together.arrive_and_wait();
          const int result = send();
          if (result == kClientErrBusy) {
            ++refused;
          } else if (result != 0) {
            ++failed;
          }
        }
      });
    }
  }
  std::printf("[ measured ] concurrent sends refused %d of %d rounds (%lld ms)\n", refused.load(),
              kRounds, static_cast<long long>(Ms(Clock::now() - start)));
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  // Every request reached the service.
  EXPECT_TRUE(e.waitForReceived("print", kRounds, 30s));
  EXPECT_TRUE(e.waitForReceived("display", kRounds, 30s));
  // The printer and display results are in before the connection goes.
  EXPECT_TRUE(Eventually([] { return PendingJobCount() == 0; }, 30s));
}

}  // namespace
}  // namespace pending_jobs_test
}  // namespace host_test
