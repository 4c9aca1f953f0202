// Keyboards, barcode scanners, simple serial devices and message boxes on the
// device service, against the scripted client: connect and disconnect checks
// and results for every kind, connection events, the notifiers, the prefix
// set, serial commands, the message-box requests with their deep copies, and
// destroying a record while one of its notifiers runs.
//
// Addresses (io_test::address): 1904-1919, 1920-1939 (four kinds per typed test) and 1940; the fake
// never opens a socket, the address only names the host.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../io/io_test_support.h"
#include "device/commbox_module.h"
#include "device/conn_listener.h"
#include "device/keyboard_module.h"
#include "device/scanner_serial_module.h"
#include "device/service_notifiers.h"
#include "device/test_hooks.h"
#include "service_fake/fake_peripherals.h"
#include "service_fake/fake_service.h"

namespace peripheral_modules_test {

using namespace tilo2::core;
namespace fake = tilo2::fake;

namespace {

// A single zero-initialised environment handed to every Tdc call in this file, from the test
// thread and from helper threads alike; no test reads or changes its contents.
TdcEnvData_t g_env{};

// Claims address n before returning its text, so every host and target built here reserves its
// number. Tests call it again with the same number later to look up the fake's connection for that
// host, as in fake::ConnectionOf(Host(kBase)).
std::string Host(int n) {
  io_test::claimAddress(n);
  return io_test::address(n);
}

// Builds "PORT:host[id]". For example, Target(1905, "kb1") gives "TCP:" + address(1905) + "[kb1]".
// Passing "TCPS" as port gives the secure form that the connect test checks.
std::string Target(int n, const std::string& id, const char* port = "TCP") {
  return std::string(port) + ":" + Host(n) + "[" + id + "]";
}

template <typename Record>
Record* NewRecord() {
  // Value-initialises with new Record(), so a record starts out as the connect tests expect before
  // its first connect. The caller owns it: either Make queues its destroy, or the test deletes or
  // destroys it itself.
  return new Record();
}

std::optional<std::string> Text(const char* text) {
  // Keeps a null C string apart from an empty one (nullopt versus ""). The deep-copy checks
  // compare both cases, such as a missing receiver and an empty message.
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// What the records' callbacks saw; callbacks run on the fake's threads.
struct Events {
  // One connection callback as seen. The thread id lets the disconnect test check that the event
  // is raised on the thread that called disconnect.
  struct Connection {
    void* record;
    int32_t event;
    std::thread::id thread;
  };
  // One history reply. nullArray records whether the array pointer itself was null, separately
  // from count. pointers keeps the addresses of the strings that were handed in, so Disjoint can
  // prove they were copies.
  struct History {
    void* record;
    int32_t code;
    bool nullArray;
    int32_t count;
    int32_t sequence;
    void* user;
    std::vector<fake::Message> items;
    std::vector<const void*> pointers;
  };
  // One send-result callback. user is kept so a test can check that the pair stored at request
  // time is the one used.
  struct Send {
    int32_t code;
    int32_t count;
    int32_t sequence;
    void* user;
  };

  // Guards every vector below. Callbacks push from the fake's threads while the test thread reads,
  // so each reader must take this lock as well.
  std::mutex mu;
  std::vector<Connection> connections;
  std::vector<std::pair<int32_t, std::string>> keys;
  std::vector<std::pair<std::string, int32_t>> strings;
  std::vector<std::string> scans;
  std::vector<std::vector<uint8_t>> serial;
  std::vector<History> histories;
  std::vector<Send> sends;
  std::vector<fake::Message> received;
  std::vector<const void*> receivedPointers;
  std::vector<void*> records;  // the record of every data callback, in order

  // Filters the connection events of one record and returns a copy taken under the lock. This lets
  // tests compare the list without holding mu.
  std::vector<int32_t> EventsOf(void* record) {
    std::lock_guard lock(mu);
    std::vector<int32_t> out;
    for (const auto& c : connections)
      if (c.record == record) out.push_back(c.event);
    return out;
  }
};

// Fills *out from the three strings and appends each non-null string address to pointers. Null
// strings are skipped, so they can never count as shared with the client.
void Note(std::vector<const void*>* pointers, fake::Message* out, const TdcCommBoxMessage_t& m) {
  *out = {Text(m.senderId), Text(m.receiverId), Text(m.message)};
  for (const char* p : {m.senderId, m.receiverId, m.message})
    if (p != nullptr) pointers->push_back(p);
}

// user is the Events the record's sink was bound with. The thread id is captured so the test can
// tell a synchronous disconnect event from one raised by the fake.
void OnConnection(void* record, int32_t event, void* user) {
  auto* events = static_cast<Events*>(user);
  std::lock_guard lock(events->mu);
  events->connections.push_back({record, event, std::this_thread::get_id()});
}
// Builds a std::string from text, so it depends on the layer passing only non-null texts. The
// keyboard notifier test checks exactly that: a press with a null text must not get here.
void OnKeyPress(void* record, int32_t keyCode, const char* text, void* user) {
  auto* events = static_cast<Events*>(user);
  std::lock_guard lock(events->mu);
  events->keys.emplace_back(keyCode, text);
  events->records.push_back(record);
}
// Same rule as key presses: the text must be non-null. prefix is stored alongside it, so the test
// can check that 2 comes through unchanged for "4711".
void OnString(void* record, const char* text, int32_t prefix, void* user) {
  auto* events = static_cast<Events*>(user);
  std::lock_guard lock(events->mu);
  events->strings.emplace_back(text, prefix);
  events->records.push_back(record);
}
// Appends the scan text and the record, so the order of records across all data callbacks can be
// compared later.
void OnScan(void* record, const char* data, void* user) {
  auto* events = static_cast<Events*>(user);
  std::lock_guard lock(events->mu);
  events->scans.emplace_back(data);
  events->records.push_back(record);
}
// Copies length bytes. A delivery with length 0 becomes an empty vector, which the serial test
// expects as its own entry.
void OnSerial(void* record, const uint8_t* bytes, int32_t length, void* user) {
  auto* events = static_cast<Events*>(user);
  std::lock_guard lock(events->mu);
  events->serial.emplace_back(bytes, bytes + length);
  events->records.push_back(record);
}
// The array is read only when it is non-null, and then count entries are read. A null array is
// noted as nullArray, with count kept as reported.
void OnHistory(void* record, int32_t code, TdcCommBoxMessage_t* messages, int32_t count,
               int32_t sequence, void* user) {
  auto* events = static_cast<Events*>(user);
  std::lock_guard lock(events->mu);
  // The two trailing {} start items and pointers empty. They are filled by Note per message before
  // h is moved into the list.
  Events::History h{record, code, messages == nullptr, count, sequence, user, {}, {}};
  for (int32_t i = 0; messages != nullptr && i < count; ++i) {
    h.items.emplace_back();
    Note(&h.pointers, &h.items.back(), messages[i]);
  }
  events->histories.push_back(std::move(h));
}
// Ignores the record. The send tests check only code, count, sequence and the user pointer.
void OnSend(void*, int32_t code, int32_t count, int32_t sequence, void* user) {
  auto* events = static_cast<Events*>(user);
  std::lock_guard lock(events->mu);
  events->sends.push_back({code, count, sequence, user});
}
// Dereferences message, so a receive that reaches here must carry one. The string addresses are
// kept so Disjoint can compare them with the client's.
void OnReceive(void*, TdcCommBoxMessage_t* message, void* user) {
  auto* events = static_cast<Events*>(user);
  std::lock_guard lock(events->mu);
  events->received.emplace_back();
  Note(&events->receivedPointers, &events->received.back(), *message);
}

// Returns false as soon as any address in a also appears in b. An empty a is always disjoint.
bool Disjoint(const std::vector<const void*>& a, const std::vector<const void*>& b) {
  for (const void* p : a)
    if (std::find(b.begin(), b.end(), p) != b.end()) return false;
  return true;
}

// ---- One traits struct per record kind, for the tests every kind shares -------------

struct KeyboardKind {
  // Offset added to each typed test's base address. The static_assert below limits it to 0 through
  // 3.
  static constexpr int kIndex = 0;
  using Record = TdcKeyboard_t;
  // Device type that the open call must carry. The connect test compares it with the open's first
  // integer.
  static constexpr int32_t kType = kDeviceKeyboard;
  // Names of fake entries that the tests count, fail or hold. kInstall is the notifier install
  // that comes after the open, so its failure also needs a close.
  static constexpr const char* kOpen = "TdevOpenDeviceSync";
  static constexpr const char* kClose = "TdevCloseDeviceSync";
  static constexpr const char* kInstall = "TdevKeyboardSetStringCallback";
  // Wraps the kind's connect so typed tests can call all four kinds alike. Here the only extra
  // argument is the shared environment.
  static int Connect(Record* r, const char* target, int32_t timeout) {
    return TdcConnectKeyboard(&g_env, r, target, timeout);
  }
  static int Disconnect(Record* r) { return TdcDisconnectKeyboard(&g_env, r); }
  static int Destroy(Record* r) { return TdcDestroyKeyboard(r); }
  static void Register(Record* r) { TdcRegisterKeyboard(r); }
  // The handle the registry looks records up by, and that the fake fires events on. It is null
  // whenever the record is not connected.
  static void* Key(Record* r) { return r->device; }
  // Writes a raw handle without connecting. This is used only to make a second record claim a
  // handle address, as if the service had reused it.
  static void SetKey(Record* r, void* h) { r->device = static_cast<decltype(r->device)>(h); }
  // A keyboard counts as installed only when both its key-press and string notifiers are set on
  // the handle.
  static bool Installed(void* h) {
    return fake::IsInstalled(h, fake::kKeyPressSlot) && fake::IsInstalled(h, fake::kStringSlot);
  }
  // A non-null result must be paired with Release, as every test here does.
  static Record* Find(void* h) { return TdcFindKeyboard(h); }
  static void Release(Record* r) { ReleaseKeyboard(r); }
  // Binds every sink of the kind to the test's Events, so all callbacks of all records land in one
  // place.
  static void SetCallbacks(Record* r, Events* e) {
    BindSink(r->events.keyPress, &OnKeyPress, e);
    BindSink(r->events.string, &OnString, e);
    BindSink(r->events.connection, &OnConnection, e);
  }
};

// Scanner traits. The scanner has a single data notifier, shared in slot name with the serial
// kind.
struct ScannerKind {
  static constexpr int kIndex = 1;
  using Record = TdcBarcodeScanner_t;
  static constexpr int32_t kType = kDeviceScanner;
  static constexpr const char* kOpen = "TdevOpenDeviceSync";
  static constexpr const char* kClose = "TdevCloseDeviceSync";
  static constexpr const char* kInstall = "TdevScannerSetDataCallback";
  static int Connect(Record* r, const char* target, int32_t timeout) {
    return TdcConnectBarcodeScanner(&g_env, r, target, timeout);
  }
  static int Disconnect(Record* r) { return TdcDisconnectBarcodeScanner(&g_env, r); }
  static int Destroy(Record* r) { return TdcDestroyBarcodeScanner(r); }
  static void Register(Record* r) { TdcRegisterBarcodeScanner(r); }
  static void* Key(Record* r) { return r->device; }
  static void SetKey(Record* r, void* h) { r->device = static_cast<decltype(r->device)>(h); }
  static bool Installed(void* h) { return fake::IsInstalled(h, fake::kDataSlot); }
  static Record* Find(void* h) { return TdcFindBarcodeScanner(h); }
  static void Release(Record* r) { ReleaseBarcodeScanner(r); }
  static void SetCallbacks(Record* r, Events* e) {
    BindSink(r->events.data, &OnScan, e);
    BindSink(r->events.connection, &OnConnection, e);
  }
};

// Serial traits. The serial kind installs its data callback through its own entry, but the fake
// checks the same data slot.
struct SerialKind {
  static constexpr int kIndex = 2;
  using Record = TdcSimpleSerial_t;
  static constexpr int32_t kType = kDeviceSerial;
  static constexpr const char* kOpen = "TdevOpenDeviceSync";
  static constexpr const char* kClose = "TdevCloseDeviceSync";
  static constexpr const char* kInstall = "TdevSerialSetDataCallback";
  static int Connect(Record* r, const char* target, int32_t timeout) {
    return TdcConnectSimpleSerial(&g_env, r, target, timeout);
  }
  static int Disconnect(Record* r) { return TdcDisconnectSimpleSerial(&g_env, r); }
  static int Destroy(Record* r) { return TdcDestroySimpleSerial(r); }
  static void Register(Record* r) { TdcRegisterSimpleSerial(r); }
  static void* Key(Record* r) { return r->device; }
  static void SetKey(Record* r, void* h) { r->device = static_cast<decltype(r->device)>(h); }
  static bool Installed(void* h) { return fake::IsInstalled(h, fake::kDataSlot); }
  static Record* Find(void* h) { return TdcFindSimpleSerial(h); }
  static void Release(Record* r) { ReleaseSimpleSerial(r); }
  static void SetCallbacks(Record* r, Events* e) {
    BindSink(r->events.data, &OnSerial, e);
    BindSink(r->events.connection, &OnConnection, e);
  }
};

// Message-box traits. The box is opened through its own box entries rather than the device ones.
struct CommBoxKind {
  static constexpr int kIndex = 3;
  using Record = TdcCommBox_t;
  // A negative type makes the connect test skip the type check and instead expect the member id as
  // the open's second text.
  static constexpr int32_t kType = -1;  // not a device
  static constexpr const char* kOpen = "TdevOpenCommBoxSync";
  static constexpr const char* kClose = "TdevCloseCommBoxSync";
  static constexpr const char* kInstall = "TdevCommBoxSetReceiveCallback";
  static int Connect(Record* r, const char* target, int32_t timeout) {
    // Every typed connect uses "member-a", which the open check expects next to the device id.
    return TdcConnectCommBox(&g_env, r, target, "member-a", timeout);
  }
  static int Disconnect(Record* r) { return TdcDisconnectCommBox(&g_env, r); }
  static int Destroy(Record* r) { return TdcDestroyCommBox(r); }
  static void Register(Record* r) { TdcRegisterCommBox(r); }
  // The box's handle lives in commBox, not device, so Key and SetKey differ from the other kinds
  // here.
  static void* Key(Record* r) { return r->commBox; }
  static void SetKey(Record* r, void* h) { r->commBox = static_cast<decltype(r->commBox)>(h); }
  static bool Installed(void* h) {
    // The generic handle is cast back to the box entry type before the fake checks the receive
    // notifier.
    return fake::IsReceiveInstalled(static_cast<TdevCommBoxEntry_t*>(h));
  }
  static Record* Find(void* h) { return TdcFindCommBox(h); }
  static void Release(Record* r) { ReleaseCommBox(r); }
  static void SetCallbacks(Record* r, Events* e) {
    BindSink(r->events.receive, &OnReceive, e);
    BindSink(r->events.connection, &OnConnection, e);
  }
};

// Records made by a test are destroyed before the fake frees its connections.
class PeripheralBase : public ::testing::Test {
 protected:
  // Clears the fake and both failure hooks. Passing 0 turns a hook off, so a count left by an
  // earlier test cannot fail this test's first listener add or copy.
  void SetUp() override {
    fake::Reset();
    FailListenerAdds(0);
    FailCommBoxCopy(0);
  }
  // Destroys the records first, then waits until the fake's threads are idle so no callback is
  // still writing into events_, and only then resets the fake.
  void TearDown() override {
    DestroyAll();
    fake::WaitIdle();
    fake::Reset();
  }

  // Before the fake frees their connections.
  void DestroyAll() {
    // Runs the queued destroys in creation order and clears the list. Tests call this between
    // cases and TearDown calls it again, so the clear keeps a record from being destroyed twice.
    for (auto& destroy : destroys_) destroy();
    destroys_.clear();
  }

  // Registers the record, binds its sinks unless withCallbacks is false, and queues a destroy that
  // must return 0. Every record made here must therefore still be destroyable at teardown. Tests
  // that free a record themselves create it with NewRecord instead.
  template <typename K>
  typename K::Record* Make(bool withCallbacks = true) {
    auto* record = NewRecord<typename K::Record>();
    K::Register(record);
    if (withCallbacks) K::SetCallbacks(record, &events_);
    destroys_.push_back([record] { EXPECT_EQ(K::Destroy(record), 0); });
    return record;
  }

  // One sink shared by every record of a test. Callbacks tell records apart by the record pointer
  // they store.
  Events events_;
  std::vector<std::function<void()>> destroys_;
};

// The typed fixture adds nothing of its own. It exists so the same tests run once for each kind in
// Kinds.
template <typename K>
class PeripheralLifecycle : public PeripheralBase {};

using Kinds = ::testing::Types<KeyboardKind, ScannerKind, SerialKind, CommBoxKind>;
// Instantiates each typed test four times, once per kind, with the kind's traits as TypeParam.
TYPED_TEST_SUITE(PeripheralLifecycle, Kinds);

// Each typed test takes its base address plus the kind's kIndex, the bases
// four apart: a fifth kind would take the next test's first address, which
// only a run of the whole binary notices. Move the bases before adding one.
template <class... K>
constexpr bool IndicesFitTheBases(::testing::Types<K...>*) {
  // Folds over every kind in the list. One index outside 0 through 3 makes the whole expression
  // false.
  return ((K::kIndex >= 0 && K::kIndex < 4) && ...);
}
// The null pointer only carries the type list for deduction; it is never dereferenced.
static_assert(IndicesFitTheBases(static_cast<Kinds*>(nullptr)),
              "the typed tests' address bases hold four kinds");

TYPED_TEST(PeripheralLifecycle, BadArgumentsAndTargetsAreRefusedBeforeAnyConnection) {
  using K = TypeParam;
  // The base is 1920 plus the index, so keyboard uses 1920 and the box 1923. The next test's base
  // starts at 1924.
  constexpr int kBase = 1920 + K::kIndex;
  const std::string host = Host(kBase);
  // One connect attempt: the target, or nullopt for a null pointer, the timeout, and the expected
  // result.
  struct Case {
    std::optional<std::string> target;
    int32_t timeout;
    int expected;
  };
  // The timeouts 999, 300001 and -1 are refused, while the next test accepts 1000, 300000 and -2.
  // A target without an [id], or with a BT or USB port, fails as TDC_ERR_TYPE_INVALID. A missing
  // closing bracket, a space in the id or a missing port gives TDC_ERR_PARAM.
  const Case cases[] = {
      {std::nullopt, -2, TDC_ERR_PARAM},
      {"TCP:" + host + "[dev1]", 999, TDC_ERR_PARAM},
      {"TCP:" + host + "[dev1]", 300001, TDC_ERR_PARAM},
      {"TCP:" + host + "[dev1]", -1, TDC_ERR_PARAM},
      {"TCP:" + host, -2, TDC_ERR_TYPE_INVALID},
      {"TCPS:" + host, 1000, TDC_ERR_TYPE_INVALID},
      {"BT:00:01:02:03:04:05[dev1]", -2, TDC_ERR_TYPE_INVALID},
      {"USB:000102[dev1]", -2, TDC_ERR_TYPE_INVALID},
      {"TCP:" + host + "[dev1", -2, TDC_ERR_PARAM},
      {"TCP:" + host + "[dev 1]", -2, TDC_ERR_PARAM},
      {host + "[dev1]", -2, TDC_ERR_PARAM},
  };
  // A fresh record per case, so each check of mode and key sees a record that no earlier case
  // touched. All of them are destroyed at teardown.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.value_or("<null>") + " / " + std::to_string(c.timeout));
    auto* record = this->template Make<K>();
    EXPECT_EQ(K::Connect(record, c.target ? c.target->c_str() : nullptr, c.timeout), c.expected);
    // A refused connect leaves the mode at TDC_MODE_NEVER_CONNECTED. A connect that fails later
    // leaves TDC_MODE_CLOSED instead, as the next tests show.
    EXPECT_EQ(record->mode, TDC_MODE_NEVER_CONNECTED);
    EXPECT_EQ(K::Key(record), nullptr);
  }
  // None of the refusals reached the service, so all these checks happen before any connection is
  // made.
  EXPECT_EQ(fake::CallCount("TdevConnectSync"), 0);
  EXPECT_EQ(K::Connect(nullptr, ("TCP:" + host + "[dev1]").c_str(), -2), TDC_ERR_PARAM);
  EXPECT_EQ(K::Disconnect(nullptr), TDC_ERR_PARAM);
  EXPECT_EQ(K::Destroy(nullptr), TDC_ERR_PARAM);
}

// Walks the accepted edges: the secure port with the smallest timeout, the plain port with the
// largest, and the -2 timeout.
TYPED_TEST(PeripheralLifecycle, ConnectOpensTheDeviceInstallsItsNotifiersAndListens) {
  using K = TypeParam;
  // The base is 1924 plus the index, so the four kinds take 1924 to 1927.
  constexpr int kBase = 1924 + K::kIndex;
  const std::string host = Host(kBase);
  // The limits of the timeout and both transports are accepted.
  const struct {
    // The port prefix of the target. "TCPS" must come out as TDC_PORT_TCPS and as a leading 1 in
    // the connect's integers.
    const char* port;
    // The timeout, passed through unchanged as the connect's second integer.
    int32_t timeout;
  } cases[] = {{"TCPS", 1000}, {"TCP", 300000}, {"TCP", -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + std::to_string(c.timeout));
    // Records go before the fake is reset, because the fake frees their connections. Each case
    // therefore starts with call counts of zero.
    this->DestroyAll();
    fake::Reset();
    auto* record = this->template Make<K>();
    const std::string target = std::string(c.port) + ":" + host + "[dev1]";
    ASSERT_EQ(K::Connect(record, target.c_str(), c.timeout), 0);
    EXPECT_EQ(record->mode, TDC_MODE_SERVICE);
    EXPECT_EQ(record->portType, std::string(c.port) == "TCPS" ? TDC_PORT_TCPS : TDC_PORT_TCP);
    // The record keeps exactly the connection the fake made for this host.
    EXPECT_EQ(record->connection, fake::ConnectionOf(host));
    ASSERT_NE(K::Key(record), nullptr);
    EXPECT_TRUE(K::Installed(K::Key(record)));

    const auto connects = fake::Calls("TdevConnectSync");
    ASSERT_EQ(connects.size(), 1u);
    // The connect receives the host text only, without port or id. Its integers are {secure flag,
    // timeout}: for example, TCPS with 1000 gives {1, 1000}.
    EXPECT_EQ(connects[0].texts, std::vector<std::string>{host});
    EXPECT_EQ(connects[0].ints,
              (std::vector<int64_t>{std::string(c.port) == "TCPS" ? 1 : 0, c.timeout}));
    // All three connection notifier slots are set on the connection, which is what lets the event
    // test reach every record.
    for (int slot : {0, 1, 2})
      EXPECT_TRUE(fake::IsConnectionNotifierInstalled(record->connection, slot));
    const auto opens = fake::Calls(K::kOpen);
    ASSERT_EQ(opens.size(), 1u);
    // Device kinds open with their type and id, while the box opens with its id and member id.
    if (K::kType >= 0) {
      EXPECT_EQ(opens[0].ints, std::vector<int64_t>{K::kType});
      EXPECT_EQ(opens[0].texts, std::vector<std::string>{"dev1"});
    } else {
      EXPECT_EQ(opens[0].texts, (std::vector<std::string>{"dev1", "member-a"}));
    }

    // The registry finds the record by its handle.
    auto* found = K::Find(K::Key(record));
    EXPECT_EQ(found, record);
    K::Release(found);

    // A second connect is refused without touching the service.
    EXPECT_EQ(K::Connect(record, target.c_str(), -2), TDC_ERR_ILLEGAL);
    EXPECT_EQ(fake::CallCount("TdevConnectSync"), 1);
  }
}

TYPED_TEST(PeripheralLifecycle, EachFailingConnectStepLeavesModeZeroAndNoConnection) {
  using K = TypeParam;
  // The base is 1928 plus the index.
  constexpr int kBase = 1928 + K::kIndex;
  const std::string target = Target(kBase, "dev1");
  // closes and disconnects give how often the close entry and the host release ran while the
  // failed connect rolled back.
  struct Case {
    const char* failing;  // null: the listener cannot be added
    int code;
    int expected;
    int closes;
    int disconnects;
  };
  // Each row fails one step, in connect order. A failed connect undoes nothing. A failed notifier
  // setup or open releases the host once without a close. A failed install or listener add closes
  // the device and then releases the host. The service codes come back translated, for example 8
  // on the open gives TDC_ERR_IN_USE.
  const Case cases[] = {
      {"TdevConnectSync", 4, TDC_ERR_CONNECT, 0, 0},
      {"TdevSetReconnectingCallback", 255, TDC_ERR_FAILURE, 0, 1},
      {"TdevSetDisconnectCallback", 1, TDC_ERR_PARAM, 0, 1},
      {K::kOpen, 8, TDC_ERR_IN_USE, 0, 1},
      {K::kInstall, 255, TDC_ERR_FAILURE, 1, 1},
      {nullptr, 0, TDC_ERR_MEMORY, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing != nullptr ? c.failing : "listener");
    this->DestroyAll();
    fake::Reset();
    auto* record = this->template Make<K>();
    // The listener case has no fake entry to fail, so it uses the hook that makes the next
    // listener add fail.
    if (c.failing != nullptr) {
      fake::SetResult(c.failing, c.code);
    } else {
      FailListenerAdds(1);
    }
    EXPECT_EQ(K::Connect(record, target.c_str(), -2), c.expected);
    // A connect that failed after the arguments were accepted leaves TDC_MODE_CLOSED, not
    // TDC_MODE_NEVER_CONNECTED, and clears both the connection and the handle.
    EXPECT_EQ(record->mode, TDC_MODE_CLOSED);
    EXPECT_EQ(record->connection, nullptr);
    EXPECT_EQ(K::Key(record), nullptr);
    EXPECT_EQ(fake::CallCount(K::kClose), c.closes);
    EXPECT_EQ(fake::CallCount("TdevDisconnectIfUnused"), c.disconnects);
    // Let go of (without its disconnected notifier the client keeps the object).
    EXPECT_EQ(fake::ConnectionOf(Host(kBase)), nullptr);
    // No connection event is raised for a connect that never completed.
    EXPECT_TRUE(this->events_.EventsOf(record).empty());
  }

  // Another device of the host keeps the connection through a failed connect.
  this->DestroyAll();
  fake::Reset();
  auto* first = this->template Make<K>();
  auto* second = this->template Make<K>();
  ASSERT_EQ(K::Connect(first, target.c_str(), -2), 0);
  // From here every open returns 8. The first record is already open, so only the second connect
  // is affected.
  fake::SetResult(K::kOpen, 8);
  EXPECT_EQ(K::Connect(second, Target(kBase, "dev2").c_str(), -2), TDC_ERR_IN_USE);
  EXPECT_EQ(second->mode, TDC_MODE_CLOSED);
  // The host release done by the rollback leaves a connection that another record still uses, so
  // the first record stays in TDC_MODE_SERVICE.
  EXPECT_TRUE(fake::IsLive(first->connection));
  EXPECT_EQ(first->mode, TDC_MODE_SERVICE);
}

TYPED_TEST(PeripheralLifecycle, DisconnectClosesReportsEventTwoAndTranslatesFailures) {
  using K = TypeParam;
  // The base is 1932 plus the index.
  constexpr int kBase = 1932 + K::kIndex;
  const std::string target = Target(kBase, "dev1");
  auto* record = this->template Make<K>();
  // A record that was never connected refuses disconnect with TDC_ERR_ILLEGAL before any call is
  // made.
  EXPECT_EQ(K::Disconnect(record), TDC_ERR_ILLEGAL);

  ASSERT_EQ(K::Connect(record, target.c_str(), -2), 0);
  void* handle = K::Key(record);
  TdevConnection_t* connection = record->connection;

  // A failed close leaves the record connected and raises nothing.
  fake::PushResult(K::kClose, 11);
  EXPECT_EQ(K::Disconnect(record), TDC_ERR_DISCONNECT);
  EXPECT_EQ(record->mode, TDC_MODE_SERVICE);
  EXPECT_EQ(K::Key(record), handle);
  EXPECT_TRUE(this->events_.EventsOf(record).empty());

  // The retry closes the device. This was the host's only record, so the connection is released,
  // and one TDC_EVENT_DISCONNECTED is raised on this thread, not on a fake thread.
  EXPECT_EQ(K::Disconnect(record), 0);
  EXPECT_EQ(record->mode, TDC_MODE_CLOSED);
  EXPECT_EQ(record->connection, nullptr);
  EXPECT_EQ(K::Key(record), nullptr);
  EXPECT_FALSE(fake::IsLive(connection));
  {
    std::lock_guard lock(this->events_.mu);
    ASSERT_EQ(this->events_.connections.size(), 1u);
    EXPECT_EQ(this->events_.connections[0].event, TDC_EVENT_DISCONNECTED);
    EXPECT_EQ(this->events_.connections[0].thread, std::this_thread::get_id());
  }
  // Once closed, a further disconnect is refused like one on a record that was never connected.
  EXPECT_EQ(K::Disconnect(record), TDC_ERR_ILLEGAL);

  // When the host connection cannot be let go the device is still closed,
  // the failure is returned and no event is raised.
  ASSERT_EQ(K::Connect(record, target.c_str(), -2), 0);
  // The device close succeeds, but the host release returns 4, reported as TDC_ERR_CONNECT. The
  // record is closed anyway, and the event count stays at one.
  fake::PushResult("TdevDisconnectIfUnused", 4);
  EXPECT_EQ(K::Disconnect(record), TDC_ERR_CONNECT);
  EXPECT_EQ(record->mode, TDC_MODE_CLOSED);
  EXPECT_EQ(K::Key(record), nullptr);
  EXPECT_EQ(record->connection, nullptr);
  EXPECT_EQ(this->events_.EventsOf(record).size(), 1u);
  EXPECT_EQ(K::Disconnect(record), TDC_ERR_ILLEGAL);
  // No listener is left: the connection's later loss reaches nobody.
  TdevConnection_t* left = fake::ConnectionOf(Host(kBase));
  ASSERT_NE(left, nullptr);
  EXPECT_TRUE(fake::FireDisconnected(left));
  EXPECT_EQ(this->events_.EventsOf(record).size(), 1u);
}

// A disconnect's close frees the handle, and the next device opened may get
// its address. From the close on, the record being disconnected no longer
// claims that address: events for a new handle there reach the new record
// (the registry would find the older record first), never the old one.
TYPED_TEST(PeripheralLifecycle, ADisconnectingRecordLetsGoOfItsHandleAtTheClose) {
  using K = TypeParam;
  constexpr int kBase = 12348 + K::kIndex;  // 127.0.48.60-63 (no socket: the fake's host text)
  // The base above comes from the file's own comment. This test needs only one host, and the
  // record on it holds the handle being watched.
  auto* record = this->template Make<K>();
  ASSERT_EQ(K::Connect(record, Target(kBase, "dev1").c_str(), -2), 0);
  void* handle = K::Key(record);
  ASSERT_NE(handle, nullptr);

  // The disconnect stops after the close, while it lets go of the host.
  fake::Hold("TdevDisconnectIfUnused");
  std::thread disconnect([record] { EXPECT_EQ(K::Disconnect(record), 0); });
  // Waits until the disconnect really sits inside the release before the registry is queried.
  ASSERT_TRUE(fake::WaitBlocked("TdevDisconnectIfUnused"));
  // The registry has already dropped the closed handle, even though the disconnect has not
  // returned.
  EXPECT_EQ(K::Find(handle), nullptr) << "the closed handle finds no record";
  // A record connected meanwhile whose handle came at the same address.
  auto* next = this->template Make<K>();
  // A new, never-connected record claims the same handle address, as a device opened meanwhile
  // might. Find must return it rather than the record being disconnected.
  K::SetKey(next, handle);
  auto* found = K::Find(handle);
  EXPECT_EQ(found, next);
  if (found != nullptr) K::Release(found);
  // Clears the borrowed handle again, so the destroy at teardown sees a record that was never
  // connected.
  K::SetKey(next, nullptr);

  // Lets the release finish. The disconnect still returns 0 and leaves the old record closed with
  // no handle.
  fake::ReleaseHold("TdevDisconnectIfUnused");
  disconnect.join();
  EXPECT_EQ(record->mode, TDC_MODE_CLOSED);
  EXPECT_EQ(K::Key(record), nullptr);
}

TYPED_TEST(PeripheralLifecycle, ConnectionEventsReachEveryRecordOfTheHostInOrder) {
  using K = TypeParam;
  // The base is 1936 plus the index.
  constexpr int kBase = 1936 + K::kIndex;
  auto* first = this->template Make<K>();
  auto* second = this->template Make<K>();
  ASSERT_EQ(K::Connect(first, Target(kBase, "dev1").c_str(), -2), 0);
  ASSERT_EQ(K::Connect(second, Target(kBase, "dev2").c_str(), -2), 0);
  // Both records name the same host and share one connection, so each fired event must reach both
  // of them.
  ASSERT_EQ(first->connection, second->connection);
  TdevConnection_t* connection = first->connection;

  // Event codes 0, 1 and 2 come from the reconnecting, reconnected and disconnected fires. Each
  // code goes first to the record that connected first.
  EXPECT_TRUE(fake::FireReconnecting(connection));
  EXPECT_TRUE(fake::FireReconnected(connection));
  // A reconnect keeps the record in TDC_MODE_SERVICE. Only the final loss changes the mode.
  EXPECT_EQ(first->mode, TDC_MODE_SERVICE);
  EXPECT_TRUE(fake::FireDisconnected(connection));
  {
    std::lock_guard lock(this->events_.mu);
    std::vector<std::pair<void*, int32_t>> seen;
    for (const auto& c : this->events_.connections) seen.emplace_back(c.record, c.event);
    // The event codes in fire order, with both records in connect order for each code.
    const std::vector<std::pair<void*, int32_t>> expected = {{first, 0},  {second, 0}, {first, 1},
                                                             {second, 1}, {first, 2},  {second, 2}};
    EXPECT_EQ(seen, expected);
  }
  // After the loss, each record is in TDC_MODE_LINK_ENDED with its handle and connection cleared,
  // so disconnect is refused as TDC_ERR_ILLEGAL.
  for (auto* record : {first, second}) {
    EXPECT_EQ(record->mode, TDC_MODE_LINK_ENDED);
    EXPECT_EQ(record->connection, nullptr);
    EXPECT_EQ(K::Key(record), nullptr);
    EXPECT_EQ(K::Disconnect(record), TDC_ERR_ILLEGAL);
  }
  EXPECT_FALSE(fake::IsLive(connection));
  // The record connects again on a new connection.
  EXPECT_EQ(K::Connect(first, Target(kBase, "dev1").c_str(), -2), 0);
  EXPECT_EQ(first->mode, TDC_MODE_SERVICE);
}

// ---- Kind-specific behaviour ----------------------------------------------------------

class Peripherals : public PeripheralBase {};

TEST_F(Peripherals, KeyboardNotifiersDeliverOnlyTextsToAFoundRecordWithACallback) {
  auto* keyboard = Make<KeyboardKind>();
  // Registered and connected, but with no sinks bound, so events fired on its handle must be
  // dropped.
  auto* silent = Make<KeyboardKind>(false);
  ASSERT_EQ(TdcConnectKeyboard(&g_env, keyboard, Target(1905, "kb1").c_str(), -2), 0);
  ASSERT_EQ(TdcConnectKeyboard(&g_env, silent, Target(1905, "kb2").c_str(), -2), 0);

  // Only key presses and strings that carry text reach the sinks. The null-text fires below must
  // leave no entry.
  EXPECT_TRUE(fake::FireKeyPress(keyboard->device, 65, "A"));
  EXPECT_TRUE(fake::FireKeyPress(keyboard->device, 66, std::nullopt));
  EXPECT_TRUE(fake::FireReadString(keyboard->device, "4711", 2));
  EXPECT_TRUE(fake::FireReadString(keyboard->device, std::nullopt, 3));
  // A record without callbacks, and a handle no record has.
  EXPECT_TRUE(fake::FireKeyPress(silent->device, 67, "C"));
  EXPECT_TRUE(fake::FireReadString(silent->device, "x", 1));
  // The address of a local int is a handle no record has. Calling the notifiers directly with it
  // must deliver nothing.
  int unknown = 0;
  TdcOnKeyPress(&unknown, "host", "kb9", 68, "D");
  TdcOnReadString(&unknown, "host", "kb9", "y", 1);

  // Exactly one key and one string arrive, and both carry the keyboard with callbacks as their
  // record.
  std::lock_guard lock(events_.mu);
  EXPECT_EQ(events_.keys, (std::vector<std::pair<int32_t, std::string>>{{65, "A"}}));
  EXPECT_EQ(events_.strings, (std::vector<std::pair<std::string, int32_t>>{{"4711", 2}}));
  EXPECT_EQ(events_.records, (std::vector<void*>{keyboard, keyboard}));
}

TEST_F(Peripherals, ScanAndSerialDataAreDeliveredUnlessTheirPointerIsNull) {
  auto* scanner = Make<ScannerKind>();
  auto* serial = Make<SerialKind>();
  ASSERT_EQ(TdcConnectBarcodeScanner(&g_env, scanner, Target(1906, "scan1").c_str(), -2), 0);
  ASSERT_EQ(TdcConnectSimpleSerial(&g_env, serial, Target(1906, "ser1").c_str(), -2), 0);

  // A scan with text is delivered, while a null scan is dropped.
  EXPECT_TRUE(fake::FireScanData(scanner->device, "4006381333931"));
  EXPECT_TRUE(fake::FireScanData(scanner->device, std::nullopt));
  EXPECT_TRUE(fake::FireSerialData(serial->device, {0x02, 0x00, 0xff}));
  // An empty byte list is still delivered as an empty entry. The call with the trailing true is
  // the only serial fire missing from the expected list.
  EXPECT_TRUE(fake::FireSerialData(serial->device, {}));
  EXPECT_TRUE(fake::FireSerialData(serial->device, {0x10}, true));
  // Each module looks only in its own registry.
  TdcOnScanData(serial->device, "host", "ser1", "not a scan");
  TdcOnSerialData(scanner->device, "host", "scan1", reinterpret_cast<const uint8_t*>("x"), 1);

  std::lock_guard lock(events_.mu);
  EXPECT_EQ(events_.scans, std::vector<std::string>{"4006381333931"});
  EXPECT_EQ(events_.serial, (std::vector<std::vector<uint8_t>>{{0x02, 0x00, 0xff}, {}}));
  // Data records in order: the scan, then the two serial deliveries.
  EXPECT_EQ(events_.records, (std::vector<void*>{scanner, serial, serial}));
}

TEST_F(Peripherals, UnregisteredRecordsAreNotFoundAndGetNoData) {
  auto* first = Make<ScannerKind>();
  auto* second = Make<ScannerKind>();
  ASSERT_EQ(TdcConnectBarcodeScanner(&g_env, first, Target(1907, "scan1").c_str(), -2), 0);
  ASSERT_EQ(TdcConnectBarcodeScanner(&g_env, second, Target(1907, "scan2").c_str(), -2), 0);
  // Lookup of a null handle finds nothing.
  EXPECT_EQ(TdcFindBarcodeScanner(nullptr), nullptr);
  auto* found = TdcFindBarcodeScanner(second->device);
  EXPECT_EQ(found, second);
  ReleaseBarcodeScanner(found);

  // Unregistering drops the record from lookup while it stays connected, so the "lost" scan
  // reaches no sink.
  TdcUnregisterBarcodeScanner(first);
  EXPECT_EQ(TdcFindBarcodeScanner(first->device), nullptr);
  EXPECT_TRUE(fake::FireScanData(first->device, "lost"));
  // Registering again restores delivery on the same open handle, with no reconnect needed.
  TdcRegisterBarcodeScanner(first);
  EXPECT_TRUE(fake::FireScanData(first->device, "found"));
  std::lock_guard lock(events_.mu);
  EXPECT_EQ(events_.scans, std::vector<std::string>{"found"});
}

TEST_F(Peripherals, PrefixIsSetOnTheServiceAndReadBackAsDistinctBytesInFirstSeenOrder) {
  auto* keyboard = Make<KeyboardKind>();
  const uint8_t* bytes = nullptr;
  int32_t length = -1;
  // The list holds repeats and a zero byte, to show that the service receives it unchanged and
  // that the read-back prunes it.
  const uint8_t codes[] = {'B', 'A', 'B', 0, 'C', 'A'};

  // Argument checks come first. A null record, or a null out pointer for the bytes, is refused as
  // TDC_ERR_PARAM.
  EXPECT_EQ(TdcSetPrefix(&g_env, nullptr, codes, 6), TDC_ERR_PARAM);
  EXPECT_EQ(TdcGetPrefix(nullptr, &bytes, &length), TDC_ERR_PARAM);
  EXPECT_EQ(TdcGetPrefix(keyboard, nullptr, &length), TDC_ERR_PARAM);
  // Not connected.
  EXPECT_EQ(TdcSetPrefix(&g_env, keyboard, codes, 6), TDC_ERR_FAILURE);
  EXPECT_EQ(TdcGetPrefix(keyboard, &bytes, &length), TDC_ERR_FAILURE);
  EXPECT_EQ(fake::CallCount("TdevKeyboardSetPrefix"), 0);

  ASSERT_EQ(TdcConnectKeyboard(&g_env, keyboard, Target(1908, "kb1").c_str(), -2), 0);
  // Even when connected, a null length pointer is refused before any read.
  EXPECT_EQ(TdcGetPrefix(keyboard, &bytes, nullptr), TDC_ERR_PARAM);
  // A fresh connection has an empty prefix, so length is 0.
  EXPECT_EQ(TdcGetPrefix(keyboard, &bytes, &length), 0);
  EXPECT_EQ(length, 0);

  // The set passes all six bytes, with repeats and the zero, to the client on the keyboard's
  // handle.
  EXPECT_EQ(TdcSetPrefix(&g_env, keyboard, codes, 6), 0);
  const auto sets = fake::Calls("TdevKeyboardSetPrefix");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].target, keyboard->device);
  EXPECT_EQ(sets[0].bytes, std::vector<uint8_t>(codes, codes + 6));
  // The read keeps each non-zero byte the first time it appears. B, A, B, 0, C, A becomes "BAC"
  // with length 3, and a zero byte follows the three.
  EXPECT_EQ(TdcGetPrefix(keyboard, &bytes, &length), 0);
  ASSERT_EQ(length, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "BAC");
  EXPECT_EQ(bytes[3], 0);

