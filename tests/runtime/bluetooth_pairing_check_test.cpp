/*
 * Tests CommonUtils::ConnectBtDeviceAsync, which looks up the target's Bluetooth address among the
 * paired serial-port devices and opens the matched device's service; targets that are not "BT:"
 * complete at once. PairingCheckTest installs FakePairing through SetBluetoothPairing, and
 * PairingOverHalTest runs the default service over a simulated hal backend. The table tests
 * compare each call's error code, the API log lines it added and the ids it opened. The last tests
 * drive StartConnectOperation through FakeConnect, checking that the core call runs only after a
 * successful check and pairing, and how a cancel at each stage ends.
 */
#include "runtime/bluetooth_pairing_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_log_fixture.h"
#include "hal/hal.h"
#include "hal_sim.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/exceptions.h"
#include "runtime/async_frame.h"
#include "runtime/bluetooth_pairing.h"
#include "runtime/run_async.h"

namespace bluetooth_pairing_check_test {

using namespace tilo2::core;
using namespace Orvik::Tilo::Tilo2;

namespace {

// Raised by the fake's OpenFails and by the simulated service lookup; the tables expect the check
// to report it as ErrConnect.
constexpr int32_t kEAccessDenied = static_cast<int32_t>(0x80070005u);
// Fixed prefix of every expected information line; each case appends its message and then its
// target in parentheses.
const std::string kInfoLine =
    "APIIO,-i,0000000000000000,,,Orvik::Tilo::Tilo2::CommonUtils::ConnectBtDeviceAsync,";

// The system's pairings as a test sets them; records what was asked of it.
class FakePairing : public IBluetoothPairing {
 public:
  // Picks which call fails. It is read when the call is made, so each table case sets it before
  // starting the check.
  enum class Failure {
    None,
    QueryFails,      // the query's operation fails with E_FAIL
    QueryThrowsStd,  // the call throws std::runtime_error
    OpenFails,       // opening fails with E_ACCESSDENIED
    OpenTimesOut,    // opening fails with the SDK's ErrTimeout
  };

  std::vector<PairedSerialPortDevice> devices;
  Failure failure = Failure::None;
  // Incremented before any failure, including the synchronous throw, so the tests can count one
  // query per BT target by comparing before and after.
  std::atomic<int> queries{0};

  IAsyncOperation<std::vector<PairedSerialPortDevice>> FindPairedSerialPortDevices() override {
    ++queries;
    // Thrown from the call itself rather than from the returned operation; the table expects
    // ErrFailure here, while a failing operation gives ErrConnect.
    if (failure == Failure::QueryThrowsStd) throw std::runtime_error("enumeration broke");
    const bool fails = failure == Failure::QueryFails;
    // The list is copied into the closure, so a later case that reassigns devices cannot change a
    // query already under way.
    return RunAsync([fails, list = devices] {
      if (fails) throw RuntimeException(kEFail, "enumeration failed");
      return list;
    });
  }

  IAsyncAction OpenSerialService(const String& id) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded under the lock because this may run on a pool thread while the test reads Opened.
      opened_.push_back(id.utf8());
    }
    const Failure f = failure;
    return RunAsync([f] {
      if (f == Failure::OpenFails) throw RuntimeException(kEAccessDenied);
      if (f == Failure::OpenTimesOut) throw RuntimeException(ErrorStatus::ErrTimeout);
    });
  }

  // Returns a copy taken under the lock, so the caller can slice it without racing later opens.
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

class PairingCheckTest : public ApiLogTest {
 protected:
  void SetUp() override {
    ApiLogTest::SetUp();
    use_file();
    fake_ = std::make_shared<FakePairing>();
    // Installs the fake as the service that ConnectBtDeviceAsync queries; TearDown puts nullptr
    // back.
    SetBluetoothPairing(fake_);
  }
  void TearDown() override {
    SetBluetoothPairing(nullptr);
    ApiLogTest::TearDown();
  }

