// The signal object: a remembered set, timed and unlimited waits, the checks
// every operation makes, and the process-wide polling signal with its log lines.

#include "io/wait_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "../foundation/log_test_fixture.h"
#include "foundation/lock_guard.h"

namespace wait_signal_test {

using namespace tilo2::core;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds on the steady clock since the given point, which changes to the wall clock cannot
// move.
long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A polling signal installed for the test and taken away and destroyed after it.
class PollingSignalTest : public ::testing::Test {
 protected:
  // wait_signal_wait and wait_signal_set take no record; they act on the signal installed here.
  void SetUp() override {
    ASSERT_EQ(wait_signal_create(&signal_), 0);
    ASSERT_NE(signal_, nullptr);
    WaitSignalInstallPolling(signal_);
  }
  void TearDown() override {
    // A test may already have taken and destroyed the signal, in which case nothing is left to
    // take and nothing is destroyed.
    wait_signal_t* taken = WaitSignalTakePolling();
    if (taken) {
      EXPECT_EQ(wait_signal_destroy(taken), 0);
    }
  }
  wait_signal_t* signal_ = nullptr;
};

TEST_F(PollingSignalTest, ASetBeforeTheFirstWaitIsSeenAtOnceAndStaysSet) {
  ASSERT_EQ(wait_signal_set(), 0);
  for (int round = 0; round < 2; ++round) {
    const auto start = Clock::now();
    // Both rounds return 1 at once, so a wait does not use up the set.
    EXPECT_EQ(wait_signal_wait(200), 1) << "round " << round;
    EXPECT_LT(ElapsedMs(start), 150) << "round " << round;
  }
  // Only a reset takes the set away again.
  ASSERT_EQ(wait_signal_reset(signal_), 0);
  // With a wait time of 0 the call only polls and returns 0 at once when the signal is not set.
  EXPECT_EQ(wait_signal_wait(0), 0);
}

TEST_F(PollingSignalTest, AnUntouchedWaitTimesOutAfterItsTimeAndNotBefore) {
  const auto start = Clock::now();
  EXPECT_EQ(wait_signal_wait(200), 0);
  const long long elapsed = ElapsedMs(start);
  // A timeout returns 0 and never ends before its time; the upper bound only catches a hang.
  EXPECT_GE(elapsed, 200);
  EXPECT_LT(elapsed, 5000);
}

TEST_F(PollingSignalTest, AnUnlimitedWaitEndsOnASetFromAnotherThread) {
  std::atomic<bool> entered{false};
  auto waiter = std::async(std::launch::async, [&] {
    entered = true;
    // A time of -1 means the wait has no limit.
    return wait_signal_wait(-1);
  });
  while (!entered) std::this_thread::yield();
  // The waiter stays blocked until the set, however long that takes.
  EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
  ASSERT_EQ(wait_signal_set(), 0);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 1);
}

// A notify that nobody waited for leaves the auto-reset event set; after a
// reset the next wait must still last its whole time.
TEST_F(PollingSignalTest, AStaleWakeUpAfterAResetDoesNotCutAWaitShort) {
  {
    LockGuard lock(signal_->mutex);
    // notify refuses unless waiting is set, so the flag is raised under the mutex only for this
    // call, leaving a wake-up that nobody consumes.
    signal_->waiting = 1;
    ASSERT_EQ(wait_signal_notify(signal_), 0);
    signal_->waiting = 0;
  }
  // The reset has to clear that pending wake-up as well, or the next wait would return before its
  // 200 ms.
  ASSERT_EQ(wait_signal_reset(signal_), 0);
  const auto start = Clock::now();
  EXPECT_EQ(wait_signal_wait(200), 0);
  EXPECT_GE(ElapsedMs(start), 200);
}

TEST_F(PollingSignalTest, TakingTheSignalAwayWakesAWaiterAndWaitsUntilItLeft) {
  auto waiter = std::async(std::launch::async, [] { return wait_signal_wait(-1); });
  const auto deadline = Clock::now() + 10s;
  while (WaitSignalPollingUsers() == 0 && Clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(WaitSignalPollingUsers(), 1);
  // Take wakes the waiter with 1 and returns only after the count of users is back to 0.
  wait_signal_t* taken = WaitSignalTakePolling();
  EXPECT_EQ(taken, signal_);
  // Once take returned, the waiter is out; the record can go.
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 1);
  EXPECT_EQ(WaitSignalPollingUsers(), 0);
  EXPECT_EQ(wait_signal_destroy(taken), 0);
  // Nothing installed now: both entry points refuse without touching a record.
  EXPECT_EQ(wait_signal_wait(0), -1);
  EXPECT_EQ(wait_signal_set(), -1);
}

