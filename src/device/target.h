#pragma once
// Connection targets ("TCP:host", "TCPS:host[id]", "BT:addr", "USB:id"), the
// environment extract each backend call receives, and the one-shot thread
// that reports a port error when a direct connection vanished before a send.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/device_types.h"
#include "engine/print_handle.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

struct TdcTarget_t {
  char* portText;  // "TCPS", "TCP", "BT" or "USB"
  char* address;   // possibly empty
  char* deviceId;  // null without brackets; non-null (even empty) selects the device service
};

// TDC_SUCCESS and a new record; TDC_ERR_PARAM for a null argument, no prefix,
// "[" without "]" or a bad device id; TDC_ERR_MEMORY when out of memory
// (nothing left allocated).
int TdcParseTarget(const char* target, TdcTarget_t** out);
void TdcFreeTarget(TdcTarget_t* target);
// What an app may hand to a connect: "<kind>:<address>" with an optional
// "[<device id>]" at the end and nothing before or after. kind is TCP, TCPS,
// BT or USB; a TCP or TCPS address is a host name or IPv4 address without a
// port (the ports are fixed), a BT address six hex pairs joined by ":", a USB
// address any text without brackets; a device id of at most
// kMaxDeviceIdLength characters. TDC_SUCCESS, or TDC_ERR_PARAM with the
// reason in *reason (when not null). The parse above stays as lenient as it is for the
// targets discovery builds.
int CheckTargetForm(const char* target, std::string* reason);
// TDC_SUCCESS and TDC_PORT_TCPS, TDC_PORT_TCP, TDC_PORT_BLUETOOTH or
// TDC_PORT_USB for "TCPS", "TCP", "BT", "USB" (tested in that order);
// TDC_ERR_PARAM otherwise.
int TdcGetPortType(const char* portText, int32_t* out);
// The longest device id a target may carry. Every message about the device
// carries its id: the service drops a message beyond 1 MiB unread, and a
// status request names the id on its request line, which the client keeps
// under 256 characters (path, timeout and all). A longer id could be opened
// badly or not at all, so it is refused before anything is sent.
inline constexpr size_t kMaxDeviceIdLength = 128;
// TDC_SUCCESS acceptable (null too), TDC_ERR_PARAM a character outside letters,
// digits, ".", "_", "-" or more than kMaxDeviceIdLength characters,
// TDC_ERR_FAILURE when the expression cannot be built.
int TdcCheckDeviceId(const char* deviceId);

// *out gets a new record for mode 1 (four fields) or 2 (isVirtual left 0);
// nothing for any other mode, a null env or out, or no memory.
void TdcCopyEnvData(int32_t portType, int32_t mode, const TdcEnvData_t* env, TdcBackendEnv_t** out);

// The environment of one backend call, freed when the call is done; null
// where TdcCopyEnvData writes nothing.
class ScopedBackendEnv {
 public:
  ScopedBackendEnv(int32_t portType, int32_t mode, const TdcEnvData_t* env) {
    TdcCopyEnvData(portType, mode, env, &value_);
  }
  ~ScopedBackendEnv() { std::free(value_); }
  ScopedBackendEnv(const ScopedBackendEnv&) = delete;
  ScopedBackendEnv& operator=(const ScopedBackendEnv&) = delete;
  TdcBackendEnv_t* get() const { return value_; }

 private:
  TdcBackendEnv_t* value_ = nullptr;
};

// The direct port map {port type, -3, print-engine connection type}; -3 in
// the last column: refused.
extern const TdcCodeMap_t kDirectPortMap[4];

enum PortErrorKind : int32_t {
  TDC_PORT_ERROR_PRINT = 1,
  TDC_PORT_ERROR_DISPLAY = 2,
};

// The engine result slot a report is delivered to: the field of the report's
// kind is the one called.
struct PortErrorCallback {
  PrintResultCallback print;      // kind 1
  DisplayResultCallback display;  // kind 2
};

struct TdcPortErrorJob_t {
  PrintHandle_t* handle;
  char* address;     // copy, may be null
  char* printJobId;  // always null
  int32_t kind;      // PortErrorKind
  PortErrorCallback callback;
};

// Calls the callback of the kind on a new thread with (handle, address, 3,
// 1, 0, null) (kind 2: (handle, address, 3)) and returns once that thread
// ended. TDC_ERR_PARAM null handle or no callback at all; TDC_ERR_MEMORY no
// memory; TDC_ERR_FAILURE thread start or join failed.
int TdcPostPortErrorResult(PrintHandle_t* handle, const char* address, int32_t kind,
                           PortErrorCallback callback);
void* TdcPortErrorResultThread(void* job);

}  // namespace tilo2::core::device
