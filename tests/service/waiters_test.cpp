// The blocking calls over the service's replies: sharing a connected host
// between users, open and close of devices and message boxes with their
// reply codes, bounded waits, and lost links while a wait runs.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../support/time_margin.h"
#include "host_test_support.h"

namespace host_test {
namespace waiters_test {
namespace {

using service_emulator::Device;
using service_emulator::ReplyOverride;

class Waiters : public HostTest {};

TEST_F(Waiters, ConnectedHostIsSharedAndDisconnectedOnlyByItsLastUser) {
  auto& e = service(990);
  TdevConnection_t* first = connect();
  ASSERT_NE(first, nullptr);
  TdevConnection_t* second = connect();
  EXPECT_EQ(second, first) << "the connected connection is handed out";
  EXPECT_EQ(e.accepted(), 1);
  EXPECT_EQ(ConnectionUsers(first), 2);

  EXPECT_EQ(TdevDisconnectIfUnused(nullptr, first), 0);
  EXPECT_EQ(TdevIsConnected(first), 1) << "the other user still holds it";
  EXPECT_TRUE(e.received("disconnect").empty());
  EXPECT_EQ(TdevDisconnectIfUnused(nullptr, first), 0);
  EXPECT_EQ(TdevIsConnected(first), 0);
  EXPECT_EQ(e.received("disconnect").size(), 1u);
}

// Connects that meet on one host share its connect: a till's seven devices
// connected at once each wait for the host's one link and open their own
// device (or join their box) on it; none is refused as "already connected".
TEST_F(Waiters, ConnectsThatMeetOnOneHostShareItsConnect) {
  auto& e = service(1015);
  struct Kind {
    const char* id;
    int32_t type;  // -1: a message box
    const char* word;
  } kinds[] = {
      {"p1", kDevicePrinter, "type_printer"},
      {"h1", kDeviceHybridPrinter, "type_hybrid_printer"},
      {"d1", kDeviceDisplay, "type_display"},
      {"k1", kDeviceKeyboard, "type_keyboard"},
      {"s1", kDeviceScanner, "type_scanner"},
      {"r1", kDeviceSerial, "type_simple_serial"},
      {"b1", -1, nullptr},
  };
  for (const auto& k : kinds)
    if (k.word != nullptr) e.setDevice(k.id, Device{k.word, 0, 0, ""});
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    struct Outcome {
      int connect = -1;
      int open = -1;
      TdevConnection_t* connection = nullptr;
      void* handle = nullptr;
      TdevCommBoxEntry_t* box = nullptr;
    } out[std::size(kinds)];
    std::vector<std::thread> tills;
    for (size_t i = 0; i < std::size(kinds); ++i) {
      tills.emplace_back([&, i] {
        Outcome& o = out[i];
        o.connect = TdevConnectSync(nullptr, host(), 0, &o.connection, 10000);
        if (o.connect != 0) return;
        o.open =
            kinds[i].type < 0
                ? TdevOpenCommBoxSync(nullptr, o.connection, kinds[i].id, "me", &o.box)
                : TdevOpenDeviceSync(nullptr, o.connection, kinds[i].id, kinds[i].type, &o.handle);
      });
    }
    for (auto& t : tills) t.join();
    for (size_t i = 0; i < std::size(kinds); ++i) {
      SCOPED_TRACE(kinds[i].id);
      EXPECT_EQ(out[i].connect, 0);
      EXPECT_EQ(out[i].open, 0);
      EXPECT_EQ(out[i].connection, out[0].connection) << "one connection for the host";
    }
    if (out[0].connection == nullptr) return;
    TdevConnection_t* c = out[0].connection;
    adopt(c);
    EXPECT_EQ(e.accepted(), round + 1) << "one link per round";
    EXPECT_EQ(ConnectionUsers(c), static_cast<int32_t>(std::size(kinds)));
    // Every device goes, then every user: the last one disconnects.
    for (auto& o : out) {
      if (o.handle != nullptr) {
        EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, o.handle), 0);
      }
      if (o.box != nullptr) {
        EXPECT_EQ(TdevCloseCommBoxSync(nullptr, c, o.box), 0);
      }
    }
    for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(TdevDisconnectIfUnused(nullptr, c), 0);
    EXPECT_TRUE(Eventually([&] { return TdevGetCondition(c) == TDEV_CONDITION_DISCONNECTED; }));
  }
  EXPECT_EQ(e.received("disconnect").size(), static_cast<size_t>(kRounds));
}

