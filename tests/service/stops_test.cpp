// Stops that stop at once: an HTTP request given a stop descriptor, the
// status monitor against a refused HTTP port, and the clean-ups that follow
// a disconnect, none of which may hold up the receive side of another host.
//
// Addresses 5200-5399 belong to these tests.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "../support/time_margin.h"
#include "foundation/lock_guard.h"
#include "foundation/owned_fd.h"
#include "http_test_support.h"
#include "service/device_handles.h"
#include "service/device_service.h"
#include "service/host_connection.h"
#include "service/http_client.h"
#include "service/live_threads.h"
#include "service/test_hooks.h"

namespace tilo2::core {
namespace stops_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What each stop may take, measured from the moment it was asked for.
// At once, long before the request's own 10 s.
constexpr auto kStopBound = test_support::MarginBefore(1000ms, 10s);

// A stop descriptor as the client's owners hold one.
class StopSignal {
 public:
  StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  int fd() const { return fd_.Get(); }
  void fire() {
    const uint64_t one = 1;
    EXPECT_EQ(::write(fd_.Get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }

 private:
  OwnedFd fd_;
};

// Fires the signal from another thread once started() says the stopped call
// is under way; remembers when it fired.
class DelayedStop {
 public:
  DelayedStop(StopSignal& signal, std::function<bool()> started)
      : thread_([this, &signal, started = std::move(started)] {
          io_test::Eventually(started, 30s);
          firedAt_ = Clock::now();
          fired_ = true;
          signal.fire();
        }) {}
  ~DelayedStop() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Time from the stop to now (the stop must have fired).
  std::chrono::milliseconds sinceFired() {
    join();
    EXPECT_TRUE(fired_.load());
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firedAt_);
  }

 private:
  Clock::time_point firedAt_{};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// ---- HTTP client -----------------------------------------------------------------------

class HttpStop : public ::testing::Test {
 protected:
  void TearDown() override {
    if (service_) SetHttpPorts(service_->options().address.c_str(), 0, 0);
    EXPECT_TRUE(io_test::Eventually([&] { return LiveThreadCount() == threadsBefore_; }))
        << LiveThreadCount() - threadsBefore_ << " client threads left";
  }
  int32_t post(http_test::Replies* replies, int stopFd) {
    TdevHttpRequest_t request;
    const std::string host = service_->options().address;
    request.host = host.c_str();
    request.path = "/cgi-bin/tilo/service.cgi";
    request.devid = "local_printer";
    request.timeout = 10000;
    request.body = "<x/>";
    request.context = replies;
    return http_request_post(&request, 0, 10000, &http_request_forward_reply,
                             &http_test::Replies::Callback, stopFd);
  }

  int32_t threadsBefore_ = LiveThreadCount();
  std::unique_ptr<service_emulator::ServiceEmulator> service_;
};

// A refused port is retried for the whole request timeout (10 s) unless the
// caller stops; then the connect ends at once and no callback comes.
TEST_F(HttpStop, StopEndsTheConnectRetriesToARefusedPort) {
  service_ = http_test::startService(5200);
  ASSERT_TRUE(service_);
  ASSERT_TRUE(service_->setHttpRefusing(true));
  StopSignal stop;
  http_test::Replies replies;
  const auto start = Clock::now();
  // The connect has been refused and retried a few times before the stop.
  DelayedStop stopper(stop, [&] { return Clock::now() - start > 300ms; });
  EXPECT_EQ(post(&replies, stop.fd()), kHttpIo);
  EXPECT_GE(Clock::now() - start, 300ms) << "the connect ended before the stop";
  const auto late = stopper.sinceFired();
  EXPECT_LT(late, kStopBound);
  std::printf("[ measured ] refused connect ended %lld ms after the stop\n",
              static_cast<long long>(late.count()));
  EXPECT_FALSE(replies.waitFor(1, 200ms));
}

// A request already waiting for its reply ends at once too: one callback,
// without a body.
TEST_F(HttpStop, StopEndsARequestWaitingForItsReply) {
  service_ = http_test::startService(5201);
  ASSERT_TRUE(service_);
  service_emulator::HttpOverride silent;
  silent.silent = true;
  service_->overrideHttp("service.cgi", silent);
  StopSignal stop;
  http_test::Replies replies;
  ASSERT_EQ(post(&replies, stop.fd()), kHttpOk);
  ASSERT_TRUE(service_->waitForHttpRequests(1, 30s));
  DelayedStop stopper(stop, [] { return true; });
  ASSERT_TRUE(replies.waitFor(1, 10s));
  const auto late = stopper.sinceFired();
  EXPECT_LT(late, kStopBound);
  std::printf("[ measured ] silent request ended %lld ms after the stop\n",
              static_cast<long long>(late.count()));
  const auto all = replies.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].body.has_value());
}

// A stop descriptor that never fires changes nothing: the reply comes.
TEST_F(HttpStop, UnfiredStopLeavesTheRequestAlone) {
  service_ = http_test::startService(5202);
  ASSERT_TRUE(service_);
  StopSignal stop;
  http_test::Replies replies;
  ASSERT_EQ(post(&replies, stop.fd()), kHttpOk);
  ASSERT_TRUE(replies.waitFor(1));
  ASSERT_TRUE(replies.all()[0].body.has_value());
}

// ---- The client against refused HTTP ports and service-sent clean-ups ----------------

long long MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// When each key code arrived on a keyboard's key-press slot.
class KeyArrivals {
 public:
  static KeyArrivals& instance() {
    static KeyArrivals arrivals;
    return arrivals;
  }
  static void Slot(void*, const char*, const char*, int32_t keyCode, const char*) {
    instance().add(keyCode);
  }
  void add(int32_t code) {
    std::lock_guard lock(mutex_);
    arrived_[code] = Clock::now();
    changed_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    arrived_.clear();
  }
  // The arrival of code, waiting at most limit; nothing when it did not come.
  std::optional<Clock::time_point> waitFor(int32_t code, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return arrived_.count(code) != 0; })) return {};
    return arrived_[code];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int32_t, Clock::time_point> arrived_;
};

