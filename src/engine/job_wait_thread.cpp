// One thread per handle waits for every job of its list: until a job's bytes
// are out (or its deadline drops it), then, polling the printer's status
// through the queue, until the job ends, is cancelled or times out; it
// reports each outcome through the result callback of the job's kind. A job
// holds no thread of its own, so a queue held by a reconnect holds one thread
// however many jobs wait behind it.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engine/engine_log.h"
#include "engine/event_callbacks.h"
#include "engine/job_wait.h"
#include "engine/print_result.h"
#include "engine/reply_analysis.h"
#include "engine/request_queue.h"
#include "engine/status_steps.h"
#include "engine/status_store.h"
#include "engine/status_word.h"
#include "engine/test_hooks.h"
#include "engine/wait_object.h"
#include "foundation/lock_guard.h"
#include "foundation/process_exit.h"
#include "io/connection_interface.h"

namespace tilo2::core::engine {

namespace {

// The handle whose jobs this thread waits for, so that a call from a result
// callback knows it must not wait for the job waits to end.
thread_local const PrintHandle_t* jobWaitOfThisThread = nullptr;

constexpr int32_t kDonePollMs = 10;
constexpr uint32_t kStatusAutoRecoverable = 0x4000;
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

std::atomic<EngineThreadCreate> threadCreate{nullptr};
std::atomic<EngineJobResultHook> jobResultHook{nullptr};

std::atomic<uint64_t> lastSerial{0};

// What the thread reads of a record, taken under the job-list lock.
struct JobView {
  int32_t state;
  int32_t result;
  uint32_t status;
  int32_t battery;
  int32_t kind;
  int32_t method;
  int32_t cancelled;
  char jobId[kJobIdLength];
};

JobView ViewOf(const PrintHandle_t* handle, const JobWait_t& job) REQUIRES(handle->jobListLock) {
  JobView view{job.state.Get(handle),     job.result, job.status, job.battery, job.kind, job.method,
               job.cancelled.Get(handle), {}};
  std::memcpy(view.jobId, job.jobId, kJobIdLength);
  return view;
}

void WakeWaiter(PrintHandle_t* handle) { OsCondSignal(&handle->jobWaitEvent); }

// The record, when it is still in the list under the same serial.
JobWait_t* FindRecord(PrintHandle_t* handle, const JobWait_t* wanted, uint64_t serial)
    REQUIRES(handle->jobListLock) {
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    if (job == wanted) return job->serial == serial ? job : nullptr;
  }
  return nullptr;
}

// The queued status poll: it reads what the printer sent, and with it finds a
// lost link, whose sent jobs then end. Once no job waits, nothing is read.
// Records that wait for the poll to run may leave once it has.
int32_t PollJobStatus(StepContext_t* context) {
  PrintHandle_t* handle = context->handle;
  const int32_t result = CountActiveJobs(handle) > 0 ? PollAsb(context) : kPrintSuccess;
  LockGuard lock(handle->jobListLock);
  handle->statusPollQueued = 0;
  if (lock) WakeWaiter(handle);
  return result;
}

// Queues one status poll unless one is queued already; the job's end
// arrives through the reply analysis of the drained bytes. The thread does
// not wait for it: a job that ends while the queue is held (a reconnect, a
// recovery) is reported at once, and its timeout is kept. False when no
// queue thread runs to take it.
bool PollStatus(PrintHandle_t* handle) {
  RequestQueue_t* queue = handle->queue;
  if (queue_isStopped(queue)) return false;
  if (handle->statusPollQueued.exchange(1) != 0) return true;
  StepContext_t context{};
  context.handle = handle;
  if (queueList_pushStep(queue, &context, nullptr, QUEUE_STANDALONE, nullptr, PollJobStatus,
                         "CheckAsb") != kPrintSuccess) {
    handle->statusPollQueued = 0;
    return false;
  }
  if (!queue_isStopped(queue)) signalThread(queue);
  return true;
}

// The printer's reason for an automatically recoverable error, asked on the
// queue once the job has ended with one; the record is reported then.
int32_t AskOfflineReason(StepContext_t* context) {
  PrintHandle_t* handle = context->handle;
  uint32_t flags = 0;
  {
    LockGuard lock(handle->jobListLock);
    const JobWait_t* job =
        lock ? FindRecord(handle, context->jobWait, context->jobSerial) : nullptr;
    if (job == nullptr) return kPrintSuccess;
    flags = job->status;
  }
  StepContext_t query{};
  query.handle = handle;
  query.flagsOut = &flags;
  GetOfflineResponse(&query);
  LockGuard lock(handle->jobListLock);
  JobWait_t* job = lock ? FindRecord(handle, context->jobWait, context->jobSerial) : nullptr;
  if (job == nullptr) return kPrintSuccess;
  job->status |= flags;
  if (job->stage.Get(handle) == kStageAskReason) job->stage.Set(handle, kStageReport);
  WakeWaiter(handle);
  return kPrintSuccess;
}

// Queues the reason's question; false when it cannot be asked.
bool QueueOfflineReason(PrintHandle_t* handle, JobWait_t* job, uint64_t serial) {
  RequestQueue_t* queue = handle->queue;
  if (queue_isStopped(queue)) return false;
  StepContext_t context{};
  context.handle = handle;
  context.jobWait = job;
  context.jobSerial = serial;
  if (queueList_pushStep(queue, &context, nullptr, QUEUE_STANDALONE, nullptr, AskOfflineReason,
                         "GetOfflineResponse") != kPrintSuccess) {
    return false;
  }
  if (!queue_isStopped(queue)) signalThread(queue);
  return true;
}

void ClearLockedFlag(PlatformMutex_t& lock, uint8_t& flag) {
  LockGuard guard(lock);
  if (guard) flag = 0;
}

// A hybrid job's operation is over: its flag on the handle goes back to 0.
void ClearMethodFlag(PrintHandle_t* handle, int32_t method) {
  switch (method) {
    case kMethodWaitInsertion:
      ClearLockedFlag(handle->waitInsertionLock, handle->waitInsertion);
      break;
    case kMethodCancelInsertion:
      ClearLockedFlag(handle->cancelInsertionLock, handle->cancelInsertion);
      break;
    case kMethodReadMicrData:
      ClearLockedFlag(handle->micrReadLock, handle->micrRead);
      break;
    case kMethodCleanMicrReader:
      ClearLockedFlag(handle->micrCleanLock, handle->micrClean);
      ClearLockedFlag(handle->cleaningInsertionSeenLock, handle->cleaningInsertionSeen);
      break;
    default:
      break;
  }
}

// Hybrid outcomes that leave the printer in a clean state.
bool HybridEndsClean(int32_t code) {
  switch (code) {
    case kPrintIoError:
    case kPrintIllegalState:
    case kPrintCancelled:
    case 21:
    case 22:
    case 23:
    case 24:
      return true;
    default:
      return false;
  }
}

// Whether the job counts as completed for the recovery decision.
bool EndsCompleted(const JobView& job, int32_t code) {
  if (job.state == kJobStateCompleted && code == kPrintSuccess) return true;
  return job.kind == kJobKindHybrid && HybridEndsClean(code);
}

// Calls the result callback of the job's kind with no engine lock held.
void Report(PrintHandle_t* handle, const JobView& job, int32_t code) {
  const ResultCallbacks callbacks = GetResultCallbacks(handle);
  switch (job.kind) {
    case kJobKindPrint:
      if (const EngineJobResultHook hook = jobResultHook.load(); hook != nullptr) {
        hook(handle, job.jobId, code);
      }
      if (callbacks.print != nullptr) {
        callbacks.print(handle, handle->address, code, job.status, job.battery, nullptr);
      }
      break;
    case kJobKindDisplay:
      if (callbacks.display != nullptr) callbacks.display(handle, handle->address, code);
      break;
    case kJobKindHybrid: {
      // The text is taken and the method's flag cleared before the callback,
      // as a print job's end is: a handler that starts the same operation
      // again is then taken rather than refused as busy.
      char* text = handle->micrText.exchange(nullptr);
      ClearMethodFlag(handle, job.method);
      if (callbacks.hybrid != nullptr) {
        callbacks.hybrid(handle, handle->address, code, job.status, job.method, text);
      }
      std::free(text);
      break;
    }
    default:
      break;
  }
}

// Whether a record still holds a close back: its result not reported, and
// not cancelled with kPrintCancelled.
bool IsActive(const PrintHandle_t* handle, const JobWait_t& job) REQUIRES(handle->jobListLock) {
  return job.result != kPrintCancelled && job.reported.Get(handle) == 0;
}

bool AnyActive(const PrintHandle_t* handle) REQUIRES(handle->jobListLock) {
  for (const JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    if (IsActive(handle, *job)) return true;
  }
  return false;
}

// Unlinks and frees a record; the link points at it. The queue is woken
// before the job-list lock goes, so a close that saw the list empty never
// races this thread for the queue.
void RemoveRecord(PrintHandle_t* handle, JobWait_t** link) REQUIRES(handle->jobListLock) {
  JobWait_t* job = *link;
  *link = job->next;
  DeleteWaitObject(job->doneWaitId);
  // endedJobs goes first: a reader that takes jobCount before endedJobs never
  // sees fewer outstanding jobs than there are. A record that never started
  // was counted in neither.
  const bool started = job->phase.Get(handle) != kJobPhaseQueued;
  if (job->ended.Get(handle) != 0) --handle->endedJobs;
  // Released first: once freed, the address may be a new record's.
  ReleaseExit(job);
  delete job;
  if (started) --handle->jobCount;
  // A job chain held back for this job may start now.
  if (!queue_isStopped(handle->queue)) signalThread(handle->queue);
  if (handle->jobs == nullptr) OsCondSignal(&handle->jobsEmptyEvent);
}

// What the thread does next with a record, outside the job-list lock.
enum class Work {
  kNone,
  kDrop,       // its deadline passed before its bytes started out
  kEnded,      // it ended: ask the reason of a recoverable error, or report
  kReport,     // report its result
  kCancelled,  // it goes without a result
};

struct Next {
  Work work = Work::kNone;
  JobWait_t* job = nullptr;
  bool poll = false;         // a record waits for its end: the printer is polled
  uint64_t wakeAt = kNever;  // the earliest deadline or timeout of a waiting record
};

// One pass over the list: records whose last status poll has run leave, a
// record that was let go by its chain moves on to wait for its end, a record
// whose timeout passed ends; the first record with work outside the lock is
// returned.
Next FindWork(PrintHandle_t* handle, uint64_t now) REQUIRES(handle->jobListLock) {
  Next next;
  const bool pollDone = handle->statusPollQueued.load() == 0 || queue_isStopped(handle->queue);
  JobWait_t** link = &handle->jobs;
  while (*link != nullptr) {
    JobWait_t* job = *link;
    const int32_t stage = job->stage.Get(handle);
    if (stage == kStageLinger) {
      if (pollDone) {
        RemoveRecord(handle, link);
      } else {
        link = &job->next;
      }
      continue;
    }
    link = &job->next;
    if (stage == kStageReport) return {Work::kReport, job, false, now};
    // A record cancelled before its bytes went out stays until its chain lets
    // it go (or the cancel does): the chain may still look for it.
    if (job->cancelled.Get(handle) != 0) {
      if (stage != kStageAwaitSent || job->sent.Get(handle) != 0) {
        return {Work::kCancelled, job, false, now};
      }
      continue;
    }
    if (stage == kStageAskReason) continue;
    if (stage == kStageAwaitSent) {
      if (job->sent.Get(handle) == 0) {
        const uint64_t deadline = job->deadlineMs.Get(handle);
        if (deadline != 0 && now >= deadline) return {Work::kDrop, job, false, now};
        if (deadline != 0) next.wakeAt = std::min(next.wakeAt, deadline);
        continue;
      }
      job->stage.Set(handle, kStageAwaitEnd);
    }
    // Waiting for its end.
    if (job->state.Get(handle) != kJobStatePending) return {Work::kEnded, job, false, now};
    if (now >= job->endByMs) {
      // Its time is up: it ends with kPrintTimeout, so that no job end
      // arriving while its result is reported can complete it.
      job->status |= kStatusNoResponse;
      job->state.Set(handle, kJobStateEnded);
      job->result = kPrintTimeout;
      job->timedOut.Set(handle, 1);
      return {Work::kEnded, job, false, now};
    }
    next.poll = true;
    next.wakeAt = std::min(next.wakeAt, job->endByMs);
  }
  return next;
}

// A chain's job whose bytes have not started out by its deadline ends there
// and is never sent: kPrintIoError while the link is lost, kPrintTimeout
// otherwise. Only a lost link marks the printer as not answering; on a working
// link the job reports the printer's status as it is now, as its Exit step
// would have: a job still queued has taken no word yet. While its bytes are
// being written the send's own limit ends it. A job that ended otherwise
// meanwhile keeps its result.
void DropUnsent(PrintHandle_t* handle, JobWait_t* job) {
  // Asked before the job-list lock: the check may take the link's own lock,
  // the status its own.
  TiloIoConnection_t* connection = handle->connection;
  const bool linkLost = connection != nullptr && IoCheckLink(connection) == kIoError;
  const uint32_t current = linkLost ? 0 : LastStatusWord(handle);
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return;
  }
  if (job->cancelled.Get(handle) != 0 || job->sent.Get(handle) != 0) return;
  if (job->phase.Get(handle) == kJobPhaseSending) {
    if (job->operationDeadlineMs == 0) {
      job->deadlineMs.Set(handle, 0);
      return;
    }
    // An operation whose step has started out still ends by its call's
    // deadline; its step ends on its own.
    if (job->state.Get(handle) == kJobStatePending) {
      job->state.Set(handle, kJobStateEnded);
      job->result = kPrintTimeout;
      job->timedOut.Set(handle, 1);
    }
    job->stage.Set(handle, kStageReport);
    return;
  }
  if (job->state.Get(handle) == kJobStatePending) {
    job->state.Set(handle, kJobStateEnded);
    job->result = linkLost ? kPrintIoError : kPrintTimeout;
    job->status = linkLost ? job->status | kStatusNoResponse : current;
  }
  job->dropped.Set(handle, 1);
  job->stage.Set(handle, kStageReport);
}

