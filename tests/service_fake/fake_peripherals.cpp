// The scripted client's keyboard, scanner, serial and message-box operations:
// each records its call and answers the scripted code (0 unless scripted; 1
// for a null handle or entry). Setters mark the handle's notifier slots, the
// prefix set is kept as the client keeps it, and the Fire* functions call
// the layer's notifiers on the fake's threads.

#include "service_fake/fake_peripherals.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device/service_notifiers.h"
#include "service_fake/fake_internal.h"
#include "service_fake/fake_stubs.h"

namespace tilo2::fake::client {

using fake::Append;
using fake::Begin;
using fake::Call;
using fake::Finish;
using fake::MakeCall;
using fake::Text;

namespace {
// Sequence numbers of message-box requests, as the client hands them out.
int32_t NextSequence() {
  // Shared by history requests and message sends and never reset, so within one test program the
  // numbers keep rising across tests. The prefix increment makes the first number handed out 1.
  static std::atomic<int32_t> next{0};
  return ++next;
}

// A setter that marks a notifier slot of a live handle.
int SetSlot(const char* name, void* handle, int slot) {
  // The call is logged before any check, so even a null-handle call shows in the log. Answers come
  // in this order: 1 for a null handle, then a non-zero scripted code, then 255 when the address
  // is not a handle of a live connection. A scripted 0 falls through to marking the slot.
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall(name, handle, {}, {}), &hasScript, &code);
  if (handle == nullptr) return Finish(index, 1);
  if (hasScript && code != 0) return Finish(index, code);
  // The lookup walks the live connections under the mutex, so an address that was freed, or never
  // was a handle, gives 255 without being dereferenced.
  std::lock_guard lock(fake::S().mu);
  FakeHandle* h = fake::FindHandleLocked(handle);
  if (h == nullptr) return fake::FinishLocked(index, 255);
  h->slots[slot] = true;
  return fake::FinishLocked(index, 0);
}
}  // namespace

int TdevKeyboardSetKeyPressCallback(FakeHandle* handle) {
  return SetSlot("TdevKeyboardSetKeyPressCallback", handle, fake::kKeyPressSlot);
}

int TdevKeyboardSetStringCallback(FakeHandle* handle) {
  return SetSlot("TdevKeyboardSetStringCallback", handle, fake::kStringSlot);
}

int TdevKeyboardSetPrefix(TdcBackendEnv_t*, FakeHandle* handle, const uint8_t* bytes,
                          int32_t length) {
  bool hasScript;
  int code = 0;
  size_t index =
      Begin(fake::WithBytes(MakeCall("TdevKeyboardSetPrefix", handle, {length}), bytes, length),
            &hasScript, &code);
  if (handle == nullptr) return Finish(index, 1);
  // Unlike the setters, a scripted code does not stop the update. The prefix is rebuilt first, and
  // the scripted code, even a non-zero one, is returned afterwards.
  std::lock_guard lock(fake::S().mu);
  FakeHandle* h = fake::FindHandleLocked(handle);
  if (h == nullptr) return fake::FinishLocked(index, 255);
  // As the client: distinct non-zero codes in first-seen order, at most 99.
  h->prefix.clear();
  // Example: bytes 'A', 0, 'B', 'A' with length 4 leave the prefix "AB", because the zero is
  // dropped and the second 'A' is a repeat. A null bytes pointer or a length of 0 or less leaves
  // the prefix empty.
  for (int32_t i = 0; bytes != nullptr && i < length; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (c == 0 || h->prefix.find(c) != std::string::npos || h->prefix.size() >= 99) continue;
    h->prefix.push_back(c);
  }
  return fake::FinishLocked(index, hasScript ? code : 0);
}

int KeyboardGetPrefix(FakeHandle* handle, uint8_t* out, int32_t capacity, int32_t* length) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("KeyboardGetPrefix", handle, {capacity}, {}), &hasScript, &code);
  if (handle == nullptr || out == nullptr || length == nullptr) return Finish(index, 1);
  if (hasScript && code != 0) return Finish(index, code);
  std::lock_guard lock(fake::S().mu);
  FakeHandle* h = fake::FindHandleLocked(handle);
  // A handle that is not live is not an error here: it reads as an empty prefix, so the call
  // answers 0 with *length set to 0.
  const std::string prefix = h == nullptr ? std::string() : h->prefix;
  // As the client: too small an area copies nothing and tells the room needed.
  *length = static_cast<int32_t>(prefix.size());
  // Example: with a prefix of "AB" and capacity 1, *length becomes 2, nothing is copied and the
  // call answers 1. With capacity 2 or more, both codes are copied and it answers 0. No terminator
  // is written.
  if (capacity < *length) return fake::FinishLocked(index, 1);
  std::copy_n(prefix.begin(), *length, out);
  return fake::FinishLocked(index, 0);
}

