#pragma once
// The job-wait records of a handle's job list, the completions the reply
// analysis raises on them, and the handle's one job-wait thread, which waits
// for every record's job to end and reports each outcome.

#include <cstdint>

#include "engine/job_id.h"
#include "engine/print_handle.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::engine {

inline constexpr const char* kWaitThreadSource = "tiloprint_common_waitThread";

// The longest timeout a job may have: every bound on a job's life, and on
// what waits for one (the end of the process, a teardown's drain), derives
// from this one figure.
inline constexpr int32_t kMaxJobTimeoutMs = 600000;
// How long a job with this timeout lives at most: queued until its timeout
// (then dropped, never sent), or sent by then and given its timeout again
// from its send.
constexpr uint64_t JobLifeLimitMs(int32_t timeoutMs) {
  return 2 * static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
}
inline constexpr uint64_t kJobLifeLimitMs = JobLifeLimitMs(kMaxJobTimeoutMs);
// Past its life's end, the report of its result: its status asked, its
// handler called. The process's exit keeps a job this much longer.
inline constexpr uint64_t kJobReportMarginMs = 1000;

enum JobKind : int32_t {
  kJobKindPrint = 0,
  kJobKindDisplay = 1,
  kJobKindHybrid = 2,
};

// The method of a hybrid job, as the hybrid result callback reports it.
enum JobMethod : int32_t {
  kMethodWaitInsertion = 0,
  kMethodSendData = 1,
  kMethodCancelInsertion = 2,
  kMethodEjectPaper = 3,
  kMethodReadMicrData = 4,
  kMethodCleanMicrReader = 5,
};

// Whether a record of this kind and method holds the process's exit from its
// call: every job that prints does. A wait for a sheet (the insertion wait,
// a MICR read, a cleaning) waits for a person, and nothing the app handed
// over is lost when the process ends under it; a MICR read or cleaning takes
// its hold once its sheet is in (HoldExitOnSheetIn).
constexpr bool HoldsExit(int32_t kind, int32_t method) {
  return kind != kJobKindHybrid ||
         (method != kMethodWaitInsertion && method != kMethodReadMicrData &&
          method != kMethodCleanMicrReader);
}

inline constexpr int32_t kJobStatePending = -3;
inline constexpr int32_t kJobStateCompleted = 1;
inline constexpr int32_t kJobStateEnded = 0;

// Where a record stands. A queued record holds nothing back and takes no
// end; it counts in the handle's jobCount from its start on. A record made by
// a step starts out started.
enum JobPhase : int32_t {
  kJobPhaseStarted = 0,  // its Init step took it
  kJobPhaseSending = 1,  // its bytes are being written
  kJobPhaseQueued = 2,   // made by the call; no step of its chain has run
};

// Where the handle's job-wait thread has a record: one move at a time, each
// made under the job-list lock by that thread (JobWaitThread), except
// AskReason to Report, which the queued step asking the reason makes.
enum JobWaitStage : int32_t {
  kStageAwaitSent = 0,  // its bytes are not out yet; a chain's record drops at its deadline
  kStageAwaitEnd = 1,   // out: polled until its end, its cancel or its timeout
  kStageAskReason = 2,  // ended with a recoverable error: the printer's reason is asked
  kStageReport = 3,     // its result goes out next
  kStageLinger = 4,     // reported or cancelled: it leaves once no status poll is queued
};

// A field of a job record that its handle's job-list lock guards. The record
// cannot name that lock, so the field is reached only through these, which
// require it.
template <class T>
class JobListGuarded {
 public:
  T Get(const PrintHandle_t* handle) const REQUIRES(handle->jobListLock) {
    static_cast<void>(handle);
    return value_;
  }
  void Set(const PrintHandle_t* handle, T value) REQUIRES(handle->jobListLock) {
    static_cast<void>(handle);
    value_ = value;
  }

 private:
  T value_;  // no initialiser: a value-initialised record holds zero
};

