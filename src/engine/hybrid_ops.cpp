/*
 * Public entry points for the hybrid printer on an open connection. The handle operations first
 * pass a guard: CheckWaitingOperation for those that wait on the queue, or CheckHybridOperation
 * for those that queue a hybrid chain. They then run a step or hand off to a Queue function.
 * SetHybridDotDensity and SetHybridHeader write paper-specific settings into the builder, and
 * TiloSendHybridData applies them before queueing the send. The handle's slipCueing and
 * hybridClosing flags are set, under their own locks, for the length of a cue and of a close.
 */
#include "engine/hybrid_ops.h"

#include "encoding/printer/prn_cmd.h"
#include "encoding/printer/prn_control.h"
#include "engine/engine_log.h"
#include "engine/engine_ops.h"
#include "engine/event_callbacks.h"
#include "engine/hybrid_steps.h"
#include "engine/job_wait.h"
#include "engine/print_result.h"
#include "engine/reply_analysis.h"
#include "engine/shared_connection.h"
#include "engine/status_steps.h"
#include "engine/status_store.h"
#include "foundation/lock_guard.h"

namespace tilo2::core::engine {

namespace {

// Used in place of delayMs when the caller passes -2.
constexpr int32_t kDefaultInsertionWaitMs = 500;

struct Density {
  int32_t x;
  int32_t y;
};
// Each pair is copied into the builder's dotDensityX and dotDensityY; slip and validation share
// kSlipDensity.
constexpr Density kReceiptDensity = {180, 180};
constexpr Density kSlipDensity = {160, 144};
constexpr Density kEndorse40Density = {127, 144};

// The operations that wait for the queue: the handle open, and not the
// queue's own thread.
int CheckWaitingOperation(PrintHandle_t* handle) {
  if (handle == nullptr) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  // CheckOpenHandle's own refusal code is passed on unchanged.
  if (const int checked = CheckOpenHandle(handle); checked != kPrintSuccess) return checked;
  // Refused without a logged error line, unlike the null handle above.
  if (OnQueueThread(handle)) return kPrintBusy;
  return kPrintSuccess;
}

// The operations that queue a hybrid chain: the handle open, and no job's
// bytes on their way (the printer would take the chain's bytes for the job's).
int CheckHybridOperation(PrintHandle_t* handle) {
  if (handle == nullptr) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  if (const int checked = CheckOpenHandle(handle); checked != kPrintSuccess) return checked;
  // Any nonzero send-in-progress value counts as busy.
  if (GetSendInProgress(handle) != 0) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintBusy;
  }
  return kPrintSuccess;
}

// The printer's insertion wait (-2: 500 ms) and the job timeout.
bool InsertionTimesValid(int32_t* delayMs, int32_t timeoutMs) {
  // The -2 is replaced before the range test and written back through the pointer, so callers
  // forward 500; -1 and other negatives fail.
  if (*delayMs == -2) *delayMs = kDefaultInsertionWaitMs;
  if (*delayMs < 0 || *delayMs > kMaxInsertionWaitMs || timeoutMs < 0 ||
      timeoutMs > kMaxJobTimeoutMs) {
    EngineErrorLine(kPublicSource, __LINE__);
    return false;
  }
  return true;
}

void SetSlipCueing(PrintHandle_t* handle, uint8_t value) {
  LockGuard lock(handle->slipCueingLock);
  // When the lock is not taken, the flag is left as it was and the caller is not told.
  if (lock) handle->slipCueing = value;
}

void SetHybridClosing(PrintHandle_t* handle, uint8_t value) {
  LockGuard lock(handle->hybridClosingLock);
  if (lock) handle->hybridClosing = value;
}

// Null for a null or invalid builder, which both setters turn into kPrintParameterError before
// they touch anything.
PrnCmdHandle_t* ValidBuilder(PrinterBuilder_t* builder) {
  if (builder == nullptr || !PrinterCmdValid(builder->builder.get())) return nullptr;
  return builder->builder.get();
}

}  // namespace

int TiloCheckSupportPaperType(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (const int checked = CheckWaitingOperation(handle); checked != kPrintSuccess) {
    return checked;
  }
  StepContext_t context{};
  context.handle = handle;
  context.env = env;
  const int32_t result =
      RunOperationStep(handle, context, CheckSupportPaperType, "CheckSupportPaperType");
  // Only kPrintFailure is logged; every other step result is returned as it is.
  if (result == kPrintFailure) EngineErrorLine(kPublicSource, __LINE__);
  return result;
}

