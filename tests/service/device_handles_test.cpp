// Device handles and message boxes on a host connection: the open and close
// bytes per device kind, replies that arrive twice, the sinks that reach a
// handle's slots, the slot setters' ranges, keyboard prefixes, and the
// lifetime of shared records.

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "../support/time_margin.h"
#include "foundation/lock_guard.h"
#include "host_test_support.h"
#include "service/received_messages.h"

namespace host_test {
namespace device_handles_test {
namespace {

using service_emulator::Device;
using service_emulator::ReplyOverride;

class DeviceHandles : public HostTest {};

TEST_F(DeviceHandles, OpenAndCloseCarryTheirBytesForEveryKind) {
  auto& e = service(1000);
  struct Case {
    int32_t type;
    const char* id;
    const char* word;
  } cases[] = {
      {kDevicePrinter, "p<1>", "type_printer"}, {kDeviceHybridPrinter, "h1", "type_hybrid_printer"},
      {kDeviceDisplay, "d1", "type_display"},   {kDeviceKeyboard, "k1", "type_keyboard"},
      {kDeviceScanner, "s1", "type_scanner"},   {kDeviceSerial, "r1", "type_simple_serial"},
  };
  for (const auto& k : cases) e.setDevice(k.id, Device{k.word, 0, 0, ""});
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.word);
    e.clearLog();
    void* handle = nullptr;
    ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, k.id, k.type, &handle), 0);
    auto ref = RefHandle(handle);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->type, static_cast<uint32_t>(k.type));
    EXPECT_EQ(ref->deviceId, k.id);
    const std::string id = k.type == kDevicePrinter ? "p&lt;1&gt;" : k.id;
    EXPECT_EQ(receivedRaw(e, "open_device"),
              std::vector<std::string>{withNul("<open_device><device_id>" + id +
                                               "</device_id><data><buffer>false</buffer><type>" +
                                               k.word + "</type></data></open_device>")});
    if (k.type <= kDeviceHybridPrinter) {
      EXPECT_NE(static_cast<TdevPrinterHandle_t*>(handle)->document, nullptr);
      EXPECT_EQ(ServiceMonitorInterval(static_cast<TdevPrinterHandle_t*>(handle)), 3000);
    }
    EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0);
    EXPECT_EQ(receivedRaw(e, "close_device"),
              std::vector<std::string>{
                  withNul("<close_device><device_id>" + id + "</device_id></close_device>")});
    EXPECT_EQ(RefHandle(handle), nullptr);
  }
  EXPECT_EQ(CountBusyRecords(c), 0);
}

// Silence is what the host did after a request went out. A waiter that gives
// up while the reply is being read marks the host after it spoke: that host is
// not silent. Only a request after which nothing came marks it, until the
// host speaks again.
TEST_F(DeviceHandles, AHostHeardAfterTheRequestWentOutIsNeverSilent) {
  auto& e = service(1013);
  e.setDevice("p1", Device{"type_printer", 0, 0, ""});
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  // The request went out; its reply was read before its waiter gave up.
  const uint64_t sent = HeardMark(c);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "p1", kDevicePrinter, &handle), 0);
  MarkUnanswered(c, sent);
  EXPECT_FALSE(HostSilent(c)) << "the host spoke after the request";
  // Nothing came after this one: silent, until anything arrives.
  MarkUnanswered(c, HeardMark(c));
  EXPECT_TRUE(HostSilent(c));
  ASSERT_TRUE(e.sendMessage(e.newestClient(), "<admin_info><code>OK</code></admin_info>"));
  EXPECT_TRUE(Eventually([&] { return !HostSilent(c); }));
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0);
  EXPECT_EQ(receivedRaw(e, "close_device").size(), 1u) << "a host that speaks is waited for";
}