  // The service's failures come back translated.
  fake::PushResult("TdevKeyboardSetPrefix", 2);
  EXPECT_EQ(TdcSetPrefix(&g_env, keyboard, codes, 1), TDC_ERR_PROCESSING);
  fake::PushResult("KeyboardGetPrefix", 255);
  EXPECT_EQ(TdcGetPrefix(keyboard, &bytes, &length), TDC_ERR_FAILURE);
  // An empty set clears it.
  EXPECT_EQ(TdcSetPrefix(&g_env, keyboard, nullptr, 0), 0);
  EXPECT_EQ(TdcGetPrefix(keyboard, &bytes, &length), 0);
  EXPECT_EQ(length, 0);
}

TEST_F(Peripherals, SerialCommandNeedsAConnectionAndBytes) {
  auto* serial = Make<SerialKind>();
  const uint8_t command[] = {0x1b, 0x40, 0x00};
  // A null record fails as TDC_ERR_PARAM, and a record that is not connected fails as
  // TDC_ERR_ILLEGAL.
  EXPECT_EQ(TdcSendSerialCommand(&g_env, nullptr, command, 3), TDC_ERR_PARAM);
  EXPECT_EQ(TdcSendSerialCommand(&g_env, serial, command, 3), TDC_ERR_ILLEGAL);

  ASSERT_EQ(TdcConnectSimpleSerial(&g_env, serial, Target(1909, "ser1").c_str(), -2), 0);
  // Null bytes are refused before the client is called.
  EXPECT_EQ(TdcSendSerialCommand(&g_env, serial, nullptr, 3), TDC_ERR_PARAM);
  EXPECT_EQ(fake::CallCount("TdevSerialSendCommand"), 0);
  // The command goes to the serial handle verbatim, trailing zero included.
  EXPECT_EQ(TdcSendSerialCommand(&g_env, serial, command, 3), 0);
  const auto sends = fake::Calls("TdevSerialSendCommand");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].target, serial->device);
  EXPECT_EQ(sends[0].bytes, std::vector<uint8_t>(command, command + 3));
  // Code 4 comes back as TDC_ERR_CONNECT. That call still counts as a client call.
  fake::PushResult("TdevSerialSendCommand", 4);
  EXPECT_EQ(TdcSendSerialCommand(&g_env, serial, command, 3), TDC_ERR_CONNECT);

  // After the connection was lost: 5, and nothing reaches the client.
  EXPECT_TRUE(fake::FireDisconnected(serial->connection));
  EXPECT_EQ(TdcSendSerialCommand(&g_env, serial, command, 3), TDC_ERR_ILLEGAL);
  EXPECT_EQ(fake::CallCount("TdevSerialSendCommand"), 2);
}

