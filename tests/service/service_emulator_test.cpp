// The device-service emulator itself, driven by small raw clients of the
// test's own (plain sockets and OpenSSL), so the client under test can trust
// its peer. Addresses 880-919, for the demo 6300-6399, and 127.0.205.1-3.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../support/child_process.h"
#include "service_emulator_support.h"
#include "service_peer.h"

namespace service_emulator_test {

namespace {

using namespace std::chrono_literals;
using service_emulator::AcceptMode;
using service_emulator::HttpOverride;
using service_emulator::ReplyOverride;
using service_emulator::ServiceEmulator;
using service_emulator::Transport;
using Clock = std::chrono::steady_clock;

using service_test::connectTo;
using service_test::kLimit;
using service_test::Peer;
using service_test::waitReadable;

// Reads until the link ends: the errno of a failed read, 0 for an orderly
// close, -1 when nothing ended it within the limit.
int readError(int fd) {
  const auto deadline = Clock::now() + kLimit;
  while (waitReadable(fd, deadline)) {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return 0;
    if (n < 0 && errno != EAGAIN) return errno;
  }
  return -1;
}

std::string openDevice(const std::string& id, const std::string& type) {
  return "<open_device><device_id>" + id + "</device_id><data><buffer>false</buffer><type>" + type +
         "</type></data></open_device>";
}

// An override with the fields the lambda sets.
template <typename T, typename F>
T with(F set) {
  T o;
  set(o);
  return o;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The text of the first element of that name in a message.
std::string field(const std::string& message, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = message.find(open);
  if (start == std::string::npos) return {};
  const size_t end = message.find("</" + name + ">", start);
  return message.substr(start + open.size(), end - start - open.size());
}

// ---- the channel -------------------------------------------------------------

TEST(ServiceEmulator, ChannelExchangesFollowTheProtocol) {
  auto emulator = service_test::startServiceEmulator(880);
  ASSERT_TRUE(emulator);
  emulator->setAdmin("Ann <boss>", "shop & back");
  const std::string ip = emulator->options().address;
  Peer a(ip, 8009, false);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.next(),
            "<connect><data><client_id>C1</client_id><protocol_version>2.00</"
            "protocol_version></data></connect>");
  ASSERT_TRUE(a.send("<admin_info></admin_info>"));
  EXPECT_EQ(a.next(),
            "<admin_info><data><code>OK</code><admin_name>Ann &lt;boss&gt;</admin_name>"
            "<location>shop &amp; back</location></data></admin_info>");

  ASSERT_TRUE(a.send(openDevice("local_printer", "type_printer")));
  EXPECT_EQ(a.next(),
            "<open_device><device_id>local_printer</device_id><data><code>OK</code>"
            "</data><data_id>1</data_id></open_device>");
  EXPECT_EQ(emulator->openDevices("C1"), std::vector<std::string>{"local_printer"});

  // A print job is answered with its result, carrying the device's status.
  ASSERT_TRUE(
      a.send("<device_data><sequence>7</sequence><device_id>local_printer</device_id>"
             "<data><type>print</type><timeout>10000</timeout><printjobid>J1</printjobid>"
             "<printdata><tilo-print><text>x</text></tilo-print></printdata></data>"
             "</device_data>"));
  const auto result = a.next();
  ASSERT_TRUE(result);
  EXPECT_EQ(field(*result, "sequence"), "7");
  EXPECT_EQ(field(*result, "type"), "onxmlresult");
  EXPECT_EQ(field(*result, "data_id"), "2");
  EXPECT_EQ(field(*result, "printjobid"), "J1");
  EXPECT_TRUE(has(*result, "<response success=\"true\" code=\"\" status=\"2\" battery=\"0\"/>"));

  ASSERT_TRUE(a.send("<close_device><device_id>local_printer</device_id></close_device>"));
  EXPECT_EQ(a.next(),
            "<close_device><device_id>local_printer</device_id><data><code>OK</code>"
            "</data><data_id>3</data_id></close_device>");
  ASSERT_TRUE(a.send("<close_device><device_id>local_printer</device_id></close_device>"));
  EXPECT_TRUE(has(a.next().value_or(""), "<code>DEVICE_NOT_OPEN</code>"));

  // Disconnect: the reply, then the service closes the link.
  ASSERT_TRUE(a.send("<disconnect><data><client_id>C1</client_id></data></disconnect>"));
  EXPECT_TRUE(a.closedWithin(kLimit));
  EXPECT_EQ(a.next(), "<disconnect><data><code>OK</code></data></disconnect>");
  EXPECT_TRUE(emulator->waitForConnected(0, kLimit));

  // Everything was recorded in order, each message with its NUL and its time.
  const auto log = emulator->messages();
  ASSERT_EQ(log.size(), 13u);
  EXPECT_TRUE(log[0].fromService);
  EXPECT_EQ(log[0].kind, "connect");
  EXPECT_EQ(log[1].raw, std::string("<admin_info></admin_info>") + '\0');
  EXPECT_FALSE(log[1].fromService);
  EXPECT_EQ(log[5].kind, "print");
  EXPECT_EQ(log[6].root, "device_data");
  EXPECT_EQ(log[6].kind, "onxmlresult");
  for (size_t i = 1; i < log.size(); ++i) EXPECT_LE(log[i - 1].when, log[i].when);
  for (const auto& m : log) EXPECT_EQ(m.client, 1);
}

TEST(ServiceEmulator, OpenDeviceAnswersEveryRefusal) {
  auto emulator = service_test::startServiceEmulator(881);
  ASSERT_TRUE(emulator);
  emulator->setDevice("slip", {"type_hybrid_printer", 0, 0, "TL-H6"});
  const std::string ip = emulator->options().address;
  Peer a(ip, 8009, false);
  Peer b(ip, 8009, false);
  ASSERT_TRUE(a.next() && b.next());
  struct Case {
    Peer* peer;
    const char* id;
    const char* type;
    const char* code;
  } cases[] = {
      {&a, "local_printer", "type_printer", "OK"},
      {&a, "local_printer", "type_printer", "DEVICE_IN_USE"},  // again on the same link
      {&b, "local_printer", "type_printer", "DEVICE_IN_USE"},  // held by another client
      {&b, "nothing_here", "type_printer", "DEVICE_NOT_FOUND"},
      {&b, "slip", "type_printer", "DEVICE_TYPE_INVALID"},  // types compare exactly
      {&b, "slip", "type_hybrid_printer", "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.type);
    ASSERT_TRUE(c.peer->send(openDevice(c.id, c.type)));
    const auto reply = c.peer->next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(field(*reply, "code"), c.code);
    EXPECT_EQ(field(*reply, "device_id"), c.id);
  }
  // Every message of a session carries the next data id.
  a.send(openDevice("x", "type_printer"));
  EXPECT_EQ(field(a.next().value_or(""), "data_id"), "3");
}

TEST(ServiceEmulator, JobsAndHybridOperationsEndWithTheirEvents) {
  auto emulator = service_test::startServiceEmulator(894);
  ASSERT_TRUE(emulator);
  emulator->setDevice("slip", {"type_hybrid_printer", 0x40600000, 0, "TL-H6"});
  Peer a(emulator->options().address, 8009, false);
  ASSERT_TRUE(a.next());
  ASSERT_TRUE(a.send(openDevice("slip", "type_hybrid_printer")));
  ASSERT_EQ(field(a.next().value_or(""), "code"), "OK");
  emulator->overrideNextReply("print", with<ReplyOverride>([](auto& o) {
                                o.success = false;
                                o.code = "TPTR_COVER_OPEN";
                                o.status = 0x20;
                              }));
  struct Case {
    const char* device;
    const char* type;
    const char* event;    // type of the answer
    const char* content;  // a part of it
  } cases[] = {
      {"slip", "print", "onxmlresult",
       "<response success=\"false\" code=\"TPTR_COVER_OPEN\" status=\"32\" battery=\"0\"/>"},
      {"slip", "print", "onxmlresult",
       "<response success=\"true\" code=\"\" status=\"1080033280\""},
      {"slip", "clearbuffer", "onreceive",
       "<eventtype>clearbuffer</eventtype><success>true</success><code>OK</code>"
       "<status>1080033280</status>"},
      {"slip", "slipwaitinsertion", "onreceive", "<eventtype>slipwaitinsertion</eventtype>"},
      {"slip", "eject", "onreceive", "<eventtype>eject</eventtype>"},
      {"slip", "micrread", "onreceive", "<data><data>T123456789T 0123456789O</data></data>"},
      {"other", "slipcancel", "onreceive", "<success>false</success><code>DEVICE_NOT_OPEN</code>"},
      {"other", "print", "onxmlresult", "success=\"false\" code=\"DEVICE_NOT_OPEN\""},
  };
  int sequence = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.type);
    ASSERT_TRUE(a.send("<device_data><sequence>" + std::to_string(++sequence) +
                       "</sequence><device_id>" + c.device + "</device_id><data><type>" + c.type +
                       "</type><timeout>500</timeout></data></device_data>"));
    const auto event = a.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(field(*event, "sequence"), std::to_string(sequence));
    EXPECT_EQ(field(*event, "device_id"), c.device);
    EXPECT_EQ(field(*event, "type"), c.event);
    EXPECT_TRUE(has(*event, c.content)) << *event;
  }
}

TEST(ServiceEmulator, ReconnectChecksTheOldClientAndItsReceivedId) {
  auto emulator = service_test::startServiceEmulator(882);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  struct Case {
    const char* name;
    bool knownOldId;
    int receivedOffset;  // added to the old session's last data id
    const char* code;
  } cases[] = {
      {"the old session comes back", true, 0, "OK"},
      {"an earlier data id is fine", true, -1, "OK"},
      {"an unknown old id", false, 0, "CLIENT_NOT_FOUND"},
      {"a data id never sent", true, 1, "CLIENT_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string oldId;
    {
      Peer first(ip, 8009, false);
      const auto hello = first.next();
      ASSERT_TRUE(hello);
      oldId = field(*hello, "client_id");
      first.send(openDevice("local_printer", "type_printer"));
      ASSERT_EQ(field(first.next().value_or(""), "data_id"), "1");
      first.send(openDevice("local_printer", "type_printer"));  // DEVICE_IN_USE, data id 2
      ASSERT_TRUE(first.next());
    }  // the link drops without a disconnect
    Peer second(ip, 8009, false);
    const auto hello = second.next();
    ASSERT_TRUE(hello);
    const std::string newId = field(*hello, "client_id");
    EXPECT_NE(newId, oldId);
    const std::string old = c.knownOldId ? oldId : "C999";
    const std::string reconnect =
        "<reconnect><data><new_client_id>" + newId + "</new_client_id><old_client_id>" + old +
        "</old_client_id><received_id>" + std::to_string(2 + c.receivedOffset) +
        "</received_id></data></reconnect>";
    ASSERT_TRUE(second.send(reconnect));
    EXPECT_EQ(second.next(),
              "<reconnect><data><code>" + std::string(c.code) + "</code></data></reconnect>");
    if (std::string(c.code) == "OK") {
      // What the client did not name as received comes again first.
      if (c.receivedOffset < 0) {
        const auto again = second.next();
        EXPECT_EQ(field(again.value_or(""), "code"), "DEVICE_IN_USE");
        EXPECT_EQ(field(again.value_or(""), "data_id"), "2");
      }
      // The session moved over: its device and its data ids.
      EXPECT_EQ(emulator->openDevices(newId), std::vector<std::string>{"local_printer"});
      second.send("<close_device><device_id>local_printer</device_id></close_device>");
      const auto closed = second.next();
      EXPECT_EQ(field(closed.value_or(""), "code"), "OK");
      EXPECT_EQ(field(closed.value_or(""), "data_id"), "3");
    }
    second.send("<disconnect><data><client_id>" + newId + "</client_id></data></disconnect>");
    EXPECT_TRUE(second.closedWithin(kLimit));
  }
}

// The races a client's reconnect may meet, each scripted for one link, and
// the lenient switch, through the command lines: an empty session's id is
// refused while the switch is off and taken while it is on; a link dropped
// after its connect has nothing read; a reconnect taken or refused and then
// dropped moves the session or leaves it, with no answer on the link.
TEST(ServiceEmulator, LinkRacesAndTheLenientSwitchScriptAReconnect) {
  auto emulator = service_test::startServiceEmulator(84 * 256 + 20);  // 127.0.84.20
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  for (const char* bad : {"race", "race soon", "race take-then-drop now", "lenient-reconnect",
                          "lenient-reconnect maybe"}) {
    EXPECT_EQ(emulator->command(bad).rfind("error ", 0), 0u) << bad;
  }
  auto reconnect = [](const std::string& link, const std::string& old, int received) {
    return "<reconnect><data><new_client_id>" + link + "</new_client_id><old_client_id>" + old +
           "</old_client_id><received_id>" + std::to_string(received) +
           "</received_id></data></reconnect>";
  };
  const std::string ok = "<reconnect><data><code>OK</code></data></reconnect>";
  const std::string refused = "<reconnect><data><code>CLIENT_NOT_FOUND</code></data></reconnect>";
  // The session that holds the printer, its data id 1.
  std::string holder;
  {
    Peer first(ip, 8009, false);
    holder = field(first.next().value_or(""), "client_id");
    first.send(openDevice("local_printer", "type_printer"));
    ASSERT_EQ(field(first.next().value_or(""), "data_id"), "1");
  }
  // A link dropped after its connect, whatever it wrote: its session stays, empty.
  EXPECT_EQ(emulator->command("race drop-after-connect"), "ok");
  std::string empty;
  {
    Peer dropped(ip, 8009, false);
    empty = field(dropped.next().value_or(""), "client_id");
    ASSERT_TRUE(dropped.send(reconnect(empty, holder, 1)));
    EXPECT_TRUE(dropped.closedWithin(kLimit));
    EXPECT_FALSE(dropped.next(0ms));
  }
  EXPECT_TRUE(emulator->received("reconnect").empty()) << "nothing read";
  EXPECT_EQ(emulator->openDevices(holder), std::vector<std::string>{"local_printer"});
  // The empty session: refused for a data id it never sent, then taken.
  for (const bool lenient : {false, true}) {
    EXPECT_EQ(emulator->command(lenient ? "lenient-reconnect on" : "lenient-reconnect off"), "ok");
    Peer next(ip, 8009, false);
    const std::string id = field(next.next().value_or(""), "client_id");
    ASSERT_TRUE(next.send(reconnect(id, empty, 1)));
    EXPECT_EQ(next.next(), lenient ? ok : refused) << (lenient ? "on" : "off");
    if (lenient) empty = id;  // its session is the link's now
  }
  EXPECT_EQ(emulator->command("lenient-reconnect off"), "ok");
  // Refused, then dropped: no answer, the session stays where it was.
  EXPECT_EQ(emulator->command("race refuse-then-drop"), "ok");
  {
    Peer refusedLink(ip, 8009, false);
    const std::string id = field(refusedLink.next().value_or(""), "client_id");
    ASSERT_TRUE(refusedLink.send(reconnect(id, holder, 1)));
    EXPECT_TRUE(refusedLink.closedWithin(kLimit));
    EXPECT_FALSE(refusedLink.next(0ms));
    EXPECT_TRUE(emulator->openDevices(id).empty());
  }
  EXPECT_EQ(emulator->openDevices(holder), std::vector<std::string>{"local_printer"});
  // Taken, then dropped: no answer, the session moved to the dropped link's id.
  EXPECT_EQ(emulator->command("race take-then-drop"), "ok");
  std::string taker;
  {
    Peer takenLink(ip, 8009, false);
    taker = field(takenLink.next().value_or(""), "client_id");
    ASSERT_TRUE(takenLink.send(reconnect(taker, holder, 1)));
    EXPECT_TRUE(takenLink.closedWithin(kLimit));
    EXPECT_FALSE(takenLink.next(0ms));
  }
  EXPECT_EQ(emulator->openDevices(taker), std::vector<std::string>{"local_printer"});
  // The races are spent: the next link is answered as usual, and may take a
  // second session beside the first.
  Peer last(ip, 8009, false);
  const std::string id = field(last.next().value_or(""), "client_id");
  ASSERT_TRUE(last.send(reconnect(id, taker, 1)));
  EXPECT_EQ(last.next(), ok);
  EXPECT_EQ(emulator->command("lenient-reconnect on"), "ok");
  ASSERT_TRUE(last.send(reconnect(id, empty, 1)));
  EXPECT_EQ(last.next(), ok);
  EXPECT_EQ(emulator->openDevices(id), std::vector<std::string>{"local_printer"});
}

// A reconnect taken is followed by what the session wrote above the named
// received_id, in order and before anything new; what a later reconnect
// names received is not sent again. Off, nothing is sent again. A link
// scripted to fail under a job's result loses it unread, and the next
// reconnect brings it.
TEST(ServiceEmulator, AReconnectTakenSendsAgainWhatItsClientMissed) {
  auto emulator = service_test::startServiceEmulator(905);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  for (const char* bad : {"replay", "replay maybe", "replay on now"}) {
    EXPECT_EQ(emulator->command(bad).rfind("error ", 0), 0u) << bad;
  }
  auto reconnect = [](const std::string& link, const std::string& old, int received) {
    return "<reconnect><data><new_client_id>" + link + "</new_client_id><old_client_id>" + old +
           "</old_client_id><received_id>" + std::to_string(received) +
           "</received_id></data></reconnect>";
  };
  auto print = [](int sequence) {
    return "<device_data><sequence>" + std::to_string(sequence) +
           "</sequence><device_id>local_printer</device_id><data><type>print</type>"
           "<timeout>10000</timeout><printdata><tilo-print><text>x</text></tilo-print>"
           "</printdata></data></device_data>";
  };
  const std::string ok = "<reconnect><data><code>OK</code></data></reconnect>";
  // The data ids of the messages that arrive within a short while.
  auto dataIds = [](Peer& peer) {
    std::vector<std::string> ids;
    while (auto m = peer.next(300ms)) ids.push_back(field(*m, "data_id"));
    return ids;
  };
  using Ids = std::vector<std::string>;
  // A session with the printer (data id 1) and two results (2, 3), the link
  // gone after only the open's reply was read.
  std::string held;
  {
    Peer first(ip, 8009, false);
    held = field(first.next().value_or(""), "client_id");
    first.send(openDevice("local_printer", "type_printer"));
    ASSERT_EQ(field(first.next().value_or(""), "data_id"), "1");
    first.send(print(1));
    first.send(print(2));
    ASSERT_TRUE(emulator->waitForReceived("print", 2, kLimit));
  }
  {
    Peer second(ip, 8009, false);
    const std::string id = field(second.next().value_or(""), "client_id");
    ASSERT_TRUE(second.send(reconnect(id, held, 1)));
    EXPECT_EQ(second.next(), ok);
    const auto again = second.next();
    ASSERT_TRUE(again);
    EXPECT_EQ(field(*again, "type"), "onxmlresult");
    EXPECT_EQ(field(*again, "sequence"), "1");
    EXPECT_EQ(field(*again, "data_id"), "2");
    // Anything new follows what is sent again.
    ASSERT_TRUE(second.send(print(3)));
    EXPECT_EQ(dataIds(second), (Ids{"3", "4"}));
    held = id;
  }
  // Named as received up to 3: only 4 again; then 4 named too: nothing.
  for (const auto& [received, expected] : {std::pair{3, Ids{"4"}}, std::pair{4, Ids{}}}) {
    Peer next(ip, 8009, false);
    const std::string id = field(next.next().value_or(""), "client_id");
    ASSERT_TRUE(next.send(reconnect(id, held, received)));
    EXPECT_EQ(next.next(), ok);
    EXPECT_EQ(dataIds(next), expected) << "received " << received;
    held = id;
  }
  // Off: a reconnect naming less than was written gets the answer alone.
  EXPECT_EQ(emulator->command("replay off"), "ok");
  {
    Peer next(ip, 8009, false);
    const std::string id = field(next.next().value_or(""), "client_id");
    ASSERT_TRUE(next.send(reconnect(id, held, 1)));
    EXPECT_EQ(next.next(), ok);
    EXPECT_EQ(dataIds(next), Ids{});
    held = id;
  }
  EXPECT_EQ(emulator->command("replay on"), "ok");
  // A job's result lost with its link, unread; the next link gets it.
  EXPECT_EQ(emulator->command("race result-then-drop"), "ok");
  {
    Peer dropped(ip, 8009, false);
    const std::string id = field(dropped.next().value_or(""), "client_id");
    ASSERT_TRUE(dropped.send(reconnect(id, held, 4)));
    EXPECT_EQ(dropped.next(), ok);
    ASSERT_TRUE(dropped.send(print(9)));
    EXPECT_TRUE(dropped.closedWithin(kLimit));
    EXPECT_FALSE(dropped.next(0ms)) << "the result never went out";
    held = id;
  }
  Peer last(ip, 8009, false);
  const std::string id = field(last.next().value_or(""), "client_id");
  ASSERT_TRUE(last.send(reconnect(id, held, 4)));
  EXPECT_EQ(last.next(), ok);
  const auto result = last.next();
  ASSERT_TRUE(result);
  EXPECT_EQ(field(*result, "sequence"), "9");
  EXPECT_EQ(field(*result, "data_id"), "5");
  EXPECT_FALSE(last.next(300ms)) << "sent again once";
}

// ---- the replay, as a service would -----------------------------------------------

constexpr int kReplayBase = 205 * 256;  // 127.0.205.0: 1-3

std::string reconnectMessage(const std::string& link, const std::string& old, int received) {
  return "<reconnect><data><new_client_id>" + link + "</new_client_id><old_client_id>" + old +
         "</old_client_id><received_id>" + std::to_string(received) +
         "</received_id></data></reconnect>";
}

// The keyboard's own event, to the session that holds it: its data id.
int keyEvent(ServiceEmulator& e, int code, const std::string& input = "") {
  const std::string fields = input.empty() ? "<keycode>" + std::to_string(code) + "</keycode>"
                                           : "<input>" + input + "</input>";
  return e.sendHeldDeviceEvent("kbd", input.empty() ? "onkeypress" : "onstring", fields);
}

// What arrives on a link, the first within `first`, then until it is quiet
// for a while: "OK" (or the code) for a reconnect's answer, the data id of
// anything else.
std::vector<std::string> arrivals(Peer& peer, std::chrono::milliseconds first = kLimit,
                                  std::chrono::milliseconds gap = 500ms) {
  std::vector<std::string> seen;
  while (auto m = peer.next(seen.empty() ? first : gap)) {
    seen.push_back(has(*m, "<reconnect>") ? field(*m, "code") : field(*m, "data_id"));
  }
  return seen;
}

// A reconnect answered late: the session's new messages wait behind the
// answer and what it sends again, so the client gets every data id once and
// in order, and a reconnect naming the last id it read gets nothing again.
// A link that dies before the late answer leaves all of them to the next
// reconnect.
TEST(ServiceEmulator, ALateReconnectAnswerSendsWhatWasMissedFirstAndNothingTwice) {
  auto emulator = service_test::startServiceEmulator(kReplayBase + 1);
  ASSERT_TRUE(emulator);
  ServiceEmulator& e = *emulator;
  e.setDevice("kbd", service_emulator::Device{"type_keyboard", 0, 0, ""});
  const std::string ip = e.options().address;
  using Seen = std::vector<std::string>;
  const Seen inOrder{"OK", "3", "4", "5", "6"};
  struct Case {
    const char* name;
    bool linkDiesFirst;
  } cases[] = {
      {"the late answer goes out", false},
      {"the link dies before the late answer", true},
  };
  constexpr int kRuns = 3;
  size_t reconnects = 0;
  int exact = 0;
  for (const Case& c : cases) {
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
      // A session with the keyboard (data id 1) whose link went after key 2
      // was read, keys 3 and 4 written to it.
      std::string held;
      {
        Peer first(ip, 8009, false);
        held = field(first.next().value_or(""), "client_id");
        ASSERT_TRUE(first.send(openDevice("kbd", "type_keyboard")));
        ASSERT_EQ(field(first.next().value_or(""), "data_id"), "1");
        ASSERT_EQ(keyEvent(e, 2), 2);
        ASSERT_EQ(field(first.next().value_or(""), "data_id"), "2");
        ASSERT_EQ(keyEvent(e, 3), 3);
        ASSERT_EQ(keyEvent(e, 4), 4);
      }
      // Its reconnect is answered 500 ms after the service took it; keys 5
      // and 6 come meanwhile.
      ReplyOverride late;
      late.delay = 500ms;
      e.overrideNextReply("reconnect", late);
      auto second = std::make_unique<Peer>(ip, 8009, false);
      std::string link = field(second->next().value_or(""), "client_id");
      ASSERT_TRUE(second->send(reconnectMessage(link, held, 2)));
      ASSERT_TRUE(e.waitForReceived("reconnect", ++reconnects, kLimit));
      ASSERT_EQ(keyEvent(e, 5), 5);
      ASSERT_EQ(keyEvent(e, 6), 6);
      Seen seen;
      if (c.linkDiesFirst) {
        second.reset();
        Peer third(ip, 8009, false);
        const std::string next = field(third.next().value_or(""), "client_id");
        ASSERT_TRUE(third.send(reconnectMessage(next, link, 2)));
        ++reconnects;
        seen = arrivals(third);
        link = next;
        third.send("<disconnect><data><client_id>" + link + "</client_id></data></disconnect>");
        EXPECT_TRUE(third.closedWithin(kLimit));
      } else {
        seen = arrivals(*second);
        // The last id read is named received: nothing comes again.
        const std::string last = seen.empty() ? "0" : seen.back();
        second.reset();
        Peer third(ip, 8009, false);
        const std::string next = field(third.next().value_or(""), "client_id");
        ASSERT_TRUE(third.send(reconnectMessage(next, link, std::stoi(last))));
        ++reconnects;
        EXPECT_EQ(arrivals(third), Seen{"OK"}) << "named " << last << " received";
        third.send("<disconnect><data><client_id>" + next + "</client_id></data></disconnect>");
        EXPECT_TRUE(third.closedWithin(kLimit));
      }
      EXPECT_EQ(seen, inOrder);
      if (seen == inOrder) ++exact;
      ASSERT_TRUE(e.waitForConnected(0, kLimit));
    }
  }
  std::printf(
      "[ measured ] a reconnect answered 500 ms late: %d of %d runs got the answer, "
      "then data ids 3-6 once each, in order\n",
      exact, kRuns * static_cast<int>(std::size(cases)));
}

// A session keeps at most kReplayKept messages of kReplayKeptBytes in all:
// a reconnect naming the data id just below the oldest kept is refused, and
// the session given up (its keyboard free); one naming the id before the
// oldest kept gets every kept message again, in order.
TEST(ServiceEmulator, AReconnectFromAPointNoLongerKeptIsRefused) {
  service_emulator::Options options;
  options.keepNoLog = true;  // the records would hold every large message again
  auto emulator = service_test::startServiceEmulator(kReplayBase + 2, options);
  ASSERT_TRUE(emulator);
  ServiceEmulator& e = *emulator;
  e.setDevice("kbd", service_emulator::Device{"type_keyboard", 0, 0, ""});
  const std::string ip = e.options().address;
  struct Case {
    const char* name;
    int events;
    size_t size;  // of each event's input; 0 for key presses
  } cases[] = {
      {"beyond the count", static_cast<int>(service_emulator::kReplayKept) + 5, 0},
      {"beyond the bytes", 40, 2u << 20},
  };
  // A session with the keyboard (data id 1) and the events (2 on), its link
  // gone before any was read; its id and the data ids it keeps.
  auto heldSession = [&](const Case& c, std::string* id, int* oldest, int* last) {
    Peer first(ip, 8009, false);
    *id = field(first.next().value_or(""), "client_id");
    ASSERT_TRUE(first.send(openDevice("kbd", "type_keyboard")));
    ASSERT_EQ(field(first.next().value_or(""), "data_id"), "1");
    const std::string input = c.size == 0 ? "" : std::string(c.size, 'x');
    for (int i = 0; i < c.events; ++i) *last = keyEvent(e, 48 + i % 10, input);
    const size_t kept = e.replayKept(*id).messages;
    EXPECT_LE(e.replayKept(*id).bytes, service_emulator::kReplayKeptBytes);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, static_cast<size_t>(c.events)) << "the oldest went";
    *oldest = *last - static_cast<int>(kept) + 1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string held;
    int oldest = 0, last = 0;
    ASSERT_NO_FATAL_FAILURE(heldSession(c, &held, &oldest, &last));
    {
      Peer second(ip, 8009, false);
      const std::string id = field(second.next().value_or(""), "client_id");
      ASSERT_TRUE(second.send(reconnectMessage(id, held, oldest - 2)));
      EXPECT_EQ(second.next(), "<reconnect><data><code>CLIENT_NOT_FOUND</code></data></reconnect>");
      EXPECT_EQ(arrivals(second, 300ms), std::vector<std::string>{}) << "nothing sent again";
      EXPECT_TRUE(e.heldDevices().empty()) << "the session was given up";
    }
    ASSERT_TRUE(e.waitForConnected(0, kLimit));
    ASSERT_NO_FATAL_FAILURE(heldSession(c, &held, &oldest, &last));
    Peer third(ip, 8009, false);
    const std::string id = field(third.next().value_or(""), "client_id");
    ASSERT_TRUE(third.send(reconnectMessage(id, held, oldest - 1)));
    // Replaying 2 MiB messages is slow in a sanitizer build on a busy
    // machine: each message may take seconds, so the gaps are generous.
    const std::vector<std::string> seen = arrivals(third, 6 * kLimit, kLimit);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "OK");
    std::vector<std::string> expected{"OK"};
    for (int i = oldest; i <= last; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(seen, expected);
    std::printf(
        "[ measured ] %s (%d events of %zu bytes): %d kept; a reconnect from %d "
        "refused, from %d taken with %zu sent again\n",
        c.name, c.events, c.size, last - oldest + 1, oldest - 2, oldest - 1, seen.size() - 1);
    third.send("<disconnect><data><client_id>" + id + "</client_id></data></disconnect>");
    EXPECT_TRUE(third.closedWithin(kLimit));
    ASSERT_TRUE(e.waitForConnected(0, kLimit));
  }
}

