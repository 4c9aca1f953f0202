// The discovery engine through its six entry points: finders faked through the
// connection layer's seam (or the simulated Bluetooth and USB backend, or real
// printer emulators), the device service's queries faked through the device
// layer's seam, and a callback that records every delivered device.

#include "device/discovery_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../io/device_test_support.h"
#include "../io/io_test_support.h"
#include "device/test_hooks.h"
#include "io/connection_interface.h"
#include "io/device_finder.h"
#include "io/finder_bridge.h"
#include "io/test_hooks.h"
#include "service/device_service.h"
#include "service/notifier_table.h"
#include "service/service_client.h"

namespace discovery_engine_test {

using namespace tilo2::core;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
// Default limit for WaitFor. Each wait ends as soon as its condition holds, so the limit only
// matters when a test is failing.
constexpr auto kWait = 10s;

// Addresses of this file: io_test::address(700..759).
std::string Addr(int n) {
  // A number outside 700..759 fails the test, but an address is still returned, so the test runs
  // on.
  EXPECT_TRUE(n >= 700 && n <= 759) << n;
  return io_test::address(n);
}

// Checks the condition every 2 ms. It gives up only after a failed check that comes after the
// deadline, so the condition is always tried at least once, even with a zero limit.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWait) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// ---- Fake finders -----------------------------------------------------------------

struct Row {
  // Uses the same connection type values as the finders' arrays. Each nullopt below becomes a null
  // pointer in the list that List builds.
  int type;
  std::optional<std::string> name, target, ip, mac;
};

// State shared by the test thread and the engine's polling thread through the fake ops; every
// field is read and written under mutex.
struct FakeFinders {
  std::mutex mutex;
  std::vector<Row> udpRows, btRows, usbRows;
  int udpStartResult = 0, btStartResult = 0, usbStartResult = 0;
  // Start calls in the order the engine made them. A UDP start also records its broadcast text, or
  // "(null)".
  std::vector<std::string> started;  // "udp <broadcast>", "bt", "usb"
  // The filter argument of every Bluetooth and USB list call, in call order.
  std::vector<int> listFilters;
  // Time of each UDP list call, used to count polls and measure the gaps between them.
  std::vector<Clock::time_point> udpPolls;
  // The last list of each kind, kept until its next poll as a finder does.
  std::map<int, std::pair<TiloIoDeviceArrays_t*, int>> last;

  // Clears the rows and results, and frees every kept list, so no list or record from an earlier
  // case or test survives.
  void Reset() {
    std::lock_guard lock(mutex);
    udpRows.clear();
    btRows.clear();
    usbRows.clear();
    udpStartResult = btStartResult = usbStartResult = 0;
    started.clear();
    listFilters.clear();
    udpPolls.clear();
    for (auto& [kind, list] : last) freeFoundDeviceArrays(list.first, list.second);
    last.clear();
  }
};

// The ops are captureless lambdas, so they can only reach their state through this global.
FakeFinders g_finders;

// Copies the text with strdup so each list owns its strings; nullopt gives a null pointer.
char* Dup(const std::optional<std::string>& text) { return text ? strdup(text->c_str()) : nullptr; }

// Callers must hold g_finders.mutex, as every op does, because this touches g_finders.last. The
// kinds used are 1 for UDP, 2 for Bluetooth and 4 for USB.
TiloIoDeviceArrays_t* List(int kind, const std::vector<Row>& rows, int* count, int* result) {
  auto& slot = g_finders.last[kind];
  // The previous list of this kind is freed only now, so a returned list stays valid until the
  // next list call of the same kind.
  freeFoundDeviceArrays(slot.first, slot.second);
  const int n = static_cast<int>(rows.size());
  TiloIoDeviceArrays_t* arrays = newDeviceArrays(n);
  for (int i = 0; i < n; ++i) {
    arrays->connectionType[i] = rows[i].type;
    arrays->name[i] = Dup(rows[i].name);
    arrays->target[i] = Dup(rows[i].target);
    arrays->ip[i] = Dup(rows[i].ip);
    arrays->mac[i] = Dup(rows[i].mac);
  }
  // The returned pointer is also kept here, so Reset can free it if no further list call comes.
  slot = {arrays, n};
  *count = n;
  *result = 0;
  return arrays;
}

// Positional initialisation: the six lambdas must stay in the field order of IoFinderOps. That
// order is UDP start, UDP list, Bluetooth start, USB start, Bluetooth list, USB list.
const IoFinderOps kFakeFinders = {
    [](const void*, const char* broadcast) {
      std::lock_guard lock(g_finders.mutex);
      g_finders.started.push_back(std::string("udp ") + (broadcast ? broadcast : "(null)"));
      return g_finders.udpStartResult;
    },
    [](int* count, int* result) {
      std::lock_guard lock(g_finders.mutex);
      g_finders.udpPolls.push_back(Clock::now());
      return List(1, g_finders.udpRows, count, result);
    },
    [] {
      std::lock_guard lock(g_finders.mutex);
      g_finders.started.push_back("bt");
      return g_finders.btStartResult;
    },
    [] {
      std::lock_guard lock(g_finders.mutex);
      g_finders.started.push_back("usb");
      return g_finders.usbStartResult;
    },
    [](int filter, int* count, int* result) {
      std::lock_guard lock(g_finders.mutex);
      g_finders.listFilters.push_back(filter);
      return List(2, g_finders.btRows, count, result);
    },
    [](int filter, int* count, int* result) {
      std::lock_guard lock(g_finders.mutex);
      g_finders.listFilters.push_back(filter);
      return List(4, g_finders.usbRows, count, result);
    },
};

// A network row whose target and ip are both the numbered address, with a fixed MAC unless one is
// given.
Row Printer(int n, const std::string& name, const std::string& mac = "00:1A:7D:DA:71:13") {
  const std::string ip = Addr(n);
  return {kIoTypeTcp, name, ip, ip, mac};
}

// ---- Fake device service -------------------------------------------------------------

struct Entry {
  // The listed device type as the service reports it; the engine maps it to a delivered type (0..5
  // to 1..6, anything else to -1).
  int32_t type;
  std::string id;
  std::optional<std::string> model;
};

struct ListScript {
  std::vector<Entry> entries;
  // While hold is set, the answer to the n-th query for this host waits until the test has called
  // Release at least n times for it.
  bool hold = false;  // answer only when the test releases this host
};

struct Asked {
  std::string host;
  std::optional<std::string> name, mac;
};

// Stands in for the device service. Each query is answered from its own thread, which takes the
// script for its host, waits while it is held, and hands the entries to OnDeviceListResult.
struct FakeService {
  std::mutex mutex;
  // Signalled on every release, every finished answer and every Drain, so that held answer threads
  // check their condition again.
  std::condition_variable changed;
  std::map<std::string, ListScript> scripts;
  std::vector<Asked> asked;
  std::map<std::string, int> releases;  // host -> answers the test let go
  std::map<std::string, int> answered;  // host -> answers that returned from the engine
  // One thread per query. The threads are joined only by Drain, so every test that can query must
  // drain before the fake's state changes.
  std::vector<std::thread> threads;
  // 255 is the failing result; with it the port list counts as unavailable, whatever ports holds.
  int portResult = 255;
  // The two ports FakeGetPortList copies out. The hosted-device test puts its TLS port in the
  // second slot.
  int32_t ports[2] = {0, 0};

