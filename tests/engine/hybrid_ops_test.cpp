// The hybrid printer's operations against the printer emulator: readiness,
// the hybrid status query, the paper support query and the argument checks.

#include "engine/hybrid_ops.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/builder_records.h"
#include "engine/hybrid_steps.h"
#include "engine/print_result.h"
#include "engine/shared_connection.h"
#include "hybrid_link_support.h"

namespace hybrid_ops_test {

using namespace tilo2::core;
using namespace hybrid_test;

namespace {

// Each test has its own emulator address; an address marked one row after the other is reused by
// every table row in turn, which works because each row's HybridLink is destroyed at the end of
// its loop iteration and closes the printer before the next row opens it again.
constexpr int kReadyAddress = 360;  // one row after the other
constexpr int kStatusAddress = 361;
constexpr int kSupportAddress = 362;
constexpr int kArgumentsAddress = 363;
constexpr int kCueingAddress = 364;
constexpr int kCueFailureAddress = 365;
constexpr int kCloseAddress = 366;
constexpr int kCloseLastAddress = 367;
constexpr int kEjectAddress = 368;  // one row after the other
constexpr int kSendingAddress = 369;
constexpr int kNotHeardAddress = 370;    // one row after the other
// The paper-path rows take 1430, 1431 and 1432 by incrementing n, so each row's shared connection
// gets an emulator of its own.
constexpr int kPaperPathAddress = 1430;  // 1430..1432, one per row

using printer_emulator::Profile;

// Tests look for these sequences on the data port: an insertion wait sends the prologue, and a
// paper type selection must send the slip insertion without it.
const Bytes kInsertionPrologue = {0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1C, 0x28,
                                  0x65, 0x02, 0x00, 0x33, 0xFF, 0x1B, 0x66, 0x00, 0x05};
const Bytes kSlipInsertion = {0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x04, 0x1D, 0x28,
                              0x47, 0x02, 0x00, 0x54, 0x01, 0x1B, 0x63, 0x31, 0x04};
// The head of the validation path's insertion wait.
const Bytes kValidationInsertionHead = {0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x44};
// Searched for after a hybrid close to show that the pending insertion was cancelled on the wire.
const Bytes kCancelInsertion = {0x1B, 0x3D, 0x01, 0x10, 0x05, 0x03};
// Searched for only in the bytes written after the eject call, so earlier traffic cannot match it.
const Bytes kEject = {0x1B, 0x3D, 0x01, 0x0C};
// The failed cueing test treats this sequence appearing after the call as the sign that recovery
// ran.
const Bytes kClearBuffer = {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};

// A hybrid printer opened as the shared connection list opens one.
class SharedHybrid {
 public:
  // Only starts the emulator and switches it to the hybrid profile; there is no handle until
  // Acquire. If the emulator fails to start, emulator_ stays null, ok() is false and the profile
  // is never set.
  explicit SharedHybrid(int n) : address_(io_test::address(n)) {
    emulator_ = io_test::startEmulator(n);
    if (!emulator_) return;
    emulator_->state().setProfile(Profile::Hybrid);
  }
  // Cleans up only a handle that is still in the handle list; after a last-user close the handle
  // is gone and releasing it again would be wrong. It waits for active jobs to end, drops the
  // recorder's results keyed by this pointer so a later test reusing the pointer starts empty,
  // then releases both user kinds.
  ~SharedHybrid() {
    if (handle_ != nullptr && CheckHandleList(handle_)) {
      EXPECT_TRUE(Eventually([&] { return CountActiveJobs(handle_) == 0; }));
      HybridRecorder::Get().Forget(handle_);
      ReleaseSharedConnection(nullptr, kSharedUserPrinter, handle_);
      ReleaseSharedConnection(nullptr, kSharedUserHybrid, handle_);
    }
  }
  SharedHybrid(const SharedHybrid&) = delete;
  SharedHybrid& operator=(const SharedHybrid&) = delete;

  // A result of 0 stores the handle and registers the hybrid callback. Acquiring a second user
  // kind returns the same handle, which the close test checks, so registering again is harmless.
  int Acquire(uint32_t user) {
    PrintHandle_t* handle = nullptr;
    const int result = AcquireSharedConnection(nullptr, user, 0, address_.c_str(), 5000, &handle);
    if (result == 0) {
      handle_ = handle;
      SetResultCallback(handle, RESULT_HYBRID, &HybridRecorder::OnResult);
    }
    return result;
  }
  PrintHandle_t* handle() const { return handle_; }
  printer_emulator::PrinterEmulator& emulator() const { return *emulator_; }
  bool ok() const { return emulator_ != nullptr; }

