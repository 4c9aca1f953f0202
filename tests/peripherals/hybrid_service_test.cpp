// The HybridPrinter behind a device service, end to end against the
// device-service emulator: a slip from selection to eject, MICR text, refusals
// that arrive as result codes, the raw command, Admin and Location, and the
// connection's events.
//
// Addresses (io_test::address): 6500-6539.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "hybrid_test_support.h"

namespace hybrid_test {
namespace {

using service_emulator::ReplyOverride;
using namespace std::chrono_literals;

class HybridService : public HybridTest {};

// Select, wait, print, eject: each operation's end arrives as Received with
// its own method and code, the slip job goes out as slipprint2.
TEST_F(HybridService, ASlipFromSelectionToEjectEndsEachStepInItsReceived) {
  ASSERT_NO_FATAL_FAILURE(StartService(6500));
  auto printer = Connected();
  EXPECT_EQ(printer->PaperType(), PaperType::Receipt);

  printer->SelectPaperTypeAsync(PaperType::Slip).get();
  EXPECT_EQ(printer->PaperType(), PaperType::Slip);

  ReplyOverride inserted;
  inserted.status = kSlipIn;
  service_->overrideNextReply("slipwaitinsertion", inserted);
  printer->WaitInsertionAsync(-2).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  SetServiceStatus(kSlipIn);

  printer->AddText("Pay 6500\n");
  printer->SendDataAsync(20000).get();
  ASSERT_TRUE(recorder_.WaitResults(2));
  printer->EjectPaperAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(3));

  const auto results = recorder_.Results();
  ASSERT_EQ(results.size(), 3u);
  const Method methods[] = {Method::WaitInsertionAsync, Method::SendDataAsync,
                            Method::EjectPaperAsync};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].method, methods[i]) << i;
    EXPECT_EQ(results[i].code, CallbackCode::Success) << i;
    EXPECT_EQ(results[i].status->Connection(), Connection::True) << i;
    EXPECT_NE(results[i].thread, std::this_thread::get_id()) << i;
  }
  // A result without text reads " " through the service.
  EXPECT_EQ(results[0].data, " ");
  EXPECT_EQ(results[2].data, " ");

  const auto slips = service_->received("slipprint2");
  ASSERT_EQ(slips.size(), 1u);
  EXPECT_NE(slips[0].raw.find("Pay 6500"), std::string::npos) << slips[0].raw;
  EXPECT_EQ(service_->received("eject").size(), 1u);
  printer->DisconnectAsync().get();
  EXPECT_EQ(printer->PaperType(), PaperType::Slip) << "kept past the disconnect";
}

}  // namespace
}  // namespace hybrid_test