// A job that ended: the printer's reason for a recoverable error is asked
// first, then it is reported.
void TakeEnd(PrintHandle_t* handle, JobWait_t* job) {
  uint64_t serial = 0;
  {
    LockGuard lock(handle->jobListLock);
    if (!lock) {
      EngineErrorLine(kWaitThreadSource, __LINE__);
      return;
    }
    if ((job->status & kStatusAutoRecoverable) == 0) {
      job->stage.Set(handle, kStageReport);
      return;
    }
    job->stage.Set(handle, kStageAskReason);
    serial = job->serial;
  }
  if (QueueOfflineReason(handle, job, serial)) return;
  LockGuard lock(handle->jobListLock);
  if (lock && job->stage.Get(handle) == kStageAskReason) job->stage.Set(handle, kStageReport);
}

// Reports the record's result once. The job is over before that: a job sent
// from the result callback, or at once after it, finds nothing outstanding.
// The record itself stays until the thread is done with the handle, so that a
// close still waits for it.
void ReportRecord(PrintHandle_t* handle, JobWait_t* job) {
  JobView view{};
  bool dropped = false;
  bool timedOut = false;
  {
    LockGuard lock(handle->jobListLock);
    if (!lock) {
      EngineErrorLine(kWaitThreadSource, __LINE__);
      return;
    }
    view = ViewOf(handle, *job);
    dropped = job->dropped.Get(handle) != 0;
    timedOut = job->timedOut.Get(handle) != 0;
  }
  const int32_t code = view.state == kJobStateCompleted ? kPrintSuccess : view.result;
  if (timedOut) SetSendInProgress(handle, 0);
  // The recovery decision is in place before anything the callback sends
  // can reach its recovery check. Nothing of a dropped job reached the
  // printer: there is nothing to recover from.
  if (!dropped) SetNeedRecover(handle, EndsCompleted(view, code) ? 0 : 1);
  {
    LockGuard lock(handle->jobListLock);
    if (!lock) {
      EngineErrorLine(kWaitThreadSource, __LINE__);
      return;
    }
    job->reported.Set(handle, 1);
    job->stage.Set(handle, kStageLinger);
    if (job->ended.Get(handle) == 0 && job->phase.Get(handle) != kJobPhaseQueued) {
      job->ended.Set(handle, 1);
      ++handle->endedJobs;
    }
    // A job chain held back for this job may start now.
    if (!queue_isStopped(handle->queue)) signalThread(handle->queue);
    // A drain waits for no job left active, not for the lingering records.
    if (!AnyActive(handle)) OsCondSignal(&handle->jobsEmptyEvent);
  }
  Report(handle, view, code);
  // Its result is out: the record only waits for a queued status poll now,
  // which may sit behind a reopen of a printer switched off; the exit does
  // not wait for that. Only this thread removes records, so the key is still
  // this record's.
  ReleaseExit(job);
}

