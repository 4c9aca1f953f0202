// Key presses during a storm of link drops whose reconnects are answered
// late: a service that sends again what its client missed brings every key
// pressed to the app once and in order, the keys that came while an answer
// was late included. Against a service that refuses the empty session its
// own connect made for a link and one that takes it. End to end against the
// service emulator.
//
// Addresses (io_test::address): 127.0.205.10-19.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_kinds.h"
#include "link_storm.h"

namespace replayed_keys_test {
namespace {

using namespace ::Orvik::Tilo::Tilo2;
using namespace ::device_kinds;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::RecordConnectionEvents;
using test_support::Recorder;
using test_support::ResultOf;

constexpr int kBase = 205 * 256;  // 127.0.205.0
constexpr auto kDeadline = 30s;

// A key every 4 ms from the storm's start, through its 50 drops 20 ms apart.
constexpr int kKeys = 300;
constexpr auto kKeyPeriod = 4ms;
constexpr int kFirstCode = 1000;  // each key its own code

// What became of one run's keys.
struct Tally {
  int pressed = 0;     // sent to the session holding the keyboard
  int delivered = 0;   // distinct keys the app got
  int lost = 0;        // pressed, never delivered, the session still on
  int doubled = 0;     // deliveries beyond the first of a key
  int outOfOrder = 0;  // deliveries of a key older than the one before
  int ended = 0;       // runs whose session ended (one Disconnect)

  void Add(const Tally& t) {
    pressed += t.pressed;
    delivered += t.delivered;
    lost += t.lost;
    doubled += t.doubled;
    outOfOrder += t.outOfOrder;
    ended += t.ended;
  }
};

// One run: a keyboard of its own on host n, the storm, keys pressed during it.
Tally KeysDuringStorm(service_emulator::ServiceEmulator& e, int n, int run) {
  Tally t;
  // A keyboard of its own each run: a session lost in one run holds its
  // keyboard for the service's reconnect window.
  const std::string id = "k" + std::to_string(run);
  auto keyboard = kbd::Keyboard::Create();
  auto codes = std::make_shared<Recorder<int32_t>>();
  const EventToken token = keyboard->KeyPressed(
      [codes](const auto&, const std::shared_ptr<const kbd::KeyPressedEventArgs>& args) {
        codes->Add(args->KeyCode());
      });
  auto events = RecordConnectionEvents(*keyboard);
  EXPECT_EQ(ResultOf(keyboard->ConnectAsync(ServiceTarget(n, id), 10000)), 0);
  auto press = [&](int code) {
    return e.sendHeldDeviceEvent(id, "onkeypress",
                                 "<keycode>" + std::to_string(code) + "</keycode>") > 0;
  };
  const auto start = Clock::now();
  LinkStorm::Start(e);
  for (int key = 0; key < kKeys; ++key) {
    std::this_thread::sleep_until(start + key * kKeyPeriod);  // the keys' pace, not a wait
    if (press(kFirstCode + key)) ++t.pressed;
  }
  EXPECT_TRUE(e.waitForLinkDrops((run + 1) * LinkStorm::kDrops, kDeadline));
  auto ended = [&] {
    const auto all = events->All();
    return std::count(all.begin(), all.end(), ConnectionEvent::Disconnect) > 0;
  };
  // A last key after the storm: once it is in, every key sent again before
  // it is in too (the link carries them in order).
  const int last = kFirstCode + kKeys;
  if (press(last)) {
    io_test::Eventually(
        [&] {
          const auto all = codes->All();
          return ended() || std::find(all.begin(), all.end(), last) != all.end();
        },
        kDeadline);
  }
  t.ended = ended() ? 1 : 0;
  std::map<int32_t, int> times;
  int32_t previous = 0;
  for (int32_t code : codes->All()) {
    if (code == last) continue;
    if (++times[code] > 1) ++t.doubled;
    if (code < previous) ++t.outOfOrder;
    previous = code;
  }
  t.delivered = static_cast<int>(times.size());
  if (t.ended == 0) t.lost = t.pressed - t.delivered;
  keyboard->DisconnectAsync().wait();
  keyboard->KeyPressed(token);
  e.clearOverrides();
  return t;
}

// Five hosts at once, two runs each.
Tally StormRuns(bool lenient, int firstHost) {
  constexpr int kHosts = 5;
  constexpr int kRuns = 2;
  service_emulator::Options options;
  options.lenientReconnect = lenient;
  const Tally all = LinkStorm::OnHostsAtOnce<Tally>(
      options, firstHost, kHosts, kRuns, [](int run) { return "k" + std::to_string(run); },
      service_emulator::Device{"type_keyboard", 0, 0, ""}, KeysDuringStorm);
  std::printf(
      "[ measured ] keys during a storm with late reconnect answers, a service that %s the "
      "empty session, %d runs: pressed %d, delivered %d, lost %d, doubled %d, out of order %d; "
      "sessions ended %d\n",
      lenient ? "takes" : "refuses", kHosts * kRuns, all.pressed, all.delivered, all.lost,
      all.doubled, all.outOfOrder, all.ended);
  return all;
}

void ExpectEveryKeyOnceInOrder(const Tally& t) {
  EXPECT_EQ(t.doubled, 0) << "no key comes twice";
  EXPECT_EQ(t.outOfOrder, 0) << "no key comes before one pressed earlier";
  EXPECT_EQ(t.lost, 0) << "every key pressed on a session that goes on comes";
  EXPECT_GT(t.delivered, 0);
}

TEST(ReplayedKeys, EveryKeyPressedDuringAStormWithLateAnswersComesOnceInOrder) {
  ExpectEveryKeyOnceInOrder(StormRuns(false, kBase + 10));
}

TEST(ReplayedKeys, EveryKeyPressedDuringAStormComesOnceInOrderOnAServiceThatTakesEmptySessions) {
  ExpectEveryKeyOnceInOrder(StormRuns(true, kBase + 15));
}

}  // namespace
}  // namespace replayed_keys_test