TEST_F(DeviceHandles, RequestsNeedAConnectedHost) {
  TdevConnection_t* c = nullptr;
  ASSERT_EQ(TdevCreateConnection(&c), 0);
  adopt(c);
  void* handle = nullptr;
  EXPECT_EQ(TdevOpenDevice(c, "p1", kDevicePrinter), 4);
  EXPECT_EQ(TdevOpenDevice(c, "p1", kDeviceTypeCount), 1);
  EXPECT_EQ(TdevOpenDevice(c, nullptr, 0), 1);
  EXPECT_EQ(TdevOpenDeviceSync(nullptr, c, "p1", kDevicePrinter, &handle), 4);
  EXPECT_EQ(TdevCloseDevice(c, &handle), 4);
  TdevCommBoxEntry_t* box = nullptr;
  EXPECT_EQ(TdevOpenCommBoxSync(nullptr, c, "b", "m", &box), 4);
  EXPECT_EQ(CountBusyRecords(c), 0);
}

TEST_F(DeviceHandles, RepeatedRepliesNeverTouchASettledHandle) {
  auto& e = service(1001);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  ReplyOverride twice;
  twice.duplicate = true;
  e.overrideNextReply("open_device", twice);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);
  ASSERT_TRUE(waitForSent(e, "open_device", 2, 10s));
  // A failed repeat of the open must not close the open handle either.
  ASSERT_TRUE(e.sendMessage(0,
                            "<open_device><device_id>local_printer</device_id><data><code>"
                            "DEVICE_OPEN_ERROR</code></data></open_device>"));
  ASSERT_TRUE(e.sendMessage(0,
                            "<close_device><device_id>local_printer</device_id><data><code>OK"
                            "</code></data></close_device>"));
  // A message after them shows they were read.
  ASSERT_TRUE(e.sendMessage(0,
                            "<admin_info><data><admin_name>marker</admin_name></data>"
                            "</admin_info>"));
  ASSERT_TRUE(Eventually([&] {
    std::string name;
    ConnectionAdminInfo(c, &name, nullptr);
    return name == "marker";
  }));
  uint32_t type = 99;
  int32_t state = -1;
  EXPECT_NE(TdevFindDriverHandle(c, "local_printer", &type, &state), nullptr);
  EXPECT_EQ(state, kHandleOpen);
  EXPECT_EQ(type, static_cast<uint32_t>(kDevicePrinter));

  e.overrideNextReply("close_device", twice);
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0);
  EXPECT_EQ(RefHandle(handle), nullptr);
}

struct JobResult {
  std::string host, deviceId, jobId;
  int32_t success, result;
  uint32_t status;
  int32_t battery;
};
Records<JobResult> g_jobs;

void OnJob(TdevPrinterHandle_t*, const char* host, const char* deviceId, int32_t success,
           int32_t result, uint32_t status, int32_t battery, const char* jobId) {
  g_jobs.add({host, deviceId, jobId, success, result, status, battery});
}

TEST_F(DeviceHandles, JobResultsReachTheirPrinterSlotMasked) {
  auto& e = service(1002);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);
  auto* printer = static_cast<TdevPrinterHandle_t*>(handle);
  g_jobs.clear();
  ASSERT_EQ(SetPrinterJobResultSlot(printer, &OnJob), 0);
  auto result = [](const char* attributes, const char* device, int dataId) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "<device_data><sequence>7</sequence><device_id>%s</device_id><data_id>%d"
                  "</data_id><data><type>onxmlresult</type><response %s/><printjobid>J1"
                  "</printjobid></data></device_data>",
                  device, dataId, attributes);
    return std::string(text);
  };
  ASSERT_TRUE(
      e.sendMessage(0, result("success=\"true\" code=\"\" status=\"0xFFFFFFFF\" battery=\"3\"",
                              "local_printer", 41)));
  ASSERT_TRUE(e.sendMessage(0, result("success=\"false\" status=\"8\"", "local_printer", 42)));
  // Another device's result reaches nobody.
  ASSERT_TRUE(e.sendMessage(0, result("success=\"true\"", "elsewhere", 43)));
  ASSERT_TRUE(Eventually([&] { return g_jobs.size() == 2; }));
  const auto jobs = g_jobs.all();
  EXPECT_EQ(jobs[0].host, host());
  EXPECT_EQ(jobs[0].deviceId, "local_printer");
  EXPECT_EQ(jobs[0].jobId, "J1");
  EXPECT_EQ(jobs[0].success, 1);
  EXPECT_EQ(jobs[0].result, 0);
  EXPECT_EQ(jobs[0].status, 0x810F6F6Fu);
  EXPECT_EQ(jobs[0].battery, 3);
  EXPECT_EQ(jobs[1].success, 0);
  EXPECT_EQ(jobs[1].result, 255) << "a failure without a code";
  EXPECT_EQ(jobs[1].status, 8u);
  // The stored status is the last one; a battery of 0 keeps the one before.
  EXPECT_EQ(TdevGetPrinterStatus(printer), 8u);
  EXPECT_EQ(GetBatteryLevel(printer), 3);
  EXPECT_EQ(GetReceivedId(c), 42);
}

