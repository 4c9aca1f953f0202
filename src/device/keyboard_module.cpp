// The keyboard module: connect, disconnect, the prefix set and the two
// notifiers through which the device service reports key presses and strings.

#include "device/keyboard_module.h"

#include <cstdlib>

#include "device/client.h"
#include "device/peripheral_service.h"
#include "device/service_notifiers.h"

namespace tilo2::core::device {

namespace {

// Matches the client's prefix area: 99 codes and the terminating zero.
constexpr int32_t kPrefixCapacity = 99;

// The keyboard's backend: only the device service reaches a keyboard.
struct KeyboardBackend {
  // The open, close and install entries that the shared Connect and Disconnect templates call;
  // Connect takes them from the table that BackendOf picks.
  peripheral::DeviceEntries<TdevKeyboardHandle_t> device;
  int (*setPrefix)(TdcBackendEnv_t* env, TdevKeyboardHandle_t* handle, const uint8_t* bytes,
                   int32_t length);
  // Copies at most capacity codes of the handle's prefix set into out.
  int (*getPrefix)(TdevKeyboardHandle_t* handle, uint8_t* out, int32_t capacity, int32_t* count);
};

constexpr KeyboardBackend kServiceKeyboard{
    {&peripheral::OpenServiceDevice<TdevKeyboardHandle_t, kDeviceKeyboard>,
     &peripheral::CloseServiceDevice<TdevKeyboardHandle_t>,
     [](TdevKeyboardHandle_t* handle) {
       // Installs the key-press notifier first; a non-zero result from it is returned without
       // installing the string notifier, so Connect undoes the whole connect.
       const int keys = Client().KeyboardSetKeyPressCallback(handle);
       return keys != 0 ? keys : Client().KeyboardSetStringCallback(handle);
     }},
    [](TdcBackendEnv_t* env, TdevKeyboardHandle_t* handle, const uint8_t* bytes, int32_t length) {
      return Client().KeyboardSetPrefix(env, handle, bytes, length);
    },
    [](TdevKeyboardHandle_t* handle, uint8_t* out, int32_t capacity, int32_t* count) {
      return Client().KeyboardGetPrefix(handle, out, capacity, count);
    },
};

struct KeyboardKind {
  using Record = TdcKeyboard_t;
  using Handle = TdevKeyboardHandle_t;
  using Backend = KeyboardBackend;
  // Returns a reference so SetClosed, Connect and Disconnect can write the registry key in place;
  // those writes happen under stateLock.
  static Handle*& Key(Record* record) { return record->device; }
  static RegistryBase& Registry() {
    // Never destroyed: notifiers may still look records up while the process exits.
    static auto* registry = new DeviceRegistry<TdcKeyboard_t>(&peripheral::KeyOf<KeyboardKind>);
    return *registry;
  }
  static const Backend* BackendOf(int32_t mode) {
    // Only the device-service mode has a backend. Never-connected, closed or link-ended records
    // get null, so the operations below return TDC_ERR_FAILURE.
    return mode == TDC_MODE_SERVICE ? &kServiceKeyboard : nullptr;
  }
  // Connect adds this as the connection listener; OnConnectionEvent clears the handle on a
  // disconnect before the owner's sink runs.
  static void Listener(void* record, int32_t event) { TdcOnKeyboardConnectionEvent(record, event); }
};

// Destroy hands this to Retire. The delete runs the destructor, which destroys both locks.
void FreeKeyboard(void* pointer) { delete static_cast<TdcKeyboard_t*>(pointer); }

}  // namespace

TdcKeyboard_t::TdcKeyboard_t() { peripheral::InitLocks(this); }
TdcKeyboard_t::~TdcKeyboard_t() { peripheral::DestroyLocks(this); }

int TdcConnectKeyboard(TdcEnvData_t* env, TdcKeyboard_t* record, const char* target,
                       int32_t timeoutMs) {
  // A null memberId, because the open of this backend ignores it.
  return peripheral::Connect<KeyboardKind>(env, record, target, timeoutMs, nullptr);
}

ConnectionRead ReadKeyboardConnection(TdcKeyboard_t* record) {
  return ReadRecordConnection<peripheral::RecordKind<KeyboardKind>>(record);
}

int TdcDisconnectKeyboard(TdcEnvData_t* env, TdcKeyboard_t* record) {
  return peripheral::Disconnect<KeyboardKind>(env, record);
}

int TdcSetPrefix(TdcEnvData_t* env, TdcKeyboard_t* record, const uint8_t* bytes, int32_t length) {
  if (record == nullptr) return TDC_ERR_PARAM;
  peripheral::Operation<KeyboardKind> operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  const auto& state = operation.Snapshot();
  const KeyboardBackend* backend = KeyboardKind::BackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;
  // Uses the port type stored by the last connect, read while the operation holds opLock.
  ScopedBackendEnv backendEnv(record->portType, TDC_MODE_SERVICE, env);
  return FromServiceResult(backend->setPrefix(backendEnv.get(), state.handle, bytes, length));
}

int TdcGetPrefix(TdcKeyboard_t* record, const uint8_t** bytes, int32_t* length) {
  if (record == nullptr || bytes == nullptr) return TDC_ERR_PARAM;
  peripheral::Operation<KeyboardKind> operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  const auto& state = operation.Snapshot();
  const KeyboardBackend* backend = KeyboardKind::BackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;
  // Checked only after the mode test, so a closed record reports TDC_ERR_FAILURE rather than
  // TDC_ERR_PARAM.
  if (state.handle == nullptr || length == nullptr) return TDC_ERR_PARAM;
  // The handle's set may change or go with a close once the operation ends,
  // so the caller gets a copy that only its own thread overwrites.
  thread_local uint8_t copy[kPrefixCapacity + 1];
  int32_t copied = 0;
  // Asks for at most 99 codes, which leaves one byte of the 100-byte buffer for the terminating
  // zero.
  const int read = backend->getPrefix(state.handle, copy, kPrefixCapacity, &copied);
  if (read != 0) return FromServiceResult(read);
  // Guards the index below against a count outside 0..99. For example, copied 5 writes copy[5] = 0
  // and returns length 5.
  if (copied < 0 || copied > kPrefixCapacity) return TDC_ERR_FAILURE;
  copy[copied] = 0;
  *bytes = copy;
  *length = copied;
  return TDC_SUCCESS;
}

int TdcDestroyKeyboard(TdcKeyboard_t* record) {
  return peripheral::Destroy<KeyboardKind>(record, &FreeKeyboard);
}

void TdcRegisterKeyboard(TdcKeyboard_t* record) {
  // A null record is ignored rather than registered.
  if (record != nullptr) KeyboardKind::Registry().Register(record);
}

void TdcUnregisterKeyboard(TdcKeyboard_t* record) { peripheral::Unregister<KeyboardKind>(record); }

TdcKeyboard_t* TdcFindKeyboard(const void* handle) {
  // A non-null result stays held, and a destroy waits for it, until ReleaseKeyboard is called for
  // it.
  return static_cast<TdcKeyboard_t*>(KeyboardKind::Registry().Find(handle));
}

void ReleaseKeyboard(TdcKeyboard_t* record) {
  if (record != nullptr) KeyboardKind::Registry().Release(record);
}

void TdcOnKeyboardConnectionEvent(void* record, int32_t event) {
  peripheral::OnConnectionEvent<KeyboardKind>(record, event);
}

// A null text drops the event. Deliver looks the record up by handle and holds it while the
// keyPress sink runs with the key code and text.
void TdcOnKeyPress(void* handle, const char*, const char*, int32_t keyCode, const char* text) {
  if (text == nullptr) return;
  peripheral::Deliver<KeyboardKind>(handle, &KeyboardEvents::keyPress, keyCode, text);
}

void TdcOnReadString(void* handle, const char*, const char*, const char* text, int32_t prefix) {
  if (text == nullptr) return;
  // The string sink gets the text together with the prefix value that the service reported.
  peripheral::Deliver<KeyboardKind>(handle, &KeyboardEvents::string, text, prefix);
}

}  // namespace tilo2::core::device
