// The hybrid printer's insertion wait, cancel, eject, MICR read and cleaning
// chains against the printer emulator over loopback TCP. The emulator plays
// the hybrid printer through its automatic status (fixed by the test) and the
// replies the test sends to the host: the bytes each step writes, the
// refusals of the Check steps, and the results that reach the hybrid callback.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/builder_records.h"
#include "engine/event_callbacks.h"
#include "engine/exchange.h"
#include "engine/hybrid_steps.h"
#include "engine/job_wait.h"
#include "engine/print_result.h"
#include "engine/reply_analysis.h"
#include "engine/request_queue.h"
#include "engine/send_chain.h"
#include "engine/status_steps.h"
#include "engine/status_store.h"
#include "engine/test_hooks.h"
#include "engine_test_support.h"
#include "foundation/lock_guard.h"
#include "hybrid_link_support.h"

namespace hybrid_chains_test {

using namespace tilo2::core;
using printer_emulator::HybridStatus;
using printer_emulator::MicrResult;
using printer_emulator::PrinterEmulator;
using printer_emulator::PrinterModel;
using printer_emulator::Profile;
using printer_emulator::SheetPath;

namespace {

using Bytes = std::vector<uint8_t>;
using Asb = std::array<uint8_t, 4>;
// FindBytes and WaitForWire return this value when the needle is absent, so every search result is
// compared against it.
constexpr size_t kNotFound = std::string::npos;

// Upper bound for each polling wait in the helpers below; a wait that runs out returns what it
// has, so a failing test ends with a failed assertion instead of hanging.
constexpr auto kDeadline = std::chrono::seconds(20);
// Long enough that a result within a few seconds cannot be the job's timeout.
constexpr int32_t kLongTimeoutMs = 60000;
// Refusals and other prompt answers must arrive within this many seconds of the call, far below
// kLongTimeoutMs.
constexpr auto kAtOnce = std::chrono::seconds(5);

// Addresses 300 to 339 belong to these tests.
constexpr int kBytesAddress = 300;
// Each test passes its own address to HybridLink, and no two constants share a value.
constexpr int kWaitRefusalAddress = 301;
constexpr int kPowerOffAddress = 302;
constexpr int kEjectAddress = 303;
constexpr int kCancelRefusalAddress = 304;
constexpr int kSecondWaitAddress = 305;
constexpr int kRaceAddress = 306;
constexpr int kInsertionAddress = 307;
constexpr int kCancelDuringWaitAddress = 308;
constexpr int kMicrTextAddress = 309;
constexpr int kMicrErrorAddress = 310;
constexpr int kPullOutAddress = 311;
constexpr int kCleaningAddress = 312;
constexpr int kCleaningGivesUpAddress = 313;
constexpr int kNoInsertionAddress = 314;
constexpr int kSharedHandleAddress = 315;
constexpr int kSyncCancelAddress = 316;
constexpr int kBusyClaimAddress = 317;
constexpr int kHybridProfileAddress = 318;
constexpr int kWorkFailureAddress = 319;
constexpr int kArgumentsAddress = 320;
constexpr int kHeldQueueAddress = 321;
constexpr int kLateStatusAddress = 322;

// Automatic status of the hybrid printer: bits 25 and 27 set mean no sheet in
// the slip or the validation path; third byte 02h the printer waits for a
// sheet, 08h for its removal.
constexpr Asb kIdle = {0x10, 0x00, 0x00, 0x0A};
// kWaitingForSheet and kWaitingForRemoval differ from kIdle only in the third byte, so both paths
// still report no sheet while the printer waits.
constexpr Asb kWaitingForSheet = {0x10, 0x00, 0x02, 0x0A};
// Differs from kIdle only by clearing one of the two path bits in the last byte, so one path
// reports a sheet; kValidationInserted clears the other one.
constexpr Asb kSlipInserted = {0x10, 0x00, 0x00, 0x08};
constexpr Asb kValidationInserted = {0x10, 0x00, 0x00, 0x02};
constexpr Asb kWaitingForRemoval = {0x10, 0x00, 0x08, 0x0A};
// Differs from kIdle only in the first byte; the refusal table pairs it with the extended status
// so the wait's check sees an offline printer.
constexpr Asb kCoverOpenOffline = {0x38, 0x00, 0x00, 0x0A};

// The byte sequences below are compared byte for byte with what the steps write. With
// removalPending 0 the slip and validation waits write this prologue first; with it set to 1 they
// write only the insertion, and 500 and 6400 ms then give the same bytes.
const Bytes kPrologue500 = {0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1C, 0x28,
                            0x65, 0x02, 0x00, 0x33, 0xFF, 0x1B, 0x66, 0x00, 0x05};
// Also used as the needle that shows a slip wait's work step ran.
const Bytes kSlipInsertion = {0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x04, 0x1D, 0x28,
                              0x47, 0x02, 0x00, 0x54, 0x01, 0x1B, 0x63, 0x31, 0x04};
const Bytes kValidationInsertion = {0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x44, 0x1D, 0x28,
                                    0x47, 0x02, 0x00, 0x54, 0x01, 0x1B, 0x63, 0x31, 0x40};
// The MICR insertion's whole write, compared as one block and not built from the other pieces.
const Bytes kMicrInsertion500 = {0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1C,
                                 0x28, 0x65, 0x02, 0x00, 0x33, 0xFF, 0x1B, 0x63, 0x31,
                                 0x08, 0x1B, 0x66, 0x00, 0x05, 0x1B, 0x63, 0x30, 0x08,
                                 0x1D, 0x28, 0x47, 0x02, 0x00, 0x54, 0x01};
// The cancel step's whole write, also searched for on the wire to see whether a cancel went out.
const Bytes kCancel = {0x1B, 0x3D, 0x01, 0x10, 0x05, 0x03};
const Bytes kEject = {0x1B, 0x3D, 0x01, 0x0C};
// Shared head of the MICR read and the cleaning step: the read adds kFontSelect and a one-byte
// selector, and the cleaning adds kCleaningTail.
const Bytes kMicrReadHead = {0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1C, 0x28, 0x65, 0x02,
                             0x00, 0x33, 0xFF, 0x1B, 0x63, 0x31, 0x04, 0x1B, 0x66, 0x00, 0x05, 0x1C,
                             0x28, 0x66, 0x06, 0x00, 0x01, 0x01, 0x03, 0x01, 0x04, 0x01};
const Bytes kFontSelect = {0x1C, 0x61, 0x30};
const Bytes kCleaningTail = {0x1C, 0x63};
// Selects the printer: harmless, and marks where a step's bytes end.
const Bytes kMarker = {0x1B, 0x3D, 0x01};

// Joins the parts in order; an empty list gives an empty vector.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

using hybrid_test::HybridOutcome;
using hybrid_test::HybridRecorder;

// The hybrid results come through the shared recorder; the print results of
// the test that shares a handle with a print job are kept here.
class ResultLog {
 public:
  // Called from RecordPrint on whichever thread delivers print results; the notify wakes any
  // WaitForPrint that is blocked.
  void AddPrint(PrintHandle_t* handle, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    print_[handle].push_back(code);
    changed_.notify_all();
  }
  // The first count hybrid results of the handle, or fewer when they do not come.
  std::vector<HybridOutcome> WaitForHybrid(PrintHandle_t* handle, size_t count) {
    // Delegates to the process-wide HybridRecorder that the hybrid callback fills.
    return HybridRecorder::Get().WaitFor(handle, count);
  }
  // A snapshot taken without waiting, used to count the results already seen before a step starts.
  std::vector<HybridOutcome> Hybrid(PrintHandle_t* handle) {
    return HybridRecorder::Get().Results(handle);
  }
  // Returns after kDeadline even when fewer than count results came; operator[] adds an empty
  // entry for a handle that never reported, so the caller then gets an empty vector.
  std::vector<int32_t> WaitForPrint(PrintHandle_t* handle, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return print_[handle].size() >= count; });
    return print_[handle];
  }
  // Drops the handle's entry so a later handle allocated at the same pointer does not inherit its
  // codes.
  void Forget(PrintHandle_t* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    print_.erase(handle);
  }

 private:
  // Guards print_ and is the lock that changed_ waits with.
  std::mutex mutex_;
  std::condition_variable changed_;
  // Print result codes per handle, in the order they arrived.
  std::map<PrintHandle_t*, std::vector<int32_t>> print_;
};

// A global because RecordPrint is a plain function pointer with no context argument through which
// it could reach a log object.
ResultLog resultLog;

// Matches the result callback's signature; it keeps only the handle and the code and ignores the
// other arguments.
void RecordPrint(PrintHandle_t* handle, const char*, int32_t code, uint32_t, int32_t, const char*) {
  resultLog.AddPrint(handle, code);
}

