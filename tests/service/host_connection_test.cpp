// A host connection against the device-service emulator: the exact connect,
// admin_info and disconnect exchanges, the condition machine with its lost
// links and reconnects, and the framing of received bytes.

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "../support/time_margin.h"
#include "host_test_support.h"
#include "service/channel.h"

namespace host_test {
namespace host_connection_test {
namespace {

using service_emulator::AcceptMode;
using service_emulator::ReplyOverride;
using service_emulator::Transport;

class HostConnection : public HostTest {};

TEST_F(HostConnection, ConnectsWithAdminInfoAndDisconnectsWithItsClientId) {
  auto& e = service(970);
  e.setAdmin("Front desk", "Floor <2> & lobby");
  int result = -1;
  TdevConnection_t* c = connect(0, &result);
  ASSERT_EQ(result, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(TdevIsConnected(c), 1);
  EXPECT_EQ(ConnectionClientId(c), "C1");
  ASSERT_TRUE(e.waitForReceived("admin_info", 1, 10s));
  EXPECT_EQ(receivedRaw(e, "admin_info"),
            std::vector<std::string>{withNul("<admin_info></admin_info>")});
  // The reply's texts land together.
  EXPECT_TRUE(Eventually([&] {
    std::string name, location;
    ConnectionAdminInfo(c, &name, &location);
    return name == "Front desk" && location == "Floor <2> & lobby";
  }));

  EXPECT_EQ(TdevDisconnectIfUnused(nullptr, c), 0);
  EXPECT_EQ(receivedRaw(e, "disconnect"),
            std::vector<std::string>{
                withNul("<disconnect><data><client_id>C1</client_id></data></disconnect>")});
  EXPECT_EQ(TdevIsConnected(c), 0);
  EXPECT_EQ(TdevGetCondition(c), TDEV_CONDITION_DISCONNECTED);
  // Slot 0 may run on the receive thread just after the call returned.
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 0) == 1; }));
  EXPECT_EQ(SlotRecorder::instance().slots(c), std::vector<int>{0});
}

TEST_F(HostConnection, TlsConnectAgainstTheSelfSignedIdentity) {
  auto& e = service(971);
  int result = -1;
  TdevConnection_t* c = connect(1, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(ConnectionTls(c), 1);
  ASSERT_TRUE(e.waitForReceived("admin_info", 1, 10s));
  EXPECT_EQ(e.received("admin_info").at(0).transport, Transport::Tls);
  EXPECT_EQ(TdevDisconnectIfUnused(nullptr, c), 0);
  EXPECT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 0) == 1; }));
}

TEST_F(HostConnection, RefusesBadArgumentsAndSecondConnects) {
  auto& e = service(972);
  struct Case {
    const char* name;
    const char* host;
    bool out;
    int32_t timeout;
  } cases[] = {
      {"null host", nullptr, true, 5000},
      {"null out", host(), false, 5000},
      {"timeout 999", host(), true, 999},
      {"timeout 300001", host(), true, 300001},
  };
  for (const auto& k : cases) {
    TdevConnection_t* c = nullptr;
    EXPECT_EQ(TdevConnectSync(nullptr, k.host, 0, k.out ? &c : nullptr, k.timeout), 1) << k.name;
    EXPECT_EQ(c, nullptr) << k.name;
  }
  EXPECT_EQ(TdevConnect(nullptr, host(), 0, 5000), 1);

  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(TdevConnect(c, host(), 0, 5000), 5) << "already connected";
  TdevConnection_t* second = nullptr;
  ASSERT_EQ(TdevCreateConnection(&second), 0);
  adopt(second);
  EXPECT_EQ(TdevConnect(second, host(), 0, 5000), 5) << "the host has a live connection";
  EXPECT_EQ(TdevConnect(second, host(), 0, 300001), 1);
  EXPECT_EQ(e.accepted(), 1);
}

TEST_F(HostConnection, SequenceWrapsToOneAfterItsLargestValue) {
  TdevConnection_t* c = nullptr;
  ASSERT_EQ(TdevCreateConnection(&c), 0);
  adopt(c);
  EXPECT_EQ(TdevNextSequence(c), 1);
  EXPECT_EQ(TdevNextSequence(c), 2);
  {
    LockGuard guard(c->counterLock);
    c->sequence = 0x7FFFFFFD;
  }
  EXPECT_EQ(TdevNextSequence(c), 0x7FFFFFFE);
  EXPECT_EQ(TdevNextSequence(c), 1);
  EXPECT_EQ(TdevNextSequence(nullptr), 0);
}

