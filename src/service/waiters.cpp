#include "service/waiters.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "foundation/process_exit.h"
#include "service/host_connection.h"
#include "service/reply_codes.h"

namespace tilo2::core::service {

namespace {

enum Family : int {
  kConnect,
  kOpenDevice,
  kCloseDevice,
  kClearBuffer,
  kOpenBox,
  kWaitInsertion,
  kCloseBox,
  kFamilies,
};

constexpr int32_t kTimedOut = kClientErrTimeout;
// What a teardown's close leaves of its destructor's wait: the let-go of the
// device and of the host after it.
constexpr uint64_t kTeardownCloseMarginMs = 200;
// The link went while the request was sent or its reply awaited.
constexpr int32_t kLinkLost = kClientErrNotConnected;

// Whether a waiter's result came from the host: anything but the wait's own
// timeout and the link's loss is the service's answer.
bool AnsweredByHost(int32_t result) { return result != kTimedOut && result != kLinkLost; }

// One blocked call. Shared between the waiting thread and the callback that
// takes it off its list, so neither frees it under the other.
struct Waiter {
  const void* key = nullptr;     // connection, or handle for the hybrid families
  std::string text;              // host or device id
  const void* object = nullptr;  // handle (close device), entry
  int32_t sequence = 0;          // message-box request
  int32_t result = 0;
  void* answer = nullptr;  // handle or entry handed back by the reply
  bool done = false;       // under lock
  PlatformMutex_t lock{};
  PlatformCond_t event = nullptr;

