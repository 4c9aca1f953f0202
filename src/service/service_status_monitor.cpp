#include "service/service_status_monitor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "service/http_client.h"
#include "service/live_threads.h"
#include "service/received_messages.h"
#include "service/reply_codes.h"
#include "service/request_messages.h"
#include "service/test_hooks.h"

namespace tilo2::core::service {
namespace {

constexpr const char* kMonitorTag = "TDSTM";
constexpr int32_t kReplyCodeServiceTimeout = 50;  // the service's own time-out towards the printer

using PrinterRef = std::shared_ptr<TdevPrinterHandle_t>;

// The handle a monitor thread works for, so a stop from inside one of its
// own callbacks does not wait for itself.
thread_local TdevPrinterHandle_t* t_monitoredHandle = nullptr;

bool IsPrinterType(uint32_t type) { return type == kDevicePrinter || type == kDeviceHybridPrinter; }

// The handle still reachable (not destroyed) behind a reference.
bool Reachable(const PrinterRef& handle) {
  return handle && RefPrinterHandle(handle.get()) == handle;
}

void FireStatusEvent(TdevPrinterHandle_t* handle, const std::string& host, int32_t index) {
  PrinterEventNotifier slot = GetPrinterEventSlot(handle, index);
  if (!slot) slot = GetHybridEventSlot(handle, index);
  if (!slot) return;
  slot(handle, host.c_str(), handle->deviceId.c_str());
}

// Builds and starts one status request to the handle's service.
int32_t StartStatusRequest(TdevPrinterHandle_t* handle, const std::string& host, int32_t tls,
                           int32_t timeoutMs, HttpUserCallback user, void* context,
                           int stopFd = -1) {
  const std::string body = StatusRequestBody();
  TdevHttpRequest_t request;
  request.host = host.c_str();
  request.path = kServiceStatusPath;
  request.devid = handle->deviceId.c_str();
  request.timeout = timeoutMs;
  request.body = body.c_str();
  request.context = context;
  return http_request_post(&request, tls, timeoutMs, http_request_forward_reply, user, stopFd);
}

// A request that could not start counts as a failure unless the HTTP table
// maps it to success.
bool StartFailed(int32_t started) {
  return started != kHttpOk && HttpResultToChannelCode(started, kChannelFailed) != kChannelOk;
}

// ---- One-shot request ----------------------------------------------------------------------

struct StatusReplyContext {
  std::shared_ptr<TdevStatusQuery_t> query;
};

void OnStatusResponse(void* context, int32_t, const char*, int32_t, int32_t code, uint32_t status,
                      int32_t battery, int32_t) {
  auto* query = static_cast<TdevStatusQuery_t*>(context);
  LockGuard guard(query->lock);
  query->status = AdjustStatus(status);
  query->battery = battery;
  query->result = code >= 0 && code < kReplyCodeCount ? TdevReplyCodeToResult(code) : 0;
}

void OnStatusReply(const char*, const char*, const char* body, size_t length, void* context) {
  std::unique_ptr<StatusReplyContext> reply(static_cast<StatusReplyContext*>(context));
  if (!reply || !reply->query) return;
  TdevStatusQuery_t& query = *reply->query;
  // A reply without a usable "response" leaves the record as it was: no response (1).
  if (body) TdevParsePrinterResponse(body, length, &OnStatusResponse, &query);
  LockGuard guard(query.lock);
  query.done = true;
  OsCondSignal(&query.event);
}

// ---- Monitor -----------------------------------------------------------------------------------

std::atomic<int32_t> g_statusTimeoutMs{kStatusTimeoutMs};

int32_t StatusTimeoutMs() { return g_statusTimeoutMs.load(); }

// Reports the monitored word to the slots, from the word reported last.
// Answers arrive on several HTTP threads and the monitor's own at once, and
// a thread may stall between its store and its report: were each to report
// its own step, a stale PowerOff could come after the printer's return and
// stay the app's last word. So one thread reports at a time, with no lock
// held during the slots, until the reported word is the stored one; a thread
// that finds another reporting leaves its word to that one.
void ReportMonitoredStatus(TdevPrinterHandle_t* handle) {
  for (bool reporting = false;; reporting = true) {
    uint32_t oldStatus = 0;
    uint32_t newStatus = 0;
    {
      LockGuard guard(handle->lastStatusLock);
      if (!reporting && handle->reportingStatus) return;
      const uint32_t last = handle->lastMonitoredStatus;
      if (last == kStatusUnknown || last == handle->reportedStatus) {
        handle->reportingStatus = false;
        return;
      }
      oldStatus = handle->reportedStatus;
      newStatus = last;
      handle->reportedStatus = newStatus;
      handle->reportingStatus = true;
    }
    TdevNotifyStatusChange(handle, oldStatus, newStatus);
  }
}

// Stores a new monitored word and reports it.
void StoreMonitoredStatus(TdevPrinterHandle_t* handle, uint32_t newStatus) {
  {
    LockGuard guard(handle->lastStatusLock);
    handle->lastMonitoredStatus = newStatus;
    TdevSetPrinterStatus(handle, newStatus);
  }
  ReportMonitoredStatus(handle);
}

// The printer cannot be asked: its stored word gets the no-response bit.
void MarkUnreachable(TdevPrinterHandle_t* handle) {
  {
    LockGuard guard(handle->lastStatusLock);
    const uint32_t newStatus = TdevGetPrinterStatus(handle) | kServiceStatusNoResponse;
    handle->lastMonitoredStatus = newStatus;
    TdevSetPrinterStatus(handle, newStatus);
  }
  ReportMonitoredStatus(handle);
}

// The running monitor's last word says the printer does not answer: a query
// now would only wait out its timeout. The monitor's next answer clears it.
bool KnownSilent(TdevPrinterHandle_t* handle) {
  if (TdevIsMonitorRunning(handle) == 0) return false;
  LockGuard guard(handle->lastStatusLock);
  const uint32_t last = handle->lastMonitoredStatus;
  return last != kStatusUnknown && (last & kServiceStatusNoResponse) != 0;
}

struct MonitorReplyContext {
  std::weak_ptr<TdevPrinterHandle_t> handle;
};

void OnMonitorResponse(void* context, int32_t, const char*, int32_t, int32_t code, uint32_t status,
                       int32_t battery, int32_t) {
  auto* handle = static_cast<TdevPrinterHandle_t*>(context);
  if (code == kReplyCodeServiceTimeout) return;
  StoreMonitoredStatus(handle, AdjustStatus(status));
  if (battery != 0 && battery != GetBatteryLevel(handle)) {
    if (PrinterBatteryChanged slot = GetPrinterBatterySlot(handle)) {
      const auto connection = LiveConnectionOf(handle);
      const std::string host = ConnectionHost(connection.get());
      slot(handle, host.c_str(), handle->deviceId.c_str(), battery);
    }
    TdevSetBatteryLevel(handle, battery);
  }
}

void OnMonitorReply(const char*, const char*, const char* body, size_t length, void* context) {
  std::unique_ptr<MonitorReplyContext> reply(static_cast<MonitorReplyContext*>(context));
  if (!reply) return;
  const PrinterRef handle = reply->handle.lock();
  // A handle destroyed, or a monitor stopped, while the request ran hears nothing.
  if (!Reachable(handle) || !TdevIsMonitorRunning(handle.get()) ||
      !LiveConnectionOf(handle.get())) {
    return;
  }
  if (!body) {
    MarkUnreachable(handle.get());
    return;
  }
  if (!IsPrinterType(handle->type)) return;
  const int parsed = TdevParsePrinterResponse(body, length, &OnMonitorResponse, handle.get());
  // Well-formed but without a "response": no usable answer, as a missing body.
  if (parsed == kResponseNoElement) MarkUnreachable(handle.get());
}

struct MonitorStart {
  PrinterRef handle;
  std::unique_ptr<LiveThread> live;
  std::shared_ptr<OwnedFd> stop;  // readable once the monitor is stopped
};

void FireStop(const std::shared_ptr<OwnedFd>& stop) {
  if (!stop || !*stop) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stop->Get(), &one, sizeof one);
}

void* StatusMonitor(void* argument) {
  std::unique_ptr<MonitorStart> start(static_cast<MonitorStart*>(argument));
  TdevPrinterHandle_t* handle = start->handle.get();
  t_monitoredHandle = handle;
  const auto firstConnection = LiveConnectionOf(handle);
  if (!firstConnection) {
    TdevSetMonitorRunning(handle, 0);
    return nullptr;
  }
  // As on a direct connection, the first report of a start comes from an
  // unknown status, so every event of it fires: at once for a word already
  // stored, else with the first answer (or its absence).
  const uint32_t stored = TdevGetPrinterStatus(handle);
  {
    LockGuard guard(handle->lastStatusLock);
    handle->lastMonitoredStatus = stored != 0 ? stored : kStatusUnknown;
    handle->reportedStatus = kStatusUnknown;
  }
  if (stored != 0) ReportMonitoredStatus(handle);
  // The request timeout is fixed when monitoring starts.
  const int32_t timeoutMs = std::max(StatusTimeoutMs(), ServiceMonitorInterval(handle));
  const std::weak_ptr<TdevConnection_t> weakConnection = firstConnection;

  while (TdevIsMonitorRunning(handle)) {
    log_trace(kMonitorTag, kLogTraceInfo, handle, 0, "StatusMonitor", kLogArgString, "Start.",
              kLogArgEnd);
    const auto connection = weakConnection.lock();
    const int32_t condition = connection ? TdevGetCondition(connection.get()) : -1;
    if (condition == TDEV_CONDITION_RECONNECTING) {
      MarkUnreachable(handle);
    } else if (condition == TDEV_CONDITION_CONNECTED) {
      auto* context = new (std::nothrow) MonitorReplyContext{start->handle};
      // The request's connect runs here: the stop descriptor ends it, and a
      // request already on its own thread, as soon as monitoring stops.
      const int32_t started = context
                                  ? StartStatusRequest(handle, ConnectionHost(connection.get()),
                                                       ConnectionTls(connection.get()), timeoutMs,
                                                       &OnMonitorReply, context, start->stop->Get())
                                  : kHttpResources;
      if (started != kHttpOk) delete context;
      // A request cut short by the stop says nothing about the printer.
      if (StartFailed(started) && TdevIsMonitorRunning(handle)) MarkUnreachable(handle);
    }
    log_trace(kMonitorTag, kLogTraceInfo, handle, 0, "StatusMonitor", kLogArgString, "End.",
              kLogArgEnd);
    if (!TdevIsMonitorRunning(handle)) break;
    // A stop signals the event; the interval in force now sets this wait.
    const int32_t interval = std::max<int32_t>(ServiceMonitorInterval(handle), 1);
    OsCondWaitMs(&handle->monitorEvent, interval);
  }
  t_monitoredHandle = nullptr;
  return nullptr;
}

}  // namespace