struct BoxMessage {
  std::string sender, receiver, message;
};
Records<BoxMessage> g_boxMessages;

void OnBoxReceive(TdevCommBoxEntry_t*, const char*, const TdevCommHistoryItem_t* item) {
  g_boxMessages.add({item->senderId, item->receiverId, item->message});
}

TEST_F(DeviceHandles, MessageBoxReceivesMessagesForItsBoxId) {
  auto& e = service(1003);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  TdevCommBoxEntry_t* box = nullptr;
  ASSERT_EQ(TdevOpenCommBoxSync(nullptr, c, "b1", "me", &box), 0);
  g_boxMessages.clear();
  {
    LockGuard guard(box->callbackLock);
    box->receive = &OnBoxReceive;
  }
  auto message = [](const char* boxId, const char* text) {
    return std::string(
               "<commbox_data><sequence>0</sequence><data_id>9</data_id><data><type>"
               "onreceive</type><box_id>") +
           boxId +
           "</box_id><data><sender_id>you</sender_id><receiver_id>me</receiver_id>"
           "<message>" +
           text + "</message></data></data></commbox_data>";
  };
  ASSERT_TRUE(e.sendMessage(0, message("other", "not mine")));
  ASSERT_TRUE(e.sendMessage(0, message("b1", "a &lt; b")));
  ASSERT_TRUE(Eventually([&] { return g_boxMessages.size() == 1; }));
  const auto messages = g_boxMessages.all();
  EXPECT_EQ(messages[0].sender, "you");
  EXPECT_EQ(messages[0].receiver, "me");
  EXPECT_EQ(messages[0].message, "a < b");
}

TEST_F(DeviceHandles, KeyboardPrefixSetKeepsDistinctNonzeroBytes) {
  TdevKeyboardHandle_t keyboard;
  struct Step {
    std::vector<uint8_t> add;
    std::string expected;
  } steps[] = {
      {{'a', 'b', 'a'}, "ab"},
      {{'b', 0, 'c'}, "abc"},
      {{}, "abc"},
  };
  for (const auto& s : steps) {
    const uint8_t none = 'z';
    const uint8_t* bytes = s.add.empty() ? &none : s.add.data();
    EXPECT_EQ(TdevKeyboardAddPrefix(&keyboard, bytes, static_cast<int32_t>(s.add.size())), 0);
    EXPECT_EQ(std::string(keyboard.prefix), s.expected);
  }
  // Never beyond its 99 values.
  std::vector<uint8_t> all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  EXPECT_EQ(TdevKeyboardAddPrefix(&keyboard, all.data(), static_cast<int32_t>(all.size())), 0);
  EXPECT_EQ(std::strlen(keyboard.prefix), 99u);
  EXPECT_EQ(TdevKeyboardAddPrefix(nullptr, all.data(), 1), 1);
  EXPECT_EQ(TdevKeyboardAddPrefix(&keyboard, nullptr, 1), 1);
  EXPECT_EQ(TdevKeyboardClearPrefix(&keyboard), 0);
  EXPECT_EQ(std::string(keyboard.prefix), "");
}

