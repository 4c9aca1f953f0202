// One thread per outstanding job: it waits until the job's bytes are sent,
// polls the printer's status through the queue until the job ends, is
// cancelled or times out, and reports the outcome through the result callback
// of the job's kind.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine_log.h"
#include "engine/event_callbacks.h"
#include "engine/job_wait.h"
#include "engine/print_result.h"
#include "engine/reply_analysis.h"
#include "engine/request_queue.h"
#include "engine/status_steps.h"
#include "engine/status_store.h"
#include "engine/test_hooks.h"
#include "engine/wait_object.h"
#include "foundation/lock_guard.h"
#include "io/connection_interface.h"

namespace tilo2::core::engine {

namespace {

// The handle whose job this thread waits for, so that a call from its
// result callback knows it must not wait for the job waits to end.
thread_local const PrintHandle_t* jobWaitOfThisThread = nullptr;

constexpr int32_t kMaxJobTimeoutMs = 600000;
constexpr int32_t kDonePollMs = 10;
constexpr uint32_t kStatusAutoRecoverable = 0x4000;

std::atomic<EngineThreadCreate> threadCreate{nullptr};
std::atomic<EngineJobResultHook> jobResultHook{nullptr};

struct JobWaitArgs_t {
  PrintHandle_t* handle;
  TdcBackendEnv_t* env;  // the caller's record copied, or null
  JobWait_t* job;
  int32_t timeoutMs;
  uint64_t deadlineMs;  // the record's, fixed before the thread starts
};

std::atomic<uint64_t> lastSerial{0};

// What the thread reads of its record, taken under the job-list lock.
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

bool ReadJob(PrintHandle_t* handle, const JobWait_t* job, JobView* view) {
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return false;
  }
  *view = {job->state, job->result, job->status,    job->battery,
           job->kind,  job->method, job->cancelled, {}};
  std::memcpy(view->jobId, job->jobId, kJobIdLength);
  return true;
}

void OrJobStatus(PrintHandle_t* handle, JobWait_t* job, uint32_t bits) {
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return;
  }
  job->status |= bits;
}

// The job's time is up: it ends with kPrintTimeout, so that no job end
// arriving while its result is reported can complete it. An end that came
// just before counts. The job's code.
int32_t TimeOut(PrintHandle_t* handle, JobWait_t* job) {
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintTimeout;
  }
  if (job->state == kJobStateCompleted) return kPrintSuccess;
  if (job->state != kJobStatePending) return job->result;
  job->status |= kStatusNoResponse;
  job->state = kJobStateEnded;
  job->result = kPrintTimeout;
  return kPrintTimeout;
}

// A chain's job whose bytes have not started out by its deadline ends there
// and is never sent: kPrintIoError while the link is lost, kPrintTimeout
// otherwise. False while its bytes are being written: the send's own limit
// ends that. A job that ended otherwise meanwhile keeps its result.
bool DropUnsent(PrintHandle_t* handle, JobWait_t* job) {
  // Asked before the job-list lock: the check may take the link's own lock.
  TiloIoConnection_t* connection = handle->connection;
  const bool linkLost = connection != nullptr && IoCheckLink(connection) == kIoError;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return false;
  }
  if (job->cancelled != 0 || job->phase == kJobPhaseSending) return false;
  if (job->state == kJobStatePending) {
    job->state = kJobStateEnded;
    job->result = linkLost ? kPrintIoError : kPrintTimeout;
    job->status |= kStatusNoResponse;
  }
  return true;
}

// Waits until the job's bytes are out, or until a chain's job is dropped at
// its deadline: true then.
bool WaitSentOrDrop(PrintHandle_t* handle, JobWait_t* job, uint64_t deadlineMs) {
  if (deadlineMs != 0) {
    // A wait may wake a little before its limit: the deadline itself decides.
    do {
      const uint64_t now = OsTickMs();
      const int left = deadlineMs > now ? static_cast<int>(deadlineMs - now) : 0;
      if (WaitForWaitObject(job->sentWaitId, left, nullptr) != kOsEtimedout) return false;
    } while (OsTickMs() < deadlineMs);
    if (DropUnsent(handle, job)) return true;
  }
  WaitForWaitObject(job->sentWaitId, -1, nullptr);
  return false;
}

