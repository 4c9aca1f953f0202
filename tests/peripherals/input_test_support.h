#pragma once
// Shared by the tests of the Keyboard, BarcodeScanner and SimpleSerial
// classes: a device-service emulator offering one device of each kind on the
// test's own address, targets, the outcome of an operation, and recorders of
// what the handlers saw.
//
// Addresses (io_test::address): 5800-5999.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../io/io_test_support.h"
#include "../service/service_emulator_support.h"
#include "orvik/tilo2/async.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/exceptions.h"
#include "service_emulator.h"

namespace input_test {

using namespace ::Orvik::Tilo::Tilo2;
using namespace std::chrono_literals;
using io_test::Eventually;

constexpr auto kDeadline = std::chrono::seconds(30);

// The emulator on address n with a keyboard "k1", a scanner "s1" and a simple
// serial device "r1".
inline std::unique_ptr<service_emulator::ServiceEmulator> StartService(int n) {
  auto e = service_test::startServiceEmulator(n);
  if (!e) return e;
  e->setDevice("k1", service_emulator::Device{"type_keyboard", 0, 0, ""});
  e->setDevice("s1", service_emulator::Device{"type_scanner", 0, 0, ""});
  e->setDevice("r1", service_emulator::Device{"type_simple_serial", 0, 0, ""});
  return e;
}

inline String Target(int n, const char* id) {
  return String("TCP:" + io_test::address(n) + "[" + id + "]");
}

// How an operation ended: 0, or its HRESULT. Read from the operation rather
// than by catching what get() throws (see the printer tests' ResultOf).
template <class Handle>
int32_t ResultOf(const Handle& operation) {
  try {
    operation.wait();
  } catch (const RuntimeException& refused) {
    return refused.HResult();  // a wait on a thread the operation needs
  }
  return operation.Status() == AsyncStatus::Completed ? 0 : operation.ErrorCode();
}

// The HRESULT a synchronous call failed with; 0 when it succeeded.
template <class F>
int32_t HResultOf(F&& f) {
  try {
    f();
  } catch (const RuntimeException& e) {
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
  bool WaitFor(size_t count, std::chrono::milliseconds limit = kDeadline) const {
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
inline std::shared_ptr<Recorder<ConnectionEvent>> RecordConnectionEvents(IDevice& device) {
  auto events = std::make_shared<Recorder<ConnectionEvent>>();
  device.ConnectionChanged([events](const std::shared_ptr<Object>&,
                                    const std::shared_ptr<const ConnectionChangedEventArgs>& args) {
    events->Add(args->EventType());
  });
  return events;
}

}  // namespace input_test