// The shared hybrid link, with the information kind known (no check asks
// for it on the way), print results recorded, and the waits these tests use.
class HybridLink : public hybrid_test::HybridLink {
 public:
  // The receipt profile plays the hybrid printer through a fixed automatic
  // status; the hybrid profile is one, with its sheets and triggers.
  explicit HybridLink(int address, Profile profile = Profile::Receipt)
      : hybrid_test::HybridLink(address, kIdle, profile),
        hybridProfile_(profile == Profile::Hybrid) {
    // The base can fail to connect and leave no handle; ready(), asserted by each test, reports
    // that case.
    PrintHandle_t* h = handle();
    if (h == nullptr) return;
    h->infoKind = 2;
    // Print results of this handle go to resultLog; hybrid results already reach the shared
    // recorder through the base.
    SetResultCallback(h, RESULT_PRINT, &RecordPrint);
  }

  ~HybridLink() {
    // With no handle there are no jobs to wait for and no record to drop.
    if (handle() == nullptr) return;
    // No print result may come once its record is gone.
    WaitNoJobs();
    resultLog.Forget(handle());
  }

  // A copy would make two destructors wait on and forget the same handle.
  HybridLink(const HybridLink&) = delete;
  HybridLink& operator=(const HybridLink&) = delete;

  // The printer reports this status; true once the handle took it in.
  bool SetAsb(const Asb& bytes) {
    // With the hybrid profile the emulator's model produces the status itself, so the status is
    // only forced for the receipt profile; both cases wait until the handle has taken it in.
    if (!hybridProfile_) SetStatus(bytes);
    return WaitForStatus(bytes);
  }
  // Waits without forcing anything; used with the hybrid profile, where the model changes the
  // status.
  bool WaitForAsb(const Asb& bytes) { return WaitForStatus(bytes); }

  // Where needle first shows on the wire at or after from, waiting for it.
  size_t WaitForWire(const Bytes& needle, size_t from = 0) const {
    // Re-searches the whole wire from from on each pass, so a needle that arrived in two pieces is
    // still found.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      const Bytes wire = emulator().tcpBytes();
      const size_t at = engine_test::FindBytes(wire, needle, from);
      if (at != kNotFound || std::chrono::steady_clock::now() >= deadline) return at;
      // Sleeps until at least one more byte arrives or 100 ms pass, then searches again; at the
      // deadline the last search result, kNotFound, is returned.
      emulator().waitForTcpBytes(wire.size() + 1, std::chrono::milliseconds(100));
    }
  }

  // The offset at which the next written byte will land; tests take it before a step so their
  // searches cover only what came after.
  size_t WireSize() const { return emulator().tcpBytes().size(); }

  bool WaitNoJobs() const {
    // A jobCount of zero means every job queued for the handle has ended and left the list.
    return hybrid_test::Eventually([&] { return handle()->jobCount.load() == 0; });
  }

  // Waits until the flag of a running operation is set (or cleared).
  bool WaitFlag(PlatformMutex_t& lock, const uint8_t& flag, uint8_t value) const {
    // Reads the flag under its own lock on each poll, so the value is never read while an
    // operation is writing it.
    return hybrid_test::Eventually([&] { return ReadLockedFlag(lock, flag) == value; });
  }

  // Sends bytes to the host as the printer's own reply.
  bool Reply(const Bytes& bytes) const { return emulator().sendToClient({bytes}); }

 private:
  // True when the emulator's hybrid model drives the status; SetAsb then only waits.
  bool hybridProfile_;
};

// A pending record of the method in the handle's job list.
bool JobPending(PrintHandle_t* handle, int32_t kind, int32_t method) {
  // The list is walked under jobListLock so jobs cannot be added or unlinked during the walk.
  LockGuard lock(handle->jobListLock);
  for (const JobWait_t* job = handle->jobs; job != nullptr; job = job->next) {
    // A job matches only if its kind, method and state all match; a finished job of the same
    // method does not count.
    if (job->kind == kind && job->method == method && job->state.Get(handle) == kJobStatePending) {
      return true;
    }
  }
  return false;
}

// --- The bytes each work step writes ------------------------------------------

struct BytesRow {
  // Label shown by SCOPED_TRACE when a row fails.
  const char* what;
  // The step function, run directly through RunStep rather than through a queued chain.
  StepFunc step;
  // Copied into the context's paperType; the insertion kind for a wait.
  int32_t kind;
  int32_t waitMs;
  int32_t micrFont;
  // Copied into removalPending: 1 leaves the prologue out of the insertion wait.
  uint8_t skipPrologue;
  Asb status;  // what the printer reports while the step runs
  // The code RunStep must return.
  int32_t result;
  // Exactly what the step must write; empty for a step that refuses its arguments.
  Bytes wire;
};

