// A printer record on the device-service backend against the scripted
// client: each connect step failing in turn, the status query's word 0,
// the disconnect's event 2 rules, and a job's document.
//
// Addresses (io_test::address): 500-519; the fake never opens a socket, the
// address only names the host.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../io/io_test_support.h"
#include "device/command_list.h"
#include "device/printer_access.h"
#include "device/printer_module.h"
#include "device/test_hooks.h"
#include "service_fake/fake_service.h"

namespace printer_service_test {

using namespace tilo2::core;
namespace fake = tilo2::fake;

namespace {

// Collects connection event codes in delivery order. The tests compare it with an empty list, or
// with exactly one TDC_EVENT_DISCONNECTED.
struct Events {
  std::vector<int32_t> connection;
};

// Sink bound to each record's connection events. The first argument is ignored, and user is the
// fixture's Events, so events from every record land in one list.
void OnConnection(void*, int32_t event, void* user) {
  static_cast<Events*>(user)->connection.push_back(event);
}

// SetUp clears the scripted client. records_ lists the records TearDown must still destroy, so a
// test that destroys a record itself has to clear it from records_.
class PrinterService : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override {
    // Each remaining record is destroyed before WaitIdle, so the fake's pending work finishes
    // before Reset wipes its state.
    for (auto* record : records_) EXPECT_EQ(TdcDestroyPrinter(record), 0);
    fake::WaitIdle();
    fake::Reset();
  }

  // Every record is created with series 6 and flags 0, registered, and bound to the same events_.
  // The tests therefore see connection events from all records together.
  TdcPrinter_t* NewRecord() {
    TdcPrinter_t* record = nullptr;
    EXPECT_EQ(TdcCreatePrinter(&record, 6, 0), 0);
    TdcRegisterPrinter(record);
    BindSink(record->events.connection, &OnConnection, &events_);
    records_.push_back(record);
    return record;
  }

  // Target("p1") yields "TCP:" + address(500) + "[p1]". All records use one host and differ only
  // by the id in brackets.
  static std::string Target(const char* id) {
    return "TCP:" + io_test::address(500) + "[" + id + "]";
  }