TEST_F(Peripherals, DevicesOfOnePrinterShareItsConnectionUntilTheLastLeaves) {
  auto* scanner = Make<ScannerKind>();
  auto* serial = Make<SerialKind>();
  auto* keyboard = Make<KeyboardKind>();
  auto* box = Make<CommBoxKind>();
  // All four kinds name one host, so they share one connection, and the fake holds exactly one
  // live connection.
  ASSERT_EQ(TdcConnectBarcodeScanner(&g_env, scanner, Target(1910, "scan1").c_str(), -2), 0);
  ASSERT_EQ(TdcConnectSimpleSerial(&g_env, serial, Target(1910, "ser1").c_str(), -2), 0);
  ASSERT_EQ(TdcConnectKeyboard(&g_env, keyboard, Target(1910, "kb1").c_str(), -2), 0);
  ASSERT_EQ(TdcConnectCommBox(&g_env, box, Target(1910, "box1").c_str(), "m1", -2), 0);
  TdevConnection_t* connection = scanner->connection;
  for (TdevConnection_t* c : {serial->connection, keyboard->connection, box->connection})
    EXPECT_EQ(c, connection);
  EXPECT_EQ(fake::LiveConnections(), 1);

  // Three records leave, but the box still uses the connection, so it stays live and the box still
  // receives.
  EXPECT_EQ(TdcDisconnectBarcodeScanner(&g_env, scanner), 0);
  EXPECT_EQ(TdcDisconnectKeyboard(&g_env, keyboard), 0);
  EXPECT_EQ(TdcDisconnectSimpleSerial(&g_env, serial), 0);
  // The open box alone keeps the connection.
  ASSERT_TRUE(fake::IsLive(connection));
  EXPECT_EQ(box->mode, TDC_MODE_SERVICE);
  EXPECT_TRUE(fake::FireCommReceive(box->commBox, {"m2", "m1", "hello"}));
  // The last record leaving releases the connection.
  EXPECT_EQ(TdcDisconnectCommBox(&g_env, box), 0);
  EXPECT_FALSE(fake::IsLive(connection));
  // Each record gets exactly one disconnected event, raised by its own disconnect.
  for (void* record : std::vector<void*>{scanner, serial, keyboard, box})
    EXPECT_EQ(events_.EventsOf(record), std::vector<int32_t>{TDC_EVENT_DISCONNECTED});
  std::lock_guard lock(events_.mu);
  EXPECT_EQ(events_.received.size(), 1u);
}

