// The two printer backends' tables: the direct print engine, whose handle is
// a PrintHandle_t and whose builder a PrinterBuilder_t, and the device
// service, whose handle and builder are both its device handle.

#include "device/printer_backend.h"

#include "device/client.h"
#include "device/code_tables.h"
#include "device/conn_listener.h"
#include "device/printer_status.h"
#include "device/service_connect.h"
#include "engine/builder_ops.h"
#include "engine/builder_records.h"
#include "engine/engine_ops.h"
#include "engine/job_wait.h"
#include "engine/print_result.h"
#include "engine/shared_connection.h"
#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "service/device_service.h"

namespace tilo2::core::device {

namespace {

constexpr const char* kPrinterSource = "tilo2_common_printer";

int32_t ReadInterval(TdcPrinter_t* record) {
  LockGuard lock(record->intervalLock);
  return record->interval;
}

// ---- Direct ------------------------------------------------------------------------------

PrinterBuilder_t* Builder(const PrinterStateCopy& state) { return state.Builder(); }

bool DirectRefuses(const PrinterKindInfo& kind, const TdcPrinter_t* record) {
  return kind.refusesDirect != nullptr && kind.refusesDirect(record);
}

int DirectConnect(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record,
                  const TdcTarget_t& target, int32_t portType, int32_t timeoutMs,
                  PrinterStateCopy* state) {
  int32_t connectionType = 0;
  int32_t language = 0;
  const char* model = kind.directModel(record);
  if (!FindDirectPortType(portType, &connectionType) || model == nullptr ||
      !FindModelLanguage(record->settings->modelLang, &language)) {
    return TDC_ERR_PARAM;
  }
  PrinterBuilder_t* builder = nullptr;
  const int created = TiloCreateBuilder(&builder, model, language);
  if (created != 0) return FromEngineResult(created);

  ScopedBackendEnv backendEnv(portType, TDC_MODE_DIRECT, env);
  PrintHandle_t* handle = nullptr;
  const int acquired = AcquireSharedConnection(backendEnv.get(), kind.sharedUser, connectionType,
                                               target.address, timeoutMs, &handle);
  if (acquired != 0) {
    TiloDestroyBuilder(builder);
    return FromEngineResult(acquired);
  }
  const int attached = kind.attachDirect(backendEnv.get(), record, handle);
  if (attached != 0) {
    kind.releaseDirect(backendEnv.get(), handle);
    TiloDestroyBuilder(builder);
    return attached;
  }
  TiloAttachBuilder(handle, builder);
  *state = PrinterStateCopy::Direct(handle, builder);
  return TDC_SUCCESS;
}

int DirectDisconnect(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record,
                     const PrinterStateCopy& state, bool* /*report*/) {
  const int released = kind.releaseDirect(DirectEnv(record, env).get(), PrintHandle(state));
  if (released != 0) return FromEngineResult(released);
  TiloDestroyBuilder(Builder(state));
  return TDC_SUCCESS;
}

TdcStatus_t DirectStatus(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record,
                         const PrinterStateCopy& state) {
  if (!IsConnectionOpen(PrintHandle(state))) return TdcNewStatus();
  return kind.directStatus(DirectEnv(record, env).get(), record, PrintHandle(state));
}

TdcStatus_t DirectLastStatus(TdcPrinter_t* record, const PrinterStateCopy& state) {
  uint32_t word = 0;
  int32_t battery = 0;
  if (EngineGetLastStatus(PrintHandle(state), &word, &battery) != 0) return TdcNewStatus();
  return TdcMakePrinterStatus(RecordSeries(record), word, battery);
}

int DirectCallerThread(const PrinterStateCopy& state, bool /*inCoreCallback*/) {
  return IsHandleThread(PrintHandle(state)) ? 1 : 0;
}

bool DirectWaitJobsEnded(const PrinterStateCopy& state, int32_t timeoutMs, bool nextChange) {
  return WaitForNoActiveJobs(PrintHandle(state), timeoutMs, nextChange);
}

int DirectBeginTransaction(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state) {
  // A vanished connection only moves the marker; the send will report the port error.
  if (!IsConnectionOpen(PrintHandle(state))) return TDC_SUCCESS;
  return FromEngineResult(TiloBeginTransaction(DirectEnv(record, env).get(), PrintHandle(state)));
}

int DirectEndTransaction(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state) {
  if (!IsConnectionOpen(PrintHandle(state))) return TDC_SUCCESS;
  const int ended = TiloEndTransaction(DirectEnv(record, env).get(), PrintHandle(state));
  // The engine knows no transaction: a disconnect since the begin ended
  // it with its connection, and the marker only has to follow.
  if (ended != 0 && ended != kPrintIllegalState) return FromEngineResult(ended);
  return TDC_SUCCESS;
}

using EngineMonitorFn = int (*)(TdcBackendEnv_t*, PrintHandle_t*);

template <EngineMonitorFn Engine>
int DirectSwitchMonitor(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state) {
  if (!IsConnectionOpen(PrintHandle(state))) return TDC_SUCCESS;
  return FromEngineResult(Engine(DirectEnv(record, env).get(), PrintHandle(state)));
}

int DirectSetInterval(const PrinterStateCopy& state, int32_t* intervalMs) {
  const int set = TiloSetInterval(PrintHandle(state), *intervalMs);
  return set != 0 ? FromEngineResult(set) : TDC_SUCCESS;
}

int DirectSend(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
               int32_t timeoutMs, LostPort* lost) {
  PrintHandle_t* handle = PrintHandle(state);
  PrinterBuilder_t* builder = Builder(state);
  if (!IsConnectionOpen(handle)) {
    TiloClearBuilder(builder);
    lost->handle = handle;
    lost->address = CopySharedConnectionAddress(handle);
    return TDC_SUCCESS;
  }
  const int sent = TiloSendData(DirectEnv(record, env).get(), handle, builder, timeoutMs);
  TiloClearBuilder(builder);
  return FromEngineResult(sent);
}

// The engine tracks no job by its id: there is nothing to ask.
int DirectRequestJobStatus(TdcEnvData_t*, TdcPrinter_t*, const PrinterStateCopy&, const char*) {
  return TDC_SUCCESS;
}

// The immediate operations are the device service's forced requests.
int DirectForce(TdcEnvData_t*, TdcPrinter_t*, const PrinterStateCopy&, int32_t) {
  return TDC_ERR_UNSUPPORTED;
}

int DirectForcePulse(TdcEnvData_t*, TdcPrinter_t*, const PrinterStateCopy&, int32_t, int32_t,
                     int32_t) {
  return TDC_ERR_UNSUPPORTED;
}

int DirectForceCommand(TdcEnvData_t*, TdcPrinter_t*, const PrinterStateCopy&, const uint8_t*,
                       int32_t, int32_t) {
  return TDC_ERR_UNSUPPORTED;
}

// ---- Device service ---------------------------------------------------------------------

bool ServiceRefuses(const PrinterKindInfo&, const TdcPrinter_t*) { return false; }

int ServiceConnect(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record,
                   const TdcTarget_t& target, int32_t portType, int32_t timeoutMs,
                   PrinterStateCopy* state) {
  return kind.connectService(env, record, target, portType, timeoutMs, state);
}

int ServiceDisconnect(const PrinterKindInfo&, TdcEnvData_t* env, TdcPrinter_t* record,
                      const PrinterStateCopy& state, bool* report) {
  const ScopedBackendEnv backendEnv = ServiceEnv(record, env);
  // The handle dies with its close, and a new one may come at its address:
  // events stop finding this record first, so they never reach it in place
  // of the printer connected next (the registry finds the older record).
  WritePrinterState(record, {state.mode, state.connection, {}});
  const int closed =
      Client().CloseDeviceSync(backendEnv.get(), state.connection, DeviceHandle(state));
  if (closed != 0) {
    // Still open: the record hears its printer again, unless the host's
    // disconnect closed it meanwhile.
    LockGuard guard(record->stateLock);
    if (guard && record->mode == TDC_MODE_SERVICE && record->connection == state.connection) {
      record->link = state.link;
    }
    return FromServiceResult(closed);
  }
  TdcRemoveConnectionListener(record);
  // The handle is gone with the close: the record is closed whatever
  // the host link does now. The operation's use of the connection keeps
  // it alive if the client reports the host's disconnect meanwhile.
  *report = Client().DisconnectIfUnused(backendEnv.get(), state.connection) == 0;
  return TDC_SUCCESS;
}

TdcStatus_t ServiceStatus(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record,
                          const PrinterStateCopy& state) {
  uint32_t word = 0;
  int32_t battery = 0;
  const int asked = Client().PrinterGetStatus(ServiceEnv(record, env).get(), DeviceHandle(state),
                                              &word, &battery);
  // Word 0 means the query never ran: a reply never gives it, and taking
  // it for one would report a printer that answered.
  if (asked != 0 || word == 0) return TdcNewStatus();
  return kind.serviceStatus(record, word, battery);
}

// The service's statuses arrive as events; none is kept here.
TdcStatus_t ServiceLastStatus(TdcPrinter_t*, const PrinterStateCopy&) { return TdcNewStatus(); }

int ServiceCallerThread(const PrinterStateCopy&, bool inCoreCallback) {
  return (inCoreCallback & Client().OnReceiveThread()) ? 2 : 0;
}

// The service's jobs run on the device; nothing here waits for them.
bool ServiceWaitJobsEnded(const PrinterStateCopy&, int32_t, bool) { return true; }

// The device service keeps no transaction of its own.
int ServiceTransaction(TdcEnvData_t*, TdcPrinter_t*, const PrinterStateCopy&) {
  return TDC_SUCCESS;
}

// The client's monitor reports through the status notifiers and its answers carry nothing.
int ServiceStartMonitor(TdcEnvData_t*, TdcPrinter_t* record, const PrinterStateCopy& state) {
  Client().SetMonitorInterval(DeviceHandle(state), ReadInterval(record));
  Client().StartMonitor(DeviceHandle(state));
  return TDC_SUCCESS;
}

int ServiceStopMonitor(TdcEnvData_t*, TdcPrinter_t*, const PrinterStateCopy& state) {
  Client().StopMonitor(DeviceHandle(state));
  return TDC_SUCCESS;
}

int ServiceSetInterval(const PrinterStateCopy& state, int32_t* intervalMs) {
  if (DeviceHandle(state) == nullptr) return TDC_ERR_PARAM;
  if (*intervalMs == kStoredDefault) *intervalMs = kDefaultInterval;
  Client().SetMonitorInterval(DeviceHandle(state), *intervalMs);
  return TDC_SUCCESS;
}

int ServiceSend(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                int32_t timeoutMs, LostPort*) {
  TdevPrinterHandle_t* handle = DeviceHandle(state);
  int sent = Client().PrinterSendData(ServiceEnv(record, env).get(), handle, timeoutMs, "", 0, 0);
  if (sent == 1) {
    // The service refused the document's parameters.
    log_error_line("ERROR", kPrinterSource, __LINE__);
    sent = 5;
  }
  Client().ClearCommandBuffer(handle);
  return FromServiceResult(sent);
}

int ServiceRequestJobStatus(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                            const char* printJobId) {
  // No body: the service answers about that job without printing.
  return FromServiceResult(Client().PrinterSendData(ServiceEnv(record, env).get(),
                                                    DeviceHandle(state), 10000, printJobId, 0, 1));
}

int ServiceForceRecover(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                        int32_t timeoutMs) {
  return FromServiceResult(
      Client().PrinterForceRecover(ServiceEnv(record, env).get(), DeviceHandle(state), timeoutMs));
}

int ServiceForceReset(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                      int32_t timeoutMs) {
  return FromServiceResult(
      Client().PrinterForceReset(ServiceEnv(record, env).get(), DeviceHandle(state), timeoutMs));
}

int ServiceForcePulse(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                      int32_t drawer, int32_t time, int32_t timeoutMs) {
  int32_t serviceDrawer = 0;
  int32_t serviceTime = 0;
  if (!MapStoredValue(kDrawerTable, TDC_MODE_SERVICE, drawer, &serviceDrawer) ||
      !MapStoredValue(kPulseTimeTable, TDC_MODE_SERVICE, time, &serviceTime)) {
    return TDC_ERR_PARAM;
  }
  return FromServiceResult(Client().PrinterForcePulse(
      ServiceEnv(record, env).get(), DeviceHandle(state), serviceDrawer, serviceTime, timeoutMs));
}

int ServiceForceStopSound(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                          int32_t timeoutMs) {
  return FromServiceResult(Client().PrinterForceStopSound(ServiceEnv(record, env).get(),
                                                          DeviceHandle(state), timeoutMs));
}

int ServiceForceCommand(TdcEnvData_t* env, TdcPrinter_t* record, const PrinterStateCopy& state,
                        const uint8_t* bytes, int32_t length, int32_t timeoutMs) {
  return FromServiceResult(Client().PrinterForceCommand(
      ServiceEnv(record, env).get(), DeviceHandle(state), bytes, length, timeoutMs));
}

}  // namespace

constexpr PrinterBackend kDirectPrinterBackend{
    &DirectRefuses,
    &DirectConnect,
    &DirectDisconnect,
    &DirectStatus,
    &DirectLastStatus,
    &DirectCallerThread,
    &DirectWaitJobsEnded,
    &DirectBeginTransaction,
    &DirectEndTransaction,
    &DirectSwitchMonitor<&TiloStartMonitor>,
    &DirectSwitchMonitor<&TiloStopMonitor>,
    &DirectSetInterval,
    &DirectSend,
    &DirectRequestJobStatus,
    &DirectForce,
    &DirectForce,
    &DirectForcePulse,
    &DirectForce,
    &DirectForceCommand,
};

constexpr PrinterBackend kServicePrinterBackend{
    &ServiceRefuses,     &ServiceConnect,          &ServiceDisconnect,    &ServiceStatus,
    &ServiceLastStatus,  &ServiceCallerThread,     &ServiceWaitJobsEnded, &ServiceTransaction,
    &ServiceTransaction, &ServiceStartMonitor,     &ServiceStopMonitor,   &ServiceSetInterval,
    &ServiceSend,        &ServiceRequestJobStatus, &ServiceForceRecover,  &ServiceForceReset,
    &ServiceForcePulse,  &ServiceForceStopSound,   &ServiceForceCommand,
};

const PrinterBackend* PrinterBackendOf(int32_t mode) {
  if (mode == TDC_MODE_DIRECT) return &kDirectPrinterBackend;
  if (mode == TDC_MODE_SERVICE) return &kServicePrinterBackend;
  return nullptr;
}

}  // namespace tilo2::core::device
