#include "foundation/process_exit.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "foundation/thread_annotations.h"
#include "foundation/waiter_events.h"

namespace tilo2::core::foundation {

namespace {

thread_local int exemptDepth = 0;
thread_local uint64_t teardownDeadlineMs = 0;  // 0: no teardown runs here

class ExitRegistry {
 public:
  // `inherited`: the parent's registry, left as it is in a forked child and
  // kept reachable from here (never freed: its lock may be held for good).
  explicit ExitRegistry(ExitRegistry* inherited = nullptr) : inherited_(inherited) {
    platform_mutex_init(&lock_);
  }
  ExitRegistry(const ExitRegistry&) = delete;
  ExitRegistry& operator=(const ExitRegistry&) = delete;

  void Take(const void* key, uint64_t forMs, bool add) {
    LockGuard guard(lock_);
    if (!guard) return;
    const uint64_t bound = OsTickMs() + forMs;
    const auto it = Find(key);
    if (it != holds_.end()) {
      it->boundMs = bound;
    } else if (add) {
      try {
        holds_.push_back({key, bound});
      } catch (...) {
        return;  // no memory: unheld
      }
    } else {
      return;
    }
    WakeLocked();
  }

  void Release(const void* key) {
    LockGuard guard(lock_);
    if (!guard) return;
    const auto it = Find(key);
    if (it == holds_.end()) return;
    *it = holds_.back();
    holds_.pop_back();
    WakeLocked();
  }

  void Owe(uint64_t waitMs) {
    LockGuard guard(lock_);
    if (!guard) return;
    ++debts_;
    debtWaitMs_ = std::max(debtWaitMs_, waitMs);
  }

  void Settle() {
    LockGuard guard(lock_);
    if (!guard || debts_ == 0) return;
    --debts_;
    WakeLocked();
  }

  int32_t Debts() {
    LockGuard guard(lock_);
    return guard ? debts_ : 0;
  }

  // A brief hold while no exit has begun: counted, and true. False once the
  // exit has begun (the caller holds a key of its own then). Sequentially
  // consistent with the exit's begin: either the exit sees the count, or
  // this sees the exit.
  bool CountBrief(uint64_t forMs) {
    for (uint64_t longest = briefWaitMs_.load(std::memory_order_relaxed); longest < forMs;) {
      if (briefWaitMs_.compare_exchange_weak(longest, forMs, std::memory_order_relaxed)) break;
    }
    brief_.fetch_add(1);
    if (!exitBegun_.load()) return true;
    UncountBrief();
    return false;
  }

  // The exit, once begun, hears of the last counted hold's end.
  void UncountBrief() {
    if (brief_.fetch_sub(1) == 1 && exitBegun_.load()) WakeExit();
  }

  // Out of line, as is the key a brief hold takes once the exit has begun
  // (HoldKeyOutOfLine): while it has not, a raise runs the count alone.
  [[gnu::noinline]] void WakeExit() {
    LockGuard guard(lock_);
    if (guard) WakeLocked();
  }

  // The first step: until no hold keeps the exit. From here on a brief hold
  // is held as a key of its own, and those counted before keep the exit
  // until their longest bound has passed, counted once from the first run.
  void AwaitHolds() {
    exitBegun_.store(true);
    LockGuard guard(lock_);
    if (!guard) return;
    if (exitStartMs_ == 0) exitStartMs_ = OsTickMs();
    WaitLocked([this](uint64_t now) REQUIRES(lock_) {
      uint64_t nearest = UINT64_MAX;
      for (const Hold& hold : holds_) {
        if (hold.boundMs > now) nearest = std::min(nearest, hold.boundMs);
      }
      // The count first: a hold it shows asked for its bound before.
      if (brief_.load() > 0) {
        const uint64_t briefEnd = exitStartMs_ + briefWaitMs_.load(std::memory_order_relaxed);
        if (briefEnd > now) nearest = std::min(nearest, briefEnd);
      }
      return nearest;
    });
  }

  // The second step: until no debt is left, limitMs at most; without one,
  // until the debts' own wait has passed, counted once from the first time
  // this step found a debt (the step may run again: AwaitExit).
  void AwaitDebts(const uint64_t* limitMs) {
    LockGuard guard(lock_);
    if (!guard || debts_ == 0) return;
    if (limitMs == nullptr && debtEnd_ == 0) debtEnd_ = OsTickMs() + debtWaitMs_;
    const uint64_t end = limitMs != nullptr ? OsTickMs() + *limitMs : debtEnd_;
    WaitLocked([this, end](uint64_t now)
                   REQUIRES(lock_) { return debts_ > 0 && now < end ? end : UINT64_MAX; });
  }

