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
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  const bool receipt = argc == 3 && std::strcmp(argv[1], "receipt") == 0;
  if (argc != 3 || (!receipt && std::strcmp(argv[1], "addtext") != 0)) {
    std::fprintf(stderr, "usage: %s addtext|receipt COUNT\n", argv[0]);
    return 2;
  }
  const long count = std::atol(argv[2]);
  try {
    tilo::Log::SetLogSettings(tilo::LogPeriod::Temporary, tilo::LogOutput::Disable, "", 0, 1,
                              tilo::LogLevel::Normal);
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
