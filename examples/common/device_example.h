// What the device examples share: reading the target from the command line,
// waiting for events with a deadline, and reporting a failure.
#pragma once

#include <orvik/tilo2/callback_code.h>
#include <orvik/tilo2/device.h>
#include <orvik/tilo2/event.h>
#include <orvik/tilo2/exceptions.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "usage.h"

namespace device_example {

// Where `service-emulator --address 127.0.0.9 --demo` serves its devices.
constexpr const char* kDefaultAddress = "127.0.0.9";

// How long an example waits for what it came for before giving up.
constexpr auto kEventDeadline = std::chrono::seconds(15);

// A full target ("TCP:...", "TCPS:...", "BT:...", "USB:...") is taken as it
// is; an address (or N for 127.0.0.N) names a device service there, and
// `deviceId` the device on it.
inline std::string TargetFrom(const char* arg, const char* deviceId) {
  std::string text = arg != nullptr ? arg : kDefaultAddress;
  for (const char* prefix : {"TCP:", "TCPS:", "BT:", "USB:"})
    if (text.rfind(prefix, 0) == 0) return text;
  if (!text.empty() && text.size() <= 3 &&
      text.find_first_not_of("0123456789") == std::string::npos)
    text = "127.0.0." + text;
  return "TCP:" + text + "[" + deviceId + "]";
}

// The name of a callback code, from the enumeration's own list.
inline const char* NameOf(Orvik::Tilo::Tilo2::CallbackCode code) {
#define DEVICE_EXAMPLE_NAME_CASE(name, value, coreValue) \
  case value:                                            \
    return #name;
#define DEVICE_EXAMPLE_NO_ROW(value, coreValue)
  switch (static_cast<int32_t>(code)) {
    TILO2_CALLBACK_CODE_LIST(DEVICE_EXAMPLE_NAME_CASE, DEVICE_EXAMPLE_NO_ROW)
    default:
      return "?";
  }
#undef DEVICE_EXAMPLE_NO_ROW
#undef DEVICE_EXAMPLE_NAME_CASE
}

// Events arrive on the library's threads; the main thread waits here until
// what it came for has arrived, or the link is gone, or the deadline passed.
class Waiter {
 public:
  // Runs `change` under the waiter's lock and wakes the main thread.
  void Update(const std::function<void()>& change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  // The device service gave the link up: nothing more will come.
  void LinkLost() {
    Update([this] { linkLost_ = true; });
  }
  // True once `done` holds (checked under the lock); false when the link was
  // lost or the deadline passed first, with the reason on stderr.
  bool WaitUntil(const char* program, const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kEventDeadline, [&] { return done() || linkLost_; });
    if (done()) return true;
    if (linkLost_)
      std::fprintf(stderr, "%s: the connection was lost\n", program);
    else
      std::fprintf(stderr, "%s: nothing more within %lld s\n", program,
                   static_cast<long long>(kEventDeadline.count()));
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool linkLost_ = false;
};

// The name of a connection event, from the enumeration's own list.
inline const char* NameOf(Orvik::Tilo::Tilo2::ConnectionEvent event) {
#define DEVICE_EXAMPLE_NAME_CASE(name, value, coreValue) \
  case value:                                            \
    return #name;
#define DEVICE_EXAMPLE_NO_ROW(value, coreValue)
  switch (static_cast<int32_t>(event)) {
    TILO2_CONNECTION_EVENT_LIST(DEVICE_EXAMPLE_NAME_CASE, DEVICE_EXAMPLE_NO_ROW)
    default:
      return "?";
  }
#undef DEVICE_EXAMPLE_NO_ROW
#undef DEVICE_EXAMPLE_NAME_CASE
}

// Prints what happens to `device`'s link, and ends `waiter`'s waits when the
// device service gives it up (a lost link is first tried again: Reconnecting,
// then Reconnect or Disconnect). The handler holds the waiter: a raise
// already under way when the app removes it may still run.
inline Orvik::Tilo::Tilo2::EventToken WatchLink(Orvik::Tilo::Tilo2::IDevice& device,
                                                const std::shared_ptr<Waiter>& waiter) {
  using Orvik::Tilo::Tilo2::ConnectionEvent;
  return device.ConnectionChanged([waiter](const auto&, const auto& args) {
    std::printf("ConnectionChanged: %s\n", NameOf(args->EventType()));
    if (args->EventType() == ConnectionEvent::Disconnect) waiter->LinkLost();
  });
}

// Runs the example's body: its exit status, or 1 with the error's text.
inline int Main(const char* program, const std::function<int()>& body) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in order with stderr when piped
  try {
    return body();
  } catch (const Orvik::Tilo::Tilo2::RuntimeException& e) {
    std::fprintf(stderr, "%s: failed with %08X (%s)\n", program, static_cast<uint32_t>(e.HResult()),
                 e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: failed: %s\n", program, e.what());
  }
  return 1;
}

// Which targets an example's device takes: a device service's device only
// (TCP or TCPS with a device id), or a printer reached directly as well.
enum class Reach { ServiceOnly, AlsoDirect };

// The examples' usage: one argument, the target or an address for the demo's
// device `deviceId`.
inline std::string Usage(const char* program, const char* deviceId, Reach reach) {
  const std::string address = kDefaultAddress;
  const std::string id = deviceId;
  std::string usage = std::string("usage: ") + program + " [target | address | N for 127.0.0.N]\n";
  usage += "  target      a whole target, e.g. \"TCP:192.0.2.10[" + id + "]\"\n";
  usage += reach == Reach::AlsoDirect
               ? "              (TCPS:, BT: and USB: too)\n"
               : "              (TCPS: too; through a device service only)\n";
  usage += "  address     the device \"" + id + "\" of the device service there\n";
  usage += "              (default " + address + ": service-emulator --address " + address;
  usage += " --demo)\n";
  usage += "  -h, --help  this text\n";
  return usage;
}

// The examples' command line: -h or --help, or at most one target (a whole
// target, an address, or N for 127.0.0.N; the demo's device `deviceId` when
// left out), then `run` with the target under Main.
inline int MainWithTarget(int argc, char** argv, const char* program, const char* deviceId,
                          Reach reach, const std::function<int(const std::string&)>& run) {
  const std::string usage = Usage(program, deviceId, reach);
  if (const int answered = example_usage::AnswerOptions(argc, argv, program, usage); answered >= 0)
    return answered;
  if (argc > 2) {
    std::fputs(usage.c_str(), stderr);
    return 2;
  }
  const std::string target = TargetFrom(argc == 2 ? argv[1] : nullptr, deviceId);
  return Main(program, [&] { return run(target); });
}

}  // namespace device_example