 private:
  struct Hold {
    const void* key;
    uint64_t boundMs;  // the tick past which it no longer keeps the exit
  };

  std::vector<Hold>::iterator Find(const void* key) REQUIRES(lock_) {
    return std::find_if(holds_.begin(), holds_.end(),
                        [key](const Hold& hold) { return hold.key == key; });
  }

  void WakeLocked() REQUIRES(lock_) { waiters_.SetAll(); }

  // Waits on an event of its own (an event wakes one waiter, and a
  // destructor may wait beside the exit) until nextBound(now) says nothing
  // is left to wait for (UINT64_MAX); else until that tick or a change.
  template <class NextBound>
  void WaitLocked(const NextBound& nextBound) REQUIRES(lock_) {
    PlatformCond_t event = nullptr;
    if (!waiters_.Join(&event)) return;
    for (;;) {
      const uint64_t now = OsTickMs();
      const uint64_t until = nextBound(now);
      if (until == UINT64_MAX) break;
      const PlatformTimespec_t deadline =
          OsDeadlineAfter(static_cast<uint32_t>(std::min<uint64_t>(until - now, UINT32_MAX)));
      platform_cond_timedwait(&event, &lock_, &deadline);
    }
    waiters_.Leave(&event);
  }

  [[maybe_unused]] ExitRegistry* const inherited_;
  PlatformMutex_t lock_;
  std::vector<Hold> holds_ GUARDED_BY(lock_);
  int32_t debts_ GUARDED_BY(lock_) = 0;
  uint64_t debtWaitMs_ GUARDED_BY(lock_) = 0;  // the longest wait a debt asked for
  uint64_t debtEnd_ GUARDED_BY(lock_) = 0;     // the tick the debts' wait ends; 0: not begun
  WaiterEvents waiters_ GUARDED_BY(lock_);
  // The brief holds counted while no exit had begun, and the longest bound
  // one asked for; touched without the lock, so that a raise costs no more
  // than these atomics.
  std::atomic<int32_t> brief_{0};
  std::atomic<uint64_t> briefWaitMs_{0};
  std::atomic<bool> exitBegun_{false};          // set by the exit's first run, never cleared
  uint64_t exitStartMs_ GUARDED_BY(lock_) = 0;  // the tick of that run; 0: not begun
};

std::atomic<ExitRegistry*> registry{nullptr};

// Counted by the fork handler below; see ProcessGeneration.
std::atomic<uint64_t> generation{0};

// Whether the library has started something in this process (see
// MarkLibraryStarted); cleared in a child, which has started nothing yet.
std::atomic<bool> started{false};

// A forked child: the parent's holds and debts, and its lock, are not the
// child's. The old registry is left as it is (its lock may be held for good),
// reachable from the child's own (no leak at the child's end).
// Refused when its parent was, or had started something; else it starts
// afresh, as a process of its own.
// Only atomics and an allocation: a child that only exec()s pays no more.
void FreshInChild() {
  generation.fetch_add(1, std::memory_order_relaxed);
  if (started.exchange(false, std::memory_order_relaxed)) {
    gRefusedChild.store(true, std::memory_order_relaxed);
  }
  registry.store(new (std::nothrow) ExitRegistry(registry.load()));
}

// Made on first use and never destroyed: threads reach it until the process
// is gone.
ExitRegistry* Registry() {
  static const bool made = [] {
    registry.store(new ExitRegistry());
    pthread_atfork(nullptr, nullptr, &FreshInChild);
    return true;
  }();
  static_cast<void>(made);
  return registry.load();
}

// The registry a hold or a debt goes to; none in a refused child, which has
// nothing of its own for the exit to wait for: an object it inherited is
// the parent's, and its end, held for there, would never come.
ExitRegistry* HoldingRegistry() { return InRefusedChild() ? nullptr : Registry(); }

// A brief hold taken once the exit has begun: apart, so that the count a
// raise runs while it has not stays short.
[[gnu::noinline]] void HoldKeyOutOfLine(const void* key, uint64_t forMs) { HoldExit(key, forMs); }

// Made when the library is loaded, before the app's statics, so it ends
// after main has returned and after the app's statics have ended.
struct ExitWaiter {
  ExitWaiter() { Registry(); }
  ~ExitWaiter() { AwaitExit(); }
  ExitWaiter(const ExitWaiter&) = delete;
  ExitWaiter& operator=(const ExitWaiter&) = delete;
};

// The library's one exit-time destructor (the analysis build rejects every
// other: -Wexit-time-destructors): see the rule below.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wexit-time-destructors"
#endif
const ExitWaiter exitWaiter;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// The step once more, after the app's statics have ended: where the
// library's statics end first (a statically linked library), an app's object
// that ends after them takes its holds and debts after the step above; so
// does one whose last reference a handler held as main returned (its end
// starts when the handler returns). A finalizer runs after every static
// destructor of the program it is linked into, and a shared library's after
// those of the program that loaded it.
// So nothing the wait, or a thread it waits for, may reach is ever destroyed:
// every other static of the library is trivially destructible, or made with
// new and never deleted. In a static link the wait runs after the library's
// own statics have ended, and a job's reopen or a let-go's disconnect would
// read and write a destroyed one while the process ends.
[[gnu::destructor]] void AwaitExitLast() { AwaitExit(); }

}  // namespace

std::atomic<bool> gRefusedChild{false};

void HoldExit(const void* key, uint64_t forMs) noexcept {
  if (ExitRegistry* r = HoldingRegistry()) r->Take(key, forMs, true);
}

void RenewExitHold(const void* key, uint64_t forMs) noexcept {
  if (ExitRegistry* r = HoldingRegistry()) r->Take(key, forMs, false);
}

void ReleaseExit(const void* key) noexcept {
  if (ExitRegistry* r = Registry()) r->Release(key);
}

void OweAtExit(uint64_t waitMs) noexcept {
  if (ExitRegistry* r = HoldingRegistry()) r->Owe(waitMs);
}

void SettleAtExit() noexcept {
  if (ExitRegistry* r = Registry()) r->Settle();
}

int32_t DebtsAtExit() noexcept {
  ExitRegistry* r = Registry();
  return r != nullptr ? r->Debts() : 0;
}

void AwaitExitDebts(uint64_t limitMs) noexcept {
  if (ExitRegistry* r = Registry()) r->AwaitDebts(&limitMs);
}

void AwaitExit() noexcept {
  if (ExitWaitExempt()) return;
  ExitRegistry* r = Registry();
  if (r == nullptr) return;
  r->AwaitHolds();
  r->AwaitDebts(nullptr);
}

void BriefExitHold::Take(uint64_t forMs) noexcept {
  ExitRegistry* r = HoldingRegistry();
  if (r == nullptr || state_ != State::kNone) return;
  generation_ = generation.load(std::memory_order_relaxed);
  if (r->CountBrief(forMs)) {
    state_ = State::kCounted;
  } else {
    HoldKeyOutOfLine(this, forMs);
    state_ = State::kHeld;
  }
}

void BriefExitHold::Release() noexcept {
  const State taken = std::exchange(state_, State::kNone);
  // Taken in the parent: the child's registry is another one.
  if (generation_ != generation.load(std::memory_order_relaxed)) return;
  if (taken == State::kHeld) {
    ReleaseExit(this);
  } else if (ExitRegistry* r = Registry()) {
    r->UncountBrief();
  }
}

ExitWaitExemptScope::ExitWaitExemptScope() noexcept { ++exemptDepth; }

ExitWaitExemptScope::~ExitWaitExemptScope() { --exemptDepth; }

bool ExitWaitExempt() noexcept { return exemptDepth > 0; }

TeardownWaitScope::TeardownWaitScope(uint64_t deadlineMs) noexcept : outer_(teardownDeadlineMs) {
  teardownDeadlineMs = deadlineMs;
}

TeardownWaitScope::~TeardownWaitScope() { teardownDeadlineMs = outer_; }

int32_t TeardownWaitMs(int32_t limitMs, uint64_t marginMs) noexcept {
  if (teardownDeadlineMs == 0) return limitMs;
  const uint64_t now = OsTickMs();
  const uint64_t end = teardownDeadlineMs > marginMs ? teardownDeadlineMs - marginMs : 0;
  const uint64_t left = end > now ? end - now : 0;
  return static_cast<int32_t>(
      std::min<uint64_t>(left, static_cast<uint64_t>(std::max(limitMs, 0))));
}

bool TeardownRunsHere() noexcept { return teardownDeadlineMs != 0; }

uint64_t ProcessGeneration() noexcept {
  Registry();  // the fork handler is in place before the first answer
  return generation.load(std::memory_order_relaxed);
}

void MarkLibraryStarted() noexcept {
  // The fork handler is in place before anything a child could inherit
  // exists (an app's static may start something before the exit waiter is
  // made); until then no child could have been refused.
  Registry();
  started.store(true, std::memory_order_relaxed);
}

}  // namespace tilo2::core::foundation
