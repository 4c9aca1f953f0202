// A till that hands its receipt over and forks a child that wants to print a
// day report on a second printer. The till connects a Printer to TILL_TARGET,
// says "connected", sends the receipt (MARKER) and forks: at once, while the
// receipt may still be under way, or with "idle" once it has printed. The
// child makes a Printer of its own for REPORT_TARGET and connects it, then
// calls on the Printer it inherited and waits for the till's receipt
// operation; it says each call's outcome ("child NAME: ok" or "child NAME:
// " and the error's text) and "child done after MS ms" (from the fork), and
// returns from main, so the inherited Printer's destructor and the statics
// run in the child. The till says "child exited after MS ms" or "child
// failed", then "receipt: CODE" for the receipt's Received; then it sends a
// second job (MARKER-AFTER) on the same connection, says "after: CODE" for its
// Received, disconnects and returns.
// A child that hangs is ended by an alarm, so the till never waits for good.
//
//   fork_till TILL_TARGET REPORT_TARGET MARKER [idle]
//
// Exit 0, 1 with the error on stderr, 2 for a usage error.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "../../support/forked_child.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/printer/printer.h"

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;
using Clock = std::chrono::steady_clock;

// Far past anything the child does; only a hang reaches it.
constexpr unsigned kChildAlarmSeconds = 30;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One call of the child, and what it answered.
void Try(const char* name, const std::function<void()>& call) {
  try {
    call();
    Say(std::string("child ") + name + ": ok");
  } catch (const api::RuntimeException& e) {
    Say(std::string("child ") + name + ": " + e.what());
  } catch (const std::exception& e) {
    Say(std::string("child ") + name + ": not a RuntimeException: " + e.what());
  }
}

// The child's whole life: its own printer, then what it inherited.
void RunChild(const std::string& reportTarget, prn::Printer& inherited,
              const api::IAsyncAction& receipt, Clock::time_point forkedAt) {
  ::alarm(kChildAlarmSeconds);
  Try("report", [&] {
    auto report = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
    report->ConnectAsync(api::String(reportTarget), 10000).get();
    report->AddText(api::String("DAY REPORT\n"));
    report->SendDataAsync(10000).get();
    report->DisconnectAsync().get();
  });
  Say("child report ended after " + std::to_string(MsSince(forkedAt)) + " ms");
  Try("AddText", [&] { inherited.AddText(api::String("CHILD\n")); });
  Try("SendDataAsync", [&] { inherited.SendDataAsync(5000).get(); });
  Try("GetStatusAsync", [&] { inherited.GetStatusAsync().get(); });
  Try("DisconnectAsync", [&] { inherited.DisconnectAsync().get(); });
  Say("child Admin: \"" + inherited.Admin().utf8() + "\"");
  Try("receipt", [&] { receipt.get(); });
  Say("child done after " + std::to_string(MsSince(forkedAt)) + " ms");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "idle") != 0)) {
    std::fprintf(stderr, "usage: %s TILL_TARGET REPORT_TARGET MARKER [idle]\n", argv[0]);
    return 2;
  }
  const std::string tillTarget = argv[1];
  const std::string reportTarget = argv[2];
  const std::string marker = argv[3];
  const bool idle = argc == 5;
  // Made before the printer, so they outlive every handler call: the
  // receipt's result, then the second job's.
  std::promise<int> received[2];
  std::atomic<int> heard{0};
  try {
    auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
    printer->Received([&](const auto&, const auto& args) {
      const int at = heard.fetch_add(1);
      if (at < 2) received[at].set_value(static_cast<int>(args->Code()));
    });
    printer->ConnectAsync(api::String(tillTarget), 10000).get();
    Say("connected");
    printer->AddText(api::String(marker + "\n"));
    printer->AddCut(prn::Cut::Feed);
    const api::IAsyncAction receipt = printer->SendDataAsync(10000);
    std::future<int> result = received[0].get_future();
    if (idle) {
      receipt.get();
      if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "no Received for the receipt\n");
        return 1;
      }
    }
    std::fflush(stdout);  // nothing buffered is written twice
    const auto forkedAt = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      test_support::inForkedChild = true;
      RunChild(reportTarget, *printer, receipt, forkedAt);
      return 0;  // main's end: the inherited printer's destructor, then the statics
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      Say("child failed");
    } else {
      Say("child exited after " + std::to_string(MsSince(forkedAt)) + " ms");
    }
    receipt.get();
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      std::fprintf(stderr, "no Received for the receipt\n");
      return 1;
    }
    Say("receipt: " + std::to_string(result.get()));
    // The connection the child inherited is still the till's own.
    printer->ClearCommandBuffer();
    printer->AddText(api::String(marker + "-AFTER\n"));
    printer->AddCut(prn::Cut::Feed);
    printer->SendDataAsync(10000).get();
    std::future<int> after = received[1].get_future();
    if (after.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      std::fprintf(stderr, "no Received for the job after the fork\n");
      return 1;
    }
    Say("after: " + std::to_string(after.get()));
    printer->DisconnectAsync().get();
  } catch (const api::RuntimeException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