  // Leaves threads alone, so answers still pending from before keep running until Drain joins
  // them.
  void Reset() {
    std::lock_guard lock(mutex);
    scripts.clear();
    asked.clear();
    releases.clear();
    answered.clear();
    portResult = 255;
    ports[0] = ports[1] = 0;
  }
  // Lets every held answer go and waits for all answer threads.
  void Drain() {
    {
      std::lock_guard lock(mutex);
      // Lifting every hold first means no answer thread can wait forever on a release that will
      // never come.
      for (auto& [host, script] : scripts) script.hold = false;
    }
    changed.notify_all();
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex);
      // The threads are taken out under the lock but joined without it, because the answer threads
      // need this mutex to finish.
      done.swap(threads);
    }
    for (auto& t : done) t.join();
  }
  // Answers for one host are let go in query order. With two held queries, the first Release frees
  // ticket 1 only, and the second frees ticket 2.
  void Release(const std::string& host) {
    {
      std::lock_guard lock(mutex);
      ++releases[host];
    }
    changed.notify_all();
  }
  int AskedCount(const std::string& host) {
    std::lock_guard lock(mutex);
    return static_cast<int>(
        std::count_if(asked.begin(), asked.end(), [&](const Asked& a) { return a.host == host; }));
  }
  int AnsweredCount(const std::string& host) {
    std::lock_guard lock(mutex);
    // operator[] adds a zero entry for a host not yet answered, so an unknown host counts 0.
    return answered[host];
  }
};

FakeService g_service;

// Answers from a thread of its own, as the device service's HTTP client does.
int FakeGetDeviceList(const char* host, const char* name, const char* mac, int) {
  // A null host is refused with 1 and not recorded, so it never gets an answer thread.
  if (!host) return 1;
  std::lock_guard guard(g_service.mutex);
  Asked call{host, {}, {}};
  if (name) call.name = name;
  if (mac) call.mac = mac;
  g_service.asked.push_back(call);
  // The ticket is this query's position among the queries to the same host, counted under the same
  // lock as the push, so two concurrent queries never share a ticket.
  const int ticket =
      static_cast<int>(std::count_if(g_service.asked.begin(), g_service.asked.end(),
                                     [&](const Asked& a) { return a.host == call.host; }));
  g_service.threads.emplace_back([call, ticket] {
    std::vector<Entry> entries;
    {
      std::unique_lock lock(g_service.mutex);
      // A host without a script is answered at once with an empty list (a null array and count 0).
      auto it = g_service.scripts.find(call.host);
      if (it != g_service.scripts.end()) {
        g_service.changed.wait(lock, [&] {
          return !g_service.scripts[call.host].hold || g_service.releases[call.host] >= ticket;
        });
        // The entries are copied under the lock. raw then points into this thread's own copy,
        // which stays alive across OnDeviceListResult.
        entries = g_service.scripts[call.host].entries;
      }
    }
    std::vector<TdevDeviceListEntry_t> raw;
    for (auto& e : entries)
      raw.push_back({e.type, e.id.data(), e.model ? e.model->data() : nullptr});
    // Called with g_service.mutex released, so the engine can handle the answer, or start another
    // query, without waiting on this mutex.
    OnDeviceListResult(call.host.c_str(), call.name ? call.name->c_str() : nullptr,
                       call.mac ? call.mac->c_str() : nullptr, raw.empty() ? nullptr : raw.data(),
                       static_cast<int32_t>(raw.size()));
    {
      std::lock_guard lock(g_service.mutex);
      // Counted only after OnDeviceListResult has returned, so AnsweredCount reaching n means the
      // engine has finished handling n answers for this host.
      ++g_service.answered[call.host];
    }
    g_service.changed.notify_all();
  });
  // Returns success before any answer arrives; the answer always comes later, from the thread.
  return 0;
}

int FakeGetPortList(const char*, int32_t* ports) {
  std::lock_guard lock(g_service.mutex);
  // Both ports are written even when portResult is a failure.
  ports[0] = g_service.ports[0];
  ports[1] = g_service.ports[1];
  return g_service.portResult;
}

// Positional: the device-list query first, then the port list.
const DeviceListOps kFakeService = {FakeGetDeviceList, FakeGetPortList};

// ---- Recording callback -------------------------------------------------------------------

struct Found {
  int32_t type;
  std::string target;
  // bd records the callback's bdAddress. Opt keeps a null pointer apart from an empty string, so
  // "" in an expectation means the engine passed an empty string.
  std::optional<std::string> name, ip, mac, bd;
  // Every field is compared in declaration order, so an expected list also fixes the order of
  // delivery.
  bool operator==(const Found&) const = default;
};