// With the replay off a session keeps nothing, whatever its messages' size,
// and switching it off frees what was kept; a reconnect is taken as before
// and gets its answer alone.
TEST(ServiceEmulator, WithTheReplayOffNothingIsKept) {
  service_emulator::Options options;
  options.keepNoLog = true;
  options.replay = false;
  auto emulator = service_test::startServiceEmulator(kReplayBase + 3, options);
  ASSERT_TRUE(emulator);
  ServiceEmulator& e = *emulator;
  e.setDevice("kbd", service_emulator::Device{"type_keyboard", 0, 0, ""});
  const std::string ip = e.options().address;
  const std::string input(2u << 20, 'x');
  std::string held;
  {
    Peer first(ip, 8009, false);
    held = field(first.next().value_or(""), "client_id");
    ASSERT_TRUE(first.send(openDevice("kbd", "type_keyboard")));
    ASSERT_EQ(field(first.next().value_or(""), "data_id"), "1");
    for (int i = 0; i < 20; ++i) keyEvent(e, 0, input);
    EXPECT_EQ(e.replayKept(held).messages, 0u);
    EXPECT_EQ(e.replayKept(held).bytes, 0u);
    EXPECT_EQ(e.command("replay on"), "ok");
    for (int i = 0; i < 3; ++i) keyEvent(e, 0, input);
    EXPECT_EQ(e.replayKept(held).messages, 3u);
    EXPECT_EQ(e.command("replay off"), "ok");
    EXPECT_EQ(e.replayKept(held).messages, 0u) << "off frees what was kept";
    EXPECT_EQ(e.replayKept(held).bytes, 0u);
  }
  Peer second(ip, 8009, false);
  const std::string id = field(second.next().value_or(""), "client_id");
  ASSERT_TRUE(second.send(reconnectMessage(id, held, 1)));
  EXPECT_EQ(arrivals(second), std::vector<std::string>{"OK"});
  EXPECT_EQ(e.openDevices(id), std::vector<std::string>{"kbd"});
}