// A record left holding its handle in a mode no backend serves answers
// TDC_ERR_FAILURE to every operation, and none of them reaches the client.
TEST_F(Peripherals, AHandleInAModeWithoutABackendFailsWithoutReachingTheClient) {
  auto* keyboard = Make<KeyboardKind>();
  auto* scanner = Make<ScannerKind>();
  auto* serial = Make<SerialKind>();
  auto* box = Make<CommBoxKind>();
  ASSERT_EQ(TdcConnectKeyboard(&g_env, keyboard, Target(1940, "kb1").c_str(), -2), 0);
  ASSERT_EQ(TdcConnectBarcodeScanner(&g_env, scanner, Target(1940, "scan1").c_str(), -2), 0);
  ASSERT_EQ(TdcConnectSimpleSerial(&g_env, serial, Target(1940, "ser1").c_str(), -2), 0);
  ASSERT_EQ(TdcConnectCommBox(&g_env, box, Target(1940, "box1").c_str(), "m1", -2), 0);

  const uint8_t codes[] = {'A'};
  const uint8_t* bytes = nullptr;
  int32_t length = -1;
  int32_t sequence = -1;
  for (const int32_t mode : {TDC_MODE_CLOSED, TDC_MODE_DIRECT, TDC_MODE_NEVER_CONNECTED}) {
    SCOPED_TRACE(mode);
    // Forces every record into a mode that no backend serves while the handles stay set. This
    // covers closed, direct and never-connected records alike.
    keyboard->mode = scanner->mode = serial->mode = box->mode = mode;
    EXPECT_EQ(TdcSetPrefix(&g_env, keyboard, codes, 1), TDC_ERR_FAILURE);
    EXPECT_EQ(TdcGetPrefix(keyboard, &bytes, &length), TDC_ERR_FAILURE);
    EXPECT_EQ(TdcSendSerialCommand(&g_env, serial, codes, 1), TDC_ERR_FAILURE);
    EXPECT_EQ(TdcGetCommHistory(&g_env, box, &sequence, &OnHistory, &events_), TDC_ERR_FAILURE);
    EXPECT_EQ(TdcSendCommBoxMessage(&g_env, box, "m2", "hi", &sequence, &OnSend, &events_),
              TDC_ERR_FAILURE);
    EXPECT_EQ(TdcDisconnectKeyboard(&g_env, keyboard), TDC_ERR_FAILURE);
    EXPECT_EQ(TdcDisconnectBarcodeScanner(&g_env, scanner), TDC_ERR_FAILURE);
    EXPECT_EQ(TdcDisconnectSimpleSerial(&g_env, serial), TDC_ERR_FAILURE);
    EXPECT_EQ(TdcDisconnectCommBox(&g_env, box), TDC_ERR_FAILURE);
  }
  for (const char* entry : {"TdevKeyboardSetPrefix", "KeyboardGetPrefix", "TdevSerialSendCommand",
                            "TdevGetCommHistory", "TdevSendCommBoxMessage", "TdevCloseDeviceSync",
                            "TdevCloseCommBoxSync", "TdevDisconnectIfUnused"}) {
    EXPECT_EQ(fake::CallCount(entry), 0) << entry;
  }
  // The sequence is untouched, so no history or send request was ever stored.
  EXPECT_EQ(sequence, -1);
  for (void* record : std::vector<void*>{keyboard, scanner, serial, box})
    EXPECT_TRUE(events_.EventsOf(record).empty());

  // Back in mode 2 the same handles work again.
  keyboard->mode = scanner->mode = serial->mode = box->mode = TDC_MODE_SERVICE;
  EXPECT_EQ(TdcSendSerialCommand(&g_env, serial, codes, 1), 0);
  EXPECT_EQ(TdcDisconnectKeyboard(&g_env, keyboard), 0);
  EXPECT_EQ(TdcDisconnectBarcodeScanner(&g_env, scanner), 0);
  EXPECT_EQ(TdcDisconnectSimpleSerial(&g_env, serial), 0);
  EXPECT_EQ(TdcDisconnectCommBox(&g_env, box), 0);
}

