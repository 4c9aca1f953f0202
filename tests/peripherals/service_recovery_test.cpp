// What a device service's faults leave the client with once they pass, end
// to end through the public classes against the service emulator: serial
// sends waiting their turn behind one stuck on a full socket end within the
// turn's bound after their call; a session whose link was lost while the
// service read nothing settles soon after a killed service is started again;
// a service printer's status monitor reports the printer back after the
// service was frozen and thawed.
//
// Addresses (io_test::address): 30977-31016 (127.0.121.1-40).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/time_margin.h"
#include "device_kinds.h"
#include "host_link.h"
#include "service/test_hooks.h"

namespace service_recovery_test {
namespace {

using namespace ::Orvik::Tilo::Tilo2;
using namespace ::device_kinds;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::RecordConnectionEvents;
using test_support::ResultOf;

constexpr int kBase = 121 * 256;  // 127.0.121.0
constexpr auto kDeadline = 60s;

int64_t MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// More than the loopback link can hold in its two socket buffers.
size_t MoreThanTheLinkHolds() {
  auto largest = [](const char* path) {
    std::ifstream in(path);
    size_t low = 0, start = 0, high = 0;
    return in >> low >> start >> high ? high : size_t{32} << 20;
  };
  return largest("/proc/sys/net/ipv4/tcp_wmem") + largest("/proc/sys/net/ipv4/tcp_rmem") +
         (size_t{4} << 20);
}

// The settings the tests change go back to their defaults after each.
class ServiceRecovery : public ::testing::Test {
 protected:
  void TearDown() override {
    ::tilo2::core::SetSendLockWait(0);
    ::tilo2::core::SetHttpPorts(nullptr, 0, 0);
  }
};

// ---- Serial sends waiting their turn -----------------------------------------------------

// When each send ended, written by its completion handler.
struct SendEnds {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Clock::time_point>> ends;
  std::vector<int32_t> codes;
  size_t count = 0;
};

// A serial command stuck on the socket of a service that stopped reading
// holds the link; the sends made behind it wait their turn no longer than
// the turn's bound (shortened here, so a wait behind the stuck command
// itself shows), counted from each call, whatever else they wait for first:
// the stuck command holds this object's own turn too. Each ends with its own
// clear error. Six sends, each timed from its call.
TEST_F(ServiceRecovery, SerialSendsWaitingTheirTurnOnAFullSocketEndWithinTheTurnsBound) {
  constexpr int32_t kTurnMs = 3000;
  const int n = kBase + 1;
  auto e = StartServiceWithEveryKind(n);
  ASSERT_NE(e, nullptr);
  ::tilo2::core::SetSendLockWait(kTurnMs);
  auto serial = ser::SimpleSerial::Create();
  ASSERT_EQ(ResultOf(serial->ConnectAsync(ServiceTarget(n, IdOf(Kind::Serial)), 10000)), 0);
  e->setReading(false);
  const std::vector<uint8_t> big(MoreThanTheLinkHolds() / 2, 0x41);
  auto stuck = serial->SendCommandAsync(big);
  // More than the link holds: once it holds the turn, it stays stuck (for
  // the kernel's 15 s at least).
  ASSERT_TRUE(io_test::Eventually([&] { return SendLockHeld(n); }, kDeadline))
      << "the command never held the link";
  constexpr int kSends = 6;
  auto ends = std::make_shared<SendEnds>();
  ends->ends.resize(kSends);
  ends->codes.resize(kSends);
  std::vector<Clock::time_point> calls(kSends);
  std::vector<IAsyncAction> sends;
  const std::vector<uint8_t> small{0x31, 0x32, 0x33};
  for (int i = 0; i < kSends; ++i) {
    calls[i] = Clock::now();
    sends.push_back(serial->SendCommandAsync(small));
    sends.back().Completed([ends, i](const IAsyncAction& op, AsyncStatus) {
      const auto now = Clock::now();
      std::lock_guard lock(ends->mutex);
      ends->ends[i] = now;
      ends->codes[i] = op.ErrorCode();
      ++ends->count;
      ends->changed.notify_all();
    });
  }
  {
    std::unique_lock lock(ends->mutex);
    ASSERT_TRUE(ends->changed.wait_for(lock, kDeadline, [&] { return ends->count == kSends; }))
        << "a send never ended";
  }
  EXPECT_EQ(stuck.Status(), AsyncStatus::Started) << "the link let the stuck command go first";
  const auto bound = std::chrono::milliseconds(kTurnMs) + test_support::Margin(1s);
  {
    std::lock_guard lock(ends->mutex);
    for (int i = 0; i < kSends; ++i) {
      const int64_t took = MsBetween(calls[i], *ends->ends[i]);
      std::printf("serial send %d behind a stuck one: ended %lld ms after its call, 0x%08X\n", i,
                  static_cast<long long>(took), static_cast<unsigned>(ends->codes[i]));
      EXPECT_LE(took, bound.count()) << "send " << i;
      EXPECT_NE(ends->codes[i], 0) << "send " << i << " reported success on a link it never had";
    }
  }
  e->setReading(true);
  stuck.wait();
  serial->DisconnectAsync().wait();
}

// ---- A service restarted after its link was lost ----------------------------------------

// The service stops reading and a big receipt fills the link until the
// kernel ends it: the printer hears Reconnecting. The service is then killed
// and started again 2 s later. Once it takes connections again the session
// settles within a few seconds: Reconnect, or (the new service knows nothing
// of it) Disconnect. The receipt, which never went out whole, ends with an
// error.
TEST_F(ServiceRecovery, ASessionLostWhileTheServiceReadNothingSettlesOnceItIsStartedAgain) {
  const int n = kBase + 2;
  auto e = StartServiceWithEveryKind(n);
  ASSERT_NE(e, nullptr);
  auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
  auto events = RecordConnectionEvents(*printer);
  ASSERT_EQ(ResultOf(printer->ConnectAsync(ServiceTarget(n, IdOf(Kind::Printer)), 10000)), 0);
  e->setReading(false);
  printer->AddText(String(std::string(MoreThanTheLinkHolds(), 'x')));
  auto receipt = printer->SendDataAsync(-2);
  printer->ClearCommandBuffer();
  ASSERT_TRUE(events->WaitFor(1, kDeadline)) << "the link was never taken as lost";
  ASSERT_EQ(events->All().front(), ConnectionEvent::Reconnecting);
  // The service started again is a new process: it reads what it is sent.
  e->kill();
  std::this_thread::sleep_for(2s);  // the service is down for that long
  ASSERT_TRUE(e->revive());
  const auto revived = Clock::now();
  const bool settled = io_test::Eventually(
      [&] {
        for (ConnectionEvent event : events->All()) {
          if (event == ConnectionEvent::Reconnect || event == ConnectionEvent::Disconnect) {
            return true;
          }
        }
        return false;
      },
      kDeadline);
  const int64_t took = MsBetween(revived, Clock::now());
  const auto seen = events->All();
  std::printf("settled (%s) %lld ms after the service was started again\n",
              seen.back() == ConnectionEvent::Reconnect ? "Reconnect" : "Disconnect",
              static_cast<long long>(took));
  EXPECT_TRUE(settled) << "neither Reconnect nor Disconnect came";
  EXPECT_LE(took, test_support::MarginMs(5000));
  receipt.wait();
  EXPECT_NE(ResultOf(receipt), 0) << "the receipt was never on a link that took it";
  printer->DisconnectAsync().wait();
}

// ---- A status monitor after a freeze --------------------------------------------------

// The status events of one monitored printer, in order, with when each came.
struct StatusLog {
  std::mutex mutex;
  std::vector<std::pair<prn::EventType, Clock::time_point>> events;
  void Add(prn::EventType type) {
    std::lock_guard lock(mutex);
    events.emplace_back(type, Clock::now());
  }
  // When `later` came after the last `earlier`; nullopt while it has not.
  std::optional<Clock::time_point> After(prn::EventType earlier, prn::EventType later) {
    std::lock_guard lock(mutex);
    std::optional<Clock::time_point> seen;
    for (const auto& [type, at] : events) {
      if (type == earlier) seen.reset();
      if (type == later && !seen) seen = at;
    }
    return seen;
  }
  bool Has(prn::EventType type, size_t from) {
    std::lock_guard lock(mutex);
    for (size_t i = from; i < events.size(); ++i)
      if (events[i].first == type) return true;
    return false;
  }
  size_t Size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

// A service printer's status monitor at its default interval, each on a
// service of its own, four side by side: the service refuses HTTP until
// every printer is reported PowerOff and takes it again; then it freezes
// until every printer is reported PowerOff again (the requests under way
// time out) and thaws. Each time every printer that is back is reported back
// (Online after the PowerOff) well within one request's timeout. Two rounds.
TEST_F(ServiceRecovery, AMonitoredPrinterIsReportedBackAfterTheServiceThaws) {
  constexpr int kPrinters = 4;
  constexpr int kRounds = 2;
  std::vector<std::unique_ptr<service_emulator::ServiceEmulator>> services;
  std::vector<std::shared_ptr<prn::Printer>> printers;
  std::vector<std::shared_ptr<StatusLog>> logs;
  for (int i = 0; i < kPrinters; ++i) {
    const int n = kBase + 10 + i;  // 10-13
    services.push_back(StartServiceWithEveryKind(n));
    ASSERT_NE(services.back(), nullptr);
    auto log = std::make_shared<StatusLog>();
    auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
    printer->StatusChanged(
        [log](const auto&, const std::shared_ptr<const prn::StatusChangedEventArgs>& args) {
          log->Add(args->EventType());
        });
    ASSERT_EQ(ResultOf(printer->ConnectAsync(ServiceTarget(n, IdOf(Kind::Printer)), 10000)), 0);
    printer->StartMonitor();
    ASSERT_TRUE(io_test::Eventually(
        [&] { return log->After(prn::EventType::PowerOff, prn::EventType::Online).has_value(); },
        kDeadline));
    printers.push_back(printer);
    logs.push_back(log);
  }
  struct Fault {
    const char* name;
    bool (*begin)(service_emulator::ServiceEmulator&);
    void (*end)(service_emulator::ServiceEmulator&);
  };
  const Fault faults[] = {
      {"HTTP refused", [](auto& s) { return s.setHttpRefusing(true); },
       [](auto& s) { s.setHttpRefusing(false); }},
      {"frozen", [](auto& s) { return s.freeze(); }, [](auto& s) { s.thaw(); }},
  };
  const auto bound = std::chrono::milliseconds(5000) + test_support::Margin(1s);
  for (int round = 0; round < kRounds; ++round) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(f.name) + ", round " + std::to_string(round));
      std::vector<size_t> before;
      for (auto& log : logs) before.push_back(log->Size());
      for (auto& service : services) ASSERT_TRUE(f.begin(*service));
      for (int i = 0; i < kPrinters; ++i) {
        ASSERT_TRUE(io_test::Eventually(
            [&] { return logs[i]->Has(prn::EventType::PowerOff, before[i]); }, kDeadline));
      }
      const auto ended = Clock::now();
      for (auto& service : services) f.end(*service);
      for (int i = 0; i < kPrinters; ++i) {
        const bool back = io_test::Eventually(
            [&] {
              return logs[i]->After(prn::EventType::PowerOff, prn::EventType::Online).has_value();
            },
            kDeadline);
        const auto at = logs[i]->After(prn::EventType::PowerOff, prn::EventType::Online);
        const int64_t took = at ? MsBetween(ended, *at) : -1;
        std::printf("monitor after %s, round %d: printer %d back %lld ms after the end\n", f.name,
                    round, i, static_cast<long long>(took));
        EXPECT_TRUE(back) << "printer " << i << " never reported back";
        EXPECT_LE(took, bound.count()) << "printer " << i;
      }
    }
  }
  for (auto& printer : printers) printer->DisconnectAsync().wait();
}

}  // namespace
}  // namespace service_recovery_test