bool IsStarted(PrintHandle_t* handle, const JobWait_t* job) {
  LockGuard lock(handle->jobListLock);
  return !lock || job->phase != kJobPhaseQueued;
}

void FreeArgs(JobWaitArgs_t* args) {
  delete args->env;
  delete args;
}

// The queued status poll: it reads what the printer sent, and with it finds a
// lost link, whose sent jobs then end. Once no job waits, nothing is read.
int32_t PollJobStatus(StepContext_t* context) {
  PrintHandle_t* handle = context->handle;
  const int32_t result = CountActiveJobs(handle) > 0 ? CheckAsb(context) : kPrintSuccess;
  handle->statusPollQueued = 0;
  return result;
}

// Queues one status poll unless one is queued already; the job's end
// arrives through the reply analysis of the drained bytes. The caller does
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

int32_t PollBarrier(StepContext_t*) { return kPrintSuccess; }

// A status poll still queued runs before the record leaves: a close that
// finds the job list empty finds no poll of the job waits in the queue. The
// record no longer holds a close back meanwhile.
void AwaitQueuedPoll(PrintHandle_t* handle, JobWait_t* job) {
  {
    LockGuard lock(handle->jobListLock);
    if (lock) job->reported = 1;
  }
  if (handle->statusPollQueued.load() == 0 || queue_isStopped(handle->queue)) return;
  StepContext_t context{};
  context.handle = handle;
  RunStandaloneStep(handle->queue, &context, PollBarrier, "PollBarrier", nullptr);
}

// The printer's reason for an automatically recoverable error, asked once the
// job has ended with one.
void AddOfflineReason(PrintHandle_t* handle, JobWait_t* job, uint32_t status) {
  RequestQueue_t* queue = handle->queue;
  if (queue_isStopped(queue)) return;
  uint32_t flags = status;
  StepContext_t context{};
  context.handle = handle;
  context.flagsOut = &flags;
  RunStandaloneStep(queue, &context, GetOfflineResponse, "GetOfflineResponse", nullptr);
  OrJobStatus(handle, job, flags);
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

// Unlinks and frees the thread's record. The queue is woken before the job-list
// lock goes, so a close that saw the list empty never races this thread for
// the queue.
void RemoveJobWait(JobWaitArgs_t* args) {
  if (args == nullptr || args->handle == nullptr) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return;
  }
  PrintHandle_t* handle = args->handle;
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return;
  }
  if (handle->jobs == nullptr) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return;
  }
  JobWait_t** link = &handle->jobs;
  while (*link != nullptr && *link != args->job) link = &(*link)->next;
  if (*link == nullptr) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return;
  }
  JobWait_t* job = *link;
  *link = job->next;
  // Nobody joins a job wait thread: closing the holder lets it run out.
  if (job->thread != nullptr) OsThreadClose(job->thread);
  // endedJobs goes first: a reader that takes jobCount before endedJobs never
  // sees fewer outstanding jobs than there are. A record that never started
  // was counted in neither.
  const bool started = job->phase != kJobPhaseQueued;
  if (job->ended != 0) --handle->endedJobs;
  delete job;
  if (started) --handle->jobCount;
  // A job chain held back for this job may start now.
  if (!queue_isStopped(handle->queue)) signalThread(handle->queue);
  if (handle->jobs == nullptr) OsCondSignal(&handle->jobsEmptyEvent);
}

// The job is over before its result is reported: a job sent from the result
// callback, or at once after it, must find nothing outstanding. The record
// itself stays until the thread is done with the handle, so that a close still
// waits for it.
void EndJob(PrintHandle_t* handle, JobWait_t* job) {
  LockGuard lock(handle->jobListLock);
  if (!lock) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return;
  }
  if (job->ended != 0 || job->phase == kJobPhaseQueued) return;
  job->ended = 1;
  ++handle->endedJobs;
  // A job chain held back for this job may start now.
  if (!queue_isStopped(handle->queue)) signalThread(handle->queue);
}