TEST(ServiceEmulator, FramingReadsEachMessageOnceHoweverItIsSplit) {
  auto emulator = service_test::startServiceEmulator(883);
  ASSERT_TRUE(emulator);
  Peer a(emulator->options().address, 8009, false);
  ASSERT_TRUE(a.next());
  const std::string admin = std::string("<admin_info></admin_info>") + '\0';
  // Byte by byte, each byte a write of its own.
  for (char c : admin) ASSERT_TRUE(a.sendRaw(std::string(1, c)));
  ASSERT_TRUE(a.next());
  // Two messages and a bad one in one write; the bad one is recorded and skipped.
  ASSERT_TRUE(a.sendRaw(admin + "<broken><" + '\0' + admin));
  ASSERT_TRUE(a.next());
  ASSERT_TRUE(a.next());
  // An unfinished message beyond the cap is dropped up to its NUL; reading goes on.
  ASSERT_TRUE(a.sendRaw("<big>" + std::string(service_emulator::kMaxMessage + 10, 'x')));
  ASSERT_TRUE(a.sendRaw(std::string("tail</big>") + '\0' + admin));
  ASSERT_TRUE(a.next());
  EXPECT_EQ(emulator->received("admin_info").size(), 4u);
  const auto all = emulator->received();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[2].raw, std::string("<broken><") + '\0');
  EXPECT_EQ(all[2].root, "");
}

TEST(ServiceEmulator, ReplyOverridesChangeOnlyTheNextReply) {
  auto emulator = service_test::startServiceEmulator(884);
  ASSERT_TRUE(emulator);
  Peer a(emulator->options().address, 8009, false);
  ASSERT_TRUE(a.next());
  struct Case {
    const char* name;
    ReplyOverride override;
    std::vector<std::string> expected;  // the replies to one admin_info request
  } cases[] = {
      {"code",
       with<ReplyOverride>([](auto& o) { o.code = "SYSTEM_ERROR"; }),
       {"<admin_info><data><code>SYSTEM_ERROR</code>"}},
      {"no code element",
       with<ReplyOverride>([](auto& o) { o.code = ""; }),
       {"<admin_info><data><admin_name>"}},
      {"raw text",
       with<ReplyOverride>([](auto& o) { o.raw = "<admin_info/>"; }),
       {"<admin_info/>"}},
      {"duplicate",
       with<ReplyOverride>([](auto& o) { o.duplicate = true; }),
       {"<admin_info><data><code>OK", "<admin_info><data><code>OK"}},
      {"drop", with<ReplyOverride>([](auto& o) { o.drop = true; }), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator->overrideNextReply("admin_info", c.override);
    ASSERT_TRUE(a.send("<admin_info></admin_info>"));
    for (const std::string& prefix : c.expected) {
      const auto reply = a.next();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->substr(0, prefix.size()), prefix);
    }
    // The override is used up: the next request is answered normally.
    ASSERT_TRUE(a.send("<admin_info></admin_info>"));
    EXPECT_TRUE(has(a.next().value_or(""), "<code>OK</code>"));
  }
  // A delay holds the reply back; a close after it ends the link.
  emulator->overrideNextReply("admin_info", with<ReplyOverride>([](auto& o) {
                                o.delay = 300ms;
                                o.closeAfter = true;
                              }));
  const auto sent = Clock::now();
  ASSERT_TRUE(a.send("<admin_info></admin_info>"));
  ASSERT_TRUE(a.next());
  EXPECT_GE(Clock::now() - sent, 300ms);
  EXPECT_TRUE(a.closedWithin(kLimit));
  // The greeting can carry a chosen client id.
  emulator->overrideNextReply("connect", with<ReplyOverride>([](auto& o) { o.clientId = "CX"; }));
  Peer b(emulator->options().address, 8009, false);
  EXPECT_EQ(field(b.next().value_or(""), "client_id"), "CX");
}