int TdevScannerSetDataCallback(FakeHandle* handle) {
  return SetSlot("TdevScannerSetDataCallback", handle, fake::kDataSlot);
}

int TdevSerialSetDataCallback(FakeHandle* handle) {
  return SetSlot("TdevSerialSetDataCallback", handle, fake::kDataSlot);
}

int TdevSerialSendCommand(TdcBackendEnv_t*, FakeHandle* handle, const uint8_t* bytes,
                          int32_t length, int32_t /*turnWaitMs*/) {
  // The turn wait is ignored. The bytes are recorded with the call, and the answer comes from
  // fake::Answer, which is told whether the handle is null.
  return fake::Answer(
      fake::WithBytes(MakeCall("TdevSerialSendCommand", handle, {length}), bytes, length),
      handle == nullptr);
}

// The scripted client never waits for a turn: the real client's bound.
int32_t SendTurnWaitMs(int32_t limitMs) { return limitMs < 0 ? 15000 : std::min(limitMs, 15000); }

int TdevOpenCommBoxSync(TdcBackendEnv_t*, FakeConnection* connection, const char* boxId,
                        const char* memberId, FakeBox** out, int32_t) {
  bool hasScript;
  int code = 0;
  size_t index =
      Begin(MakeCall("TdevOpenCommBoxSync", connection, {}, {Text(boxId), Text(memberId)}),
            &hasScript, &code);
  // *out must be null on entry, so an entry the caller still holds is never overwritten. boxId is
  // required, but a null memberId is recorded and stored as the fake's null text.
  if (connection == nullptr || boxId == nullptr || out == nullptr || *out != nullptr)
    return Finish(index, 1);
  // Alive reads the connection's magic outside the mutex, the way the real client touches it, so a
  // freed connection shows under AddressSanitizer at this call.
  if (!fake::Alive(connection)) return Finish(index, 255);
  if (hasScript && code != 0) return Finish(index, code);
  std::lock_guard lock(fake::S().mu);
  // The entry belongs to its connection: it stays in boxes after being closed and is deleted only
  // when the connection is freed.
  auto* entry = new FakeBox{fake::kBoxMagic, connection, boxId, Text(memberId), true, false};
  connection->boxes.push_back(entry);
  *out = entry;
  return fake::FinishLocked(index, 0);
}

int TdevCloseCommBoxSync(TdcBackendEnv_t*, FakeConnection* connection, FakeBox* entry) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevCloseCommBoxSync", entry, {}, {}), &hasScript, &code);
  if (connection == nullptr || entry == nullptr) return Finish(index, 1);
  if (hasScript && code != 0) return Finish(index, code);
  std::lock_guard lock(fake::S().mu);
  // Closing only clears open and leaves the entry findable. IsBoxOpen then reports false and
  // TdevDisconnectIfUnused no longer counts it. The connection argument is only checked for null.
  entry->open = false;
  return fake::FinishLocked(index, 0);
}

int TdevCommBoxSetReceiveCallback(FakeBox* entry) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevCommBoxSetReceiveCallback", entry, {}, {}), &hasScript, &code);
  if (entry == nullptr) return Finish(index, 1);
  if (hasScript && code != 0) return Finish(index, code);
  std::lock_guard lock(fake::S().mu);
  // The flag is set even on a closed entry; FireCommReceive refuses to deliver without it.
  entry->receiveInstalled = true;
  return fake::FinishLocked(index, 0);
}

int TdevGetCommHistory(TdcBackendEnv_t*, FakeBox* entry, int32_t* sequence) {
  bool hasScript;
  int code = 0;
  size_t index = Begin(MakeCall("TdevGetCommHistory", entry, {}, {}), &hasScript, &code);
  if (entry == nullptr || sequence == nullptr) return Finish(index, 1);
  *sequence = NextSequence();
  // The sequence number is drawn before the answer is chosen, so a call that fails with a scripted
  // code still uses up a number.
  return Finish(index, hasScript ? code : 0);
}

