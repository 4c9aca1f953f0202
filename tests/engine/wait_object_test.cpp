// Numbered wait objects: signal and wait in either order, time-outs, ids.

#include "engine/wait_object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/test_hooks.h"
#include "foundation/wait_accounting.h"

namespace wait_object_test {

using namespace tilo2::core;

namespace {

// Signal first, then wait with an unlimited (-1), a zero and a long time-out. Each wait answers 0
// at once with the signalled value, so a signal is kept and no wait consumes it.
TEST(WaitObject, SignalBeforeWaitIsNotLostAndStaysDone) {
  const uint64_t id = CreateWaitObject();
  ASSERT_NE(id, 0u);
  SignalWaitObject(id, 42);
  for (int timeout : {-1, 0, 5000}) {
    int32_t result = 0;
    EXPECT_EQ(WaitForWaitObject(id, timeout, &result), 0);
    EXPECT_EQ(result, 42);
  }
  DeleteWaitObject(id);
}

// A wait that times out overwrites result with 0, even though it held -7. The object stays usable:
// a signal sent afterwards reaches the next wait.
TEST(WaitObject, ExpiredWaitAnswersETimedOutAndALaterSignalStillArrives) {
  const uint64_t id = CreateWaitObject();
  ASSERT_NE(id, 0u);
  int32_t result = -7;
  EXPECT_EQ(WaitForWaitObject(id, 20, &result), kOsEtimedout);
  EXPECT_EQ(result, 0);
  SignalWaitObject(id, 9);
  EXPECT_EQ(WaitForWaitObject(id, 20, &result), 0);
  EXPECT_EQ(result, 9);
  DeleteWaitObject(id);
}

TEST(WaitObject, SignalFromAnotherThreadEndsAnUnlimitedWait) {
  const uint64_t id = CreateWaitObject();
  ASSERT_NE(id, 0u);
  // The thread may signal before or after the main thread begins waiting, and either order must
  // end the unlimited wait.
  std::thread signaller([id] { SignalWaitObject(id, 5); });
  int32_t result = 0;
  EXPECT_EQ(WaitForWaitObject(id, -1, &result), 0);
  EXPECT_EQ(result, 5);
  signaller.join();
  DeleteWaitObject(id);
}

// Spins until a thread is inside the wait for id; false when none arrives.
bool AwaitWaiter(uint64_t id) {
  // The 20-second limit keeps a waiter that never arrives from hanging the test. AwaitWaiter
  // answers false and the ASSERT fails instead.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (EngineWaitObjectWaiters(id) == 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Only the delete can end either wait within the test, whether it is unlimited or 20 seconds long.
// The woken waiter answers 0 with result 0.
TEST(WaitObject, DeleteWakesAWaiterWithResultZero) {
  for (int timeout : {-1, 20000}) {
    SCOPED_TRACE(timeout);
    const uint64_t id = CreateWaitObject();
    ASSERT_NE(id, 0u);
    int32_t result = 77;
    int answer = -1;
    std::thread waiter([&] { answer = WaitForWaitObject(id, timeout, &result); });
    // Deleting before the waiter is inside would exercise the unknown-id path instead, so the test
    // first spins until the engine reports a waiter for id.
    ASSERT_TRUE(AwaitWaiter(id));
    DeleteWaitObject(id);
    waiter.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(result, 0);
  }
}

TEST(WaitObject, UnknownOrDeletedIdAnswersAtOnceAndLeavesResultAlone) {
  const uint64_t id = CreateWaitObject();
  ASSERT_NE(id, 0u);
  SignalWaitObject(id, 3);
  DeleteWaitObject(id);
  // A deleted id, 0 and 0xFFFFFFFF are all treated as unknown. The wait answers 0 at once without
  // touching result, and signal and delete do nothing.
  for (uint64_t unknown : {id, uint64_t{0}, uint64_t{0xFFFFFFFFu}}) {
    int32_t result = -5;
    EXPECT_EQ(WaitForWaitObject(unknown, -1, &result), 0);
    EXPECT_EQ(result, -5);
    SignalWaitObject(unknown, 1);  // ignored
    DeleteWaitObject(unknown);     // ignored
  }
}

TEST(WaitObject, IdsAfterFFFFFFFEContinueAtOneSkippingLiveOnes) {
  // A last id of 0 makes the next two ids 1 and 2. A last id of 0xFFFFFFFD makes the next one
  // 0xFFFFFFFE, and the one after skips 0xFFFFFFFF and the live 1 and 2 to land on 3.
  EngineSetLastWaitId(0);
  const uint64_t one = CreateWaitObject();
  const uint64_t two = CreateWaitObject();
  ASSERT_EQ(one, 1u);
  ASSERT_EQ(two, 2u);
  EngineSetLastWaitId(0xFFFFFFFDu);
  const uint64_t high = CreateWaitObject();
  EXPECT_EQ(high, 0xFFFFFFFEu);
  const uint64_t wrapped = CreateWaitObject();
  EXPECT_EQ(wrapped, 3u) << "0xFFFFFFFF is never issued and 1, 2 are live";
  for (uint64_t id : {one, two, high, wrapped}) DeleteWaitObject(id);
}

TEST(WaitObject, ManyThreadsEachGetTheirOwnResult) {
  constexpr int kThreads = 8;
  std::vector<uint64_t> ids;
  for (int i = 0; i < kThreads; ++i) ids.push_back(CreateWaitObject());
  std::vector<int32_t> results(kThreads, -1);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own element, and neither vector is resized while the threads
    // run, so the writes need no lock.
    waiters.emplace_back([&, i] { WaitForWaitObject(ids[i], -1, &results[i]); });
  }
  // Signalling in reverse order checks that each waiter is ended by its own id, not by whichever
  // signal comes first.
  for (int i = kThreads - 1; i >= 0; --i) SignalWaitObject(ids[i], 100 + i);
  for (auto& waiter : waiters) waiter.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 100 + i);
    DeleteWaitObject(ids[i]);
  }
}

