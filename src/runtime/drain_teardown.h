#pragma once
// The teardown of a device object whose direct connection still has jobs
// out. The print engine refuses the disconnect then (TDC_ERR_PROCESSING);
// freeing the record anyway would leave the shared connection open for the
// life of the process and its address unusable. Instead a pool worker waits
// for the jobs to end and disconnects then. The object is gone already: the
// jobs' results reach no handler. Each retry follows the end of the jobs (an
// event), not a poll. A teardown its destructor held the exit for
// (exit_wait.h) moves its hold along and releases it before the free, so the
// process does not end under the jobs.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "device/device_types.h"
#include "foundation/layer_namespaces.h"
#include "runtime/exit_wait.h"
#include "runtime/thread_pool.h"

namespace tilo2::core::runtime {

// What a kind of record gives the drain: its disconnect without an
// environment, its wait for the jobs of its direct connection to end (with
// nextChange: for the next change of the job list even when none is out),
// its free, and whether a job still out holds the exit (null: every job
// does).
template <class Record>
struct DrainOps {
  int (*disconnect)(Record* record);
  bool (*waitJobsEnded)(Record* record, int32_t timeoutMs, bool nextChange);
  void (*freeRecord)(Record* record);
  bool (*jobsHoldExit)(Record* record) = nullptr;
};

// How long a teardown keeps retrying the disconnect of a connection whose jobs
// are still out: as long as its hold keeps the exit (the longest a job may
// live, exit_wait.h); past that no job is left to wait for.
inline constexpr auto kJobDrainLimit = std::chrono::milliseconds(kExitDrainLimitMs);
// A refusal with no job left (requests still queued) is tried again after the
// next change of the job list, or after this long at most.
inline constexpr int32_t kQueuedRequestWaitMs = 100;

// Disconnects once the connection's jobs have ended, then frees the record.
// The hold moves from draining to closing once, when the jobs have ended: the
// close's margin counts from then, not from each refused retry, so a
// disconnect that keeps being refused (the printer switched off, its requests
// queued behind a reopen) keeps the exit no longer than that margin. Jobs
// out that hold no exit (a wait for a person's sheet) leave the drain to go
// on without holding it: a job that takes its own hold later (its sheet in)
// keeps the exit for itself.
template <class Record>
void DrainAndFree(Record* record, const DrainOps<Record>& ops) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + kJobDrainLimit;
  ExitHoldStage stage = ExitHoldStage::kDraining;
  while (ops.disconnect(record) == TDC_ERR_PROCESSING) {
    if (stage == ExitHoldStage::kDraining && ops.jobsHoldExit != nullptr &&
        !ops.jobsHoldExit(record)) {
      // Its later stages renew no hold released here.
      ReleaseExit(record);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto waitMs = static_cast<int32_t>(std::min<int64_t>(left.count(), INT32_MAX));
    // Jobs out: the wait ends with the last one. None: a request still queued
    // refused, and the next change of the job list (or a short bound) comes
    // before the next try.
    ops.waitJobsEnded(record, std::min(waitMs, kQueuedRequestWaitMs), true);
    if (stage == ExitHoldStage::kDraining && ops.waitJobsEnded(record, waitMs, false)) {
      stage = ExitHoldStage::kClosing;
      SetExitHoldStage(record, stage);
    }
  }
  // Released first: once freed, the address may be a new record's.
  ReleaseExit(record);
  ops.freeRecord(record);
}

// A teardown's disconnect and free: at once, unless the disconnect is refused
// for jobs still out; then DrainAndFree on a pool worker (or, without one,
// the record is freed now, as a teardown without a worker would).
template <class Record>
void DisconnectAndFree(Record* record, const DrainOps<Record>& ops) noexcept {
  // The hold's short bound counts from here, not from a wait for a worker.
  SetExitHoldStage(record, ExitHoldStage::kTearingDown);
  if (ops.disconnect(record) == TDC_ERR_PROCESSING) {
    SetExitHoldStage(record, ExitHoldStage::kDraining);
    try {
      PoolSubmit([record, ops] { DrainAndFree(record, ops); });
      return;
    } catch (...) {
      // No worker: free it now.
    }
  }
  ReleaseExit(record);
  ops.freeRecord(record);
}

}  // namespace tilo2::core::runtime
