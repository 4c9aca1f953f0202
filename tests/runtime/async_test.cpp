/*
 * Tests the async operations that RunAsync returns. It covers then-chaining, where a step that
 * returns an operation is unwrapped into that operation's result, and Completed handlers, which
 * are accepted once and run on the completing thread, or at once if set late. It also covers
 * cancellation before and during a step, how thrown exceptions map to error codes, shared state
 * outliving its handles, nested waits from pool threads, and the wait check that refuses a wait on
 * a serving thread. Signal and WaitDone bound every wait by kDeadline, so a hang fails the test
 * instead of blocking it.
 */
#include "orvik/tilo2/async.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "orvik/tilo2/error_status.h"
#include "runtime/run_async.h"
#include "runtime/test_hooks.h"

namespace async_test {

using namespace tilo2::core;
using namespace Orvik::Tilo::Tilo2;

namespace {

// Bounds every Signal::Wait; a false return from Wait means this much time passed without Set.
constexpr auto kDeadline = std::chrono::seconds(60);

// A one-shot signal whose wait gives up at a generous deadline.
class Signal {
 public:
  // set_ is never cleared, so once Set has run every later Wait and IsSet sees it at once;
  // notify_all wakes every thread already waiting.
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate form covers a Set that came before Wait and spurious wakeups; the result is
    // false only when the deadline passed with set_ still false.
    return changed_.wait_for(lock, kDeadline, [&] { return set_; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Waits for an operation's end with a deadline, through its Completed handler.
template <class Handle>
bool WaitDone(const Handle& op) {
  // Held by shared_ptr because the handler can still fire after a timed-out Wait has returned and
  // this frame is gone.
  auto done = std::make_shared<Signal>();
  // This uses up op's single Completed slot: a later Completed on the same operation throws, as
  // the tests below show.
  op.Completed([done](const Handle&, AsyncStatus) { done->Set(); });
  return done->Wait();
}

// Each step's lambda returns a new operation, and then yields that operation's own type: 20
// becomes "21" (IAsyncOperation<std::string>), then an IAsyncAction, and the last step is an
// action too.
TEST(AsyncTest, ThenUnwrapsReturnedOperations) {
  auto chain = RunAsync([] { return 20; })
                   .then([](const IAsyncOperation<int>& a) {
                     const int v = a.get();
                     return RunAsync([v] { return std::to_string(v + 1); });
                   })
                   .then([](const IAsyncOperation<std::string>& a) {
                     const std::string text = a.get();
                     return RunAsync([text] { EXPECT_EQ(text, "21"); });
                   })
                   .then([](const IAsyncAction& a) { a.get(); });
  static_assert(std::is_same_v<decltype(chain), IAsyncAction>);
  ASSERT_TRUE(WaitDone(chain));
  EXPECT_EQ(chain.Status(), AsyncStatus::Completed);
  EXPECT_EQ(chain.ErrorCode(), kSOk);
  chain.get();

  // The outer body returns an operation, and RunAsync unwraps it to IAsyncOperation<int> yielding
  // 6; the continuation gives 6 * 7 = 42.
  auto value = RunAsync([] { return RunAsync([] { return 6; }); }).then([](const auto& a) {
    return a.get() * 7;
  });
  static_assert(std::is_same_v<decltype(value), IAsyncOperation<int>>);
  EXPECT_EQ(value.get(), 42);
}

TEST(AsyncTest, CompletedSetLateFiresAtOnceAndOnce) {
  auto op = RunAsync([] { return 5; });
  EXPECT_EQ(op.get(), 5);
  int calls = 0;
  std::thread::id caller;
  // The operation has already finished, so Completed runs the handler on this thread before it
  // returns; this is why calls is 1 right after.
  op.Completed([&](const IAsyncOperation<int>& h, AsyncStatus status) {
    ++calls;
    caller = std::this_thread::get_id();
    EXPECT_EQ(status, AsyncStatus::Completed);
    EXPECT_EQ(h.get(), 5);
    EXPECT_TRUE(h == op);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(caller, std::this_thread::get_id());
  try {
    // A second registration is refused with kEIllegalMethodCall and its handler is never called,
    // which keeps calls at 1.
    op.Completed([&](const IAsyncOperation<int>&, AsyncStatus) { ++calls; });
    ADD_FAILURE() << "a second Completed was accepted";
  } catch (const RuntimeException& e) {
    EXPECT_EQ(e.HResult(), kEIllegalMethodCall);
  }
  EXPECT_EQ(calls, 1);
}

TEST(AsyncTest, CompletedFiresOnceOnTheCompletingThread) {
  Signal gate;
  std::thread::id bodyThread;
  auto op = RunAsync([&] {
    bodyThread = std::this_thread::get_id();
    EXPECT_TRUE(gate.Wait());
  });
  Signal fired;
  std::mutex mutex;
  int calls = 0;
  std::thread::id handlerThread;
  // Registered while the body is still blocked on gate, so the handler runs when the body
  // finishes, on the body's thread.
  op.Completed([&](const IAsyncAction&, AsyncStatus status) {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    handlerThread = std::this_thread::get_id();
    EXPECT_EQ(status, AsyncStatus::Completed);
    fired.Set();
  });
  // A second Completed is refused even before the operation finishes.
  EXPECT_THROW(op.Completed([](const IAsyncAction&, AsyncStatus) {}), RuntimeException);
  gate.Set();
  ASSERT_TRUE(fired.Wait());
  op.get();
  // The handler wrote calls and handlerThread on the pool thread under this mutex, so they are
  // read under it too.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(handlerThread, bodyThread);
}

TEST(AsyncTest, CancelBeforeTheStepStartsSkipsItAndFlowsDown) {
  Signal gate;
  auto antecedent = RunAsync([&] {
    EXPECT_TRUE(gate.Wait());
    return 1;
  });
  // The skipped step's closure signals when the last copy of it is gone, so the
  // test knows the pool had its chance to run it.
  auto ran = std::make_shared<bool>(false);
  Signal released;
  // The deleter sets released when the last copy of the skipped step's closure, which holds a copy
  // of sentinel, is destroyed.
  std::shared_ptr<int> sentinel(new int(0), [&released](int* p) {
    delete p;
    released.Set();
  });
  auto skipped = antecedent.then([ran, sentinel](const IAsyncOperation<int>& a) {
    *ran = true;
    return a.get();
  });
  // Drops the test's own reference, so only the closure's copies keep the sentinel alive.
  sentinel.reset();
  // A step needing its antecedent's success, and one that only looks at it.
  auto needing = skipped.then([](const IAsyncOperation<int>& a) { return a.get() + 1; });
  auto looking = skipped.then([](const IAsyncOperation<int>& a) { return a.Status(); });

  // The antecedent is still blocked on gate, so the cancel lands before the step starts: its
  // status becomes Canceled at once and get throws OperationCanceledException.
  skipped.Cancel();
  EXPECT_EQ(skipped.Status(), AsyncStatus::Canceled);
  EXPECT_EQ(skipped.ErrorCode(), kECanceled);
  EXPECT_THROW(skipped.get(), OperationCanceledException);
  skipped.Cancel();  // a second request changes nothing

  gate.Set();
  EXPECT_EQ(antecedent.get(), 1);
  // Waiting for the release means the pool has dropped the closure, so a false *ran proves the
  // step was skipped rather than merely not yet run.
  ASSERT_TRUE(released.Wait());
  EXPECT_FALSE(*ran);
  // Continuations of a cancelled step still run: one that calls get rethrows the cancellation, and
  // one that only reads Status sees Canceled.
  EXPECT_THROW(needing.get(), OperationCanceledException);
  EXPECT_EQ(needing.Status(), AsyncStatus::Canceled);
  EXPECT_EQ(looking.get(), AsyncStatus::Canceled);
}

TEST(AsyncTest, CancelDuringABlockingStepKeepsItsOutcome) {
  struct Case {
    const char* name;
    bool throws;
  };
  // Each case builds fresh signals; the body captures them by reference, which holds because
  // op.wait() below ends the body before the iteration's locals go away.
  for (const Case& c : {Case{"value", false}, Case{"error", true}}) {
    Signal started;
    Signal gate;
    const bool throws = c.throws;
    auto op = RunAsync([&, throws] {
      started.Set();
      EXPECT_TRUE(gate.Wait());
      if (throws) throw RuntimeException(kENotImpl);
      return 7;
    });
    ASSERT_TRUE(started.Wait()) << c.name;
    // The body is already running, so the cancel does not change the status; the outcome stays the
    // body's own, either Completed with 7 or Error with kENotImpl.
    op.Cancel();
    EXPECT_EQ(op.Status(), AsyncStatus::Started) << c.name;
    gate.Set();
    op.wait();
    if (throws) {
      EXPECT_EQ(op.Status(), AsyncStatus::Error) << c.name;
      EXPECT_EQ(op.ErrorCode(), kENotImpl) << c.name;
    } else {
      EXPECT_EQ(op.Status(), AsyncStatus::Completed) << c.name;
      EXPECT_EQ(op.get(), 7) << c.name;
    }
  }
}

TEST(AsyncTest, CancelOfAStepThatReturnedAnOperationReachesThatOperation) {
  Signal gate;
  auto blocker = RunAsync([&] { EXPECT_TRUE(gate.Wait()); });
  auto innerRan = std::make_shared<bool>(false);
  // The outer body returns blocker.then(...), so outer is unwrapped into that continuation and a
  // cancel of outer after the return is passed on to it.
  auto outer = RunAsync([blocker, innerRan] {
    return blocker.then([innerRan](const IAsyncAction& a) {
      *innerRan = true;
      a.get();
      return 3;
    });
  });
  // Once only the blocker's worker is busy, the outer step has returned its
  // operation and handed on its cancel requests.
  ASSERT_TRUE(ComponentWaitPoolBusyAtMost(1, std::chrono::steady_clock::now() + kDeadline));
  EXPECT_EQ(outer.Status(), AsyncStatus::Started);
  outer.Cancel();
  EXPECT_EQ(outer.Status(), AsyncStatus::Canceled);
  EXPECT_THROW(outer.get(), OperationCanceledException);
  gate.Set();
  blocker.get();
  // Waiting for an idle pool lets the inner step run if it was still scheduled, so the false
  // *innerRan below shows the cancel reached it.
  ASSERT_TRUE(ComponentWaitPoolBusyAtMost(0, std::chrono::steady_clock::now() + kDeadline));
  EXPECT_FALSE(*innerRan);
}

template <class E>
void ExpectRethrows(const IAsyncOperation<int>& op, int32_t code) {
  EXPECT_EQ(op.Status(), AsyncStatus::Error);
  EXPECT_EQ(op.ErrorCode(), code);
  EXPECT_THROW(op.get(), E);
}

TEST(AsyncTest, ExceptionsReachGetWithTheirCode) {
  auto runtime = RunAsync([]() -> int { throw RuntimeException(kEInvalidArg, "bad width"); });
  auto noMemory = RunAsync([]() -> int { throw std::bad_alloc(); });
  auto standard = RunAsync([]() -> int { throw std::runtime_error("oops"); });
  auto other = RunAsync([]() -> int { throw 17; });
  // Every body must finish before the checks, since ExpectRethrows reads Status and ErrorCode
  // without waiting.
  for (auto* op : {&runtime, &noMemory, &standard, &other}) op->wait();
  // Only RuntimeException keeps its own code, and its message as well; std::bad_alloc,
  // std::runtime_error and a thrown int all report kEFail, but get still rethrows the original
  // exception type.
  ExpectRethrows<RuntimeException>(runtime, kEInvalidArg);
  ExpectRethrows<std::bad_alloc>(noMemory, kEFail);
  ExpectRethrows<std::runtime_error>(standard, kEFail);
  ExpectRethrows<int>(other, kEFail);
  try {
    runtime.get();
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "bad width");
  }
  // Down a chain: the step that needs success rethrows the antecedent's error.
  auto down = runtime.then([](const IAsyncOperation<int>& a) { return a.get() + 1; });
  down.wait();
  ExpectRethrows<RuntimeException>(down, kEInvalidArg);
}

TEST(AsyncTest, StateOutlivesTheCallersHandle) {
  Signal gate;
  Signal fired;
  auto seen = std::make_shared<int>(0);
  {
    // op is destroyed at the end of this block while its body is still blocked on gate; the
    // running work keeps the state, and the handler, alive until completion.
    auto op = RunAsync([&] {
      EXPECT_TRUE(gate.Wait());
      return 99;
    });
    op.Completed([seen, &fired](const IAsyncOperation<int>& h, AsyncStatus status) {
      if (status == AsyncStatus::Completed) *seen = h.get();
      fired.Set();
    });
  }
  gate.Set();
  ASSERT_TRUE(fired.Wait());
  EXPECT_EQ(*seen, 99);
}

TEST(AsyncTest, ThrowingCompletedHandlerLeavesTheRestWorking) {
  Signal gate;
  auto op = RunAsync([&] {
    EXPECT_TRUE(gate.Wait());
    return 4;
  });
  // The handler's exception is swallowed on the completing thread: the continuation still runs (4
  // * 2 = 8) and op still reports 4.
  op.Completed([](const IAsyncOperation<int>&, AsyncStatus) { throw std::runtime_error("x"); });
  auto next = op.then([](const IAsyncOperation<int>& a) { return a.get() * 2; });
  gate.Set();
  EXPECT_EQ(next.get(), 8);
  EXPECT_EQ(op.get(), 4);
  // Set late, it throws on this thread and is swallowed too.
  auto late = RunAsync([] {});
  late.get();
  EXPECT_NO_THROW(
      late.Completed([](const IAsyncAction&, AsyncStatus) { throw std::runtime_error("y"); }));
}

TEST(AsyncTest, ManyChainsWaitingOnEachOther) {
  std::vector<IAsyncOperation<int>> ops;
  // Each of the 64 bodies blocks a pool thread on a nested RunAsync; the sum of i + 1 for i =
  // 0..63 is 1 + ... + 64 = 64 * 65 / 2 = 2080.
  for (int i = 0; i < 64; ++i) {
    ops.push_back(RunAsync([i] {
      // Each body waits on an operation of its own, started from the pool.
      return RunAsync([i] { return i; }).get() + 1;
    }));
  }
  int sum = 0;
  for (auto& op : ops) sum += op.then([](const IAsyncOperation<int>& a) { return a.get(); }).get();
  EXPECT_EQ(sum, 64 * 65 / 2);
}

// A wait on a thread the unfinished operation needs is refused at once by the
// operation's wait check, for get(), wait() and a continuation's get(); a
// wait elsewhere, or once the operation has finished, is not.
TEST(AsyncTest, AWaitOnAServingThreadIsRefusedWhileUnfinished) {
  // The wait check installed below throws only when called from this thread, which stands for a
  // thread the operation needs.
  const std::thread::id serving = std::this_thread::get_id();
  auto release = std::make_shared<Signal>();
  IAsyncOperation<int> op = RunAsync([release] {
    release->Wait();
    return 7;
  });
  detail::StateOf(op)->SetWaitCheck([serving] {
    if (std::this_thread::get_id() == serving) {
      throw RuntimeException(ErrorStatus::ErrIllegalState, "serving");
    }
  });
  auto next = op.then([](const IAsyncOperation<int>& a) { return a.get() + 1; });
  // True only when the wait threw RuntimeException with ErrIllegalState; a wait that returns
  // normally gives false.
  const auto refused = [](const auto& wait) {
    try {
      wait();
    } catch (const RuntimeException& e) {
      return e.HResult() == ErrorStatus::ErrIllegalState;
    }
    return false;
  };
  EXPECT_TRUE(refused([&] { op.get(); }));
  EXPECT_TRUE(refused([&] { op.wait(); }));
  EXPECT_TRUE(refused([&] { next.get(); })) << "a continuation needs what its antecedent needs";
  EXPECT_EQ(op.Status(), AsyncStatus::Started) << "the refusal is the wait's alone";
  // Another thread may wait; it sees the operation end as usual.
  int seen = 0;
  // The other thread passes the wait check and blocks until release is set, then gets 7 + 1 = 8;
  // join comes before seen is read.
  std::thread other([&] { seen = next.get(); });
  release->Set();
  other.join();
  EXPECT_EQ(seen, 8);
  EXPECT_EQ(op.get(), 7) << "finished: nothing to serve";
  op.wait();
}

TEST(AsyncTest, EmptyHandleThrowsPointerError) {
  // A default-constructed handle has no state: it converts to false, and get throws
  // RuntimeException with kEPointer.
  IAsyncAction empty;
  EXPECT_FALSE(empty);
  try {
    empty.get();
    ADD_FAILURE();
  } catch (const RuntimeException& e) {
    EXPECT_EQ(e.HResult(), kEPointer);
  }
}

}  // namespace

}  // namespace async_test
