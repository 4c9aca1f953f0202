// Every record kind used by two threads at once: one keeps operating on the
// record (sends, status queries, prefix and serial writes, box messages)
// while the other disconnects and reconnects it in a loop. Each operation
// must see the record either connected or closed, never a table or handle
// that the other thread's disconnect freed; the sanitizer builds catch what a
// plain run would not.
//
// Addresses (io_test::address): 2700-2709; the fake never opens a socket, the
// address only names the host.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "../io/io_test_support.h"
#include "device/command_list.h"
#include "device/commbox_module.h"
#include "device/display_module.h"
#include "device/hybrid_module.h"
#include "device/keyboard_module.h"
#include "device/printer_module.h"
#include "device/scanner_serial_module.h"
#include "service_fake/fake_hybrid.h"
#include "service_fake/fake_service.h"

namespace operation_race_test {

using namespace tilo2::core;
namespace fake = tilo2::fake;

namespace {

constexpr int kCycles = 2000;
// Ends a loop that got slow (a sanitizer build, a busy machine) well before
// ctest's limit; the cycles it ran still count.
constexpr auto kChurnLimit = std::chrono::seconds(20);

TdcEnvData_t g_env{};

std::string ServiceTarget(int n, const char* id) {
  io_test::claimAddress(n);
  return "TCP:" + io_test::address(n) + "[" + id + "]";
}

struct RaceCounts {
  int cycles = 0;      // disconnect-and-reconnect rounds that reconnected
  int operations = 0;  // operations the other thread ran meanwhile
};

// Runs operate() on one thread while the calling thread disconnects and
// reconnects kCycles times (or until kChurnLimit). connect() must succeed
// before the race starts; during it a refused connect is retried next round.
RaceCounts Race(const std::function<int()>& connect, const std::function<int()>& disconnect,
                const std::function<void()>& operate) {
  RaceCounts counts;
  EXPECT_EQ(connect(), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> operations{0};
  std::thread worker([&] {
    while (!stop.load()) {
      operate();
      operations.fetch_add(1);
    }
  });
  // The worker has started before the churn, so every kind sees overlap.
  EXPECT_TRUE(io_test::Eventually([&] { return operations.load() > 0; }));
  const auto end = std::chrono::steady_clock::now() + kChurnLimit;
  while (counts.cycles < kCycles && std::chrono::steady_clock::now() < end) {
    disconnect();
    if (connect() == 0) ++counts.cycles;
  }
  stop.store(true);
  worker.join();
  counts.operations = operations.load();
  return counts;
}

void ExpectRaced(const RaceCounts& counts) {
  EXPECT_GT(counts.cycles, 0);
  EXPECT_GT(counts.operations, 0);
}

class OperationRace : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::SetSystemUnits(1, 1, 1);
  }
  void TearDown() override {
    fake::WaitIdle();
    fake::Reset();
  }
};

// Results a send may answer while the other thread churns: sent (0), not
// connected at that moment (5), or the backend's refusal of a handle it just
// closed, translated (anything but a crash is what this race checks).
TEST_F(OperationRace, DisplaySendsWhileAnotherThreadReconnectsOnTheService) {
  auto* record = new TdcLineDisplay_t();
  ASSERT_EQ(TdcRegisterLineDisplay(nullptr, record), 0);
  ASSERT_EQ(AddDisplayText(&record->commands, "total", 1, 1, 0), 0);
  ASSERT_EQ(AddDisplaySetBrightness(&record->commands, 2), 0);
  const std::string target = ServiceTarget(2700, "display_1");
  const RaceCounts counts =
      Race([&] { return TdcConnectLineDisplay(&g_env, record, target.c_str(), -2); },
           [&] { return TdcDisconnectLineDisplay(&g_env, record); },
           [&] {
             TdcSendLineDisplayData(&g_env, record);
             TdcGetLineDisplayStatus(&g_env, record);
           });
  ExpectRaced(counts);
  EXPECT_EQ(TdcDisconnectLineDisplay(&g_env, record), 0);
  TdcClearLineDisplayCommands(&record->commands);
  EXPECT_EQ(TdcDestroyLineDisplay(record), 0);
}

TEST_F(OperationRace, PrinterSendsAndQueriesWhileAnotherThreadReconnects) {
  TdcPrinter_t* record = nullptr;
  ASSERT_EQ(TdcCreatePrinter(&record, 6, 0), 0);
  TdcRegisterPrinter(record);
  const std::string target = ServiceTarget(2702, "printer_1");
  const RaceCounts counts =
      Race([&] { return TdcConnectPrinter(&g_env, record, target.c_str(), nullptr, 5000); },
           [&] { return TdcDisconnectPrinter(&g_env, record); },
           [&] {
             AddPrinterCommandText(&record->commands.commandList, "line");
             TdcSendPrinterData(&g_env, record, 5000);
             TdcGetPrinterStatus(&g_env, record);
           });
  ExpectRaced(counts);
  EXPECT_EQ(TdcDisconnectPrinter(&g_env, record), 0);
  EXPECT_EQ(TdcDestroyPrinter(record), 0);
}

TEST_F(OperationRace, HybridPrinterSendsAndQueriesWhileAnotherThreadReconnects) {
  TdcPrinter_t* record = nullptr;
  ASSERT_EQ(TdcCreateHybridPrinter(0, &record), 0);
  TdcRegisterHybridPrinter(record);
  const std::string target = ServiceTarget(2703, "hybrid_1");
  const RaceCounts counts =
      Race([&] { return TdcConnectHybridPrinter(&g_env, record, target.c_str(), 5000); },
           [&] { return TdcDisconnectHybridPrinter(&g_env, record); },
           [&] {
             AddPrinterCommandText(&record->commands.commandList, "slip");
             TdcSendHybridPrinterData(&g_env, record, 0, 5000);
             TdcGetHybridPrinterStatus(&g_env, record);
           });
  ExpectRaced(counts);
  EXPECT_EQ(TdcDisconnectHybridPrinter(&g_env, record), 0);
  EXPECT_EQ(TdcDestroyHybridPrinter(record), 0);
}

template <typename Record>
Record* NewPeripheral() {
  return new Record();
}

TEST_F(OperationRace, KeyboardPrefixWritesAndReadsWhileAnotherThreadReconnects) {
  auto* record = NewPeripheral<TdcKeyboard_t>();
  TdcRegisterKeyboard(record);
  const std::string target = ServiceTarget(2704, "keyboard_1");
  const uint8_t prefix[] = {0x41, 0x42};
  const RaceCounts counts =
      Race([&] { return TdcConnectKeyboard(&g_env, record, target.c_str(), -2); },
           [&] { return TdcDisconnectKeyboard(&g_env, record); },
           [&] {
             TdcSetPrefix(&g_env, record, prefix, 2);
             const uint8_t* bytes = nullptr;
             int32_t length = 0;
             TdcGetPrefix(record, &bytes, &length);
           });
  ExpectRaced(counts);
  EXPECT_EQ(TdcDisconnectKeyboard(&g_env, record), 0);
  EXPECT_EQ(TdcDestroyKeyboard(record), 0);
}

TEST_F(OperationRace, SerialCommandsWhileAnotherThreadReconnects) {
  auto* record = NewPeripheral<TdcSimpleSerial_t>();
  TdcRegisterSimpleSerial(record);
  const std::string target = ServiceTarget(2705, "serial_1");
  const uint8_t bytes[] = {0x1B, 0x40};
  const RaceCounts counts =
      Race([&] { return TdcConnectSimpleSerial(&g_env, record, target.c_str(), -2); },
           [&] { return TdcDisconnectSimpleSerial(&g_env, record); },
           [&] { TdcSendSerialCommand(&g_env, record, bytes, 2); });
  ExpectRaced(counts);
  EXPECT_EQ(TdcDisconnectSimpleSerial(&g_env, record), 0);
  EXPECT_EQ(TdcDestroySimpleSerial(record), 0);
}

// The scanner has no operation of its own: the second thread connects and
// disconnects the same record, so both threads' operations must take turns.
TEST_F(OperationRace, ScannerReconnectsOnTwoThreadsAtOnce) {
  auto* record = NewPeripheral<TdcBarcodeScanner_t>();
  TdcRegisterBarcodeScanner(record);
  const std::string target = ServiceTarget(2706, "scanner_1");
  const RaceCounts counts =
      Race([&] { return TdcConnectBarcodeScanner(&g_env, record, target.c_str(), -2); },
           [&] { return TdcDisconnectBarcodeScanner(&g_env, record); },
           [&] {
             if (TdcConnectBarcodeScanner(&g_env, record, target.c_str(), -2) == 0) {
               TdcDisconnectBarcodeScanner(&g_env, record);
             }
           });
  ExpectRaced(counts);
  TdcDisconnectBarcodeScanner(&g_env, record);
  EXPECT_EQ(TdcDestroyBarcodeScanner(record), 0);
}

void OnBoxSent(void*, int32_t, int32_t, int32_t, void*) {}

TEST_F(OperationRace, BoxMessagesWhileAnotherThreadReconnects) {
  auto* record = NewPeripheral<TdcCommBox_t>();
  TdcRegisterCommBox(record);
  const std::string target = ServiceTarget(2707, "box_1");
  const RaceCounts counts = Race(
      [&] { return TdcConnectCommBox(&g_env, record, target.c_str(), "member-a", -2); },
      [&] { return TdcDisconnectCommBox(&g_env, record); },
      [&] {
        int32_t sequence = 0;
        TdcSendCommBoxMessage(&g_env, record, "member-b", "hello", &sequence, &OnBoxSent, nullptr);
      });
  ExpectRaced(counts);
  EXPECT_EQ(TdcDisconnectCommBox(&g_env, record), 0);
  EXPECT_EQ(TdcDestroyCommBox(record), 0);
}

}  // namespace

}  // namespace operation_race_test
