/*
 * Tests the asynchronous device-list query and the two blocking system queries (version units and
 * port list) against an HTTP service emulator. ListReceiver puts a static sink in place through
 * SetDeviceListSink. Each list delivery is copied into a vector under a mutex, and a condition
 * variable lets a test wait until a given number of deliveries has arrived. Each test starts an
 * emulator on its own address number, shapes the emulator's devices or HTTP replies, calls a
 * query, and compares the delivered lists, the written outputs and the raw requests. The fixture
 * records the live thread count when it is constructed, and TearDown waits until the count returns
 * there, so a test passes only once every query thread has ended.
 */
#include "service/device_queries.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/service_notifiers.h"
#include "http_test_support.h"
#include "service/live_threads.h"
#include "service/notifier_table.h"

namespace tilo2::core {
namespace device_queries_test {
namespace {

using namespace std::chrono_literals;
using service_emulator::Device;
using service_emulator::HttpOverride;

// Path the emulator serves the list query on; overrideHttp on this path replaces the list reply
// for the queries that follow.
constexpr const char* kListPath = "/orvik_tilodevice/getDeviceList.cgi";

// One list row copied out of a TdevDeviceListEntry_t. The defaulted equality lets whole vectors be
// compared with EXPECT_EQ. model stays nullopt when the entry's modelName pointer is null.
struct Entry {
  int32_t type;
  std::string deviceId;
  std::optional<std::string> model;
  bool operator==(const Entry&) const = default;
};

// One call of the device-list receiver, copied out.
struct ListCall {
  std::string host;
  std::optional<std::string> name;
  std::optional<std::string> mac;
  // Records whether the entries pointer itself was null, apart from entries being empty; the tests
  // expect a list with no rows to arrive as a null pointer.
  bool nullEntries = false;
  std::vector<Entry> entries;
};

// Receives device lists in place of the discovery engine while it lives.
class ListReceiver {
 public:
  // instance_ is set before Sink is registered, so a delivery arriving right after registration
  // finds the receiver. instance_ is a single static, so only one ListReceiver can be in use at a
  // time.
  ListReceiver() {
    instance_ = this;
    SetDeviceListSink(&Sink);
  }
  // Undoes the constructor in reverse order: the sink is unregistered first and instance_ is
  // cleared afterwards.
  ~ListReceiver() {
    SetDeviceListSink(nullptr);
    instance_ = nullptr;
  }
  // Returns false if fewer than count calls have arrived within limit. The predicate form also
  // covers calls that arrived before the wait began. Tests pass a short limit with EXPECT_FALSE to
  // show that no further call comes.
  bool waitFor(size_t count, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
  }
  // Returns a copy taken under the lock, so the caller can index it while Sink keeps appending on
  // another thread.
  std::vector<ListCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Runs on whatever thread delivers the list and copies everything out of the C arguments. A null
  // host is stored as "(null)" so it can still be compared. A null name or mac stays nullopt. The
  // loop reads no rows when entries is null, whatever count says.
  static void Sink(const char* host, const char* name, const char* mac,
                   TdevDeviceListEntry_t* entries, int32_t count) {
    ListCall call;
    call.host = host ? host : "(null)";
    if (name) call.name = name;
    if (mac) call.mac = mac;
    call.nullEntries = entries == nullptr;
    for (int32_t i = 0; entries && i < count; ++i) {
      call.entries.push_back(Entry{
          entries[i].type, entries[i].deviceId,
          entries[i].modelName ? std::optional<std::string>(entries[i].modelName) : std::nullopt});
    }
    // The copy is built without the lock; only the append and the notification are done under it.
    std::lock_guard lock(instance_->mutex_);
    instance_->calls_.push_back(std::move(call));
    instance_->changed_.notify_all();
  }
  // Static because Sink is passed as a plain function pointer with no user-data argument, so it
  // can reach the receiver only through this pointer.
  static inline ListReceiver* instance_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ListCall> calls_;
};

// threadsBefore_ is initialised when the fixture is constructed, before the test body starts any
// query thread. TearDown then polls with Eventually until the count is back, which catches a query
// thread still running after its result was delivered.
class DeviceQueriesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(io_test::Eventually([&] { return LiveThreadCount() == threadsBefore_; }));
  }
  int32_t threadsBefore_ = LiveThreadCount();
};

// With seven devices, type_fax is left out of the list. Printer and hybrid printer both map to 0,
// display to 2, keyboard to 3, scanner to 4 and simple serial to 5. The hybrid printer then comes
// again, alone and as type 1, in a second call with the same host and name. Both calls come from
// one HTTP request.
TEST_F(DeviceQueriesTest, DeviceListMapsTypesAndOffersAHybridPrinterTwice) {
  auto service = http_test::startService(940);
  ASSERT_TRUE(service);
  const std::string host = service->options().address;
  // Removes the emulator's default device, so the list holds only the devices set below.
  service->removeDevice("local_printer");
  // The emulator lists its devices ordered by id.
  service->setDevice("a_printer", Device{"type_printer", 0, 0, "TL-M30"});
  service->setDevice("b_hybrid", Device{"type_hybrid_printer", 0, 0, "TL-H6000"});
  service->setDevice("c_display", Device{"type_display", 0, 0, "DM-1"});
  service->setDevice("d_keyboard", Device{"type_keyboard", 0, 0, "KB"});
  service->setDevice("e_fax", Device{"type_fax", 0, 0, "FX"});
  service->setDevice("f_scanner", Device{"type_scanner", 0, 0, "SC"});
  service->setDevice("g_serial", Device{"type_simple_serial", 0, 0, "SR"});

  ListReceiver receiver;
  ASSERT_EQ(TdevGetDeviceList(host.c_str(), "Front desk", "00:11:22:33:44:55"), 0);
  // One query gives two deliveries here: the full list, then the hybrid printer offered once more.
  ASSERT_TRUE(receiver.waitFor(2));
  const auto calls = receiver.calls();
  EXPECT_EQ(calls[0].host, host);
  EXPECT_EQ(calls[0].name, std::optional<std::string>("Front desk"));
  EXPECT_EQ(calls[0].mac, std::optional<std::string>("00:11:22:33:44:55"));
  // The unknown type is left out; the hybrid printer is a printer here.
  const std::vector<Entry> list = {
      {0, "a_printer", "TL-M30"}, {0, "b_hybrid", "TL-H6000"}, {2, "c_display", "DM-1"},
      {3, "d_keyboard", "KB"},    {4, "f_scanner", "SC"},      {5, "g_serial", "SR"},
  };
  EXPECT_EQ(calls[0].entries, list);
  EXPECT_EQ(calls[1].host, host);
  EXPECT_EQ(calls[1].name, calls[0].name);
  EXPECT_EQ(calls[1].entries, (std::vector<Entry>{{1, "b_hybrid", "TL-H6000"}}));
  // With no third call within 300 ms, the query is taken to have ended after two deliveries.
  EXPECT_FALSE(receiver.waitFor(3, 300ms));

  const auto requests = service->httpRequests();
  ASSERT_EQ(requests.size(), 1u);
  // A POST with an empty devid, timeout=3000 and an empty body: Content-Length 0 and nothing after
  // the blank line.
  EXPECT_EQ(requests[0].raw,
            "POST /orvik_tilodevice/getDeviceList.cgi?devid=&timeout=3000 "
            "HTTP/1.1\r\nHost: " +
                host + "\r\nContent-Length: 0\r\n\r\n");
}

// What the list says decides whether a hybrid printer is offered once more.
TEST_F(DeviceQueriesTest, HybridOfferNeedsTheExactTypeAndAModelOtherThanX5D) {
  auto service = http_test::startService(941);
  ASSERT_TRUE(service);
  const std::string host = service->options().address;
  struct Case {
    const char* name;
    const char* body;
    std::vector<Entry> list;
    bool hybridOffered;
  };
  // The "X5D model" and "no model" cases keep the row as a printer but give no second call. An
  // empty or "type_" type drops the row and delivers a null entries pointer. A single object
  // instead of an array is still read as a one-row list, and with model "M" the hybrid is offered
  // again.
  const Case cases[] = {
      {"X5D model",
       R"([{"deviceId":"h","deviceType":"type_hybrid_printer","modelName":"TL-X5D II"}])",
       {{0, "h", "TL-X5D II"}},
       false},
      {"no model",
       R"([{"deviceId":"h","deviceType":"type_hybrid_printer"}])",
       {{0, "h", std::nullopt}},
       false},
      // Leading parts of the type are no type at all: no phantom hybrid.
      {"empty type", R"([{"deviceId":"h","deviceType":"","modelName":"TL-H6000"}])", {}, false},
      {"type_", R"([{"deviceId":"h","deviceType":"type_","modelName":"TL-H6000"}])", {}, false},
      {"one object",
       R"({"deviceId":"h","deviceType":"type_hybrid_printer","modelName":"M"})",
       {{0, "h", "M"}},
       true},
  };
  ListReceiver receiver;
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpOverride reply;
    reply.body = c.body;
    service->overrideHttp(kListPath, reply);
    ASSERT_EQ(TdevGetDeviceList(host.c_str(), nullptr, nullptr), 0);
    // expected accumulates across cases because one receiver lives for the whole loop: a hybrid
    // case adds two calls, every other case adds one.
    expected += c.hybridOffered ? 2 : 1;
    ASSERT_TRUE(receiver.waitFor(expected));
    // Wait for the request thread, so a late second call would be seen.
    ASSERT_TRUE(io_test::Eventually([&] { return LiveThreadCount() == threadsBefore_; }));
    const auto calls = receiver.calls();
    ASSERT_EQ(calls.size(), expected);
    // Picks this case's list call: second from last when the hybrid was offered, last otherwise.
    // For example, after four one-call cases expected is 4; the last case raises it to 6, so index
    // 4 is the list and index 5 the hybrid row.
    const auto& list = calls[expected - (c.hybridOffered ? 2 : 1)];
    EXPECT_FALSE(list.name);
    EXPECT_FALSE(list.mac);
    EXPECT_EQ(list.entries, c.list);
    // A case whose expected list is empty must have been delivered with a null pointer, and a
    // non-empty one with a real pointer.
    EXPECT_EQ(list.nullEntries, c.list.empty());
    if (c.hybridOffered) {
      EXPECT_EQ(calls.back().entries, (std::vector<Entry>{{1, "h", "M"}}));
    }
  }
}

