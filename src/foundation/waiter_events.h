#pragma once
// The events of the threads that wait for one thing to change. An event
// wakes one waiter, so each waiter has one of its own: made and listed on its
// first wait, set with all the others by whoever changes the thing, taken
// off and destroyed at the waiter's end. The list is under its owner's lock,
// which every call below needs.

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "foundation/layer_namespaces.h"
#include "foundation/platform.h"

namespace tilo2::core::foundation {

class WaiterEvents {
 public:
  // Sets every listed event: each waiter looks again.
  void SetAll() {
    for (PlatformCond_t& event : events_) OsCondSignal(&event);
  }
  // Lists *event, made here when it is null; false when none could be made or
  // there was no room (*event is null then).
  bool Join(PlatformCond_t* event) {
    if (*event != nullptr) return true;
    platform_cond_init(event);
    if (*event == nullptr) return false;
    try {
      events_.push_back(*event);
    } catch (const std::bad_alloc&) {
      platform_cond_destroy(event);
      return false;
    }
    return true;
  }
  // Takes the event off the list and destroys it; a null one was never listed.
  void Leave(PlatformCond_t* event) {
    if (*event == nullptr) return;
    events_.erase(std::remove(events_.begin(), events_.end(), *event), events_.end());
    platform_cond_destroy(event);
  }

 private:
  std::vector<PlatformCond_t> events_;
};

// A waiter's own event on a WaiterEvents list, from its first wait to its
// end; the subclass says which list and lock, and leaves the list in its
// destructor when Listed.
class ListedEvent {
 public:
  ListedEvent() = default;
  ListedEvent(const ListedEvent&) = delete;
  ListedEvent& operator=(const ListedEvent&) = delete;
  // Until the event is set (a set kept from before the wait ends it at once)
  // or end, without the list's lock.
  void Wait(uint64_t end) {
    const uint64_t now = OsTickMs();
    if (now < end) {
      OsCondWaitMs(&event_, static_cast<int>(std::min<uint64_t>(end - now, INT32_MAX)));
    }
  }

 protected:
  ~ListedEvent() {
    if (event_ != nullptr) platform_cond_destroy(&event_);
  }
  bool Listed() const { return event_ != nullptr; }
  // Under the list's lock: lists the event once.
  bool JoinList(WaiterEvents& list) { return list.Join(&event_); }
  // Under the list's lock.
  void LeaveList(WaiterEvents& list) { list.Leave(&event_); }

 private:
  PlatformCond_t event_ = nullptr;
};

}  // namespace tilo2::core::foundation