// A connect that found the host's link being made looks at it again a moment
// later: when the link was made in between, the connect takes it at once
// rather than waiting for a move that never comes.
TEST_F(Waiters, AHostsLinkMadeBeforeTheWaitBeginsEndsItAtOnce) {
  service(1019);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  const uint64_t start = OsTickMs();
  EXPECT_TRUE(WaitHostConnection(c, start + 10000));
  EXPECT_LT(OsTickMs() - start, 1000u);
}

TEST_F(Waiters, AFreshUserIsNeverDisconnectedUnderIt) {
  auto& e = service(991);
  TdevConnection_t* base = connect();
  ASSERT_NE(base, nullptr);
  // One thread keeps taking and giving back users while another takes one
  // and holds it: whenever the holder has its connection, it is connected.
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      TdevConnection_t* c = nullptr;
      if (TdevConnectSync(nullptr, host(), 0, &c, 10000) == 0) {
        TdevDisconnectIfUnused(nullptr, c);
      }
    }
  });
  for (int i = 0; i < 50; ++i) {
    TdevConnection_t* c = nullptr;
    ASSERT_EQ(TdevConnectSync(nullptr, host(), 0, &c, 10000), 0);
    EXPECT_EQ(c, base);
    EXPECT_EQ(TdevIsConnected(c), 1);
    EXPECT_EQ(TdevDisconnectIfUnused(nullptr, c), 0);
  }
  stop = true;
  churn.join();
  EXPECT_EQ(TdevIsConnected(base), 1);
  EXPECT_TRUE(e.received("disconnect").empty());
  EXPECT_EQ(ConnectionUsers(base), 1);
}

TEST_F(Waiters, OpenDeviceAnswersTheReplysResult) {
  auto& e = service(992);
  e.setDevice("kbd_1", {"type_keyboard", 0, 0, ""});
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  struct Case {
    const char* name;
    const char* id;
    int32_t type;
    int expected;
  } cases[] = {
      {"unknown id", "nobody", kDevicePrinter, 6},  // DEVICE_NOT_FOUND
      {"wrong type", "kbd_1", kDevicePrinter, 7},   // DEVICE_TYPE_INVALID
      {"type out of range", "kbd_1", kDeviceTypeCount, 1}, {"opens", "kbd_1", kDeviceKeyboard, 0},
      {"already open here", "kbd_1", kDeviceKeyboard, 8},  // found before sending
  };
  void* opened = nullptr;
  for (const auto& k : cases) {
    void* handle = nullptr;
    EXPECT_EQ(TdevOpenDeviceSync(nullptr, c, k.id, k.type, &handle), k.expected) << k.name;
    EXPECT_EQ(handle != nullptr, k.expected == 0) << k.name;
    if (handle != nullptr) opened = handle;
  }
  EXPECT_EQ(e.received("open_device").size(), 3u);
  void* set = opened;
  EXPECT_EQ(TdevOpenDeviceSync(nullptr, c, "kbd_1", kDeviceKeyboard, &set), 1)
      << "an out handle already set";
  // A failed open leaves nothing behind; the open one counts.
  EXPECT_EQ(CountBusyRecords(c), 1);
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, opened), 0);
  EXPECT_EQ(CountBusyRecords(c), 0);
  EXPECT_EQ(RefHandle(opened), nullptr);
}

