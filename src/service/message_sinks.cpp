// The client's message sinks: where each message of the service lands once
// its handler has read it. Each sink finds its record (connection, handle or
// message box); finding nothing does nothing. Under the parsing lock a sink
// only updates the client's records (the pending job taken, the status and
// the data id stored) and reads the callback under its record's callback
// lock; the call itself, into the device layer and on to the app's handler,
// is handed on (DeliverToApp) and made once the lock is released, with the
// record held and every text copied.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "foundation/lock_guard.h"
#include "service/device_handles.h"
#include "service/host_connection.h"
#include "service/pending_jobs.h"
#include "service/received_messages.h"
#include "service/reply_codes.h"

namespace tilo2::core::service {

namespace {

// Only the status passed to the apps' slots is masked; the status stored on the handle keeps all
// its bits.
constexpr uint32_t kJobStatusMask = 0x810F6F6F;
constexpr uint32_t kHybridEventMask = 0x910F6F6F;
constexpr uint32_t kSlipPresent = 0x10000000;
constexpr uint32_t kSlipKeep = 0x40600000;

// Copies the callback field under the handle's callback lock, so the call made later uses the
// value seen now even if the field is replaced meanwhile.
template <class Callback>
Callback ReadCallback(HandleBase* handle, Callback* field) {
  LockGuard guard(handle->callbackLock);
  return *field;
}

// A text of a message kept for a call made after the parsing lock is
// released; a null text stays null.
class Text {
 public:
  // set_ is declared before text_, so it is set before text_'s initializer reads it; swapping the
  // two declarations would read set_ uninitialized.
  explicit Text(const char* text) : set_(text != nullptr), text_(set_ ? text : "") {}
  // Keeps a null text distinct from an empty one, which a plain std::string could not.
  const char* get() const { return set_ ? text_.c_str() : nullptr; }
  const std::string& str() const { return text_; }