// Discovery hears of every query: a failed one reports no entries.
TEST_F(DeviceQueriesTest, DeviceListWithoutUsableAnswerReportsNothingFound) {
  auto service = http_test::startService(942);
  ASSERT_TRUE(service);
  const std::string host = service->options().address;
  struct Case {
    const char* name;
    HttpOverride override;
  };
  // Builds an HttpOverride from a default one by applying the given lambda, so each case states
  // only the field it changes.
  auto shape = [](auto&& edit) {
    HttpOverride o;
    edit(o);
    return o;
  };
  // No answer, an error status, truncated JSON, an item without deviceType and an empty array each
  // end in exactly one call carrying a null entries pointer.
  const Case cases[] = {
      {"silent", shape([](HttpOverride& o) { o.silent = true; })},
      {"status 500", shape([](HttpOverride& o) { o.status = 500; })},
      {"malformed", shape([](HttpOverride& o) { o.body = R"([{"deviceId":"a",)"; })},
      {"item without type", shape([](HttpOverride& o) { o.body = R"([{"deviceId":"a"}])"; })},
      {"empty array", shape([](HttpOverride& o) { o.body = "[]"; })},
  };
  ListReceiver receiver;
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->overrideHttp(kListPath, c.override);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(TdevGetDeviceList(host.c_str(), "n", "m"), 0);
    // expected grows by one per case. The count check after the loop confirms that no extra call
    // arrived once every thread had ended.
    ASSERT_TRUE(receiver.waitFor(++expected));
    // Within the query's 3000 ms and some slack.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // Copies the newest call, the one this case produced.
    const auto call = receiver.calls().back();
    EXPECT_EQ(call.host, host);
    EXPECT_EQ(call.name, std::optional<std::string>("n"));
    EXPECT_TRUE(call.nullEntries);
    EXPECT_TRUE(call.entries.empty());
  }
  ASSERT_TRUE(io_test::Eventually([&] { return LiveThreadCount() == threadsBefore_; }));
  EXPECT_EQ(receiver.calls().size(), expected);
}

