// The barcode scanner and simple serial modules: connect, disconnect, the
// serial command and the data notifiers of both.

#include "device/scanner_serial_module.h"

#include <cstdlib>

#include "device/client.h"
#include "device/peripheral_service.h"
#include "device/service_notifiers.h"

namespace tilo2::core::device {

namespace {

// The backends: only the device service reaches a scanner or a serial device.
struct ScannerBackend {
  // Filled with the device service's open, close and data-callback entries, in that order.
  peripheral::DeviceEntries<TdevDeviceHandle_t> device;
};

struct SerialBackend {
  peripheral::DeviceEntries<TdevDeviceHandle_t> device;
  // turnWaitMs is what is left of the command's turn after the operation lock was waited for.
  int (*sendCommand)(TdcBackendEnv_t* env, TdevDeviceHandle_t* handle, const uint8_t* bytes,
                     int32_t length, int32_t turnWaitMs);
};

// The two tables differ only in the device kind given to OpenServiceDevice, the data-callback
// setter and, for serial, the send.
constexpr ScannerBackend kServiceScanner{
    {&peripheral::OpenServiceDevice<TdevDeviceHandle_t, kDeviceScanner>,
     &peripheral::CloseServiceDevice<TdevDeviceHandle_t>,
     [](TdevDeviceHandle_t* handle) { return Client().ScannerSetDataCallback(handle); }},
};

constexpr SerialBackend kServiceSerial{
    {&peripheral::OpenServiceDevice<TdevDeviceHandle_t, kDeviceSerial>,
     &peripheral::CloseServiceDevice<TdevDeviceHandle_t>,
     [](TdevDeviceHandle_t* handle) { return Client().SerialSetDataCallback(handle); }},
    [](TdcBackendEnv_t* env, TdevDeviceHandle_t* handle, const uint8_t* bytes, int32_t length,
       int32_t turnWaitMs) {
      return Client().SerialSendCommand(env, handle, bytes, length, turnWaitMs);
    },
};

// Binds one record type to its backend table and connection listener. The peripheral templates
// then get the key, the registry, the backend and the listener from a single type.
template <typename RecordType, typename BackendType, const BackendType& kService,
          void (*kListener)(void*, int32_t)>
struct DeviceKind {
  using Record = RecordType;
  using Handle = TdevDeviceHandle_t;
  using Backend = BackendType;
  // Returns a reference, so peripheral code can set or clear the record's device handle through
  // it. The registry looks records up by this handle through KeyOf.
  static Handle*& Key(Record* record) { return record->device; }
  // A function-local static is created once for each instantiated kind, so scanners and serial
  // devices are registered and found separately.
  static RegistryBase& Registry() {
    // Never destroyed: notifiers may still look records up while the process exits.
    static auto* registry = new DeviceRegistry<Record>(&peripheral::KeyOf<DeviceKind>);
    return *registry;
  }
  // Any mode other than the device service gives null. TdcSendSerialCommand answers that with
  // TDC_ERR_FAILURE.
  static const Backend* BackendOf(int32_t mode) {
    return mode == TDC_MODE_SERVICE ? &kService : nullptr;
  }
  static void Listener(void* record, int32_t event) { kListener(record, event); }
};

using ScannerKind = DeviceKind<TdcBarcodeScanner_t, ScannerBackend, kServiceScanner,
                               &TdcOnBarcodeScannerConnectionEvent>;
using SerialKind =
    DeviceKind<TdcSimpleSerial_t, SerialBackend, kServiceSerial, &TdcOnSimpleSerialConnectionEvent>;

// The free handed to Destroy. The delete runs the record's destructor, which destroys its locks.
template <typename Record>
void FreeDeviceRecord(void* pointer) {
  delete static_cast<Record*>(pointer);
}

}  // namespace

// ---- Barcode scanner ------------------------------------------------------------------

TdcBarcodeScanner_t::TdcBarcodeScanner_t() { peripheral::InitLocks(this); }
TdcBarcodeScanner_t::~TdcBarcodeScanner_t() { peripheral::DestroyLocks(this); }

int TdcConnectBarcodeScanner(TdcEnvData_t* env, TdcBarcodeScanner_t* record, const char* target,
                             int32_t timeoutMs) {
  return peripheral::Connect<ScannerKind>(env, record, target, timeoutMs, nullptr);
}

// Reads without the operation lock, so it does not wait behind a connect or a serial command on
// this record.
ConnectionRead ReadBarcodeScannerConnection(TdcBarcodeScanner_t* record) {
  return ReadRecordConnection<peripheral::RecordKind<ScannerKind>>(record);
}

int TdcDisconnectBarcodeScanner(TdcEnvData_t* env, TdcBarcodeScanner_t* record) {
  return peripheral::Disconnect<ScannerKind>(env, record);
}

int TdcDestroyBarcodeScanner(TdcBarcodeScanner_t* record) {
  return peripheral::Destroy<ScannerKind>(record, &FreeDeviceRecord<TdcBarcodeScanner_t>);
}

// A null record is ignored. A record registered twice needs two unregisters.
void TdcRegisterBarcodeScanner(TdcBarcodeScanner_t* record) {
  if (record != nullptr) ScannerKind::Registry().Register(record);
}

void TdcUnregisterBarcodeScanner(TdcBarcodeScanner_t* record) {
  peripheral::Unregister<ScannerKind>(record);
}

// A non-null result stays held until ReleaseBarcodeScanner. A Retire on another thread keeps
// waiting until then.
TdcBarcodeScanner_t* TdcFindBarcodeScanner(const void* handle) {
  return static_cast<TdcBarcodeScanner_t*>(ScannerKind::Registry().Find(handle));
}

void ReleaseBarcodeScanner(TdcBarcodeScanner_t* record) {
  if (record != nullptr) ScannerKind::Registry().Release(record);
}

void TdcOnBarcodeScannerConnectionEvent(void* record, int32_t event) {
  peripheral::OnConnectionEvent<ScannerKind>(record, event);
}

// A null data string is dropped here, before the lookup.
void TdcOnScanData(void* handle, const char*, const char*, const char* data) {
  if (data == nullptr) return;
  peripheral::Deliver<ScannerKind>(handle, &BarcodeScannerEvents::data, data);
}

// ---- Simple serial device ---------------------------------------------------------------

TdcSimpleSerial_t::TdcSimpleSerial_t() { peripheral::InitLocks(this); }
TdcSimpleSerial_t::~TdcSimpleSerial_t() { peripheral::DestroyLocks(this); }

int TdcConnectSimpleSerial(TdcEnvData_t* env, TdcSimpleSerial_t* record, const char* target,
                           int32_t timeoutMs) {
  return peripheral::Connect<SerialKind>(env, record, target, timeoutMs, nullptr);
}

ConnectionRead ReadSimpleSerialConnection(TdcSimpleSerial_t* record) {
  return ReadRecordConnection<peripheral::RecordKind<SerialKind>>(record);
}

int TdcDisconnectSimpleSerial(TdcEnvData_t* env, TdcSimpleSerial_t* record) {
  return peripheral::Disconnect<SerialKind>(env, record);
}

int TdcSendSerialCommand(TdcEnvData_t* env, TdcSimpleSerial_t* record, const uint8_t* bytes,
                         int32_t length) {
  if (record == nullptr) return TDC_ERR_PARAM;
  // A command waits its turn behind the commands of this object before it
  // (one stuck on a full socket holds the operation lock) as behind those of
  // the host's other objects: both waits together keep the turn's bound.
  const int32_t turnMs = Client().SendTurnWaitMs(-1);
  // The deadline is fixed before the lock wait, so time spent waiting for the operation lock comes
  // out of the turn. A 3000 ms turn with 1000 ms spent on the lock leaves 2000 ms for the send.
  const uint64_t turnEnd = OsTickMs() + static_cast<uint64_t>(turnMs);
  peripheral::Operation<SerialKind> operation(record, turnMs);
  if (!operation.Locked()) {
    // A lock wait that ran past turnMs is reported as the client's busy result. Any other lock
    // failure gives TDC_ERR_FAILURE.
    return operation.TimedOut() ? FromServiceResult(kClientErrBusy) : TDC_ERR_FAILURE;
  }
  const auto& state = operation.Snapshot();
  // The connection is checked before the bytes, so a disconnected record answers TDC_ERR_ILLEGAL
  // even when bytes is null.
  if (state.connection == nullptr) return TDC_ERR_ILLEGAL;
  if (bytes == nullptr) return TDC_ERR_PARAM;
  const SerialBackend* backend = SerialKind::BackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;
  ScopedBackendEnv backendEnv(record->portType, TDC_MODE_SERVICE, env);
  const uint64_t now = OsTickMs();
  // Clamped at 0 once the deadline has passed, so the unsigned difference cannot wrap into a huge
  // wait.
  const auto turnLeft = static_cast<int32_t>(now < turnEnd ? turnEnd - now : 0);
  return FromServiceResult(
      backend->sendCommand(backendEnv.get(), state.handle, bytes, length, turnLeft));
}

int TdcDestroySimpleSerial(TdcSimpleSerial_t* record) {
  return peripheral::Destroy<SerialKind>(record, &FreeDeviceRecord<TdcSimpleSerial_t>);
}

void TdcRegisterSimpleSerial(TdcSimpleSerial_t* record) {
  if (record != nullptr) SerialKind::Registry().Register(record);
}

void TdcUnregisterSimpleSerial(TdcSimpleSerial_t* record) {
  peripheral::Unregister<SerialKind>(record);
}

TdcSimpleSerial_t* TdcFindSimpleSerial(const void* handle) {
  return static_cast<TdcSimpleSerial_t*>(SerialKind::Registry().Find(handle));
}

// Pairs with TdcFindSimpleSerial. If this thread is retiring the record, its last release is what
// frees it.
void ReleaseSimpleSerial(TdcSimpleSerial_t* record) {
  if (record != nullptr) SerialKind::Registry().Release(record);
}

void TdcOnSimpleSerialConnectionEvent(void* record, int32_t event) {
  peripheral::OnConnectionEvent<SerialKind>(record, event);
}

// Only a null buffer is dropped; count is passed on as given.
void TdcOnSerialData(void* handle, const char*, const char*, const uint8_t* bytes, int32_t count) {
  if (bytes == nullptr) return;
  peripheral::Deliver<SerialKind>(handle, &SimpleSerialEvents::data, bytes, count);
}

}  // namespace tilo2::core::device
