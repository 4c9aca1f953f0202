// The HybridPrinter on a direct connection, end to end against the printer
// emulator's hybrid profile: a slip from selection to eject, MICR text, a
// wait started again from its own result, the raw command's refusal, and a
// printer released while an operation is out.
//
// Addresses (io_test::address): 6540-6579, 11782 (127.0.46.6).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "control.h"
#include "hybrid_test_support.h"

namespace hybrid_test {
namespace hybrid_direct_test {
namespace {

using namespace std::chrono_literals;

class HybridDirect : public HybridTest {};

bool Sent(printer_emulator::PrinterEmulator& emulator, const std::string& text) {
  return io_test::Contains(io_test::PrinterBytes(emulator), text);
}

TEST_F(HybridDirect, ASlipFromSelectionToEjectEndsEachStepInItsReceived) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(6540));
  auto printer = Connected();
  EXPECT_EQ(RecordOf(*printer)->mode, ::tilo2::core::TDC_MODE_DIRECT);

  printer->SelectPaperTypeAsync(PaperType::Slip).get();
  EXPECT_EQ(printer->PaperType(), PaperType::Slip);
  printer->WaitInsertionAsync(-2).get();
  ASSERT_TRUE(recorder_.WaitResults(1));

  printer->AddText("Pay 6540\n");
  printer->SendDataAsync(20000).get();
  ASSERT_TRUE(recorder_.WaitResults(2));
  EXPECT_TRUE(Eventually([&] { return Sent(*printer_, "Pay 6540"); }));

  // The eject's result is raised on the worker that runs it, before the
  // operation completes: read without waiting.
  printer->EjectPaperAsync().get();
  const auto results = recorder_.Results();
  ASSERT_EQ(results.size(), 3u);
  const Method methods[] = {Method::WaitInsertionAsync, Method::SendDataAsync,
                            Method::EjectPaperAsync};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].method, methods[i]) << i;
    EXPECT_EQ(results[i].code, CallbackCode::Success) << i;
    EXPECT_EQ(results[i].status->Connection(), Connection::True) << i;
    EXPECT_EQ(results[i].data, "") << "no text on a direct connection";
    EXPECT_NE(results[i].thread, std::this_thread::get_id()) << i;
  }
  EXPECT_EQ(printer->Admin().utf8(), "");
  EXPECT_EQ(printer->Location().utf8(), "");
  printer->DisconnectAsync().get();
  EXPECT_EQ(printer->PaperType(), PaperType::Slip) << "kept past the disconnect";
}

// The characters of the MICR line reach Data as the printer sent them.
TEST_F(HybridDirect, MicrTextReachesDataUnchanged) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(6541));
  const std::string line = "T123456789T 0123456789O 6541";
  printer_->state().withModel([&](printer_emulator::PrinterModel& model) {
    model.setMicrAutoResult(printer_emulator::MicrResult{line, false, 0});
  });
  auto printer = Connected();
  printer->ReadMicrDataAsync(MicrFont::E13B, 20000).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  const auto result = recorder_.Results()[0];
  EXPECT_EQ(result.method, Method::ReadMicrDataAsync);
  EXPECT_EQ(result.code, CallbackCode::Success);
  EXPECT_EQ(result.data, line);
  printer->EjectPaperAsync().get();
}

// A wait started again in the handler of the previous wait's result is
// taken, not refused as busy: its own result follows.
TEST_F(HybridDirect, AWaitStartedInThePreviousWaitsHandlerIsTaken) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(6542));
  auto printer = NewPrinter();
  std::mutex mutex;
  std::vector<int32_t> restarted;  // the second wait's own outcome
  std::atomic<int> waits{0};
  io_test::HandlerGate gate;
  printer->Received(gate.Wrap([&](const std::shared_ptr<HybridPrinter>& sender,
                                  const std::shared_ptr<const HybdReceivedEventArgs>& args) {
    if (args->Method() != Method::WaitInsertionAsync || waits.fetch_add(1) != 0) return;
    // The sheet of the first wait goes out and is taken, so the second waits
    // for a new one.
    sender->EjectPaperAsync().get();
    printer_->removeSheet();
    const int32_t outcome = ResultOf(sender->WaitInsertionAsync(-2));
    std::lock_guard lock(mutex);
    restarted.push_back(outcome);
  }));
  recorder_.Attach(*printer);
  printer->ConnectAsync(String(target_), 10000).get();
  printer->SelectPaperTypeAsync(PaperType::Slip).get();
  printer->WaitInsertionAsync(-2).get();
  ASSERT_TRUE(Eventually([&] { return waits.load() == 2; })) << "the second wait's result";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(restarted, std::vector<int32_t>{0});
  }
  std::vector<CallbackCode> waitCodes;
  for (const auto& r : recorder_.Results()) {
    if (r.method == Method::WaitInsertionAsync) waitCodes.push_back(r.code);
  }
  EXPECT_EQ(waitCodes, (std::vector<CallbackCode>{CallbackCode::Success, CallbackCode::Success}));
  printer->EjectPaperAsync().get();
}

// Raw bytes reach a printer behind a device service only.
TEST_F(HybridDirect, ForceCommandIsUnsupportedWithoutADeviceId) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(6543));
  auto printer = Connected();
  const uint8_t bytes[] = {0x1B, 0x40};
  EXPECT_EQ(ResultOf(printer->ForceCommandAsync(bytes, 10000)), ErrorStatus::ErrUnsupported);
  EXPECT_EQ(ResultOf(printer->ForceCommandAsync({}, 10000)), ErrorStatus::ErrParameter);
  EXPECT_EQ(ResultOf(printer->ForceCommandAsync(bytes, 600001)), ErrorStatus::ErrParameter);
}

