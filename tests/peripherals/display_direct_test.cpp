// The LineDisplay reached directly, through the printer it hangs on, against
// the printer emulator: what reaches the display, the job's result, Admin and
// Location, a display released while its job is still out, and a printer
// switched off under a till that keeps sending receipts and display lines.
//
// Addresses (io_test::address): 5630-5659.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/time_margin.h"
#include "display_test_support.h"
#include "engine/print_result.h"
#include "engine/test_hooks.h"
#include "orvik/tilo2/printer/printer.h"

namespace display_test {
namespace display_direct_test {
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

// A line sent just after the printer was switched off meets the link the
// printer dropped: it is not written into it, and it ends ErrorPort within
// its timeout of the call, however long the printer's control port keeps
// silent. The line sent once the printer is back is shown.
TEST_F(LineDisplayDirect, ALineSentAfterThePrinterDroppedTheLinkEndsWithinItsTimeout) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(5633));
  auto display = Connected();
  ASSERT_TRUE(printer_->powerOff());
  display->AddText("lost 5633", 1, 1);
  const auto call = std::chrono::steady_clock::now();
  display->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  const auto took = std::chrono::steady_clock::now() - call;
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::ErrorPort);
  EXPECT_LE(took, std::chrono::milliseconds(10000 + test_support::MarginMs(1500)))
      << "the display job's timeout is 10 s";
  std::printf(
      "[ figures  ] a line into the dropped link: result - call %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  ASSERT_TRUE(printer_->powerOn());
  display->ClearCommandBuffer();
  display->AddText("back 5633", 1, 1);
  display->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(2));
  EXPECT_EQ(recorder_.Results()[1].code, CallbackCode::Success);
  EXPECT_TRUE(Contains(DisplayBytes(*printer_), "back 5633"));
  EXPECT_FALSE(Contains(DisplayBytes(*printer_), "lost 5633")) << "never shown";
  display->DisconnectAsync().get();
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace printer = ::Orvik::Tilo::Tilo2::Printer;

// A result as the app hears it, with when.
struct Heard {
  Clock::time_point at;
  CallbackCode code;
  std::string id;
};

class HeardLog {
 public:
  void Add(CallbackCode code, std::string id) {
    std::lock_guard lock(mutex_);
    heard_.push_back({Clock::now(), code, std::move(id)});
    changed_.notify_all();
  }
  bool Wait(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return heard_.size() >= count; });
  }
  std::vector<Heard> Get() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Heard> heard_;
};

// Each print job's result as the engine reports it, by the id its bytes
// carried: the app's event does not name a direct job.
HeardLog engineResults;

void OnEngineResult(const ::tilo2::core::PrintHandle_t*, const char* id, int32_t code) {
  engineResults.Add(
      code == ::tilo2::core::kPrintSuccess ? CallbackCode::Success : CallbackCode::ErrorFailure,
      std::string(id, 4));
}

// The receipt's or the line's text of a second of the till's day.
std::string ReceiptOf(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "receipt %02d\n", second);
  return text;
}
std::string LineOf(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "line %02d", second);
  return text;
}

// The k-th result against the k-th call, both in time order: the largest gap.
// Every result lies within `limit` of a call of its own exactly when every
// such gap does (and none comes before its call).
int64_t LargestGapMs(const std::vector<Clock::time_point>& calls, std::vector<Heard> results,
                     bool* beforeItsCall) {
  std::sort(results.begin(), results.end(),
            [](const Heard& a, const Heard& b) { return a.at < b.at; });
  int64_t largest = 0;
  for (size_t k = 0; k < std::min(calls.size(), results.size()); ++k) {
    if (results[k].at < calls[k]) *beforeItsCall = true;
    largest = std::max(
        largest, static_cast<int64_t>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(results[k].at - calls[k])
                         .count()));
  }
  return largest;
}

// A job as its result may answer it: from its call on, until its timeout
// after the call, or after its send once its bytes went out.
struct Window {
  Clock::time_point from;
  Clock::time_point until;
};

// Whether every result can be given a job of its own whose window holds it:
// each result, in time order, takes the open window that closes first.
bool EachResultFitsAJob(std::vector<Window> windows, std::vector<Heard> results) {
  std::sort(results.begin(), results.end(),
            [](const Heard& a, const Heard& b) { return a.at < b.at; });
  std::vector<bool> taken(windows.size(), false);
  for (const Heard& result : results) {
    size_t best = windows.size();
    for (size_t k = 0; k < windows.size(); ++k) {
      if (taken[k] || windows[k].from > result.at || windows[k].until < result.at) continue;
      if (best == windows.size() || windows[k].until < windows[best].until) best = k;
    }
    if (best == windows.size()) return false;
    taken[best] = true;
  }
  return true;
}