TEST_F(Waiters, DeviceInUseBySecondClientAndFailedCloseKeepsTheHandle) {
  auto& e = service(993);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);
  ReplyOverride inUse;
  inUse.code = "DEVICE_IN_USE";
  e.overrideNextReply("open_device", inUse);
  void* other = nullptr;
  e.setDevice("p2", {"type_printer", 0, 0, ""});
  EXPECT_EQ(TdevOpenDeviceSync(nullptr, c, "p2", kDevicePrinter, &other), 8);

  ReplyOverride refuse;
  refuse.code = "DEVICE_NOT_OPEN";
  e.overrideNextReply("close_device", refuse);
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 10);
  EXPECT_NE(RefHandle(handle), nullptr) << "a refused close leaves the device open";
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0);
}

TEST_F(Waiters, AReplyThatNeverComesAnswersTimeoutWithinItsBound) {
  auto& e = service(994);
  SetReplyBounds(800, 0);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  ReplyOverride late;
  late.delay = 2500ms;
  e.overrideNextReply("open_device", late);
  const auto start = std::chrono::steady_clock::now();
  void* handle = nullptr;
  EXPECT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 3);
  EXPECT_GE(io_test::msSince(start), 700);
  EXPECT_LT(io_test::msSince(start), 2400);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(PendingWaiters(), 0);
  // The late reply finds nothing: no handle appears, and the device it
  // opened at the service is closed again.
  ASSERT_TRUE(waitForSent(e, "open_device", 1, 10s));
  ASSERT_TRUE(e.waitForReceived("close_device", 1, 10s)) << "the late reply was read";
  EXPECT_EQ(CountBusyRecords(c), 0);
  EXPECT_EQ(TdevFindDriverHandle(c, "local_printer"), nullptr);
}

// A link lost while an open waits fails the open; one lost while a close
// waits lets the device go here all the same (a disconnect always lets go),
// and the close is sent again once the link is back: whether the service
// did the first is unknown, and a close of a device not open is harmless.
TEST_F(Waiters, LinkLostWhileWaitingGivesNotConnectedOrLetsGo) {
  auto& e = service(995);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);

  ReplyOverride hangUp;
  hangUp.drop = true;
  hangUp.closeAfter = true;
  e.overrideNextReply("close_device", hangUp);
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0);
  EXPECT_EQ(RefHandle(handle), nullptr) << "let go through the reconnect";
  EXPECT_EQ(TdevFindDriverHandle(c, "local_printer"), nullptr);
  ASSERT_TRUE(Eventually([&] { return TdevIsConnected(c) == 1; }));
  ASSERT_TRUE(e.waitForReceived("close_device", 2, 10s)) << "the owed close after the reconnect";

  e.setDevice("p2", {"type_printer", 0, 0, ""});
  e.overrideNextReply("open_device", hangUp);
  void* other = nullptr;
  EXPECT_EQ(TdevOpenDeviceSync(nullptr, c, "p2", kDevicePrinter, &other), 4);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(TdevFindDriverHandle(c, "p2"), nullptr);
  ASSERT_TRUE(Eventually([&] { return TdevIsConnected(c) == 1; }));
  // Whether the lost open went through is unknown: the resumed session may
  // hold p2, so it is released on the new link.
  ASSERT_TRUE(e.waitForReceived("close_device", 3, 10s)) << "the lost open's device released";
  EXPECT_TRUE(Eventually([&] {
    for (const std::string& id : e.heldDevices())
      if (id.find("p2") != std::string::npos) return false;
    return true;
  })) << "p2 still held";
  // The late close's reply was nobody's: the device opens again.
  void* again = nullptr;
  EXPECT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &again), 0);
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, again), 0);
}

