#pragma once
// What the device operations over the service share: the kind-checked handle
// reference, the callback store under a record's lock, and the one-message
// request (next sequence number, build, send, free).

#include <cstdint>
#include <memory>
#include <type_traits>

#include "foundation/layer_namespaces.h"
#include "foundation/lock_guard.h"
#include "service/device_handles.h"
#include "service/host_connection.h"
#include "service/reply_codes.h"
#include "service/request_messages.h"

namespace tilo2::core::service {

// The live handle behind a pointer, when it is of the wanted kind. A handle
// of another kind is treated as missing: its record has other fields.
template <class Handle>
std::shared_ptr<Handle> RefKind(const void* handle, uint32_t type) {
  auto base = RefHandle(handle);
  if (base == nullptr || base->type != type) return nullptr;
  return std::static_pointer_cast<Handle>(base);
}

// Stores one callback under its record's callback lock: kClientOk, or
// kClientErrFailure when the lock cannot be had.
template <class Callback>
int StoreCallback(PlatformMutex_t& lock, Callback* field, std::type_identity_t<Callback> function) {
  LockGuard guard(lock);
  if (!guard) return kClientErrFailure;
  *field = function;
  return kClientOk;
}

// Installs a notifier in a slot of a live handle of the given kind:
// kClientErrParam for a missing handle or one of another kind.
template <class Handle, class Callback>
int InstallNotifier(const void* handle, uint32_t type, Callback Handle::*slot,
                    std::type_identity_t<Callback> function) {
  auto live = RefKind<Handle>(handle, type);
  if (live == nullptr) return kClientErrParam;
  return StoreCallback(live->callbackLock, &(live.get()->*slot), function);
}

// Takes the connection's next sequence number, has build(sequence, &message)
// make the message and sends it under the send lock (waited for, kClientErrBusy
// when still busy: ConnectionSendBuilt): the builder's failure
// translated, else the channel's result.
// turnWaitMs: the caller's own bound on that wait (negative: none).
template <class Build>
int SendRequest(TdevConnection_t* connection, Build&& build, int32_t turnWaitMs = -1) {
  TdevBuffer_t* message = nullptr;
  const int built = build(TdevNextSequence(connection), &message);
  return ConnectionSendBuilt(connection, built, message, turnWaitMs);
}

}  // namespace tilo2::core::service
