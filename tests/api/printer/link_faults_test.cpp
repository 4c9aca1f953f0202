// A direct printer whose jobs meet the faults of a shop: the printer switched
// off and on, its cover opened, its paper run out, its link closed in the
// middle of a job. Every job gets one result, a Success only for a job the
// printer printed, a lost link ends its jobs at once, and the status of a
// printer known to be gone is answered at once.
//
// Addresses (io_test::address): 10241-10249 (127.0.40.1-9).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/print_result.h"
#include "engine/test_hooks.h"
#include "printer_test_support.h"

namespace printer_test {
namespace link_faults_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each print job's result as the engine reports it, by the id its bytes
// carried, so that a result is matched with what the printer did.
class JobResults {
 public:
  static JobResults& Get() {
    static JobResults results;
    return results;
  }
  static void OnResult(const ::tilo2::core::PrintHandle_t*, const char* id, int32_t code) {
    Get().Add(std::string(id, 4), code);
  }
  void Add(const std::string& id, int32_t code) {
    std::lock_guard lock(mutex_);
    codes_[id].push_back(code);
  }
  std::map<std::string, std::vector<int32_t>> Codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    codes_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<int32_t>> codes_;
};

// The engine reports every print job's result to JobResults while it lives.
class JobResultHook {
 public:
  JobResultHook() {
    JobResults::Get().Clear();
    ::tilo2::core::EngineSetJobResultHook(&JobResults::OnResult);
  }
  ~JobResultHook() { ::tilo2::core::EngineSetJobResultHook(nullptr); }
  JobResultHook(const JobResultHook&) = delete;
  JobResultHook& operator=(const JobResultHook&) = delete;
};

bool IsHexDigit(uint8_t b) { return std::isxdigit(b) != 0 && std::toupper(b) == b; }

// The ids of the job ends the printer sent, with how often each went out: a
// printer sends a job's end once it has printed it.
std::map<std::string, int> PrintedJobs(const printer_emulator::PrinterEmulator& emulator) {
  std::vector<uint8_t> out;
  uint64_t cursor = 0;
  for (const auto& entry : emulator.readLog(cursor)) {
    if (!entry.fromPrinter || entry.channel != printer_emulator::LogChannel::TcpPrinter) continue;
    out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
  }
  std::map<std::string, int> printed;
  for (size_t i = 0; i + 7 <= out.size(); ++i) {
    if (out[i] != 0x37 || out[i + 1] != 0x22 || out[i + 6] != 0) continue;
    if (!IsHexDigit(out[i + 2]) || !IsHexDigit(out[i + 3]) || !IsHexDigit(out[i + 4]) ||
        !IsHexDigit(out[i + 5])) {
      continue;
    }
    ++printed[std::string(out.begin() + static_cast<long>(i) + 2,
                          out.begin() + static_cast<long>(i) + 6)];
  }
  return printed;
}

class LinkFaults : public PrinterTest {
 protected:
  // A connected printer with its monitor on every second.
  std::shared_ptr<Printer> Monitored(int n) {
    Start(n);
    auto printer = NewPrinter();
    recorder_.Attach(*printer);
    printer->Interval(1000);
    printer->ConnectAsync(String(target_), 10000).get();
    printer->StartMonitor();
    EXPECT_TRUE(recorder_.WaitStatus(EventType::Online));
    return printer;
  }