TEST(ServiceEmulator, SendsChosenBytesAndBreaksTheLinkOnRequest) {
  auto emulator = service_test::startServiceEmulator(885);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  Peer a(ip, 8009, false);
  ASSERT_TRUE(a.next());
  // Three pieces 200 ms apart: the second piece cannot have come before the pause.
  const auto start = Clock::now();
  ASSERT_TRUE(emulator->sendRaw(0, std::string("<one/>") + '\0' + "<two/>" + '\0', {3, 9}, 200ms));
  EXPECT_EQ(a.next(), "<one/>");
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(a.next(), "<two/>");
  EXPECT_GE(Clock::now() - start, 400ms);
  const int id = emulator->takeDataId(0);
  EXPECT_EQ(id, 1);
  ASSERT_TRUE(emulator->sendMessage(0, "<x/>"));
  EXPECT_EQ(a.next(), "<x/>");
  EXPECT_EQ(emulator->newestClient(), 1);
  EXPECT_EQ(emulator->sendDeviceEvent(0, "kbd", "onkeypress", "<keycode>13</keycode>", 4), 2);
  EXPECT_EQ(a.next(),
            "<device_data><sequence>4</sequence><device_id>kbd</device_id><data_id>2</data_id>"
            "<data><type>onkeypress</type><keycode>13</keycode></data></device_data>");
  // A dropped disconnect reply leaves the link up.
  emulator->overrideNextReply("disconnect", with<ReplyOverride>([](auto& o) { o.drop = true; }));
  ASSERT_TRUE(a.send("<disconnect><data><client_id>C1</client_id></data></disconnect>"));
  ASSERT_TRUE(emulator->waitForReceived("disconnect", 1, kLimit));
  ASSERT_TRUE(a.send("<admin_info></admin_info>"));
  EXPECT_TRUE(has(a.next().value_or(""), "<code>OK</code>"));

  ASSERT_TRUE(emulator->resetClient(0));
  EXPECT_EQ(readError(a.fd()), ECONNRESET);

  Peer b(ip, 8009, false);
  ASSERT_TRUE(b.next());
  ASSERT_TRUE(emulator->closeClient(0));
  EXPECT_TRUE(b.closedWithin(kLimit));
  EXPECT_TRUE(emulator->waitForConnected(0, kLimit));
  EXPECT_FALSE(emulator->sendMessage(0, "<x/>"));
}

TEST(ServiceEmulator, StoppedReadingBacksUpTheClient) {
  auto emulator = service_test::startServiceEmulator(886);
  ASSERT_TRUE(emulator);
  Peer a(emulator->options().address, 8009, false);
  ASSERT_TRUE(a.next());
  emulator->setReading(false);
  const std::string chunk(64 * 1024, 'x');
  size_t sent = 0;
  bool backedUp = false;
  const auto deadline = Clock::now() + kLimit;
  while (!backedUp && Clock::now() < deadline && sent < (256u << 20)) {
    const ssize_t n = ::send(a.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (errno == EAGAIN) {
      // Full only when it stays full: the emulator would drain it within a poll.
      pollfd p{a.fd(), POLLOUT, 0};
      backedUp = ::poll(&p, 1, 300) == 0;
    }
  }
  EXPECT_TRUE(backedUp);
  emulator->setReading(true);
  ASSERT_TRUE(a.sendRaw(std::string(1, '\0').append("<admin_info></admin_info>").append(1, '\0')));
  EXPECT_TRUE(has(a.next().value_or(""), "<code>OK</code>"));
}

// ---- TLS and the listeners -----------------------------------------------------

TEST(ServiceEmulator, TlsUsesTheSelfSignedIdentityAndSendsOneRecord) {
  auto emulator = service_test::startServiceEmulator(887);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  Peer a(ip, 8143, true);
  ASSERT_TRUE(a.ok());
  X509* cert = SSL_get1_peer_certificate(a.ssl());
  ASSERT_NE(cert, nullptr);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_EQ(std::string(cn), ip);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)),
            1);
  EXPECT_LE(days * 86400 + seconds, 86400 + 60);
  EXPECT_EQ(
      service_emulator::tlsIdentity(ip).certificatePem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  X509_free(cert);

  EXPECT_EQ(field(a.next().value_or(""), "client_id"), "C1");
  // 10 KB in one write of the emulator is one TLS record: one read takes it all.
  const std::string big = "<m>" + std::string(10 * 1024, 'y') + "</m>" + '\0';
  ASSERT_TRUE(emulator->sendRaw(0, big));
  ASSERT_TRUE(waitReadable(a.fd(), Clock::now() + kLimit));
  fcntl(a.fd(), F_SETFL, fcntl(a.fd(), F_GETFL) & ~O_NONBLOCK);
  std::string got(big.size() + 100, '\0');
  const int n = SSL_read(a.ssl(), got.data(), static_cast<int>(got.size()));
  EXPECT_EQ(n, static_cast<int>(big.size()));
  fcntl(a.fd(), F_SETFL, fcntl(a.fd(), F_GETFL) | O_NONBLOCK);
  // And the TLS channel answers like the plain one.
  ASSERT_TRUE(a.send("<admin_info></admin_info>"));
  EXPECT_TRUE(has(a.next().value_or(""), "<code>OK</code>"));
  EXPECT_EQ(emulator->received("admin_info").at(0).transport, Transport::Tls);
}

// The test process keeps SIGPIPE's default action: a write of the emulator
// to a peer that has gone must fail quietly, on TLS as on plain TCP.
TEST(ServiceEmulator, WritesToAVanishedPeerRaiseNoSigpipe) {
  auto emulator = service_test::startServiceEmulator(892);
  ASSERT_TRUE(emulator);
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    {
      Peer a(emulator->options().address, tls ? 8143 : 8009, tls);
      ASSERT_TRUE(a.next());
      // Not reading, the emulator learns of the close only by its writes.
      emulator->setReading(false);
    }  // gone without reading what comes next
    std::vector<size_t> splits;
    for (size_t i = 1; i < 40; ++i) splits.push_back(i * 16384);
    ASSERT_TRUE(emulator->sendRaw(0, std::string(40 * 16384, 'z'), splits, 5ms));
    EXPECT_TRUE(emulator->waitForConnected(0, kLimit));
    emulator->setReading(true);
  }
  // Nor its stop: closing a TLS link writes close_notify, here to a peer that
  // reset the link (it left with bytes unread).
  {
    Peer a(emulator->options().address, 8143, true);
    ASSERT_TRUE(a.next());
    emulator->setReading(false);
    ASSERT_TRUE(emulator->sendRaw(0, std::string("<m>unread</m>") + '\0'));
    ASSERT_TRUE(waitReadable(a.fd(), Clock::now() + kLimit));
  }
  emulator->stop();
}

TEST(ServiceEmulator, ListenerFaultsOnRequest) {
  auto emulator = service_test::startServiceEmulator(888);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;

  // Silent TLS: the connection is accepted but never handshakes.
  emulator->setAcceptMode(Transport::Tls, AcceptMode::Silent);
  {
    const int fd = connectTo(ip, 8143);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(emulator->waitForAccepted(1, kLimit));
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int r = SSL_connect(ssl);
    EXPECT_EQ(SSL_get_error(ssl, r), SSL_ERROR_WANT_READ);
    EXPECT_FALSE(waitReadable(fd, Clock::now() + 500ms));  // no server hello
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
  }
  emulator->setAcceptMode(Transport::Tls, AcceptMode::Normal);

  // Close and reset on accept.
  emulator->setAcceptMode(Transport::Plain, AcceptMode::CloseOnAccept);
  {
    Peer p(ip, 8009, false);
    EXPECT_TRUE(p.closedWithin(kLimit));
    EXPECT_EQ(p.next(0ms), std::nullopt);
  }
  emulator->setAcceptMode(Transport::Plain, AcceptMode::ResetOnAccept);
  {
    const int fd = connectTo(ip, 8009);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readError(fd), ECONNRESET);
    ::close(fd);
  }
  emulator->setAcceptMode(Transport::Plain, AcceptMode::Normal);

  // Refused, then serving again.
  ASSERT_TRUE(emulator->setRefusing(Transport::Plain, true));
  int error = 0;
  EXPECT_LT(connectTo(ip, 8009, &error), 0);
  EXPECT_EQ(error, ECONNREFUSED);
  ASSERT_TRUE(emulator->setRefusing(Transport::Plain, false));
  {
    Peer p(ip, 8009, false);
    EXPECT_TRUE(p.next());
  }

  // A full backlog: a connect does not complete until it is drained.
  ASSERT_TRUE(emulator->setBacklogFull(Transport::Plain, true));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8009);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{fd, POLLOUT, 0};
  EXPECT_EQ(::poll(&p, 1, 700), 0) << "a connect completed against a full backlog";
  ::close(fd);
  ASSERT_TRUE(emulator->setBacklogFull(Transport::Plain, false));
  Peer after(ip, 8009, false);
  EXPECT_TRUE(after.next());
}

// ---- message boxes ----------------------------------------------------------

TEST(ServiceEmulator, MessageBoxesCarryMessagesBetweenClients) {
  auto emulator = service_test::startServiceEmulator(889);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  Peer a(ip, 8009, false);
  Peer b(ip, 8009, false);
  ASSERT_TRUE(a.next() && b.next());
  auto open = [](int seq, const std::string& member) {
    std::string text = "<open_commbox><sequence>";
    text.append(std::to_string(seq));
    text.append("</sequence><data><box_id>box1</box_id><member_id>");
    text.append(member);
    text.append("</member_id></data></open_commbox>");
    return text;
  };
  struct Step {
    Peer* peer;
    std::string request;
    const char* code;
  } steps[] = {
      {&a, open(1, "till"), "OK"},
      {&a, open(2, "till"), "ALREADY_OPENED"},
      {&b, open(3, "till"), "MEMBERID_ALREADY_USED"},
      {&b, open(4, "kitchen"), "OK"},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(s.peer->send(s.request));
    const auto reply = s.peer->next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(field(*reply, "code"), s.code) << s.request;
    EXPECT_EQ(field(*reply, "sequence"), field(s.request, "sequence"));
  }
  ASSERT_TRUE(
      a.send("<commbox_data><sequence>5</sequence><data><type>send</type><box_id>box1"
             "</box_id><member_id>kitchen</member_id><message>2 x soup &amp; bread"
             "</message></data></commbox_data>"));
  const auto sent = a.next();
  EXPECT_EQ(field(sent.value_or(""), "count"), "1");
  EXPECT_EQ(field(sent.value_or(""), "sequence"), "5");
  const auto received = b.next();
  ASSERT_TRUE(received);
  EXPECT_EQ(field(*received, "type"), "onreceive");
  EXPECT_EQ(field(*received, "sender_id"), "till");
  EXPECT_EQ(field(*received, "message"), "2 x soup &amp; bread");
  ASSERT_TRUE(
      b.send("<commbox_data><sequence>6</sequence><data><type>getcommhistory</type>"
             "<box_id>box1</box_id></data></commbox_data>"));
  const auto history = b.next();
  ASSERT_TRUE(history);
  EXPECT_TRUE(has(*history,
                  "<history_list><senderId>till</senderId><receiverId>kitchen"
                  "</receiverId><message>2 x soup &amp; bread</message></history_list>"));
  const std::string close =
      "<close_commbox><sequence>7</sequence><data><box_id>box1</box_id>"
      "</data></close_commbox>";
  ASSERT_TRUE(a.send(close));
  EXPECT_EQ(field(a.next().value_or(""), "code"), "OK");
  ASSERT_TRUE(a.send(close));
  EXPECT_EQ(field(a.next().value_or(""), "code"), "NOT_OPENED");
  EXPECT_EQ(emulator->openBoxes(emulator->clientId(2)), std::vector<std::string>{"box1"});
}

