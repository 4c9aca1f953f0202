// The instructions of the public Printer's calls, counted under callgrind
// (no timing loop: a run's count is exact and repeatable). Builds COUNT
// items on an unconnected RP_S3 / Ank printer with logging off, after one
// item of warm-up, the command buffer cleared every 100 lines and after
// each receipt:
//
//   valgrind --tool=callgrind api_call_cost addtext|receipt COUNT
//
// An AddText is one 48-column line; a receipt is public_receipt.h's. The
// cost of one item is the difference of two runs' totals over the
// difference of their counts, so the start-up and the end cancel out.
//
// The events raised to the app: a printer connected to TARGET (the bundled
// printer-emulator, say) prints COUNT one-line jobs after one of warm-up,
// each waited for until its Received handler has run, so COUNT + 1 events
// reach the app:
//
//   valgrind --tool=callgrind api_call_cost received COUNT TARGET
//
// A run's total holds the printer's link and its threads' waits, which vary;
// an event's own steps are counted exactly with callgrind's --toggle-collect
// on their functions, over the COUNT + 1 calls.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/log.h"
#include "orvik/tilo2/printer/printer.h"
#include "public_receipt.h"

namespace tilo = Orvik::Tilo::Tilo2;
namespace prn = Orvik::Tilo::Tilo2::Printer;

namespace {

// The 36 item lines of the benchmarks' receipt (as receipt_build.h makes
// them; that header needs the library's internals, this program only its
// public API).
std::vector<std::string> ReceiptItems() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 36; ++i) {
    char line[128];
    const int cents = (i * 137) % 2000 + 99;
    std::snprintf(line, sizeof line, "Item %02d fresh produce%-18s%5d.%02d\n", i, "", cents / 100,
                  cents % 100);
    lines.push_back(line);
  }
  return lines;
}

// COUNT + 1 jobs on a printer at `target`, each until its Received has run.
int Received(long count, const char* target) {
  struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    long events = 0;
    bool failed = false;
  } heard;  // made before the printer, so it outlives every handler call
  auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
  printer->Received([&heard](const auto&, const auto& args) {
    const std::lock_guard guard(heard.lock);
    ++heard.events;
    heard.failed = heard.failed || args->Code() != tilo::CallbackCode::Success;
    heard.changed.notify_all();
  });
  printer->ConnectAsync(tilo::String(target), 10000).get();
  const tilo::String line("EVENT\n");
  for (long i = 0; i <= count; ++i) {
    printer->AddText(line);
    printer->SendDataAsync(10000).get();
    std::unique_lock guard(heard.lock);
    if (!heard.changed.wait_for(guard, std::chrono::seconds(30),
                                [&] { return heard.events > i; }) ||
        heard.failed) {
      std::fprintf(stderr, "job %ld: no Received, or not Success\n", i);
      return 1;
    }
  }
  printer->DisconnectAsync().get();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool receipt = argc == 3 && std::strcmp(argv[1], "receipt") == 0;
  const bool received = argc == 4 && std::strcmp(argv[1], "received") == 0;
  if (!received && (argc != 3 || (!receipt && std::strcmp(argv[1], "addtext") != 0))) {
    std::fprintf(stderr, "usage: %s addtext|receipt COUNT\n       %s received COUNT TARGET\n",
                 argv[0], argv[0]);
    return 2;
  }
  const long count = std::atol(argv[2]);
  try {
    tilo::Log::SetLogSettings(tilo::LogPeriod::Temporary, tilo::LogOutput::Disable, "", 0, 1,
                              tilo::LogLevel::Normal);
    if (received) return Received(count, argv[3]);
    const std::vector<std::string> items = ReceiptItems();
    const tilo::String line(items.front());
    auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
    const auto one = [&] {
      if (receipt) {
        bench::AddReceipt(*printer, items);
      } else {
        printer->AddText(line);
      }
    };
    one();
    printer->ClearCommandBuffer();
    for (long i = 0; i < count; ++i) {
      one();
      if (receipt || i % 100 == 99) printer->ClearCommandBuffer();
    }
  } catch (const tilo::RuntimeException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
