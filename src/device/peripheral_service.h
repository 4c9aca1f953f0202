#pragma once
// What the keyboard, barcode scanner, simple serial and message-box modules
// share: connect and disconnect through the device service, the connection
// listener, the record's operation scope and the lookups of the notifiers.
//
// Operations run in a RecordOperation. Each module instantiates these
// templates with a traits class K:
//   using Record; using Handle;
//   using Backend;                  // the kind's table; its member device
//                                   // is a DeviceEntries<Handle>
//   static Handle*& Key(Record*);                       // the registry key field
//   static RegistryBase& Registry();
//   static const Backend* BackendOf(int32_t mode);      // null: no backend
//   static void Listener(void* record, int32_t event);  // connection listener

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "device/client.h"
#include "device/code_tables.h"
#include "device/conn_listener.h"
#include "device/device_types.h"
#include "device/record_operation.h"
#include "device/registry.h"
#include "device/service_connect.h"
#include "device/target.h"
#include "foundation/layer_namespaces.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "service/device_service.h"

namespace tilo2::core::device::peripheral {

// What connect and disconnect use of a kind's backend: one table per backend,
// picked from the mode once per operation, so no operation tests the mode.
template <typename Handle>
struct DeviceEntries {
  // memberId names the member joining a message box; the others ignore it.
  // The reply is waited for boundMs (what is left of the connect's limit).
  int (*open)(TdcBackendEnv_t* env, TdevConnection_t* connection, const char* deviceId,
              const char* memberId, int32_t boundMs, Handle** out);
  int (*close)(TdcBackendEnv_t* env, TdevConnection_t* connection, Handle* handle);
  // Installs the data notifiers, without which the device never reports.
  int (*install)(Handle* handle);
};

// The device service's open of a device of one type.
template <typename Handle, int32_t kType>
int OpenServiceDevice(TdcBackendEnv_t* env, TdevConnection_t* connection, const char* deviceId,
                      const char*, int32_t boundMs, Handle** out) {
  void* device = nullptr;
  const int opened = Client().OpenDeviceSync(env, connection, deviceId, kType, &device, boundMs);
  *out = static_cast<Handle*>(device);
  return opened;
}

template <typename Handle>
int CloseServiceDevice(TdcBackendEnv_t* env, TdevConnection_t* connection, Handle* handle) {
  return Client().CloseDeviceSync(env, connection, handle);
}

// What a peripheral record's constructor and destructor do with its locks.
template <typename Record>
void InitLocks(Record* record) {
  platform_mutex_init(&record->opLock);
  platform_mutex_init(&record->stateLock);
}
template <typename Record>
void DestroyLocks(Record* record) {
  platform_mutex_destroy(&record->opLock);
  platform_mutex_destroy(&record->stateLock);
}

template <typename Handle>
struct State {
  int32_t mode;
  TdevConnection_t* connection;
  Handle* handle;
  bool HasHandle() const { return handle != nullptr; }
};

// Mode 0 without connection or handle.
template <typename K>
void SetClosed(typename K::Record* record) EXCLUDES(record->stateLock) {
  LockGuard lock(record->stateLock);
  if (!lock) return;
  record->mode = TDC_MODE_CLOSED;
  record->connection = nullptr;
  K::Key(record) = nullptr;
}

// The registry key.
template <typename K>
const void* KeyOf(void* pointer) {
  auto* record = static_cast<typename K::Record*>(pointer);
  LockGuard lock(record->stateLock);
  if (!lock) return nullptr;
  return K::Key(record);
}

// A copy of a sink that requests replace under the state lock, to be called
// outside it; empty when the lock failed.
template <typename Record, typename Sink>
Sink ReadSink(Record* record, Sink Record::*sink) EXCLUDES(record->stateLock) {
  LockGuard lock(record->stateLock);
  if (!lock) return {};
  return record->*sink;
}

template <typename Record, typename Sink>
void WriteSink(Record* record, Sink Record::*sink, Sink value) EXCLUDES(record->stateLock) {
  LockGuard lock(record->stateLock);
  if (!lock) return;
  record->*sink = std::move(value);
}

// The peripheral kinds of RecordOperation: the record's two locks and the
// registry of the module.
template <typename K>
struct RecordKind {
  using Record = typename K::Record;
  using State = peripheral::State<typename K::Handle>;
  using Release = void (*)(Record*);
  static void ReleaseHold(Record* record) { K::Registry().Release(record); }
  static Release Hold(Record* record) {
    return K::Registry().Hold(record) ? &ReleaseHold : nullptr;
  }
  static PlatformMutex_t& StateLock(Record* record) RETURN_CAPABILITY(record->stateLock) {
    return record->stateLock;
  }
  static PlatformMutex_t& OpLock(Record* record) RETURN_CAPABILITY(record->opLock) {
    return record->opLock;
  }
  static State Read(Record* record) REQUIRES(record->stateLock) {
    return {record->mode, record->connection, K::Key(record)};
  }
};

template <typename K>
using Operation = RecordOperation<RecordKind<K>>;

// Connects the record through the device service: the target must name a
// device (or box) id on TCP or TCPS. A failure after the host connection was
// made undoes every earlier step and leaves mode 0.
template <typename K>
int Connect(TdcEnvData_t* env, typename K::Record* record, const char* target, int32_t timeoutMs,
            const char* memberId) {
  using Handle = typename K::Handle;
  if (record == nullptr || target == nullptr || !ValidConnectTimeout(timeoutMs)) {
    return TDC_ERR_PARAM;
  }
  Operation<K> operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  if (operation.Snapshot().handle != nullptr) return TDC_ERR_ILLEGAL;

  ConnectTargetPtr parsed;
  int32_t portType = 0;
  int32_t mode = TDC_MODE_DIRECT;
  const int picked = ParseConnectTarget(target, &parsed, &portType, &mode);
  if (picked != 0) return picked;
  const auto* backend = K::BackendOf(mode);
  if (backend == nullptr) return TDC_ERR_TYPE_INVALID;
  const DeviceEntries<Handle>& device = backend->device;

  ScopedBackendEnv backendEnv(portType, TDC_MODE_SERVICE, env);
  ServiceLink link(backendEnv.get());
  int failed = link.Connect(parsed->address, portType, timeoutMs);
  if (failed == 0) failed = link.WatchConnection();
  Handle* handle = nullptr;
  if (failed == 0) {
    const int opened = device.open(backendEnv.get(), link.connection(), parsed->deviceId, memberId,
                                   link.Left(), &handle);
    if (opened != 0 || handle == nullptr) {
      failed = link.Undo(opened != 0 ? FromServiceResult(opened) : TDC_ERR_FAILURE);
    }
  }
  if (failed != 0) {
    SetClosed<K>(record);
    return failed;
  }
  TdevConnection_t* connection = link.connection();
  // Published before the listener is added, so a disconnect reported from
  // then on finds the record in mode 2 and closes it.
  {
    LockGuard lock(record->stateLock);
    if (!lock) {
      device.close(backendEnv.get(), connection, handle);
      return link.Undo(TDC_ERR_FAILURE);
    }
    record->mode = TDC_MODE_SERVICE;
    record->portType = portType;
    record->connection = connection;
    K::Key(record) = handle;
  }
  // A device whose notifiers are missing would never report anything, and
  // a record without its listener would keep the handle after the host's
  // disconnect frees it: either undoes the whole connect.
  failed = device.install(handle);
  if (failed != 0) failed = FromServiceResult(failed);
  if (failed == 0) failed = TdcAddConnectionListener(connection, record, &K::Listener);
  if (failed != 0) {
    SetClosed<K>(record);
    device.close(backendEnv.get(), connection, handle);
    return link.Undo(failed);
  }
  // A link lost before the listener was in place told the other records
  // only; the connection and its handles go when this connect lets go of it.
  if (Client().IsConnected(connection) != 1) {
    TdcRemoveConnectionListener(record);
    SetClosed<K>(record);
    return TDC_ERR_CONNECT;
  }
  return TDC_SUCCESS;
}

// Closes the device, drops the listener and the host connection when nothing
// else uses it. After a successful close the record is closed whatever the
// host connection does; event 2 is raised only when that step succeeded.
template <typename K>
int Disconnect(TdcEnvData_t* env, typename K::Record* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  // The mode as the call found it: an operation of the record (a send
  // waiting its turn on the host's link) may hold the lock a while.
  int32_t modeBefore = TDC_MODE_CLOSED;
  {
    LockGuard lock(record->stateLock);
    if (lock) modeBefore = record->mode;
  }
  Operation<K> operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  const auto state = operation.Snapshot();
  if (state.handle == nullptr) return LetGoOrRefuse(modeBefore, state.mode);
  const auto* backend = K::BackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;

  ScopedBackendEnv backendEnv(record->portType, TDC_MODE_SERVICE, env);
  // The handle dies with its close, and a new one may come at its address:
  // events stop finding this record first, so they never reach it in place
  // of the device connected next (the registry finds the older record).
  {
    LockGuard lock(record->stateLock);
    K::Key(record) = nullptr;
  }
  const int closed = backend->device.close(backendEnv.get(), state.connection, state.handle);
  if (closed != 0) {
    // Still open: the record hears its device again, unless the host's
    // disconnect closed it meanwhile.
    LockGuard lock(record->stateLock);
    if (record->mode == TDC_MODE_SERVICE && record->connection == state.connection) {
      K::Key(record) = state.handle;
    }
    return FromServiceResult(closed);
  }
  TdcRemoveConnectionListener(record);
  const int dropped = Client().DisconnectIfUnused(backendEnv.get(), state.connection);
  SetClosed<K>(record);
  operation.Unlock();
  if (dropped != 0) return FromServiceResult(dropped);
  // Outside the operation lock: the app's handler may start another operation.
  if (record->events.connection) record->events.connection(record, TDC_EVENT_DISCONNECTED);
  return TDC_SUCCESS;
}

// The connection listener: event 2 closes a record of mode 2 (its handle
// goes with the connection); every event then reaches the record's callback.
template <typename K>
void OnConnectionEvent(void* pointer, int32_t event) {
  auto* record = static_cast<typename K::Record*>(pointer);
  if (record == nullptr) return;
  if (event == TDC_EVENT_DISCONNECTED) {
    LockGuard lock(record->stateLock);
    if (lock && record->mode == TDC_MODE_SERVICE) {
      record->connection = nullptr;
      K::Key(record) = nullptr;
      record->mode = TDC_MODE_LINK_ENDED;
    }
  }
  if (record->events.connection) record->events.connection(record, event);
}

// A found record stays held (a destroy waits) until this scope ends.
template <typename K>
class Found {
 public:
  explicit Found(const void* handle)
      : record_(static_cast<typename K::Record*>(K::Registry().Find(handle))) {}
  ~Found() {
    if (record_ != nullptr) K::Registry().Release(record_);
  }
  Found(const Found&) = delete;
  Found& operator=(const Found&) = delete;
  typename K::Record* get() const { return record_; }