int TiloGetHybridStatus(TdcBackendEnv_t* env, PrintHandle_t* handle, uint32_t* status) {
  if (status == nullptr) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  if (const int checked = CheckWaitingOperation(handle); checked != kPrintSuccess) {
    return checked;
  }
  bool noResponse = false;
  uint32_t word = 0;
  // FoldedStatus reports through noResponse whether the printer answered at all.
  if (const int outcome =
          FoldedStatus(env, handle, GetHybdCommandAsb, "GetHybdCommandAsb", &word, &noResponse);
      outcome != kPrintSuccess) {
    return outcome;
  }
  // Offline reasons are added only to a word the printer actually sent.
  if (!noResponse) AddOfflineReasons(env, handle, &word);
  *status = word;
  return kPrintSuccess;
}

int TiloCheckHybridReady(TdcBackendEnv_t* env, PrintHandle_t* handle, uint8_t allowInsertionWait) {
  if (const int checked = CheckWaitingOperation(handle); checked != kPrintSuccess) {
    return checked;
  }
  ReplyWaitContext replies{};
  replies.handle = handle;
  replies.env = env;
  StepContext_t context{};
  context.handle = handle;
  context.env = env;
  context.replyWait = &replies;
  // The step's result is ignored; it runs so that statusFlags is refreshed before the read below.
  RunOperationStep(handle, context, CheckAsb, "CheckAsb");
  uint32_t flags = handle->statusFlags.load();
  if (flags == kStatusFlagsUnknown) {
    // Nothing received yet is not silence: ask once.
    bool noResponse = false;
    // The answer is written straight into flags, so the tests below use the queried word.
    if (const int outcome =
            FoldedStatus(env, handle, GetCommandAsb, "GetCommandAsb", &flags, &noResponse);
        outcome != kPrintSuccess) {
      return outcome;
    }
  }
  // Tests run in order: no answer is an I/O error, an insertion wait is refused unless allowed,
  // and a removal wait is always refused.
  if ((flags & kStatusNoResponse) != 0) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintIoError;
  }
  if ((flags & kStatusInsertionWait) != 0 && allowInsertionWait == 0) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintIllegalState;
  }
  if ((flags & kStatusRemovalWait) != 0) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintIllegalState;
  }
  return kPrintSuccess;
}

int SetHybridDotDensity(PrinterBuilder_t* builder, int32_t paperType, int32_t option) {
  PrnCmdHandle_t* prn = ValidBuilder(builder);
  if (prn == nullptr) return kPrintParameterError;
  Density density{};
  switch (paperType) {
    case kPaperReceipt:
      density = kReceiptDensity;
      break;
    case kPaperSlip:
    case kPaperValidation:
      density = kSlipDensity;
      break;
    case kPaperEndorse:
      // For example, endorse with option 1 gives {127, 144} and option 0 gives {160, 144}; option
      // 2 returns here and leaves the builder unchanged.
      if (option != 0 && option != 1) return kPrintParameterError;
      density = option == 1 ? kEndorse40Density : kSlipDensity;
      break;
    default:
      return kPrintParameterError;
  }
  prn->dotDensityX = density.x;
  prn->dotDensityY = density.y;
  return kPrintSuccess;
}

int SetHybridHeader(PrinterBuilder_t* builder, int32_t paperType, int32_t option) {
  PrnCmdHandle_t* prn = ValidBuilder(builder);
  // Unlike the density setter, the option is checked for every paper type, and a builder without
  // control ops is refused.
  if (prn == nullptr || (option != 0 && option != 1) || paperType < kPaperReceipt ||
      paperType > kPaperValidation || prn->ops.control == nullptr) {
    return kPrintParameterError;
  }
  switch (paperType) {
    case kPaperReceipt:
      prn->ops.control->header = PrnGenHeaderReceipt;
      break;
    case kPaperEndorse:
      prn->ops.control->header = PrnGenHeaderEndorse;
      // Only endorse paper writes endorse40Column; the other types leave its earlier value.
      prn->endorse40Column = option == 1 ? 1 : 0;
      break;
    // Reached by slip and validation, since the range test above excludes anything else.
    default:
      prn->ops.control->header = PrnGenHeaderSlip;
      break;
  }
  return kPrintSuccess;
}

int TiloSendHybridData(TdcBackendEnv_t* env, PrintHandle_t* handle, PrinterBuilder_t* builder,
                       int32_t paperType, int32_t timeoutMs, int32_t option,
                       uint8_t removalPending) {
  if (handle == nullptr || builder == nullptr ||
      static_cast<uint32_t>(timeoutMs) > static_cast<uint32_t>(kMaxJobTimeoutMs)) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  if (const int checked = CheckOpenHandle(handle); checked != kPrintSuccess) return checked;
  // A set-up the builder refuses leaves it as it was; the send's own checks decide.
  SetHybridDotDensity(builder, paperType, option);
  if (PrnCmdHandle_t* prn = ValidBuilder(builder); prn != nullptr) {
    // Any valid builder gets raster mode 0 for receipt and 1 for every other value, unknown types
    // included.
    PrnCmdSetRasterMode(prn, paperType == kPaperReceipt ? 0 : 1);
  }
  SetHybridHeader(builder, paperType, option);
  const int queued =
      QueueSendHybdPrinter(env, handle, builder, paperType, timeoutMs, option, removalPending);
  if (queued != kPrintSuccess) EngineErrorLine(kPublicSource, __LINE__);
  return queued;
}

