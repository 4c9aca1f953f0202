// A hybrid printer record on the device-service backend against the scripted
// client: connect and its undo, the paper selection and its refusals, each
// operation's request, the send's paper switch, the result notifier's paper
// state and codes, the status events; and the backend-free parts (status
// records, completion codes, the switch flag, the accessors).
//
// The fake never opens a socket; io_test::address(1270) only names the host.

#include "device/hybrid_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../io/io_test_support.h"
#include "device/command_list.h"
#include "device/printer_access.h"
#include "device/printer_module.h"
#include "device/service_notifiers.h"
#include "device/test_hooks.h"
#include "service_fake/fake_hybrid.h"
#include "service_fake/fake_service.h"

namespace hybrid_module_test {

using namespace tilo2::core;
namespace fake = tilo2::fake;

namespace {

// One captured result callback. The status is copied out of the callback's pointer so it can be
// checked after the callback returns.
struct ResultSeen {
  int32_t method;
  int32_t code;
  std::optional<std::string> data;
  // Value-initialized when the callback passed no status, so a test can tell a zero record from a
  // missing one only through the other fields.
  TdcStatus_t status;
};

// What the record's hybrid callbacks reported. The fake's Fire* return once
// the notifier returned, so the tests read these without waiting.
struct Seen {
  // Guards all three vectors; each sink pushes under it, and Events and Results copy under it.
  std::mutex mutex;
  std::vector<int32_t> events;
  std::vector<ResultSeen> results;
  // Connection events from OnConnection, in arrival order; a disconnect reports
  // TDC_EVENT_DISCONNECTED here.
  std::vector<int32_t> connection;

  // Returns a copy taken under the lock, so a test can compare or index it without holding the
  // mutex.
  std::vector<int32_t> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Same as Events: a snapshot of every result so far, oldest first.
  std::vector<ResultSeen> Results() {
    std::lock_guard lock(mutex);
    return results;
  }
};

// Status sink bound to each record's status slot; the first argument is ignored and the user
// pointer is the fixture's Seen.
void OnStatus(void*, int32_t event, void* user) {
  auto* seen = static_cast<Seen*>(user);
  std::lock_guard lock(seen->mutex);
  seen->events.push_back(event);
}

// Result sink: null data becomes nullopt, so a null string and an empty string stay distinct; a
// null status becomes a value-initialized TdcStatus_t.
void OnResult(void*, int32_t method, int32_t code, const char* data, TdcStatus_t* status,
              void* user) {
  auto* seen = static_cast<Seen*>(user);
  std::lock_guard lock(seen->mutex);
  seen->results.push_back({method, code,
                           data != nullptr ? std::optional<std::string>(data) : std::nullopt,
                           status != nullptr ? *status : TdcStatus_t{}});
}

// Connection sink; the connect-failure table checks that nothing lands here after the host drops.
void OnConnection(void*, int32_t event, void* user) {
  auto* seen = static_cast<Seen*>(user);
  std::lock_guard lock(seen->mutex);
  seen->connection.push_back(event);
}

// Builds "TCP:" + the host + "[id]". The bracketed id defaults to "h1"; the host part alone is
// what TdevGetSystemVersion receives, as the connect test checks.
std::string Target(const char* id = "h1") {
  return "TCP:" + io_test::address(1270) + "[" + id + "]";
}

// Every test starts from a reset fake that reports all three units, and every record made by
// NewRecord is destroyed in TearDown. All records share one Seen, so their callbacks interleave in
// it.
class HybridService : public ::testing::Test {
 protected:
  // Units are passed as endorse, validation, MICR, as the selection and MICR tables show by
  // zeroing one position at a time.
  void SetUp() override {
    fake::Reset();
    fake::SetSystemUnits(1, 1, 1);
  }
  // Destroys the tracked records first, waits for the fake to go idle, then resets it and restores
  // the three units for the next test.
  void TearDown() override {
    for (auto* record : records_) EXPECT_EQ(TdcDestroyHybridPrinter(record), 0);
    fake::WaitIdle();
    fake::Reset();
    fake::SetSystemUnits(1, 1, 1);
  }

  // modelLang 0, registered, with status, result and connection sinks bound to seen_. The record
  // is tracked so TearDown destroys it; a test that destroys it itself must clear records_.
  TdcPrinter_t* NewRecord() {
    TdcPrinter_t* record = nullptr;
    EXPECT_EQ(TdcCreateHybridPrinter(0, &record), 0);
    TdcRegisterHybridPrinter(record);
    BindSink(record->events.status, &OnStatus, &seen_);
    BindSink(record->events.hybridReceive, &OnResult, &seen_);
    BindSink(record->events.connection, &OnConnection, &seen_);
    records_.push_back(record);
    return record;
  }

  // A connected record with one text command in its list.
  TdcPrinter_t* Connected() {
    // Connects with a 5000 ms timeout and adds one text command, because a send with an empty list
    // is refused with TDC_ERR_ILLEGAL.
    TdcPrinter_t* record = NewRecord();
    EXPECT_EQ(TdcConnectHybridPrinter(nullptr, record, Target().c_str(), 5000), 0);
    EXPECT_EQ(AddPrinterCommandText(&record->commands.commandList, "slip"), 0);
    return record;
  }

  // The service device handle from a fresh state snapshot; the fake's Fire* calls take it to reach
  // this record's notifiers.
  static TdevPrinterHandle_t* Handle(TdcPrinter_t* record) {
    return ReadPrinterState(record).Device();
  }

  // Integer arguments of the latest call with that name, or an empty vector when there was none,
  // so a missing call fails the comparison instead of indexing an empty list.
  static std::vector<int64_t> Ints(const std::string& name) {
    const auto calls = fake::Calls(name);
    return calls.empty() ? std::vector<int64_t>{} : calls.back().ints;
  }

  Seen seen_;
  std::vector<TdcPrinter_t*> records_;
};

// ---- Connect and disconnect ------------------------------------------------------------

TEST_F(HybridService, ConnectLearnsTheUnitsOpensAHybridDeviceAndInstallsEverySlot) {
  // Endorse and MICR present, validation absent, so the learned support must be exactly
  // kSupportEndorse | kSupportMicr.
  fake::SetSystemUnits(1, 0, 1);
  TdcPrinter_t* record = NewRecord();
  // Left from an earlier session: the inserted paper survives a connect.
  TdcSetInsertedPaper(record, TDC_PAPER_SLIP);
  // Paper type, insertion mode and slipApplied are preset to non-default values so the connect can
  // be seen resetting them.
  TdcSetPaperType(record, TDC_PAPER_VALIDATION);
  TdcSetInsertionMode(record, TDC_INSERTION_MICR_HELD);
  record->slipApplied = 1;

  ASSERT_EQ(TdcConnectHybridPrinter(nullptr, record, Target().c_str(), 5000), 0);
  const PrinterStateCopy state = ReadPrinterState(record);
  EXPECT_EQ(state.mode, TDC_MODE_SERVICE);
  EXPECT_NE(state.Key(), nullptr);
  // On the service backend the key and the device handle are the same pointer.
  EXPECT_EQ(state.Device(), state.Key());
  EXPECT_EQ(record->settings->portType, TDC_PORT_TCP);
  // The hybrid record never gets a series; it stays kStoredNone after a connect.
  EXPECT_EQ(record->settings->series, kStoredNone);
  EXPECT_EQ(TdcGetPaperSupport(record), kSupportEndorse | kSupportMicr);
  EXPECT_EQ(TdcGetPaperType(record), TDC_PAPER_RECEIPT);
  EXPECT_EQ(TdcGetInsertionMode(record), TDC_INSERTION_NONE);
  EXPECT_EQ(record->slipApplied, 0);
  EXPECT_EQ(TdcGetInsertedPaper(record), TDC_PAPER_SLIP);

  // Exactly one device is opened, and its only integer argument is the hybrid printer kind.
  const auto open = fake::Calls("TdevOpenDeviceSync");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].ints, std::vector<int64_t>{kDeviceHybridPrinter});
  EXPECT_EQ(fake::Calls("TdevGetSystemVersion")[0].texts,
            std::vector<std::string>{io_test::address(1270)});
  // Slots 0 through 18 inclusive, nineteen in all, must each be installed on the opened device.
  for (int slot = 0; slot <= 18; ++slot) {
    EXPECT_TRUE(fake::IsHybridInstalled(state.Key(), slot)) << "slot " << slot;
  }
  // The buffer is cleared last, once every slot is in place.
  EXPECT_EQ(fake::CallNames().back(), "TdevHybridClearBufferSync");
}

