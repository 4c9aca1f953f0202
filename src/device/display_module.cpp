// The line display record's registry, connect, send, status, disconnect and
// destroy on either backend, and the callbacks of both backends.
//
// A connect publishes the record's backend state only once every step succeeded, and a
// disconnect clears it before it reports anything, so a callback that finds
// the record never sees half a connection. Operations hold the record in the
// registry for their length, so a destroy on another thread waits for them.

#include "device/display_module.h"

#include <cstdlib>

#include "device/client.h"
#include "device/code_tables.h"
#include "device/conn_listener.h"
#include "device/record_operation.h"
#include "device/registry.h"
#include "device/service_connect.h"
#include "device/service_notifiers.h"
#include "device/target.h"
#include "encoding/display/dsp_cmd_handle.h"
#include "engine/builder_records.h"
#include "engine/display_chain.h"
#include "engine/engine_ops.h"
#include "engine/event_callbacks.h"
#include "engine/job_wait.h"
#include "engine/shared_connection.h"
#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "service/device_service.h"

namespace tilo2::core {

namespace {

constexpr const char* kDisplaySource = "tilo2_line_display";

struct State {
  int32_t mode;
  TdevConnection_t* connection;
  void* handle;
  void* builder;
};

State ReadState(TdcLineDisplay_t* record) EXCLUDES(record->stateLock) {
  PlatformLockGuard lock(record->stateLock);
  // Without the lock nothing consistent can be read: the record counts as closed.
  if (!lock) return {TDC_MODE_CLOSED, nullptr, nullptr, nullptr};
  return {record->mode, record->connection, record->handle, record->builder};
}

void WriteState(TdcLineDisplay_t* record, const State& state) EXCLUDES(record->stateLock) {
  PlatformLockGuard lock(record->stateLock);
  if (!lock) return;
  record->mode = state.mode;
  record->connection = state.connection;
  record->handle = state.handle;
  record->builder = state.builder;
}

const void* DisplayKey(void* record) {
  return ReadState(static_cast<TdcLineDisplay_t*>(record)).handle;
}

// Never destroyed: callbacks may still look records up while the process exits.
TdcRegistry<TdcLineDisplay_t>& DisplayRegistry() {
  static auto* registry = new TdcRegistry<TdcLineDisplay_t>(&DisplayKey);
  return *registry;
}

void ReleaseHold(TdcLineDisplay_t* record) { DisplayRegistry().Release(record); }

// The display kind of RecordOperation: the record's operation lock keeps a
// send from replaying through a table that a disconnect on another thread frees.
struct DisplayKind {
  using Record = TdcLineDisplay_t;
  using State = tilo2::core::State;
  using Release = void (*)(TdcLineDisplay_t*);
  static Release Hold(TdcLineDisplay_t* record) {
    return DisplayRegistry().Hold(record) ? &ReleaseHold : nullptr;
  }
  static PlatformMutex_t& StateLock(TdcLineDisplay_t* record) RETURN_CAPABILITY(record->stateLock) {
    return record->stateLock;
  }
  static PlatformMutex_t& OpLock(TdcLineDisplay_t* record) RETURN_CAPABILITY(record->opLock) {
    return record->opLock;
  }
  static State Read(TdcLineDisplay_t* record) REQUIRES(record->stateLock) {
    return {record->mode, record->connection, record->handle, record->builder};
  }
};

using Operation = RecordOperation<DisplayKind>;

struct ModelRow {
  int32_t series;
  const char* name;
};
constexpr ModelRow kModelTable[] = {{0, "CD-A2"}, {1, "CD-A4"}, {2, "CD-A1"}};

const char* FindModelName(int32_t series) {
  for (const auto& row : kModelTable) {
    if (row.series == series) return row.name;
  }
  return nullptr;
}

void FreeOps(TdcLineDisplay_t* record) REQUIRES(record->opLock) {
  std::free(record->ops);
  record->ops = nullptr;
}

TdevDocument_t* DocumentOf(void* handle) { return Client().GetDocument(handle); }

void ClearDirectBuilder(void* builder) {
  if (builder != nullptr) DspCmdClear(static_cast<DisplayBuilder_t*>(builder)->builder);
}

int ConnectDirect(TdcEnvData_t* env, TdcLineDisplay_t* record, const TdcTarget_t& target,
                  int32_t portType, int32_t timeoutMs, State* state) REQUIRES(record->opLock) {
  int32_t connectionType = 0;
  const char* model = FindModelName(record->series);
  if (!TdcFindDirectPortType(portType, &connectionType) || model == nullptr) return TDC_ERR_PARAM;

  TdcScopedBackendEnv backendEnv(portType, TDC_MODE_DIRECT, env);
  PrintHandle_t* handle = nullptr;
  const int acquired = AcquireSharedConnection(backendEnv.get(), kSharedUserDisplay, connectionType,
                                               target.address, timeoutMs, &handle);
  if (acquired != 0) return TdcFromEngineResult(acquired);

  // The builder lives from the first direct connect until destroy.
  void* builder = ReadState(record).builder;
  if (builder == nullptr) {
    DisplayBuilder_t* created = nullptr;
    const int made = TiloCreateDisplayBuilder(&created, model);
    if (made != 0 || created == nullptr) {
      ReleaseSharedConnection(backendEnv.get(), kSharedUserDisplay, handle);
      return made != 0 ? TdcFromEngineResult(made) : TDC_ERR_FAILURE;
    }
    builder = created;
  }
  if (CheckHandleList(handle)) {
    SetResultCallback(handle, RESULT_DISPLAY, &TdcOnLineDisplayDirectResult);
  } else {
    log_error_line("ERROR", kDisplaySource, __LINE__);
  }
  *state = {TDC_MODE_DIRECT, nullptr, handle, builder};
  return TDC_SUCCESS;
}

// Every failing step undoes the earlier ones.
int ConnectService(TdcEnvData_t* env, TdcLineDisplay_t* record, const TdcTarget_t& target,
                   int32_t portType, int32_t timeoutMs, State* state) REQUIRES(record->opLock) {
  TdcScopedBackendEnv backendEnv(portType, TDC_MODE_SERVICE, env);
  TdcServiceLink link(backendEnv.get());
  void* device = nullptr;
  const int opened = link.ConnectAndOpen(target, portType, timeoutMs, TDEV_DEVICE_DISPLAY, &device);
  if (opened != 0) return opened;
  // Without its result notifier no job of this display would ever report,
  // and without its listener the record would keep handles that the host's
  // disconnect frees: either failure undoes the connect.
  int installed = Client().DisplaySetReceiveCallback(static_cast<TdevDisplayHandle_t*>(device));
  installed = installed != 0 ? TdcFromServiceResult(installed)
                             : TdcAddConnectionListener(link.connection(), record,
                                                        &TdcOnLineDisplayConnectionEvent);
  if (installed != 0) return link.Undo(installed);
  *state = {TDC_MODE_SERVICE, link.connection(), device, device};
  return TDC_SUCCESS;
}

// How a disconnect on a backend ended.
struct DisconnectOutcome {
  int result;
  bool closed;  // the record has no backend any more: its operation table goes
  bool report;  // the app hears event 2
};

// A direct connection found gone by a send still owes the app its result,
// which goes out once the operation ended.
struct PortErrorReport {
  PrintHandle_t* handle = nullptr;
  char* address = nullptr;
};

// What connect, disconnect, send and status do on one backend. The backend is
// picked once, from the target at connect and from the record's mode after
// (BackendOf), so the operations never test the mode or cast a handle.
struct DisplayBackend {
  // Fills *state on success; the caller publishes it.
  int (*connect)(TdcEnvData_t* env, TdcLineDisplay_t* record, const TdcTarget_t& target,
                 int32_t portType, int32_t timeoutMs, State* state);
  DisconnectOutcome (*disconnect)(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state);
  // Drops what a replay stopped half-way left in the job.
  void (*discard)(const State& state);
  // The replayed job goes out; the job is empty afterwards.
  int (*send)(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state,
              PortErrorReport* report);
  // 1 online, 0 not.
  int32_t (*online)(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state);
};

DisconnectOutcome DisconnectDirect(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state)
    REQUIRES(record->opLock) {
  TdcScopedBackendEnv backendEnv(record->portType, TDC_MODE_DIRECT, env);
  const int released = ReleaseSharedConnection(backendEnv.get(), kSharedUserDisplay,
                                               static_cast<PrintHandle_t*>(state.handle));
  if (released != 0) return {TdcFromEngineResult(released), false, false};
  // The builder stays for the next connect.
  WriteState(record, {TDC_MODE_CLOSED, nullptr, nullptr, state.builder});
  return {TDC_SUCCESS, true, false};
}

DisconnectOutcome DisconnectService(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state)
    REQUIRES(record->opLock) {
  TdcScopedBackendEnv backendEnv(record->portType, TDC_MODE_SERVICE, env);
  Client().DocClearBody(DocumentOf(state.handle));
  // The handle dies with its close, and a new one may come at its address:
  // results stop finding this record first, so they never reach it in place
  // of the display connected next (the registry finds the older record).
  WriteState(record, {state.mode, state.connection, nullptr, nullptr});
  const int closed = Client().CloseDeviceSync(backendEnv.get(), state.connection, state.handle);
  if (closed != 0) {
    // Still open: the record stays usable, builder included, unless the
    // host's disconnect closed it meanwhile.
    PlatformLockGuard guard(record->stateLock);
    if (guard && record->mode == TDC_MODE_SERVICE && record->connection == state.connection) {
      record->handle = state.handle;
      record->builder = state.builder;
    }
    return {TdcFromServiceResult(closed), false, false};
  }
  TdcRemoveConnectionListener(record);
  WriteState(record, {TDC_MODE_CLOSED, nullptr, nullptr, nullptr});
  // The operation's use of the connection keeps it alive if the client
  // reports the host's disconnect meanwhile.
  const int result =
      TdcFromServiceResult(Client().DisconnectIfUnused(backendEnv.get(), state.connection));
  return {result, true, result == TDC_SUCCESS};
}

void DiscardDirect(const State& state) { ClearDirectBuilder(state.builder); }

void DiscardService(const State& state) { Client().DocClearBody(DocumentOf(state.handle)); }

int SendDirect(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state,
               PortErrorReport* report) REQUIRES(record->opLock) {
  auto* handle = static_cast<PrintHandle_t*>(state.handle);
  auto* builder = static_cast<DisplayBuilder_t*>(state.builder);
  if (IsConnectionOpen(handle)) {
    TdcScopedBackendEnv backendEnv(record->portType, TDC_MODE_DIRECT, env);
    // The queued job works on its own copy of the built bytes.
    const int sent = TiloSendDisplayData(backendEnv.get(), handle, builder);
    ClearDirectBuilder(builder);
    return TdcFromEngineResult(sent);
  }
  ClearDirectBuilder(builder);
  report->handle = handle;
  report->address = CopySharedConnectionAddress(handle);
  return TDC_SUCCESS;
}

int SendService(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state, PortErrorReport*)
    REQUIRES(record->opLock) {
  TdcScopedBackendEnv backendEnv(record->portType, TDC_MODE_SERVICE, env);
  const int sent =
      Client().DisplaySendData(backendEnv.get(), static_cast<TdevDisplayHandle_t*>(state.handle));
  Client().DocClearBody(DocumentOf(state.handle));
  return TdcFromServiceResult(sent);
}

int32_t OnlineDirect(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state)
    REQUIRES(record->opLock) {
  auto* handle = static_cast<PrintHandle_t*>(state.handle);
  if (!IsConnectionOpen(handle)) return 0;
  uint32_t flags = 0;
  int32_t battery = 0;
  // On one of the connection's own threads (a Received handler) asking the
  // printer would wait for this very thread: the status last seen answers.
  if (IsHandleThread(handle)) {
    const int last = TiloGetLastStatus(handle, &flags, &battery);
    return last == 0 && (flags & kStatusNoResponse) == 0 ? 1 : 0;
  }
  TdcScopedBackendEnv backendEnv(record->portType, TDC_MODE_DIRECT, env);
  const int asked = TiloGetStatus(backendEnv.get(), handle, &flags, &battery);
  return asked == 0 && (flags & kStatusNoResponse) == 0 ? 1 : 0;
}

// Reached only when the record turned to mode 2 between the connection read
// and the operation's snapshot; the operation holds a use of the connection.
int32_t OnlineService(TdcEnvData_t*, TdcLineDisplay_t*, const State& state) {
  return Client().IsConnected(state.connection) == 1 ? 1 : 0;
}

constexpr DisplayBackend kDirectDisplay{&ConnectDirect, &DisconnectDirect, &DiscardDirect,
                                        &SendDirect, &OnlineDirect};
constexpr DisplayBackend kServiceDisplay{&ConnectService, &DisconnectService, &DiscardService,
                                         &SendService, &OnlineService};

// The backend of a record's mode; null in a mode without one (closed, never
// connected).
const DisplayBackend* BackendOf(int32_t mode) {
  if (mode == TDC_MODE_DIRECT) return &kDirectDisplay;
  if (mode == TDC_MODE_SERVICE) return &kServiceDisplay;
  return nullptr;
}

void FreeRecord(void* pointer) { delete static_cast<TdcLineDisplay_t*>(pointer); }

void DeliverResult(const void* handle, int32_t code) {
  TdcLineDisplay_t* record = DisplayRegistry().Find(handle);
  if (record == nullptr) return;
  if (record->onReceive != nullptr) record->onReceive(record, code, record->onReceiveUser);
  DisplayRegistry().Release(record);
}

}  // namespace

// ---- Record life and registry ---------------------------------------------------------

TdcLineDisplay_t::TdcLineDisplay_t() {
  platform_mutex_init(&opLock);
  platform_mutex_init(&stateLock);
}

TdcLineDisplay_t::~TdcLineDisplay_t() {
  // In mode 2 the builder is the device handle, which the client owns.
  if (mode != TDC_MODE_SERVICE && builder != nullptr) {
    TiloDestroyDisplayBuilder(static_cast<DisplayBuilder_t*>(builder));
  }
  TdcClearLineDisplayCommands(&commands);
  // A table left by connection event 2 (the record was never disconnected).
  std::free(ops);
  platform_mutex_destroy(&opLock);
  platform_mutex_destroy(&stateLock);
}

int TdcRegisterLineDisplay(void*, TdcLineDisplay_t* record) {
  if (record != nullptr) DisplayRegistry().Register(record);
  return TDC_SUCCESS;
}

void TdcUnregisterLineDisplay(void*, TdcLineDisplay_t* record) {
  if (record != nullptr) DisplayRegistry().Unregister(record);
}

TdcLineDisplay_t* TdcFindLineDisplay(const void* handle) { return DisplayRegistry().Find(handle); }

void TdcReleaseLineDisplay(TdcLineDisplay_t* record) {
  if (record != nullptr) DisplayRegistry().Release(record);
}

int TdcDestroyLineDisplay(TdcLineDisplay_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  // No connection event reaches the record from here on.
  TdcRemoveConnectionListener(record);
  DisplayRegistry().Retire(record, &FreeRecord);
  return TDC_SUCCESS;
}

// ---- Connect and disconnect -------------------------------------------------------

int TdcConnectLineDisplay(TdcEnvData_t* env, TdcLineDisplay_t* record, const char* target,
                          int32_t timeoutMs) {
  if (record == nullptr || target == nullptr || !TdcValidConnectTimeout(timeoutMs)) {
    return TDC_ERR_PARAM;
  }
  Operation operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  const State current = operation.Snapshot();
  if (current.handle != nullptr) return TDC_ERR_ILLEGAL;

  TdcTargetPtr parsed;
  int32_t portType = 0;
  int32_t mode = TDC_MODE_DIRECT;
  const int picked = TdcParseConnectTarget(target, &parsed, &portType, &mode);
  if (picked != 0) return picked;

  // What a failure leaves: mode 0, and the direct builder kept for later.
  const State closed{TDC_MODE_CLOSED, nullptr, nullptr,
                     current.mode == TDC_MODE_SERVICE ? nullptr : current.builder};
  // A table left behind by connection event 2 goes before the new one.
  FreeOps(record);
  record->ops = static_cast<TdcLineDisplayOps_t*>(std::calloc(1, sizeof(TdcLineDisplayOps_t)));
  if (record->ops == nullptr) {
    WriteState(record, closed);
    return TDC_ERR_MEMORY;
  }
  if (mode == TDC_MODE_DIRECT) {
    TdcInitLineDisplayDirectOps(record->ops);
  } else {
    TdcInitLineDisplayServiceOps(record->ops);
  }

  const DisplayBackend& backend = mode == TDC_MODE_DIRECT ? kDirectDisplay : kServiceDisplay;
  State state{};
  const int connected = backend.connect(env, record, *parsed, portType, timeoutMs, &state);
  if (connected != 0) {
    FreeOps(record);
    WriteState(record, closed);
    return connected;
  }
  record->portType = portType;
  WriteState(record, state);
  return TDC_SUCCESS;
}

int TdcDisconnectLineDisplay(TdcEnvData_t* env, TdcLineDisplay_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  int result = TDC_SUCCESS;
  bool reportDisconnected = false;
  for (int tries = 0;; ++tries) {
    // Display jobs still waiting for their results end first, outside the
    // operation lock: the closed handle could take no result after it.
    const State outside = ReadState(record);
    if (outside.mode == TDC_MODE_SERVICE) TdcEndServiceJobs(outside.handle);
    Operation operation(record);
    const State state = operation.Snapshot();
    if (state.handle == nullptr) return TDC_ERR_ILLEGAL;
    // A send that came in between: end its job too.
    if (state.mode == TDC_MODE_SERVICE && TdcServiceJobsWaiting(state.handle)) {
      if (tries < kTdcJobEndTries) continue;
      TdcEndServiceJobs(state.handle);
    }

    const DisplayBackend* backend = BackendOf(state.mode);
    if (backend == nullptr) return TDC_ERR_FAILURE;
    const DisconnectOutcome outcome = backend->disconnect(env, record, state);
    if (!outcome.closed) return outcome.result;
    result = outcome.result;
    reportDisconnected = outcome.report;
    FreeOps(record);
    break;
  }
  // Outside every layer lock: the app's handler may start another operation.
  if (reportDisconnected && record->onConnection != nullptr) {
    record->onConnection(record, TDC_EVENT_DISCONNECTED, record->onConnectionUser);
  }
  return result;
}

// ---- Send and status --------------------------------------------------------------------

int TdcSendLineDisplayData(TdcEnvData_t* env, TdcLineDisplay_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  TdcLineDisplayJob job;
  if (const int taken = TdcTakeLineDisplayCommands(&record->commands, &job); taken != 0) {
    return taken;
  }
  return TdcSendLineDisplayJob(env, record, job);
}

int TdcSendLineDisplayJob(TdcEnvData_t* env, TdcLineDisplay_t* record,
                          const TdcLineDisplayJob& job) {
  if (record == nullptr) return TDC_ERR_PARAM;
  PrintHandle_t* portErrorHandle = nullptr;
  char* portErrorAddress = nullptr;
  {
    Operation operation(record);
    const State& state = operation.Snapshot();
    if (state.handle == nullptr) return TDC_ERR_ILLEGAL;

    const DisplayBackend* backend = BackendOf(state.mode);
    const int replayed =
        TdcReplayLineDisplayCommands(state.mode, state.builder, {job.Commands(), record->ops});
    if (replayed != 0) {
      // A replay stopped half-way must not leave its commands for the next job.
      if (backend != nullptr) backend->discard(state);
      return replayed;
    }
    if (backend == nullptr) return TDC_ERR_FAILURE;

    PortErrorReport report;
    const int sent = backend->send(env, record, state, &report);
    if (report.handle == nullptr) return sent;
    portErrorHandle = report.handle;
    portErrorAddress = report.address;
  }
  // The vanished connection still gets its result, before the send returns
  // and with no layer lock held: the app's handler may call into the record.
  const int posted =
      TdcPostPortErrorResult(portErrorHandle, portErrorAddress, TDC_PORT_ERROR_DISPLAY,
                             {.print = nullptr, .display = &TdcOnLineDisplayDirectResult});
  std::free(portErrorAddress);
  // A report that could not be made would leave the app waiting for a result
  // that never comes: say so instead of answering success.
  return posted;
}

TdcConnectionRead_t TdcReadLineDisplayConnection(TdcLineDisplay_t* record) {
  return TdcReadConnection<DisplayKind>(record);
}

int TdcLineDisplayCallerThread(TdcLineDisplay_t* record) {
  if (record == nullptr) return 0;
  const State state = ReadState(record);
  if (state.handle == nullptr) return 0;
  if (state.mode == TDC_MODE_DIRECT) {
    return IsHandleThread(static_cast<PrintHandle_t*>(state.handle)) ? 1 : 0;
  }
  if (state.mode == TDC_MODE_SERVICE) return Client().OnReceiveThread() ? 2 : 0;
  return 0;
}

TdcServingThreads TdcLineDisplayServingThreads(TdcLineDisplay_t* record) {
  if (record == nullptr) return {};
  const State state = ReadState(record);
  return TdcServingThreadsOf(state.mode, state.handle);
}

bool TdcWaitLineDisplayJobsEnded(TdcLineDisplay_t* record, int32_t timeoutMs, bool nextChange) {
  if (record == nullptr) return true;
  // Not under the operation lock, which the jobs' own callbacks may want; the
  // handle stays while this record is attached to it.
  const State state = ReadState(record);
  if (state.mode != TDC_MODE_DIRECT || state.handle == nullptr) return true;
  return WaitForNoJobs(static_cast<PrintHandle_t*>(state.handle), timeoutMs, nextChange);
}

std::optional<int32_t> TdcGetLineDisplayStatus(TdcEnvData_t* env, TdcLineDisplay_t* record) {
  if (record == nullptr) return 0;
  // A service display is online while its host connection is: read without
  // the operation lock, so the query never waits behind a connect or a send.
  const TdcConnectionRead_t read = TdcReadLineDisplayConnection(record);
  if (read.mode == TDC_MODE_SERVICE) return read.connected;
  Operation operation(record);
  const State& state = operation.Snapshot();
  if (state.handle == nullptr) return 0;

  const DisplayBackend* backend = BackendOf(state.mode);
  if (backend == nullptr) return std::nullopt;
  return backend->online(env, record, state);
}

// ---- Backend callbacks ---------------------------------------------------------------

void TdcOnLineDisplayDirectResult(PrintHandle_t* handle, const char*, int32_t code) {
  DeliverResult(handle, TdcCallbackFromEngine(code));
}

void TdcOnLineDisplayServiceResult(void* handle, const char*, const char*, int32_t, int32_t result,
                                   uint32_t, int32_t) {
  DeliverResult(handle, TdcCallbackFromService(result));
}

// Runs under the listener list's lock, which keeps another thread's destroy
// of the record waiting at its listener removal. The record may be destroyed
// by its own connection callback (on this thread), so it is not touched
// after that call.
void TdcOnLineDisplayConnectionEvent(void* pointer, int32_t event) {
  auto* record = static_cast<TdcLineDisplay_t*>(pointer);
  if (record == nullptr) return;
  if (event == TDC_EVENT_DISCONNECTED) {
    PlatformLockGuard guard(record->stateLock);
    if (guard && record->mode == TDC_MODE_SERVICE) {
      // The operation table stays: the next connect or destroy frees it.
      record->handle = nullptr;
      if (record->connection != nullptr) {
        record->connection = nullptr;
        record->builder = nullptr;
      }
      record->mode = TDC_MODE_CLOSED;
    }
  }
  TdcConnectionCallback callback = record->onConnection;
  void* user = record->onConnectionUser;
  if (callback != nullptr) callback(record, event, user);
}

}  // namespace tilo2::core
