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

namespace tilo2::core::device {

namespace {

constexpr const char* kDisplaySource = "tilo2_line_display";

// A copy of the record's backend state; the link's alternative follows the mode.
struct State {
  int32_t mode = TDC_MODE_CLOSED;
  TdevConnection_t* connection = nullptr;
  DisplayLink link;
  DisplayBuilder_t* directBuilder = nullptr;  // once made, kept until the record goes

  const void* Key() const { return LinkKey(link); }
  bool HasHandle() const { return Key() != nullptr; }
  PrintHandle_t* PrintHandle() const { return LinkPrintHandle(link); }
  TdevDisplayHandle_t* Device() const { return LinkDevice(link); }
};

State ReadState(TdcLineDisplay_t* record) EXCLUDES(record->stateLock) {
  LockGuard lock(record->stateLock);
  // Without the lock nothing consistent can be read: the record counts as closed.
  if (!lock) return {};
  return {record->mode, record->connection, record->link, record->directBuilder};
}

// Mode, connection and link; a direct builder the state carries is kept
// (none is ever dropped before the record goes).
void WriteState(TdcLineDisplay_t* record, const State& state) EXCLUDES(record->stateLock) {
  LockGuard lock(record->stateLock);
  if (!lock) return;
  record->mode = state.mode;
  record->connection = state.connection;
  record->link = state.link;
  if (state.directBuilder != nullptr) record->directBuilder = state.directBuilder;
}

// mode 0 without connection or link.
void WriteClosed(TdcLineDisplay_t* record) EXCLUDES(record->stateLock) { WriteState(record, {}); }

const void* DisplayKey(void* record) {
  return ReadState(static_cast<TdcLineDisplay_t*>(record)).Key();
}

// Never destroyed: callbacks may still look records up while the process exits.
DeviceRegistry<TdcLineDisplay_t>& DisplayRegistry() {
  static auto* registry = new DeviceRegistry<TdcLineDisplay_t>(&DisplayKey);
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
    return {record->mode, record->connection, record->link, record->directBuilder};
  }
};

using Operation = RecordOperation<DisplayKind>;

struct DisplayModelRow {
  int32_t series;
  const char* name;
};
constexpr DisplayModelRow kDisplayModelTable[] = {{0, "CD-A2"}, {1, "CD-A4"}, {2, "CD-A1"}};

const char* FindDisplayModelName(int32_t series) {
  for (const auto& row : kDisplayModelTable) {
    if (row.series == series) return row.name;
  }
  return nullptr;
}

void FreeOps(TdcLineDisplay_t* record) REQUIRES(record->opLock) {
  std::free(record->ops);
  record->ops = nullptr;
}

TdevDocument_t* DocumentOf(TdevDisplayHandle_t* device) { return Client().GetDocument(device); }

void ClearDirectBuilder(DisplayBuilder_t* builder) {
  if (builder != nullptr) DspCmdClear(builder->builder);
}

int ConnectDirect(TdcEnvData_t* env, TdcLineDisplay_t* record, const TdcTarget_t& target,
                  int32_t portType, int32_t timeoutMs, State* state) REQUIRES(record->opLock) {
  int32_t connectionType = 0;
  const char* model = FindDisplayModelName(record->series);
  if (!FindDirectPortType(portType, &connectionType) || model == nullptr) return TDC_ERR_PARAM;

  ScopedBackendEnv backendEnv(portType, TDC_MODE_DIRECT, env);
  PrintHandle_t* handle = nullptr;
  const int acquired = AcquireSharedConnection(backendEnv.get(), kSharedUserDisplay, connectionType,
                                               target.address, timeoutMs, &handle);
  if (acquired != 0) return FromEngineResult(acquired);

  // The builder lives from the first direct connect until destroy.
  DisplayBuilder_t* builder = ReadState(record).directBuilder;
  if (builder == nullptr) {
    DisplayBuilder_t* created = nullptr;
    const int made = TiloCreateDisplayBuilder(&created, model);
    if (made != 0 || created == nullptr) {
      ReleaseSharedConnection(backendEnv.get(), kSharedUserDisplay, handle);
      return made != 0 ? FromEngineResult(made) : TDC_ERR_FAILURE;
    }
    builder = created;
  }
  if (CheckHandleList(handle)) {
    SetResultCallback(handle, RESULT_DISPLAY, &TdcOnLineDisplayDirectResult);
  } else {
    log_error_line("ERROR", kDisplaySource, __LINE__);
  }
  *state = {TDC_MODE_DIRECT, nullptr, DisplayDirectLink{handle}, builder};
  return TDC_SUCCESS;
}

// Every failing step undoes the earlier ones.
int ConnectService(TdcEnvData_t* env, TdcLineDisplay_t* record, const TdcTarget_t& target,
                   int32_t portType, int32_t timeoutMs, State* state) REQUIRES(record->opLock) {
  ScopedBackendEnv backendEnv(portType, TDC_MODE_SERVICE, env);
  ServiceLink link(backendEnv.get());
  void* device = nullptr;
  const int opened = link.ConnectAndOpen(target, portType, timeoutMs, kDeviceDisplay, &device);
  if (opened != 0) return opened;
  // Without its result notifier no job of this display would ever report,
  // and without its listener the record would keep handles that the host's
  // disconnect frees: either failure undoes the connect.
  auto* display = static_cast<TdevDisplayHandle_t*>(device);
  int installed = Client().DisplaySetReceiveCallback(display);
  installed = installed != 0 ? FromServiceResult(installed)
                             : TdcAddConnectionListener(link.connection(), record,
                                                        &TdcOnLineDisplayConnectionEvent);
  if (installed != 0) return link.Undo(installed);
  *state = {TDC_MODE_SERVICE, link.connection(), DisplayServiceLink{display}, nullptr};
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
  // Not a port error: the engine refused the job while print jobs are out.
  bool printJobsOut = false;
};

// What connect, disconnect, send and status do on one backend. The backend is
// picked once, from the target at connect and from the record's mode after
// (BackendOf), so the operations never test the mode or cast a handle.
struct DisplayBackend {
  // Fills *state on success; the caller publishes it.
  int (*connect)(TdcEnvData_t* env, TdcLineDisplay_t* record, const TdcTarget_t& target,
                 int32_t portType, int32_t timeoutMs, State* state);
  DisconnectOutcome (*disconnect)(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state);
  // Replays the job into the backend's builder.
  int (*replay)(const State& state, LineDisplayCommandSet set);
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
  ScopedBackendEnv backendEnv(record->portType, TDC_MODE_DIRECT, env);
  const int released =
      ReleaseSharedConnection(backendEnv.get(), kSharedUserDisplay, state.PrintHandle());
  if (released != 0) return {FromEngineResult(released), false, false};
  // The builder stays for the next connect.
  WriteClosed(record);
  return {TDC_SUCCESS, true, false};
}

DisconnectOutcome DisconnectService(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state)
    REQUIRES(record->opLock) {
  ScopedBackendEnv backendEnv(record->portType, TDC_MODE_SERVICE, env);
  Client().DocClearBody(DocumentOf(state.Device()));
  // The handle dies with its close, and a new one may come at its address:
  // results stop finding this record first, so they never reach it in place
  // of the display connected next (the registry finds the older record).
  WriteState(record, {state.mode, state.connection, {}, nullptr});
  const int closed = Client().CloseDeviceSync(backendEnv.get(), state.connection, state.Device());
  if (closed != 0) {
    // Still open: the record stays usable unless the host's disconnect
    // closed it meanwhile.
    LockGuard guard(record->stateLock);
    if (guard && record->mode == TDC_MODE_SERVICE && record->connection == state.connection) {
      record->link = state.link;
    }
    return {FromServiceResult(closed), false, false};
  }
  TdcRemoveConnectionListener(record);
  WriteClosed(record);
  // The operation's use of the connection keeps it alive if the client
  // reports the host's disconnect meanwhile.
  const int result =
      FromServiceResult(Client().DisconnectIfUnused(backendEnv.get(), state.connection));
  return {result, true, result == TDC_SUCCESS};
}

int ReplayDirect(const State& state, LineDisplayCommandSet set) {
  return ReplayLineDisplayDirect(state.directBuilder, set);
}

int ReplayService(const State& state, LineDisplayCommandSet set) {
  return ReplayLineDisplayService(state.Device(), set);
}

void DiscardDirect(const State& state) { ClearDirectBuilder(state.directBuilder); }

void DiscardService(const State& state) { Client().DocClearBody(DocumentOf(state.Device())); }

int SendDirect(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state,
               PortErrorReport* report) REQUIRES(record->opLock) {
  PrintHandle_t* handle = state.PrintHandle();
  DisplayBuilder_t* builder = state.directBuilder;
  if (IsConnectionOpen(handle)) {
    ScopedBackendEnv backendEnv(record->portType, TDC_MODE_DIRECT, env);
    // The queued job works on its own copy of the built bytes.
    const int sent = FromEngineResult(TiloSendDisplayData(backendEnv.get(), handle, builder));
    ClearDirectBuilder(builder);
    // With its connection and queue in place, the engine refuses a display
    // job only for the jobs still out.
    report->printJobsOut = sent == TDC_ERR_ILLEGAL && handle->queue != nullptr;
    return sent;
  }
  ClearDirectBuilder(builder);
  report->handle = handle;
  report->address = CopySharedConnectionAddress(handle);
  return TDC_SUCCESS;
}

int SendService(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state, PortErrorReport*)
    REQUIRES(record->opLock) {
  ScopedBackendEnv backendEnv(record->portType, TDC_MODE_SERVICE, env);
  const int sent = Client().DisplaySendData(backendEnv.get(), state.Device());
  Client().DocClearBody(DocumentOf(state.Device()));
  return FromServiceResult(sent);
}

int32_t OnlineDirect(TdcEnvData_t* env, TdcLineDisplay_t* record, const State& state)
    REQUIRES(record->opLock) {
  PrintHandle_t* handle = state.PrintHandle();
  if (!IsConnectionOpen(handle)) return 0;
  uint32_t flags = 0;
  int32_t battery = 0;
  // On one of the connection's own threads (a Received handler) asking the
  // printer would wait for this very thread: the status last seen answers.
  if (IsHandleThread(handle)) {
    const int last = EngineGetLastStatus(handle, &flags, &battery);
    return last == 0 && (flags & kStatusNoResponse) == 0 ? 1 : 0;
  }
  ScopedBackendEnv backendEnv(record->portType, TDC_MODE_DIRECT, env);
  const int asked = TiloGetStatus(backendEnv.get(), handle, &flags, &battery);
  return asked == 0 && (flags & kStatusNoResponse) == 0 ? 1 : 0;
}

// Reached only when the record turned to mode 2 between the connection read
// and the operation's snapshot; the operation holds a use of the connection.
int32_t OnlineService(TdcEnvData_t*, TdcLineDisplay_t*, const State& state) {
  return Client().IsConnected(state.connection) == 1 ? 1 : 0;
}

constexpr DisplayBackend kDirectDisplay{&ConnectDirect, &DisconnectDirect, &ReplayDirect,
                                        &DiscardDirect, &SendDirect,       &OnlineDirect};
constexpr DisplayBackend kServiceDisplay{&ConnectService, &DisconnectService, &ReplayService,
                                         &DiscardService, &SendService,       &OnlineService};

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
  if (record->events.receive) record->events.receive(record, code);
  DisplayRegistry().Release(record);
}

}  // namespace

