// A device released while its events flow leaves its host's connection
// closing for a moment; a connect to that host meanwhile waits for the close
// within its own limit and then connects anew, instead of failing because the
// host still has a connection.
//
// Addresses (io_test::address): 6210-6219.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/time_margin.h"
#include "input_test_support.h"
#include "orvik/tilo2/barcode_scanner.h"
#include "service/test_hooks.h"

namespace input_test {
namespace input_reconnect_test {
namespace {

namespace bcs = ::Orvik::Tilo::Tilo2::BarcodeScanner;
using service_emulator::ReplyOverride;

// A scanner connected to "s1" on address n whose handler drops the app's
// last reference at the first scan, so its teardown (close, disconnect of
// the host's connection) runs on a pool worker while scans still arrive.
struct ReleasingScanner {
  std::shared_ptr<std::shared_ptr<bcs::BarcodeScanner>> held;
  std::shared_ptr<std::atomic<int>> scans = std::make_shared<std::atomic<int>>(0);

  explicit ReleasingScanner(std::shared_ptr<bcs::BarcodeScanner> scanner)
      : held(std::make_shared<std::shared_ptr<bcs::BarcodeScanner>>(std::move(scanner))) {
    (*held)->Scanned([held = held, scans = scans](const auto&, const auto&) {
      scans->fetch_add(1);
      held->reset();
    });
  }
};

// Releases the scanner from its handler, waits until its disconnect reached
// the service (the host's connection is closing then), and connects a new
// scanner to the same host at once: it must connect.
void ReleaseAndReconnect(service_emulator::ServiceEmulator& e, int n, int rounds) {
  auto first = bcs::BarcodeScanner::Create();
  ASSERT_EQ(ResultOf(first->ConnectAsync(Target(n, "s1"), 10000)), 0);
  auto current = std::make_unique<ReleasingScanner>(std::move(first));
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("address " + std::to_string(n) + ", round " + std::to_string(round));
    // Every other round the service answers the disconnect late, so the
    // connect below surely finds the old connection still closing; in the
    // others it races the clean-up.
    if (round % 2 == 0) {
      ReplyOverride late;
      late.delay = std::chrono::milliseconds(300);
      e.overrideNextReply("disconnect", late);
    }
    std::weak_ptr<bcs::BarcodeScanner> old = *current->held;
    // The first scan releases the scanner; the link may be gone before the
    // later ones are sent.
    ASSERT_NE(e.sendDeviceEvent(0, "s1", "ondata", "<input>0</input>"), 0);
    for (int i = 1; i < 5; ++i) {
      e.sendDeviceEvent(0, "s1", "ondata", "<input>" + std::to_string(i) + "</input>");
    }
    ASSERT_TRUE(Eventually([&] { return current->scans->load() >= 1; }));
    ASSERT_TRUE(e.waitForReceived("disconnect", static_cast<size_t>(round + 1), kDeadline));

    auto next = bcs::BarcodeScanner::Create();
    ASSERT_EQ(ResultOf(next->ConnectAsync(Target(n, "s1"), 10000)), 0);
    EXPECT_TRUE(Eventually([&] { return old.expired(); }));
    current = std::make_unique<ReleasingScanner>(std::move(next));
  }
  // The last one goes from the app's thread, closing everything.
  current->held->reset();
  EXPECT_TRUE(e.waitForConnected(0, kDeadline));
}

// Several hosts at once, each releasing and reconnecting in a loop: the
// connects' waits and the closes that end them cross between hosts.
TEST(InputReconnect, ReleasedFromItsHandlerThenConnectedAgainAtOnceRepeatedly) {
  constexpr int kHosts = 3;
  std::vector<std::unique_ptr<service_emulator::ServiceEmulator>> services;
  for (int h = 0; h < kHosts; ++h) {
    services.push_back(StartService(6210 + h));
    ASSERT_NE(services.back(), nullptr);
  }
  std::vector<std::thread> apps;
  for (int h = 0; h < kHosts; ++h) {
    apps.emplace_back([&, h] { ReleaseAndReconnect(*services[h], 6210 + h, 8); });
  }
  for (auto& app : apps) app.join();
}

// The wait for a closing connection keeps the connect's limit: a close that
// outlasts it fails the connect with ErrTimeout at the limit, and a connect
// with time enough connects once the close is done.
TEST(InputReconnect, AConnectWaitsForAClosingConnectionOnlyWithinItsLimit) {
  const int n = 6213;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  // The disconnect waits 8 s for the reply that never comes: far enough
  // from the hasty connect's limit to tell the two apart in every build.
  ::tilo2::core::SetReplyBounds(0, 8000);
  ReplyOverride silent;
  silent.drop = true;
  e->overrideNextReply("disconnect", silent);

  auto first = bcs::BarcodeScanner::Create();
  ASSERT_EQ(ResultOf(first->ConnectAsync(Target(n, "s1"), 10000)), 0);
  // Released on a thread of its own: its teardown waits out the disconnect.
  std::thread release([scanner = std::move(first)]() mutable { scanner.reset(); });
  ASSERT_TRUE(e->waitForReceived("disconnect", 1, kDeadline));

  auto hasty = bcs::BarcodeScanner::Create();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ResultOf(hasty->ConnectAsync(Target(n, "s1"), 1000)), ErrorStatus::ErrTimeout);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, test_support::MarginBefore(1800ms, 8000ms)) << "the limit, not the close's end";

  auto patient = bcs::BarcodeScanner::Create();
  EXPECT_EQ(ResultOf(patient->ConnectAsync(Target(n, "s1"), 20000)), 0);
  release.join();
  EXPECT_EQ(patient->GetStatusAsync().get()->Connection(), bcs::Connection::True);
  patient.reset();
  EXPECT_TRUE(e->waitForConnected(0, kDeadline));
  ::tilo2::core::SetReplyBounds(0, 0);
}

}  // namespace
}  // namespace input_reconnect_test
}  // namespace input_test