TEST_F(HostConnection, ReconnectsAfterALostLinkWithOldIdAndLastDataId) {
  auto& e = service(973);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);
  const int32_t lastDataId = GetReceivedId(c);
  EXPECT_GT(lastDataId, 0);

  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 2) == 1; }, 20s));
  EXPECT_EQ(SlotRecorder::instance().slots(c), (std::vector<int>{1, 2}));
  EXPECT_EQ(TdevIsConnected(c), 1);
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "<reconnect><data><new_client_id>C2</new_client_id><old_client_id>C1</"
                "old_client_id><received_id>%d</received_id></data></reconnect>",
                lastDataId);
  EXPECT_EQ(receivedRaw(e, "reconnect"), std::vector<std::string>{withNul(expected)});
  EXPECT_EQ(ConnectionClientId(c), "C2");
  // The device survived the reconnect and closes on the new link.
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0);
}

TEST_F(HostConnection, RefusedReconnectEndsTheConnectionThroughSlotZero) {
  auto& e = service(974);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  ReplyOverride refuse;
  refuse.code = "CLIENT_NOT_FOUND";
  e.overrideNextReply("reconnect", refuse);
  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 0) == 1; }, 20s));
  EXPECT_EQ(SlotRecorder::instance().slots(c), (std::vector<int>{1, 0}));
  EXPECT_EQ(TdevGetCondition(c), TDEV_CONDITION_DISCONNECTED);
  EXPECT_EQ(ConnectionClientId(c), "");
}

TEST_F(HostConnection, LinkLostBeforeTheServiceGreetsFailsTheConnectPromptly) {
  auto& e = service(975);
  ReplyOverride hangUp;
  hangUp.drop = true;
  hangUp.closeAfter = true;
  e.overrideNextReply("connect", hangUp);
  const auto start = std::chrono::steady_clock::now();
  TdevConnection_t* c = nullptr;
  EXPECT_EQ(TdevConnectSync(nullptr, host(), 0, &c, 60000), 4);
  EXPECT_EQ(c, nullptr);
  EXPECT_LT(io_test::msSince(start), 10000);
}

TEST_F(HostConnection, ReconnectNotDoneWithinTheLimitDisconnects) {
  auto& e = service(976);
  SetReconnectLimit(1500);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  // The new link is accepted but the service never greets it.
  e.setAcceptMode(Transport::Plain, AcceptMode::Silent);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 0) == 1; }, 20s));
  EXPECT_GE(io_test::msSince(start), 1000);
  EXPECT_EQ(SlotRecorder::instance().slots(c), (std::vector<int>{1, 0}));
  EXPECT_EQ(TdevGetCondition(c), TDEV_CONDITION_DISCONNECTED);
}

TEST_F(HostConnection, ConnectFailuresAnswerTheChannelsResultWithinTheTimeout) {
  struct Case {
    const char* name;
    int address;
    int tls;
    bool refuse;
    int expected;
  } cases[] = {
      {"refused", 981, 0, true, 255},
      {"TLS peer that never handshakes", 982, 1, false, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto e = startService(k.address);
    ASSERT_NE(e, nullptr);
    const Transport transport = k.tls ? Transport::Tls : Transport::Plain;
    if (k.refuse) {
      ASSERT_TRUE(e->setRefusing(transport, true));
    } else {
      e->setAcceptMode(transport, AcceptMode::Silent);
    }
    const std::string target = io_test::address(k.address);
    const auto start = std::chrono::steady_clock::now();
    TdevConnection_t* c = nullptr;
    EXPECT_EQ(TdevConnectSync(nullptr, target.c_str(), k.tls, &c, 1500), k.expected);
    EXPECT_EQ(c, nullptr);
    EXPECT_LT(io_test::msSince(start), 8000);
    EXPECT_EQ(TdevFindConnection(target.c_str()), nullptr) << "a failed connect leaves nothing";
  }
}

// A link of a reconnect lost again (or refused) does not give the connection
// up: another is opened until the reconnect limit, and only then is it given
// up. (A service killed and restarted drops the client's first new links.)
TEST_F(HostConnection, LinkLostWhileReconnectingIsTriedAgainUntilTheLimit) {
  auto& e = service(983);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  constexpr int kLimitMs = 3000;
  SetReconnectLimit(kLimitMs);
  e.setAcceptMode(Transport::Plain, AcceptMode::Silent);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(e.waitForAccepted(2, 30s));
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 1) == 1; }));
  // Each new link is reset as it comes; the client keeps reconnecting.
  ASSERT_TRUE(Eventually([&] {
    e.resetClient(0);
    return e.accepted() >= 4 || SlotRecorder::instance().count(c, 0) == 1;
  }));
  EXPECT_EQ(SlotRecorder::instance().count(c, 0), 0) << "given up before its limit";
  EXPECT_EQ(TdevGetCondition(c), TDEV_CONDITION_RECONNECTING);
  ASSERT_TRUE(Eventually([&] {
    e.resetClient(0);
    return SlotRecorder::instance().count(c, 0) == 1;
  }));
  const auto took = io_test::msSince(start);
  EXPECT_GE(took, kLimitMs - 100) << "kept its limit";
  EXPECT_LT(took, kLimitMs + 5000);
  EXPECT_EQ(SlotRecorder::instance().slots(c), (std::vector<int>{1, 0}));
  EXPECT_EQ(TdevGetCondition(c), TDEV_CONDITION_DISCONNECTED);
}