// ---- Record life and registry ---------------------------------------------------------

TdcLineDisplay_t::TdcLineDisplay_t() {
  platform_mutex_init(&opLock);
  platform_mutex_init(&stateLock);
}

TdcLineDisplay_t::~TdcLineDisplay_t() {
  // The device-service handle is the client's; the direct builder is ours
  // whatever the record's mode now.
  if (directBuilder != nullptr) TiloDestroyDisplayBuilder(directBuilder);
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

void ReleaseLineDisplay(TdcLineDisplay_t* record) {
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
  if (record == nullptr || target == nullptr || !ValidConnectTimeout(timeoutMs)) {
    return TDC_ERR_PARAM;
  }
  Operation operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  if (operation.Snapshot().HasHandle()) return TDC_ERR_ILLEGAL;

  ConnectTargetPtr parsed;
  int32_t portType = 0;
  int32_t mode = TDC_MODE_DIRECT;
  const int picked = ParseConnectTarget(target, &parsed, &portType, &mode);
  if (picked != 0) return picked;

  // A table left behind by connection event 2 goes before the new one.
  FreeOps(record);
  record->ops = static_cast<TdcLineDisplayOps_t*>(std::calloc(1, sizeof(TdcLineDisplayOps_t)));
  if (record->ops == nullptr) {
    WriteClosed(record);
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
    WriteClosed(record);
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
    EndServiceJobs(outside.Device());
    Operation operation(record);
    const State state = operation.Snapshot();
    if (!state.HasHandle()) return LetGoOrRefuse(outside.mode, state.mode);
    // A send that came in between: end its job too.
    if (ServiceJobsWaiting(state.Device())) {
      if (tries < kJobEndTries) continue;
      EndServiceJobs(state.Device());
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
  if (reportDisconnected && record->events.connection) {
    record->events.connection(record, TDC_EVENT_DISCONNECTED);
  }
  return result;
}

// ---- Send and status --------------------------------------------------------------------

int TdcSendLineDisplayData(TdcEnvData_t* env, TdcLineDisplay_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  LineDisplayJob job;
  if (const int taken = TakeLineDisplayCommands(&record->commands, &job); taken != 0) {
    return taken;
  }
  return SendLineDisplayJob(env, record, job);
}

int SendLineDisplayJob(TdcEnvData_t* env, TdcLineDisplay_t* record, const LineDisplayJob& job,
                       DisplaySendRefusal* refusal) {
  if (record == nullptr) return TDC_ERR_PARAM;
  DisplaySendRefusal ignored = DisplaySendRefusal::kNone;
  DisplaySendRefusal& why = refusal != nullptr ? *refusal : ignored;
  why = DisplaySendRefusal::kNone;
  PrintHandle_t* portErrorHandle = nullptr;
  char* portErrorAddress = nullptr;
  {
    Operation operation(record);
    const State& state = operation.Snapshot();
    if (!state.HasHandle()) {
      why = DisplaySendRefusal::kNotConnected;
      return TDC_ERR_ILLEGAL;
    }
    if (job.Empty()) why = DisplaySendRefusal::kNothingToSend;

    const DisplayBackend* backend = BackendOf(state.mode);
    // Nothing to build for; an empty job is still refused as such.
    if (backend == nullptr) return job.Empty() ? TDC_ERR_ILLEGAL : TDC_ERR_FAILURE;
    const int replayed = backend->replay(state, {job.Commands(), record->ops});
    if (replayed != 0) {
      // A replay stopped half-way must not leave its commands for the next job.
      backend->discard(state);
      return replayed;
    }

    PortErrorReport report;
    const int sent = backend->send(env, record, state, &report);
    if (report.printJobsOut) why = DisplaySendRefusal::kPrintJobsOut;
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

ConnectionRead ReadLineDisplayConnection(TdcLineDisplay_t* record) {
  return ReadRecordConnection<DisplayKind>(record);
}

int LineDisplayCallerThread(TdcLineDisplay_t* record) {
  if (record == nullptr) return 0;
  const State state = ReadState(record);
  if (PrintHandle_t* handle = state.PrintHandle()) return IsHandleThread(handle) ? 1 : 0;
  if (state.Device() != nullptr) return Client().OnReceiveThread() ? 2 : 0;
  return 0;
}

ServingThreadSet LineDisplayServingThreads(TdcLineDisplay_t* record) {
  if (record == nullptr) return {};
  const State state = ReadState(record);
  return ServingThreadsOf(state.PrintHandle(), state.Device() != nullptr);
}

bool WaitLineDisplayJobsEnded(TdcLineDisplay_t* record, int32_t timeoutMs, bool nextChange) {
  if (record == nullptr) return true;
  // Not under the operation lock, which the jobs' own callbacks may want; the
  // handle stays while this record is attached to it.
  const State state = ReadState(record);
  if (state.PrintHandle() == nullptr) return true;
  return WaitForNoActiveJobs(state.PrintHandle(), timeoutMs, nextChange);
}

std::optional<int32_t> TdcGetLineDisplayStatus(TdcEnvData_t* env, TdcLineDisplay_t* record) {
  if (record == nullptr) return 0;
  // A service display is online while its host connection is: read without
  // the operation lock, so the query never waits behind a connect or a send.
  const ConnectionRead read = ReadLineDisplayConnection(record);
  if (read.mode == TDC_MODE_SERVICE) return read.connected;
  Operation operation(record);
  const State& state = operation.Snapshot();
  if (!state.HasHandle()) return 0;

  const DisplayBackend* backend = BackendOf(state.mode);
  if (backend == nullptr) return std::nullopt;
  return backend->online(env, record, state);
}

// ---- Backend callbacks ---------------------------------------------------------------

void TdcOnLineDisplayDirectResult(PrintHandle_t* handle, const char*, int32_t code) {
  DeliverResult(handle, CallbackFromEngine(code));
}

void TdcOnLineDisplayServiceResult(void* handle, const char*, const char*, int32_t, int32_t result,
                                   uint32_t, int32_t) {
  DeliverResult(handle, CallbackFromService(result));
}

// Runs with no lock held; the listener list marks the call under way, so
// another thread's destroy of the record waits at its listener removal until
// the call returns. The record may be destroyed by its own connection
// callback (on this thread), so it is not touched after that call.
void TdcOnLineDisplayConnectionEvent(void* pointer, int32_t event) {
  auto* record = static_cast<TdcLineDisplay_t*>(pointer);
  if (record == nullptr) return;
  if (event == TDC_EVENT_DISCONNECTED) {
    LockGuard guard(record->stateLock);
    if (guard && record->mode == TDC_MODE_SERVICE) {
      // The operation table stays: the next connect or destroy frees it.
      record->link = {};
      record->connection = nullptr;
      record->mode = TDC_MODE_LINK_ENDED;
    }
  }
  if (record->events.connection) record->events.connection(record, event);
}

}  // namespace tilo2::core::device