// Each case makes one step of the connect return a scripted service code, then checks the
// translated return value and how many closes and disconnects undid the earlier steps.
TEST_F(HybridService, EachConnectStepFailingLeavesTheRecordClosedAndUndoesTheEarlierSteps) {
  struct Case {
    const char* failing;
    int code;
    int expected;
    int closes;
    int disconnects;
  };
  // For example, TdevOpenDeviceSync failing with 8 gives TDC_ERR_IN_USE, no close because no
  // device was opened, and one TdevDisconnectIfUnused; a failure in a hybrid callback setup comes
  // after the open, so it costs one close and one disconnect.
  const Case cases[] = {
      {"TdevConnectSync", 3, TDC_ERR_TIMEOUT, 0, 0},
      // Units that cannot be read make the connect fail whatever the reason.
      {"TdevGetSystemVersion", 255, TDC_ERR_CONNECT, 0, 1},
      {"TdevSetDisconnectCallback", 255, TDC_ERR_FAILURE, 0, 1},
      {"TdevOpenDeviceSync", 8, TDC_ERR_IN_USE, 0, 1},
      {"TdevHybridSetOnlineCallback", 255, TDC_ERR_FAILURE, 1, 1},
      {"TdevHybridSetClearBufferReply", 255, TDC_ERR_FAILURE, 1, 1},
      {"TdevHybridClearBufferSync", 255, TDC_ERR_CONNECT, 1, 1},
      {"TdevHybridClearBufferSync", 10, TDC_ERR_CONNECT, 1, 1},
  };
  // The fake is reset per case, but the record is made fresh and destroyed inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " " + std::to_string(c.code));
    fake::Reset();
    TdcPrinter_t* record = NewRecord();
    // Only the next call of that name gets the code: the reconnect at the end of the case
    // succeeds.
    fake::PushResult(c.failing, c.code);
    EXPECT_EQ(TdcConnectHybridPrinter(nullptr, record, Target().c_str(), 5000), c.expected);
    const PrinterStateCopy state = ReadPrinterState(record);
    EXPECT_EQ(state.mode, TDC_MODE_CLOSED);
    EXPECT_EQ(state.Key(), nullptr);
    EXPECT_EQ(record->commands.ops, nullptr);
    // The port type is undone as well, not only the handles.
    EXPECT_EQ(record->settings->portType, kStoredNone);
    EXPECT_EQ(TdcGetPaperSupport(record), kStoredNone);
    EXPECT_EQ(fake::CallCount("TdevCloseDeviceSync"), c.closes);
    EXPECT_EQ(fake::CallCount("TdevDisconnectIfUnused"), c.disconnects);
    EXPECT_TRUE(fake::WaitIdle());
    // No listener is left behind: a later drop of the host reaches nobody.
    if (TdevConnection_t* connection = fake::ConnectionOf(io_test::address(1270))) {
      fake::FireDisconnected(connection);
    }
    // The drop fired just above must not reach the record's connection sink.
    EXPECT_TRUE(seen_.connection.empty());
    // The record stays usable.
    EXPECT_EQ(TdcConnectHybridPrinter(nullptr, record, Target().c_str(), 5000), 0);
    EXPECT_EQ(TdcDisconnectHybridPrinter(nullptr, record), 0);
    EXPECT_EQ(TdcDestroyHybridPrinter(record), 0);
    records_.clear();
    seen_.connection.clear();
  }
}

// A timed-out or busy buffer clear still leaves a usable printer.
TEST_F(HybridService, BufferClearTimeoutOrBusyCountsAsConnected) {
  // Codes 3 and 46 on the buffer clear still count as connected, unlike 255 and 10 in the failure
  // table, which give TDC_ERR_CONNECT.
  for (int code : {3, 46}) {
    SCOPED_TRACE(code);
    TdcPrinter_t* record = NewRecord();
    fake::PushResult("TdevHybridClearBufferSync", code);
    EXPECT_EQ(TdcConnectHybridPrinter(nullptr, record, Target().c_str(), 5000), 0);
    EXPECT_EQ(ReadPrinterState(record).mode, TDC_MODE_SERVICE);
    EXPECT_EQ(TdcDisconnectHybridPrinter(nullptr, record), 0);
  }
}

// None of the refusals reaches TdevConnectSync: a null record or target, a timeout of 999 or
// 300001 (while 5000 is accepted), or a Bluetooth target, which is TDC_ERR_TYPE_INVALID rather
// than TDC_ERR_PARAM.
TEST_F(HybridService, ConnectRefusals) {
  TdcPrinter_t* record = NewRecord();
  EXPECT_EQ(TdcConnectHybridPrinter(nullptr, nullptr, Target().c_str(), 5000), TDC_ERR_PARAM);
  EXPECT_EQ(TdcConnectHybridPrinter(nullptr, record, nullptr, 5000), TDC_ERR_PARAM);
  EXPECT_EQ(TdcConnectHybridPrinter(nullptr, record, Target().c_str(), 999), TDC_ERR_PARAM);
  EXPECT_EQ(TdcConnectHybridPrinter(nullptr, record, Target().c_str(), 300001), TDC_ERR_PARAM);
  const std::string bluetooth = "BT:00:11:22:33:44:55[h1]";
  EXPECT_EQ(TdcConnectHybridPrinter(nullptr, record, bluetooth.c_str(), 5000),
            TDC_ERR_TYPE_INVALID);
  EXPECT_EQ(fake::CallCount("TdevConnectSync"), 0);
  // kStoredDefault is accepted as a timeout; a second connect on the now connected record is
  // TDC_ERR_ILLEGAL.
  ASSERT_EQ(TdcConnectHybridPrinter(nullptr, record, Target().c_str(), kStoredDefault), 0);
  EXPECT_EQ(TdcConnectHybridPrinter(nullptr, record, Target().c_str(), 5000), TDC_ERR_ILLEGAL);
}

// The disconnect puts paper type, insertion mode, support and endorseApplied back to their
// defaults but keeps the inserted paper, as the connect does.
TEST_F(HybridService, DisconnectResetsThePaperStateAndReportsEventTwo) {
  TdcPrinter_t* record = Connected();
  TdcSetPaperType(record, TDC_PAPER_SLIP);
  TdcSetInsertedPaper(record, TDC_PAPER_SLIP);
  TdcSetInsertionMode(record, TDC_INSERTION_MICR_HELD);
  record->endorseApplied = 1;

  ASSERT_EQ(TdcDisconnectHybridPrinter(nullptr, record), 0);
  EXPECT_EQ(ReadPrinterState(record).Key(), nullptr);
  EXPECT_EQ(ReadPrinterState(record).mode, TDC_MODE_CLOSED);
  EXPECT_EQ(record->commands.ops, nullptr);
  EXPECT_EQ(TdcGetPaperType(record), TDC_PAPER_RECEIPT);
  EXPECT_EQ(TdcGetInsertionMode(record), TDC_INSERTION_NONE);
  EXPECT_EQ(TdcGetPaperSupport(record), kStoredNone);
  EXPECT_EQ(record->endorseApplied, 0);
  EXPECT_EQ(TdcGetInsertedPaper(record), TDC_PAPER_SLIP);
  EXPECT_EQ(fake::CallCount("TdevCloseDeviceSync"), 1);
  EXPECT_EQ(seen_.connection, std::vector<int32_t>{TDC_EVENT_DISCONNECTED});
  // A second disconnect is illegal on the closed record, and a null record is a parameter error.
  EXPECT_EQ(TdcDisconnectHybridPrinter(nullptr, record), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcDisconnectHybridPrinter(nullptr, nullptr), TDC_ERR_PARAM);
}

// A failed close leaves the mode, the learned support and the connection sink as they were; the
// retry succeeds because the scripted failure was used up.
TEST_F(HybridService, FailedCloseKeepsTheRecordConnected) {
  TdcPrinter_t* record = Connected();
  fake::PushResult("TdevCloseDeviceSync", 255);
  EXPECT_EQ(TdcDisconnectHybridPrinter(nullptr, record), TDC_ERR_FAILURE);
  EXPECT_EQ(ReadPrinterState(record).mode, TDC_MODE_SERVICE);
  EXPECT_NE(TdcGetPaperSupport(record), kStoredNone);
  EXPECT_TRUE(seen_.connection.empty());
  EXPECT_EQ(TdcDisconnectHybridPrinter(nullptr, record), 0);
}

