// How soon StopAsync returns while the device-list queries of the printers
// found are still under way, and that what those queries bring after the
// stop is dropped. The printers are emulators on 127.0.21.24 onwards
// (addresses 5400-5599 belong to these tests); their web port refuses unless
// a device-service emulator is put behind it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../../encoding/sanitizer_build.h"
#include "../../service/service_emulator_support.h"
#include "discovery_test_support.h"
#include "service/test_hooks.h"

namespace discovery_test {
namespace discovery_stop_test {
namespace {

using namespace std::chrono_literals;

// Threads of this process that carry the name.
int ThreadsNamed(const std::string& name) {
  int n = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) ++n;
  }
  return n;
}

constexpr const char* kQueryThread = "tilo2-disc-qry";

// Every printer of the set reported as a printer.
bool AllPrinters(const std::vector<Seen>& seen, const std::set<std::string>& targets) {
  std::set<std::string> found;
  for (const Seen& s : seen) {
    if (s.info->DeviceType() == disc::DeviceType::Printer && targets.count(s.target()))
      found.insert(s.target());
  }
  return found.size() == targets.size();
}

// The stop's bound. Sanitizer builds run every thread operation several
// times slower, so the bound there is five times as long.
constexpr long long kStopBoundMs = kSanitizerBuild ? 500 : 100;

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

TEST_F(DiscoveryRun, StopEndsAtOnceWhileQueriesOfServicelessPrintersConnect) {
  constexpr int kPrinters = 32;
  constexpr int kFirst = 5400;
  std::set<std::string> targets;
  for (int i = 0; i < kPrinters; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "RP-S100 #%02d", i + 1);
    AddPrinter(kFirst + i, name, {0x00, 0x1A, 0x7D, 0x54, 0x00, static_cast<uint8_t>(i + 1)});
    targets.insert("TCP:" + io_test::address(kFirst + i));
  }
  // Three rounds: the stop waits for a few threads of its own, so a machine
  // busy elsewhere may hold up one of them; the typical stop (the median)
  // is the bound, every one far below the 3000 ms a query retries.
  std::vector<long long> stops;
  // The queries of an earlier test in this process are not this stop's.
  ASSERT_TRUE(io_test::Eventually([] { return ThreadsNamed(kQueryThread) == 0; }, 30s))
      << "device-list queries of an earlier test still run";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    Recorder recorder;
    ASSERT_EQ(Outcome(disc::Discovery::StartAsync(nullptr)), 0);
    ASSERT_TRUE(recorder.WaitFor([&](const auto& seen) { return AllPrinters(seen, targets); }))
        << "not every printer was reported";
    // Each query retries its refused connect for 3000 ms: they are still at it.
    ASSERT_GT(ThreadsNamed(kQueryThread), 0) << "no device-list query is running";

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Outcome(disc::Discovery::StopAsync()), 0);
    stops.push_back(MsSince(start));
    EXPECT_LT(stops.back(), 1000);
    // Nobody waits for the queries, but none is left retrying to its limit.
    EXPECT_TRUE(io_test::Eventually([] { return ThreadsNamed(kQueryThread) == 0; }, 1000ms));
  }
  std::printf(
      "[ discovery ] StopAsync with %d device-list queries connecting: %lld, %lld, %lld ms\n",
      kPrinters, stops[0], stops[1], stops[2]);
  std::vector<long long> sorted = stops;
  std::sort(sorted.begin(), sorted.end());
  RecordProperty("stop_milliseconds_median", static_cast<int>(sorted[1]));
  EXPECT_LT(sorted[1], kStopBoundMs);
}

// One printer whose web port leads to a device service: its device list
// reaches the app while discovery runs; the same list answered only after
// StopAsync reaches nobody.
class LateDeviceList : public DiscoveryRun {
 protected:
  static constexpr int kAddress = 5440;

  void SetUp() override {
    DiscoveryRun::SetUp();
    address_ = io_test::address(kAddress);
    AddPrinter(kAddress, "RP-S100 late", {0x00, 0x1A, 0x7D, 0x54, 0x01, 0x01});
    service_ = service_test::startServiceEmulator(kAddress);
    ASSERT_NE(service_, nullptr);
    tilo2::core::SetHttpPorts(address_.c_str(), service_->httpPort(), service_->httpsPort());
  }
  void TearDown() override {
    disc::Discovery::StopAsync().wait();
    tilo2::core::SetHttpPorts(address_.c_str(), 0, 0);
    service_.reset();
    DiscoveryRun::TearDown();
  }

  static size_t Hosted(const std::vector<Seen>& seen) {
    size_t n = 0;
    for (const Seen& s : seen) n += s.target().find("[local_printer]") != std::string::npos;
    return n;
  }

  std::string address_;
  std::unique_ptr<service_emulator::ServiceEmulator> service_;
};

TEST_F(LateDeviceList, AnswerAfterTheStopDeliversNothing) {
  const int32_t threads = tilo2::core::LiveThreadCount();
  // While discovery runs, the hosted printer arrives.
  {
    Recorder recorder;
    ASSERT_EQ(Outcome(disc::Discovery::StartAsync(nullptr)), 0);
    ASSERT_TRUE(recorder.WaitFor([](const auto& seen) { return Hosted(seen) > 0; }))
        << "the device list never arrived";
    ASSERT_EQ(Outcome(disc::Discovery::StopAsync()), 0);
  }

  service_emulator::HttpOverride late;
  late.delay = 1500ms;
  service_->overrideHttp("getDeviceList.cgi", late);
  const size_t asked = service_->httpRequests().size();
  Recorder recorder;
  ASSERT_EQ(Outcome(disc::Discovery::StartAsync(nullptr)), 0);
  ASSERT_TRUE(recorder.WaitForDevice("TCP:" + address_, disc::DeviceType::Printer));
  ASSERT_TRUE(service_->waitForHttpRequests(asked + 1, 30s)) << "the device list was not asked";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Outcome(disc::Discovery::StopAsync()), 0);
  EXPECT_LT(MsSince(start), 1000) << "the stop waited for the device list";
  const size_t delivered = recorder.All().size();

  // The request ends now, cut short by the stop or answered late; its thread
  // ends once what it got was handed on.
  ASSERT_TRUE(io_test::Eventually([&] { return tilo2::core::LiveThreadCount() == threads; }, 30s))
      << "the late device list never came";
  EXPECT_EQ(recorder.All().size(), delivered) << "something was delivered after the stop";
  EXPECT_EQ(Hosted(recorder.All()), 0u);
}

}  // namespace
}  // namespace discovery_stop_test
}  // namespace discovery_test
