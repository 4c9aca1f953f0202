#include "service/device_handles.h"

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "service/notifier_table.h"
#include "service/reply_codes.h"
#include "service/request_messages.h"
#include "service/waiters.h"

namespace tilo2::core::service {

namespace {

// Every live handle and message-box entry by the pointer the device layer
// holds. A record leaves the registry when it is destroyed, so a stale
// pointer finds nothing.
PlatformMutex_t g_registryLock = TILO2_MUTEX_STATIC_INITIALIZER;
std::unordered_map<const void*, std::shared_ptr<HandleBase>>& Handles() {
  static auto* map = new std::unordered_map<const void*, std::shared_ptr<HandleBase>>();
  return *map;
}
std::unordered_map<const void*, std::shared_ptr<TdevCommBoxEntry_t>>& Boxes() {
  static auto* map = new std::unordered_map<const void*, std::shared_ptr<TdevCommBoxEntry_t>>();
  return *map;
}

void Register(const std::shared_ptr<HandleBase>& handle) {
  LockGuard guard(g_registryLock);
  Handles()[handle.get()] = handle;
}

void Unregister(const void* handle) {
  std::shared_ptr<HandleBase> last;  // freed outside the lock
  LockGuard guard(g_registryLock);
  auto it = Handles().find(handle);
  if (it == Handles().end()) return;
  last = std::move(it->second);
  Handles().erase(it);
  guard.Unlock();
}

void RegisterBox(const std::shared_ptr<TdevCommBoxEntry_t>& entry) {
  LockGuard guard(g_registryLock);
  Boxes()[entry.get()] = entry;
}

void UnregisterBox(const void* entry) {
  std::shared_ptr<TdevCommBoxEntry_t> last;
  LockGuard guard(g_registryLock);
  auto it = Boxes().find(entry);
  if (it == Boxes().end()) return;
  last = std::move(it->second);
  Boxes().erase(it);
  guard.Unlock();
}

// Maps a builder failure to the client's result.
int BuilderResult(int built) {
  if (built == kBuildOk) return kClientOk;
  if (built == kBuildBadArgument) return kClientErrParam;
  if (built == kBuildNoMemory) return kClientErrMemory;
  return kClientErrFailure;
}

// Sends a finished message of a kind as the session's state lets it
// (ConnectionSendAs) and frees it; the turn is waited for up to waitMs when
// that is not negative, else within the default send wait. A thread that
// holds the turn already (an open sending a release first) passes 0: it is
// its own turn, and it does not wait for a session under it.
int SendBuilt(TdevConnection_t* connection, Outgoing kind, TdevBuffer_t* message,
              int32_t waitMs = -1) {
  const std::string_view bytes = BufferView(message);
  const auto length = static_cast<int32_t>(bytes.size());
  const int sent = ConnectionSendAs(connection, kind, bytes.data(), length,
                                    waitMs >= 0 ? waitMs : SendTurnWaitMs(-1));
  TdevBufferFree(message);
  return sent;
}

// A close's send. One the link failed under answers 4, as a close that found
// no link does: the link is going, and the close is owed to its return.
int SendClose(TdevConnection_t* connection, TdevBuffer_t* message, int32_t lockWaitMs) {
  const int sent =
      SendBuilt(connection, Outgoing::kClose, message, lockWaitMs > 0 ? lockWaitMs : -1);
  return sent == kClientErrFailure ? 4 : sent;
}

std::shared_ptr<HandleBase> CreateHandle(TdevConnection_t* connection, const ConnectionRef& ref,
                                         const char* deviceId, uint32_t type, int* result) {
  std::shared_ptr<HandleBase> handle;
  TdevDocument_t* document = nullptr;
  int32_t kind = -1;
  if (type == kDevicePrinter) kind = kDocPrint;
  if (type == kDeviceHybridPrinter) kind = kDocHybridPrint;
  if (type == kDeviceDisplay) kind = kDocDisplay;
  if (kind >= 0) {
    const int made = TdevDocCreate(kind, deviceId, &document);
    if (made != kBuildOk) {
      *result = made == kBuildBadArgument ? 1 : made == kBuildNoMemory ? 12 : 255;
      return nullptr;
    }
  }
  try {
    if (type == kDevicePrinter || type == kDeviceHybridPrinter) {
      auto printer = std::make_shared<TdevPrinterHandle_t>();
      printer->document = document;
      handle = printer;
    } else if (type == kDeviceDisplay) {
      auto display = std::make_shared<TdevDisplayHandle_t>();
      display->document = document;
      handle = display;
    } else if (type == kDeviceKeyboard) {
      handle = std::make_shared<TdevKeyboardHandle_t>();
    } else {
      handle = std::make_shared<TdevDeviceHandle_t>();
    }
    handle->deviceId = deviceId;
  } catch (const std::bad_alloc&) {
    if (handle == nullptr) TdevDocFree(document);
    *result = 12;
    return nullptr;
  }
  handle->type = type;
  handle->connection = connection;
  handle->connectionRef = ref;
  *result = 0;
  return handle;
}

// Ends a handle's life: it becomes unreachable, and its monitor stops. The
// memory goes with the last reference.
void DestroyHandle(const std::shared_ptr<HandleBase>& handle) {
  if (handle == nullptr) return;
  // Unreachable first, whatever the monitor's stop takes; the caller's
  // reference keeps the record for the stop.
  Unregister(handle.get());
  if (handle->type == kDevicePrinter || handle->type == kDeviceHybridPrinter) {
    TdevStopMonitor(static_cast<TdevPrinterHandle_t*>(handle.get()));
  }
}

// Under driverLock: the entry of a handle.
TdevDriverHandleEntry_t* FindEntry(TdevConnection_t* connection, const void* handle)
    REQUIRES(connection->driverLock) {
  for (auto& entry : connection->drivers)
    if (entry.handle.get() == handle) return &entry;
  return nullptr;
}

// Takes one handle off the list; the caller destroys it.
std::shared_ptr<HandleBase> Unlink(TdevConnection_t* connection, const void* handle) {
  LockGuard guard(connection->driverLock);
  auto& list = connection->drivers;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->handle.get() != handle) continue;
    auto taken = std::move(it->handle);
    list.erase(it);
    log_trace(kClientLogTag, kLogTraceInfo, connection, 0, "TdevRemoveDriverHandleList",
              kLogArgString, "Remove handle.", kLogArgEnd);
    return taken;
  }
  return nullptr;
}

// ---- Opens given up ---------------------------------------------------------------------

using LateOpens = std::map<std::string, LateOpen, std::less<>>;