// The last user lets go while the link is being re-established: the let-go
// thread owes the service its closes and "disconnect" until it has written
// them. The end of the process gives such threads a short chance
// (LetGoDrain), which keeps its bound while nothing can be written and ends
// as soon as the debt is paid.
TEST_F(HostConnection, ALetGoOwesItsWriteUntilItIsWritten) {
  auto& e = service(1016);
  e.setDevice("p1", service_emulator::Device{"type_printer", 0, 0, ""});
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "p1", kDevicePrinter, &handle), 0);
  SetReconnectLimit(20000);
  e.setAcceptMode(Transport::Plain, AcceptMode::Silent);
  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 1) == 1; }));
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0) << "let go, its close owed";
  const int32_t before = OwingLetGos();
  EXPECT_EQ(TdevDisconnectIfUnused(nullptr, c), 0);
  EXPECT_EQ(OwingLetGos(), before + 1);

  auto start = std::chrono::steady_clock::now();
  LetGoDrain(300);
  EXPECT_GE(io_test::msSince(start), 290) << "nothing could be written: the drain keeps its bound";
  EXPECT_LT(io_test::msSince(start), test_support::MarginMs(2000));
  EXPECT_EQ(OwingLetGos(), before + 1);

  // The service takes links again: the reconnect, the close owed and the
  // disconnect go out, and the drain ends with them.
  e.setAcceptMode(Transport::Plain, AcceptMode::Normal);
  ASSERT_TRUE(e.resetClient(0));
  start = std::chrono::steady_clock::now();
  LetGoDrain(15000);
  EXPECT_EQ(OwingLetGos(), before);
  EXPECT_LT(io_test::msSince(start), 10000);
  ASSERT_TRUE(e.waitForReceived("disconnect", 1, 10s));
  EXPECT_EQ(e.received("close_device").size(), 1u);
  EXPECT_TRUE(Eventually([&] { return e.heldDevices().empty(); }));
  EXPECT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 0) == 1; }));
}

// A killed service: the link goes and every new one is refused, then the
// service is back but knows nothing of the session. The client keeps
// reconnecting for its whole limit rather than giving up at the first
// refused link, and gives the connection up only when the limit passes.
TEST_F(HostConnection, AKilledServiceIsReconnectedForTheWholeLimit) {
  auto& e = service(1017);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  constexpr int kLimitMs = 2500;
  SetReconnectLimit(kLimitMs);
  const auto start = std::chrono::steady_clock::now();
  e.kill();
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 1) == 1; }));
  // Until shortly before the limit it is still reconnecting.
  while (io_test::msSince(start) < kLimitMs - 300) {
    ASSERT_EQ(SlotRecorder::instance().count(c, 0), 0)
        << "given up after " << io_test::msSince(start) << " ms";
    ASSERT_EQ(TdevGetCondition(c), TDEV_CONDITION_RECONNECTING);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 0) == 1; }));
  EXPECT_GE(io_test::msSince(start), kLimitMs - 100);
  EXPECT_EQ(SlotRecorder::instance().slots(c), (std::vector<int>{1, 0}));
}

// A reconnect whose answer comes after the client gave the connection up
// (its limit passed): the link still works, so the client tells the service
// with "disconnect" before it drops the link, and the service keeps nothing
// of the session for a reconnect that never comes.
TEST_F(HostConnection, AConnectionGivenUpOnAWorkingLinkIsDisconnectedFirst) {
  auto& e = service(1018);
  e.setDevice("p1", service_emulator::Device{"type_printer", 0, 0, ""});
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "p1", kDevicePrinter, &handle), 0);
  SetReconnectLimit(1500);
  ReplyOverride late;
  late.delay = 3000ms;
  e.overrideNextReply("reconnect", late);
  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(e.waitForReceived("reconnect", 1, 10s));
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 0) == 1; }));
  ASSERT_TRUE(e.waitForReceived("disconnect", 1, 10s)) << "told before the link went";
  EXPECT_EQ(e.received("disconnect").at(0).client, 2);
  EXPECT_TRUE(Eventually([&] { return e.heldDevices().empty(); }, 15s))
      << "held: " << e.heldDevices().size();
}

