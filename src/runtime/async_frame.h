#pragma once
// The frame of the runtime classes' public methods.
//
// A method's work runs inside RunApiCall: the entry line, a guarded region that
// catches only RuntimeException (writing the exit line with its HRESULT and
// throwing it on), and the exit line with kSOk. Synchronous methods run it on the
// caller's thread; ...Async methods run it as the body of a chain of pool steps
// that ends in an exception filter, so nothing is checked or logged on the
// app's thread and every failure reaches the app through the operation.
//
// Cancel() on the app's operation skips every step not yet started (the
// operation ends Canceled); a started step (a blocking core call) runs to its
// end and its outcome stands, so a connect that happened is never reported as
// cancelled. The filter itself always runs.

#include <atomic>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "device/serving_threads.h"
#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/async.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/string.h"
#include "runtime/api_log.h"
#include "runtime/bluetooth_pairing_check.h"
#include "runtime/result_codes.h"
#include "runtime/run_async.h"

namespace tilo2::core::runtime {

// IAsyncAction for void, else IAsyncOperation<T>.
template <class T>
using AsyncHandleOf = typename ::Orvik::Tilo::Tilo2::detail::HandleFor<T>::Type;

// The filter after every ordinary operation: cancellation passes, the SDK's own
// HRESULTs pass, a standard-library exception becomes ErrFailure and any other
// failure the filter's error number.
template <class T>
struct Tilo2ObserveException {
  ErrorNumber errorNumber = kErrFailureNumber;

