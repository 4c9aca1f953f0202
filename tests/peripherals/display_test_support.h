#pragma once
// Shared by the LineDisplay tests: a recorder of the display's events with
// the thread each ran on, a reader of the record's command list, and a
// fixture with the log, the printer emulator (direct) and the device-service
// emulator on the test's own address.
//
// Addresses (io_test::address): 5600-5799.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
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
#include "api/line_display/line_display_internal.h"
#include "device/display_module.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/line_display.h"

namespace display_test {

using namespace ::Orvik::Tilo::Tilo2;
using namespace ::Orvik::Tilo::Tilo2::LineDisplay;
using ::Orvik::Tilo::Tilo2::LineDisplay::LineDisplay;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr const char* kDisplayId = "local_display";

inline ::tilo2::core::TdcLineDisplay_t* RecordOf(const LineDisplay& display) {
  return ::Orvik::Tilo::Tilo2::detail::LineDisplayAccess::Record(display);
}

// One command of the record's list: its kind, its integers, its text or bytes.
struct StoredCommand {
  int32_t kind = -1;
  std::vector<int32_t> ints;
  std::string text;
  bool operator==(const StoredCommand&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const StoredCommand& c) {
  out << "{kind " << c.kind << ", ints";
  for (int32_t v : c.ints) out << ' ' << v;
  return out << ", \"" << c.text << "\"}";
}

// Read from the app's thread while nothing else touches the list.
inline std::vector<StoredCommand> ReadCommands(const LineDisplay& display) {
  namespace core = ::tilo2::core;
  std::vector<StoredCommand> out;
  const core::TdcLineDisplay_t* record = RecordOf(display);
  if (record == nullptr) return out;
  for (const core::TdcCommand_t* node = record->commands; node != nullptr; node = node->next) {
    StoredCommand c;
    c.kind = node->kind;
    const auto* ints = static_cast<const int32_t*>(node->args);
    switch (node->kind) {
      case core::TDC_DSP_CREATE_WINDOW:
        c.ints.assign(ints, ints + 6);
        break;
      case core::TDC_DSP_SET_CURSOR_POSITION:
        c.ints.assign(ints, ints + 2);
        break;
      case core::TDC_DSP_DESTROY_WINDOW:
      case core::TDC_DSP_SET_CURRENT_WINDOW:
      case core::TDC_DSP_MOVE_CURSOR_POSITION:
      case core::TDC_DSP_SET_CURSOR_TYPE:
      case core::TDC_DSP_SET_BLINK:
      case core::TDC_DSP_SET_BRIGHTNESS:
        c.ints.assign(ints, ints + 1);
        break;
      case core::TDC_DSP_TEXT:
      case core::TDC_DSP_REVERSE_TEXT: {
        const auto* t = static_cast<const core::DisplayTextArgs*>(node->args);
        c.text = t->text;
        c.ints = {t->x, t->y, t->lang};
        break;
      }
      case core::TDC_DSP_MARQUEE_TEXT: {
        const auto* m = static_cast<const core::MarqueeArgs*>(node->args);
        c.text = m->text;
        c.ints = {m->format, m->unitWait, m->repeatWait, m->repeatCount, m->lang};
        break;
      }
      case core::TDC_DSP_COMMAND: {
        const auto* d = static_cast<const core::DisplayDataArgs*>(node->args);
        c.text.assign(reinterpret_cast<const char*>(d->bytes), static_cast<size_t>(d->length));
        break;
      }
      default:
        break;
    }
    out.push_back(std::move(c));
  }
  return out;
}

using test_support::HResultOf;
using test_support::ResultOf;

// What a LineDisplay raised, with the thread each ran on.
class DisplayRecorder {
 public:
  struct Result {
    CallbackCode code;
    std::thread::id thread;
  };
  struct Change {
    ConnectionEvent event;
    std::thread::id thread;
  };

  void Attach(LineDisplay& display) {
    display.Received([this](const std::shared_ptr<LineDisplay>&,
                            const std::shared_ptr<const ReceivedEventArgs>& args) {
      std::lock_guard lock(mutex_);
      results_.push_back({args->Code(), std::this_thread::get_id()});
      changed_.notify_all();
    });
    display.ConnectionChanged(
        [this](const std::shared_ptr<Object>&,
               const std::shared_ptr<const ConnectionChangedEventArgs>& args) {
          std::lock_guard lock(mutex_);
          changes_.push_back({args->EventType(), std::this_thread::get_id()});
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
  std::vector<Result> Results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::vector<ConnectionEvent> Changes() {
    std::lock_guard lock(mutex_);
    std::vector<ConnectionEvent> out;
    for (const auto& c : changes_) out.push_back(c.event);
    return out;
  }
  std::vector<Change> ChangeRecords() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result> results_;
  std::vector<Change> changes_;
};

using io_test::Contains;
using io_test::Count;
using io_test::Eventually;

using io_test::DisplayBytes;

// The log fixture with either emulator on the test's address, started on demand.
class DisplayTest : public ApiLogTest {
 protected:
  void TearDown() override {
    displays_.clear();
    // An operation that just completed may still hold its display on a pool
    // worker: the emulators stay until every display's teardown has run.
    for (const auto& weak : made_) EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
    if (printer_) printer_->stop();
    if (service_) service_->stop();
    ApiLogTest::TearDown();
  }

  void StartPrinter(int n) {
    printer_ = io_test::startEmulator(n);
    ASSERT_NE(printer_, nullptr);
    target_ = "TCP:" + io_test::address(n);
  }

  // The service offers the display; target_ names it.
  void StartService(int n) {
    service_ = service_test::startServiceEmulator(n);
    ASSERT_NE(service_, nullptr);
    service_->setDevice(kDisplayId, service_emulator::Device{"type_display", 0, 0, ""});
    target_ = "TCP:" + io_test::address(n) + "[" + kDisplayId + "]";
  }

  std::shared_ptr<LineDisplay> NewDisplay(Series series = Series::CD_A2) {
    auto display = LineDisplay::Create(series);
    displays_.push_back(display);
    made_.push_back(display);
    return display;
  }

  // A display connected to target_ whose events go to recorder_.
  std::shared_ptr<LineDisplay> Connected() {
    auto display = NewDisplay();
    recorder_.Attach(*display);
    display->ConnectAsync(String(target_), 10000).get();
    return display;
  }

  DisplayRecorder recorder_;  // outlives the displays: their events reach it
  std::unique_ptr<printer_emulator::PrinterEmulator> printer_;
  std::unique_ptr<service_emulator::ServiceEmulator> service_;
  std::string target_;
  std::vector<std::shared_ptr<LineDisplay>> displays_;
  std::vector<std::weak_ptr<LineDisplay>> made_;
};

}  // namespace display_test
