#pragma once
// The inside of a CommBox: its device kind for the device frame, the tables
// that match the service's answers to the waiting sends and history
// requests, its state, the callbacks it stores in its record, and the log
// names of its members.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/commbox_module.h"
#include "foundation/layer_namespaces.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "foundation/thread_annotations.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/callback_code.h"
#include "orvik/tilo2/commbox.h"
#include "orvik/tilo2/event.h"
#include "runtime/device_frame.h"
#include "runtime/enum_info.h"

// EnumInfo is the runtime layer's trait; its specializations live beside it.
namespace tilo2::core::runtime {

TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::CommBox::Connection,
                       "Orvik.Tilo.Tilo2.CommBox.Connection", TILO2_COMMBOX_CONNECTION_LIST);
}  // namespace tilo2::core::runtime

namespace tilo2::core::api {

// "Orvik::Tilo::Tilo2::CommBox::CommBox::" + member, as the log names it.
#define TILO2_COMMBOX_NAME(member) "Orvik::Tilo::Tilo2::CommBox::CommBox::" member

// What the device frame takes from a CommBox; the rest is its default
// (runtime/device_kind.h).
struct CommBoxKind {
  using Record = TdcCommBox_t;
  using Device = ::Orvik::Tilo::Tilo2::CommBox::CommBox;
  using Access = ::Orvik::Tilo::Tilo2::detail::CommBoxAccess;
  static constexpr char kLogPrefix[] = TILO2_COMMBOX_NAME("");
  static constexpr char kClassName[] = "CommBox";
  static constexpr auto Register = &TdcRegisterCommBox;
  static constexpr auto Disconnect = &TdcDisconnectCommBox;
  static constexpr auto Free = &TdcDestroyCommBox;
  static constexpr auto ReadConnection = &ReadCommBoxConnection;
  static void StoreCallbacks(TdcCommBox_t& record, void* userData);
};

using CommBoxFrame = DeviceFrame<CommBoxKind>;

// How long a send or history request waits for its answer.
inline constexpr int32_t kCommBoxReplyWaitMs = 30000;

// One request waiting for the service's answer. Its outcome is written once,
// under its table's lock; the event wakes the waiter.
template <class Result>
struct CommBoxPending {
  CommBoxPending() { platform_cond_init(&event); }
  ~CommBoxPending() { platform_cond_destroy(&event); }
  CommBoxPending(const CommBoxPending&) = delete;
  CommBoxPending& operator=(const CommBoxPending&) = delete;

  PlatformCond_t event = nullptr;
  // Guarded by the lock of the table the request was made in.
  bool answered = false;
  // Preset: a request that ends without its answer has failed.
  ::Orvik::Tilo::Tilo2::CallbackCode code = ::Orvik::Tilo::Tilo2::CallbackCode::ErrorFailure;
  std::shared_ptr<const Result> result;
};

// The requests of one kind (sends, or history requests) waiting on one
// object, by the sequence number the core sent them with.
//
// The lock is not held across the core's send: that call may wait for the
// record's operation (behind a disconnect that waits for the receive thread),
// while the receive thread, answering another request, would wait for this
// lock. An answer that comes before its request is entered is kept as early
// while any request is between its send and its entry, and claimed there.
template <class Result>
class CommBoxRequestTable {
 public:
  using Pending = CommBoxPending<Result>;

  CommBoxRequestTable() { platform_mutex_init(&lock_); }
  ~CommBoxRequestTable() { platform_mutex_destroy(&lock_); }
  CommBoxRequestTable(const CommBoxRequestTable&) = delete;
  CommBoxRequestTable& operator=(const CommBoxRequestTable&) = delete;

  // Before the core's send: answers from now on may be early ones. Returns
  // the generation that EndSend is given.
  uint64_t BeginSend() {
    LockGuard guard(lock_);
    ++sending_;
    return generation_;
  }

  // After the core's send: undoes BeginSend, entering `pending` under
  // `sequence` when sent (taking an answer that came early). A FailAll since
  // BeginSend fails it at once: the box was left under it.
  void EndSend(uint64_t generation, bool sent, int32_t sequence,
               const std::shared_ptr<Pending>& pending) {
    bool wake = false;
    {
      LockGuard guard(lock_);
      if (sent) {
        auto found = early_.find(sequence);
        if (generation != generation_) {
          pending->answered = true;
          wake = true;
        } else if (found != early_.end()) {
          pending->answered = true;
          pending->code = found->second.code;
          pending->result = std::move(found->second.result);
          early_.erase(found);
          wake = true;
        } else {
          entries_[sequence] = pending;
        }
      }
      if (--sending_ == 0) early_.clear();
    }
    if (wake) OsCondSignal(&pending->event);
  }

  // The answer to `sequence`: stored into its request, which is returned for
  // the caller to wake; null when no request waits for it (kept as early
  // while a request is being sent).
  std::shared_ptr<Pending> Answer(int32_t sequence, ::Orvik::Tilo::Tilo2::CallbackCode code,
                                  std::shared_ptr<const Result> result) {
    LockGuard guard(lock_);
    auto found = entries_.find(sequence);
    if (found == entries_.end() || found->second->answered) {
      if (found == entries_.end() && sending_ > 0) early_[sequence] = {code, std::move(result)};
      return nullptr;
    }
    std::shared_ptr<Pending> pending = found->second;
    pending->answered = true;
    pending->code = code;
    pending->result = std::move(result);
    return pending;
  }