// ---- the demo ------------------------------------------------------------------

// A raw client of a demo service that reads past the periodic events: each
// message is kept, and next() waits for one that matches.
class DemoClient {
 public:
  explicit DemoClient(const std::string& ip) : peer_(ip, 8009, false) {}
  Peer& peer() { return peer_; }
  const std::vector<std::string>& all() const { return all_; }

  // The next message of that root element (and type, for the data messages),
  // skipping others; nullopt when none came within the limit.
  std::optional<std::string> next(const std::string& root, const std::string& type = "") {
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      const auto m = peer_.next(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!m) return std::nullopt;
      all_.push_back(*m);
      if (m->rfind("<" + root + ">", 0) == 0 && (type.empty() || field(*m, "type") == type))
        return m;
    }
    return std::nullopt;
  }

 private:
  Peer peer_;
  std::vector<std::string> all_;
};

bool validEan13(const std::string& code) {
  if (code.size() != 13 || code.find_first_not_of("0123456789") != std::string::npos) return false;
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (code[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return (10 - sum % 10) % 10 == code[12] - '0';
}

std::string openBox(int sequence, const std::string& box, const std::string& member) {
  return "<open_commbox><sequence>" + std::to_string(sequence) + "</sequence><data><box_id>" + box +
         "</box_id><member_id>" + member + "</member_id></data></open_commbox>";
}

service_emulator::Options demoOptions() {
  service_emulator::Options o;
  o.demo = true;
  o.demoPeriod = 100ms;  // the program's second, shortened for the test
  return o;
}

// Every kind of demo device opens; the keyboard, the scanner and a box then
// hear from the demo on their own, and the serial device echoes commands.
TEST(ServiceEmulator, DemoFeedsEveryOpenDeviceAndBox) {
  auto emulator = service_test::startServiceEmulator(6300, demoOptions());
  ASSERT_TRUE(emulator);
  DemoClient a(emulator->options().address);
  ASSERT_TRUE(a.next("connect"));
  for (const auto& d : service_emulator::kDemoDevices) {
    SCOPED_TRACE(d.id);
    ASSERT_TRUE(a.peer().send(openDevice(d.id, d.type)));
    EXPECT_EQ(field(a.next("open_device").value_or(""), "code"), "OK");
  }
  ASSERT_TRUE(a.peer().send(openBox(1, "orders", "till")));
  EXPECT_EQ(field(a.next("open_commbox").value_or(""), "code"), "OK");

  const auto scan = a.next("device_data", "ondata");
  ASSERT_TRUE(scan);
  EXPECT_EQ(field(*scan, "device_id"), "local_scanner");
  EXPECT_TRUE(validEan13(field(*scan, "input"))) << *scan;
  const auto key = a.next("device_data", "onkeypress");
  ASSERT_TRUE(key);
  EXPECT_EQ(field(*key, "device_id"), "local_keyboard");
  const std::string ascii = field(*key, "ascii");
  ASSERT_EQ(ascii.size(), 1u) << *key;
  EXPECT_EQ(field(*key, "keycode"), std::to_string(ascii[0]));
  const auto string = a.next("device_data", "onstring");
  ASSERT_TRUE(string);
  EXPECT_EQ(field(*string, "device_id"), "local_keyboard");
  EXPECT_FALSE(field(*string, "input").empty());
  EXPECT_EQ(field(*string, "prefix"), std::to_string(service_emulator::kDemoPrefix));
  const auto message = a.next("commbox_data", "onreceive");
  ASSERT_TRUE(message);
  EXPECT_EQ(field(*message, "box_id"), "orders");
  EXPECT_EQ(field(*message, "sender_id"), service_emulator::kDemoMember);
  EXPECT_EQ(field(*message, "receiver_id"), "till");
  EXPECT_FALSE(field(*message, "message").empty());

  // The echo keeps the command's sequence and bytes.
  ASSERT_TRUE(
      a.peer().send("<device_data><sequence>11</sequence><device_id>local_serial</device_id>"
                    "<data><type>sendcommand</type><command>1B40</command></data></device_data>"));
  const auto echo = a.next("device_data", "oncommandreply");
  ASSERT_TRUE(echo);
  EXPECT_EQ(field(*echo, "sequence"), "11");
  EXPECT_EQ(field(*echo, "device_id"), "local_serial");
  EXPECT_TRUE(has(*echo, "<type>oncommandreply</type><data>1B40</data></data>")) << *echo;

  // Strings follow the prefix the client set (its first non-zero code); once
  // a later request is answered, every string carries it.
  ASSERT_TRUE(
      a.peer().send("<device_data><sequence>12</sequence><device_id>local_keyboard</device_id>"
                    "<data><type>setprefix</type><keycodes array=\"true\">0</keycodes>"
                    "<keycodes>13</keycodes></data></device_data>"));
  ASSERT_TRUE(a.peer().send("<admin_info></admin_info>"));
  ASSERT_TRUE(a.next("admin_info"));
  EXPECT_EQ(field(a.next("device_data", "onstring").value_or(""), "prefix"), "13");

  // A closed device hears nothing more: two ticks after the close's answer
  // (two box messages) there has been no scan.
  ASSERT_TRUE(a.peer().send("<close_device><device_id>local_scanner</device_id></close_device>"));
  ASSERT_TRUE(a.next("close_device"));
  const size_t closedAt = a.all().size();
  ASSERT_TRUE(a.next("commbox_data", "onreceive"));
  ASSERT_TRUE(a.next("commbox_data", "onreceive"));
  for (size_t i = closedAt; i < a.all().size(); ++i) EXPECT_NE(field(a.all()[i], "type"), "ondata");

  // Every message carried the session's next data id.
  long last = 0;
  for (const std::string& m : a.all()) {
    const std::string id = field(m, "data_id");
    if (id.empty()) continue;
    EXPECT_EQ(std::stol(id), last + 1) << m;
    last = std::stol(id);
  }
}

// The demo member belongs to every box: nobody joins under its id, a message
// to it counts as delivered, and a second client in a box hears the demo too.
// A restart brings the demo back with the service.
TEST(ServiceEmulator, DemoMemberSitsInEveryBoxAndOutlivesARestart) {
  auto emulator = service_test::startServiceEmulator(6301, demoOptions());
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  {
    DemoClient a(ip);
    DemoClient b(ip);
    ASSERT_TRUE(a.next("connect") && b.next("connect"));
    ASSERT_TRUE(a.peer().send(openBox(1, "box7", service_emulator::kDemoMember)));
    EXPECT_EQ(field(a.next("open_commbox").value_or(""), "code"), "MEMBERID_ALREADY_USED");
    EXPECT_TRUE(emulator->openBoxes(emulator->clientId(1)).empty());
    ASSERT_TRUE(a.peer().send(openBox(2, "box7", "till")));
    EXPECT_EQ(field(a.next("open_commbox").value_or(""), "code"), "OK");
    ASSERT_TRUE(b.peer().send(openBox(3, "box7", "kitchen")));
    EXPECT_EQ(field(b.next("open_commbox").value_or(""), "code"), "OK");
    const auto heard = b.next("commbox_data", "onreceive");
    EXPECT_EQ(field(heard.value_or(""), "sender_id"), service_emulator::kDemoMember);
    EXPECT_EQ(field(heard.value_or(""), "receiver_id"), "kitchen");
    ASSERT_TRUE(
        a.peer().send("<commbox_data><sequence>4</sequence><data><type>send</type><box_id>box7"
                      "</box_id><member_id>demo_member</member_id><message>hi</message></data>"
                      "</commbox_data>"));
    const auto sent = a.next("commbox_data", "send");
    EXPECT_EQ(field(sent.value_or(""), "code"), "OK");
    EXPECT_EQ(field(sent.value_or(""), "count"), "1");
    // The box's history holds the demo's messages beside the client's.
    ASSERT_TRUE(
        a.peer().send("<commbox_data><sequence>5</sequence><data><type>getcommhistory</type>"
                      "<box_id>box7</box_id></data></commbox_data>"));
    const auto history = a.next("commbox_data", "getcommhistory");
    ASSERT_TRUE(history);
    EXPECT_TRUE(has(*history, "<senderId>demo_member</senderId>")) << *history;
    EXPECT_TRUE(has(*history, "<senderId>till</senderId><receiverId>demo_member</receiverId>"))
        << *history;
  }
  EXPECT_EQ(emulator->command("restart 0"), "ok");
  ASSERT_TRUE(io_test::Eventually([&] { return emulator->serving(); }, kLimit));
  DemoClient c(ip);
  ASSERT_TRUE(c.next("connect"));
  ASSERT_TRUE(c.peer().send(openDevice("local_keyboard", "type_keyboard")));
  EXPECT_EQ(field(c.next("open_device").value_or(""), "code"), "OK");
  EXPECT_TRUE(c.next("device_data", "onkeypress"));
}

// Without the demo a serial device's command gets no answer: the reply to the
// next request is the next message.
TEST(ServiceEmulator, WithoutDemoSerialCommandsGetNoEcho) {
  auto emulator = service_test::startServiceEmulator(6302);
  ASSERT_TRUE(emulator);
  emulator->setDevice("r1", {"type_simple_serial", 0, 0, "TL-R1"});
  Peer a(emulator->options().address, 8009, false);
  ASSERT_TRUE(a.next());
  ASSERT_TRUE(a.send(openDevice("r1", "type_simple_serial")));
  EXPECT_EQ(field(a.next().value_or(""), "code"), "OK");
  ASSERT_TRUE(
      a.send("<device_data><sequence>1</sequence><device_id>r1</device_id><data><type>"
             "sendcommand</type><command>06</command></data></device_data>"));
  ASSERT_TRUE(a.send("<admin_info></admin_info>"));
  EXPECT_EQ(a.next().value_or("").rfind("<admin_info>", 0), 0u);
}

// ---- HTTP ---------------------------------------------------------------------

struct HttpReply {
  std::string bytes;
  std::vector<Clock::time_point> arrivals;  // one per read
  bool closed = false;
};

HttpReply httpPost(const std::string& ip, uint16_t port, bool tls, const std::string& target,
                   const std::string& body, std::chrono::milliseconds limit = kLimit) {
  HttpReply reply;
  const int fd = connectTo(ip, port);
  if (fd < 0) return reply;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  if (tls) {
    ctx = SSL_CTX_new(TLS_client_method());
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_connect(ssl);
  }
  std::string request = "POST " + target + " HTTP/1.1\r\nHost: " + ip +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (tls) {
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
  } else {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  const auto deadline = Clock::now() + limit;
  while (waitReadable(fd, deadline)) {
    char buf[65536];
    const int n =
        tls ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
    if (n <= 0) {
      reply.closed = true;
      break;
    }
    reply.bytes.append(buf, static_cast<size_t>(n));
    reply.arrivals.push_back(Clock::now());
  }
  if (ssl != nullptr) SSL_free(ssl);
  if (ctx != nullptr) SSL_CTX_free(ctx);
  ::close(fd);
  return reply;
}

std::string bodyOf(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

const char* kStatusPath = "/cgi-bin/tilo/service.cgi";

TEST(ServiceEmulator, HttpAnswersStatusAndTheJsonQueries) {
  auto emulator = service_test::startServiceEmulator(890);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  emulator->setDevice("local_printer", {"type_printer", 0x18, 3, "TL-M30"});
  emulator->setDevice("slip", {"type_hybrid_printer", 0, 0, "TL-H6"});
  emulator->queueStatus("local_printer", {0x1000008, "EX_KDPX_TIMEOUT", false, 0, false});
  emulator->queueStatus("local_printer", {0, "", true, 0, true});
  const std::string soap =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/"
      "soap/envelope/\"><s:Body><tilo-print xmlns=\"http://www.orvik.example/schemas/2011/03/"
      "tilo-print\"></tilo-print></s:Body></s:Envelope>";
  const std::string target = std::string(kStatusPath) + "?devid=local_printer&timeout=10000";
  struct Case {
    const char* name;
    std::string target;
    std::string response;  // "" when the envelope has no response element
  } cases[] = {
      {"queued first", target,
       "<response success=\"false\" code=\"EX_KDPX_TIMEOUT\" status=\"16777224\" battery=\"0\""},
      {"queued without response", target, ""},
      {"the device's own", target,
       "<response success=\"true\" code=\"\" status=\"24\" battery=\"3\""},
      {"unknown device", std::string(kStatusPath) + "?devid=nope&timeout=10000",
       "<response success=\"false\" code=\"DeviceNotFound\" status=\"0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply r = httpPost(ip, emulator->httpPort(), false, c.target, soap);
    EXPECT_EQ(r.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    const std::string body = bodyOf(r.bytes);
    EXPECT_TRUE(has(r.bytes, "Content-Length: " + std::to_string(body.size()) + "\r\n"));
    EXPECT_TRUE(has(body, "<s:Body>"));
    if (c.response.empty()) {
      EXPECT_FALSE(has(body, "<response"));
    } else {
      EXPECT_TRUE(has(body, c.response)) << body;
    }
  }
  // The request was recorded as it came.
  const auto requests = emulator->httpRequests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].requestLine, "POST " + target + " HTTP/1.1");
  EXPECT_EQ(requests[0].path, kStatusPath);
  EXPECT_EQ(requests[0].query.at("devid"), "local_printer");
  EXPECT_EQ(requests[0].query.at("timeout"), "10000");
  EXPECT_EQ(requests[0].body, soap);
  EXPECT_EQ(requests[0].headers.at(0).first, "Host");

  const auto list = nlohmann::json::parse(
      bodyOf(httpPost(ip, emulator->httpPort(), false,
                      "/orvik_tilodevice/getDeviceList.cgi?devid=&timeout=3000", "")
                 .bytes));
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["deviceId"], "local_printer");
  EXPECT_EQ(list[1]["deviceType"], "type_hybrid_printer");
  EXPECT_EQ(list[1]["modelName"], "TL-H6");

  emulator->setUnits(true, false, true);
  const auto version = nlohmann::json::parse(
      bodyOf(httpPost(ip, emulator->httpPort(), false,
                      "/orvik_tilodevice/getSystemVersion.cgi?devid=&timeout=3000", "")
                 .bytes));
  EXPECT_EQ(version["Services"][0]["EndorsementUnit"], "1");
  EXPECT_EQ(version["Services"][0]["ValidationUnit"], "0");
  EXPECT_EQ(version["Services"][0]["MICRUnit"], "1");

  const auto ports = nlohmann::json::parse(
      bodyOf(httpPost(ip, emulator->httpsPort(), true,
                      "/orvik_tilodevice/getSystemPortList.cgi?devid=&timeout=3000", "")
                 .bytes));
  EXPECT_EQ(ports["NativeSocket"], 8009);
  EXPECT_EQ(ports["SSLNativeSocket"], 8143);
  EXPECT_TRUE(emulator->httpRequests().back().tls);
}

TEST(ServiceEmulator, HttpOverridesShapeTheReply) {
  auto emulator = service_test::startServiceEmulator(891);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  const std::string target = "/orvik_tilodevice/getSystemPortList.cgi?devid=&timeout=3000";
  const std::string normal = "{\"NativeSocket\":8009,\"SSLNativeSocket\":8143}";

  // 302 points at the HTTPS port with the same target.
  emulator->overrideHttp("getSystemPortList.cgi",
                         with<HttpOverride>([](auto& o) { o.status = 302; }));
  std::string r = httpPost(ip, emulator->httpPort(), false, target, "").bytes;
  EXPECT_EQ(r.rfind("HTTP/1.1 302 Found\r\n", 0), 0u);
  EXPECT_TRUE(has(r, "Location: https://" + ip + ":" + std::to_string(emulator->httpsPort()) +
                         target + "\r\n"));
  // Used up: the next one is normal.
  EXPECT_EQ(bodyOf(httpPost(ip, emulator->httpPort(), false, target, "").bytes), normal);

  // Every reply from now on, until cleared.
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) {
                           o.status = 500;
                           o.count = -1;
                         }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(httpPost(ip, emulator->httpPort(), false, target, "").bytes.rfind("HTTP/1.1 500", 0),
              0u);
  }
  emulator->clearOverrides();

  // Chunked: the chunks decode to the normal body.
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) {
                           o.chunked = true;
                           o.chunkSize = 7;
                         }));
  r = httpPost(ip, emulator->httpPort(), false, target, "").bytes;
  EXPECT_TRUE(has(r, "Transfer-Encoding: chunked\r\n"));
  EXPECT_FALSE(has(r, "Content-Length"));
  std::string wire = bodyOf(r), decoded;
  for (;;) {
    const size_t eol = wire.find("\r\n");
    ASSERT_NE(eol, std::string::npos);
    const size_t size = std::stoul(wire.substr(0, eol), nullptr, 16);
    if (size == 0) break;
    EXPECT_LE(size, 7u);
    decoded += wire.substr(eol + 2, size);
    wire.erase(0, eol + 2 + size + 2);
  }
  EXPECT_EQ(decoded, normal);

  // A body in three pieces 300 ms apart.
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) {
                           o.splits = {10, 20};
                           o.pause = 300ms;
                         }));
  const auto start = Clock::now();
  const HttpReply split = httpPost(ip, emulator->httpPort(), false, target, "");
  EXPECT_EQ(bodyOf(split.bytes), normal);
  ASSERT_GE(split.arrivals.size(), 3u);
  EXPECT_GE(split.arrivals.back() - start, 600ms);

  // Oversized, replaced, raw, silent and closed replies.
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) { o.bodySize = 70000; }));
  EXPECT_EQ(bodyOf(httpPost(ip, emulator->httpPort(), false, target, "").bytes).size(), 70000u);
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) { o.body = "{\"NativeSocket\":"; }));
  EXPECT_EQ(bodyOf(httpPost(ip, emulator->httpPort(), false, target, "").bytes),
            "{\"NativeSocket\":");
  emulator->overrideHttp(
      "", with<HttpOverride>([](auto& o) { o.rawReply = "HTTP/1.1 200 OK\r\n\r\n1a\r\n"; }));
  EXPECT_EQ(httpPost(ip, emulator->httpPort(), false, target, "").bytes,
            "HTTP/1.1 200 OK\r\n\r\n1a\r\n");
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) { o.noContentLength = true; }));
  r = httpPost(ip, emulator->httpPort(), false, target, "").bytes;
  EXPECT_FALSE(has(r, "Content-Length"));
  EXPECT_EQ(bodyOf(r), normal);
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) { o.closeWithoutReply = true; }));
  HttpReply closed = httpPost(ip, emulator->httpPort(), false, target, "");
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.bytes, "");
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) { o.silent = true; }));
  HttpReply silent = httpPost(ip, emulator->httpPort(), false, target, "", 500ms);
  EXPECT_FALSE(silent.closed);
  EXPECT_EQ(silent.bytes, "");
  // A delayed head.
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) { o.delay = 300ms; }));
  const auto before = Clock::now();
  EXPECT_EQ(bodyOf(httpPost(ip, emulator->httpPort(), false, target, "").bytes), normal);
  EXPECT_GE(Clock::now() - before, 300ms);
  // Over HTTPS the head can go alone, the body (in chunks) after a pause.
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) {
                           o.splits = {0};
                           o.pause = 200ms;
                           o.chunked = true;
                           o.chunkSize = 1000;
                         }));
  // Timed from the request, not from the first read: a late first read would
  // shorten the gap between reads without the emulator having paused less.
  const auto tlsStart = Clock::now();
  const HttpReply tls = httpPost(ip, emulator->httpsPort(), true, target, "");
  ASSERT_GE(tls.arrivals.size(), 2u);
  EXPECT_GE(tls.arrivals.back() - tlsStart, 200ms);
  EXPECT_EQ(bodyOf(tls.bytes), "2c\r\n" + normal + "\r\n0\r\n\r\n");
  EXPECT_TRUE(tls.closed);
}

