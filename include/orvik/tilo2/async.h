#pragma once
/// \file
/// Asynchronous actions and operations of the runtime classes.
///
/// IAsyncAction and `IAsyncOperation<T>` are copyable handles over one shared
/// state; the state lives as long as a handle or the running work holds it.
///
/// then(f) attaches a continuation that runs on the thread pool once the
/// antecedent has finished, however it finished: f receives the antecedent's
/// handle and returns a value, nothing, or another operation (whose outcome
/// becomes the continuation's). A step that needs its antecedent's success starts
/// with antecedent.get(), so failures and cancellation flow down the chain.
///
/// Cancel() before the current step has started skips it: the operation ends
/// Canceled at once and get() throws OperationCanceledException. A step already
/// running is not interrupted and its outcome stands; when that step returned an
/// operation, the cancel request is passed on to it.
///
/// ErrorCode() is the HRESULT of the stored exception: a RuntimeException's own
/// code, kECanceled for a cancelled operation, kEFail for any other exception
/// (std::bad_alloc included), kSOk when the operation completed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/module.h"

namespace Orvik::Tilo::Tilo2 {

/// Where an operation stands.
enum class AsyncStatus : int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };
/// \var AsyncStatus::Started
/// Still running, or not yet started.
/// \var AsyncStatus::Completed
/// Finished with its result.
/// \var AsyncStatus::Canceled
/// Cancelled: get() throws OperationCanceledException.
/// \var AsyncStatus::Error
/// Failed: get() throws the stored exception.

class IAsyncAction;
template <class T>
class IAsyncOperation;

/// The completion handler of an IAsyncAction: the action and how it ended.
using AsyncActionCompletedHandler = std::function<void(const IAsyncAction&, AsyncStatus)>;
/// The completion handler of an IAsyncOperation: the operation and how it ended.
template <class T>
using AsyncOperationCompletedHandler = std::function<void(const IAsyncOperation<T>&, AsyncStatus)>;

namespace detail {

/// Queues `work` to run once on a pool worker.
/// \throws std::system_error when no worker exists and none can be started.
TILO2_EXPORT void ScheduleOnPool(std::function<void()> work);

/// How many forks lie between this process and the one that loaded the
/// library: 0 there, 1 in its forked child, and so on.
TILO2_EXPORT uint64_t ForkGeneration() noexcept;

/// Throws ErrIllegalState for `member` called in a forked child on an
/// unfinished operation its parent started: only the parent's threads would
/// end it.
[[noreturn]] TILO2_EXPORT void RefuseInheritedOperation(const char* member);

/// The HRESULT of `error`: a RuntimeException's own code, kEFail for any other
/// exception, kSOk for none.
inline int32_t HResultOf(const std::exception_ptr& error) noexcept {
  if (!error) return kSOk;
  try {
    std::rethrow_exception(error);
  } catch (const RuntimeException& e) {
    return e.HResult();
  } catch (...) {
    return kEFail;
  }
}

/// True when `error` holds an OperationCanceledException.
inline bool IsCancellation(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const OperationCanceledException&) {
    return true;
  } catch (...) {
    return false;
  }
}

/// The state one operation's handles share: its outcome, its completion
/// handler and its continuations. Every member is safe from any thread.
///
/// In a forked child, a state its parent made is inherited: a thread of the
/// parent may have held its lock at the fork, and no thread of the child would
/// ever end it. There the app's members read what the state held at the fork
/// without the lock, and one unfinished at the fork reads as failed for the
/// fork (Error, ErrIllegalState), as it will never end: a wait, a completion
/// handler or a continuation on it throws ErrIllegalState at once, and a
/// cancel does nothing.
template <class T>
class AsyncState : public std::enable_shared_from_this<AsyncState<T>> {
 public:
  /// The stored result; std::monostate for an action.
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  /// The completion handler as the state calls it.
  using Handler = std::function<void(const std::shared_ptr<AsyncState>&, AsyncStatus)>;