// A null host returns 1 and calls the receiver not at all. A refused connection returns 8 and
// calls the receiver with a null list before TdevGetDeviceList returns.
TEST_F(DeviceQueriesTest, DeviceListStartFailuresAnswerAtOnce) {
  io_test::claimAddress(943);
  const std::string nobody = io_test::address(943);
  ListReceiver receiver;
  EXPECT_EQ(TdevGetDeviceList(nullptr, "n", "m"), 1);
  // The null-host refusal happens before any delivery, so nothing has been recorded.
  EXPECT_TRUE(receiver.calls().empty());
  // Nobody listens: the refusal is no row of the HTTP table (8), and the
  // receiver hears of it before the call returns.
  SetHttpPorts(nobody.c_str(), 1, 2);
  EXPECT_EQ(TdevGetDeviceList(nobody.c_str(), "n", nullptr), 8);
  SetHttpPorts(nobody.c_str(), 0, 0);
  const auto calls = receiver.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].host, nobody);
  EXPECT_EQ(calls[0].name, std::optional<std::string>("n"));
  // The query was given a null mac, and it reaches the receiver as nullopt.
  EXPECT_FALSE(calls[0].mac);
  EXPECT_TRUE(calls[0].nullEntries);
}

// With no receiver of a test's own, lists go to the device-list notifier of
// the registered table: the only way discovery hears of them.
TEST_F(DeviceQueriesTest, WithoutASinkTheListGoesToTheRegisteredTable) {
  auto service = http_test::startService(947);
  ASSERT_TRUE(service);
  const std::string host = service->options().address;
  service->removeDevice("local_printer");
  service->setDevice("a_printer", Device{"type_printer", 0, 0, "TL-M30"});
  // These are static because the notifier is a captureless lambda converted to a function pointer,
  // which can reach only static state. heard is cleared because statics keep their contents across
  // repeated runs of the test.
  static std::mutex mutex;
  static std::condition_variable changed;
  static std::vector<std::string> heard;  // "host name mac id..." per call
  heard.clear();
  // Static like the state above, so its address stays valid for as long as it may be registered.
  static ServiceNotifiers table{};
  table.discovery.deviceList = [](const char* asked, const char* name, const char* mac,
                                  TdevDeviceListEntry_t* entries, int32_t count) {
    // Joins host, name, mac and each row's deviceId with spaces. Name and mac are used directly,
    // which works here because the query passes "n" and "m".
    std::string call = std::string(asked) + " " + name + " " + mac;
    for (int32_t i = 0; entries && i < count; ++i) call.append(" ").append(entries[i].deviceId);
    std::lock_guard lock(mutex);
    heard.push_back(call);
    changed.notify_all();
  };
  RegisterNotifiers(&table);
  // The device layer's own table again, as the rest of this binary expects.
  struct Restore {
    // The destructor runs on every way out of the test, including a failed ASSERT, so the device
    // layer's table is registered again.
    ~Restore() { RegisterServiceNotifiers(); }
  } restore;

  ASSERT_EQ(TdevGetDeviceList(host.c_str(), "n", "m"), 0);
  std::unique_lock lock(mutex);
  // Waits under the same static mutex the notifier locks, so heard is read only after a complete
  // push.
  ASSERT_TRUE(changed.wait_for(lock, 30s, [] { return !heard.empty(); }));
  EXPECT_EQ(heard, std::vector<std::string>{host + " n m a_printer"});
}