// ---- the service going away ----------------------------------------------------

// The errno of a connect to that port, 0 when it connects.
int connectError(const std::string& ip, uint16_t port) {
  int error = 0;
  const int fd = connectTo(ip, port, &error);
  if (fd >= 0) ::close(fd);
  return fd >= 0 ? 0 : error;
}

// A request on a raw HTTP link of the test's own, answered or not later.
int startHttpRequest(const std::string& ip, uint16_t port, const std::string& target) {
  const int fd = connectTo(ip, port);
  if (fd < 0) return -1;
  const std::string request =
      "POST " + target + " HTTP/1.1\r\nHost: " + ip + "\r\nContent-Length: 0\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

const char* kPortList = "/orvik_tilodevice/getSystemPortList.cgi?devid=&timeout=3000";

TEST(ServiceEmulator, FreezeHoldsEveryLinkUntilThawed) {
  auto emulator = service_test::startServiceEmulator(895);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  Peer plain(ip, 8009, false);
  Peer tls(ip, 8143, true);
  ASSERT_TRUE(plain.next() && tls.next());
  // A reply held back for a second: a frozen service does not send it when due.
  emulator->overrideNextReply("admin_info", with<ReplyOverride>([](auto& o) { o.delay = 1s; }));
  ASSERT_TRUE(plain.send("<admin_info></admin_info>"));
  ASSERT_TRUE(emulator->waitForReceived("admin_info", 1, kLimit));

  emulator->freeze();
  ASSERT_TRUE(tls.send("<admin_info></admin_info>"));
  ASSERT_TRUE(emulator->sendMessage(1, "<x/>"));
  // The kernel still completes connects; nobody accepts them.
  Peer late(ip, 8009, false);
  ASSERT_TRUE(late.ok());
  const int http = startHttpRequest(ip, emulator->httpPort(), kPortList);
  ASSERT_GE(http, 0);
  EXPECT_FALSE(waitReadable(plain.fd(), Clock::now() + 1500ms)) << "a frozen service wrote";
  EXPECT_FALSE(waitReadable(tls.fd(), Clock::now() + 100ms));
  EXPECT_FALSE(waitReadable(late.fd(), Clock::now() + 100ms));
  EXPECT_FALSE(waitReadable(http, Clock::now() + 100ms));
  EXPECT_EQ(emulator->received("admin_info").size(), 1u) << "a frozen service read";
  EXPECT_EQ(emulator->accepted(), 2);
  EXPECT_EQ(emulator->connectedClients(), 2);
  EXPECT_TRUE(emulator->serving());

  // Thawed, everything held goes on as if nothing happened.
  emulator->thaw();
  // The message queued while frozen went out before the overdue reply.
  EXPECT_EQ(plain.next(), "<x/>");
  EXPECT_TRUE(has(plain.next().value_or(""), "<code>OK</code>"));
  EXPECT_TRUE(has(tls.next().value_or(""), "<code>OK</code>"));
  EXPECT_EQ(field(late.next().value_or(""), "client_id"), "C3");
  ASSERT_TRUE(waitReadable(http, Clock::now() + kLimit));
  char buf[512];
  const ssize_t n = ::recv(http, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))).rfind("HTTP/1.1 200", 0),
            0u);
  ::close(http);
}