// The benchmark's split of a job's time: only a queue thread's timed wait
// that ran to its end counts as a quiet gap. Another thread's wait (a caller's
// for the queue's work, a job wait's) overlaps what the queue thread counts,
// and nothing is counted while accounting is off.
TEST(WaitObject, OnlyAQueueThreadsTimedOutWaitsAreAccountedAndOnlyWhenAccountingIsOn) {
  const uint64_t id = CreateWaitObject();
  const int gap = static_cast<int>(WaitKind::kQuietGap);
  // Taking the totals first empties whatever earlier tests counted, so each later Take sees only
  // this test's waits.
  WaitAccountingTake();
  std::thread([&] {
    MarkProtocolThread();
    // A null result is allowed here. This timed-out wait comes from a marked thread but is not
    // counted, because accounting is still off.
    EXPECT_EQ(WaitForWaitObject(id, 5, nullptr), 138);
  }).join();
  EXPECT_EQ(WaitAccountingTake().count[gap], 0) << "accounting off";

  WaitAccountingEnable(true);
  // The main thread never called MarkProtocolThread, so its timed-out wait is not counted even
  // with accounting on.
  EXPECT_EQ(WaitForWaitObject(id, 20, nullptr), 138);
  EXPECT_EQ(WaitAccountingTake().count[gap], 0) << "not a queue thread";
  std::thread([&] {
    MarkProtocolThread();
    EXPECT_EQ(WaitForWaitObject(id, 20, nullptr), 138);
    // Of this thread's two waits, only the first runs out its time. The second ends by signal and
    // is not counted, which leaves one gap of at least 15 ms.
    SignalWaitObject(id, 1);
    EXPECT_EQ(WaitForWaitObject(id, 20, nullptr), 0);
  }).join();
  WaitAccountingEnable(false);
  const WaitTotals totals = WaitAccountingTake();
  EXPECT_EQ(totals.count[gap], 1);
  EXPECT_GE(totals.nanoseconds[gap], 15'000'000) << "about the 20 ms waited";
  DeleteWaitObject(id);
}

}  // namespace

}  // namespace wait_object_test