// A cancelled record goes without a result.
void DropCancelled(PrintHandle_t* handle, JobWait_t* job) {
  JobView view{};
  bool started = true;
  {
    LockGuard lock(handle->jobListLock);
    if (!lock) {
      EngineErrorLine(kWaitThreadSource, __LINE__);
      return;
    }
    view = ViewOf(handle, *job);
    started = job->phase.Get(handle) != kJobPhaseQueued;
  }
  // A cancelled operation is over as well: its flag must not refuse the next.
  if (view.kind == kJobKindHybrid) ClearMethodFlag(handle, view.method);
  // A job cancelled before its start left nothing in the printer.
  if (started) SetNeedRecover(handle, 1);
  {
    LockGuard lock(handle->jobListLock);
    if (!lock) return;
    job->reported.Set(handle, 1);
    job->stage.Set(handle, kStageLinger);
    if (!AnyActive(handle)) OsCondSignal(&handle->jobsEmptyEvent);
  }
  ReleaseExit(job);
}

void Do(PrintHandle_t* handle, const Next& next) {
  switch (next.work) {
    case Work::kDrop:
      DropUnsent(handle, next.job);
      break;
    case Work::kEnded:
      TakeEnd(handle, next.job);
      break;
    case Work::kReport:
      ReportRecord(handle, next.job);
      break;
    case Work::kCancelled:
      DropCancelled(handle, next.job);
      break;
    case Work::kNone:
      break;
  }
}