// A client that held the demo keyboard writes its close and leaves while the
// service is frozen, with the demo's events unread (its socket resets the
// link). At the thaw the service first has a key press for it, whose write
// fails; the close it reads before dropping the link frees the keyboard at
// once, not when the session's reconnect window ends.
TEST(ServiceEmulator, AClientThatWroteAndLeftWhileFrozenIsHeard) {
  auto emulator = service_test::startServiceEmulator(6303, demoOptions());
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  const std::string close = "<close_device><device_id>local_keyboard</device_id></close_device>";
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    emulator->clearLog();
    {
      Peer leaving(ip, tls ? 8143 : 8009, tls);
      ASSERT_TRUE(leaving.next());
      ASSERT_TRUE(leaving.send(openDevice("local_keyboard", "type_keyboard")));
      ASSERT_TRUE(emulator->waitFor(
          [](const std::vector<service_emulator::Message>& log) {
            return std::any_of(log.begin(), log.end(), [](const service_emulator::Message& m) {
              return m.fromService && m.kind == "onkeypress";
            });
          },
          kLimit));
      ASSERT_TRUE(emulator->freeze());
      ASSERT_TRUE(leaving.send(close));
    }
    // Longer than a demo period: the thaw finds a key press due.
    std::this_thread::sleep_for(300ms);
    emulator->thaw();
    ASSERT_TRUE(emulator->waitForConnected(0, kLimit));
    EXPECT_EQ(emulator->received("close_device").size(), 1u);
    EXPECT_TRUE(emulator->heldDevices().empty());
    Peer next(ip, 8009, false);
    ASSERT_TRUE(next.next());
    ASSERT_TRUE(next.send(openDevice("local_keyboard", "type_keyboard")));
    std::optional<std::string> reply;
    do {
      reply = next.next();
    } while (reply && reply->rfind("<open_device>", 0) != 0);
    EXPECT_EQ(field(reply.value_or(""), "code"), "OK");
    ASSERT_TRUE(next.send(close));
    do {
      reply = next.next();
    } while (reply && reply->rfind("<close_device>", 0) != 0);
    EXPECT_EQ(field(reply.value_or(""), "code"), "OK");
  }
}

TEST(ServiceEmulator, KillClosesEveryPortUntilRevived) {
  auto emulator = service_test::startServiceEmulator(896);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  const uint16_t httpPort = emulator->httpPort(), httpsPort = emulator->httpsPort();
  Peer plain(ip, 8009, false);
  Peer tls(ip, 8143, true);
  ASSERT_TRUE(plain.next() && tls.next());
  ASSERT_TRUE(plain.send(openDevice("local_printer", "type_printer")));
  ASSERT_EQ(field(plain.next().value_or(""), "code"), "OK");
  // A link the service never greets goes too.
  emulator->setAcceptMode(Transport::Plain, AcceptMode::Silent);
  Peer silent(ip, 8009, false);
  ASSERT_TRUE(emulator->waitForAccepted(3, kLimit));
  emulator->setAcceptMode(Transport::Plain, AcceptMode::Normal);
  emulator->overrideHttp("", with<HttpOverride>([](auto& o) { o.silent = true; }));
  const int http = startHttpRequest(ip, httpPort, kPortList);
  ASSERT_TRUE(emulator->waitForHttpRequests(1, kLimit));

  emulator->kill();
  EXPECT_FALSE(emulator->serving());
  EXPECT_EQ(emulator->connectedClients(), 0);
  EXPECT_TRUE(plain.closedWithin(kLimit));
  EXPECT_TRUE(silent.closedWithin(kLimit));
  EXPECT_EQ(readError(http), 0);
  ::close(http);
  // A dead process sends no close_notify: the TLS peer sees the link cut.
  char buf[64];
  ssize_t r = -1;
  const auto deadline = Clock::now() + kLimit;
  while ((r = tls.readSome(buf, sizeof buf)) == -1 && waitReadable(tls.fd(), deadline)) {
  }
  EXPECT_EQ(r, -2);
  struct Port {
    const char* name;
    uint16_t port;
  } ports[] = {{"TCP", 8009}, {"TLS", 8143}, {"HTTP", httpPort}, {"HTTPS", httpsPort}};
  for (const Port& p : ports) EXPECT_EQ(connectError(ip, p.port), ECONNREFUSED) << p.name;

  // Back with a fresh client table on the same ports.
  std::string error;
  ASSERT_TRUE(emulator->revive(&error)) << error;
  EXPECT_TRUE(emulator->serving());
  for (const Port& p : ports) EXPECT_EQ(connectError(ip, p.port), 0) << p.name;
  Peer back(ip, 8009, false);
  const std::string newId = field(back.next().value_or(""), "client_id");
  EXPECT_NE(newId, "C1");
  ASSERT_TRUE(back.send("<reconnect><data><new_client_id>" + newId +
                        "</new_client_id><old_client_id>C1</old_client_id>"
                        "<received_id>1</received_id></data></reconnect>"));
  EXPECT_EQ(field(back.next().value_or(""), "code"), "CLIENT_NOT_FOUND");
  EXPECT_TRUE(emulator->openDevices("C1").empty());
  // Nobody holds the printer any more.
  ASSERT_TRUE(back.send(openDevice("local_printer", "type_printer")));
  EXPECT_EQ(field(back.next().value_or(""), "code"), "OK");
  EXPECT_EQ(bodyOf(httpPost(ip, httpsPort, true, kPortList, "").bytes),
            "{\"NativeSocket\":8009,\"SSLNativeSocket\":8143}");
  EXPECT_TRUE(emulator->revive());  // already up
}

TEST(ServiceEmulator, RestartComesBackAfterTheDelay) {
  auto emulator = service_test::startServiceEmulator(897);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  Peer before(ip, 8009, false);
  ASSERT_TRUE(before.next());
  ASSERT_TRUE(before.send(openDevice("local_printer", "type_printer")));
  ASSERT_EQ(field(before.next().value_or(""), "code"), "OK");
  // Frozen first: the restart ends the freeze as it ends the process.
  emulator->freeze();
  const auto start = Clock::now();
  emulator->restart(1s);
  EXPECT_TRUE(before.closedWithin(kLimit));
  EXPECT_EQ(connectError(ip, 8009), ECONNREFUSED);
  ASSERT_TRUE(io_test::Eventually([&] { return emulator->serving(); }, kLimit));
  EXPECT_GE(Clock::now() - start, 1s);
  Peer after(ip, 8009, false);
  const std::string newId = field(after.next().value_or(""), "client_id");
  ASSERT_TRUE(after.send("<reconnect><data><new_client_id>" + newId +
                         "</new_client_id><old_client_id>C1</old_client_id>"
                         "<received_id>1</received_id></data></reconnect>"));
  EXPECT_EQ(field(after.next().value_or(""), "code"), "CLIENT_NOT_FOUND");
  ASSERT_TRUE(after.send(openDevice("local_printer", "type_printer")));
  EXPECT_EQ(field(after.next().value_or(""), "code"), "OK");

  // A kill during the delay keeps it down; a revive during it brings it up at once.
  emulator->restart(300ms);
  emulator->kill();
  EXPECT_FALSE(io_test::Eventually([&] { return emulator->serving(); }, 1s));
  emulator->restart(1h);
  ASSERT_TRUE(emulator->revive());
  Peer again(ip, 8009, false);
  EXPECT_TRUE(again.next());
}

TEST(ServiceEmulator, RefusedHttpLeavesTheChannelServing) {
  auto emulator = service_test::startServiceEmulator(898);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  const uint16_t httpPort = emulator->httpPort(), httpsPort = emulator->httpsPort();
  ASSERT_TRUE(emulator->setHttpRefusing(true));
  EXPECT_EQ(connectError(ip, httpPort), ECONNREFUSED);
  EXPECT_EQ(connectError(ip, httpsPort), ECONNREFUSED);
  {
    Peer p(ip, 8009, false);
    EXPECT_TRUE(p.next());
  }
  // The refusal outlives a kill: the revived service opens only the channel.
  emulator->kill();
  ASSERT_TRUE(emulator->revive());
  EXPECT_EQ(connectError(ip, httpPort), ECONNREFUSED);
  EXPECT_EQ(connectError(ip, 8009), 0);
  ASSERT_TRUE(emulator->setHttpRefusing(false));
  const std::string normal = "{\"NativeSocket\":8009,\"SSLNativeSocket\":8143}";
  EXPECT_EQ(bodyOf(httpPost(ip, httpPort, false, kPortList, "").bytes), normal);
  EXPECT_EQ(bodyOf(httpPost(ip, httpsPort, true, kPortList, "").bytes), normal);
}

// The command lines of the program, through the library's interpreter.
TEST(ServiceEmulator, CommandsDriveTheFaults) {
  auto emulator = service_test::startServiceEmulator(899);
  ASSERT_TRUE(emulator);
  const std::string ip = emulator->options().address;
  struct Bad {
    const char* line;
    const char* reply;
  } bad[] = {
      {"", "error empty command"},
      {"  ", "error empty command"},
      {"pause", "error unknown command pause"},
      {"freeze now", "error too many arguments for freeze"},
      {"restart 1 2", "error too many arguments for restart"},
      {"restart soon", "error restart wants a delay in milliseconds (0 to 86400000)"},
      {"restart -5", "error restart wants a delay in milliseconds (0 to 86400000)"},
      {"restart 10x", "error restart wants a delay in milliseconds (0 to 86400000)"},
  };
  for (const Bad& b : bad) EXPECT_EQ(emulator->command(b.line), b.reply) << b.line;
  EXPECT_TRUE(emulator->serving());

  Peer a(ip, 8009, false);
  ASSERT_TRUE(a.next());
  // Not reading: the request waits in the socket until reading resumes.
  EXPECT_EQ(emulator->command("stop-reading"), "ok");
  ASSERT_TRUE(a.send("<admin_info></admin_info>"));
  EXPECT_FALSE(a.next(500ms));
  EXPECT_TRUE(emulator->received("admin_info").empty());
  EXPECT_EQ(emulator->command("resume-reading\r\n"), "ok");
  EXPECT_TRUE(has(a.next().value_or(""), "<code>OK</code>"));

  EXPECT_EQ(emulator->command("freeze"), "ok");
  ASSERT_TRUE(a.send("<admin_info></admin_info>"));
  EXPECT_FALSE(a.next(500ms));
  EXPECT_EQ(emulator->command(" thaw "), "ok");
  EXPECT_TRUE(has(a.next().value_or(""), "<code>OK</code>"));

  EXPECT_EQ(emulator->command("refuse-http"), "ok");
  EXPECT_EQ(connectError(ip, emulator->httpPort()), ECONNREFUSED);
  EXPECT_EQ(emulator->command("allow-http"), "ok");
  EXPECT_EQ(connectError(ip, emulator->httpPort()), 0);

  EXPECT_EQ(emulator->command("kill"), "ok");
  EXPECT_TRUE(a.closedWithin(kLimit));
  EXPECT_EQ(connectError(ip, 8009), ECONNREFUSED);
  EXPECT_EQ(emulator->command("freeze"), "error the service is down");
  EXPECT_EQ(emulator->command("start"), "ok");
  EXPECT_EQ(connectError(ip, 8009), 0);
  EXPECT_EQ(emulator->command("restart 0"), "ok");
  EXPECT_TRUE(io_test::Eventually([&] { return emulator->serving(); }, kLimit));
  Peer b(ip, 8009, false);
  EXPECT_TRUE(b.next());
}