  std::shared_ptr<FakePairing> fake_;
};

TEST_F(PairingCheckTest, Table) {
  using F = FakePairing::Failure;
  const std::vector<PairedSerialPortDevice> paired = {
      {String("dev-1"), String("001122334455")},
      {String("dev-2"), String("000190AABBCC")},
      {String("dev-3"), String("000190AABBCC")},
  };
  struct Case {
    const char* name;
    const char* target;
    std::vector<PairedSerialPortDevice> devices;
    F failure;
    int32_t result;
    const char* line;    // the information line's message, or null for none
    const char* opened;  // the id opened, or null
  };
  // When two paired devices share an address, the first listed wins: dev-2 and dev-3 both match
  // "BT:00:01:90:aa:bb:cc", and only dev-2 is opened. Open failures still log the paired line
  // because the match came first.
  const Case cases[] = {
      {"address as the app writes it", "BT:00:01:90:aa:bb:cc", paired, F::None, kSOk,
       "Bluetooth is paired.", "dev-2"},
      {"system reports lower case",
       "BT:00:01:90:AA:BB:CC",
       {{String("dev-9"), String("000190aabbcc")}},
       F::None,
       kSOk,
       "Bluetooth is paired.",
       "dev-9"},
      {"not among the paired", "BT:00:01:90:00:00:01", paired, F::None, ErrorStatus::ErrConnect,
       "Bluetooth isn't paired.", nullptr},
      {"nothing paired",
       "BT:00:01:90:aa:bb:cc",
       {},
       F::None,
       ErrorStatus::ErrConnect,
       "Bluetooth isn't paired.",
       nullptr},
      {"query fails", "BT:00:01:90:aa:bb:cc", paired, F::QueryFails, ErrorStatus::ErrConnect,
       nullptr, nullptr},
      {"query throws a standard exception", "BT:00:01:90:aa:bb:cc", paired, F::QueryThrowsStd,
       ErrorStatus::ErrFailure, nullptr, nullptr},
      {"open fails", "BT:00:01:90:aa:bb:cc", paired, F::OpenFails, ErrorStatus::ErrConnect,
       "Bluetooth is paired.", "dev-2"},
      {"open fails with the SDK's own code", "BT:00:01:90:aa:bb:cc", paired, F::OpenTimesOut,
       ErrorStatus::ErrTimeout, "Bluetooth is paired.", "dev-2"},
  };
  // The log and the fake's open record build up over the loop, so each case compares only what was
  // added since the previous case.
  size_t seenLines = 0;
  size_t seenOpens = 0;
  for (const Case& c : cases) {
    fake_->devices = c.devices;
    fake_->failure = c.failure;
    const int queriesBefore = fake_->queries.load();
    IAsyncAction op = CommonUtils::ConnectBtDeviceAsync(String(c.target));
    op.wait();
    EXPECT_EQ(op.ErrorCode(), c.result) << c.name;
    EXPECT_EQ(op.Status(), c.result == kSOk ? AsyncStatus::Completed : AsyncStatus::Error)
        << c.name;
    // Every BT target queries exactly once, including the cases where the query fails.
    EXPECT_EQ(fake_->queries.load(), queriesBefore + 1) << c.name;

    const std::vector<std::string> lines = ApiBodies();
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(seenLines),
                                   lines.end());
    seenLines = lines.size();
    std::vector<std::string> expected;
    if (c.line != nullptr) {
      // For example, kInfoLine + "Bluetooth is paired." + ",(" + "BT:00:01:90:aa:bb:cc" + ")".
      expected.push_back(kInfoLine + c.line + "," + "(" + c.target + ")");
    }
    EXPECT_EQ(fresh, expected) << c.name;

    const std::vector<std::string> opened = fake_->Opened();
    std::vector<std::string> freshOpens(opened.begin() + static_cast<std::ptrdiff_t>(seenOpens),
                                        opened.end());
    seenOpens = opened.size();
    EXPECT_EQ(freshOpens,
              c.opened != nullptr ? std::vector<std::string>{c.opened} : std::vector<std::string>{})
        << c.name;
  }
}

