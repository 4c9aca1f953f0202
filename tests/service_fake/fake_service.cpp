/*
 * Keeps the scripted client's single shared state and implements its connection, device, document
 * and printer functions, along with the interface tests use to script and inspect them. Each
 * client function passes through Begin, which logs the call, takes a queued or standing scripted
 * code and blocks while its name is held. It then ends with Finish or FinishLocked, which store
 * the answer and let Reset and the wait helpers see that the call has ended. Connections own their
 * handles and message boxes, and the live set and the host map, both under one mutex, decide which
 * records the lookups touch. Notifiers run on threads started by RunNotifier, which are either
 * joined at once or kept until WaitIdle or Reset joins them.
 */
#include "service_fake/fake_service.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "device/conn_listener.h"
#include "device/discovery_engine.h"
#include "device/printer_module.h"
#include "service/notifier_table.h"
#include "service_fake/fake_internal.h"
#include "service_fake/fake_stubs.h"

namespace tilo2::fake {

using namespace tilo2::core;

State& S() {
  // A function-local static, so it is built on first use and its destructor joins leftover threads
  // at exit.
  static State state;
  return state;
}

// A null C string is recorded as kNullText, so a null can be told apart from an empty string.
std::string Text(const char* text) { return text ? std::string(text) : std::string(kNullText); }

// Records a call, then blocks while its function is held. Returns the index
// of the call in the log; *scripted gets a scripted code when there is one.
size_t Begin(Call call, bool* hasScript, int* scripted) {
  State& s = S();
  std::unique_lock lock(s.mu);
  call.thread = std::this_thread::get_id();
  *hasScript = false;
  // A queued code comes first and is used once; the standing code from SetResult answers only when
  // that name's queue is empty. Example: SetResult 3 and PushResult 5 give 5 to the first call and
  // 3 to every later one.
  auto q = s.queued.find(call.name);
  if (q != s.queued.end() && !q->second.empty()) {
    *hasScript = true;
    *scripted = q->second.front();
    q->second.pop_front();
  } else if (auto r = s.results.find(call.name); r != s.results.end()) {
    *hasScript = true;
    *scripted = r->second;
  }
  // The call is logged before any hold, so Calls and WaitForCalls see it while it is still
  // blocked.
  size_t index = s.calls.size();
  const std::string name = call.name;
  s.calls.push_back(std::move(call));
  // Counted from here until Finish, so Reset can wait for every call in progress to end.
  ++s.activeCalls;
  if (s.holds.count(name)) {
    // The wait is on a change of generation, not on the name leaving holds. A release therefore
    // frees every call waiting at that moment, even if the name is held again before they wake.
    // Reset bumps the generation too.
    uint64_t generation = s.holdGeneration[name];
    ++s.blocked[name];
    // Wakes WaitBlocked before this call starts waiting.
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return s.holdGeneration[name] != generation; });
    --s.blocked[name];
  }
  // Wakes WaitForCalls for the newly logged call.
  s.cv.notify_all();
  return index;
}

// Finish with the fake's mutex already held.
int FinishLocked(size_t index, int result) {
  State& s = S();
  // The bound check keeps a Finish that comes after Reset has cleared the log from writing past
  // its end.
  if (index < s.calls.size()) s.calls[index].result = result;
  // Each Begin must be matched by exactly one Finish or FinishLocked; otherwise Reset waits out
  // its whole ten seconds.
  --s.activeCalls;
  s.cv.notify_all();
  return result;
}

int Finish(size_t index, int result) {
  std::lock_guard lock(S().mu);
  return FinishLocked(index, result);
}

Call MakeCall(const char* name, const void* target, std::vector<int64_t> ints,
              std::vector<std::string> texts) {
  Call call;
  call.name = name;
  call.target = target;
  call.ints = std::move(ints);
  call.texts = std::move(texts);
  return call;
}

// Touches a connection or handle the way the real client does, so a freed
// one shows under AddressSanitizer at the call that used it.
bool Alive(const FakeConnection* connection) { return connection->magic == kConnectionMagic; }
bool Alive(const FakeHandle* handle) { return handle->magic == kHandleMagic; }

// Runs fn on a thread of the fake; waits for it when wait is true.
void RunNotifier(std::function<void()> fn, bool wait) {
  State& s = S();
  {
    std::lock_guard lock(s.mu);
    // Counted before the thread starts, so a WaitIdle or Reset called right after cannot miss a
    // notifier that has not run yet.
    ++s.runningNotifiers;
  }
  std::thread thread([fn = std::move(fn)] {
    {
      std::lock_guard lock(S().mu);
      // Recorded before fn runs, so LastNotifierThread can be read even from inside the notifier.
      S().lastNotifierThread = std::this_thread::get_id();
    }
    fn();
    std::lock_guard lock(S().mu);
    // The count drops only after fn returns, and the wake lets WaitIdle and Reset go on.
    --S().runningNotifiers;
    S().cv.notify_all();
  });
  // A thread that is not waited for is kept in threads and joined by WaitIdle, Reset or the State
  // destructor. Its fn must hold copies of what it uses, since the caller has already returned.
  if (wait) {
    thread.join();
  } else {
    std::lock_guard lock(s.mu);
    s.threads.push_back(std::move(thread));
  }
}

