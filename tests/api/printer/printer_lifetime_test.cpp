// A Printer's lifetime against the operations it started, the command list
// shared by an app thread and a sending thread, and activation by name.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "device/printer_access.h"
#include "engine/print_handle.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/imaging.h"
#include "printer_test_support.h"
#include "runtime/run_async.h"

namespace printer_test {
namespace printer_lifetime_test {
namespace {

// A frame whose pixel data arrives only once the test lets it go.
class HeldFrame final : public Imaging::IBitmapFrame {
 public:
  HeldFrame(uint32_t width, uint32_t height) : width_(width), height_(height) {}
  uint32_t PixelWidth() const override { return width_; }
  uint32_t PixelHeight() const override { return height_; }
  // Sets Requested first, so a waiting test knows the call has begun, then returns an operation
  // that blocks on the release signal. The lambda copies the shared_ptr, so the signal stays alive
  // even if the frame goes before the operation ends.
  IAsyncOperation<std::vector<uint8_t>> GetPixelDataAsync() override {
    requested_.Set();
    auto release = release_;
    // The cast makes the product size_t before multiplying. For example, an 8 by 8 frame gives
    // 8*8*4 = 256 bytes, all 0xFF.
    const size_t size = static_cast<size_t>(width_) * height_ * 4;
    return ::tilo2::core::RunAsync([release, size] {
      release->Wait();
      return std::vector<uint8_t>(size, 0xFF);  // opaque white
    });
  }
  String GetRuntimeClassName() const override { return "Orvik.Tilo.Tilo2.Test.HeldFrame"; }

  Signal& Requested() { return requested_; }
  void Release() { release_->Set(); }

 private:
  uint32_t width_;
  uint32_t height_;
  Signal requested_;
  // Shared with each pixel operation, so Release reaches an operation that is already running.
  std::shared_ptr<Signal> release_ = std::make_shared<Signal>();
};

class PrinterLifetime : public PrinterTest {};

TEST_F(PrinterLifetime, ReleasedWhileAnImageWaitsForItsPixels) {
  auto frame = std::make_shared<HeldFrame>(8, 8);
  auto printer = Printer::Create(Series::RP_S3, ModelLang::Ank);
  std::weak_ptr<Printer> weak = printer;
  IAsyncAction action = printer->AddImageAsync(frame, 0, 0, 8, 8, Color::Default, Mode::Mono,
                                               Halftone::Default, -2.0, Compression::Default);
  // Makes sure the operation is blocked inside GetPixelDataAsync before the printer is dropped.
  // Without this, the reset could happen before the image work started and the test would prove
  // nothing.
  ASSERT_TRUE(frame->Requested().Wait());
  // The test's only strong reference, because Create was called directly and not through
  // NewPrinter.
  printer.reset();
  // Gone for the app at once; the operation holds what it uses, and its
  // image is still added.
  EXPECT_TRUE(weak.expired());
  // Unblocks the pixel read. get() then waits for the add to finish and rethrows if it failed.
  frame->Release();
  action.get();
  EXPECT_EQ(action.Status(), AsyncStatus::Completed);
}

TEST_F(PrinterLifetime, ReleasedWhileATransactionEnds) {
  // Start asserts inside a void helper, and that only returns from Start. This wrapper stops the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(Start(569));
  auto printer = Printer::Create(Series::RP_S3, ModelLang::Ank);
  std::weak_ptr<Printer> weak = printer;
  printer->ConnectAsync(String(target_), -2).get();
  printer->BeginTransactionAsync().get();
  // The end's checks wait for the printer's answers for a while.
  emulator_->setReplyDelay(printer_emulator::ReplyClass::Realtime, std::chrono::milliseconds(300));
  IAsyncAction end = printer->EndTransactionAsync();
  printer.reset();
  EXPECT_EQ(ResultOf(end), 0);
  // Polled, because the last reference may be dropped on another thread after the end has
  // completed.
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
  // Torn down: disconnected, the address free again.
  EXPECT_TRUE(emulator_->waitForNoClient(std::chrono::seconds(30)));
}

// One thread rebuilds the receipt again and again while another sends: every
// job is a run of one receipt's lines from its first on, never a torn one.
TEST_F(PrinterLifetime, AppendsAndClearsWhileAnotherThreadSends) {
  // Attaches recorder_, so each accepted send's Received is counted below.
  auto printer = Connected(570);
  std::atomic<bool> done{false};
  std::atomic<int> receipts{0};
  std::thread builder([&] {
    // Each round clears the list, then adds up to 10 lines "R<n>:<k>". receipts also counts a
    // round that done cut short.
    for (int n = 0; !done.load(); ++n, ++receipts) {
      printer->ClearCommandBuffer();
      for (int k = 0; k < 10 && !done.load(); ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "R%d:%d\n", n, k);
        printer->AddText(String(line));
      }
    }
  });
  // Waits for at least one round to finish, so the first sends find lines to send.
  EXPECT_TRUE(Eventually([&] { return receipts.load() > 0; }));
  size_t sent = 0;
  // Stops after 20 accepted sends, or after 200 tries if the races keep refusing them.
  for (int i = 0; i < 200 && sent < 20; ++i) {
    const int32_t result = ResultOf(printer->SendDataAsync(-2));
    if (result == 0) {
      ++sent;
    } else {
      EXPECT_EQ(result, ErrorStatus::ErrIllegalState);  // caught between a clear and an add
    }
  }
  done = true;
  builder.join();
  ASSERT_GT(sent, 0u);
  // One Received for each accepted send. Every one must report Success.
  ASSERT_TRUE(recorder_.WaitResults(sent));
  for (const auto& r : recorder_.Results()) EXPECT_EQ(r.code, CallbackCode::Success);