// Where a text first stands in a channel's bytes into the printer, and when
// those bytes came.
struct Arrival {
  size_t offset;
  Clock::time_point at;
};

struct ChannelLog {
  std::vector<uint8_t> bytes;
  std::vector<Clock::time_point> times;  // of each byte

  std::optional<Arrival> Find(const std::string& text, size_t from = 0) const {
    const auto it =
        std::search(bytes.begin() + static_cast<long>(from), bytes.end(), text.begin(), text.end());
    if (it == bytes.end()) return std::nullopt;
    const auto offset = static_cast<size_t>(it - bytes.begin());
    return Arrival{offset, times[offset + text.size() - 1]};
  }
};

ChannelLog ReadChannel(const printer_emulator::PrinterEmulator& emulator,
                       printer_emulator::LogChannel channel, bool fromPrinter) {
  ChannelLog log;
  uint64_t cursor = 0;
  for (const auto& entry : emulator.readLog(cursor)) {
    if (entry.channel != channel || entry.fromPrinter != fromPrinter) continue;
    log.bytes.insert(log.bytes.end(), entry.bytes.begin(), entry.bytes.end());
    log.times.insert(log.times.end(), entry.bytes.size(), entry.when);
  }
  return log;
}

// A printer switched off for 25 s under a till that sends a receipt and a
// display line through it every second: every job's result comes within its
// timeout (and a little) of its call, and nothing is printed or shown after its
// timeout, or after its result said it was not.
TEST_F(LineDisplayDirect, APowerCutEndsEveryJobWithinItsTimeoutAndNothingGoesOutLate) {
  constexpr int kAddress = 5632;
  constexpr int32_t kTimeoutMs = 10000;  // the display job's own, and the receipts'
  constexpr auto kTimeout = std::chrono::milliseconds(kTimeoutMs);
  constexpr int64_t kSlackMs = test_support::MarginMs(1500);
  constexpr int kSeconds = 36;
  constexpr int kOffAt = 3;
  constexpr int kOnAt = kOffAt + 25;
  ASSERT_NO_FATAL_FAILURE(StartPrinter(kAddress));

  HeardLog receipts;
  HeardLog lines;
  ::tilo2::core::EngineSetJobResultHook(&OnEngineResult);
  auto till = printer::Printer::Create(printer::Series::RP_S3, printer::ModelLang::Ank);
  till->Received([&receipts](const std::shared_ptr<printer::Printer>&,
                             const std::shared_ptr<const printer::ReceivedEventArgs>& args) {
    receipts.Add(args->Code(), args->PrintJobId().utf8());
  });
  auto display = NewDisplay();
  display->Received([&lines](const std::shared_ptr<LineDisplay>&,
                             const std::shared_ptr<const ReceivedEventArgs>& args) {
    lines.Add(args->Code(), "");
  });
  till->ConnectAsync(String(target_), 10000).get();
  display->ConnectAsync(String(target_), 10000).get();

  std::vector<Clock::time_point> receiptCalls;
  std::vector<std::optional<Clock::time_point>> lineCalls;  // none for a refused one
  std::map<std::string, int> refusals;
  const auto begin = Clock::now();
  for (int second = 0; second < kSeconds; ++second) {
    std::this_thread::sleep_until(begin + std::chrono::seconds(second));
    if (second == kOffAt) {
      ASSERT_TRUE(printer_->powerOff());
    }
    if (second == kOnAt) {
      ASSERT_TRUE(printer_->powerOn());
    }
    std::string text = ReceiptOf(second);
    till->ClearCommandBuffer();
    till->AddText(String(text));
    till->AddCut(printer::Cut::Default);
    receiptCalls.push_back(Clock::now());
    EXPECT_EQ(ResultOf(till->SendDataAsync(kTimeoutMs)), 0) << text;

    text = LineOf(second);
    display->ClearCommandBuffer();
    display->AddText(String(text), 1, 1);
    const auto call = Clock::now();
    try {
      display->SendDataAsync().get();
      lineCalls.emplace_back(call);
    } catch (const RuntimeException& e) {
      // Jobs still out refuse a display job: the refusal says so.
      EXPECT_EQ(e.HResult(), ErrorStatus::ErrIllegalState) << text;
      ++refusals[e.what()];
      lineCalls.emplace_back(std::nullopt);
    }
  }
  std::vector<Clock::time_point> accepted;
  for (const auto& call : lineCalls) {
    if (call) accepted.push_back(*call);
  }
  ASSERT_TRUE(receipts.Wait(receiptCalls.size()));
  ASSERT_TRUE(lines.Wait(accepted.size()));
  // Nothing more comes once the link is closed: one result per job.
  till->DisconnectAsync().get();
  display->DisconnectAsync().get();
  ::tilo2::core::EngineSetJobResultHook(nullptr);
  const auto receiptResults = receipts.Get();
  const auto lineResults = lines.Get();
  const auto byId = engineResults.Get();
  EXPECT_EQ(receiptResults.size(), receiptCalls.size());
  EXPECT_EQ(lineResults.size(), accepted.size());

  bool early = false;
  const int64_t receiptGap = LargestGapMs(receiptCalls, receiptResults, &early);
  const int64_t lineGap = LargestGapMs(accepted, lineResults, &early);
  EXPECT_FALSE(early) << "a result came before its call";
  const auto limit = kTimeout + std::chrono::milliseconds(kSlackMs);

  // Each receipt that reached the printer: its id, when it came and when its
  // end went back, against its call and its result.
  const ChannelLog into = ReadChannel(*printer_, printer_emulator::LogChannel::TcpPrinter, false);
  const ChannelLog back = ReadChannel(*printer_, printer_emulator::LogChannel::TcpPrinter, true);
  const std::string idRequest("\x1d(H\x06\x00\x30\x30", 7);
  int late = 0;
  int reached = 0;
  std::vector<Window> receiptWindows;
  for (int second = 0; second < kSeconds; ++second) {
    const std::string text = ReceiptOf(second);
    const auto came = into.Find(text);
    receiptWindows.push_back(
        {receiptCalls[second], (came ? came->at : receiptCalls[second]) + limit});
    if (!came) continue;
    ++reached;
    if (came->at > receiptCalls[second] + kTimeout + test_support::SanitizedSlack(500ms)) {
      ++late;
      ADD_FAILURE() << text << " reached the printer after its timeout";
    }
    const auto request = into.Find(idRequest, came->offset);
    ASSERT_TRUE(request.has_value()) << text;
    const auto idAt = into.bytes.begin() + static_cast<long>(request->offset + idRequest.size());
    const std::string id(idAt, idAt + 4);
    const auto result =
        std::find_if(byId.begin(), byId.end(), [&](const Heard& h) { return h.id == id; });
    ASSERT_NE(result, byId.end()) << text << " (" << id << ") has no result";
    EXPECT_LE(result->at - came->at, limit) << text;
    const auto printed = back.Find("7\"" + id + std::string(1, '\0'));
    if (printed && result->code != CallbackCode::Success && printed->at > result->at) {
      ++late;
      ADD_FAILURE() << text << " printed after its result said it was not";
    }
  }
  // Each line shown, against its call: a refused one is never shown.
  const ChannelLog shown = ReadChannel(*printer_, printer_emulator::LogChannel::TcpDisplay, false);
  int linesShown = 0;
  std::vector<Window> lineWindows;
  for (int second = 0; second < kSeconds; ++second) {
    const std::string text = LineOf(second);
    const auto came = shown.Find(text);
    // A line is never written into a link the printer dropped: one not shown
    // ends within its timeout of its call, as a receipt does.
    if (lineCalls[second]) {
      lineWindows.push_back({*lineCalls[second], (came ? came->at : *lineCalls[second]) + limit});
    }
    if (!came) continue;
    ++linesShown;
    if (!lineCalls[second] ||
        came->at > *lineCalls[second] + kTimeout + test_support::SanitizedSlack(500ms)) {
      ++late;
      ADD_FAILURE() << text << " shown after its timeout, or though refused";
    }
  }
  EXPECT_EQ(late, 0);
  // A job that never went out hears its result within its timeout of its
  // call; one whose bytes went out, within its timeout of its send.
  EXPECT_TRUE(EachResultFitsAJob(receiptWindows, receiptResults));
  EXPECT_TRUE(EachResultFitsAJob(lineWindows, lineResults));
  EXPECT_GT(reached, kOffAt) << "the receipts before the cut and after it print";
  for (const auto& [text, count] : refusals) {
    EXPECT_EQ(text.find("nothing was added"), std::string::npos) << text;
    std::printf("[ figures  ] display refused %d times: %s\n", count, text.c_str());
  }
  std::printf(
      "[ figures  ] 25 s power cut: receipts %zu (%d reached the printer), largest result - call "
      "%lld ms; lines %zu accepted (%d shown), largest result - call %lld ms; timeout %d ms; "
      "late %d\n",
      receiptCalls.size(), reached, static_cast<long long>(receiptGap), accepted.size(), linesShown,
      static_cast<long long>(lineGap), kTimeoutMs, late);
}

}  // namespace
}  // namespace display_direct_test
}  // namespace display_test