std::optional<std::string> Opt(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

struct Recorder {
  std::mutex mutex;
  std::vector<Found> found;
  // Called once from inside the callback when set.
  std::function<void()> inside;
};

Recorder g_recorder;

void Record(int32_t reserved, FoundDevice_t* device) {
  // The engine must pass 0 in the first argument.
  EXPECT_EQ(reserved, 0);
  std::function<void()> inside;
  {
    std::lock_guard lock(g_recorder.mutex);
    // Copies every string field, so the record owns its text and does not depend on the device's
    // pointers after the callback returns.
    g_recorder.found.push_back({device->deviceType, device->target, Opt(device->name),
                                Opt(device->ip), Opt(device->mac), Opt(device->bdAddress)});
    inside.swap(g_recorder.inside);
  }
  if (inside) inside();
}

// Returns a copy taken under the lock, so callers can scan it while callbacks keep arriving.
std::vector<Found> Delivered() {
  std::lock_guard lock(g_recorder.mutex);
  return g_recorder.found;
}

// A type of 0 counts the target under any type. A non-zero type counts only records of that type.
int CountTarget(const std::string& target, int32_t type = 0) {
  int n = 0;
  for (const auto& f : Delivered())
    if (f.target == target && (type == 0 || f.type == type)) ++n;
  return n;
}

// Failure text with one line per delivery: type, target and name.
std::string Text(const std::vector<Found>& found) {
  std::string out;
  for (const auto& f : found) {
    out.append("{").append(std::to_string(f.type)).append(", ").append(f.target).append(", ");
    out.append(f.name.value_or("(null)")).append("}\n");
  }
  return out;
}

// ---- Fixture -----------------------------------------------------------------------------------

DiscoveryFilter_t MakeFilter(int portType = 0, int deviceModel = 0, int nameFilter = 0,
                             int deviceType = 0, const char* broadcast = nullptr) {
  // The positional order is portType, broadcast, deviceModel, nameFilter, deviceType. In these
  // tests portType 0 starts every finder, 1 UDP, 3 Bluetooth and 4 USB; deviceModel 1 delivers
  // printers only and 2 only targets with a device id.
  return DiscoveryFilter_t{portType, const_cast<char*>(broadcast), deviceModel, nameFilter,
                           deviceType};
}

class DiscoveryEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fakes are reset before the seams are installed, so the engine never sees data left by an
    // earlier test.
    g_finders.Reset();
    g_service.Reset();
    {
      std::lock_guard lock(g_recorder.mutex);
      g_recorder.found.clear();
      g_recorder.inside = nullptr;
    }
    IoSetFinderOps(&kFakeFinders);
    SetDeviceListOps(&kFakeService);
  }
  void TearDown() override {
    // Stopping comes before Drain, so no new query can add an answer thread after the join. The
    // finder lists are freed last, once nothing polls any more.
    StopAll();
    g_service.Drain();
    IoSetFinderOps(nullptr);
    SetDeviceListOps(nullptr);
    g_finders.Reset();
  }
  // The runtime's start order.
  void StartAll(const DiscoveryFilter_t& filter) {
    // An ASSERT here returns only from this helper, so the calling test carries on after a failed
    // start.
    ASSERT_EQ(TdcStartDiscovery(nullptr, &filter), 0);
    ASSERT_EQ(TdcStartDiscoveryNotify(Record, &filter), 0);
    ASSERT_EQ(TdcStartDiscoveryPolling(), 0);
  }
  // The runtime's stop order; each part answers TDC_ERR_ILLEGAL when it was not
  // running.
  static void StopAll() {
    // The results are ignored, because a test may already have stopped some parts.
    TdcStopDiscoveryPolling();
    TdcStopDiscoveryNotify();
    TdcStopDiscovery();
  }
  static size_t Polls() {
    std::lock_guard lock(g_finders.mutex);
    return g_finders.udpPolls.size();
  }
};

// ---- Starting and stopping ------------------------------------------------------------------

TEST_F(DiscoveryEngine, BadFiltersAndCallbacksAreRefusedWithoutStartingAnything) {
  // Each case is a filter that TdcStartDiscovery must refuse with 1.
  struct Case {
    const char* what;
    int portType, nameFilter;
  };
  const Case cases[] = {
      {"Bluetooth is 3 on this side, not 2", 2, 0},
      {"port type 5", 5, 0},
      {"port type -1", -1, 0},
      {"name filter 2", 0, 2},
      {"name filter -1", 1, -1},
  };
  for (const Case& c : cases) {
    const DiscoveryFilter_t filter = MakeFilter(c.portType, 0, c.nameFilter);
    EXPECT_EQ(TdcStartDiscovery(nullptr, &filter), 1) << c.what;
  }
  // A null filter is refused with the same 1.
  EXPECT_EQ(TdcStartDiscovery(nullptr, nullptr), 1);
  const DiscoveryFilter_t filter = MakeFilter();
  EXPECT_EQ(TdcStartDiscoveryNotify(nullptr, &filter), 1);
  EXPECT_EQ(TdcStartDiscoveryNotify(Record, nullptr), 1);
  // The lock is held to the end of the test body, which ends before TearDown, so TearDown's Reset
  // can still take it.
  std::lock_guard lock(g_finders.mutex);
  EXPECT_TRUE(g_finders.started.empty());
  // Nothing was started, so no finder bit is set.
  EXPECT_EQ(IoGetActiveFinders(), 0);
}

TEST_F(DiscoveryEngine, PortTypesStartTheirFindersAndTheNameFilterReachesTheLists) {
  // mask is the IoGetActiveFinders bit set: 1 for UDP, 2 for Bluetooth, 4 for USB, so all three
  // give 7.
  struct Case {
    int portType, nameFilter;
    std::vector<std::string> started;
    int mask;
    // The filter the Bluetooth and USB list calls must receive, or -1 when neither finder runs.
    // nameFilter 0 gives list filter 1, and nameFilter 1 gives 0.
    int listFilter;
  };
  const std::string udp = "udp " + Addr(700);
  const Case cases[] = {
      {0, 0, {udp, "bt", "usb"}, 7, 1},
      {1, 1, {udp}, 1, -1},
      {3, 0, {"bt"}, 2, 1},
      {4, 1, {"usb"}, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portType);
    // started and listFilters accumulate, so each case starts from empty records.
    g_finders.Reset();
    const std::string broadcast = Addr(700);
    const DiscoveryFilter_t filter = MakeFilter(c.portType, 0, c.nameFilter, 0, broadcast.c_str());
    ASSERT_EQ(TdcStartDiscovery(nullptr, &filter), 0);
    EXPECT_EQ(IoGetActiveFinders(), c.mask);
    // A second start while the finders run is refused and changes nothing.
    EXPECT_EQ(TdcStartDiscovery(nullptr, &filter), 5);
    EXPECT_EQ(IoGetActiveFinders(), c.mask);
    {
      std::lock_guard lock(g_finders.mutex);
      EXPECT_EQ(g_finders.started, c.started);
    }
    if (c.listFilter >= 0) {
      // A poll by hand, with no polling thread, is what makes the list calls here.
      EXPECT_EQ(TiloIoPollDiscovery(), 0);
      std::lock_guard lock(g_finders.mutex);
      ASSERT_FALSE(g_finders.listFilters.empty());
      for (int f : g_finders.listFilters) EXPECT_EQ(f, c.listFilter);
    }
    EXPECT_EQ(TdcStopDiscovery(), 0);
    EXPECT_EQ(IoGetActiveFinders(), 0);
  }
}

TEST_F(DiscoveryEngine, FinderStartResultsAreTranslated) {
  // Pairs of a finder start result and the engine result expected from it. For example 5 becomes
  // 10, 6 becomes 5 and 7 becomes 2, while 2, 3, -1 and 255 all become 255.
  const std::pair<int, int> cases[] = {{1, 1},   {4, 4},   {5, 10},    {6, 5},   {7, 2},
                                       {3, 255}, {2, 255}, {255, 255}, {-1, 255}};
  for (const auto& [io, tdc] : cases) {
    {
      std::lock_guard lock(g_finders.mutex);
      g_finders.udpStartResult = io;
    }
    const DiscoveryFilter_t filter = MakeFilter(1);
    EXPECT_EQ(TdcStartDiscovery(nullptr, &filter), tdc) << io;
    // The stop is expected to answer 0 even after a failed start.
    EXPECT_EQ(TdcStopDiscovery(), 0);
  }
}