void* JobWaitThread(void* argument) {
  auto* handle = static_cast<PrintHandle_t*>(argument);
  jobWaitOfThisThread = handle;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    // Without the lock nothing of the list can be waited for.
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return nullptr;
  }
  for (;;) {
    const Next next = FindWork(handle, OsTickMs());
    if (next.work != Work::kNone) {
      // Only this thread removes records: the one in hand stays meanwhile.
      platform_mutex_unlock(&handle->jobListLock);
      Do(handle, next);
      platform_mutex_lock(&handle->jobListLock, -1);
      continue;
    }
    if (handle->jobs == nullptr) {
      // The last record is gone: the next one starts a thread again. Nothing
      // of the handle is touched once the lock goes.
      handle->jobWaiterRunning = 0;
      if (handle->jobWaiter != nullptr) OsThreadClose(handle->jobWaiter);
      handle->jobWaiter = nullptr;
      return nullptr;
    }
    bool polled = false;
    if (next.poll) {
      platform_mutex_unlock(&handle->jobListLock);
      polled = PollStatus(handle);
      platform_mutex_lock(&handle->jobListLock, -1);
    }
    // Without a queue thread nothing can be polled: the jobs' own ends or
    // their limits are all there is to wait for. A move made meanwhile has
    // set the event, so the wait returns at once.
    uint64_t wakeAt = next.wakeAt;
    const uint64_t now = OsTickMs();
    if (polled) wakeAt = std::min(wakeAt, now + kDonePollMs);
    if (wakeAt == kNever) {
      platform_cond_wait(&handle->jobWaitEvent, &handle->jobListLock);
    } else if (wakeAt > now) {
      const PlatformTimespec_t until = OsDeadlineAfter(static_cast<uint32_t>(wakeAt - now));
      platform_cond_timedwait(&handle->jobWaitEvent, &handle->jobListLock, &until);
    }
  }
}

}  // namespace

