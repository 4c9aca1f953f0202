#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http_test_support.h"
#include "service/device_handles.h"
#include "service/host_connection.h"
#include "service/live_threads.h"
#include "service/service_status_monitor.h"
#include "service/test_hooks.h"

namespace tilo2::core {
namespace status_monitor_test {
namespace {

using namespace std::chrono_literals;
using service_emulator::Device;
using service_emulator::HttpOverride;
using service_emulator::StatusAnswer;

// ---- Slot recorder ------------------------------------------------------------------------

// One slot call: 'P' printer or 'H' hybrid, its index, and the value of
// printer slots 0 (status) and 13 (battery).
struct Event {
  char kind;
  int index;
  int64_t value;
  bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << e.kind << e.index << "(" << std::hex << e.value << std::dec << ")";
}

std::mutex g_eventMutex;
std::vector<Event> g_events;

void Record(Event event) {
  std::lock_guard lock(g_eventMutex);
  g_events.push_back(event);
}
std::vector<Event> Events() {
  std::lock_guard lock(g_eventMutex);
  return g_events;
}
void ClearEvents() {
  std::lock_guard lock(g_eventMutex);
  g_events.clear();
}

void StatusSlot(TdevPrinterHandle_t*, const char*, const char*, uint32_t status) {
  Record({'P', 0, status});
}
void BatterySlot(TdevPrinterHandle_t*, const char*, const char*, int32_t battery) {
  Record({'P', 13, battery});
}
template <char kKind, int kIndex>
void EventSlot(TdevPrinterHandle_t*, const char*, const char*) {
  Record({kKind, kIndex, 0});
}

template <char kKind, int... kIndex>
void FillEventSlots(TdevPrinterHandle_t* handle, std::integer_sequence<int, kIndex...>) {
  if constexpr (kKind == 'P') {
    (SetPrinterEventSlot(handle, kIndex + 1, &EventSlot<'P', kIndex + 1>), ...);
  } else {
    (SetHybridEventSlot(handle, kIndex, &EventSlot<'H', kIndex>), ...);
  }
}

// Fills every status slot of the handle with the recorder.
void FillSlots(TdevPrinterHandle_t* handle) {
  if (handle->type == kDevicePrinter) {
    SetPrinterStatusSlot(handle, &StatusSlot);
    FillEventSlots<'P'>(handle, std::make_integer_sequence<int, 12>());
    SetPrinterBatterySlot(handle, &BatterySlot);
  } else {
    FillEventSlots<'H'>(handle, std::make_integer_sequence<int, 16>());
  }
}

// ---- Without a peer -----------------------------------------------------------------------------

TEST(StatusRequest, SoapBodyBytes) {
  EXPECT_EQ(StatusRequestBody(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
            "<tilo-print xmlns=\"http://www.orvik.example/schemas/2011/03/tilo-print\"/>"
            "</s:Body></s:Envelope>");
}

TEST(StatusRequest, StoredWordGetsSlipBitUnlessAllThreeKeepBitsAreSet) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x0, 0x10000000},        {0x8, 0x10000008},        {0x40600000, 0x40600000},
      {0x40600008, 0x40600008}, {0x40400000, 0x50400000}, {0x10000000, 0x10000000},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(AdjustStatus(in), out);
  }
}

// Which slots a change calls, in their order (no connection: host "").
TEST(StatusChange, SlotsFollowTheChangedBitsInOrder) {
  struct Case {
    uint32_t type;
    uint32_t from;
    uint32_t to;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {kDevicePrinter, 0x0, 0x8, {{'P', 0, 0x8}, {'P', 2, 0}}},
      {kDevicePrinter, 0x8, 0x0, {{'P', 0, 0x0}, {'P', 1, 0}}},
      // No response: PowerOff alone, whatever else changed.
      {kDevicePrinter, 0x8, 0x1 | 0x20, {{'P', 0, 0x21}, {'P', 3, 0}}},
      {kDevicePrinter,
       0x0,
       0x20 | 0x80000 | 0x20000 | 0x4 | 0x8,
       {{'P', 0, 0xA002C}, {'P', 2, 0}, {'P', 5, 0}, {'P', 8, 0}, {'P', 9, 0}, {'P', 11, 0}}},
      {kDevicePrinter,
       0x80000 | 0x4 | 0x20,
       0x20000,
       {{'P', 0, 0x20000}, {'P', 4, 0}, {'P', 7, 0}, {'P', 10, 0}, {'P', 12, 0}}},
      {kDevicePrinter, 0x20000, 0x0, {{'P', 0, 0x0}, {'P', 6, 0}}},
      // Slot 0 carries the masked word; bits outside the mask are no change.
      {kDevicePrinter, 0x0, 0x10000000 | 0x2, {{'P', 0, 0x10000000}}},
      {kDevicePrinter, 0x0, 0x2 | 0x80000000, {}},
      {kDeviceHybridPrinter, 0x0, 0x8 | 0x1, {{'H', 2, 0}}},
      {kDeviceHybridPrinter,
       0x10000000,
       0x8 | 0x20 | 0x80000 | 0x4 | 0x10000 | 0x40000,
       {{'H', 1, 0},
        {'H', 4, 0},
        {'H', 7, 0},
        {'H', 8, 0},
        {'H', 10, 0},
        {'H', 12, 0},
        {'H', 15, 0}}},
      {kDeviceHybridPrinter,
       0x8 | 0x20 | 0x20000 | 0x4 | 0x10000 | 0x40000,
       0x20000 | 0x10000000,
       {{'H', 0, 0}, {'H', 3, 0}, {'H', 9, 0}, {'H', 11, 0}, {'H', 13, 0}, {'H', 14, 0}}},
      {kDeviceHybridPrinter, 0x20000, 0x0, {{'H', 5, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "type " << c.type << " 0x" << std::hex << c.from << " -> 0x" << c.to);
    TdevPrinterHandle_t handle;
    handle.type = c.type;
    handle.deviceId = "local_printer";
    FillSlots(&handle);
    ClearEvents();
    TdevNotifyStatusChange(&handle, c.from, c.to);
    EXPECT_EQ(Events(), c.events);
  }
}

// ---- Against the emulator
// ------------------------------------------------------------------------

// The word 0 of the emulator's printer (0x10000000 stored) reported from an
// unknown status: Online, CoverClose, PaperOk, DrawerLow, BatteryEnough.
const std::vector<Event> kWhole = {{'P', 0, 0x10000000}, {'P', 1, 0},  {'P', 4, 0},
                                   {'P', 6, 0},          {'P', 10, 0}, {'P', 12, 0}};
// A printer that cannot be asked: PowerOff.
const std::vector<Event> kSilent = {{'P', 0, 0x10000001}, {'P', 3, 0}};

std::vector<Event> Joined(std::vector<Event> first, const std::vector<Event>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class StatusMonitorTest : public ::testing::Test {
 protected:
  // An emulator on 127.0.0.n with one device of the given type, connected and opened.
  void Open(int n, uint32_t type) {
    service_ = http_test::startService(n);
    ASSERT_TRUE(service_);
    host_ = service_->options().address;
    service_->setDevice(
        "local_printer",
        Device{type == kDevicePrinter ? "type_printer" : "type_hybrid_printer", 0, 0, "TL-M30"});
    ASSERT_EQ(TdevConnectSync(nullptr, host_.c_str(), 0, &connection_, 10000), 0);
    void* handle = nullptr;
    ASSERT_EQ(TdevOpenDeviceSync(nullptr, connection_, "local_printer", static_cast<int32_t>(type),
                                 &handle),
              0);
    handle_ = static_cast<TdevPrinterHandle_t*>(handle);
    FillSlots(handle_);
    ClearEvents();
  }
  void TearDown() override {
    if (handle_) {
      EXPECT_EQ(TdevStopMonitor(handle_), 0);
      TdevCloseDeviceSync(nullptr, connection_, handle_);
    }
    if (connection_) {
      TdevDisconnectIfUnused(nullptr, connection_);
      TdevDestroyConnection(connection_);
    }
    EXPECT_TRUE(io_test::Eventually([&] { return LiveThreadCount() == threadsBefore_; }))
        << LiveThreadCount() << " threads, " << threadsBefore_ << " before";
    SetHttpPorts(host_.c_str(), 0, 0);
    SetStatusTimeout(0);
  }
  bool WaitForEvents(size_t count) {
    return io_test::Eventually([&] { return Events().size() >= count; });
  }

  int32_t threadsBefore_ = LiveThreadCount();
  std::unique_ptr<service_emulator::ServiceEmulator> service_;
  std::string host_;
  TdevConnection_t* connection_ = nullptr;
  TdevPrinterHandle_t* handle_ = nullptr;
};

TEST_F(StatusMonitorTest, MonitorReportsEachChangeOnceAndIgnoresTheServiceTimeout) {
  ASSERT_NO_FATAL_FAILURE(Open(955, kDevicePrinter));
  service_->queueStatus("local_printer", StatusAnswer{0x8, "", true, 0, false});
  // The service's own time-out towards the printer says nothing about it.
  service_->queueStatus("local_printer", StatusAnswer{0x20, "EX_KDPX_TIMEOUT", false, 0, false});
  service_->queueStatus("local_printer", StatusAnswer{0x8, "", true, 40, false});
  // Then the device's own word, 0, for every later pass.
  ASSERT_EQ(TdevSetMonitorInterval(handle_, 100), 0);
  ASSERT_EQ(TdevStartMonitor(handle_), 0);
  const std::vector<Event> expected = {
      // First reply, from an unknown status: Offline and every other pair.
      {'P', 0, 0x10000008}, {'P', 2, 0},  {'P', 4, 0},   {'P', 6, 0},
      {'P', 10, 0},         {'P', 12, 0}, {'P', 13, 40},  // battery
      {'P', 0, 0x10000000}, {'P', 1, 0},                  // Online
  };
  ASSERT_TRUE(WaitForEvents(expected.size())) << ::testing::PrintToString(Events());
  // Several more passes change nothing.
  ASSERT_TRUE(service_->waitForHttpRequests(8, 30s));
  EXPECT_EQ(Events(), expected);
  EXPECT_EQ(TdevGetPrinterStatus(handle_), 0x10000000u);
  EXPECT_EQ(GetBatteryLevel(handle_), 40);

  const auto request = service_->httpRequests().front();
  EXPECT_EQ(request.requestLine,
            "POST /cgi-bin/tilo/service.cgi?devid=local_printer&timeout=10000 HTTP/1.1");
  EXPECT_EQ(request.body, StatusRequestBody());
}

TEST_F(StatusMonitorTest, HybridPrinterHearsSlipPaperWhenTheBitIsAdded) {
  ASSERT_NO_FATAL_FAILURE(Open(956, kDeviceHybridPrinter));
  service_->queueStatus("local_printer", StatusAnswer{0x40600000, "", true, 0, false});
  ASSERT_EQ(TdevSetMonitorInterval(handle_, 100), 0);
  ASSERT_EQ(TdevStartMonitor(handle_), 0);
  // 0x40600000 is kept as it is (no slip bit): the first report, from an
  // unknown status, says SlipPaperEmpty among the rest; the next word 0 gets
  // the bit: SlipPaperOk.
  const std::vector<Event> expected = {{'H', 0, 0},  {'H', 3, 0},  {'H', 5, 0},  {'H', 9, 0},
                                       {'H', 11, 0}, {'H', 13, 0}, {'H', 15, 0}, {'H', 14, 0}};
  ASSERT_TRUE(WaitForEvents(expected.size()));
  ASSERT_TRUE(service_->waitForHttpRequests(4, 30s));
  EXPECT_EQ(Events(), expected);
}

TEST_F(StatusMonitorTest, UnansweredPassesReportPowerOffUntilAReplyComes) {
  ASSERT_NO_FATAL_FAILURE(Open(957, kDevicePrinter));
  ASSERT_EQ(TdevSetMonitorInterval(handle_, 100), 0);
  ASSERT_EQ(TdevStartMonitor(handle_), 0);
  ASSERT_TRUE(WaitForEvents(kWhole.size()));
  EXPECT_EQ(Events(), kWhole);

  // Each kind of unusable answer, then a good one.
  struct Case {
    const char* name;
    HttpOverride override;
  };
  auto shape = [](auto&& edit) {
    HttpOverride o;
    edit(o);
    return o;
  };
  const Case cases[] = {
      {"status 500", shape([](HttpOverride& o) { o.status = 500; })},
      {"closed", shape([](HttpOverride& o) { o.closeWithoutReply = true; })},
      {"no response element", shape([](HttpOverride& o) {
         o.body =
             "<?xml version=\"1.0\"?><s:Envelope "
             "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>";
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearEvents();
    HttpOverride failing = c.override;
    failing.count = 2;
    service_->overrideHttp("service.cgi", failing);
    // PowerOff once, then the word stays marked; the next good reply clears
    // it and reports the whole status afresh.
    ASSERT_TRUE(WaitForEvents(2 + kWhole.size())) << ::testing::PrintToString(Events());
    EXPECT_EQ(Events(), Joined(kSilent, kWhole));
  }
}

TEST_F(StatusMonitorTest, LinkLostReportsPowerOff) {
  ASSERT_NO_FATAL_FAILURE(Open(958, kDevicePrinter));
  SetReconnectLimit(60000);
  ASSERT_EQ(TdevSetMonitorInterval(handle_, 100), 0);
  ASSERT_EQ(TdevStartMonitor(handle_), 0);
  ASSERT_TRUE(WaitForEvents(kWhole.size()));
  ClearEvents();
  // The link drops and cannot come back while the listener refuses.
  ASSERT_TRUE(service_->setRefusing(service_emulator::Transport::Plain, true));
  ASSERT_TRUE(service_->resetClient(0));
  ASSERT_TRUE(WaitForEvents(2)) << ::testing::PrintToString(Events());
  EXPECT_EQ(Events()[0], (Event{'P', 0, 0x10000001}));
  EXPECT_EQ(Events()[1], (Event{'P', 3, 0}));
  EXPECT_EQ(TdevGetPrinterStatus(handle_) & 0x1, 0x1u);
  ASSERT_TRUE(service_->setRefusing(service_emulator::Transport::Plain, false));
}

// The printer comes back after its service refused HTTP and after the
// service froze: PowerOff at the request's timeout, then, as on a direct
// connection, the whole status afresh (Online and the rest), matching what a
// status query reads.
TEST_F(StatusMonitorTest, APrinterBackAfterRefusedOrFrozenHttpReportsItsWholeStatus) {
  constexpr int32_t kTimeoutMs = 1000;
  SetStatusTimeout(kTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(Open(10753, kDevicePrinter));
  ASSERT_EQ(TdevSetMonitorInterval(handle_, 100), 0);
  ASSERT_EQ(TdevStartMonitor(handle_), 0);
  ASSERT_TRUE(WaitForEvents(kWhole.size()));
  EXPECT_EQ(Events(), kWhole) << "the first report of the start";
  struct Fault {
    const char* name;
    std::function<bool()> begin;
    std::function<void()> end;
  };
  const Fault faults[] = {
      {"HTTP refused", [this] { return service_->setHttpRefusing(true); },
       [this] { service_->setHttpRefusing(false); }},
      {"frozen", [this] { return service_->freeze(); }, [this] { service_->thaw(); }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    ClearEvents();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.begin());
    ASSERT_TRUE(WaitForEvents(kSilent.size())) << ::testing::PrintToString(Events());
    const auto silent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Events(), kSilent);
    const auto ended = std::chrono::steady_clock::now();
    f.end();
    ASSERT_TRUE(WaitForEvents(kSilent.size() + kWhole.size()))
        << ::testing::PrintToString(Events());
    const auto back = std::chrono::steady_clock::now() - ended;
    auto ms = [](auto d) {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("[ measured ] %s: PowerOff after %lld ms, the whole status %lld ms after the end\n",
                f.name, ms(silent), ms(back));
    EXPECT_EQ(Events(), Joined(kSilent, kWhole));
    uint32_t status = 0;
    int32_t battery = 0;
    int32_t result = 0;
    ASSERT_EQ(TdevRequestStatus(handle_, &status, &battery, &result), 0);
    EXPECT_EQ(status, 0x10000000u);
    EXPECT_EQ(TdevGetPrinterStatus(handle_), status);
  }
}

// Armed (1): the next silent word's slot 0 stalls (2) until the printer's
// return is stored, as a reporting thread descheduled under load would.
std::atomic<int> g_stall{0};

void StallingStatusSlot(TdevPrinterHandle_t* handle, const char*, const char*, uint32_t status) {
  int armed = 1;
  if ((status & 0x1) != 0 && g_stall.compare_exchange_strong(armed, 2)) {
    io_test::Eventually([&] { return (TdevGetPrinterStatus(handle) & 0x1) == 0; });
  }
  Record({'P', 0, status});
}

// A PowerOff report that stalls before its slots while the printer's return
// is stored on another HTTP thread: the return is still reported after it,
// so PowerOff does not stay the app's last word while the printer answers.
TEST_F(StatusMonitorTest, AStalledPowerOffReportIsFollowedByThePrintersReturn) {
  SetStatusTimeout(1000);
  ASSERT_NO_FATAL_FAILURE(Open(965, kDevicePrinter));
  SetPrinterStatusSlot(handle_, &StallingStatusSlot);
  ASSERT_EQ(TdevSetMonitorInterval(handle_, 100), 0);
  ASSERT_EQ(TdevStartMonitor(handle_), 0);
  ASSERT_TRUE(WaitForEvents(kWhole.size()));
  ClearEvents();
  g_stall = 1;
  ASSERT_TRUE(service_->freeze());
  // A request's timeout reports PowerOff and stalls; the thaw answers the
  // requests still waiting, which store the printer's return meanwhile.
  ASSERT_TRUE(io_test::Eventually([] { return g_stall.load() == 2; }));
  service_->thaw();
  ASSERT_TRUE(WaitForEvents(kSilent.size() + kWhole.size())) << ::testing::PrintToString(Events());
  // Nothing more is reported while the printer answers: the order is final.
  EXPECT_FALSE(
      io_test::Eventually([] { return Events().size() > kSilent.size() + kWhole.size(); }, 500ms));
  EXPECT_EQ(Events(), Joined(kSilent, kWhole));
  g_stall = 0;
}

TEST_F(StatusMonitorTest, StartTwiceRunsOneMonitorAndStopEndsItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Open(959, kDevicePrinter));
  ASSERT_EQ(TdevSetMonitorInterval(handle_, 60000), 0);
  const int32_t before = LiveThreadCount();
  ASSERT_EQ(TdevStartMonitor(handle_), 0);
  ASSERT_EQ(TdevStartMonitor(handle_), 0);
  ASSERT_TRUE(service_->waitForHttpRequests(1, 30s));
  // The first pass's request ends; one monitor thread stays.
  EXPECT_TRUE(io_test::Eventually([&] { return LiveThreadCount() == before + 1; }));
  EXPECT_FALSE(service_->waitForHttpRequests(2, 300ms));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(TdevStopMonitor(handle_), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(LiveThreadCount(), before);
  EXPECT_EQ(TdevStopMonitor(handle_), 0);
  EXPECT_EQ(TdevStartMonitor(nullptr), 255);
}

TEST_F(StatusMonitorTest, RequestStatusAnswersOnlyItsCaller) {
  ASSERT_NO_FATAL_FAILURE(Open(960, kDevicePrinter));
  service_->queueStatus("local_printer", StatusAnswer{0x28, "TPTR_COVER_OPEN", false, 3, false});
  uint32_t status = 0;
  int32_t battery = -1;
  int32_t result = -1;
  ASSERT_EQ(TdevRequestStatus(handle_, &status, &battery, &result), 0);
  EXPECT_EQ(status, 0x10000028u);
  EXPECT_EQ(battery, 3);
  EXPECT_EQ(result, 14);
  // The stored word and the slots are the monitor's alone.
  EXPECT_EQ(TdevGetPrinterStatus(handle_), 0u);
  EXPECT_TRUE(Events().empty());

  // No usable answer: 1 and 0, never 0 (which reads as online); result kept.
  struct Case {
    const char* name;
    std::optional<HttpOverride> override;
    std::optional<StatusAnswer> answer;
  };
  HttpOverride error;
  error.status = 500;
  HttpOverride garbage;
  garbage.body = "<s:Envelope";
  const Case cases[] = {
      {"status 500", error, std::nullopt},
      {"not XML", garbage, std::nullopt},
      {"no response element", std::nullopt, StatusAnswer{0, "", true, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.override) service_->overrideHttp("service.cgi", *c.override);
    if (c.answer) service_->queueStatus("local_printer", *c.answer);
    status = 0;
    battery = -1;
    result = -7;
    ASSERT_EQ(TdevRequestStatus(handle_, &status, &battery, &result), 0);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(battery, 0);
    EXPECT_EQ(result, -7);
  }
  EXPECT_EQ(TdevRequestStatus(handle_, nullptr, &battery, &result), 1);
  EXPECT_EQ(TdevRequestStatus(nullptr, &status, &battery, &result), 1);
}

TEST_F(StatusMonitorTest, RequestStatusOfASilentOrUnreachableServiceEndsWithinItsBound) {
  ASSERT_NO_FATAL_FAILURE(Open(961, kDevicePrinter));
  HttpOverride silent;
  silent.silent = true;
  service_->overrideHttp("service.cgi", silent);
  uint32_t status = 0;
  int32_t battery = -1;
  int32_t result = 0;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(TdevRequestStatus(handle_, &status, &battery, &result), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(kStatusTimeoutMs + kStatusWaitSlackMs + 3000));
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(battery, 0);

  // The request cannot even start: the same answer.
  SetHttpPorts(host_.c_str(), 1, 2);
  status = 0;
  battery = -1;
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(TdevRequestStatus(handle_, &status, &battery, &result), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(battery, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST_F(StatusMonitorTest, StatusRequestsOfATlsConnectionGoOverHttps) {
  service_ = http_test::startService(963);
  ASSERT_TRUE(service_);
  host_ = service_->options().address;
  ASSERT_EQ(TdevConnectSync(nullptr, host_.c_str(), 1, &connection_, 10000), 0);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, connection_, "local_printer", 0, &handle), 0);
  handle_ = static_cast<TdevPrinterHandle_t*>(handle);
  service_->queueStatus("local_printer", StatusAnswer{0x8, "", true, 0, false});
  uint32_t status = 0;
  int32_t battery = -1;
  int32_t result = -1;
  ASSERT_EQ(TdevRequestStatus(handle_, &status, &battery, &result), 0);
  EXPECT_EQ(status, 0x10000008u);
  ASSERT_TRUE(TdevSetMonitorInterval(handle_, 100) == 0 && TdevStartMonitor(handle_) == 0);
  ASSERT_TRUE(service_->waitForHttpRequests(2, 30s));
  for (const auto& request : service_->httpRequests()) EXPECT_TRUE(request.tls);
}

// A handler may stop monitoring from the monitor's own thread: the stop
// does not wait for itself, and the thread still ends.
std::atomic<TdevPrinterHandle_t*> g_stopFromSlot{nullptr};
std::atomic<int> g_stopResult{-1};
void StopInsideSlot(TdevPrinterHandle_t* handle, const char*, const char*) {
  if (handle == g_stopFromSlot.load()) g_stopResult = TdevStopMonitor(handle);
  Record({'P', 2, 0});
}

TEST_F(StatusMonitorTest, StopFromInsideAStatusHandlerWaitsForNothing) {
  ASSERT_NO_FATAL_FAILURE(Open(964, kDevicePrinter));
  const int32_t before = LiveThreadCount();
  // A stored word is reported once when monitoring starts, on the monitor's thread.
  ASSERT_EQ(TdevSetPrinterStatus(handle_, 0x8), 0);
  SetPrinterEventSlot(handle_, 2, &StopInsideSlot);
  g_stopFromSlot = handle_;
  ASSERT_EQ(TdevSetMonitorInterval(handle_, 60000), 0);
  ASSERT_EQ(TdevStartMonitor(handle_), 0);
  ASSERT_TRUE(io_test::Eventually([] { return g_stopResult.load() == 0; }));
  EXPECT_TRUE(io_test::Eventually([&] { return LiveThreadCount() == before; }));
  EXPECT_EQ(TdevIsMonitorRunning(handle_), 0);
  EXPECT_EQ(service_->httpRequests().size(), 0u);
  // It starts again afterwards.
  g_stopFromSlot = nullptr;
  ASSERT_EQ(TdevStartMonitor(handle_), 0);
  EXPECT_TRUE(service_->waitForHttpRequests(1, 30s));
}

// Handles destroyed and connections dropped while monitors and requests run:
// nothing is reported to a destroyed handle and every thread ends.
TEST_F(StatusMonitorTest, DestroyWhileMonitorsAndRequestsRun) {
  auto service = http_test::startService(962);
  ASSERT_TRUE(service);
  host_ = service->options().address;
  HttpOverride slow;
  slow.delay = 150ms;
  slow.count = -1;
  service->overrideHttp("service.cgi", slow);
  // Each round destroys its connection without a disconnect: the service
  // frees the device at once rather than keep it for a reconnect.
  service->setReconnectWindow(0ms);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TdevConnection_t* connection = nullptr;
    ASSERT_EQ(TdevConnectSync(nullptr, host_.c_str(), 0, &connection, 10000), 0);
    void* handle = nullptr;
    ASSERT_EQ(TdevOpenDeviceSync(nullptr, connection, "local_printer", 0, &handle), 0);
    auto* printer = static_cast<TdevPrinterHandle_t*>(handle);
    FillSlots(printer);
    ASSERT_EQ(TdevSetMonitorInterval(printer, 20), 0);
    ASSERT_EQ(TdevStartMonitor(printer), 0);
    std::thread asker([printer] {
      uint32_t status = 0;
      int32_t battery = 0;
      int32_t result = 0;
      TdevRequestStatus(printer, &status, &battery, &result);
    });
    // A device-list query in flight as well.
    ASSERT_EQ(TdevGetDeviceList(host_.c_str(), nullptr, nullptr), 0);
    ASSERT_TRUE(service->waitForHttpRequests(static_cast<size_t>(4 * (round + 1)), 30s));
    if (round % 2) service->resetClient(0);
    // Destroyed with its monitor running and requests in flight.
    EXPECT_EQ(TdevDestroyConnection(connection), 0);
    asker.join();
  }
  EXPECT_TRUE(io_test::Eventually([&] { return LiveThreadCount() == threadsBefore_; }))
      << LiveThreadCount() << " threads, " << threadsBefore_ << " before";
}

}  // namespace
}  // namespace status_monitor_test
}  // namespace tilo2::core
