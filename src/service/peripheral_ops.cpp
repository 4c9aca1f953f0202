// The keyboard, scanner, serial and message-box operations over the device
// service: the setters that install the device layer's notifiers, the
// keyboard's prefix set, the serial device's raw command and the message-box
// history and send requests. None of them waits for an answer: each writes one
// message under the connection's send lock (waited for while another sender writes) and
// returns; answers and input reach the installed notifiers on the receive
// thread.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "foundation/lock_guard.h"
#include "service/device_handles.h"
#include "service/device_service.h"
#include "service/host_connection.h"
#include "service/notifier_table.h"
#include "service/ops_support.h"
#include "service/reply_codes.h"
#include "service/request_messages.h"

namespace tilo2::core::service {

namespace {

// The connection a handle or entry was opened on: kClientErrIllegal when it
// is gone. Whether its link carries the request now is the send's answer
// (the session's state table): kClientErrNotConnected while there is no
// session or it is being re-established.
int UsableConnection(const std::weak_ptr<TdevConnection_t>& weak, ConnectionRef* out) {
  ConnectionRef connection = weak.lock();
  // Gone with its link given up: no longer connected.
  if (connection == nullptr) return kClientErrIllegal;
  *out = std::move(connection);
  return 0;
}

// Why no handle of the kind could be had: a null pointer or a handle of
// another kind is the caller's mistake (kClientErrParam); a handle the
// connection's clean-up took (its link given up) is no longer connected.
int NoHandle(const void* handle) {
  return handle != nullptr && RefHandle(handle) == nullptr ? kClientErrIllegal : kClientErrParam;
}

// Replaces the prefix set in one step under its lock, so a reader sees the
// old set or the new one, never a half-built one: the distinct non-zero codes
// in the order first given, as many as the area holds.
int ReplacePrefix(TdevKeyboardHandle_t* keyboard, const uint8_t* bytes, int32_t count) {
  char next[sizeof keyboard->prefix]{};
  size_t used = 0;
  for (int32_t i = 0; i < count && used < sizeof next - 1; ++i) {
    const char code = static_cast<char>(bytes[i]);
    if (code == 0 || std::memchr(next, code, used) != nullptr) continue;
    next[used++] = code;
  }
  LockGuard guard(keyboard->prefixLock);
  if (!guard) return kClientErrFailure;
  std::memcpy(keyboard->prefix, next, sizeof next);
  return 0;
}

// The common frame of the history and send requests: checks the entry and
// its connection, installs the reply callback, hands out the sequence
// number before anything is sent, and sends what build makes of it.
template <class Callback, class Build>
int BoxRequest(TdevCommBoxEntry_t* entry, int32_t* sequence, Callback TdevCommBoxEntry_t::*slot,
               Callback callback, Build build) {
  auto live = RefCommBoxEntry(entry);
  // Left with its link given up: no longer connected.
  if (live == nullptr) return kClientErrIllegal;
  if (live->boxId.empty()) return kClientErrFailure;
  ConnectionRef connection;
  if (const int usable = UsableConnection(live->connectionRef, &connection)) return usable;
  // Before a number is handed to the caller for a request that cannot go out.
  if (!MayGoOut(connection.get(), Outgoing::kRequest)) return kClientErrNotConnected;
  if (StoreCallback(live->callbackLock, &(live.get()->*slot), callback) != 0)
    return kClientErrFailure;
  const int32_t next = TdevNextSequence(connection.get());
  if (next == 0) return kClientErrFailure;
  // Written first: the answer may arrive before this call returns, and the
  // caller matches it by this number.
  *sequence = next;
  TdevBuffer_t* message = nullptr;
  const int built = build(live->boxId.c_str(), next, &message);
  return ConnectionSendBuilt(connection.get(), built, message);
}

}  // namespace

// ---- Callback setters ---------------------------------------------------------------

int TdevKeyboardSetKeyPressCallback(TdevKeyboardHandle_t* handle) {
  return InstallNotifier(handle, kDeviceKeyboard, &TdevKeyboardHandle_t::keyPress,
                         RegisteredNotifiers().keyboard.keyPress);
}

int TdevKeyboardSetStringCallback(TdevKeyboardHandle_t* handle) {
  return InstallNotifier(handle, kDeviceKeyboard, &TdevKeyboardHandle_t::string,
                         RegisteredNotifiers().keyboard.readString);
}

int TdevScannerSetDataCallback(TdevDeviceHandle_t* handle) {
  return InstallNotifier(handle, kDeviceScanner, &TdevDeviceHandle_t::dataText,
                         RegisteredNotifiers().scanner.data);
}

int TdevSerialSetDataCallback(TdevDeviceHandle_t* handle) {
  // Serial input and command replies both arrive as bytes.
  return InstallNotifier(handle, kDeviceSerial, &TdevDeviceHandle_t::dataBytes,
                         RegisteredNotifiers().serial.data);
}

int TdevCommBoxSetReceiveCallback(TdevCommBoxEntry_t* entry) {
  auto live = RefCommBoxEntry(entry);
  if (live == nullptr) return kClientErrParam;
  return StoreCallback<CommReceiveCallback>(live->callbackLock, &live->receive,
                                            RegisteredNotifiers().box.receive);
}

// ---- Keyboard prefix ------------------------------------------------------------------

int TdevKeyboardSetPrefix(TdcBackendEnv_t*, TdevKeyboardHandle_t* handle, const uint8_t* bytes,
                          int32_t length) {
  auto keyboard = RefKind<TdevKeyboardHandle_t>(handle, kDeviceKeyboard);
  if (keyboard == nullptr) return NoHandle(handle);
  if (length < 0) return kClientErrParam;
  ConnectionRef connection;
  if (const int usable = UsableConnection(keyboard->connectionRef, &connection)) return usable;
  // No codes (none given or a count of 0) clears the set and sends none.
  const int32_t count = bytes != nullptr ? length : 0;
  // A set that cannot go out now leaves the one the service has.
  if (!MayGoOut(connection.get(), Outgoing::kRequest)) return kClientErrNotConnected;
  // Replaced before the send, and stays replaced when the send fails: the
  // set is what the app asked for last.
  if (ReplacePrefix(keyboard.get(), bytes, count) != 0) return kClientErrFailure;
  // The codes go out as given, repeats and 0 included; the service decides.
  return SendRequest(connection.get(), [&](int32_t sequence, TdevBuffer_t** message) {
    return TdevMsgSetPrefix(keyboard->deviceId.c_str(), bytes, count, sequence, message);
  });
}

int KeyboardGetPrefix(TdevKeyboardHandle_t* handle, uint8_t* out, int32_t capacity,
                      int32_t* length) {
  if (out == nullptr || length == nullptr || capacity < 0) return kClientErrParam;
  auto keyboard = RefKind<TdevKeyboardHandle_t>(handle, kDeviceKeyboard);
  if (keyboard == nullptr) return kClientErrParam;
  LockGuard guard(keyboard->prefixLock);
  if (!guard) return kClientErrFailure;
  const size_t used = std::char_traits<char>::length(keyboard->prefix);
  *length = static_cast<int32_t>(used);
  // Too small an area gets nothing rather than a cut set; *length tells
  // what it needs.
  if (used > static_cast<size_t>(capacity)) return kClientErrParam;
  std::memcpy(out, keyboard->prefix, used);
  return 0;
}

// ---- Serial command -------------------------------------------------------------------

int TdevSerialSendCommand(TdcBackendEnv_t*, TdevDeviceHandle_t* handle, const uint8_t* bytes,
                          int32_t length, int32_t turnWaitMs) {
  auto serial = RefKind<TdevDeviceHandle_t>(handle, kDeviceSerial);
  if (serial == nullptr) return NoHandle(handle);
  if (bytes == nullptr || length <= 0) return kClientErrParam;
  ConnectionRef connection;
  if (const int usable = UsableConnection(serial->connectionRef, &connection)) return usable;
  // Two digits per byte must still fit a message length.
  if (length > (std::numeric_limits<int32_t>::max() - 1) / 2) return 12;
  std::string hex;
  try {
    hex.resize(static_cast<size_t>(length) * 2 + 1);
  } catch (const std::bad_alloc&) {
    return 12;
  }
  TdevBytesToHex(bytes, length, hex.data());
  return SendRequest(
      connection.get(),
      [&](int32_t sequence, TdevBuffer_t** message) {
        return TdevMsgSendCommand(serial->deviceId.c_str(), hex.data(), length * 2, sequence,
                                  message);
      },
      turnWaitMs);
}

// ---- Message-box requests -------------------------------------------------------------

int TdevGetCommHistory(TdcBackendEnv_t*, TdevCommBoxEntry_t* entry, int32_t* sequence) {
  if (entry == nullptr || sequence == nullptr) return kClientErrParam;
  return BoxRequest<ServiceCommHistoryCallback>(
      entry, sequence, &TdevCommBoxEntry_t::history, RegisteredNotifiers().box.history,
      [](const char* boxId, int32_t next, TdevBuffer_t** message) {
        return TdevMsgGetCommHistory(boxId, next, message);
      });
}

int TdevSendCommBoxMessage(TdcBackendEnv_t*, TdevCommBoxEntry_t* entry, const char* memberId,
                           const char* message, int32_t* sequence) {
  if (entry == nullptr || message == nullptr || sequence == nullptr) return kClientErrParam;
  // A null member id leaves the member element out.
  return BoxRequest<CommSendCallback>(
      entry, sequence, &TdevCommBoxEntry_t::sendResult, RegisteredNotifiers().box.sendResult,
      [&](const char* boxId, int32_t next, TdevBuffer_t** out) {
        return TdevMsgCommBoxSend(boxId, memberId, message, next, out);
      });
}

}  // namespace tilo2::core::service
