// Stops that stop at once: an HTTP request given a stop descriptor, the
// status monitor against a refused HTTP port, and the clean-ups that follow
// a disconnect, none of which may hold up the receive side of another host.
//
// Addresses 5200-5399 belong to these tests.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/owned_fd.h"
#include "http_test_support.h"
#include "service/http_client.h"
#include "service/live_threads.h"

namespace tilo2::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What each stop may take, measured from the moment it was asked for.
constexpr auto kStopBound = 1000ms;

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
    if (service_) TdevSetHttpPorts(service_->options().address.c_str(), 0, 0);
    EXPECT_TRUE(io_test::Eventually([&] { return TdevLiveThreadCount() == threadsBefore_; }))
        << TdevLiveThreadCount() - threadsBefore_ << " client threads left";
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

  int32_t threadsBefore_ = TdevLiveThreadCount();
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
  EXPECT_EQ(post(&replies, stop.fd()), TDEV_HTTP_IO);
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
  ASSERT_EQ(post(&replies, stop.fd()), TDEV_HTTP_OK);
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
  ASSERT_EQ(post(&replies, stop.fd()), TDEV_HTTP_OK);
  ASSERT_TRUE(replies.waitFor(1));
  ASSERT_TRUE(replies.all()[0].body.has_value());
}

}  // namespace
}  // namespace tilo2::core