int TdevSendCommBoxMessage(TdcBackendEnv_t*, FakeBox* entry, const char* memberId,
                           const char* message, int32_t* sequence) {
  bool hasScript;
  int code = 0;
  size_t index =
      Begin(MakeCall("TdevSendCommBoxMessage", entry, {}, {Text(memberId), Text(message)}),
            &hasScript, &code);
  // A null memberId is allowed and recorded as the fake's null text. The entry is neither looked
  // up nor touched here.
  if (entry == nullptr || message == nullptr || sequence == nullptr) return Finish(index, 1);
  *sequence = NextSequence();
  return Finish(index, hasScript ? code : 0);
}

}  // namespace tilo2::fake::client

// ---- Test interface -----------------------------------------------------------------

namespace tilo2::fake {

namespace {

// Guarded by its own mutex rather than the fake's, because Items fills it on notifier threads.
std::mutex g_itemsMutex;
// The string pointers of the most recent Items built, whichever Fire function built it.
std::vector<const void*> g_lastItems;

// Under the fake's mutex: the live entry at this address, or null.
FakeBox* FindBoxLocked(const FakeBox* entry) {
  // Only entries of live connections are compared, and only by address, so a stale address returns
  // null without being read.
  if (entry == nullptr) return nullptr;
  for (FakeConnection* connection : S().live)
    for (FakeBox* e : connection->boxes)
      if (e == entry) return e;
  return nullptr;
}

// The host of a live entry (with its receive notifier installed, when
// receiving is asked for); false for none.
bool BoxTarget(const FakeBox* entry, bool receiving, std::string* host) {
  // The host is copied under the mutex, so the notifier thread works from its own copy of the
  // text.
  std::lock_guard lock(S().mu);
  FakeBox* e = FindBoxLocked(entry);
  if (e == nullptr || (receiving && !e->receiveInstalled)) return false;
  *host = e->connection->host;
  return true;
}

char* Dup(const std::optional<std::string>& text) {
  // Returns null for an absent text; otherwise returns a malloc copy including the terminator, to
  // be released with free.
  if (!text) return nullptr;
  auto* copy = static_cast<char*>(std::malloc(text->size() + 1));
  std::memcpy(copy, text->c_str(), text->size() + 1);
  return copy;
}

// The client's items on the heap, freed when the notifier returned.
struct Items {
  std::vector<TdevCommHistoryItem_t> items;
  explicit Items(const std::vector<Message>& messages) {
    // Each message gives one item of three malloc copies. Only the non-null pointers are recorded,
    // and they replace the previous set. Example: two messages, one with no receiverId, record
    // five pointers.
    std::vector<const void*> pointers;
    for (const Message& m : messages) {
      items.push_back({Dup(m.senderId), Dup(m.receiverId), Dup(m.message)});
      for (const char* p : {items.back().senderId, items.back().receiverId, items.back().message})
        if (p != nullptr) pointers.push_back(p);
    }
    std::lock_guard lock(g_itemsMutex);
    g_lastItems = std::move(pointers);
  }
  ~Items() {
    // The strings are freed when Items goes out of scope, which in the Fire functions is right
    // after the notifier returns.
    for (auto& item : items) {
      std::free(item.senderId);
      std::free(item.receiverId);
      std::free(item.message);
    }
  }
};

}  // namespace

std::string PrefixOf(const void* handle) {
  std::lock_guard lock(S().mu);
  FakeHandle* h = FindHandleLocked(handle);
  // Empty both for a handle with no prefix and for one that is not live.
  return h ? h->prefix : std::string();
}

bool IsReceiveInstalled(const TdevCommBoxEntry_t* entry) {
  std::lock_guard lock(S().mu);
  // Like MemberOf and IsBoxOpen, this answers as for no entry (false or empty) once the entry's
  // connection is no longer live.
  FakeBox* e = FindBoxLocked(Rec(entry));
  return e != nullptr && e->receiveInstalled;
}

std::string MemberOf(const TdevCommBoxEntry_t* entry) {
  std::lock_guard lock(S().mu);
  FakeBox* e = FindBoxLocked(Rec(entry));
  return e != nullptr ? e->memberId : std::string();
}

bool IsBoxOpen(const TdevCommBoxEntry_t* entry) {
  std::lock_guard lock(S().mu);
  FakeBox* e = FindBoxLocked(Rec(entry));
  return e != nullptr && e->open;
}

bool FireKeyPress(const void* handle, int32_t keyCode, std::optional<std::string> text, bool wait) {
  std::string host, deviceId;
  // SlotTarget supplies the host and device id; when it returns false, nothing is run. This is the
  // only Fire function here that lets the caller choose not to wait.
  if (!SlotTarget(handle, kKeyPressSlot, &host, &deviceId)) return false;
  void* h = const_cast<void*>(handle);
  RunNotifier(
      [=] {
        // The lambda holds copies of host, deviceId and text, and the C string is made on the
        // notifier thread, so it lives only for the notifier call. A text with no value passes a
        // null pointer.
        std::unique_ptr<char, decltype(&std::free)> owned(Dup(text), &std::free);
        TdcOnKeyPress(h, host.c_str(), deviceId.c_str(), keyCode, owned.get());
      },
      wait);
  return true;
}

bool FireReadString(const void* handle, std::optional<std::string> text, int32_t prefix) {
  std::string host, deviceId;
  if (!SlotTarget(handle, kStringSlot, &host, &deviceId)) return false;
  void* h = const_cast<void*>(handle);
  RunNotifier(
      [=] {
        std::unique_ptr<char, decltype(&std::free)> owned(Dup(text), &std::free);
        // prefix is passed to the notifier as given and is not compared with the handle's prefix
        // set.
        TdcOnReadString(h, host.c_str(), deviceId.c_str(), owned.get(), prefix);
      },
      true);
  return true;
}

bool FireScanData(const void* handle, std::optional<std::string> data) {
  std::string host, deviceId;
  if (!SlotTarget(handle, kDataSlot, &host, &deviceId)) return false;
  void* h = const_cast<void*>(handle);
  RunNotifier(
      [=] {
        std::unique_ptr<char, decltype(&std::free)> owned(Dup(data), &std::free);
        TdcOnScanData(h, host.c_str(), deviceId.c_str(), owned.get());
      },
      true);
  return true;
}

bool FireSerialData(const void* handle, const std::vector<uint8_t>& bytes, bool nullData) {
  std::string host, deviceId;
  if (!SlotTarget(handle, kDataSlot, &host, &deviceId)) return false;
  void* h = const_cast<void*>(handle);
  RunNotifier(
      [=] {
        // Exactly the given bytes on the heap, so a read past them shows.
        std::unique_ptr<uint8_t[]> owned(new uint8_t[bytes.size() + 1]);
        // An empty vector still allocates one byte, so owned.get() is never null. nullData passes
        // null but keeps the byte count: three bytes give a null pointer with length 3.
        std::copy(bytes.begin(), bytes.end(), owned.get());
        TdcOnSerialData(h, host.c_str(), deviceId.c_str(), nullData ? nullptr : owned.get(),
                        static_cast<int32_t>(bytes.size()));
      },
      true);
  return true;
}

bool FireCommHistory(const TdevCommBoxEntry_t* entry, int32_t code,
                     const std::vector<Message>& items, int32_t sequence, bool nullItems,
                     int32_t count) {
  std::string host;
  if (!BoxTarget(Rec(entry), false, &host)) return false;
  auto* e = const_cast<TdevCommBoxEntry_t*>(entry);
  // A count of 0 or more replaces the item count. Example: three items with count 5 pass 5
  // alongside three items, while count -1 passes 3. nullItems passes a null array with the same
  // count.
  const int32_t n = count >= 0 ? count : static_cast<int32_t>(items.size());
  RunNotifier(
      [=] {
        // The items are built on the notifier thread and freed right after the notifier returns.
        Items owned(items);
        TdcOnCommBoxHistory(e, host.c_str(), code, nullItems ? nullptr : owned.items.data(), n,
                            sequence);
      },
      true);
  return true;
}

bool FireCommSendResult(const TdevCommBoxEntry_t* entry, int32_t code, int32_t count,
                        int32_t sequence) {
  std::string host;
  if (!BoxTarget(Rec(entry), false, &host)) return false;
  auto* e = const_cast<TdevCommBoxEntry_t*>(entry);
  RunNotifier([=] { TdcOnCommBoxSendResult(e, host.c_str(), code, count, sequence); }, true);
  return true;
}

bool FireCommReceive(const TdevCommBoxEntry_t* entry, const Message& message, bool nullMessage) {
  std::string host;
  // Delivering a received message needs the entry's receive notifier installed; history and send
  // results are delivered without it.
  if (!BoxTarget(Rec(entry), true, &host)) return false;
  auto* e = const_cast<TdevCommBoxEntry_t*>(entry);
  RunNotifier(
      [=] {
        Items owned({message});
        TdcOnCommBoxReceive(e, host.c_str(), nullMessage ? nullptr : owned.items.data());
      },
      true);
  return true;
}

std::vector<const void*> LastItemPointers() {
  std::lock_guard lock(g_itemsMutex);
  // Returns a copy, so the pointers can still be compared after their strings are freed.
  return g_lastItems;
}

}  // namespace tilo2::fake
