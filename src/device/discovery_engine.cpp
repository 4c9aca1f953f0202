// The discovery engine. The polling thread asks the connection layer's active
// finders what they see and appends every device to the found list; the
// notify thread hands what is new to the runtime's callback; for every plain
// network printer one short query thread asks its device service for the
// devices it hosts, whose answer lands in OnDeviceListResult. Query
// threads are not waited for: the stop makes the run's stop descriptor
// readable, which ends a request still connecting or waiting at once, and
// what a query brings after the stop is dropped.
//
// Locks, always taken in this order: the discovery lock (finder start, stop
// and every poll), the engine lock (whether the notify side runs, which
// printers this run asked), the found-list signal's mutex
// (the list and its marks). The engine lock is a static mutex: a device-list
// answer that comes at any time, even long after a stop, finds it alive and
// learns under it whether there is still a list to add to.

#include "device/discovery_engine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "device/client.h"
#include "device/service_notifiers.h"
#include "device/target.h"
#include "device/test_hooks.h"
#include "foundation/lock_guard.h"
#include "foundation/owned_fd.h"
#include "foundation/platform.h"
#include "foundation/poll_wait.h"
#include "io/connection_interface.h"
#include "io/finder_bridge.h"
#include "io/io_types.h"
#include "io/udp_discovery.h"
#include "io/wait_signal.h"
#include "service/device_service.h"

namespace tilo2::core::device {

namespace {

constexpr size_t kTargetMax = 255;
constexpr int kFirstPollMs = 200;
constexpr int kPollIntervalMs = 1000;
constexpr int kNotifySliceMs = 10000;

// ---- Found records --------------------------------------------------------

// A deep copy of a found device. The view's pointers point into the strings,
// so a record is built in place and never moved.
struct FoundRecord {
  FoundDevice_t view{};
  std::string target;
  std::optional<std::string> name, ip, mac;
  std::string bdAddress;

