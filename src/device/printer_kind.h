#pragma once
// What the printer and hybrid printer modules share of a record's life: one
// record layout, its allocation and free, and connect, disconnect, the status
// query and the connection listener, each told by a PrinterKindInfo what its
// kind does differently.

#include <cstdint>

#include "device/device_types.h"
#include "device/printer_access.h"
#include "device/target.h"
#include "engine/print_handle.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

// The runtime's EventType numbers of the status events both printer kinds
// report (hybrid records none of the battery ones).
enum PrinterEventCode : int32_t {
  kEventOnline = 0,
  kEventOffline = 1,
  kEventPowerOff = 2,
  kEventCoverClose = 3,
  kEventCoverOpen = 4,
  kEventPaperOk = 5,
  kEventPaperNearEnd = 6,
  kEventPaperEmpty = 7,
  kEventDrawerHigh = 8,
  kEventDrawerLow = 9,
  kEventBatteryEnough = 10,
  kEventBatteryEmpty = 11,
};

using PrinterConnectFn = int (*)(TdcEnvData_t* env, TdcPrinter_t* record, const TdcTarget_t& target,
                                 int32_t portType, int32_t timeoutMs, PrinterStateCopy* state);

struct PrinterKindInfo {
  // True when the record may not connect directly (7, before anything
  // changes); null: every record may.
  bool (*refusesDirect)(const TdcPrinter_t* record);
  // The direct connect: the model the builder is made for (null: the
  // record's series has none, 1), the kind's SharedUser bit, and what the
  // kind does with the print handle it joined (its event callbacks; a
  // failure, already translated, undoes the kind's own steps, and the
  // connect then gives the share back through releaseDirect).
  const char* (*directModel)(const TdcPrinter_t* record);
  uint32_t sharedUser;
  int (*attachDirect)(TdcBackendEnv_t* env, TdcPrinter_t* record, PrintHandle_t* handle);
  // Gives the kind's share of a direct print handle back (engine result).
  int (*releaseDirect)(TdcBackendEnv_t* env, PrintHandle_t* handle);
  // The device-service connect: *state is filled on success, and a failure
  // undoes every step it made.
  PrinterConnectFn connectService;
  // Run under the operation after a connect succeeded, before the state is
  // published, and after a disconnect cleared it; null: nothing.
  void (*connected)(TdcPrinter_t* record);
  void (*disconnected)(TdcPrinter_t* record);
  // The status of an open direct handle (an empty status when the query
  // fails), and the one of a device-service status word that a reply gave.
  TdcStatus_t (*directStatus)(TdcBackendEnv_t* env, TdcPrinter_t* record, PrintHandle_t* handle);
  TdcStatus_t (*serviceStatus)(TdcPrinter_t* record, uint32_t word, int32_t battery);
  // A disconnect over the device service, before the handle's jobs end: the
  // kind's own end of what the service runs for it (null: nothing).
  void (*closingService)(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state);
};

// A record with its locks, mode 0, the default interval and an empty command
// list. TDC_SUCCESS; TDC_ERR_PARAM for a null out; TDC_ERR_MEMORY out of memory.
int NewPrinterRecord(int32_t series, int32_t modelLang, TdcPrinter_t** out);
// Frees a record of either kind with what it owns; the registries' free.
void DeletePrinterRecord(void* record);

// The argument checks are the caller's (record, target, timeout).
int ConnectPrinterKind(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record,
                       const char* target, int32_t timeoutMs);
int DisconnectPrinterKind(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record);
TdcStatus_t GetPrinterKindStatus(const PrinterKindInfo& kind, TdcEnvData_t* env,
                                 TdcPrinter_t* record);
// TDC_EVENT_DISCONNECTED closes a record in TDC_MODE_SERVICE (its handles go
// with the connection); every event then reaches the record's connection
// sink. Runs with no lock held (the listener list marks the call, so another
// thread's destroy waits for it) and takes only the leaf lock; the record is
// not touched after the sink, which may destroy it.
void OnPrinterKindConnectionEvent(void* record, int32_t event);

// The print engine's model language of the runtime's ModelLang (the same
// value); false for one outside 0..6.
bool FindModelLanguage(int32_t modelLang, int32_t* out);

// The port type of the last successful connect; -3 before.
inline int32_t RecordPortType(const TdcPrinter_t* record) {
  return SettingsPortType(record->settings);
}

// The series the record was created for.
inline int32_t RecordSeries(const TdcPrinter_t* record) { return record->settings->series; }

// The status-monitor interval of a new record, and the one a default asks for.
inline constexpr int32_t kDefaultInterval = 3000;

// The environment of one call on either backend, for the record's port type.
inline ScopedBackendEnv DirectEnv(const TdcPrinter_t* record, const TdcEnvData_t* env) {
  return {RecordPortType(record), TDC_MODE_DIRECT, env};
}
inline ScopedBackendEnv ServiceEnv(const TdcPrinter_t* record, const TdcEnvData_t* env) {
  return {RecordPortType(record), TDC_MODE_SERVICE, env};
}

inline PrintHandle_t* PrintHandle(const PrinterStateCopy& state) { return state.PrintHandle(); }
inline TdevPrinterHandle_t* DeviceHandle(const PrinterStateCopy& state) { return state.Device(); }

}  // namespace tilo2::core::device
