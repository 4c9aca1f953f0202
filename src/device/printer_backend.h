#pragma once
// What the printer kinds' operations ask of a backend: one constant table of
// entry points per backend (the direct print engine and the device service),
// picked from the operation's snapshot once. The operations check arguments
// and the record and keep this layer's own markers; the entries do the
// backend's part and read the snapshot's handle as their backend's type. An
// entry a backend cannot serve answers what the operation always answered
// there.

#include <cstdint>

#include "device/device_types.h"
#include "device/printer_access.h"
#include "device/printer_kind.h"
#include "device/target.h"
#include "engine/print_handle.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

// A direct job whose connection vanished: what the port-error report needs
// once the operation mutex is let go.
struct LostPort {
  PrintHandle_t* handle = nullptr;
  char* address = nullptr;
};

// Both printer kinds: connect, disconnect, status, transactions, the monitor,
// the send and the immediate operations.
struct PrinterBackend {
  // True when the kind refuses the record on this backend (7, before anything changes).
  bool (*refuses)(const PrinterKindInfo& kind, const TdcPrinter_t* record);
  // *state is filled on success; a failure undoes every step it made.
  int (*connect)(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record,
                 const TdcTarget_t& target, int32_t portType, int32_t timeoutMs,
                 PrinterStateCopy* state);
  // Gives the handles back; *report: the app hears the disconnect.
  int (*disconnect)(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record,
                    const PrinterStateCopy& state, bool* report);
  TdcStatus_t (*status)(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record,
                        const PrinterStateCopy& state);
  // The last status the backend saw, without asking the printer.
  TdcStatus_t (*lastStatus)(TdcPrinter_t* record, const PrinterStateCopy& state);
  // 1 a thread of the handle, 2 the client's receive thread, else 0.
  int (*callerThread)(const PrinterStateCopy& state, bool inCoreCallback);
  bool (*waitJobsEnded)(const PrinterStateCopy& state, int32_t timeoutMs, bool nextChange);

  // The backend's part of a transaction; the marker is the caller's.
  int (*beginTransaction)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state);
  int (*endTransaction)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state);
  int (*startMonitor)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state);
  int (*stopMonitor)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state);
  // May replace *intervalMs by the value the record keeps.
  int (*setInterval)(const PrinterStateCopy& state, int32_t* intervalMs);

  // Sends the builder's job and empties it. 0 with lost->handle set: the
  // connection vanished and the caller reports a port error.
  int (*send)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
              int32_t timeoutMs, LostPort* lost);
  int (*requestJobStatus)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                          const char* printJobId);

  // The immediate operations; their arguments are checked.
  int (*forceRecover)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                      int32_t timeoutMs);
  int (*forceReset)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                    int32_t timeoutMs);
  int (*forcePulse)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                    int32_t drawer, int32_t time, int32_t timeoutMs);
  int (*forceStopSound)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                        int32_t timeoutMs);
  int (*forceCommand)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                      const uint8_t* bytes, int32_t length, int32_t timeoutMs);
};

extern const PrinterBackend kDirectPrinterBackend;   // printer_backend.cpp
extern const PrinterBackend kServicePrinterBackend;  // printer_backend.cpp

// The table of a backend mode; null for a closed record.
const PrinterBackend* PrinterBackendOf(int32_t mode);

}  // namespace tilo2::core::device
