// The HybridPrinter on a direct connection, end to end against the printer
// emulator's hybrid profile: a slip from selection to eject, MICR text, a
// wait started again from its own result, the raw command's refusal, and a
// printer released while an operation is out.
//
// Addresses (io_test::address): 6540-6579, 11782 (127.0.46.6).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../support/time_margin.h"
#include "control.h"
#include "engine/test_hooks.h"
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

// Each slip-station operation called while the printer is off, its link
// being re-established, ends by its own limit counted from its call (the
// cancel's 2 s, the eject's, shortened here to 3 s): with ErrorPort, within
// the limit and 1.5 s. None of them is started on the printer once it is
// back.
TEST_F(HybridDirect, OperationsCalledWhileTheLinkIsDownEndByTheirLimitAndNeverStartLater) {
  using Clock = std::chrono::steady_clock;
  ASSERT_NO_FATAL_FAILURE(StartPrinter(6546, false));
  ::tilo2::core::EngineSetEjectLimit(3000);
  struct End {
    CallbackCode code;
    Clock::time_point when;
  };
  // Shared with the handler, which may run until the printer is gone.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<Method, std::vector<End>> ends;
  };
  const auto seen = std::make_shared<Seen>();
  std::mutex& mutex = seen->mutex;
  std::condition_variable& changed = seen->changed;
  std::map<Method, std::vector<End>>& ends = seen->ends;
  auto printer = NewPrinter();
  printer->Received([seen](const std::shared_ptr<HybridPrinter>&,
                           const std::shared_ptr<const HybdReceivedEventArgs>& args) {
    std::lock_guard lock(seen->mutex);
    seen->ends[args->Method()].push_back({args->Code(), Clock::now()});
    seen->changed.notify_all();
  });
  printer->ConnectAsync(String(target_), 10000).get();
  printer->SelectPaperTypeAsync(PaperType::Slip).get();
  ASSERT_TRUE(printer_->powerOff());

  struct Call {
    const char* name;
    Method method;
    int64_t limitMs;
    std::function<IAsyncAction()> start;
  };
  const Call calls[] = {
      {"wait insertion", Method::WaitInsertionAsync, 5000,
       [&] { return printer->WaitInsertionAsync(5000); }},
      {"MICR read", Method::ReadMicrDataAsync, 5000,
       [&] { return printer->ReadMicrDataAsync(MicrFont::E13B, 5000); }},
      {"MICR cleaning", Method::CleanMicrReaderAsync, 5000,
       [&] { return printer->CleanMicrReaderAsync(5000); }},
      {"cancel insertion", Method::CancelInsertionAsync, 2000,
       [&] { return printer->CancelInsertionAsync(); }},
  };
  std::vector<Clock::time_point> calledAt;
  std::vector<IAsyncAction> operations;
  for (const Call& c : calls) {
    calledAt.push_back(Clock::now());
    operations.push_back(c.start());
  }
  for (size_t i = 0; i < operations.size(); ++i) {
    EXPECT_EQ(ResultWithin(operations[i]), 0) << calls[i].name;
  }
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kDeadline, [&] { return ends.size() == std::size(calls); }));
  }
  for (size_t i = 0; i < std::size(calls); ++i) {
    const Call& c = calls[i];
    SCOPED_TRACE(c.name);
    std::lock_guard lock(mutex);
    const auto found = ends.find(c.method);
    if (found == ends.end()) {
      ADD_FAILURE() << "no result";
      continue;
    }
    ASSERT_EQ(found->second.size(), 1u) << "one result";
    const End& end = found->second.front();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(end.when - calledAt[i]).count();
    std::printf("[ figures  ] %s called while the link is down: result after %lld ms\n", c.name,
                static_cast<long long>(elapsedMs));

    EXPECT_EQ(end.code, CallbackCode::ErrorPort);
    EXPECT_LT(elapsedMs, c.limitMs + test_support::MarginMs(1500));
  }
  // The eject, on its own: its Received is raised on its worker, which holds
  // up the others' while it runs.
  const auto ejectCalled = Clock::now();
  EXPECT_EQ(ResultWithin(printer->EjectPaperAsync()), 0);
  {
    std::lock_guard lock(mutex);
    const std::vector<End>& ejects = ends[Method::EjectPaperAsync];
    ASSERT_EQ(ejects.size(), 1u) << "the eject's one result, before its operation completes";
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(ejects[0].when - ejectCalled).count();
    std::printf("[ figures  ] eject called while the link is down: result after %lld ms\n",
                static_cast<long long>(elapsedMs));
    EXPECT_EQ(ejects[0].code, CallbackCode::ErrorPort);
    EXPECT_LT(elapsedMs, 3000 + test_support::MarginMs(1500));
  }
  ::tilo2::core::EngineSetEjectLimit(0);

  // Back on: a slip printed after them passes the queue they waited in, and
  // nothing of them went out before it.
  const size_t before = printer_->tcpBytes().size();
  ASSERT_TRUE(printer_->powerOn());
  // The printer forgot the slip with its power.
  EXPECT_EQ(ResultWithin(printer->SelectPaperTypeAsync(PaperType::Receipt)), 0);
  printer->AddText("after 6546\n");
  EXPECT_EQ(ResultWithin(printer->SendDataAsync(20000)), 0);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, kDeadline, [&] { return !ends[Method::SendDataAsync].empty(); }));
    EXPECT_EQ(ends[Method::SendDataAsync].front().code, CallbackCode::Success);
  }
  ASSERT_TRUE(Eventually([&] { return Sent(*printer_, "after 6546"); }));
  const std::vector<uint8_t> wire = printer_->tcpBytes();
  const std::vector<uint8_t> after(wire.begin() + static_cast<long>(before), wire.end());
  const std::vector<std::vector<uint8_t>> started = {
      {0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x04},  // a slip insertion
      {0x1C, 0x61, 0x30},                          // a MICR read
      {0x04, 0x01, 0x1C, 0x63},                    // a cleaning
      {0x10, 0x05, 0x03},                          // a cancel
      {0x1B, 0x3D, 0x01, 0x0C},                    // an eject
  };
  for (const auto& sequence : started) {
    EXPECT_EQ(std::search(after.begin(), after.end(), sequence.begin(), sequence.end()),
              after.end())
        << "started after the printer came back";
  }
  printer->DisconnectAsync().get();
}

}  // namespace
}  // namespace hybrid_direct_test
}  // namespace hybrid_test
