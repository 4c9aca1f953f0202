// Devices of one device service behind their own public classes share the
// host's one link: a receipt, a display job, a message to a box and a key
// prefix started together each wait their turn at it, and none is refused.
//
// Addresses (io_test::address): 10757.

#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../service/http_test_support.h"
#include "input_test_support.h"
#include "orvik/tilo2/commbox.h"
#include "orvik/tilo2/keyboard.h"
#include "orvik/tilo2/line_display.h"
#include "orvik/tilo2/printer/printer.h"
#include "service/test_hooks.h"

namespace input_test {
namespace shared_host_test {
namespace {

namespace cb = ::Orvik::Tilo::Tilo2::CommBox;
namespace kbd = ::Orvik::Tilo::Tilo2::Keyboard;
namespace ld = ::Orvik::Tilo::Tilo2::LineDisplay;
namespace pr = ::Orvik::Tilo::Tilo2::Printer;
using service_emulator::Device;

// The results a class's Received handler saw.
using Codes = Recorder<CallbackCode>;

TEST(SharedHost, SendsOfFourClassesStartedTogetherAreNoneRefused) {
  constexpr int kRounds = 300;
  const int n = 10757;
  auto e = http_test::startService(n);
  ASSERT_NE(e, nullptr);
  // The HTTP ports the start pointed the client at go back however the test ends.
  struct PortsBack {
    int n;
    ~PortsBack() { ::tilo2::core::SetHttpPorts(io_test::address(n).c_str(), 0, 0); }
  } portsBack{n};
  e->setDevice("p1", Device{"type_printer", 0, 0, ""});
  e->setDevice("d1", Device{"type_display", 0, 0, ""});
  e->setDevice("k1", Device{"type_keyboard", 0, 0, ""});

  // Shared with the handlers, which may outlive this scope on the library's threads.
  auto printed = std::make_shared<Codes>();
  auto shown = std::make_shared<Codes>();
  auto printer = pr::Printer::Create(pr::Series::RP_S3, pr::ModelLang::Ank);
  printer->Received([printed](const std::shared_ptr<pr::Printer>&,
                              const std::shared_ptr<const pr::ReceivedEventArgs>& a) {
    printed->Add(a->Code());
  });
  auto display = ld::LineDisplay::Create(ld::Series::CD_A2);
  display->Received(
      [shown](const std::shared_ptr<ld::LineDisplay>&,
              const std::shared_ptr<const ld::ReceivedEventArgs>& a) { shown->Add(a->Code()); });
  auto box = cb::CommBox::Create();
  auto keyboard = kbd::Keyboard::Create();
  ASSERT_EQ(ResultOf(printer->ConnectAsync(Target(n, "p1"), 10000)), 0);
  ASSERT_EQ(ResultOf(display->ConnectAsync(Target(n, "d1"), 10000)), 0);
  ASSERT_EQ(ResultOf(box->ConnectAsync(Target(n, "b1"), 10000, "till7")), 0);
  ASSERT_EQ(ResultOf(keyboard->ConnectAsync(Target(n, "k1"), 10000)), 0);

  // A receipt of some length: its write holds the send lock a while.
  const String receipt(std::string(64, '-') + "\n" + std::string(4096, 'r') + "\n");
  const int32_t prefix[] = {10, 13};
  const std::array<std::function<int32_t()>, 4> sends = {
      [&] {
        printer->ClearCommandBuffer();
        printer->AddText(receipt);
        return ResultOf(printer->SendDataAsync(-2));
      },
      [&] {
        display->ClearCommandBuffer();
        display->AddShowClock();
        return ResultOf(display->SendDataAsync());
      },
      [&] { return ResultOf(box->SendMessageAsync("hello", "till2")); },
      [&] { return ResultOf(keyboard->SetPrefixAsync(prefix)); },
  };
  const char* const names[] = {"receipt", "display job", "message", "prefix"};
  std::mutex mutex;
  std::map<std::string, int> refusals;  // "<what> <HRESULT>"
  std::barrier together(static_cast<std::ptrdiff_t>(sends.size()));
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> senders;
    for (size_t i = 0; i < sends.size(); ++i) {
      senders.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round) {
          together.arrive_and_wait();
          const int32_t result = sends[i]();
          if (result == 0) continue;
          std::lock_guard lock(mutex);
          ++refusals[std::string(names[i]) + " " + std::to_string(result)];
        }
      });
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  int refused = 0;
  for (const auto& [what, count] : refusals) refused += count;
  std::printf("[ measured ] %d rounds of four sends started together: %d refused (%lld ms)\n",
              kRounds, refused, static_cast<long long>(ms));
  ASSERT_TRUE(refusals.empty()) << ::testing::PrintToString(refusals);

  // Every job went out and got its result.
  EXPECT_TRUE(e->waitForReceived("print", kRounds, kDeadline));
  EXPECT_TRUE(e->waitForReceived("display", kRounds, kDeadline));
  EXPECT_TRUE(e->waitForReceived("setprefix", kRounds, kDeadline));
  ASSERT_TRUE(printed->WaitFor(kRounds));
  ASSERT_TRUE(shown->WaitFor(kRounds));
  for (CallbackCode code : printed->All()) EXPECT_EQ(code, CallbackCode::Success);
  for (CallbackCode code : shown->All()) EXPECT_EQ(code, CallbackCode::Success);

  EXPECT_EQ(ResultOf(keyboard->DisconnectAsync()), 0);
  EXPECT_EQ(ResultOf(box->DisconnectAsync()), 0);
  EXPECT_EQ(ResultOf(display->DisconnectAsync()), 0);
  EXPECT_EQ(ResultOf(printer->DisconnectAsync()), 0);
}

}  // namespace
}  // namespace shared_host_test
}  // namespace input_test