void SignalJobDone(PrintHandle_t* handle, JobWait_t* job) {
  SignalWaitObject(job->doneWaitId, 0);
  WakeWaiter(handle);
}

void MarkJobSent(PrintHandle_t* handle, JobWait_t* job) {
  if (job->sent.Get(handle) == 0) {
    job->sent.Set(handle, 1);
    // The tick leaves out the part of the millisecond the send ended in: the
    // timeout counts from the next one, so the job never ends before it.
    job->endByMs = OsTickMs() + 1 + static_cast<uint64_t>(std::max(job->timeoutMs, 0));
    if (job->operationDeadlineMs != 0) {
      job->endByMs = std::min(job->endByMs, job->operationDeadlineMs);
    }
  }
  WakeWaiter(handle);
}

bool WaitForNoActiveJobs(PrintHandle_t* handle, int32_t timeoutMs, bool nextSignal) {
  if (handle == nullptr) return true;
  const uint64_t deadline = OsTickMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
  LockGuard lock(handle->jobListLock);
  if (!lock) return false;
  bool waited = false;
  while (AnyActive(handle) || (nextSignal && !waited)) {
    const uint64_t now = OsTickMs();
    if (now >= deadline) return false;
    const PlatformTimespec_t until = OsDeadlineAfter(static_cast<uint32_t>(deadline - now));
    platform_cond_timedwait(&handle->jobsEmptyEvent, &handle->jobListLock, &until);
    waited = true;
  }
  // The event wakes one waiter: a close may wait for it as well.
  if (waited) OsCondSignal(&handle->jobsEmptyEvent);
  return true;
}

