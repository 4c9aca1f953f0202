#pragma once
// What the normal end of the process (main returns, or exit()) waits for, in
// one step with one order:
// 1. the holds: each job handed to a direct connection, from its call until
//    its result has been reported, and each teardown of an object that still
//    drains or closes such a connection. Each hold keeps the exit only until
//    its own bound, which its taker gives.
// 2. then the debts: writes that helper threads still owe a device service
//    (the closes and "disconnect" of a session the app let go of, closes of
//    objects let go on a silent host). They get
//    the longest wait any debt asked for, counted once, from the first time
//    this step finds a debt.
// A static object of the library runs the step. The library's statics are
// made before the app's (a shared library's initialisers run first), so it
// comes after main has returned and after the app's own statics are gone.
// A finalizer runs it once more after the app's statics have ended (in a
// statically linked program, after the library's as well), for what was taken
// after it: the objects of an app whose statics end after the library's (a
// statically linked library), and an object whose end began only when a
// handler holding its last reference returned.
//
// The holds and debts belong to the threads of the process that took them.
// A forked child has none of those threads: it starts with no hold, no debt,
// and a lock of its own (one held by another thread at the fork stays held
// in the child for good). A refused child (InRefusedChild) takes none
// either: it runs nothing of its own that an exit could wait for, and the
// objects it inherited are the parent's (their end never comes there).
//
// The same fork handler is the one home of "may this forked child use the
// library": every thread, connection and log output the library started
// belongs to the process that started it, so a child of a process that had
// started one of them is refused (InRefusedChild), and so is every child of
// such a child. A child of a process in which the library had started none
// of them is a process like any other. A layer that keeps such things asks
// InRefusedChild() rather than keeping a fork handler of its own, and marks
// each start (MarkLibraryStarted) where it is made.

#include <atomic>
#include <cstdint>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::foundation {

// Holds the exit for `key` until it is released, forMs from now at most.
// Without memory for it the key goes unheld; a key held already only takes
// the new bound. Nothing in a refused child, nor does OweAtExit do anything
// there.
void HoldExit(const void* key, uint64_t forMs) noexcept;
// The hold of `key`, if any, keeps the exit forMs from now at most.
void RenewExitHold(const void* key, uint64_t forMs) noexcept;
void ReleaseExit(const void* key) noexcept;

// A debt of the exit's second step, which it waits for waitMs at most from
// that step's start; settled once written or given up.
void OweAtExit(uint64_t waitMs) noexcept;
void SettleAtExit() noexcept;
int32_t DebtsAtExit() noexcept;
// Waits until no debt is left, limitMs at most.
void AwaitExitDebts(uint64_t limitMs) noexcept;

// The exit's step: the holds, then the debts. Nothing on a thread marked by
// an ExitWaitExemptScope.
void AwaitExit() noexcept;

// A hold for a call that is made often and ends soon on its own (a handler
// the library raises), forMs at most. While no exit has begun, which is
// nearly always, it is counted, with no lock and no clock: the exit, once
// begun, waits until no counted hold is left, forMs at most from its start.
// Taken once the exit has begun, it is a hold of its own (HoldExit) for
// forMs from then. Released when it ends, on the thread that took it; one
// taken before a fork is the parent's, and a child's release leaves it.
class BriefExitHold {
 public:
  BriefExitHold() noexcept = default;
  ~BriefExitHold() {
    if (state_ != State::kNone) Release();
  }
  BriefExitHold(const BriefExitHold&) = delete;
  BriefExitHold& operator=(const BriefExitHold&) = delete;
  // Once; a second Take changes nothing.
  void Take(uint64_t forMs) noexcept;

 private:
  enum class State : uint8_t {
    kNone,     // not taken, or released
    kCounted,  // counted while no exit had begun
    kHeld,     // held as a key of its own (the exit had begun)
  };
  void Release() noexcept;

  uint64_t generation_ = 0;  // the process it was taken in (ProcessGeneration)
  State state_ = State::kNone;
};

// Marks the calling thread as one the holds may need (a thread that reports
// a job's result, or runs a handler): a wait for them there would wait for
// itself, so neither the exit nor a destructor waits on it. Nests.
class ExitWaitExemptScope {
 public:
  ExitWaitExemptScope() noexcept;
  ~ExitWaitExemptScope();
  ExitWaitExemptScope(const ExitWaitExemptScope&) = delete;
  ExitWaitExemptScope& operator=(const ExitWaitExemptScope&) = delete;
};
bool ExitWaitExempt() noexcept;

// Marks the calling thread as running the teardown of an object whose
// destructor waits for it until `deadlineMs` (a tick) and no longer: a wait
// on it for a peer's reply (a device service's close) ends by then, so that
// a peer found silent is taken as silent by the teardowns that follow rather
// than waited for again by each of them. Nests (the innermost holds).
class TeardownWaitScope {
 public:
  explicit TeardownWaitScope(uint64_t deadlineMs) noexcept;
  ~TeardownWaitScope();
  TeardownWaitScope(const TeardownWaitScope&) = delete;
  TeardownWaitScope& operator=(const TeardownWaitScope&) = delete;

 private:
  uint64_t outer_;
};
// A wait of limitMs from now on this thread, cut to end marginMs before the
// teardown's deadline (0 once that is past); limitMs outside a teardown.
int32_t TeardownWaitMs(int32_t limitMs, uint64_t marginMs) noexcept;
// Whether the calling thread runs such a teardown.
bool TeardownRunsHere() noexcept;

// How many forks lie between this process and the one that loaded the
// library: 0 there, 1 in its forked child, 2 in a grandchild. Something made
// under one generation is the process's own only while it stays the same.
uint64_t ProcessGeneration() noexcept;

// Marks this process as one in which the library has started something a
// forked child could not own: a thread, a socket or other connection, a line
// of log output. Called before the start, so a fork right after it sees the
// mark. Nothing the library does when it is loaded calls it.
void MarkLibraryStarted() noexcept;

// Set by the fork handler in a child of a process whose library had started
// something (MarkLibraryStarted), or of a refused child; never cleared. Read
// through InRefusedChild.
extern std::atomic<bool> gRefusedChild;

// True in a forked child that may not use the library: its parent's
// threads, locks held, connections and log output are not the child's. Every
// refusal asks this, once per public entry: an inline read.
inline bool InRefusedChild() noexcept { return gRefusedChild.load(std::memory_order_relaxed); }

}  // namespace tilo2::core::foundation