 private:
  std::string address_;
  std::unique_ptr<printer_emulator::PrinterEmulator> emulator_;
  PrintHandle_t* handle_ = nullptr;
};

// The request code the emulator's UDP log is filtered by, so only status queries are counted.
constexpr uint32_t kInterfaceStatusQuery = 0x03000010;

// Power is cut only after link.ready(), so the handle already holds a status and the silence comes
// from the printer. allowInsertionWait set to 1 lets an insertion wait through but not a removal
// wait.
TEST(HybridOps, CheckHybridReadyRefusesAWaitingOrSilentPrinter) {
  struct Case {
    const char* what;
    Asb status;
    bool powerOff;
    uint8_t allowInsertionWait;
    int result;
  };
  const Case cases[] = {
      {"no answer", kIdle, true, 1, kPrintIoError},
      {"insertion wait", kInsertionWait, false, 0, kPrintIllegalState},
      {"insertion wait allowed", kInsertionWait, false, 1, kPrintSuccess},
      {"removal wait", kRemovalWait, false, 1, kPrintIllegalState},
      {"ready", kIdle, false, 0, kPrintSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HybridLink link(kReadyAddress, c.status);
    ASSERT_TRUE(link.ready());
    if (c.powerOff) link.emulator().state().setPowerOff(true);
    EXPECT_EQ(TiloCheckHybridReady(nullptr, link.handle(), c.allowInsertionWait), c.result);
  }
}

// A printer whose status never came is asked, not taken for silent.
TEST(HybridOps, CheckHybridReadyAsksAPrinterNotHeardFromYet) {
  struct Case {
    Asb status;
    int result;
  };
  // Both outcomes are needed to show that the printer was really asked: success alone could come
  // from a default, while a removal wait can only come from the reply.
  const Case cases[] = {{kIdle, kPrintSuccess}, {kRemovalWait, kPrintIllegalState}};
  for (const auto& c : cases) {
    // A bare EmulatedPrinter never enables automatic status, so statusFlags starts unknown; the
    // ready check has to query, and afterwards the flags are known.
    engine_test::EmulatedPrinter printer(kNotHeardAddress);
    ASSERT_TRUE(printer.ok());
    printer.WithModel([&](auto& m) { m.setAsbOverride(c.status); });
    ASSERT_EQ(printer.handle()->statusFlags.load(), kStatusFlagsUnknown);
    EXPECT_EQ(TiloCheckHybridReady(nullptr, printer.handle(), 0), c.result);
    EXPECT_NE(printer.handle()->statusFlags.load(), kStatusFlagsUnknown);
  }
}

// On TCP the status comes from the printer's network interface alone: the
// data port sees nothing of the query.
TEST(HybridOps, GetHybridStatusOnTcpAsksOnlyTheNetworkInterface) {
  // kSlipSheetIn is set as a fixed status, so the reply describes a sheet in the slip path.
  HybridLink link(kStatusAddress, kSlipSheetIn);
  ASSERT_TRUE(link.ready());
  auto& emulator = link.emulator();
  // Counts every UDP arrival, not only status queries, so a stray extra request would also fail
  // the check below.
  const auto udpArrivals = [&] {
    size_t count = 0;
    for (const auto& arrival : emulator.arrivals()) {
      if (arrival.channel == printer_emulator::Channel::Udp) ++count;
    }
    return count;
  };
  // The baselines are taken after the link is ready, so setup traffic is not counted.
  const size_t wireBefore = emulator.tcpBytes().size();
  const size_t udpBefore = udpArrivals();
  const size_t queriesBefore = emulator.udpRequests('Q', kInterfaceStatusQuery).size();

  uint32_t status = 0;
  ASSERT_EQ(TiloGetHybridStatus(nullptr, link.handle(), &status), kPrintSuccess);
  // 10 00 00 08: the validation path empty, a sheet in the slip path.
  EXPECT_EQ(status, 0x88000000u);
  // Exactly one UDP arrival, and it is the interface status query.
  EXPECT_EQ(udpArrivals(), udpBefore + 1);
  EXPECT_EQ(emulator.udpRequests('Q', kInterfaceStatusQuery).size(), queriesBefore + 1);
  EXPECT_EQ(emulator.tcpBytes().size(), wireBefore) << "the query went to the data port";

  // A null output pointer is rejected.
  EXPECT_EQ(TiloGetHybridStatus(nullptr, link.handle(), nullptr), kPrintParameterError);
}

TEST(HybridOps, CheckSupportPaperTypeLearnsTheSupportBits) {
  // A printer that reads its errors from the extended status says so too.
  for (const bool extendedInfo : {false, true}) {
    SCOPED_TRACE(extendedInfo ? "extended information" : "plain");
    // The hybrid profile with kIdle leaves the status unfixed, so the emulator answers from its
    // own model.
    HybridLink link(kSupportAddress, kIdle, Profile::Hybrid);
    ASSERT_TRUE(link.ready());
    link.printer().WithModel([&](auto& m) { m.setExtendedInfo(extendedInfo); });
    PrintHandle_t* handle = link.handle();
    // All bits set and infoKind 0 beforehand, so the assertions prove the query overwrote both
    // fields instead of leaving old values.
    handle->paperSupport = 0xFFFFFFFFu;
    handle->infoKind = 0;

    EXPECT_EQ(TiloCheckSupportPaperType(nullptr, handle), kPrintSuccess);
    // Endorsement, validation and MICR.
    EXPECT_EQ(handle->paperSupport.load(), 0x7u);
    // The extended-information printer leaves infoKind at 1 and the plain one at 2.
    EXPECT_EQ(handle->infoKind.load(), extendedInfo ? 1 : 2);
  }
}

TEST(HybridOps, OperationsRefuseBadArguments) {
  HybridLink link(kArgumentsAddress);
  ASSERT_TRUE(link.ready());
  // A zeroed handle that was never opened is not in the handle list, so it fails as unknown rather
  // than through a null check.
  PrintHandle_t stranger{};
  PrinterBuilder_t* builder = nullptr;
  // The builder only has to be valid for the argument checks; it is destroyed at the end.
  ASSERT_EQ(TiloCreateBuilder(&builder, "RP-X5E", 0), kPrintSuccess);
  struct Case {
    const char* what;
    PrintHandle_t* handle;
    PrinterBuilder_t* builder;
    int32_t timeoutMs;
    int result;
  };
  // 600001 is one past the largest timeout the send accepts, and -2 is rejected here even though
  // the insertion wait takes -2 as its default.
  const Case sends[] = {
      {"no handle", nullptr, builder, 1000, kPrintParameterError},
      {"no builder", link.handle(), nullptr, 1000, kPrintParameterError},
      {"timeout beyond the job wait's", link.handle(), builder, 600001, kPrintParameterError},
      {"negative timeout", link.handle(), builder, -2, kPrintParameterError},
      {"unknown handle", &stranger, builder, 1000, kPrintParameterError},
  };
  for (const auto& c : sends) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TiloSendHybridData(nullptr, c.handle, c.builder, 1, c.timeoutMs, 0, 0), c.result);
  }
  EXPECT_EQ(TiloCheckSupportPaperType(nullptr, nullptr), kPrintParameterError);
  EXPECT_EQ(TiloCheckSupportPaperType(nullptr, &stranger), kPrintParameterError);
  EXPECT_EQ(TiloCheckHybridReady(nullptr, nullptr, 0), kPrintParameterError);
  uint32_t status = 0;
  EXPECT_EQ(TiloGetHybridStatus(nullptr, &stranger, &status), kPrintParameterError);
  // No rejected call may have queued a job.
  EXPECT_EQ(link.handle()->jobCount.load(), 0);
  TiloDestroyBuilder(builder);
}

// The printer cues the slip: the selection writes the insertion without its
// prologue, follows the printer's reports and succeeds.
TEST(HybridOps, SelectPaperTypeCuesTheSlip) {
  // The hybrid profile lets the emulator change its sheet state in answer to the cueing, so
  // slipSheet can be checked afterwards.
  HybridLink link(kCueingAddress, kIdle, Profile::Hybrid);
  ASSERT_TRUE(link.ready());
  const size_t before = link.emulator().tcpBytes().size();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TiloSelectPaperType(nullptr, link.handle(), 1), kPrintSuccess);
  // A 5000 ms bound, far below kDeadline, shows the selection returned on the printer's report and
  // did not run out a timeout.
  EXPECT_LT(io_test::msSince(start), 5000) << "the cueing's end was not taken";
  const Bytes wire = link.emulator().tcpBytes();
  const Bytes sent(wire.begin() + static_cast<long>(before), wire.end());
  EXPECT_NE(engine_test::FindBytes(sent, kSlipInsertion), std::string::npos);
  EXPECT_EQ(engine_test::FindBytes(sent, kInsertionPrologue), std::string::npos);
  // The slip cueing flag must be cleared once the selection ends, and a successful selection
  // reports nothing to the hybrid callback.
  EXPECT_EQ(ReadLockedFlag(link.handle()->slipCueingLock, link.handle()->slipCueing), 0);
  EXPECT_TRUE(link.emulator().state().hybrid().slipSheet);
  EXPECT_TRUE(HybridRecorder::Get().Results(link.handle()).empty());
}

