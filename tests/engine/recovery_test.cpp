// Recovery, the silent-printer check, interrupt printing and the hybrid
// initialisation against the printer emulator.

#include "engine/recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "engine/hybrid_steps.h"
#include "engine/print_result.h"
#include "engine/request_queue.h"
#include "engine/test_hooks.h"
#include "engine/wait_object.h"
#include "engine_test_support.h"
#include "foundation/logger.h"

namespace recovery_test {

using namespace tilo2::core;
using engine_test::CountBytes;
using engine_test::EmulatedPrinter;
using engine_test::FindBytes;
using printer_emulator::Faults;
using printer_emulator::Profile;
using printer_emulator::TcpMode;

namespace {

using Bytes = std::vector<uint8_t>;

// The exact bytes every clear step is expected to write. The tests compare the data log against
// them at offset 0, or count how often they occur, so any change here must match the engine byte
// for byte.
const Bytes kClearBuffer{0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
// The exact bytes of one interrupt-printing request, at 12 bytes. The refused-interrupt test walks
// the log in steps of this size and the 10-byte clear.
const Bytes kInterruptRequest{0x10, 0x14, 0x06, 0x04, 0x00, 0x01,
                              0x03, 0x14, 0x01, 0x06, 0x02, 0x08};

// ESC = 1 and NULs up to size bytes.
Bytes FlushBlock(size_t size) {
  // The block is `size` bytes long and only the first three bytes are overwritten, so `size` must
  // be at least 3. The tests pass 400 and 7168.
  Bytes block(size, 0x00);
  block[0] = 0x1B;
  block[1] = 0x3D;
  block[2] = 0x01;
  return block;
}

// A line model recovers with a single 400-byte flush block. `DataBytes(400)` compares only the
// first 400 logged bytes against it.
TEST(Recovery, LineModelGetsOneSmallFlushBlockOnly) {
  EmulatedPrinter printer(146, Profile::Line);
  ASSERT_TRUE(printer.ok());
  // `modelId` is set by hand so recovery sees this model instead of the 0xFF default that the
  // unknown-model test relies on.
  printer.handle()->modelId = 0x0D;
  EXPECT_EQ(printer.RunStep(EngineRecover), 0);
  EXPECT_EQ(printer.DataBytes(400), FlushBlock(400));
}

// When the clear is never acknowledged, recovery writes the clear, then a 7168-byte flush block,
// then the clear again, and returns `kPrintFailure`.
TEST(Recovery, UnacknowledgedClearFallsBackToTheLargeFlushBlock) {
  EmulatedPrinter printer(147);
  ASSERT_TRUE(printer.ok());
  printer.WithModel([](auto& model) { model.setClearAcknowledged(false); });
  printer.handle()->modelId = 0x20;
  // Keeps the log lines written while it lives, so the two filters below count only this
  // recovery's Start and End lines. That count is exactly one each, tagged with the name passed to
  // `RunStep`.
  io_test::LogCapture log;
  // The clear is never acknowledged, neither the first time nor after the block.
  EXPECT_EQ(printer.RunStep(EngineRecover, {}, "_TiloRecover"), kPrintFailure);
  Bytes expected = kClearBuffer;
  const Bytes block = FlushBlock(7168);
  expected.insert(expected.end(), block.begin(), block.end());
  expected.insert(expected.end(), kClearBuffer.begin(), kClearBuffer.end());
  EXPECT_EQ(printer.DataBytes(), expected);
  EXPECT_EQ(log.lines({"TPRI_,-i,", ",_TiloRecover,Start."}).size(), 1u);
  EXPECT_EQ(log.lines({"TPRI_,-i,", ",_TiloRecover,End."}).size(), 1u);
}

// With the default 0xFF model, `RecoverPrinter` still returns 0 well inside 2000 ms, though the
// clear is never acknowledged. The clear bytes lead the log.
TEST(Recovery, UnknownModelDoesNotWaitForTheAcknowledgement) {
  EmulatedPrinter printer(148);
  ASSERT_TRUE(printer.ok());
  printer.WithModel([](auto& model) { model.setClearAcknowledged(false); });
  ASSERT_EQ(printer.handle()->modelId.load(), 0xFF);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(printer.OnQueue([&] { return RecoverPrinter(nullptr, printer.handle()); }), 0);
  EXPECT_LT(io_test::msSince(start), 2000);
  EXPECT_EQ(printer.DataBytes(kClearBuffer.size()), kClearBuffer);
}

// A chain pushed with a recover request clears the need-recover flag and writes the clear. After
// that, `CheckAndRecover` writes nothing.
TEST(Recovery, EveryChainStartsWithCheckAndRecover) {
  EmulatedPrinter printer(149);
  ASSERT_TRUE(printer.ok());
  PrintHandle_t* handle = printer.handle();
  printer.handle()->modelId = 0x20;
  ASSERT_EQ(GetNeedRecover(handle), 1);
  // A synchronous chain with no step of its own: only its first request runs.
  StepContext_t context{};
  context.handle = handle;
  StepContext_t* chain = nullptr;
  // `pushRecover` hands back the chain. `pushNull` appends an empty request to it and returns a
  // wait id. `signalThread` wakes the queue, and a -1 timeout waits until the chain's result
  // arrives.
  ASSERT_EQ(queueList_pushRecover(printer.queue(), &context, &chain), 0);
  uint64_t wait = 0;
  ASSERT_EQ(queueList_pushNull(printer.queue(), chain, &wait), 0);
  signalThread(printer.queue());
  int32_t result = -1;
  ASSERT_EQ(WaitForWaitObject(wait, -1, &result), 0);
  DeleteWaitObject(wait);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(GetNeedRecover(handle), 0);
  EXPECT_EQ(printer.DataBytes(kClearBuffer.size()), kClearBuffer);

  // Nothing to recover: the next chain writes nothing.
  printer.emulator().clearLog();
  EXPECT_EQ(printer.RunStep(CheckAndRecover), 0);
  EXPECT_TRUE(printer.DataBytes().empty());
}

// `RunRecover` returns 1 when the clear goes out and clears the flag. It returns 0 when it cannot
// write; the flag stays set and `statusFlags` ends at exactly 1.
TEST(Recovery, RunRecoverClearsTheFlagOrReportsNoResponse) {
  EmulatedPrinter printer(150);
  ASSERT_TRUE(printer.ok());
  PrintHandle_t* handle = printer.handle();
  handle->modelId = 0x20;
  EXPECT_EQ(RunRecover(handle), 1);
  EXPECT_EQ(GetNeedRecover(handle), 0);

  // The data port refuses everything: the clear cannot be written.
  SetNeedRecover(handle, 1);
  TiloIoConnection_t* connection = handle->connection;
  // Detaching the connection makes the write fail. It is put back right after, before the fixture
  // tears the printer down.
  handle->connection = nullptr;
  EXPECT_EQ(RunRecover(handle), 0);
  handle->connection = connection;
  EXPECT_EQ(GetNeedRecover(handle), 1);
  EXPECT_EQ(handle->statusFlags.load(), 1u);
}

// When the printer accepts at once, the log holds exactly one interrupt request and no clear, and
// `interruptAccepted` becomes 1.
TEST(Recovery, InterruptAcceptedAtOnceSendsNoClear) {
  EmulatedPrinter printer(151, Profile::Interrupt);
  ASSERT_TRUE(printer.ok());
  printer.handle()->interruptSupport = 1;
  printer.handle()->modelId = 0x21;
  EXPECT_EQ(printer.OnQueue([&] { return RunInterruptPrinting(nullptr, printer.handle(), 3000); }),
            0);
  EXPECT_EQ(printer.handle()->interruptAccepted.load(), 1);
  EXPECT_EQ(printer.DataBytes(), kInterruptRequest);
}

// The request is refused until the 800 ms timeout. The first pass sends only the request, and each
// later pass sends clear then request. For example, 3 requests give 2 clears, and the log is 12 +
// 2 × (10 + 12) = 56 bytes.
TEST(Recovery, RefusedInterruptClearsBeforeEveryLaterRequestUntilTheTimeout) {
  EmulatedPrinter printer(152, Profile::Interrupt);
  ASSERT_TRUE(printer.ok());
  printer.WithModel([](auto& model) { model.setInterruptRefused(true); });
  printer.handle()->interruptSupport = 1;
  printer.handle()->modelId = 0x21;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(printer.OnQueue([&] { return RunInterruptPrinting(nullptr, printer.handle(), 800); }),
            kPrintTimeout);
  EXPECT_GE(io_test::msSince(start), 780);  // the two clocks round apart
  const Bytes sent = printer.DataBytes();
  // The first pass asks at once; every later pass clears the buffer first.
  const size_t requests = CountBytes(sent, kInterruptRequest);
  EXPECT_GE(requests, 2u);
  EXPECT_EQ(CountBytes(sent, kClearBuffer), requests - 1);
  ASSERT_EQ(FindBytes(sent, kInterruptRequest), 0u);
  size_t at = kInterruptRequest.size();
  // Each pass must follow the one before with no gap. The loop only ends cleanly if the log stops
  // right after a request.
  while (at < sent.size()) {
    EXPECT_EQ(FindBytes(sent, kClearBuffer, at), at);
    at += kClearBuffer.size();
    EXPECT_EQ(FindBytes(sent, kInterruptRequest, at), at);
    at += kInterruptRequest.size();
  }
}

// With `interruptSupport` 2, the value an open reports for a printer without interrupt printing,
// the call returns 0 and sends no byte.
TEST(Recovery, InterruptNotSupportedWritesNothing) {
  EmulatedPrinter printer(153);
  ASSERT_TRUE(printer.ok());
  printer.handle()->interruptSupport = 2;
  EXPECT_EQ(printer.OnQueue([&] { return RunInterruptPrinting(nullptr, printer.handle(), 1000); }),
            0);
  EXPECT_TRUE(printer.DataBytes().empty());
}

// `online` and `noAnswer` start at values no outcome sets, so a step that left them alone would
// fail the checks.
TEST(Recovery, CheckDmaTellsOnlineOfflineAndSilent) {
  EmulatedPrinter printer(154);
  ASSERT_TRUE(printer.ok());
  int32_t online = -1;
  uint8_t noAnswer = 9;
  StepContext_t check{};
  check.online = &online;
  check.noAnswer = &noAnswer;

  EXPECT_EQ(printer.RunStep(CheckDMA, check), 0);
  EXPECT_EQ(online, 1);
  EXPECT_EQ(noAnswer, 0);

  Faults faults;
  faults.offline = true;
  printer.state().setFaults(faults);
  EXPECT_EQ(printer.RunStep(CheckDMA, check), 0);
  EXPECT_EQ(online, 0);
  EXPECT_EQ(noAnswer, 0);

  // The port is held but the printer answers nothing on it.
  printer.state().setFaults({});
  // With a silent port, `CheckDMA` sets `noAnswer` and `realtimeResync` but leaves `online` at the
  // 7 set here.
  printer.emulator().setTcpMode(TcpMode::Silent);
  online = 7;
  EXPECT_EQ(printer.RunStep(CheckDMA, check), 0);
  EXPECT_EQ(noAnswer, 1);
  EXPECT_EQ(online, 7);
  EXPECT_EQ(printer.handle()->realtimeResync.load(), 1);
}

// `connectionType` 1 and a null handle both give -1 from `CheckReachable`.
TEST(Recovery, ReachabilityOnBluetoothIsUnknown) {
  PrintHandle_t* handle = nullptr;
  ASSERT_EQ(TiloCreateHandle(&handle), 0);
  handle->connectionType = 1;
  EXPECT_EQ(CheckReachable(handle), -1);
  EXPECT_EQ(CheckReachable(nullptr), -1);
  EXPECT_EQ(TiloDestroyHandle(handle), 0);
}

// Each pass builds a fresh printer on the same address, since the one before is destroyed at the
// end of the loop body. Either way the queued initialisation returns 0 with the clear first, and
// the step run directly also returns 0.
TEST(Recovery, HybridInitialisationClearsWhetherOrNotTheClearIsAcknowledged) {
  for (const bool acknowledged : {true, false}) {
    EmulatedPrinter printer(155);
    ASSERT_TRUE(printer.ok());
    printer.WithModel([&](auto& model) { model.setClearAcknowledged(acknowledged); });
    EXPECT_EQ(QueueInitiaizeHybridPrinter(nullptr, printer.handle()), 0);
    EXPECT_EQ(printer.DataBytes(kClearBuffer.size()), kClearBuffer);
    StepContext_t context{};
    EXPECT_EQ(printer.RunStep(InitiaizeHybridPrinter, context), 0) << acknowledged;
  }
}

// Queuing the initialisation from inside the queue's own work returns `kPrintBusy`, logs an ERROR
// line and sends nothing.
TEST(Recovery, WaitingOnTheQueueFromItsOwnThreadIsRefused) {
  EmulatedPrinter printer(156);
  ASSERT_TRUE(printer.ok());
  io_test::LogCapture log;
  EXPECT_EQ(printer.OnQueue([&] { return QueueInitiaizeHybridPrinter(nullptr, printer.handle()); }),
            kPrintBusy);
  EXPECT_FALSE(log.lines({"ERROR"}).empty());
  EXPECT_TRUE(printer.DataBytes().empty());
}

}  // namespace

}  // namespace recovery_test