TEST_F(HostConnection, TheLayersDisconnectNotifierDestroysTheConnectionInsideSlotZero) {
  auto& e = service(984);
  struct Case {
    const char* name;
    bool refuseReconnect;
  } cases[] = {{"orderly disconnect", false}, {"refused reconnect", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TdevConnection_t* c = nullptr;
    ASSERT_EQ(TdevConnectSync(nullptr, host(), 0, &c, 10000), 0);
    // The device layer's own notifiers: slot 0 destroys the connection,
    // on the receive thread or on the disconnecting one.
    ASSERT_EQ(TdevSetDisconnectCallback(c), 0);
    ASSERT_EQ(TdevSetReconnectingCallback(c), 0);
    ASSERT_EQ(TdevSetReconnectCallback(c), 0);
    if (k.refuseReconnect) {
      ReplyOverride refuse;
      refuse.code = "CLIENT_NOT_FOUND";
      e.overrideNextReply("reconnect", refuse);
      ASSERT_TRUE(e.resetClient(0));
    } else {
      EXPECT_EQ(TdevDisconnectIfUnused(nullptr, c), 0);
    }
    EXPECT_TRUE(Eventually([&] { return RefConnection(c) == nullptr; }));
    EXPECT_EQ(TdevFindConnection(host()), nullptr);
    EXPECT_TRUE(e.waitForConnected(0, 10s));
  }
}

TEST_F(HostConnection, DisconnectWithoutReplyCleansUpOnceAfterItsBound) {
  auto& e = service(977);
  SetReplyBounds(0, 800);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  // The service stops reading: the disconnect is never answered.
  e.setReading(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TdevDisconnect(c), 0);
  EXPECT_GE(io_test::msSince(start), 700);
  EXPECT_EQ(TdevGetCondition(c), TDEV_CONDITION_DISCONNECTED);
  EXPECT_EQ(SlotRecorder::instance().slots(c), std::vector<int>{0});
  // The link's later loss finds the clean-up done.
  e.setReading(true);
  EXPECT_TRUE(e.waitForConnected(0, 10s));
  EXPECT_EQ(SlotRecorder::instance().slots(c), std::vector<int>{0});
  EXPECT_EQ(TdevDisconnect(c), 5) << "no channel any more";
}

TEST_F(HostConnection, DisconnectWhileConnectingReportsSlotZeroAtOnce) {
  auto& e = service(978);
  e.setAcceptMode(Transport::Plain, AcceptMode::Silent);
  TdevConnection_t* c = nullptr;
  ASSERT_EQ(TdevCreateConnection(&c), 0);
  adopt(c);
  recordSlots(c);
  ASSERT_EQ(TdevConnect(c, host(), 0, 10000), 0);
  EXPECT_EQ(TdevGetCondition(c), TDEV_CONDITION_CONNECTING);
  EXPECT_EQ(TdevDisconnect(c), 0);
  EXPECT_EQ(TdevGetCondition(c), TDEV_CONDITION_DISCONNECTED);
  EXPECT_EQ(SlotRecorder::instance().slots(c), std::vector<int>{0});
  EXPECT_TRUE(e.received("disconnect").empty());
}

TEST_F(HostConnection, ALateReportOfAnOldChannelChangesNothing) {
  auto& e = service(979);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  std::shared_ptr<ChannelHolder> keep;
  TdevChannel_t* old = ConnectionChannel(c, &keep);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(TdevDisconnect(c), 0);
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 0) == 1; }));
  SlotRecorder::instance().clear();

  // A new connect on the same record, then the old channel reports.
  ASSERT_EQ(TdevConnect(c, host(), 0, 10000), 0);
  ASSERT_TRUE(Eventually([&] { return TdevIsConnected(c) == 1; }));
  TdevOnChannelLost(old, host());
  TdevOnChannelConnectResult(old, host(), 8);
  EXPECT_EQ(TdevIsConnected(c), 1);
  EXPECT_TRUE(SlotRecorder::instance().slots(c).empty());
  keep.reset();
  EXPECT_EQ(e.accepted(), 2);
  EXPECT_EQ(TdevDisconnect(c), 0);
}