void* JobWaitThread(void* argument) {
  auto* args = static_cast<JobWaitArgs_t*>(argument);
  PrintHandle_t* handle = args->handle;
  JobWait_t* job = args->job;
  jobWaitOfThisThread = handle;
  const bool dropped = WaitSentOrDrop(handle, job, args->deadlineMs);

  // The timeout runs on the monotonic clock: a change of the wall clock must
  // neither cut a job short nor keep it waiting.
  // The tick leaves out the part of the millisecond the send ended in: the
  // timeout counts from the next one, so the job never ends before it.
  const uint64_t until = OsTickMs() + 1 + static_cast<uint64_t>(args->timeoutMs);
  int32_t code = kPrintFailure;
  bool cancelled = false;
  JobView view{};
  if (dropped && ReadJob(handle, job, &view)) code = view.result;
  while (!dropped) {
    if (!ReadJob(handle, job, &view)) break;
    if (view.cancelled != 0) {
      cancelled = true;
      break;
    }
    const uint64_t now = OsTickMs();
    // Without a queue thread nothing can be polled: the job's own end or the
    // timeout is all there is to wait for.
    int waitMs = kDonePollMs;
    if (!PollStatus(handle) && now < until) waitMs = static_cast<int>(until - now);
    if (WaitForWaitObject(job->doneWaitId, waitMs, nullptr) == 0) {
      if (!ReadJob(handle, job, &view)) break;
      cancelled = view.cancelled != 0;
      code = view.state == kJobStateCompleted ? kPrintSuccess : view.result;
      break;
    }
    if (OsTickMs() >= until) {
      code = TimeOut(handle, job);
      SetSendInProgress(handle, 0);
      break;
    }
  }

  if (!cancelled && ReadJob(handle, job, &view)) {
    if ((view.status & kStatusAutoRecoverable) != 0) {
      AddOfflineReason(handle, job, view.status);
      ReadJob(handle, job, &view);
    }
    // The recovery decision is in place before anything the callback sends
    // can reach its recovery check. Nothing of a dropped job reached the
    // printer: there is nothing to recover from.
    if (!dropped) SetNeedRecover(handle, EndsCompleted(view, code) ? 0 : 1);
    EndJob(handle, job);
    Report(handle, view, code);
  } else {
    if (cancelled && view.kind == kJobKindHybrid) {
      // A cancelled operation is over as well: its flag must not refuse the next.
      ClearMethodFlag(handle, view.method);
    }
    // A job cancelled before its start left nothing in the printer.
    if (IsStarted(handle, job)) SetNeedRecover(handle, 1);
  }

  AwaitQueuedPoll(handle, job);
  DeleteWaitObject(job->sentWaitId);
  DeleteWaitObject(job->doneWaitId);
  RemoveJobWait(args);
  FreeArgs(args);
  return nullptr;
}

}  // namespace