// A document element: the call that appended it, if the answer was 0.
int Append(Call call, FakeHandle* handle) {
  bool hasScript;
  int code = 0;
  // Copied before Begin takes the call by move. Begin stamps the thread only on its own copy, so
  // the element's thread is set again below.
  Call element = call;
  size_t index = Begin(std::move(call), &hasScript, &code);
  if (handle == nullptr) return Finish(index, 1);
  // The script is applied before the liveness check, but a dead handle still answers 255. A
  // scripted non-zero code means nothing is appended.
  int result = hasScript ? code : 0;
  if (!Alive(handle)) return Finish(index, 255);
  if (result == 0) {
    element.thread = std::this_thread::get_id();
    std::lock_guard lock(S().mu);
    // Elements appended here become part of the next TdevPrinterSendData job that is not noBody.
    handle->document.elements.push_back(std::move(element));
  }
  return Finish(index, result);
}

using StatusNotifier = void (*)(TdevPrinterHandle_t*, const char*, const char*);
// Index 0 is left empty so that indices 1 to 12 match the slots the printer setters below mark.
// FireStatusEvent accepts only 1 to 12, so the null entry is never called.
constexpr StatusNotifier kStatusNotifiers[13] = {
    nullptr,
    TdcPrinterServiceEventOnline,
    TdcPrinterServiceEventOffline,
    TdcPrinterServiceEventPowerOff,
    TdcPrinterServiceEventCoverClose,
    TdcPrinterServiceEventCoverOpen,
    TdcPrinterServiceEventPaperOk,
    TdcPrinterServiceEventPaperNearEnd,
    TdcPrinterServiceEventPaperEmpty,
    TdcPrinterServiceEventDrawerHigh,
    TdcPrinterServiceEventDrawerLow,
    TdcPrinterServiceEventBatteryEmpty,
    TdcPrinterServiceEventBatteryEnough,
};

void FreeConnection(FakeConnection* connection) {
  // Both callers hold the fake's mutex. Every handle and box of the connection is deleted with it,
  // so addresses the layer still holds then point to freed memory.
  for (FakeHandle* handle : connection->handles) delete handle;
  for (FakeBox* entry : connection->boxes) delete entry;
  delete connection;
}

// ---- Test interface -------------------------------------------------------------

void Reset() {
  InstallClient();
  State& s = S();
  std::vector<std::thread> threads;
  std::vector<FakeConnection*> connections;
  {
    std::unique_lock lock(s.mu);
    // Bumping each held name's generation frees every call blocked in Begin, and clearing holds
    // stops new calls from blocking.
    for (const std::string& name : s.holds) ++s.holdGeneration[name];
    s.holds.clear();
    s.cv.notify_all();
    // Waits at most ten seconds for calls and notifiers in progress to finish, then carries on
    // regardless.
    s.cv.wait_for(lock, std::chrono::seconds(10),
                  [&] { return s.activeCalls == 0 && s.runningNotifiers == 0; });
    threads.swap(s.threads);
  }
  // The kept threads are joined with the mutex released, because each notifier thread takes the
  // mutex as it ends.
  for (auto& t : threads)
    if (t.joinable()) t.join();
  std::lock_guard lock(s.mu);
  connections.assign(s.live.begin(), s.live.end());
  // Every live connection is freed with its handles and boxes, and the calls, scripts and jobs are
  // dropped. holdGeneration keeps its counts, so a generation value never repeats.
  for (FakeConnection* connection : connections) FreeConnection(connection);
  s.live.clear();
  s.hostConnection.clear();
  s.calls.clear();
  s.results.clear();
  s.queued.clear();
  s.status = Status{0, kStatusOnline, 0};
  s.queuedStatus.clear();
  s.blocked.clear();
  s.jobs.clear();
  s.disconnectNotify = DisconnectNotify::kCallerThread;
  s.autoResult = AutoResult{};
  s.lastNotifierThread = std::thread::id();
}

std::vector<Call> Calls() {
  std::lock_guard lock(S().mu);
  // Returns copies of the log, including calls still blocked by a hold that Finish has not
  // reached.
  return S().calls;
}

std::vector<Call> Calls(const std::string& name) {
  std::lock_guard lock(S().mu);
  std::vector<Call> out;
  for (const Call& call : S().calls)
    if (call.name == name) out.push_back(call);
  return out;
}

int CallCount(const std::string& name) {
  std::lock_guard lock(S().mu);
  return static_cast<int>(std::count_if(S().calls.begin(), S().calls.end(),
                                        [&](const Call& call) { return call.name == name; }));
}

std::vector<std::string> CallNames() {
  std::lock_guard lock(S().mu);
  std::vector<std::string> out;
  for (const Call& call : S().calls) out.push_back(call.name);
  return out;
}

bool WaitForCalls(const std::string& name, int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(S().mu);
  // Counts every call of that name logged so far, including ones still held or in progress; each
  // Begin wakes this wait.
  return S().cv.wait_for(lock, timeout, [&] {
    return std::count_if(S().calls.begin(), S().calls.end(),
                         [&](const Call& call) { return call.name == name; }) >= count;
  });
}

void SetResult(const std::string& name, int code) {
  std::lock_guard lock(S().mu);
  // A standing answer, used whenever no queued one is left for the name, and kept until Reset.
  S().results[name] = code;
}

void PushResult(const std::string& name, int code) {
  std::lock_guard lock(S().mu);
  // Queued answers are used one per call, in the order pushed, ahead of the standing one.
  S().queued[name].push_back(code);
}

void SetStatus(int result, uint32_t statusWord, int32_t battery) {
  std::lock_guard lock(S().mu);
  // The answer TdevPrinterGetStatus gives once the status queue is empty.
  S().status = Status{result, statusWord, battery};
}

void PushStatus(int result, uint32_t statusWord, int32_t battery) {
  std::lock_guard lock(S().mu);
  // Queued statuses are taken one per TdevPrinterGetStatus call, ahead of the fixed one.
  S().queuedStatus.push_back(Status{result, statusWord, battery});
}

void Hold(const std::string& name) {
  std::lock_guard lock(S().mu);
  // Only calls that reach Begin after this are blocked; a call already past Begin runs on.
  S().holds.insert(name);
}