TEST_F(DeviceQueriesTest, SystemVersionReadsUnitsAndReportsNoneWhenUnanswered) {
  auto service = http_test::startService(944);
  ASSERT_TRUE(service);
  const std::string host = service->options().address;
  // Sets the three units to on, off, on; the expected result below is {1, 0, 1}.
  service->setUnits(true, false, true);
  // Prefilled with 9, so any unit left unwritten shows up in the comparison.
  std::array<uint8_t, 3> units{9, 9, 9};
  ASSERT_EQ(TdevGetSystemVersion(host.c_str(), units.data()), 0);
  EXPECT_EQ(units, (std::array<uint8_t, 3>{1, 0, 1}));

  // A silent service: no units, result 0, within the query's time.
  HttpOverride silent;
  silent.silent = true;
  service->overrideHttp("getSystemVersion.cgi", silent);
  units = {9, 9, 9};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(TdevGetSystemVersion(host.c_str(), units.data()), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  // A silent service still gives result 0, and every unit is written as 0.
  EXPECT_EQ(units, (std::array<uint8_t, 3>{0, 0, 0}));

  // "1" only, exactly: anything else is no unit.
  HttpOverride odd;
  // An empty string and "11" are both read as 0; only "1" gives 1.
  odd.body = R"({"Services":[{"EndorsementUnit":"","ValidationUnit":"1","MICRUnit":"11"}]})";
  service->overrideHttp("getSystemVersion.cgi", odd);
  ASSERT_EQ(TdevGetSystemVersion(host.c_str(), units.data()), 0);
  EXPECT_EQ(units, (std::array<uint8_t, 3>{0, 1, 0}));

  const auto requests = service->httpRequests();
  // Three requests, one per query, including the one that was never answered.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].requestLine,
            "POST /orvik_tilodevice/getSystemVersion.cgi?devid=&timeout=3000 HTTP/1.1");
}

