#pragma once
// What the device API layer calls of the device-service client: host
// connections, device handles, the printer's document, slot setters, status,
// sends, immediate operations, the status monitor and the printer document
// builders. The functions themselves, with what each does, are the entries
// of service/service_client_entries.inc, declared here as "Tdev" + the
// entry's name. Connections and handles are opaque here. Results are the
// client's own codes (0 success), which the layer translates. "env" is the
// device-service form of TdcBackendEnv_t; the client never reads it.

#include <cstdint>
#include <string>

#include "foundation/layer_namespaces.h"
#include "io/io_types.h"

namespace tilo2::core::service {
struct TdevConnection_t;
struct TdevPrinterHandle_t;
struct TdevDisplayHandle_t;

// One device of a device list (TdevGetDeviceList).
struct TdevDeviceListEntry_t {
  int32_t type;  // TdevDeviceType
  char* deviceId;
  char* modelName;  // may be null
};

struct TdevKeyboardHandle_t;
struct TdevDeviceHandle_t;  // barcode scanners and simple serial devices
struct TdevCommBoxEntry_t;
struct TdevDocument_t;
struct ServiceNotifiers;  // notifier_table.h

// One message-box message as the client hands it to the layer.
struct TdevCommHistoryItem_t {
  char* senderId;
  char* receiverId;
  char* message;
};

enum TdevDeviceType : int32_t {
  kDevicePrinter = 0,
  kDeviceHybridPrinter = 1,
  kDeviceDisplay = 2,
  kDeviceKeyboard = 3,
  kDeviceScanner = 4,
  kDeviceSerial = 5,
  // One past the last type: the bound of every check and table of types.
  kDeviceTypeCount
};

// A connect waits, beyond its own limit, this grace for the channel's verdict
// (TdevConnectSync).
inline constexpr int32_t kConnectGraceMs = 250;
// As boundMs or limitMs (as any negative value): no limit of the caller's,
// the wait keeps the reply bound.
inline constexpr int32_t kReplyBound = -1;
// An enumerated argument the device layer passes as -2: use the default.
inline constexpr int32_t kArgDefault = -2;
// An optional argument the device layer passes as -1: left out.
inline constexpr int32_t kArgLeftOut = -1;
// The tag of the client's log lines.
inline constexpr const char* kClientLogTag = "TDEV_";

#define TILO2_CLIENT_ENTRY(result, name, parameters) result Tdev##name parameters;
#define TILO2_CLIENT_OWN_ENTRY(result, name, parameters) result name parameters;
#define TILO2_CLIENT_DEFAULT(value) = value
#include "service/service_client_entries.inc"

}  // namespace tilo2::core::service
