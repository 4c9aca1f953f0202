#pragma once
// Shared by the tests of the public classes: how an operation or a call
// ended, and a recorder of what handlers saw on the library's threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvik/tilo2/async.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/exceptions.h"

namespace test_support {

inline constexpr std::chrono::seconds kHandlerDeadline{30};

// How an operation ended: 0, or its HRESULT. Read from the operation rather
// than by catching what get() throws: the exception object is shared with the
// pool thread that drops the chain's last reference to it, a hand-over that
// ThreadSanitizer cannot see inside the uninstrumented runtime library.
template <class Handle>
int32_t ResultOf(const Handle& operation) {
  try {
    operation.wait();
  } catch (const ::Orvik::Tilo::Tilo2::RuntimeException& refused) {
    return refused.HResult();  // a wait on a thread the operation needs
  }
  return operation.Status() == ::Orvik::Tilo::Tilo2::AsyncStatus::Completed ? 0
                                                                            : operation.ErrorCode();
}

// How an operation ended, with what it said: 0 and no text when it
// completed, else the HRESULT get() threw and its message. For where the
// message is checked; ResultOf otherwise.
struct Outcome {
  int32_t code = 0;
  std::string text;
};
template <class Handle>
Outcome OutcomeOf(const Handle& operation) {
  try {
    operation.get();
  } catch (const ::Orvik::Tilo::Tilo2::RuntimeException& e) {
    return {e.HResult(), e.what()};
  }
  return {};
}

// The HRESULT a synchronous call failed with; 0 when it succeeded.
template <class F>
int32_t HResultOf(F&& call) {
  try {
    std::forward<F>(call)();
  } catch (const ::Orvik::Tilo::Tilo2::RuntimeException& e) {
    return e.HResult();
  }
  return 0;
}

// What handlers saw, in order, filled on the library's threads.
template <class T>
class Recorder {
 public:
  void Add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  std::vector<T> All() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  size_t Size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }
  bool WaitFor(size_t count, std::chrono::milliseconds limit = kHandlerDeadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return values_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<T> values_;
};

// Records every ConnectionChanged of `device`. The handler shares the
// recorder: an event raised as the test returns still finds it.
inline std::shared_ptr<Recorder<::Orvik::Tilo::Tilo2::ConnectionEvent>> RecordConnectionEvents(
    ::Orvik::Tilo::Tilo2::IDevice& device) {
  using namespace ::Orvik::Tilo::Tilo2;
  auto events = std::make_shared<Recorder<ConnectionEvent>>();
  device.ConnectionChanged([events](const std::shared_ptr<Object>&,
                                    const std::shared_ptr<const ConnectionChangedEventArgs>& args) {
    events->Add(args->EventType());
  });
  return events;
}

}  // namespace test_support
