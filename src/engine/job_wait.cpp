/*
 * Keeps a handle's job list consistent as the reply analysis, chain steps and the hybrid close act
 * on its records, all under handle->jobListLock. A chain's record moves from queued to started
 * (StartQueuedJob) and then to sending (BeginJobSend). Before each move, StillDue checks it with
 * its serial against a record that was cancelled or replaced at the same address. Job-end replies
 * complete records by id, by list order or by hybrid method, and a lost link ends sent records.
 * Every completion goes through Complete, which sets state and result and then signals the
 * waiters.
 */
#include "engine/job_wait.h"

#include <algorithm>
#include <cstring>

#include "engine/engine_log.h"
#include "engine/event_callbacks.h"
#include "engine/print_result.h"
#include "engine/wait_object.h"
#include "foundation/lock_guard.h"

namespace tilo2::core::engine {

namespace {

void Complete(PrintHandle_t* handle, JobWait_t* job, int32_t state, int32_t result)
    REQUIRES(handle->jobListLock) {
  job->state.Set(handle, state);
  job->result = result;
  // The signal comes after state and result are set, so a woken waiter sees the final values once
  // it takes the lock.
  SignalJobDone(handle, job);
}

bool Started(const PrintHandle_t* handle, const JobWait_t& job) REQUIRES(handle->jobListLock) {
  // A queued record has not reached the printer, so no job end, first-job signal or method
  // completion may take it.
  return job.phase.Get(handle) != kJobPhaseQueued;
}

// The chain's record is still in the list and its job may still go out: no
// result yet, not cancelled.
bool StillDue(PrintHandle_t* handle, JobWait_t* job, uint64_t serial)
    REQUIRES(handle->jobListLock) {
  // FindChainJob yields null when the record at job's address carries a different serial.
  return FindChainJob(handle, job, serial) != nullptr &&
         job->state.Get(handle) == kJobStatePending && job->cancelled.Get(handle) == 0;
}

// A wait for a person's sheet that none has reached yet: one that holds the
// exit works on its sheet (HoldExitOnSheetIn).
bool AwaitsSheet(const PrintHandle_t* handle, const JobWait_t& job) REQUIRES(handle->jobListLock) {
  // Kinds that hold the exit from their call are never sheet waits. holdsExit set means a sheet
  // already reached a MICR read or cleaning.
  return !HoldsExit(job.kind, job.method) && job.state.Get(handle) == kJobStatePending &&
         job.cancelled.Get(handle) == 0 && job.holdsExit.Get(handle) == 0;
}

// Its bytes have begun to go out (BeginJobSend): only the printer can end it now.
bool OnPrinter(const PrintHandle_t* handle, const JobWait_t& job) REQUIRES(handle->jobListLock) {
  return job.phase.Get(handle) == kJobPhaseSending;
}

}  // namespace

JobWait_t* FindChainJob(PrintHandle_t* handle, JobWait_t* job, uint64_t serial) {
  for (JobWait_t* found = handle->jobs; found != nullptr; found = found->next) {
    // A record found by address but with another serial is a different job reusing that address,
    // so it gives null rather than a continued search.
    if (found == job) return found->serial == serial ? found : nullptr;
  }
  return nullptr;
}

bool IsFramedJob(const JobWait_t& job) {
  // A hybrid send ends with a job id as print and display jobs do. Other hybrid methods carry
  // none.
  return job.kind == kJobKindPrint || job.kind == kJobKindDisplay ||
         (job.kind == kJobKindHybrid && job.method == kMethodSendData);
}

int SignalJobById(PrintHandle_t* handle, const char jobId[kJobIdLength]) {
  if (handle == nullptr || jobId == nullptr) return kPrintParameterError;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintFailure;
  }
  JobWait_t* before = nullptr;
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    // An insertion or MICR job carries no id of its own; a print job's end
    // must never complete it.
    if (!IsFramedJob(*job) || !Started(handle, *job)) continue;
    // Four bytes are compared with no terminator, matching the format of NewPrintJobId.
    if (std::memcmp(job->jobId, jobId, kJobIdLength) == 0) {
      if (job->state.Get(handle) == kJobStatePending) {
        Complete(handle, job, kJobStateCompleted, kPrintSuccess);
      }
      // The printer works in order, so the job before has printed as well,
      // unless its bytes were dropped (a clear, a recovery, a lost link)
      // before this job's went out.
      if (before != nullptr && before->state.Get(handle) == kJobStatePending &&
          before->sentEpoch != 0 && before->sentEpoch == job->sentEpoch) {
        // Example: A and B both went out with sentEpoch 3 and B's id arrives, so both complete.
        // Had a clear moved B to epoch 4, A would stay pending.
        Complete(handle, before, kJobStateCompleted, kPrintSuccess);
      }
      // Only the first match is acted on, and a later record with the same id is left alone.
      break;
    }
    // before tracks only framed, started records, so the neighbour tested is the previous job
    // whose id the printer could echo.
    before = job;
  }
  return kPrintSuccess;
}