// A printer in error refuses the cueing: the hybrid callback hears of it as a
// send's failure, and the printer is recovered; nothing is inserted.
TEST(HybridOps, FailedCueingCheckReportsAndRecovers) {
  // A fixed status other than kIdle keeps the printer in error for the whole test, so the cueing
  // check fails.
  HybridLink link(kCueFailureAddress, {0x18, 0x01, 0x00, 0x0A}, Profile::Hybrid);
  ASSERT_TRUE(link.ready());
  const size_t before = link.emulator().tcpBytes().size();

  EXPECT_EQ(TiloSelectPaperType(nullptr, link.handle(), 1), kPrintPrinterError);
  // The results are read without waiting because the callback has to fire before the selection
  // returns.
  const auto results = HybridRecorder::Get().Results(link.handle());
  ASSERT_EQ(results.size(), 1u) << "reported before the selection returns";
  EXPECT_EQ(results[0].code, kPrintPrinterError);
  EXPECT_EQ(results[0].method, kMethodSendData);
  const Bytes wire = link.emulator().tcpBytes();
  const Bytes sent(wire.begin() + static_cast<long>(before), wire.end());
  // Arrives polls because the recovery write may not have reached the emulator yet; sent was
  // copied earlier and is only used for the insertion check.
  EXPECT_TRUE(link.Arrives(kClearBuffer, before)) << "not recovered";
  EXPECT_EQ(engine_test::FindBytes(sent, kSlipInsertion), std::string::npos);
}

