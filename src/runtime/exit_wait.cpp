#include "runtime/exit_wait.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "foundation/thread_annotations.h"
#include "runtime/device_frame.h"

namespace tilo2::core::runtime {

namespace {

uint64_t BoundOf(ExitHoldStage stage, uint64_t now) {
  switch (stage) {
    case ExitHoldStage::kTearingDown:
      return now + kExitTeardownMarginMs;
    case ExitHoldStage::kDraining:
      return now + kExitDrainLimitMs;
    case ExitHoldStage::kClosing:
      break;
  }
  return now + kExitCloseMarginMs;
}

class ExitHolds {
 public:
  ExitHolds() {
    platform_mutex_init(&lock_);
    platform_cond_init(&changed_);
  }

  void Add(const void* key) {
    LockGuard guard(lock_);
    if (!guard) return;
    try {
      holds_.push_back(
          {key, ExitHoldStage::kTearingDown, BoundOf(ExitHoldStage::kTearingDown, OsTickMs())});
    } catch (...) {
      // No memory: this teardown goes unheld.
    }
  }

  void SetStage(const void* key, ExitHoldStage stage) {
    LockGuard guard(lock_);
    if (!guard) return;
    const auto it = Find(key);
    if (it == holds_.end()) return;
    it->stage = stage;
    it->boundMs = BoundOf(stage, OsTickMs());
    OsCondSignal(&changed_);
  }

  void Remove(const void* key) {
    LockGuard guard(lock_);
    if (!guard) return;
    const auto it = Find(key);
    if (it == holds_.end()) return;
    holds_.erase(it);
    OsCondSignal(&changed_);
  }

  bool Begun() {
    LockGuard guard(lock_);
    return guard && begun_;
  }

  void Await() {
    LockGuard guard(lock_);
    if (!guard) return;
    begun_ = true;
    for (;;) {
      const uint64_t now = OsTickMs();
      uint64_t nearest = UINT64_MAX;
      for (const Hold& hold : holds_) {
        if (hold.boundMs > now) nearest = std::min(nearest, hold.boundMs);
      }
      if (nearest == UINT64_MAX) break;
      const PlatformTimespec_t until = OsDeadlineAfter(static_cast<uint32_t>(nearest - now));
      platform_cond_timedwait(&changed_, &lock_, &until);
    }
    // The event wakes one waiter: a destructor may wait as well.
    OsCondSignal(&changed_);
  }

 private:
  struct Hold {
    const void* key;
    ExitHoldStage stage;
    uint64_t boundMs;  // the tick past which it no longer keeps the exit
  };

  std::vector<Hold>::iterator Find(const void* key) REQUIRES(lock_) {
    return std::find_if(holds_.begin(), holds_.end(),
                        [key](const Hold& hold) { return hold.key == key; });
  }

  PlatformMutex_t lock_;
  PlatformCond_t changed_ = nullptr;  // a hold changed stage or went
  std::vector<Hold> holds_ GUARDED_BY(lock_);
  bool begun_ GUARDED_BY(lock_) = false;
};

// Made on first use and never destroyed: teardowns on pool workers reach it
// until the process is gone.
ExitHolds& Holds() {
  static auto* holds = new ExitHolds();
  return *holds;
}

// Made when the library is loaded, before the app's statics, so it ends after
// main has returned and after the app's statics have ended.
struct ExitWaiter {
  ExitWaiter() { Holds(); }
  ~ExitWaiter() {
    // exit() called in a handler: a teardown may need this very thread.
    if (!InCoreCallback()) AwaitExitHolds();
  }
  ExitWaiter(const ExitWaiter&) = delete;
  ExitWaiter& operator=(const ExitWaiter&) = delete;
};

const ExitWaiter exitWaiter;

}  // namespace

void HoldExit(const void* key) noexcept { Holds().Add(key); }

void SetExitHoldStage(const void* key, ExitHoldStage stage) noexcept {
  Holds().SetStage(key, stage);
}

void ReleaseExit(const void* key) noexcept { Holds().Remove(key); }

bool ExitWaitBegun() noexcept { return Holds().Begun(); }

void AwaitExitHolds() noexcept { Holds().Await(); }

}  // namespace tilo2::core::runtime