 private:
  bool set_;
  std::string text_;
};

// Ids below 1 are ignored, so a message carrying 0 leaves the last stored id in place.
void StoreDataId(TdevConnection_t* connection, int32_t dataId) {
  if (dataId >= 1) TdevSetReceivedId(connection, dataId);
}

void OnXmlResult(TdevConnection_t* connection, int32_t sequence, const char* deviceId,
                 int32_t success, int32_t code, uint32_t status, int32_t battery,
                 const char* printJobId, int32_t dataId) {
  uint32_t type = 0;
  auto handle = TdevFindDriverHandle(connection, deviceId, &type);
  if (handle == nullptr) return;
  // A job that already has its result (its bound passed) hears nothing more.
  // A taken one counts until its result has been delivered.
  JobDeliveryRef delivery;
  // Any outcome but kLate goes on, including when no pending job matches; the taken delivery is
  // then captured by value in whichever closure is queued.
  if (TakePendingJob(connection, deviceId, sequence, kJobPrint, &delivery) == JobMatch::kLate) {
    return;
  }
  const int32_t result = TdevReplyCodeToResult(code);
  std::string host = ConnectionHost(connection);
  std::string id = deviceId;
  bool called = false;
  if (type == kDevicePrinter) {
    auto* printer = static_cast<TdevPrinterHandle_t*>(handle.get());
    // The status is stored before any delivery and whether or not a slot is registered.
    TdevSetPrinterStatus(printer, status);
    // A battery of 0 leaves the stored level as it was.
    if (battery != 0) TdevSetBatteryLevel(printer, battery);
    if (auto slot = GetPrinterJobResultSlot(printer)) {
      DeliverToApp([slot, handle, delivery, host = std::move(host), id = std::move(id), success,
                    result, status, battery,
                    jobId = std::string(printJobId != nullptr ? printJobId : "")] {
        // A null print-job id reaches the slot as an empty text.
        slot(static_cast<TdevPrinterHandle_t*>(handle.get()), host.c_str(), id.c_str(), success,
             result, status & kJobStatusMask, battery, jobId.c_str());
      });
      called = true;
    }
  } else if (type == kDeviceHybridPrinter) {
    auto* printer = static_cast<TdevPrinterHandle_t*>(handle.get());
    TdevSetPrinterStatus(printer, status);
    if (auto slot = GetHybridResultSlot(printer)) {
      DeliverToApp([slot, handle, delivery, host = std::move(host), id = std::move(id), success,
                    result, status] {
        // The hybrid result slot always gets 1 and an empty text in its last two arguments here.
        slot(static_cast<TdevPrinterHandle_t*>(handle.get()), host.c_str(), id.c_str(), success,
             result, status & kJobStatusMask, 1, "");
      });
      called = true;
    }
  } else if (type == kDeviceDisplay) {
    // A display stores no status, and its callback gets the status unmasked.
    auto* display = static_cast<TdevDisplayHandle_t*>(handle.get());
    if (auto callback = ReadCallback(display, &display->jobResult)) {
      DeliverToApp([callback, handle, delivery, display, host = std::move(host), id = std::move(id),
                    success, result, status, battery] {
        callback(display, host.c_str(), id.c_str(), success, result, status, battery);
      });
      called = true;
    }
  }
  // The data id is stored only when a call was queued; a message with no registered callback, or
  // for another device type, is not recorded.
  if (called) StoreDataId(connection, dataId);
}

void OnDeviceReceive(TdevConnection_t* connection, int32_t sequence, const char* deviceId,
                     const char* eventType, int32_t eventTypeLength, int32_t success, int32_t code,
                     uint32_t status, const char* data, int32_t dataId) {
  uint32_t type = 0;
  auto handle = TdevFindDriverHandle(connection, deviceId, &type);
  // Only hybrid printers take device events; a null event type is dropped before any state
  // changes.
  if (handle == nullptr || type != kDeviceHybridPrinter || eventType == nullptr) return;
  auto* printer = static_cast<TdevPrinterHandle_t*>(handle.get());
  const int32_t result = TdevReplyCodeToResult(code);
  // A zero or negative length gives an empty view, which matches nothing below.
  const std::string_view event(eventType, eventTypeLength > 0 ? eventTypeLength : 0);
  // Any non-empty prefix counts: "clear" with length 5 matches, while "clearbufferX" with length
  // 12 does not, since the 11-character substring differs from the 12-character event.
  if (!event.empty() && std::string_view("clearbuffer").substr(0, event.size()) == event) {
    // A clear-buffer answer takes no pending job and changes no status; it goes only to the
    // clear-buffer slot, and its id is stored only when that slot exists.
    if (auto slot = GetHybridClearBufferSlot(printer)) {
      DeliverToApp([slot, handle, result] {
        slot(static_cast<TdevPrinterHandle_t*>(handle.get()), result);
      });
      StoreDataId(connection, dataId);
    }
    return;
  }
  int32_t operation = 0;
  // An event kind this call does not recognise skips job matching but still updates the status
  // below.
  const bool known = TdevHybridOperationKind(eventType, eventTypeLength, &operation) == 0;
  // An operation that already has its result (its bound passed) hears nothing more.
  JobDeliveryRef delivery;
  if (known &&
      TakePendingJob(connection, deviceId, sequence, operation, &delivery) == JobMatch::kLate) {
    return;
  }
  // All bits of kSlipKeep must be set to keep the status as it is; otherwise kSlipPresent is
  // added, e.g. a status of 0 is stored as 0x10000000.
  const uint32_t adjusted = (status & kSlipKeep) == kSlipKeep ? status : status | kSlipPresent;
  // The adjusted status is stored even when no result slot is registered or the event kind is
  // unknown.
  TdevSetPrinterStatus(printer, adjusted);
  auto resultSlot = GetHybridResultSlot(printer);
  if (resultSlot == nullptr || !known) return;
  HybridWaitInsertionReply waitSlot = nullptr;
  // While paper is being selected the wait-insertion slot is required; without it nothing is
  // delivered and no data id is stored.
  if (TdevHybridIsSelectingPaper(printer) != 0) {
    waitSlot = GetHybridWaitInsertionSlot(printer);
    if (waitSlot == nullptr) return;
    // A waited insertion is answered through its own slot; only a failure is
    // a result as well.
    if (result == 0) resultSlot = nullptr;
    // Whatever kind was found, the result slot is then told operation 1.
    operation = 1;
  }
  // Both slots get the same status, masked with kHybridEventMask, while the handle keeps the
  // unmasked one.
  DeliverToApp([resultSlot, waitSlot, handle, delivery, host = ConnectionHost(connection),
                id = std::string(deviceId), success, result, status = adjusted & kHybridEventMask,
                operation, text = std::string(data != nullptr ? data : "")] {
    auto* held = static_cast<TdevPrinterHandle_t*>(handle.get());
    if (resultSlot != nullptr) {
      resultSlot(held, host.c_str(), id.c_str(), success, result, status, operation, text.c_str());
    }
    // The result slot, if kept, is called before the wait slot.
    if (waitSlot != nullptr) waitSlot(held, result, status);
  });
  // Named in the next reconnect, so a service that sends again what its
  // client missed does not send this.
  StoreDataId(connection, dataId);
}

// The sequence is unused: key presses take no pending job.
void OnKeyPress(TdevConnection_t* connection, int32_t, const char* deviceId, int32_t keyCode,
                const char* ascii, int32_t dataId) {
  uint32_t type = 0;
  auto handle = TdevFindDriverHandle(connection, deviceId, &type);
  if (handle == nullptr || type != kDeviceKeyboard) return;
  auto* keyboard = static_cast<TdevKeyboardHandle_t*>(handle.get());
  if (auto callback = ReadCallback(keyboard, &keyboard->keyPress)) {
    DeliverToApp([callback, handle, keyboard, host = ConnectionHost(connection),
                  id = std::string(deviceId), keyCode, text = Text(ascii)] {
      callback(keyboard, host.c_str(), id.c_str(), keyCode, text.get());
    });
    StoreDataId(connection, dataId);
  }
}

void OnString(TdevConnection_t* connection, int32_t, const char* deviceId, const char* text,
              int32_t prefix, int32_t dataId) {
  uint32_t type = 0;
  auto handle = TdevFindDriverHandle(connection, deviceId, &type);
  if (handle == nullptr || type != kDeviceKeyboard) return;
  auto* keyboard = static_cast<TdevKeyboardHandle_t*>(handle.get());
  if (auto callback = ReadCallback(keyboard, &keyboard->string)) {
    DeliverToApp([callback, handle, keyboard, host = ConnectionHost(connection),
                  id = std::string(deviceId), read = Text(text),
                  prefix] { callback(keyboard, host.c_str(), id.c_str(), read.get(), prefix); });
    StoreDataId(connection, dataId);
  }
}

void OnData(TdevConnection_t* connection, int32_t, const char* deviceId, const char* text,
            int32_t dataId) {
  uint32_t type = 0;
  auto handle = TdevFindDriverHandle(connection, deviceId, &type);
  if (handle == nullptr || (type != kDeviceScanner && type != kDeviceSerial)) return;
  auto* device = static_cast<TdevDeviceHandle_t*>(handle.get());
  std::string host = ConnectionHost(connection);
  std::string id = deviceId;
  Text read(text);
  if (type == kDeviceSerial) {
    // A serial device takes bytes: the text's own length is the count.
    if (auto callback = ReadCallback(device, &device->dataBytes)) {
      DeliverToApp([callback, handle, device, host = std::move(host), id = std::move(id),
                    read = std::move(read)] {
        // The count is the copied text's length, which stops at its first NUL; a null text gives a
        // count of 0.
        const std::string& bytes = read.str();
        callback(device, host.c_str(), id.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()),
                 static_cast<int32_t>(bytes.size()));
      });
      StoreDataId(connection, dataId);
    }
    return;
  }
  // A scanner's data reaches the text callback, not the byte one.
  if (auto callback = ReadCallback(device, &device->dataText)) {
    DeliverToApp(
        [callback, handle, device, host = std::move(host), id = std::move(id),
         read = std::move(read)] { callback(device, host.c_str(), id.c_str(), read.get()); });
    StoreDataId(connection, dataId);
  }
}

void OnCommandReply(TdevConnection_t* connection, int32_t, const char* deviceId,
                    const uint8_t* bytes, int32_t count, int32_t dataId) {
  uint32_t type = 0;
  auto handle = TdevFindDriverHandle(connection, deviceId, &type);
  if (handle == nullptr || (type != kDeviceScanner && type != kDeviceSerial)) return;
  auto* device = static_cast<TdevDeviceHandle_t*>(handle.get());
  // Command replies from both scanners and serial devices go to the byte callback.
  if (auto callback = ReadCallback(device, &device->dataBytes)) {
    std::vector<uint8_t> reply;
    // Null bytes or a count of 0 or less give an empty reply, and the callback then gets a count
    // of 0.
    if (bytes != nullptr && count > 0) reply.assign(bytes, bytes + count);
    DeliverToApp([callback, handle, device, host = ConnectionHost(connection),
                  id = std::string(deviceId), reply = std::move(reply)] {
      callback(device, host.c_str(), id.c_str(), reply.data(), static_cast<int32_t>(reply.size()));
    });
    StoreDataId(connection, dataId);
  }
}

// The message-box counterpart of ReadCallback: the same locked copy, taken under the entry's
// callback lock.
template <class Callback>
Callback ReadBoxCallback(TdevCommBoxEntry_t* entry, Callback* field) {
  LockGuard guard(entry->callbackLock);
  return *field;
}

// Message-box items copied out of the message, whose own texts go with it,
// for a call made after the parsing lock is released.
class OwnedItems {
 public:
  // Null items or a count of 0 or less give no items.
  OwnedItems(const TdevCommHistoryItem_t* items, int32_t count) {
    for (int32_t i = 0; items != nullptr && i < count; ++i) {
      texts_.push_back(
          {Copy(items[i].senderId), Copy(items[i].receiverId), Copy(items[i].message)});
    }
  }
  // The items, pointing into this object; null when there are none.
  std::vector<TdevCommHistoryItem_t> Items() const {
    // The pointers aim into texts_ of this object, so Items is called inside the queued closure on
    // its own moved copy, after any move has happened.
    std::vector<TdevCommHistoryItem_t> items(texts_.size());
    for (size_t i = 0; i < texts_.size(); ++i) {
      items[i].senderId = const_cast<char*>(texts_[i][0].c_str());
      items[i].receiverId = const_cast<char*>(texts_[i][1].c_str());
      items[i].message = const_cast<char*>(texts_[i][2].c_str());
    }
    return items;
  }
  int32_t Count() const { return static_cast<int32_t>(texts_.size()); }