TEST(HybridChains, EachStepWritesItsSequence) {
  HybridLink link(kBytesAddress);
  ASSERT_TRUE(link.ready());
  // Edges the rows pin down: 6400 ms is accepted and 6401 rejected with kPrintParameterError by
  // every step that takes a wait time, an unknown kind 4 gives kPrintIllegalState, and a MICR
  // selector of 2 writes the same byte as 0.
  const std::vector<BytesRow> rows = {
      {"slip wait t 500", WaitInsertionHybdPrinterCmd, kInsertionSlip, 500, 0, 0, kIdle,
       kPrintSuccess, Cat({kPrologue500, kSlipInsertion})},
      {"slip wait, skip byte", WaitInsertionHybdPrinterCmd, kInsertionSlip, 500, 0, 1, kIdle,
       kPrintSuccess, kSlipInsertion},
      {"validation wait t 500", WaitInsertionHybdPrinterCmd, kInsertionValidation, 500, 0, 0, kIdle,
       kPrintSuccess, Cat({kPrologue500, kValidationInsertion})},
      {"MICR insertion t 500", WaitInsertionHybdPrinterCmd, kInsertionMicr, 500, 0, 0, kIdle,
       kPrintSuccess, kMicrInsertion500},
      {"wait t 6400", WaitInsertionHybdPrinterCmd, kInsertionSlip, 6400, 0, 1, kIdle, kPrintSuccess,
       kSlipInsertion},
      {"wait t 6401",
       WaitInsertionHybdPrinterCmd,
       kInsertionSlip,
       6401,
       0,
       0,
       kIdle,
       kPrintParameterError,
       {}},
      {"MICR insertion t 6401",
       WaitInsertionHybdPrinterCmd,
       kInsertionMicr,
       6401,
       0,
       0,
       kIdle,
       kPrintParameterError,
       {}},
      {"unknown insertion kind",
       WaitInsertionHybdPrinterCmd,
       4,
       500,
       0,
       0,
       kIdle,
       kPrintIllegalState,
       {}},
      {"cancel", CancelInsertionHybdPrinterCmd, 0, 0, 0, 0, kIdle, kPrintSuccess, kCancel},
      {"eject", EjectPaperHybdPrinterCmd, 0, 0, 0, 0, kIdle, kPrintSuccess, kEject},
      {"MICR read f 0", ReadMicrDataHybdPrinterCmd, 0, 500, 0, 0, kIdle, kPrintSuccess,
       Cat({kMicrReadHead, kFontSelect, {0x00}})},
      {"MICR read f 1", ReadMicrDataHybdPrinterCmd, 0, 500, 1, 0, kIdle, kPrintSuccess,
       Cat({kMicrReadHead, kFontSelect, {0x01}})},
      {"MICR read, other selector", ReadMicrDataHybdPrinterCmd, 0, 500, 2, 0, kIdle, kPrintSuccess,
       Cat({kMicrReadHead, kFontSelect, {0x00}})},
      {"MICR read t 6401",
       ReadMicrDataHybdPrinterCmd,
       0,
       6401,
       0,
       0,
       kIdle,
       kPrintParameterError,
       {}},
      // The printer already waits for the cleaning sheet: the step ends at once.
      {"cleaning", CleanMicrReaderHybdPrinterCmd, 0, 500, 0, 0, kWaitingForSheet, kPrintSuccess,
       Cat({kMicrReadHead, kCleaningTail})},
      {"cleaning t 6401",
       CleanMicrReaderHybdPrinterCmd,
       0,
       6401,
       0,
       0,
       kIdle,
       kPrintParameterError,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The status is set before the step runs, because steps such as the cleaning decide from what
    // the printer reports.
    ASSERT_TRUE(link.SetAsb(row.status));
    const size_t before = link.WireSize();
    // Value-initialised, so every field a row does not set is zero.
    StepContext_t context{};
    context.paperType = row.kind;
    context.insertionWaitMs = row.waitMs;
    context.micrFont = row.micrFont;
    context.removalPending = row.skipPrologue;
    EXPECT_EQ(link.printer().RunStep(row.step, context, "HybridStep"), row.result);
    // The marker follows the step's bytes: what lies between is all it wrote.
    ASSERT_EQ(link.printer().OnQueue([&] {
      return SendWithTimeout(link.handle(), kMarker.data(), kMarker.size(), 500);
    }),
              kPrintSuccess);
    // The search starts past the expected bytes because kPrologue500, kCancel, kEject and
    // kMicrReadHead begin with the same three bytes as kMarker. For the cancel row it starts 6
    // bytes past before; for a refused row, at before itself.
    const size_t marker = link.WaitForWire(kMarker, before + row.wire.size());
    ASSERT_NE(marker, kNotFound);
    const Bytes wire = link.emulator().tcpBytes();
    // Any extra or missing byte shifts the marker and makes the slice differ from the row's wire.
    EXPECT_EQ(
        Bytes(wire.begin() + static_cast<long>(before), wire.begin() + static_cast<long>(marker)),
        row.wire);
  }
}

// --- Refusals of the Check steps ------------------------------------------------

struct RefusalRow {
  // Label for SCOPED_TRACE.
  const char* what;
  // What the printer reports when the wait is queued.
  Asb status;
  int32_t kind;
  // Passed as the queue call's last argument; 1 counts as a sheet not yet removed.
  uint8_t removalPending;
  // Switches the handle to infoKind 1 and sets the model's extended status before the row runs.
  bool extError11;
  // The code the hybrid callback must deliver.
  int32_t code;
};

// Queues a wait for insertion and returns the callback's outcome.
std::optional<HybridOutcome> WaitRefused(HybridLink& link, const RefusalRow& row,
                                         int32_t waitMs = 500) {
  // Counts the earlier results so that only the one this call causes is examined.
  const size_t seen = resultLog.Hybrid(link.handle()).size();
  const auto start = std::chrono::steady_clock::now();
  // The queue call accepts the job; the refusal itself arrives later through the callback.
  EXPECT_EQ(QueueWaitInsertionHybdPrinter(nullptr, link.handle(), row.kind, waitMs, kLongTimeoutMs,
                                          row.removalPending),
            kPrintSuccess);
  const auto results = resultLog.WaitForHybrid(link.handle(), seen + 1);
  // No result within the recorder's wait: the caller's has_value assertion then fails.
  if (results.size() <= seen) return std::nullopt;
  EXPECT_LT(results[seen].when - start, kAtOnce) << "the refusal waited for the job's timeout";
  // A refused job must still leave the job list.
  EXPECT_TRUE(link.WaitNoJobs());
  return results[seen];
}

TEST(HybridChains, WaitForInsertionIsRefusedInEachState) {
  HybridLink link(kWaitRefusalAddress);
  ASSERT_TRUE(link.ready());
  // Kind 0 is refused here by the Check step with kHybridWrongPaperType, while kind 4 passes the
  // check and fails in the work step (see AFailedWorkStepReachesTheCallbackThroughTheExitStep). A
  // removal pending counts as a sheet in a path even when the status shows none.
  const std::vector<RefusalRow> rows = {
      {"insertion kind 0", kIdle, 0, 0, false, kHybridWrongPaperType},
      {"printer waits for a sheet", kWaitingForSheet, kInsertionSlip, 0, false,
       kHybridInsertionRunning},
      {"sheet in the slip path", kSlipInserted, kInsertionSlip, 0, false, kHybridPaperInserted},
      {"sheet in the validation path", kValidationInserted, kInsertionValidation, 0, false,
       kHybridPaperInserted},
      {"removal pending", kIdle, kInsertionSlip, 1, false, kHybridPaperInserted},
      {"printer waits for removal", kWaitingForRemoval, kInsertionSlip, 0, false,
       kHybridRemovalWaiting},
      {"offline, extended status error 11", kCoverOpenOffline, kInsertionSlip, 0, true,
       kPrintPrinterError},
  };
  // The whole loop's output is searched once at the end, starting here.
  const size_t start = link.WireSize();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // This is the last row, so the changed infoKind and extended status reach no other row.
    if (row.extError11) {
      link.handle()->infoKind = 1;
      link.printer().WithModel([](auto& model) { model.setExtendedStatus(0x08); });
    }
    ASSERT_TRUE(link.SetAsb(row.status));
    const auto outcome = WaitRefused(link, row);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->code, row.code);
    EXPECT_EQ(outcome->method, kMethodWaitInsertion);
    // Each refusal must give the wait flag back, or the next row would be answered
    // kHybridInsertionRunning.
    EXPECT_EQ(ReadLockedFlag(link.handle()->waitInsertionLock, link.handle()->waitInsertion), 0);
  }
  const Bytes wire = link.emulator().tcpBytes();
  EXPECT_EQ(engine_test::FindBytes(wire, kSlipInsertion, start), kNotFound)
      << "a refused wait wrote its insertion";
}

TEST(HybridChains, WaitForInsertionOnAPrinterThatIsOffIsRefusedWithIoError) {
  HybridLink link(kPowerOffAddress);
  ASSERT_TRUE(link.ready());
  // The code in the row is not used; this test checks kPrintIoError itself.
  link.emulator().state().setPowerOff(true);
  const auto outcome = WaitRefused(link, {"off", kIdle, kInsertionSlip, 0, false, 0});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->code, kPrintIoError);
  EXPECT_EQ(outcome->method, kMethodWaitInsertion);
  EXPECT_EQ(engine_test::FindBytes(link.emulator().tcpBytes(), kSlipInsertion), kNotFound);
}

struct EjectRow {
  const char* what;
  // What the printer reports when the eject is called.
  Asb status;
  // Passed to the eject; 1 lets an eject with no sheet in either path succeed.
  uint8_t removalPending;
  int32_t code;
};

TEST(HybridChains, EjectAnswersThroughTheCallbackInEachState) {
  HybridLink link(kEjectAddress);
  ASSERT_TRUE(link.ready());
  // Only a sheet in a path or a removal pending lets the eject write; with no sheet and nothing
  // pending it gets kPrintIllegalState.
  const std::vector<EjectRow> rows = {
      {"printer waits for a sheet", kWaitingForSheet, 0, kHybridInsertionRunning},
      {"printer waits for removal", kWaitingForRemoval, 0, kHybridRemovalWaiting},
      {"no sheet", kIdle, 0, kPrintIllegalState},
      {"no sheet but removal pending", kIdle, 1, kPrintSuccess},
      {"sheet in the slip path", kSlipInserted, 0, kPrintSuccess},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(link.SetAsb(row.status));
    const size_t before = link.WireSize();
    const size_t seen = resultLog.Hybrid(link.handle()).size();
    // The eject waits for its chain and reports before it returns.
    EXPECT_EQ(QueueEjectPaperHybdPrinter(nullptr, link.handle(), row.removalPending),
              kPrintSuccess);
    // Read without waiting: the result has to be there once the call returns.
    const auto results = resultLog.Hybrid(link.handle());
    ASSERT_EQ(results.size(), seen + 1);
    EXPECT_EQ(results[seen].code, row.code);
    EXPECT_EQ(results[seen].method, kMethodEjectPaper);
    EXPECT_FALSE(results[seen].data.has_value());
    // The eject bytes appear exactly when the code is success.
    if (row.code == kPrintSuccess) {
      EXPECT_NE(link.WaitForWire(kEject, before), kNotFound);
    } else {
      EXPECT_EQ(engine_test::FindBytes(link.emulator().tcpBytes(), kEject, before), kNotFound);
    }
    EXPECT_EQ(link.handle()->jobCount.load(), 0) << "an eject has no job";
  }
}

TEST(HybridChains, CancelWithNoInsertionAwaitedIsRefusedWithIllegalState) {
  HybridLink link(kCancelRefusalAddress);
  ASSERT_TRUE(link.ready());
  const auto start = std::chrono::steady_clock::now();
  // The call queues the cancel; its refusal comes through the callback, not as the return value.
  ASSERT_EQ(QueueCancelInsertionHybdPrinter(nullptr, link.handle()), kPrintSuccess);
  const auto results = resultLog.WaitForHybrid(link.handle(), 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kPrintIllegalState);
  EXPECT_EQ(results[0].method, kMethodCancelInsertion);
  EXPECT_LT(results[0].when - start, kAtOnce);
  ASSERT_TRUE(link.WaitNoJobs());
  // The refused cancel must give its flag back so a later cancel can claim it.
  EXPECT_EQ(ReadLockedFlag(link.handle()->cancelInsertionLock, link.handle()->cancelInsertion), 0);
  EXPECT_EQ(engine_test::FindBytes(link.emulator().tcpBytes(), kCancel), kNotFound);
}

struct WorkFailureRow {
  const char* what;
  // The insertion kind passed to the wait.
  int32_t kind;
  // The wait time in ms passed to the wait; 6401 is above the accepted maximum.
  int32_t waitMs;
  // The code the Exit step must report.
  int32_t code;
};

