// The status of a Printer behind a device service while the service's HTTP
// side is away and after it comes back: a printer known silent answers its
// status at once, and the monitor reports the printer's return after a
// freeze even while other printers come back at the same moment.
//
// Addresses (io_test::address): 6220-6225.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../service/http_test_support.h"
#include "printer_test_support.h"

namespace printer_test {
namespace service_status_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int64_t Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class ServiceStatus : public PrinterTest {
 protected:
  void TearDown() override {
    for (auto& service : services_) service->thaw();
    PrinterTest::TearDown();
    for (auto& service : services_) service->stop();
    ::tilo2::core::SetHttpPorts(nullptr, 0, 0);
  }

  // A printer behind a service of its own on address n, monitored every
  // second, its events on the returned recorder; null when it cannot connect.
  std::shared_ptr<Printer> Monitored(int n, EventRecorder** recorder) {
    auto service = http_test::startService(n);
    if (service == nullptr) return nullptr;
    services_.push_back(std::move(service));
    recorders_.push_back(std::make_unique<EventRecorder>());
    *recorder = recorders_.back().get();
    auto printer = NewPrinter();
    (*recorder)->Attach(*printer);
    printer->Interval(1000);
    if (ResultOf(printer->ConnectAsync(String("TCP:" + io_test::address(n) + "[local_printer]"),
                                       -2)) != 0) {
      return nullptr;
    }
    printer->StartMonitor();
    if (!(*recorder)->WaitStatus(EventType::Online)) return nullptr;
    return printer;
  }

  // Whether `later` was raised after the last `earlier`, within limit.
  static bool WaitAfter(EventRecorder& recorder, EventType earlier, EventType later,
                        std::chrono::milliseconds limit) {
    return Eventually(
        [&] {
          const auto statuses = recorder.Statuses();
          bool seen = false;
          for (const auto& s : statuses) {
            if (s.type == earlier) seen = false;
            if (s.type == later) seen = true;
          }
          return seen;
        },
        limit);
  }

  std::vector<std::unique_ptr<service_emulator::ServiceEmulator>> services_;
  std::vector<std::unique_ptr<EventRecorder>> recorders_;
};

// Once the monitor reported PowerOff, a status query does not wait out its
// 10 s request again: Connection False at once, on every call, as for a
// direct printer whose link was found lost. When the service answers again
// the monitor says so and the query asks the service again.
TEST_F(ServiceStatus, APrinterKnownSilentAnswersItsStatusAtOnce) {
  struct Fault {
    const char* name;
    int address;
    std::function<bool(service_emulator::ServiceEmulator&)> begin;
    std::function<void(service_emulator::ServiceEmulator&)> end;
  };
  const Fault faults[] = {
      {"HTTP refused", 6220, [](auto& s) { return s.setHttpRefusing(true); },
       [](auto& s) { s.setHttpRefusing(false); }},
      {"frozen", 6221, [](auto& s) { return s.freeze(); }, [](auto& s) { s.thaw(); }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    EventRecorder* recorder = nullptr;
    auto printer = Monitored(f.address, &recorder);
    ASSERT_NE(printer, nullptr);
    service_emulator::ServiceEmulator& service = *services_.back();
    ASSERT_TRUE(f.begin(service));
    ASSERT_TRUE(recorder->WaitStatus(EventType::PowerOff));
    for (int call = 0; call < 2; ++call) {
      const auto start = Clock::now();
      const auto status = printer->GetStatusAsync().get();
      const int64_t took = Ms(Clock::now() - start);
      std::printf("[ measured ] %s, known silent: GetStatusAsync %lld ms\n", f.name,
                  static_cast<long long>(took));
      EXPECT_EQ(status->Connection(), Connection::False);
      EXPECT_LT(took, 1000) << "answered at once, not after the request's 10 s";
    }
    f.end(service);
    ASSERT_TRUE(WaitAfter(*recorder, EventType::PowerOff, EventType::Online, 30000ms));
    EXPECT_EQ(printer->GetStatusAsync().get()->Connection(), Connection::True);
  }
}

// Four services refuse HTTP until their printers are reported PowerOff, then
// take it again; then they freeze until PowerOff and thaw at the same moment:
// each time the monitor of each reports its printer back (the whole status
// afresh) within a few intervals, never waits out another request first.
TEST_F(ServiceStatus, PrintersBackAfterAFreezeAreReportedWhileOthersComeBackToo) {
  constexpr int kPrinters = 4;
  std::vector<std::shared_ptr<Printer>> printers;
  std::vector<EventRecorder*> recorders;
  for (int i = 0; i < kPrinters; ++i) {
    EventRecorder* recorder = nullptr;
    auto printer = Monitored(6222 + i, &recorder);
    ASSERT_NE(printer, nullptr);
    printers.push_back(printer);
    recorders.push_back(recorder);
  }
  struct Fault {
    const char* name;
    std::function<bool(service_emulator::ServiceEmulator&)> begin;
    std::function<void(service_emulator::ServiceEmulator&)> end;
  };
  const Fault faults[] = {
      {"HTTP refused", [](auto& s) { return s.setHttpRefusing(true); },
       [](auto& s) { s.setHttpRefusing(false); }},
      {"frozen", [](auto& s) { return s.freeze(); }, [](auto& s) { s.thaw(); }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    std::vector<size_t> before;
    for (EventRecorder* r : recorders) before.push_back(r->Statuses().size());
    for (auto& service : services_) ASSERT_TRUE(f.begin(*service));
    for (int i = 0; i < kPrinters; ++i) {
      ASSERT_TRUE(Eventually([&] {
        const auto statuses = recorders[i]->Statuses();
        return std::any_of(statuses.begin() + static_cast<std::ptrdiff_t>(before[i]),
                           statuses.end(),
                           [](const auto& s) { return s.type == EventType::PowerOff; });
      }));
    }
    const auto ended = Clock::now();
    for (auto& service : services_) f.end(*service);
    int missed = 0;
    for (int i = 0; i < kPrinters; ++i) {
      const bool back = WaitAfter(*recorders[i], EventType::PowerOff, EventType::Online, 10000ms);
      std::printf("[ measured ] %s: printer %d %s %lld ms after the end\n", f.name, i,
                  back ? "back" : "not reported back",
                  static_cast<long long>(Ms(Clock::now() - ended)));
      if (!back) ++missed;
    }
    EXPECT_EQ(missed, 0) << "printers whose return was not reported within 10 s";
  }
}

}  // namespace
}  // namespace service_status_test
}  // namespace printer_test