// Under driverLock: the record of a device id, made when asked to; null when
// there is none (or no memory for it: the id then owes nothing).
LateOpen* LateOpenOf(TdevConnection_t* connection, const std::string& deviceId, bool make)
    REQUIRES(connection->driverLock) {
  LateOpens& late = connection->lateOpens;
  auto it = late.find(deviceId);
  if (it != late.end()) return &it->second;
  if (!make) return nullptr;
  try {
    return &late[deviceId];
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Under driverLock: forgets a record that owes nothing any more.
void TidyLateOpen(TdevConnection_t* connection, const std::string& deviceId)
    REQUIRES(connection->driverLock) {
  LateOpens& late = connection->lateOpens;
  auto it = late.find(deviceId);
  if (it != late.end() && it->second.unanswered == 0 && it->second.releasing == 0 &&
      !it->second.owed) {
    late.erase(it);
  }
}

// Sends "close_device" for a device that the service opened for an open the
// client gave up; its reply is nobody's. 0 when it went out.
int SendRelease(TdevConnection_t* connection, const std::string& deviceId, int32_t waitMs = -1) {
  TdevBuffer_t* message = nullptr;
  const int built = TdevMsgCloseDevice(deviceId.c_str(), &message);
  return built == kBuildOk ? SendBuilt(connection, Outgoing::kOwedClose, message, waitMs)
                           : BuilderResult(built);
}

// Sends a release counted in the record beforehand (so that a quick reply
// finds it); one that cannot go out now is owed: to the next open of the id,
// or to a thread that sends it as soon as the link lets it.
void SendCountedRelease(TdevConnection_t* connection, const std::string& deviceId,
                        int32_t waitMs = -1) {
  if (SendRelease(connection, deviceId, waitMs) == 0) return;
  {
    LockGuard guard(connection->driverLock);
    if (LateOpen* late = LateOpenOf(connection, deviceId, true)) {
      if (late->releasing > 0) --late->releasing;
      late->owed = true;
    }
  }
  if (waitMs != 0) KickOwedCloses(connection);
}

// Sends "close_commbox" for a box left here without its close reaching the
// service; its reply finds no box. 0 when it went out.
int SendBoxRelease(TdevConnection_t* connection, const std::string& boxId, int32_t waitMs = -1) {
  TdevBuffer_t* message = nullptr;
  const int built = TdevMsgCloseCommBox(boxId.c_str(), TdevNextSequence(connection), &message);
  return built == kBuildOk ? SendBuilt(connection, Outgoing::kOwedClose, message, waitMs)
                           : BuilderResult(built);
}

}  // namespace

// ---- Records ------------------------------------------------------------------------

HandleBase::HandleBase() { platform_mutex_init(&callbackLock); }
HandleBase::~HandleBase() { platform_mutex_destroy(&callbackLock); }

ConnectionRef LiveConnectionOf(const HandleBase* handle) {
  ConnectionRef connection = handle->connectionRef.lock();
  if (connection == nullptr || RefConnection(connection.get()) != connection) return nullptr;
  return connection;
}

TdevPrinterHandle_t::TdevPrinterHandle_t() {
  for (PlatformMutex_t* lock :
       {&monitorFlagLock, &intervalLock, &monitorLock, &statusLock, &batteryLock, &statusQueryLock,
        &statusRequestLock, &selectingPaperLock, &lastStatusLock}) {
    platform_mutex_init(lock);
  }
  platform_cond_init(&monitorEvent);
  platform_cond_init(&statusQueryEvent);
}

TdevPrinterHandle_t::~TdevPrinterHandle_t() {
  if (monitorThread != nullptr) OsThreadClose(monitorThread);
  platform_cond_destroy(&monitorEvent);
  platform_cond_destroy(&statusQueryEvent);
  for (PlatformMutex_t* lock :
       {&monitorFlagLock, &intervalLock, &monitorLock, &statusLock, &batteryLock, &statusQueryLock,
        &statusRequestLock, &selectingPaperLock, &lastStatusLock}) {
    platform_mutex_destroy(lock);
  }
  TdevDocFree(document);
}

TdevDisplayHandle_t::~TdevDisplayHandle_t() { TdevDocFree(document); }

TdevKeyboardHandle_t::TdevKeyboardHandle_t() { platform_mutex_init(&prefixLock); }
TdevKeyboardHandle_t::~TdevKeyboardHandle_t() { platform_mutex_destroy(&prefixLock); }

TdevDeviceHandle_t::~TdevDeviceHandle_t() = default;

TdevCommBoxEntry_t::TdevCommBoxEntry_t() { platform_mutex_init(&callbackLock); }
TdevCommBoxEntry_t::~TdevCommBoxEntry_t() { platform_mutex_destroy(&callbackLock); }

// ---- Registry -----------------------------------------------------------------------

std::shared_ptr<HandleBase> RefHandle(const void* handle) {
  if (handle == nullptr) return nullptr;
  LockGuard guard(g_registryLock);
  auto it = Handles().find(handle);
  return it == Handles().end() ? nullptr : it->second;
}

TdevDocument_t* GetDocument(const void* handle) {
  auto base = RefHandle(handle);
  if (base == nullptr) return nullptr;
  if (base->type == kDevicePrinter || base->type == kDeviceHybridPrinter)
    return static_cast<TdevPrinterHandle_t*>(base.get())->document;
  if (base->type == kDeviceDisplay) return static_cast<TdevDisplayHandle_t*>(base.get())->document;
  return nullptr;
}

std::shared_ptr<TdevPrinterHandle_t> RefPrinterHandle(const TdevPrinterHandle_t* handle) {
  auto base = RefHandle(handle);
  if (base == nullptr || (base->type != kDevicePrinter && base->type != kDeviceHybridPrinter)) {
    return nullptr;
  }
  return std::static_pointer_cast<TdevPrinterHandle_t>(base);
}

std::shared_ptr<TdevCommBoxEntry_t> RefCommBoxEntry(const TdevCommBoxEntry_t* entry) {
  if (entry == nullptr) return nullptr;
  LockGuard guard(g_registryLock);
  auto it = Boxes().find(entry);
  return it == Boxes().end() ? nullptr : it->second;
}

// ---- Driver-handle list ---------------------------------------------------------------

std::shared_ptr<HandleBase> TdevFindDriverHandle(TdevConnection_t* connection, const char* deviceId,
                                                 uint32_t* type, int32_t* state) {
  if (connection == nullptr || deviceId == nullptr) return nullptr;
  LockGuard guard(connection->driverLock);
  for (auto& entry : connection->drivers) {
    if (entry.handle->deviceId != deviceId) continue;
    if (type != nullptr) *type = entry.type;
    if (state != nullptr) *state = entry.state;
    return entry.handle;
  }
  return nullptr;
}

int TdevGetDriverHandleType(TdevConnection_t* connection, const void* handle, uint32_t* type) {
  if (connection == nullptr || handle == nullptr || type == nullptr) return kClientErrFailure;
  LockGuard guard(connection->driverLock);
  if (!guard) return kClientErrFailure;
  TdevDriverHandleEntry_t* entry = FindEntry(connection, handle);
  if (entry == nullptr) return kClientErrFailure;
  *type = entry->type;
  return 0;
}

int TdevSetDriverHandleState(TdevConnection_t* connection, const void* handle, int32_t state) {
  if (connection == nullptr || handle == nullptr) return kClientErrFailure;
  LockGuard guard(connection->driverLock);
  if (!guard) return kClientErrFailure;
  TdevDriverHandleEntry_t* entry = FindEntry(connection, handle);
  if (entry == nullptr) return kClientErrFailure;
  entry->state = state;
  return 0;
}

int TdevHasOpenDriverHandle(TdevConnection_t* connection) {
  if (connection == nullptr) return 0;
  LockGuard guard(connection->driverLock);
  for (auto& entry : connection->drivers)
    if (entry.state == kHandleOpen) return 1;
  return 0;
}

int32_t CountBusyRecords(TdevConnection_t* connection) {
  if (connection == nullptr) return 0;
  int32_t count = 0;
  {
    LockGuard guard(connection->driverLock);
    count += static_cast<int32_t>(connection->drivers.size());
  }
  LockGuard guard(connection->boxLock);
  count += static_cast<int32_t>(connection->boxes.size());
  return count;
}

void TdevRemoveAllDriverHandleList(TdevConnection_t* connection,
                                   std::vector<std::shared_ptr<HandleBase>>* keep) {
  if (connection == nullptr) return;
  std::vector<TdevDriverHandleEntry_t> taken;
  {
    LockGuard guard(connection->driverLock);
    taken.swap(connection->drivers);
    // The session goes with its handles: nothing is owed to it any more.
    connection->lateOpens.clear();
  }
  {
    LockGuard guard(connection->boxLock);
    connection->owedBoxCloses.clear();
    connection->givenUpJoins.clear();
  }
  // All unreachable before any monitor is waited for.
  for (auto& entry : taken) Unregister(entry.handle.get());
  for (auto& entry : taken) {
    log_trace(kClientLogTag, kLogTraceInfo, connection, 0, "TdevRemoveAllDriverHandleList",
              kLogArgString, "Remove handle.", kLogArgEnd);
    DestroyHandle(entry.handle);
  }
  if (keep == nullptr) return;
  try {
    for (auto& entry : taken) keep->push_back(std::move(entry.handle));
  } catch (const std::bad_alloc&) {
    // What is not kept goes now.
  }
}

void RemoveDriverHandle(TdevConnection_t* connection, const void* handle) {
  if (connection == nullptr) return;
  DestroyHandle(Unlink(connection, handle));
}

void AbandonOpenDevice(TdevConnection_t* connection, const void* handle) {
  if (connection == nullptr || handle == nullptr) return;
  std::shared_ptr<HandleBase> taken;
  bool release = false;
  {
    LockGuard guard(connection->driverLock);
    auto& list = connection->drivers;
    auto it = std::find_if(list.begin(), list.end(), [&](const TdevDriverHandleEntry_t& entry) {
      return entry.handle.get() == handle;
    });
    if (it == list.end()) return;
    if (LateOpen* late = LateOpenOf(connection, it->handle->deviceId, true)) {
      if (it->state == kHandleOpening) {
        ++late->unanswered;
      } else {
        // Its reply came between the end of the wait and now: the device is
        // open at the service for nobody.
        ++late->releasing;
        release = true;
      }
    }
    taken = std::move(it->handle);
    list.erase(it);
    log_trace(kClientLogTag, kLogTraceInfo, connection, 0, "TdevRemoveDriverHandleList",
              kLogArgString, "Remove handle.", kLogArgEnd);
  }
  DestroyHandle(taken);
  if (release) SendCountedRelease(connection, taken->deviceId);
}

bool GiveUpCloseDevice(TdevConnection_t* connection, const void* handle, bool sent) {
  if (connection == nullptr || handle == nullptr) return false;
  // A session already ended holds nothing: no close is owed to it.
  const bool ended = TdevGetCondition(connection) == TDEV_CONDITION_DISCONNECTED;
  std::shared_ptr<HandleBase> taken;
  {
    LockGuard guard(connection->driverLock);
    auto& list = connection->drivers;
    auto it = std::find_if(list.begin(), list.end(), [&](const TdevDriverHandleEntry_t& entry) {
      return entry.handle.get() == handle;
    });
    if (it == list.end()) return false;
    // A sent close still closing waits for its reply, which is nobody's now.
    // (One that is open again was answered in between.)
    if (!sent || it->state == kHandleClosing) {
      if (LateOpen* late = LateOpenOf(connection, it->handle->deviceId, true)) {
        if (sent) {
          ++late->releasing;
        } else if (!ended) {
          late->owed = true;
        }
      }
    }
    taken = std::move(it->handle);
    list.erase(it);
    log_trace(kClientLogTag, kLogTraceInfo, connection, 0, "TdevRemoveDriverHandleList",
              kLogArgString, "Remove handle.", kLogArgEnd);
  }
  DestroyHandle(taken);
  return true;
}

void SendOwedCloses(TdevConnection_t* connection, int32_t waitMs) {
  if (connection == nullptr) return;
  // The turn is held from the look at what is owed to the last write, so an
  // open that looks after this one writes after these closes. A receive
  // thread only tries it: without it, these go out where no request can be on
  // the link (a reconnect just answered, a let-go); else they stay owed to a
  // thread of their own.
  const bool sink = OnReceiveThread();
  LockGuard turn(connection->sendLock, sink ? 0 : std::max(waitMs, 0));
  if (!turn) {
    if (!sink) return;
    // Where requests go out one may be on the link now: the closes wait for
    // the turn on a thread of their own.
    if (MayGoOut(connection, Outgoing::kRequest)) {
      KickOwedCloses(connection);
      return;
    }
  }
  std::vector<std::string> devices;
  {
    LockGuard guard(connection->driverLock);
    for (auto& [id, late] : connection->lateOpens) {
      if (!late.owed) continue;
      try {
        devices.push_back(id);
      } catch (const std::bad_alloc&) {
        break;  // the rest stay owed to their next open
      }
      late.owed = false;
      ++late.releasing;
    }
  }
  for (const std::string& id : devices) SendCountedRelease(connection, id, 0);
  std::vector<std::string> boxes;
  {
    LockGuard guard(connection->boxLock);
    boxes.swap(connection->owedBoxCloses);
  }
  for (const std::string& id : boxes) {
    if (SendBoxRelease(connection, id, 0) == 0) continue;
    LockGuard guard(connection->boxLock);
    try {
      connection->owedBoxCloses.push_back(id);
    } catch (const std::bad_alloc&) {
    }
  }
}

bool ClosesOwed(TdevConnection_t* connection) {
  if (connection == nullptr) return false;
  {
    LockGuard guard(connection->driverLock);
    for (const auto& [id, late] : connection->lateOpens)
      if (late.owed) return true;
  }
  LockGuard guard(connection->boxLock);
  return !connection->owedBoxCloses.empty();
}

// ---- Open and close a device ------------------------------------------------------------

int TdevOpenDevice(TdevConnection_t* connection, const char* deviceId, int32_t type) {
  if (connection == nullptr || deviceId == nullptr || type < 0 || type >= kDeviceTypeCount)
    return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  // Before a handle is made for it (and a release owed is sent first).
  if (!MayGoOut(connection, Outgoing::kRequest)) return kClientErrNotConnected;
  SetOpenDeviceResultSlot(connection, &TdevOnOpenDeviceReply);

  int result = 0;
  bool release = false;
  std::shared_ptr<HandleBase> handle;
  // Its turn from the look at what is owed to the open's write: a close owed
  // never goes out after a new open of its id.
  LockGuard turn(connection->sendLock, SendTurnWaitMs(-1));
  if (!turn) return kClientErrBusy;
  {
    // The check and the append are one step, so two opens of one id cannot
    // both pass.
    LockGuard guard(connection->driverLock);
    if (!guard) return kClientErrFailure;
    for (auto& entry : connection->drivers)
      if (entry.handle->deviceId == deviceId) return 8;
    handle = CreateHandle(connection, ref, deviceId, static_cast<uint32_t>(type), &result);
    if (handle == nullptr) return result;
    try {
      connection->drivers.push_back({handle, static_cast<uint32_t>(type), kHandleOpening});
    } catch (const std::bad_alloc&) {
      return 12;
    }
    log_trace(kClientLogTag, kLogTraceInfo, connection, 0, "TdevAddDriverHandleList", kLogArgString,
              "Add handle.", kLogArgEnd);
    if (LateOpen* late = LateOpenOf(connection, handle->deviceId, false);
        late != nullptr && late->owed) {
      late->owed = false;
      ++late->releasing;
      release = true;
    }
  }
  Register(handle);

  // A device an open given up left open at the service is closed first, or
  // this open would find it in use.
  if (release && (result = SendRelease(connection, handle->deviceId, 0)) != 0) {
    {
      LockGuard guard(connection->driverLock);
      if (LateOpen* late = LateOpenOf(connection, handle->deviceId, true)) {
        if (late->releasing > 0) --late->releasing;
        late->owed = true;
      }
    }
    RemoveDriverHandle(connection, handle.get());
    return result;
  }

  TdevBuffer_t* message = nullptr;
  const int built = TdevMsgOpenDevice(type, deviceId, 0, &message);
  result = built == kBuildOk ? SendBuilt(connection, Outgoing::kRequest, message, 0)
                             : BuilderResult(built);
  if (result != 0) RemoveDriverHandle(connection, handle.get());
  return result;
}

int TdevCloseDevice(TdevConnection_t* connection, void* handle) {
  return CloseDeviceWithin(connection, handle, 0);
}

int CloseDeviceWithin(TdevConnection_t* connection, void* handle, int32_t lockWaitMs) {
  if (connection == nullptr || handle == nullptr) return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  // Before the handle is marked closing: a close that cannot go out leaves
  // it as it is.
  if (!MayGoOut(connection, Outgoing::kClose)) return kClientErrNotConnected;
  SetCloseDeviceResultSlot(connection, &TdevOnCloseDeviceReply);
  std::string deviceId;
  {
    LockGuard guard(connection->driverLock);
    if (!guard) return kClientErrFailure;
    TdevDriverHandleEntry_t* entry = FindEntry(connection, handle);
    if (entry == nullptr) return kClientErrFailure;
    deviceId = entry->handle->deviceId;
    // Closing before the send, so a quick reply finds the handle closing.
    entry->state = kHandleClosing;
  }
  TdevBuffer_t* message = nullptr;
  const int built = TdevMsgCloseDevice(deviceId.c_str(), &message);
  const int result =
      built == kBuildOk ? SendClose(connection, message, lockWaitMs) : BuilderResult(built);
  // A close that never went out leaves the handle open; it still counts.
  if (result != 0) TdevSetDriverHandleState(connection, handle, kHandleOpen);
  return result;
}

void TdevOnOpenDevice(TdevConnection_t* connection, int32_t replyCode, const char* deviceId,
                      int32_t dataId) {
  if (connection == nullptr || deviceId == nullptr) return;
  const int32_t result = TdevReplyCodeToResult(replyCode);
  DeviceResultCallback slot = ReadSlot(connection, &ConnectionSlots::openResult);
  uint32_t type = 0;
  int32_t state = -1;
  std::shared_ptr<HandleBase> handle;
  {
    LockGuard guard(connection->driverLock);
    for (auto& entry : connection->drivers) {
      if (entry.handle->deviceId != deviceId) continue;
      handle = entry.handle;
      type = entry.type;
      state = entry.state;
      break;
    }
    LateOpen* late = LateOpenOf(connection, deviceId, false);
    // The service answers in order: while an open given up is unanswered,
    // this reply is that open's. Its success opened the device, which then
    // serves the open waiting now (whose own reply becomes the one nobody
    // waits for), or is released unless a handle holds it already.
    const bool serves = result == 0 && handle != nullptr && state == kHandleOpening;
    if (late != nullptr && late->unanswered > 0 && !serves) {
      --late->unanswered;
      const bool release = result == 0 && handle == nullptr;
      if (release) ++late->releasing;
      TidyLateOpen(connection, deviceId);
      guard.Unlock();
      if (release) SendCountedRelease(connection, deviceId);
      return;
    }
  }
  // Only a handle that waits for its open takes the reply: a repeated reply
  // must not close (or reopen) a handle that is already open, and a reply
  // nobody waits for changes nothing, its data id included.
  if (slot != nullptr && handle != nullptr && state == kHandleOpening) {
    // Stored first, so a waiter that wakes on the reply sees it.
    if (dataId > 0) TdevSetReceivedId(connection, dataId);
    const std::string host = ConnectionHost(connection);
    if (result != 0) {
      RemoveDriverHandle(connection, handle.get());
      slot(connection, nullptr, host.c_str(), deviceId, static_cast<int32_t>(type), result);
    } else {
      {
        LockGuard guard(connection->driverLock);
        if (TdevDriverHandleEntry_t* entry = FindEntry(connection, handle.get())) {
          entry->state = kHandleOpen;
          entry->openedAt = dataId;
        }
      }
      slot(connection, handle.get(), host.c_str(), deviceId, static_cast<int32_t>(type), 0);
    }
  }
}

void TdevOnCloseDevice(TdevConnection_t* connection, int32_t replyCode, const char* deviceId,
                       int32_t dataId) {
  if (connection == nullptr || deviceId == nullptr) return;
  uint32_t type = 0;
  std::shared_ptr<HandleBase> handle;
  {
    // Only a handle waiting for its close takes a reply, and only one the
    // service numbered after the handle opened: a reply to a close given up
    // (or to a release) may come late, even after a newer close of the id
    // was answered, and belongs to nobody.
    LockGuard guard(connection->driverLock);
    for (auto& entry : connection->drivers) {
      if (entry.handle->deviceId != deviceId) continue;
      const bool older = dataId > 0 && entry.openedAt > 0 && dataId <= entry.openedAt;
      if (entry.state == kHandleClosing && !older) {
        handle = entry.handle;
        type = entry.type;
      }
      break;
    }
    if (handle == nullptr) {
      if (LateOpen* late = LateOpenOf(connection, deviceId, false);
          late != nullptr && late->releasing > 0) {
        --late->releasing;
        TidyLateOpen(connection, deviceId);
      }
      return;
    }
  }
  const int32_t result = TdevReplyCodeToResult(replyCode);
  // Stored first, so a waiter that wakes on the reply sees it.
  if (dataId > 0) TdevSetReceivedId(connection, dataId);
  DeviceResultCallback slot = ReadSlot(connection, &ConnectionSlots::closeResult);
  if (slot == nullptr) return;
  const std::string host = ConnectionHost(connection);
  if (result != 0) {
    TdevSetDriverHandleState(connection, handle.get(), kHandleOpen);
    slot(connection, handle.get(), host.c_str(), deviceId, static_cast<int32_t>(type), result);
  } else {
    // Gone before the waiter wakes; the reference above keeps it for the call.
    RemoveDriverHandle(connection, handle.get());
    slot(connection, handle.get(), host.c_str(), deviceId, static_cast<int32_t>(type), 0);
  }
}

void TdevFailOpeningDevices(TdevConnection_t* connection) {
  if (connection == nullptr) return;
  {
    // Replies still to come on the lost link never will; whether a given-up
    // open went through is unknown, so its device is released before the
    // next open of it (a release of a device not open is answered harmlessly).
    LockGuard guard(connection->driverLock);
    for (auto& [id, late] : connection->lateOpens) {
      if (late.unanswered > 0 || late.releasing > 0) late.owed = true;
      late.unanswered = 0;
      late.releasing = 0;
    }
  }
  DeviceResultCallback slot = ReadSlot(connection, &ConnectionSlots::openResult);
  if (slot == nullptr) return;
  std::vector<TdevDriverHandleEntry_t> failed;
  {
    LockGuard guard(connection->driverLock);
    auto& list = connection->drivers;
    for (auto it = list.begin(); it != list.end();) {
      if (it->state == kHandleOpening) {
        // Whether the service opened it before the link went is unknown:
        // the session it resumes may hold it, so it is released (owed)
        // before anything else goes out on the new link.
        if (LateOpen* late = LateOpenOf(connection, it->handle->deviceId, true)) late->owed = true;
        failed.push_back(std::move(*it));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  const std::string host = ConnectionHost(connection);
  for (auto& entry : failed) {
    slot(connection, entry.handle.get(), host.c_str(), entry.handle->deviceId.c_str(),
         static_cast<int32_t>(entry.type), 4);
    DestroyHandle(entry.handle);
  }
}

void TdevFailClosingDevices(TdevConnection_t* connection) {
  if (connection == nullptr) return;
  DeviceResultCallback slot = ReadSlot(connection, &ConnectionSlots::closeResult);
  if (slot == nullptr) return;
  std::vector<TdevDriverHandleEntry_t> failed;
  {
    LockGuard guard(connection->driverLock);
    for (auto& entry : connection->drivers) {
      if (entry.state != kHandleClosing) continue;
      entry.state = kHandleOpen;
      failed.push_back(entry);
    }
  }
  const std::string host = ConnectionHost(connection);
  for (auto& entry : failed) {
    slot(connection, entry.handle.get(), host.c_str(), entry.handle->deviceId.c_str(),
         static_cast<int32_t>(entry.type), 4);
  }
}

// ---- Message boxes ------------------------------------------------------------------------

int TdevOpenCommBox(TdevConnection_t* connection, const char* boxId, const char* memberId,
                    int32_t sequence, std::shared_ptr<TdevCommBoxEntry_t>* out) {
  if (connection == nullptr || boxId == nullptr || memberId == nullptr) return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  // Before an entry is made for it (and a close owed is sent first).
  if (!MayGoOut(connection, Outgoing::kRequest)) return kClientErrNotConnected;
  std::shared_ptr<TdevCommBoxEntry_t> entry;
  try {
    entry = std::make_shared<TdevCommBoxEntry_t>();
    entry->boxId = boxId;
    entry->memberId = memberId;
  } catch (const std::bad_alloc&) {
    return 12;
  }
  entry->connection = connection;
  entry->connectionRef = ref;
  TdevBuffer_t* message = nullptr;
  const int built = TdevMsgOpenCommBox(boxId, memberId, sequence, &message);
  if (built != kBuildOk) return BuilderResult(built);
  bool owesClose = false;
  // As for a device: a close owed of the box goes out before this join.
  LockGuard turn(connection->sendLock, SendTurnWaitMs(-1));
  if (!turn) {
    TdevBufferFree(message);
    return kClientErrBusy;
  }
  {
    LockGuard guard(connection->boxLock);
    // One membership per box and host: the service keys its replies and
    // messages by box id, so a second one would never hear from it. Checked
    // with the append, so two opens of one box cannot both pass.
    for (const auto& node : connection->boxes) {
      if (node.entry->boxId != boxId) continue;
      TdevBufferFree(message);
      return kClientErrAlreadyOpened;
    }
    try {
      connection->boxes.push_back({entry, sequence, kHandleOpening});
    } catch (const std::bad_alloc&) {
      TdevBufferFree(message);
      return 12;
    }
    auto& owed = connection->owedBoxCloses;
    auto it = std::find(owed.begin(), owed.end(), boxId);
    owesClose = it != owed.end();
    if (owesClose) owed.erase(it);
  }
  RegisterBox(entry);
  // A box left here whose close never went out is left at the service first,
  // or this join would find it taken. That close's reply finds no box.
  int result = owesClose ? SendBoxRelease(connection, boxId, 0) : 0;
  if (result != 0) {
    {
      LockGuard guard(connection->boxLock);
      try {
        connection->owedBoxCloses.emplace_back(boxId);
      } catch (const std::bad_alloc&) {
      }
    }
    TdevBufferFree(message);
    CommBoxListDrop(connection, entry.get());
    return result;
  }
  result = SendBuilt(connection, Outgoing::kRequest, message, 0);
  if (result != 0) {
    CommBoxListDrop(connection, entry.get());
    return result;
  }
  if (out != nullptr) *out = entry;
  return 0;
}

int TdevCloseCommBox(TdevConnection_t* connection, TdevCommBoxEntry_t* entry, int32_t sequence,
                     int32_t lockWaitMs) {
  if (connection == nullptr || entry == nullptr) return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  // Before the box is marked closing, as for a device.
  if (!MayGoOut(connection, Outgoing::kClose)) return kClientErrNotConnected;
  std::string boxId;
  {
    LockGuard guard(connection->boxLock);
    auto it = std::find_if(connection->boxes.begin(), connection->boxes.end(),
                           [&](const CommBoxNode& n) { return n.entry.get() == entry; });
    if (it == connection->boxes.end()) return kClientErrFailure;
    boxId = it->entry->boxId;
    it->sequence = sequence;
    it->state = kHandleClosing;
  }
  TdevBuffer_t* message = nullptr;
  const int built = TdevMsgCloseCommBox(boxId.c_str(), sequence, &message);
  const int result =
      built == kBuildOk ? SendClose(connection, message, lockWaitMs) : BuilderResult(built);
  if (result != 0) CommBoxListReopen(connection, entry);
  return result;
}

bool GiveUpCloseCommBox(TdevConnection_t* connection, TdevCommBoxEntry_t* entry, bool sent) {
  if (connection == nullptr || entry == nullptr) return false;
  // A session already ended holds nothing: no close is owed to it.
  const bool ended = TdevGetCondition(connection) == TDEV_CONDITION_DISCONNECTED;
  std::shared_ptr<TdevCommBoxEntry_t> taken;
  {
    LockGuard guard(connection->boxLock);
    auto& boxes = connection->boxes;
    auto it = std::find_if(boxes.begin(), boxes.end(),
                           [&](const CommBoxNode& n) { return n.entry.get() == entry; });
    if (it == boxes.end()) return false;
    taken = std::move(it->entry);
    boxes.erase(it);
    if (!sent && !ended) {
      try {
        connection->owedBoxCloses.push_back(taken->boxId);
      } catch (const std::bad_alloc&) {
        // Not owed, then: a later join of the box may find it taken until the session ends.
      }
    }
  }
  UnregisterBox(taken.get());
  return true;
}

void CommBoxListReopen(TdevConnection_t* connection, TdevCommBoxEntry_t* entry) {
  if (connection == nullptr) return;
  LockGuard guard(connection->boxLock);
  for (auto& node : connection->boxes) {
    if (node.entry.get() != entry) continue;
    node.sequence = 0;
    node.state = kHandleOpen;
  }
}

void CommBoxListDrop(TdevConnection_t* connection, TdevCommBoxEntry_t* entry) {
  if (connection == nullptr) return;
  std::shared_ptr<TdevCommBoxEntry_t> taken;
  {
    LockGuard guard(connection->boxLock);
    auto& boxes = connection->boxes;
    auto it = std::find_if(boxes.begin(), boxes.end(),
                           [&](const CommBoxNode& n) { return n.entry.get() == entry; });
    if (it == boxes.end()) return;
    taken = std::move(it->entry);
    boxes.erase(it);
  }
  UnregisterBox(taken.get());
}

void AbandonOpenCommBox(TdevConnection_t* connection, TdevCommBoxEntry_t* entry, int32_t sequence) {
  if (connection == nullptr) return;
  std::shared_ptr<TdevCommBoxEntry_t> taken;
  bool joined = false;
  {
    LockGuard guard(connection->boxLock);
    auto& boxes = connection->boxes;
    auto it = std::find_if(boxes.begin(), boxes.end(),
                           [&](const CommBoxNode& n) { return n.entry.get() == entry; });
    if (it == boxes.end()) return;
    // Open already: its reply came between the end of the wait and now.
    joined = it->state == kHandleOpen;
    if (!joined) {
      try {
        connection->givenUpJoins.emplace_back(sequence, it->entry->boxId);
      } catch (const std::bad_alloc&) {
        // Not known, then: its late success leaves the member joined until the session ends.
      }
    }
    taken = std::move(it->entry);
    boxes.erase(it);
  }
  UnregisterBox(taken.get());
  if (joined && SendBoxRelease(connection, taken->boxId) != 0) {
    LockGuard guard(connection->boxLock);
    try {
      connection->owedBoxCloses.push_back(taken->boxId);
    } catch (const std::bad_alloc&) {
    }
  }
}

int TdevCommBoxListSetCallback(TdevConnection_t* connection, int32_t index,
                               CommBoxResultCallback callback) {
  if (connection == nullptr) return 5;
  if (index < 0 || index > 1) return kClientErrFailure;
  LockGuard guard(connection->callbackLock);
  if (!guard) return kClientErrFailure;
  connection->boxCallbacks[index] = callback;
  return 0;
}

std::shared_ptr<TdevCommBoxEntry_t> TdevCommBoxListFindById(TdevConnection_t* connection,
                                                            const char* boxId) {
  if (connection == nullptr || boxId == nullptr) return nullptr;
  LockGuard guard(connection->boxLock);
  for (auto& node : connection->boxes)
    if (node.entry->boxId == boxId) return node.entry;
  return nullptr;
}

int TdevCommBoxListHasOpen(TdevConnection_t* connection) {
  if (connection == nullptr) return 0;
  LockGuard guard(connection->boxLock);
  for (auto& node : connection->boxes)
    if (node.state == kHandleOpen) return 1;
  return 0;
}

namespace {

CommBoxResultCallback BoxCallback(TdevConnection_t* connection, int index) {
  LockGuard guard(connection->callbackLock);
  return connection->boxCallbacks[index];
}

// The reply of an open (index 0) or close (index 1) of a message box; false
// when no box waited for it.
bool OnBoxReply(TdevConnection_t* connection, int index, int32_t replyCode, int32_t sequence,
                int32_t dataId) {
  if (connection == nullptr) return true;
  const int32_t result = TdevReplyCodeToResult(replyCode);
  if (dataId > 0) TdevSetReceivedId(connection, dataId);
  const int32_t wanted = index == 0 ? kHandleOpening : kHandleClosing;
  std::shared_ptr<TdevCommBoxEntry_t> entry;
  CommBoxResultCallback callback = BoxCallback(connection, index);
  if (callback != nullptr && sequence != 0) {
    LockGuard guard(connection->boxLock);
    auto& boxes = connection->boxes;
    auto it = std::find_if(boxes.begin(), boxes.end(), [&](const CommBoxNode& n) {
      return n.sequence == sequence && n.state == wanted;
    });
    if (it != boxes.end()) {
      entry = it->entry;
      const bool unlink = (index == 0) == (result != 0);  // failed open, or closed
      if (unlink) {
        boxes.erase(it);
      } else {
        it->sequence = 0;
        it->state = kHandleOpen;
      }
    }
  }
  if (entry == nullptr) return false;
  const std::string host = ConnectionHost(connection);
  if ((index == 0) == (result != 0)) UnregisterBox(entry.get());
  callback(connection, result == 0 ? entry.get() : nullptr, host.c_str(), result, sequence);
  return true;
}

// Link lost: the boxes in the given state are told 4.
void FailBoxes(TdevConnection_t* connection, int index) {
  if (connection == nullptr) return;
  CommBoxResultCallback callback = BoxCallback(connection, index);
  if (callback == nullptr) return;
  std::vector<CommBoxNode> failed;
  {
    LockGuard guard(connection->boxLock);
    auto& boxes = connection->boxes;
    for (auto it = boxes.begin(); it != boxes.end();) {
      if (index == 0 && it->state == kHandleOpening) {
        // As for a device: the join may have been done; it is left again.
        try {
          connection->owedBoxCloses.push_back(it->entry->boxId);
        } catch (const std::bad_alloc&) {
        }
        failed.push_back(std::move(*it));
        it = boxes.erase(it);
        continue;
      }
      if (index == 1 && it->state == kHandleClosing) {
        failed.push_back(*it);
        it->sequence = 0;
        it->state = kHandleOpen;
      }
      ++it;
    }
  }
  const std::string host = ConnectionHost(connection);
  for (auto& node : failed) {
    callback(connection, node.entry.get(), host.c_str(), 4, node.sequence);
    if (index == 0) UnregisterBox(node.entry.get());
  }
}

}  // namespace

void TdevOnOpenCommBox(TdevConnection_t* connection, int32_t replyCode, const char* boxId,
                       int32_t sequence, int32_t dataId) {
  if (OnBoxReply(connection, 0, replyCode, sequence, dataId)) return;
  // Only the reply to a join given up (its waiter expired) is a late join: a
  // success is left again, or a later join of the box would find it taken;
  // that close's reply finds no box either. Any other reply nobody waits for
  // (the same answer twice, say) changes nothing: the member the app holds
  // stays joined.
  bool late = false;
  if (connection != nullptr && sequence != 0) {
    LockGuard guard(connection->boxLock);
    auto& joins = connection->givenUpJoins;
    auto it = std::find_if(joins.begin(), joins.end(),
                           [&](const auto& join) { return join.first == sequence; });
    if (it != joins.end()) {
      joins.erase(it);
      late = true;
    }
  }
  if (!late || boxId == nullptr || TdevReplyCodeToResult(replyCode) != 0) return;
  if (SendBoxRelease(connection, boxId) == 0) return;
  {
    // Not out now (another sender's turn): owed, and sent by a thread of its own.
    LockGuard guard(connection->boxLock);
    try {
      connection->owedBoxCloses.emplace_back(boxId);
    } catch (const std::bad_alloc&) {
    }
  }
  KickOwedCloses(connection);
}

void TdevOnCloseCommBox(TdevConnection_t* connection, int32_t replyCode, const char*,
                        int32_t sequence, int32_t dataId) {
  OnBoxReply(connection, 1, replyCode, sequence, dataId);
}

void TdevFailOpeningCommBoxes(TdevConnection_t* connection) {
  if (connection != nullptr) {
    // A late join's reply never comes on a lost link: whether the member
    // joined is unknown, so the box is left again once the link serves (a
    // close of a box not joined is answered harmlessly).
    LockGuard guard(connection->boxLock);
    try {
      for (auto& join : connection->givenUpJoins) {
        connection->owedBoxCloses.push_back(std::move(join.second));
      }
    } catch (const std::bad_alloc&) {
    }
    connection->givenUpJoins.clear();
  }
  FailBoxes(connection, 0);
}
void TdevFailClosingCommBoxes(TdevConnection_t* connection) { FailBoxes(connection, 1); }

namespace {
// Either end fails the opens and closes still awaiting a reply.
void EndDeviceWaits(TdevConnection_t* connection, SessionEnd) {
  TdevFailOpeningDevices(connection);
  TdevFailClosingDevices(connection);
  TdevFailOpeningCommBoxes(connection);
  TdevFailClosingCommBoxes(connection);
}
[[maybe_unused]] const bool kDeviceWaitsEnd = OnSessionEnd(EndStep::kDeviceWaits, &EndDeviceWaits);
}  // namespace

void ClearCommBoxes(TdevConnection_t* connection) {
  if (connection == nullptr) return;
  std::vector<CommBoxNode> taken;
  {
    LockGuard guard(connection->boxLock);
    taken.swap(connection->boxes);
  }
  for (auto& node : taken) UnregisterBox(node.entry.get());
}

// ---- Printer handle fields --------------------------------------------------------------

// Each slot is written and read by name under the callback lock, so every
// callback keeps its own type from setter to call.

namespace {
constexpr int32_t kPrinterFirstEvent = 1;
constexpr int32_t kPrinterEvents = 12;
constexpr int32_t kHybridEvents = 16;
static_assert(std::extent_v<decltype(PrinterSlots::events)> == kPrinterEvents);
static_assert(std::extent_v<decltype(HybridSlots::events)> == kHybridEvents);
}  // namespace

int SetPrinterStatusSlot(TdevPrinterHandle_t* handle, PrinterStatusChanged function) {
  if (handle == nullptr) return kClientErrParam;
  LockGuard guard(handle->callbackLock);
  if (!guard) return kClientErrFailure;
  handle->printerSlots.statusChanged = function;
  return 0;
}

int SetPrinterEventSlot(TdevPrinterHandle_t* handle, int32_t index, PrinterEventNotifier function) {
  if (handle == nullptr) return kClientErrParam;
  if (index < kPrinterFirstEvent || index >= kPrinterFirstEvent + kPrinterEvents)
    return kClientErrFailure;
  LockGuard guard(handle->callbackLock);
  if (!guard) return kClientErrFailure;
  handle->printerSlots.events[index - kPrinterFirstEvent] = function;
  return 0;
}

int SetPrinterBatterySlot(TdevPrinterHandle_t* handle, PrinterBatteryChanged function) {
  if (handle == nullptr) return kClientErrParam;
  LockGuard guard(handle->callbackLock);
  if (!guard) return kClientErrFailure;
  handle->printerSlots.batteryChanged = function;
  return 0;
}

int SetPrinterJobResultSlot(TdevPrinterHandle_t* handle, PrinterJobResult function) {
  if (handle == nullptr) return kClientErrParam;
  LockGuard guard(handle->callbackLock);
  if (!guard) return kClientErrFailure;
  handle->printerSlots.jobResult = function;
  return 0;
}

PrinterStatusChanged GetPrinterStatusSlot(TdevPrinterHandle_t* handle) {
  if (handle == nullptr) return nullptr;
  LockGuard guard(handle->callbackLock);
  if (!guard) return nullptr;
  return handle->printerSlots.statusChanged;
}

PrinterEventNotifier GetPrinterEventSlot(TdevPrinterHandle_t* handle, int32_t index) {
  if (handle == nullptr || index < kPrinterFirstEvent ||
      index >= kPrinterFirstEvent + kPrinterEvents)
    return nullptr;
  LockGuard guard(handle->callbackLock);
  if (!guard) return nullptr;
  return handle->printerSlots.events[index - kPrinterFirstEvent];
}

PrinterBatteryChanged GetPrinterBatterySlot(TdevPrinterHandle_t* handle) {
  if (handle == nullptr) return nullptr;
  LockGuard guard(handle->callbackLock);
  if (!guard) return nullptr;
  return handle->printerSlots.batteryChanged;
}

PrinterJobResult GetPrinterJobResultSlot(TdevPrinterHandle_t* handle) {
  if (handle == nullptr) return nullptr;
  LockGuard guard(handle->callbackLock);
  if (!guard) return nullptr;
  return handle->printerSlots.jobResult;
}

int SetHybridEventSlot(TdevPrinterHandle_t* handle, int32_t index, PrinterEventNotifier function) {
  if (handle == nullptr) return kClientErrParam;
  if (index < 0 || index >= kHybridEvents) return kClientErrFailure;
  LockGuard guard(handle->callbackLock);
  if (!guard) return kClientErrFailure;
  handle->hybridSlots.events[index] = function;
  return 0;
}

int SetHybridResultSlot(TdevPrinterHandle_t* handle, ServiceHybridResult function) {
  if (handle == nullptr) return kClientErrParam;
  LockGuard guard(handle->callbackLock);
  if (!guard) return kClientErrFailure;
  handle->hybridSlots.result = function;
  return 0;
}

int SetHybridWaitInsertionSlot(TdevPrinterHandle_t* handle, HybridWaitInsertionReply function) {
  if (handle == nullptr) return kClientErrParam;
  LockGuard guard(handle->callbackLock);
  if (!guard) return kClientErrFailure;
  handle->hybridSlots.waitInsertionReply = function;
  return 0;
}

int SetHybridClearBufferSlot(TdevPrinterHandle_t* handle, HybridClearBufferReply function) {
  if (handle == nullptr) return kClientErrParam;
  LockGuard guard(handle->callbackLock);
  if (!guard) return kClientErrFailure;
  handle->hybridSlots.clearBufferReply = function;
  return 0;
}

PrinterEventNotifier GetHybridEventSlot(TdevPrinterHandle_t* handle, int32_t index) {
  if (handle == nullptr || index < 0 || index >= kHybridEvents) return nullptr;
  LockGuard guard(handle->callbackLock);
  if (!guard) return nullptr;
  return handle->hybridSlots.events[index];
}

ServiceHybridResult GetHybridResultSlot(TdevPrinterHandle_t* handle) {
  if (handle == nullptr) return nullptr;
  LockGuard guard(handle->callbackLock);
  if (!guard) return nullptr;
  return handle->hybridSlots.result;
}

HybridWaitInsertionReply GetHybridWaitInsertionSlot(TdevPrinterHandle_t* handle) {
  if (handle == nullptr) return nullptr;
  LockGuard guard(handle->callbackLock);
  if (!guard) return nullptr;
  return handle->hybridSlots.waitInsertionReply;
}

HybridClearBufferReply GetHybridClearBufferSlot(TdevPrinterHandle_t* handle) {
  if (handle == nullptr) return nullptr;
  LockGuard guard(handle->callbackLock);
  if (!guard) return nullptr;
  return handle->hybridSlots.clearBufferReply;
}

namespace {
// The lock is picked by a member pointer, which the analysis cannot name.
template <class T>
int StoreField(TdevPrinterHandle_t* handle, PlatformMutex_t TdevPrinterHandle_t::*lock,
               T TdevPrinterHandle_t::*field, T value) NO_THREAD_SAFETY_ANALYSIS {
  if (handle == nullptr) return kClientErrParam;
  LockGuard guard(handle->*lock);
  handle->*field = value;  // stored even when the lock failed, as the callers expect
  return guard ? 0 : 255;
}
template <class T>
T ReadField(TdevPrinterHandle_t* handle, PlatformMutex_t TdevPrinterHandle_t::*lock,
            T TdevPrinterHandle_t::*field) NO_THREAD_SAFETY_ANALYSIS {
  if (handle == nullptr) return T{};
  LockGuard guard(handle->*lock);
  return handle->*field;
}
}  // namespace

int TdevSetPrinterStatus(TdevPrinterHandle_t* handle, uint32_t status) {
  return StoreField(handle, &TdevPrinterHandle_t::statusLock, &TdevPrinterHandle_t::status, status);
}
uint32_t TdevGetPrinterStatus(TdevPrinterHandle_t* handle) {
  return ReadField(handle, &TdevPrinterHandle_t::statusLock, &TdevPrinterHandle_t::status);
}
int TdevSetBatteryLevel(TdevPrinterHandle_t* handle, int32_t battery) {
  return StoreField(handle, &TdevPrinterHandle_t::batteryLock, &TdevPrinterHandle_t::battery,
                    battery);
}
int32_t GetBatteryLevel(TdevPrinterHandle_t* handle) {
  return ReadField(handle, &TdevPrinterHandle_t::batteryLock, &TdevPrinterHandle_t::battery);
}
int TdevSetMonitorInterval(TdevPrinterHandle_t* handle, int32_t intervalMs) {
  auto ref = RefPrinterHandle(handle);
  if (ref == nullptr) return kClientErrParam;
  return StoreField(handle, &TdevPrinterHandle_t::intervalLock, &TdevPrinterHandle_t::interval,
                    intervalMs);
}
int32_t ServiceMonitorInterval(TdevPrinterHandle_t* handle) {
  return ReadField(handle, &TdevPrinterHandle_t::intervalLock, &TdevPrinterHandle_t::interval);
}
int TdevSetMonitorRunning(TdevPrinterHandle_t* handle, uint8_t running) {
  return StoreField(handle, &TdevPrinterHandle_t::monitorFlagLock,
                    &TdevPrinterHandle_t::monitorRunning, running);
}
uint8_t TdevIsMonitorRunning(TdevPrinterHandle_t* handle) {
  return ReadField(handle, &TdevPrinterHandle_t::monitorFlagLock,
                   &TdevPrinterHandle_t::monitorRunning);
}
int TdevHybridSetSelectingPaper(TdevPrinterHandle_t* handle, int32_t flag) {
  return StoreField(handle, &TdevPrinterHandle_t::selectingPaperLock,
                    &TdevPrinterHandle_t::selectingPaper, static_cast<uint8_t>(flag != 0));
}
int TdevHybridIsSelectingPaper(TdevPrinterHandle_t* handle) {
  return ReadField(handle, &TdevPrinterHandle_t::selectingPaperLock,
                   &TdevPrinterHandle_t::selectingPaper);
}

// ---- Keyboard prefixes -------------------------------------------------------------------

int TdevKeyboardAddPrefix(TdevKeyboardHandle_t* handle, const uint8_t* bytes, int32_t count) {
  if (handle == nullptr || bytes == nullptr) return kClientErrParam;
  LockGuard guard(handle->prefixLock);
  if (!guard) return kClientErrFailure;
  size_t used = std::char_traits<char>::length(handle->prefix);
  for (int32_t i = 0; i < count && used < sizeof handle->prefix - 1; ++i) {
    const char byte = static_cast<char>(bytes[i]);
    if (byte == 0 || std::char_traits<char>::find(handle->prefix, used, byte) != nullptr) continue;
    handle->prefix[used++] = byte;
  }
  handle->prefix[used] = 0;
  return 0;
}

int TdevKeyboardClearPrefix(TdevKeyboardHandle_t* handle) {
  if (handle == nullptr) return kClientErrParam;
  LockGuard guard(handle->prefixLock);
  if (!guard) return kClientErrFailure;
  std::fill(std::begin(handle->prefix), std::end(handle->prefix), 0);
  return 0;
}

// ---- Printer slot setters of the device API layer ---------------------------------------------

namespace {
int SetSlot(TdevPrinterHandle_t* handle, int32_t index, PrinterEventNotifier function) {
  if (RefPrinterHandle(handle) == nullptr) return kClientErrParam;
  return SetPrinterEventSlot(handle, index, function);
}
}  // namespace

int TdevPrinterSetOnlineCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 1, RegisteredNotifiers().printer.online);
}
int TdevPrinterSetOfflineCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 2, RegisteredNotifiers().printer.offline);
}
int TdevPrinterSetPowerOffCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 3, RegisteredNotifiers().printer.powerOff);
}
int TdevPrinterSetCoverCloseCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 4, RegisteredNotifiers().printer.coverClose);
}
int TdevPrinterSetCoverOpenCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 5, RegisteredNotifiers().printer.coverOpen);
}
int TdevPrinterSetPaperOkCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 6, RegisteredNotifiers().printer.paperOk);
}
int TdevPrinterSetPaperNearEndCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 7, RegisteredNotifiers().printer.paperNearEnd);
}
int TdevPrinterSetPaperEmptyCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 8, RegisteredNotifiers().printer.paperEmpty);
}
int TdevPrinterSetDrawerHighCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 9, RegisteredNotifiers().printer.drawerHigh);
}
int TdevPrinterSetDrawerLowCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 10, RegisteredNotifiers().printer.drawerLow);
}
int TdevPrinterSetBatteryEmptyCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 11, RegisteredNotifiers().printer.batteryEmpty);
}
int TdevPrinterSetBatteryEnoughCallback(TdevPrinterHandle_t* h) {
  return SetSlot(h, 12, RegisteredNotifiers().printer.batteryEnough);
}
int TdevPrinterSetReceiveCallback(TdevPrinterHandle_t* h) {
  if (RefPrinterHandle(h) == nullptr) return kClientErrParam;
  return SetPrinterJobResultSlot(h, RegisteredNotifiers().printer.result);
}

}  // namespace tilo2::core::service