// Other targets complete at once: no query, no line.
TEST_F(PairingCheckTest, OtherTargetsCompleteAtOnce) {
  for (const char* target : {"TCP:192.168.0.10", "USB:", "TCP:192.168.0.10[printer1]", ""}) {
    IAsyncAction op = CommonUtils::ConnectBtDeviceAsync(String(target));
    // Read without waiting, so these targets must already be Completed when ConnectBtDeviceAsync
    // returns.
    EXPECT_EQ(op.Status(), AsyncStatus::Completed) << target;
    EXPECT_NO_THROW(op.get());
  }
  EXPECT_EQ(fake_->queries.load(), 0);
  EXPECT_TRUE(ApiBodies().empty());
}

// The check with the default service, over the simulated backend: what the
// app writes meets what the layer lists.
class PairingOverHalTest : public ApiLogTest {
 protected:
  void SetUp() override {
    ApiLogTest::SetUp();
    use_file();
    // nullptr selects the default pairing service, which reads devices and services from the
    // simulated backend installed in each case.
    SetBluetoothPairing(nullptr);
  }
  void TearDown() override {
    hal::SimBackend::Uninstall();
    ApiLogTest::TearDown();
  }
};

TEST_F(PairingOverHalTest, Table) {
  constexpr const char* kPaired = "Bluetooth is paired.";
  constexpr const char* kNotPaired = "Bluetooth isn't paired.";
  const hal::DeviceRecord other{"svc-other", {{hal::kKeyBluetoothAddress, "001122334455"}}};
  const hal::DeviceRecord wanted{"svc-wanted", {{hal::kKeyBluetoothAddress, "000190AABBCC"}}};
  const hal::DeviceRecord wantedLower{"svc-wanted", {{hal::kKeyBluetoothAddress, "000190aabbcc"}}};
  const hal::DeviceRecord nameless{"svc-nameless", {}};
  const hal::RfcommService service{"svc-wanted", "00:01:90:AA:BB:CC", 1};
  const hal::RfcommService otherService{"svc-other", "00:11:22:33:44:55", 1};
  struct Case {
    const char* name;
    const char* target;
    std::vector<hal::DeviceRecord> listed;
    std::vector<hal::RfcommService> services;  // what the listed ids open
    std::function<void(hal::SimBackend&)> fault;
    int32_t result;
    const char* line;  // the information line's message, or null for none
  };
  const auto none = [](hal::SimBackend&) {};
  const std::vector<hal::DeviceRecord> both = {other, wanted};
  const std::vector<hal::RfcommService> open = {otherService, service};
  // Matching ignores case and colon positions: "BT:0001:90aA:BbcC" matches "000190AABBCC", but a
  // target one hex digit short does not. A failed or cancelled query writes no line, while a
  // failed open writes the paired line yet still ends in ErrConnect.
  const Case cases[] = {
      {"lower case with colons", "BT:00:01:90:aa:bb:cc", both, open, none, kSOk, kPaired},
      {"upper case with colons", "BT:00:01:90:AA:BB:CC", both, open, none, kSOk, kPaired},
      {"lower case without colons", "BT:000190aabbcc", both, open, none, kSOk, kPaired},
      {"upper case without colons", "BT:000190AABBCC", both, open, none, kSOk, kPaired},
      {"mixed case, some colons", "BT:0001:90aA:BbcC", both, open, none, kSOk, kPaired},
      {"system reports lower case",
       "BT:00:01:90:AA:BB:CC",
       {other, wantedLower},
       open,
       none,
       kSOk,
       kPaired},
      {"a service without an address is passed over",
       "BT:00:01:90:aa:bb:cc",
       {nameless, wanted},
       open,
       none,
       kSOk,
       kPaired},
      {"no such device", "BT:00:01:90:00:00:01", both, open, none, ErrorStatus::ErrConnect,
       kNotPaired},
      {"nothing paired", "BT:00:01:90:aa:bb:cc", {}, {}, none, ErrorStatus::ErrConnect, kNotPaired},
      {"an address one digit short", "BT:00:01:90:aa:bb:c", both, open, none,
       ErrorStatus::ErrConnect, kNotPaired},
      {"query fails", "BT:00:01:90:aa:bb:cc", both, open,
       [](hal::SimBackend& s) { s.SetFindAllError(hal::kHrFail); }, ErrorStatus::ErrConnect,
       nullptr},
      {"query cancelled", "BT:00:01:90:aa:bb:cc", both, open,
       [](hal::SimBackend& s) { s.SetFindAllCancelled(true); }, ErrorStatus::ErrConnect, nullptr},
      {"open fails", "BT:00:01:90:aa:bb:cc", both, open,
       [](hal::SimBackend& s) { s.SetServiceLookupError(kEAccessDenied); }, ErrorStatus::ErrConnect,
       kPaired},
      {"open finds no service", "BT:00:01:90:aa:bb:cc", both, open,
       [](hal::SimBackend& s) { s.SetNoService(true); }, ErrorStatus::ErrConnect, kPaired},
      // Only the matched device's service counts, not the first one listed.
      {"the matched device has no service",
       "BT:00:01:90:aa:bb:cc",
       both,
       {otherService},
       none,
       ErrorStatus::ErrConnect,
       kPaired},
  };
  size_t seenLines = 0;
  for (const Case& c : cases) {
    // A fresh simulated backend for each case, so one case's devices, services and fault cannot
    // carry over to the next.
    auto sim = hal::SimBackend::Install();
    sim->SetDevices(hal::Selector::Kind::kBluetoothSerialPort, c.listed);
    for (const hal::RfcommService& s : c.services) sim->SetRfcommService(s.id, s);
    // Applied after the listing and services are set; none leaves the backend unchanged.
    c.fault(*sim);
    IAsyncAction op = CommonUtils::ConnectBtDeviceAsync(String(c.target));
    op.wait();
    EXPECT_EQ(op.ErrorCode(), c.result) << c.name;

    const std::vector<std::string> lines = ApiBodies();
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(seenLines),
                                   lines.end());
    seenLines = lines.size();
    std::vector<std::string> expected;
    if (c.line != nullptr) expected.push_back(kInfoLine + c.line + ",(" + c.target + ")");
    EXPECT_EQ(fresh, expected) << c.name;
  }
}