// The default reply gives 8009 and 8143. A missing key gives 0 for that port only, malformed JSON
// gives 0 for both, and every query returns 0.
TEST_F(DeviceQueriesTest, PortListReadsBothPortsAndMissingOnesAsZero) {
  auto service = http_test::startService(945);
  ASSERT_TRUE(service);
  const std::string host = service->options().address;
  // -7 marks a port that was not written.
  std::array<int32_t, 2> ports{-7, -7};
  ASSERT_EQ(TdevGetSystemPortList(host.c_str(), ports.data()), 0);
  EXPECT_EQ(ports, (std::array<int32_t, 2>{8009, 8143}));

  HttpOverride plainOnly;
  plainOnly.body = R"({"NativeSocket":8009})";
  service->overrideHttp("getSystemPortList.cgi", plainOnly);
  ASSERT_EQ(TdevGetSystemPortList(host.c_str(), ports.data()), 0);
  // ports was not reset before this query, so the second value of 0 was written by it and not left
  // over from before.
  EXPECT_EQ(ports, (std::array<int32_t, 2>{8009, 0}));

  HttpOverride broken;
  broken.body = "{\"NativeSocket\":";
  service->overrideHttp("getSystemPortList.cgi", broken);
  ports = {-7, -7};
  ASSERT_EQ(TdevGetSystemPortList(host.c_str(), ports.data()), 0);
  EXPECT_EQ(ports, (std::array<int32_t, 2>{0, 0}));
  EXPECT_EQ(service->httpRequests().back().requestLine,
            "POST /orvik_tilodevice/getSystemPortList.cgi?devid=&timeout=3000 HTTP/1.1");
}

TEST_F(DeviceQueriesTest, BlockingQueriesRefuseBadArgumentsAndFailedStarts) {
  io_test::claimAddress(946);
  const std::string nobody = io_test::address(946);
  uint8_t units[3] = {9, 9, 9};
  int32_t ports[2] = {-7, -7};
  // A null host or a null output pointer is refused with 1 before any request.
  EXPECT_EQ(TdevGetSystemVersion(nullptr, units), 1);
  EXPECT_EQ(TdevGetSystemVersion(nobody.c_str(), nullptr), 1);
  EXPECT_EQ(TdevGetSystemPortList(nullptr, ports), 1);
  EXPECT_EQ(TdevGetSystemPortList(nobody.c_str(), nullptr), 1);
  // Refused: channel code 8, the client's failure 255; nothing written.
  SetHttpPorts(nobody.c_str(), 1, 2);
  EXPECT_EQ(TdevGetSystemVersion(nobody.c_str(), units), 255);
  EXPECT_EQ(TdevGetSystemPortList(nobody.c_str(), ports), 255);
  SetHttpPorts(nobody.c_str(), 0, 0);
  // The failed queries left both output arrays as they were.
  EXPECT_EQ(units[0], 9);
  EXPECT_EQ(ports[0], -7);
}

}  // namespace
}  // namespace device_queries_test
}  // namespace tilo2::core
