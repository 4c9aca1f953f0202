/*
 * Tests the Event template with a Source sender and a Payload argument. Add registers a handler
 * and returns a token, Remove drops a handler by its token, and Raise calls the handlers in the
 * order they were added. Tokens are nonzero and never repeat across events or threads, and a token
 * from NextEventToken that was never added is ignored. A raise works on a snapshot, so changes
 * made during it take effect only on the next raise.
 */
#include "orvik/tilo2/event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace event_test {

using namespace Orvik::Tilo::Tilo2;

namespace {

struct Source {
  int id = 7;
};
struct Payload {
  int value = 0;
};
using TestEvent = Event<Source, Payload>;

TEST(EventTest, TokensAreNonZeroAndUniqueAcrossEventsAndThreads) {
  TestEvent a;
  TestEvent b;
  // Each thread writes only its own vector, so collecting the tokens needs no lock.
  std::vector<std::vector<EventToken>> perThread(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < perThread.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Odd iterations use a and even ones b, so uniqueness is checked across two events.
        TestEvent& e = (i % 2) ? a : b;
        const EventToken token = e.Add([](const auto&, const auto&) {});
        perThread[t].push_back(token);
        // Removing does not free the token for reuse.
        if (i % 3 == 0) e.Remove(token);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<EventToken> all;
  size_t count = 0;
  for (const auto& list : perThread) {
    for (EventToken token : list) {
      EXPECT_NE(token, 0);
      all.insert(token);
      ++count;
    }
  }
  // Four threads each take 200 tokens, so 800 distinct values are expected, including the 67 per
  // thread that were removed.
  EXPECT_EQ(all.size(), count);
}

TEST(EventTest, RaiseCallsHandlersInOrderWithSenderAndArgs) {
  TestEvent e;
  std::string order;
  auto sender = std::make_shared<Source>();
  auto args = std::make_shared<const Payload>(Payload{42});
  for (char c : std::string("abcde")) {
    // c is captured by value, so each handler appends its own letter.
    e.Add([&, c](const std::shared_ptr<Source>& s, const std::shared_ptr<const Payload>& p) {
      EXPECT_EQ(s.get(), sender.get());
      EXPECT_EQ(p->value, 42);
      order += c;
    });
  }
  e.Raise(sender, args);
  EXPECT_EQ(order, "abcde");
}

TEST(EventTest, RemoveTakesOutOnlyThatHandlerAndIgnoresUnknownTokens) {
  TestEvent e;
  std::string order;
  e.Add([&](const auto&, const auto&) { order += 'a'; });
  const EventToken b = e.Add([&](const auto&, const auto&) { order += 'b'; });
  e.Add([&](const auto&, const auto&) { order += 'c'; });
  e.Remove(b);
  // A second removal of b, token 0 and a fresh token that was never added are all no-ops and do
  // not throw.
  e.Remove(b);
  e.Remove(0);
  e.Remove(NextEventToken());
  // The handlers ignore the sender and args, so nulls are fine here.
  e.Raise(nullptr, nullptr);
  EXPECT_EQ(order, "ac");
  // A null handler is refused with a RuntimeException.
  EXPECT_THROW(e.Add(nullptr), RuntimeException);
}

TEST(EventTest, HandlerRemovingItselfAndAddingDuringRaiseTakesEffectNextRaise) {
  TestEvent e;
  std::string order;
  EventToken self = 0;
  EventToken later = 0;
  // self and later are captured by reference, so the handler sees the tokens assigned after Add
  // returns.
  self = e.Add([&](const auto&, const auto&) {
    order += 's';
    e.Remove(self);
    e.Remove(later);  // still called in this raise: the raise works on its snapshot
    e.Add([&](const auto&, const auto&) { order += 'n'; });
  });
  later = e.Add([&](const auto&, const auto&) { order += 'l'; });
  e.Raise(nullptr, nullptr);
  // The new 'n' handler is not called in the raise that added it.
  EXPECT_EQ(order, "sl");
  e.Raise(nullptr, nullptr);
  // On the second raise, s and l are both gone and only the handler added by the first raise runs.
  EXPECT_EQ(order, "sln");
}

TEST(EventTest, ConcurrentAddRemoveAndRaise) {
  TestEvent e;
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  // Added before any thread starts, so every raise sees it.
  const EventToken keeper = e.Add([&](const auto&, const auto&) { calls.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        const EventToken token = e.Add([&](const auto&, const auto&) { calls.fetch_add(1); });
        e.Remove(token);
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      // Two threads making 2000 raises each give 4000 calls to the kept handler; passing handlers
      // may add more, hence the lower bound.
      for (int i = 0; i < 2000; ++i) e.Raise(nullptr, std::make_shared<const Payload>());
    });
  }
  // The raisers are joined before stop is set, so the adders keep racing them until every raise is
  // done.
  for (size_t t = 3; t < threads.size(); ++t) threads[t].join();
  stop = true;
  for (size_t t = 0; t < 3; ++t) threads[t].join();
  // The handler that stayed was called by every raise.
  EXPECT_GE(calls.load(), 4000);
  e.Remove(keeper);
  // Every passing Add was paired with a Remove, so removing keeper leaves the event empty.
  EXPECT_FALSE(e.HasHandlers());
}

}  // namespace

}  // namespace event_test