// ---- Message boxes -----------------------------------------------------------------------

class CommBox : public PeripheralBase {
 protected:
  // Uses EXPECT rather than ASSERT because it returns a value. The fake must record "member-a" as
  // the box's member.
  TdcCommBox_t* Connected(int n) {
    auto* box = Make<CommBoxKind>();
    EXPECT_EQ(TdcConnectCommBox(&g_env, box, Target(n, "box1").c_str(), "member-a", -2), 0);
    EXPECT_EQ(fake::MemberOf(box->commBox), "member-a");
    return box;
  }
  // A second sink, so a test can tell a reply sent to an earlier pair from one sent to the latest
  // pair.
  Events other_;
};

TEST_F(CommBox, HistoryRequestChecksStoreThePairOnlyForAValidRequest) {
  auto* box = Make<CommBoxKind>();
  int32_t sequence = -1;
  // A null box fails as TDC_ERR_PARAM, and a box that is not connected as TDC_ERR_ILLEGAL.
  EXPECT_EQ(TdcGetCommHistory(&g_env, nullptr, &sequence, &OnHistory, &events_), TDC_ERR_PARAM);
  EXPECT_EQ(TdcGetCommHistory(&g_env, box, &sequence, &OnHistory, &events_), TDC_ERR_ILLEGAL);
  ASSERT_EQ(TdcConnectCommBox(&g_env, box, Target(1911, "box1").c_str(), "member-a", -2), 0);

  // Each row nulls exactly one of the sequence pointer, the callback and the user pointer. All
  // three are refused before anything is stored.
  const struct {
    bool sequence, callback, user;
  } nulls[] = {{true, false, false}, {false, true, false}, {false, false, true}};
  for (const auto& n : nulls) {
    EXPECT_EQ(TdcGetCommHistory(&g_env, box, n.sequence ? nullptr : &sequence,
                                n.callback ? nullptr : &OnHistory, n.user ? nullptr : &events_),
              TDC_ERR_PARAM);
  }
  // A refused request stores no history pair and never reaches the client.
  EXPECT_FALSE(box->onHistory);
  EXPECT_EQ(fake::CallCount("TdevGetCommHistory"), 0);
  // No pair stored: a reply reaches nobody.
  EXPECT_TRUE(fake::FireCommHistory(box->commBox, 0, {}, 1));

  // A request the client refuses forgets its pair; its late reply is dropped.
  fake::PushResult("TdevGetCommHistory", 2);
  EXPECT_EQ(TdcGetCommHistory(&g_env, box, &sequence, &OnHistory, &events_), TDC_ERR_PROCESSING);
  EXPECT_EQ(sequence, -1);
  EXPECT_FALSE(box->onHistory);
  // The late reply with sequence 2 finds no pair, so histories stays empty.
  EXPECT_TRUE(fake::FireCommHistory(box->commBox, 0, {}, 2));
  std::lock_guard lock(events_.mu);
  EXPECT_TRUE(events_.histories.empty());
}

