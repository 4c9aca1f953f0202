#pragma once
// How operations reach a printer record's backend state safely: one
// operation per record at a time, a consistent view of mode, connection,
// handle and builder, and a use of the device-service connection for the
// operation's length.

#include <cstdint>

#include "device/device_types.h"
#include "device/record_operation.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

// A copy of the record's backend state. The link's alternative follows the
// mode: the constructors below are the only ways to a connected state.
struct PrinterStateCopy {
  int32_t mode = TDC_MODE_CLOSED;
  TdevConnection_t* connection = nullptr;
  PrinterLink link;

  static PrinterStateCopy Direct(PrintHandle_t* handle, PrinterBuilder_t* builder) {
    return {TDC_MODE_DIRECT, nullptr, PrinterDirectLink{handle, builder}};
  }
  static PrinterStateCopy Service(TdevConnection_t* connection, TdevPrinterHandle_t* device) {
    return {TDC_MODE_SERVICE, connection, PrinterServiceLink{device}};
  }
  // The registry key; non-null while the record has a backend handle.
  const void* Key() const { return LinkKey(link); }
  bool HasHandle() const { return Key() != nullptr; }
  PrintHandle_t* PrintHandle() const { return LinkPrintHandle(link); }
  // Null unless the link is direct.
  PrinterBuilder_t* Builder() const {
    const auto* direct = std::get_if<PrinterDirectLink>(&link);
    return direct != nullptr ? direct->builder : nullptr;
  }
  TdevPrinterHandle_t* Device() const { return LinkDevice(link); }
};

// Each takes the record's stateLock itself.
PrinterStateCopy ReadPrinterState(TdcPrinter_t* record) EXCLUDES(record->stateLock);
void WritePrinterState(TdcPrinter_t* record, const PrinterStateCopy& state)
    EXCLUDES(record->stateLock);
// mode 0, no connection and no link.
void ClearPrinterState(TdcPrinter_t* record) EXCLUDES(record->stateLock);

// The printer kind of RecordOperation. Printer and hybrid printer records
// share the operations, so the hold is taken in whichever of the two
// registries has the record.
struct PrinterRecordKind {
  using Record = TdcPrinter_t;
  using State = PrinterStateCopy;
  using Release = void (*)(TdcPrinter_t*);
  static Release Hold(TdcPrinter_t* record);
  static PlatformMutex_t& StateLock(TdcPrinter_t* record) RETURN_CAPABILITY(record->stateLock) {
    return record->stateLock;
  }
  static PlatformMutex_t& OpLock(TdcPrinter_t* record) RETURN_CAPABILITY(record->commands.opLock) {
    return record->commands.opLock;
  }
  static PrinterStateCopy Read(TdcPrinter_t* record) REQUIRES(record->stateLock) {
    return {record->mode, record->connection, record->link};
  }
};

using PrinterOperation = RecordOperation<PrinterRecordKind>;

// What the immediate operations (the device service's forced requests)
// check after the operation's own: the time limit (-2 or 0..600000), then
// that the record has a backend (TDC_ERR_FAILURE closed). TDC_SUCCESS when
// the backend's entry may be called.
int CheckImmediateOperation(const PrinterOperation& operation, int32_t timeoutMs);

}  // namespace tilo2::core::device
