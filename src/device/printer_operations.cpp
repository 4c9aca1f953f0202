// Transactions, the status monitor and its interval, and the immediate
// operations both printer kinds share, on either backend. Each runs as one
// operation of the record, so it never overlaps a connect, a disconnect or
// a send of the same record.

#include "device/printer_operations.h"

#include "device/code_tables.h"
#include "device/printer_access.h"
#include "device/printer_backend.h"
#include "foundation/lock_guard.h"

namespace tilo2::core::device {

namespace {

// Accepted interval range in milliseconds; TdcSetInterval also lets kStoredDefault through even
// though it lies outside this range.
constexpr int32_t kMinInterval = 1000;
constexpr int32_t kMaxInterval = 60000;

using ForceFn = int (*)(TdcEnvData_t*, TdcPrinter_t*, const PrinterStateCopy&, int32_t);
using ForceEntry = ForceFn PrinterBackend::*;

// Shared path of recover and reset: the operation's own Check runs first, then the
// immediate-operation checks on timeoutMs, and only then is the backend entry picked through the
// member pointer force and called with the same snapshot.
int ForceOperation(TdcEnvData_t* env, TdcPrinter_t* record, int32_t timeoutMs, ForceEntry force) {
  if (record == nullptr) return TDC_ERR_PARAM;
  const PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != TDC_SUCCESS) return checked;
  if (const int checked = CheckImmediateOperation(operation, timeoutMs); checked != TDC_SUCCESS) {
    return checked;
  }
  const PrinterStateCopy& state = operation.Snapshot();
  return (PrinterBackendOf(state.mode)->*force)(env, record, state, timeoutMs);
}

}  // namespace

// ---- Transactions ------------------------------------------------------------------

int TdcBeginTransaction(TdcEnvData_t* env, TdcPrinter_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  const PrinterOperation operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  const PrinterStateCopy& state = operation.Snapshot();
  // A record takes one transaction at a time, and only while connected; a second begin is
  // TDC_ERR_ILLEGAL until an end succeeds.
  if (record->transaction != 0 || !state.HasHandle()) return TDC_ERR_ILLEGAL;
  const PrinterBackend* backend = PrinterBackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;
  if (const int begun = backend->beginTransaction(env, record, state); begun != TDC_SUCCESS) {
    return begun;
  }
  // Set only after the backend accepted the begin, so a failed begin leaves the record free to try
  // again.
  record->transaction = 1;
  return TDC_SUCCESS;
}

int TdcEndTransaction(TdcEnvData_t* env, TdcPrinter_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  const PrinterOperation operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  const PrinterStateCopy& state = operation.Snapshot();
  // Ending without a begun transaction, or on a closed record, is refused before the backend is
  // asked.
  if (record->transaction == 0 || !state.HasHandle()) return TDC_ERR_ILLEGAL;
  const PrinterBackend* backend = PrinterBackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;
  if (const int ended = backend->endTransaction(env, record, state); ended != TDC_SUCCESS) {
    return ended;
  }
  // Cleared only on the backend's success: after a failed end the record still counts as in a
  // transaction, and a new begin stays refused.
  record->transaction = 0;
  return TDC_SUCCESS;
}

// ---- Status monitor ----------------------------------------------------------------

namespace {

// One path for starting and stopping; Check supplies the refusal code for an unusable record, and
// the backend of the snapshot's mode does the switch.
int SwitchMonitor(TdcEnvData_t* env, TdcPrinter_t* record, bool start) {
  if (record == nullptr) return TDC_ERR_PARAM;
  const PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  const PrinterBackend* backend = PrinterBackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;
  return start ? backend->startMonitor(env, record, state)
               : backend->stopMonitor(env, record, state);
}

}  // namespace

int TdcStartMonitor(TdcEnvData_t* env, TdcPrinter_t* record) {
  return SwitchMonitor(env, record, true);
}

int TdcStopMonitor(TdcEnvData_t* env, TdcPrinter_t* record) {
  return SwitchMonitor(env, record, false);
}

int TdcSetInterval(TdcPrinter_t* record, int32_t intervalMs) {
  if (record == nullptr) return TDC_ERR_PARAM;
  // Validated before taking the operation lock: for example 500 or 70000 return TDC_ERR_PARAM,
  // while 1000 and 60000 are accepted.
  if (intervalMs != kStoredDefault && (intervalMs < kMinInterval || intervalMs > kMaxInterval)) {
    return TDC_ERR_PARAM;
  }
  const PrinterOperation operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  const PrinterStateCopy& state = operation.Snapshot();
  // A closed record only keeps the value.
  if (const PrinterBackend* backend = PrinterBackendOf(state.mode); backend != nullptr) {
    // The backend gets the value by pointer and may adjust it; whatever it leaves in intervalMs is
    // what gets stored below.
    if (const int set = backend->setInterval(state, &intervalMs); set != TDC_SUCCESS) return set;
  }
  // Kept for the next connect, which applies it again.
  LockGuard lock(record->intervalLock);
  if (!lock) return TDC_ERR_FAILURE;
  // Written under intervalLock rather than the operation lock alone, so readers of interval need
  // only that lock.
  record->interval = intervalMs;
  return TDC_SUCCESS;
}

// ---- Immediate operations ------------------------------------------------------------

int TdcForceRecover(TdcEnvData_t* env, TdcPrinter_t* record, int32_t timeoutMs) {
  return ForceOperation(env, record, timeoutMs, &PrinterBackend::forceRecover);
}

int TdcForceReset(TdcEnvData_t* env, TdcPrinter_t* record, int32_t timeoutMs) {
  return ForceOperation(env, record, timeoutMs, &PrinterBackend::forceReset);
}

int TdcForcePulse(TdcEnvData_t* env, TdcPrinter_t* record, int32_t drawer, int32_t time,
                  int32_t timeoutMs) {
  if (record == nullptr) return TDC_ERR_PARAM;
  const PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  // Drawer and pulse time must both appear in their tables; this runs after Check, so an unusable
  // record reports Check's code before a bad argument.
  if (!IsListed(kDrawerTable, drawer) || !IsListed(kPulseTimeTable, time)) {
    return TDC_ERR_PARAM;
  }
  // The timeout is checked last, after the arguments, matching the order ForceOperation uses for
  // the other immediate operations.
  if (const int checked = CheckImmediateOperation(operation, timeoutMs); checked != TDC_SUCCESS) {
    return checked;
  }
  return PrinterBackendOf(state.mode)->forcePulse(env, record, state, drawer, time, timeoutMs);
}

}  // namespace tilo2::core::device
