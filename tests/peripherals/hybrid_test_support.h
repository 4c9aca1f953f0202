#pragma once
// Shared by the HybridPrinter tests: a recorder of the printer's events with
// the thread each ran on, the outcome of an operation within a limit, and a
// fixture with the log, the printer emulator in its hybrid profile (direct) and the
// device-service emulator on the test's own address.
//
// Addresses (io_test::address): 6500-6699.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../io/io_test_support.h"
#include "../runtime/api_log_fixture.h"
#include "../service/service_emulator_support.h"
#include "../support/async_result.h"
#include "api/printer/hybrid_printer_internal.h"
#include "device/hybrid_module.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/printer/hybrid_printer.h"
#include "service/test_hooks.h"

namespace hybrid_test {

using namespace ::Orvik::Tilo::Tilo2;
using namespace ::Orvik::Tilo::Tilo2::Printer;
using ::Orvik::Tilo::Tilo2::Printer::HybridPrinter;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr const char* kHybridId = "local_hybrid";
// Service status words: nothing inserted; a slip in place.
constexpr uint32_t kNoPaper = 0x0A000000;
constexpr uint32_t kSlipIn = 0x08000000;

inline ::tilo2::core::TdcPrinter_t* RecordOf(const HybridPrinter& printer) {
  return ::Orvik::Tilo::Tilo2::detail::HybridPrinterAccess::Record(printer);
}

using test_support::HResultOf;
using test_support::ResultOf;

// ResultOf within `limit`, for a wait that must not hang the test when the
// operation never ends: kNotEnded then.
constexpr int32_t kNotEnded = 1;
template <class Handle>
int32_t ResultWithin(const Handle& operation, std::chrono::seconds limit = kDeadline) {
  auto ended = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto done = std::make_shared<bool>(false);
  operation.Completed([ended, done](const Handle&, AsyncStatus) {
    std::lock_guard lock(ended->first);
    *done = true;
    ended->second.notify_all();
  });
  std::unique_lock lock(ended->first);
  if (!ended->second.wait_for(lock, limit, [&] { return *done; })) return kNotEnded;
  return operation.Status() == AsyncStatus::Completed ? 0 : operation.ErrorCode();
}

// What a HybridPrinter raised, with the thread each ran on.
class HybridRecorder {
 public:
  struct Result {
    Method method;
    CallbackCode code;
    std::string data;
    std::shared_ptr<const HybridPrinterStatusInfo> status;
    std::thread::id thread;
  };

  void Attach(HybridPrinter& printer) {
    printer.Received([this](const std::shared_ptr<HybridPrinter>&,
                            const std::shared_ptr<const HybdReceivedEventArgs>& args) {
      std::lock_guard lock(mutex_);
      results_.push_back({args->Method(), args->Code(), args->Data().utf8(), args->Status(),
                          std::this_thread::get_id()});
      changed_.notify_all();
    });
    printer.StatusChanged([this](const std::shared_ptr<HybridPrinter>&,
                                 const std::shared_ptr<const HybdStatusChangedEventArgs>& args) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(args->EventType());
      changed_.notify_all();
    });
    printer.ConnectionChanged([this](const std::shared_ptr<Object>&,
                                     const std::shared_ptr<const ConnectionChangedEventArgs>& a) {
      std::lock_guard lock(mutex_);
      changes_.push_back(a->EventType());
      changed_.notify_all();
    });
  }

  bool WaitResults(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return results_.size() >= count; });
  }
  bool WaitChanges(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return changes_.size() >= count; });
  }
  bool WaitStatus(EventType type) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] {
      for (EventType t : statuses_) {
        if (t == type) return true;
      }
      return false;
    });
  }
  std::vector<Result> Results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::vector<EventType> Statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<ConnectionEvent> Changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result> results_;
  std::vector<EventType> statuses_;
  std::vector<ConnectionEvent> changes_;
};

using io_test::Eventually;

// The log fixture with either emulator on the test's address, started on demand.
class HybridTest : public ApiLogTest {
 protected:
  void TearDown() override {
    printers_.clear();
    // An operation that just completed may still hold its printer on a pool
    // worker: the emulators stay until every printer's teardown has run.
    for (const auto& weak : made_) EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
    if (service_) {
      ::tilo2::core::SetHttpPorts(io_test::address(serviceN_).c_str(), 0, 0);
      service_->stop();
    }
    if (printer_) printer_->stop();
    ApiLogTest::TearDown();
  }

  // The printer emulator as a hybrid printer; autoInsert: every insertion
  // wait gets its sheet at once.
  void StartPrinter(int n, bool autoInsert = true) {
    printer_ = io_test::startEmulator(n);
    ASSERT_NE(printer_, nullptr);
    printer_->state().setProfile(printer_emulator::Profile::Hybrid);
    printer_->state().withModel(
        [&](printer_emulator::PrinterModel& model) { model.setAutoInsert(autoInsert); });
    target_ = "TCP:" + io_test::address(n);
  }

  // The service offers the hybrid printer with every unit; target_ names it.
  void StartService(int n) {
    service_ = service_test::startServiceEmulator(n);
    ASSERT_NE(service_, nullptr);
    serviceN_ = n;
    SetServiceStatus(kNoPaper);
    service_->setUnits(true, true, true);
    ::tilo2::core::SetHttpPorts(io_test::address(n).c_str(), service_->httpPort(),
                                service_->httpsPort());
    target_ = "TCP:" + io_test::address(n) + "[" + kHybridId + "]";
  }
  void SetServiceStatus(uint32_t status) {
    service_->setDevice(kHybridId, service_emulator::Device{"type_hybrid_printer", status, 0, ""});
  }

  std::shared_ptr<HybridPrinter> NewPrinter() {
    auto printer = HybridPrinter::Create(ModelLang::Ank);
    printers_.push_back(printer);
    made_.push_back(printer);
    return printer;
  }

  // A printer connected to target_ whose events go to recorder_.
  std::shared_ptr<HybridPrinter> Connected() {
    auto printer = NewPrinter();
    recorder_.Attach(*printer);
    printer->ConnectAsync(String(target_), 10000).get();
    return printer;
  }

  HybridRecorder recorder_;  // outlives the printers: their events reach it
  std::unique_ptr<printer_emulator::PrinterEmulator> printer_;
  std::unique_ptr<service_emulator::ServiceEmulator> service_;
  int serviceN_ = 0;
  std::string target_;
  std::vector<std::shared_ptr<HybridPrinter>> printers_;
  std::vector<std::weak_ptr<HybridPrinter>> made_;
};

}  // namespace hybrid_test