// A disconnected notifier (slot 0) that holds its thread until released, as
// a slow application handler would: whatever runs the clean-up waits here.
class HeldNotifier {
 public:
  static HeldNotifier& instance() {
    static HeldNotifier notifier;
    return notifier;
  }
  static void Slot(TdevConnection_t*, const char*) { instance().hold(); }
  void reset() {
    std::lock_guard lock(mutex_);
    entered_.reset();
    released_ = false;
  }
  std::optional<Clock::time_point> waitEntered(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return entered_.has_value(); });
    return entered_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void hold() {
    std::unique_lock lock(mutex_);
    entered_ = Clock::now();
    changed_.notify_all();
    // Bounded, so a failing test still ends.
    changed_.wait_for(lock, 60s, [&] { return released_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> entered_;
  bool released_ = false;
};

// Hosts with their own emulators on their own addresses: printers whose
// status monitor runs against a refused HTTP port, and a keyboard on another
// host whose key presses must not wait for them.
class ServiceStops : public ::testing::Test {
 protected:
  void SetUp() override {
    HeldNotifier::instance().reset();
    KeyArrivals::instance().clear();
  }
  void TearDown() override {
    HeldNotifier::instance().release();
    for (auto& handle : printers_) TdevStopMonitor(handle.get());
    for (auto* c : connections_) TdevDestroyConnection(c);
    for (auto& e : services_) SetHttpPorts(e->options().address.c_str(), 0, 0);
    EXPECT_TRUE(io_test::Eventually([&] { return LiveThreadCount() == threadsBefore_; }))
        << LiveThreadCount() - threadsBefore_ << " client threads left";
  }

  service_emulator::ServiceEmulator* startHost(int n) {
    auto e = http_test::startService(n);
    if (!e) return nullptr;
    e->setDevice("local_printer", service_emulator::Device{"type_printer", 0, 0, "TL-M30"});
    e->setDevice("k1", service_emulator::Device{"type_keyboard", 0, 0, ""});
    services_.push_back(std::move(e));
    return services_.back().get();
  }
  TdevConnection_t* connectTo(service_emulator::ServiceEmulator* e) {
    TdevConnection_t* c = nullptr;
    if (TdevConnectSync(nullptr, e->options().address.c_str(), 0, &c, 10000) != 0) return nullptr;
    connections_.push_back(c);
    return c;
  }
  void forget(TdevConnection_t* c) { std::erase(connections_, c); }

  // A printer on c whose monitor runs, every 100 ms, against the host's
  // refused HTTP port; returns once a pass is retrying its connect.
  TdevPrinterHandle_t* monitorRefused(service_emulator::ServiceEmulator* e, TdevConnection_t* c) {
    void* handle = nullptr;
    if (TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle) != 0) {
      return nullptr;
    }
    auto* printer = static_cast<TdevPrinterHandle_t*>(handle);
    printers_.push_back(RefPrinterHandle(printer));
    EXPECT_TRUE(e->setHttpRefusing(true));
    EXPECT_EQ(TdevSetMonitorInterval(printer, 100), 0);
    EXPECT_EQ(TdevStartMonitor(printer), 0);
    // The first pass starts at once and is refused every 100 ms for 10 s.
    const auto started = Clock::now();
    io_test::Eventually([&] { return Clock::now() - started > 300ms; });
    return printer;
  }

  // The keyboard of another host, its key presses recorded.
  bool openKeyboard(TdevConnection_t* c) {
    void* handle = nullptr;
    if (TdevOpenDeviceSync(nullptr, c, "k1", kDeviceKeyboard, &handle) != 0) return false;
    auto* keyboard = static_cast<TdevKeyboardHandle_t*>(handle);
    LockGuard guard(keyboard->callbackLock);
    keyboard->keyPress = &KeyArrivals::Slot;
    return true;
  }

  // Sends a key press from the keyboard's service; the ms until the slot
  // heard it, or -1 when it did not within 10 s.
  long long keyPressDelay(service_emulator::ServiceEmulator* e, int32_t code) {
    const auto sent = Clock::now();
    const std::string fields = "<keycode>" + std::to_string(code) + "</keycode><ascii>K</ascii>";
    if (e->sendDeviceEvent(0, "k1", "onkeypress", fields) == 0) return -1;
    const auto arrived = KeyArrivals::instance().waitFor(code, 10s);
    return arrived ? MsBetween(sent, *arrived) : -1;
  }

  int32_t threadsBefore_ = LiveThreadCount();
  std::vector<std::unique_ptr<service_emulator::ServiceEmulator>> services_;
  std::vector<TdevConnection_t*> connections_;
  // Kept by reference: a disconnect or a destroy ends the handles' lives.
  std::vector<std::shared_ptr<TdevPrinterHandle_t>> printers_;
};

// Stop, disconnect and destroy each end within a second while the monitor
// retries a refused connect (10 s before); a key press on another host
// arrives promptly meanwhile.
TEST_F(ServiceStops, StopDisconnectAndDestroyEndAtOnceWhileTheHttpPortRefuses) {
  auto* keys = startHost(5210);
  ASSERT_NE(keys, nullptr);
  TdevConnection_t* keyHost = connectTo(keys);
  ASSERT_NE(keyHost, nullptr);
  ASSERT_TRUE(openKeyboard(keyHost));

  enum class Action { StopMonitor, Disconnect, Destroy };
  const struct {
    const char* name;
    int address;
    Action action;
  } cases[] = {
      {"TdevStopMonitor", 5211, Action::StopMonitor},
      {"TdevDisconnect", 5212, Action::Disconnect},
      {"TdevDestroyConnection", 5213, Action::Destroy},
  };
  int32_t key = 100;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto* e = startHost(k.address);
    ASSERT_NE(e, nullptr);
    TdevConnection_t* c = connectTo(e);
    ASSERT_NE(c, nullptr);
    TdevPrinterHandle_t* printer = monitorRefused(e, c);
    ASSERT_NE(printer, nullptr);

    const long long keyDelay = keyPressDelay(keys, ++key);
    EXPECT_GE(keyDelay, 0);
    EXPECT_LT(keyDelay, test_support::MarginMs(1000));

    const auto start = Clock::now();
    switch (k.action) {
      case Action::StopMonitor:
        EXPECT_EQ(TdevStopMonitor(printer), 0);
        break;
      case Action::Disconnect:
        EXPECT_EQ(TdevDisconnect(c), 0);
        EXPECT_EQ(TdevGetCondition(c), TDEV_CONDITION_DISCONNECTED);
        break;
      case Action::Destroy:
        EXPECT_EQ(TdevDestroyConnection(c), 0);
        forget(c);
        break;
    }
    const long long took = MsBetween(start, Clock::now());
    EXPECT_LT(took, test_support::MarginMs(1000));
    std::printf("[ measured ] %s: %lld ms; key press on the other host: %lld ms\n", k.name, took,
                keyDelay);
    // Nothing of the monitor is left running.
    EXPECT_EQ(TdevIsMonitorRunning(printer), 0);
  }
  // The other host was never disturbed.
  EXPECT_EQ(TdevIsConnected(keyHost), 1);
}