  const auto bytes = PrinterBytes(*emulator_);
  const std::string text(bytes.begin(), bytes.end());
  const std::regex line("R([0-9]+):([0-9]+)\n");
  size_t jobs = 0;
  long lastN = -1;
  long lastK = -1;
  // A line with k == 0 starts a job, and every other line must follow the previous one in the same
  // receipt. For example, "R3:0 R3:1 R5:0" is two jobs. "R3:0 R4:1" fails the n check, and "R3:0
  // R3:2" fails the gap check. jobs == sent then shows that each job began at its first line.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    const long n = std::stol((*it)[1]);
    const long k = std::stol((*it)[2]);
    if (k == 0) {
      ++jobs;
    } else {
      EXPECT_EQ(n, lastN) << "a line of another receipt inside a job";
      EXPECT_EQ(k, lastK + 1) << "a job with a gap";
    }
    lastN = n;
    lastK = k;
  }
  EXPECT_EQ(jobs, sent);
  printer->DisconnectAsync().get();
}

TEST_F(PrinterLifetime, ActivatedByNameAndFactoryItPrints) {
  ASSERT_NO_FATAL_FAILURE(Start(571));
  IActivationFactory* factory = nullptr;
  // Looks up the factory by runtime class name. The caller owns the returned pointer and releases
  // it below.
  ASSERT_EQ(DllGetActivationFactory(u"Orvik.Tilo.Tilo2.Printer.Printer", &factory), kSOk);
  ASSERT_NE(factory, nullptr);
  std::shared_ptr<Object> object;
  EXPECT_EQ(factory->ActivateInstance(&object), kENotImpl);  // no default constructor
  // The name-based factory exposes a creation interface that takes a Series and a ModelLang.
  auto* printers = dynamic_cast<IPrinterFactory*>(factory);
  ASSERT_NE(printers, nullptr);
  std::shared_ptr<Printer> printer;
  // A refused Series leaves the out pointer null.
  EXPECT_EQ(printers->CreateInstance(static_cast<Series>(19), ModelLang::Ank, &printer),
            ErrorStatus::ErrParameter);
  EXPECT_EQ(printer, nullptr);
  // A null out pointer is reported as kEPointer instead of being written through.
  EXPECT_EQ(printers->CreateInstance(Series::RP_S3, ModelLang::Ank, nullptr), kEPointer);
  ASSERT_EQ(printers->CreateInstance(Series::RP_S3, ModelLang::Ank, &printer), kSOk);
  // The printer made by the factory is held by its shared_ptr and stays valid after the factory is
  // released.
  factory->Release();
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->GetRuntimeClassName(), String("Orvik.Tilo.Tilo2.Printer.Printer"));

  recorder_.Attach(*printer);
  printer->ConnectAsync(String(target_), -2).get();
  printer->AddText("activated 571\n");
  printer->AddCut(Cut::Feed);
  printer->SendDataAsync(-2).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  EXPECT_EQ(Count(PrinterBytes(*emulator_), "activated 571"), 1u);
  printer->DisconnectAsync().get();
}

TEST(PrinterConstruction, RefusedArgumentsMakeNoPrinter) {
  // HResultOf turns what Create throws into its HRESULT. Each of these cast values must be refused
  // with ErrParameter.
  EXPECT_EQ(HResultOf([] { Printer::Create(static_cast<Series>(19), ModelLang::Ank); }),
            ErrorStatus::ErrParameter);
  EXPECT_EQ(HResultOf([] { Printer::Create(Series::RP_S3, static_cast<ModelLang>(7)); }),
            ErrorStatus::ErrParameter);
  EXPECT_EQ(HResultOf([] { Printer::Create(static_cast<Series>(-1), ModelLang::Ank); }),
            ErrorStatus::ErrParameter);
  auto printer = Printer::Create(Series::RP_B2, ModelLang::SouthAsia);
  // RP_B2 with SouthAsia also starts with an Interval of 3000.
  EXPECT_EQ(printer->Interval(), 3000);
}

}  // namespace
}  // namespace printer_lifetime_test
}  // namespace printer_test