// A work step that writes nothing still ends its job: the Exit step reports it.
TEST(HybridChains, AFailedWorkStepReachesTheCallbackThroughTheExitStep) {
  HybridLink link(kWorkFailureAddress);
  ASSERT_TRUE(link.ready());
  // Neither row writes anything: the parameter check and the unknown kind both stop the work step
  // before its first byte.
  const std::vector<WorkFailureRow> rows = {
      {"wait time above 6400 ms", kInsertionSlip, 6401, kPrintParameterError},
      {"unknown insertion kind", 4, 500, kPrintIllegalState},
  };
  // Searches below cover only the bytes written during this loop.
  const size_t start = link.WireSize();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto outcome = WaitRefused(link, {row.what, kIdle, row.kind, 0, false, 0}, row.waitMs);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->code, row.code);
    EXPECT_EQ(outcome->method, kMethodWaitInsertion);
    EXPECT_EQ(ReadLockedFlag(link.handle()->waitInsertionLock, link.handle()->waitInsertion), 0);
    // Cleared after each row so that a recovery request left by the failed step cannot affect the
    // next one.
    SetNeedRecover(link.handle(), 0);
  }
  const Bytes wire = link.emulator().tcpBytes();
  EXPECT_EQ(engine_test::FindBytes(wire, kSlipInsertion, start), kNotFound);
  // This is a run inside kPrologue500, so neither the prologue nor the insertion was written.
  EXPECT_EQ(engine_test::FindBytes(wire, {0x1B, 0x66, 0x00}, start), kNotFound);
}

// Bad arguments are answered by the call itself; nothing is queued. Calls that
// wait for the queue are refused on its own thread instead of deadlocking.
TEST(HybridChains, BadArgumentsAndCallsFromTheQueueThreadAreRefused) {
  HybridLink link(kArgumentsAddress);
  ASSERT_TRUE(link.ready());
  PrintHandle_t* handle = link.handle();
  // A null handle is rejected by every queue call before anything is queued.
  EXPECT_EQ(QueueWaitInsertionHybdPrinter(nullptr, nullptr, kInsertionSlip, 500, 1000, 0),
            kPrintParameterError);
  // Job timeouts of 600001 and -1 ms are rejected at the call.
  EXPECT_EQ(QueueWaitInsertionHybdPrinter(nullptr, handle, kInsertionSlip, 500, 600001, 0),
            kPrintParameterError);
  EXPECT_EQ(QueueWaitInsertionHybdPrinter(nullptr, handle, kInsertionSlip, 500, -1, 0),
            kPrintParameterError);
  EXPECT_EQ(QueueCancelInsertionHybdPrinter(nullptr, nullptr), kPrintParameterError);
  EXPECT_EQ(QueueEjectPaperHybdPrinter(nullptr, nullptr, 0), kPrintParameterError);
  EXPECT_EQ(QueueReadMicrDataHybdPrinter(nullptr, handle, 0, 500, 600001, 0), kPrintParameterError);
  EXPECT_EQ(QueueCleanMicrReaderHybdPrinter(nullptr, nullptr, 500, 1000, 0), kPrintParameterError);
  EXPECT_EQ(QueueCancelInsertionHybdPrinterSync(nullptr, nullptr), kPrintParameterError);
  // A null handle claims nothing.
  EXPECT_FALSE(ReportHybridBusy(nullptr, kMethodWaitInsertion));
  EXPECT_FALSE(ReportHybridBusy(handle, kMethodEjectPaper)) << "an eject has no flag to claim";

  // On the queue thread the eject would wait for a chain that needs this same thread, so it
  // returns kPrintBusy at once; the synchronous cancel below does the same.
  EXPECT_EQ(link.printer().OnQueue([&] { return QueueEjectPaperHybdPrinter(nullptr, handle, 0); }),
            kPrintBusy);
  EXPECT_EQ(
      link.printer().OnQueue([&] { return QueueCancelInsertionHybdPrinterSync(nullptr, handle); }),
      kPrintBusy);
  // The refused sync cancel left no claimed flag, no job and no callback result.
  EXPECT_EQ(ReadLockedFlag(handle->cancelInsertionLock, handle->cancelInsertion), 0);
  EXPECT_EQ(handle->jobCount.load(), 0);
  EXPECT_TRUE(resultLog.Hybrid(handle).empty());
}

// --- One operation of a kind at a time ------------------------------------------

TEST(HybridChains, ASecondWaitWhileOneRunsIsAnsweredInsertionRunningAndNotQueued) {
  HybridLink link(kSecondWaitAddress);
  ASSERT_TRUE(link.ready());
  ASSERT_EQ(
      QueueWaitInsertionHybdPrinter(nullptr, link.handle(), kInsertionSlip, 500, kLongTimeoutMs, 0),
      kPrintSuccess);
  // The first wait has written its insertion, so its job is running.
  ASSERT_NE(link.WaitForWire(kSlipInsertion), kNotFound);
  ASSERT_TRUE(link.SetAsb(kWaitingForSheet));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(QueueWaitInsertionHybdPrinter(nullptr, link.handle(), kInsertionValidation, 500,
                                          kLongTimeoutMs, 0),
            kPrintSuccess);
  // Refused on the caller's thread, before the call returned.
  auto results = resultLog.Hybrid(link.handle());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kHybridInsertionRunning);
  EXPECT_EQ(results[0].method, kMethodWaitInsertion);
  EXPECT_LT(results[0].when - start, kAtOnce);
  // Only the first wait holds a job; the second one was never queued.
  EXPECT_EQ(link.handle()->jobCount.load(), 1);
  EXPECT_TRUE(JobPending(link.handle(), kJobKindHybrid, kMethodWaitInsertion));

  // The first wait goes on and ends with the sheet.
  ASSERT_TRUE(link.SetAsb(kSlipInserted));
  results = resultLog.WaitForHybrid(link.handle(), 2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].code, kPrintSuccess);
  EXPECT_EQ(results[1].method, kMethodWaitInsertion);
  // The refused validation wait wrote nothing.
  EXPECT_EQ(engine_test::FindBytes(link.emulator().tcpBytes(), kValidationInsertion), kNotFound);
}

// The claim of an operation's flag: of many callers at once exactly one wins,
// every other one hears 22.
TEST(HybridChains, RacingCallersClaimAnOperationOnce) {
  HybridLink link(kBusyClaimAddress);
  ASSERT_TRUE(link.ready());
  PrintHandle_t* handle = link.handle();
  // 8 threads over 50 rounds for 3 methods: 1200 claims, 1050 of them refused.
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  for (const int32_t method : {kMethodWaitInsertion, kMethodReadMicrData, kMethodCleanMicrReader}) {
    SCOPED_TRACE(method);
    for (int round = 0; round < kRounds; ++round) {
      const size_t seen = resultLog.Hybrid(handle).size();
      std::atomic<int> ready{0};
      std::atomic<int> claimed{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        // Every thread spins until all 8 have started, so the claims overlap as closely as the
        // scheduler allows.
        threads.emplace_back([&] {
          ready.fetch_add(1);
          while (ready.load() < kThreads) std::this_thread::yield();
          // ReportHybridBusy returns false only for the caller that claimed the flag; each other
          // caller gets true and a kHybridInsertionRunning result.
          if (!ReportHybridBusy(handle, method)) claimed.fetch_add(1);
        });
      }
      for (auto& thread : threads) thread.join();
      ASSERT_EQ(claimed.load(), 1);
      const auto results = resultLog.Hybrid(handle);
      // Exactly 7 new results each round, one for each loser.
      ASSERT_EQ(results.size(), seen + kThreads - 1);
      for (size_t i = seen; i < results.size(); ++i) {
        EXPECT_EQ(results[i].code, kHybridInsertionRunning);
        EXPECT_EQ(results[i].method, method);
      }
      // The winner's operation ends: the flag goes back.
      PlatformMutex_t& lock = method == kMethodWaitInsertion  ? handle->waitInsertionLock
                              : method == kMethodReadMicrData ? handle->micrReadLock
                                                              : handle->micrCleanLock;
      uint8_t& flag = method == kMethodWaitInsertion  ? handle->waitInsertion
                      : method == kMethodReadMicrData ? handle->micrRead
                                                      : handle->micrClean;
      LockGuard guard(lock);
      EXPECT_EQ(flag, 1);
      flag = 0;
    }
  }
}

TEST(HybridChains, TwoThreadsWaitingForInsertionQueueOneWait) {
  HybridLink link(kRaceAddress);
  ASSERT_TRUE(link.ready());
  const size_t before = link.WireSize();
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // Both threads queue at once; each call returns kPrintSuccess whether its wait was taken or
    // refused.
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      EXPECT_EQ(QueueWaitInsertionHybdPrinter(nullptr, link.handle(), kInsertionSlip, 500,
                                              kLongTimeoutMs, 0),
                kPrintSuccess);
    });
  }
  for (auto& thread : threads) thread.join();
  // The loser's refusal is the first result; the winner's wait is still running.
  auto results = resultLog.WaitForHybrid(link.handle(), 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kHybridInsertionRunning);
  ASSERT_NE(link.WaitForWire(kSlipInsertion, before), kNotFound);
  EXPECT_EQ(link.handle()->jobCount.load(), 1);

  ASSERT_TRUE(link.SetAsb(kSlipInserted));
  results = resultLog.WaitForHybrid(link.handle(), 2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].code, kPrintSuccess);
  ASSERT_TRUE(link.WaitNoJobs());
  // Only one insertion was written, proving the refused wait never reached the printer.
  EXPECT_EQ(engine_test::CountBytes(link.emulator().tcpBytes(), kSlipInsertion), 1u);
}

