// A process forks while its own threads keep taking the locks a forked child
// could touch: an operation's, an event's handler list's and the logger's.
// Whichever of them a thread held at the fork stays held in the child for
// good, so the child may never take one: each of its calls answers at once.
// A child that hangs is ended by its alarm, and the test fails.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "printer_test_support.h"

namespace printer_test {
namespace fork_locks_test {
namespace {

// Forks, each a new chance that a lock was held at the instant of one.
constexpr int kForks = 24;
// Far past what a child takes: every call answers at once.
constexpr unsigned kChildAlarmSeconds = 20;

// What the child checks, a bit each; the child's exit status is the failed ones.
enum ChildCheck : int {
  kPendingGetRefused = 1 << 0,
  kPendingWaitRefused = 1 << 1,
  kPendingThenRefused = 1 << 2,
  kPendingCompletedRefused = 1 << 3,
  kEndedReadable = 1 << 4,
  kEndedContinues = 1 << 5,
  kHandlerAddRefused = 1 << 6,
  kMethodsRefused = 1 << 7,
};

bool RefusedForTheFork(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeException& e) {
    return e.HResult() == ErrorStatus::ErrIllegalState &&
           std::string(e.what()).find("forked child") != std::string::npos;
  }
  return false;
}

// What the child checks on what it inherited; the failed checks' bits.
int ChildChecks(const IAsyncOperation<int>& pending, const IAsyncOperation<int>& ended,
                Printer& printer) {
  int failed = 0;
  auto check = [&failed](bool ok, ChildCheck bit) {
    if (!ok) failed |= bit;
  };
  // First what takes the locks the parent's threads keep taking: reads of
  // the two operations, then the inherited object's events (an add is
  // refused, a remove does nothing).
  // One unfinished at the fork never ends here: it reads as failed for it.
  check(pending.Status() == AsyncStatus::Error &&
            pending.ErrorCode() == ErrorStatus::ErrIllegalState &&
            ended.Status() == AsyncStatus::Completed && ended.ErrorCode() == kSOk &&
            ended.get() == 7,
        kEndedReadable);
  printer.Received(EventToken{1});
  check(RefusedForTheFork([&] {
          printer.Received([](const std::shared_ptr<Printer>&,
                              const std::shared_ptr<const ReceivedEventArgs>&) {});
        }),
        kHandlerAddRefused);
  // A wait, a handler or a continuation on what had not ended is refused.
  check(RefusedForTheFork([&] { pending.get(); }), kPendingGetRefused);
  check(RefusedForTheFork([&] { pending.wait(); }), kPendingWaitRefused);
  check(RefusedForTheFork([&] { pending.then([](const IAsyncOperation<int>&) {}); }),
        kPendingThenRefused);
  check(RefusedForTheFork(
            [&] { pending.Completed([](const IAsyncOperation<int>&, AsyncStatus) {}); }),
        kPendingCompletedRefused);
  pending.Cancel();  // nothing to cancel here, and nothing thrown
  // On what had ended, a handler is called and a continuation runs at once,
  // on this thread.
  AsyncStatus heard = AsyncStatus::Started;
  ended.Completed([&heard](const IAsyncOperation<int>&, AsyncStatus status) { heard = status; });
  check(heard == AsyncStatus::Completed && ended.then([](const IAsyncOperation<int>& before) {
                                                  return before.get() + 1;
                                                }).get() == 8,
        kEndedContinues);
  // The methods refuse before they log, and the child logs nothing anyway.
  check(RefusedForTheFork([&] { printer.AddText(String("CHILD\n")); }) &&
            RefusedForTheFork([&] { printer.ClearCommandBuffer(); }),
        kMethodsRefused);
  return failed;
}

// The child's whole life: no gtest, no lock of the parent's; its exit status
// names the checks that failed, and kEscaped an exception none caught.
constexpr int kEscaped = 255;
[[noreturn]] void RunChild(const IAsyncOperation<int>& pending, const IAsyncOperation<int>& ended,
                           Printer& printer) {
  ::alarm(kChildAlarmSeconds);
  int failed = kEscaped;
  try {
    failed = ChildChecks(pending, ended, printer);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child: %s\n", e.what());
  } catch (...) {
  }
  ::_exit(failed);
}

class ForkedChildLocks : public ApiLogTest {};

TEST_F(ForkedChildLocks, ALockHeldAtTheForkByAThreadOfTheParentNeverHoldsTheChild) {
  use_file();  // every call below logs, under the logger's lock
  auto printer = Printer::Create(Series::RP_S3, ModelLang::Ank);
  auto gate = std::make_shared<std::promise<void>>();
  IAsyncOperation<int> pending = detail::StartOnPool([opened = gate->get_future().share()] {
    opened.wait();
    return 1;
  });
  IAsyncOperation<int> ended = detail::StartOnPool([] { return 7; });
  ended.wait();

  // The parent's threads, each taking one kind of lock over and over.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop.load()) {
      (void)pending.Status();
      (void)ended.ErrorCode();
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      const EventToken token = printer->Received(
          [](const std::shared_ptr<Printer>&, const std::shared_ptr<const ReceivedEventArgs>&) {});
      printer->Received(token);
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      printer->AddText(String("x"));
      printer->ClearCommandBuffer();
    }
  });

  for (int i = 0; i < kForks; ++i) {
    SCOPED_TRACE("fork " + std::to_string(i));
    const pid_t child = ::fork();
    if (child == 0) RunChild(pending, ended, *printer);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the child hung on a lock held at the fork";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << " (failed checks: exit status bits)";
  }

  stop = true;
  for (auto& thread : threads) thread.join();
  gate->set_value();
  EXPECT_EQ(pending.get(), 1);
  // The parent's own operations and events still work after the forks.
  EXPECT_EQ(ended.then([](const IAsyncOperation<int>& before) { return before.get() * 2; }).get(),
            14);
}

}  // namespace
}  // namespace fork_locks_test
}  // namespace printer_test