  AsyncHandleOf<T> operator()(const AsyncHandleOf<T>& antecedent) const {
    try {
      antecedent.get();
    } catch (const ::Orvik::Tilo::Tilo2::OperationCanceledException&) {
      // Handed on below: the operation ends Canceled.
    } catch (const ::Orvik::Tilo::Tilo2::RuntimeException& e) {
      const auto passed = CommonUtils::PassOrMapException(e, errorNumber);
      if (passed.HResult() == e.HResult()) throw;  // the very exception, message and all
      throw passed;
    } catch (const std::exception&) {
      throw CommonUtils::MakeException(kErrFailureNumber);
    } catch (...) {
      throw CommonUtils::MakeException(errorNumber);
    }
    return antecedent;
  }
};

// The filter after a status query: the outcome passes unchanged, foreign
// HRESULTs included.
template <class T>
struct Tilo2ObserveStatusInfoException {
  AsyncHandleOf<T> operator()(const AsyncHandleOf<T>& antecedent) const {
    antecedent.wait();
    return antecedent;
  }
};

// The app's cancel request, seen by every step of one chain as it starts.
class ChainCancel {
 public:
  void Request() noexcept { requested_.store(true, std::memory_order_release); }
  bool Requested() const noexcept { return requested_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> requested_{false};
};

// The first step of a chain, on the pool; skipped when cancelled before it starts.
template <class Step>
auto FirstStep(const std::shared_ptr<ChainCancel>& cancel, Step step) {
  return RunAsync([cancel, step = std::move(step)]() mutable {
    if (cancel->Requested()) throw ::Orvik::Tilo::Tilo2::OperationCanceledException();
    return step();
  });
}

// A step after `antecedent`: step(antecedent) runs once the antecedent ended,
// however it ended; a step needing its success starts with antecedent.get().
// When cancelled before it starts the step is skipped, but a failure of the
// step before still stands.
template <class Antecedent, class Step>
auto NextStep(const std::shared_ptr<ChainCancel>& cancel, const Antecedent& antecedent, Step step) {
  return antecedent.then([cancel, step = std::move(step)](const Antecedent& before) mutable {
    if (cancel->Requested()) {
      before.get();
      throw ::Orvik::Tilo::Tilo2::OperationCanceledException();
    }
    return step(before);
  });
}

// The operation the app gets for a chain ending in `last`: it ends as `last`
// ends, and its Cancel() goes to the chain's steps rather than ending it at once.
// (A forked child that waits for it: the state itself refuses, AsyncState.)
template <class Handle>
Handle AppOperation(const std::shared_ptr<ChainCancel>& cancel, const Handle& last) {
  auto state = std::make_shared<typename Handle::State>();
  state->TryStart();
  state->ForwardCancelTo([cancel] { cancel->Request(); });
  auto lastState = ::Orvik::Tilo::Tilo2::detail::StateOf(last);
  lastState->OnFinished([state, lastState] { state->SetFrom(lastState); });
  return Handle(state);
}

// An ordinary ...Async method: body, then Tilo2ObserveException(ErrFailure).
// `body` returns the result (nothing for an action).
template <class Body>
auto StartOperation(Body body) {
  auto cancel = std::make_shared<ChainCancel>();
  auto first = FirstStep(cancel, std::move(body));
  using T = typename ::Orvik::Tilo::Tilo2::detail::StepResult<std::invoke_result_t<Body&>>::Type;
  return AppOperation(cancel, first.then(Tilo2ObserveException<T>{kErrFailureNumber}));
}

// A status query: body, then Tilo2ObserveStatusInfoException.
template <class Body>
auto StartStatusOperation(Body body) {
  auto cancel = std::make_shared<ChainCancel>();
  auto first = FirstStep(cancel, std::move(body));
  using T = typename ::Orvik::Tilo::Tilo2::detail::StepResult<std::invoke_result_t<Body&>>::Type;
  return AppOperation(cancel, first.then(Tilo2ObserveStatusInfoException<T>{}));
}

// The connect of a device that may be reached over Bluetooth: `check` (the
// argument checks), the pairing check of `target`, then `connect`, which is
// given the pairing step's operation and starts with its get(), so a failed
// check or pairing never reaches the core; then Tilo2ObserveException(ErrFailure).
template <class Check, class Connect>
::Orvik::Tilo::Tilo2::IAsyncAction StartConnectOperation(const ::Orvik::Tilo::Tilo2::String& target,
                                                         Check check, Connect connect) {
  using ::Orvik::Tilo::Tilo2::IAsyncAction;
  auto cancel = std::make_shared<ChainCancel>();
  auto checked = FirstStep(cancel, std::move(check));
  auto paired = NextStep(cancel, checked, [target](const IAsyncAction& before) {
    before.get();
    return CommonUtils::ConnectBtDeviceAsync(target);
  });
  auto connected = NextStep(cancel, paired, std::move(connect));
  return AppOperation(cancel, connected.then(Tilo2ObserveException<void>{kErrFailureNumber}));
}

// Refuses a wait (get(), wait(), a continuation's get()) for the unfinished
// `operation` on one of `threads`: the operation needs that thread, so the
// wait would wait for itself (or stall its host until a reply's bound).
// Starting the operation there is fine: it runs on the pool and ends as usual.
// The operation's own check (AppOperation's) still runs first.
template <class Handle>
Handle RefuseWaitOn(Handle operation, const ServingThreadSet& threads) {
  if (!threads.serviceReceive && threads.handle == nullptr) return operation;
  const auto state = ::Orvik::Tilo::Tilo2::detail::StateOf(operation);
  state->SetWaitCheck([threads, before = state->WaitCheck()] {
    if (before) before();
    if (IsServingThread(threads)) {
      throw CommonUtils::MakeException(
          ErrorNumber{5},  // ErrIllegalState
          "waited for on a thread that would serve it: take its result without waiting (a "
          "continuation or a completion handler), or wait on a thread of your own");
    }
  });
  return operation;
}

// A method without arguments.
inline LogArguments NoLogArguments() { return {}; }

// Runs `work` between the entry and exit lines of `method`. `makeArgs` builds
// the argument list for each line (only when it will be written); the
// successful exit line lists makeResultArgs(result), or makeResultArgs()
// without a result. A RuntimeException writes the exit line with its HRESULT
// and the arguments, and goes on to the caller unchanged; any other exception
// leaves without an exit line. For a public entry that has refused a forked
// child already (RefuseInForkedChild); else RunApiCall.
template <class MakeArgs, class Work, class MakeResultArgs>
auto RunLoggedCall(const void* handle, const char* method, const MakeArgs& makeArgs, Work&& work,
                   const MakeResultArgs& makeResultArgs) -> std::invoke_result_t<Work&> {
  using R = std::invoke_result_t<Work&>;
  CommonUtils::LoggerApiInWith(kLogApiEntry, handle, method, makeArgs);
  auto guarded = [&]() -> R {
    try {
      return work();
    } catch (const ::Orvik::Tilo::Tilo2::RuntimeException& e) {
      CommonUtils::LoggerApiOutWith(handle, method, e.HResult(), makeArgs);
      throw;
    }
  };
  if constexpr (std::is_void_v<R>) {
    guarded();
    CommonUtils::LoggerApiOutWith(handle, method, 0, makeResultArgs);
  } else {
    R result = guarded();
    CommonUtils::LoggerApiOutWith(handle, method, 0, [&] { return makeResultArgs(result); });
    return result;
  }
}

// The same for a method whose exit line lists its arguments whatever the outcome.
template <class MakeArgs, class Work>
auto RunLoggedCall(const void* handle, const char* method, const MakeArgs& makeArgs, Work&& work)
    -> std::invoke_result_t<Work&> {
  return RunLoggedCall(handle, method, makeArgs, std::forward<Work>(work),
                       [&](const auto&...) { return makeArgs(); });
}

// RunLoggedCall, in a forked child refused at once, before either line
// (RefuseInForkedChild): the logger's lock, too, may be the parent's.
template <class MakeArgs, class Work, class... MakeResultArgs>
auto RunApiCall(const void* handle, const char* method, const MakeArgs& makeArgs, Work&& work,
                const MakeResultArgs&... makeResultArgs) -> std::invoke_result_t<Work&> {
  static_assert(sizeof...(MakeResultArgs) <= 1, "one exit list at most");
  CommonUtils::RefuseInForkedChild(method);
  return RunLoggedCall(handle, method, makeArgs, std::forward<Work>(work), makeResultArgs...);
}

}  // namespace tilo2::core::runtime
