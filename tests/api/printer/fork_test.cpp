// A till that forks (fork_till.cpp, a process of its own): its child's calls
// into the library, on a Printer of its own and on the one it inherited, fail
// at once with ErrIllegalState naming the fork, none reaches a printer, and
// the child ends at once; the till's receipt prints once, and the till's
// connection takes its next job. The till forks with its receipt under way,
// or idle once it printed.
// Addresses (io_test::address): 28929-28932 (127.0.113.1-4).

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../../support/child_process.h"
#include "printer_test_support.h"

namespace printer_test {
namespace fork_test {
namespace {

using test_support::LineAfter;
using test_support::Occurrences;

using Clock = std::chrono::steady_clock;

// 127.0.113.k as an io_test::address number.
constexpr int Fork113(int k) { return 113 * 256 + k; }

// How long the till may take for anything: far past every bound checked.
constexpr auto kTillDeadline = std::chrono::seconds(60);

// From the fork to the child's last call, and to its exit: every call fails
// at once, so a fraction of this.
constexpr long long kChildCallsMs = 2000;
constexpr long long kChildExitMs = 3000;

struct Case {
  const char* name;
  bool idle;  // the till forks once its receipt has printed
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ForkedChild : public ::testing::TestWithParam<Case> {};

TEST_P(ForkedChild, FailsEveryCallAtOnceAndTheTillsReceiptPrintsOnce) {
  const Case& c = GetParam();
  const int first = Fork113(c.idle ? 3 : 1);
  auto till = io_test::startEmulator(first);
  auto report = io_test::startEmulator(first + 1);
  ASSERT_NE(till, nullptr);
  ASSERT_NE(report, nullptr);
  const std::string marker = std::string("FORK-RECEIPT-") + c.name;
  std::vector<std::string> arguments{TILO2_FORK_TILL, "TCP:" + io_test::address(first),
                                     "TCP:" + io_test::address(first + 1), marker};
  if (c.idle) arguments.emplace_back("idle");
  const std::vector<std::string> environment = test_support::EnvironmentForATimedExit();
  test_support::ChildProcess process(arguments, &environment);
  const auto end = Clock::now() + kTillDeadline;
  while (process.ReadSome(end)) {
  }
  ASSERT_FALSE(process.outputOpen()) << "the till did not end: " << process.output();
  const int status = process.Wait();
  const std::string& said = process.output();
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;

  // The child: its own Printer is refused as it is made, so nothing is tried.
  const std::string own = LineAfter(said, "child report: ");
  EXPECT_NE(own.find("ErrIllegalState"), std::string::npos) << said;
  EXPECT_NE(own.find("Create: not available in a forked child"), std::string::npos) << said;
  // Each call on the inherited Printer fails the same way, naming itself.
  for (const char* call : {"AddText", "SendDataAsync", "GetStatusAsync", "DisconnectAsync"}) {
    SCOPED_TRACE(call);
    const std::string answer = LineAfter(said, std::string("child ") + call + ": ");
    EXPECT_NE(answer.find("ErrIllegalState"), std::string::npos) << said;
    EXPECT_NE(answer.find(std::string(call) + ": not available in a forked child"),
              std::string::npos)
        << said;
  }
  EXPECT_NE(said.find("child Admin: \"\"\n"), std::string::npos) << said;
  // The till's receipt: its result when it had one at the fork, else a wait
  // the child refuses at once.
  const std::string receipt = LineAfter(said, "child receipt: ");
  if (c.idle) {
    EXPECT_EQ(receipt, "ok") << said;
  } else {
    EXPECT_TRUE(receipt == "ok" || receipt.find("ErrIllegalState") != std::string::npos) << said;
  }
  const std::string refused = LineAfter(said, "child report ended after ");
  const std::string done = LineAfter(said, "child done after ");
  ASSERT_FALSE(done.empty()) << said;
  const std::string exited = LineAfter(said, "child exited after ");
  ASSERT_FALSE(exited.empty()) << said;
  std::printf(
      "[ fork     ] %s: from the fork, the child's own Printer refused after %lld ms, its last "
      "call after %lld ms, its exit after %lld ms; %s; receipt wait: %s\n",
      c.name, std::atoll(refused.c_str()), std::atoll(done.c_str()), std::atoll(exited.c_str()),
      own.c_str(), receipt.c_str());
  EXPECT_LT(std::atoll(done.c_str()), kChildCallsMs);
  EXPECT_LT(std::atoll(exited.c_str()), kChildExitMs);

  // The till's receipt printed once, and its connection, which the child
  // inherited, took the next job; the report printer heard nothing.
  EXPECT_NE(said.find("receipt: 0\n"), std::string::npos) << said;
  EXPECT_NE(said.find("after: 0\n"), std::string::npos) << said;
  const std::vector<uint8_t> printed = io_test::PrinterBytes(*till);
  const std::string text(printed.begin(), printed.end());
  EXPECT_EQ(Occurrences(text, marker + "\n"), 1u) << text;
  EXPECT_EQ(Occurrences(text, marker + "-AFTER\n"), 1u) << text;
  EXPECT_EQ(report->clientsAccepted(), 0);
  EXPECT_TRUE(io_test::PrinterBytes(*report).empty());
  till->stop();
  report->stop();
}

INSTANTIATE_TEST_SUITE_P(Till, ForkedChild,
                         ::testing::Values(Case{"receipt_under_way", false}, Case{"idle", true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace fork_test
}  // namespace printer_test