 private:
  // A null text becomes empty, so callbacks never see a null member in an item.
  static std::string Copy(const char* text) { return text != nullptr ? text : ""; }
  std::vector<std::array<std::string, 3>> texts_;
};

void OnCommHistory(TdevConnection_t* connection, int32_t sequence, const char* boxId, int32_t code,
                   TdevCommHistoryItem_t* items, int32_t count, int32_t dataId) {
  auto entry = TdevCommBoxListFindById(connection, boxId);
  if (entry == nullptr) return;
  const int32_t result = TdevReplyCodeToResult(code);
  if (auto callback = ReadBoxCallback(entry.get(), &entry->history)) {
    // A failed request hands on no items.
    OwnedItems owned(result == 0 ? items : nullptr, result == 0 ? count : 0);
    DeliverToApp([callback, entry, host = ConnectionHost(connection), result,
                  owned = std::move(owned), sequence] {
      std::vector<TdevCommHistoryItem_t> list = owned.Items();
      // No items arrive as a null pointer with a count of 0.
      callback(entry.get(), host.c_str(), result, list.empty() ? nullptr : list.data(),
               owned.Count(), sequence);
    });
    StoreDataId(connection, dataId);
  }
}

void OnCommBoxSend(TdevConnection_t* connection, int32_t sequence, const char* boxId, int32_t code,
                   int32_t count, int32_t dataId) {
  auto entry = TdevCommBoxListFindById(connection, boxId);
  if (entry == nullptr) return;
  if (auto callback = ReadBoxCallback(entry.get(), &entry->sendResult)) {
    // The count is handed on as received; only the reply code is turned into a result.
    DeliverToApp([callback, entry, host = ConnectionHost(connection),
                  result = TdevReplyCodeToResult(code), count,
                  sequence] { callback(entry.get(), host.c_str(), result, count, sequence); });
    StoreDataId(connection, dataId);
  }
}

void OnCommBoxReceive(TdevConnection_t* connection, int32_t, const char* boxId,
                      TdevCommHistoryItem_t* item, int32_t dataId) {
  auto entry = TdevCommBoxListFindById(connection, boxId);
  if (entry == nullptr) return;
  if (auto callback = ReadBoxCallback(entry.get(), &entry->receive)) {
    // A null item gives no items, so the callback then gets a null pointer.
    OwnedItems owned(item, item != nullptr ? 1 : 0);
    DeliverToApp([callback, entry, host = ConnectionHost(connection), owned = std::move(owned)] {
      std::vector<TdevCommHistoryItem_t> list = owned.Items();
      callback(entry.get(), host.c_str(), list.empty() ? nullptr : list.data());
    });
    StoreDataId(connection, dataId);
  }
}

// Error messages are taken and dropped: no record is touched and no data id is stored.
void OnError(TdevConnection_t*, int32_t, const char*, int32_t, const char*, int32_t) {}

}  // namespace

// Initialization is positional, so the entries must follow the field order of TdevMessageSinks_t;
// the local static is built once, on first call.
const TdevMessageSinks_t* DefaultMessageSinks() {
  static const TdevMessageSinks_t sinks{
      &TdevOnConnect,    &TdevOnReconnect,   &TdevOnDisconnect,
      &TdevOnAdminInfo,  &TdevOnOpenCommBox, &TdevOnCloseCommBox,
      &OnCommHistory,    &OnCommBoxSend,     &OnCommBoxReceive,
      &TdevOnOpenDevice, &TdevOnCloseDevice, &OnXmlResult,
      &OnDeviceReceive,  &OnKeyPress,        &OnString,
      &OnData,           &OnCommandReply,    &OnError,
  };
  return &sinks;
}

}  // namespace tilo2::core::service