 private:
  typename K::Record* record_;
};

// Tells the record of a notifier's handle through one of its event sinks:
// the sink gets the record and the values, with the record held (a destroy
// waits) until it returned. The sinks are read-only once connected.
template <typename K, typename Events, typename Sink, typename... Values>
void Deliver(const void* handle, Sink Events::*sink, Values... values) {
  Found<K> found(handle);
  typename K::Record* record = found.get();
  if (record == nullptr) return;
  const Sink& deliver = record->events.*sink;
  if (deliver) deliver(record, values...);
}

// Destroy: no connection event reaches the record any more, it leaves the
// registry, and it is freed once no other thread's callback or operation
// holds it.
template <typename K>
int Destroy(typename K::Record* record, RegistryFreeFn freeRecord) {
  if (record == nullptr) return TDC_ERR_PARAM;
  TdcRemoveConnectionListener(record);
  K::Registry().Retire(record, freeRecord);
  return TDC_SUCCESS;
}

inline void KeepRecord(void*) {}

// Unregister waits for the other threads' holds, so an owner that frees the
// record itself afterwards never frees it under a running callback.
template <typename K>
void Unregister(typename K::Record* record) {
  if (record != nullptr) K::Registry().Retire(record, &KeepRecord);
}

}  // namespace tilo2::core::device::peripheral