// --- Completions --------------------------------------------------------------------

struct InsertionRow {
  // Label for SCOPED_TRACE.
  const char* what;
  int32_t kind;
  // The insertion bytes this kind must write.
  Bytes insertion;
  // The status that reports a sheet in this kind's path.
  Asb inserted;
};

TEST(HybridChains, AnInsertedSheetCompletesTheWait) {
  HybridLink link(kInsertionAddress);
  ASSERT_TRUE(link.ready());
  const std::vector<InsertionRow> rows = {
      {"slip", kInsertionSlip, kSlipInsertion, kSlipInserted},
      {"validation", kInsertionValidation, kValidationInsertion, kValidationInserted},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts with no sheet, so the new wait is not refused with kHybridPaperInserted.
    ASSERT_TRUE(link.SetAsb(kIdle));
    const size_t before = link.WireSize();
    const size_t seen = resultLog.Hybrid(link.handle()).size();
    ASSERT_EQ(
        QueueWaitInsertionHybdPrinter(nullptr, link.handle(), row.kind, 500, kLongTimeoutMs, 0),
        kPrintSuccess);
    ASSERT_NE(link.WaitForWire(row.insertion, before), kNotFound);
    // The printer now waits for a sheet; the job must stay pending until the status changes.
    ASSERT_TRUE(link.SetAsb(kWaitingForSheet));
    EXPECT_TRUE(JobPending(link.handle(), kJobKindHybrid, kMethodWaitInsertion));
    ASSERT_TRUE(link.SetAsb(row.inserted));
    const auto results = resultLog.WaitForHybrid(link.handle(), seen + 1);
    ASSERT_EQ(results.size(), seen + 1);
    EXPECT_EQ(results[seen].code, kPrintSuccess);
    EXPECT_EQ(results[seen].method, kMethodWaitInsertion);
    ASSERT_TRUE(link.WaitNoJobs());
    EXPECT_EQ(ReadLockedFlag(link.handle()->waitInsertionLock, link.handle()->waitInsertion), 0);
    // A successful wait leaves no recovery pending.
    EXPECT_EQ(GetNeedRecover(link.handle()), 0);
  }
}

TEST(HybridChains, ACancelDuringAWaitEndsBoth) {
  HybridLink link(kCancelDuringWaitAddress);
  ASSERT_TRUE(link.ready());
  ASSERT_EQ(
      QueueWaitInsertionHybdPrinter(nullptr, link.handle(), kInsertionSlip, 500, kLongTimeoutMs, 0),
      kPrintSuccess);
  ASSERT_NE(link.WaitForWire(kSlipInsertion), kNotFound);
  ASSERT_TRUE(link.SetAsb(kWaitingForSheet));
  ASSERT_EQ(QueueCancelInsertionHybdPrinter(nullptr, link.handle()), kPrintSuccess);
  ASSERT_NE(link.WaitForWire(kCancel), kNotFound);
  // The printer stops waiting: no sheet came.
  ASSERT_TRUE(link.SetAsb(kIdle));
  // The cancel and the wait may complete in either order, so they are matched by method.
  const auto results = resultLog.WaitForHybrid(link.handle(), 2);
  ASSERT_EQ(results.size(), 2u);
  std::map<int32_t, int32_t> byMethod;
  for (const auto& result : results) byMethod[result.method] = result.code;
  EXPECT_EQ(byMethod[kMethodCancelInsertion], kPrintSuccess);
  EXPECT_EQ(byMethod[kMethodWaitInsertion], kPrintCancelled);
  ASSERT_TRUE(link.WaitNoJobs());
  EXPECT_EQ(ReadLockedFlag(link.handle()->cancelInsertionLock, link.handle()->cancelInsertion), 0);
  EXPECT_EQ(GetNeedRecover(link.handle()), 0);
}

// Starts a MICR read and waits until the printer has its command.
void StartMicrRead(HybridLink& link, int32_t timeoutMs = kLongTimeoutMs) {
  // Taken before the call so the search skips any earlier read on the wire.
  const size_t before = link.WireSize();
  ASSERT_EQ(QueueReadMicrDataHybdPrinter(nullptr, link.handle(), 0, 500, timeoutMs, 0),
            kPrintSuccess);
  // Font 0 selects the 0x00 selector; the test waits for the command so the reply it sends next
  // comes after it.
  ASSERT_NE(link.WaitForWire(Cat({kMicrReadHead, kFontSelect, {0x00}}), before), kNotFound);
}

struct MicrTextRow {
  const char* what;
  // Sent to the host as the printer's own reply.
  Bytes reply;
  // The text the callback must deliver as data.
  std::string text;
};

TEST(HybridChains, MicrTextReachesTheCallback) {
  HybridLink link(kMicrTextAddress);
  ASSERT_TRUE(link.ready());
  // Two reply forms of the read; each must yield the text in its row.
  const std::vector<MicrTextRow> rows = {
      {"inverted", {0x37, 0x2A, 0x04, 0x40, 0x1F, 0x4D, 0x4E, 0x00}, "10"},
      {"plain", {0x37, 0x2A, 0x01, 0x40, 0x1F, '1', '2', '3', ' ', '4', 0x00}, "123 4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t seen = resultLog.Hybrid(link.handle()).size();
    StartMicrRead(link);
    ASSERT_TRUE(link.Reply(row.reply));
    const auto results = resultLog.WaitForHybrid(link.handle(), seen + 1);
    ASSERT_EQ(results.size(), seen + 1);
    EXPECT_EQ(results[seen].code, kPrintSuccess);
    EXPECT_EQ(results[seen].method, kMethodReadMicrData);
    ASSERT_TRUE(results[seen].data.has_value());
    EXPECT_EQ(*results[seen].data, row.text);
    ASSERT_TRUE(link.WaitNoJobs());
    // The pointer that holds the read's text is cleared once the text has been delivered.
    EXPECT_EQ(link.handle()->micrText.load(), nullptr);
  }
}

TEST(HybridChains, MicrErrorLettersEndTheReadWithTheirResults) {
  HybridLink link(kMicrErrorAddress);
  ASSERT_TRUE(link.ready());
  // Each error letter the printer can send ends the read with its own code; 'B' is the cancelled
  // read and needs a cancel in flight.
  const std::vector<std::pair<char, int32_t>> rows = {
      {'A', kHybridNoMicrData},    {'B', kPrintCancelled},       {'C', kPrintTimeout},
      {'D', kHybridIllegalLength}, {'E', kHybridNoMagneticData}, {'F', kHybridRecognitionError},
      {'G', kHybridReadError},     {'H', kHybridNoiseDetected},  {'I', kPrintPrinterError},
      {'J', kHybridPaperJam},
  };
  for (const auto& [letter, code] : rows) {
    SCOPED_TRACE(letter);
    const size_t seen = resultLog.Hybrid(link.handle()).size();
    StartMicrRead(link);
    size_t expected = seen + 1;
    // For 'B' a cancel must be running, so it claims its flag and writes its bytes before the
    // letter arrives; that makes two results.
    if (letter == 'B') {
      // The read is cancelled: the cancel completes with the printer's letter.
      ASSERT_TRUE(link.SetAsb(kWaitingForSheet));
      ASSERT_EQ(QueueCancelInsertionHybdPrinter(nullptr, link.handle()), kPrintSuccess);
      ASSERT_TRUE(
          link.WaitFlag(link.handle()->cancelInsertionLock, link.handle()->cancelInsertion, 1));
      ASSERT_NE(link.WaitForWire(kCancel), kNotFound);
      expected = seen + 2;
    }
    // The same reply for every row, with only the letter changed.
    ASSERT_TRUE(link.Reply({0x37, 0x2A, 0x20, static_cast<uint8_t>(letter), 0x31, 0x00}));
    const auto results = resultLog.WaitForHybrid(link.handle(), expected);
    ASSERT_EQ(results.size(), expected);
    std::map<int32_t, HybridOutcome> byMethod;
    // Matched by method, because for 'B' the cancel and the read may complete in either order.
    for (size_t i = seen; i < results.size(); ++i) byMethod[results[i].method] = results[i];
    ASSERT_TRUE(byMethod.count(kMethodReadMicrData));
    EXPECT_EQ(byMethod[kMethodReadMicrData].code, code);
    EXPECT_FALSE(byMethod[kMethodReadMicrData].data.has_value());
    if (letter == 'B') {
      ASSERT_TRUE(byMethod.count(kMethodCancelInsertion));
      EXPECT_EQ(byMethod[kMethodCancelInsertion].code, kPrintSuccess);
    }
    ASSERT_TRUE(link.WaitNoJobs());
    if (letter == 'B') {
      // The 'B' row left the forced status at waiting-for-sheet; the next row's read needs it idle
      // again.
      ASSERT_TRUE(link.SetAsb(kIdle));
    }
    // Cleared so a recovery request from the failed read cannot affect the next row.
    SetNeedRecover(link.handle(), 0);
  }
}

TEST(HybridChains, PaperPulledOutEndsTheWaitAndTheRead) {
  HybridLink link(kPullOutAddress);
  ASSERT_TRUE(link.ready());
  // One reply that ends an insertion wait and a MICR read alike.
  const Bytes pulledOut = {0x37, 0x4E, 0x31, 0x30, 0x00};
  ASSERT_EQ(
      QueueWaitInsertionHybdPrinter(nullptr, link.handle(), kInsertionSlip, 500, kLongTimeoutMs, 0),
      kPrintSuccess);
  ASSERT_NE(link.WaitForWire(kSlipInsertion), kNotFound);
  ASSERT_TRUE(link.Reply(pulledOut));
  auto results = resultLog.WaitForHybrid(link.handle(), 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kHybridPaperPulledOut);
  EXPECT_EQ(results[0].method, kMethodWaitInsertion);
  ASSERT_TRUE(link.WaitNoJobs());
  // Cleared before the read so a leftover recovery request does not affect it.
  SetNeedRecover(link.handle(), 0);

  StartMicrRead(link);
  ASSERT_TRUE(link.Reply(pulledOut));
  results = resultLog.WaitForHybrid(link.handle(), 2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].code, kHybridPaperPulledOut);
  EXPECT_EQ(results[1].method, kMethodReadMicrData);
  // Since the read consumed the pulled-out report, no pending report stays on the handle.
  EXPECT_EQ(link.handle()->paperPulledOut.load(), 0) << "a running operation took the report";
}