// A one-shot close refused by a busy send lock leaves the handle open and
// counted: the host is not disconnected under it, and a later close ends it.
// A waited close (a disconnect's) waits for the lock within the reply bound:
// a sender that lets go in time lets the close out; one that holds it past
// the bound has the handle or box let go here all the same, with the close
// owed to the service before the next open of the id.
TEST_F(DeviceHandles, CloseRefusedByABusySendLockLetsGoOnlyWhenWaitedFor) {
  auto& e = service(1031);
  constexpr int32_t kBoundMs = 600;
  SetReplyBounds(kBoundMs, 0);
  e.setDevice("p1", Device{"type_printer", 0, 0, ""});
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "p1", kDevicePrinter, &handle), 0);
  TdevCommBoxEntry_t* box = nullptr;
  ASSERT_EQ(TdevOpenCommBoxSync(nullptr, c, "b1", "me", &box), 0);
  ASSERT_EQ(CountBusyRecords(c), 2);

  {
    SendLockHolder busy(c);
    EXPECT_EQ(TdevCloseDevice(c, handle), 2);  // busy: nothing was sent
    uint32_t type = 0;
    int32_t state = -1;
    EXPECT_EQ(TdevFindDriverHandle(c, "p1", &type, &state).get(), handle);
    EXPECT_EQ(state, kHandleOpen);
    EXPECT_EQ(TdevHasOpenDriverHandle(c), 1);
    EXPECT_EQ(CountBusyRecords(c), 2);
    // The user leaves, but the open records keep the host connected.
    EXPECT_EQ(TdevDisconnectIfUnused(nullptr, c), 0);
    EXPECT_EQ(TdevIsConnected(c), 1);
  }
  EXPECT_TRUE(receivedRaw(e, "close_device").empty());

  // Held past the bound: the first is let go at the bound, without sending;
  // the host is silent from then on, so the second lets go at once.
  {
    SendLockHolder busy(c);
    struct Case {
      const char* what;
      std::function<int()> close;
      bool waits;
    } cases[] = {
        {"device", [&] { return TdevCloseDeviceSync(nullptr, c, handle); }, true},
        {"box", [&] { return TdevCloseCommBoxSync(nullptr, c, box); }, false},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(k.close(), 0);
      if (k.waits) {
        EXPECT_GE(io_test::msSince(start), kBoundMs - 100);
        EXPECT_LT(io_test::msSince(start), kBoundMs + test_support::MarginMs(1000));
      } else {
        EXPECT_LT(io_test::msSince(start), 500);
      }
      EXPECT_EQ(PendingWaiters(), 0);
    }
    EXPECT_TRUE(HostSilent(c));
    EXPECT_EQ(RefHandle(handle), nullptr);
    EXPECT_EQ(TdevFindDriverHandle(c, "p1"), nullptr);
    EXPECT_EQ(TdevCommBoxListFindById(c, "b1"), nullptr);
    EXPECT_EQ(CountBusyRecords(c), 0);
  }
  // The closes owed go out on their own once the lock is free (the owed-close
  // sender), before the next opens, whose replies are then theirs.
  EXPECT_TRUE(io_test::Eventually([&] {
    return receivedRaw(e, "close_device").size() == 1 &&
           receivedRaw(e, "close_commbox").size() == 1;
  }));
  EXPECT_TRUE(io_test::Eventually([&] { return e.openDevices("C1").empty(); }));
  EXPECT_TRUE(io_test::Eventually([&] { return e.openBoxes("C1").empty(); }));

  handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "p1", kDevicePrinter, &handle), 0);
  box = nullptr;
  ASSERT_EQ(TdevOpenCommBoxSync(nullptr, c, "b1", "me", &box), 0);
  EXPECT_EQ(receivedRaw(e, "close_device").size(), 1u);
  EXPECT_EQ(receivedRaw(e, "close_commbox").size(), 1u);

  // Let go in time: the waited closes go out as soon as the lock is free.
  {
    auto busy = std::make_unique<SendLockHolder>(c);
    std::thread release([&] {
      EXPECT_TRUE(Eventually([&] { return PendingWaiters() == 1; }));
      busy->release();
    });
    EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0);
    release.join();
  }
  EXPECT_EQ(receivedRaw(e, "close_device").size(), 2u);
  EXPECT_EQ(RefHandle(handle), nullptr);
  EXPECT_EQ(TdevCloseCommBoxSync(nullptr, c, box), 0);
  EXPECT_EQ(CountBusyRecords(c), 0);
  EXPECT_TRUE(e.openDevices("C1").empty());
  EXPECT_TRUE(e.openBoxes("C1").empty());
}