TdevStatusQuery_t::TdevStatusQuery_t() {
  platform_mutex_init(&lock);
  platform_cond_init(&event);
}

TdevStatusQuery_t::~TdevStatusQuery_t() {
  if (event) platform_cond_destroy(&event);
  platform_mutex_destroy(&lock);
}

std::string StatusRequestBody() {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<tilo-print xmlns=\"";
  body += kPrintNamespace;
  body += "\"/></s:Body></s:Envelope>";
  return body;
}

uint32_t AdjustStatus(uint32_t status) {
  constexpr uint32_t kKeep = 0x40600000;
  return (status & kKeep) == kKeep ? status : status | 0x10000000;
}

void TdevNotifyStatusChange(TdevPrinterHandle_t* handle, uint32_t oldStatus, uint32_t newStatus) {
  if (!handle) return;
  // A printer that answers again may have changed anything while it was
  // silent, and the silent word says nothing of it: every pair reports afresh,
  // as after an unknown status.
  const bool unknownBefore =
      oldStatus == kStatusUnknown ||
      ((oldStatus & kServiceStatusNoResponse) != 0 && (newStatus & kServiceStatusNoResponse) == 0);
  const uint32_t changed = unknownBefore ? kStatusMask : (oldStatus ^ newStatus) & kStatusMask;
  if (changed == 0) return;
  const auto connection = LiveConnectionOf(handle);
  const std::string host = ConnectionHost(connection.get());
  const char* deviceId = handle->deviceId.c_str();
  auto fire = [&](int32_t index) { FireStatusEvent(handle, host, index); };
  auto has = [&](uint32_t bit) { return (newStatus & bit) != 0; };
  auto moved = [&](uint32_t bits) { return (changed & bits) != 0; };

  if (handle->type == kDevicePrinter) {
    if (PrinterStatusChanged slot = GetPrinterStatusSlot(handle)) {
      slot(handle, host.c_str(), deviceId, newStatus & kStatusMask);
    }
    if (has(0x1)) {
      fire(3);  // PowerOff
      return;
    }
    if (moved(0x8)) fire(has(0x8) ? 2 : 1);    // Offline / Online
    if (moved(0x20)) fire(has(0x20) ? 5 : 4);  // CoverOpen / CoverClose
    if (moved(0x20000 | 0x80000)) {            // PaperEmpty / PaperNearEnd / PaperOk
      fire(has(0x80000) ? 8 : has(0x20000) ? 7 : 6);
    }
    if (moved(0x4)) {
      fire(has(0x4) ? 9 : 10);   // DrawerHigh / DrawerLow
      fire(has(0x4) ? 11 : 12);  // BatteryEmpty / BatteryEnough
    }
    return;
  }
  if (handle->type == kDeviceHybridPrinter) {
    if (has(0x1)) {
      fire(2);  // PowerOff
      return;
    }
    if (moved(0x8)) fire(has(0x8) ? 1 : 0);
    if (moved(0x20)) fire(has(0x20) ? 4 : 3);
    if (moved(0x20000 | 0x80000)) fire(has(0x80000) ? 7 : has(0x20000) ? 6 : 5);
    if (moved(0x4)) fire(has(0x4) ? 8 : 9);
    if (moved(0x10000)) fire(has(0x10000) ? 10 : 11);        // InsertionWait / None
    if (moved(0x40000)) fire(has(0x40000) ? 12 : 13);        // RemovalWaitPaper / None
    if (moved(0x10000000)) fire(has(0x10000000) ? 14 : 15);  // SlipPaperOk / SlipPaperEmpty
  }
}