TEST_F(DiscoveryEngine, EachSideRefusesASecondStartAndAStopWhileIdle) {
  // The polling and notify stops answer 5 while idle, but TdcStopDiscovery answers 0.
  EXPECT_EQ(TdcStopDiscoveryPolling(), 5);
  EXPECT_EQ(TdcStopDiscoveryNotify(), 5);
  EXPECT_EQ(TdcStopDiscovery(), 0);
  const DiscoveryFilter_t filter = MakeFilter(1);
  StartAll(filter);
  EXPECT_EQ(TdcStartDiscoveryNotify(Record, &filter), 5);
  EXPECT_EQ(TdcStartDiscoveryPolling(), 5);
  EXPECT_EQ(TdcStopDiscoveryPolling(), 0);
  EXPECT_EQ(TdcStopDiscoveryPolling(), 5);
  EXPECT_EQ(TdcStopDiscoveryNotify(), 0);
  EXPECT_EQ(TdcStopDiscoveryNotify(), 5);
  // The stops run in the runtime's order, each reporting 0 once and 5 on a repeat.
  EXPECT_EQ(TdcStopDiscovery(), 0);
  // Everything can start again.
  StartAll(filter);
}

// ---- Polling ------------------------------------------------------------------------------------

TEST_F(DiscoveryEngine, TheFirstPollComesAfter200MsThenOneEverySecond) {
  const DiscoveryFilter_t filter = MakeFilter(1);
  ASSERT_EQ(TdcStartDiscovery(nullptr, &filter), 0);
  ASSERT_EQ(TdcStartDiscoveryNotify(Record, &filter), 0);
  const auto start = Clock::now();
  ASSERT_EQ(TdcStartDiscoveryPolling(), 0);
  // Three polls give two gaps to measure. The upper bounds are loose so that a slow machine does
  // not fail the test.
  ASSERT_TRUE(WaitFor([] { return Polls() >= 3; }));
  std::vector<Clock::time_point> polls;
  {
    std::lock_guard lock(g_finders.mutex);
    polls = g_finders.udpPolls;
  }
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  // The first poll must wait at least 200 ms after the polling start; later polls must be at least
  // 1000 ms apart.
  EXPECT_GE(ms(polls[0] - start), 200);
  EXPECT_LT(ms(polls[0] - start), 3000);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_GE(ms(polls[i] - polls[i - 1]), 1000) << i;
    EXPECT_LT(ms(polls[i] - polls[i - 1]), 4000) << i;
  }
  // The stop ends the polling thread long before its next poll is due.
  const auto stopStart = Clock::now();
  EXPECT_EQ(TdcStopDiscoveryPolling(), 0);
  // 900 ms is below the 1 s interval, so the stop must wake the polling thread rather than let its
  // wait run out.
  EXPECT_LT(ms(Clock::now() - stopStart), 900);
  const size_t after = Polls();
  EXPECT_EQ(TdcStopDiscoveryNotify(), 0);
  // No poll happens after the polling stop, even while the notify side is being stopped.
  EXPECT_EQ(Polls(), after);
}

TEST_F(DiscoveryEngine, PollsWithoutANotifySideAddNothingAndHarmNothing) {
  {
    std::lock_guard lock(g_finders.mutex);
    g_finders.udpRows = {Printer(701, "RP-S100")};
  }
  const DiscoveryFilter_t filter = MakeFilter(1, 1);
  ASSERT_EQ(TdcStartDiscovery(nullptr, &filter), 0);
  ASSERT_EQ(TdcStartDiscoveryPolling(), 0);
  // At least two polls list the printer with no callback installed; none of them may mark it as
  // already delivered.
  ASSERT_TRUE(WaitFor([] { return Polls() >= 2; }));
  // A notify side that starts later gets the printer from the next poll.
  ASSERT_EQ(TdcStartDiscoveryNotify(Record, &filter), 0);
  EXPECT_TRUE(WaitFor([&] { return CountTarget("TCP:" + Addr(701)) == 1; })) << Text(Delivered());
}

// ---- Records from the finders -------------------------------------------------------------------

TEST_F(DiscoveryEngine, TransportFindsBecomeTargetsAndHybridsComeTwice) {
  const std::string ip = Addr(702);
  // A 300-character target, longer than a delivered target may be.
  const std::string longAddress(300, 'a');
  {
    std::lock_guard lock(g_finders.mutex);
    g_finders.udpRows = {
        Printer(702, "RP-X5 abc"),
        Printer(703, "RP-X5D"),
        {kIoTypeTcp, "no address", std::nullopt, std::nullopt, std::nullopt},
        {kIoTypeTcp, "RP-long", longAddress, std::nullopt, std::nullopt},
        // Last, so that once it is delivered everything before it was handled.
        {kIoTypeTcp, std::nullopt, Addr(704), std::nullopt, std::nullopt},
    };
  }
  const DiscoveryFilter_t filter = MakeFilter(1, 1);
  StartAll(filter);
  ASSERT_TRUE(WaitFor([&] { return CountTarget("TCP:" + Addr(704)) == 1; })) << Text(Delivered());
  const std::string x5d = Addr(703);
  const std::string mac = "00:1A:7D:DA:71:13";
  // "TCP:" plus 300 characters makes 304; the target is cut to 255, which leaves "TCP:" and 251
  // characters.
  const std::string longTarget = ("TCP:" + longAddress).substr(0, 255);
  // The first row's name makes it come twice, as type 1 and as type 2, both with the same target;
  // the second row comes only as type 1. The row without a target is not delivered at all.
  const std::vector<Found> expected = {
      {1, "TCP:" + ip, "RP-X5 abc", ip, mac, ""},
      {2, "TCP:" + ip, "RP-X5 abc", ip, mac, ""},
      {1, "TCP:" + x5d, "RP-X5D", x5d, mac, ""},
      {1, longTarget, "RP-long", std::nullopt, std::nullopt, ""},
      {1, "TCP:" + Addr(704), std::nullopt, std::nullopt, std::nullopt, ""},
  };
  EXPECT_EQ(Delivered(), expected) << Text(Delivered());
}