void ReleaseHold(const std::string& name) {
  std::lock_guard lock(S().mu);
  S().holds.erase(name);
  // The generation bump releases every call of that name that is waiting now.
  ++S().holdGeneration[name];
  S().cv.notify_all();
}

bool WaitBlocked(const std::string& name, int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(S().mu);
  // blocked counts the calls waiting at this moment, not all that ever waited; it drops as each
  // one is released.
  return S().cv.wait_for(lock, timeout, [&] { return S().blocked[name] >= count; });
}

int BlockedCount(const std::string& name) {
  std::lock_guard lock(S().mu);
  auto it = S().blocked.find(name);
  return it == S().blocked.end() ? 0 : it->second;
}

void SetDisconnectNotify(DisconnectNotify how) {
  std::lock_guard lock(S().mu);
  S().disconnectNotify = how;
}

TdevConnection_t* ConnectionOf(const std::string& host) {
  std::lock_guard lock(S().mu);
  // Only the connection last made for the host while it was connected is mapped. A disconnect or
  // destroy removes it, so null also means the host's connection was dropped.
  auto it = S().hostConnection.find(host);
  return it == S().hostConnection.end() ? nullptr : Opaque(it->second);
}

int LiveConnections() {
  std::lock_guard lock(S().mu);
  return static_cast<int>(S().live.size());
}

bool IsLive(const TdevConnection_t* opaque) {
  std::lock_guard lock(S().mu);
  // Compares addresses only, so a freed connection can be asked about without being read.
  return S().live.count(const_cast<FakeConnection*>(Rec(opaque))) != 0;
}

FakeHandle* FindHandleLocked(const void* handle) {
  // Callers hold the fake's mutex. Closed handles are still found, since they stay in their
  // connection's list until it is freed.
  if (handle == nullptr) return nullptr;
  for (FakeConnection* connection : S().live)
    for (FakeHandle* h : connection->handles)
      if (h == handle) return h;
  return nullptr;
}

int OpenDevices(const TdevConnection_t* opaque) {
  const FakeConnection* connection = Rec(opaque);
  std::lock_guard lock(S().mu);
  if (!S().live.count(const_cast<FakeConnection*>(connection))) return 0;
  // Only open handles are counted; closed ones are still listed by HandlesOf.
  return static_cast<int>(std::count_if(connection->handles.begin(), connection->handles.end(),
                                        [](const FakeHandle* h) { return h->open; }));
}

std::vector<TdevPrinterHandle_t*> HandlesOf(const TdevConnection_t* opaque) {
  const FakeConnection* connection = Rec(opaque);
  std::lock_guard lock(S().mu);
  if (!S().live.count(const_cast<FakeConnection*>(connection))) return {};
  std::vector<TdevPrinterHandle_t*> handles;
  for (FakeHandle* handle : connection->handles) handles.push_back(Opaque(handle));
  return handles;
}

TdevConnection_t* ConnectionOfHandle(const void* handle) {
  std::lock_guard lock(S().mu);
  FakeHandle* h = FindHandleLocked(handle);
  return h ? Opaque(h->connection) : nullptr;
}

std::string HostOf(const TdevConnection_t* opaque) {
  const FakeConnection* connection = Rec(opaque);
  std::lock_guard lock(S().mu);
  if (!S().live.count(const_cast<FakeConnection*>(connection))) return "";
  return connection->host;
}

std::string DeviceIdOf(const void* handle) {
  std::lock_guard lock(S().mu);
  FakeHandle* h = FindHandleLocked(handle);
  return h ? h->deviceId : "";
}

TdevDocument_t* DocumentOf(const void* handle) {
  std::lock_guard lock(S().mu);
  FakeHandle* h = FindHandleLocked(handle);
  // The pointer stays valid until the connection is freed by TdevDestroyConnection or Reset.
  return h ? Opaque(&h->document) : nullptr;
}

void SetConnected(TdevConnection_t* opaque, bool connected) {
  FakeConnection* connection = Rec(opaque);
  std::lock_guard lock(S().mu);
  // Changes only the flag: no notifier runs and the host map is left as it is.
  if (S().live.count(connection)) connection->connected = connected;
}

std::vector<Call> Document(const void* handle) {
  std::lock_guard lock(S().mu);
  FakeHandle* h = FindHandleLocked(handle);
  return h ? h->document.elements : std::vector<Call>{};
}

std::vector<Job> Jobs() {
  std::lock_guard lock(S().mu);
  return S().jobs;
}

void SetAutoPrintResult(bool on, int32_t success, int32_t code, uint32_t status, int32_t battery) {
  std::lock_guard lock(S().mu);
  S().autoResult = AutoResult{on, success, code, status, battery};
}

bool IsInstalled(const void* handle, int slot) {
  std::lock_guard lock(S().mu);
  FakeHandle* h = FindHandleLocked(handle);
  // Slots outside 0 to 14 answer false.
  return h && slot >= 0 && slot < 15 && h->slots[slot];
}

bool IsConnectionNotifierInstalled(const TdevConnection_t* opaque, int slot) {
  const FakeConnection* connection = Rec(opaque);
  std::lock_guard lock(S().mu);
  return S().live.count(const_cast<FakeConnection*>(connection)) && slot >= 0 && slot < 3 &&
         connection->notifier[slot];
}