// ---- the program ----------------------------------------------------------------

// The program run with the given arguments, its stdin and stdout on pipes of
// the test's; whatever fails, it does not outlive the test.
class Program {
 public:
  explicit Program(std::vector<std::string> args)
      : built_(std::filesystem::exists(Path())), child_(WithPath(std::move(args))) {}

  bool built() const { return built_; }
  bool running() const { return child_.running(); }
  const std::string& printed() const { return child_.output(); }

  // Reads the program's output until it holds the text that many times (or
  // the limit passes).
  bool readUntil(const std::string& text, int times = 1) {
    auto count = [&] {
      const std::string& printed = child_.output();
      int n = 0;
      for (size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1))
        ++n;
      return n;
    };
    return child_.ReadUntil([&] { return count() >= times; }, Clock::now() + kLimit);
  }

  // The rest of the first printed line that starts with prefix; "" when none
  // came within the limit.
  std::string lineAfter(const std::string& prefix) {
    if (!readUntil(prefix)) return {};
    const std::string& printed = child_.output();
    const size_t at = printed.find(prefix) + prefix.size();
    child_.ReadUntil([&] { return printed.find('\n', at) != std::string::npos; },
                     Clock::now() + kLimit);
    const size_t eol = printed.find('\n', at);
    return eol == std::string::npos ? std::string() : printed.substr(at, eol - at);
  }

  bool type(const std::string& text) { return child_.Write(text); }

  // SIGTERM, then the exit status; -1 when it did not end within the limit.
  int terminate() {
    if (!child_.Signal(SIGTERM)) return -1;
    return child_.WaitUntil(Clock::now() + kLimit);
  }

 private:
  static std::string Path() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
            "tools/service-emulator/service-emulator")
        .string();
  }
  static std::vector<std::string> WithPath(std::vector<std::string> args) {
    args.insert(args.begin(), Path());
    return args;
  }

  bool built_;
  test_support::ChildProcess child_;
};

// The program as a person runs it: it serves on its address, prints what
// passes, and ends on SIGTERM.
TEST(ServiceEmulator, ProgramServesAndPrintsUntilTerminated) {
  io_test::claimAddress(893);
  const std::string ip = io_test::address(893);
  Program program({"--address", ip, "--http-port", "0", "--https-port", "0", "--device",
                   "kbd=type_keyboard", "--admin", "Ann"});
  if (!program.built()) GTEST_SKIP() << "the program is not built";
  ASSERT_TRUE(program.running());
  EXPECT_TRUE(program.readUntil("serving on " + ip + ": TCP 8009, TLS 8143, HTTP "))
      << program.printed();
  {
    Peer a(ip, 8009, false);
    ASSERT_TRUE(a.next());
    ASSERT_TRUE(a.send("<admin_info></admin_info>"));
    EXPECT_TRUE(has(a.next().value_or(""), "<admin_name>Ann</admin_name>"));
    ASSERT_TRUE(a.send(openDevice("kbd", "type_keyboard")));
    EXPECT_EQ(field(a.next().value_or(""), "code"), "OK");
  }
  EXPECT_TRUE(program.readUntil("C1 -> <admin_info></admin_info>")) << program.printed();
  EXPECT_TRUE(program.readUntil("C1 <- <open_device><device_id>kbd</device_id>"))
      << program.printed();
  const int status = program.terminate();
  ASSERT_NE(status, -1) << "the program did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Faults from the control port and from stdin, each command answered.
TEST(ServiceEmulator, ProgramTakesFaultCommands) {
  io_test::claimAddress(900);
  const std::string ip = io_test::address(900);
  Program program({"--address", ip, "--http-port", "0", "--https-port", "0", "--control", "0"});
  if (!program.built()) GTEST_SKIP() << "the program is not built";
  ASSERT_TRUE(program.running());
  // "serving on A: TCP 8009, TLS 8143, HTTP N, HTTPS M", then "control on A:P".
  const std::string serving = program.lineAfter(", HTTP ");
  const std::string controlPort = program.lineAfter("control on " + ip + ":");
  ASSERT_FALSE(serving.empty() || controlPort.empty()) << program.printed();
  const auto httpPort = static_cast<uint16_t>(std::stoi(serving));
  const auto port = static_cast<uint16_t>(std::stoi(controlPort));
  const int control = connectTo(ip, port);
  ASSERT_GE(control, 0);
  std::string replies;
  // Sends the lines and reads until as many replies came back.
  auto ask = [&](const std::string& lines) {
    replies.clear();
    if (::send(control, lines.data(), lines.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(lines.size()))
      return std::string("send failed");
    const size_t want = static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
    const auto deadline = Clock::now() + kLimit;
    while (static_cast<size_t>(std::count(replies.begin(), replies.end(), '\n')) < want &&
           waitReadable(control, deadline)) {
      char buf[512];
      const ssize_t n = ::recv(control, buf, sizeof buf, 0);
      if (n <= 0) break;
      replies.append(buf, static_cast<size_t>(n));
    }
    return replies;
  };
  EXPECT_EQ(ask("kill\r\n"), "ok\n");
  EXPECT_EQ(connectError(ip, 8009), ECONNREFUSED);
  EXPECT_EQ(ask("start\nbogus\n"), "ok\nerror unknown command bogus\n");
  {
    Peer a(ip, 8009, false);
    EXPECT_EQ(field(a.next().value_or(""), "client_id"), "C1");
  }
  EXPECT_TRUE(program.readUntil("service down")) << program.printed();
  // A second control client is served alongside the first.
  const int other = connectTo(ip, port);
  ASSERT_GE(other, 0);
  const std::string restart = "restart 10\n";
  ASSERT_EQ(::send(other, restart.data(), restart.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(restart.size()));
  ASSERT_TRUE(waitReadable(other, Clock::now() + kLimit));
  char buf[16];
  const ssize_t n = ::recv(other, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), "ok\n");
  ::close(other);
  EXPECT_TRUE(program.readUntil("service up", 2)) << program.printed();
  {
    Peer b(ip, 8009, false);
    EXPECT_EQ(field(b.next().value_or(""), "client_id"), "C2");
  }
  // Typed on stdin: the answer is printed once the command is done.
  EXPECT_EQ(connectError(ip, httpPort), 0);
  ASSERT_TRUE(program.type("refuse-http\nnope\n"));
  EXPECT_TRUE(program.readUntil("ok\n")) << program.printed();
  EXPECT_EQ(connectError(ip, httpPort), ECONNREFUSED);
  ASSERT_TRUE(program.type("freeze\n"));
  EXPECT_TRUE(program.readUntil("frozen")) << program.printed();
  {
    Peer c(ip, 8009, false);
    EXPECT_FALSE(c.next(300ms));
    EXPECT_EQ(ask("thaw\n"), "ok\n");
    EXPECT_EQ(field(c.next().value_or(""), "client_id"), "C3");
  }
  EXPECT_EQ(ask("allow-http\n"), "ok\n");
  EXPECT_EQ(connectError(ip, httpPort), 0);
  // A line that never ends is answered and cut off.
  const std::string endless(5000, 'x');
  ASSERT_EQ(::send(control, endless.data(), endless.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(endless.size()));
  replies.clear();
  const auto deadline = Clock::now() + kLimit;
  while (waitReadable(control, deadline)) {
    char piece[512];
    const ssize_t got = ::recv(control, piece, sizeof piece, 0);
    if (got <= 0) break;
    replies.append(piece, static_cast<size_t>(got));
  }
  EXPECT_EQ(replies, "error line too long\n");
  ::close(control);
  const int status = program.terminate();
  ASSERT_NE(status, -1) << "the program did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The demo as an app developer runs it: --help names every demo device, and
// the demo composes with the other options (an extra device, quiet).
TEST(ServiceEmulator, ProgramRunsTheDemo) {
  {
    Program help({"--help"});
    if (!help.built()) GTEST_SKIP() << "the program is not built";
    for (const auto& d : service_emulator::kDemoDevices) {
      EXPECT_TRUE(help.readUntil(std::string(d.id) + " ")) << help.printed();
      EXPECT_TRUE(help.readUntil(d.type)) << help.printed();
    }
    EXPECT_TRUE(help.readUntil("--demo")) << help.printed();
    EXPECT_TRUE(help.readUntil(service_emulator::kDemoMember)) << help.printed();
  }
  // 127.0.24.200
  io_test::claimAddress(6344);
  const std::string ip = io_test::address(6344);
  Program program({"--address", ip, "--http-port", "0", "--https-port", "0", "--demo", "--device",
                   "kbd2=type_keyboard", "--quiet", "--control", "0"});
  ASSERT_TRUE(program.running());
  // Quiet prints only the chosen control port: then the service is up.
  ASSERT_FALSE(program.lineAfter("control on " + ip + ":").empty()) << program.printed();
  DemoClient a(ip);
  ASSERT_TRUE(a.next("connect"));
  const std::pair<const char*, const char*> opens[] = {{"local_scanner", "type_scanner"},
                                                       {"local_printer", "type_printer"},
                                                       {"kbd2", "type_keyboard"}};
  for (const auto& [id, type] : opens) {
    ASSERT_TRUE(a.peer().send(openDevice(id, type)));
    EXPECT_EQ(field(a.next("open_device").value_or(""), "code"), "OK") << id;
  }
  const auto scan = a.next("device_data", "ondata");
  EXPECT_TRUE(validEan13(field(scan.value_or(""), "input"))) << scan.value_or("(none)");
  const auto key = a.next("device_data", "onkeypress");
  EXPECT_EQ(field(key.value_or(""), "device_id"), "kbd2");
  const int status = program.terminate();
  ASSERT_NE(status, -1) << "the program did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A port that cannot be bound is named with the system's reason; a port below
// 1024 refused for want of the privilege also says how to grant it, with the
// running program's own path, ready to copy. The program says so when run as
// a user without it: tests/tools/service_emulator_privilege.sh.
TEST(ServiceEmulator, BindFailureSaysHowToGrantAPrivilegedPort) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const struct {
    uint16_t port;
    int error;
    bool hint;
  } cases[] = {
      {80, EACCES, true},      {443, EACCES, true},  {8009, EACCES, false},
      {80, EADDRINUSE, false}, {1023, EACCES, true}, {1024, EACCES, false},
  };
  for (const auto& c : cases) {
    const std::string text = service_emulator::bindFailureText("127.0.46.20", c.port, c.error);
    SCOPED_TRACE(text);
    EXPECT_EQ(
        text.rfind("127.0.46.20:" + std::to_string(c.port) + ": " + std::strerror(c.error), 0), 0u);
    EXPECT_EQ(text.find("sysctl net.ipv4.ip_unprivileged_port_start=80") != std::string::npos,
              c.hint);
    EXPECT_EQ(text.find("setcap cap_net_bind_service=+ep " + self + "\"") != std::string::npos,
              c.hint);
  }
}

}  // namespace

}  // namespace service_emulator_test