int TdevRequestStatus(TdevPrinterHandle_t* handle, uint32_t* status, int32_t* battery,
                      int32_t* result) {
  if (!handle || !status || !battery || !result) return kClientErrParam;
  const PrinterRef ref = RefPrinterHandle(handle);
  if (!ref) return kClientErrParam;
  // Whatever keeps the request from an answer reads as "no response", never
  // as 0 (connected, online, cover closed).
  auto noAnswer = [&](int code) {
    *status = kServiceStatusNoResponse;
    *battery = 0;
    return code;
  };
  const auto connection = LiveConnectionOf(handle);
  const std::string host = ConnectionHost(connection.get());
  if (!connection || host.empty() || handle->deviceId.empty()) {
    return noAnswer(kClientErrNotConnected);
  }
  // As a direct printer's lost link: a printer known silent is answered at once.
  if (KnownSilent(handle)) return noAnswer(kClientOk);
  std::shared_ptr<TdevStatusQuery_t> query(new (std::nothrow) TdevStatusQuery_t());
  if (!query || !query->event) return noAnswer(kClientErrMemory);
  auto* context = new (std::nothrow) StatusReplyContext{query};
  if (!context) return noAnswer(kClientErrMemory);
  {
    LockGuard guard(handle->statusQueryLock);
    handle->statusQuery = query;
  }
  const int32_t timeoutMs = StatusTimeoutMs();
  const int32_t started = StartStatusRequest(handle, host, ConnectionTls(connection.get()),
                                             timeoutMs, &OnStatusReply, context);
  if (started != kHttpOk) {
    delete context;
    log_trace(kClientLogTag, kLogTraceInfo, handle, started, "TdevRequestStatus", kLogArgString,
              "Request not started.", kLogArgEnd);
  } else {
    const uint64_t deadline = OsTickMs() + static_cast<uint64_t>(timeoutMs + kStatusWaitSlackMs);
    for (;;) {
      {
        LockGuard guard(query->lock);
        if (query->done) break;
      }
      const uint64_t now = OsTickMs();
      if (now >= deadline) break;
      OsCondWaitMs(&query->event, static_cast<int>(deadline - now));
    }
  }
  {
    LockGuard guard(handle->statusQueryLock);
    if (handle->statusQuery == query) handle->statusQuery.reset();
  }
  LockGuard guard(query->lock);
  if (!query->done || query->status == kServiceStatusNoResponse) return noAnswer(kClientOk);
  *status = query->status;
  *battery = query->battery;
  *result = query->result;
  return kClientOk;
}

