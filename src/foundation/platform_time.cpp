// Wall-clock time, local time and monotonic ticks of the wrapper.
#include <time.h>

#include <cerrno>

#include "foundation/platform.h"

namespace tilo2::core::foundation {

int platform_gettimeofday(PlatformTimeval_t* now) {
  // A null argument also answers 0, the only value this returns.
  if (now == nullptr) return 0;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  now->tv_sec = static_cast<int64_t>(ts.tv_sec);
  // Nanoseconds are truncated to microseconds.
  now->tv_usec = static_cast<int32_t>(ts.tv_nsec / 1000);
  return 0;
}

struct tm* platform_localtime(const int64_t* seconds) {
  // One record per thread: many threads stamp log lines at once.
  thread_local struct tm local {};
  if (seconds == nullptr) return nullptr;
  const time_t t = static_cast<time_t>(*seconds);
  // localtime_r fills this thread's own record; the pointer stays valid until the same thread
  // calls again.
  return localtime_r(&t, &local) != nullptr ? &local : nullptr;
}

uint64_t OsTickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds on the monotonic clock. Example: 12 s 345678901 ns gives 12345.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void OsSleepMs(uint32_t milliseconds) {
  timespec rest{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the time remaining into rest, so after a signal the sleep resumes with only
  // what is left.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// A wall-clock deadline in seconds and nanoseconds. Example: 1500 ms adds 1 s and 500000000 ns to
// now.
PlatformTimespec_t OsDeadlineAfter(uint32_t milliseconds) {
  PlatformTimeval_t now{};
  platform_gettimeofday(&now);
  return PlatformTimespec_t{
      now.tv_sec + milliseconds / 1000,
      static_cast<int32_t>((milliseconds % 1000) * 1000000u) + now.tv_usec * 1000};
}

}  // namespace tilo2::core::foundation