// The host dropping clears the record's handles and tells the app.
TEST_F(HybridService, HostDropClosesTheRecord) {
  // The drop comes through the connection recorded in the state snapshot and leaves
  // TDC_MODE_LINK_ENDED, not TDC_MODE_CLOSED; operations are then illegal until a new connect.
  TdcPrinter_t* record = Connected();
  TdevConnection_t* connection = ReadPrinterState(record).connection;
  ASSERT_TRUE(fake::FireDisconnected(connection));
  EXPECT_EQ(ReadPrinterState(record).Key(), nullptr);
  EXPECT_EQ(ReadPrinterState(record).mode, TDC_MODE_LINK_ENDED);
  EXPECT_EQ(seen_.connection, std::vector<int32_t>{TDC_EVENT_DISCONNECTED});
  EXPECT_EQ(TdcWaitInsertion(nullptr, record, -2, -2), TDC_ERR_ILLEGAL);
  // A new connect works on the same record.
  EXPECT_EQ(TdcConnectHybridPrinter(nullptr, record, Target().c_str(), 5000), 0);
}

// ---- Status ---------------------------------------------------------------------------------

TEST_F(HybridService, StatusQueryBuildsTheHybridFieldsAndRefusesAQueryThatNeverRan) {
  // Each case scripts one status answer through PushStatus. The result record reuses buzzer for
  // insertion waiting, adapter for removal waiting and batteryLevel for slip paper.
  TdcPrinter_t* record = Connected();
  TdcSetPaperType(record, TDC_PAPER_VALIDATION);
  struct Case {
    const char* what;
    int result;
    uint32_t word;
    int32_t connection;
    int32_t insertionWaiting;
    int32_t removalWaiting;
    int32_t slipPaper;
  };
  // Validation is selected above, so the waiting case reports insertion waiting 1 where the idle
  // case reports 3. A failed query, an answer with no response and word 0 all give connection 0
  // and kStoredNone in the three fields.
  const Case cases[] = {
      {"idle", 0, 0x2, 1, 3, 1, 1},
      {"waiting for validation paper", 0, 0x2 | 0x10000, 1, 1, 1, 1},
      {"removal wait, slip empty", 0, 0x2 | 0x40000 | (1u << 28), 1, 3, 0, 0},
      {"no answer", 0, 0x1, 0, kStoredNone, kStoredNone, kStoredNone},
      {"query failed", 1, 0x2, 0, kStoredNone, kStoredNone, kStoredNone},
      // Word 0 comes only from a query that never started: not a printer that answered.
      {"never ran", 0, 0, 0, kStoredNone, kStoredNone, kStoredNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::PushStatus(c.result, c.word, 0);
    const TdcStatus_t status = TdcGetHybridPrinterStatus(nullptr, record);
    EXPECT_EQ(status.connection, c.connection);
    EXPECT_EQ(status.buzzer, c.insertionWaiting);
    EXPECT_EQ(status.adapter, c.removalWaiting);
    EXPECT_EQ(status.batteryLevel, c.slipPaper);
  }
  // A null record still returns a status, with connection 0.
  EXPECT_EQ(TdcGetHybridPrinterStatus(nullptr, nullptr).connection, 0);
}

// ---- Paper selection ------------------------------------------------------------------------

TEST_F(HybridService, SelectPaperTypeChecksUnitsAndTheServiceStatus) {
  // Every case starts from slip, so a refused selection is seen by the stored type staying kOld.
  constexpr int32_t kOld = TDC_PAPER_SLIP;
  struct Case {
    const char* what;
    uint8_t units[3];
    int32_t paperType;
    int statusResult;
    uint32_t word;
    int32_t insertionMode;
    int expected;
    int32_t stored;
  };
  // A missing unit returns 28 and keeps kOld. The same status word that refuses validation with
  // insertion mode 0 is accepted while a MICR operation is running.
  const Case cases[] = {
      {"slip on a ready printer", {1, 1, 1}, TDC_PAPER_SLIP, 0, 0x2, 0, 0, TDC_PAPER_SLIP},
      {"default", {1, 1, 1}, kStoredDefault, 0, 0x2, 0, 0, kStoredDefault},
      {"endorse without the unit", {0, 1, 1}, TDC_PAPER_ENDORSE, 0, 0x2, 0, 28, kOld},
      {"validation without the unit", {1, 0, 1}, TDC_PAPER_VALIDATION, 0, 0x2, 0, 28, kOld},
      {"validation while waiting for an insertion",
       {1, 1, 1},
       TDC_PAPER_VALIDATION,
       0,
       0x2 | 0x10000,
       0,
       TDC_ERR_ILLEGAL,
       kOld},
      {"insertion wait of a running MICR operation",
       {1, 1, 1},
       TDC_PAPER_VALIDATION,
       0,
       0x2 | 0x10000,
       TDC_INSERTION_MICR_RUNNING,
       0,
       TDC_PAPER_VALIDATION},
      {"removal wait", {1, 1, 1}, TDC_PAPER_RECEIPT, 0, 0x2 | 0x40000, 0, TDC_ERR_ILLEGAL, kOld},
      {"printer silent", {1, 1, 1}, TDC_PAPER_RECEIPT, 0, 0x1, 0, TDC_ERR_CONNECT, kOld},
      {"query failed", {1, 1, 1}, TDC_PAPER_RECEIPT, 1, 0x2, 0, TDC_ERR_ILLEGAL, kOld},
      {"query never ran", {1, 1, 1}, TDC_PAPER_RECEIPT, 0, 0, 0, TDC_ERR_ILLEGAL, kOld},
  };
  // A fresh fake per case, so the unit set and the scripted status apply to this case only.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    fake::SetSystemUnits(c.units[0], c.units[1], c.units[2]);
    TdcPrinter_t* record = Connected();
    TdcSetPaperType(record, kOld);
    TdcSetInsertionMode(record, c.insertionMode);
    // The status the selection's own query will see; the service status decides acceptance along
    // with the units and the insertion mode.
    fake::SetStatus(c.statusResult, c.word, 0);
    EXPECT_EQ(TdcSelectPaperType(nullptr, record, c.paperType), c.expected);
    EXPECT_EQ(TdcGetPaperType(record), c.stored);
    EXPECT_EQ(TdcDisconnectHybridPrinter(nullptr, record), 0);
  }
}

// On a record that never connected: null is a parameter error, out-of-range types (-1, 4 and -3)
// return 1, and a valid type is illegal. The stored type stays receipt throughout.
TEST_F(HybridService, SelectPaperTypeRefusals) {
  TdcPrinter_t* record = NewRecord();
  EXPECT_EQ(TdcSelectPaperType(nullptr, nullptr, 1), TDC_ERR_PARAM);
  for (int32_t bad : {-1, 4, -3}) EXPECT_EQ(TdcSelectPaperType(nullptr, record, bad), 1) << bad;
  EXPECT_EQ(TdcSelectPaperType(nullptr, record, 1), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcGetPaperType(record), TDC_PAPER_RECEIPT);
}

// ---- Operations ------------------------------------------------------------------------------

TEST_F(HybridService, WaitTimeAndTimeoutRules) {
  // Validation is selected, so it is the first argument of every request sent.
  TdcPrinter_t* record = Connected();
  TdcSetPaperType(record, TDC_PAPER_VALIDATION);
  struct Case {
    int32_t waitTime;
    int32_t timeout;
    int expected;
    int32_t sentWait;
    int32_t sentTimeout;
  };
  // -2 for both sends 500 and 15000. Wait 6400 and timeout 600000 are accepted, while 6401, -1,
  // 4999, 600001 and a timeout of -1 are refused with 1 and send nothing.
  const Case cases[] = {
      {-2, -2, 0, 500, 15000}, {0, 5000, 0, 0, 5000}, {6400, 600000, 0, 6400, 600000},
      {6401, 5000, 1, 0, 0},   {-1, 5000, 1, 0, 0},   {0, 4999, 1, 0, 0},
      {0, 600001, 1, 0, 0},    {0, -1, 1, 0, 0},
  };
  // Refused cases are checked by the request count not moving; accepted ones by the latest
  // request's arguments, ending with removal flag 0 because the insertion mode is none.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.waitTime) + " " + std::to_string(c.timeout));
    const int before = fake::CallCount("TdevHybridWaitInsertion");
    EXPECT_EQ(TdcWaitInsertion(nullptr, record, c.waitTime, c.timeout), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(fake::CallCount("TdevHybridWaitInsertion"), before);
      continue;
    }
    EXPECT_EQ(Ints("TdevHybridWaitInsertion"),
              (std::vector<int64_t>{TDC_PAPER_VALIDATION, c.sentWait, c.sentTimeout, 0}));
  }
}

