#pragma once
// Sending a printer job whose commands were taken from the record's list when
// the app asked for the send, so that what is added or cleared while the job
// waits for the pool, the operation lock or the connection is not in it.

#include <cstdint>

#include "device/command_list.h"
#include "device/device_types.h"
#include "device/printer_access.h"
#include "device/printer_kind.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

// TdcSendPrinterData's checks and results, for `job` instead of the list as
// it stands when the operation lock is taken.
int SendPrinterJob(TdcEnvData_t* env, TdcPrinter_t* record, const CommandSnapshot& job,
                   int32_t timeoutMs);

// The start of either kind's send: the operation's check, then `job`
// replayed into the builder (a replay stopped half-way leaves the builder
// empty). TDC_SUCCESS when the job may be sent.
int BuildPrinterJob(const PrinterOperation& operation, const TdcPrinter_t* record,
                    const CommandSnapshot& job) REQUIRES(record->commands.opLock);

}  // namespace tilo2::core::device