namespace {
bool FireConnection(FakeConnection* connection, int slot) {
  std::string host;
  {
    std::lock_guard lock(S().mu);
    // Returns false when the connection is not live or no notifier was installed for that slot.
    if (!S().live.count(connection) || !connection->notifier[slot]) return false;
    host = connection->host;
    // A disconnect marks the connection down and unmaps its host before the notifier runs, so a
    // TdevConnectSync made from the notifier creates a new connection. Reconnect events change no
    // state.
    if (slot == 0) {
      connection->connected = false;
      auto it = S().hostConnection.find(host);
      if (it != S().hostConnection.end() && it->second == connection) S().hostConnection.erase(it);
    }
  }
  // Run and joined before returning, so the event has been delivered by the time the Fire function
  // returns.
  RunNotifier(
      [connection, slot, host] {
        if (slot == 0) TdcOnDisconnected(Opaque(connection), host.c_str());
        if (slot == 1) TdcOnReconnecting(Opaque(connection), host.c_str());
        if (slot == 2) TdcOnReconnected(Opaque(connection), host.c_str());
      },
      true);
  return true;
}
}  // namespace

bool FireReconnecting(TdevConnection_t* connection) { return FireConnection(Rec(connection), 1); }
bool FireReconnected(TdevConnection_t* connection) { return FireConnection(Rec(connection), 2); }
bool FireDisconnected(TdevConnection_t* connection) { return FireConnection(Rec(connection), 0); }

bool FireStatusEvent(TdevPrinterHandle_t* handle, int slot) {
  // Slots 1 to 12 name the status events in kStatusNotifiers' order. SlotTarget supplies host and
  // device id, or returns false when there is no target.
  if (slot < 1 || slot > 12) return false;
  std::string host, deviceId;
  if (!SlotTarget(handle, slot, &host, &deviceId)) return false;
  StatusNotifier notifier = kStatusNotifiers[slot];
  RunNotifier([=] { notifier(handle, host.c_str(), deviceId.c_str()); }, true);
  return true;
}

bool FirePrintResult(TdevPrinterHandle_t* handle, int32_t success, int32_t code, uint32_t status,
                     int32_t battery, const char* printJobId) {
  std::string host, deviceId;
  // Slot 14 is the one TdevPrinterSetReceiveCallback marks.
  if (!SlotTarget(handle, 14, &host, &deviceId)) return false;
  // The job id is copied, so the caller's string need not outlive the call. A null id reaches the
  // notifier as null, not as empty text.
  const bool hasJob = printJobId != nullptr;
  std::string job = hasJob ? printJobId : "";
  RunNotifier(
      [=] {
        TdcOnPrinterServiceResult(handle, host.c_str(), deviceId.c_str(), success, code, status,
                                  battery, hasJob ? job.c_str() : nullptr);
      },
      true);
  return true;
}

std::thread::id LastNotifierThread() {
  std::lock_guard lock(S().mu);
  return S().lastNotifierThread;
}

bool WaitIdle(std::chrono::milliseconds timeout) {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(S().mu);
    // Waits only for notifiers, not for client calls in progress. On timeout it returns false with
    // nothing joined; otherwise the kept threads are joined after the mutex is released.
    if (!S().cv.wait_for(lock, timeout, [] { return S().runningNotifiers == 0; })) return false;
    threads.swap(S().threads);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
  return true;
}

}  // namespace tilo2::fake

// ---- The client's functions ---------------------------------------------------------

namespace tilo2::fake::client {

using fake::Append;
using fake::Begin;
using fake::Call;
using fake::Finish;
using fake::FinishLocked;
using fake::MakeCall;
using fake::S;
using fake::Text;

int TdevConnectSync(TdcBackendEnv_t*, const char* host, int32_t useTls, FakeConnection** out,
                    int32_t timeoutMs) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevConnectSync", nullptr, {useTls, timeoutMs}, {Text(host)}),
                       &hasScript, &code);
  // A null host or out answers 1, and a scripted non-zero code fails before any connection is
  // made.
  if (host == nullptr || out == nullptr) return Finish(index, 1);
  if (hasScript && code != 0) return Finish(index, code);
  std::lock_guard lock(S().mu);
  auto it = S().hostConnection.find(host);
  // A connected connection for the host is handed back again; a disconnected one stays live but is
  // replaced in the map by a new record. Example: connecting to one host twice gives the same
  // address, but after TdevDisconnectIfUnused the next connect gives a new one.
  if (it != S().hostConnection.end() && it->second->connected) {
    *out = it->second;
  } else {
    auto* connection = new FakeConnection{fake::kConnectionMagic, host, true, {}, {}, {}};
    S().live.insert(connection);
    S().hostConnection[host] = connection;
    *out = connection;
  }
  // The log shows the connection's address as the target, since it was not known when Begin
  // recorded the call.
  S().calls[index].target = *out;
  return FinishLocked(index, 0);
}

int TdevDisconnectIfUnused(TdcBackendEnv_t*, FakeConnection* connection) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevDisconnectIfUnused", connection), &hasScript, &code);
  if (connection == nullptr) return Finish(index, 1);
  // The connection is touched before the mutex is taken, so a freed one shows under
  // AddressSanitizer at this call.
  if (!fake::Alive(connection)) return Finish(index, 255);
  if (hasScript && code != 0) return Finish(index, code);
  fake::DisconnectNotify how;
  std::string host;
  bool notify;
  {
    std::lock_guard lock(S().mu);
    // Any open handle or box keeps the connection: the call answers 0 and changes nothing.
    for (FakeHandle* handle : connection->handles)
      if (handle->open) return FinishLocked(index, 0);
    // An open message box uses the connection as a device does.
    for (FakeBox* entry : connection->boxes)
      if (entry->open) return FinishLocked(index, 0);
    // The record stays live, only marked down and unmapped; it is freed by TdevDestroyConnection
    // or Reset.
    connection->connected = false;
    host = connection->host;
    auto it = S().hostConnection.find(host);
    if (it != S().hostConnection.end() && it->second == connection) S().hostConnection.erase(it);
    how = S().disconnectNotify;
    notify = connection->notifier[0];
  }
  // The notifier runs after the mutex is released, since it may call back into the fake.
  // kCallerThread runs it before this call returns, kOwnThread runs it on a kept thread that is
  // not waited for, and any other mode runs none.
  if (notify && how == fake::DisconnectNotify::kCallerThread) {
    TdcOnDisconnected(Opaque(connection), host.c_str());
  } else if (notify && how == fake::DisconnectNotify::kOwnThread) {
    fake::RunNotifier([connection, host] { TdcOnDisconnected(Opaque(connection), host.c_str()); },
                      false);
  }
  return Finish(index, 0);
}

