// The record callbacks of the input device classes, called as the device
// layer would call them: reports that cannot become an event raise nothing
// and log an exit line with ErrFailure; a released object's callbacks reach
// nothing; and objects released while their events flow, or from their own
// handlers, go cleanly.
//
// Addresses (io_test::address): 5960-5969.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../runtime/api_log_fixture.h"
#include "api/barcode_scanner/barcode_scanner_internal.h"
#include "api/keyboard/keyboard_internal.h"
#include "api/simple_serial/simple_serial_internal.h"
#include "input_test_support.h"

namespace input_test {
namespace input_callbacks_test {
namespace {

namespace kbd = ::Orvik::Tilo::Tilo2::Keyboard;
namespace bcs = ::Orvik::Tilo::Tilo2::BarcodeScanner;
namespace ser = ::Orvik::Tilo::Tilo2::SimpleSerial;
namespace core = ::tilo2::core;
using Access = ::Orvik::Tilo::Tilo2::detail::KeyboardAccess;

class InputCallbacks : public ApiLogTest {
 protected:
  void SetUp() override {
    ApiLogTest::SetUp();
    use_file();
  }

  // The exit lines (their result fields) of `member`'s calls.
  std::vector<std::string> ExitResults(const std::string& member) const {
    std::vector<std::string> out;
    for (const std::string& body : ApiBodies()) {
      if (body.rfind("APIIO,<-,", 0) != 0) continue;
      if (body.find("::" + member + ",") == std::string::npos) continue;
      // APIIO,<-,<handle>,,<result>,<name>,...
      const size_t start = body.find(",,") + 2;
      out.push_back(body.substr(start, body.find(',', start) - start));
    }
    return out;
  }
};

TEST_F(InputCallbacks, ReportsThatCannotBecomeEventsRaiseNothing) {
  auto keyboard = kbd::Keyboard::Create();
  auto serial = ser::SimpleSerial::Create();
  auto scanner = bcs::BarcodeScanner::Create();
  std::atomic<int> raised{0};
  keyboard->KeyPressed([&](const auto&, const auto&) { raised.fetch_add(1); });
  keyboard->StringRead([&](const auto&, const auto&) { raised.fetch_add(1); });
  keyboard->ConnectionChanged([&](const auto&, const auto&) { raised.fetch_add(1); });
  serial->Received([&](const auto&, const auto&) { raised.fetch_add(1); });
  scanner->Scanned([&](const auto&, const auto&) { raised.fetch_add(1); });

  // The user data each object's handlers were bound with.
  core::TdcKeyboard_t* k = Access::Record(*keyboard);
  core::TdcSimpleSerial_t* r = ::Orvik::Tilo::Tilo2::detail::SimpleSerialAccess::Record(*serial);
  core::TdcBarcodeScanner_t* s =
      ::Orvik::Tilo::Tilo2::detail::BarcodeScannerAccess::Record(*scanner);
  void* const ku = core::BoundUser(k->events.keyPress);
  void* const ru = core::BoundUser(r->events.data);
  void* const su = core::BoundUser(s->events.data);
  ASSERT_NE(ku, nullptr);
  ASSERT_NE(ru, nullptr);
  ASSERT_NE(su, nullptr);
  const uint8_t bytes[] = {1, 2};
  struct Case {
    const char* what;
    const char* member;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"a string report without its string", "OnStringEvent",
       [&] { core::KeyboardOnStringEvent(k, nullptr, 10, ku); }},
      {"a key press without user data", "OnKeyPressEvent",
       [&] { core::KeyboardOnKeyPressEvent(k, 65, "A", nullptr); }},
      {"a key press without its record", "OnKeyPressEvent",
       [&] { core::KeyboardOnKeyPressEvent(nullptr, 65, "A", ku); }},
      {"a connection event without a row", "OnConnectionEvent",
       [&] { core::KeyboardFrame::OnConnectionEvent(k, 3, ku); }},
      {"serial data without bytes", "OnReceiveEvent",
       [&] { core::SimpleSerialOnReceiveEvent(r, nullptr, 2, ru); }},
      {"serial data of a negative length", "OnReceiveEvent",
       [&] { core::SimpleSerialOnReceiveEvent(r, bytes, -1, ru); }},
      {"a scan without its text", "OnScanEvent",
       [&] { core::BarcodeScannerOnScanEvent(s, nullptr, su); }},
      {"a scan with the user data of another kind's object", "OnScanEvent",
       [&] { core::BarcodeScannerOnScanEvent(s, "1", ru); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = ExitResults(c.member).size();
    c.call();
    const auto results = ExitResults(c.member);
    ASSERT_EQ(results.size(), before + 1);
    EXPECT_EQ(results.back(), "a004820f");
  }
  EXPECT_EQ(raised.load(), 0);

  // The same calls with everything in place do raise.
  core::KeyboardOnStringEvent(k, "123", 10, ku);
  core::KeyboardOnKeyPressEvent(k, 65, "A", ku);
  core::SimpleSerialOnReceiveEvent(r, bytes, 2, ru);
  core::BarcodeScannerOnScanEvent(s, "1", su);
  EXPECT_EQ(raised.load(), 4);
  EXPECT_EQ(ExitResults("OnScanEvent").back(), "0");

  // Once the object is gone its user data resolves to nothing.
  scanner.reset();
  core::BarcodeScannerOnScanEvent(s, "1", su);
  EXPECT_EQ(ExitResults("OnScanEvent").back(), "a004820f");
  EXPECT_EQ(raised.load(), 4);
}

// Objects released while scans flow, and from their own handler (the
// teardown then runs on a pool worker): nothing is raised on a dead object,
// and every device is closed on the service.
TEST(InputLifetime, ReleasedWhileEventsFlowAndFromTheirOwnHandler) {
  const int n = 5960;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto scanner = bcs::BarcodeScanner::Create();
    // Shared with the handler: a scan may still be raised if a round fails early.
    const auto scans = std::make_shared<std::atomic<int>>(0);
    ASSERT_EQ(ResultOf(scanner->ConnectAsync(Target(n, "s1"), 10000)), 0);
    const bool fromHandler = round % 2 == 1;
    auto held = std::make_shared<std::shared_ptr<bcs::BarcodeScanner>>(scanner);
    scanner->Scanned([scans, held, fromHandler](const auto&, const auto&) {
      scans->fetch_add(1);
      if (fromHandler) held->reset();  // the app's last reference goes here
    });
    for (int i = 0; i < 20; ++i) {
      ASSERT_NE(e->sendDeviceEvent(0, "s1", "ondata", "<input>" + std::to_string(i) + "</input>"),
                0);
    }
    if (fromHandler) {
      scanner.reset();
      ASSERT_TRUE(Eventually([&] { return scans->load() >= 1; }));
    } else {
      held->reset();
      scanner.reset();
    }
    ASSERT_TRUE(e->waitForReceived("close_device", static_cast<size_t>(round + 1), kDeadline));
    // The next round's connect may find the host's connection still
    // closing: it waits for that within its own limit.
    ASSERT_TRUE(e->waitForConnected(0, kDeadline));
  }
}

}  // namespace
}  // namespace input_callbacks_test
}  // namespace input_test
