/*
 * Runs three HTTP queries against a host's device service. The device list is asynchronous: its
 * reply callback parses the body and reports entries to a sink. The system version and the port
 * list block the caller until their reply callback fires or a deadline passes. Each request's
 * context is allocated on the heap and passed through http_request_post, and the reply callback
 * takes ownership of it. A blocking query shares one BlockingQuery between the waiting caller and
 * the callback through a shared_ptr; the callback stores the parsed result under the query's lock
 * and signals its condition.
 */
#include "service/device_queries.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "foundation/platform.h"
#include "service/http_client.h"
#include "service/json_reader.h"
#include "service/notifier_table.h"
#include "service/reply_codes.h"

namespace tilo2::core::service {
namespace {

constexpr const char* kDeviceListPath = "/orvik_tilodevice/getDeviceList.cgi";
constexpr const char* kSystemVersionPath = "/orvik_tilodevice/getSystemVersion.cgi";
constexpr const char* kPortListPath = "/orvik_tilodevice/getSystemPortList.cgi";
// A blocking query waits for its reply callback, which the HTTP client always
// gives; this bound only guards against a callback that never comes.
constexpr int32_t kQueryWaitMs = 4 * kQueryTimeoutMs + 30000;

// Atomic so SetDeviceListSink can swap it while replies arrive; null means the registered notifier
// table receives the lists.
std::atomic<DeviceListSink> g_sink{nullptr};

void ReportDeviceList(const char* host, const char* name, const char* mac,
                      TdevDeviceListEntry_t* entries, int32_t count) {
  // Loaded once, so a concurrent store cannot change the sink between the null check and the call.
  DeviceListSink sink = g_sink.load();
  if (!sink) sink = RegisteredNotifiers().discovery.deviceList;
  if (sink) sink(host, name, mac, entries, count);
}

// ---- Device list ------------------------------------------------------------------------

struct DeviceListContext {
  std::string host;
  std::optional<std::string> name;
  std::optional<std::string> mac;
  const char* Name() const { return name ? name->c_str() : nullptr; }
  const char* Mac() const { return mac ? mac->c_str() : nullptr; }
};

constexpr const char* kHybridType = "type_hybrid_printer";

// Linear match of the whole text against the table: "type_display" gives kDeviceDisplay, and an
// unknown text gives nullopt so the caller skips that record.
std::optional<int32_t> DeviceTypeOf(const std::string& text) {
  static constexpr struct {
    const char* text;
    int32_t type;
  } kTypes[] = {
      {"type_printer", kDevicePrinter},
      // Listed as a printer; reported once more as a hybrid printer below.
      {kHybridType, kDevicePrinter},
      {"type_display", kDeviceDisplay},
      {"type_keyboard", kDeviceKeyboard},
      {"type_scanner", kDeviceScanner},
      {"type_simple_serial", kDeviceSerial},
  };
  for (const auto& row : kTypes) {
    if (text == row.text) return row.type;
  }
  return std::nullopt;
}

void OnDeviceListReply(const char* host, const char*, const char* body, size_t length,
                       void* context) {
  // Taking ownership first frees the context on every return path, the early ones included.
  std::unique_ptr<DeviceListContext> request(static_cast<DeviceListContext*>(context));
  if (!request) return;
  // The client may pass a null host; the host copied when the request was made is reported
  // instead.
  const char* reportHost = host ? host : request->host.c_str();
  std::optional<std::vector<ServiceDeviceRecord>> records;
  if (body) records = TdevParseDeviceList(body, length);
  if (!records) {
    // Discovery hears of every query, also of one that brought nothing.
    ReportDeviceList(reportHost, request->Name(), request->Mac(), nullptr, 0);
    return;
  }
  std::vector<TdevDeviceListEntry_t> entries;
  entries.reserve(records->size());
  // The records own the texts the entries point to; they outlive every call below.
  auto& owned = *records;
  for (auto& record : owned) {
    const auto type = DeviceTypeOf(record.deviceType);
    // Unknown types are dropped, so the count can be below the record count; with no entry left,
    // the report carries nullptr and 0.
    if (!type) continue;
    entries.push_back(TdevDeviceListEntry_t{*type, record.deviceId.data(),
                                            record.modelName ? record.modelName->data() : nullptr});
  }
  ReportDeviceList(reportHost, request->Name(), request->Mac(),
                   entries.empty() ? nullptr : entries.data(),
                   static_cast<int32_t>(entries.size()));
  // A hybrid printer is offered as a hybrid printer too, unless it is an X5D.
  for (auto& record : owned) {
    // Each hybrid record whose model name lacks "X5D" gets one extra single-entry report. For
    // example, two hybrid records, one of them an X5D model, give the list report plus one more. A
    // hybrid record without a model name is never reported again.
    if (record.deviceType != kHybridType || !record.modelName ||
        record.modelName->find("X5D") != std::string::npos) {
      continue;
    }
    TdevDeviceListEntry_t hybrid{kDeviceHybridPrinter, record.deviceId.data(),
                                 record.modelName->data()};
    ReportDeviceList(reportHost, request->Name(), request->Mac(), &hybrid, 1);
  }
}

// ---- Blocking queries ---------------------------------------------------------------------

// Shared by the caller and the reply callback: whichever lets go last frees it.
struct BlockingQuery {
  PlatformMutex_t lock{};
  PlatformCond_t event = nullptr;
  bool done = false;  // under lock
  // Both results stay empty when the reply had no body or the parse failed; the callers turn that
  // into zeros.
  std::optional<std::array<uint8_t, 3>> units;
  std::optional<ServicePortList> ports;
  BlockingQuery() { platform_mutex_init(&lock); }
  ~BlockingQuery() {
    if (event) platform_cond_destroy(&event);
    platform_mutex_destroy(&lock);
  }
  BlockingQuery(const BlockingQuery&) = delete;
  BlockingQuery& operator=(const BlockingQuery&) = delete;
};
using QueryRef = std::shared_ptr<BlockingQuery>;

enum class QueryKind { SystemVersion, PortList };

template <QueryKind kind>
void OnBlockingReply(const char*, const char*, const char* body, size_t length, void* context) {
  // The callback's own reference lives in this heap copy, and deleting it releases that reference.
  // The query is freed by whichever side lets go last.
  std::unique_ptr<QueryRef> holder(static_cast<QueryRef*>(context));
  if (!holder) return;
  BlockingQuery& query = **holder;
  LockGuard guard(query.lock);
  if (body) {
    if constexpr (kind == QueryKind::SystemVersion) {
      query.units = TdevParseSystemVersion(body, length);
    } else {
      query.ports = TdevParsePortList(body, length);
    }
  }
  // done is set under the lock before the signal. The waiter checks done under the same lock, so a
  // signal sent before its wait is not lost.
  query.done = true;
  OsCondSignal(&query.event);
}

// Runs one blocking query. 0 with *out filled by the reply (or left alone when
// none came), else the failure as a TdevResult.
template <QueryKind kind>
int RunBlockingQuery(const char* host, const char* path, QueryRef* out,
                     int32_t limitMs = kReplyBound) {
  QueryRef query(new (std::nothrow) BlockingQuery());
  if (!query) return kClientErrMemory;
  platform_cond_init(&query->event);
  // platform_cond_init leaves event null on failure, and the destructor skips destroying a null
  // event.
  if (!query->event) return kClientErrFailure;
  auto* holder = new (std::nothrow) QueryRef(query);
  if (!holder) return kClientErrMemory;

  TdevHttpRequest_t request;
  request.host = host;
  request.path = path;
  request.devid = "";
  request.timeout = kQueryTimeoutMs;
  request.body = "";
  request.context = holder;
  const int32_t started = http_request_post(&request, 0, kQueryTimeoutMs,
                                            http_request_forward_reply, &OnBlockingReply<kind>);
  if (started != kHttpOk) {
    // The request did not start, so the holder made for the callback is freed on this path.
    delete holder;
    log_trace(kClientLogTag, kLogTraceInfo, nullptr, started, path, kLogArgString,
              "Request not started.", kLogArgEnd);
    const int32_t code = HttpResultToChannelCode(started, kChannelFailed);
    return TdevChannelResultToResult(code, kClientErrFailure);
  }
  // A caller's shorter limit ends the wait with a timeout; the reply callback
  // still owns its reference and frees the query when it comes.
  const bool limited = limitMs >= 0 && limitMs < kQueryWaitMs;
  // Example: with limitMs set to kReplyBound (-1), the query is not limited and waits kQueryWaitMs
  // = 4 * 3000 + 30000 = 42000 ms. With limitMs 5000, it is limited and waits 5000 ms.
  const uint64_t deadline = OsTickMs() + (limited ? limitMs : kQueryWaitMs);
  for (;;) {
    {
      LockGuard guard(query->lock);
      if (!guard) return kClientErrFailure;
      if (query->done) break;
    }
    const uint64_t now = OsTickMs();
    if (now >= deadline) {
      // Only a caller's own limit gives a timeout error. Past the built-in bound, the query
      // returns success with empty results.
      if (limited) return kClientErrTimeout;
      log_trace(kClientLogTag, kLogTraceInfo, nullptr, 0, path, kLogArgString, "No reply.",
                kLogArgEnd);
      break;
    }
    // The wait ends on a signal or at the time given; the loop checks done again under the lock,
    // so an early wake only costs one more pass.
    OsCondWaitMs(&query->event, static_cast<int>(deadline - now));
  }
  *out = std::move(query);
  return kClientOk;
}

}  // namespace

void SetDeviceListSink(DeviceListSink sink) { g_sink.store(sink); }

int TdevGetDeviceList(const char* host, const char* name, const char* mac, int stopFd) {
  if (!host) return kClientErrParam;
  std::unique_ptr<DeviceListContext> context(new (std::nothrow) DeviceListContext());
  if (!context) return kClientErrMemory;
  // Assigning to std::string can throw bad_alloc; it is turned into the memory error here.
  try {
    context->host = host;
    if (name) context->name = name;
    if (mac) context->mac = mac;
  } catch (const std::bad_alloc&) {
    return kClientErrMemory;
  }
  TdevHttpRequest_t request;
  request.host = host;
  request.path = kDeviceListPath;
  request.devid = "";
  request.timeout = kQueryTimeoutMs;
  request.body = "";
  request.context = context.get();
  const int32_t started = http_request_post(&request, 0, kQueryTimeoutMs,
                                            http_request_forward_reply, &OnDeviceListReply, stopFd);
  if (started != kHttpOk) {
    // Discovery hears of a request that never started with an empty report, just as with a reply
    // that held no records.
    ReportDeviceList(host, name, mac, nullptr, 0);
    return HttpResultToChannelCode(started, kChannelFailed);
  }
  // The reply callback owns the context now.
  context.release();
  return kClientOk;
}

int TdevGetSystemVersion(const char* host, uint8_t* units, int32_t limitMs) {
  if (!host || !units) return kClientErrParam;
  QueryRef query;
  const int result =
      RunBlockingQuery<QueryKind::SystemVersion>(host, kSystemVersionPath, &query, limitMs);
  if (result != kClientOk) return result;
  LockGuard guard(query->lock);
  // A missing version is reported as {0, 0, 0}. Exactly three bytes are copied, so units must hold
  // three.
  const std::array<uint8_t, 3> found = query->units.value_or(std::array<uint8_t, 3>{0, 0, 0});
  std::memcpy(units, found.data(), found.size());
  return kClientOk;
}

int TdevGetSystemPortList(const char* host, int32_t* ports) {
  if (!host || !ports) return kClientErrParam;
  QueryRef query;
  const int result = RunBlockingQuery<QueryKind::PortList>(host, kPortListPath, &query);
  if (result != kClientOk) return result;
  LockGuard guard(query->lock);
  // A missing port list gives 0 for both ports. ports must hold two values: the plain port at
  // index 0 and the TLS port at index 1.
  const ServicePortList found = query->ports.value_or(ServicePortList{0, 0});
  ports[0] = found.plainPort;
  ports[1] = found.tlsPort;
  return kClientOk;
}

}  // namespace tilo2::core::service
