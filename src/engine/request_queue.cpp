/*
 * Runs print steps one at a time on a single worker thread per print handle. Callers push requests
 * onto a locked FIFO list, signal the thread and block on a wait object for the result. A chain is
 * a recovery step, optional further steps and a closing request, all sharing one copied
 * StepContext_t. The global queue lock is held from a chain's first push to its closing push, so
 * no other chain's requests land in between. The thread carries a running chain result from
 * request to request, so a failed step makes later ordinary steps of its chain skip. While
 * outstanding jobs are at the threshold, requests outside print jobs may overtake a waiting job
 * chain.
 */
#include "engine/request_queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine_log.h"
#include "engine/job_wait.h"
#include "engine/print_handle.h"
#include "engine/print_result.h"
#include "engine/recovery.h"
#include "engine/test_hooks.h"
#include "engine/wait_object.h"
#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "io/kdpx.h"

namespace tilo2::core::engine {

namespace {

// A CreateEngineThread result that startThread reports as kPrintMemoryError rather than
// kPrintFailure.
constexpr int kPlatformThreadsExhausted = 11;
// The WaitForWaitObject result that makes WaitWithin give up the bounded wait and move on to
// cancelling.
constexpr int kWaitTimedOut = 138;

// Taken before the list mutex, both by pushers of a chain and by queueList_changeOrderAndPop, so
// reordering never sees a chain that is only partly pushed.
PlatformMutex_t globalQueueLock = TILO2_MUTEX_STATIC_INITIALIZER;
// The recovery step every chain starts with: CheckAndRecover unless a test put
// another step (or null, which runs nothing) there.
std::atomic<StepFunc> checkAndRecoverStep{&CheckAndRecover};

void QueueTrace(const void* handle, const char* function, const char* text, const char* name,
                const void* list, const void* node, const void* request) {
  log_trace(kEngineTag, kLogTraceInfo, handle, 0, function, kLogArgString, text, kLogArgString,
            name, kLogArgPointer, list, kLogArgPointer, node, kLogArgPointer, request, kLogArgEnd);
}

void ThreadTrace(const RequestQueue_t* queue, const char* function, const char* text) {
  log_trace(kEngineTag, kLogTraceInfo, queue->handle, 0, function, kLogArgString, text,
            kLogArgPointer, queue->thread, kLogArgEnd);
}

// Jobs outstanding on this queue's print handle, as counted by OutstandingJobs.
int32_t JobCount(const RequestQueue_t* queue) { return OutstandingJobs(queue->handle); }

// Jobs outstanding at which the next job chain is held back.
int32_t JobThreshold(const RequestQueue_t* queue) { return queue->reorderMode == 1 ? 2 : 1; }

// A request with no context, or one not belonging to a print job, may run ahead of a held job
// chain.
bool MayOvertake(const QueueRequest_t* request) {
  return request->context == nullptr || request->context->printJob == 0;
}

// The run moved ahead of a held chain stops at the first request of one of these types, or at the
// list tail.
bool EndsRun(const QueueRequest_t* request) {
  return request->type == QUEUE_STANDALONE || request->type == QUEUE_JOB_EXIT ||
         request->type == QUEUE_CHAIN_END;
}

// These types run their step even after an earlier failure; a QUEUE_CHAIN_STEP runs only while the
// chain result is still 0.
bool RunsAlways(int32_t type) {
  return type == QUEUE_JOB_START || type == QUEUE_SYNC_START || type == QUEUE_STANDALONE ||
         type == QUEUE_JOB_EXIT;
}

// Requests of these types close their chain, so they free the context that the chain's other
// requests shared.
bool OwnsContext(int32_t type) {
  return type == QUEUE_STANDALONE || type == QUEUE_JOB_EXIT || type == QUEUE_CHAIN_END;
}

// Sleeps until signalled when nothing may run; returns at once once stopped.
void waitSignal(RequestQueue_t* queue) {
  LockGuard lock(queue->mutex);
  if (!lock || queue->stopped) return;
  // A single wait with no loop: a spurious wakeup simply returns to the thread loop, which polls
  // the list again.
  if (JobCount(queue) >= JobThreshold(queue) || !queueList_hasItem(queue->list)) {
    ThreadTrace(queue, "queueingThread", "Queue wait start.");
    platform_cond_wait(&queue->event, &queue->mutex);
    ThreadTrace(queue, "queueingThread", "Queue wait end.");
  }
}

// Runs one popped request and updates chainResult, which the thread keeps across requests.
void RunRequest(RequestQueue_t* queue, QueueRequest_t* request, int32_t* chainResult) {
  log_trace(kEngineTag, kLogTraceInfo, queue->handle, 0, "queueingThread", kLogArgString,
            "Queue send start.", kLogArgString, request->name, kLogArgPointer, queue->thread,
            kLogArgPointer, request, kLogArgEnd);
  if (request->context == nullptr) {
    FreeQueueRequest(request);
    return;
  }
  // A job that ended while it waited in the queue is never started: not even
  // its recovery runs, which on a lost link would hold the queue for the
  // reconnect.
  StepContext_t* context = request->context;
  // Both JOB_START requests share one context, so once the recovery request sets jobDropped, the
  // job step behind it is dropped too. kPrintTimeout then makes the chain's later ordinary steps
  // skip.
  if (request->type == QUEUE_JOB_START && context->jobSerial != 0 &&
      (context->jobDropped != 0 ||
       !JobStillQueued(context->jobHandle, context->jobWait, context->jobSerial))) {
    context->jobDropped = 1;
    *chainResult = kPrintTimeout;
  } else if (request->step != nullptr && (RunsAlways(request->type) || *chainResult == 0)) {
    // The deadline scope is a block-local object, so it bounds only this step call.
    request->context->env = nullptr;
    const KdpxDeadlineScope bound(request->context->deadlineMs);
    *chainResult = request->step(request->context);
  }
  log_trace(kEngineTag, kLogTraceInfo, queue->handle, 0, "queueingThread", kLogArgString,
            "Queue send end.", kLogArgString, request->name, kLogArgString, "queueFuncResult->",
            kLogArgInt, *chainResult, kLogArgPointer, queue->thread, kLogArgEnd);
  // A QUEUE_CHAIN_END has no step, so its waiter receives the chain's last result. Example:
  // recovery returns 0 and the chain step returns 5, so the marker signals 5.
  if (request->wait != 0) SignalWaitObject(request->wait, *chainResult);
  // Reset here so that the next chain does not inherit this chain's failure.
  if (request->type == QUEUE_JOB_EXIT || request->type == QUEUE_CHAIN_END) *chainResult = 0;
  // The starting requests copied the context and the chain's other requests only point at it, so
  // only the closing request deletes it.
  if (OwnsContext(request->type)) delete request->context;
  FreeQueueRequest(request);
}

void* queueingThread(void* argument) {
  auto* queue = static_cast<RequestQueue_t*>(argument);
  if (queue == nullptr) return nullptr;
  // Recorded so that IsQueueThread can refuse blocking calls made from inside a step.
  queue->threadId = OsThreadSelfId();
  MarkProtocolThread();
  int32_t chainResult = 0;
  // Stopping ends the thread only once nothing it may run is left.
  for (;;) {
    // While jobs are at the threshold, the reordering pop is used so that other work can get past
    // a job chain that must wait.
    QueueRequest_t* request = JobCount(queue) >= JobThreshold(queue)
                                  ? queueList_changeOrderAndPop(queue->list)
                                  : queueList_pop(queue->list);
    // A null result can also mean a failed lock, or that nothing may overtake. In each case the
    // thread re-checks stopped and then sleeps.
    if (request == nullptr) {
      if (queue->stopped) break;
      waitSignal(queue);
      continue;
    }
    RunRequest(queue, request, &chainResult);
  }
  queue->threadId = 0;
  return nullptr;
}

// Pushes a new request; frees it when the push fails.
int PushNew(QueueList_t* list, QueueRequest_t* request) {
  // Accepts a null request, so a failed NewQueueRequest can be passed straight in. On failure it
  // frees only the request, never its context.
  if (request == nullptr) return kPrintFailure;
  const int result = queueList_push(list, request);
  if (result != kPrintSuccess) FreeQueueRequest(request);
  return result;
}

// Appends both requests or neither, so a job chain never starts half-pushed.
int PushPair(QueueList_t* list, QueueRequest_t* first, QueueRequest_t* second) {
  if (first == nullptr || second == nullptr) return kPrintFailure;
  auto* firstNode = new (std::nothrow) QueueNode_t{nullptr, first};
  auto* secondNode = new (std::nothrow) QueueNode_t{nullptr, second};
  LockGuard lock(list->mutex);
  // The nodes are allocated before the lock is taken, so a failed allocation never leaves a
  // half-linked list.
  if (firstNode == nullptr || secondNode == nullptr || !lock) {
    delete firstNode;
    delete secondNode;
    return kPrintFailure;
  }
  // Both nodes are linked under one hold of the list mutex, so the thread can never pop the first
  // request without the second already being queued.
  firstNode->next = secondNode;
  if (list->tail == nullptr) {
    list->head = firstNode;
  } else {
    list->tail->next = firstNode;
  }
  list->tail = secondNode;
  QueueTrace(nullptr, "queueList_push", "Push->", first->name, list, firstNode, first);
  QueueTrace(nullptr, "queueList_push", "Push->", second->name, list, secondNode, second);
  return kPrintSuccess;
}

// Waits for a pushed step's result: without limit, or up to the deadline and,
// once that passed and the step was told to end, for the rest of the step.
void WaitWithin(uint64_t wait, StepDeadline* deadline, int32_t* result) {
  // A deadline that has already passed skips the bounded wait, so the cancel hook runs at most
  // once per StepDeadline.
  if (deadline != nullptr && !deadline->passed) {
    const uint64_t now = OsTickMs();
    // Example: with at = now + 500 the wait is 500 ms. A deadline already past gives 0, a plain
    // poll.
    const int left = deadline->at > now ? static_cast<int>(deadline->at - now) : 0;
    // Any result other than a timeout, including an error, ends the wait here.
    if (WaitForWaitObject(wait, left, result) != kWaitTimedOut) return;
    deadline->passed = true;
    if (deadline->cancel != nullptr) deadline->cancel(deadline->argument);
  }
  // Even after a cancel, the call returns only once the step has signalled.
  WaitForWaitObject(wait, -1, result);
}

}  // namespace

// A null step makes RunRequest skip the recovery requests, since it runs no step when step is
// null.
void EngineSetCheckAndRecoverStep(StepFunc step) { checkAndRecoverStep = step; }

RequestQueue_t* createQueue(TdcBackendEnv_t*, PrintHandle_t* handle) {
  auto* queue = new (std::nothrow) RequestQueue_t{};
  if (queue == nullptr) return nullptr;
  queue->list = new (std::nothrow) QueueList_t{};
  if (queue->list == nullptr) {
    delete queue;
    return nullptr;
  }
  platform_mutex_init(&queue->mutex);
  platform_mutex_init(&queue->list->mutex);
  platform_cond_init(&queue->event);
  // The queue starts stopped; only startThread clears this flag.
  queue->stopped = 1;
  queue->handle = handle;
  // A zero mutex kind or a null event marks a failed init. destroyQueue checks the same markers,
  // so it can tear down a partly built queue.
  if (queue->mutex.kind == 0 || queue->list->mutex.kind == 0 || queue->event == nullptr) {
    destroyQueue(queue);
    return nullptr;
  }
  return queue;
}

int startThread(RequestQueue_t* queue) {
  if (queue == nullptr) return kPrintParameterError;
  auto* holder = new (std::nothrow) PlatformThread_t{};
  if (holder == nullptr) return kPrintFailure;
  LockGuard lock(queue->mutex);
  if (!lock) {
    delete holder;
    return kPrintFailure;
  }
  queue->thread = holder;
  // Cleared before the thread is created, so the new thread does not find stopped set and exit at
  // once.
  queue->stopped = 0;
  const int created = CreateEngineThread(holder, queueingThread, queue, "tilo2-queue");
  if (created != 0) {
    queue->stopped = 1;
    queue->thread = nullptr;
    delete holder;
    // On failure, the queue returns to its stopped, threadless state.
    return created == kPlatformThreadsExhausted ? kPrintMemoryError : kPrintFailure;
  }
  ThreadTrace(queue, "startThread", "Queue thread start.");
  return kPrintSuccess;
}

int stopThread(RequestQueue_t* queue) {
  if (queue == nullptr) return kPrintParameterError;
  PlatformThread_t* holder;
  {
    LockGuard lock(queue->mutex);
    // The flag is set and the signal sent under the mutex that waitSignal holds, so the thread
    // either sees stopped before it waits or is woken.
    queue->stopped = 1;
    OsCondSignal(&queue->event);
    holder = queue->thread;
  }
  if (holder != nullptr) {
    // The join happens outside the mutex, because the exiting thread may still need it in
    // waitSignal. The thread exits only after it has run everything it may pop.
    platform_thread_join(*holder);
    ThreadTrace(queue, "stopThread", "Queue thread end.");
    OsThreadClose(*holder);
    LockGuard lock(queue->mutex);
    queue->thread = nullptr;
    delete holder;
  }
  return kPrintSuccess;
}

int signalThread(RequestQueue_t* queue) {
  if (queue == nullptr) return kPrintParameterError;
  LockGuard lock(queue->mutex);
  ThreadTrace(queue, "signalThread", "Queue thread signal.");
  OsCondSignal(&queue->event);
  return kPrintSuccess;
}

// Frees queued requests but not their contexts. It destroys the mutex and event the thread waits
// on, so it belongs after stopThread.
void destroyQueue(RequestQueue_t* queue) {
  if (queue == nullptr) return;
  if (queue->event != nullptr) platform_cond_destroy(&queue->event);
  if (queue->mutex.kind != 0) platform_mutex_destroy(&queue->mutex);
  if (queue->list != nullptr) {
    while (QueueNode_t* node = queue->list->head) {
      queue->list->head = node->next;
      FreeQueueRequest(node->request);
      delete node;
    }
    if (queue->list->mutex.kind != 0) platform_mutex_destroy(&queue->list->mutex);
    delete queue->list;
  }
  delete queue;
}

bool queueList_hasItem(QueueList_t* list) {
  if (list == nullptr) return false;
  LockGuard lock(list->mutex);
  // A lock that cannot be taken reports the list as empty.
  return lock && list->head != nullptr;
}

bool queue_hasItem(RequestQueue_t* queue) {
  return queue != nullptr && queueList_hasItem(queue->list);
}

int32_t queue_isStopped(const RequestQueue_t* queue) {
  // A null queue counts as stopped.
  return queue == nullptr ? 1 : queue->stopped.load();
}

bool IsQueueThread(const RequestQueue_t* queue) {
  return queue != nullptr && queue->threadId == OsThreadSelfId();
}

QueueRequest_t* NewQueueRequest(StepContext_t* context, int32_t type, uint64_t wait, StepFunc step,
                                const char* name) {
  if (context == nullptr) return nullptr;
  // The trailing {} zeroes the name buffer, so copying at most kQueueNameLength - 1 characters
  // leaves the terminator in place.
  auto* request = new (std::nothrow) QueueRequest_t{context, step, type, wait, {}};
  if (request == nullptr) return nullptr;
  if (name != nullptr) platform_strncpy(request->name, name, kQueueNameLength - 1);
  return request;
}

QueueRequest_t* NewQueueRequestCopy(const StepContext_t* context, int32_t type, uint64_t wait,
                                    StepFunc step, const char* name) {
  if (context == nullptr) return nullptr;
  // The request owns this copy, which the closing request of its chain deletes; if a push fails,
  // the caller deletes it.
  auto* copy = new (std::nothrow) StepContext_t(*context);
  if (copy == nullptr) return nullptr;
  QueueRequest_t* request = NewQueueRequest(copy, type, wait, step, name);
  if (request == nullptr) delete copy;
  return request;
}

void FreeQueueRequest(QueueRequest_t* request) { delete request; }

int queueList_push(QueueList_t* list, QueueRequest_t* request) {
  if (list == nullptr || request == nullptr) return kPrintParameterError;
  // The node is allocated before the lock is taken, so the lock is never held across an
  // allocation.
  auto* node = new (std::nothrow) QueueNode_t{nullptr, request};
  if (node == nullptr) return kPrintMemoryError;
  LockGuard lock(list->mutex);
  if (!lock) {
    delete node;
    return kPrintFailure;
  }
  if (list->tail == nullptr) {
    list->head = node;
  } else {
    list->tail->next = node;
  }
  list->tail = node;
  QueueTrace(nullptr, "queueList_push", "Push->", request->name, list, node, request);
  return kPrintSuccess;
}

QueueRequest_t* queueList_pop(QueueList_t* list) {
  if (list == nullptr) return nullptr;
  LockGuard lock(list->mutex);
  if (!lock) return nullptr;
  QueueNode_t* node = list->head;
  if (node == nullptr) return nullptr;
  list->head = node->next;
  // Removing the last node also clears the tail, so the next push sets the head again.
  if (list->head == nullptr) list->tail = nullptr;
  QueueRequest_t* request = node->request;
  QueueTrace(nullptr, "queueList_pop", "Pop->", request->name, list, node, request);
  delete node;
  return request;
}

QueueRequest_t* queueList_changeOrderAndPop(QueueList_t* list) {
  if (list == nullptr) return nullptr;
  LockGuard global(globalQueueLock);
  if (!global) return nullptr;
  LockGuard lock(list->mutex);
  if (!lock) return nullptr;
  QueueNode_t* head = list->head;
  if (head == nullptr) return nullptr;
  const QueueRequest_t* first = head->request;
  // Only a print-job chain start at the head is held back. Anything else is popped normally after
  // both locks are released, because queueList_pop takes the list lock itself.
  if (first->context == nullptr || first->context->printJob != 1 ||
      (first->type != QUEUE_JOB_START && first->type != QUEUE_SYNC_START)) {
    lock.Unlock();
    global.Unlock();
    return queueList_pop(list);
  }
  // The head starts a job chain that must wait: the first run of other
  // requests behind it, up to the request that ends that run, goes first.
  QueueNode_t* beforeR = head;
  QueueNode_t* r = head->next;
  // This skips the head's own chain and every other print-job request.
  while (r != nullptr && !MayOvertake(r->request)) {
    beforeR = r;
    r = r->next;
  }
  // If nothing may overtake, null is returned, and the thread sleeps until it is signalled.
  if (r == nullptr) return nullptr;
  QueueNode_t* e = r;
  while (!EndsRun(e->request) && e->next != nullptr) e = e->next;
  // Example: for H, A, R, X, E, T, R is returned and the list becomes X, E, H, A, T.
  if (e != r) {
    // R's followers up to E go before the head, in their order.
    QueueNode_t* moved = r->next;
    beforeR->next = e->next;
    if (list->tail == e) list->tail = beforeR;
    e->next = head;
    list->head = moved;
  } else {
    // R ends its own run, so it is simply unlinked.
    beforeR->next = r->next;
    if (list->tail == r) list->tail = beforeR;
  }
  QueueRequest_t* request = r->request;
  // The trace and the node delete happen after both locks are released, so the locks are not held
  // for them.
  lock.Unlock();
  global.Unlock();
  QueueTrace(nullptr, "queueList_changeOrderAndPop", "Pop->", request->name, list, r, request);
  delete r;
  return request;
}

// Waits without limit for the lock.
bool LockGlobalQueue() { return platform_mutex_lock(&globalQueueLock, -1) == kOsOk; }

void UnlockGlobalQueue() { platform_mutex_unlock(&globalQueueLock); }

// Takes the global lock and on success leaves it held. The caller must close the chain with
// queueList_pushNull, which releases it. chainContext receives the copy that the chain's later
// steps share.
int queueList_pushRecover(RequestQueue_t* queue, const StepContext_t* context,
                          StepContext_t** chainContext) {
  if (queue == nullptr) return kPrintParameterError;
  if (context == nullptr || chainContext == nullptr) return kPrintFailure;
  if (!LockGlobalQueue()) return kPrintFailure;
  QueueRequest_t* request = NewQueueRequestCopy(context, QUEUE_SYNC_START, 0,
                                                checkAndRecoverStep.load(), kCheckAndRecoverName);
  StepContext_t* copy = request != nullptr ? request->context : nullptr;
  if (PushNew(queue->list, request) != kPrintSuccess) {
    // The chain never started: nothing else will release the lock.
    UnlockGlobalQueue();
    return kPrintFailure;
  }
  *chainContext = copy;
  return kPrintSuccess;
}

int queueList_pushNull(RequestQueue_t* queue, StepContext_t* chainContext, uint64_t* waitId) {
  // Every path releases the global lock, even a null queue, because the chain is over for the
  // caller.
  if (queue == nullptr) {
    UnlockGlobalQueue();
    return kPrintParameterError;
  }
  uint64_t wait = 0;
  if (waitId != nullptr) {
    wait = CreateWaitObject();
    if (wait == 0) {
      UnlockGlobalQueue();
      return kPrintMemoryError;
    }
  }
  const int result = PushNew(
      queue->list, NewQueueRequest(chainContext, QUEUE_CHAIN_END, wait, nullptr, kChainEndName));
  UnlockGlobalQueue();
  if (result != kPrintSuccess) {
    if (wait != 0) DeleteWaitObject(wait);
    return kPrintFailure;
  }
  if (waitId != nullptr) *waitId = wait;
  return kPrintSuccess;
}

// Start types take the global lock and end types release it. QUEUE_STANDALONE does both,
// QUEUE_CHAIN_STEP does neither, and QUEUE_JOB_EXIT or QUEUE_CHAIN_END release a lock that an
// earlier start push took.
int queueList_pushStep(RequestQueue_t* queue, StepContext_t* context, StepContext_t** chainContext,
                       int32_t type, uint64_t* waitId, StepFunc step, const char* name) {
  if (queue == nullptr) return kPrintParameterError;
  const bool startsChain =
      type == QUEUE_JOB_START || type == QUEUE_SYNC_START || type == QUEUE_STANDALONE;
  const bool endsChain =
      type == QUEUE_STANDALONE || type == QUEUE_JOB_EXIT || type == QUEUE_CHAIN_END;
  uint64_t wait = 0;
  if (waitId != nullptr) {
    wait = CreateWaitObject();
    if (wait == 0) {
      // An end-only push still releases the lock its chain holds, even when it fails this early.
      if (endsChain && !startsChain) UnlockGlobalQueue();
      return kPrintMemoryError;
    }
  }
  bool tookLock = false;
  if (startsChain) {
    tookLock = LockGlobalQueue();
    if (!tookLock) {
      if (wait != 0) DeleteWaitObject(wait);
      return kPrintFailure;
    }
  }
  StepContext_t* last = nullptr;
  int result = kPrintFailure;
  const StepFunc recover = checkAndRecoverStep.load();
  switch (type) {
    case QUEUE_JOB_START: {
      // The recovery request copies the context and the job step shares that copy. The waiter is
      // attached to the job step, the second request.
      QueueRequest_t* first = NewQueueRequestCopy(context, type, 0, recover, kCheckAndRecoverName);
      last = first != nullptr ? first->context : nullptr;
      QueueRequest_t* second =
          last != nullptr ? NewQueueRequest(last, type, wait, step, name) : nullptr;
      result = PushPair(queue->list, first, second);
      if (result != kPrintSuccess) {
        // Neither request was queued, so the shared copy is deleted here.
        if (first != nullptr) delete first->context;
        FreeQueueRequest(first);
        FreeQueueRequest(second);
      }
      break;
    }
    case QUEUE_SYNC_START: {
      QueueRequest_t* first =
          NewQueueRequestCopy(context, type, wait, recover, kCheckAndRecoverName);
      last = first != nullptr ? first->context : nullptr;
      result = PushNew(queue->list, first);
      break;
    }
    case QUEUE_CHAIN_STEP:
    case QUEUE_JOB_EXIT:
      // Chain steps use the caller's chain context as it is, with no copy.
      last = context;
      result = PushNew(queue->list, NewQueueRequest(context, type, wait, step, name));
      break;
    case QUEUE_STANDALONE: {
      QueueRequest_t* request = NewQueueRequestCopy(context, type, wait, step, name);
      last = request != nullptr ? request->context : nullptr;
      if (request == nullptr) break;
      result = queueList_push(queue->list, request);
      if (result != kPrintSuccess) {
        delete request->context;
        FreeQueueRequest(request);
      }
      break;
    }
    case QUEUE_CHAIN_END:
      last = context;
      result = PushNew(queue->list, NewQueueRequest(context, type, wait, nullptr, kChainEndName));
      break;
    default:
      break;
  }
  // An unknown type also ends here; it took no lock and releases none.
  if (result != kPrintSuccess) {
    if (wait != 0) DeleteWaitObject(wait);
    if (tookLock || endsChain) UnlockGlobalQueue();
    return kPrintFailure;
  }
  if (endsChain) UnlockGlobalQueue();
  // Hands back the context that the caller's later pushes for this chain must pass.
  if (chainContext != nullptr) *chainContext = last;
  if (waitId != nullptr) *waitId = wait;
  return kPrintSuccess;
}

int RunStandaloneStep(RequestQueue_t* queue, const StepContext_t* context, StepFunc step,
                      const char* name, int32_t* result, StepDeadline* deadline) {
  if (queue == nullptr || context == nullptr) return kPrintParameterError;
  // The result would come from a request that only this thread can run.
  if (IsQueueThread(queue)) {
    // Waiting here would wait for this very thread.
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintBusy;
  }
  uint64_t wait = 0;
  const int pushed = queueList_pushStep(queue, const_cast<StepContext_t*>(context), nullptr,
                                        QUEUE_STANDALONE, &wait, step, name);
  if (pushed != kPrintSuccess) return pushed;
  // If the thread is stopped, no signal is sent, and the wait relies on the thread being started
  // again.
  if (!queue_isStopped(queue)) signalThread(queue);
  int32_t stepResult = 0;
  WaitWithin(wait, deadline, &stepResult);
  DeleteWaitObject(wait);
  if (result != nullptr) *result = stepResult;
  return kPrintSuccess;
}

int RunChainStep(RequestQueue_t* queue, const StepContext_t* context, StepFunc step,
                 const char* name, int32_t* result, StepDeadline* deadline) {
  if (queue == nullptr || context == nullptr) return kPrintParameterError;
  if (IsQueueThread(queue)) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintBusy;
  }
  StepContext_t* chain = nullptr;
  const int started = queueList_pushRecover(queue, context, &chain);
  if (started != kPrintSuccess) return started;
  // The chain is open: only its "NULL" marker releases the global queue lock,
  // so the marker is pushed even when the step could not be.
  const int stepPushed =
      PushNew(queue->list, NewQueueRequest(chain, QUEUE_CHAIN_STEP, 0, step, name));
  uint64_t wait = 0;
  const int ended = queueList_pushNull(queue, chain, &wait);
  if (ended != kPrintSuccess) {
    // The copy stays with the queued "CheckAndRecover", which cannot free it;
    // that small leak beats a context freed under a queued request.
    return ended;
  }
  if (!queue_isStopped(queue)) signalThread(queue);
  int32_t chainResult = 0;
  WaitWithin(wait, deadline, &chainResult);
  DeleteWaitObject(wait);
  // A step that failed to push is reported only after the chain has run, so that its wait object
  // has been signalled before it is deleted.
  if (stepPushed != kPrintSuccess) return stepPushed;
  if (result != nullptr) *result = chainResult;
  return kPrintSuccess;
}

}  // namespace tilo2::core::engine