  std::deque<EventRecorder> recorders_;  // outlive the printers, as recorder_ does
};

// Four threads keep four jobs in flight while the printer is switched off,
// its cover is opened and its paper runs out. The printer prints slowly, so
// jobs are in its buffer when each fault comes. A job end completes only jobs
// the printer printed: a job lost with the power, refused or dropped by a
// recovery never reads Success.
TEST_F(LinkFaults, EveryJobHasOneResultAndASuccessOnlyForAJobThePrinterPrinted) {
  JobResultHook hook;
  auto printer = Monitored(10241);
  emulator_->state().withModel([](printer_emulator::PrinterModel& m) { m.setPrintSpeed(500); });

  std::mutex sendMutex;  // one command list: one job is built and handed over at a time
  std::atomic<bool> stop{false};
  std::atomic<size_t> handedOver{0};
  std::atomic<size_t> refused{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int k = 0; !stop; ++k) {
        // At most four jobs in flight.
        while (!stop && handedOver - recorder_.Results().size() >= 4) {
          std::this_thread::sleep_for(5ms);
        }
        if (stop) break;
        std::lock_guard lock(sendMutex);
        printer->ClearCommandBuffer();
        printer->AddText(String("job " + std::to_string(t) + "-" + std::to_string(k) + "\n"));
        printer->AddCut(Cut::Default);
        if (ResultOf(printer->SendDataAsync(8000)) == 0) {
          ++handedOver;
        } else {
          ++refused;
          std::this_thread::sleep_for(20ms);
        }
      }
    });
  }

  const auto phase = [&](std::chrono::milliseconds length) { std::this_thread::sleep_for(length); };
  phase(2s);
  ASSERT_TRUE(emulator_->powerOff());
  phase(4s);
  ASSERT_TRUE(emulator_->powerOn());
  phase(3s);
  emulator_->state().setFaults({.coverOpen = true, .offlineReasons = 0x01});
  phase(3s);
  emulator_->state().setFaults({});
  phase(2s);
  emulator_->state().setFaults({.paperEnd = true, .offlineReasons = 0x10});
  phase(3s);
  emulator_->state().setFaults({});
  phase(2s);
  stop = true;
  for (auto& sender : senders) sender.join();

  // Every job handed over ends within its timeout.
  const size_t jobs = handedOver;
  ASSERT_TRUE(recorder_.WaitResults(jobs));
  ASSERT_TRUE(Eventually([&] {
    size_t n = 0;
    for (const auto& [id, codes] : JobResults::Get().Codes()) n += codes.size();
    return n >= jobs;
  }));
  EXPECT_EQ(ResultOf(printer->DisconnectAsync()), 0);

  const auto results = JobResults::Get().Codes();
  const auto printed = PrintedJobs(*emulator_);
  size_t reported = 0;
  size_t successes = 0;
  size_t falseSuccesses = 0;
  for (const auto& [id, codes] : results) {
    reported += codes.size();
    EXPECT_EQ(codes.size(), 1u) << "job " << id << " reported " << codes.size() << " times";
    for (const int32_t code : codes) {
      if (code != ::tilo2::core::kPrintSuccess) continue;
      ++successes;
      if (printed.count(id) == 0) {
        ++falseSuccesses;
        ADD_FAILURE() << "job " << id << " reported Success, never printed";
      }
    }
  }
  for (const auto& [id, times] : printed) {
    EXPECT_EQ(times, 1) << "job " << id << " printed " << times << " times";
    EXPECT_EQ(results.count(id), 1u) << "job " << id << " printed without a result";
  }
  EXPECT_EQ(reported, jobs);
  EXPECT_LT(jobs, 4000u) << "job ids wrap";
  // The app's results agree with the engine's.
  const auto appResults = recorder_.Results();
  EXPECT_EQ(appResults.size(), jobs);
  size_t appSuccesses = 0;
  for (const auto& r : appResults) appSuccesses += r.code == CallbackCode::Success ? 1 : 0;
  EXPECT_EQ(appSuccesses, successes);
  // The faults were met: jobs failed, and jobs printed around them.
  EXPECT_GT(successes, 0u);
  EXPECT_LT(successes, jobs);
  std::printf(
      "[ figures  ] jobs %zu, refused at the call %zu, printed %zu, Success %zu, "
      "false Success %zu\n",
      jobs, refused.load(), printed.size(), successes, falseSuccesses);
}

