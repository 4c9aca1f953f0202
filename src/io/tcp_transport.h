#pragma once
// The direct connection to a network printer's raw data port 9100. The open
// waits until the printer reports (over the control protocol) that no client
// holds the port, connects, and checks that the client it then reports is
// this host; control and online probe are control requests, not socket data.

#include <cstddef>
#include <cstdint>

#include "foundation/layer_namespaces.h"
#include "io/io_types.h"

namespace tilo2::core::io {

inline constexpr int kTcpMaxTimeoutMs = 600000;
inline constexpr size_t kTcpSendPiece = 4096;

// kIoInUse when the printer kept naming another client past a short
// grace (or the limit, when that is shorter).
int TiloIoTcpOpen(TdcBackendEnv_t* env, TiloIoConnection_t** out, int type, const char* target,
                  int timeoutMs);
// The client (IPv4, network byte order) that the last TCP open on this thread
// found holding the printer when it ended with kIoInUse; 0 otherwise.
// Reading clears it. The open runs on its caller's thread, so the caller can
// name the holder in its error.
uint32_t IoTakeOpenHolder();
// Shuts the transport and then frees the record.
int TiloIoTcpClose(TiloIoConnection_t* connection);
// The two halves of the close: TcpShutDown ends the socket (kIoBusy while a write or
// a read runs, the record kept); TcpRelease frees the record once nobody uses it.
int TcpShutDown(TiloIoConnection_t* connection);
void TcpRelease(TiloIoConnection_t* connection);
int TiloIoTcpWrite(TiloIoConnection_t* connection, const void* data, size_t length, int timeoutMs,
                   size_t* written);
int TiloIoTcpRead(TiloIoConnection_t* connection, void* buffer, int timeoutMs, size_t* count);
// kIoSuccess while nothing says the link is gone (the peer has not closed
// or reset it, no write failed), kIoError once it is lost; kIoBusy
// while a read holds the link.
int TcpCheckLink(TiloIoConnection_t* connection);
// Opens a lost link again with the open's own steps (owner check included)
// and puts the new socket into the same record: kIoSuccess, kIoBusy while the link is in
// use, or the open's failure (the link then stays lost and shut).
int TcpReconnect(TdcBackendEnv_t* env, TiloIoConnection_t* connection, int timeoutMs);
int TiloIoTcpCheckOnline(TiloIoConnection_t* connection, int* online);
int TiloIoTcpControl(TiloIoConnection_t* connection, int value);

// The local address list: one int per lookup entry of the local host name
// (IPv4 in network byte order, 0 for any other family), then every IPv4
// interface address not named yet. kIoSuccess, or kIoFailure when there
// is none.
int TiloIoGetLocalAddressCount(TdcBackendEnv_t* env, int* count);
int TiloIoGetLocalAddresses(TdcBackendEnv_t* env, int* addresses, int count);

}  // namespace tilo2::core::io
