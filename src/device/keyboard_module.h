#pragma once
// The POS keyboard module: a keyboard is reached only through the device
// service of a network printer. Connect opens it there and installs the
// key-press and string notifiers; the prefix bytes that mark strings are set
// and read back through the device-service handle.

#include <cstdint>

#include "device/device_types.h"
#include "foundation/layer_namespaces.h"
#include "foundation/platform.h"
#include "service/device_service.h"

namespace tilo2::core::device {

// What a keyboard record tells its owner. The texts are valid only during the call.
struct KeyboardEvents {
  std::function<void(void* record, int32_t keyCode, const char* text)> keyPress;
  std::function<void(void* record, const char* text, int32_t prefix)> string;
  ConnectionSink connection;
};

// Made by its owner with new; deleted by TdcDestroyKeyboard (or by the owner
// after TdcUnregisterKeyboard).
struct TdcKeyboard_t {
  TdcKeyboard_t();
  ~TdcKeyboard_t();
  TdcKeyboard_t(const TdcKeyboard_t&) = delete;
  TdcKeyboard_t& operator=(const TdcKeyboard_t&) = delete;

  // TdcBackendMode: -3 never connected, 0 closed, 2 device service
  int32_t mode GUARDED_BY(stateLock) = TDC_MODE_NEVER_CONNECTED;
  int32_t portType GUARDED_BY(opLock) = 0;  // TdcPortType of the last connect: 1 TCP or 2 TCPS
  TdevConnection_t* connection GUARDED_BY(stateLock) = nullptr;
  // The registry key; null when not connected
  TdevKeyboardHandle_t* device GUARDED_BY(stateLock) = nullptr;
  // Stored by the owner before it connects, read-only after.
  KeyboardEvents events;

  // Our own: opLock serialises the record's operations; stateLock is a leaf,
  // never held across a backend call or a callback.
  PlatformMutex_t opLock{};
  PlatformMutex_t stateLock ACQUIRED_AFTER(opLock){};
};

// timeoutMs -2 or 1000..300000. TDC_ERR_PARAM bad arguments; TDC_ERR_ILLEGAL
// already connected; the target parser's result; TDC_ERR_TYPE_INVALID without
// a device id or on a port other than TCP or TCPS; else the device service's
// result translated.
int TdcConnectKeyboard(TdcEnvData_t* env, TdcKeyboard_t* record, const char* target,
                       int32_t timeoutMs);
// TDC_ERR_PARAM null; TDC_ERR_ILLEGAL not connected; TDC_ERR_FAILURE not on
// the device service; a failed close is translated and leaves the record
// connected. After the close the record is
// closed; event 2 follows on this thread when the host connection was let go.
int TdcDisconnectKeyboard(TdcEnvData_t* env, TdcKeyboard_t* record);
// The record's mode and, on a device-service connection, whether it is up
// and the host's admin_info texts, without waiting behind an operation
// (ReadRecordConnection). Every status, Admin and Location read goes through it.
ConnectionRead ReadKeyboardConnection(TdcKeyboard_t* record);
// TDC_ERR_PARAM null record; TDC_ERR_FAILURE not connected; else the device
// service's result.
int TdcSetPrefix(TdcEnvData_t* env, TdcKeyboard_t* record, const uint8_t* bytes, int32_t length);
// The prefix set (distinct non-zero bytes in first-seen order) and its
// length. TDC_ERR_PARAM null record or out pointer; TDC_ERR_FAILURE not
// connected; TDC_ERR_PARAM no device or no length pointer; TDC_ERR_FAILURE
// when the set could not be read. *bytes points into
// storage of the calling thread, valid until its next TdcGetPrefix: copy it.
int TdcGetPrefix(TdcKeyboard_t* record, const uint8_t** bytes, int32_t* length);
// TDC_ERR_PARAM null; else leaves the listener list and the registry and
// frees the record once no other thread's callback or operation holds it;
// TDC_SUCCESS.
int TdcDestroyKeyboard(TdcKeyboard_t* record);

void TdcRegisterKeyboard(TdcKeyboard_t* record);
// Also waits until no other thread's callback or operation holds the record.
void TdcUnregisterKeyboard(TdcKeyboard_t* record);
// The registered record of the handle, held until ReleaseKeyboard; null for none.
TdcKeyboard_t* TdcFindKeyboard(const void* handle);
void ReleaseKeyboard(TdcKeyboard_t* record);

// Connection listener of keyboard records.
void TdcOnKeyboardConnectionEvent(void* record, int32_t event);

}  // namespace tilo2::core::device
