#pragma once
// The teardowns the end of the process waits for (foundation/process_exit.h
// has the step and its order).
//
// A device object whose direct connection still has jobs out when it ends
// leaves them to a pool worker (drain_teardown.h). The jobs hold the exit
// themselves until their results (the engine takes a hold per job); the
// teardown holds it as well, from its object's destructor until its
// connection is closed, so the close after the jobs is not cut off either.
//
// Each stage of a teardown's hold keeps the exit for a bound of its own. The
// engine ends every job within its life's bound (engine/job_wait.h), so a
// hold with jobs out keeps the exit no longer than the longest job may live;
// the teardown's first disconnect and the close after the jobs hold it a
// short margin each, counted once from its stage's start, as no job is left
// to lose then.

#include <cstdint>

#include "engine/job_wait.h"
#include "foundation/layer_namespaces.h"
#include "foundation/process_exit.h"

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
// A draining hold's own bound, a safety net only: the longest a job may live
// and have its end reported, and the first disconnect's margin.
inline constexpr uint64_t kExitDrainLimitMs =
    engine::kJobLifeLimitMs + engine::kJobReportMarginMs + kExitTeardownMarginMs;

// Holds the exit for the teardown of `key` (its record), in the tearing-down
// stage. Without memory for it the teardown goes unheld; ReleaseExit ends it.
void HoldTeardownExit(const void* key) noexcept;
// The hold of `key` enters `stage`; its bound counts from now.
void SetExitHoldStage(const void* key, ExitHoldStage stage) noexcept;

}  // namespace tilo2::core::runtime