// Each operation's request on the device service, with the removal flag of
// a held MICR document.
TEST_F(HybridService, OperationsSendTheirRequestsWithThePaperState) {
  // Endorse is paper type 2, and the held MICR document makes every request carry removal flag 1,
  // the last argument.
  TdcPrinter_t* record = Connected();
  TdcSetPaperType(record, TDC_PAPER_ENDORSE);
  TdcSetInsertionMode(record, TDC_INSERTION_MICR_HELD);

  EXPECT_EQ(TdcWaitInsertion(nullptr, record, 100, 5000), 0);
  // 100 and 5000 pass through unchanged.
  EXPECT_EQ(Ints("TdevHybridWaitInsertion"), (std::vector<int64_t>{2, 100, 5000, 1}));
  EXPECT_EQ(TdcEjectPaper(nullptr, record), 0);
  EXPECT_EQ(Ints("TdevHybridEjectPaper"), (std::vector<int64_t>{0, 1}));

  const uint8_t bytes[] = {0x1B, 0x40};
  // kStoredDefault for both options is accepted, and the command bytes reach the service
  // unchanged.
  EXPECT_EQ(TdcForceHybridPrinterCommand(nullptr, record, bytes, 2, kStoredDefault, kStoredDefault),
            0);
  const auto force = fake::Calls("TdevHybridForceCommand");
  ASSERT_EQ(force.size(), 1u);
  EXPECT_EQ(force[0].ints, (std::vector<int64_t>{2, 2, 1, 1, kStoredDefault}));
  EXPECT_EQ(force[0].bytes, std::vector<uint8_t>(bytes, bytes + 2));

  // The cancel follows the insertion mode: a MICR operation, a plain insertion, or neither.
  const struct {
    int32_t insertionMode;
    int expected;
    const char* request;
  } cancels[] = {
      {TDC_INSERTION_MICR_HELD, 0, "TdevHybridCancelMicr"},
      {TDC_INSERTION_MICR_RUNNING, 0, "TdevHybridCancelMicr"},
      {TDC_INSERTION_NONE, 0, "TdevHybridCancelInsertion"},
      {7, TDC_ERR_ILLEGAL, nullptr},
  };
  // Counts are taken before and after each cancel, so exactly one request, or none, must be added,
  // and it must be the latest call.
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.insertionMode);
    const int micr = fake::CallCount("TdevHybridCancelMicr");
    const int plain = fake::CallCount("TdevHybridCancelInsertion");
    TdcSetInsertionMode(record, c.insertionMode);
    EXPECT_EQ(TdcCancelInsertion(nullptr, record), c.expected);
    const int micrAfter = fake::CallCount("TdevHybridCancelMicr");
    const int plainAfter = fake::CallCount("TdevHybridCancelInsertion");
    EXPECT_EQ(micrAfter - micr + plainAfter - plain, c.request != nullptr ? 1 : 0);
    if (c.request != nullptr) {
      EXPECT_EQ(fake::CallNames().back(), c.request);
    }
  }
  // The plain cancel sends only the selected paper type, endorse.
  EXPECT_EQ(Ints("TdevHybridCancelInsertion"), std::vector<int64_t>{2});
}

// A record that never connected refuses every operation as illegal; a null record is a parameter
// error.
TEST_F(HybridService, OperationRefusals) {
  TdcPrinter_t* closed = NewRecord();
  const uint8_t bytes[] = {0x10};
  // Not connected.
  EXPECT_EQ(TdcWaitInsertion(nullptr, closed, -2, -2), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcSendHybridPrinterData(nullptr, closed, -2, -2), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcCancelInsertion(nullptr, closed), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcEjectPaper(nullptr, closed), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcReadMicrData(nullptr, closed, 0, -2, -2), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcCleanMicrReader(nullptr, closed, -2, -2), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcForceHybridPrinterCommand(nullptr, closed, bytes, 1, 1, -2), TDC_ERR_ILLEGAL);
  // Null record.
  EXPECT_EQ(TdcWaitInsertion(nullptr, nullptr, -2, -2), TDC_ERR_PARAM);
  EXPECT_EQ(TdcCancelInsertion(nullptr, nullptr), TDC_ERR_PARAM);
  EXPECT_EQ(TdcEjectPaper(nullptr, nullptr), TDC_ERR_PARAM);
  EXPECT_EQ(TdcSendHybridPrinterData(nullptr, nullptr, 1, -2), TDC_ERR_PARAM);

  TdcPrinter_t* record = Connected();
  // Values outside their tables, bytes and timeouts.
  EXPECT_EQ(TdcSendHybridPrinterData(nullptr, record, 2, -2), TDC_ERR_PARAM);
  EXPECT_EQ(TdcSendHybridPrinterData(nullptr, record, 1, 4999), TDC_ERR_PARAM);
  EXPECT_EQ(TdcReadMicrData(nullptr, record, 2, -2, -2), TDC_ERR_PARAM);
  // Null bytes, a zero length, an option of 3 and a timeout of 600001 are refused; a timeout of 0
  // is accepted.
  EXPECT_EQ(TdcForceHybridPrinterCommand(nullptr, record, nullptr, 1, 1, -2), TDC_ERR_PARAM);
  EXPECT_EQ(TdcForceHybridPrinterCommand(nullptr, record, bytes, 0, 1, -2), TDC_ERR_PARAM);
  EXPECT_EQ(TdcForceHybridPrinterCommand(nullptr, record, bytes, 1, 3, -2), TDC_ERR_PARAM);
  EXPECT_EQ(TdcForceHybridPrinterCommand(nullptr, record, bytes, 1, 1, 600001), TDC_ERR_PARAM);
  EXPECT_EQ(TdcForceHybridPrinterCommand(nullptr, record, bytes, 1, 1, 0), 0);
  // The service's own refusals come back translated.
  fake::PushResult("TdevHybridEjectPaper", 9);
  EXPECT_EQ(TdcEjectPaper(nullptr, record), TDC_ERR_CONNECT);
}