// Released with its job held in the printer: the teardown's disconnect is
// refused while the job is out, and the shared connection is closed once it
// has ended, so the address is free for the next user.
TEST_F(HybridDirect, APrinterReleasedWithAJobOutClosesItsConnectionOnceTheJobEnds) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(6544));
  printer_->state().withModel([](printer_emulator::PrinterModel& m) { m.setHoldPrinting(true); });
  {
    auto printer = Connected();
    printer->AddText("held 6544\n");
    printer->SendDataAsync(60000).get();
    ASSERT_TRUE(Eventually([&] { return Sent(*printer_, "held 6544"); }));
    EXPECT_EQ(ResultOf(printer->DisconnectAsync()), ErrorStatus::ErrProcessing)
        << "a job is out: the connection stays";
    printers_.clear();
  }
  ASSERT_TRUE(Eventually([&] { return made_.back().expired(); }));
  EXPECT_TRUE(printer_->clientConnected()) << "kept while the job is out";
  printer_->state().withModel([](printer_emulator::PrinterModel& m) { m.setHoldPrinting(false); });
  EXPECT_TRUE(printer_->waitForNoClient(kDeadline));
  auto next = NewPrinter();
  next->ConnectAsync(String(target_), 10000).get();
  next->DisconnectAsync().get();
}

// An insertion wait is reported by the paper it waits for: a slip, then a
// validation sheet; the sheet's arrival ends it.
TEST_F(HybridDirect, StatusChangedNamesTheAwaitedPaper) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(6545, false));
  auto printer = Connected();
  printer->StartMonitor();
  struct Case {
    PaperType paper;
    printer_emulator::SheetPath path;
    EventType waiting;
  };
  const Case cases[] = {
      {PaperType::Slip, printer_emulator::SheetPath::Slip, EventType::InsertionWaitSlip},
      {PaperType::Validation, printer_emulator::SheetPath::Validation,
       EventType::InsertionWaitValidation},
  };
  size_t results = 0;
  for (const Case& c : cases) {
    printer->SelectPaperTypeAsync(c.paper).get();
    printer->WaitInsertionAsync(60000).get();
    ASSERT_TRUE(printer_->waitForInsertionWait(kDeadline));
    ASSERT_TRUE(recorder_.WaitStatus(c.waiting));
    ASSERT_TRUE(printer_->insertSheet(c.path));
    ASSERT_TRUE(recorder_.WaitResults(++results));
    EXPECT_EQ(recorder_.Results().back().code, CallbackCode::Success);
    printer->EjectPaperAsync().get();
    ++results;
    ASSERT_TRUE(printer_->removeSheet());
  }
  ASSERT_TRUE(recorder_.WaitStatus(EventType::InsertionWaitNone));
  for (EventType type : recorder_.Statuses()) {
    EXPECT_NE(type, EventType::BatteryEnough);
    EXPECT_NE(type, EventType::BatteryEmpty);
  }
  printer->StopMonitor();
}

// The person at the printer works its control commands, as the program takes
// them on stdin: a sheet put in for the wait, printed and ejected; the next
// selection is refused while the ejected sheet waits to be taken, and once it
// is taken out and a new one put in, a second slip prints.
TEST_F(HybridDirect, SheetCommandsLetASecondSlipPrintAfterAnEject) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(11782, false));
  printer_emulator::ControlCommands person(*printer_);
  auto printer = Connected();
  printer->SelectPaperTypeAsync(PaperType::Slip).get();
  auto wait = printer->WaitInsertionAsync(-2);
  ASSERT_TRUE(printer_->waitForInsertionWait(20s));
  EXPECT_EQ(person.execute("sheet insert"), "ok");
  EXPECT_EQ(ResultOf(wait), 0);
  printer->AddText("first slip 11782\n");
  EXPECT_EQ(ResultOf(printer->SendDataAsync(20000)), 0);
  EXPECT_EQ(ResultOf(printer->EjectPaperAsync()), 0);
  ASSERT_TRUE(recorder_.WaitResults(3));
  // An eject's result comes once its bytes are out; the printer works them a
  // moment later.
  const auto ejected = [&] {
    return person.execute("status") ==
           "power=on cover=closed paper=ok offline=no silent=no client=connected sheet=ejected";
  };
  EXPECT_TRUE(Eventually(ejected)) << person.execute("status");
  EXPECT_NE(ResultOf(printer->SelectPaperTypeAsync(PaperType::Slip)), 0)
      << "selected while the ejected sheet waits to be taken";

  EXPECT_EQ(person.execute("sheet remove"), "ok");
  EXPECT_EQ(person.execute("sheet insert"), "ok");
  EXPECT_EQ(ResultOf(printer->SelectPaperTypeAsync(PaperType::Slip)), 0);
  printer->AddText("second slip 11782\n");
  EXPECT_EQ(ResultOf(printer->SendDataAsync(20000)), 0);
  EXPECT_EQ(ResultOf(printer->EjectPaperAsync()), 0);
  ASSERT_TRUE(recorder_.WaitResults(5));
  const auto results = recorder_.Results();
  for (const auto& r : results) {
    EXPECT_EQ(r.code, CallbackCode::Success) << static_cast<int>(r.method);
  }
  EXPECT_TRUE(Eventually([&] { return Sent(*printer_, "second slip 11782"); }));
  EXPECT_TRUE(Eventually(ejected)) << person.execute("status");
  printer->DisconnectAsync().get();
}

}  // namespace
}  // namespace hybrid_direct_test
}  // namespace hybrid_test