int TdevDestroyConnection(FakeConnection* connection) {
  bool hasScript;
  int code = 0;
  // A scripted code is logged but never used. The answer is 0, or 1 for a null connection, or 255
  // for a dead one or one not in live.
  size_t index = Begin(MakeCall("TdevDestroyConnection", connection), &hasScript, &code);
  if (connection == nullptr) return Finish(index, 1);
  if (!fake::Alive(connection)) return Finish(index, 255);
  {
    std::lock_guard lock(S().mu);
    if (!S().live.erase(connection)) return FinishLocked(index, 255);
    // The host map entry is removed only when it still points at this connection, so a newer
    // connection for the same host stays mapped.
    auto it = S().hostConnection.find(connection->host);
    if (it != S().hostConnection.end() && it->second == connection) S().hostConnection.erase(it);
    fake::FreeConnection(connection);
    return fake::FinishLocked(index, 0);
  }
}

int TdevIsConnected(FakeConnection* connection) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevIsConnected", connection), &hasScript, &code);
  // The answer is a flag, 1 for connected and 0 otherwise, not a result code. Any scripted code,
  // even 0, replaces it.
  if (connection == nullptr) return Finish(index, 0);
  if (hasScript) return Finish(index, code);
  bool connected;
  {
    std::lock_guard lock(S().mu);
    connected = fake::Alive(connection) && connection->connected;
  }
  return Finish(index, connected ? 1 : 0);
}

// Not entered in the call list: a status or Admin read is not a scripted
// step of any test, and the fake's hosts send no admin_info.
void ConnectionAdminInfo(FakeConnection* connection, std::string* adminName,
                         std::string* location) {
  // Both outputs are cleared only for a live connection; a null connection leaves them as they
  // are.
  if (connection == nullptr) return;
  std::lock_guard lock(S().mu);
  if (!fake::Alive(connection)) return;
  if (adminName != nullptr) adminName->clear();
  if (location != nullptr) location->clear();
}

namespace {
// Slots 0, 1 and 2 are the disconnect, reconnecting and reconnected notifiers that FireConnection
// delivers. A scripted non-zero code leaves the slot as it was.
int SetConnectionNotifier(const char* name, FakeConnection* connection, int slot) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall(name, connection), &hasScript, &code);
  if (connection == nullptr) return Finish(index, 1);
  if (!fake::Alive(connection)) return Finish(index, 255);
  if (hasScript && code != 0) return Finish(index, code);
  {
    std::lock_guard lock(S().mu);
    connection->notifier[slot] = true;
  }
  return Finish(index, 0);
}
}  // namespace

int TdevSetReconnectingCallback(FakeConnection* connection) {
  return SetConnectionNotifier("TdevSetReconnectingCallback", connection, 1);
}
int TdevSetReconnectCallback(FakeConnection* connection) {
  return SetConnectionNotifier("TdevSetReconnectCallback", connection, 2);
}
int TdevSetDisconnectCallback(FakeConnection* connection) {
  return SetConnectionNotifier("TdevSetDisconnectCallback", connection, 0);
}

// The scripted client calls the layer's notifiers by name, so it keeps no table.
void RegisterNotifiers(const ServiceNotifiers*) {}

// The scripted client runs no receive threads of its own.
bool OnReceiveThread() { return false; }

int TdevOpenDeviceSync(TdcBackendEnv_t*, FakeConnection* connection, const char* deviceId,
                       int32_t type, void** outHandle, int32_t /*boundMs*/) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevOpenDeviceSync", connection, {type}, {Text(deviceId)}),
                       &hasScript, &code);
  // *outHandle must be null on entry. The type is recorded, but every kind of device gets the same
  // FakeHandle.
  if (connection == nullptr || deviceId == nullptr || outHandle == nullptr || *outHandle != nullptr)
    return Finish(index, 1);
  if (!fake::Alive(connection)) return Finish(index, 255);
  if (hasScript && code != 0) return Finish(index, code);
  {
    std::lock_guard lock(S().mu);
    // Another open handle for the same device id answers 8. A closed one does not block a new
    // open, and its record is kept beside the new one.
    for (FakeHandle* handle : connection->handles)
      if (handle->open && handle->deviceId == deviceId) return FinishLocked(index, 8);
    // The slots, document and prefix start empty.
    auto* handle = new FakeHandle{fake::kHandleMagic, connection, deviceId, type, true, {}, {}, {}};
    connection->handles.push_back(handle);
    *outHandle = handle;
  }
  return Finish(index, 0);
}

int TdevCloseDeviceSync(TdcBackendEnv_t*, FakeConnection* connection, void* handle) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevCloseDeviceSync", handle), &hasScript, &code);
  if (connection == nullptr || handle == nullptr) return Finish(index, 1);
  // Only marks the handle closed. The record stays with its connection, so later calls through it
  // still pass Alive and find it. The connection argument is not compared with the handle's own.
  auto* h = static_cast<FakeHandle*>(handle);
  if (!fake::Alive(connection) || !fake::Alive(h)) return Finish(index, 255);
  if (hasScript && code != 0) return Finish(index, code);
  {
    std::lock_guard lock(S().mu);
    h->open = false;
  }
  return Finish(index, 0);
}