TEST(HybridChains, CleaningCompletesOnceTheSheetPassed) {
  HybridLink link(kCleaningAddress);
  ASSERT_TRUE(link.ready());
  ASSERT_EQ(QueueCleanMicrReaderHybdPrinter(nullptr, link.handle(), 500, kLongTimeoutMs, 0),
            kPrintSuccess);
  ASSERT_NE(link.WaitForWire(Cat({kMicrReadHead, kCleaningTail})), kNotFound);
  // The printer waits for the cleaning sheet; the step sees it.
  link.printer().WithModel([](auto& model) { model.setAsbOverride(kWaitingForSheet); });
  ASSERT_TRUE(link.WaitFlag(link.handle()->cleaningInsertionSeenLock,
                            link.handle()->cleaningInsertionSeen, 1));
  // Seeing the printer wait is not enough: no result may come until the sheet has passed.
  EXPECT_TRUE(resultLog.Hybrid(link.handle()).empty());
  // Going back to idle after the wait counts as the sheet having passed.
  ASSERT_TRUE(link.SetAsb(kIdle));
  const auto results = resultLog.WaitForHybrid(link.handle(), 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kPrintSuccess);
  EXPECT_EQ(results[0].method, kMethodCleanMicrReader);
  ASSERT_TRUE(link.WaitNoJobs());
  // Both the operation's flag and the seen-flag are reset once the cleaning ends.
  EXPECT_EQ(ReadLockedFlag(link.handle()->micrCleanLock, link.handle()->micrClean), 0);
  EXPECT_EQ(ReadLockedFlag(link.handle()->cleaningInsertionSeenLock,
                           link.handle()->cleaningInsertionSeen),
            0);
}

// Five waits of up to a second: the printer never begins waiting for the sheet.
TEST(HybridChains, CleaningGivesUpWithFailureWhenThePrinterNeverWaits) {
  HybridLink link(kCleaningGivesUpAddress);
  ASSERT_TRUE(link.ready());
  // The status stays at kIdle from the link's construction, so the printer never reports that it
  // waits.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(QueueCleanMicrReaderHybdPrinter(nullptr, link.handle(), 500, kLongTimeoutMs, 0),
            kPrintSuccess);
  const auto results = resultLog.WaitForHybrid(link.handle(), 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kPrintFailure);
  EXPECT_EQ(results[0].method, kMethodCleanMicrReader);
  // Each wait ends early on anything the printer sends; at least the quiet
  // ones run their full second.
  EXPECT_GE(results[0].when - start, std::chrono::milliseconds(2000));
  // Well below kLongTimeoutMs, so the failure came from the step giving up, not from the job's
  // timeout.
  EXPECT_LT(results[0].when - start, std::chrono::milliseconds(kLongTimeoutMs / 2));
}

TEST(HybridChains, AWaitWithoutASheetEndsWithTimeout) {
  HybridLink link(kNoInsertionAddress);
  ASSERT_TRUE(link.ready());
  // Shorter than kDeadline, so the timeout result comes within the recorder's wait.
  constexpr int32_t kTimeoutMs = 1500;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(
      QueueWaitInsertionHybdPrinter(nullptr, link.handle(), kInsertionSlip, 500, kTimeoutMs, 0),
      kPrintSuccess);
  const auto results = resultLog.WaitForHybrid(link.handle(), 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kPrintTimeout);
  EXPECT_EQ(results[0].method, kMethodWaitInsertion);
  // The result may not come before the timeout has run from the call.
  EXPECT_GE(results[0].when - start, std::chrono::milliseconds(kTimeoutMs));
}

using engine_test::QueueHold;

// Operations that wait in the queue past their timeout on a link that works
// end then, counted from their call, with kPrintTimeout and the printer's
// status as it is (it answers: no no-response bit, and bit 31, the slip
// paper's, is the printer's, not that of a printer never heard), and none of
// them reaches the printer later. The eject, which takes no timeout, gives up
// at its limit.
TEST(HybridChains, OperationsHeldInTheQueuePastTheirTimeoutEndThenAndNeverStart) {
  HybridLink link(kHeldQueueAddress);
  ASSERT_TRUE(link.ready());
  // Clears any held or released state left by an earlier test.
  QueueHold::Get().Reset();
  // The hold step blocks the queue thread until Release, so none of the jobs queued below can
  // start.
  std::thread holder([&] { link.printer().RunStep(&QueueHold::Step, {}, "Hold"); });
  // Nothing is queued until the queue thread is known to be held.
  ASSERT_TRUE(QueueHold::Get().WaitHeld());
  constexpr int32_t kTimeoutMs = 400;
  const size_t before = link.WireSize();
  const auto start = std::chrono::steady_clock::now();
  PrintHandle_t* h = link.handle();
  ASSERT_EQ(QueueWaitInsertionHybdPrinter(nullptr, h, kInsertionSlip, 500, kTimeoutMs, 0),
            kPrintSuccess);
  ASSERT_EQ(QueueReadMicrDataHybdPrinter(nullptr, h, 0, 500, kTimeoutMs, 0), kPrintSuccess);
  ASSERT_EQ(QueueCleanMicrReaderHybdPrinter(nullptr, h, 500, kTimeoutMs, 0), kPrintSuccess);
  // The eject takes no timeout argument, so its limit is set engine-wide for this one call and
  // then set back to 0.
  EngineSetEjectLimit(kTimeoutMs);
  // The eject waits for its chain on the caller's thread and reports there.
  EXPECT_EQ(QueueEjectPaperHybdPrinter(nullptr, h, 1), kPrintSuccess);
  EngineSetEjectLimit(0);
  // All four results must come while the queue is still held, proving that the timeouts do not
  // depend on the queue running.
  const auto results = resultLog.WaitForHybrid(h, 4);
  // Released only after the results are in, so the remaining steps run past their deadlines.
  QueueHold::Get().Release();
  holder.join();
  ASSERT_EQ(results.size(), 4u);
  for (const HybridOutcome& result : results) {
    SCOPED_TRACE(result.method);
    EXPECT_EQ(result.code, kPrintTimeout);
    EXPECT_EQ(result.status & kStatusNoResponse, 0u) << "the printer answers";
    // kIdle: no sheet in either path (bits 25, 27), slip paper not out (bit 31).
    EXPECT_EQ(result.status, 0x8A000000u) << std::hex << result.status;
    // The engine counts whole milliseconds of its tick: a deadline may fall
    // up to one before the test's finer clock says the timeout has passed.
    EXPECT_GE(result.when - start, std::chrono::milliseconds(kTimeoutMs - 1));
    // An upper bound that keeps a late timeout from passing.
    EXPECT_LT(result.when - start, std::chrono::milliseconds(kTimeoutMs + 1500));
  }
  // What is left of the chains runs now and writes nothing.
  link.printer().RunStep(&QueueHold::Step, {}, "Hold");
  const Bytes wire = link.emulator().tcpBytes();
  const Bytes after(wire.begin() + static_cast<long>(before), wire.end());
  // Needles for each operation's work: the slip insertion, the MICR font select, the tail of
  // kMicrReadHead followed by kCleaningTail, and the eject.
  for (const Bytes& started : {kSlipInsertion, Bytes{0x1C, 0x61, 0x30},
                               Bytes{0x04, 0x01, 0x1C, 0x63}, Bytes{0x1B, 0x3D, 0x01, 0x0C}}) {
    EXPECT_EQ(engine_test::FindBytes(after, started), kNotFound);
  }
  // The leftover steps added no second result to any operation.
  EXPECT_EQ(resultLog.Hybrid(h).size(), 4u) << "one result each";
}

