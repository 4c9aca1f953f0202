// The hybrid printer's operations: paper selection, insertion, the send with
// its paper switch, cancel, eject, the MICR reader and the raw command. The
// asynchronous ones report their outcome later through the hybrid result
// callback; what they answer here is whether the request went out.

#include <cstdlib>

#include "device/code_tables.h"
#include "device/command_list.h"
#include "device/hybrid_access.h"
#include "device/hybrid_backend.h"
#include "device/hybrid_module.h"
#include "device/printer_kind.h"
#include "device/printer_send.h"
#include "device/printer_status.h"
#include "engine/builder_records.h"
#include "foundation/lock_guard.h"
#include "foundation/logger.h"

namespace tilo2::core::device {

namespace {

// These replace kStoredDefault in NormalizeWaitTime and NormalizeTimeout.
constexpr int32_t kDefaultWaitTime = 500;
constexpr int32_t kDefaultTimeout = 15000;

// kStoredDefault is rewritten to 500 ms. Any other value is kept as given and passes only if it is
// within 0..6400, so 0 passes and 7000 fails.
bool NormalizeWaitTime(int32_t* waitTimeMs) {
  if (*waitTimeMs == kStoredDefault) {
    *waitTimeMs = kDefaultWaitTime;
    return true;
  }
  return *waitTimeMs >= 0 && *waitTimeMs <= 6400;
}

// kStoredDefault becomes 15000 ms. Any other value must be within 5000..600000 inclusive, so 4999
// fails.
bool NormalizeTimeout(int32_t* timeoutMs) {
  if (*timeoutMs == kStoredDefault) {
    *timeoutMs = kDefaultTimeout;
    return true;
  }
  return *timeoutMs >= 5000 && *timeoutMs <= 600000;
}

uint8_t RemovalPending(TdcPrinter_t* record) {
  // This is 1 only while a read MICR document waits for removal, and backends get it as their
  // removal argument.
  return TdcGetInsertionMode(record) == TDC_INSERTION_MICR_HELD ? 1 : 0;
}

// Learns the printer's units when they are not known yet.
int EnsurePaperSupport(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state) {
  // Only kStoredNone triggers a query. A learned word of 0 (no units) is kept and not asked for
  // again.
  if (TdcGetPaperSupport(record) != kStoredNone) return TDC_SUCCESS;
  const HybridBackend* backend = HybridBackendOf(state.mode);
  uint32_t support = 0;
  // A missing backend and a failed query both give TDC_ERR_ILLEGAL. TakePaperSupport then stores
  // the bits and refuses kStatusFlagsUnknown.
  if (backend == nullptr || backend->querySupport(env, record, state, &support) != 0) {
    return TDC_ERR_ILLEGAL;
  }
  if (!TakePaperSupport(record, support)) {
    log_error_line("ERROR", kEngineSource, __LINE__);
    return TDC_ERR_ILLEGAL;
  }
  return TDC_SUCCESS;
}

// Whether the printer may take the selected paper now.
int CheckReady(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state) {
  const HybridBackend* backend = HybridBackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_ILLEGAL;
  // The last argument tells the backend whether a MICR read or cleaning is under way.
  return backend->checkReady(env, record, state,
                             TdcGetInsertionMode(record) == TDC_INSERTION_MICR_RUNNING);
}

// The MICR read and cleaning share everything but the backend call.
struct MicrCall {
  // font is ignored when read is false; TdcCleanMicrReader passes 0.
  int32_t font;
  bool read;
};

int RunMicr(TdcEnvData_t* env, TdcPrinter_t* record, const MicrCall& call, int32_t waitTimeMs,
            int32_t timeoutMs) {
  if (record == nullptr || !NormalizeWaitTime(&waitTimeMs) || !NormalizeTimeout(&timeoutMs)) {
    return TDC_ERR_PARAM;
  }
  // The font is checked only for a read, before the operation lock is taken.
  if (call.read && !IsListed(kMicrFontTable, call.font)) return TDC_ERR_PARAM;
  PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  if (const int known = EnsurePaperSupport(env, record, state); known != 0) return known;
  // Unknown units are learned first, so the kSupportMicr test always sees learned bits.
  if ((TdcGetPaperSupport(record) & kSupportMicr) == 0) return TDC_ERR_UNSUPPORTED;

  // The mode is set to running before the backend call and stays so on success. A failed call
  // restores the earlier mode, so a held document stays held. removal tells the backend whether a
  // read document is still waiting.
  const int32_t previous = TdcGetInsertionMode(record);
  const uint8_t removal = previous == TDC_INSERTION_MICR_HELD ? 1 : 0;
  TdcSetInsertionMode(record, TDC_INSERTION_MICR_RUNNING);
  int result = TDC_ERR_ILLEGAL;
  if (const HybridBackend* backend = HybridBackendOf(state.mode); backend != nullptr) {
    result = call.read
                 ? backend->readMicr(env, record, state, call.font, waitTimeMs, timeoutMs, removal)
                 : backend->cleanMicr(env, record, state, waitTimeMs, timeoutMs, removal);
  }
  if (result != 0) TdcSetInsertionMode(record, previous);
  return result;
}

// A paper switch the device service could not make: nothing else reports
// it there, and the app waits for the send's result.
struct MissedSend {
  // report is set only when the paper switch failed on a backend with reportsFailedSwitch.
  bool report = false;
  int32_t code = 0;
};

int SendLocked(TdcEnvData_t* env, TdcPrinter_t* record, const CommandSnapshot& job,
               int32_t fortyColumn, int32_t timeoutMs, MissedSend* missed) {
  PrinterOperation operation(record);
  // If the build fails, the function returns before any link needs clearing; every later exit
  // calls ClearPrinterLink(state.link).
  if (const int built = BuildPrinterJob(operation, record, job); built != 0) return built;
  const PrinterStateCopy& state = operation.Snapshot();
  uint8_t switchPaper = 0;
  if (TdcGetPaperSwitchFlag(record, &switchPaper) != 0) {
    ClearPrinterLink(state.link);
    return TDC_ERR_PARAM;
  }
  const int32_t paper = TdcGetPaperType(record);
  if (switchPaper != 0) {
    // The switch runs before the data goes out, with the same timeout.
    const int applied = TdcApplyPaperType(env, record, paper, timeoutMs);
    // A failed switch answers TDC_SUCCESS without sending the data. The app hears of the failure
    // only through the result that SendHybridPrinterJob raises.
    if (applied != 0) {
      ClearPrinterLink(state.link);
      if (const HybridBackend* backend = HybridBackendOf(state.mode);
          backend != nullptr && backend->reportsFailedSwitch) {
        missed->report = true;
        // The switch waited for the sheet: the app hears the insertion failed.
        missed->code = applied == TDC_ERR_TIMEOUT ? TDC_CB_TIMEOUT : 29;
      }
      return TDC_SUCCESS;
    }
    // After a switch, the applied side is marked and insertedPaper follows the selection, so the
    // next send with the same selection sees s == i and does not switch again.
    if (paper == TDC_PAPER_SLIP) SetAppliedSides(record, 1, 0);
    if (paper == TDC_PAPER_ENDORSE) SetAppliedSides(record, 0, 1);
    TdcSetInsertedPaper(record, paper);
  }

  const uint8_t removal = RemovalPending(record);
  int result = TDC_ERR_ILLEGAL;
  if (const HybridBackend* backend = HybridBackendOf(state.mode); backend != nullptr) {
    // The backend gets the paper type that was read before the switch.
    result = backend->send(env, record, state, paper, fortyColumn, timeoutMs, removal);
  }
  ClearPrinterLink(state.link);
  return result;
}

}  // namespace

int TdcSelectPaperType(TdcEnvData_t* env, TdcPrinter_t* record, int32_t paperType) {
  if (record == nullptr || !IsListed(kPaperTypeTable, paperType)) return TDC_ERR_PARAM;
  PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  if (const int known = EnsurePaperSupport(env, record, state); known != 0) return known;
  const int32_t support = TdcGetPaperSupport(record);
  // Slip and receipt need no unit bit; endorse needs kSupportEndorse and validation needs
  // kSupportValidation. For example, support 0x4 refuses endorse with TDC_ERR_UNSUPPORTED.
  if ((paperType == TDC_PAPER_ENDORSE && (support & kSupportEndorse) == 0) ||
      (paperType == TDC_PAPER_VALIDATION && (support & kSupportValidation) == 0)) {
    return TDC_ERR_UNSUPPORTED;
  }
  // The new type is stored before CheckReady so that the backend judges the selected paper. A
  // refusal puts the old type back, so a failed select leaves the selection unchanged.
  const int32_t previous = TdcGetPaperType(record);
  TdcSetPaperType(record, paperType);
  const int ready = CheckReady(env, record, state);
  if (ready != 0) TdcSetPaperType(record, previous);
  return ready;
}

int TdcWaitInsertion(TdcEnvData_t* env, TdcPrinter_t* record, int32_t waitTimeMs,
                     int32_t timeoutMs) {
  if (record == nullptr || !NormalizeWaitTime(&waitTimeMs) || !NormalizeTimeout(&timeoutMs)) {
    return TDC_ERR_PARAM;
  }
  PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  const HybridBackend* backend = HybridBackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_ILLEGAL;
  // The wait is for the paper type selected now.
  return backend->waitInsertion(env, record, state, TdcGetPaperType(record), waitTimeMs, timeoutMs,
                                RemovalPending(record));
}

int TdcGetPaperSwitchFlag(TdcPrinter_t* record, uint8_t* out) {
  if (record == nullptr || out == nullptr) {
    log_error_line("ERROR", kHybridSource, __LINE__);
    // When only out is null, the record's link is still cleared, as on every exit of SendLocked
    // after the build.
    if (record != nullptr) {
      const PrinterStateCopy state = ReadPrinterState(record);
      ClearPrinterLink(state.link);
    }
    return TDC_ERR_PARAM;
  }
  // The insertion mode is read before paperLock is taken, and the lock is held for the rest of the
  // function.
  const int32_t insertion = TdcGetInsertionMode(record);
  LockGuard lock(record->paperLock);
  const int32_t s = record->paperType;
  const int32_t i = record->insertedPaper;
  // While no document is held, there is no switch if the selected and inserted papers match or
  // either is receipt or validation. Example: selected slip, inserted endorse and slipApplied 0
  // gives 1; a held document skips this test.
  if (insertion != TDC_INSERTION_MICR_HELD &&
      (s == i || s == TDC_PAPER_RECEIPT || s == TDC_PAPER_VALIDATION || i == TDC_PAPER_RECEIPT ||
       i == TDC_PAPER_VALIDATION)) {
    *out = 0;
    return TDC_SUCCESS;
  }
  *out = (s == TDC_PAPER_SLIP && record->slipApplied == 0) ||
                 (s == TDC_PAPER_ENDORSE && record->endorseApplied == 0)
             ? 1
             : 0;
  return TDC_SUCCESS;
}

int TdcApplyPaperType(TdcEnvData_t* env, TdcPrinter_t* record, int32_t paperType,
                      int32_t timeoutMs) {
  if (record == nullptr) return TDC_ERR_PARAM;
  PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  const HybridBackend* backend = HybridBackendOf(state.mode);
  // A missing backend gives TDC_ERR_FAILURE here, not TDC_ERR_ILLEGAL as in the other operations.
  if (backend == nullptr) return TDC_ERR_FAILURE;
  return backend->applyPaperType(env, record, state, paperType, timeoutMs);
}

int TdcSendHybridPrinterData(TdcEnvData_t* env, TdcPrinter_t* record, int32_t fortyColumn,
                             int32_t timeoutMs) {
  if (record == nullptr) return TDC_ERR_PARAM;
  CommandSnapshot job;
  // The list is captured now; what the app adds afterwards is not part of this job.
  if (const int taken = TakePrinterCommands(&record->commands.commandList, &job); taken != 0) {
    return taken;
  }
  return SendHybridPrinterJob(env, record, job, fortyColumn, timeoutMs);
}

int SendHybridPrinterJob(TdcEnvData_t* env, TdcPrinter_t* record, const CommandSnapshot& job,
                         int32_t fortyColumn, int32_t timeoutMs) {
  // fortyColumn must be listed, and the timeout is normalized, so kStoredDefault becomes 15000.
  if (record == nullptr || !IsListed(kFortyColumnTable, fortyColumn) ||
      !NormalizeTimeout(&timeoutMs)) {
    return TDC_ERR_PARAM;
  }
  MissedSend missed;
  const int sent = SendLocked(env, record, job, fortyColumn, timeoutMs, &missed);
  // The callback is reached only when the send returned success and the switch failure is to be
  // reported.
  if (sent != 0 || !missed.report) return sent;
  // Outside the operation mutex: the app's handler may start another operation.
  TdcStatus_t status = TdcNewStatus();
  // Without a handler the missed switch goes unreported, and the answer stays TDC_SUCCESS.
  if (record->events.hybridReceive) {
    record->events.hybridReceive(record, TDC_METHOD_SEND_DATA, missed.code, nullptr, &status);
  }
  return sent;
}

int TdcCancelInsertion(TdcEnvData_t* env, TdcPrinter_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  const HybridBackend* backend = HybridBackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_ILLEGAL;
  return backend->cancelInsertion(env, record, state);
}

int TdcEjectPaper(TdcEnvData_t* env, TdcPrinter_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  // removal is read while the operation mutex is held, before the backend is looked up.
  const uint8_t removal = RemovalPending(record);
  const HybridBackend* backend = HybridBackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_ILLEGAL;
  return backend->ejectPaper(env, record, state, removal);
}

int TdcReadMicrData(TdcEnvData_t* env, TdcPrinter_t* record, int32_t font, int32_t waitTimeMs,
                    int32_t timeoutMs) {
  return RunMicr(env, record, {font, true}, waitTimeMs, timeoutMs);
}

int TdcCleanMicrReader(TdcEnvData_t* env, TdcPrinter_t* record, int32_t waitTimeMs,
                       int32_t timeoutMs) {
  // Cleaning takes no font, so 0 is passed and never checked.
  return RunMicr(env, record, {0, false}, waitTimeMs, timeoutMs);
}

int TdcForceHybridPrinterCommand(TdcEnvData_t* env, TdcPrinter_t* record, const uint8_t* bytes,
                                 int32_t length, int32_t fortyColumn, int32_t timeoutMs) {
  // Unlike the send, the timeout is not normalized here; CheckImmediateOperation gets it as given.
  if (record == nullptr || bytes == nullptr || length <= 0 ||
      !IsListed(kFortyColumnTable, fortyColumn)) {
    return TDC_ERR_PARAM;
  }
  PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != 0) return checked;
  if (const int checked = CheckImmediateOperation(operation, timeoutMs); checked != 0)
    return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  // The paper type and removal are read at call time, after both checks have passed.
  return HybridBackendOf(state.mode)
      ->forceCommand(env, record, state, bytes, length, TdcGetPaperType(record), fortyColumn,
                     RemovalPending(record), timeoutMs);
}

}  // namespace tilo2::core::device
