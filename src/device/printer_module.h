#pragma once
// The printer device module: the record's life, the registry, connect and
// disconnect on either backend, sending the command list as a job, status
// queries, the printer-only immediate operations, and the callbacks through
// which both backends report status changes and print results.

#include <cstdint>

#include "device/device_types.h"
#include "device/registry.h"
#include "device/serving_threads.h"
#include "engine/print_handle.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::service {
struct TdevPrinterHandle_t;
}  // namespace tilo2::core::service

namespace tilo2::core::device {

int TdcCreatePrinter(TdcPrinter_t** out, int32_t series, int32_t modelLang);
// Removes the listener, unregisters, waits for the other threads' holds of
// the record, then frees it (a hold of the calling thread defers the free to
// that hold's release). TDC_ERR_PARAM for null.
int TdcDestroyPrinter(TdcPrinter_t* record);
void TdcRegisterPrinter(TdcPrinter_t* record);
void TdcUnregisterPrinter(TdcPrinter_t* record);
// Unregisters the record and frees it with freeRecord once no other thread
// holds it (see RegistryBase::Retire); used by TdcDestroyPrinter.
void RetirePrinter(TdcPrinter_t* record, RegistryFreeFn freeRecord);

// A registered record whose handle equals the given non-null one, held until
// ReleasePrinter; null when none.
TdcPrinter_t* TdcFindPrinter(const void* handle);
void ReleasePrinter(TdcPrinter_t* record);
// Holds a registered record for an operation's length (false when it is not
// registered); released with ReleasePrinter.
bool HoldPrinter(TdcPrinter_t* record);

// reserved is never read.
int TdcConnectPrinter(TdcEnvData_t* env, TdcPrinter_t* record, const char* target,
                      const char* reserved, int32_t timeoutMs);
int TdcDisconnectPrinter(TdcEnvData_t* env, TdcPrinter_t* record);
int TdcSendPrinterData(TdcEnvData_t* env, TdcPrinter_t* record, int32_t timeoutMs);
TdcStatus_t TdcGetPrinterStatus(TdcEnvData_t* env, TdcPrinter_t* record);
// The record's mode and, on a device-service connection, whether it is up
// and the host's admin_info texts, without waiting behind an operation
// (ReadRecordConnection). Every status, Admin and Location read goes through it.
ConnectionRead ReadPrinterConnection(TdcPrinter_t* record);

// Where a call that waits for the record's work is made: 0 a thread of the
// app or the pool; 1 one of the direct connection's own threads (its queue,
// monitor or job-wait threads), which that work needs; 2 the record is
// connected through the device service and this is a core callback on a
// receive thread of the service client, which would have to read the reply
// (inCoreCallback tells whether this thread runs one). Read under the
// record's leaf lock only.
int PrinterCallerThread(TdcPrinter_t* record, bool inCoreCallback);
// The threads a wait for an operation of the record would need, as it is
// connected now (ServingThreadsOf). Read under the leaf lock only.
ServingThreadSet PrinterServingThreads(TdcPrinter_t* record);
// Waits up to timeoutMs for the jobs of the record's direct connection to
// end (with nextChange: and for the next change of its job list even when
// none is out); true at once for a record not connected directly.
bool WaitPrinterJobsEnded(TdcPrinter_t* record, int32_t timeoutMs, bool nextChange = false);
// Whether a job of the record's direct connection still holds the process's
// exit (engine ActiveJobsHoldExit); false for a record not connected directly.
bool PrinterJobsHoldExit(TdcPrinter_t* record);
// The status as last seen, asking the printer nothing: for a query made on
// one of the direct connection's own threads. Not connected directly: the
// closed status.
TdcStatus_t GetLastPrinterStatus(TdcPrinter_t* record);
int TdcRequestPrintJobStatus(TdcEnvData_t* env, TdcPrinter_t* record, const char* printJobId);
int TdcForceStopSound(TdcEnvData_t* env, TdcPrinter_t* record, int32_t timeoutMs);
int TdcForcePrinterCommand(TdcEnvData_t* env, TdcPrinter_t* record, const uint8_t* bytes,
                           int32_t length, int32_t timeoutMs);

// Callback registration used by connect.
int TdcSetPrinterDirectCallbacks(PrintHandle_t* handle, int32_t series);
int TdcSetPrinterServiceCallbacks(TdevPrinterHandle_t* handle, int32_t series);

// Print-engine callbacks.
// A base event (0 Online .. 11 BatteryEmpty) of a direct print handle, told
// to the printer record and the hybrid printer record on it; both kinds'
// direct event callbacks end here.
void NotifyDirectBaseEvent(PrintHandle_t* handle, int32_t event);
void TdcPrinterDirectEventOnline(TdcBackendEnv_t* env, PrintHandle_t* handle, const char* address,
                                 uint32_t value);
void TdcPrinterDirectEventOffline(TdcBackendEnv_t* env, PrintHandle_t* handle, const char* address,
                                  uint32_t value);
void TdcPrinterDirectEventPowerOff(TdcBackendEnv_t* env, PrintHandle_t* handle, const char* address,
                                   uint32_t value);
void PrinterDirectEventCoverClose(TdcBackendEnv_t* env, PrintHandle_t* handle, const char* address,
                                  uint32_t value);
void PrinterDirectEventCoverOpen(TdcBackendEnv_t* env, PrintHandle_t* handle, const char* address,
                                 uint32_t value);
void PrinterDirectEventPaperOk(TdcBackendEnv_t* env, PrintHandle_t* handle, const char* address,
                               uint32_t value);
void PrinterDirectEventPaperNearEnd(TdcBackendEnv_t* env, PrintHandle_t* handle,
                                    const char* address, uint32_t value);
void PrinterDirectEventPaperEmpty(TdcBackendEnv_t* env, PrintHandle_t* handle, const char* address,
                                  uint32_t value);
void PrinterDirectEventDrawerHigh(TdcBackendEnv_t* env, PrintHandle_t* handle, const char* address,
                                  uint32_t value);
void PrinterDirectEventDrawerLow(TdcBackendEnv_t* env, PrintHandle_t* handle, const char* address,
                                 uint32_t value);
void TdcPrinterDirectEventBatteryEnough(TdcBackendEnv_t* env, PrintHandle_t* handle,
                                        const char* address, uint32_t value);
void TdcPrinterDirectEventBatteryEmpty(TdcBackendEnv_t* env, PrintHandle_t* handle,
                                       const char* address, uint32_t value);
void TdcOnPrinterDirectResult(PrintHandle_t* handle, const char* address, int32_t code,
                              uint32_t statusFlags, int32_t battery, const char* printJobId);

// Device-service notifiers, installed by the client's slot setters.
void TdcPrinterServiceEventOnline(TdevPrinterHandle_t* handle, const char* host,
                                  const char* deviceId);
void TdcPrinterServiceEventOffline(TdevPrinterHandle_t* handle, const char* host,
                                   const char* deviceId);
void TdcPrinterServiceEventPowerOff(TdevPrinterHandle_t* handle, const char* host,
                                    const char* deviceId);
void TdcPrinterServiceEventCoverClose(TdevPrinterHandle_t* handle, const char* host,
                                      const char* deviceId);
void TdcPrinterServiceEventCoverOpen(TdevPrinterHandle_t* handle, const char* host,
                                     const char* deviceId);
void TdcPrinterServiceEventPaperOk(TdevPrinterHandle_t* handle, const char* host,
                                   const char* deviceId);
void TdcPrinterServiceEventPaperNearEnd(TdevPrinterHandle_t* handle, const char* host,
                                        const char* deviceId);
void TdcPrinterServiceEventPaperEmpty(TdevPrinterHandle_t* handle, const char* host,
                                      const char* deviceId);
void TdcPrinterServiceEventDrawerHigh(TdevPrinterHandle_t* handle, const char* host,
                                      const char* deviceId);
void TdcPrinterServiceEventDrawerLow(TdevPrinterHandle_t* handle, const char* host,
                                     const char* deviceId);
void TdcPrinterServiceEventBatteryEnough(TdevPrinterHandle_t* handle, const char* host,
                                         const char* deviceId);
void TdcPrinterServiceEventBatteryEmpty(TdevPrinterHandle_t* handle, const char* host,
                                        const char* deviceId);
void TdcOnPrinterServiceResult(TdevPrinterHandle_t* handle, const char* host, const char* deviceId,
                               int32_t success, int32_t code, uint32_t status, int32_t battery,
                               const char* printJobId);

// Connection listener of printer records.
void TdcOnPrinterConnectionEvent(void* record, int32_t event);

}  // namespace tilo2::core::device