void SetStatusTimeout(int32_t ms) { g_statusTimeoutMs.store(ms > 0 ? ms : kStatusTimeoutMs); }

int TdevStartMonitor(TdevPrinterHandle_t* handle) {
  const PrinterRef ref = RefPrinterHandle(handle);
  if (!ref) return kClientErrFailure;
  LockGuard guard(handle->monitorLock);
  if (!guard) return kClientErrFailure;
  if (handle->monitorThread) {
    if (TdevIsMonitorRunning(handle)) return kClientOk;
    // A monitor that ended by itself (its connection went) is collected first.
    if (t_monitoredHandle != handle) platform_thread_join(handle->monitorThread);
    OsThreadClose(handle->monitorThread);
    handle->monitorThread = nullptr;
  }
  auto* start = new (std::nothrow) MonitorStart{ref, nullptr, nullptr};
  if (!start) return kClientErrMemory;
  try {
    start->live = std::make_unique<LiveThread>();
    start->stop = std::make_shared<OwnedFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  } catch (const std::bad_alloc&) {
    delete start;
    return kClientErrMemory;
  }
  if (!*start->stop) {
    delete start;
    return errno == ENOMEM || errno == EMFILE || errno == ENFILE ? kClientErrMemory
                                                                 : kClientErrFailure;
  }
  // The thread owns start (and may end before the start returns): the
  // handle's share of the stop descriptor is taken now.
  std::shared_ptr<OwnedFd> stop = start->stop;
  OsCondReset(&handle->monitorEvent);
  TdevSetMonitorRunning(handle, 1);
  PlatformThread_t thread = nullptr;
  if (OsThreadCreateNamed(&thread, "tilo2-svc-mon", &StatusMonitor, start) != kOsOk) {
    TdevSetMonitorRunning(handle, 0);
    delete start;
    // The wrapper answers kOsEwouldblock for every failed start: lack of resources.
    return kClientErrMemory;
  }
  handle->monitorThread = thread;
  handle->monitorStop = std::move(stop);
  return kClientOk;
}

int TdevStopMonitor(TdevPrinterHandle_t* handle) {
  if (!handle) return kClientErrFailure;
  PlatformThread_t thread = nullptr;
  {
    LockGuard guard(handle->monitorLock);
    if (!guard) return kClientErrFailure;
    TdevSetMonitorRunning(handle, 0);
    OsCondSignal(&handle->monitorEvent);
    FireStop(handle->monitorStop);
    handle->monitorStop.reset();
    thread = handle->monitorThread;
    handle->monitorThread = nullptr;
  }
  if (!thread) return kClientOk;
  // No thread waits for itself: a stop from the monitor's own callback lets
  // the thread end on its own.
  if (t_monitoredHandle != handle) platform_thread_join(thread);
  OsThreadClose(thread);
  return kClientOk;
}

}  // namespace tilo2::core::service