// Results come only as scripted: no job waits for one. Not recorded, since
// every close asks.
void EndDeviceJobs(const void*, int32_t) {}
int32_t DeviceJobCount(const void*) { return 0; }

FakeDocument* GetDocument(const void* handle) {
  std::lock_guard lock(S().mu);
  // Null for a handle that is not live; the document lives inside the handle record.
  FakeHandle* h = fake::FindHandleLocked(handle);
  return h == nullptr ? nullptr : &h->document;
}

int TdevDocClearBody(FakeDocument* document) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevDocClearBody", document), &hasScript, &code);
  // The body is cleared before the script is applied, so a scripted non-zero code is answered with
  // the document already empty. The document is not looked up, so any non-null address is
  // accepted.
  if (document == nullptr) return Finish(index, 1);
  {
    std::lock_guard lock(S().mu);
    document->elements.clear();
  }
  return Finish(index, hasScript ? code : 0);
}

// Slots 1 to 12 follow kStatusNotifiers' order, and 14 is the print result notifier.
int TdevPrinterSetOnlineCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetOnlineCallback", h, 1);
}
int TdevPrinterSetOfflineCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetOfflineCallback", h, 2);
}
int TdevPrinterSetPowerOffCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetPowerOffCallback", h, 3);
}
int TdevPrinterSetCoverCloseCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetCoverCloseCallback", h, 4);
}
int TdevPrinterSetCoverOpenCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetCoverOpenCallback", h, 5);
}
int TdevPrinterSetPaperOkCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetPaperOkCallback", h, 6);
}
int TdevPrinterSetPaperNearEndCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetPaperNearEndCallback", h, 7);
}
int TdevPrinterSetPaperEmptyCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetPaperEmptyCallback", h, 8);
}
int TdevPrinterSetDrawerHighCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetDrawerHighCallback", h, 9);
}
int TdevPrinterSetDrawerLowCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetDrawerLowCallback", h, 10);
}
int TdevPrinterSetBatteryEmptyCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetBatteryEmptyCallback", h, 11);
}
int TdevPrinterSetBatteryEnoughCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetBatteryEnoughCallback", h, 12);
}
int TdevPrinterSetReceiveCallback(FakeHandle* h) {
  return fake::MarkSlot("TdevPrinterSetReceiveCallback", h, 14);
}

int TdevPrinterGetStatus(TdcBackendEnv_t*, FakeHandle* handle, uint32_t* status, int32_t* battery) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevPrinterGetStatus", handle), &hasScript, &code);
  // Null outputs answer 1 before any status is taken.
  if (status == nullptr || battery == nullptr) return Finish(index, 1);
  if (hasScript && code != 0) return Finish(index, code);
  fake::Status answer;
  {
    std::lock_guard lock(S().mu);
    // A queued status is consumed even when the handle then proves null or dead. Example: after
    // PushStatus(0, w, 50), a call with a null handle uses up that entry and answers 0 with both
    // outputs 0.
    if (!S().queuedStatus.empty()) {
      answer = S().queuedStatus.front();
      S().queuedStatus.pop_front();
    } else {
      answer = S().status;
    }
  }
  // A query that cannot start (no handle) leaves both outputs 0, as the client does.
  if (handle == nullptr || !fake::Alive(handle)) answer = fake::Status{0, 0, 0};
  *status = answer.word;
  *battery = answer.battery;
  return Finish(index, answer.result);
}

int TdevPrinterSendData(TdcBackendEnv_t*, FakeHandle* handle, int32_t timeoutMs,
                        const char* printJobId, int32_t force, int32_t noBody) {
  bool hasScript;
  int code = 0;
  size_t index =
      Begin(MakeCall("TdevPrinterSendData", handle, {timeoutMs, force, noBody}, {Text(printJobId)}),
            &hasScript, &code);
  // A null printJobId answers 1 and records no job.
  if (handle == nullptr || printJobId == nullptr) return Finish(index, 1);
  if (!fake::Alive(handle)) return Finish(index, 255);
  if (hasScript && code != 0) return Finish(index, code);
  fake::AutoResult autoResult;
  std::string host, deviceId;
  bool notify;
  {
    std::lock_guard lock(S().mu);
    // Each send adds one Job. Unless noBody, the job holds a copy of the document, which sending
    // does not clear.
    fake::Job job;
    job.handle = handle;
    job.printJobId = printJobId;
    job.timeoutMs = timeoutMs;
    job.force = force;
    job.noBody = noBody;
    if (!noBody) job.document = handle->document.elements;
    S().jobs.push_back(std::move(job));
    autoResult = S().autoResult;
    // An automatic result needs SetAutoPrintResult turned on and slot 14 marked by
    // TdevPrinterSetReceiveCallback.
    notify = autoResult.on && handle->slots[14];
    host = handle->connection->host;
    deviceId = handle->deviceId;
  }
  // Delivered on a kept thread that is not waited for, so this call may return before the notifier
  // runs; WaitIdle waits for it.
  if (notify) {
    std::string job = printJobId;
    fake::RunNotifier(
        [=] {
          TdcOnPrinterServiceResult(Opaque(handle), host.c_str(), deviceId.c_str(),
                                    autoResult.success, autoResult.code, autoResult.status,
                                    autoResult.battery, job.c_str());
        },
        false);
  }
  return Finish(index, 0);
}