TEST_F(DiscoveryEngine, APrinterListedByEveryPollIsDeliveredOncePerNotifyRun) {
  {
    std::lock_guard lock(g_finders.mutex);
    g_finders.udpRows = {Printer(705, "RP-S100")};
  }
  const std::string target = "TCP:" + Addr(705);
  const DiscoveryFilter_t filter = MakeFilter(1, 1);
  StartAll(filter);
  // After the first delivery, two further polls list the same printer again; the count must stay
  // at 1.
  ASSERT_TRUE(WaitFor([&] { return CountTarget(target) == 1; }));
  const size_t seen = Polls();
  ASSERT_TRUE(WaitFor([&] { return Polls() >= seen + 2; }));
  EXPECT_EQ(CountTarget(target), 1);

  // A new notify run reports it again.
  EXPECT_EQ(TdcStopDiscoveryNotify(), 0);
  ASSERT_EQ(TdcStartDiscoveryNotify(Record, &filter), 0);
  // The stop and new start of the notify side clear what was delivered, so the same printer comes
  // once more, for 2 in total.
  ASSERT_TRUE(WaitFor([&] { return CountTarget(target) == 2; }));
  const size_t again = Polls();
  ASSERT_TRUE(WaitFor([&] { return Polls() >= again + 2; }));
  EXPECT_EQ(CountTarget(target), 2);
}

TEST_F(DiscoveryEngine, BluetoothAndUsbFindsGetTheirPrefixAndBluetoothAddress) {
  {
    std::lock_guard lock(g_finders.mutex);
    // A Bluetooth row's target is its device address; it comes back in both the target and
    // bdAddress.
    g_finders.btRows = {
        {kIoTypeBluetooth, "RP-S100", "00:1A:7D:DA:71:13", std::nullopt, std::nullopt}};
    g_finders.usbRows = {
        {kIoTypeUsb, "RP-S100 USB", "USB\\VID_1234&PID_0001\\S1", std::nullopt, std::nullopt}};
  }
  const DiscoveryFilter_t filter = MakeFilter(0);
  StartAll(filter);
  ASSERT_TRUE(WaitFor([] { return Delivered().size() >= 2; }));
  // Targets get a "BT:" or "USB:" prefix. Only Bluetooth fills bdAddress; USB gives an empty one.
  // Exact equality also requires the Bluetooth record to come first.
  const std::vector<Found> expected = {
      {1, "BT:00:1A:7D:DA:71:13", "RP-S100", std::nullopt, std::nullopt, "00:1A:7D:DA:71:13"},
      {1, "USB:USB\\VID_1234&PID_0001\\S1", "RP-S100 USB", std::nullopt, std::nullopt, ""},
  };
  EXPECT_EQ(Delivered(), expected) << Text(Delivered());
  // Neither is a network printer: no device service is asked.
  std::lock_guard lock(g_service.mutex);
  EXPECT_TRUE(g_service.asked.empty());
}

// ---- Devices behind a printer -------------------------------------------------------------------

TEST_F(DiscoveryEngine, HostedDevicesGetTargetsWithTheirIdAndTheServicePortDecidesTls) {
  struct Case {
    const char* what;
    int portResult;
    int32_t tlsPort;
    const char* prefix;
  };
  // The TLS prefix is used only when the port list succeeds with a non-zero second port. A failed
  // port list gives "TCP:" even with 8143 in the second slot.
  const Case cases[] = {
      {"port list fails", 255, 8143, "TCP:"},
      {"no TLS port", 0, 0, "TCP:"},
      {"TLS port 8143", 0, 8143, "TCPS:"},
  };
  const std::string ip = Addr(706);
  const std::string mac = "00:1A:7D:DA:71:14";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The fixture clears the recorder only once per test, so every case clears it itself.
      std::lock_guard lock(g_recorder.mutex);
      g_recorder.found.clear();
    }
    {
      std::lock_guard lock(g_finders.mutex);
      g_finders.udpRows = {Printer(706, "RP-S100", mac)};
    }
    {
      std::lock_guard lock(g_service.mutex);
      // One hosted entry of listed type 3, delivered as type 4.
      g_service.scripts[ip] = {{{3, "kbd1", "KB-1"}}, false};
      g_service.portResult = c.portResult;
      g_service.ports[0] = 8009;
      g_service.ports[1] = c.tlsPort;
    }
    // Only targets with a device id: the printer itself stays out.
    const DiscoveryFilter_t filter = MakeFilter(1, 2);
    StartAll(filter);
    // A hosted target is the prefix, the printer's address, and the device id in brackets, for
    // example "TCPS:" + address + "[kbd1]".
    const std::string target = std::string(c.prefix) + ip + "[kbd1]";
    ASSERT_TRUE(WaitFor([&] { return CountTarget(target) == 1; })) << Text(Delivered());
    // Waiting for the answer to finish makes sure the answer thread is done with the engine before
    // the stop and the checks below.
    ASSERT_TRUE(WaitFor([&] { return g_service.AnsweredCount(ip) >= 1; }));
    StopAll();
    // Name comes from the entry's model; ip and mac come from the printer that hosts the device.
    const std::vector<Found> expected = {{4, target, "KB-1", ip, mac, ""}};
    EXPECT_EQ(Delivered(), expected) << Text(Delivered());
    // Asked once, with the printer's address, its ip in the name's place, and its MAC.
    std::lock_guard lock(g_service.mutex);
    ASSERT_EQ(g_service.asked.size(), 1u);
    EXPECT_EQ(g_service.asked[0].host, ip);
    EXPECT_EQ(g_service.asked[0].name, ip);
    EXPECT_EQ(g_service.asked[0].mac, mac);
    // asked and answered are cleared so the next case can again expect exactly one query.
    g_service.asked.clear();
    g_service.answered.clear();
  }
}