// The connect chain of a device reachable over Bluetooth, with fake checks
// and a fake core call.
struct ConnectProbe {
  // Atomic because the check and connect steps run on pool threads while the test reads the
  // counters after wait.
  std::atomic<int> checks{0};
  std::atomic<int> connects{0};
  std::atomic<int> connectSawFailure{0};
};

IAsyncAction FakeConnect(const String& target, std::shared_ptr<ConnectProbe> probe,
                         std::function<void()> check, std::function<void()> core) {
  // StartConnectOperation runs the check first, then the pairing for BT targets, and hands the
  // pairing's action to the connect step.
  return StartConnectOperation(
      target,
      [probe, check] {
        ++probe->checks;
        check();
      },
      [probe, core](const IAsyncAction& pairing) {
        try {
          // Rethrows any failure of the check or the pairing; it is counted and rethrown so op
          // ends with the original code and core is never reached.
          pairing.get();
        } catch (const RuntimeException&) {
          ++probe->connectSawFailure;
          throw;
        }
        ++probe->connects;
        core();
      });
}

TEST_F(PairingCheckTest, ConnectChainRunsTheCoreOnlyAfterACheckAndAPairing) {
  fake_->devices = {{String("dev-1"), String("000190AABBCC")}};
  struct Case {
    const char* name;
    const char* target;
    bool checkFails;
    int32_t result;
    int queries;
    int connects;
  };
  // The "tcp" case runs the core with no query; a failed check stops before both the query and the
  // core with ErrParameter; an unpaired address queries once and fails with ErrConnect.
  const Case cases[] = {
      {"paired", "BT:00:01:90:aa:bb:cc", false, kSOk, 1, 1},
      {"tcp skips the pairing", "TCP:192.168.0.10", false, kSOk, 0, 1},
      {"failed check", "BT:00:01:90:aa:bb:cc", true, ErrorStatus::ErrParameter, 0, 0},
      {"not paired", "BT:00:01:90:00:00:01", false, ErrorStatus::ErrConnect, 1, 0},
  };
  for (const Case& c : cases) {
    auto probe = std::make_shared<ConnectProbe>();
    const int queriesBefore = fake_->queries.load();
    const bool checkFails = c.checkFails;
    IAsyncAction op = FakeConnect(
        String(c.target), probe,
        [checkFails] {
          if (checkFails) throw RuntimeException(ErrorStatus::ErrParameter);
        },
        [] {});
    op.wait();
    EXPECT_EQ(op.ErrorCode(), c.result) << c.name;
    // The check runs exactly once in every case, including the one where it throws.
    EXPECT_EQ(probe->checks.load(), 1) << c.name;
    EXPECT_EQ(fake_->queries.load() - queriesBefore, c.queries) << c.name;
    EXPECT_EQ(probe->connects.load(), c.connects) << c.name;
    // The connect step sees a failure of the steps before, to log it as its own.
    EXPECT_EQ(probe->connectSawFailure.load(), c.result == kSOk ? 0 : 1) << c.name;
  }
}