// A MICR request sets the insertion mode to running when accepted and restores the mode it had
// when refused. Without a MICR unit it returns 28, sends nothing and leaves the mode alone.
TEST_F(HybridService, MicrOperationsNeedTheUnitAndRestoreTheModeOnFailure) {
  struct Case {
    const char* what;
    bool read;
    uint8_t micrUnit;
    int scripted;
    int32_t before;
    int expected;
    int32_t after;
  };
  // Read refused with 5 gives TDC_ERR_ILLEGAL; cleaning refused with 3 gives TDC_ERR_TIMEOUT.
  const Case cases[] = {
      {"read", true, 1, 0, TDC_INSERTION_NONE, 0, TDC_INSERTION_MICR_RUNNING},
      {"cleaning", false, 1, 0, TDC_INSERTION_MICR_HELD, 0, TDC_INSERTION_MICR_RUNNING},
      {"read refused", true, 1, 5, TDC_INSERTION_MICR_HELD, TDC_ERR_ILLEGAL,
       TDC_INSERTION_MICR_HELD},
      {"cleaning refused", false, 1, 3, TDC_INSERTION_NONE, TDC_ERR_TIMEOUT, TDC_INSERTION_NONE},
      {"read without a MICR unit", true, 0, 0, TDC_INSERTION_NONE, 28, TDC_INSERTION_NONE},
      {"cleaning without a MICR unit", false, 0, 0, TDC_INSERTION_MICR_HELD, 28,
       TDC_INSERTION_MICR_HELD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    fake::SetSystemUnits(1, 1, c.micrUnit);
    TdcPrinter_t* record = Connected();
    TdcSetInsertionMode(record, c.before);
    // Each case uses one of the two requests, so counts and arguments are checked against that one
    // only.
    const char* request = c.read ? "TdevHybridReadMicrData" : "TdevHybridCleanMicrReader";
    if (c.scripted != 0) fake::PushResult(request, c.scripted);
    const int result = c.read ? TdcReadMicrData(nullptr, record, 1, -2, 20000)
                              : TdcCleanMicrReader(nullptr, record, 3000, -2);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(TdcGetInsertionMode(record), c.after);
    if (c.micrUnit == 0) {
      EXPECT_EQ(fake::CallCount(request), 0);
    } else {
      // The removal flag is 1 only when the mode before was held. For the "cleaning" case the
      // request is {3000, 15000, 1}: 3000 passes through, and -2 becomes 15000.
      const int64_t removal = c.before == TDC_INSERTION_MICR_HELD ? 1 : 0;
      const std::vector<int64_t> sent = c.read ? std::vector<int64_t>{1, 500, 20000, removal}
                                               : std::vector<int64_t>{3000, 15000, removal};
      EXPECT_EQ(Ints(request), sent);
    }
    EXPECT_EQ(TdcDisconnectHybridPrinter(nullptr, record), 0);
  }
}

// ---- Send and the paper switch --------------------------------------------------------------

TEST_F(HybridService, SendSwitchesPaperOnlyWhenTheSelectedSideIsNotInPlace) {
  // Slip is selected and a slip is already inserted, so the first send needs no insertion wait.
  TdcPrinter_t* record = Connected();
  // Slip selected and a slip inserted: printed as it is.
  TdcSetPaperType(record, TDC_PAPER_SLIP);
  TdcSetInsertedPaper(record, TDC_PAPER_SLIP);
  ASSERT_EQ(TdcSendHybridPrinterData(nullptr, record, 0, -2), 0);
  EXPECT_EQ(fake::CallCount("TdevHybridWaitInsertionSync"), 0);
  // Paper type 1, and the default timeout becomes 15000.
  EXPECT_EQ(Ints("TdevHybridSendData"), (std::vector<int64_t>{1, 15000, 0, 0, 0}));

  // Endorse after the slip insertion: one switch, then none.
  TdcSetPaperType(record, TDC_PAPER_ENDORSE);
  // Endorse selected with a slip inserted needs a switch; the 6000 ms timeout is used for both the
  // switch wait and the send.
  ASSERT_EQ(TdcSendHybridPrinterData(nullptr, record, kStoredDefault, 6000), 0);
  // Required order: selecting flag on, synchronous insertion wait, selecting flag off, then the
  // data.
  const std::vector<std::string> expected = {"TdevHybridSetSelectingPaper",
                                             "TdevHybridWaitInsertionSync",
                                             "TdevHybridSetSelectingPaper", "TdevHybridSendData"};
  // Keeps only hybrid requests, dropping the callback and reply setups and the buffer clear from
  // the connect, so the tail holds just this send's steps.
  std::vector<std::string> names;
  for (const auto& name : fake::CallNames()) {
    if (name.rfind("TdevHybrid", 0) == 0 && name.find("Callback") == std::string::npos &&
        name.find("Reply") == std::string::npos && name != "TdevHybridClearBufferSync") {
      names.push_back(name);
    }
  }
  // At least the first send's data request plus the four steps of this one.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()), expected);
  const auto selecting = fake::Calls("TdevHybridSetSelectingPaper");
  EXPECT_EQ(selecting[0].ints, std::vector<int64_t>{1});
  EXPECT_EQ(selecting[1].ints, std::vector<int64_t>{0});
  EXPECT_EQ(Ints("TdevHybridWaitInsertionSync"), (std::vector<int64_t>{2, 0, 6000}));
  EXPECT_EQ(Ints("TdevHybridSendData"), (std::vector<int64_t>{2, 6000, 1, 0, 0}));
  // After the switch the endorse side is marked applied, the slip mark is cleared, and the
  // inserted paper becomes endorse.
  EXPECT_EQ(record->endorseApplied, 1);
  EXPECT_EQ(record->slipApplied, 0);
  EXPECT_EQ(TdcGetInsertedPaper(record), TDC_PAPER_ENDORSE);

  // A third send on the same side adds a data request but no second switch wait.
  ASSERT_EQ(TdcSendHybridPrinterData(nullptr, record, 1, -2), 0);
  EXPECT_EQ(fake::CallCount("TdevHybridWaitInsertionSync"), 1);
  EXPECT_EQ(fake::CallCount("TdevHybridSendData"), 3);
  // The command list stays; the document is emptied after each send.
  EXPECT_NE(record->commands.commandList.head, nullptr);
  EXPECT_TRUE(fake::Document(ReadPrinterState(record).Key()).empty());
}

// The flag is 1 only when the selected side is slip or endorse, the other of those two is
// inserted, and the selected side is not yet applied; a held document (mode 2) also sets it unless
// that side is applied.
TEST_F(HybridService, PaperSwitchFlagTable) {
  TdcPrinter_t* record = NewRecord();
  struct Case {
    int32_t selected;
    int32_t inserted;
    int32_t insertionMode;
    int32_t slipApplied;
    int32_t endorseApplied;
    uint8_t flag;
  };
  // Receipt (0) and validation (3) never switch, whether selected or inserted.
  const Case cases[] = {
      {1, 1, 0, 0, 0, 0},  // the same paper is in
      {1, 0, 0, 0, 0, 0},  // nothing inserted
      {0, 1, 0, 0, 0, 0},  // receipt
      {3, 1, 0, 0, 0, 0},  // validation never switches
      {2, 3, 0, 0, 0, 0},  // inserted validation
      {2, 1, 0, 0, 0, 1},  // endorse after a slip
      {2, 1, 0, 0, 1, 0},  // endorse side already applied
      {1, 2, 0, 0, 0, 1},  // slip after an endorse
      {1, 2, 0, 1, 0, 0},  // slip side already applied
      {1, 1, 2, 0, 0, 1},  // a held MICR document: the side is switched in any case
      {1, 0, 2, 1, 0, 0}, {0, 0, 2, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.selected << c.inserted << c.insertionMode
                                      << c.slipApplied << c.endorseApplied);
    // All five inputs are set on every pass, so no case inherits state from the one before.
    TdcSetPaperType(record, c.selected);
    TdcSetInsertedPaper(record, c.inserted);
    TdcSetInsertionMode(record, c.insertionMode);
    record->slipApplied = c.slipApplied;
    record->endorseApplied = c.endorseApplied;
    // Preset to 7 so a flag that was never written fails the check.
    uint8_t flag = 7;
    EXPECT_EQ(TdcGetPaperSwitchFlag(record, &flag), 0);
    EXPECT_EQ(flag, c.flag);
  }
  EXPECT_EQ(TdcGetPaperSwitchFlag(record, nullptr), TDC_ERR_PARAM);
  EXPECT_EQ(TdcGetPaperSwitchFlag(nullptr, nullptr), TDC_ERR_PARAM);
}

// A switch the service could not make sends nothing and answers 0; the app
// hears it through the result callback, as it would from the print engine.
TEST_F(HybridService, FailedPaperSwitchSendsNothingAndReportsTheSend) {
  // Endorse selected over an inserted slip forces a switch, whose synchronous wait is scripted to
  // fail with 3.
  TdcPrinter_t* record = Connected();
  TdcSetPaperType(record, TDC_PAPER_ENDORSE);
  TdcSetInsertedPaper(record, TDC_PAPER_SLIP);
  fake::PushResult("TdevHybridWaitInsertionSync", 3);
  // The send still returns 0 and sends no data; the failure reaches the app only as a result
  // callback.
  EXPECT_EQ(TdcSendHybridPrinterData(nullptr, record, 1, -2), 0);
  EXPECT_EQ(fake::CallCount("TdevHybridSendData"), 0);
  // The selecting flag is not left on.
  EXPECT_EQ(fake::Calls("TdevHybridSetSelectingPaper").back().ints, std::vector<int64_t>{0});
  EXPECT_TRUE(fake::Document(ReadPrinterState(record).Key()).empty());
  // No side is marked and the inserted paper stays slip, so the next send tries the switch again.
  EXPECT_EQ(record->endorseApplied, 0);
  EXPECT_EQ(TdcGetInsertedPaper(record), TDC_PAPER_SLIP);
  const auto results = seen_.Results();
  // The connect produced no result, so this failed send is the only one, reported as
  // TDC_CB_TIMEOUT.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].method, TDC_METHOD_SEND_DATA);
  EXPECT_EQ(results[0].code, TDC_CB_TIMEOUT);
}

// Service code 1 on the data request gives TDC_ERR_ILLEGAL and code 9 gives TDC_ERR_CONNECT; the
// document is emptied after a failed send too.
TEST_F(HybridService, SendFailures) {
  TdcPrinter_t* record = Connected();
  // The service refusing the document's parameters is an illegal state here.
  fake::PushResult("TdevHybridSendData", 1);
  EXPECT_EQ(TdcSendHybridPrinterData(nullptr, record, 1, -2), TDC_ERR_ILLEGAL);
  fake::PushResult("TdevHybridSendData", 9);
  EXPECT_EQ(TdcSendHybridPrinterData(nullptr, record, 1, -2), TDC_ERR_CONNECT);
  EXPECT_TRUE(fake::Document(ReadPrinterState(record).Key()).empty());
  // An empty list sends nothing.
  TdcClearPrinterCommands(&record->commands.commandList);
  // With the command list cleared the send is illegal before any request: the data count stays 2
  // from the two scripted failures.
  EXPECT_EQ(TdcSendHybridPrinterData(nullptr, record, 1, -2), TDC_ERR_ILLEGAL);
  EXPECT_EQ(fake::CallCount("TdevHybridSendData"), 2);
}

// ---- Results and events ------------------------------------------------------------------------

TEST_F(HybridService, ResultNotifierUpdatesThePaperStateAndRenamesMicrCodes) {
  // The service's operation and code, with the paper state before and after. Operation 9 is not
  // known and is reported as method 1; code 999 is reported as 1.
  struct Case {
    const char* what;
    int32_t operation;
    int32_t code;  // the service's
    int32_t paperType;
    int32_t insertedBefore;
    int32_t modeBefore;
    int32_t method;
    int32_t reported;
    int32_t insertedAfter;
    int32_t modeAfter;
    int32_t appliedAfter;  // slipApplied
  };
  // Success of the insertion records the selected paper as inserted. Success of a cancel, eject or
  // cleaning clears inserted paper, mode and slipApplied. Success of a read sets the held mode and
  // leaves the inserted paper as it was.
  const Case cases[] = {
      {"insertion done", 0, 0, 1, 0, 0, 0, 0, 1, 0, 1},
      {"print done", 1, 0, 1, 1, 0, 1, 0, 1, 0, 1},
      {"cancel done resets", 2, 0, 1, 1, 2, 2, 0, 0, 0, 0},
      {"eject done resets", 3, 0, 1, 1, 2, 3, 0, 0, 0, 0},
      {"read done holds the document", 4, 0, 1, 0, 1, 4, 0, 0, 2, 1},
      {"cleaning done resets", 5, 0, 1, 1, 1, 5, 0, 0, 0, 0},
      // No reset on errors from the service.
      {"print timeout", 1, 3, 1, 1, 2, 1, 1, 1, 2, 1},
      {"read: system error", 4, 19, 1, 0, 1, 4, 19, 0, 0, 1},
      {"read: no MICR data", 4, 33, 1, 0, 1, 4, 21, 0, 0, 1},
      {"cleaning: system error keeps its name", 5, 19, 1, 0, 1, 5, 9, 0, 0, 1},
      {"read: wait insertion while running", 4, 43, 1, 0, 1, 4, 29, 0, 1, 1},
      {"read: wait insertion while held", 4, 43, 1, 0, 2, 4, 29, 0, 0, 1},
      {"read: inserted, none recorded", 4, 44, 1, 0, 1, 4, 31, 0, 2, 1},
      {"read: inserted, one recorded", 4, 44, 1, 1, 1, 4, 31, 1, 0, 1},
      {"unknown operation", 9, 0, 1, 0, 0, 1, 0, 0, 0, 1},
      {"unknown code", 0, 999, 1, 0, 0, 0, 1, 0, 0, 1},
  };
  // One record and one handle serve all cases; each case presets its own state.
  TdcPrinter_t* record = Connected();
  TdevPrinterHandle_t* handle = Handle(record);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TdcSetPaperType(record, c.paperType);
    TdcSetInsertedPaper(record, c.insertedBefore);
    TdcSetInsertionMode(record, c.modeBefore);
    // Set to 1 every time, so a reset shows as 0 and a kept state as 1.
    record->slipApplied = 1;
    const size_t before = seen_.Results().size();
    // The data string is passed back unchanged in every case, whatever the code.
    ASSERT_TRUE(fake::FireHybridResult(handle, 1, c.code, 0x2, c.operation, "T123"));
    const auto results = seen_.Results();
    ASSERT_EQ(results.size(), before + 1);
    EXPECT_EQ(results.back().method, c.method);
    EXPECT_EQ(results.back().code, c.reported);
    EXPECT_EQ(results.back().data, std::optional<std::string>("T123"));
    EXPECT_EQ(TdcGetInsertedPaper(record), c.insertedAfter);
    EXPECT_EQ(TdcGetInsertionMode(record), c.modeAfter);
    EXPECT_EQ(record->slipApplied, c.appliedAfter);
  }
}

