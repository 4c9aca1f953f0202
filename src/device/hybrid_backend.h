#pragma once
// What the hybrid printer's own operations ask of a backend, beside what
// both printer kinds share (printer_backend.h): one constant table per
// backend, picked from the operation's snapshot once. Paper, font and column
// arguments are the stored values; each entry maps them to its backend's.

#include <cstdint>

#include "device/device_types.h"
#include "device/printer_access.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

struct HybridBackend {
  // Learns the printer's units; *support: the word the backend learned.
  int (*querySupport)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                      uint32_t* support);
  // Whether the printer may take the selected paper now.
  int (*checkReady)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                    bool micrRunning);
  int (*readMicr)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                  int32_t font, int32_t waitTimeMs, int32_t timeoutMs, uint8_t removal);
  int (*cleanMicr)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                   int32_t waitTimeMs, int32_t timeoutMs, uint8_t removal);
  int (*waitInsertion)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                       int32_t paper, int32_t waitTimeMs, int32_t timeoutMs, uint8_t removal);
  // The paper switch a send makes before its job.
  int (*applyPaperType)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                        int32_t paper, int32_t timeoutMs);
  // Sends the builder's job; the caller empties the builder.
  int (*send)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state, int32_t paper,
              int32_t fortyColumn, int32_t timeoutMs, uint8_t removal);
  int (*cancelInsertion)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state);
  int (*ejectPaper)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                    uint8_t removal);
  // The immediate raw command; its arguments are checked.
  int (*forceCommand)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                      const uint8_t* bytes, int32_t length, int32_t paper, int32_t fortyColumn,
                      uint8_t removal, int32_t timeoutMs);
  // A send whose paper switch failed reports it to the app itself: nothing
  // else reports it on this backend, and the app waits for the send's result.
  bool reportsFailedSwitch;
};

extern const HybridBackend kDirectHybridBackend;   // hybrid_backend.cpp
extern const HybridBackend kServiceHybridBackend;  // hybrid_backend.cpp

// The table of a backend mode; null for a closed record.
const HybridBackend* HybridBackendOf(int32_t mode);

// A hybrid printer's disconnect over the device service, before its jobs
// end: a wait for a sheet the service still runs for it (an insertion wait,
// a MICR read or a cleaning) is cancelled there first, as its own cancel
// would (the insertion wait's on the record's paper), so that the service
// does not keep the printer waiting for a sheet nobody wants.
void EndServiceSheetWaits(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state);

}  // namespace tilo2::core::device
