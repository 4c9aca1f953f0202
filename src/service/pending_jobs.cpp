// The jobs still waiting for their result, one process-wide list under one
// lock, and one timer per connection that ends that connection's jobs whose
// bound passed. A timer waits on its own event until the nearest bound of its
// jobs; only a job whose bound comes before that one wakes it, or its
// connection given up, since each wake costs the list's lock and a scan that
// the senders and the receive thread wait for. It stays while its connection
// is connected, so jobs one after the other start no thread each, and ends
// once its connection has no job left and is given up. Results made here are
// delivered through the same slots as the service's, never under the list's
// lock; a job taken off the list counts for its handle until its result has
// been delivered, so a close never overtakes it.

#include "service/pending_jobs.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "foundation/thread_start.h"
#include "service/device_handles.h"
#include "service/device_service.h"
#include "service/live_threads.h"
#include "service/reply_codes.h"
#include "service/service_status_monitor.h"

namespace tilo2::core::service {

namespace {

// Jobs ended here whose late answers are still recognised.
constexpr size_t kEndedKept = 256;

struct Job {
  uint64_t ticket = 0;
  TdevConnection_t* connection = nullptr;
  uint64_t serial = 0;  // the connection's: its address may serve a later one
  std::weak_ptr<HandleBase> handle;
  const void* handleKey = nullptr;  // compared only while the handle is open
  std::string deviceId;
  std::string host;  // kept: a connection given up names no host any more
  std::string printJobId;
  int32_t sequence = 0;
  int32_t operation = kJobPrint;
  uint64_t deadline = 0;
  bool sending = true;    // registered, its send not yet returned
  int32_t endResult = 0;  // an end that came while it was being sent
};

// A job that already has its result: a later answer to it is dropped.
struct Ended {
  TdevConnection_t* connection;
  uint64_t serial;
  std::string deviceId;
  int32_t sequence;
};

// A job taken off the list whose result is being delivered, on thread.
struct Delivery {
  uint64_t ticket;
  const void* handleKey;
  uint32_t thread;
};

// A close waiting for the deliveries of its handle on other threads.
struct DeliveryWaiter {
  const void* handleKey;
  PlatformCond_t* done;
};

// The timer of one connection; the connection's memory stays while it runs.
struct Timer {
  ConnectionRef connection;
  PlatformCond_t wake = nullptr;  // an earlier bound or the connection given up: it looks again
  // Under the list's lock: the bound it waits for; 0 until its first look,
  // which sees every job added before it.
  uint64_t sleepUntil = 0;

  explicit Timer(ConnectionRef c) : connection(std::move(c)) { platform_cond_init(&wake); }
  ~Timer() {
    if (wake != nullptr) platform_cond_destroy(&wake);
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
};
using TimerRef = std::shared_ptr<Timer>;

struct Jobs {
  PlatformMutex_t lock{};
  std::vector<Job> waiting GUARDED_BY(lock);
  std::deque<Ended> ended GUARDED_BY(lock);
  uint64_t nextTicket GUARDED_BY(lock) = 0;
  std::vector<TimerRef> timers GUARDED_BY(lock);  // at most one per connection
  std::vector<Delivery> delivering GUARDED_BY(lock);
  std::vector<DeliveryWaiter> deliveryWaiters GUARDED_BY(lock);

