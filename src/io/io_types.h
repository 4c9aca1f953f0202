#pragma once
// Types shared by every direct connection: the connection record, its kind,
// the result codes of the connection layer, and the records of discovery.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/layer_namespaces.h"
#include "foundation/platform.h"

namespace tilo2::core::io {

// Result of every operation of the connection layer and the control protocol.
enum TiloIoResult : int {
  kIoSuccess = 0,
  kIoParameterError = 1,
  kIoConnectError = 2,
  kIoError = 3,
  kIoTimeout = 4,
  kIoOutOfMemory = 5,
  kIoIllegalState = 6,
  kIoBusy = 7,
  kIoProbeFailed = 9,  // only from TiloIoCheckOnline
  kIoInUse = 10,       // only from a TCP open: another client keeps the data port
  kIoFailure = 255,
};

enum TiloIoConnectionType : int {
  kIoTypeTcp = 257,
  kIoTypeBluetooth = 258,
  kIoTypeUsb = 259,
};

// One open connection: created by the transport's open, freed by its close.
struct TiloIoConnection_t {
  int type;                     // TiloIoConnectionType
  int socket;                   // TCP: connected non-blocking socket, -1 once closed
  char* address;                // owned copy of the opened address
  void* device;                 // Bluetooth and USB: holder of the device object
  PlatformMutex_t sendLock;     // TCP: tried by writes and the close
  PlatformMutex_t receiveLock;  // TCP: tried by reads and the close
  // TCP: the peer closed or reset the link, or a write failed; cleared when
  // the link is opened again.
  std::atomic<bool> linkLost;
  // TCP: the open skipped the owner check (virtual machine); a reconnect does too.
  bool virtualEnv;
  std::atomic<bool> aborted;  // TCP: set by IoAbort; reads then fail at once
};

// What the device API layer hands every backend call of the direct backend.
struct TdcBackendEnv_t {
  void* context1;
  void* context2;
  void* portContext;
  int64_t isVirtual;  // set in a virtual machine: the TCP open skips the owner check
};

// The print engine's connection kinds, as handed to the online probe.
enum : int32_t {
  kIoKindTcp = 0,
  kIoKindBluetooth = 1,
  kIoKindUsb = 2,
};

// What the online probe needs of a print handle; the print engine fills it
// from its handle (connection kind, open connection, Bluetooth online state).
struct IoProbeTarget {
  int32_t connectionKind;
  TiloIoConnection_t* connection;
  int32_t onlineState;
};

// Discovery.
enum : int {
  kIoFinderUdp = 1,
  kIoFinderBluetooth = 2,
  kIoFinderUsb = 4,
  kIoFinderAll = 0xFFFF,
};

struct TiloIoDiscoveryRequest_t {
  int finderMask;
  char* broadcastAddress;
  int listFilter;
};

// One finder poll: five parallel arrays of n rows, owned by the finder until
// its next poll or its stop.
struct TiloIoDeviceArrays_t {
  int* connectionType;
  char** name;
  char** target;
  char** ip;
  char** mac;
};

using TiloIoFoundDeviceCallback = void (*)(int connectionType, const char* name, const char* target,
                                           const char* ip, const char* mac);

}  // namespace tilo2::core::io