// A builder for the receipt model whose body is these bytes.
struct JobBuilder {
  // Creates a builder for the receipt model named in the call and adds the body as one command; a
  // failed creation leaves record null.
  explicit JobBuilder(const Bytes& body) {
    EXPECT_EQ(TiloCreateBuilder(&record, "RP-X5E", 0), kPrintSuccess);
    if (record != nullptr) {
      // PrnCmdAddCommand is expected to return 0 when the command is added.
      EXPECT_EQ(
          PrnCmdAddCommand(record->builder.get(), body.data(), static_cast<uint32_t>(body.size())),
          0);
    }
  }
  // Destroys only a builder that was created.
  ~JobBuilder() {
    if (record != nullptr) TiloDestroyBuilder(record);
  }
  JobBuilder(const JobBuilder&) = delete;
  JobBuilder& operator=(const JobBuilder&) = delete;

  // Owned by this object; null when creation failed.
  PrinterBuilder_t* record = nullptr;
};

// The printer's job end names its print job: the insertion ("0000") waits on.
TEST(HybridChains, APrintJobsEndLeavesAPendingInsertionWaiting) {
  HybridLink link(kSharedHandleAddress);
  ASSERT_TRUE(link.ready());
  // The queue's reorder mode is set to 1 before any job is queued.
  link.handle()->queue->reorderMode = 1;
  ASSERT_EQ(
      QueueWaitInsertionHybdPrinter(nullptr, link.handle(), kInsertionSlip, 500, kLongTimeoutMs, 0),
      kPrintSuccess);
  ASSERT_NE(link.WaitForWire(kSlipInsertion), kNotFound);
  ASSERT_TRUE(link.SetAsb(kWaitingForSheet));

  JobBuilder job({'r', 'e', 'c', 'e', 'i', 'p', 't', '\n'});
  // The print job is queued while the insertion wait is still pending on the same handle.
  ASSERT_EQ(QueueSendPrinter(nullptr, link.handle(), job.record, kLongTimeoutMs), kPrintSuccess);
  const auto printed = resultLog.WaitForPrint(link.handle(), 1);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], kPrintSuccess);
  // After the print job's end the wait is still pending and has not reported.
  EXPECT_TRUE(JobPending(link.handle(), kJobKindHybrid, kMethodWaitInsertion));
  EXPECT_TRUE(resultLog.Hybrid(link.handle()).empty());

  // Only the sheet ends the wait, and with success.
  ASSERT_TRUE(link.SetAsb(kSlipInserted));
  const auto results = resultLog.WaitForHybrid(link.handle(), 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kPrintSuccess);
  EXPECT_EQ(results[0].method, kMethodWaitInsertion);
}

// The synchronous cancel holds cancelInsertion from its write until it ends, so
// the printer's end of the insertion is taken as its answer.
TEST(HybridChains, SyncCancelTakesThePrintersAnswer) {
  HybridLink link(kSyncCancelAddress);
  ASSERT_TRUE(link.ready());
  PrintHandle_t* handle = link.handle();
  // Nothing awaited: refused by its Check step.
  EXPECT_EQ(QueueCancelInsertionHybdPrinterSync(nullptr, handle), kPrintIllegalState);
  EXPECT_EQ(ReadLockedFlag(handle->cancelInsertionLock, handle->cancelInsertion), 0);

  ASSERT_EQ(QueueWaitInsertionHybdPrinter(nullptr, handle, kInsertionSlip, 500, kLongTimeoutMs, 0),
            kPrintSuccess);
  ASSERT_NE(link.WaitForWire(kSlipInsertion), kNotFound);
  ASSERT_TRUE(link.SetAsb(kWaitingForSheet));
  // The printer thread's search starts here, so only the cancel written from now on counts.
  const size_t before = link.WireSize();
  // The printer stops waiting as soon as the cancel reaches it.
  std::thread printer([&] {
    if (link.WaitForWire(kCancel, before) != kNotFound) {
      link.printer().WithModel([](auto& model) { model.setAsbOverride(kIdle); });
    }
  });
  // Returns only after the printer's idle status has been taken as the cancel's answer.
  EXPECT_EQ(QueueCancelInsertionHybdPrinterSync(nullptr, handle), kPrintSuccess);
  printer.join();
  EXPECT_EQ(ReadLockedFlag(handle->cancelInsertionLock, handle->cancelInsertion), 0);
  // The wait itself ends cancelled, through the callback.
  const auto results = resultLog.WaitForHybrid(handle, 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kPrintCancelled);
  EXPECT_EQ(results[0].method, kMethodWaitInsertion);
  ASSERT_TRUE(link.WaitNoJobs());

  // A printer that keeps waiting: the cancel gives up after its 500 ms.
  ASSERT_TRUE(link.SetAsb(kWaitingForSheet));
  // No wait is running here, yet the check passes on the forced waiting status, and the flag is
  // given back after the timeout too.
  EXPECT_EQ(QueueCancelInsertionHybdPrinterSync(nullptr, handle), kPrintTimeout);
  EXPECT_EQ(ReadLockedFlag(handle->cancelInsertionLock, handle->cancelInsertion), 0);
}

// A status the printer sent before the cancel went out, read only once the
// cancel is queued, is no answer to it: the cancel still goes out, and a
// printer that goes on waiting leaves the wait running and the cancel
// without an answer.
TEST(HybridChains, AStatusReadLateIsNoAnswerToACancel) {
  HybridLink link(kLateStatusAddress);
  ASSERT_TRUE(link.ready());
  PrintHandle_t* handle = link.handle();
  ASSERT_EQ(QueueWaitInsertionHybdPrinter(nullptr, handle, kInsertionSlip, 500, kLongTimeoutMs, 0),
            kPrintSuccess);
  ASSERT_NE(link.WaitForWire(kSlipInsertion), kNotFound);
  ASSERT_TRUE(link.SetAsb(kWaitingForSheet));

  // The queue thread, where replies are read, is held while the printer's
  // statuses come in and the cancel is queued.
  QueueHold::Get().Reset();
  // Holding the queue thread stops replies from being read, so the two statuses below are read
  // only after the cancel is queued.
  std::thread holder([&] { link.printer().RunStep(&QueueHold::Step, {}, "Hold"); });
  ASSERT_TRUE(QueueHold::Get().WaitHeld());
  // Idle first, then waiting for a sheet, both sent while nothing reads them.
  EXPECT_TRUE(link.Reply(Bytes(kIdle.begin(), kIdle.end())));
  EXPECT_TRUE(link.Reply(Bytes(kWaitingForSheet.begin(), kWaitingForSheet.end())));
  // Searches for the cancel start here.
  const size_t before = link.WireSize();
  // Queued behind the hold; it cannot run until Release.
  EXPECT_EQ(QueueCancelInsertionHybdPrinter(nullptr, handle), kPrintSuccess);
  QueueHold::Get().Release();
  holder.join();

  // The cancel was written despite the idle status read just before it.
  EXPECT_NE(link.WaitForWire(kCancel, before), kNotFound);
  auto results = resultLog.WaitForHybrid(handle, 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].method, kMethodCancelInsertion);
  // Neither status answered the cancel, so it times out on its own.
  EXPECT_EQ(results[0].code, kPrintTimeout);
  // With the printer still waiting, the insertion wait keeps running.
  EXPECT_TRUE(JobPending(handle, kJobKindHybrid, kMethodWaitInsertion));

  // A sheet ends the wait that the cancel left running, with success.
  ASSERT_TRUE(link.SetAsb(kSlipInserted));
  results = resultLog.WaitForHybrid(handle, 2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].method, kMethodWaitInsertion);
  EXPECT_EQ(results[1].code, kPrintSuccess);
  ASSERT_TRUE(link.WaitNoJobs());
}

// --- The emulator's hybrid printer ------------------------------------------------

// Waits until the emulated printer is in the state.
bool WaitForPrinter(HybridLink& link, const std::function<bool(const HybridStatus&)>& state) {
  // Polls the emulator's hybrid state every 5 ms and returns false at kDeadline.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!state(link.emulator().state().hybrid())) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct ProfileRow {
  // Label for SCOPED_TRACE.
  std::string what;
  // Starts the operation on the link.
  std::function<void(HybridLink&)> start;
  std::function<bool(const HybridStatus&)> awaited;  // the printer's state before the trigger
  // What a person does at the printer to end the operation.
  std::function<void(HybridLink&)> trigger;
  // Expected code per method; its size is the number of results the row must produce.
  std::map<int32_t, int32_t> codes;  // by method
  // Expected data of the row's results, or nullopt when none carries data.
  std::optional<std::string> text;
};