TEST_F(DiscoveryEngine, ListedDeviceTypesMapAndTheTypeFilterSelects) {
  struct Case {
    int typeFilter;
    std::vector<std::string> ids;  // delivered hosted ids, in order
    bool printer;                  // the printer itself delivered
    std::string sentinel;          // the last entry this filter lets pass
  };
  // Entries of types 0..5 map to 1..6; any other (7, -3) to -1.
  const Case cases[] = {
      {0, {"p0", "h1", "d2", "k3", "s4", "c5", "x7", "n3"}, true, "z5"},
      {1, {"p0"}, true, "z0"},
      {4, {"k3"}, false, "z3"},
      {6, {"c5"}, false, "z5"},
  };
  // The delivered type expected for each non-sentinel id; listed types 7 and -3 both map to -1.
  const std::map<std::string, int32_t> types = {{"p0", 1}, {"h1", 2}, {"d2", 3},  {"k3", 4},
                                                {"s4", 5}, {"c5", 6}, {"x7", -1}, {"n3", -1}};
  const std::string ip = Addr(707);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeFilter);
    {
      std::lock_guard lock(g_recorder.mutex);
      g_recorder.found.clear();
    }
    {
      std::lock_guard lock(g_finders.mutex);
      g_finders.udpRows = {Printer(707, "RP-S100")};
    }
    {
      std::lock_guard lock(g_service.mutex);
      std::vector<Entry> entries = {{0, "p0", "RP-S100"}, {1, "h1", "RP-H6000"},   {2, "d2", "DM"},
                                    {3, "k3", "KB"},      {4, "s4", "SC"},         {5, "c5", "SER"},
                                    {7, "x7", "odd"},     {-3, "n3", std::nullopt}};
      // One entry of each known type at the end: once the filter's own one is
      // delivered, every entry before it has been handled.
      for (int t = 0; t <= 5; ++t) {
        char id[8];
        std::snprintf(id, sizeof id, "z%d", t);
        entries.push_back({t, id, "Z"});
      }
      g_service.scripts[ip] = {entries, false};
    }
    // deviceType is the last MakeFilter argument. 0 passes every type, and the printer itself
    // passes only for 0 and 1.
    const DiscoveryFilter_t filter = MakeFilter(1, 0, 0, c.typeFilter);
    StartAll(filter);
    const std::string sentinel = "TCP:" + ip + "[" + c.sentinel + "]";
    ASSERT_TRUE(WaitFor([&] { return CountTarget(sentinel) == 1; })) << Text(Delivered());
    StopAll();
    std::vector<std::string> ids;
    bool printer = false;
    for (const auto& f : Delivered()) {
      if (f.target == "TCP:" + ip) {
        printer = true;
        continue;
      }
      const auto open = f.target.find('[');
      ASSERT_NE(open, std::string::npos) << f.target;
      // Takes the text between '[' and the final character, so "TCP:a[k3]" gives "k3". This
      // assumes the target ends with ']'.
      const std::string id = f.target.substr(open + 1, f.target.size() - open - 2);
      // Sentinels are only there to mark the end, so they are left out of the compared ids.
      if (id[0] == 'z') continue;
      ids.push_back(id);
      EXPECT_EQ(f.type, types.at(id)) << id;
      // Hosted devices are network targets, so bdAddress is empty.
      EXPECT_EQ(f.bd, "");
    }
    EXPECT_EQ(ids, c.ids) << Text(Delivered());
    EXPECT_EQ(printer, c.printer);
  }
}

TEST_F(DiscoveryEngine, AHybridPrinterIsAskedForItsDevicesOnceAndBothListsAreKept) {
  const std::string ip = Addr(708);
  {
    std::lock_guard lock(g_finders.mutex);
    g_finders.udpRows = {Printer(708, "RP-X5 abc")};
  }
  {
    std::lock_guard lock(g_service.mutex);
    g_service.scripts[ip] = {{{3, "kbd1", "KB"}}, false};
  }
  const DiscoveryFilter_t filter = MakeFilter(1, 0);
  StartAll(filter);
  ASSERT_TRUE(WaitFor([&] { return CountTarget("TCP:" + ip + "[kbd1]") == 1; }));
  // Three polls have listed the same hybrid printer, but it is queried only once per run.
  ASSERT_TRUE(WaitFor([&] { return Polls() >= 3; }));
  EXPECT_EQ(g_service.AskedCount(ip), 1);
  // The printer is delivered once as type 1 and once as type 2, alongside its hosted device.
  EXPECT_EQ(CountTarget("TCP:" + ip, 1), 1);
  EXPECT_EQ(CountTarget("TCP:" + ip, 2), 1);
  // A printer only without ids: nobody asks its service.
  StopAll();
  // Clears asked, so AskedCount below counts only the second run.
  g_service.Reset();
  const DiscoveryFilter_t plain = MakeFilter(1, 1);
  StartAll(plain);
  // The recorder is not cleared, so type 1 reaches 2: one record from the first run and one from
  // this run.
  ASSERT_TRUE(WaitFor([&] { return CountTarget("TCP:" + ip, 1) == 2; }));
  ASSERT_TRUE(WaitFor([&] { return Polls() >= 2; }));
  EXPECT_EQ(g_service.AskedCount(ip), 0);
}

// The real queries go through the client in force, whose answer comes back
// only through the notifier table the layer registered: discovery registers
// it itself, since it may run before any connect did. The client here keeps
// what it is handed and answers through it alone.
std::atomic<const ServiceNotifiers*> g_registered{nullptr};
// Atomic, because the engine's threads write it and the test thread reads it.
std::atomic<int> g_tableAnswers{0};

TEST_F(DiscoveryEngine, RealQueriesAnswerThroughTheTableDiscoveryRegisters) {
  const std::string ip = Addr(714);
  {
    std::lock_guard lock(g_finders.mutex);
    g_finders.udpRows = {Printer(714, "RP-S100")};
  }
  // With the device-list seam removed, queries go to the service client installed below.
  SetDeviceListOps(nullptr);
  g_registered = nullptr;
  g_tableAnswers = 0;
  // Static, so the installed client outlives this test body; its lambdas capture nothing and use
  // only the globals above.
  static ServiceClient client;
  // Passing nullptr returns the client in force. It is copied, so every operation not replaced
  // below stays as it was.
  const ServiceClient* previous = SetServiceClient(nullptr);
  client = *previous;
  client.RegisterNotifiers = [](const ServiceNotifiers* table) { g_registered = table; };
  client.GetDeviceList = [](const char* host, const char* name, const char* mac, int) {
    const ServiceNotifiers* table = g_registered.load();
    // With no registered table there is no way to answer, so 255 is returned and the device never
    // arrives.
    if (!table || !table->discovery.deviceList) return 255;
    char id[] = "scan1";
    char model[] = "SC-1";
    // Listed type 4, which the engine delivers as type 5.
    TdevDeviceListEntry_t entry{4, id, model};
    // Counted before it is given: the test may see the device the moment
    // the answer is in, before this call returns.
    ++g_tableAnswers;
    table->discovery.deviceList(host, name, mac, &entry, 1);
    return 0;
  };
  client.GetSystemPortList = [](const char*, int32_t*) { return 255; };
  SetServiceClient(&client);
  // The destructor puts the previous client back when the test body ends, also after a failed
  // ASSERT returns early.
  struct Restore {
    const ServiceClient* client;
    ~Restore() { SetServiceClient(client); }
  } restore{previous};

  StartAll(MakeFilter(1, 2));
  ASSERT_TRUE(WaitFor([&] { return CountTarget("TCP:" + ip + "[scan1]", 5) == 1; }))
      << Text(Delivered());
  StopAll();
  // One printer queried once gives exactly one table answer.
  EXPECT_EQ(g_tableAnswers.load(), 1);
}

