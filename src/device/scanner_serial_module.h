#pragma once
// The barcode scanner and simple serial device modules: both are reached
// only through the device service of a network printer. A scanner reports
// scanned data; a serial device also takes command bytes.

#include <cstdint>

#include "device/device_types.h"
#include "foundation/layer_namespaces.h"
#include "foundation/platform.h"
#include "service/device_service.h"

namespace tilo2::core::device {

// What the records tell their owners. The data are valid only during the call.
struct BarcodeScannerEvents {
  std::function<void(void* record, const char* data)> data;
  ConnectionSink connection;
};
struct SimpleSerialEvents {
  std::function<void(void* record, const uint8_t* bytes, int32_t length)> data;
  ConnectionSink connection;
};

// Both records: made by their owners with new, deleted by their destroy
// functions (or by the owner after unregistering). The owner stores the
// event sinks before it connects; they are read-only after. The fields and the
// locks are as in TdcKeyboard_t.
struct TdcBarcodeScanner_t {
  TdcBarcodeScanner_t();
  ~TdcBarcodeScanner_t();
  TdcBarcodeScanner_t(const TdcBarcodeScanner_t&) = delete;
  TdcBarcodeScanner_t& operator=(const TdcBarcodeScanner_t&) = delete;

  int32_t mode GUARDED_BY(stateLock) = TDC_MODE_NEVER_CONNECTED;
  int32_t portType GUARDED_BY(opLock) = 0;
  TdevConnection_t* connection GUARDED_BY(stateLock) = nullptr;
  TdevDeviceHandle_t* device GUARDED_BY(stateLock) = nullptr;
  BarcodeScannerEvents events;

  PlatformMutex_t opLock{};
  PlatformMutex_t stateLock ACQUIRED_AFTER(opLock){};
};

struct TdcSimpleSerial_t {
  TdcSimpleSerial_t();
  ~TdcSimpleSerial_t();
  TdcSimpleSerial_t(const TdcSimpleSerial_t&) = delete;
  TdcSimpleSerial_t& operator=(const TdcSimpleSerial_t&) = delete;

  int32_t mode GUARDED_BY(stateLock) = TDC_MODE_NEVER_CONNECTED;
  int32_t portType GUARDED_BY(opLock) = 0;
  TdevConnection_t* connection GUARDED_BY(stateLock) = nullptr;
  TdevDeviceHandle_t* device GUARDED_BY(stateLock) = nullptr;
  SimpleSerialEvents events;

  PlatformMutex_t opLock{};
  PlatformMutex_t stateLock ACQUIRED_AFTER(opLock){};
};

// Connect and disconnect answer as TdcConnectKeyboard and TdcDisconnectKeyboard.
int TdcConnectBarcodeScanner(TdcEnvData_t* env, TdcBarcodeScanner_t* record, const char* target,
                             int32_t timeoutMs);
int TdcDisconnectBarcodeScanner(TdcEnvData_t* env, TdcBarcodeScanner_t* record);
// The record's mode and, on a device-service connection, whether it is up
// and the host's admin_info texts, without waiting behind an operation
// (ReadRecordConnection). Every status, Admin and Location read goes through it.
ConnectionRead ReadBarcodeScannerConnection(TdcBarcodeScanner_t* record);
int TdcDestroyBarcodeScanner(TdcBarcodeScanner_t* record);
void TdcRegisterBarcodeScanner(TdcBarcodeScanner_t* record);
// Also waits until no other thread's callback or operation holds the record.
void TdcUnregisterBarcodeScanner(TdcBarcodeScanner_t* record);
// Held until ReleaseBarcodeScanner; null for none.
TdcBarcodeScanner_t* TdcFindBarcodeScanner(const void* handle);
void ReleaseBarcodeScanner(TdcBarcodeScanner_t* record);
void TdcOnBarcodeScannerConnectionEvent(void* record, int32_t event);

int TdcConnectSimpleSerial(TdcEnvData_t* env, TdcSimpleSerial_t* record, const char* target,
                           int32_t timeoutMs);
int TdcDisconnectSimpleSerial(TdcEnvData_t* env, TdcSimpleSerial_t* record);
// The record's mode and, on a device-service connection, whether it is up
// and the host's admin_info texts, without waiting behind an operation
// (ReadRecordConnection). Every status, Admin and Location read goes through it.
ConnectionRead ReadSimpleSerialConnection(TdcSimpleSerial_t* record);
// 1 null record; 5 not connected; 1 null bytes; 255 not on the device
// service; else the device service's result, once the bytes are written.
int TdcSendSerialCommand(TdcEnvData_t* env, TdcSimpleSerial_t* record, const uint8_t* bytes,
                         int32_t length);
int TdcDestroySimpleSerial(TdcSimpleSerial_t* record);
void TdcRegisterSimpleSerial(TdcSimpleSerial_t* record);
void TdcUnregisterSimpleSerial(TdcSimpleSerial_t* record);
TdcSimpleSerial_t* TdcFindSimpleSerial(const void* handle);
void ReleaseSimpleSerial(TdcSimpleSerial_t* record);
void TdcOnSimpleSerialConnectionEvent(void* record, int32_t event);

}  // namespace tilo2::core::device