  Jobs() { platform_mutex_init(&lock); }
};

std::atomic<int64_t> g_timerWakes{0};

// Never destroyed: the timer thread may outlive the statics.
Jobs& State() {
  static auto* jobs = new Jobs();
  return *jobs;
}

void Bury(Jobs& s, const Job& job) REQUIRES(s.lock) {
  try {
    s.ended.push_back({job.connection, job.serial, job.deviceId, job.sequence});
  } catch (const std::bad_alloc&) {
    return;  // a late answer then goes through as untracked
  }
  if (s.ended.size() > kEndedKept) s.ended.pop_front();
}

// The result of a job that ended without the service's answer, through the
// slot the answer would have taken. A handle closed meanwhile hears nothing.
void Deliver(const Job& job, int32_t result) {
  std::shared_ptr<HandleBase> handle = job.handle.lock();
  if (handle == nullptr || RefHandle(handle.get()) == nullptr) return;
  log_trace(kClientLogTag, kLogTraceInfo, handle.get(), result, "TdevEndPendingJob", kLogArgString,
            "Job ended without its result.", kLogArgInt, job.sequence, kLogArgEnd);
  const char* host = job.host.c_str();
  const char* deviceId = job.deviceId.c_str();
  if (handle->type == kDevicePrinter) {
    auto* printer = static_cast<TdevPrinterHandle_t*>(handle.get());
    if (auto slot = GetPrinterJobResultSlot(printer)) {
      slot(printer, host, deviceId, 0, result, kServiceStatusNoResponse, GetBatteryLevel(printer),
           job.printJobId.c_str());
    }
  } else if (handle->type == kDeviceHybridPrinter) {
    auto* printer = static_cast<TdevPrinterHandle_t*>(handle.get());
    if (auto slot = GetHybridResultSlot(printer)) {
      slot(printer, host, deviceId, 0, result, kServiceStatusNoResponse, job.operation, "");
    }
  } else if (handle->type == kDeviceDisplay) {
    auto* display = static_cast<TdevDisplayHandle_t*>(handle.get());
    DisplayJobResult callback = nullptr;
    {
      LockGuard guard(display->callbackLock);
      callback = display->jobResult;
    }
    if (callback != nullptr) {
      callback(display, host, deviceId, 0, result, kServiceStatusNoResponse, 0);
    }
  }
}

// A job leaving the list with its result: it counts on until the result's
// call is done (FinishDelivery). Without memory for the record it counts no
// more, as before such records were kept.
void StartDelivery(Jobs& s, const Job& job) REQUIRES(s.lock) {
  try {
    s.delivering.push_back({job.ticket, job.handleKey, OsThreadSelfId()});
  } catch (const std::bad_alloc&) {
  }
}

void FinishDelivery(uint64_t ticket) {
  Jobs& s = State();
  LockGuard guard(s.lock);
  auto it = std::find_if(s.delivering.begin(), s.delivering.end(),
                         [ticket](const Delivery& d) { return d.ticket == ticket; });
  if (it == s.delivering.end()) return;
  const void* key = it->handleKey;
  s.delivering.erase(it);
  for (const DeliveryWaiter& w : s.deliveryWaiters) {
    if (w.handleKey == key) OsCondSignal(w.done);
  }
}

// A result of the handle being delivered on another thread; the caller's own
// deliveries are under way below it and never waited for.
bool DeliveringElsewhere(Jobs& s, const void* key) REQUIRES(s.lock) {
  const uint32_t self = OsThreadSelfId();
  return std::any_of(s.delivering.begin(), s.delivering.end(),
                     [&](const Delivery& d) { return d.handleKey == key && d.thread != self; });
}

// Waits until no result of the handle is on its way on another thread: its
// handler may take as long as it likes, so the wait ends by the reply bound.
void WaitForDeliveries(const void* key) {
  Jobs& s = State();
  PlatformCond_t done = nullptr;
  {
    LockGuard guard(s.lock);
    if (!guard || !DeliveringElsewhere(s, key)) return;
  }
  platform_cond_init(&done);
  if (done == nullptr) return;
  bool waiting = false;
  {
    LockGuard guard(s.lock);
    try {
      s.deliveryWaiters.push_back({key, &done});
      waiting = true;
    } catch (const std::bad_alloc&) {
    }
  }
  const uint64_t deadline = OsTickMs() + static_cast<uint64_t>(ReplyBoundMs());
  while (waiting) {
    {
      LockGuard guard(s.lock);
      if (!DeliveringElsewhere(s, key)) break;
    }
    const uint64_t now = OsTickMs();
    if (now >= deadline) break;
    OsCondWaitMs(&done, static_cast<int>(std::min<uint64_t>(deadline - now, INT_MAX)));
  }
  if (waiting) {
    LockGuard guard(s.lock);
    std::erase_if(s.deliveryWaiters, [&](const DeliveryWaiter& w) { return w.done == &done; });
  }
  platform_cond_destroy(&done);
}

// The result of a job ended here, then the job counts no more.
void DeliverAndFinish(const Job& job, int32_t result) {
  Deliver(job, result);
  FinishDelivery(job.ticket);
}

void SignalTimer(Timer& timer) {
  g_timerWakes.fetch_add(1, std::memory_order_relaxed);
  OsCondSignal(&timer.wake);
}

TimerRef TimerOf(Jobs& s, const TdevConnection_t* connection) REQUIRES(s.lock) {
  for (const TimerRef& t : s.timers) {
    if (t->connection.get() == connection) return t;
  }
  return nullptr;
}

// Wakes the timer of a connection, if it has one.
void WakeTimer(Jobs& s, const TdevConnection_t* connection) {
  TimerRef timer;
  {
    LockGuard guard(s.lock);
    timer = TimerOf(s, connection);
  }
  if (timer != nullptr) SignalTimer(*timer);
}

// Ends the connection's jobs whose bound passed; the others wait until the
// nearest bound. Returns once the connection has no job left and its
// session lets no request out (given up, destroyed or reconnecting): the next
// job then starts a new timer.
void TimerLoop(const TimerRef& timer) {
  Jobs& s = State();
  TdevConnection_t* const connection = timer->connection.get();
  for (;;) {
    // Read before the list's lock: nothing is taken under it.
    const bool connected =
        RefConnection(connection) != nullptr && MayGoOut(connection, Outgoing::kRequest);
    std::vector<Job> expired;
    int waitMs = -1;
    bool last = false;
    {
      LockGuard guard(s.lock);
      const uint64_t now = OsTickMs();
      uint64_t next = UINT64_MAX;
      bool any = false;
      for (auto it = s.waiting.begin(); it != s.waiting.end();) {
        if (it->connection != connection) {
          ++it;
          continue;
        }
        any = true;
        if (it->sending) {
          // Its sender delivers the end once the send returns.
          if (it->endResult == 0 && it->deadline <= now) it->endResult = kClientErrTimeout;
          if (it->endResult == 0) next = std::min(next, it->deadline);
          ++it;
          continue;
        }
        if (it->deadline > now) {
          next = std::min(next, it->deadline);
          ++it;
          continue;
        }
        try {
          expired.push_back(std::move(*it));
        } catch (const std::bad_alloc&) {
          next = now + 10;  // tried again shortly
          ++it;
          continue;
        }
        Bury(s, expired.back());
        StartDelivery(s, expired.back());
        it = s.waiting.erase(it);
      }
      if (!any && !connected) {
        // Gone from the list under the lock: a job added from now on starts a new timer.
        std::erase(s.timers, timer);
        last = true;
      } else {
        // With no bound to wait for it looks again once the shortest bound a
        // job added from now on can have passes: such a job needs no wake.
        if (next == UINT64_MAX) next = now + static_cast<uint64_t>(std::max(ReplyBoundMs(), 1000));
        waitMs = static_cast<int>(std::min<uint64_t>(next - std::min(next, now), INT_MAX));
      }
      // A job added from now on wakes it only with an earlier bound.
      timer->sleepUntil = next;
    }
    for (const Job& job : expired) DeliverAndFinish(job, kClientErrTimeout);
    if (last) return;
    // Expired jobs were ended just now: their connection may be idle already.
    if (!expired.empty()) continue;
    OsCondWaitMs(&timer->wake, waitMs);
  }
}

// Starts the timer a new job of the connection found missing (already on
// the list). False when no thread starts: the timer is taken off the list
// again, so the next job tries anew.
void StartTimer(const TimerRef& timer) {
  // Counted from before the start, so no check of the count falls between
  // the start and the thread's first step.
  LiveThreads().fetch_add(1);
  const bool started = StartDetachedThread("tilo2-svc-jobs", [timer] {
    TimerLoop(timer);
    LiveThreads().fetch_sub(1);
  });
  if (started) return;
  LiveThreads().fetch_sub(1);
  Jobs& s = State();
  {
    // These jobs end by their answer or the connection's loss.
    LockGuard guard(s.lock);
    std::erase(s.timers, timer);
  }
  log_trace(kClientLogTag, kLogTraceInfo, nullptr, kClientErrMemory, "TdevAddPendingJob",
            kLogArgString, "No job timer.", kLogArgEnd);
}

}  // namespace

uint64_t AddPendingJob(TdevConnection_t* connection, const std::shared_ptr<HandleBase>& handle,
                       int32_t sequence, int32_t operation, int32_t timeoutMs,
                       const char* printJobId) {
  if (connection == nullptr || handle == nullptr) return 0;
  Job job;
  try {
    job.connection = connection;
    job.serial = connection->serial;
    job.handle = handle;
    job.handleKey = handle.get();
    job.deviceId = handle->deviceId;
    job.host = ConnectionHost(connection);
    job.printJobId = printJobId != nullptr ? printJobId : "";
  } catch (const std::bad_alloc&) {
    return 0;
  }
  job.sequence = sequence;
  job.operation = operation;
  job.deadline = OsTickMs() + static_cast<uint64_t>(std::max(timeoutMs, 0)) +
                 static_cast<uint64_t>(ReplyBoundMs());
  const uint64_t deadline = job.deadline;
  // A timer keeps its connection's memory; a destroyed connection sends nothing.
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return 0;
  Jobs& s = State();
  uint64_t ticket = 0;
  TimerRef timer;
  TimerRef fresh;
  bool earlier = false;
  {
    LockGuard guard(s.lock);
    if (!guard) return 0;
    timer = TimerOf(s, connection);
    earlier = timer != nullptr && deadline < timer->sleepUntil;
    try {
      if (timer == nullptr) {
        fresh = std::make_shared<Timer>(std::move(ref));
        if (fresh->wake == nullptr) return 0;
        s.timers.push_back(fresh);
      }
      s.waiting.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
      if (fresh != nullptr) std::erase(s.timers, fresh);
      return 0;
    }
    s.waiting.back().ticket = ticket = ++s.nextTicket;
  }
  if (fresh != nullptr) {
    StartTimer(fresh);
  } else if (earlier) {
    SignalTimer(*timer);
  }
  return ticket;
}

void SettlePendingJob(uint64_t ticket, int sendResult) {
  if (ticket == 0) return;
  Jobs& s = State();
  Job ended;
  {
    LockGuard guard(s.lock);
    auto it = std::find_if(s.waiting.begin(), s.waiting.end(),
                           [&](const Job& j) { return j.ticket == ticket; });
    if (it == s.waiting.end()) return;  // answered already
    if (sendResult == kClientOk) {
      it->sending = false;
      if (it->endResult == 0) return;
      Bury(s, *it);
      StartDelivery(s, *it);
    }
    ended = std::move(*it);
    s.waiting.erase(it);
  }
  // This may have been the last job of a connection given up: its timer
  // looks again now rather than at its next bound, and ends.
  WakeTimer(s, ended.connection);
  // A failed send is its caller's to report: no result follows it.
  if (sendResult == kClientOk) DeliverAndFinish(ended, ended.endResult);
}

JobMatch TakePendingJob(TdevConnection_t* connection, const char* deviceId, int32_t sequence,
                        int32_t operation, JobDeliveryRef* delivery) {
  const std::string_view id = deviceId != nullptr ? deviceId : "";
  Jobs& s = State();
  JobMatch match = JobMatch::kUntracked;
  uint64_t ticket = 0;
  {
    LockGuard guard(s.lock);
    if (!guard) return match;
    // A record of a destroyed connection whose address this one got
    // answers nothing of it.
    auto same = [&](TdevConnection_t* c, uint64_t serial, const std::string& d) {
      return c == connection && serial == connection->serial && d == id;
    };
    auto it = std::find_if(s.waiting.begin(), s.waiting.end(), [&](const Job& j) {
      return same(j.connection, j.serial, j.deviceId) && j.sequence == sequence;
    });
    if (it != s.waiting.end()) {
      // A repeat of this answer is late too.
      Bury(s, *it);
      match = JobMatch::kTaken;
    } else if (std::any_of(s.ended.begin(), s.ended.end(), [&](const Ended& e) {
                 return same(e.connection, e.serial, e.deviceId) && e.sequence == sequence;
               })) {
      return JobMatch::kLate;
    } else {
      it = std::find_if(s.waiting.begin(), s.waiting.end(), [&](const Job& j) {
        return same(j.connection, j.serial, j.deviceId) && j.operation == operation;
      });
      if (it != s.waiting.end()) match = JobMatch::kTaken;
    }
    if (it != s.waiting.end()) {
      ticket = it->ticket;
      StartDelivery(s, *it);
      s.waiting.erase(it);
    }
  }
  // No wake for its timer: the bound it waits for passes with nothing to end.
  if (ticket == 0) return match;
  if (delivery != nullptr) {
    try {
      *delivery = std::make_shared<JobDelivery>(ticket);
      return match;
    } catch (const std::bad_alloc&) {
    }
  }
  FinishDelivery(ticket);
  return match;
}

JobDelivery::~JobDelivery() { FinishDelivery(ticket_); }

namespace {

// Ends every waiting job that matches with result; a job being sent gets it
// from its sender once the send returns.
template <class Match>
void EndJobsWhere(Match&& matches, int32_t result) {
  Jobs& s = State();
  std::vector<Job> ended;
  {
    LockGuard guard(s.lock);
    if (!guard) return;
    for (auto it = s.waiting.begin(); it != s.waiting.end();) {
      if (!matches(*it)) {
        ++it;
        continue;
      }
      if (it->sending) {
        if (it->endResult == 0) it->endResult = result;
        ++it;
        continue;
      }
      try {
        ended.push_back(std::move(*it));
      } catch (const std::bad_alloc&) {
        ++it;  // left to its bound
        continue;
      }
      Bury(s, ended.back());
      StartDelivery(s, ended.back());
      it = s.waiting.erase(it);
    }
  }
  for (const Job& job : ended) DeliverAndFinish(job, result);
}

}  // namespace

void EndPendingJobs(TdevConnection_t* connection, int32_t result) {
  if (connection == nullptr) return;
  EndJobsWhere(
      [connection](const Job& job) {
        return job.connection == connection && job.serial == connection->serial;
      },
      result);
  // The connection is given up: its timer ends once no job of it is left.
  WakeTimer(State(), connection);
}

namespace {
// A lost link leaves the jobs to the reconnect; the end of the session ends
// them with the link's error.
void EndSessionJobs(TdevConnection_t* connection, SessionEnd end) {
  if (end == SessionEnd::kSessionEnded) EndPendingJobs(connection, kClientErrPort);
}
[[maybe_unused]] const bool kPendingJobsEnd = OnSessionEnd(EndStep::kPendingJobs, &EndSessionJobs);
}  // namespace

void EndDeviceJobs(const void* handle, int32_t result) {
  if (handle == nullptr) return;
  EndJobsWhere([handle](const Job& job) { return job.handleKey == handle; }, result);
  // A result the receive thread or a timer took just before is still on its
  // way: the close that follows must not overtake it.
  WaitForDeliveries(handle);
}

int32_t DeviceJobCount(const void* handle) {
  Jobs& s = State();
  LockGuard guard(s.lock);
  const auto waiting = std::count_if(s.waiting.begin(), s.waiting.end(),
                                     [handle](const Job& j) { return j.handleKey == handle; });
  return static_cast<int32_t>(waiting) + (DeliveringElsewhere(s, handle) ? 1 : 0);
}

bool DeviceJobWaiting(const void* handle, int32_t operation) {
  Jobs& s = State();
  LockGuard guard(s.lock);
  if (!guard) return false;
  return std::any_of(s.waiting.begin(), s.waiting.end(), [&](const Job& j) {
    return j.handleKey == handle && j.operation == operation;
  });
}

void ExpectNoAnswer(TdevConnection_t* connection, const std::string& deviceId, int32_t sequence) {
  if (connection == nullptr) return;
  Job job;
  try {
    job.deviceId = deviceId;
  } catch (const std::bad_alloc&) {
    return;  // its answer then goes through as untracked
  }
  job.connection = connection;
  job.serial = connection->serial;
  job.sequence = sequence;
  Jobs& s = State();
  LockGuard guard(s.lock);
  if (!guard) return;
  Bury(s, job);
}

int32_t PendingJobCount() {
  Jobs& s = State();
  LockGuard guard(s.lock);
  return static_cast<int32_t>(s.waiting.size());
}

int64_t JobTimerWakes() { return g_timerWakes.load(std::memory_order_relaxed); }

}  // namespace tilo2::core::service