bool IsJobWaitThread(const PrintHandle_t* handle) {
  return handle != nullptr && jobWaitOfThisThread == handle;
}

void EngineSetThreadCreate(EngineThreadCreate create) { threadCreate = create; }

void EngineSetJobResultHook(EngineJobResultHook hook) { jobResultHook = hook; }

int CreateEngineThread(PlatformThread_t* out, OsThreadEntry entry, void* argument,
                       const char* name) {
  const EngineThreadCreate create = threadCreate.load();
  return create != nullptr ? create(out, entry, argument)
                           : OsThreadCreateNamed(out, name, entry, argument);
}

namespace {

// What ties a record to its job chain; a record made by a step has none.
struct ChainTie {
  int32_t phase;
  uint64_t deadlineMs;
};

// The handle's job-wait thread runs, started when it does not.
bool EnsureWaiter(PrintHandle_t* handle) REQUIRES(handle->jobListLock) {
  if (handle->jobWaiterRunning != 0) return true;
  if (CreateEngineThread(&handle->jobWaiter, JobWaitThread, handle, "tilo2-job-wait") != kOsOk) {
    handle->jobWaiter = nullptr;
    return false;
  }
  handle->jobWaiterRunning = 1;
  return true;
}

int CreateRecord(PrintHandle_t* handle, const char jobId[kJobIdLength], int32_t timeoutMs,
                 int32_t kind, int32_t method, const ChainTie& tie, JobWait_t** out) {
  if (handle == nullptr || jobId == nullptr || out == nullptr || timeoutMs < 0 ||
      timeoutMs > kMaxJobTimeoutMs || kind < kJobKindPrint || kind > kJobKindHybrid) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintParameterError;
  }
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintFailure;
  }
  const uint64_t done = CreateWaitObject();
  if (done == 0) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintFailure;
  }
  auto* job = new (std::nothrow) JobWait_t{};
  if (job == nullptr) {
    DeleteWaitObject(done);
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintMemoryError;
  }
  if (!EnsureWaiter(handle)) {
    delete job;
    DeleteWaitObject(done);
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintFailure;
  }
  job->doneWaitId = done;
  std::memcpy(job->jobId, jobId, kJobIdLength);
  job->state.Set(handle, kJobStatePending);
  job->result = kPrintTimeout;
  job->status = 0;
  job->battery = GetBatteryValue(handle);
  job->kind = kind;
  job->method = method;
  job->timeoutMs = timeoutMs;
  job->phase.Set(handle, tie.phase);
  job->deadlineMs.Set(handle, tie.deadlineMs);
  job->stage.Set(handle, kStageAwaitSent);
  job->serial = lastSerial.fetch_add(1) + 1;
  if (kind == kJobKindHybrid && method != kMethodSendData) {
    job->operationDeadlineMs = tie.deadlineMs;
  }
  *out = job;
  return kPrintSuccess;
}

}  // namespace

int CreateJobWait(TdcBackendEnv_t*, PrintHandle_t* handle, const char jobId[kJobIdLength],
                  int32_t timeoutMs, int32_t kind, JobWait_t** out, int32_t method) {
  return CreateRecord(handle, jobId, timeoutMs, kind, method, {kJobPhaseStarted, 0}, out);
}