int TdevClearCommandBuffer(FakeHandle* handle) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevClearCommandBuffer", handle), &hasScript, &code);
  if (handle == nullptr) return Finish(index, 1);
  if (!fake::Alive(handle)) return Finish(index, 255);
  {
    std::lock_guard lock(S().mu);
    // The buffer is cleared before the script is applied, so even a scripted failure empties the
    // document.
    handle->document.elements.clear();
  }
  return Finish(index, hasScript ? code : 0);
}

namespace {
// Immediate operations and the monitor: recorded, the handle touched, scripted.
int HandleCall(Call call, FakeHandle* handle) {
  // A scripted code is returned as it is, 0 included; only a null handle (1) or a dead handle
  // (255) overrides it.
  bool hasScript;
  int code = 0;
  size_t index = Begin(std::move(call), &hasScript, &code);
  if (handle == nullptr) return Finish(index, 1);
  if (!fake::Alive(handle)) return Finish(index, 255);
  return Finish(index, hasScript ? code : 0);
}
}  // namespace

int TdevPrinterForceRecover(TdcBackendEnv_t*, FakeHandle* handle, int32_t timeoutMs) {
  return HandleCall(MakeCall("TdevPrinterForceRecover", handle, {timeoutMs}), handle);
}
int TdevPrinterForceReset(TdcBackendEnv_t*, FakeHandle* handle, int32_t timeoutMs) {
  return HandleCall(MakeCall("TdevPrinterForceReset", handle, {timeoutMs}), handle);
}
int TdevPrinterForceStopSound(TdcBackendEnv_t*, FakeHandle* handle, int32_t timeoutMs) {
  return HandleCall(MakeCall("TdevPrinterForceStopSound", handle, {timeoutMs}), handle);
}
int TdevPrinterForcePulse(TdcBackendEnv_t*, FakeHandle* handle, int32_t drawer, int32_t pulseTime,
                          int32_t timeoutMs) {
  return HandleCall(MakeCall("TdevPrinterForcePulse", handle, {drawer, pulseTime, timeoutMs}),
                    handle);
}
int TdevPrinterForceCommand(TdcBackendEnv_t*, FakeHandle* handle, const uint8_t* bytes,
                            int32_t length, int32_t timeoutMs) {
  Call call = MakeCall("TdevPrinterForceCommand", handle, {length, timeoutMs});
  // The bytes are copied into the log only for a non-null pointer and a positive length.
  if (bytes != nullptr && length > 0) call.bytes.assign(bytes, bytes + length);
  return HandleCall(std::move(call), handle);
}
int TdevSetMonitorInterval(FakeHandle* handle, int32_t intervalMs) {
  return HandleCall(MakeCall("TdevSetMonitorInterval", handle, {intervalMs}), handle);
}
int TdevStartMonitor(FakeHandle* handle) {
  return HandleCall(MakeCall("TdevStartMonitor", handle), handle);
}
int TdevStopMonitor(FakeHandle* handle) {
  return HandleCall(MakeCall("TdevStopMonitor", handle), handle);
}

// ---- Document builders ------------------------------------------------------------

#define TDEV_FAKE_APPEND(name, ...) return Append(MakeCall(#name, handle, {__VA_ARGS__}), handle)