TEST_F(DeviceHandles, DestroyedRecordsAreUnreachable) {
  auto& e = service(1004);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);
  TdevCommBoxEntry_t* box = nullptr;
  ASSERT_EQ(TdevOpenCommBoxSync(nullptr, c, "b1", "m1", &box), 0);
  // A holder keeps the memory; destruction only makes the records unreachable.
  auto keepConnection = RefConnection(c);
  auto keepHandle = RefHandle(handle);
  ASSERT_EQ(TdevDestroyConnection(c), 0);
  EXPECT_EQ(RefConnection(c), nullptr);
  EXPECT_EQ(RefHandle(handle), nullptr);
  EXPECT_EQ(RefCommBoxEntry(box), nullptr);
  EXPECT_EQ(TdevFindConnection(host()), nullptr);
  EXPECT_EQ(TdevIsConnected(c), 0);
  EXPECT_EQ(TdevSetMonitorInterval(static_cast<TdevPrinterHandle_t*>(handle), 500), 1);
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 1);
  EXPECT_EQ(TdevDisconnectIfUnused(nullptr, c), 0);
  EXPECT_EQ(TdevDestroyConnection(c), 1);
  EXPECT_EQ(keepHandle->deviceId, "local_printer");
  keepHandle.reset();
  keepConnection.reset();
  EXPECT_TRUE(e.waitForConnected(0, 10s)) << "the channel closed";
}

TEST_F(DeviceHandles, ConnectOpenDropAndDestroyInLoopsLeaveNothingRunning) {
  auto& e = service(1005);
  SetHttpPorts(host(), e.httpPort(), e.httpsPort());
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    TdevConnection_t* c = nullptr;
    ASSERT_EQ(TdevConnectSync(nullptr, host(), round % 2, &c, 10000), 0);
    recordSlots(c);
    // A device of its own per round: the service may still hold the last
    // round's session for a while.
    char printer[16];
    std::snprintf(printer, sizeof printer, "p%d", round);
    e.setDevice(printer, Device{});
    void* handle = nullptr;
    ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, printer, kDevicePrinter, &handle), 0);
    // Its status monitor asks over HTTP while the link drops and the
    // connection goes.
    auto* monitored = static_cast<TdevPrinterHandle_t*>(handle);
    ASSERT_EQ(TdevSetMonitorInterval(monitored, 20), 0);
    ASSERT_EQ(TdevStartMonitor(monitored), 0);
    // Opens racing the drop, from another thread.
    std::thread opener([&] {
      for (int i = 0; i < 5; ++i) {
        void* h = nullptr;
        char id[16];
        std::snprintf(id, sizeof id, "x%d", i);
        TdevOpenDeviceSync(nullptr, c, id, kDeviceScanner, &h);
      }
    });
    // The first round lets its monitor reach the service before the drop, so
    // a loaded machine cannot end every round before any request went out.
    if (round == 0) {
      EXPECT_TRUE(e.waitForHttpRequests(1, 10s));
    }
    ASSERT_TRUE(e.resetClient(0));
    opener.join();
    if (round % 3 == 0) {
      ASSERT_TRUE(Eventually([&] { return TdevIsConnected(c) == 1; }));
    }
    EXPECT_EQ(TdevDestroyConnection(c), 0);
    EXPECT_EQ(RefHandle(handle), nullptr);
  }
  EXPECT_GT(e.httpRequests().size(), 0u) << "the monitors were asking";
  SetHttpPorts(nullptr, 0, 0);
}

void AnyEvent(TdevPrinterHandle_t*, const char*, const char*) {}
void AnyNotifier(TdevConnection_t*, const char*) {}