namespace {

// Makes the record and appends it under the job-list lock; a started one
// counts in jobCount at once.
JobWait_t* AppendRecord(PrintHandle_t* handle, const char jobId[kJobIdLength], int32_t timeoutMs,
                        int32_t kind, int32_t method, const ChainTie& tie,
                        uint64_t* serial = nullptr) {
  if (handle == nullptr) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return nullptr;
  }
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return nullptr;
  }
  JobWait_t* job = nullptr;
  if (CreateRecord(handle, jobId, timeoutMs, kind, method, tie, &job) != kPrintSuccess) {
    return nullptr;
  }
  // A job handed over is not dropped by the end of the process, whether or
  // not its object ends: the exit waits for its result.
  if (HoldsExit(kind, method)) {
    HoldExit(job, JobLifeLimitMs(timeoutMs) + kJobReportMarginMs);
    job->holdsExit.Set(handle, 1);
  }
  JobWait_t** tail = &handle->jobs;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = job;
  if (tie.phase != kJobPhaseQueued) ++handle->jobCount;
  if (serial != nullptr) *serial = job->serial;
  WakeWaiter(handle);
  return job;
}

}  // namespace

JobWait_t* AddQueuedJobWait(PrintHandle_t* handle, int32_t timeoutMs, int32_t kind, int32_t method,
                            uint64_t* serial, uint64_t* deadlineMs) {
  // The id comes with the start, when the job's bytes are built.
  const char noId[kJobIdLength] = {};
  // The tick leaves out the part of the millisecond the call came in: the
  // deadline counts from the next one, so no job ends before its timeout.
  const uint64_t deadline = OsTickMs() + 1 + static_cast<uint64_t>(std::max(timeoutMs, 0));
  if (deadlineMs != nullptr) *deadlineMs = deadline;
  return AppendRecord(handle, noId, timeoutMs, kind, method, {kJobPhaseQueued, deadline}, serial);
}

JobWait_t* AddJobWait(TdcBackendEnv_t*, PrintHandle_t* handle, const char jobId[kJobIdLength],
                      int32_t timeoutMs, int32_t kind, int32_t method) {
  return AppendRecord(handle, jobId, timeoutMs, kind, method, {kJobPhaseStarted, 0});
}

void CancelAllJobWaits(PrintHandle_t* handle) {
  if (handle == nullptr) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return;
  }
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return;
  }
  if (handle->jobs == nullptr) {
    handle->endedJobs = 0;
    handle->jobCount = 0;
    return;
  }
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    job->cancelled.Set(handle, 1);
    SignalWaitObject(job->doneWaitId, 0);
    MarkJobSent(handle, job);
  }
  // The job-wait thread removes the records; with the last it sets the event.
  // The wait releases the job-list lock, and the event keeps a signal set
  // before it.
  while (handle->jobs != nullptr) {
    platform_cond_wait(&handle->jobsEmptyEvent, &handle->jobListLock);
  }
}

int32_t OutstandingJobs(const PrintHandle_t* handle) {
  if (handle == nullptr) return 1;
  const int32_t count = handle->jobCount.load();
  return count - handle->endedJobs.load();
}

int32_t CountActiveJobs(PrintHandle_t* handle) {
  if (handle == nullptr) return 1;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return handle->jobCount;
  }
  int32_t active = 0;
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    if (IsActive(handle, *job)) ++active;
  }
  return active;
}

void HoldExitOnSheetIn(PrintHandle_t* handle, uint32_t flags) {
  if (handle == nullptr || flags == 0 || flags == kStatusFlagsUnknown ||
      (flags & (kStatusNoResponse | kStatusInsertionWait | kHybridSlipPathClear)) != 0) {
    return;
  }
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return;
  }
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    // Only a record still waiting for its end: its report, which comes after
    // that end, releases the hold taken here.
    if (job->kind != kJobKindHybrid ||
        (job->method != kMethodReadMicrData && job->method != kMethodCleanMicrReader) ||
        job->sent.Get(handle) == 0 || job->cancelled.Get(handle) != 0 ||
        job->state.Get(handle) != kJobStatePending || job->holdsExit.Get(handle) != 0) {
      continue;
    }
    const uint64_t now = OsTickMs();
    const uint64_t left = job->operationDeadlineMs > now ? job->operationDeadlineMs - now : 0;
    HoldExit(job, left + kJobReportMarginMs);
    job->holdsExit.Set(handle, 1);
  }
}

bool ActiveJobsHoldExit(PrintHandle_t* handle) {
  if (handle == nullptr) return false;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return true;
  }
  for (JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    if (IsActive(handle, *job) && job->holdsExit.Get(handle) != 0) return true;
  }
  return false;
}

}  // namespace tilo2::core::engine
