// Sending a printer record's command list as one job: replayed into the
// backend's builder, sent, and the builder emptied for the next job. The
// command list itself stays as it is.

#include "device/printer_send.h"

#include <cstdlib>

#include "device/code_tables.h"
#include "device/command_list.h"
#include "device/printer_access.h"
#include "device/printer_backend.h"
#include "device/printer_kind.h"
#include "device/printer_module.h"
#include "device/target.h"
#include "engine/builder_records.h"

namespace tilo2::core::device {

namespace {

constexpr int32_t kDefaultSendTimeout = 10000;

// The send in an operation of its own. 0 with lost->handle set asks the
// caller to report a port error once that operation ended.
int SendLocked(TdcEnvData_t* env, TdcPrinter_t* record, const CommandSnapshot& job,
               int32_t timeoutMs, LostPort* lost) {
  PrinterOperation operation(record);
  if (const int built = BuildPrinterJob(operation, record, job); built != 0) return built;
  const PrinterStateCopy& state = operation.Snapshot();
  const PrinterBackend* backend = PrinterBackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;
  return backend->send(env, record, state, timeoutMs, lost);
}

}  // namespace

int BuildPrinterJob(const PrinterOperation& operation, const TdcPrinter_t* record,
                    const CommandSnapshot& job) {
  if (const int checked = operation.Check(); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  const int replayed = ReplayPrinterSnapshot(state.link, record->commands.ops, job);
  // A replay stopped half-way must not leave its commands for the next job.
  if (replayed != 0) ClearPrinterLink(state.link);
  return replayed;
}

int TdcSendPrinterData(TdcEnvData_t* env, TdcPrinter_t* record, int32_t timeoutMs) {
  if (record == nullptr) return TDC_ERR_PARAM;
  CommandSnapshot job;
  if (const int taken = TakePrinterCommands(&record->commands.commandList, &job); taken != 0) {
    return taken;
  }
  return SendPrinterJob(env, record, job, timeoutMs);
}

int SendPrinterJob(TdcEnvData_t* env, TdcPrinter_t* record, const CommandSnapshot& job,
                   int32_t timeoutMs) {
  if (record == nullptr) return TDC_ERR_PARAM;
  if (timeoutMs == kStoredDefault) {
    timeoutMs = kDefaultSendTimeout;
  } else if (timeoutMs < 5000 || timeoutMs > 600000) {
    return TDC_ERR_PARAM;
  }
  LostPort lost;
  const int sent = SendLocked(env, record, job, timeoutMs, &lost);
  if (sent != 0 || lost.handle == nullptr) return sent;

  // The app's result handler runs on the report's thread and may call into
  // this record: no layer lock is held while it runs. The send returns once
  // the result was delivered.
  const int posted =
      TdcPostPortErrorResult(lost.handle, lost.address, TDC_PORT_ERROR_PRINT,
                             {.print = &TdcOnPrinterDirectResult, .display = nullptr});
  std::free(lost.address);
  // A report that could not be made would leave the app waiting for a result
  // that never comes: say so instead of answering success.
  return posted;
}

}  // namespace tilo2::core::device
