#pragma once
// The margin a test gives the library's own work over a bound it proves. A
// sanitized build runs unoptimised and several times slower (ThreadSanitizer
// most), and a CI machine may be small or shared: a margin that is ample in
// the plain build is stretched there, so that only a bound the library
// really misses fails. The bound itself (a timeout, a reply bound) is the
// library's and stays as it is; only the margin on top of it grows. A test
// whose point is that something happens before another bound passes keeps
// the stretched margin below that bound, or checks the order or the reason
// instead.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "../encoding/sanitizer_build.h"

namespace test_support {

// How many times longer the library's own work may take in this build.
// ThreadSanitizer beside a load of 40 on eight cores took 8 s to refuse a
// connect that the plain build refuses in a few milliseconds.
inline constexpr int kSlowdown = kSanitizerBuild ? 20 : 1;

// `margin` as this build needs it.
constexpr std::chrono::milliseconds Margin(std::chrono::milliseconds margin) {
  return margin * kSlowdown;
}

// The same in milliseconds, for bounds counted as integers.
constexpr int64_t MarginMs(int64_t marginMs) { return marginMs * kSlowdown; }

// For a bound the plain build checks exactly (bytes that must not reach the
// printer after a job's deadline): none there; in a sanitized build the
// scheduling between the library's last check and the peer's clock may
// take `slack`, stretched as Margin.
constexpr std::chrono::milliseconds SanitizedSlack(std::chrono::milliseconds slack) {
  return kSanitizerBuild ? Margin(slack) : std::chrono::milliseconds(0);
}

// A margin that must keep the event apart from `later`, another bound the
// test tells it from (an end "well before the 30 s reply bound"): stretched
// as Margin, but the stretch stops at `later` less a second and a half. The
// margin itself is never shrunk: one already past that point (1 s before a
// 1.5 s bound) is kept as the plain build checks it.
constexpr std::chrono::milliseconds MarginBefore(std::chrono::milliseconds margin,
                                                 std::chrono::milliseconds later) {
  const std::chrono::milliseconds stretched = Margin(margin);
  const std::chrono::milliseconds cap = later - std::chrono::milliseconds(1500);
  return std::max(margin, std::min(stretched, cap));
}

}  // namespace test_support