// A wait takes the hybrid paper type: an endorsement comes in by the slip path
// like a slip, a validation sheet by the validation path.
TEST(HybridOps, WaitInsertionExpectsTheSheetOnItsPapersPath) {
  // Endorsement (2) shares the slip path with slip (1), so both rows expect the slip insertion and
  // not the validation head.
  const struct {
    const char* what;
    int32_t paperType;
    const Bytes& expected;
    const Bytes& other;
    printer_emulator::SheetPath path;
  } rows[] = {
      {"slip", 1, kSlipInsertion, kValidationInsertionHead, printer_emulator::SheetPath::Slip},
      {"endorsement", 2, kSlipInsertion, kValidationInsertionHead,
       printer_emulator::SheetPath::Slip},
      {"validation", 3, kValidationInsertionHead, kSlipInsertion,
       printer_emulator::SheetPath::Validation},
  };
  int n = kPaperPathAddress;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // SharedHybrid opens through the shared connection list as a hybrid user, as the hybrid API
    // does.
    SharedHybrid shared(n++);
    ASSERT_TRUE(shared.ok());
    ASSERT_EQ(shared.Acquire(kSharedUserHybrid), 0);
    PrintHandle_t* handle = shared.handle();
    // The wait returns at once with success; its real outcome arrives through the callback after a
    // sheet is inserted, which is why the test waits for the emulator's insertion wait before
    // inserting.
    ASSERT_EQ(TiloWaitInsertion(nullptr, handle, row.paperType, 500, 30000, 0), kPrintSuccess);
    ASSERT_TRUE(shared.emulator().waitForInsertionWait(kDeadline));
    const Bytes wire = shared.emulator().tcpBytes();
    EXPECT_NE(engine_test::FindBytes(wire, row.expected), std::string::npos);
    EXPECT_EQ(engine_test::FindBytes(wire, row.other), std::string::npos);
    ASSERT_TRUE(shared.emulator().insertSheet(row.path));
    const auto results = HybridRecorder::Get().WaitFor(handle, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, kPrintSuccess);
    EXPECT_EQ(results[0].method, kMethodWaitInsertion);
  }
}

