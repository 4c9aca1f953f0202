#pragma once
// The one scope of an operation that reaches a device record's backend, for
// every record kind. It holds a registered record so that a destroy waits for
// it (or, from a handler the operation raised on its own thread, frees the
// record only once it ended), takes the record's operation lock (recursive),
// so a disconnect and a reconnect on another thread cannot free what the
// operation is using, snapshots the backend state under the kind's leaf lock,
// and in mode 2 takes a use of the connection, so a disconnect event
// meanwhile cannot free it. All is released at scope end.
//
// A Kind describes one record kind:
//   using Record; using State;          // State has mode, connection and
//                                       // HasHandle() (a backend handle is set)
//   static void (*Hold(Record*))(Record*);  // the hold's release; null: not held
//   static PlatformMutex_t& StateLock(Record*) RETURN_CAPABILITY(...);  // the leaf lock
//   static PlatformMutex_t& OpLock(Record*) RETURN_CAPABILITY(...);
//   static State Read(Record*) REQUIRES(...);  // the state under StateLock

#include <cstdint>
#include <string>

#include "device/client.h"
#include "device/conn_listener.h"
#include "device/device_types.h"
#include "foundation/layer_namespaces.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"

namespace tilo2::core::device {

// What a disconnect answers when it finds no handle under the operation lock.
// Connected through a device service when it began, and closed by the end of
// the host's connection meanwhile (the link given up while it waited for the
// record's jobs or lock): the device went with the link, so the disconnect
// let it go (success; the app heard Disconnect from that end). Otherwise the
// record was not connected.
inline int LetGoOrRefuse(int32_t modeBefore, int32_t modeNow) {
  return modeBefore == TDC_MODE_SERVICE && modeNow == TDC_MODE_LINK_ENDED ? TDC_SUCCESS
                                                                          : TDC_ERR_ILLEGAL;
}

// For the analysis the operation holds the record's operation lock from
// construction to Unlock() or its end, a failed lock included: callers check
// Locked() (or Check()) before they touch what the lock guards.
template <typename Kind>
class SCOPED_CAPABILITY RecordOperation {
 public:
  using Record = typename Kind::Record;
  using State = typename Kind::State;

  // waitMs bounds the wait for the operation lock (-1: none).
  explicit RecordOperation(Record* record, int32_t waitMs = -1) ACQUIRE(Kind::OpLock(record))
      : record_(record) {
    if (record_ == nullptr) return;
    release_ = Kind::Hold(record_);
    PlatformMutex_t* opLock = &Kind::OpLock(record_);
    const int locked = platform_mutex_lock(opLock, waitMs);
    timedOut_ = locked == kOsLockTimeout;
    if (locked != kOsOk) return;
    opLock_ = opLock;
    LockGuard lock(Kind::StateLock(record_));
    if (!lock) return;
    state_ = Kind::Read(record_);
    // The snapshot's connection is the one released at the end, whatever the
    // operation or a disconnect event writes into the record meanwhile.
    if (state_.mode == TDC_MODE_SERVICE && state_.connection != nullptr) {
      AcquireConnectionUse(state_.connection);
      use_ = state_.connection;
    }
  }
  ~RecordOperation() RELEASE() {
    Unlock();
    // Last: this release may free the record.
    if (release_ != nullptr) release_(record_);
  }
  RecordOperation(const RecordOperation&) = delete;
  RecordOperation& operator=(const RecordOperation&) = delete;

  // False when the operation lock could not be taken (the operation answers
  // TDC_ERR_FAILURE).
  bool Locked() const { return opLock_ != nullptr; }
  // Whether the lock was not had because the wait's bound passed.
  bool TimedOut() const { return timedOut_; }
  // TDC_ERR_FAILURE when the operation lock could not be taken,
  // TDC_ERR_ILLEGAL when the record has no handle, else TDC_SUCCESS.
  int Check() const {
    if (!Locked()) return TDC_ERR_FAILURE;
    return !state_.HasHandle() ? TDC_ERR_ILLEGAL : TDC_SUCCESS;
  }
  const State& Snapshot() const { return state_; }
  // Ends the serialisation early (before calling the app); the hold stays.
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {  // it tracks the scope, not opLock_
    if (use_ != nullptr) ReleaseConnectionUse(use_);
    use_ = nullptr;
    if (opLock_ != nullptr) platform_mutex_unlock(opLock_);
    opLock_ = nullptr;
  }

 private:
  Record* record_;
  void (*release_)(Record*) = nullptr;
  PlatformMutex_t* opLock_ = nullptr;
  TdevConnection_t* use_ = nullptr;
  bool timedOut_ = false;
  State state_{};
};

// The one read of a record's device-service connection for status, Admin
// and Location. The connection is taken under the leaf lock as an
// operation's snapshot takes it, with a use that keeps a lost link from
// freeing it meanwhile, but without the operation lock: the read never
// waits behind a connect or a send. The texts are copied by the client's
// locked read and the use is dropped before returning.
template <typename Kind>
ConnectionRead ReadRecordConnection(typename Kind::Record* record) {
  ConnectionRead read;
  if (record == nullptr) return read;
  auto release = Kind::Hold(record);
  TdevConnection_t* use = nullptr;
  {
    LockGuard lock(Kind::StateLock(record));
    if (lock) {
      const typename Kind::State state = Kind::Read(record);
      read.mode = state.mode;
      if (state.mode == TDC_MODE_SERVICE && state.connection != nullptr) {
        AcquireConnectionUse(state.connection);
        use = state.connection;
      }
    }
  }
  if (use != nullptr) {
    read.connected = Client().IsConnected(use) == 1 ? 1 : 0;
    Client().ConnectionAdminInfo(use, &read.adminName, &read.location);
    ReleaseConnectionUse(use);
  }
  // Last: this release may free the record.
  if (release != nullptr) release(record);
  return read;
}

}  // namespace tilo2::core::device