void StartNewLinkEpoch(PrintHandle_t* handle) {
  // This is an atomic increment. Records already sent keep their sentEpoch and stop pairing with
  // records sent after it.
  if (handle != nullptr) handle->linkEpoch.fetch_add(1);
}

int EndSentJobs(PrintHandle_t* handle, int32_t result) {
  if (handle == nullptr) return 0;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return 0;
  }
  int ended = 0;
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    if (job->state.Get(handle) != kJobStatePending || job->sentEpoch == 0 ||
        job->cancelled.Get(handle) != 0) {
      // Queued or unsent records (sentEpoch 0) are skipped, because their bytes never used the
      // lost link.
      continue;
    }
    // The no-response word goes out with the result so the report shows that no reply came.
    job->status = kStatusNoResponse;
    Complete(handle, job, kJobStateEnded, result);
    ++ended;
  }
  return ended;
}

uint64_t LatestUnsentDeadline(PrintHandle_t* handle) {
  if (handle == nullptr) return 0;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return 0;
  }
  uint64_t latest = 0;
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    if (job->state.Get(handle) != kJobStatePending || job->cancelled.Get(handle) != 0 ||
        job->sent.Get(handle) != 0) {
      continue;
    }
    // Step-made records have deadlineMs 0 and add nothing. With no unsent pending record the
    // result stays 0.
    latest = std::max(latest, job->deadlineMs.Get(handle));
  }
  return latest;
}

int SignalFirstJob(PrintHandle_t* handle) {
  if (handle == nullptr) return kPrintParameterError;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintFailure;
  }
  // A record that has ended keeps its result: the end is the next job's.
  JobWait_t* job = handle->jobs;
  // Records already ended and queued ones are skipped, so the end lands on the oldest started,
  // pending record.
  while (job != nullptr && (job->state.Get(handle) != kJobStatePending || !Started(handle, *job))) {
    job = job->next;
  }
  if (job != nullptr) Complete(handle, job, kJobStateCompleted, kPrintSuccess);
  return kPrintSuccess;
}

int SignalJobByMethod(PrintHandle_t* handle, int32_t state, int32_t result, int32_t method) {
  if (handle == nullptr) return kPrintParameterError;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintFailure;
  }
  // The flags are read once, so every record completed in this call reports the same word.
  const uint32_t flags = handle->statusFlags.load();
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    if (job->kind != kJobKindHybrid || job->method != method || job->cancelled.Get(handle) != 0 ||
        !Started(handle, *job)) {
      continue;
    }
    job->status = flags;
    // Every matching started record takes the result, whatever its current state, not only the
    // first.
    Complete(handle, job, state, result);
  }
  return kPrintSuccess;
}

