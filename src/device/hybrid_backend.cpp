// The hybrid printer's two backend tables: the direct print engine (a
// PrintHandle_t with its PrinterBuilder_t) and the device service (its
// device handle).

#include "device/hybrid_backend.h"

#include "device/client.h"
#include "device/code_tables.h"
#include "device/hybrid_module.h"
#include "device/printer_kind.h"
#include "device/target.h"
#include "engine/builder_records.h"
#include "engine/hybrid_ops.h"
#include "foundation/logger.h"
#include "service/device_service.h"

namespace tilo2::core::device {

namespace {

// The stored value in the column of mode; 0 when it has none (every caller
// validated it against the table first).
int32_t Column(CodeTable table, int32_t mode, int32_t stored) {
  // MapStoredValue's own result is not looked at; when it writes nothing, out keeps the 0 set
  // here, so an unmapped value reaches the backend as 0.
  int32_t out = 0;
  MapStoredValue(table, mode, stored, &out);
  return out;
}

// ---- Direct ------------------------------------------------------------------------------

int32_t DirectColumn(CodeTable table, int32_t stored) {
  // Maps a stored paper, font or forty-column value to the print engine's numbering before each
  // engine call below.
  return Column(table, TDC_MODE_DIRECT, stored);
}

int DirectQuerySupport(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                       uint32_t* support) {
  // The engine's paper-type check must pass before the handle's paperSupport word is read; any
  // nonzero check result becomes TDC_ERR_ILLEGAL directly, not through FromEngineResult, and
  // *support is then left untouched.
  if (TiloCheckSupportPaperType(DirectEnv(record, env).get(), PrintHandle(state)) != 0) {
    return TDC_ERR_ILLEGAL;
  }
  *support = PrintHandle(state)->paperSupport.load();
  return TDC_SUCCESS;
}

int DirectCheckReady(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                     bool micrRunning) {
  // The flag goes to the engine as an int: 1 while a MICR run is going on, 0 otherwise.
  return FromEngineResult(
      TiloCheckHybridReady(DirectEnv(record, env).get(), PrintHandle(state), micrRunning ? 1 : 0));
}

int DirectReadMicr(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                   int32_t font, int32_t waitTimeMs, int32_t timeoutMs, uint8_t removal) {
  // Only the font is mapped; wait time, timeout and removal go to the engine as given.
  return FromEngineResult(TiloReadMicrData(DirectEnv(record, env).get(), PrintHandle(state),
                                           DirectColumn(kMicrFontTable, font), waitTimeMs,
                                           timeoutMs, removal));
}

int DirectCleanMicr(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                    int32_t waitTimeMs, int32_t timeoutMs, uint8_t removal) {
  // Cleaning takes no paper or font, so nothing here goes through a code table.
  return FromEngineResult(TiloCleanMicrReader(DirectEnv(record, env).get(), PrintHandle(state),
                                              waitTimeMs, timeoutMs, removal));
}

int DirectWaitInsertion(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                        int32_t paper, int32_t waitTimeMs, int32_t timeoutMs, uint8_t removal) {
  // The paper is mapped through kPaperTypeTable, and the engine's result becomes a module code
  // through FromEngineResult, as in every direct entry.
  return FromEngineResult(TiloWaitInsertion(DirectEnv(record, env).get(), PrintHandle(state),
                                            DirectColumn(kPaperTypeTable, paper), waitTimeMs,
                                            timeoutMs, removal));
}

// The engine's paper switch takes no time limit.
int DirectApplyPaperType(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                         int32_t paper, int32_t /*timeoutMs*/) {
  return FromEngineResult(TiloSelectPaperType(DirectEnv(record, env).get(), PrintHandle(state),
                                              DirectColumn(kPaperTypeTable, paper)));
}

int DirectSend(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
               int32_t paper, int32_t fortyColumn, int32_t timeoutMs, uint8_t removal) {
  // The engine takes the job from the snapshot's builder, and its argument order differs from the
  // table entry's: paper, timeout, then the mapped forty-column value and removal.
  return FromEngineResult(
      TiloSendHybridData(DirectEnv(record, env).get(), PrintHandle(state), state.Builder(),
                         DirectColumn(kPaperTypeTable, paper), timeoutMs,
                         DirectColumn(kFortyColumnTable, fortyColumn), removal));
}

int DirectCancelInsertion(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state) {
  // Unlike the service cancel, this one does not look at the record's insertion mode: the engine
  // gets the same request for a MICR run and an insertion wait.
  return FromEngineResult(TiloCancelInsertion(DirectEnv(record, env).get(), PrintHandle(state)));
}

int DirectEjectPaper(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                     uint8_t removal) {
  return FromEngineResult(
      TiloEjectPaper(DirectEnv(record, env).get(), PrintHandle(state), removal));
}

// The immediate raw command is a forced request of the device service.
int DirectForceCommand(TdcEnvData_t*, TdcPrinter_t*, const PrinterStateCopy&, const uint8_t*,
                       int32_t, int32_t, int32_t, uint8_t, int32_t) {
  // Every call returns TDC_ERR_UNSUPPORTED without reading its arguments, so only the service
  // table carries out the raw command.
  return TDC_ERR_UNSUPPORTED;
}

// ---- Device service ---------------------------------------------------------------------

int32_t ServiceColumn(CodeTable table, int32_t stored) {
  // Same mapping as DirectColumn, but into the device service's column of the table.
  return Column(table, TDC_MODE_SERVICE, stored);
}

// The service gives the units with the connect; it learns none later.
int ServiceQuerySupport(TdcEnvData_t*, TdcPrinter_t*, const PrinterStateCopy&, uint32_t*) {
  // Every call returns TDC_ERR_ILLEGAL and leaves *support unwritten.
  return TDC_ERR_ILLEGAL;
}

int ServiceCheckReady(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                      bool micrRunning) {
  // Starts at 0 so that a status query that writes nothing is caught by the word-0 test below.
  uint32_t word = 0;
  int32_t battery = 0;
  const int asked = Client().PrinterGetStatus(ServiceEnv(record, env).get(), DeviceHandle(state),
                                              &word, &battery);
  // Stays 0, a ready printer, when no tested bit is set; the cases below are tested in order and
  // the first match wins.
  int serviceResult = 0;
  // Word 0: the query never ran, which is no more a ready printer than a failed one.
  if (asked != 0 || word == 0) {
    serviceResult = 5;
  } else if ((word & kServiceNoResponse) != 0) {
    // The no-response bit maps to 4, the only case here that differs from 5.
    serviceResult = 4;
  } else if ((word & kServiceInsertionWait) != 0 && !micrRunning) {
    // An insertion wait makes the printer busy only when no MICR run is going on; with micrRunning
    // true it falls through, e.g. a word with only kServiceInsertionWait set ends with 0.
    serviceResult = 5;
  } else if ((word & kServiceRemovalWait) != 0) {
    // A removal wait makes the printer busy whether or not a MICR run is going on.
    serviceResult = 5;
  }
  return FromServiceResult(serviceResult);
}

int ServiceReadMicr(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                    int32_t font, int32_t waitTimeMs, int32_t timeoutMs, uint8_t removal) {
  // Mirrors DirectReadMicr with the service column of kMicrFontTable; wait time, timeout and
  // removal pass unchanged.
  return FromServiceResult(Client().HybridReadMicrData(
      ServiceEnv(record, env).get(), DeviceHandle(state), ServiceColumn(kMicrFontTable, font),
      waitTimeMs, timeoutMs, removal));
}

int ServiceCleanMicr(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                     int32_t waitTimeMs, int32_t timeoutMs, uint8_t removal) {
  return FromServiceResult(Client().HybridCleanMicrReader(
      ServiceEnv(record, env).get(), DeviceHandle(state), waitTimeMs, timeoutMs, removal));
}

int ServiceWaitInsertion(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                         int32_t paper, int32_t waitTimeMs, int32_t timeoutMs, uint8_t removal) {
  return FromServiceResult(Client().HybridWaitInsertion(
      ServiceEnv(record, env).get(), DeviceHandle(state), ServiceColumn(kPaperTypeTable, paper),
      waitTimeMs, timeoutMs, removal));
}

int ServiceApplyPaperType(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                          int32_t paper, int32_t timeoutMs) {
  // Taken once so the flag set, the wait and the flag clear all address the same handle.
  TdevPrinterHandle_t* handle = DeviceHandle(state);
  // The insertion events of the switch go to the waiting request, not to the app.
  Client().HybridSetSelectingPaper(handle, 1);
  // A synchronous insertion wait with wait time 0 and the caller's timeout; it returns only once
  // the switch ends or times out, so the flag stays set throughout.
  const int waited = Client().HybridWaitInsertionSync(
      ServiceEnv(record, env).get(), handle, ServiceColumn(kPaperTypeTable, paper), 0, timeoutMs);
  // Cleared whatever the wait returned; left set, later insertion events would keep going to a
  // request instead of the app.
  Client().HybridSetSelectingPaper(handle, 0);
  return FromServiceResult(waited);
}

int ServiceSend(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                int32_t paper, int32_t fortyColumn, int32_t timeoutMs, uint8_t removal) {
  // Argument order follows the service's: paper, timeout, mapped forty-column value, removal, then
  // a constant 0.
  int sent = Client().HybridSendData(ServiceEnv(record, env).get(), DeviceHandle(state),
                                     ServiceColumn(kPaperTypeTable, paper), timeoutMs,
                                     ServiceColumn(kFortyColumnTable, fortyColumn), removal, 0);
  // 1 is logged and turned into 5 before mapping, so the app gets whatever FromServiceResult makes
  // of 5.
  if (sent == 1) {
    // The service refused the document's parameters.
    log_error_line("ERROR", kHybridSource, __LINE__);
    sent = 5;
  }
  return FromServiceResult(sent);
}

// The service cancels a MICR run and an insertion wait with different requests.
int ServiceCancelInsertion(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state) {
  // Read once; the three cases below all go by this one value.
  const int32_t insertion = TdcGetInsertionMode(record);
  // A MICR run still going and a held MICR sheet are both cancelled with the MICR request.
  if (insertion == TDC_INSERTION_MICR_RUNNING || insertion == TDC_INSERTION_MICR_HELD) {
    return FromServiceResult(
        Client().HybridCancelMicr(ServiceEnv(record, env).get(), DeviceHandle(state)));
  }
  // Any other mode that is not TDC_INSERTION_NONE is refused without calling the service.
  if (insertion != TDC_INSERTION_NONE) return TDC_ERR_ILLEGAL;
  // With no insertion recorded, the insertion cancel is sent for the record's current paper type,
  // mapped to the service column.
  return FromServiceResult(
      Client().HybridCancelInsertion(ServiceEnv(record, env).get(), DeviceHandle(state),
                                     ServiceColumn(kPaperTypeTable, TdcGetPaperType(record))));
}

}  // namespace

void EndServiceSheetWaits(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state) {
  // The client may lack this entry point; then nothing is cancelled and nothing is logged.
  if (Client().HybridEndSheetWaits == nullptr) return;
  // The cancel goes out on the record's current paper type; a nonzero result is only logged.
  const int ended =
      Client().HybridEndSheetWaits(ServiceEnv(record, env).get(), DeviceHandle(state),
                                   ServiceColumn(kPaperTypeTable, TdcGetPaperType(record)));
  // The close goes on: the service's reconnect window frees the printer.
  if (ended != 0) log_error_line("ERROR", kHybridSource, __LINE__);
}

namespace {

int ServiceEjectPaper(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                      uint8_t removal) {
  // The third argument is always 0 here; only removal comes from the caller.
  return FromServiceResult(
      Client().HybridEjectPaper(ServiceEnv(record, env).get(), DeviceHandle(state), 0, removal));
}

int ServiceForceCommand(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                        const uint8_t* bytes, int32_t length, int32_t paper, int32_t fortyColumn,
                        uint8_t removal, int32_t timeoutMs) {
  // Bytes and length pass through unchanged; paper and forty-column are mapped to service columns
  // as in ServiceSend, but the timeout comes last.
  return FromServiceResult(Client().HybridForceCommand(
      ServiceEnv(record, env).get(), DeviceHandle(state), bytes, length,
      ServiceColumn(kPaperTypeTable, paper), ServiceColumn(kFortyColumnTable, fortyColumn), removal,
      timeoutMs));
}

}  // namespace

// Positional aggregate initialisation: the entries must stay in HybridBackend's field order, and
// the trailing false is reportsFailedSwitch.
constexpr HybridBackend kDirectHybridBackend{
    &DirectQuerySupport,  &DirectCheckReady,     &DirectReadMicr, &DirectCleanMicr,
    &DirectWaitInsertion, &DirectApplyPaperType, &DirectSend,     &DirectCancelInsertion,
    &DirectEjectPaper,    &DirectForceCommand,   false,
};

// Same field order as the direct table; here reportsFailedSwitch is true, so a send whose paper
// switch failed reports that failure itself.
constexpr HybridBackend kServiceHybridBackend{
    &ServiceQuerySupport,
    &ServiceCheckReady,
    &ServiceReadMicr,
    &ServiceCleanMicr,
    &ServiceWaitInsertion,
    &ServiceApplyPaperType,
    &ServiceSend,
    &ServiceCancelInsertion,
    &ServiceEjectPaper,
    &ServiceForceCommand,
    true,
};

// Returns the address of one of the two constant tables, so callers never own or free the result.
const HybridBackend* HybridBackendOf(int32_t mode) {
  if (mode == TDC_MODE_DIRECT) return &kDirectHybridBackend;
  if (mode == TDC_MODE_SERVICE) return &kServiceHybridBackend;
  // Any other mode, e.g. a closed record's, gives null, which callers must check before calling an
  // entry.
  return nullptr;
}

}  // namespace tilo2::core::device