// The fields of a record's life (where it stands, whether it was cancelled,
// sent, dropped, timed out, reported, counted as ended) change under the
// job-list lock and are read under it.
struct JobWait_t {
  uint64_t doneWaitId;  // signalled with every end, for a waiter of this record alone
  char jobId[kJobIdLength];
  JobListGuarded<int32_t> state;  // kJobState*
  int32_t result;
  uint32_t status;  // StatusFlags reported with the result
  int32_t battery;
  int32_t kind;  // JobKind
  JobListGuarded<int32_t> cancelled;
  int32_t method;  // JobMethod of a hybrid job
  JobWait_t* next;
  JobListGuarded<int32_t> ended;  // 1 once counted in the handle's endedJobs
  // The handle's linkEpoch + 1 once the job's bytes went out; 0 before.
  uint64_t sentEpoch;
  JobListGuarded<int32_t> phase;  // JobPhase
  // A job chain's record: the tick by which its bytes must have gone out
  // (its call plus its timeout). 0 for a record made by a step.
  JobListGuarded<uint64_t> deadlineMs;
  // The number its chain knows it by: a record gone meanwhile is never taken
  // for a new one at the same address.
  uint64_t serial;
  int32_t timeoutMs;  // counted from its bytes' end
  // A hybrid operation other than the send: its call's deadline bounds its
  // whole wait, its end included. 0 for others.
  uint64_t operationDeadlineMs;
  // The tick by which its end must come; set when its chain lets it go.
  uint64_t endByMs;
  JobListGuarded<uint8_t> sent;      // 1 once its chain let it go (MarkJobSent)
  JobListGuarded<uint8_t> dropped;   // ended at its deadline before anything of it went out
  JobListGuarded<uint8_t> timedOut;  // ended by its timeout after its bytes went out
  JobListGuarded<int32_t> stage;     // JobWaitStage
  // 1 once its result was reported (or it went without one): it only waits
  // for a queued status poll to run, and holds no close back.
  JobListGuarded<int32_t> reported;
  // 1 while it holds the process's exit: from its call (HoldsExit), or from
  // its sheet's arrival (HoldExitOnSheetIn).
  JobListGuarded<int32_t> holdsExit;
};

// The record's end (its state and result set under the job-list lock) is
// told to its waiters: the handle's job-wait thread and doneWaitId.
void SignalJobDone(PrintHandle_t* handle, JobWait_t* job) REQUIRES(handle->jobListLock);
// What a chain's Exit step does once the job's bytes are out (or will never
// go): its timeout starts now. The caller holds the job-list lock and found
// the record in the list.
void MarkJobSent(PrintHandle_t* handle, JobWait_t* job) REQUIRES(handle->jobListLock);
// A chain's record (job, made with serial) when it is still in the list: a
// close may have cancelled and removed it, and a new one may stand at its
// address. Null otherwise.
JobWait_t* FindChainJob(PrintHandle_t* handle, JobWait_t* job, uint64_t serial)
    REQUIRES(handle->jobListLock);

// True for a record whose bytes end with a job-id request, so that the
// printer's job-end reply names it: print and display jobs and hybrid sends.
bool IsFramedJob(const JobWait_t& job);

// Completes the first framed record with that id (state 1, result
// kPrintSuccess), and the framed record directly before it when that one's
// bytes went out within the same linkEpoch: a job end is never taken for a job
// whose bytes a clear, a recovery or a lost link may have dropped. A record
// that has ended keeps its result. kPrintSuccess; kPrintParameterError for
// null arguments; kPrintFailure on a lock failure.
int SignalJobById(PrintHandle_t* handle, const char jobId[kJobIdLength]);
// Completes the oldest record of the list that has not ended, whatever its kind.
int SignalFirstJob(PrintHandle_t* handle);
// Bytes sent before this can no longer be completed by the end of a job sent
// after it (a buffer clear, a recovery, a lost link).
void StartNewLinkEpoch(PrintHandle_t* handle);
// Every pending record whose bytes went out ends with the result and the
// no-response word: the link they went out on is gone, and their ends with it.
// The number of records ended.
int EndSentJobs(PrintHandle_t* handle, int32_t result);
// The latest deadline among the jobs that wait for their bytes to go out
// (queued or not sent yet, not ended); 0 when none waits.
uint64_t LatestUnsentDeadline(PrintHandle_t* handle);
// Every record of the method that is not cancelled takes state, result and the
// current statusFlags. kPrintSuccess; kPrintParameterError for a null
// handle; kPrintFailure on a lock failure.
int SignalJobByMethod(PrintHandle_t* handle, int32_t state, int32_t result, int32_t method);
// Only while the handle's hybrid close runs: every record of the method is
// cancelled with result kPrintCancelled. kPrintSuccess;
// kPrintParameterError for a null handle; kPrintFailure on a lock failure.
int CancelJobByMethod(PrintHandle_t* handle, int32_t method);
// The hybrid close's look at the waits for a person's sheet (an insertion
// wait, a MICR read or a cleaning that no sheet has reached; one working on
// its sheet holds the exit and is left to end): one left waiting on the
// printer would hold the printer for its next client. Each whose bytes have
// not begun to go out ends here (kPrintCancelled, no report) and never goes;
// true when one's bytes went out, so that only a cancel on the printer ends
// it.
bool DropUnsentSheetWaits(PrintHandle_t* handle);
// Whether such a wait went out to the printer and has not ended.
bool SheetWaitOnPrinter(PrintHandle_t* handle);