// Each builder passes its name and integer arguments to Append, which logs the call and adds it to
// the document when the answer is 0.
int TdevPrinterAddTextAlign(FakeHandle* handle, int32_t align) {
  TDEV_FAKE_APPEND(TdevPrinterAddTextAlign, align);
}
int TdevPrinterAddLineSpace(FakeHandle* handle, int32_t linespc) {
  TDEV_FAKE_APPEND(TdevPrinterAddLineSpace, linespc);
}
int TdevPrinterAddTextRotate(FakeHandle* handle, int32_t rotate) {
  TDEV_FAKE_APPEND(TdevPrinterAddTextRotate, rotate);
}
int TdevPrinterAddText(FakeHandle* handle, const char* text) {
  return Append(MakeCall("TdevPrinterAddText", handle, {}, {Text(text)}), handle);
}
int TdevPrinterAddTextLang(FakeHandle* handle, int32_t lang) {
  TDEV_FAKE_APPEND(TdevPrinterAddTextLang, lang);
}
int TdevPrinterAddTextFont(FakeHandle* handle, int32_t font) {
  TDEV_FAKE_APPEND(TdevPrinterAddTextFont, font);
}
int TdevPrinterAddTextSmooth(FakeHandle* handle, int32_t smooth) {
  TDEV_FAKE_APPEND(TdevPrinterAddTextSmooth, smooth);
}
int TdevPrinterAddTextSize(FakeHandle* handle, int32_t width, int32_t height) {
  TDEV_FAKE_APPEND(TdevPrinterAddTextSize, width, height);
}
int TdevPrinterAddTextStyle(FakeHandle* handle, int32_t reverse, int32_t ul, int32_t em,
                            int32_t color) {
  TDEV_FAKE_APPEND(TdevPrinterAddTextStyle, reverse, ul, em, color);
}
int TdevPrinterAddHPosition(FakeHandle* handle, int32_t x) {
  TDEV_FAKE_APPEND(TdevPrinterAddHPosition, x);
}
int TdevPrinterAddFeedUnit(FakeHandle* handle, int32_t unit) {
  TDEV_FAKE_APPEND(TdevPrinterAddFeedUnit, unit);
}
int TdevPrinterAddFeedLine(FakeHandle* handle, int32_t line) {
  TDEV_FAKE_APPEND(TdevPrinterAddFeedLine, line);
}
int TdevPrinterAddImage(FakeHandle* handle, const uint8_t* pixels, int32_t imageWidth,
                        int32_t imageHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                        int32_t color, int32_t mode, int32_t halftone, double brightness) {
  // The pixel block is read as three bytes per pixel over the whole image, counted in size_t so
  // the product cannot overflow int. A 200 by 100 image reads 60000 bytes.
  Call call = MakeCall("TdevPrinterAddImage", handle,
                       {imageWidth, imageHeight, x, y, width, height, color, mode, halftone});
  // Brightness is the only real-valued argument, so it is kept in reals.
  call.reals.push_back(brightness);
  // Reading every pixel lets AddressSanitizer check the block the layer hands in.
  if (pixels != nullptr && imageWidth > 0 && imageHeight > 0)
    call.bytes.assign(pixels, pixels + static_cast<size_t>(imageWidth) * imageHeight * 3);
  return Append(std::move(call), handle);
}
int TdevPrinterAddLogo(FakeHandle* handle, int32_t key1, int32_t key2) {
  TDEV_FAKE_APPEND(TdevPrinterAddLogo, key1, key2);
}
int TdevPrinterAddBarcode(FakeHandle* handle, const char* data, int32_t type, int32_t hri,
                          int32_t font, int32_t width, int32_t height) {
  return Append(
      MakeCall("TdevPrinterAddBarcode", handle, {type, hri, font, width, height}, {Text(data)}),
      handle);
}
int TdevPrinterAddSymbol(FakeHandle* handle, const char* data, int32_t type, int32_t level,
                         int32_t width, int32_t height, int32_t size) {
  return Append(
      MakeCall("TdevPrinterAddSymbol", handle, {type, level, width, height, size}, {Text(data)}),
      handle);
}
int TdevPrinterAddHLine(FakeHandle* handle, int32_t x1, int32_t x2, int32_t style) {
  TDEV_FAKE_APPEND(TdevPrinterAddHLine, x1, x2, style);
}
int TdevPrinterAddVLineBegin(FakeHandle* handle, int32_t x, int32_t style) {
  TDEV_FAKE_APPEND(TdevPrinterAddVLineBegin, x, style);
}
int TdevPrinterAddVLineEnd(FakeHandle* handle, int32_t x, int32_t style) {
  TDEV_FAKE_APPEND(TdevPrinterAddVLineEnd, x, style);
}
int TdevPrinterAddPageBegin(FakeHandle* handle) {
  return Append(MakeCall("TdevPrinterAddPageBegin", handle), handle);
}
int TdevPrinterAddPageEnd(FakeHandle* handle) {
  return Append(MakeCall("TdevPrinterAddPageEnd", handle), handle);
}
int TdevPrinterAddPageArea(FakeHandle* handle, int32_t x, int32_t y, int32_t width,
                           int32_t height) {
  TDEV_FAKE_APPEND(TdevPrinterAddPageArea, x, y, width, height);
}
int TdevPrinterAddPageDirection(FakeHandle* handle, int32_t dir) {
  TDEV_FAKE_APPEND(TdevPrinterAddPageDirection, dir);
}
int TdevPrinterAddPagePosition(FakeHandle* handle, int32_t x, int32_t y) {
  TDEV_FAKE_APPEND(TdevPrinterAddPagePosition, x, y);
}
int TdevPrinterAddPageLine(FakeHandle* handle, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t style) {
  TDEV_FAKE_APPEND(TdevPrinterAddPageLine, x1, y1, x2, y2, style);
}
int TdevPrinterAddPageRectangle(FakeHandle* handle, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                int32_t style) {
  TDEV_FAKE_APPEND(TdevPrinterAddPageRectangle, x1, y1, x2, y2, style);
}
int TdevPrinterAddCut(FakeHandle* handle, int32_t type) {
  TDEV_FAKE_APPEND(TdevPrinterAddCut, type);
}
int TdevPrinterAddPulse(FakeHandle* handle, int32_t drawer, int32_t time) {
  TDEV_FAKE_APPEND(TdevPrinterAddPulse, drawer, time);
}
int TdevPrinterAddSound(FakeHandle* handle, int32_t pattern, int32_t repeat, int32_t cycle) {
  TDEV_FAKE_APPEND(TdevPrinterAddSound, pattern, repeat, cycle);
}
int TdevAddCommand(void* handle, const uint8_t* bytes, int32_t length) {
  // Takes any kind of handle as void*, since every kind is a FakeHandle here.
  auto* h = static_cast<FakeHandle*>(handle);
  Call call = MakeCall("TdevAddCommand", handle, {length});
  if (bytes != nullptr && length > 0) call.bytes.assign(bytes, bytes + length);
  return Append(std::move(call), h);
}
int TdevPrinterAddFeedPosition(FakeHandle* handle, int32_t pos) {
  TDEV_FAKE_APPEND(TdevPrinterAddFeedPosition, pos);
}
int TdevPrinterAddLayout(FakeHandle* handle, int32_t type, int32_t width, int32_t height,
                         int32_t marginTop, int32_t marginBottom, int32_t offsetCut,
                         int32_t offsetLabel) {
  TDEV_FAKE_APPEND(TdevPrinterAddLayout, type, width, height, marginTop, marginBottom, offsetCut,
                   offsetLabel);
}

#undef TDEV_FAKE_APPEND

}  // namespace tilo2::fake::client

namespace tilo2::fake::client {

// Discovery's device-service queries: no hosted devices, no port list.
int TdevGetDeviceList(const char* host, const char* name, const char* mac, int) {
  // A null host answers 1 with no report. Otherwise the result is reported at once, on the
  // caller's thread, with no devices, and then 0 is returned.
  if (!host) return 1;
  OnDeviceListResult(host, name, mac, nullptr, 0);
  return 0;
}
// Always fails with 255, so no port list is ever given.
int TdevGetSystemPortList(const char*, int32_t*) { return 255; }

}  // namespace tilo2::fake::client