// The first result carries a status word with bits set and null data; the second carries word 0.
TEST_F(HybridService, ResultCarriesTheStatusAndNullData) {
  TdcPrinter_t* record = Connected();
  TdcSetPaperType(record, TDC_PAPER_SLIP);
  ASSERT_TRUE(fake::FireHybridResult(Handle(record), 1, 0, 0x2 | 0x10000 | 0x40000, 1, nullptr));
  ASSERT_TRUE(fake::FireHybridResult(Handle(record), 1, 0, 0, 1, nullptr));
  const auto results = seen_.Results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].data.has_value());
  EXPECT_EQ(results[0].status.connection, 1);
  EXPECT_EQ(results[0].status.online, 1);
  // Slip is selected, so the insertion wait shows in buzzer as 0.
  EXPECT_EQ(results[0].status.buzzer, 0);  // waiting for slip paper
  EXPECT_EQ(results[0].status.adapter, 0);
  EXPECT_EQ(results[0].status.batteryLevel, 1);
  // No bits at all: the printer answered, nothing else is known.
  EXPECT_EQ(results[1].status.connection, 1);
  EXPECT_EQ(results[1].status.online, kStoredNone);
  EXPECT_EQ(results[1].status.buzzer, kStoredNone);
}

// The app may start the next operation from a result: the operation mutex is
// free, so it runs at once on the notifier's thread.
TEST_F(HybridService, ResultCallbackMayStartTheNextOperation) {
  // The result slot is replaced directly, without BindSink, so the lambda receives the record
  // itself as its first argument.
  TdcPrinter_t* record = Connected();
  TdcSetPaperType(record, TDC_PAPER_SLIP);
  // Static because the lambda must capture nothing to fit the callback field; reset on each run.
  static int nested;
  nested = -1;
  record->events.hybridReceive = [](void* self, int32_t, int32_t, const char*, TdcStatus_t*) {
    nested = TdcWaitInsertion(nullptr, static_cast<TdcPrinter_t*>(self), -2, -2);
  };
  // Operation 3 is the eject; its success result starts an insertion wait from inside the
  // callback.
  ASSERT_TRUE(fake::FireHybridResult(Handle(record), 1, 0, 0x2, 3, nullptr));
  EXPECT_EQ(nested, 0);
  const auto waits = fake::Calls("TdevHybridWaitInsertion");
  ASSERT_EQ(waits.size(), 1u);
  // The nested wait was sent on the thread that ran the notifier.
  EXPECT_EQ(waits[0].thread, fake::LastNotifierThread());
}

// Without a result callback the notifier changes nothing.
TEST_F(HybridService, ResultWithoutCallbackLeavesThePaperState) {
  // Without a callback, an insertion-done result with slip selected leaves the inserted paper at
  // 0, where a bound callback would record slip.
  TdcPrinter_t* record = Connected();
  record->events.hybridReceive = nullptr;
  TdcSetPaperType(record, TDC_PAPER_SLIP);
  ASSERT_TRUE(fake::FireHybridResult(Handle(record), 1, 0, 0x2, 0, nullptr));
  EXPECT_EQ(TdcGetInsertedPaper(record), 0);
}

TEST_F(HybridService, StatusEventsMapSlotsAndTheInsertionWaitFollowsThePaperState) {
  TdcPrinter_t* record = Connected();
  TdevPrinterHandle_t* handle = Handle(record);
  // Slots 0 to 9 keep their numbers, and slots 11 to 15 become events 15 to 19; slot 10 is tested
  // separately below.
  for (int slot = 0; slot <= 9; ++slot) ASSERT_TRUE(fake::FireHybridStatusEvent(handle, slot));
  for (int slot = 11; slot <= 15; ++slot) ASSERT_TRUE(fake::FireHybridStatusEvent(handle, slot));
  EXPECT_EQ(seen_.Events(),
            (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 18, 19}));

  struct Case {
    int32_t paperType;
    int32_t insertionMode;
    std::optional<int32_t> event;
  };
  // For slot 10, a running MICR operation (mode 1) gives 14 for any paper; otherwise slip or
  // endorse gives 12 and validation 13, while receipt or the default type reports nothing.
  const Case cases[] = {
      {TDC_PAPER_SLIP, 0, 12},           {TDC_PAPER_ENDORSE, 2, 12},
      {TDC_PAPER_VALIDATION, 0, 13},     {TDC_PAPER_RECEIPT, 1, 14},
      {TDC_PAPER_VALIDATION, 1, 14},     {TDC_PAPER_RECEIPT, 0, std::nullopt},
      {kStoredDefault, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.paperType << " " << c.insertionMode);
    TdcSetPaperType(record, c.paperType);
    TdcSetInsertionMode(record, c.insertionMode);
    // Only the growth since this case counts, since seen_ collects events across the whole test.
    const size_t before = seen_.Events().size();
    ASSERT_TRUE(fake::FireHybridStatusEvent(handle, 10));
    const auto events = seen_.Events();
    if (c.event) {
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back(), *c.event);
    } else {
      EXPECT_EQ(events.size(), before);
    }
  }
}