int TiloSelectPaperType(TdcBackendEnv_t* env, PrintHandle_t* handle, int32_t paperType) {
  if (const int checked = CheckWaitingOperation(handle); checked != kPrintSuccess) {
    return checked;
  }
  // While set, the reply analysis follows the printer's cueing reports.
  SetSlipCueing(handle, 1);
  const int result = QueueCuePaper(env, handle, paperType);
  // Cleared whatever QueueCuePaper returned.
  SetSlipCueing(handle, 0);
  return result;
}

int TiloCancelInsertionSync(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (const int checked = CheckHybridOperation(handle); checked != kPrintSuccess) return checked;
  // CheckHybridOperation does not test the queue thread, and this call waits for the printer, so
  // running it there is refused.
  if (OnQueueThread(handle)) return kPrintBusy;
  return QueueCancelInsertionHybdPrinterSync(env, handle);
}

int TiloWaitInsertion(TdcBackendEnv_t* env, PrintHandle_t* handle, int32_t paperType,
                      int32_t delayMs, int32_t timeoutMs, uint8_t removalPending) {
  if (handle == nullptr || !InsertionTimesValid(&delayMs, timeoutMs)) {
    return kPrintParameterError;
  }
  if (const int checked = CheckHybridOperation(handle); checked != kPrintSuccess) return checked;
  // The public paper type is converted to the insertion path the wait expects.
  return QueueWaitInsertionHybdPrinter(env, handle, InsertionKindOfPaper(paperType), delayMs,
                                       timeoutMs, removalPending);
}

int TiloCancelInsertion(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  if (const int checked = CheckHybridOperation(handle); checked != kPrintSuccess) return checked;
  // No queue-thread test here, unlike the synchronous cancel.
  return QueueCancelInsertionHybdPrinter(env, handle);
}

int TiloEjectPaper(TdcBackendEnv_t* env, PrintHandle_t* handle, uint8_t removalPending) {
  if (const int checked = CheckHybridOperation(handle); checked != kPrintSuccess) return checked;
  // The eject is waited for, so it cannot run on the queue thread.
  if (OnQueueThread(handle)) return kPrintBusy;
  return QueueEjectPaperHybdPrinter(env, handle, removalPending);
}

int TiloReadMicrData(TdcBackendEnv_t* env, PrintHandle_t* handle, int32_t font, int32_t delayMs,
                     int32_t timeoutMs, uint8_t removalPending) {
  if (handle == nullptr || !InsertionTimesValid(&delayMs, timeoutMs)) {
    return kPrintParameterError;
  }
  if (const int checked = CheckHybridOperation(handle); checked != kPrintSuccess) return checked;
  return QueueReadMicrDataHybdPrinter(env, handle, font, delayMs, timeoutMs, removalPending);
}

int TiloCleanMicrReader(TdcBackendEnv_t* env, PrintHandle_t* handle, int32_t delayMs,
                        int32_t timeoutMs, uint8_t removalPending) {
  if (handle == nullptr || !InsertionTimesValid(&delayMs, timeoutMs)) {
    return kPrintParameterError;
  }
  if (const int checked = CheckHybridOperation(handle); checked != kPrintSuccess) return checked;
  return QueueCleanMicrReaderHybdPrinter(env, handle, delayMs, timeoutMs, removalPending);
}

int TiloCloseHybridPrinter(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  // Checked only against the handle list, not for being open, so a close still runs on a handle
  // that no longer passes CheckOpenHandle.
  if (handle == nullptr || !CheckHandleList(handle)) {
    EngineErrorLine(kPublicSource, __LINE__);
    return kPrintParameterError;
  }
  // While closing, the printer's end of a wait for a sheet (an insertion
  // wait, a MICR read or a cleaning none has reached) cancels its job: the
  // user who waited for it is leaving and takes no callback. Left on the
  // printer, the wait would refuse the next client's jobs.
  SetHybridClosing(handle, 1);
  if (DropUnsentSheetWaits(handle)) {
    // A failed cancel is only logged; the close carries on and releases the connection.
    if (const int cancelled = TiloCancelInsertionSync(env, handle); cancelled != kPrintSuccess) {
      EngineErrorLine(kPublicSource, __LINE__);
    }
  }
  // Cleared before the release, whether or not a cancel ran.
  SetHybridClosing(handle, 0);
  // The result of leaving the shared connection as the hybrid user is what the close returns.
  return ReleaseSharedConnection(env, kSharedUserHybrid, handle);
}

}  // namespace tilo2::core::engine
