#include "runtime/device_frame.h"

#include <condition_variable>
#include <mutex>

#include "foundation/platform.h"
#include "foundation/process_exit.h"
#include "runtime/exit_wait.h"
#include "runtime/thread_pool.h"

namespace tilo2::core::runtime {

namespace {

// How many core callback frames this thread is inside.
thread_local int coreCallbackDepth = 0;

// True while this pool worker destroys an object handed over by DeleteDevice:
// no app thread waits for it, so its teardown runs right here.
thread_local bool destroyingForCallback = false;

// The key of an object's end among the exit's holds. It is odd, so that it
// never meets its record's own hold.
const void* EndKey(const ::Orvik::Tilo::Tilo2::Object* device) {
  return reinterpret_cast<const char*>(device) + 1;
}

}  // namespace

bool InCoreCallback() noexcept { return coreCallbackDepth > 0; }

CoreCallbackScope::CoreCallbackScope() noexcept { ++coreCallbackDepth; }

CoreCallbackScope::~CoreCallbackScope() { --coreCallbackDepth; }

void HoldObjectEndExit(const ::Orvik::Tilo::Tilo2::Object* device) noexcept {
  if (device != nullptr) HoldTeardownExit(EndKey(device));
}

void DeleteDevice(const ::Orvik::Tilo::Tilo2::Object* device) noexcept {
  if (device == nullptr) return;
  const void* key = EndKey(device);
  if (!InCoreCallback()) {
    delete device;
    ReleaseExit(key);
    return;
  }
  // The process may end before the worker runs: the teardown (and the jobs it
  // may drain) holds the exit from here on, for a full bound again.
  HoldTeardownExit(key);
  try {
    PoolSubmit([device, key] {
      {
        // The process's exit, if it has begun, waits for this key: the
        // destructor must not wait for the exit in turn (for its own key).
        const ExitWaitExemptScope exempt;
        destroyingForCallback = true;
        delete device;
        destroyingForCallback = false;
      }
      ReleaseExit(key);
    });
  } catch (...) {
    // No worker exists and none can start; see the declaration.
    ReleaseExit(key);
  }
}

void RunTeardown(void (*teardown)(void*), void* record) noexcept {
  if (destroyingForCallback) {
    teardown(record);
    return;
  }
  struct Done {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  };
  std::shared_ptr<Done> state;
  // The waits for a device service's replies in it end before this one does.
  const uint64_t deadline = OsTickMs() + static_cast<uint64_t>(kTeardownWait.count());
  try {
    state = std::make_shared<Done>();
    PoolSubmit([state, teardown, record, deadline] {
      {
        const TeardownWaitScope bounded(deadline);
        teardown(record);
      }
      {
        std::lock_guard guard(state->lock);
        state->done = true;
      }
      state->changed.notify_all();
    });
  } catch (...) {
    // No worker exists and none can start: here, whatever it takes.
    teardown(record);
    return;
  }
  std::unique_lock guard(state->lock);
  state->changed.wait_for(guard, kTeardownWait, [&] { return state->done; });
}

}  // namespace tilo2::core::runtime

namespace Orvik::Tilo::Tilo2 {

IDevice::~IDevice() = default;

ConnectionChangedEventArgs::ConnectionChangedEventArgs(ConnectionEvent eventType)
    : eventType_(eventType) {}

ConnectionChangedEventArgs::~ConnectionChangedEventArgs() = default;

String ConnectionChangedEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.ConnectionChangedEventArgs";
}

}  // namespace Orvik::Tilo::Tilo2
