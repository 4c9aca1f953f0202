#pragma once
// The storm of link drops the session tests raise on the service emulator:
// every link dropped 50 times, 20 ms apart, and each reconnect answered a
// while after the service read it, as by a service under load, so that a
// drop falls between a read and its answer often and the answer is lost
// with the link.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

  // Starts `hosts` services from `firstHost` on, each with the devices
  // `deviceId(run)` for its runs, then runs `run(service, host, run)` for every
  // run of every host, the hosts at once and each host's runs in turn, and
  // adds up the tallies. An empty tally when a service does not start.
  template <class Tally>
  static Tally OnHostsAtOnce(
      const service_emulator::Options& options, int firstHost, int hosts, int runs,
      const std::function<std::string(int)>& deviceId, const service_emulator::Device& device,
      const std::function<Tally(service_emulator::ServiceEmulator&, int, int)>& run) {
    std::vector<std::unique_ptr<service_emulator::ServiceEmulator>> services;
    for (int h = 0; h < hosts; ++h) {
      services.push_back(service_test::startServiceEmulator(firstHost + h, options));
      if (services.back() == nullptr) {
        ADD_FAILURE() << "no service on host " << firstHost + h;
        return {};
      }
      for (int r = 0; r < runs; ++r) services.back()->setDevice(deviceId(r), device);
    }
    std::mutex mutex;
    Tally all;
    std::vector<std::thread> threads;
    for (int h = 0; h < hosts; ++h) {
      threads.emplace_back([&, h] {
        for (int r = 0; r < runs; ++r) {
          const Tally t = run(*services[h], firstHost + h, r);
          std::lock_guard lock(mutex);
          all.Add(t);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return all;
  }
};

}  // namespace device_kinds
