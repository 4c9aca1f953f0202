// The LineDisplay reached directly, through the printer it hangs on, against
// the printer emulator: what reaches the display, the job's result, Admin and
// Location, and a display released while its job is still out.
//
// Addresses (io_test::address): 5630-5659.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "display_test_support.h"

namespace display_test {
namespace {

class LineDisplayDirect : public DisplayTest {};

// The display's bytes go between ESC = 2 (to the display) and ESC = 1 (back
// to the printer): the emulator passes exactly those to its display.
TEST_F(LineDisplayDirect, TheBytesBetweenTheSwitchesReachTheDisplayAndTheJobEnds) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(5630));
  auto display = Connected();
  EXPECT_EQ(RecordOf(*display)->mode, ::tilo2::core::TDC_MODE_DIRECT);
  display->AddInitialize();
  display->AddText("Direct 5630", 1, 1);
  display->AddReverseText("R", 20, 2);
  const uint8_t raw[] = {'R', 'a', 'w', '5', '6', '3', '0'};
  display->AddCommand(raw);
  display->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  EXPECT_NE(recorder_.Results()[0].thread, std::this_thread::get_id());
  ASSERT_TRUE(Eventually([&] { return Contains(DisplayBytes(*printer_), "Raw5630"); }));
  const auto shown = DisplayBytes(*printer_);
  EXPECT_TRUE(Contains(shown, "Direct 5630"));
  EXPECT_FALSE(Contains(io_test::PrinterBytes(*printer_), "Direct 5630"))
      << "nothing of the display's job is printed";

  // The list stays: a second send shows it again.
  display->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(2));
  EXPECT_TRUE(Eventually([&] { return Count(DisplayBytes(*printer_), "Direct 5630") == 2; }));

  EXPECT_EQ(display->GetStatusAsync().get()->Connection(), Connection::True);
  EXPECT_EQ(display->Admin().utf8(), "");
  EXPECT_EQ(display->Location().utf8(), "");
  EXPECT_TRUE(recorder_.Changes().empty()) << "a direct connection raises no connection events";
  display->DisconnectAsync().get();
  EXPECT_TRUE(printer_->waitForNoClient(kDeadline));
  EXPECT_EQ(display->GetStatusAsync().get()->Connection(), Connection::False);
}

// Released with its job held in the printer: the teardown's disconnect is
// refused while the job is out, so a pool worker waits for its end and then
// closes the shared connection; the address is free for the next user.
TEST_F(LineDisplayDirect, ReleasedWithAJobOutClosesTheSharedConnectionOnceTheJobEnds) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(5631));
  auto display = Connected();
  printer_->state().withModel([](printer_emulator::PrinterModel& m) { m.setHoldPrinting(true); });
  display->AddText("held 5631");
  display->SendDataAsync().get();
  ASSERT_TRUE(Eventually([&] { return Contains(DisplayBytes(*printer_), "held 5631"); }));
  EXPECT_EQ(ResultOf(display->DisconnectAsync()), ErrorStatus::ErrProcessing)
      << "a job is out: the connection stays";
  std::weak_ptr<LineDisplay> weak = display;
  display.reset();
  displays_.clear();
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
  EXPECT_TRUE(printer_->clientConnected()) << "kept while the job is out";
  printer_->state().withModel([](printer_emulator::PrinterModel& m) { m.setHoldPrinting(false); });
  EXPECT_TRUE(printer_->waitForNoClient(kDeadline));

  auto next = Connected();
  next->AddText("next 5631");
  next->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results().back().code, CallbackCode::Success);
  next->DisconnectAsync().get();
}

}  // namespace
}  // namespace display_test