// A device-list answer that comes after the notify stop is dropped, also when
// a new run is going on that did not ask that printer; nothing touches the
// list or the signal of the run that asked.
TEST_F(DiscoveryEngine, LateDeviceListAnswersAreDropped) {
  const std::string first = Addr(709), second = Addr(710), third = Addr(711);
  {
    std::lock_guard lock(g_finders.mutex);
    g_finders.udpRows = {Printer(709, "RP-S100"), Printer(711, "RP-S100")};
  }
  {
    std::lock_guard lock(g_service.mutex);
    // All three answers are held. The first and third printers are listed in the first run; the
    // second only in the later run.
    g_service.scripts[first] = {{{3, "late1", "KB"}}, true};
    g_service.scripts[third] = {{{3, "late3", "KB"}}, true};
    g_service.scripts[second] = {{{3, "kbd2", "KB"}}, true};
  }
  const DiscoveryFilter_t filter = MakeFilter(1, 0);
  StartAll(filter);
  ASSERT_TRUE(WaitFor([&] { return g_service.AskedCount(first) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return g_service.AskedCount(third) == 1; }));
  // The stop returns while two answers are still held, so it does not wait for outstanding
  // queries.
  StopAll();

  // With nothing running.
  g_service.Release(third);
  ASSERT_TRUE(WaitFor([&] { return g_service.AnsweredCount(third) == 1; }));

  // During a run that only knows the second printer.
  {
    std::lock_guard lock(g_finders.mutex);
    // The second run lists only the second printer, so it never asks the first or the third.
    g_finders.udpRows = {Printer(710, "RP-S100")};
  }
  StartAll(filter);
  ASSERT_TRUE(WaitFor([&] { return g_service.AskedCount(second) == 1; }));
  g_service.Release(first);
  ASSERT_TRUE(WaitFor([&] { return g_service.AnsweredCount(first) == 1; }));
  // The second printer's answer comes after the late one: once it is
  // delivered, the late one was handled before it.
  g_service.Release(second);
  ASSERT_TRUE(WaitFor([&] { return CountTarget("TCP:" + second + "[kbd2]") == 1; }));
  // Neither late answer may have produced a delivery.
  for (const auto& f : Delivered()) {
    EXPECT_EQ(f.target.find("late"), std::string::npos) << f.target;
  }
}

TEST_F(DiscoveryEngine, AStopWhileAnAnswerIsBeingAddedNeverLosesTheList) {
  // Many answers race the stops; run under the sanitizers this shows any
  // access to a list or signal that a stop has freed.
  const std::string ip = Addr(712);
  // asked is never cleared between rounds, so round r's query is ticket r+1 and that round's
  // single Release frees exactly it.
  for (int round = 0; round < 20; ++round) {
    {
      std::lock_guard lock(g_finders.mutex);
      g_finders.udpRows = {Printer(712, "RP-S100")};
    }
    {
      std::lock_guard lock(g_service.mutex);
      std::vector<Entry> entries;
      for (int i = 0; i < 50; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "d%d", i);
        entries.push_back({3, id, "KB"});
      }
      g_service.scripts[ip] = {entries, true};
    }
    const DiscoveryFilter_t filter = MakeFilter(1, 0);
    StartAll(filter);
    ASSERT_TRUE(WaitFor([&] { return g_service.AskedCount(ip) == round + 1; }));
    // The release comes right before the stops, so each answer is being added while a stop is
    // running.
    g_service.Release(ip);
    StopAll();
  }
  // Joins every answer thread before the fixture tears down.
  g_service.Drain();
}

// ---- The callback's own thread
// --------------------------------------------------------------------

TEST_F(DiscoveryEngine, AStopFromInsideTheCallbackIsRefusedInsteadOfWaitingForItself) {
  {
    std::lock_guard lock(g_finders.mutex);
    g_finders.udpRows = {Printer(713, "RP-S100")};
  }
  // -100 marks "not called yet"; no engine result uses that value.
  std::atomic<int> inside{-100};
  {
    std::lock_guard lock(g_recorder.mutex);
    // Runs on the callback's thread during the first delivery, where the notify stop must answer 5
    // and not wait for its own callback to finish.
    g_recorder.inside = [&] { inside = TdcStopDiscoveryNotify(); };
  }
  const DiscoveryFilter_t filter = MakeFilter(1, 1);
  StartAll(filter);
  ASSERT_TRUE(WaitFor([&] { return inside != -100; }));
  EXPECT_EQ(inside, 5);
  // The same stop from the test thread succeeds, which shows the refused call stopped nothing.
  EXPECT_EQ(TdcStopDiscoveryNotify(), 0);
}

}  // namespace

namespace {

// ---- Bluetooth and USB on the simulated backend
// ----------------------------------------------------

class DiscoveryEngineSim : public device_test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // No finder ops are installed, so the real finders run on the simulated Bluetooth and USB
    // backend.
    IoSetFinderOps(nullptr);
    SetDeviceListOps(&kFakeService);
    g_service.Reset();
    // g_finders is unused here, so only the device service and the recorder need resetting.
    std::lock_guard lock(g_recorder.mutex);
    g_recorder.found.clear();
    g_recorder.inside = nullptr;
  }
  void TearDown() override {
    TdcStopDiscoveryPolling();
    TdcStopDiscoveryNotify();
    TdcStopDiscovery();
    g_service.Drain();
    SetDeviceListOps(nullptr);
    // Bluetooth address lookups still running must end before the simulated backend is torn down.
    EXPECT_TRUE(WaitFor([] { return IoBtAddressLookupsRunning() == 0; }));
    SimTest::TearDown();
  }
  void AddBluetooth(const std::string& address, const std::string& name) {
    hal::SimBluetoothDevice device;
    device.address = address;
    device.name = name;
    sim->AddBluetoothDevice(device);
  }
};

TEST_F(DiscoveryEngineSim, BluetoothAndUsbFindsBecomeTargets) {
  AddBluetooth("00:1A:7D:DA:71:13", "RP-S100");
  hal::SimUsbDevice usb;
  usb.vendorId = hal::UsbVendorId();
  usb.serial = "S1";
  usb.name = "RP-S100";
  const std::string usbId = sim->PlugUsbDevice(usb);
  // Both devices stay present in both runs. Port type 3 must deliver only the Bluetooth one, and 4
  // only the USB one.
  for (int portType : {3, 4}) {
    SCOPED_TRACE(portType);
    {
      std::lock_guard lock(g_recorder.mutex);
      g_recorder.found.clear();
    }
    const DiscoveryFilter_t filter = MakeFilter(portType);
    ASSERT_EQ(TdcStartDiscovery(nullptr, &filter), 0);
    ASSERT_EQ(TdcStartDiscoveryNotify(Record, &filter), 0);
    ASSERT_EQ(TdcStartDiscoveryPolling(), 0);
    ASSERT_TRUE(WaitFor([] { return !Delivered().empty(); }));
    EXPECT_EQ(TdcStopDiscoveryPolling(), 0);
    EXPECT_EQ(TdcStopDiscoveryNotify(), 0);
    EXPECT_EQ(TdcStopDiscovery(), 0);
    const Found expected =
        portType == 3 ? Found{1,
                              "BT:00:1A:7D:DA:71:13",
                              "RP-S100",
                              std::nullopt,
                              std::nullopt,
                              "00:1A:7D:DA:71:13"}
                      : Found{1, "USB:" + usbId, "RP-S100", std::nullopt, std::nullopt, ""};
    EXPECT_EQ(Delivered(), std::vector<Found>{expected}) << Text(Delivered());
  }
}

