// The operations on an open connection against the printer emulator: status
// events and what faults do to them and to jobs, the status query, the
// transaction end, the event switch, the argument checks, and a printer back
// after a connect that hung.
//
// Addresses: those of connection_test_support.h, and 127.0.164.1.

#include "engine/engine_ops.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "../support/time_margin.h"
#include "connection_test_support.h"
#include "engine/builder_records.h"
#include "engine/job_wait.h"
#include "engine/printer_open.h"
#include "engine/shared_connection.h"
#include "engine/status_monitor.h"

namespace engine_ops_test {

using namespace tilo2::core;
using namespace connection_test;

namespace {

// A printer on its own address with a handle opened as the connection list
// opens one: events off until the test starts them.
class EngineOps : public ::testing::Test {
 protected:
  void Open(int n, printer_emulator::Profile profile = printer_emulator::Profile::Receipt,
            TdcBackendEnv_t* env = nullptr) {
    emulator_ = io_test::startEmulator(n);
    ASSERT_NE(emulator_, nullptr);
    emulator_->state().setProfile(profile);
    ASSERT_EQ(OpenNewHandle(env, 0, io_test::address(n).c_str(), 5000, &handle_), 0);
    EventRecorder::Get().Clear();
    EventRecorder::Get().SetHook(nullptr);
    ResultRecorder::Get().Clear();
    RecordEvents(handle_);
    RecordResults(handle_);
  }
  void TearDown() override {
    EventRecorder::Get().SetHook(nullptr);
    if (handle_ != nullptr) {
      ASSERT_TRUE(Eventually([&] { return CountActiveJobs(handle_) == 0; }));
      EXPECT_EQ(CloseAndDestroyHandle(nullptr, handle_), 0);
    }
    for (auto* builder : builders_) TiloDestroyBuilder(builder);
  }
  PrinterBuilder_t* Job(const char* text) {
    PrinterBuilder_t* builder = nullptr;
    EXPECT_EQ(TiloCreateBuilder(&builder, "RP-S3", 0), 0);
    PrnCmdAddText(builder->builder.get(), text);
    builders_.push_back(builder);
    return builder;
  }
  void Faults(const printer_emulator::Faults& faults) { emulator_->state().setFaults(faults); }
  void Hold(bool hold) {
    emulator_->state().withModel(
        [&](printer_emulator::PrinterModel& m) { m.setHoldPrinting(hold); });
  }