  Events events_;
  std::vector<TdcPrinter_t*> records_;
};

TEST_F(PrinterService, EachConnectStepFailingLeavesTheRecordClosedAndUndoesTheEarlierSteps) {
  // failing names the client call to make fail; code is the result pushed for it; expected is what
  // TdcConnectPrinter must return.
  struct Case {
    const char* failing;
    int code;
    int expected;
    int closes;       // TdevCloseDeviceSync calls
    int disconnects;  // TdevDisconnectIfUnused calls
  };
  // Rows follow the connect steps in order. Result 3 maps to TDC_ERR_TIMEOUT, 8 to TDC_ERR_IN_USE
  // and 255 to TDC_ERR_FAILURE. A disconnect is expected once TdevConnectSync has succeeded, and a
  // close once TdevOpenDeviceSync has succeeded.
  const Case cases[] = {
      {"TdevConnectSync", 3, TDC_ERR_TIMEOUT, 0, 0},
      {"TdevSetReconnectingCallback", 255, TDC_ERR_FAILURE, 0, 1},
      {"TdevSetDisconnectCallback", 255, TDC_ERR_FAILURE, 0, 1},
      {"TdevOpenDeviceSync", 8, TDC_ERR_IN_USE, 0, 1},
      {"TdevPrinterSetOnlineCallback", 255, TDC_ERR_FAILURE, 1, 1},
      {"TdevPrinterSetReceiveCallback", 255, TDC_ERR_FAILURE, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // Resetting per case restarts CallCount from zero and drops results left over from the
    // previous case.
    fake::Reset();
    TdcPrinter_t* record = NewRecord();
    // One result is queued for the named call, and the connect below consumes it.
    fake::PushResult(c.failing, c.code);
    EXPECT_EQ(TdcConnectPrinter(nullptr, record, Target("p1").c_str(), nullptr, 5000), c.expected);
    const PrinterStateCopy state = ReadPrinterState(record);
    EXPECT_EQ(state.mode, TDC_MODE_CLOSED);
    EXPECT_EQ(state.Key(), nullptr);
    EXPECT_EQ(state.connection, nullptr);
    // The undo also resets the stored port type and drops the command ops, not just the state
    // handles.
    EXPECT_EQ(record->settings->portType, kStoredNone);
    EXPECT_EQ(record->commands.ops, nullptr);
    EXPECT_EQ(fake::CallCount("TdevCloseDeviceSync"), c.closes);
    EXPECT_EQ(fake::CallCount("TdevDisconnectIfUnused"), c.disconnects);
    EXPECT_TRUE(fake::WaitIdle());
    // The connection went with its last user (no notifier: the test's Reset frees it).
    if (c.disconnects > 0 && std::string(c.failing) != "TdevSetReconnectingCallback" &&
        std::string(c.failing) != "TdevSetDisconnectCallback") {
      // Reached only for TdevOpenDeviceSync and the two steps after it.
      EXPECT_EQ(fake::LiveConnections(), 0);
    }
    // A failed connect reports no connection event at all.
    EXPECT_TRUE(events_.connection.empty());
    // The record stays usable: the next connect succeeds.
    EXPECT_EQ(TdcConnectPrinter(nullptr, record, Target("p1").c_str(), nullptr, 5000), 0);
    // The retry proves the undo left nothing behind that would block a fresh connect on the same
    // id.
    EXPECT_EQ(ReadPrinterState(record).mode, TDC_MODE_SERVICE);
    EXPECT_EQ(TdcDisconnectPrinter(nullptr, record), 0);
    // Destroyed here, so records_ is cleared next to keep TearDown from destroying it a second
    // time.
    EXPECT_EQ(TdcDestroyPrinter(record), 0);
    records_.clear();
    events_.connection.clear();
  }
}

// A listener add that fails undoes the connect: without its listener the
// record would keep the handles of a connection the client later frees.
TEST_F(PrinterService, FailingListenerAddUndoesTheConnect) {
  // The listener add fails after the device is open, so TdcConnectPrinter returns TDC_ERR_MEMORY.
  TdcPrinter_t* record = NewRecord();
  FailListenerAdds(1);
  EXPECT_EQ(TdcConnectPrinter(nullptr, record, Target("p1").c_str(), nullptr, 5000),
            TDC_ERR_MEMORY);
  const PrinterStateCopy state = ReadPrinterState(record);
  EXPECT_EQ(state.mode, TDC_MODE_CLOSED);
  EXPECT_EQ(state.Key(), nullptr);
  EXPECT_EQ(state.connection, nullptr);
  EXPECT_EQ(record->settings->portType, kStoredNone);
  // Because the device was already open, the undo both closes it and lets go of the connection,
  // once each.
  EXPECT_EQ(fake::CallCount("TdevCloseDeviceSync"), 1);
  EXPECT_EQ(fake::CallCount("TdevDisconnectIfUnused"), 1);
  EXPECT_TRUE(fake::WaitIdle());
  EXPECT_EQ(fake::LiveConnections(), 0);
  EXPECT_TRUE(events_.connection.empty());

  // The listener failure is consumed, so the next connect on the same record succeeds.
  EXPECT_EQ(TdcConnectPrinter(nullptr, record, Target("p1").c_str(), nullptr, 5000), 0);
  EXPECT_EQ(TdcDisconnectPrinter(nullptr, record), 0);
}

TEST_F(PrinterService, ConnectFillsTheRecordAndSecondIdOnTheHostSharesTheConnection) {
  TdcPrinter_t* first = NewRecord();
  TdcPrinter_t* second = NewRecord();
  // A timeout of -2 is accepted by connect.
  ASSERT_EQ(TdcConnectPrinter(nullptr, first, Target("p1").c_str(), nullptr, -2), 0);
  const PrinterStateCopy state = ReadPrinterState(first);
  EXPECT_EQ(state.mode, TDC_MODE_SERVICE);
  EXPECT_EQ(state.Device(), state.Key());
  EXPECT_EQ(fake::DeviceIdOf(state.Key()), "p1");
  EXPECT_EQ(first->settings->portType, TDC_PORT_TCP);
  // Slots 1 to 10 and 14 must all be installed on the device key after the connect.
  for (int slot : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14})
    EXPECT_TRUE(fake::IsInstalled(state.Key(), slot));
  // Looking the record up by its key finds the same record. It is released right after the lookup.
  EXPECT_EQ(TdcFindPrinter(state.Key()), first);
  ReleasePrinter(first);

  // The same id again on the same host is the service's "in use".
  EXPECT_EQ(TdcConnectPrinter(nullptr, second, Target("p1").c_str(), nullptr, 5000),
            TDC_ERR_IN_USE);
  // A different id on the same host succeeds and reuses the first record's connection pointer.
  ASSERT_EQ(TdcConnectPrinter(nullptr, second, Target("p2").c_str(), nullptr, 5000), 0);
  EXPECT_EQ(ReadPrinterState(second).connection, state.connection);
}

TEST_F(PrinterService, StatusWordZeroOrAFailedQueryIsNoConnection) {
  TdcPrinter_t* record = NewRecord();
  ASSERT_EQ(TdcConnectPrinter(nullptr, record, Target("p1").c_str(), nullptr, 5000), 0);
  struct Case {
    int result;
    uint32_t word;
    int32_t connection;
  };
  // Only result 0 with an online word gives connection 1. A never-started query, a result of 255,
  // or a no-response word all give 0.
  const Case cases[] = {
      {0, fake::kStatusOnline, 1},
      {0, fake::kStatusNeverStarted, 0},  // the query never ran
      {255, fake::kStatusOnline, 0},
      {0, fake::kStatusNoResponse, 0},
  };
  for (const auto& c : cases) {
    fake::PushStatus(c.result, c.word, 0);
    const TdcStatus_t status = TdcGetPrinterStatus(nullptr, record);
    EXPECT_EQ(status.connection, c.connection) << c.result << " " << c.word;
    // online is checked as kStoredNone for the non-connected rows except the no-response one,
    // where it is not asserted.
    if (c.connection == 0 && c.word != fake::kStatusNoResponse) {
      EXPECT_EQ(status.online, kStoredNone);
    }
  }
}

TEST_F(PrinterService, DisconnectReportsDisconnectedWheneverTheHostLinkWasLetGo) {
  TdcPrinter_t* first = NewRecord();
  TdcPrinter_t* second = NewRecord();
  ASSERT_EQ(TdcConnectPrinter(nullptr, first, Target("p1").c_str(), nullptr, 5000), 0);
  ASSERT_EQ(TdcConnectPrinter(nullptr, second, Target("p2").c_str(), nullptr, 5000), 0);
  // Kept so its liveness can be checked after the first record leaves.
  TdevConnection_t* connection = ReadPrinterState(first).connection;

  // Another device keeps the host link: still TDC_EVENT_DISCONNECTED for the
  // record.
  ASSERT_EQ(TdcDisconnectPrinter(nullptr, first), 0);
  // Exactly one event, even though the host link stays up for the second record.
  EXPECT_EQ(events_.connection, std::vector<int32_t>{TDC_EVENT_DISCONNECTED});
  EXPECT_EQ(ReadPrinterState(first).mode, TDC_MODE_CLOSED);
  EXPECT_EQ(first->commands.ops, nullptr);
  // The second record still uses the connection, so letting go of it does not free it.
  EXPECT_TRUE(fake::IsLive(connection));
  // Disconnecting a record that is already closed is TDC_ERR_ILLEGAL.
  EXPECT_EQ(TdcDisconnectPrinter(nullptr, first), TDC_ERR_ILLEGAL);

  // A failing let-go: the record is closed all the same, without an event.
  fake::PushResult("TdevDisconnectIfUnused", 255);
  // TdevDisconnectIfUnused fails with 255, yet the disconnect still returns 0 and clears the key.
  ASSERT_EQ(TdcDisconnectPrinter(nullptr, second), 0);
  // The count stays at the first record's single event.
  EXPECT_EQ(events_.connection.size(), 1u);
  EXPECT_EQ(ReadPrinterState(second).Key(), nullptr);
  // One close for each record's disconnect.
  EXPECT_EQ(fake::CallCount("TdevCloseDeviceSync"), 2);
}

TEST_F(PrinterService, ACloseTheServiceRefusesKeepsTheRecordConnected) {
  TdcPrinter_t* record = NewRecord();
  ASSERT_EQ(TdcConnectPrinter(nullptr, record, Target("p1").c_str(), nullptr, 5000), 0);
  fake::PushResult("TdevCloseDeviceSync", 3);
  // The close comes first. When it fails with 3, the disconnect returns TDC_ERR_TIMEOUT and stops
  // before letting go of the connection.
  EXPECT_EQ(TdcDisconnectPrinter(nullptr, record), TDC_ERR_TIMEOUT);
  EXPECT_EQ(ReadPrinterState(record).mode, TDC_MODE_SERVICE);
  EXPECT_EQ(fake::CallCount("TdevDisconnectIfUnused"), 0);
  // A retry with no scripted failure completes and frees the last connection.
  EXPECT_EQ(TdcDisconnectPrinter(nullptr, record), 0);
  EXPECT_EQ(fake::LiveConnections(), 0);
}

TEST_F(PrinterService, SendReplaysTheListIntoOneJobAndEmptiesTheDocument) {
  TdcPrinter_t* record = NewRecord();
  ASSERT_EQ(TdcConnectPrinter(nullptr, record, Target("p1").c_str(), nullptr, 5000), 0);
  // The device key doubles as the handle under which the fake keeps the document.
  const void* handle = ReadPrinterState(record).Key();
  ASSERT_EQ(AddPrinterCommandText(&record->commands.commandList, "one"), 0);
  ASSERT_EQ(AddPrinterCommandText(&record->commands.commandList, "two"), 0);
  // Both texts go out in a single send.
  ASSERT_EQ(TdcSendPrinterData(nullptr, record, -2), 0);
  const auto jobs = fake::Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // The job records 10000 although -2 was passed.
  EXPECT_EQ(jobs[0].timeoutMs, 10000);
  // A plain send carries an empty job id.
  EXPECT_EQ(jobs[0].printJobId, "");
  EXPECT_EQ(jobs[0].force, 0);
  // The document holds two entries, one per added text, in order.
  ASSERT_EQ(jobs[0].document.size(), 2u);
  EXPECT_EQ(jobs[0].document[1].texts, std::vector<std::string>{"two"});
  EXPECT_TRUE(fake::Document(handle).empty());

  // A parameter refusal of the service is an illegal state for the app; the
  // document is emptied all the same.
  fake::PushResult("TdevPrinterSendData", 1);
  // Result 1 from the service becomes TDC_ERR_ILLEGAL, and the document is still emptied.
  EXPECT_EQ(TdcSendPrinterData(nullptr, record, 5000), TDC_ERR_ILLEGAL);
  EXPECT_TRUE(fake::Document(handle).empty());

  // The job status request asks about a job without a body.
  ASSERT_EQ(TdcRequestPrintJobStatus(nullptr, record, "job-7"), 0);
  // The status request is recorded as a second job after the two sends, with the given id.
  const auto asked = fake::Jobs();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].printJobId, "job-7");
  EXPECT_EQ(asked[1].noBody, 1);
  // The status request takes no timeout argument, yet it is recorded with 10000.
  EXPECT_EQ(asked[1].timeoutMs, 10000);
}

}  // namespace

}  // namespace printer_service_test