  // Waits up to `milliseconds` for the answer, then removes the request
  // (only its own entry: after a reconnect a new request may reuse the
  // number) and gives its outcome.
  std::pair<::Orvik::Tilo::Tilo2::CallbackCode, std::shared_ptr<const Result>> Wait(
      int32_t sequence, const std::shared_ptr<Pending>& pending, int32_t milliseconds) {
    OsCondWaitMs(&pending->event, milliseconds);
    LockGuard guard(lock_);
    auto found = entries_.find(sequence);
    if (found != entries_.end() && found->second == pending) entries_.erase(found);
    // Whatever came first, answer or limit, is the request's one outcome.
    pending->answered = true;
    return {pending->code, pending->result};
  }

  // Ends every waiting request with its preset failure; their late answers
  // find no entry.
  void FailAll() {
    std::vector<std::shared_ptr<Pending>> failed;
    {
      LockGuard guard(lock_);
      for (auto& [sequence, pending] : entries_) {
        if (pending->answered) continue;
        pending->answered = true;
        failed.push_back(pending);
      }
      entries_.clear();
      early_.clear();
      ++generation_;
    }
    for (const auto& pending : failed) OsCondSignal(&pending->event);
  }

  // Tests: whether an early answer to `sequence` is kept.
  bool HasEarly(int32_t sequence) {
    LockGuard guard(lock_);
    return early_.count(sequence) != 0;
  }
  // Tests: the requests entered and not yet removed.
  size_t Waiting() {
    LockGuard guard(lock_);
    return entries_.size();
  }

 private:
  struct Early {
    ::Orvik::Tilo::Tilo2::CallbackCode code;
    std::shared_ptr<const Result> result;
  };

  PlatformMutex_t lock_;
  std::map<int32_t, std::shared_ptr<Pending>> entries_ GUARDED_BY(lock_);
  std::map<int32_t, Early> early_ GUARDED_BY(lock_);
  int sending_ GUARDED_BY(lock_) = 0;
  uint64_t generation_ GUARDED_BY(lock_) = 0;
};

// The record's callbacks (the connection callback forwards to the frame's),
// on the device service's receive thread or a disconnecting worker.
void CommBoxOnReceiveEvent(void* record, TdcCommBoxMessage_t* message, void* userData) noexcept;
void CommBoxOnCommHistory(void* record, int32_t code, TdcCommBoxMessage_t* messages, int32_t count,
                          int32_t sequence, void* userData) noexcept;
void CommBoxOnSendMessage(void* record, int32_t code, int32_t count, int32_t sequence,
                          void* userData) noexcept;

// The factory of "Orvik.Tilo.Tilo2.CommBox.CommBox" for the activation table.
::Orvik::Tilo::Tilo2::IActivationFactory* MakeCommBoxFactory();

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::CommBox {

struct CommBox::State {
  // The request tables, shared with the requests waiting for their answers:
  // those hold them, not the object, so a box the app releases meanwhile is
  // left at once.
  struct Requests {
    ::tilo2::core::CommBoxRequestTable<CommHistory> history;
    ::tilo2::core::CommBoxRequestTable<SendMessageResult> sends;
  };
  // Ends every request still waiting; destroyed after the frame, once the
  // box is left: no answer reaches them any more.
  struct EndRequests {
    std::shared_ptr<Requests> requests;
    ~EndRequests() {
      requests->sends.FailAll();
      requests->history.FailAll();
    }
  };

  // Torn down in the reverse order: the frame (disconnect, free the record),
  // then the waiting requests' end, the tables' share and the event source.
  Event<CommBox, ReceivedEventArgs> received;
  std::shared_ptr<Requests> requests = std::make_shared<Requests>();
  ::tilo2::core::CommBoxRequestTable<CommHistory>& history = requests->history;
  ::tilo2::core::CommBoxRequestTable<SendMessageResult>& sends = requests->sends;
  // Tests: called on the worker between a request's send and its entry, with
  // its sequence number; and a shorter wait for an answer.
  std::function<void(int32_t sequence)> afterSend;
  std::atomic<int32_t> replyWaitMs{::tilo2::core::kCommBoxReplyWaitMs};
  EndRequests endRequests{requests};
  ::tilo2::core::CommBoxFrame frame;
};

}  // namespace Orvik::Tilo::Tilo2::CommBox

namespace Orvik::Tilo::Tilo2::detail {

struct CommBoxAccess {
  using CommBox = ::Orvik::Tilo::Tilo2::CommBox::CommBox;
  static CommBox::State& StateOf(CommBox& device) { return *device.state_; }
  // The record, for tests; null after teardown.
  static ::tilo2::core::TdcCommBox_t* Record(const CommBox& device) {
    return device.state_->frame.Handle();
  }
};

}  // namespace Orvik::Tilo::Tilo2::detail
