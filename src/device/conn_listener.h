#pragma once
// The global list that ties device-service connections to the device records
// using them, the three notifiers the client calls for a connection, and the
// uses that keep a connection alive while an operation works with it.

#include <cstdint>

#include "device/device_types.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

struct TdcConnListener_t {
  TdevConnection_t* connection;
  void* record;
  ListenerCallback callback;
  TdcConnListener_t* next;
};

// TDC_ERR_PARAM any argument null; TDC_ERR_MEMORY no memory; TDC_ERR_FAILURE
// lock failure; else appended, TDC_SUCCESS.
int TdcAddConnectionListener(TdevConnection_t* connection, void* record, ListenerCallback callback);
// TDC_ERR_PARAM null; TDC_ERR_FAILURE lock failure; removes every node of
// the record, then waits until no call of the record is under way on another
// thread (one on the calling thread, its own callback, is not waited for), so
// none comes after it returns; TDC_SUCCESS (TDC_ERR_MEMORY when that wait
// could not be had).
int TdcRemoveConnectionListener(void* record);
// Registers the layer's notifier table with the client, then installs the
// three notifiers; the first failure translated (no row: 1).
int TdcSetConnectionCallbacks(TdevConnection_t* connection);

// Notifiers the client calls on its own threads (host unused).
void TdcOnReconnecting(TdevConnection_t* connection, const char* host);
void TdcOnReconnected(TdevConnection_t* connection, const char* host);
// The notifiers call the listeners with no lock held; a listener may add or
// remove listeners, and wait for other threads that do.
// Tells every record of the connection, unlinks their nodes, then destroys
// the connection at once, or at its last use when an operation holds one.
void TdcOnDisconnected(TdevConnection_t* connection, const char* host);

// An operation that calls the client with a connection takes a use of it
// first, so a disconnect meanwhile cannot free it under the call.
void AcquireConnectionUse(TdevConnection_t* connection);
void ReleaseConnectionUse(TdevConnection_t* connection);

}  // namespace tilo2::core::device