bool StartQueuedJob(PrintHandle_t* handle, JobWait_t* job, uint64_t serial,
                    const char jobId[kJobIdLength]) {
  if (handle == nullptr || job == nullptr) return false;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return false;
  }
  // The start is refused once a deadline or a close has ended the record, or once another Init
  // took it (its phase is no longer queued).
  if (!StillDue(handle, job, serial) || job->phase.Get(handle) != kJobPhaseQueued) return false;
  std::memcpy(job->jobId, jobId, kJobIdLength);
  job->phase.Set(handle, kJobPhaseStarted);
  // jobCount rises only here, so a record still queued never holds the next job back.
  ++handle->jobCount;
  // A job end completes the job before it in the list: the list keeps the
  // order in which the jobs reach the printer.
  JobWait_t** link = &handle->jobs;
  while (*link != job) link = &(*link)->next;
  *link = job->next;
  while (*link != nullptr) link = &(*link)->next;
  *link = job;
  // The record was unlinked and appended at the tail, so list X, J, Y becomes X, Y, J. Its next
  // still points at its old successor and must be cleared. StillDue guaranteed that the first loop
  // finds it.
  job->next = nullptr;
  return true;
}

bool JobStillQueued(PrintHandle_t* handle, JobWait_t* job, uint64_t serial) {
  if (handle == nullptr || job == nullptr) return false;
  LockGuard lock(handle->jobListLock);
  // The caller then reaches StartQueuedJob, which decides under the lock.
  if (!lock) return true;  // the Init step decides
  return StillDue(handle, job, serial) && job->phase.Get(handle) == kJobPhaseQueued;
}

bool BeginJobSend(PrintHandle_t* handle, JobWait_t* job, uint64_t serial) {
  if (handle == nullptr || job == nullptr) return false;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return false;
  }
  // This is checked again because the deadline or a close may have ended the record since
  // StartQueuedJob.
  if (!StillDue(handle, job, serial)) return false;
  job->phase.Set(handle, kJobPhaseSending);
  return true;
}

void WithdrawQueuedJob(PrintHandle_t* handle, JobWait_t* job, uint64_t serial) {
  if (handle == nullptr || job == nullptr) return;
  LockGuard lock(handle->jobListLock);
  // Nothing happens when the lock fails or the record has already left the list.
  if (!lock || FindChainJob(handle, job, serial) == nullptr) return;
  job->cancelled.Set(handle, 1);
  SignalJobDone(handle, job);
  // cancelled is set first, so StillDue refuses every later step. MarkJobSent is the same call a
  // chain's Exit step makes.
  MarkJobSent(handle, job);
}

bool DropUnsentSheetWaits(PrintHandle_t* handle) {
  if (handle == nullptr) return false;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return false;
  }
  bool onPrinter = false;
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    if (!AwaitsSheet(handle, *job)) continue;
    if (OnPrinter(handle, *job)) {
      // Such a record stays pending, and only a cancel written to the printer can end it.
      onPrinter = true;
      continue;
    }
    // Its chain finds it ended and writes nothing (StillDue).
    job->cancelled.Set(handle, 1);
    Complete(handle, job, kJobStateEnded, kPrintCancelled);
  }
  return onPrinter;
}

bool SheetWaitOnPrinter(PrintHandle_t* handle) {
  if (handle == nullptr) return false;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return false;
  }
  for (const JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    // This is a read-only counterpart of DropUnsentSheetWaits, and it changes no record.
    if (AwaitsSheet(handle, *job) && OnPrinter(handle, *job)) return true;
  }
  return false;
}

int CancelJobByMethod(PrintHandle_t* handle, int32_t method) {
  if (handle == nullptr) return kPrintParameterError;
  {
    // The closing flag is read under its own lock, which is released before jobListLock is taken,
    // so the two are never held together here.
    LockGuard closing(handle->hybridClosingLock);
    if (!closing) {
      EngineErrorLine(kWaitThreadSource, __LINE__);
      return kPrintFailure;
    }
    // Outside a hybrid close the call changes nothing and succeeds.
    if (handle->hybridClosing == 0) return kPrintSuccess;
  }
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintFailure;
  }
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    if (job->kind != kJobKindHybrid || job->method != method) continue;
    job->cancelled.Set(handle, 1);
    // There is no state or phase test, so each record of the method, queued or started, is marked
    // cancelled and ended with kPrintCancelled.
    Complete(handle, job, kJobStateEnded, kPrintCancelled);
  }
  return kPrintSuccess;
}

}  // namespace tilo2::core::engine