// The printer ends the link in the middle of a job: closed (FIN) as well as
// reset, and after sending bytes. The job ends with ErrorPort at once, not at
// its timeout, and the printer can be disconnected.
// With the monitor on, the events say what the job's status says, whichever
// thread finds the loss first (the monitor's poll may open the link again
// before any read of the old one fails).
TEST_F(LinkFaults, APrinterThatEndsTheLinkMidJobEndsTheJobAtOnce) {
  struct Case {
    const char* name;
    int address;
    bool reset;
    bool bytesFirst;
    bool monitored;
  };
  const Case cases[] = {
      {"closed", 10242, false, false, false},
      {"reset", 10243, true, false, false},
      {"bytes, then closed", 10244, false, true, false},
      {"closed, monitored", 10246, false, false, true},
      {"reset, monitored", 10247, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder& recorder = recorders_.emplace_back();
    Start(c.address);
    auto printer = NewPrinter();
    recorder.Attach(*printer);
    printer->ConnectAsync(String(target_), 10000).get();
    if (c.monitored) {
      printer->Interval(1000);
      printer->StartMonitor();
      ASSERT_TRUE(recorder.WaitStatus(EventType::Online));
    }
    // The printer takes the job and keeps its end back: the job is in flight.
    emulator_->setJobEndsWithheld(true);
    printer->AddText(String(std::string("mid-job ") + c.name + "\n"));
    printer->AddCut(Cut::Default);
    ASSERT_EQ(ResultOf(printer->SendDataAsync(30000)), 0);
    ASSERT_TRUE(emulator_->waitForWithheldJobEnds(1, kDeadline));
    if (c.bytesFirst) {
      const auto asb = emulator_->state().automaticStatus();
      ASSERT_TRUE(emulator_->sendToClient({std::vector<uint8_t>(asb.begin(), asb.end())}));
    }
    const auto start = Clock::now();
    if (c.reset) {
      emulator_->resetClient();
    } else {
      emulator_->closeClient();
    }
    ASSERT_TRUE(recorder.WaitResults(1));
    const auto elapsedMs = io_test::msSince(start);
    EXPECT_EQ(recorder.Results()[0].code, CallbackCode::ErrorPort);
    EXPECT_LT(elapsedMs, 3000);
    if (c.monitored) {
      ASSERT_NE(recorder.Results()[0].status, nullptr);
      EXPECT_EQ(recorder.Results()[0].status->Connection(), Connection::False)
          << "the job's status: no response";
      EXPECT_TRUE(recorder.WaitStatus(EventType::PowerOff))
          << "no PowerOff, though the job's status says no response";
    }
    std::printf("[ figures  ] %s: result after %lld ms\n", c.name,
                static_cast<long long>(elapsedMs));
    const auto disconnectStart = Clock::now();
    EXPECT_EQ(ResultOf(printer->DisconnectAsync()), 0);
    EXPECT_LT(io_test::msSince(disconnectStart), 10000);
    EXPECT_EQ(recorder.Results().size(), 1u);
    printers_.clear();
    emulator_->stop();
    emulator_.reset();
  }
}

// A disconnect called right after a job's Received waits for nothing the
// job left behind: the job waits' last status poll takes what the printer
// sent and ends, so the close does not queue behind a silent read.
TEST_F(LinkFaults, ADisconnectRightAfterAResultIsNotHeldUpByTheJobsStatusPoll) {
  Start(10248);
  std::vector<int64_t> disconnectMs;
  for (int round = 0; round < 5; ++round) {
    auto printer = NewPrinter();
    EventRecorder& recorder = recorders_.emplace_back();
    recorder.Attach(*printer);
    printer->ConnectAsync(String(target_), 10000).get();
    printer->AddText("round\n");
    printer->SendDataAsync(10000).get();
    ASSERT_TRUE(recorder.WaitResults(1));
    const auto start = Clock::now();
    EXPECT_EQ(ResultOf(printer->DisconnectAsync()), 0);
    disconnectMs.push_back(io_test::msSince(start));
    EXPECT_EQ(recorder.Results().front().code, CallbackCode::Success);
  }
  std::sort(disconnectMs.begin(), disconnectMs.end());
  std::printf("[ figures  ] disconnect right after a result: fastest %lld ms, median %lld ms\n",
              static_cast<long long>(disconnectMs.front()),
              static_cast<long long>(disconnectMs[disconnectMs.size() / 2]));
  // The poll read 100 ms of silence before the close could start, in every
  // round. A loaded machine may keep the printer's answer back in some
  // rounds, so the fastest one tells.
  EXPECT_LT(disconnectMs.front(), 50);
}

// The printer is switched off under a monitored Printer: a status query
// answers Connection False within the monitor interval, not after the
// reconnect's tries, and Connection True once the printer is back.
TEST_F(LinkFaults, TheStatusOfAPrinterSwitchedOffIsAnsweredAtOnce) {
  auto printer = Monitored(10245);
  ASSERT_TRUE(emulator_->powerOff());
  int64_t slowestMs = 0;
  // Right after the switch, while the printer's silence is found, and while
  // the monitor tries to reach it again.
  for (int round = 0; round < 4; ++round) {
    const auto start = Clock::now();
    const auto status = printer->GetStatusAsync().get();
    const int64_t elapsedMs = io_test::msSince(start);
    slowestMs = std::max(slowestMs, elapsedMs);
    EXPECT_EQ(status->Connection(), Connection::False) << "round " << round;
    EXPECT_LT(elapsedMs, 1500) << "round " << round;
    if (round == 0) {
      ASSERT_TRUE(recorder_.WaitStatus(EventType::PowerOff, kPowerCycleDeadline));
    }
    std::this_thread::sleep_for(1500ms);
  }
  std::printf("[ figures  ] status of a printer switched off: slowest answer %lld ms\n",
              static_cast<long long>(slowestMs));

  ASSERT_TRUE(emulator_->powerOn());
  ASSERT_TRUE(
      Eventually([&] { return printer->GetStatusAsync().get()->Connection() == Connection::True; },
                 kPowerCycleDeadline));
  EXPECT_EQ(ResultOf(printer->DisconnectAsync()), 0);
}

}  // namespace
}  // namespace link_faults_test
}  // namespace printer_test
