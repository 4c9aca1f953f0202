// The record's backend state under its leaf lock, and the scope of one
// operation that reaches a backend.

#include "device/printer_access.h"

#include "device/conn_listener.h"
#include "device/hybrid_module.h"
#include "device/printer_backend.h"
#include "device/printer_module.h"
#include "foundation/lock_guard.h"

namespace tilo2::core::device {

PrinterStateCopy ReadPrinterState(TdcPrinter_t* record) {
  if (record == nullptr) return {};
  LockGuard lock(record->stateLock);
  // Without the lock nothing consistent can be read: the record counts as closed.
  if (!lock) return {};
  return {record->mode, record->connection, record->link};
}

void WritePrinterState(TdcPrinter_t* record, const PrinterStateCopy& state) {
  if (record == nullptr) return;
  LockGuard lock(record->stateLock);
  if (!lock) return;
  record->mode = state.mode;
  record->connection = state.connection;
  record->link = state.link;
}

void ClearPrinterState(TdcPrinter_t* record) { WritePrinterState(record, {}); }

PrinterRecordKind::Release PrinterRecordKind::Hold(TdcPrinter_t* record) {
  if (HoldPrinter(record)) return &ReleasePrinter;
  if (HoldHybridPrinter(record)) return &ReleaseHybridPrinter;
  return nullptr;
}

int CheckImmediateOperation(const PrinterOperation& operation, int32_t timeoutMs) {
  if (timeoutMs != kStoredDefault && (timeoutMs < 0 || timeoutMs > 600000)) return TDC_ERR_PARAM;
  // A backend without the operation answers from its own table entry.
  return PrinterBackendOf(operation.Snapshot().mode) == nullptr ? TDC_ERR_FAILURE : TDC_SUCCESS;
}

}  // namespace tilo2::core::device