// An event setter takes only its own range, so a bad index can never land in
// a neighbouring slot of another type; a null record wins over the index.
TEST(SlotSetters, RefuseIndicesOutsideTheirRangeAndStoreNothing) {
  TdevPrinterHandle_t handle;
  using Set = int (*)(TdevPrinterHandle_t*, int32_t, PrinterEventNotifier);
  using Get = PrinterEventNotifier (*)(TdevPrinterHandle_t*, int32_t);
  const struct {
    const char* kind;
    Set set;
    Get get;
    int32_t index;
    int expected;
  } cases[] = {
      {"printer", SetPrinterEventSlot, GetPrinterEventSlot, INT32_MIN, 255},
      {"printer", SetPrinterEventSlot, GetPrinterEventSlot, -1, 255},
      {"printer", SetPrinterEventSlot, GetPrinterEventSlot, 0, 255},
      {"printer", SetPrinterEventSlot, GetPrinterEventSlot, 1, 0},
      {"printer", SetPrinterEventSlot, GetPrinterEventSlot, 12, 0},
      {"printer", SetPrinterEventSlot, GetPrinterEventSlot, 13, 255},
      {"printer", SetPrinterEventSlot, GetPrinterEventSlot, 14, 255},
      {"printer", SetPrinterEventSlot, GetPrinterEventSlot, 15, 255},
      {"hybrid", SetHybridEventSlot, GetHybridEventSlot, INT32_MIN, 255},
      {"hybrid", SetHybridEventSlot, GetHybridEventSlot, -1, 255},
      {"hybrid", SetHybridEventSlot, GetHybridEventSlot, 0, 0},
      {"hybrid", SetHybridEventSlot, GetHybridEventSlot, 15, 0},
      {"hybrid", SetHybridEventSlot, GetHybridEventSlot, 16, 255},
      {"hybrid", SetHybridEventSlot, GetHybridEventSlot, 18, 255},
      {"hybrid", SetHybridEventSlot, GetHybridEventSlot, 19, 255},
      {"hybrid", SetHybridEventSlot, GetHybridEventSlot, INT32_MAX, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.index));
    EXPECT_EQ(c.set(nullptr, c.index, &AnyEvent), 1);
    EXPECT_EQ(c.set(&handle, c.index, &AnyEvent), c.expected);
    EXPECT_EQ(c.get(&handle, c.index), c.expected == 0 ? &AnyEvent : nullptr);
    EXPECT_EQ(c.get(nullptr, c.index), nullptr);
  }
  // The refusals left the slots around the event ranges empty.
  EXPECT_EQ(GetPrinterStatusSlot(&handle), nullptr);
  EXPECT_EQ(GetPrinterBatterySlot(&handle), nullptr);
  EXPECT_EQ(GetPrinterJobResultSlot(&handle), nullptr);
  EXPECT_EQ(GetHybridResultSlot(&handle), nullptr);
  EXPECT_EQ(GetHybridWaitInsertionSlot(&handle), nullptr);
  EXPECT_EQ(GetHybridClearBufferSlot(&handle), nullptr);
  EXPECT_EQ(SetPrinterStatusSlot(nullptr, nullptr), 1);
  EXPECT_EQ(SetPrinterBatterySlot(nullptr, nullptr), 1);
  EXPECT_EQ(SetPrinterJobResultSlot(nullptr, nullptr), 1);
  EXPECT_EQ(SetHybridResultSlot(nullptr, nullptr), 1);
  EXPECT_EQ(SetHybridWaitInsertionSlot(nullptr, nullptr), 1);
  EXPECT_EQ(SetHybridClearBufferSlot(nullptr, nullptr), 1);

  // The connection's notifiers are slots 0..2; a null connection answers
  // kClientErrIllegal.
  TdevConnection_t connection;
  for (const int32_t index : {INT32_MIN, -1, 3, 4, 5, 6, 7}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(SetConnectionNotifierSlot(&connection, index, &AnyNotifier), 255);
    EXPECT_EQ(SetConnectionNotifierSlot(nullptr, index, &AnyNotifier), 5);
  }
  for (int32_t index = 0; index <= 2; ++index)
    EXPECT_EQ(SetConnectionNotifierSlot(&connection, index, &AnyNotifier), 0) << index;
  EXPECT_EQ(SetConnectResultSlot(nullptr, nullptr), 5);
  EXPECT_EQ(SetOpenDeviceResultSlot(nullptr, nullptr), 5);
  EXPECT_EQ(SetCloseDeviceResultSlot(nullptr, nullptr), 5);
  LockGuard guard(connection.callbackLock);
  for (auto* notifier : connection.slots.notifier) EXPECT_EQ(notifier, &AnyNotifier);
  EXPECT_EQ(connection.slots.connectResult, nullptr);
  EXPECT_EQ(connection.slots.openResult, nullptr);
  EXPECT_EQ(connection.slots.closeResult, nullptr);
}

}  // namespace
}  // namespace device_handles_test
}  // namespace host_test