// A handle of no hybrid record (closed, or another module's) reaches nobody.
TEST_F(HybridService, NotifiersIgnoreUnknownHandles) {
  // The address of a local int is no record's handle, and null arguments must be tolerated;
  // neither kind of call may reach the connected record's sinks.
  TdcPrinter_t* record = Connected();
  int other = 0;
  auto* stranger = reinterpret_cast<TdevPrinterHandle_t*>(&other);
  TdcHybridServiceEventOnline(stranger, "h", "d");
  TdcOnHybridServiceResult(stranger, "h", "d", 1, 0, 0x2, 0, nullptr);
  TdcHybridServiceEventOnline(nullptr, nullptr, nullptr);
  TdcOnHybridServiceResult(nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr);
  EXPECT_TRUE(seen_.Events().empty());
  EXPECT_TRUE(seen_.Results().empty());
  EXPECT_NE(record, nullptr);
}

// ---- Backend-free parts ---------------------------------------------------------------------

TEST(HybridRecord, CreateAccessorsAndDestroy) {
  // A null out pointer is refused; the first argument is stored as modelLang, and the interval
  // starts at 3000.
  EXPECT_EQ(TdcCreateHybridPrinter(0, nullptr), TDC_ERR_PARAM);
  TdcPrinter_t* record = nullptr;
  ASSERT_EQ(TdcCreateHybridPrinter(4, &record), 0);
  EXPECT_EQ(record->settings->series, kStoredNone);
  EXPECT_EQ(record->settings->modelLang, 4);
  EXPECT_EQ(record->settings->portType, kStoredNone);
  EXPECT_EQ(record->interval, 3000);
  EXPECT_EQ(TdcGetPaperSupport(record), kStoredNone);
  EXPECT_EQ(TdcGetPaperType(record), 0);
  EXPECT_EQ(TdcGetInsertionMode(record), 0);
  EXPECT_EQ(TdcGetInsertedPaper(record), 0);

  // Endorse, validation and MICR give bits 1, 2 and 4; any nonzero count sets its bit, as
  // validation 7 gives 2.
  const struct {
    uint8_t endorse, validation, micr;
    int32_t bits;
  } supports[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 7, 0, 2}, {0, 0, 1, 4}, {1, 1, 1, 7}};
  for (const auto& s : supports) {
    EXPECT_EQ(TdcSetPaperSupport(record, s.endorse, s.validation, s.micr), 0);
    EXPECT_EQ(TdcGetPaperSupport(record), s.bits);
  }
  // Setters and getters store and return values as given, with no range check on this path.
  EXPECT_EQ(TdcSetPaperType(record, 3), 0);
  EXPECT_EQ(TdcGetPaperType(record), 3);
  EXPECT_EQ(TdcSetInsertedPaper(record, 2), 0);
  EXPECT_EQ(TdcGetInsertedPaper(record), 2);
  EXPECT_EQ(TdcSetInsertionMode(record, 1), 0);
  EXPECT_EQ(TdcGetInsertionMode(record), 1);

  EXPECT_EQ(TdcSetPaperType(nullptr, 1), TDC_ERR_PARAM);
  EXPECT_EQ(TdcSetInsertedPaper(nullptr, 1), TDC_ERR_PARAM);
  EXPECT_EQ(TdcSetInsertionMode(nullptr, 1), TDC_ERR_PARAM);
  EXPECT_EQ(TdcSetPaperSupport(nullptr, 1, 1, 1), TDC_ERR_PARAM);
  // Getters on a null record return 1.
  EXPECT_EQ(TdcGetPaperType(nullptr), 1);
  EXPECT_EQ(TdcGetInsertedPaper(nullptr), 1);
  EXPECT_EQ(TdcGetInsertionMode(nullptr), 1);
  EXPECT_EQ(TdcGetPaperSupport(nullptr), 1);
  EXPECT_EQ(TdcQueryPaperSupport(nullptr, nullptr), TDC_ERR_PARAM);
  // Not on the direct backend.
  EXPECT_EQ(TdcQueryPaperSupport(nullptr, record), TDC_ERR_ILLEGAL);

  // A null record is a parameter error.
  EXPECT_EQ(TdcDestroyHybridPrinter(nullptr), TDC_ERR_PARAM);
  EXPECT_EQ(TdcDestroyHybridPrinter(record), 0);
}

// Maps the print engine's code and flags to a callback code. Code 0 gives 0 whatever the flags,
// and codes not in the table, such as 1, 10, 25 and -1, give 255.
TEST(HybridRecord, CompletionCodesOfThePrintEngine) {
  struct Case {
    int32_t code;
    uint32_t flags;
    int32_t expected;
  };
  // For code 9 the pairs give a precedence: 0x40 over 0x1, 0x1 over 0x2000, then 0x2000, 0x800,
  // 0x400, 0x20, 0x40000 and 0x4000 in turn. For example {9, 0x2000 | 0x800} gives 8, the 0x2000
  // code alone.
  const Case cases[] = {
      {0, 0xFFFFFFFF, 0},
      {3, 0, 10},
      {4, 0, 1},
      {6, 0, 30},
      {9, 0x40 | 0x1, 255},
      {9, 0x200, 255},
      {9, 0x1 | 0x2000, 10},
      {9, 0x2000 | 0x800, 8},
      {9, 0x800 | 0x400, 5},
      {9, 0x400 | 0x20, 6},
      {9, 0x20 | 0x40000, 4},
      {9, 0x40000 | 0x4000, 7},
      {9, 0x4000, 3},
      {9, 0x8, 10},
      {11, 0, 18},
      {16, 0, 23},
      {22, 0, 29},
      {23, 0, 31},
      {24, 0, 32},
      {1, 0, 255},
      {10, 0, 255},
      {25, 0, 255},
      {-1, 0, 255},
  };
  for (const auto& c : cases) {
    // Preset to -99 so an unwritten result fails.
    int32_t out = -99;
    EXPECT_EQ(TdcGetHybridResultCode(c.code, c.flags, &out), 0);
    EXPECT_EQ(out, c.expected) << c.code << " " << std::hex << c.flags;
  }
  EXPECT_EQ(TdcGetHybridResultCode(0, 0, nullptr), TDC_ERR_PARAM);
}