  FoundRecord(int32_t type, std::string targetText, const char* nameText, const char* ipText,
              const char* macText, std::string bd)
      : target(std::move(targetText)), bdAddress(std::move(bd)) {
    if (nameText) name.emplace(nameText);
    if (ipText) ip.emplace(ipText);
    if (macText) mac.emplace(macText);
    view.deviceType = type;
    view.target = target.data();
    view.name = name ? name->data() : nullptr;
    view.ip = ip ? ip->data() : nullptr;
    view.mac = mac ? mac->data() : nullptr;
    view.bdAddress = bdAddress.data();
  }
  FoundRecord(const FoundRecord&) = delete;
  FoundRecord& operator=(const FoundRecord&) = delete;
};

// Null when memory runs out; every copy is made in here.
std::unique_ptr<FoundRecord> MakeRecord(int32_t type, const std::string& target, const char* name,
                                        const char* ip, const char* mac, const char* bdAddress) {
  try {
    return std::make_unique<FoundRecord>(type, target, name, ip, mac, bdAddress);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- Engine state -------------------------------------------------------------

PlatformMutex_t g_discoveryLock = TILO2_MUTEX_STATIC_INITIALIZER;
PlatformMutex_t g_engineLock = TILO2_MUTEX_STATIC_INITIALIZER;
// Start and stop of each side are serialised apart from the engine lock: a
// stop joins threads that take the engine lock themselves.
PlatformMutex_t g_notifyControl = TILO2_MUTEX_STATIC_INITIALIZER;
PlatformMutex_t g_pollingControl = TILO2_MUTEX_STATIC_INITIALIZER;

struct DiscoveryNotify_t {
  TdcDiscoveryCallback callback;
  int32_t connectionFilter;
  int32_t deviceType;
};

struct NotifySide {
  bool running GUARDED_BY(g_engineLock) = false;
  uint64_t run GUARDED_BY(g_engineLock) = 0;
  // printer addresses this run sent a query for
  std::set<std::string, std::less<>> asked GUARDED_BY(g_engineLock);
  wait_signal_t* signal GUARDED_BY(g_engineLock) = nullptr;  // the found-list signal while running
  // Readable once the run stops: its queries give up at once.
  // Shared with them, so it closes only when the last of them is done.
  std::shared_ptr<OwnedFd> queryStop GUARDED_BY(g_engineLock);

  // Under the found-list signal's mutex.
  std::vector<std::unique_ptr<FoundRecord>> list;
  std::set<std::pair<int32_t, std::string>> seen;  // {deviceType, target} of every record
  size_t lastTaken = 0;                            // records before this index were handed out

  PlatformThread_t thread GUARDED_BY(g_notifyControl) = nullptr;
  uint32_t threadId GUARDED_BY(g_notifyControl) = 0;
};

// Allocated once and never freed: a late device-list answer may come while
// the process exits.
NotifySide& Notify() {
  static NotifySide* side = new NotifySide;
  return *side;
}

std::atomic<int> g_stopFlag{0};
std::atomic<uint32_t> g_notifyThreadId{0};

PlatformThread_t g_pollingThread GUARDED_BY(g_pollingControl) = nullptr;

// The client in force is asked when the query starts, not when this table was
// made. Its answer comes through the registered notifier table, registered
// here too: discovery may ask before any connect did.
constexpr DeviceListOps kRealDeviceListOps = {
    [](const char* host, const char* name, const char* mac, int stopFd) {
      RegisterServiceNotifiers();
      return Client().GetDeviceList(host, name, mac, stopFd);
    },
    [](const char* host, int32_t* ports) { return Client().GetSystemPortList(host, ports); }};
std::atomic<const DeviceListOps*> g_deviceListOps{&kRealDeviceListOps};

// Room for one more element, growing geometrically, so that a push_back after
// it cannot fail.
template <typename T>
void ReserveOneMore(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() < 16 ? 16 : v.capacity() * 2);
}

// ---- Found list ---------------------------------------------------------------

// The notify side runs.
int PushLocked(std::unique_ptr<FoundRecord> record) REQUIRES(g_engineLock) {
  NotifySide& side = Notify();
  wait_signal_t* signal = side.signal;
  if (!record || !signal) return TDC_ERR_MEMORY;
  LockGuard lock(signal->mutex);
  if (!lock) return TDC_ERR_FAILURE;
  try {
    ReserveOneMore(side.list);  // the append below cannot fail then
    if (!side.seen.emplace(record->view.deviceType, record->target).second) return TDC_ERR_ILLEGAL;
  } catch (const std::bad_alloc&) {
    return TDC_ERR_MEMORY;
  }
  side.list.push_back(std::move(record));
  signal->waiting = 1;
  wait_signal_notify(signal);
  signal->waiting = 0;
  return TDC_SUCCESS;
}

int Push(std::unique_ptr<FoundRecord> record) {
  LockGuard lock(g_engineLock);
  if (!lock || !Notify().running || g_stopFlag.load() != 0) return TDC_ERR_FAILURE;
  return PushLocked(std::move(record));
}

// Wakes the notify thread (a push, or a stop that wants it to look at the flag).
void WakeNotify(wait_signal_t* signal) {
  LockGuard lock(signal->mutex);
  signal->waiting = 1;
  wait_signal_notify(signal);
  signal->waiting = 0;
}

// The records added since the last take, in list order; waits for some while
// the stop flag stays clear. 0 with a batch, 255 when the notify side stops.
int TakeNewFoundDevices(wait_signal_t* signal, std::vector<FoundDevice_t*>& batch) {
  NotifySide& side = Notify();
  batch.clear();
  LockGuard lock(signal->mutex);
  if (!lock) return TDC_ERR_FAILURE;
  for (;;) {
    if (side.lastTaken < side.list.size()) {
      try {
        for (size_t i = side.lastTaken; i < side.list.size(); ++i)
          batch.push_back(&side.list[i]->view);
      } catch (const std::bad_alloc&) {
        batch.clear();
        return TDC_ERR_MEMORY;
      }
      side.lastTaken = side.list.size();
      return TDC_SUCCESS;
    }
    signal->state = WAIT_SIGNAL_NOT_SET;
    if (g_stopFlag.load() != 0) return TDC_ERR_FAILURE;
    signal->waiting = 1;
    int waited = 0;
    do {
      waited = wait_signal_timedwait(signal, kNotifySliceMs);
    } while (waited == WAIT_SIGNAL_NOT_SET && g_stopFlag.load() == 0);
    signal->waiting = 0;
    if (waited != WAIT_SIGNAL_SET || g_stopFlag.load() != 0) return TDC_ERR_FAILURE;
  }
}

// ---- Device-list queries --------------------------------------------------------

struct QueryArgs {
  std::string address;
  std::optional<std::string> ip, mac;
  std::shared_ptr<OwnedFd> stop;  // the run's stop descriptor
};

void* DeviceListQueryThread(void* argument) {
  std::unique_ptr<QueryArgs> args(static_cast<QueryArgs*>(argument));
  // A query that only gets going after the stop has nothing left to do.
  if (PollWait(args->stop->Get(), POLLIN, 0) == 1) return nullptr;
  const DeviceListOps* ops = g_deviceListOps.load();
  ops->getDeviceList(args->address.c_str(), args->ip ? args->ip->c_str() : nullptr,
                     args->mac ? args->mac->c_str() : nullptr, args->stop->Get());
  return nullptr;
}

// One query per printer and run, on a thread nobody waits for.
void StartDeviceListQuery(const char* address, const char* ip, const char* mac) {
  if (!address) return;
  NotifySide& side = Notify();
  LockGuard lock(g_engineLock);
  if (!lock || !side.running) return;
  std::set<std::string, std::less<>>::iterator asked;
  try {
    bool fresh = false;
    std::tie(asked, fresh) = side.asked.insert(address);
    if (!fresh) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  // From here on a failure takes the entry back: no answer can come for it.
  try {
    auto args = std::make_unique<QueryArgs>();
    args->address = address;
    if (ip) args->ip.emplace(ip);
    if (mac) args->mac.emplace(mac);
    args->stop = side.queryStop;
    PlatformThread_t thread = nullptr;
    if (OsThreadCreateNamed(&thread, "tilo2-disc-qry", DeviceListQueryThread, args.get()) !=
        kOsOk) {
      side.asked.erase(asked);
      return;
    }
    args.release();
    OsThreadClose(thread);
  } catch (const std::bad_alloc&) {
    side.asked.erase(asked);
  }
}

// ---- Notify thread -----------------------------------------------------------------

void DeliverBatch(const DiscoveryNotify_t& notify, const std::vector<FoundDevice_t*>& batch) {
  for (FoundDevice_t* record : batch) {
    // A stop that began meanwhile wants no more callbacks: it waits for this thread.
    if (g_stopFlag.load() != 0) return;
    TdcTarget_t* target = nullptr;
    if (TdcParseTarget(record->target, &target) != TDC_SUCCESS || !target) continue;
    const int hasId = target->deviceId && target->deviceId[0] != '\0' ? 2 : 1;
    if ((notify.connectionFilter == 0 || notify.connectionFilter == hasId) &&
        (notify.deviceType == 0 || notify.deviceType == record->deviceType)) {
      notify.callback(0, record);
    }
    // The printer's hosted devices are asked for whether or not the printer
    // itself passed the filters.
    int32_t portType = 0;
    if ((notify.connectionFilter == 0 || notify.connectionFilter == 2) && hasId == 1 &&
        (record->deviceType == 1 || record->deviceType == 2) &&
        TdcGetPortType(target->portText, &portType) == TDC_SUCCESS && portType == TDC_PORT_TCP) {
      StartDeviceListQuery(target->address, record->ip, record->mac);
    }
    TdcFreeTarget(target);
  }
}

void* DiscoveryNotifyThread(void* argument) {
  std::unique_ptr<DiscoveryNotify_t> notify(static_cast<DiscoveryNotify_t*>(argument));
  g_notifyThreadId = OsThreadSelfId();
  wait_signal_t* signal = nullptr;
  {
    LockGuard lock(g_engineLock);
    signal = Notify().signal;
  }
  std::vector<FoundDevice_t*> batch;
  while (signal && TakeNewFoundDevices(signal, batch) == TDC_SUCCESS) DeliverBatch(*notify, batch);
  // Thread ids are reused: a later thread must not pass for this one.
  g_notifyThreadId = 0;
  return nullptr;
}

// ---- Polling thread ---------------------------------------------------------------------

void ReportFoundDevice(int connectionType, const char* name, const char* address, const char* ip,
                       const char* mac) {
  if (!address) return;
  const char* prefix = "";
  bool bluetooth = false;
  switch (connectionType) {
    case kIoTypeTcp:
      prefix = "TCP:";
      break;
    case kIoTypeBluetooth:
      prefix = "BT:";
      bluetooth = true;
      break;
    case kIoTypeUsb:
      prefix = "USB:";
      break;
    default:
      break;
  }
  std::string target;
  try {
    target = std::string(prefix) + address;
    if (target.size() > kTargetMax) target.resize(kTargetMax);
  } catch (const std::bad_alloc&) {
    return;
  }
  const char* bdAddress = bluetooth ? address : "";
  if (g_stopFlag.load() != 0) return;
  Push(MakeRecord(1, target, name, ip, mac, bdAddress));
  // A hybrid printer is both a printer and a hybrid printer; the X5D is a plain printer.
  if (name && std::strstr(name, "X5") && !std::strstr(name, "X5D"))
    Push(MakeRecord(2, target, name, ip, mac, bdAddress));
}

void* DiscoveryPollingThread(void*) {
  int wait = kFirstPollMs;
  while (wait_signal_wait(wait) == WAIT_SIGNAL_NOT_SET) {
    {
      LockGuard lock(g_discoveryLock);
      if (lock) {
        IoSetFoundDeviceCallback(ReportFoundDevice);
        TiloIoPollDiscovery();
      }
    }
    wait = kPollIntervalMs;
  }
  return nullptr;
}

int MapStartResult(int io) {
  switch (io) {
    case kIoSuccess:
      return TDC_SUCCESS;
    case kIoParameterError:
      return TDC_ERR_PARAM;
    case kIoTimeout:
      return TDC_ERR_TIMEOUT;
    case kIoOutOfMemory:
      return TDC_ERR_MEMORY;
    case kIoIllegalState:
      return TDC_ERR_ILLEGAL;
    case kIoBusy:
      return TDC_ERR_PROCESSING;
    default:
      return TDC_ERR_FAILURE;
  }
}

}  // namespace

void SetDeviceListOps(const DeviceListOps* ops) {
  g_deviceListOps = ops ? ops : &kRealDeviceListOps;
}

int TdcStartDiscovery(TdcEnvData_t*, const DiscoveryFilter_t* filter) {
  if (!filter) return TDC_ERR_PARAM;
  int mask = 0;
  switch (filter->portType) {
    case 0:
      mask = kIoFinderAll;
      break;
    case 1:
      mask = kIoFinderUdp;
      break;
    case 3:
      mask = kIoFinderBluetooth;
      break;
    case 4:
      mask = kIoFinderUsb;
      break;
    default:
      return TDC_ERR_PARAM;
  }
  if (filter->nameFilter != 0 && filter->nameFilter != 1) return TDC_ERR_PARAM;
  TiloIoDiscoveryRequest_t request{mask, filter->broadcast, filter->nameFilter == 0 ? 1 : 0};
  LockGuard lock(g_discoveryLock);
  if (!lock) return TDC_ERR_FAILURE;
  return MapStartResult(TiloIoStartDiscovery(nullptr, &request));
}

int TdcStopDiscovery() {
  LockGuard lock(g_discoveryLock);
  const int active = IoGetActiveFinders();
  if (active & kIoFinderUdp) TiloIoUdpStopDiscovery();
  if (active & kIoFinderBluetooth) TiloIoBtStopFinder();
  if (active & kIoFinderUsb) TiloIoUsbStopFinder();
  IoClearActiveFinders();
  return TDC_SUCCESS;
}

int TdcStartDiscoveryNotify(TdcDiscoveryCallback callback, const DiscoveryFilter_t* filter) {
  if (!callback || !filter) return TDC_ERR_PARAM;
  NotifySide& side = Notify();
  LockGuard control(g_notifyControl);
  if (!control) return TDC_ERR_FAILURE;
  if (side.thread) return TDC_ERR_ILLEGAL;
  auto* notify =
      new (std::nothrow) DiscoveryNotify_t{callback, filter->deviceModel, filter->deviceType};
  if (!notify) return TDC_ERR_FAILURE;
  wait_signal_t* signal = nullptr;
  if (wait_signal_create(&signal) != 0 || wait_signal_reset(signal) != 0) {
    wait_signal_destroy(signal);
    delete notify;
    return TDC_ERR_FAILURE;
  }
  std::shared_ptr<OwnedFd> queryStop;
  try {
    queryStop = std::make_shared<OwnedFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  } catch (const std::bad_alloc&) {
  }
  if (!queryStop || !*queryStop) {
    wait_signal_destroy(signal);
    delete notify;
    return TDC_ERR_FAILURE;
  }
  g_stopFlag = 0;
  {
    LockGuard list(signal->mutex);
    side.list.clear();
    side.seen.clear();
    side.lastTaken = 0;
  }
  {
    LockGuard lock(g_engineLock);
    side.signal = signal;
    side.running = true;
    ++side.run;
    side.asked.clear();
    side.queryStop = std::move(queryStop);
  }
  PlatformThread_t thread = nullptr;
  if (OsThreadCreateNamed(&thread, "tilo2-disc-ntfy", DiscoveryNotifyThread, notify) != kOsOk) {
    {
      LockGuard lock(g_engineLock);
      side.running = false;
      side.signal = nullptr;
      side.queryStop.reset();
    }
    wait_signal_destroy(signal);
    delete notify;
    return TDC_ERR_FAILURE;
  }
  side.thread = thread;
  return TDC_SUCCESS;
}

int TdcStopDiscoveryNotify() {
  NotifySide& side = Notify();
  // The callback runs on the notify thread: a stop from there would wait for itself.
  if (g_notifyThreadId.load() == OsThreadSelfId()) return TDC_ERR_ILLEGAL;
  LockGuard control(g_notifyControl);
  if (!control) return TDC_ERR_FAILURE;
  if (!side.thread) return TDC_ERR_ILLEGAL;
  wait_signal_t* signal = nullptr;
  {
    // As it is written: under the engine lock.
    LockGuard lock(g_engineLock);
    signal = side.signal;
  }
  g_stopFlag = 1;
  WakeNotify(signal);
  platform_thread_join(side.thread);
  OsThreadClose(side.thread);
  side.thread = nullptr;
  g_notifyThreadId = 0;

  // From here on no answer reaches the list: whatever comes is dropped.
  std::shared_ptr<OwnedFd> queryStop;
  {
    LockGuard lock(g_engineLock);
    side.running = false;
    side.signal = nullptr;
    side.asked.clear();
    queryStop = std::move(side.queryStop);
  }
  // Queries still connecting give up now instead of at their own limit.
  if (queryStop) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(queryStop->Get(), &one, sizeof one);
  }
  {
    LockGuard list(signal->mutex);
    side.list.clear();
    side.seen.clear();
    side.lastTaken = 0;
  }
  WakeNotify(signal);
  wait_signal_destroy(signal);
  return TDC_SUCCESS;
}

int TdcStartDiscoveryPolling() {
  LockGuard control(g_pollingControl);
  if (!control) return TDC_ERR_FAILURE;
  if (g_pollingThread) return TDC_ERR_ILLEGAL;
  wait_signal_t* signal = nullptr;
  if (wait_signal_create(&signal) != 0) return TDC_ERR_FAILURE;
  wait_signal_reset(signal);
  WaitSignalInstallPolling(signal);
  if (OsThreadCreateNamed(&g_pollingThread, "tilo2-disc-poll", DiscoveryPollingThread, nullptr) !=
      kOsOk) {
    g_pollingThread = nullptr;
    wait_signal_destroy(WaitSignalTakePolling());
    return TDC_ERR_FAILURE;
  }
  return TDC_SUCCESS;
}

int TdcStopDiscoveryPolling() {
  LockGuard control(g_pollingControl);
  if (!control) return TDC_ERR_FAILURE;
  if (!g_pollingThread) return TDC_ERR_ILLEGAL;
  int result = TDC_SUCCESS;
  if (wait_signal_set() != 0) result = TDC_ERR_FAILURE;
  // Taking the signal away also ends a thread that missed the set: its next
  // wait finds no signal.
  wait_signal_t* signal = WaitSignalTakePolling();
  if (platform_thread_join(g_pollingThread) != kOsOk) result = TDC_ERR_FAILURE;
  OsThreadClose(g_pollingThread);
  g_pollingThread = nullptr;
  wait_signal_destroy(signal);
  return result;
}

void OnDeviceListResult(const char* host, const char* ip, const char* mac,
                        TdevDeviceListEntry_t* entries, int32_t count) {
  if (!host || !ip || !mac || !entries || count <= 0) return;
  NotifySide& side = Notify();
  uint64_t run = 0;
  {
    LockGuard lock(g_engineLock);
    if (!lock || !side.running || !side.asked.contains(host)) return;
    run = side.run;
  }
  // The port list may take the service's whole timeout: asked without any lock.
  int32_t ports[2] = {0, 0};
  const bool tls = g_deviceListOps.load()->getSystemPortList(host, ports) == 0 && ports[1] != 0;
  const char* prefix = tls ? "TCPS:" : "TCP:";

  std::vector<std::unique_ptr<FoundRecord>> records;
  try {
    for (int32_t i = 0; i < count; ++i) {
      const TdevDeviceListEntry_t& entry = entries[i];
      if (!entry.deviceId) continue;
      const int32_t type = entry.type >= 0 && entry.type <= 5 ? entry.type + 1 : -1;
      std::string target = std::string(prefix) + host + "[" + entry.deviceId + "]";
      auto record = MakeRecord(type, target, entry.modelName, ip, mac, "");
      if (record) records.push_back(std::move(record));
    }
  } catch (const std::bad_alloc&) {
    // What could be built is still delivered.
  }

  // The check and the pushes under one lock: a stop that comes meanwhile
  // either waits for the pushes or makes them drop.
  LockGuard lock(g_engineLock);
  if (!lock || !side.running || side.run != run || g_stopFlag.load() != 0 ||
      !side.asked.contains(host))
    return;
  for (auto& record : records) PushLocked(std::move(record));
}

}  // namespace tilo2::core::device