// The hybrid printer leaves while its insertion is pending: the cancel goes
// out, the insertion ends without a callback and the printer keeps the
// connection; a hybrid printer may join again and wait anew.
TEST(HybridOps, CloseCancelsAPendingInsertionAndLeavesThePrinterItsConnection) {
  // The printer user is acquired first so the hybrid close leaves another user on the connection.
  SharedHybrid shared(kCloseAddress);
  ASSERT_TRUE(shared.ok());
  ASSERT_EQ(shared.Acquire(kSharedUserPrinter), 0);
  ASSERT_EQ(shared.Acquire(kSharedUserHybrid), 0);
  PrintHandle_t* handle = shared.handle();
  ASSERT_EQ(TiloWaitInsertion(nullptr, handle, 1, 500, 30000, 0), kPrintSuccess);
  ASSERT_TRUE(shared.emulator().waitForInsertionWait(kDeadline));

  ASSERT_EQ(TiloCloseHybridPrinter(nullptr, handle), kPrintSuccess);
  EXPECT_TRUE(Eventually([&] {
    return engine_test::FindBytes(shared.emulator().tcpBytes(), kCancelInsertion) !=
           std::string::npos;
  }));
  // The pending insertion job must end before the flags are checked; the recorder must also have
  // nothing, since a close ends the wait silently.
  ASSERT_TRUE(Eventually([&] { return handle->jobCount.load() == 0; }));
  EXPECT_TRUE(HybridRecorder::Get().Results(handle).empty());
  EXPECT_EQ(ReadLockedFlag(handle->waitInsertionLock, handle->waitInsertion), 0);
  EXPECT_EQ(ReadLockedFlag(handle->hybridClosingLock, handle->hybridClosing), 0);
  EXPECT_TRUE(CheckHandleList(handle));
  EXPECT_NE(handle->connection, nullptr);
  EXPECT_TRUE(shared.emulator().clientConnected());

  // User bit 4 is free again, and the new user's wait is not refused as busy.
  ASSERT_EQ(shared.Acquire(kSharedUserHybrid), 0);
  // The new hybrid user gets the same handle back, and its wait is accepted, so the earlier
  // waitInsertion flag was really cleared.
  EXPECT_EQ(shared.handle(), handle);
  ASSERT_EQ(TiloWaitInsertion(nullptr, handle, 1, 500, 30000, 0), kPrintSuccess);
  ASSERT_TRUE(shared.emulator().waitForInsertionWait(kDeadline));
  ASSERT_TRUE(shared.emulator().insertSheet(printer_emulator::SheetPath::Slip));
  const auto results = HybridRecorder::Get().WaitFor(handle, 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kPrintSuccess);
  EXPECT_EQ(results[0].method, kMethodWaitInsertion);
}

// With the hybrid user the only one, the close tears down the connection; a 3000 ms bound shows it
// did not wait on anything.
TEST(HybridOps, CloseAsTheLastUserClosesAtOnce) {
  SharedHybrid shared(kCloseLastAddress);
  ASSERT_TRUE(shared.ok());
  ASSERT_EQ(shared.Acquire(kSharedUserHybrid), 0);
  PrintHandle_t* handle = shared.handle();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(TiloCloseHybridPrinter(nullptr, handle), kPrintSuccess);
  EXPECT_LT(io_test::msSince(start), 3000);
  EXPECT_FALSE(CheckHandleList(handle));
  EXPECT_TRUE(shared.emulator().waitForNoClient(kDeadline));
  // The handle is no longer listed, so a second close is a parameter error and the destructor
  // skips it.
  EXPECT_EQ(TiloCloseHybridPrinter(nullptr, handle), kPrintParameterError);
}

