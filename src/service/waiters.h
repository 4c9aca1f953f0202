#pragma once
// Blocking calls over the device service's asynchronous requests: the caller
// registers a waiter, sends, and sleeps until the reply callback (installed
// in a connection slot, the message-box list or a hybrid slot) finds the
// waiter by its keys, stores the result and wakes it. Every wait is bounded:
// the connect waiter by its own timeout, the others by the reply bound (or
// the request's own timeout plus the reply bound). An expired wait answers
// kClientErrTimeout (a close lets go instead, see TdevCloseDeviceSync) and
// leaves its list, so a late reply finds nothing.

#include <cstdint>
#include <memory>

#include "foundation/layer_namespaces.h"
#include "service/device_handles.h"
#include "service/device_service.h"

namespace tilo2::core::service {

// Message boxes: TdevOpenCommBoxSync and TdevCloseCommBoxSync (device_service.h)
// answer kClientErrParam for null arguments or *out already set,
// kClientErrNotConnected when not connected, else the reply's result. An open
// without a reply within its bound answers kClientErrTimeout. A close without
// one, or that could not go out (no link, or one being re-established or
// failing under the send; the send lock still held at the reply bound; a
// send that timed out), or whose
// link was lost while it waited, leaves the box here all the same and answers
// kClientOk, as TdevCloseDeviceSync does for a device; a close that did not
// surely go out is owed to the service (sent once the link serves again).
// On a silent host (host_connection.h, MarkUnanswered) a close of either is
// not sent nor waited for: the device or box is let go at once, its close owed.
// kClientErrClose for a box no longer on its host's list (gone with a
// clean-up).

// Hybrid printers: the request is sent by send(handle) once the waiter is on
// its list; the clear-buffer reply reaches slot 18, the wait-insertion reply
// slot 17. timeoutMs is the request's own (it extends the bound); boundMs,
// when not negative, shortens the wait to what is left of a connect's limit.
using HybridSender = int (*)(TdevPrinterHandle_t* handle, void* context);
int HybridClearBufferWait(TdevPrinterHandle_t* handle, HybridSender send, void* context,
                          int32_t timeoutMs, int32_t boundMs = kReplyBound);
int HybridWaitInsertionWait(TdevPrinterHandle_t* handle, HybridSender send, void* context,
                            int32_t timeoutMs);

// Reply callbacks of the seven families.
void TdevOnConnectReply(TdevConnection_t* connection, const char* host, int32_t result);
void TdevOnOpenDeviceReply(TdevConnection_t* connection, void* handle, const char* host,
                           const char* deviceId, int32_t type, int32_t result);
void TdevOnCloseDeviceReply(TdevConnection_t* connection, void* handle, const char* host,
                            const char* deviceId, int32_t type, int32_t result);
void TdevOnClearBufferReply(TdevPrinterHandle_t* handle, int32_t result);
void TdevOnWaitInsertionReply(TdevPrinterHandle_t* handle, int32_t result, uint32_t status);
void TdevOnOpenCommBoxReply(TdevConnection_t* connection, TdevCommBoxEntry_t* entry,
                            const char* host, int32_t result, int32_t sequence);
void TdevOnCloseCommBoxReply(TdevConnection_t* connection, TdevCommBoxEntry_t* entry,
                             const char* host, int32_t result, int32_t sequence);

// Waiters registered now (all families), for tests.
int32_t PendingWaiters();

}  // namespace tilo2::core::service