TEST_F(PairingCheckTest, CancelDuringTheCheckSkipsPairingAndConnect) {
  fake_->devices = {{String("dev-1"), String("000190AABBCC")}};
  auto probe = std::make_shared<ConnectProbe>();
  Signal started;
  Signal gate;
  IAsyncAction op = FakeConnect(
      String("BT:00:01:90:aa:bb:cc"), probe,
      [&] {
        started.Set();
        EXPECT_TRUE(gate.Wait());
      },
      [] {});
  ASSERT_TRUE(started.Wait());
  // The cancel lands while the check is blocked. The check still finishes, but the pairing query
  // and the connect are skipped and op ends Canceled.
  op.Cancel();
  gate.Set();
  op.wait();
  EXPECT_EQ(op.Status(), AsyncStatus::Canceled);
  EXPECT_THROW(op.get(), OperationCanceledException);
  EXPECT_EQ(fake_->queries.load(), 0);
  EXPECT_EQ(probe->connects.load(), 0);
}

// A connect that happened is never reported as cancelled.
TEST_F(PairingCheckTest, CancelDuringTheConnectKeepsTheConnection) {
  fake_->devices = {{String("dev-1"), String("000190AABBCC")}};
  auto probe = std::make_shared<ConnectProbe>();
  Signal started;
  Signal gate;
  IAsyncAction op = FakeConnect(
      String("BT:00:01:90:aa:bb:cc"), probe, [] {},
      [&] {
        started.Set();
        EXPECT_TRUE(gate.Wait());
      });
  ASSERT_TRUE(started.Wait());
  // The core is already running, so the status stays Started and op later ends Completed, with the
  // connect counted once.
  op.Cancel();
  EXPECT_EQ(op.Status(), AsyncStatus::Started);
  gate.Set();
  op.wait();
  EXPECT_EQ(op.Status(), AsyncStatus::Completed);
  EXPECT_EQ(probe->connects.load(), 1);
}

}  // namespace

}  // namespace bluetooth_pairing_check_test