// The eject's option says the last sheet still waits to be removed: then an
// eject without paper in either path is accepted.
TEST(HybridOps, EjectPaperTakesTheOptionAsRemovalPending) {
  // The call itself succeeds in both rows; the eject's real outcome comes through the hybrid
  // callback.
  struct Case {
    const char* what;
    uint8_t option;
    int32_t code;
    bool ejected;
  };
  const Case cases[] = {
      {"no sheet", 0, kPrintIllegalState, false},
      {"no sheet, removal pending", 1, kPrintSuccess, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HybridLink link(kEjectAddress, kIdle, Profile::Hybrid);
    ASSERT_TRUE(link.ready());
    const size_t before = link.emulator().tcpBytes().size();
    // Option 1 turns a paperless eject from an illegal state into a success that also writes the
    // eject bytes.
    EXPECT_EQ(TiloEjectPaper(nullptr, link.handle(), c.option), kPrintSuccess);
    const auto results = HybridRecorder::Get().Results(link.handle());
    ASSERT_EQ(results.size(), 1u) << "reported before the eject returns";
    EXPECT_EQ(results[0].code, c.code);
    EXPECT_EQ(results[0].method, kMethodEjectPaper);
    if (c.ejected) {
      EXPECT_TRUE(link.Arrives(kEject, before));
    } else {
      const Bytes wire = link.emulator().tcpBytes();
      EXPECT_EQ(engine_test::FindBytes(Bytes(wire.begin() + static_cast<long>(before), wire.end()),
                                       kEject),
                std::string::npos);
    }
  }
}

// While a job's bytes are on their way nothing else may go to the printer;
// the waits' arguments are checked before anything is queued.
TEST(HybridOps, InsertionOperationsWaitForTheSendAndCheckTheirArguments) {
  HybridLink link(kSendingAddress, kIdle, Profile::Hybrid);
  ASSERT_TRUE(link.ready());
  PrintHandle_t* handle = link.handle();
  // Marks a send as in flight so every insertion operation refuses with busy; the flag must be
  // cleared before the argument checks or they would also see busy.
  SetSendInProgress(handle, 1);
  EXPECT_EQ(TiloWaitInsertion(nullptr, handle, 1, 500, 1000, 0), kPrintBusy);
  EXPECT_EQ(TiloCancelInsertion(nullptr, handle), kPrintBusy);
  EXPECT_EQ(TiloCancelInsertionSync(nullptr, handle), kPrintBusy);
  EXPECT_EQ(TiloEjectPaper(nullptr, handle, 0), kPrintBusy);
  EXPECT_EQ(TiloReadMicrData(nullptr, handle, 0, 500, 1000, 0), kPrintBusy);
  EXPECT_EQ(TiloCleanMicrReader(nullptr, handle, 500, 1000, 0), kPrintBusy);
  SetSendInProgress(handle, 0);

  struct Case {
    const char* what;
    int32_t delayMs, timeoutMs;
  };
  // Each bound is probed one step outside: -1 and 6401 for the delay, -1 and 600001 for the
  // timeout.
  const Case cases[] = {
      {"delay below 0", -1, 1000},
      {"delay above 6400", 6401, 1000},
      {"negative timeout", 500, -1},
      {"timeout above 600000", 500, 600001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TiloWaitInsertion(nullptr, handle, 1, c.delayMs, c.timeoutMs, 0),
              kPrintParameterError);
    EXPECT_EQ(TiloReadMicrData(nullptr, handle, 0, c.delayMs, c.timeoutMs, 0),
              kPrintParameterError);
    EXPECT_EQ(TiloCleanMicrReader(nullptr, handle, c.delayMs, c.timeoutMs, 0),
              kPrintParameterError);
  }
  EXPECT_EQ(TiloWaitInsertion(nullptr, nullptr, 1, 500, 1000, 0), kPrintParameterError);
  EXPECT_EQ(TiloCancelInsertion(nullptr, nullptr), kPrintParameterError);
  EXPECT_EQ(TiloEjectPaper(nullptr, nullptr, 0), kPrintParameterError);
  EXPECT_EQ(TiloSelectPaperType(nullptr, nullptr, 1), kPrintParameterError);
  EXPECT_EQ(TiloCancelInsertionSync(nullptr, nullptr), kPrintParameterError);
  // Nothing may reach the printer: no job is counted and the emulator is in no wait.
  EXPECT_EQ(handle->jobCount.load(), 0);
  EXPECT_EQ(link.emulator().state().hybrid().wait, printer_emulator::HybridStatus::Wait::None);

  // -2 is the default insertion wait of 500 ms: ESC f 0 5.
  ASSERT_EQ(TiloWaitInsertion(nullptr, handle, 1, -2, 30000, 0), kPrintSuccess);
  ASSERT_TRUE(link.emulator().waitForInsertionWait(kDeadline));
  EXPECT_NE(engine_test::FindBytes(link.emulator().tcpBytes(), kInsertionPrologue),
            std::string::npos);
  // The cancel and the cancelled wait each report, so two results are awaited: the cancel succeeds
  // and the wait ends as cancelled.
  ASSERT_EQ(TiloCancelInsertion(nullptr, handle), kPrintSuccess);
  const auto results = HybridRecorder::Get().WaitFor(handle, 2);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& result : results) {
    SCOPED_TRACE(result.method);
    EXPECT_EQ(result.code,
              result.method == kMethodCancelInsertion ? kPrintSuccess : kPrintCancelled);
  }
}

}  // namespace

}  // namespace hybrid_ops_test
