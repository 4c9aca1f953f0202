#pragma once
// The message-box module: a named box on a printer's device service through
// which apps that joined it under a member id exchange text messages. The
// history and send requests complete later through result callbacks that
// carry the request's sequence number; messages from others arrive through
// the receive callback.

#include <cstdint>

#include "device/device_types.h"
#include "foundation/layer_namespaces.h"
#include "foundation/platform.h"
#include "service/device_service.h"

namespace tilo2::core::device {

// One message; every string is optional (null). Arrays are contiguous.
struct TdcCommBoxMessage_t {
  char* senderId;
  char* receiverId;
  char* message;
};

// Messages handed to these callbacks are the layer's copies, freed after the
// call returns.
using CommHistoryCallback = void (*)(void* record, int32_t code, TdcCommBoxMessage_t* messages,
                                     int32_t count, int32_t sequence, void* user);
using CommSendResultCallback = void (*)(void* record, int32_t code, int32_t count, int32_t sequence,
                                        void* user);
// What a message box tells its owner besides the requests' results: every
// message received (the layer's copy, freed after the call) and connection events.
struct CommBoxEvents {
  std::function<void(void* record, TdcCommBoxMessage_t* message)> receive;
  ConnectionSink connection;
};
// Where the results of the history and send requests go, set by each request.
using CommHistorySink = std::function<void(
    void* record, int32_t code, TdcCommBoxMessage_t* messages, int32_t count, int32_t sequence)>;
using CommSendResultSink =
    std::function<void(void* record, int32_t code, int32_t count, int32_t sequence)>;

// Made by its owner with new; deleted by TdcDestroyCommBox (or by the owner
// after TdcUnregisterCommBox). The fields and the locks are as in TdcKeyboard_t.
struct TdcCommBox_t {
  TdcCommBox_t();
  ~TdcCommBox_t();
  TdcCommBox_t(const TdcCommBox_t&) = delete;
  TdcCommBox_t& operator=(const TdcCommBox_t&) = delete;

  int32_t mode GUARDED_BY(stateLock) = TDC_MODE_NEVER_CONNECTED;
  int32_t portType GUARDED_BY(opLock) = 0;
  TdevConnection_t* connection GUARDED_BY(stateLock) = nullptr;
  TdevCommBoxEntry_t* commBox GUARDED_BY(stateLock) = nullptr;  // the registry key
  // Stored by each history request, emptied when it fails
  CommHistorySink onHistory GUARDED_BY(stateLock);
  // Stored by each send request, emptied when it fails
  CommSendResultSink onSendResult GUARDED_BY(stateLock);
  // Stored by the owner before it connects, read-only after.
  CommBoxEvents events;

  PlatformMutex_t opLock{};
  PlatformMutex_t stateLock ACQUIRED_AFTER(opLock){};
};

// The target's device id is the box id; memberId is this app's id in the
// box. Results as TdcConnectKeyboard.
int TdcConnectCommBox(TdcEnvData_t* env, TdcCommBox_t* record, const char* target,
                      const char* memberId, int32_t timeoutMs);
int TdcDisconnectCommBox(TdcEnvData_t* env, TdcCommBox_t* record);
// The record's mode and, on a device-service connection, whether it is up
// and the host's admin_info texts, without waiting behind an operation
// (ReadRecordConnection). Every status, Admin and Location read goes through it.
ConnectionRead ReadCommBoxConnection(TdcCommBox_t* record);
// 1 null record; 5 not connected; 1 null sequence, callback or user. The
// callback with its user pointer is stored before the request goes out (a
// result may arrive before this returns) and forgotten when the request
// fails; *sequence is written on success.
int TdcGetCommHistory(TdcEnvData_t* env, TdcCommBox_t* record, int32_t* sequence,
                      CommHistoryCallback callback, void* user);
// As TdcGetCommHistory; the member id is required, the message is passed on.
int TdcSendCommBoxMessage(TdcEnvData_t* env, TdcCommBox_t* record, const char* memberId,
                          const char* message, int32_t* sequence, CommSendResultCallback callback,
                          void* user);
int TdcDestroyCommBox(TdcCommBox_t* record);

void TdcRegisterCommBox(TdcCommBox_t* record);
// Also waits until no other thread's callback or operation holds the record.
void TdcUnregisterCommBox(TdcCommBox_t* record);
// Held until ReleaseCommBox; null for none.
TdcCommBox_t* TdcFindCommBox(const void* entry);
void ReleaseCommBox(TdcCommBox_t* record);

// Copies of messages with every string they hold, owned: the strings and the
// array go with the object. Moves only; empty when nothing was copied.
class CommBoxMessages {
 public:
  CommBoxMessages() = default;
  // Takes over count messages in an array from calloc, their strings from malloc.
  CommBoxMessages(TdcCommBoxMessage_t* messages, int32_t count) noexcept
      : messages_(messages), count_(messages != nullptr ? count : 0) {}
  ~CommBoxMessages() { Reset(); }
  CommBoxMessages(CommBoxMessages&& other) noexcept;
  CommBoxMessages& operator=(CommBoxMessages&& other) noexcept;
  CommBoxMessages(const CommBoxMessages&) = delete;
  CommBoxMessages& operator=(const CommBoxMessages&) = delete;

  // The contiguous array the callbacks take; null when empty.
  TdcCommBoxMessage_t* Data() const noexcept { return messages_; }
  int32_t Count() const noexcept { return count_; }
  bool Empty() const noexcept { return messages_ == nullptr; }
  // Frees the copies; empty again.
  void Reset() noexcept;

 private:
  TdcCommBoxMessage_t* messages_ = nullptr;
  int32_t count_ = 0;
};

// *destination becomes a copy of the one message source. TDC_ERR_PARAM null
// argument; TDC_ERR_MEMORY when a copy fails (*destination left empty).
int TdcCopyCommBoxMessage(const TdcCommBoxMessage_t* source, CommBoxMessages* destination);
// Copies of count messages; empty for a null array, count <= 0 or a failed
// copy (nothing left allocated).
CommBoxMessages TdcCopyCommBoxMessages(const TdcCommBoxMessage_t* messages, int32_t count);

void TdcOnCommBoxConnectionEvent(void* record, int32_t event);

// Tests only: the nth string copy from now (1: the next) fails as if out of
// memory; 0 lets every copy succeed.
void FailCommBoxCopy(int nth);

}  // namespace tilo2::core::device