  Waiter() {
    platform_mutex_init(&lock);
    platform_cond_init(&event);
  }
  ~Waiter() {
    platform_cond_destroy(&event);
    platform_mutex_destroy(&lock);
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
};
using WaiterRef = std::shared_ptr<Waiter>;

struct WaiterList {
  PlatformMutex_t lock = TILO2_MUTEX_STATIC_INITIALIZER;
  std::vector<WaiterRef> nodes;
};

WaiterList& List(Family family) {
  static auto* lists = new WaiterList[kFamilies];
  return lists[family];
}

// A new waiter, or null (with *result kClientErrMemory or kClientErrFailure) when
// it cannot be made.
WaiterRef NewWaiter(int* result) {
  WaiterRef waiter;
  try {
    waiter = std::make_shared<Waiter>();
  } catch (const std::bad_alloc&) {
    *result = 12;
    return nullptr;
  }
  if (waiter->event == nullptr) {
    *result = 255;
    return nullptr;
  }
  return waiter;
}

// Appends; kClientErrMemory when the node cannot be stored (a waiter that is not
// on its list could never be woken, so nothing is sent then).
int Register(Family family, const WaiterRef& waiter) {
  WaiterList& list = List(family);
  LockGuard guard(list.lock);
  if (!guard) return kClientErrFailure;
  try {
    list.nodes.push_back(waiter);
  } catch (const std::bad_alloc&) {
    return 12;
  }
  return 0;
}

// Unlinks this waiter; false when a callback took it first.
bool Remove(Family family, const WaiterRef& waiter) {
  WaiterList& list = List(family);
  LockGuard guard(list.lock);
  auto it = std::find(list.nodes.begin(), list.nodes.end(), waiter);
  if (it == list.nodes.end()) return false;
  list.nodes.erase(it);
  return true;
}

// Takes the first waiter whose keys match.
template <class Match>
WaiterRef Take(Family family, Match&& match) {
  WaiterList& list = List(family);
  LockGuard guard(list.lock);
  for (auto it = list.nodes.begin(); it != list.nodes.end(); ++it) {
    if (!match(**it)) continue;
    WaiterRef waiter = *it;
    list.nodes.erase(it);
    return waiter;
  }
  return nullptr;
}

void Complete(const WaiterRef& waiter, int32_t result, void* answer) {
  if (waiter == nullptr) return;
  LockGuard guard(waiter->lock);
  waiter->result = result;
  waiter->answer = answer;
  waiter->done = true;
  OsCondSignal(&waiter->event);
}

// Sleeps until the reply or the bound. The event is auto-reset and stays set,
// so a reply that came before the wait is not lost. 3 when the bound passed
// first (the waiter has then left its list).
int32_t Wait(Family family, const WaiterRef& waiter, int32_t boundMs, void** answer = nullptr) {
  // The tick counts whole milliseconds and the call began up to one past it:
  // one more keeps the wait from ending before its bound.
  const uint64_t end = OsTickMs() + static_cast<uint64_t>(std::max(boundMs, 0)) + 1u;
  for (;;) {
    {
      LockGuard guard(waiter->lock);
      if (waiter->done) {
        if (answer != nullptr) *answer = waiter->answer;
        return waiter->result;
      }
    }
    const uint64_t now = OsTickMs();
    if (now >= end) {
      if (Remove(family, waiter)) return kTimedOut;
      // A callback holds it and is about to complete it.
      OsCondWaitMs(&waiter->event, -1);
      continue;
    }
    OsCondWaitMs(&waiter->event, static_cast<int>(end - now));
  }
}

int32_t BoundWithTimeout(int32_t timeoutMs) {
  const int64_t bound = static_cast<int64_t>(ReplyBoundMs()) + std::max(timeoutMs, 0);
  return static_cast<int32_t>(std::min<int64_t>(bound, INT32_MAX));
}

}  // namespace

// ---- Connect --------------------------------------------------------------------------

namespace {

// Connects a new connection of the host and waits for it within timeoutMs
// (from start). *hostBusy when another connection of the host began meanwhile
// (nothing is left of this one then).
int ConnectNew(const char* host, int32_t useTls, TdevConnection_t** out, int32_t timeoutMs,
               uint64_t start, bool* hostBusy) {
  TdevConnection_t* connection = nullptr;
  int result = TdevCreateConnection(&connection);
  if (result != 0) return result;
  // The caller's use is counted from the start: a connection that another
  // caller finds connected in the meantime is never disconnected under it.
  AddConnectionUser(connection);

  WaiterRef waiter = NewWaiter(&result);
  if (waiter != nullptr) {
    waiter->key = connection;
    waiter->text = host;
    result = Register(kConnect, waiter);
  }
  if (result == 0) {
    const int32_t limit = timeoutMs == -2 ? 15000 : timeoutMs;
    const auto before = static_cast<int32_t>(std::min<uint64_t>(OsTickMs() - start, INT32_MAX));
    result = ConnectOrShare(connection, host, useTls, std::max(limit - before, 1000), hostBusy);
    if (result != 0) {
      Remove(kConnect, waiter);
    } else {
      // The channel gives its own verdict (refused, timed out) when the
      // timeout ends; a short grace lets that verdict through, and keeps the
      // whole connect within half a second of the caller's limit. The time
      // the connect waited for a closing connection of the host is spent.
      const auto spent = static_cast<int32_t>(std::min<uint64_t>(OsTickMs() - start, INT32_MAX));
      result = Wait(kConnect, waiter, std::max(limit - spent, 0) + kConnectGraceMs);
    }
  }
  if (result != 0) {
    TdevDestroyConnection(connection);
    return result;
  }
  *out = connection;
  return 0;
}

}  // namespace

int TdevConnectSync(TdcBackendEnv_t*, const char* host, int32_t useTls, TdevConnection_t** out,
                    int32_t timeoutMs) {
  if (host == nullptr || out == nullptr) return kClientErrParam;
  if (TdevConnection_t* shared = TakeConnectedUser(host)) {
    *out = shared;
    return 0;
  }
  if (timeoutMs != -2 && (timeoutMs < 1000 || timeoutMs > 300000)) return kClientErrParam;
  const uint64_t start = OsTickMs();
  const uint64_t end = start + static_cast<uint64_t>(timeoutMs == -2 ? 15000 : timeoutMs);
  // Connects that meet on one host share its connect: each waits within its
  // own limit for the host's link, then takes it as a user (and opens its own
  // devices on it).
  for (;;) {
    ConnectionRef pending;
    if (TdevConnection_t* shared = TakeConnectedUser(host, &pending)) {
      *out = shared;
      return 0;
    }
    if (pending != nullptr) {
      if (!WaitHostConnection(pending.get(), end) && OsTickMs() >= end) return kClientErrTimeout;
      continue;
    }
    bool hostBusy = false;
    const int result = ConnectNew(host, useTls, out, timeoutMs, start, &hostBusy);
    if (!hostBusy) return result;
    // Another connect of the host began meanwhile: it is shared.
    if (OsTickMs() >= end) return kClientErrTimeout;
  }
}

void TdevOnConnectReply(TdevConnection_t* connection, const char* host, int32_t result) {
  const std::string text = host != nullptr ? host : "";
  Complete(Take(kConnect, [&](const Waiter& w) { return w.key == connection && w.text == text; }),
           result, connection);
}

// ---- Devices ---------------------------------------------------------------------------

int TdevOpenDeviceSync(TdcBackendEnv_t*, TdevConnection_t* connection, const char* deviceId,
                       int32_t type, void** outHandle, int32_t boundMs) {
  if (connection == nullptr || deviceId == nullptr || outHandle == nullptr ||
      *outHandle != nullptr) {
    return kClientErrParam;
  }
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  if (TdevFindDriverHandle(connection, deviceId) != nullptr) return 8;
  int result = 0;
  WaiterRef waiter = NewWaiter(&result);
  if (waiter == nullptr) return result;
  waiter->key = connection;
  waiter->text = deviceId;
  if ((result = Register(kOpenDevice, waiter)) != 0) return result;
  const uint64_t heardAtSend = HeardMark(connection);
  result = TdevOpenDevice(connection, deviceId, type);
  if (result != 0) {
    Remove(kOpenDevice, waiter);
    return result;
  }
  // This open's handle (gone already when a failure reply was quicker).
  const std::shared_ptr<HandleBase> mine = TdevFindDriverHandle(connection, deviceId);
  void* handle = nullptr;
  result = Wait(kOpenDevice, waiter, boundMs < 0 ? ReplyBoundMs() : boundMs, &handle);
  if (result == kTimedOut && handle == nullptr) {
    // Given up: the handle goes, and a late reply changes nothing.
    if (mine != nullptr) AbandonOpenDevice(connection, mine.get());
    MarkUnanswered(connection, heardAtSend);
    return result;
  }
  if (AnsweredByHost(result)) HostAnswered(connection);
  if (result == 0) *outHandle = handle;
  return result;
}

void TdevOnOpenDeviceReply(TdevConnection_t* connection, void* handle, const char*,
                           const char* deviceId, int32_t, int32_t result) {
  const std::string text = deviceId != nullptr ? deviceId : "";
  Complete(
      Take(kOpenDevice, [&](const Waiter& w) { return w.key == connection && w.text == text; }),
      result, handle);
}

int TdevCloseDeviceSync(TdcBackendEnv_t*, TdevConnection_t* connection, void* handle) {
  if (connection == nullptr || handle == nullptr) return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  // A silent host is not waited for again: the device is let go at once,
  // its close owed and written by a thread of its own, which the end of the
  // process waits for (an object of the session may live on past it).
  if (HostSilent(connection) && MayGoOut(connection, Outgoing::kClose) &&
      GiveUpCloseDevice(connection, handle, false)) {
    KickOwedCloses(connection);
    return 0;
  }
  int result = 0;
  WaiterRef waiter = NewWaiter(&result);
  if (waiter == nullptr) return result;
  waiter->key = connection;
  waiter->object = handle;
  if ((result = Register(kCloseDevice, waiter)) != 0) return result;
  // The whole close keeps the reply bound: a send under way on a full socket
  // holds the send lock, which is waited for within it. A teardown's close
  // ends before its destructor stops waiting for it: the host found silent
  // then is silent for the teardowns after it, which let go at once.
  const int32_t bound = TeardownWaitMs(ReplyBoundMs(), kTeardownCloseMarginMs);
  const uint64_t heardAtSend = HeardMark(connection);
  const uint64_t end = OsTickMs() + static_cast<uint64_t>(bound);
  result = CloseDeviceWithin(connection, handle, bound);
  if (result != 0) {
    Remove(kCloseDevice, waiter);
    // Nothing went out: no link (one being re-established or failing under
    // the send), a send lock still held at the bound, or a send that timed
    // out on a full socket.
    // The device is let go here all the same; its close is owed to the
    // service once the link serves again.
    if (result == kLinkLost || result == kClientErrBusy || result == kTimedOut) {
      if (!GiveUpCloseDevice(connection, handle, false)) return 11;  // gone with a clean-up
      if (result != kLinkLost) {
        MarkUnanswered(connection, heardAtSend);
      } else if (MayGoOut(connection, Outgoing::kOwedClose)) {
        // A link back meanwhile did not see it owed.
        SendOwedCloses(connection, SendTurnWaitMs(-1));
      }
      return 0;
    }
  } else {
    const uint64_t now = OsTickMs();
    result = Wait(kCloseDevice, waiter, now >= end ? 0 : static_cast<int32_t>(end - now));
    // Given up: the device is released here all the same, so it can be
    // opened again; the reply still to come changes nothing.
    if (result == kTimedOut) {
      GiveUpCloseDevice(connection, handle, true);
      MarkUnanswered(connection, heardAtSend);
      return 0;
    }
    // The link went while the reply was awaited: whether the close was
    // done is unknown, so it is owed again (a close of a device not open is
    // answered harmlessly).
    if (result == kLinkLost) {
      if (!GiveUpCloseDevice(connection, handle, false)) return 11;
      // A link already back did not see the close owed: it goes now.
      if (MayGoOut(connection, Outgoing::kOwedClose)) {
        SendOwedCloses(connection, SendTurnWaitMs(-1));
      }
      return 0;
    }
    if (AnsweredByHost(result)) HostAnswered(connection);
  }
  return result;
}

void TdevOnCloseDeviceReply(TdevConnection_t* connection, void* handle, const char*, const char*,
                            int32_t, int32_t result) {
  Complete(Take(kCloseDevice,
                [&](const Waiter& w) { return w.key == connection && w.object == handle; }),
           result, handle);
}

// ---- Message boxes -----------------------------------------------------------------------

int TdevOpenCommBoxSync(TdcBackendEnv_t*, TdevConnection_t* connection, const char* boxId,
                        const char* memberId, TdevCommBoxEntry_t** out, int32_t boundMs) {
  if (connection == nullptr || boxId == nullptr || memberId == nullptr || out == nullptr ||
      *out != nullptr) {
    return kClientErrParam;
  }
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  TdevCommBoxListSetCallback(connection, 0, &TdevOnOpenCommBoxReply);
  int result = 0;
  WaiterRef waiter = NewWaiter(&result);
  if (waiter == nullptr) return result;
  // The sequence is in the waiter before the request can be answered.
  waiter->key = connection;
  waiter->sequence = TdevNextSequence(connection);
  if ((result = Register(kOpenBox, waiter)) != 0) return result;
  std::shared_ptr<TdevCommBoxEntry_t> entry;
  const uint64_t heardAtSend = HeardMark(connection);
  result = TdevOpenCommBox(connection, boxId, memberId, waiter->sequence, &entry);
  if (result != 0) {
    Remove(kOpenBox, waiter);
    return result;
  }
  void* answer = nullptr;
  result = Wait(kOpenBox, waiter, boundMs < 0 ? ReplyBoundMs() : boundMs, &answer);
  if (result == kTimedOut && answer == nullptr) {
    AbandonOpenCommBox(connection, entry.get(), waiter->sequence);
    MarkUnanswered(connection, heardAtSend);
  } else if (AnsweredByHost(result)) {
    HostAnswered(connection);
  }
  if (result == 0) *out = static_cast<TdevCommBoxEntry_t*>(answer);
  return result;
}

void TdevOnOpenCommBoxReply(TdevConnection_t* connection, TdevCommBoxEntry_t* entry, const char*,
                            int32_t result, int32_t sequence) {
  Complete(Take(kOpenBox,
                [&](const Waiter& w) { return w.key == connection && w.sequence == sequence; }),
           result, entry);
}

int TdevCloseCommBoxSync(TdcBackendEnv_t*, TdevConnection_t* connection,
                         TdevCommBoxEntry_t* entry) {
  if (connection == nullptr || entry == nullptr) return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  TdevCommBoxListSetCallback(connection, 1, &TdevOnCloseCommBoxReply);
  // As for a device: a silent host lets the box go at once, its close owed.
  if (HostSilent(connection) && MayGoOut(connection, Outgoing::kClose) &&
      GiveUpCloseCommBox(connection, entry, false)) {
    KickOwedCloses(connection);
    return 0;
  }
  int result = 0;
  WaiterRef waiter = NewWaiter(&result);
  if (waiter == nullptr) return result;
  waiter->key = connection;
  waiter->sequence = TdevNextSequence(connection);
  if ((result = Register(kCloseBox, waiter)) != 0) return result;
  // A teardown's close ends in time, as a device's does.
  const int32_t bound = TeardownWaitMs(ReplyBoundMs(), kTeardownCloseMarginMs);
  const uint64_t heardAtSend = HeardMark(connection);
  const uint64_t end = OsTickMs() + static_cast<uint64_t>(bound);
  result = TdevCloseCommBox(connection, entry, waiter->sequence, bound);
  bool sent = result == 0;
  if (!sent) {
    Remove(kCloseBox, waiter);
  } else {
    const uint64_t now = OsTickMs();
    result = Wait(kCloseBox, waiter, now >= end ? 0 : static_cast<int32_t>(end - now));
    // The link went while the reply was awaited: the close is owed again.
    if (result == kLinkLost) sent = false;
    if (AnsweredByHost(result)) HostAnswered(connection);
  }
  // Not answered within the bound, or not sent (no link, the send lock
  // still held at the bound, a send that timed out), or the link lost
  // meanwhile: the box is left here all the same; a late reply finds no node
  // for its sequence, and a close that did not go out is owed to the service.
  if (result == kTimedOut || result == kClientErrBusy || result == kLinkLost) {
    if (!GiveUpCloseCommBox(connection, entry, sent)) return 11;  // gone with a clean-up
    if (result != kLinkLost) MarkUnanswered(connection, heardAtSend);
    // A link already back did not see the close owed: it goes now.
    if (result == kLinkLost && MayGoOut(connection, Outgoing::kOwedClose)) {
      SendOwedCloses(connection, SendTurnWaitMs(-1));
    }
    return 0;
  }
  return result;
}

void TdevOnCloseCommBoxReply(TdevConnection_t* connection, TdevCommBoxEntry_t* entry, const char*,
                             int32_t result, int32_t sequence) {
  Complete(Take(kCloseBox,
                [&](const Waiter& w) { return w.key == connection && w.sequence == sequence; }),
           result, entry);
}

// ---- Hybrid printers ----------------------------------------------------------------------

namespace {
int HybridWait(Family family, TdevPrinterHandle_t* handle, HybridSender send, void* context,
               int32_t timeoutMs, int32_t boundMs) {
  if (handle == nullptr || send == nullptr) return kClientErrParam;
  int result = 0;
  WaiterRef waiter = NewWaiter(&result);
  if (waiter == nullptr) return result;
  waiter->key = handle;
  if ((result = Register(family, waiter)) != 0) return result;
  result = send(handle, context);
  if (result != 0) {
    Remove(family, waiter);
    return result;
  }
  const int32_t bound = BoundWithTimeout(timeoutMs);
  return Wait(family, waiter, boundMs < 0 ? bound : std::min(boundMs, bound));
}
}  // namespace

int HybridClearBufferWait(TdevPrinterHandle_t* handle, HybridSender send, void* context,
                          int32_t timeoutMs, int32_t boundMs) {
  return HybridWait(kClearBuffer, handle, send, context, timeoutMs, boundMs);
}

int HybridWaitInsertionWait(TdevPrinterHandle_t* handle, HybridSender send, void* context,
                            int32_t timeoutMs) {
  return HybridWait(kWaitInsertion, handle, send, context, timeoutMs, kReplyBound);
}

void TdevOnClearBufferReply(TdevPrinterHandle_t* handle, int32_t result) {
  Complete(Take(kClearBuffer, [&](const Waiter& w) { return w.key == handle; }), result, handle);
}

void TdevOnWaitInsertionReply(TdevPrinterHandle_t* handle, int32_t result, uint32_t) {
  Complete(Take(kWaitInsertion, [&](const Waiter& w) { return w.key == handle; }), result, handle);
}

int32_t PendingWaiters() {
  int32_t count = 0;
  for (int f = 0; f < kFamilies; ++f) {
    WaiterList& list = List(static_cast<Family>(f));
    LockGuard guard(list.lock);
    count += static_cast<int32_t>(list.nodes.size());
  }
  return count;
}

}  // namespace tilo2::core::service