TEST_F(CommBox, EveryHistoryReplyGoesToTheLatestPairWithItsOwnSequence) {
  auto* box = Connected(1912);
  int32_t first = 0;
  int32_t second = 0;
  // The second request replaces the pair of the first, so other_ must never hear back.
  ASSERT_EQ(TdcGetCommHistory(&g_env, box, &first, &OnHistory, &other_), 0);
  ASSERT_EQ(TdcGetCommHistory(&g_env, box, &second, &OnHistory, &events_), 0);
  // Each request gets its own sequence, and both reach the client.
  EXPECT_NE(first, second);
  EXPECT_EQ(fake::CallCount("TdevGetCommHistory"), 2);

  // A reply for the first request still goes to the latest pair, carrying the first request's
  // sequence.
  EXPECT_TRUE(fake::FireCommHistory(box->commBox, 0, {{"m2", "member-a", "one"}}, first));
  // Count 0 and a null array both give a null array and count 0; the code is translated.
  EXPECT_TRUE(fake::FireCommHistory(box->commBox, 6, {}, second));
  EXPECT_TRUE(fake::FireCommHistory(box->commBox, 0, {}, second, true, 3));
  {
    std::lock_guard lock(other_.mu);
    // The replaced pair's sink gets nothing, even for the reply to its own request.
    EXPECT_TRUE(other_.histories.empty());
  }
  std::lock_guard lock(events_.mu);
  ASSERT_EQ(events_.histories.size(), 3u);
  EXPECT_EQ(events_.histories[0].sequence, first);
  EXPECT_EQ(events_.histories[0].count, 1);
  EXPECT_EQ(events_.histories[0].record, box);
  EXPECT_EQ(events_.histories[1].sequence, second);
  EXPECT_EQ(events_.histories[1].code, TDC_CB_NOT_FOUND);
  for (size_t i : {1u, 2u}) {
    EXPECT_TRUE(events_.histories[i].nullArray);
    EXPECT_EQ(events_.histories[i].count, 0);
  }
}