  std::unique_ptr<printer_emulator::PrinterEmulator> emulator_;
  PrintHandle_t* handle_ = nullptr;
  std::vector<PrinterBuilder_t*> builders_;
};

TEST_F(EngineOps, StartingTheMonitorTwiceRaisesTheCurrentStatusOnce) {
  ASSERT_NO_FATAL_FAILURE(Open(210));
  ASSERT_TRUE(StartMonitorAndWaitForReport(handle_));
  // One member of every pair, after the whole word.
  const auto slots = EventRecorder::Get().Slots();
  ASSERT_FALSE(slots.empty());
  EXPECT_EQ(slots[0], EVENT_STATUS_CHANGE);
  EXPECT_EQ(EventRecorder::Get().Count(EVENT_STATUS_CHANGE), 1);
  EXPECT_EQ(EventRecorder::Get().Count(EVENT_ONLINE), 1);
  EXPECT_EQ(EventRecorder::Get().Count(EVENT_COVER_CLOSE), 1);
  EXPECT_EQ(EventRecorder::Get().Count(EVENT_OFFLINE), 0);
  EXPECT_EQ(EventRecorder::Get().Records()[0].value, handle_->statusFlags.load());

  ASSERT_EQ(TiloStartMonitor(nullptr, handle_), 0);
  WakeStatusMonitor(handle_);
  EXPECT_EQ(EventRecorder::Get().Count(EVENT_STATUS_CHANGE), 1);

  // Stopped, a change raises nothing; started again, the status comes once more.
  ASSERT_EQ(TiloStopMonitor(nullptr, handle_), 0);
  Faults({.coverOpen = true});
  ASSERT_TRUE(Eventually([&] {
    WakeStatusMonitor(handle_);
    return (handle_->statusFlags & kStatusCoverOpen) != 0;
  }));
  EXPECT_EQ(EventRecorder::Get().Count(EVENT_COVER_OPEN), 0);
  ASSERT_TRUE(StartMonitorAndWaitForReport(handle_));
  EXPECT_EQ(EventRecorder::Get().Count(EVENT_COVER_OPEN), 1);
}

TEST_F(EngineOps, CoverOpenRaisesOfflineAndCoverOpenAndFailsTheJobs) {
  ASSERT_NO_FATAL_FAILURE(Open(211));
  ASSERT_TRUE(StartMonitorAndWaitForReport(handle_));
  Hold(true);
  ASSERT_EQ(TiloSendData(nullptr, handle_, Job("first\n"), 30000), 0);
  ASSERT_TRUE(Eventually([&] { return CountActiveJobs(handle_) == 1; }));
  EventRecorder::Get().Clear();
  Faults({.coverOpen = true});
  ASSERT_TRUE(EventRecorder::Get().WaitFor(EVENT_COVER_OPEN));
  EXPECT_EQ(EventRecorder::Get().Count(EVENT_OFFLINE), 1);
  EXPECT_EQ(EventRecorder::Get().Count(EVENT_POWER_OFF), 0);

  ASSERT_TRUE(ResultRecorder::Get().WaitFor(1));
  EXPECT_EQ(ResultRecorder::Get().Results()[0].code, 9);
  EXPECT_NE(ResultRecorder::Get().Results()[0].status & kStatusCoverOpen, 0u);

  // The next job finds the printer offline with a reason before sending.
  ASSERT_TRUE(Eventually([&] { return CountActiveJobs(handle_) == 0; }));
  ASSERT_EQ(TiloSendData(nullptr, handle_, Job("second\n"), 30000), 0);
  ASSERT_TRUE(ResultRecorder::Get().WaitFor(2));
  EXPECT_EQ(ResultRecorder::Get().Results()[1].code, 9);
  EXPECT_NE(ResultRecorder::Get().Results()[1].status & kStatusOffline, 0u);
  uint64_t cursor = 0;
  EXPECT_EQ(Occurrences(RenderLog(*emulator_, cursor), " 73 65 63 6F 6E 64"), 0u);  // "second"

  uint32_t status = 0;
  int32_t battery = -1;
  ASSERT_EQ(TiloGetStatus(nullptr, handle_, &status, &battery), 0);
  EXPECT_NE(status & kStatusCoverOpen, 0u);
  EXPECT_NE(status & kStatusOffline, 0u);
  Hold(false);
  Faults({});
}

TEST_F(EngineOps, PowerOffRaisesOnlyPowerOffAndEndsTheJobsWithoutResponse) {
  ASSERT_NO_FATAL_FAILURE(Open(212));
  ASSERT_TRUE(StartMonitorAndWaitForReport(handle_));
  Hold(true);
  ASSERT_EQ(TiloSendData(nullptr, handle_, Job("lost\n"), 30000), 0);
  ASSERT_TRUE(Eventually([&] { return CountActiveJobs(handle_) == 1; }));
  EventRecorder::Get().Clear();
  emulator_->state().setPowerOff(true);
  WakeStatusMonitor(handle_);
  ASSERT_TRUE(EventRecorder::Get().WaitFor(EVENT_POWER_OFF));
  for (int slot : EventRecorder::Get().Slots()) {
    EXPECT_TRUE(slot == EVENT_STATUS_CHANGE || slot == EVENT_POWER_OFF) << slot;
  }
  ASSERT_TRUE(ResultRecorder::Get().WaitFor(1));
  EXPECT_EQ(ResultRecorder::Get().Results()[0].code, 3);

  uint32_t status = 0;
  int32_t battery = -1;
  ASSERT_EQ(TiloGetStatus(nullptr, handle_, &status, &battery), 0);
  EXPECT_NE(status & kStatusNoResponse, 0u);
  EXPECT_EQ(battery, 0);
  emulator_->state().setPowerOff(false);
}

// A power-off whose interface answers the status query with a failure result:
// no status bytes, so the word says no response and nothing turns online.
TEST_F(EngineOps, StatusQueryFailureResultReportsNoResponse) {
  ASSERT_NO_FATAL_FAILURE(Open(213));
  ASSERT_TRUE(StartMonitorAndWaitForReport(handle_));
  EventRecorder::Get().Clear();
  emulator_->state().setPowerOff(true, true);
  uint32_t status = 0;
  int32_t battery = -1;
  ASSERT_EQ(TiloGetStatus(nullptr, handle_, &status, &battery), 0);
  EXPECT_EQ(status, kStatusNoResponse);
  WakeStatusMonitor(handle_);
  EXPECT_EQ(EventRecorder::Get().Count(EVENT_ONLINE), 0);
  emulator_->state().setPowerOff(false);
}

TEST_F(EngineOps, StatusOfAHealthyPrinter) {
  ASSERT_NO_FATAL_FAILURE(Open(214, printer_emulator::Profile::Battery));
  uint32_t status = 0xFFFFFFFF;
  int32_t battery = -1;
  ASSERT_EQ(TiloGetStatus(nullptr, handle_, &status, &battery), 0);
  EXPECT_EQ(status & (kStatusNoResponse | kStatusOffline | kStatusCoverOpen), 0u);
  EXPECT_NE(battery, 0);
  EXPECT_EQ(TiloGetStatus(nullptr, handle_, nullptr, &battery), 1);
  EXPECT_EQ(TiloGetStatus(nullptr, handle_, &status, nullptr), 1);
}

TEST_F(EngineOps, TransactionEndWithoutBeginQueuesNothing) {
  ASSERT_NO_FATAL_FAILURE(Open(215));
  // The monitor's own cycles push steps too: let one finish and keep the
  // next a minute away while the log is watched.
  ASSERT_EQ(TiloSetInterval(handle_, 60000), 0);
  WakeStatusMonitor(handle_);
  io_test::LogCapture log;
  EXPECT_EQ(TiloEndTransaction(nullptr, handle_), 6);
  EXPECT_TRUE(log.lines({"Push->"}).empty());
  EXPECT_EQ(TiloBeginTransaction(nullptr, handle_), 0);
  EXPECT_EQ(TiloBeginTransaction(nullptr, handle_), 6);
  EXPECT_EQ(TiloEndTransaction(nullptr, handle_), 0);
  EXPECT_EQ(TiloEndTransaction(nullptr, handle_), 6);
}

// An interrupt-capable printer resumes the interrupted job at a transaction
// end; a printer whose support is not known yet is asked first.
TEST_F(EngineOps, TransactionEndOnAnInterruptPrinterResumesTheJob) {
  ASSERT_NO_FATAL_FAILURE(Open(216, printer_emulator::Profile::Interrupt));
  ASSERT_EQ(handle_->interruptSupport, 1);
  const std::string resume = " 1B 3D 01 1B 4A 00 0C";
  for (const bool unknownSupport : {false, true}) {
    SCOPED_TRACE(unknownSupport);
    WakeStatusMonitor(handle_);
    uint64_t cursor = 0;
    RenderLog(*emulator_, cursor);
    if (unknownSupport) handle_->interruptSupport = 0;
    ASSERT_EQ(TiloBeginTransaction(nullptr, handle_), 0);
    ASSERT_EQ(TiloEndTransaction(nullptr, handle_), 0);
    // The emulator logs what it read a moment after the write returned.
    std::string log;
    ASSERT_TRUE(Eventually([&] {
      log += RenderLog(*emulator_, cursor);
      return log.find(resume) != std::string::npos;
    })) << log;
    EXPECT_EQ(Occurrences(log, resume), 1u) << log;
    if (unknownSupport) {
      EXPECT_TRUE(InOrder(log, {" 10 04 12 01", resume}));
    } else {
      EXPECT_EQ(Occurrences(log, " 10 04 12 01"), 0u) << log;
    }
    EXPECT_EQ(handle_->interruptSupport, 1);
  }
}

TEST_F(EngineOps, EventCallbackOnTheQueueThreadGetsBusy) {
  ASSERT_NO_FATAL_FAILURE(Open(217));
  ASSERT_TRUE(StartMonitorAndWaitForReport(handle_));
  std::atomic<int> answer{-1};
  // Cleared however the test ends: the hook uses this test's locals.
  const io_test::OnScopeExit clearHook([&] { EventRecorder::Get().SetHook(nullptr); });
  EventRecorder::Get().SetHook([&](PrintHandle_t* handle, int slot) {
    if (slot != EVENT_COVER_OPEN || answer != -1) return;
    uint32_t status = 0;
    int32_t battery = 0;
    answer = TiloGetStatus(nullptr, handle, &status, &battery);
  });
  io_test::LogCapture log;
  Faults({.coverOpen = true});
  WakeStatusMonitor(handle_);
  ASSERT_TRUE(EventRecorder::Get().WaitFor(EVENT_COVER_OPEN));
  EXPECT_EQ(answer, 7);
  EXPECT_FALSE(log.lines({"ERROR", "tiloprint_common_public"}).empty());
  EventRecorder::Get().SetHook(nullptr);
  Faults({});
}

// A data port that neither takes nor refuses a connect: a listener whose
// accept queue (one place) holds a connection never accepted, so the kernel
// drops every later SYN and a connect hangs until its own bound, as on a
// network where a switched-off printer's address swallows what is sent to it.
class HangingPort {
 public:
  explicit HangingPort(const std::string& address) {
    at_.sin_family = AF_INET;
    at_.sin_port = htons(9100);
    if (::inet_pton(AF_INET, address.c_str(), &at_.sin_addr) != 1) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, Address(), sizeof at_) != 0 || ::listen(listener_, 0) != 0) return;
    // The library may be reconnecting to the switched-off printer and take
    // the queue's one place first; then this connect hangs in its stead.
    // That connection is taken off the queue and let go, and this one tries
    // again, until the place is the filler's own.
    for (int attempt = 0; attempt < 20 && filler_ < 0; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const bool begun = ::connect(fd, Address(), sizeof at_) == 0 || errno == EINPROGRESS;
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      if (begun && ::poll(&p, 1, 300) == 1 &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
        filler_ = fd;
        break;
      }
      ::close(fd);
      for (int taken; (taken = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
        ::close(taken);
      }
    }
    if (filler_ < 0) Close();
  }
  ~HangingPort() { Close(); }

