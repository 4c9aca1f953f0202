#pragma once
// How operations reach a printer record's backend state safely: one
// operation per record at a time, a consistent view of mode, connection,
// handle and builder, and a use of the device-service connection for the
// operation's length.

#include <cstdint>

#include "device/device_types.h"
#include "device/record_operation.h"

namespace tilo2::core {

// A copy of the record's backend state.
struct TdcPrinterState_t {
  int32_t mode;
  TdevConnection_t* connection;
  void* handle;
  void* builder;
};

// Each takes the record's stateLock itself.
TdcPrinterState_t TdcReadPrinterState(TdcPrinter_t* record) EXCLUDES(record->stateLock);
void TdcWritePrinterState(TdcPrinter_t* record, const TdcPrinterState_t& state)
    EXCLUDES(record->stateLock);
// mode 0 and no connection, handle or builder.
void TdcClearPrinterState(TdcPrinter_t* record) EXCLUDES(record->stateLock);

// The printer kind of RecordOperation. Printer and hybrid printer records
// share the operations, so the hold is taken in whichever of the two
// registries has the record.
struct TdcPrinterRecordKind {
  using Record = TdcPrinter_t;
  using State = TdcPrinterState_t;
  using Release = void (*)(TdcPrinter_t*);
  static Release Hold(TdcPrinter_t* record);
  static PlatformMutex_t& StateLock(TdcPrinter_t* record) RETURN_CAPABILITY(record->stateLock) {
    return record->stateLock;
  }
  static PlatformMutex_t& OpLock(TdcPrinter_t* record) RETURN_CAPABILITY(record->opLock) {
    return record->opLock;
  }
  static TdcPrinterState_t Read(TdcPrinter_t* record) REQUIRES(record->stateLock) {
    return {record->mode, record->connection, record->handle, record->builder};
  }
};

using TdcPrinterOperation = RecordOperation<TdcPrinterRecordKind>;

// What the immediate operations (the device service's forced requests)
// check after the operation's own: the time limit (-2 or 0..600000), then
// that the record has a backend (TDC_ERR_FAILURE closed). TDC_SUCCESS when
// the backend's entry may be called.
int TdcCheckImmediate(const TdcPrinterOperation& operation, int32_t timeoutMs);

}  // namespace tilo2::core