// Every record that HoldsExit holds the process's exit from its append until
// its result has been reported (or it went without one;
// foundation/process_exit.h): for its life's bound and the report's margin at
// most. A hybrid job names its method with its record, before any completion
// can look for it.
// The record of a job chain, made by the call that queues it: its timeout
// counts from now. Until the chain's Init step takes it, it is neither
// outstanding nor found by a job end. At its deadline a job whose bytes have
// not started out ends (kPrintIoError while the link is lost, kPrintTimeout
// otherwise) and is never sent. Null on failure; else *serial and
// *deadlineMs are the record's (the record itself may be gone by the time
// the caller looks).
JobWait_t* AddQueuedJobWait(PrintHandle_t* handle, int32_t timeoutMs, int32_t kind, int32_t method,
                            uint64_t* serial, uint64_t* deadlineMs);
// A queued record whose chain could not be queued goes without a result.
void WithdrawQueuedJob(PrintHandle_t* handle, JobWait_t* job, uint64_t serial);
// The Init step takes its queued record: it gets its id, counts as
// outstanding and goes to the end of the list, in the order the printer gets
// the jobs. False when the job has ended or was cancelled meanwhile: nothing
// of it may go out.
bool StartQueuedJob(PrintHandle_t* handle, JobWait_t* job, uint64_t serial,
                    const char jobId[kJobIdLength]);
// Whether the chain's job still waits for its start.
bool JobStillQueued(PrintHandle_t* handle, JobWait_t* job, uint64_t serial);
// The send step claims its job just before the bytes go out; false when the
// job has ended (its deadline, a status) and must not be sent.
bool BeginJobSend(PrintHandle_t* handle, JobWait_t* job, uint64_t serial);

// A status word that shows a sheet in the slip path and no insertion wait:
// each MICR read or cleaning whose bytes went out and that has not ended
// works on that sheet now, and holds the exit from here until its result has
// been reported, by its call's deadline and the report's margin at most.
// Asked with every word stored, before anyone hears of it.
void HoldExitOnSheetIn(PrintHandle_t* handle, uint32_t flags);
// Whether an active record (CountActiveJobs) holds the exit: a teardown's
// drain holds it only while one does.
bool ActiveJobsHoldExit(PrintHandle_t* handle);

// Waits up to timeoutMs until no job is left active (each reported, or
// cancelled: CountActiveJobs), whatever records still linger for a queued
// status poll (the last report signals it); with nextSignal for the next
// signal even when none is active now. True once none is: what a
// teardown's drain waits for.
bool WaitForNoActiveJobs(PrintHandle_t* handle, int32_t timeoutMs, bool nextSignal = false);
// True on a job-wait thread of the handle.
bool IsJobWaitThread(const PrintHandle_t* handle);
// Every job ends without a result callback; returns once the list is empty.
void CancelAllJobWaits(PrintHandle_t* handle);
// The jobs that still hold the next job back or refuse a display job: jobCount
// less the ended ones whose result is being reported. Never below the true
// figure, read without the job-list lock; 1 for a null handle.
int32_t OutstandingJobs(const PrintHandle_t* handle);
// The records of the job list, queued ones included, less those cancelled
// with kPrintCancelled and those whose result was reported; 1 for a null
// handle.
int32_t CountActiveJobs(PrintHandle_t* handle);

// Starts the engine's own threads (job waits, status monitor), so that a test
// can make a start fail. platform_thread_create's results.
int CreateEngineThread(PlatformThread_t* out, OsThreadEntry entry, void* argument,
                       const char* name);

}  // namespace tilo2::core::engine