  // Whether a connect made now is still unanswered after a while. The
  // filler's connect returns before the listener has queued it, so a probe
  // made at once may still be taken (and then fills the queue itself): a
  // few probes, the first that hangs decides.
  bool Hangs() const {
    if (filler_ < 0) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(probe, Address(), sizeof at_) == 0 || errno != EINPROGRESS) {
        ::close(probe);
        continue;
      }
      pollfd p{probe, POLLOUT, 0};
      const int ready = ::poll(&p, 1, 500);
      ::close(probe);
      if (ready == 0) return true;
    }
    return false;
  }

  // The local ports of this host's connects to the port that still wait
  // for an answer (SYN_SENT in /proc/net/tcp): one per reopen try.
  std::set<unsigned> WaitingConnects() const {
    char remote[16];
    std::snprintf(remote, sizeof remote, "%08X:%04X", at_.sin_addr.s_addr, ntohs(at_.sin_port));
    std::set<unsigned> ports;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, peer, state;
      fields >> slot >> local >> peer >> state;
      if (peer != remote || state != "02") continue;
      ports.insert(
          static_cast<unsigned>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
    return ports;
  }

  // The port is free again (its queued connection reset).
  void Close() {
    for (int* fd : {&filler_, &listener_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&at_); }

  sockaddr_in at_{};
  int listener_ = -1;
  int filler_ = -1;
};

// The printer is switched off where its connect hangs instead of being
// refused, and is back 16 s after the send, within the job's 40 s: the
// reopen tries again every 5 s at most (each try a connect of its own), and
// the job prints within one try's bound of the return. A try given the
// whole window hangs on one connect, and finds the printer back only when
// the kernel happens to send that connect's SYN again (its gaps double), or
// at the job's end. The link is a virtual machine's, whose reopen connects
// without asking the control port first. The connects seen while the
// printer is off are printed.
TEST_F(EngineOps, APrinterBackAfterAHangingConnectPrintsWithinOneReopenTry) {
  constexpr int kAddress = 164 * 256 + 1;
  constexpr int64_t kReopenTryMs = 5000;
  constexpr auto kOff = std::chrono::seconds(16);
  TdcBackendEnv_t env{};
  env.isVirtual = 1;
  ASSERT_NO_FATAL_FAILURE(Open(kAddress, printer_emulator::Profile::Receipt, &env));
  ASSERT_TRUE(emulator_->powerOff());
  HangingPort port(io_test::address(kAddress));
  ASSERT_TRUE(port.Hangs()) << "no connect to hang on";

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(TiloSendData(nullptr, handle_, Job("back again\n"), 40000), 0);
  // The printer stays off this long, whatever the library does meanwhile;
  // the connects made meanwhile are sampled.
  std::set<unsigned> connects;
  while (std::chrono::steady_clock::now() < sent + kOff) {
    const std::set<unsigned> now = port.WaitingConnects();
    connects.insert(now.begin(), now.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(ResultRecorder::Get().Results().empty());
  port.Close();
  ASSERT_TRUE(emulator_->powerOn());
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(ResultRecorder::Get().WaitFor(1));
  const int64_t afterReturnMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back)
          .count();
  std::printf("[ measured ] %zu connects while off; printed %lld ms after the printer was back\n",
              connects.size(), static_cast<long long>(afterReturnMs));
  EXPECT_EQ(ResultRecorder::Get().Results()[0].code, 0);
  // A try's connect sends its SYN again 1 and 3 s after it began, and the
  // next try begins at 5 s: the printer is found 2 s after its return at
  // worst, then set up and sent the job.
  EXPECT_LT(afterReturnMs, kReopenTryMs + test_support::MarginMs(500));
  uint64_t cursor = 0;
  EXPECT_EQ(Occurrences(RenderLog(*emulator_, cursor), " 62 61 63 6B 20 61 67 61 69 6E"),
            1u);  // "back again"
}

TEST(EngineOpsArguments, RefusalsNeedNoPrinter) {
  PrintHandle_t* closed = nullptr;
  ASSERT_EQ(TiloCreateHandle(&closed), 0);
  PrinterBuilder_t* builder = nullptr;
  ASSERT_EQ(TiloCreateBuilder(&builder, "RP-S3", 0), 0);
  int unknownStorage = 0;
  auto* unknown = reinterpret_cast<PrintHandle_t*>(&unknownStorage);

  struct SendCase {
    PrintHandle_t* handle;
    PrinterBuilder_t* builder;
    int32_t timeout;
    int expected;
  };
  const SendCase sends[] = {
      {closed, builder, -2, 1},   {closed, builder, 600001, 1}, {nullptr, builder, 1000, 1},
      {closed, nullptr, 1000, 1}, {unknown, builder, 1000, 1},  {closed, builder, 600000, 6},
  };
  for (const auto& c : sends) {
    EXPECT_EQ(TiloSendData(nullptr, c.handle, c.builder, c.timeout), c.expected) << c.timeout;
  }
  uint32_t status = 0;
  int32_t battery = 0;
  EXPECT_EQ(TiloGetStatus(nullptr, unknown, &status, &battery), 1);
  EXPECT_EQ(TiloGetStatus(nullptr, closed, &status, &battery), 6);
  EXPECT_EQ(TiloBeginTransaction(nullptr, closed), 6);
  EXPECT_EQ(TiloEndTransaction(nullptr, unknown), 1);
  EXPECT_EQ(TiloStartMonitor(nullptr, unknown), 1);
  EXPECT_EQ(TiloStopMonitor(nullptr, unknown), 1);

  struct IntervalCase {
    int32_t interval;
    int expected;
    int32_t stored;
  };
  const IntervalCase intervals[] = {
      {999, 1, 3000}, {60001, 1, 3000}, {1000, 0, 1000}, {60000, 0, 60000}, {-2, 0, 3000},
  };
  for (const auto& c : intervals) {
    EXPECT_EQ(TiloSetInterval(closed, c.interval), c.expected) << c.interval;
    EXPECT_EQ(GetMonitorInterval(closed), c.stored) << c.interval;
  }
  EXPECT_EQ(TiloSetInterval(unknown, 1000), 1);
  EXPECT_EQ(TiloDestroyBuilder(builder), 0);
  EXPECT_EQ(TiloDestroyHandle(closed), 0);
}

}  // namespace

}  // namespace engine_ops_test
