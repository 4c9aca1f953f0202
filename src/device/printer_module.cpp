// The printer record's life, its registry, connect and disconnect on either
// backend, status queries and the printer-only immediate operations.
//
// Every operation that reaches a backend runs under the record's operation
// mutex (PrinterOperation); the backend state (mode, connection, handle,
// builder) is only published once a connect has fully succeeded and is
// cleared before a disconnect reports anything, so a callback that finds
// the record never sees half a connection.

#include "device/printer_module.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "device/client.h"
#include "device/code_tables.h"
#include "device/command_list.h"
#include "device/conn_listener.h"
#include "device/printer_access.h"
#include "device/printer_backend.h"
#include "device/printer_kind.h"
#include "device/printer_status.h"
#include "device/service_connect.h"
#include "device/target.h"
#include "engine/builder_ops.h"
#include "engine/builder_records.h"
#include "engine/engine_ops.h"
#include "engine/job_wait.h"
#include "engine/shared_connection.h"
#include "foundation/lock_guard.h"
#include "service/device_service.h"

namespace tilo2::core::device {

namespace {

struct ModelRow {
  int32_t series;
  const char* name;
};

// Direct connections build for the model of the record's series; series 14
// and 17 have no row and are refused before the table is read.
constexpr ModelRow kModelTable[] = {
    {18, "RP-X5E"},  {0, "RP-k2"},    {1, "RP-k4"},    {2, "RP-M3"},  {3, "RP-M5"},  {4, "RP-M5B"},
    {5, "RP-M7"},    {6, "RP-S3B"},   {7, "RP-S5"},    {8, "RP-S6B"}, {9, "RP-S8B"}, {10, "RP-S9B"},
    {11, "RP-S11B"}, {12, "RP-S12F"}, {13, "RP-S14B"}, {15, "RP-D4"}, {16, "RP-D6"},
};

// The builder takes the runtime's model language unchanged.
constexpr TdcCodeMap_t kModelLangTable[] = {{0, -3, 0}, {1, -3, 1}, {2, -3, 2}, {3, -3, 3},
                                            {4, -3, 4}, {5, -3, 5}, {6, -3, 6}};

const char* FindModelName(int32_t series) {
  for (const auto& row : kModelTable) {
    if (row.series == series) return row.name;
  }
  return nullptr;
}

// The registry key: the backend handle.
const void* PrinterKey(void* record) {
  return ReadPrinterState(static_cast<TdcPrinter_t*>(record)).Key();
}

// Never destroyed: callbacks may still look records up while the process exits.
DeviceRegistry<TdcPrinter_t>& PrinterRegistry() {
  static auto* registry = new DeviceRegistry<TdcPrinter_t>(&PrinterKey);
  return *registry;
}

void FreeOps(TdcPrinter_t* record) REQUIRES(record->commands.opLock) {
  std::free(record->commands.ops);
  record->commands.ops = nullptr;
}

// Device-service connect; every failing step undoes the earlier ones.
int ConnectService(TdcEnvData_t* env, TdcPrinter_t* record, const TdcTarget_t& target,
                   int32_t portType, int32_t timeoutMs, PrinterStateCopy* state) {
  ScopedBackendEnv backendEnv(portType, TDC_MODE_SERVICE, env);
  ServiceLink link(backendEnv.get());
  void* device = nullptr;
  const int opened = link.ConnectAndOpen(target, portType, timeoutMs, kDevicePrinter, &device);
  if (opened != 0) return opened;
  // Without its listener the record would keep the handles a later
  // disconnect of the host frees: undo the whole connect.
  int failed = TdcSetPrinterServiceCallbacks(static_cast<TdevPrinterHandle_t*>(device),
                                             RecordSeries(record));
  if (failed == 0)
    failed = TdcAddConnectionListener(link.connection(), record, &TdcOnPrinterConnectionEvent);
  if (failed != 0) return link.Undo(failed);
  *state = PrinterStateCopy::Service(link.connection(), static_cast<TdevPrinterHandle_t*>(device));
  return TDC_SUCCESS;
}

const char* DirectModel(const TdcPrinter_t* record) { return FindModelName(RecordSeries(record)); }

// Already translated by the registration.
int AttachDirect(TdcBackendEnv_t*, TdcPrinter_t* record, PrintHandle_t* handle) {
  return TdcSetPrinterDirectCallbacks(handle, RecordSeries(record));
}

bool RefusesDirect(const TdcPrinter_t* record) {
  return RecordSeries(record) == 14 || RecordSeries(record) == 17;
}

int ReleaseDirect(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  return ReleaseSharedConnection(env, kSharedUserPrinter, handle);
}

TdcStatus_t DirectStatus(TdcBackendEnv_t* env, TdcPrinter_t* record, PrintHandle_t* handle) {
  uint32_t flags = 0;
  int32_t battery = 0;
  if (TiloGetStatus(env, handle, &flags, &battery) != 0) return TdcNewStatus();
  return TdcMakePrinterStatus(RecordSeries(record), flags, battery);
}

TdcStatus_t ServiceStatus(TdcPrinter_t* record, uint32_t word, int32_t battery) {
  return TdcMakePrinterServiceStatus(RecordSeries(record), word, battery);
}

constexpr PrinterKindInfo kPrinterKind{
    &RefusesDirect, &DirectModel,   kSharedUserPrinter,
    &AttachDirect,  &ReleaseDirect, &ConnectService,
    nullptr,        nullptr,        &DirectStatus,
    &ServiceStatus, nullptr,
};

}  // namespace

// ---- What both printer kinds share -------------------------------------------------------

TdcPrinter_t::TdcPrinter_t() : interval(kDefaultInterval) {
  platform_mutex_init(&intervalLock);
  platform_mutex_init(&paperLock);
  platform_mutex_init(&insertionLock);
  platform_mutex_init(&supportLock);
  platform_mutex_init(&commands.opLock);
  platform_mutex_init(&stateLock);
  InitCommandList(&commands.commandList);
}

TdcPrinter_t::~TdcPrinter_t() {
  DestroyCommandList(&commands.commandList);
  // A table left by TDC_EVENT_DISCONNECTED (the record was never disconnected).
  std::free(commands.ops);
  delete settings;
  platform_mutex_destroy(&intervalLock);
  platform_mutex_destroy(&paperLock);
  platform_mutex_destroy(&insertionLock);
  platform_mutex_destroy(&supportLock);
  platform_mutex_destroy(&commands.opLock);
  platform_mutex_destroy(&stateLock);
}

int NewPrinterRecord(int32_t series, int32_t modelLang, TdcPrinter_t** out) {
  if (out == nullptr) return TDC_ERR_PARAM;
  auto record = std::unique_ptr<TdcPrinter_t>(new (std::nothrow) TdcPrinter_t());
  if (record == nullptr) return TDC_ERR_MEMORY;
  record->settings = new (std::nothrow) TdcPrinterSettings_t{series, modelLang, kStoredNone};
  if (record->settings == nullptr) return TDC_ERR_MEMORY;
  // A printer record starts closed rather than never connected.
  ClearPrinterState(record.get());
  *out = record.release();
  return TDC_SUCCESS;
}

void DeletePrinterRecord(void* pointer) { delete static_cast<TdcPrinter_t*>(pointer); }

int ConnectPrinterKind(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record,
                       const char* target, int32_t timeoutMs) {
  PrinterOperation operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  if (operation.Snapshot().HasHandle()) return TDC_ERR_ILLEGAL;

  ConnectTargetPtr parsed;
  int32_t portType = 0;
  int32_t mode = TDC_MODE_DIRECT;
  const int picked = ParseConnectTarget(target, &parsed, &portType, &mode);
  if (picked != 0) return picked;
  // Anything but a direct target goes to the device service.
  const PrinterBackend& backend =
      mode == TDC_MODE_DIRECT ? kDirectPrinterBackend : kServicePrinterBackend;
  if (backend.refuses(kind, record)) return TDC_ERR_TYPE_INVALID;

  // A table left behind by TDC_EVENT_DISCONNECTED goes before the new one.
  FreeOps(record);
  record->commands.ops = static_cast<TdcPrinterOps_t*>(std::calloc(1, sizeof(TdcPrinterOps_t)));
  if (record->commands.ops == nullptr) {
    ClearPrinterState(record);
    return TDC_ERR_MEMORY;
  }
  const int selected = TdcSelectPrinterOps(&record->commands, mode);
  if (selected != 0) {
    FreeOps(record);
    ClearPrinterState(record);
    return selected;
  }

  PrinterStateCopy state{};
  const int connected = backend.connect(kind, env, record, *parsed, portType, timeoutMs, &state);
  if (connected != 0) {
    FreeOps(record);
    ClearPrinterState(record);
    return connected;
  }
  {
    const LockGuard lock(record->settings->portTypeLock);
    record->settings->portType = portType;
  }
  if (kind.connected != nullptr) kind.connected(record);
  WritePrinterState(record, state);
  return TDC_SUCCESS;
}

int DisconnectPrinterKind(const PrinterKindInfo& kind, TdcEnvData_t* env, TdcPrinter_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  bool reportDisconnected = false;
  for (int tries = 0;; ++tries) {
    // Jobs still waiting for their results end first, outside the operation
    // lock (their handlers may start operations): the closed handle could
    // take no result after it.
    const PrinterStateCopy outside = ReadPrinterState(record);
    if (outside.mode == TDC_MODE_SERVICE && tries == 0 && kind.closingService != nullptr &&
        outside.HasHandle()) {
      kind.closingService(env, record, outside);
    }
    if (outside.mode == TDC_MODE_SERVICE) EndServiceJobs(outside.Device());
    PrinterOperation operation(record);
    if (!operation.Locked()) return TDC_ERR_FAILURE;
    const PrinterStateCopy state = operation.Snapshot();
    if (!state.HasHandle()) return LetGoOrRefuse(outside.mode, state.mode);
    // A send that came in between: end its job too (the lock keeps new ones
    // out once none waits).
    if (ServiceJobsWaiting(state.Device())) {
      if (tries < kJobEndTries) continue;
      EndServiceJobs(state.Device());
    }

    const PrinterBackend* backend = PrinterBackendOf(state.mode);
    if (backend == nullptr) return TDC_ERR_ILLEGAL;
    const int released = backend->disconnect(kind, env, record, state, &reportDisconnected);
    if (released != TDC_SUCCESS) return released;
    FreeOps(record);
    ClearPrinterState(record);
    if (kind.disconnected != nullptr) kind.disconnected(record);
    break;
  }
  // Outside the operation mutex: the app's handler may start another operation.
  if (reportDisconnected && record->events.connection) {
    record->events.connection(record, TDC_EVENT_DISCONNECTED);
  }
  return TDC_SUCCESS;
}

TdcStatus_t GetPrinterKindStatus(const PrinterKindInfo& kind, TdcEnvData_t* env,
                                 TdcPrinter_t* record) {
  if (record == nullptr) return TdcNewStatus();
  PrinterOperation operation(record);
  const PrinterStateCopy& state = operation.Snapshot();
  if (!operation.Locked() || !state.HasHandle()) return TdcNewStatus();

  const PrinterBackend* backend = PrinterBackendOf(state.mode);
  return backend != nullptr ? backend->status(kind, env, record, state) : TdcNewStatus();
}

int PrinterCallerThread(TdcPrinter_t* record, bool inCoreCallback) {
  if (record == nullptr) return 0;
  const PrinterStateCopy state = ReadPrinterState(record);
  if (!state.HasHandle()) return 0;
  const PrinterBackend* backend = PrinterBackendOf(state.mode);
  return backend != nullptr ? backend->callerThread(state, inCoreCallback) : 0;
}

ServingThreadSet PrinterServingThreads(TdcPrinter_t* record) {
  if (record == nullptr) return {};
  const PrinterStateCopy state = ReadPrinterState(record);
  return ServingThreadsOf(state.PrintHandle(), state.Device() != nullptr);
}

bool WaitPrinterJobsEnded(TdcPrinter_t* record, int32_t timeoutMs, bool nextChange) {
  if (record == nullptr) return true;
  // Not under the operation lock, which the jobs' own callbacks may want; the
  // handle stays while this record is attached to it.
  const PrinterStateCopy state = ReadPrinterState(record);
  const PrinterBackend* backend = PrinterBackendOf(state.mode);
  if (backend == nullptr || !state.HasHandle()) return true;
  return backend->waitJobsEnded(state, timeoutMs, nextChange);
}

bool PrinterJobsHoldExit(TdcPrinter_t* record) {
  if (record == nullptr) return false;
  // Not under the operation lock, as WaitPrinterJobsEnded.
  const PrinterStateCopy state = ReadPrinterState(record);
  return state.mode == TDC_MODE_DIRECT && ActiveJobsHoldExit(state.PrintHandle());
}

TdcStatus_t GetLastPrinterStatus(TdcPrinter_t* record) {
  // No operation lock: the thread may be one that an operation holding it
  // waits for. The handle cannot go meanwhile, since its close waits for
  // this very thread.
  const PrinterStateCopy state = record != nullptr ? ReadPrinterState(record) : PrinterStateCopy{};
  const PrinterBackend* backend = PrinterBackendOf(state.mode);
  if (backend == nullptr || !state.HasHandle()) return TdcNewStatus();
  return backend->lastStatus(record, state);
}

bool FindModelLanguage(int32_t modelLang, int32_t* out) {
  for (const auto& row : kModelLangTable) {
    if (row.tdcValue == modelLang) {
      *out = row.engineValue;
      return true;
    }
  }
  return false;
}

// ---- Record life and registry ---------------------------------------------------------

int TdcCreatePrinter(TdcPrinter_t** out, int32_t series, int32_t modelLang) {
  return NewPrinterRecord(series, modelLang, out);
}

int TdcDestroyPrinter(TdcPrinter_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  // No connection event reaches the record from here on.
  TdcRemoveConnectionListener(record);
  RetirePrinter(record, &DeletePrinterRecord);
  return TDC_SUCCESS;
}

void TdcRegisterPrinter(TdcPrinter_t* record) {
  if (record != nullptr) PrinterRegistry().Register(record);
}

void TdcUnregisterPrinter(TdcPrinter_t* record) {
  if (record != nullptr) PrinterRegistry().Unregister(record);
}

void RetirePrinter(TdcPrinter_t* record, RegistryFreeFn freeRecord) {
  if (record != nullptr) PrinterRegistry().Retire(record, freeRecord);
}

TdcPrinter_t* TdcFindPrinter(const void* handle) { return PrinterRegistry().Find(handle); }

bool HoldPrinter(TdcPrinter_t* record) {
  return record != nullptr && PrinterRegistry().Hold(record);
}

void ReleasePrinter(TdcPrinter_t* record) {
  if (record != nullptr) PrinterRegistry().Release(record);
}

// ---- Connect and disconnect -------------------------------------------------------

int TdcConnectPrinter(TdcEnvData_t* env, TdcPrinter_t* record, const char* target,
                      const char* /*reserved*/, int32_t timeoutMs) {
  if (record == nullptr || target == nullptr || !ValidConnectTimeout(timeoutMs)) {
    return TDC_ERR_PARAM;
  }
  return ConnectPrinterKind(kPrinterKind, env, record, target, timeoutMs);
}

int TdcDisconnectPrinter(TdcEnvData_t* env, TdcPrinter_t* record) {
  return DisconnectPrinterKind(kPrinterKind, env, record);
}

// ---- Status and immediate operations -------------------------------------------------

ConnectionRead ReadPrinterConnection(TdcPrinter_t* record) {
  return ReadRecordConnection<PrinterRecordKind>(record);
}

TdcStatus_t TdcGetPrinterStatus(TdcEnvData_t* env, TdcPrinter_t* record) {
  return GetPrinterKindStatus(kPrinterKind, env, record);
}

int TdcRequestPrintJobStatus(TdcEnvData_t* env, TdcPrinter_t* record, const char* printJobId) {
  if (record == nullptr || printJobId == nullptr) return TDC_ERR_PARAM;
  PrinterOperation operation(record);
  if (const int checked = operation.Check(); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  const PrinterBackend* backend = PrinterBackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;
  return backend->requestJobStatus(env, record, state, printJobId);
}

namespace {

// The checks both immediate operations share; 0 when the service may be asked.
int CheckImmediate(const PrinterOperation& operation, int32_t timeoutMs) {
  if (const int checked = operation.Check(); checked != 0) return checked;
  return CheckImmediateOperation(operation, timeoutMs);
}

}  // namespace

int TdcForceStopSound(TdcEnvData_t* env, TdcPrinter_t* record, int32_t timeoutMs) {
  if (record == nullptr) return TDC_ERR_PARAM;
  PrinterOperation operation(record);
  if (const int checked = CheckImmediate(operation, timeoutMs); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  return PrinterBackendOf(state.mode)->forceStopSound(env, record, state, timeoutMs);
}

int TdcForcePrinterCommand(TdcEnvData_t* env, TdcPrinter_t* record, const uint8_t* bytes,
                           int32_t length, int32_t timeoutMs) {
  if (record == nullptr || bytes == nullptr || length <= 0) return TDC_ERR_PARAM;
  PrinterOperation operation(record);
  if (const int checked = CheckImmediate(operation, timeoutMs); checked != 0) return checked;
  const PrinterStateCopy& state = operation.Snapshot();
  return PrinterBackendOf(state.mode)->forceCommand(env, record, state, bytes, length, timeoutMs);
}

}  // namespace tilo2::core::device