void StartWait(HybridLink& link, int32_t kind) {
  // A 500 ms insertion wait with the long job timeout and no removal pending.
  EXPECT_EQ(QueueWaitInsertionHybdPrinter(nullptr, link.handle(), kind, 500, kLongTimeoutMs, 0),
            kPrintSuccess);
}

void StartRead(HybridLink& link) {
  // Selector 1 here, unlike StartMicrRead's 0.
  EXPECT_EQ(QueueReadMicrDataHybdPrinter(nullptr, link.handle(), 1, 500, kLongTimeoutMs, 0),
            kPrintSuccess);
}

// Builds a predicate that is true while the emulated printer waits in that way.
std::function<bool(const HybridStatus&)> Waiting(HybridStatus::Wait wait) {
  return [wait](const HybridStatus& status) { return status.wait == wait; };
}

// Wraps an action on the emulator's model as a row trigger.
std::function<void(HybridLink&)> AtPrinter(std::function<void(PrinterModel&)> act) {
  return [act](HybridLink& link) { link.printer().WithModel(act); };
}

void Cancel(HybridLink& link) {
  // A cancel is refused while the host does not know of the wait, and the
  // printer's state changes before its status goes out: the status poll of
  // the wait's own job reads it in.
  EXPECT_TRUE(hybrid_test::Eventually(
      [&] { return (link.handle()->statusFlags.load() & kStatusInsertionWait) != 0; }));
  // The cancel is queued only after the handle shows the insertion wait.
  EXPECT_EQ(QueueCancelInsertionHybdPrinter(nullptr, link.handle()), kPrintSuccess);
}

std::vector<ProfileRow> ProfileRows() {
  using Wait = HybridStatus::Wait;
  std::vector<ProfileRow> rows = {
      {"slip inserted",
       [](auto& link) { StartWait(link, kInsertionSlip); },
       Waiting(Wait::Slip),
       AtPrinter([](auto& model) { model.insertSheet(SheetPath::Slip); }),
       {{kMethodWaitInsertion, kPrintSuccess}},
       std::nullopt},
      {"validation sheet inserted",
       [](auto& link) { StartWait(link, kInsertionValidation); },
       Waiting(Wait::Validation),
       AtPrinter([](auto& model) { model.insertSheet(SheetPath::Validation); }),
       {{kMethodWaitInsertion, kPrintSuccess}},
       std::nullopt},
      {"check inserted for MICR",
       [](auto& link) { StartWait(link, kInsertionMicr); },
       Waiting(Wait::Micr),
       AtPrinter([](auto& model) { model.insertSheet(SheetPath::Slip); }),
       {{kMethodWaitInsertion, kPrintSuccess}},
       std::nullopt},
      {"wait cancelled",
       [](auto& link) { StartWait(link, kInsertionSlip); },
       Waiting(Wait::Slip),
       Cancel,
       {{kMethodCancelInsertion, kPrintSuccess}, {kMethodWaitInsertion, kPrintCancelled}},
       std::nullopt},
      {"wait, sheet pulled out",
       [](auto& link) { StartWait(link, kInsertionSlip); },
       Waiting(Wait::Slip),
       AtPrinter([](auto& model) { model.pullOut(); }),
       {{kMethodWaitInsertion, kHybridPaperPulledOut}},
       std::nullopt},
      {"MICR text",
       StartRead,
       Waiting(Wait::MicrRead),
       AtPrinter([](auto& model) {
         // The model answers the read with the text the row expects as data.
         model.answerMicr({"10", true, 0});
       }),
       {{kMethodReadMicrData, kPrintSuccess}},
       "10"},
      {"MICR read cancelled",
       StartRead,
       Waiting(Wait::MicrRead),
       Cancel,
       {{kMethodCancelInsertion, kPrintSuccess}, {kMethodReadMicrData, kPrintCancelled}},
       std::nullopt},
      {"MICR read, check pulled out",
       StartRead,
       Waiting(Wait::MicrRead),
       AtPrinter([](auto& model) { model.pullOut(); }),
       {{kMethodReadMicrData, kHybridPaperPulledOut}},
       std::nullopt},
      {"cleaning sheet passed",
       [](auto& link) {
         // The start waits for the step's seen-flag, so the trigger comes after the step saw the
         // printer wait.
         EXPECT_EQ(QueueCleanMicrReaderHybdPrinter(nullptr, link.handle(), 500, kLongTimeoutMs, 0),
                   kPrintSuccess);
         // The sheet counts only once the step saw the printer wait for it.
         EXPECT_TRUE(link.WaitFlag(link.handle()->cleaningInsertionSeenLock,
                                   link.handle()->cleaningInsertionSeen, 1));
       },
       Waiting(Wait::Cleaning),
       AtPrinter([](auto& model) { model.cleaningSheetPassed(); }),
       {{kMethodCleanMicrReader, kPrintSuccess}},
       std::nullopt},
      {"eject an inserted sheet",
       [](auto& link) {
         // A sheet is put in the slip path directly, and the handle must see it before the eject
         // is called.
         link.printer().WithModel(
             [](auto& model) { model.setSheetInserted(SheetPath::Slip, true); });
         ASSERT_TRUE(link.WaitForAsb(kSlipInserted));
         // The eject reports before it returns, so the trigger has nothing left to do and the
         // awaited state is the removal wait it causes.
         EXPECT_EQ(QueueEjectPaperHybdPrinter(nullptr, link.handle(), 0), kPrintSuccess);
       },
       [](const HybridStatus& status) { return status.removalWaiting; },
       [](auto&) {},
       {{kMethodEjectPaper, kPrintSuccess}},
       std::nullopt},
  };
  // 'B' is left out here; the cancelled read is the "MICR read cancelled" row.
  const std::pair<char, int32_t> letters[] = {
      {'A', kHybridNoMicrData},     {'C', kPrintTimeout},           {'D', kHybridIllegalLength},
      {'E', kHybridNoMagneticData}, {'F', kHybridRecognitionError}, {'G', kHybridReadError},
      {'H', kHybridNoiseDetected},  {'I', kPrintPrinterError},      {'J', kHybridPaperJam},
  };
  for (const auto& [letter, code] : letters) {
    // Copied into a plain variable because a structured binding cannot be captured by a lambda
    // before C++20.
    const char error = letter;
    rows.push_back({std::string("MICR error ") + letter,
                    StartRead,
                    Waiting(Wait::MicrRead),
                    AtPrinter([error](auto& model) {
                      // Empty text with the error letter, which selects the row's code.
                      model.answerMicr({"", false, error});
                    }),
                    {{kMethodReadMicrData, code}},
                    std::nullopt});
  }
  return rows;
}

// Each operation against the emulator's hybrid printer, ended by what a
// person does at the printer.
TEST(HybridChains, TheHybridPrintersAnswersEndEachOperation) {
  // The hybrid profile's model produces the statuses, so SetAsb only waits and the rows act on the
  // model itself.
  HybridLink link(kHybridProfileAddress, Profile::Hybrid);
  ASSERT_TRUE(link.ready());
  for (const auto& row : ProfileRows()) {
    SCOPED_TRACE(row.what);
    // Counted first so only this row's results are compared.
    const size_t seen = resultLog.Hybrid(link.handle()).size();
    row.start(link);
    // The trigger fires only once the printer is in the state the row expects.
    ASSERT_TRUE(WaitForPrinter(link, row.awaited));
    row.trigger(link);
    // Waits for as many new results as the row names.
    const auto results = resultLog.WaitForHybrid(link.handle(), seen + row.codes.size());
    ASSERT_EQ(results.size(), seen + row.codes.size());
    std::map<int32_t, int32_t> codes;
    std::optional<std::string> text;
    // Codes are keyed by method, so the order of completion does not matter; the last data present
    // is the one compared.
    for (size_t i = seen; i < results.size(); ++i) {
      codes[results[i].method] = results[i].code;
      if (results[i].data.has_value()) text = results[i].data;
    }
    EXPECT_EQ(codes, row.codes);
    EXPECT_EQ(text, row.text);
    ASSERT_TRUE(link.WaitNoJobs());
    // The next row starts with both paths empty and nothing to recover.
    link.printer().WithModel([](auto& model) { model.removeSheet(); });
    // Both the model and the handle must show no sheet and no wait before the next row.
    ASSERT_TRUE(WaitForPrinter(link, Waiting(HybridStatus::Wait::None)));
    ASSERT_TRUE(link.WaitForAsb(kIdle));
    // Cleared so that a failed row's recovery request cannot affect the next one.
    SetNeedRecover(link.handle(), 0);
  }
}

}  // namespace

}  // namespace hybrid_chains_test