TEST_F(HostConnection, MessagesCutAnywhereAreDispatchedOnceEach) {
  auto& e = service(980);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* handle = nullptr;
  e.setDevice("serial_1", {"type_simple_serial", 0, 0, ""});
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "serial_1", kDeviceSerial, &handle), 0);
  static std::mutex mutex;
  static std::vector<std::vector<uint8_t>> replies;
  replies.clear();
  auto* device = static_cast<TdevDeviceHandle_t*>(handle);
  LockGuard slotGuard(device->callbackLock);
  device->dataBytes = [](void*, const char*, const char*, const uint8_t* bytes, int32_t count) {
    std::lock_guard lock(mutex);
    replies.emplace_back(bytes, bytes + count);
  };
  slotGuard.Unlock();
  auto reply = [](const std::string& hex) {
    return "<device_data><sequence>0</sequence><device_id>serial_1</device_id><data><type>"
           "oncommandreply</type><data>" +
           hex + "</data></data></device_data>" + std::string(1, '\0');
  };
  auto count = [] {
    std::lock_guard lock(mutex);
    return replies.size();
  };

  // Good, bad hex, good: both good ones arrive once.
  ASSERT_TRUE(e.sendRaw(0, reply("0a1B") + reply("0G") + reply("FF")));
  ASSERT_TRUE(Eventually([&] { return count() == 2; }));
  // Cut after 100 bytes with a pause, and a message longer than one read cut
  // at 4096 (each waits for the one before: the pieces of two sends could mix).
  ASSERT_TRUE(e.sendRaw(0, reply("C0FFEE"), {100}, 300ms));
  ASSERT_TRUE(Eventually([&] { return count() == 3; }));
  std::string big;
  for (int i = 0; i < 2100; ++i) big += "5A";
  ASSERT_TRUE(e.sendRaw(0, reply(big), {4096}, 300ms));
  ASSERT_TRUE(Eventually([&] { return count() == 4; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(replies[0], (std::vector<uint8_t>{0x0A, 0x1B}));
    EXPECT_EQ(replies[1], (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(replies[2], (std::vector<uint8_t>{0xC0, 0xFF, 0xEE}));
    EXPECT_EQ(replies[3], std::vector<uint8_t>(2100, 0x5A));
  }
  // Nothing arrives twice.
  ASSERT_TRUE(e.sendRaw(0, reply("01")));
  ASSERT_TRUE(Eventually([&] { return count() == 5; }));
  EXPECT_EQ(count(), 5u);
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0);
}

// The most a loopback TCP link holds before its writer blocks: the largest
// send buffer and receive buffer the kernel's tuning may grow to.
size_t BufferedOnLoopback() {
  auto largest = [](const char* path) {
    std::ifstream in(path);
    size_t low = 0, start = 0, high = 0;
    return in >> low >> start >> high ? high : size_t{32} << 20;
  };
  return largest("/proc/sys/net/ipv4/tcp_wmem") + largest("/proc/sys/net/ipv4/tcp_rmem");
}

// Every move of a session's state, as the client made it, for the test
// below: read and cleared by the test's thread, added under the session lock
// by whichever thread moved it.
class MoveLog {
 public:
  using Move = std::pair<SessionState, SessionState>;
  static MoveLog& instance() {
    static MoveLog log;
    return log;
  }
  static void Record(TdevConnection_t* connection, SessionState from, SessionState to) {
    MoveLog& log = instance();
    std::lock_guard lock(log.mutex_);
    if (connection == log.watched_) log.moves_.emplace_back(from, to);
  }
  void watch(TdevConnection_t* connection) {
    std::lock_guard lock(mutex_);
    watched_ = connection;
    moves_.clear();
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return moves_.size();
  }
  std::vector<Move> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(moves_, {});
  }

 private:
  mutable std::mutex mutex_;
  TdevConnection_t* watched_ = nullptr;
  std::vector<Move> moves_;
};

// The moves the table refused, for the test below: a refusal is a fault of
// the client, reported here in place of the debug build's assertion.
class RefusedMoves {
 public:
  using Move = std::pair<SessionState, SessionState>;
  RefusedMoves() {
    Moves().clear();
    SetRefusedMoveObserver(&Record);
  }
  ~RefusedMoves() { SetRefusedMoveObserver(nullptr); }
  RefusedMoves(const RefusedMoves&) = delete;
  RefusedMoves& operator=(const RefusedMoves&) = delete;
  std::vector<Move> take() {
    std::lock_guard lock(Mutex());
    return std::exchange(Moves(), {});
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<Move>& Moves() {
    static std::vector<Move> moves;
    return moves;
  }
  static void Record(TdevConnection_t*, SessionState from, SessionState to) {
    std::lock_guard lock(Mutex());
    Moves().emplace_back(from, to);
  }
};

// The session's diagram, arrow by arrow, each driven the way it happens
// against the service: after each step the session is in the state the
// diagram says, and it got there by exactly the moves the diagram draws.
// Together the steps make every move the client's table allows.
TEST_F(HostConnection, EachArrowOfTheSessionDiagramIsTakenAsItHappens) {
  using S = SessionState;
  using Move = MoveLog::Move;
  auto& e = service(1011);
  // Each session on a record of its own, as the device layer makes them.
  TdevConnection_t* c = nullptr;
  auto fresh = [&] {
    c = nullptr;
    ASSERT_EQ(TdevCreateConnection(&c), 0);
    adopt(c);
    recordSlots(c);
    MoveLog::instance().watch(c);
  };
  SetTransitionObserver(&MoveLog::Record);
  struct Unwatch {
    ~Unwatch() {
      SetTransitionObserver(nullptr);
      MoveLog::instance().watch(nullptr);
    }
  } unwatch;
  std::set<Move> seen;
  // Waits until the session is in `state` having made `moves`, and checks it made no other.
  auto step = [&](const char* what, std::vector<Move> moves, S state) {
    SCOPED_TRACE(what);
    const bool reached = Eventually(
        [&] {
          return TdevGetSessionState(c) == state && MoveLog::instance().size() >= moves.size();
        },
        30s);
    const std::vector<Move> made = MoveLog::instance().take();
    EXPECT_TRUE(reached) << "state " << static_cast<int>(TdevGetSessionState(c));
    EXPECT_EQ(made, moves);
    seen.insert(made.begin(), made.end());
    return reached && made == moves;
  };
  auto connectNow = [&] {
    fresh();
    ASSERT_EQ(TdevConnect(c, host(), 0, 10000), 0);
    ASSERT_TRUE(step("connect", {{S::kClosed, S::kConnecting}, {S::kConnecting, S::kConnected}},
                     S::kConnected));
  };
  const Move cleanUp{S::kCleaningUp, S::kClosed};

  // The link is lost before the service greets it.
  ReplyOverride hangUp;
  hangUp.drop = true;
  hangUp.closeAfter = true;
  e.overrideNextReply("connect", hangUp);
  fresh();
  ASSERT_EQ(TdevConnect(c, host(), 0, 10000), 0);
  ASSERT_TRUE(step("link lost before the greeting",
                   {{S::kClosed, S::kConnecting}, {S::kConnecting, S::kClosed}}, S::kClosed));

  // Let go while connecting.
  e.setAcceptMode(Transport::Plain, AcceptMode::Silent);
  fresh();
  ASSERT_EQ(TdevConnect(c, host(), 0, 10000), 0);
  ASSERT_TRUE(step("connecting", {{S::kClosed, S::kConnecting}}, S::kConnecting));
  EXPECT_EQ(TdevDisconnect(c), 0);
  ASSERT_TRUE(
      step("let go while connecting", {{S::kConnecting, S::kCleaningUp}, cleanUp}, S::kClosed));
  e.setAcceptMode(Transport::Plain, AcceptMode::Normal);

  // A lost link, re-established (the resuming steps below go on with it).
  connectNow();
  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(step("reconnected",
                   {{S::kConnected, S::kReconnecting},
                    {S::kReconnecting, S::kResuming},
                    {S::kResuming, S::kConnected}},
                   S::kConnected));

  // Resuming lasts while the receive thread that took the reconnect's answer
  // writes a close owed. Holding the link's write with a message longer
  // than the link can buffer, which the service does not read, keeps it
  // there: a device is let go while the link
  // is being re-established (its close owed), the service takes the
  // reconnect without answering, and the test answers once the write is held.
  // The held write: ends once the service reads again, or its link goes.
  struct HeldWrite {
    service_emulator::ServiceEmulator* service = nullptr;
    std::shared_ptr<ChannelHolder> keep;
    std::thread writer;
    void end() {
      if (writer.joinable()) {
        service->setReading(true);
        writer.join();
      }
      keep.reset();
    }
    ~HeldWrite() { end(); }
  };
  auto holdInResuming = [&](HeldWrite* held) {
    held->service = &e;
    void* handle = nullptr;
    ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);
    e.setAcceptMode(Transport::Plain, AcceptMode::Silent);
    const int accepted = e.accepted();
    ASSERT_TRUE(e.resetClient(0));
    ASSERT_TRUE(step("link lost", {{S::kConnected, S::kReconnecting}}, S::kReconnecting));
    ASSERT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0) << "let go, its close owed";
    ReplyOverride unanswered;
    unanswered.drop = true;
    e.overrideNextReply("reconnect", unanswered);
    const size_t reconnects = e.received("reconnect").size();
    ASSERT_TRUE(e.waitForAccepted(accepted + 1, 30s));
    e.setAcceptMode(Transport::Plain, AcceptMode::Normal);
    ASSERT_TRUE(e.resetClient(0));  // the silent link: the next one is served
    ASSERT_TRUE(e.waitForReceived("reconnect", reconnects + 1, 30s));
    // The receive thread wrote that reconnect under the link's write lock;
    // once it has handled a later message it holds the lock no more.
    const std::string mark = "mark " + std::to_string(reconnects);
    ASSERT_TRUE(e.sendMessage(0, "<admin_info><data><code>OK</code><admin_name>" + mark +
                                     "</admin_name></data></admin_info>"));
    ASSERT_TRUE(Eventually([&] {
      std::string name;
      ConnectionAdminInfo(c, &name, nullptr);
      return name == mark;
    }));
    e.setReading(false);
    TdevChannel_t* channel = ConnectionChannel(c, &held->keep);
    ASSERT_NE(channel, nullptr);
    held->writer = std::thread([channel] {
      const std::string blob =
          "<noop>" + std::string(BufferedOnLoopback() + (8 << 20), 'a') + "</noop>";
      ChannelSendWithin(channel, blob.data(), static_cast<int32_t>(blob.size()), 60000);
    });
    // A probe that finds the write lock busy: nothing but the writer can
    // hold it now, and it does on a socket the service does not read.
    ASSERT_TRUE(Eventually([&] { return ChannelSendWithin(channel, "<noop/>", 7, 0) != 0; }));
    ASSERT_TRUE(e.sendMessage(0, "<reconnect><data><code>OK</code></data></reconnect>"));
    ASSERT_TRUE(step("reconnect answered", {{S::kReconnecting, S::kResuming}}, S::kResuming));
  };

  // Resuming: the link fails under the close owed, and is re-established.
  {
    HeldWrite held;
    holdInResuming(&held);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(e.resetClient(0));
    held.end();
    ASSERT_TRUE(step("the close owed failed on the new link",
                     {{S::kResuming, S::kReconnecting},
                      {S::kReconnecting, S::kResuming},
                      {S::kResuming, S::kConnected}},
                     S::kConnected));
  }
  ASSERT_TRUE(Eventually([&] { return e.heldDevices().empty(); })) << "the close owed went out";

  // Resuming: a clean-up asked now is a move the table does not have, a
  // fault of the client that is reported, never dropped without a trace; the
  // session goes on as it was.
  {
    RefusedMoves refused;
    HeldWrite held;
    holdInResuming(&held);
    ASSERT_FALSE(HasFatalFailure());
    CleanUpSession(c);
    EXPECT_EQ(refused.take(), (std::vector<Move>{{S::kResuming, S::kCleaningUp}}));
    EXPECT_EQ(TdevGetSessionState(c), S::kResuming);
    ASSERT_TRUE(e.resetClient(0));
    held.end();
    ASSERT_TRUE(step("a clean-up refused while resuming",
                     {{S::kResuming, S::kReconnecting},
                      {S::kReconnecting, S::kResuming},
                      {S::kResuming, S::kConnected}},
                     S::kConnected));
  }
  ASSERT_TRUE(Eventually([&] { return e.heldDevices().empty(); })) << "the close owed went out";

  // Resuming: the last user lets go; the let-go finishes once the link is
  // read again.
  {
    HeldWrite held;
    holdInResuming(&held);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(TdevDisconnect(c), 0);
    ASSERT_TRUE(step("let go while resuming", {{S::kResuming, S::kLettingGo}}, S::kLettingGo));
    held.end();
    ASSERT_TRUE(
        step("disconnected",
             {{S::kLettingGo, S::kDisconnecting}, {S::kDisconnecting, S::kCleaningUp}, cleanUp},
             S::kClosed));
  }

  // The disconnect cannot have its turn; the link is lost while letting go
  // and re-established; the disconnect goes out once the turn is free.
  connectNow();
  SetReplyBounds(0, 400);
  {
    SendLockHolder holder(c);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(TdevDisconnect(c), 0);
    ASSERT_TRUE(step("the link busy",
                     {{S::kConnected, S::kDisconnecting}, {S::kDisconnecting, S::kLettingGo}},
                     S::kLettingGo));
    ASSERT_TRUE(e.resetClient(0));
    ASSERT_TRUE(
        step("lost and re-established while letting go",
             {{S::kLettingGo, S::kLetGoReconnecting}, {S::kLetGoReconnecting, S::kLettingGo}},
             S::kLettingGo));
  }
  ASSERT_TRUE(
      step("the turn free",
           {{S::kLettingGo, S::kDisconnecting}, {S::kDisconnecting, S::kCleaningUp}, cleanUp},
           S::kClosed));
  SetReplyBounds(0, 0);

  // A close that cannot go out leaves the host silent with a close owed; the
  // let-go cannot write it within the reconnect limit.
  connectNow();
  {
    void* handle = nullptr;
    ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);
    SetReplyBounds(500, 0);
    SendLockHolder holder(c);
    ASSERT_TRUE(holder.held());
    ASSERT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0) << "let go, its close owed";
    SetReconnectLimit(1500);
    EXPECT_EQ(TdevDisconnect(c), 0);
    const size_t disconnects = e.received("disconnect").size();
    ASSERT_TRUE(step("let go with a close owed", {{S::kConnected, S::kLettingGo}}, S::kLettingGo));
    ASSERT_TRUE(
        step("owed past the limit", {{S::kLettingGo, S::kCleaningUp}, cleanUp}, S::kClosed));
    EXPECT_TRUE(e.waitForReceived("disconnect", disconnects + 1, 10s)) << "told on its way out";
  }
  SetReplyBounds(0, 0);

  // Let go while reconnecting; the reconnect never completes.
  connectNow();
  SetReconnectLimit(3000);
  e.setAcceptMode(Transport::Plain, AcceptMode::Silent);
  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(step("link lost", {{S::kConnected, S::kReconnecting}}, S::kReconnecting));
  EXPECT_EQ(TdevDisconnect(c), 0);
  ASSERT_TRUE(step("let go while reconnecting", {{S::kReconnecting, S::kLetGoReconnecting}},
                   S::kLetGoReconnecting));
  ASSERT_TRUE(step("the limit", {{S::kLetGoReconnecting, S::kCleaningUp}, cleanUp}, S::kClosed));
  e.setAcceptMode(Transport::Plain, AcceptMode::Normal);
  SetReconnectLimit(0);

  // The service refuses the reconnect.
  connectNow();
  ReplyOverride refuse;
  refuse.code = "CLIENT_NOT_FOUND";
  e.overrideNextReply("reconnect", refuse);
  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(step("reconnect refused",
                   {{S::kConnected, S::kReconnecting}, {S::kReconnecting, S::kCleaningUp}, cleanUp},
                   S::kClosed));

  // The link is lost under the disconnect, written and not yet read: it went
  // unread with the link, so the session is re-established and the
  // disconnect said again.
  connectNow();
  {
    const size_t disconnects = e.received("disconnect").size();
    e.setReading(false);
    std::thread disconnecting([c] { EXPECT_EQ(TdevDisconnect(c), 0); });
    const bool written =
        step("disconnect written", {{S::kConnected, S::kDisconnecting}}, S::kDisconnecting);
    ASSERT_TRUE(e.resetClient(0));
    e.setReading(true);
    disconnecting.join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(step("lost under it and said again",
                     {{S::kDisconnecting, S::kLetGoReconnecting},
                      {S::kLetGoReconnecting, S::kLettingGo},
                      {S::kLettingGo, S::kDisconnecting},
                      {S::kDisconnecting, S::kCleaningUp},
                      cleanUp},
                     S::kClosed));
    EXPECT_TRUE(e.waitForReceived("disconnect", disconnects + 1, 10s));
    EXPECT_TRUE(e.heldDevices().empty());
  }

  // The service ends the session itself.
  connectNow();
  ASSERT_TRUE(e.sendMessage(0, "<disconnect><data><code>OK</code></data></disconnect>"));
  ASSERT_TRUE(
      step("the service's disconnect", {{S::kConnected, S::kCleaningUp}, cleanUp}, S::kClosed));
  {
    // A clean-up of a session already closed is a late one: left quietly.
    RefusedMoves refused;
    CleanUpSession(c);
    EXPECT_TRUE(refused.take().empty());
    EXPECT_TRUE(step("a late clean-up", {}, S::kClosed));
  }

  std::set<Move> allowed;
  constexpr S kStates[] = {S::kClosed,       S::kConnecting,    S::kConnected,
                           S::kReconnecting, S::kResuming,      S::kLetGoReconnecting,
                           S::kLettingGo,    S::kDisconnecting, S::kCleaningUp};
  static_assert(static_cast<int>(std::size(kStates)) == kSessionStates);
  for (S from : kStates)
    for (S to : kStates)
      if (TransitionAllowed(from, to)) allowed.emplace(from, to);
  EXPECT_EQ(seen, allowed);
}

