// A resume is reported only for a session that holds the client's devices.
// Chains of links that died with their reconnect unanswered, each race
// scripted on the service emulator, against a service that refuses the
// empty session its own connect made for such a link and one that takes it:
// every chain ends with the keyboard's key press delivered, or, where the
// keyboard may be under a session the service will not give up or nothing
// holds it, with the session ended once for the object (the service keeps
// nothing the link took, and a new object opens the keyboard); never
// connected without the keyboard.
//
// Addresses (io_test::address): 127.0.84.1-10.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device_kinds.h"

namespace resumed_session_test {
namespace {

using namespace ::Orvik::Tilo::Tilo2;
using namespace ::device_kinds;
using namespace std::chrono_literals;
using service_emulator::LinkRace;
using test_support::RecordConnectionEvents;
using test_support::ResultOf;

constexpr int kBase = 84 * 256;  // 127.0.84.0
constexpr auto kDeadline = 30s;
constexpr const char* kKeyboardId = "kbd";

// How a chain ends for the client.
enum class End {
  kDelivered,  // resumed on the session that holds the keyboard: its key press arrives
  kEnded,      // one Disconnect: nothing proves where the keyboard is, or nothing holds it
};

const char* NameOf(End end) { return end == End::kDelivered ? "delivered" : "ended"; }

// A keyboard object counting the presses of one key code.
struct CountingKeyboard {
  std::shared_ptr<kbd::Keyboard> keyboard = kbd::Keyboard::Create();
  std::shared_ptr<std::atomic<int>> presses = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<test_support::Recorder<ConnectionEvent>> events =
      RecordConnectionEvents(*keyboard);
  EventToken token;

