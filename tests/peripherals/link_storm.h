#pragma once
// The storm of link drops the session tests raise on the service emulator:
// every link dropped 50 times, 20 ms apart, and each reconnect answered a
// while after the service read it, as by a service under load, so that a
// drop falls between a read and its answer often and the answer is lost
// with the link.

#include <chrono>
#include <iterator>

#include "device_kinds.h"

namespace device_kinds {

struct LinkStorm {
  static constexpr int kDrops = 50;
  static constexpr std::chrono::milliseconds kDropPeriod{20};
  static constexpr std::chrono::milliseconds kReconnectAnswerDelays[] = {
      std::chrono::milliseconds(5), std::chrono::milliseconds(15), std::chrono::milliseconds(25)};

  // Sets the late answers, then starts the drops; returns at once.
  static void Start(service_emulator::ServiceEmulator& e) {
    for (int i = 0; i < kDrops; ++i) {
      service_emulator::ReplyOverride late;
      late.delay =
          kReconnectAnswerDelays[static_cast<size_t>(i) % std::size(kReconnectAnswerDelays)];
      e.overrideNextReply("reconnect", late);
    }
    e.dropLinks(kDrops, kDropPeriod);
  }
};

}  // namespace device_kinds