// A clean-up the service starts (its own "disconnect", a refused
// "reconnect") stops the host's monitors and reports slot 0, which the
// application may keep busy: none of it may hold up another host's key
// presses, since the service's messages are handled under one lock.
TEST_F(ServiceStops, ServiceStartedCleanUpsDoNotHoldUpAnotherHostsMessages) {
  auto* keys = startHost(5220);
  ASSERT_NE(keys, nullptr);
  TdevConnection_t* keyHost = connectTo(keys);
  ASSERT_NE(keyHost, nullptr);
  ASSERT_TRUE(openKeyboard(keyHost));

  const struct {
    const char* name;
    int address;
    bool refuseReconnect;
  } cases[] = {
      {"service-sent disconnect", 5221, false},
      {"refused reconnect", 5222, true},
  };
  int32_t key = 200;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    HeldNotifier::instance().reset();
    auto* e = startHost(k.address);
    ASSERT_NE(e, nullptr);
    TdevConnection_t* c = connectTo(e);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(monitorRefused(e, c), nullptr);
    ASSERT_EQ(SetConnectionNotifierSlot(c, kSlotDisconnected, &HeldNotifier::Slot), 0);

    const auto start = Clock::now();
    if (k.refuseReconnect) {
      service_emulator::ReplyOverride refuse;
      refuse.code = "CLIENT_NOT_FOUND";
      e->overrideNextReply("reconnect", refuse);
      ASSERT_TRUE(e->resetClient(0));
    } else {
      ASSERT_TRUE(e->sendMessage(0, "<disconnect><code>OK</code></disconnect>"));
    }
    // The clean-up (the monitor's stop included) reaches slot 0 ...
    const auto entered = HeldNotifier::instance().waitEntered(20s);
    ASSERT_TRUE(entered.has_value());
    const long long toSlot = MsBetween(start, *entered);
    // ... and while it is held there, the other host's key press comes.
    const long long keyDelay = keyPressDelay(keys, ++key);
    HeldNotifier::instance().release();
    EXPECT_GE(keyDelay, 0);
    EXPECT_LT(keyDelay, test_support::MarginMs(1000));
    std::printf(
        "[ measured ] %s: clean-up reached slot 0 after %lld ms; key press on the other "
        "host while it was held: %lld ms\n",
        k.name, toSlot, keyDelay);
    if (!k.refuseReconnect) {
      EXPECT_LT(toSlot, test_support::MarginMs(1000));
    }
    EXPECT_TRUE(io_test::Eventually(
        [&] { return TdevGetCondition(c) == TDEV_CONDITION_DISCONNECTED; }, 10s));
    EXPECT_EQ(TdevIsMonitorRunning(printers_.back().get()), 0);
  }
  EXPECT_EQ(TdevIsConnected(keyHost), 1);
}