namespace printer_test {
namespace printer_lifetime_test {
namespace {

class PrinterFrameLines : public PrinterTest {};

TEST_F(PrinterFrameLines, ConstructorDestructorAndInterval) {
  use_file();
  const void* record = nullptr;
  {
    auto printer = Printer::Create(Series::RP_S3, ModelLang::Japanese);
    // Taken inside the scope, so the log lines can be compared after the printer is destroyed.
    record = RecordOf(*printer);
    EXPECT_EQ(printer->Interval(), 3000);
    // 999 is refused and leaves the value at 3000. The -2 set below is accepted.
    EXPECT_EQ(HResultOf([&] { printer->Interval(999); }), ErrorStatus::ErrParameter);
    EXPECT_EQ(printer->Interval(), 3000);
    printer->Interval(-2);
    EXPECT_EQ(printer->Interval(), -2);
  }
  const std::string ctor = PrinterName("Printer");
  const std::string dtor = PrinterName("~Printer");
  // The constructor's entry line has a null handle, because no record exists yet. Its exit line
  // carries the record and result 0. The destructor writes only an entry line.
  EXPECT_EQ(LinesOf(ctor), (std::vector<std::string>{
                               Entry(nullptr, ctor, "(RP_S3, Japanese)"),
                               Exit(record, 0, ctor, "(RP_S3, Japanese)"),
                           }));
  EXPECT_EQ(LinesOf(dtor), (std::vector<std::string>{Entry(record, dtor, "()")}));
  // The getter writes nothing; the setter logs under the CommonPrinter's name.
  EXPECT_TRUE(LinesOf(PrinterName("Interval::get")).empty());

  EXPECT_EQ(HResultOf([] { Printer::Create(static_cast<Series>(19), ModelLang::Ank); }),
            ErrorStatus::ErrParameter);
  // The failed construction exits with a null handle and the error. The Series argument is logged
  // by its type name, not as a value.
  EXPECT_EQ(LastLineOf(ctor), Exit(nullptr, ErrorStatus::ErrParameter, ctor,
                                   "(Orvik.Tilo.Tilo2.Printer.Series, Ank)"));
}

// A value set while closed reaches the engine with the next connect.
TEST_F(PrinterFrameLines, IntervalSetWhileClosedIsUsedAfterTheConnect) {
  ASSERT_NO_FATAL_FAILURE(Start(572));
  auto printer = NewPrinter();
  printer->Interval(1500);
  printer->ConnectAsync(String(target_), -2).get();
  // The engine's handle comes from the record and must be non-null once connected.
  auto* handle = ::tilo2::core::ReadPrinterState(RecordOf(*printer)).PrintHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(::tilo2::core::GetMonitorInterval(handle), 1500);
  // While connected, a new value reaches the handle at once.
  printer->Interval(60000);
  EXPECT_EQ(::tilo2::core::GetMonitorInterval(handle), 60000);
  printer->DisconnectAsync().get();
}

}  // namespace
}  // namespace printer_lifetime_test
}  // namespace printer_test

namespace printer_test {
namespace printer_lifetime_test {
namespace {

// Released with a job still out: the connection is closed once the job ended,
// not left open for the life of the process, so the address can be used again.
TEST_F(PrinterLifetime, ReleasedWithAJobOutClosesItsConnectionOnceTheJobEnds) {
  ASSERT_NO_FATAL_FAILURE(Start(574));
  auto printer = Printer::Create(Series::RP_S3, ModelLang::Ank);
  printer->ConnectAsync(String(target_), -2).get();
  // Holding printing keeps the job out. SendDataAsync returns once the job is handed over, not
  // when it ends.
  emulator_->state().withModel([](printer_emulator::PrinterModel& m) { m.setHoldPrinting(true); });
  printer->AddText("held 574\n");
  printer->SendDataAsync(30000).get();
  // The job's bytes reach the emulator before the printer is released, so the release really
  // happens with a job out.
  ASSERT_TRUE(Eventually([&] { return Count(PrinterBytes(*emulator_), "held 574") == 1; }));
  printer.reset();
  emulator_->state().withModel([](printer_emulator::PrinterModel& m) { m.setHoldPrinting(false); });
  // Releasing printing ends the job. The connection must then close, which frees the address.
  EXPECT_TRUE(emulator_->waitForNoClient(std::chrono::seconds(30)));

  // Made with NewPrinter, so TearDown also checks that it expires.
  auto next = NewPrinter();
  recorder_.Attach(*next);
  next->ConnectAsync(String(target_), -2).get();
  next->AddText("next 574\n");
  next->SendDataAsync(-2).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  next->DisconnectAsync().get();
}

}  // namespace
}  // namespace printer_lifetime_test
}  // namespace printer_test