TEST_F(CommBox, HistoryEntriesArriveAsDeepCopiesWithTheirMissingStrings) {
  auto* box = Connected(1913);
  int32_t sequence = 0;
  ASSERT_EQ(TdcGetCommHistory(&g_env, box, &sequence, &OnHistory, &events_), 0);
  // A null sender, a null receiver and an empty message test that the copies keep null and ""
  // apart.
  const std::vector<fake::Message> items = {
      {"m2", "member-a", "first"}, {std::nullopt, "member-a", "second"}, {"m3", std::nullopt, ""}};
  EXPECT_TRUE(fake::FireCommHistory(box->commBox, 0, items, sequence));

  std::lock_guard lock(events_.mu);
  ASSERT_EQ(events_.histories.size(), 1u);
  const auto& h = events_.histories[0];
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.sequence, sequence);
  // Every entry arrives, and each field, null or not, matches its source.
  ASSERT_EQ(h.items.size(), 3u);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(h.items[i].senderId, items[i].senderId);
    EXPECT_EQ(h.items[i].receiverId, items[i].receiverId);
    EXPECT_EQ(h.items[i].message, items[i].message);
  }
  // The strings handed up are the layer's, not the client's.
  EXPECT_TRUE(Disjoint(h.pointers, fake::LastItemPointers()));
}

// FailCommBoxCopy(1) fails the first string copy. The request still completes with TDC_CB_FAILURE,
// a null array, count 0 and its own sequence.
TEST_F(CommBox, AHistoryThatCannotBeCopiedStillCompletesItsRequestAsAFailure) {
  auto* box = Connected(1914);
  int32_t sequence = 0;
  ASSERT_EQ(TdcGetCommHistory(&g_env, box, &sequence, &OnHistory, &events_), 0);
  FailCommBoxCopy(1);
  EXPECT_TRUE(fake::FireCommHistory(box->commBox, 0, {{"m2", "member-a", "x"}}, sequence));
  std::lock_guard lock(events_.mu);
  ASSERT_EQ(events_.histories.size(), 1u);
  EXPECT_EQ(events_.histories[0].code, TDC_CB_FAILURE);
  EXPECT_TRUE(events_.histories[0].nullArray);
  EXPECT_EQ(events_.histories[0].count, 0);
  EXPECT_EQ(events_.histories[0].sequence, sequence);
}

TEST_F(CommBox, SendNeedsAMemberIdAndForgetsThePairOfAFailedRequest) {
  auto* box = Make<CommBoxKind>();
  int32_t sequence = -1;
  // A box that is not connected refuses a send as TDC_ERR_ILLEGAL.
  EXPECT_EQ(TdcSendCommBoxMessage(&g_env, box, "m2", "hi", &sequence, &OnSend, &events_),
            TDC_ERR_ILLEGAL);
  ASSERT_EQ(TdcConnectCommBox(&g_env, box, Target(1915, "box1").c_str(), "member-a", -2), 0);
  // A null receiver or a null user is refused before the client is called, and no pair is stored.
  EXPECT_EQ(TdcSendCommBoxMessage(&g_env, box, nullptr, "hi", &sequence, &OnSend, &events_),
            TDC_ERR_PARAM);
  EXPECT_EQ(TdcSendCommBoxMessage(&g_env, box, "m2", "hi", &sequence, &OnSend, nullptr),
            TDC_ERR_PARAM);
  EXPECT_FALSE(box->onSendResult);
  EXPECT_EQ(fake::CallCount("TdevSendCommBoxMessage"), 0);
  // The message itself is the client's to judge.
  EXPECT_EQ(TdcSendCommBoxMessage(&g_env, box, "m2", nullptr, &sequence, &OnSend, &events_),
            TDC_ERR_PARAM);
  EXPECT_FALSE(box->onSendResult);
  // A client failure of 4 comes back as TDC_ERR_CONNECT. The pair is dropped, so the reply with
  // sequence 7 reaches nobody.
  fake::PushResult("TdevSendCommBoxMessage", 4);
  EXPECT_EQ(TdcSendCommBoxMessage(&g_env, box, "m2", "hi", &sequence, &OnSend, &events_),
            TDC_ERR_CONNECT);
  EXPECT_FALSE(box->onSendResult);
  EXPECT_EQ(sequence, -1);
  EXPECT_TRUE(fake::FireCommSendResult(box->commBox, 0, 1, 7));
  {
    std::lock_guard lock(events_.mu);
    EXPECT_TRUE(events_.sends.empty());
  }

  // An empty receiver is accepted, where null is not. The client gets "" and the text unchanged.
  ASSERT_EQ(TdcSendCommBoxMessage(&g_env, box, "", "to all", &sequence, &OnSend, &events_), 0);
  const auto calls = fake::Calls("TdevSendCommBoxMessage");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls.back().texts, (std::vector<std::string>{"", "to all"}));
  // The pair stays after a reply: the second reply, with code 6 and the next sequence, is also
  // delivered, as TDC_CB_NOT_FOUND.
  EXPECT_TRUE(fake::FireCommSendResult(box->commBox, 0, 3, sequence));
  EXPECT_TRUE(fake::FireCommSendResult(box->commBox, 6, 0, sequence + 1));
  std::lock_guard lock(events_.mu);
  ASSERT_EQ(events_.sends.size(), 2u);
  EXPECT_EQ(events_.sends[0].code, 0);
  EXPECT_EQ(events_.sends[0].count, 3);
  EXPECT_EQ(events_.sends[0].sequence, sequence);
  EXPECT_EQ(events_.sends[0].user, &events_);
  EXPECT_EQ(events_.sends[1].code, TDC_CB_NOT_FOUND);
  EXPECT_EQ(events_.sends[1].sequence, sequence + 1);
}

TEST_F(CommBox, ReceivedMessagesArriveAsCopiesOnlyWithAMessageAndACallback) {
  auto* box = Connected(1916);
  // A receive with a null sender is still delivered, as a copy with a null sender.
  EXPECT_TRUE(fake::FireCommReceive(box->commBox, {std::nullopt, "member-a", "hello"}));
  // The client's strings of that call, alive while the callback saw its copies.
  const std::vector<const void*> clientPointers = fake::LastItemPointers();
  // The receive with the trailing true, and the one whose copy fails, add nothing. Only "hello" is
  // received.
  EXPECT_TRUE(fake::FireCommReceive(box->commBox, {"m2", "member-a", "x"}, true));
  FailCommBoxCopy(1);
  EXPECT_TRUE(fake::FireCommReceive(box->commBox, {"m2", "member-a", "lost"}));
  {
    std::lock_guard lock(events_.mu);
    ASSERT_EQ(events_.received.size(), 1u);
    EXPECT_EQ(events_.received[0].senderId, std::nullopt);
    EXPECT_EQ(events_.received[0].receiverId, "member-a");
    EXPECT_EQ(events_.received[0].message, "hello");
  }
  // Without a receive callback nothing is delivered.
  box->events.receive = nullptr;
  EXPECT_TRUE(fake::FireCommReceive(box->commBox, {"m2", "member-a", "unseen"}));
  std::lock_guard lock(events_.mu);
  EXPECT_EQ(events_.received.size(), 1u);
  EXPECT_TRUE(Disjoint(events_.receivedPointers, clientPointers));
}

TEST(CommBoxMessages, CopiesAreDeepAndAFailedCopyLeavesNothingBehind) {
  char sender[] = "m1";
  char text[] = "hello";
  // Two messages with nulls in different fields. The failure counts below count only non-null
  // strings.
  const TdcCommBoxMessage_t source[] = {{sender, nullptr, text}, {nullptr, sender, nullptr}};
  CommBoxMessages one;
  EXPECT_EQ(TdcCopyCommBoxMessage(nullptr, &one), TDC_ERR_PARAM);
  EXPECT_EQ(TdcCopyCommBoxMessage(source, nullptr), TDC_ERR_PARAM);

  // The single copy takes only the first element. Its sender is a new string equal to "m1", and
  // the null receiver stays null.
  ASSERT_EQ(TdcCopyCommBoxMessage(source, &one), 0);
  ASSERT_EQ(one.Count(), 1);
  EXPECT_STREQ(one.Data()->senderId, "m1");
  EXPECT_NE(one.Data()->senderId, sender);
  EXPECT_EQ(one.Data()->receiverId, nullptr);
  EXPECT_STREQ(one.Data()->message, "hello");

  // The second string fails: the first is freed again (a leak would show),
  // and so is the copy the destination held.
  FailCommBoxCopy(2);
  EXPECT_EQ(TdcCopyCommBoxMessage(source, &one), TDC_ERR_MEMORY);
  EXPECT_TRUE(one.Empty());
  EXPECT_EQ(one.Data(), nullptr);
  EXPECT_EQ(one.Count(), 0);
  // The third string overall fails: the first message's copies go too.
  FailCommBoxCopy(3);
  EXPECT_TRUE(TdcCopyCommBoxMessages(source, 2).Empty());
  FailCommBoxCopy(0);

  // A null source, a zero count or a negative count each give an empty result.
  EXPECT_TRUE(TdcCopyCommBoxMessages(nullptr, 2).Empty());
  EXPECT_TRUE(TdcCopyCommBoxMessages(source, 0).Empty());
  EXPECT_TRUE(TdcCopyCommBoxMessages(source, -1).Empty());
  CommBoxMessages copies = TdcCopyCommBoxMessages(source, 2);
  ASSERT_FALSE(copies.Empty());
  ASSERT_EQ(copies.Count(), 2);
  EXPECT_STREQ(copies.Data()[0].senderId, "m1");
  EXPECT_STREQ(copies.Data()[1].receiverId, "m1");
  EXPECT_EQ(copies.Data()[1].message, nullptr);
  // Moved, the new owner has them and frees them once.
  const TdcCommBoxMessage_t* array = copies.Data();
  // A move hands the array over unchanged and leaves the source empty. Moving it back keeps the
  // count, so the array is freed once, by its last owner.
  CommBoxMessages moved = std::move(copies);
  EXPECT_TRUE(copies.Empty());
  EXPECT_EQ(moved.Data(), array);
  copies = std::move(moved);
  EXPECT_EQ(copies.Data(), array);
  EXPECT_EQ(copies.Count(), 2);
}