  /// Claims the state for its step; false when the step must not run (cancelled).
  bool TryStart() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ != AsyncStatus::Started || started_) return false;
    started_ = true;
    return true;
  }

  /// Completes with `value` unless already finished; runs the handler and
  /// continuations on this thread.
  void SetValue(Value value) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (status_ != AsyncStatus::Started) return;
    value_.emplace(std::move(value));
    Finish(lock, AsyncStatus::Completed);
  }

  /// Ends with `error` (Canceled for a cancellation, else Error) unless
  /// already finished; runs the handler and continuations on this thread.
  void SetError(std::exception_ptr error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (status_ != AsyncStatus::Started) return;
    error_ = std::move(error);
    errorCode_ = HResultOf(error_);
    Finish(lock, IsCancellation(error_) ? AsyncStatus::Canceled : AsyncStatus::Error);
  }

  /// Takes over the outcome of `inner`, the operation a step returned.
  void SetFrom(const std::shared_ptr<AsyncState>& inner) {
    std::unique_lock<std::mutex> innerLock(inner->mutex_);
    // The value is copied only once it is known to be there: copying an empty
    // optional of a non-trivial type makes optimisers warn about its payload.
    if (inner->status_ == AsyncStatus::Completed && inner->value_) {
      Value value = *inner->value_;
      innerLock.unlock();
      SetValue(std::move(value));
      return;
    }
    std::exception_ptr error = inner->error_;
    innerLock.unlock();
    SetError(error);
  }

  /// Ends the operation Canceled when its step has not started; else passes
  /// the request to the operation the step returned, if any.
  void Cancel() {
    if (Inherited()) return;  // the child runs none of its steps
    std::unique_lock<std::mutex> lock(mutex_);
    if (status_ != AsyncStatus::Started) return;
    if (!started_) {
      error_ = std::make_exception_ptr(OperationCanceledException());
      errorCode_ = kECanceled;
      Finish(lock, AsyncStatus::Canceled);
      return;
    }
    std::function<void()> forward = cancelInner_;
    lock.unlock();
    if (forward) forward();
  }

  /// Where a running step's cancel request goes: the operation the step returned.
  void ForwardCancelTo(std::function<void()> cancelInner) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (status_ != AsyncStatus::Started) return;
    cancelInner_ = std::move(cancelInner);
  }

  /// Sets the one completion handler; called at once on this thread when the
  /// operation already finished.
  /// \throws RuntimeException kEPointer for an empty handler,
  /// kEIllegalMethodCall for a second one.
  void SetCompleted(Handler handler) {
    if (!handler) throw RuntimeException(kEPointer, "completion handler is empty");
    if (Inherited()) {
      Call(handler, FinishedAtFork("Completed"));
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (handlerSet_) {
      throw RuntimeException(kEIllegalMethodCall, "the completion handler is already set");
    }
    handlerSet_ = true;
    if (status_ == AsyncStatus::Started) {
      handler_ = std::move(handler);
      return;
    }
    const AsyncStatus status = status_;
    lock.unlock();
    Call(handler, status);
  }

  /// Internal continuations (then, unwrapping); called once the state finished,
  /// on the finishing thread (at once on this one when already finished).
  void OnFinished(std::function<void()> continuation) {
    if (Inherited()) {
      FinishedAtFork("then");
      continuation();
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (status_ == AsyncStatus::Started) {
      continuations_.push_back(std::move(continuation));
      return;
    }
    lock.unlock();
    continuation();
  }

  /// Sets the check a wait runs while the operation is unfinished: it throws
  /// when the calling thread is one the operation needs, so the wait would
  /// wait for itself. Set before the handle is handed out.
  void SetWaitCheck(std::function<void()> check) {
    std::lock_guard<std::mutex> lock(mutex_);
    waitCheck_ = std::move(check);
  }

  /// The wait check in force (empty for none); a continuation needs what its
  /// antecedent needs.
  std::function<void()> WaitCheck() {
    if (Inherited()) return waitCheck_;  // set before the fork, never after
    std::lock_guard<std::mutex> lock(mutex_);
    return waitCheck_;
  }

  /// Blocks the caller until the operation has finished.
  void Wait() {
    if (Inherited()) {
      FinishedAtFork("wait");
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    CheckWait(lock);
    done_.wait(lock, [&] { return status_ != AsyncStatus::Started; });
  }

  /// Blocks until the end; the result, or the stored exception rethrown.
  Value Get() {
    if (Inherited()) {
      if (FinishedAtFork("get") != AsyncStatus::Completed) std::rethrow_exception(error_);
      return *value_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    CheckWait(lock);
    done_.wait(lock, [&] { return status_ != AsyncStatus::Started; });
    if (status_ != AsyncStatus::Completed) std::rethrow_exception(error_);
    return *value_;
  }

  /// Where the operation stands.
  AsyncStatus Status() {
    if (Inherited()) {
      const AsyncStatus status = published_.load(std::memory_order_acquire);
      return status == AsyncStatus::Started ? AsyncStatus::Error : status;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }

  /// The HRESULT of the stored exception; kSOk while none is stored.
  int32_t ErrorCode() {
    if (Inherited()) {
      return published_.load(std::memory_order_acquire) == AsyncStatus::Started
                 ? ErrorStatus::ErrIllegalState
                 : errorCode_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return errorCode_;
  }

 private:
  // True in a forked child for a state its parent made.
  bool Inherited() const noexcept { return ForkGeneration() != generation_; }

  // How an inherited state had ended at the fork; ErrIllegalState naming
  // `member` when it had not. Its outcome, written before it was published
  // and never after, is then readable without the lock.
  AsyncStatus FinishedAtFork(const char* member) const {
    const AsyncStatus status = published_.load(std::memory_order_acquire);
    if (status == AsyncStatus::Started) RefuseInheritedOperation(member);
    return status;
  }

  // Runs the wait check, unlocked (it may ask the library about this thread),
  // when the operation has not finished: a finished one needs no thread, so
  // one that finished meanwhile is not refused either.
  void CheckWait(std::unique_lock<std::mutex>& lock) {
    if (status_ != AsyncStatus::Started || !waitCheck_) return;
    const std::function<void()> check = waitCheck_;
    lock.unlock();
    try {
      check();
    } catch (...) {
      lock.lock();
      if (status_ == AsyncStatus::Started) throw;
      return;
    }
    lock.lock();
  }

  void Finish(std::unique_lock<std::mutex>& lock, AsyncStatus status) {
    status_ = status;
    published_.store(status, std::memory_order_release);
    Handler handler = std::move(handler_);
    handler_ = nullptr;
    std::vector<std::function<void()>> continuations = std::move(continuations_);
    continuations_.clear();
    cancelInner_ = nullptr;
    done_.notify_all();
    lock.unlock();
    if (handler) Call(handler, status);
    for (auto& continuation : continuations) continuation();
  }

  void Call(const Handler& handler, AsyncStatus status) {
    // A throwing handler must not unwind the completing thread (often a pool
    // worker) nor keep the continuations from running.
    try {
      handler(this->shared_from_this(), status);
    } catch (...) {
    }
  }

  std::mutex mutex_;
  std::condition_variable done_;
  AsyncStatus status_ = AsyncStatus::Started;
  bool started_ = false;
  bool handlerSet_ = false;
  std::optional<Value> value_;
  std::exception_ptr error_;
  int32_t errorCode_ = kSOk;
  Handler handler_;
  std::vector<std::function<void()>> continuations_;
  std::function<void()> cancelInner_;
  std::function<void()> waitCheck_;
  // status_ for a forked child's lock-free reads (see Inherited).
  std::atomic<AsyncStatus> published_{AsyncStatus::Started};
  const uint64_t generation_ = ForkGeneration();
  // An operation alive keeps the library in use.
  ModuleReference module_;
};

/// The handle type of an operation with result T.
template <class T>
struct HandleFor {
  using Type = IAsyncOperation<T>;  ///< the handle
};
/// The handle type of an action.
template <>
struct HandleFor<void> {
  using Type = IAsyncAction;  ///< the handle
};

/// What a step returning R completes with: an operation's own result type when R
/// is an operation (unwrapped), otherwise R itself.
template <class R>
struct StepResult {
  using Type = R;                          ///< the result type
  static constexpr bool kUnwraps = false;  ///< R is no operation
};
/// A step returning an operation completes with that operation's result.
template <class U>
struct StepResult<IAsyncOperation<U>> {
  using Type = U;                         ///< the result type
  static constexpr bool kUnwraps = true;  ///< R is an operation
};
/// A step returning an action completes with nothing.
template <>
struct StepResult<IAsyncAction> {
  using Type = void;                      ///< the result type
  static constexpr bool kUnwraps = true;  ///< R is an action
};

/// The state behind `handle`.
template <class Handle>
std::shared_ptr<typename Handle::State> StateOf(const Handle& handle) {
  return handle.state_;
}

/// Runs one step into `state` on this thread, unless the state was cancelled
/// before it started.
template <class F>
void RunStep(
    const std::shared_ptr<AsyncState<typename StepResult<std::invoke_result_t<F&>>::Type>>& state,
    F& step) {
  using R = std::invoke_result_t<F&>;
  if (!state->TryStart()) return;
  try {
    if constexpr (StepResult<R>::kUnwraps) {
      R inner = step();
      auto innerState = StateOf(inner);
      if (!innerState) throw RuntimeException(kEPointer, "a step returned an empty operation");
      std::weak_ptr<std::remove_reference_t<decltype(*innerState)>> weakInner = innerState;
      state->ForwardCancelTo([weakInner] {
        if (auto s = weakInner.lock()) s->Cancel();
      });
      innerState->OnFinished([state, innerState] { state->SetFrom(innerState); });
    } else if constexpr (std::is_void_v<R>) {
      step();
      state->SetValue(std::monostate{});
    } else {
      state->SetValue(step());
    }
  } catch (...) {
    state->SetError(std::current_exception());
  }
}

/// Starts `step` on the pool and returns the handle of its operation.
template <class F>
auto StartOnPool(F step) {
  using Result = typename StepResult<std::invoke_result_t<F&>>::Type;
  auto state = std::make_shared<AsyncState<Result>>();
  ScheduleOnPool([state, step = std::move(step)]() mutable { RunStep(state, step); });
  return typename HandleFor<Result>::Type(state);
}

/// The members both handle types share; Derived is the handle, T its result.
/// Every member is safe from any thread; on an empty handle (default
/// constructed) each but operator bool and == throws RuntimeException(kEPointer).
template <class Derived, class T>
class AsyncHandle {
 public:
  /// The shared state type.
  using State = AsyncState<T>;

  /// Blocks the caller until the end; returns the result or throws the stored
  /// exception (OperationCanceledException for a cancelled operation). On a
  /// thread the unfinished operation needs (a handler's thread that would
  /// serve it, docs/threading.md) it throws ErrIllegalState at once instead,
  /// and so it does in a forked child for an operation its parent started
  /// that had not ended at the fork.
  auto get() const {
    if constexpr (std::is_void_v<T>) {
      Checked()->Get();
    } else {
      return Checked()->Get();
    }
  }
  /// Blocks the caller until the end, however it ended; throws nothing of the
  /// operation's own. On a thread the unfinished operation needs it throws
  /// ErrIllegalState at once, as get() does.
  void wait() const { Checked()->Wait(); }
  /// Where the operation stands. In a forked child, Error for an operation
  /// its parent started that had not ended at the fork: it never will.
  AsyncStatus Status() const { return Checked()->Status(); }
  /// The HRESULT of the stored exception; kSOk while none is stored. In a
  /// forked child, ErrorStatus::ErrIllegalState for an operation its parent
  /// started that had not ended at the fork, as get() throws.
  int32_t ErrorCode() const { return Checked()->ErrorCode(); }
  /// Asks for cancellation: a step not yet started is skipped and the
  /// operation ends Canceled at once, on this thread; a running step is not
  /// interrupted. Nothing in a forked child for an operation its parent
  /// started.
  void Cancel() const { Checked()->Cancel(); }

  /// Attaches the one completion handler: called once, on the completing thread,
  /// or at once on this thread when the operation already finished. Exceptions
  /// from the handler are swallowed.
  /// \throws RuntimeException kEPointer for an empty handler,
  /// kEIllegalMethodCall for a second call, ErrIllegalState in a forked child
  /// for an operation its parent started that had not ended at the fork.
  template <class H>
  void Completed(H handler) const {
    std::function<void(const Derived&, AsyncStatus)> h(std::move(handler));
    if (!h) {
      throw RuntimeException(kEPointer,
                             "E_POINTER (0x80004003): Completed: completion handler is empty");
    }
    Checked()->SetCompleted(
        [h = std::move(h)](const std::shared_ptr<State>& s, AsyncStatus st) { h(Derived(s), st); });
  }

  /// Attaches `continuation`, run on a pool worker with this handle once the
  /// operation has finished however it finished; returns the continuation's
  /// operation (unwrapped when the continuation returns an operation).
  /// \throws RuntimeException ErrIllegalState in a forked child for an
  /// operation its parent started that had not ended at the fork.
  template <class F>
  auto then(F continuation) const {
    using Result = typename StepResult<std::invoke_result_t<F&, const Derived&>>::Type;
    auto next = std::make_shared<AsyncState<Result>>();
    // Waiting for the continuation waits for the antecedent too.
    if (auto check = Checked()->WaitCheck()) next->SetWaitCheck(std::move(check));
    // Weak: the antecedent keeps this continuation, which must not keep it alive in turn.
    std::weak_ptr<State> weak = Checked();
    Checked()->OnFinished([next, weak, continuation = std::move(continuation)]() mutable {
      auto step = [antecedent = Derived(weak.lock()),
                   continuation = std::move(continuation)]() mutable {
        return continuation(antecedent);
      };
      try {
        ScheduleOnPool([next, step = std::move(step)]() mutable { RunStep(next, step); });
      } catch (...) {
        next->SetError(std::current_exception());
      }
    });
    return typename HandleFor<Result>::Type(next);
  }

  /// False for an empty handle.
  explicit operator bool() const noexcept { return state_ != nullptr; }
  /// Equal when both handles share one state.
  friend bool operator==(const AsyncHandle& a, const AsyncHandle& b) noexcept {
    return a.state_ == b.state_;
  }

 protected:
  /// An empty handle.
  AsyncHandle() = default;
  /// A handle over `state`.
  explicit AsyncHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  template <class Handle>
  friend std::shared_ptr<typename Handle::State> StateOf(const Handle& handle);

  const std::shared_ptr<State>& Checked() const {
    if (!state_) throw RuntimeException(kEPointer, "empty asynchronous handle");
    return state_;
  }

  std::shared_ptr<State> state_;
};

}  // namespace detail

/// An asynchronous action: work without a result. Its work and continuations
/// run on the library's thread pool; which waits a handler may make:
/// docs/threading.md.
class IAsyncAction : public detail::AsyncHandle<IAsyncAction, void> {
 public:
  /// An empty handle.
  IAsyncAction() = default;
  /// A handle over `state`.
  explicit IAsyncAction(std::shared_ptr<State> state) : AsyncHandle(std::move(state)) {}
};

/// As IAsyncAction, with a result of type T (docs/threading.md).
template <class T>
class IAsyncOperation : public detail::AsyncHandle<IAsyncOperation<T>, T> {
  using Base = detail::AsyncHandle<IAsyncOperation<T>, T>;

 public:
  /// An empty handle.
  IAsyncOperation() = default;
  /// A handle over `state`.
  explicit IAsyncOperation(std::shared_ptr<typename Base::State> state) : Base(std::move(state)) {}
};

}  // namespace Orvik::Tilo::Tilo2