bool WaitForNoJobs(PrintHandle_t* handle, int32_t timeoutMs, bool nextSignal) {
  if (handle == nullptr) return true;
  const uint64_t deadline = OsTickMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
  LockGuard lock(handle->jobListLock);
  if (!lock) return false;
  bool waited = false;
  while (handle->jobs != nullptr || (nextSignal && !waited)) {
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
  uint64_t serial;
};

int CreateRecord(TdcBackendEnv_t* env, PrintHandle_t* handle, const char jobId[kJobIdLength],
                 int32_t timeoutMs, int32_t kind, int32_t method, const ChainTie& tie,
                 JobWait_t** out) {
  if (handle == nullptr || jobId == nullptr || out == nullptr || timeoutMs < 0 ||
      timeoutMs > kMaxJobTimeoutMs || kind < kJobKindPrint || kind > kJobKindHybrid) {
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintParameterError;
  }
  const uint64_t done = CreateWaitObject();
  const uint64_t sent = done != 0 ? CreateWaitObject() : 0;
  if (sent == 0) {
    if (done != 0) DeleteWaitObject(done);
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintFailure;
  }
  auto* job = new (std::nothrow) JobWait_t{};
  auto* args = new (std::nothrow) JobWaitArgs_t{handle, nullptr, job, timeoutMs, 0};
  TdcBackendEnv_t* envCopy = env != nullptr ? new (std::nothrow) TdcBackendEnv_t(*env) : nullptr;
  if (job == nullptr || args == nullptr || (env != nullptr && envCopy == nullptr)) {
    delete job;
    delete args;
    delete envCopy;
    DeleteWaitObject(sent);
    DeleteWaitObject(done);
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintMemoryError;
  }
  args->env = envCopy;
  job->sentWaitId = sent;
  job->doneWaitId = done;
  std::memcpy(job->jobId, jobId, kJobIdLength);
  job->state = kJobStatePending;
  job->result = kPrintTimeout;
  job->status = 0;
  job->battery = GetBatteryValue(handle);
  job->kind = kind;
  job->method = method;
  job->phase = tie.phase;
  job->deadlineMs = tie.deadlineMs;
  job->serial = tie.serial;
  args->deadlineMs = tie.deadlineMs;
  if (CreateEngineThread(&job->thread, JobWaitThread, args, "tilo2-job-wait") != kOsOk) {
    FreeArgs(args);
    delete job;
    DeleteWaitObject(sent);
    DeleteWaitObject(done);
    EngineErrorLine(kWaitThreadSource, __LINE__);
    return kPrintFailure;
  }
  *out = job;
  return kPrintSuccess;
}

}  // namespace

int CreateJobWait(TdcBackendEnv_t* env, PrintHandle_t* handle, const char jobId[kJobIdLength],
                  int32_t timeoutMs, int32_t kind, JobWait_t** out, int32_t method) {
  return CreateRecord(env, handle, jobId, timeoutMs, kind, method, {kJobPhaseStarted, 0, 0}, out);
}

namespace {

// Makes the record and appends it under the job-list lock; a started one
// counts in jobCount at once.
JobWait_t* AppendRecord(TdcBackendEnv_t* env, PrintHandle_t* handle, const char jobId[kJobIdLength],
                        int32_t timeoutMs, int32_t kind, int32_t method, const ChainTie& tie) {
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
  if (CreateRecord(env, handle, jobId, timeoutMs, kind, method, tie, &job) != kPrintSuccess) {
    return nullptr;
  }
  JobWait_t** tail = &handle->jobs;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = job;
  if (tie.phase != kJobPhaseQueued) ++handle->jobCount;
  return job;
}

}  // namespace

JobWait_t* AddQueuedJobWait(PrintHandle_t* handle, int32_t timeoutMs, int32_t kind,
                            int32_t method) {
  // The id comes with the start, when the job's bytes are built.
  const char noId[kJobIdLength] = {};
  // The tick leaves out the part of the millisecond the call came in: the
  // deadline counts from the next one, so no job ends before its timeout.
  const uint64_t deadline = OsTickMs() + 1 + static_cast<uint64_t>(std::max(timeoutMs, 0));
  const ChainTie tie{kJobPhaseQueued, deadline, lastSerial.fetch_add(1) + 1};
  return AppendRecord(nullptr, handle, noId, timeoutMs, kind, method, tie);
}

JobWait_t* AddJobWait(TdcBackendEnv_t* env, PrintHandle_t* handle, const char jobId[kJobIdLength],
                      int32_t timeoutMs, int32_t kind, int32_t method) {
  return AppendRecord(env, handle, jobId, timeoutMs, kind, method, {kJobPhaseStarted, 0, 0});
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
    job->cancelled = 1;
    SignalWaitObject(job->sentWaitId, 0);
    SignalWaitObject(job->doneWaitId, 0);
  }
  // Each thread removes its own record; the last one sets the event. The wait
  // releases the job-list lock, and the event keeps a signal set before it.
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
    if (job->result != kPrintCancelled && job->reported == 0) ++active;
  }
  return active;
}

}  // namespace tilo2::core::engine