// ---- Destroying a record while its notifier runs -------------------------------------------

// A key-press callback that stays inside until the test lets it go, then
// reads the record it was given.
struct Gate {
  // Guards the flags below. The callback thread and the test thread each wait on cv for the
  // other's flag.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  bool destroyed = false;
  void* seenUser = nullptr;
};

// Signals that it has entered, then blocks until the test releases it, and afterwards reads the
// record. seenUser becomes the gate only if the record's key-press sink is still bound at that
// moment.
void OnGatedKey(void* record, int32_t, const char*, void* user) {
  auto* gate = static_cast<Gate*>(user);
  std::unique_lock lock(gate->mu);
  gate->entered = true;
  gate->cv.notify_all();
  gate->cv.wait(lock, [&] { return gate->released; });
  // Still the record's own memory: the destroy waits for this call.
  gate->seenUser = static_cast<TdcKeyboard_t*>(record)->events.keyPress ? gate : nullptr;
}

TEST_F(Peripherals, DestroyOrUnregisterWaitsForAKeyPressStillBeingDelivered) {
  // The first run destroys the record. The second tears it down by hand: disconnect, remove the
  // listener, unregister, delete.
  for (const bool ownerFrees : {false, true}) {
    SCOPED_TRACE(ownerFrees ? "unregister, then the owner frees" : "destroy");
    // Records here come from NewRecord, not Make, so each run resets the fake itself.
    fake::Reset();
    Gate gate;
    auto* keyboard = NewRecord<TdcKeyboard_t>();
    TdcRegisterKeyboard(keyboard);
    BindSink(keyboard->events.keyPress, &OnGatedKey, &gate);
    ASSERT_EQ(TdcConnectKeyboard(&g_env, keyboard, Target(1917, "kb1").c_str(), -2), 0);

    // With false the fire returns while the callback is still blocked. Otherwise this thread,
    // which later releases the gate, would never get that far.
    ASSERT_TRUE(fake::FireKeyPress(keyboard->device, 13, "\r", false));
    {
      std::unique_lock lock(gate.mu);
      // Waits up to 10 seconds for the callback to be inside before the teardown starts.
      ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered; }));
    }
    // The teardown runs on its own thread, since it must block until the callback returns.
    std::thread destroyer([&] {
      TdcDisconnectKeyboard(&g_env, keyboard);
      if (ownerFrees) {
        TdcRemoveConnectionListener(keyboard);
        TdcUnregisterKeyboard(keyboard);
        delete keyboard;
      } else {
        EXPECT_EQ(TdcDestroyKeyboard(keyboard), 0);
      }
      std::lock_guard lock(gate.mu);
      gate.destroyed = true;
      gate.cv.notify_all();
    });
    {
      // A destroy that did not wait would finish here while the callback is inside.
      std::unique_lock lock(gate.mu);
      EXPECT_FALSE(
          gate.cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return gate.destroyed; }));
      // Only after the 300 ms in which the teardown must not finish is the callback let go.
      gate.released = true;
      gate.cv.notify_all();
    }
    destroyer.join();
    // Waits for the fake's threads, so the callback has written seenUser before it is checked.
    EXPECT_TRUE(fake::WaitIdle());
    EXPECT_EQ(gate.seenUser, &gate);
  }
}

// The link drops while the connect is still installing the notifiers: the
// connect fails instead of keeping a handle the connection takes with it.
TEST_F(Peripherals, ALinkLostDuringTheConnectFailsItWithoutKeepingTheHandle) {
  auto* keyboard = Make<KeyboardKind>();
  const std::string target = Target(1904, "kb1");
  // Blocks the connect at its string notifier install, after the handle exists.
  fake::Hold("TdevKeyboardSetStringCallback");
  int connected = -1;
  std::thread connector(
      [&] { connected = TdcConnectKeyboard(&g_env, keyboard, target.c_str(), -2); });
  ASSERT_TRUE(fake::WaitBlocked("TdevKeyboardSetStringCallback"));
  TdevConnection_t* connection = fake::ConnectionOf(Host(1904));
  ASSERT_NE(connection, nullptr);
  // The link drops while the connect is held. After the release, the connect must notice the loss.
  EXPECT_TRUE(fake::FireDisconnected(connection));
  fake::ReleaseHold("TdevKeyboardSetStringCallback");
  connector.join();
  // The connect fails as TDC_ERR_CONNECT, clears the handle and the connection, and leaves the
  // connection released.
  EXPECT_EQ(connected, TDC_ERR_CONNECT);
  EXPECT_EQ(keyboard->mode, TDC_MODE_CLOSED);
  EXPECT_EQ(keyboard->device, nullptr);
  EXPECT_EQ(keyboard->connection, nullptr);
  EXPECT_FALSE(fake::IsLive(connection));
  // The record is closed, so disconnect is refused, and a fresh connect on the same target
  // succeeds.
  EXPECT_EQ(TdcDisconnectKeyboard(&g_env, keyboard), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcConnectKeyboard(&g_env, keyboard, target.c_str(), -2), 0);
}

// A close frees the client's handle, so a disconnect waits for an operation
// that is still using it on another thread.
TEST_F(Peripherals, DisconnectWaitsForAPrefixReadStillUsingTheHandle) {
  auto* keyboard = Make<KeyboardKind>();
  ASSERT_EQ(TdcConnectKeyboard(&g_env, keyboard, Target(1919, "kb1").c_str(), -2), 0);
  // Holds the prefix read inside the client while it still uses the handle.
  fake::Hold("KeyboardGetPrefix");
  int read = -1;
  std::thread reader([&] {
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    read = TdcGetPrefix(keyboard, &bytes, &length);
  });
  ASSERT_TRUE(fake::WaitBlocked("KeyboardGetPrefix"));
  int disconnected = -1;
  std::thread closer([&] { disconnected = TdcDisconnectKeyboard(&g_env, keyboard); });
  // A disconnect that did not wait would close the handle under the read.
  EXPECT_FALSE(fake::WaitForCalls("TdevCloseDeviceSync", 1, std::chrono::milliseconds(300)));
  fake::ReleaseHold("KeyboardGetPrefix");
  reader.join();
  closer.join();
  EXPECT_EQ(read, 0);
  EXPECT_EQ(disconnected, 0);
  // The call log orders the read before the close, and both calls return 0.
  const auto names = fake::CallNames();
  const auto get = std::find(names.begin(), names.end(), "KeyboardGetPrefix");
  const auto close = std::find(names.begin(), names.end(), "TdevCloseDeviceSync");
  EXPECT_LT(get, close);
}

// A record destroyed from inside its own callback is freed once the callback returned.
TEST_F(Peripherals, ARecordDestroyedFromItsOwnCallbackIsFreedAfterIt) {
  // The callback destroys its own record, then writes only through user, which points at a local
  // and not at the record.
  struct Self {
    static void OnScan(void* record, const char*, void* user) {
      EXPECT_EQ(TdcDestroyBarcodeScanner(static_cast<TdcBarcodeScanner_t*>(record)), 0);
      *static_cast<bool*>(user) = true;
    }
  };
  bool called = false;
  auto* scanner = NewRecord<TdcBarcodeScanner_t>();
  TdcRegisterBarcodeScanner(scanner);
  BindSink(scanner->events.data, &Self::OnScan, &called);
  ASSERT_EQ(TdcConnectBarcodeScanner(&g_env, scanner, Target(1918, "scan1").c_str(), -2), 0);
  // Copied before the fire, because the record is freed once the callback returns, and scanner
  // must not be read after that.
  TdevDeviceHandle_t* handle = scanner->device;
  EXPECT_TRUE(fake::FireScanData(handle, "123"));
  EXPECT_TRUE(called);
  // Gone from the registry: a later scan on the still open handle reaches nobody.
  called = false;
  // The handle is still open in the fake, but no registered record holds it, so called stays
  // false.
  EXPECT_TRUE(fake::FireScanData(handle, "456"));
  EXPECT_FALSE(called);
}

}  // namespace

}  // namespace peripheral_modules_test