// A send blocked on a service that stopped reading ends with
// kClientErrNotConnected as soon as the connection is destroyed, rather than at
// its own 15 s wait, and the channel's threads end with it.
TEST_F(ServiceStops, DestroyEndsASendStuckOnAFullSocket) {
  auto* e = startHost(5230);
  ASSERT_NE(e, nullptr);
  const int32_t threadsAtStart = LiveThreadCount();
  TdevConnection_t* c = connectTo(e);
  ASSERT_NE(c, nullptr);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);
  auto* printer = static_cast<TdevPrinterHandle_t*>(handle);
  const std::string line(16 * 1024, 'x');
  for (int i = 0; i < 4; ++i) ASSERT_EQ(TdevPrinterAddText(printer, line.c_str()), 0);
  e->setReading(false);

  // Jobs go out until the socket buffers are full and one send waits.
  std::mutex mutex;
  std::optional<Clock::time_point> inSendSince;  // the send under way, if any
  bool done = false;
  int result = -1;
  Clock::time_point endedAt{};
  std::thread sender([&] {
    for (int i = 0; i < 100000; ++i) {
      {
        std::lock_guard lock(mutex);
        inSendSince = Clock::now();
      }
      const int r = TdevPrinterSendData(nullptr, printer, 10000, "job", 0, 0);
      std::lock_guard lock(mutex);
      inSendSince.reset();
      if (r != 0) {
        endedAt = Clock::now();
        result = r;
        break;
      }
    }
    std::lock_guard lock(mutex);
    done = true;
  });
  // One send has waited half a second: the service reads nothing.
  const bool stuck = io_test::Eventually(
      [&] {
        std::lock_guard lock(mutex);
        return done || (inSendSince && Clock::now() - *inSendSince > 500ms);
      },
      60s);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(stuck && !done) << "the send never waited";
  }

  const auto destroyed = Clock::now();
  EXPECT_EQ(TdevDestroyConnection(c), 0);
  forget(c);
  const long long destroyTook = MsBetween(destroyed, Clock::now());
  sender.join();
  const long long sendEnded = MsBetween(destroyed, endedAt);
  EXPECT_EQ(result, 4);
  // At once, not at the send's 10 s.
  EXPECT_LT(sendEnded, test_support::MarginBefore(1000ms, 10s).count());
  EXPECT_LT(destroyTook, test_support::MarginBefore(1000ms, 10s).count());
  const bool threadsBack =
      io_test::Eventually([&] { return LiveThreadCount() == threadsAtStart; }, 10s);
  const long long threadsGone = MsBetween(destroyed, Clock::now());
  EXPECT_TRUE(threadsBack) << LiveThreadCount() - threadsAtStart << " threads left";
  EXPECT_LT(threadsGone, test_support::MarginMs(1000));
  std::printf(
      "[ measured ] destroy %lld ms; stuck send ended with %d after %lld ms; client "
      "threads back to their start after %lld ms\n",
      destroyTook, result, sendEnded, threadsGone);
  e->setReading(true);
}

}  // namespace
}  // namespace stops_test
}  // namespace tilo2::core