// Builds status records from a word without any connection, once as the print engine's word and
// once as the service's. Paper type and insertion mode come from the record.
TEST(HybridRecord, StatusRecordsFromBothBackends) {
  TdcPrinter_t* record = nullptr;
  ASSERT_EQ(TdcCreateHybridPrinter(0, &record), 0);
  struct Case {
    const char* what;
    bool service;
    uint32_t word;
    int32_t paperType;
    int32_t insertionMode;
    TdcStatus_t expected;
  };
  // Shorthand for fields that must stay unknown.
  constexpr int32_t N = kStoredNone;
  // Word 0 means an idle engine but, on the service path, only that the printer answered. Word 0x1
  // gives connection 0 and every other field unknown on both paths.
  const Case cases[] = {
      {"engine idle, drawer bit clear", false, 0, 1, 0, {1, 1, 0, 0, 0, 0, 0, 1, 0, N, 3, 1, 1}},
      {"engine offline, slip wait, removal, slip empty",
       false,
       0x8 | 0x4 | 0x20000 | 0x80000 | 0x80000000u,
       2,
       0,
       {1, 0, 0, 0, 0, 0, 0, 0, 0, N, 0, 0, 0}},
      {"engine validation wait", false, 0x20000, 3, 0, {1, 1, 0, 0, 0, 0, 0, 1, 0, N, 1, 1, 1}},
      {"engine MICR wait", false, 0x20000, 3, 1, {1, 1, 0, 0, 0, 0, 0, 1, 0, N, 2, 1, 1}},
      {"engine wait for receipt", false, 0x20000, 0, 0, {1, 1, 0, 0, 0, 0, 0, 1, 0, N, N, 1, 1}},
      {"engine paper end, no battery-overheat case",
       false,
       0x40000 | (1u << 30),
       0,
       0,
       {1, 1, 0, 2, 0, 0, 0, 1, 0, N, 3, 1, 1}},
      {"engine no answer", false, 0x1, 0, 0, {0, N, N, N, N, N, N, N, N, N, N, N, N}},
      {"service ok", true, 0x2 | 0x4, 1, 0, {1, 1, 0, 0, 0, 0, 0, 0, 0, N, 3, 1, 1}},
      {"service near end, slip wait, removal, slip empty",
       true,
       0x2 | 0x20000 | 0x10000 | 0x40000 | (1u << 28),
       1,
       0,
       {1, 1, 0, 1, 0, 0, 0, 1, 0, N, 0, 0, 0}},
      {"service paper end", true, 0x80000, 3, 0, {1, 1, 0, 2, 0, 0, 0, 1, 0, N, 3, 1, 1}},
      {"service no answer", true, 0x1, 0, 0, {0, N, N, N, N, N, N, N, N, N, N, N, N}},
      {"service no bits", true, 0, 0, 0, {1, N, N, N, N, N, N, N, N, N, N, N, N}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TdcSetPaperType(record, c.paperType);
    TdcSetInsertionMode(record, c.insertionMode);
    const TdcStatus_t status = c.service ? TdcMakeHybridServiceStatus(record, c.word)
                                         : TdcMakeHybridStatus(record, c.word);
    // Walks the 13 fields as a run of int32_t starting at connection, in the order of the expected
    // initializers.
    const int32_t* got = &status.connection;
    const int32_t* want = &c.expected.connection;
    for (int field = 0; field < 13; ++field) EXPECT_EQ(got[field], want[field]) << field;
  }
  EXPECT_EQ(TdcDestroyHybridPrinter(record), 0);
}

// The direct result path without a printer: a record whose handle is a
// stand-in pointer gets the engine's completions as the job-wait thread
// would deliver them.
class HybridDirectResult : public ::testing::Test {
 protected:
  // The record's direct state points at standIn_, so notifier calls given Handle() find this
  // record while no printer or engine runs.
  void SetUp() override {
    ASSERT_EQ(TdcCreateHybridPrinter(0, &record_), 0);
    TdcRegisterHybridPrinter(record_);
    BindSink(record_->events.hybridReceive, &OnResult, &seen_);
    BindSink(record_->events.status, &OnStatus, &seen_);
    WritePrinterState(record_, PrinterStateCopy::Direct(Handle(), nullptr));
  }
  // The direct state is cleared before the record is destroyed.
  void TearDown() override {
    ClearPrinterState(record_);
    EXPECT_EQ(TdcDestroyHybridPrinter(record_), 0);
  }
  PrintHandle_t* Handle() { return reinterpret_cast<PrintHandle_t*>(&standIn_); }

  int standIn_ = 0;
  TdcPrinter_t* record_ = nullptr;
  Seen seen_;
};

// Unlike the service path, an error here resets the paper state, except for an eject error, a
// canceled print (11 as 18), a port error (3 as 10) and the read and cleaning codes listed here.
TEST_F(HybridDirectResult, ErrorsResetThePaperStateExceptForEjectAndHeldCodes) {
  struct Case {
    const char* what;
    int32_t method;
    int32_t engineCode;
    uint32_t flags;
    int32_t reported;
    bool reset;
    int32_t insertedAfter;  // when not reset
    int32_t modeAfter;
  };
  // With endorse selected, insertion success records 2 and keeps the running mode, and read
  // success holds the document. A read with engine code 9 and flag 0x8 reports 10, unlike the
  // service path's renaming.
  const Case cases[] = {
      {"insertion done records the paper", 0, 0, 0, 0, false, 2, 1},
      {"insertion timeout resets", 0, 4, 0, 1, true, 0, 0},
      {"print failure resets", 1, 9, 0x20, 4, true, 0, 0},
      {"print canceled keeps", 1, 11, 0, 18, false, 1, 1},
      {"print port error keeps", 1, 3, 0, 10, false, 1, 1},
      {"eject error keeps the state", 3, 4, 0, 1, false, 1, 1},
      {"eject done resets", 3, 0, 0, 0, true, 0, 0},
      {"read done holds", 4, 0, 0, 0, false, 1, 2},
      {"read: wait insertion while running keeps the mode", 4, 22, 0, 29, false, 1, 1},
      {"read: inserted with a recorded paper", 4, 23, 0, 31, false, 1, 0},
      {"read: illegal", 4, 6, 0, 30, false, 1, 0},
      {"read: system error is not renamed here", 4, 9, 0x8, 10, false, 1, 0},
      {"read: timeout resets", 4, 4, 0, 1, true, 0, 0},
      {"cleaning: paper type error", 5, 21, 0, 28, false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from endorse selected, slip inserted, a running MICR operation and
    // slipApplied 1, so each field shows whether it was reset.
    TdcSetPaperType(record_, TDC_PAPER_ENDORSE);
    TdcSetInsertedPaper(record_, TDC_PAPER_SLIP);
    TdcSetInsertionMode(record_, TDC_INSERTION_MICR_RUNNING);
    record_->slipApplied = 1;
    const size_t before = seen_.Results().size();
    // The host string does not matter; only the handle selects the record.
    TdcOnHybridDirectResult(Handle(), "127.0.0.1", c.engineCode, c.flags, c.method, "D");
    const auto results = seen_.Results();
    ASSERT_EQ(results.size(), before + 1);
    EXPECT_EQ(results.back().method, c.method);
    EXPECT_EQ(results.back().code, c.reported);
    EXPECT_EQ(results.back().data, std::optional<std::string>("D"));
    EXPECT_EQ(TdcGetInsertedPaper(record_), c.insertedAfter);
    EXPECT_EQ(TdcGetInsertionMode(record_), c.modeAfter);
    EXPECT_EQ(record_->slipApplied, c.reset ? 0 : 1);
  }
}

// Validation is selected, so the insertion wait is reported as 13; slip empty is 19 and drawer low
// is 9.
TEST_F(HybridDirectResult, EventsAndUnknownMethods) {
  TdcSetPaperType(record_, TDC_PAPER_VALIDATION);
  HybridDirectEventInsertionWait(nullptr, Handle(), nullptr, 0);
  TdcHybridDirectEventSlipPaperEmpty(nullptr, Handle(), nullptr, 0);
  HybridDirectEventDrawerLow(nullptr, Handle(), nullptr, 0);
  EXPECT_EQ(seen_.Events(), (std::vector<int32_t>{13, 19, 9}));
  // The unknown method 17 is reported as method 1.
  TdcOnHybridDirectResult(Handle(), nullptr, 0, 0, 17, nullptr);
  ASSERT_EQ(seen_.Results().size(), 1u);
  EXPECT_EQ(seen_.Results()[0].method, 1);
  // Another handle reaches nobody.
  int other = 0;
  // A handle no record holds must add no result.
  TdcOnHybridDirectResult(reinterpret_cast<PrintHandle_t*>(&other), nullptr, 0, 0, 0, nullptr);
  EXPECT_EQ(seen_.Results().size(), 1u);
}

// A printer record sharing the print handle hears the base events the
// hybrid callbacks now hold the slots of; a battery series no drawer events.
TEST_F(HybridDirectResult, BaseEventsAlsoReachAPrinterOnTheSameHandle) {
  // Series 6 and 3 each get a plain printer on the same handle, made fresh on every pass.
  for (int32_t series : {6, 3}) {
    SCOPED_TRACE(series);
    TdcPrinter_t* printer = nullptr;
    ASSERT_EQ(TdcCreatePrinter(&printer, series, 0), 0);
    TdcRegisterPrinter(printer);
    Seen printerSeen;
    BindSink(printer->events.status, &OnStatus, &printerSeen);
    // The printer's state points at the same handle, so the base event notifiers reach both
    // records.
    WritePrinterState(printer, PrinterStateCopy::Direct(Handle(), nullptr));
    TdcSetPaperType(record_, TDC_PAPER_SLIP);
    // The hybrid record's events accumulate over both passes, so only those added in this pass are
    // compared.
    const size_t before = seen_.Events().size();

    TdcHybridDirectEventOnline(nullptr, Handle(), nullptr, 0);
    HybridDirectEventDrawerLow(nullptr, Handle(), nullptr, 0);
    HybridDirectEventInsertionWait(nullptr, Handle(), nullptr, 0);
    HybridDirectEventSlipPaperOk(nullptr, Handle(), nullptr, 0);

    const auto hybridEvents = seen_.Events();
    EXPECT_EQ(
        std::vector<int32_t>(hybridEvents.begin() + static_cast<long>(before), hybridEvents.end()),
        (std::vector<int32_t>{0, 9, 12, 18}));
    // Both series hear online (0); only series 6 also hears drawer low (9). Neither hears the
    // insertion wait or slip paper events, which go to the hybrid record alone.
    const std::vector<int32_t> printerEvents =
        series == 3 ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 9};
    EXPECT_EQ(printerSeen.Events(), printerEvents);
    // Cleared before destruction, as in the fixture's TearDown.
    ClearPrinterState(printer);
    EXPECT_EQ(TdcDestroyPrinter(printer), 0);
  }
}

}  // namespace

}  // namespace hybrid_module_test