TEST_F(DiscoveryEngineSim, TheNameFilterKeepsOtherBluetoothDevicesOut) {
  AddBluetooth("00:1A:7D:DA:71:20", "Phone");
  AddBluetooth("00:1A:7D:DA:71:21", "RP-S100");
  for (int nameFilter : {0, 1}) {
    SCOPED_TRACE(nameFilter);
    {
      std::lock_guard lock(g_recorder.mutex);
      g_recorder.found.clear();
    }
    // nameFilter 0 keeps the device named "Phone" out; nameFilter 1 lets it through.
    const DiscoveryFilter_t filter = MakeFilter(3, 0, nameFilter);
    ASSERT_EQ(TdcStartDiscovery(nullptr, &filter), 0);
    ASSERT_EQ(TdcStartDiscoveryNotify(Record, &filter), 0);
    ASSERT_EQ(TdcStartDiscoveryPolling(), 0);
    ASSERT_TRUE(WaitFor([] { return CountTarget("BT:00:1A:7D:DA:71:21") == 1; }));
    EXPECT_EQ(TdcStopDiscoveryPolling(), 0);
    // One more poll, by hand, once the finder surely lists both devices and a
    // third that comes last: when the third is delivered, the phone had its chance.
    AddBluetooth("00:1A:7D:DA:71:22", "RP-S200");
    ASSERT_TRUE(WaitFor([] {
      int count = 0, result = -1;
      // Waits until the finder lists all three devices and no address lookup is still pending, so
      // the manual poll sees the full list.
      TiloIoBtGetFoundDevices(0, &count, &result);
      return result == 0 && count == 3 && IoBtAddressLookupsRunning() == 0;
    }));
    EXPECT_EQ(TiloIoPollDiscovery(), 0);
    ASSERT_TRUE(WaitFor([] { return CountTarget("BT:00:1A:7D:DA:71:22") == 1; }));
    EXPECT_EQ(TdcStopDiscoveryNotify(), 0);
    EXPECT_EQ(TdcStopDiscovery(), 0);
    EXPECT_EQ(CountTarget("BT:00:1A:7D:DA:71:20"), nameFilter == 1 ? 1 : 0) << Text(Delivered());
    // Removed so that the next round can add it again after its own polling stop.
    sim->RemoveBluetoothDevice("00:1A:7D:DA:71:22");
  }
}

}  // namespace

namespace {

// ---- Printer emulators on loopback
// ---------------------------------------------------------------

class DiscoveryEngineEmulators : public DiscoveryEngine {
 protected:
  void SetUp() override {
    DiscoveryEngine::SetUp();
    // Replaces the fake ops that the base SetUp installed, so the real UDP finder runs against the
    // emulators.
    IoSetFinderOps(nullptr);  // the real UDP finder
  }
  void TearDown() override {
    DiscoveryEngine::TearDown();
    // Cleared after the base TearDown has stopped discovery, so later tests send to their usual
    // destinations.
    IoUdpSetDiscoveryDestinations(nullptr, 0);
  }
};

// The default broadcast text goes, through the test's destination list, to
// both emulators: a printer without DHCP is addressed by its IP, one with DHCP
// by its MAC; each one's device service is asked with that address.
TEST_F(DiscoveryEngineEmulators, EmulatedPrintersAndTheirHostedDevicesAreDelivered) {
  auto plain = io_test::startEmulator(720);
  auto dhcp = io_test::startEmulator(721);
  ASSERT_TRUE(plain && dhcp);
  plain->setName("RP-S100");
  plain->setMac({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13});
  dhcp->setName("RP-X5 abc");
  dhcp->setMac({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x14});
  // With DHCP on, this printer is addressed by its MAC instead of its IP.
  dhcp->setDhcp(true);
  const std::string ipA = Addr(720), ipB = Addr(721);
  const std::string macA = "00:1A:7D:DA:71:13", macB = "00:1A:7D:DA:71:14";
  const char* destinations[] = {ipA.c_str(), ipB.c_str()};
  // Both emulators get the discovery sent to their loopback addresses rather than to the broadcast
  // text.
  ASSERT_EQ(IoUdpSetDiscoveryDestinations(destinations, 2), 0);
  {
    std::lock_guard lock(g_service.mutex);
    g_service.scripts[ipA] = {{{3, "kbd1", "KB-100"}}, false};
    // Keyed by MAC, because the DHCP printer's service is asked with its MAC as host.
    g_service.scripts[macB] = {{{4, "scan1", "SC-1"}}, false};
  }
  const DiscoveryFilter_t filter = MakeFilter(0, 0, 0, 0, "255.255.255.255");
  StartAll(filter);
  ASSERT_TRUE(WaitFor([&] {
    return CountTarget("TCP:" + ipA + "[kbd1]") == 1 && CountTarget("TCP:" + macB + "[scan1]") == 1;
  })) << Text(Delivered());
  StopAll();
  std::vector<Found> found = Delivered();
  std::vector<Found> expected = {
      {1, "TCP:" + ipA, "RP-S100", ipA, macA, ""},
      {1, "TCP:" + macB, "RP-X5 abc", ipB, macB, ""},
      {2, "TCP:" + macB, "RP-X5 abc", ipB, macB, ""},
      {4, "TCP:" + ipA + "[kbd1]", "KB-100", ipA, macA, ""},
      {5, "TCP:" + macB + "[scan1]", "SC-1", ipB, macB, ""},
  };
  // The two emulators answer in no fixed order, so both lists are sorted by target and then type
  // before comparing.
  const auto order = [](const Found& a, const Found& b) {
    return std::tie(a.target, a.type) < std::tie(b.target, b.type);
  };
  std::sort(found.begin(), found.end(), order);
  std::sort(expected.begin(), expected.end(), order);
  EXPECT_EQ(found, expected) << Text(found);
  std::lock_guard lock(g_service.mutex);
  // Each printer's service is asked exactly once.
  EXPECT_EQ(g_service.asked.size(), 2u);
}

}  // namespace

}  // namespace discovery_engine_test