  explicit CountingKeyboard(int code) {
    token = keyboard->KeyPressed(
        [presses = presses, code](const auto&,
                                  const std::shared_ptr<const kbd::KeyPressedEventArgs>& args) {
          if (args->KeyCode() == code) presses->fetch_add(1);
        });
  }
  ~CountingKeyboard() { keyboard->KeyPressed(token); }
  int Count(ConnectionEvent event) const {
    const auto all = events->All();
    return static_cast<int>(std::count(all.begin(), all.end(), event));
  }
};

// The keyboard's own key press, to the session that holds it; 0 when none does.
int PressKey(service_emulator::ServiceEmulator& e, int code) {
  return e.sendHeldDeviceEvent(kKeyboardId, "onkeypress",
                               "<keycode>" + std::to_string(code) + "</keycode>");
}

// How the session went from link to link, for a failure's message.
std::string SessionSteps(const service_emulator::ServiceEmulator& e) {
  std::string steps;
  for (const auto& m : e.messages()) {
    if (m.root != "reconnect" && m.root != "connect" && m.root != "disconnect") continue;
    steps += (m.fromService ? "  <- " : "  -> ") + std::to_string(m.client) + " " + m.raw + "\n";
  }
  return steps;
}

struct Chain {
  const char* what;
  // The races the links after the keyboard's own one meet, in turn; the link
  // after them is answered as usual.
  std::vector<LinkRace> races;
  // The codes of the service's reconnect replies in turn ("" its own answer).
  std::vector<std::string> replies;
  // The service gives a session up as soon as its link goes.
  bool serviceForgets;
  End refusingService;  // one that refuses the empty session of a link
  End takingService;    // one that takes it
};

// One chain on host n: the keyboard opened, its link reset, the races met;
// then what the session's end must be, checked.
void PlayChain(const Chain& chain, bool lenient, int n) {
  const End expected = lenient ? chain.takingService : chain.refusingService;
  const std::string what = std::string(chain.what) +
                           (lenient ? ", a service that takes" : ", a service that refuses") +
                           " the empty session";
  service_emulator::Options options;
  options.lenientReconnect = lenient;
  auto e = service_test::startServiceEmulator(n, options);
  ASSERT_NE(e, nullptr);
  e->setDevice(kKeyboardId, service_emulator::Device{"type_keyboard", 0, 0, ""});
  constexpr int kCode = 55;
  CountingKeyboard first(kCode);
  ASSERT_EQ(ResultOf(first.keyboard->ConnectAsync(ServiceTarget(n, kKeyboardId), 10000)), 0);
  if (chain.serviceForgets) e->setReconnectWindow(0ms);
  for (LinkRace race : chain.races) e->queueLinkRace(race);
  for (const std::string& code : chain.replies) {
    service_emulator::ReplyOverride reply;
    if (!code.empty()) reply.code = code;
    e->overrideNextReply("reconnect", reply);
  }
  const int accepted = e->accepted();
  ASSERT_TRUE(e->resetClient(0));
  // The session settles: taken back, or ended.
  const bool settled = io_test::Eventually(
      [&] {
        return first.Count(ConnectionEvent::Reconnect) > 0 ||
               first.Count(ConnectionEvent::Disconnect) > 0;
      },
      kDeadline);
  ASSERT_TRUE(settled) << what << ": the session neither resumed nor ended\n" << SessionSteps(*e);
  EXPECT_GT(e->accepted(), accepted + static_cast<int>(chain.races.size()))
      << what << ": every race was met before the session settled";
  const bool ended = first.Count(ConnectionEvent::Disconnect) > 0;
  bool delivered = false;
  if (!ended) {
    // Resumed: the keyboard is with the session the client is on.
    EXPECT_NE(PressKey(*e, kCode), 0) << what << ": a session holds the keyboard";
    delivered = io_test::Eventually([&] { return first.presses->load() > 0; }, kDeadline);
  }
  const char* outcome = delivered ? "delivered" : ended ? "ended" : "silently lost";
  std::printf("chain %s: %s\n", what.c_str(), outcome);
  EXPECT_EQ(std::string(outcome), NameOf(expected)) << what << "\n" << SessionSteps(*e);
  if (ended) {
    EXPECT_EQ(first.Count(ConnectionEvent::Reconnect), 0) << what << ": no resume was reported";
    // The service keeps nothing for the ended session: a new object opens
    // the keyboard and hears its key press.
    EXPECT_TRUE(io_test::Eventually(
        [&] {
          const auto held = e->heldDevices();
          return std::find(held.begin(), held.end(), kKeyboardId) == held.end();
        },
        kDeadline))
        << what << ": the keyboard stays held\n"
        << SessionSteps(*e);
    constexpr int kSecondCode = 56;
    CountingKeyboard second(kSecondCode);
    EXPECT_EQ(ResultOf(second.keyboard->ConnectAsync(ServiceTarget(n, kKeyboardId), 10000)), 0)
        << what;
    EXPECT_NE(PressKey(*e, kSecondCode), 0) << what;
    EXPECT_TRUE(io_test::Eventually([&] { return second.presses->load() > 0; }, kDeadline)) << what;
    EXPECT_EQ(first.Count(ConnectionEvent::Disconnect), 1) << what << ": one Disconnect";
    EXPECT_EQ(ResultOf(second.keyboard->DisconnectAsync()), 0) << what;
    first.keyboard->DisconnectAsync().wait();
  } else {
    EXPECT_EQ(first.Count(ConnectionEvent::Disconnect), 0) << what;
    EXPECT_EQ(ResultOf(first.keyboard->DisconnectAsync()), 0) << what;
  }
}

// L1 and L2 are the links after the keyboard's own one; the link after them
// settles the session.
TEST(ResumedSession, ChainsOfUnansweredLinksEndDeliveredOrHonestly) {
  const std::vector<Chain> chains = {
      // L1 took the session, its answer lost; L2's reconnect was never read.
      // Named newest first, L2's empty session is refused or taken, and L1's
      // (the keyboard's) is taken after it either way.
      {"the newer link empty, its reconnect unread",
       {LinkRace::TakeThenDrop, LinkRace::DropAfterConnect},
       {},
       false,
       End::kDelivered,
       End::kDelivered},
      // The same with L2's reconnect read and refused, the refusal lost.
      {"the newer link empty, its refusal lost",
       {LinkRace::TakeThenDrop, LinkRace::RefuseThenDrop},
       {},
       false,
       End::kDelivered,
       End::kDelivered},
      // L1's reconnect never read; L2 took the session. L2's id is taken
      // first; L1's empty one is then refused as unknown, or taken as well.
      {"the older link empty",
       {LinkRace::DropAfterConnect, LinkRace::TakeThenDrop},
       {},
       false,
       End::kDelivered,
       End::kDelivered},
      // The same, but the service knows L1's id and will not give it up: the
      // keyboard may be under it. L2's reconnect, then the third link's
      // naming of the held id, L2's and L1's.
      {"the older link's session kept by the service",
       {LinkRace::DropAfterConnect, LinkRace::TakeThenDrop},
       {"", "", "", "SYSTEM_ERROR"},
       false,
       End::kEnded,
       End::kEnded},
      // The service gave every session up with its link: nothing holds the
      // keyboard, and no id is taken.
      {"the devices given up by the service",
       {LinkRace::DropAfterConnect, LinkRace::TakeThenDrop},
       {},
       true,
       End::kEnded,
       End::kEnded},
  };
  int n = kBase + 1;
  for (const Chain& chain : chains) {
    for (const bool lenient : {false, true}) {
      SCOPED_TRACE(chain.what);
      PlayChain(chain, lenient, n++);
    }
  }
}

}  // namespace
}  // namespace resumed_session_test
