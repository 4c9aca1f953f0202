// The message-box module: joining and leaving a box, the history and send
// requests with their result callbacks, received messages, and the deep
// copies of messages handed to the owner.

#include "device/commbox_module.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "device/client.h"
#include "device/peripheral_service.h"
#include "device/service_notifiers.h"

namespace tilo2::core::device {

namespace {

// The message box's backend: only the device service reaches a box.
struct CommBoxBackend {
  // Open, close and receive-callback hooks that the peripheral templates call; the three lambdas
  // of kServiceCommBox fill them.
  peripheral::DeviceEntries<TdevCommBoxEntry_t> device;
  // Asks the box for its history; on success the request's number is written through sequence.
  int (*getHistory)(TdcBackendEnv_t* env, TdevCommBoxEntry_t* entry, int32_t* sequence);
  int (*sendMessage)(TdcBackendEnv_t* env, TdevCommBoxEntry_t* entry, const char* memberId,
                     const char* message, int32_t* sequence);
};

// Each lambda calls Client() when it runs, so the client in force at that moment is used. The open
// lambda passes out before boundMs, matching the client's parameter order.
constexpr CommBoxBackend kServiceCommBox{
    {[](TdcBackendEnv_t* env, TdevConnection_t* connection, const char* boxId, const char* memberId,
        int32_t boundMs, TdevCommBoxEntry_t** out) {
       return Client().OpenCommBoxSync(env, connection, boxId, memberId, out, boundMs);
     },
     [](TdcBackendEnv_t* env, TdevConnection_t* connection, TdevCommBoxEntry_t* entry) {
       return Client().CloseCommBoxSync(env, connection, entry);
     },
     [](TdevCommBoxEntry_t* entry) { return Client().CommBoxSetReceiveCallback(entry); }},
    [](TdcBackendEnv_t* env, TdevCommBoxEntry_t* entry, int32_t* sequence) {
      return Client().GetCommHistory(env, entry, sequence);
    },
    [](TdcBackendEnv_t* env, TdevCommBoxEntry_t* entry, const char* memberId, const char* message,
       int32_t* sequence) {
      return Client().SendCommBoxMessage(env, entry, memberId, message, sequence);
    },
};

struct CommBoxKind {
  using Record = TdcCommBox_t;
  using Handle = TdevCommBoxEntry_t;
  using Backend = CommBoxBackend;
  // Returns a reference so the peripheral templates can both set and clear the record's entry
  // pointer, which is also the key the registry finds records by.
  static Handle*& Key(Record* record) { return record->commBox; }
  static RegistryBase& Registry() {
    // Never destroyed: notifiers may still look records up while the process exits.
    static auto* registry = new DeviceRegistry<TdcCommBox_t>(&peripheral::KeyOf<CommBoxKind>);
    return *registry;
  }
  static const Backend* BackendOf(int32_t mode) {
    // Only the service mode has a backend; for any other mode the requests below answer
    // TDC_ERR_FAILURE.
    return mode == TDC_MODE_SERVICE ? &kServiceCommBox : nullptr;
  }
  static void Listener(void* record, int32_t event) { TdcOnCommBoxConnectionEvent(record, event); }
};

// Counts down to the string copy a test wants to fail; 0 when none.
std::atomic<int> g_failCopyAt{0};

char* CopyText(const char* text) {
  // For example, after FailCommBoxCopy(3) the first copy takes 3 to 2 and the second 2 to 1, and
  // both succeed; the third takes 1 to 0 and returns nullptr, and later copies see 0 and run
  // normally. A failed compare_exchange_weak reloads at and retries, so concurrent copies each use
  // up exactly one step.
  for (int at = g_failCopyAt.load(); at > 0;) {
    if (g_failCopyAt.compare_exchange_weak(at, at - 1)) {
      if (at == 1) return nullptr;
      break;
    }
  }
  // text must be non-null; CopyMessage skips null strings before calling here.
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void ClearMessage(TdcCommBoxMessage_t* message) {
  // Freeing null does nothing, so a partly filled message can be cleared, and nulling the fields
  // makes a second clear harmless.
  std::free(message->senderId);
  std::free(message->receiverId);
  std::free(message->message);
  *message = {nullptr, nullptr, nullptr};
}

// The client's items and the layer's messages have the same three strings.
template <typename Source>
int CopyMessage(const Source& source, TdcCommBoxMessage_t* destination) {
  *destination = {nullptr, nullptr, nullptr};
  // A null source string stays null in the copy. The first copy that fails frees the strings
  // copied so far, leaves the destination all null and gives TDC_ERR_MEMORY.
  const char* const from[3] = {source.senderId, source.receiverId, source.message};
  char** const to[3] = {&destination->senderId, &destination->receiverId, &destination->message};
  for (int i = 0; i < 3; ++i) {
    if (from[i] == nullptr) continue;
    *to[i] = CopyText(from[i]);
    if (*to[i] == nullptr) {
      ClearMessage(destination);
      return TDC_ERR_MEMORY;
    }
  }
  return TDC_SUCCESS;
}

void FreeMessages(TdcCommBoxMessage_t* messages, int32_t count) {
  if (messages == nullptr) return;
  // count is how many entries hold strings, which may be fewer than were allocated.
  for (int32_t i = 0; i < count; ++i) ClearMessage(&messages[i]);
  std::free(messages);
}

template <typename Source>
CommBoxMessages CopyMessages(const Source* messages, int32_t count) {
  // An allocation failure also yields the empty value; TdcCopyCommBoxMessage reports that as
  // TDC_ERR_MEMORY.
  if (messages == nullptr || count <= 0) return {};
  // calloc zeroes the array, so entries not yet copied hold null strings.
  auto* copy = static_cast<TdcCommBoxMessage_t*>(
      std::calloc(static_cast<size_t>(count), sizeof(TdcCommBoxMessage_t)));
  if (copy == nullptr) return {};
  for (int32_t i = 0; i < count; ++i) {
    if (CopyMessage(messages[i], &copy[i]) != TDC_SUCCESS) {
      // Entry i was already cleared by CopyMessage, so only the first i entries are freed before
      // the array itself.
      FreeMessages(copy, i);
      return {};
    }
  }
  return {copy, count};
}

void FreeCommBox(void* pointer) { delete static_cast<TdcCommBox_t*>(pointer); }

}  // namespace

// Test hook: n makes the nth following string copy fail, and 0 turns the failure off.
void FailCommBoxCopy(int nth) { g_failCopyAt.store(nth); }

TdcCommBox_t::TdcCommBox_t() { peripheral::InitLocks(this); }
TdcCommBox_t::~TdcCommBox_t() { peripheral::DestroyLocks(this); }

int TdcConnectCommBox(TdcEnvData_t* env, TdcCommBox_t* record, const char* target,
                      const char* memberId, int32_t timeoutMs) {
  return peripheral::Connect<CommBoxKind>(env, record, target, timeoutMs, memberId);
}

ConnectionRead ReadCommBoxConnection(TdcCommBox_t* record) {
  return ReadRecordConnection<peripheral::RecordKind<CommBoxKind>>(record);
}

int TdcDisconnectCommBox(TdcEnvData_t* env, TdcCommBox_t* record) {
  return peripheral::Disconnect<CommBoxKind>(env, record);
}

int TdcGetCommHistory(TdcEnvData_t* env, TdcCommBox_t* record, int32_t* sequence,
                      CommHistoryCallback callback, void* user) {
  if (record == nullptr) return TDC_ERR_PARAM;
  peripheral::Operation<CommBoxKind> operation(record);
  // The request runs under the record's operation lock, and Snapshot gives the connection state
  // read under it.
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  const auto& state = operation.Snapshot();
  // Connection is checked before the arguments, so a disconnected record with a null callback
  // reports TDC_ERR_ILLEGAL.
  if (state.connection == nullptr) return TDC_ERR_ILLEGAL;
  if (sequence == nullptr || callback == nullptr || user == nullptr) return TDC_ERR_PARAM;
  CommHistorySink history;
  BindSink(history, callback, user);
  // The sink is stored before the request so that a result arriving during the call finds it; a
  // failed request removes it again.
  peripheral::WriteSink(record, &TdcCommBox_t::onHistory, std::move(history));
  const CommBoxBackend* backend = CommBoxKind::BackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;
  ScopedBackendEnv backendEnv(record->portType, TDC_MODE_SERVICE, env);
  int32_t number = 0;
  const int sent = backend->getHistory(backendEnv.get(), state.handle, &number);
  // sequence is written only when the service answered 0, before that answer is translated.
  if (sent == 0) *sequence = number;
  const int result = FromServiceResult(sent);
  if (result != TDC_SUCCESS) {
    peripheral::WriteSink(record, &TdcCommBox_t::onHistory, CommHistorySink{});
  }
  return result;
}

int TdcSendCommBoxMessage(TdcEnvData_t* env, TdcCommBox_t* record, const char* memberId,
                          const char* message, int32_t* sequence, CommSendResultCallback callback,
                          void* user) {
  if (record == nullptr) return TDC_ERR_PARAM;
  peripheral::Operation<CommBoxKind> operation(record);
  if (!operation.Locked()) return TDC_ERR_FAILURE;
  const auto& state = operation.Snapshot();
  if (state.connection == nullptr) return TDC_ERR_ILLEGAL;
  if (memberId == nullptr || sequence == nullptr || callback == nullptr || user == nullptr) {
    return TDC_ERR_PARAM;
  }
  CommSendResultSink sendResult;
  BindSink(sendResult, callback, user);
  // Same order as the history request: the sink is installed first and taken back if sending
  // fails.
  peripheral::WriteSink(record, &TdcCommBox_t::onSendResult, std::move(sendResult));
  const CommBoxBackend* backend = CommBoxKind::BackendOf(state.mode);
  if (backend == nullptr) return TDC_ERR_FAILURE;
  ScopedBackendEnv backendEnv(record->portType, TDC_MODE_SERVICE, env);
  int32_t number = 0;
  const int sent = backend->sendMessage(backendEnv.get(), state.handle, memberId, message, &number);
  // The send request's number reaches the caller only when the service accepted the message.
  if (sent == 0) *sequence = number;
  const int result = FromServiceResult(sent);
  if (result != TDC_SUCCESS) {
    peripheral::WriteSink(record, &TdcCommBox_t::onSendResult, CommSendResultSink{});
  }
  return result;
}

int TdcDestroyCommBox(TdcCommBox_t* record) {
  return peripheral::Destroy<CommBoxKind>(record, &FreeCommBox);
}

void TdcRegisterCommBox(TdcCommBox_t* record) {
  if (record != nullptr) CommBoxKind::Registry().Register(record);
}

void TdcUnregisterCommBox(TdcCommBox_t* record) { peripheral::Unregister<CommBoxKind>(record); }

TdcCommBox_t* TdcFindCommBox(const void* entry) {
  return static_cast<TdcCommBox_t*>(CommBoxKind::Registry().Find(entry));
}

void ReleaseCommBox(TdcCommBox_t* record) {
  if (record != nullptr) CommBoxKind::Registry().Release(record);
}

CommBoxMessages::CommBoxMessages(CommBoxMessages&& other) noexcept
    : messages_(std::exchange(other.messages_, nullptr)), count_(std::exchange(other.count_, 0)) {}

CommBoxMessages& CommBoxMessages::operator=(CommBoxMessages&& other) noexcept {
  if (this != &other) {
    // The messages already held are freed before the other's are taken over.
    Reset();
    messages_ = std::exchange(other.messages_, nullptr);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

void CommBoxMessages::Reset() noexcept {
  FreeMessages(std::exchange(messages_, nullptr), std::exchange(count_, 0));
}

int TdcCopyCommBoxMessage(const TdcCommBoxMessage_t* source, CommBoxMessages* destination) {
  if (source == nullptr || destination == nullptr) return TDC_ERR_PARAM;
  *destination = CopyMessages(source, 1);
  return destination->Empty() ? TDC_ERR_MEMORY : TDC_SUCCESS;
}

CommBoxMessages TdcCopyCommBoxMessages(const TdcCommBoxMessage_t* messages, int32_t count) {
  return CopyMessages(messages, count);
}

void TdcOnCommBoxConnectionEvent(void* record, int32_t event) {
  peripheral::OnConnectionEvent<CommBoxKind>(record, event);
}

void TdcOnCommBoxHistory(TdevCommBoxEntry_t* entry, const char*, int32_t result,
                         const TdevCommHistoryItem_t* items, int32_t count, int32_t sequence) {
  // The entry is looked up in the registry; a callback for an unknown or released entry is
  // dropped.
  peripheral::Found<CommBoxKind> found(entry);
  TdcCommBox_t* record = found.get();
  if (record == nullptr) return;
  const CommHistorySink history = peripheral::ReadSink(record, &TdcCommBox_t::onHistory);
  if (!history) return;
  const int32_t code = CallbackFromService(result);
  // Without items the owner still gets the service's code, with null messages and a count of 0.
  if (items == nullptr || count <= 0) {
    history(record, code, nullptr, 0, sequence);
    return;
  }
  // The owner receives deep copies in the layer's message type, not the client's items.
  const CommBoxMessages copy = CopyMessages(items, count);
  if (copy.Empty()) {
    // The owner waits for this answer: a failure it can report beats none.
    history(record, TDC_CB_FAILURE, nullptr, 0, sequence);
    return;
  }
  history(record, code, copy.Data(), copy.Count(), sequence);
}

void TdcOnCommBoxSendResult(TdevCommBoxEntry_t* entry, const char*, int32_t result, int32_t count,
                            int32_t sequence) {
  peripheral::Found<CommBoxKind> found(entry);
  TdcCommBox_t* record = found.get();
  if (record == nullptr) return;
  const CommSendResultSink sendResult = peripheral::ReadSink(record, &TdcCommBox_t::onSendResult);
  // With no send-result sink installed, the result is dropped.
  if (sendResult) sendResult(record, CallbackFromService(result), count, sequence);
}

void TdcOnCommBoxReceive(TdevCommBoxEntry_t* entry, const char*,
                         const TdevCommHistoryItem_t* message) {
  if (message == nullptr) return;
  peripheral::Found<CommBoxKind> found(entry);
  TdcCommBox_t* record = found.get();
  if (record == nullptr) return;
  // With no receive callback, the message is ignored without being copied.
  if (!record->events.receive) return;
  // A message that cannot be copied is not delivered.
  const CommBoxMessages copy = CopyMessages(message, 1);
  if (copy.Empty()) return;
  record->events.receive(record, copy.Data());
}

}  // namespace tilo2::core::device
