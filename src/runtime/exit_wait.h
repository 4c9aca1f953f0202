#pragma once
// The end of the process waits for the jobs handed to its printers and
// displays.
//
// A device object whose direct connection still has jobs out when it ends
// leaves them to a pool worker (drain_teardown.h), and the process may end
// right after: an app that sends its last receipt and returns from main. So
// each such teardown holds the exit, from its object's destructor until its
// jobs have ended and its connection is closed, and a static object of the
// library waits for the holds when the process ends. The library's statics
// are made before the app's (a shared library's initialisers run first), so
// that wait comes after main has returned and after the app's own static
// objects are gone. A destructor that runs once that wait is over (the
// library linked statically, whose statics may end first) waits for the holds
// itself.
//
// Each stage of a hold keeps the exit for a bound of its own. The engine ends
// every job within its own timeout (one not gone out by then is dropped, one
// gone out hears its result or times out), so a hold with jobs out keeps the
// exit until they end; the teardown's first disconnect and the close after
// the jobs hold it a short margin each, as no job is left to lose then.

#include <cstdint>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::runtime {

enum class ExitHoldStage {
  kTearingDown,  // the teardown's first disconnect is under way
  kDraining,     // jobs still out: the exit waits until they end
  kClosing,      // the jobs ended: the disconnect and the free are left
};

// How long a hold keeps the exit at most in each stage, counted from the
// stage's start. A teardown's first disconnect is refused at once while jobs
// are out; a close that takes longer has no job left to lose, nor has the
// close after the jobs (on a working printer it takes milliseconds; with the
// printer off it may wait seconds for a monitor cycle).
inline constexpr uint64_t kExitTeardownMarginMs = 1000;
inline constexpr uint64_t kExitCloseMarginMs = 500;
// A draining hold's own bound, a safety net only: past the longest job
// timeout (600000 ms).
inline constexpr uint64_t kExitDrainLimitMs = 600000 + kExitTeardownMarginMs;

// Holds the exit for the teardown of `key` (its record), in the tearing-down
// stage. Without memory for it the teardown goes unheld.
void HoldExit(const void* key) noexcept;
// The hold of `key` enters `stage`; its bound counts from now.
void SetExitHoldStage(const void* key, ExitHoldStage stage) noexcept;
// The teardown of `key` is over (or its record about to be freed).
void ReleaseExit(const void* key) noexcept;

// True once the process's end has begun waiting for the holds: a teardown
// from then on is waited for by its destructor.
bool ExitWaitBegun() noexcept;
// Waits until every hold is released or past its stage's bound. Never on a
// thread a teardown may need (a core callback's): it would wait for itself.
void AwaitExitHolds() noexcept;

}  // namespace tilo2::core::runtime