// A send whose write broke the link holds the host's turn, which every other
// sender waits for. With no helper thread to be had, the rest of the
// reconnect (the device layer's Reconnecting slot, a new link) is not run on
// that sender: the link is broken and its receive thread takes the loss as
// any other, and the session comes back.
TEST_F(HostConnection, ALinkBrokenUnderASendWithNoHelperThreadIsReconnectedOffTheSender) {
  auto& e = service(1009);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  static std::atomic<std::thread::id> reconnectingOn;
  reconnectingOn.store(std::thread::id());
  SetConnectionNotifierSlot(c, 1, [](TdevConnection_t* connection, const char* host) {
    reconnectingOn.store(std::this_thread::get_id());
    OnReconnecting(connection, host);
  });
  const size_t reconnects = e.received("reconnect").size();
  // The broken channel is let go here, after the helpers are back: its last
  // holder closes it.
  std::shared_ptr<ChannelHolder> keep;
  {
    struct Refused {
      Refused() { SetHelperThreadsRefused(true); }
      ~Refused() { SetHelperThreadsRefused(false); }
    } refused;
    TdevChannel_t* channel = ConnectionChannel(c, &keep);
    ASSERT_NE(channel, nullptr);
    LockGuard turn(c->sendLock);
    ASSERT_TRUE(turn);
    LinkFailedUnderSend(c, channel);
    EXPECT_NE(reconnectingOn.load(), std::this_thread::get_id())
        << "the device layer heard of it on the sender";
    // Nothing more goes out on the broken link.
    EXPECT_NE(ChannelSendWithin(channel, "<noop/>", 7, 1000), 0);
  }
  EXPECT_TRUE(Eventually([&] { return SlotRecorder::instance().count(c, 2) == 1; }, 30s))
      << "not reconnected";
  EXPECT_EQ(SlotRecorder::instance().slots(c), (std::vector<int>{1, 2}));
  EXPECT_NE(reconnectingOn.load(), std::this_thread::get_id());
  EXPECT_EQ(e.received("reconnect").size(), reconnects + 1);
  EXPECT_EQ(TdevGetSessionState(c), SessionState::kConnected);
}

}  // namespace
}  // namespace host_connection_test
}  // namespace host_test
