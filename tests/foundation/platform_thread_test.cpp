/*
 * Checks the thread wrappers in two ways: each way of starting a thread must give it the requested
 * name, cut to what the OS keeps, and the count of running detached threads must rise and fall as
 * each kind of thread starts and ends. Test threads block on Gate events so the main thread can
 * look at them mid-run. State a thread may still touch after the test moves on is held by
 * shared_ptr. Each test records the detached count first and waits for it to return, so no test
 * leaves threads counted for the next.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/platform.h"
#include "foundation/thread_start.h"

namespace platform_thread_test {

using namespace tilo2::core;

namespace {

// Bounds every poll and gate wait, so a broken case fails after 30 s instead of hanging the suite.
constexpr uint64_t kDeadlineMs = 30000;

// Polls once a millisecond until the running-detached count equals the target, and answers false
// if the deadline passes first.
bool WaitForDetachedCount(int64_t count) {
  const uint64_t end = OsTickMs() + kDeadlineMs;
  while (OsDetachedThreadsRunning() != count) {
    if (OsTickMs() > end) return false;
    OsSleepMs(1);
  }
  return true;
}

// An auto-reset event a test thread blocks on until the test releases it.
class Gate {
 public:
  Gate() { platform_cond_init(&event_); }
  ~Gate() { platform_cond_destroy(&event_); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // The bounded wait ignores its result, so a lost Open delays the test by the deadline rather
  // than blocking it.
  void Wait() { OsCondWaitMs(&event_, static_cast<int>(kDeadlineMs)); }
  void Open() { OsCondSignal(&event_); }

 private:
  PlatformCond_t event_ = nullptr;
};

std::string OwnName() {
  char name[32] = {};
  // Linux keeps at most 15 characters of a thread name, so the 32-byte buffer always holds the
  // whole name plus its NUL.
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Entry point for the C-style create calls; it writes into the caller's string, which the caller
// reads only after joining.
void* RecordName(void* out) {
  *static_cast<std::string*>(out) = OwnName();
  return nullptr;
}

}  // namespace

TEST(ThreadWrapper, EveryWayOfStartingNamesTheThread) {
  // Detached threads from elsewhere may already be running, so counts are compared against this
  // starting value.
  const int64_t baseline = OsDetachedThreadsRunning();
  struct Case {
    const char* how;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"create", nullptr, "tilo2"},
      {"create named", "tilo2-queue", "tilo2-queue"},
      {"create named", "tilo2-a-name-longer-than-fifteen", "tilo2-a-name-lo"},
      {"start", "tilo2-receive", "tilo2-receive"},
      {"detached", "tilo2-pool", "tilo2-pool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + (c.name ? c.name : "(none)"));
    const std::string how = c.how;
    std::string seen;
    if (how == "detached") {
      // Shared: the thread may still be leaving Open() when the test goes on.
      struct Shared {
        std::string seen;
        Gate done;
      };
      const auto shared = std::make_shared<Shared>();
      // The lambda holds its own copy of the shared_ptr, which keeps seen and done alive until the
      // thread has left Open().
      ASSERT_TRUE(StartDetachedThread(c.name, [shared] {
        shared->seen = OwnName();
        shared->done.Open();
      }));
      shared->done.Wait();
      seen = shared->seen;
    } else {
      PlatformThread_t t = nullptr;
      // The StartThread lambda captures seen by reference; the join below finishes before seen is
      // read.
      const int started = how == "create" ? platform_thread_create(&t, RecordName, &seen)
                          : how == "create named"
                              ? OsThreadCreateNamed(&t, c.name, RecordName, &seen)
                              : StartThread(&t, c.name, [&] { seen = OwnName(); });
      ASSERT_EQ(started, 0);
      EXPECT_EQ(platform_thread_join(t), 0);
      EXPECT_EQ(OsThreadClose(t), 0);
    }
    EXPECT_EQ(seen, c.expected);
  }
  // The detached thread is gone before the next test counts its own.
  EXPECT_TRUE(WaitForDetachedCount(baseline));
}

TEST(ThreadWrapper, ADetachedThreadIsCountedUntilItsEntryReturns) {
  const int64_t baseline = OsDetachedThreadsRunning();
  enum class Kind { kDetached, kResident, kClosedUnjoined, kJoined };
  struct Case {
    const char* label;
    Kind kind;
    int64_t countedWhileBlocked;
  };
  // Detached threads and joinable threads whose handle was closed early count as 1. Resident
  // threads and still-joinable threads count as 0.
  const Case cases[] = {
      {"started detached", Kind::kDetached, 1},
      {"resident", Kind::kResident, 0},
      {"handle closed before the end", Kind::kClosedUnjoined, 1},
      {"joinable, not yet joined", Kind::kJoined, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Shared: a resident thread is not waited for and may outlive the case.
    struct Gates {
      Gate release;
      Gate entered;
    };
    const auto gates = std::make_shared<Gates>();
    auto body = [gates] {
      gates->entered.Open();
      gates->release.Wait();
    };
    PlatformThread_t t = nullptr;
    switch (c.kind) {
      case Kind::kDetached:
        ASSERT_TRUE(StartDetachedThread("tilo2-test", body));
        break;
      case Kind::kResident:
        ASSERT_TRUE(StartDetachedThread("tilo2-test", body, OsThreadLife::kResident));
        break;
      case Kind::kClosedUnjoined:
        ASSERT_EQ(StartThread(&t, "tilo2-test", body), 0);
        EXPECT_EQ(OsThreadClose(t), 0);
        // The handle is gone, so clearing t skips the join below.
        t = nullptr;
        break;
      case Kind::kJoined:
        ASSERT_EQ(StartThread(&t, "tilo2-test", body), 0);
        break;
    }
    // Waiting for entered ensures the thread is inside its body before the count is read.
    gates->entered.Wait();
    EXPECT_EQ(OsDetachedThreadsRunning(), baseline + c.countedWhileBlocked);
    gates->release.Open();
    if (t != nullptr) {
      EXPECT_EQ(platform_thread_join(t), 0);
      EXPECT_EQ(OsThreadClose(t), 0);
    }
    // The count must fall back once the body returns, whether or not anything joined the thread.
    EXPECT_TRUE(WaitForDetachedCount(baseline));
  }
}

// A close that races the thread's end, in either order, leaves nothing counted.
TEST(ThreadWrapper, CloseRacingTheEndSettlesTheCount) {
  const int64_t baseline = OsDetachedThreadsRunning();
  // The entry returns at once, so over 200 rounds the close lands both before and after the thread
  // ends.
  for (int round = 0; round < 200; ++round) {
    PlatformThread_t t = nullptr;
    ASSERT_EQ(OsThreadCreateNamed(
                  &t, "tilo2-test", [](void*) -> void* { return nullptr; }, nullptr),
              0);
    EXPECT_EQ(OsThreadClose(t), 0);
  }
  EXPECT_TRUE(WaitForDetachedCount(baseline));
}

TEST(ThreadWrapper, AStartWithoutABodyFails) {
  // A non-null starting value shows that a failed start clears the handle; 11 is the failure code
  // for a missing body.
  PlatformThread_t t = reinterpret_cast<PlatformThread_t>(1);
  EXPECT_EQ(StartThread(&t, "tilo2-test", nullptr), 11);
  EXPECT_EQ(t, nullptr);
  EXPECT_FALSE(StartDetachedThread("tilo2-test", nullptr));
  EXPECT_EQ(OsThreadStartDetached("tilo2-test", nullptr, nullptr), 11);
}

}  // namespace platform_thread_test