TEST_F(Waiters, DestroyingTheConnectionEndsItsWaitsAtOnce) {
  auto& e = service(998);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  ReplyOverride silent;
  silent.drop = true;
  e.overrideNextReply("open_device", silent);
  std::atomic<int> result{-1};
  std::thread opener([&] {
    void* handle = nullptr;
    result = TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle);
  });
  ASSERT_TRUE(e.waitForReceived("open_device", 1, 10s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TdevDestroyConnection(c), 0);
  opener.join();
  EXPECT_EQ(result.load(), 4);
  EXPECT_LT(io_test::msSince(start), test_support::MarginBefore(5000ms, 30s).count())
      << "not the whole reply bound";
}

TEST_F(Waiters, MessageBoxOpensAndClosesWithItsSequence) {
  auto& e = service(996);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  TdevCommBoxEntry_t* box = nullptr;
  ASSERT_EQ(TdevOpenCommBoxSync(nullptr, c, "box<1>", "m&1", &box), 0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->boxId, "box<1>");
  EXPECT_EQ(e.openBoxes("C1"), std::vector<std::string>{"box<1>"});
  EXPECT_EQ(receivedRaw(e, "open_commbox"),
            std::vector<std::string>{withNul(
                "<open_commbox><sequence>1</sequence><data><box_id>box&lt;1&gt;</box_id><member_id>"
                "m&amp;1</member_id></data></open_commbox>")});
  EXPECT_EQ(TdevCommBoxListHasOpen(c), 1);
  // An open box keeps the host.
  EXPECT_EQ(TdevDisconnectIfUnused(nullptr, c), 0);
  EXPECT_EQ(TdevIsConnected(c), 1);

  TdevCommBoxEntry_t* again = nullptr;
  EXPECT_EQ(TdevOpenCommBoxSync(nullptr, c, "box<1>", "m&1", &again), 22);  // ALREADY_OPENED
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(TdevOpenCommBoxSync(nullptr, c, "box<1>", "m&1", &box), 1) << "out already set";

  EXPECT_EQ(TdevCloseCommBoxSync(nullptr, c, box), 0);
  EXPECT_EQ(receivedRaw(e, "close_commbox").back(),
            withNul("<close_commbox><sequence>3</sequence><data><box_id>box&lt;1&gt;</box_id>"
                    "</data></close_commbox>"));
  EXPECT_EQ(RefCommBoxEntry(box), nullptr);
  EXPECT_EQ(CountBusyRecords(c), 0);
  EXPECT_TRUE(e.openBoxes("C1").empty());
}

TEST_F(Waiters, MessageBoxWaitsEndOnALostLink) {
  auto& e = service(997);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  TdevCommBoxEntry_t* box = nullptr;
  ASSERT_EQ(TdevOpenCommBoxSync(nullptr, c, "b1", "m1", &box), 0);
  ReplyOverride hangUp;
  hangUp.drop = true;
  hangUp.closeAfter = true;
  e.overrideNextReply("close_commbox", hangUp);
  EXPECT_EQ(TdevCloseCommBoxSync(nullptr, c, box), 0);
  EXPECT_EQ(RefCommBoxEntry(box), nullptr) << "the box is left here all the same";
  ASSERT_TRUE(Eventually([&] { return TdevIsConnected(c) == 1; }));
  ASSERT_TRUE(e.waitForReceived("close_commbox", 2, 10s)) << "the owed close after the reconnect";

  e.overrideNextReply("open_commbox", hangUp);
  TdevCommBoxEntry_t* other = nullptr;
  EXPECT_EQ(TdevOpenCommBoxSync(nullptr, c, "b2", "m2", &other), 4);
  EXPECT_EQ(TdevCommBoxListFindById(c, "b2"), nullptr);
  ASSERT_TRUE(Eventually([&] { return TdevIsConnected(c) == 1; }));
  // The box was left at the service: it is joined again.
  TdevCommBoxEntry_t* again = nullptr;
  EXPECT_EQ(TdevOpenCommBoxSync(nullptr, c, "b1", "m1", &again), 0);
  EXPECT_EQ(TdevCloseCommBoxSync(nullptr, c, again), 0);
}

}  // namespace
}  // namespace waiters_test
}  // namespace host_test