TEST(WaitSignal, TimedWaitAndNotifyRefuseWithoutTheWaitingFlag) {
  wait_signal_t* signal = nullptr;
  ASSERT_EQ(wait_signal_create(&signal), 0);
  {
    // The caller holds the mutex but has not set waiting, so timedwait returns -1 at once, whether
    // timed or unlimited, and notify leaves the state NOT_SET.
    LockGuard lock(signal->mutex);
    ASSERT_EQ(signal->waiting, 0);
    const auto start = Clock::now();
    EXPECT_EQ(wait_signal_timedwait(signal, 5000), -1);
    EXPECT_EQ(wait_signal_timedwait(signal, -1), -1);
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(wait_signal_notify(signal), -1);
    EXPECT_EQ(signal->state, WAIT_SIGNAL_NOT_SET);
  }
  EXPECT_EQ(wait_signal_destroy(signal), 0);
}

TEST(WaitSignal, TimedWaitReturnsTheStateTheSignalIsIn) {
  wait_signal_t* signal = nullptr;
  ASSERT_EQ(wait_signal_create(&signal), 0);
  // The mutex stays held across all of these calls; timedwait returns the state as a code: 0 not
  // set, 1 set, 2 closed, -1 for any other value.
  LockGuard lock(signal->mutex);
  signal->waiting = 1;
  EXPECT_EQ(wait_signal_timedwait(signal, 0), 0);
  EXPECT_EQ(signal->waiting, 1);  // given back as the caller set it
  EXPECT_EQ(wait_signal_notify(signal), 0);
  EXPECT_EQ(wait_signal_timedwait(signal, 5000), 1);
  signal->state = WAIT_SIGNAL_CLOSED;
  EXPECT_EQ(wait_signal_timedwait(signal, 5000), 2);
  signal->state = 7;  // not a state
  EXPECT_EQ(wait_signal_timedwait(signal, 5000), -1);
  signal->state = WAIT_SIGNAL_NOT_SET;
  signal->waiting = 0;
  // State and flag are restored and the mutex released before destroy.
  lock.Unlock();
  EXPECT_EQ(wait_signal_destroy(signal), 0);
}

TEST(WaitSignal, EveryOperationRefusesARecordThatIsNotALiveSignal) {
  EXPECT_EQ(wait_signal_create(nullptr), -1);
  for (uint64_t tag : {uint64_t{0}, uint64_t{39}, uint64_t{41}}) {
    SCOPED_TRACE(tag);
    // waiting is 1, so each -1 here comes from the tag check and not from the waiting check.
    wait_signal_t record{};
    record.tag = tag;
    record.waiting = 1;
    const std::pair<const char*, std::function<int()>> operations[] = {
        {"destroy", [&] { return wait_signal_destroy(&record); }},
        {"timedwait", [&] { return wait_signal_timedwait(&record, 10); }},
        {"notify", [&] { return wait_signal_notify(&record); }},
        {"reset", [&] { return wait_signal_reset(&record); }},
        {"wait", [&] { return wait_signal_wait(10); }},
        {"set", [&] { return wait_signal_set(); }},
    };
    // Installed, so that the record-less wait and set reach this record too.
    WaitSignalInstallPolling(&record);
    for (const auto& [name, operation] : operations) EXPECT_EQ(operation(), -1) << name;
    EXPECT_EQ(WaitSignalTakePolling(), &record);
    // A refused call must leave the tag and state of the record unchanged.
    EXPECT_EQ(record.tag, tag);
    EXPECT_EQ(record.state, 0);
  }
  EXPECT_EQ(wait_signal_destroy(nullptr), -1);
  EXPECT_EQ(wait_signal_timedwait(nullptr, 0), -1);
  EXPECT_EQ(wait_signal_notify(nullptr), -1);
  EXPECT_EQ(wait_signal_reset(nullptr), -1);
}

class WaitSignalLogTest : public LogTest {};

TEST_F(WaitSignalLogTest, OneWaitAndOneSetWriteTheirInformationLines) {
  use_file(255);
  wait_signal_t* signal = nullptr;
  ASSERT_EQ(wait_signal_create(&signal), 0);
  WaitSignalInstallPolling(signal);
  EXPECT_EQ(wait_signal_wait(0), 0);
  EXPECT_EQ(wait_signal_set(), 0);
  EXPECT_EQ(WaitSignalTakePolling(), signal);
  char pointer[32];
  // The record pointer as sixteen uppercase hex digits, the way the log lines print it.
  std::snprintf(pointer, sizeof pointer, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(signal));
  EXPECT_EQ(wait_signal_destroy(signal), 0);

  std::vector<std::string> lines;
  for (const auto& body : bodies())
    if (body.rfind("TDC__", 0) == 0) lines.push_back(body);
  std::string start = "TDC__,-i,0000000000000000,,,wait_signal_wait,Start.,";
  start.append(pointer);
  std::string end = "TDC__,-i,0000000000000000,,,wait_signal_wait,End.,";
  end.append(pointer).append(",0");
  std::string set = "TDC__,-i,0000000000000000,,,wait_signal_set,Set.,";
  set.append(pointer).append(",0");
  // Exactly three lines in this order: wait Start, wait End with result 0, set Set with result 0,
  // each naming the record.
  EXPECT_EQ(lines, (std::vector<std::string>{start, end, set}));
}

}  // namespace

}  // namespace wait_signal_test
