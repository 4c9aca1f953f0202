// An app that forks before it uses the library (fork_first.cpp, a process of
// its own) is refused nothing: the process the fork made prints once, as a
// child, as a daemon's grandchild (fork, setsid, fork) or as one of three
// workers, and its log lines reach its log file. A child of a process that
// had used the library is still refused at once, and an operation of the
// parent's that was unfinished at the fork reads as failed in the child, and
// a child that lets go of what it inherited ends at once after exit(0),
// whatever its parent had under way.
// Addresses (io_test::address): 38913-38921 (127.0.152.1-9).

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/child_process.h"
#include "../../support/time_margin.h"
#include "printer_test_support.h"

namespace printer_test {
namespace fork_first_test {
namespace {

using test_support::LineAfter;
using test_support::Occurrences;

using Clock = std::chrono::steady_clock;

// 127.0.152.k as an io_test::address number.
constexpr int Fork152(int k) { return 152 * 256 + k; }

// How long the app may take for anything: far past every bound checked.
constexpr auto kAppDeadline = std::chrono::seconds(60);
// A refusal, and an inherited operation read as ended: at once, so a
// fraction of this.
constexpr long long kAtOnceMs = 1000;

std::string Printed(printer_emulator::PrinterEmulator& emulator) {
  const std::vector<uint8_t> bytes = io_test::PrinterBytes(emulator);
  return std::string(bytes.begin(), bytes.end());
}

// Runs fork_first with `arguments` and the local folder under a scratch
// folder of the test's own, until its output ends (every process it forked
// has ended); what it said, its exit status checked.
class ForkFirst : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tilo2-fork-first-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // With `onConnected`, once the app says "connected" that runs and the app
  // is told to go on (a line on its stdin).
  std::string Run(std::vector<std::string> arguments,
                  const std::function<void()>& onConnected = nullptr) {
    arguments.insert(arguments.begin(), TILO2_FORK_FIRST);
    std::vector<std::string> environment = test_support::EnvironmentForATimedExit();
    environment.push_back("XDG_DATA_HOME=" + folder_);
    test_support::ChildProcess app(arguments, &environment);
    const auto end = Clock::now() + kAppDeadline;
    if (onConnected) {
      const bool connected =
          app.ReadUntil([&] { return app.output().find("connected\n") != std::string::npos; }, end);
      EXPECT_TRUE(connected) << app.output();
      if (connected) onConnected();
      EXPECT_TRUE(app.Write("go\n"));
    }
    while (app.ReadSome(end)) {
    }
    EXPECT_FALSE(app.outputOpen()) << "the app did not end: " << app.output();
    const int status = app.Wait();
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << "\n"
        << app.output();
    EXPECT_NE(app.output().find("done\n"), std::string::npos) << app.output();
    return app.output();
  }

  // The log lines written by process `pid` (the line prefix's process field,
  // its low 16 bits in hex), from every log file under the scratch folder.
  std::vector<std::string> LogLinesOf(long pid) const {
    char field[16];
    std::snprintf(field, sizeof field, ",%08lx:", pid & 0xFFFF);
    std::vector<std::string> lines;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_, error)) {
      if (entry.path().filename() != "Tilo2Log.txt") continue;
      std::ifstream file(entry.path());
      for (std::string line; std::getline(file, line);) {
        if (line.find(field) != std::string::npos) lines.push_back(line);
      }
    }
    return lines;
  }

  std::string folder_;
};

// The pid in "NAME PID printed after MS ms"; 0 when it did not print.
long PrintedPid(const std::string& said, const std::string& name) {
  const std::string rest = LineAfter(said, name + " ");
  return rest.find(" printed after ") != std::string::npos ? std::atol(rest.c_str()) : 0;
}

// The MS of that line; -1 when it did not print.
long long PrintedAfterMs(const std::string& said, const std::string& name) {
  const std::string rest = LineAfter(said, name + " ");
  const size_t at = rest.find(" printed after ");
  return at == std::string::npos ? -1 : std::atoll(rest.c_str() + at + 15);
}

TEST_F(ForkFirst, AChildForkedBeforeAnyUsePrintsOnceAndLogs) {
  auto printer = io_test::startEmulator(Fork152(1));
  ASSERT_NE(printer, nullptr);
  const std::string marker = "FORKED-FIRST";
  const std::string said = Run({"child", "TCP:" + io_test::address(Fork152(1)), marker});
  const long pid = PrintedPid(said, "child");
  ASSERT_GT(pid, 0) << said;
  EXPECT_EQ(Occurrences(Printed(*printer), marker + "\n"), 1u) << said;
  EXPECT_EQ(printer->clientsAccepted(), 1);
  // Its own log, as any process's: the calls it made, under its pid.
  const std::vector<std::string> lines = LogLinesOf(pid);
  size_t addText = 0;
  for (const std::string& line : lines) addText += line.find("AddText") != std::string::npos;
  EXPECT_GE(addText, 1u) << lines.size() << " lines of the child";
  std::printf(
      "[ fork     ] a child forked first printed after %lld ms; %zu log lines, %zu of "
      "AddText\n",
      PrintedAfterMs(said, "child"), lines.size(), addText);
  printer->stop();
}

TEST_F(ForkFirst, ADaemonsGrandchildPrintsOnce) {
  auto printer = io_test::startEmulator(Fork152(2));
  ASSERT_NE(printer, nullptr);
  const std::string marker = "DAEMON";
  const std::string said = Run({"daemon", "TCP:" + io_test::address(Fork152(2)), marker});
  const long pid = PrintedPid(said, "grandchild");
  ASSERT_GT(pid, 0) << said;
  EXPECT_EQ(Occurrences(Printed(*printer), marker + "\n"), 1u) << said;
  EXPECT_EQ(printer->clientsAccepted(), 1);
  EXPECT_FALSE(LogLinesOf(pid).empty());
  std::printf("[ fork     ] a daemon's grandchild (fork, setsid, fork) printed after %lld ms\n",
              PrintedAfterMs(said, "grandchild"));
  printer->stop();
}

TEST_F(ForkFirst, ThreeWorkersForkedFirstEachPrintOnce) {
  std::vector<std::unique_ptr<printer_emulator::PrinterEmulator>> printers;
  std::vector<std::string> arguments{"workers", "WORKER"};
  for (int i = 0; i < 3; ++i) {
    printers.push_back(io_test::startEmulator(Fork152(3 + i)));
    ASSERT_NE(printers.back(), nullptr);
    arguments.push_back("TCP:" + io_test::address(Fork152(3 + i)));
  }
  const std::string said = Run(arguments);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("worker " + std::to_string(i));
    const std::string name = "worker" + std::to_string(i);
    EXPECT_GT(PrintedPid(said, name), 0) << said;
    const std::string printed = Printed(*printers[static_cast<size_t>(i)]);
    EXPECT_EQ(Occurrences(printed, "WORKER-" + std::to_string(i) + "\n"), 1u) << printed;
    EXPECT_EQ(Occurrences(printed, "WORKER-"), 1u) << printed;
    EXPECT_EQ(printers[static_cast<size_t>(i)]->clientsAccepted(), 1);
    printers[static_cast<size_t>(i)]->stop();
  }
  std::printf("[ fork     ] three workers forked first printed after %lld, %lld and %lld ms\n",
              PrintedAfterMs(said, "worker0"), PrintedAfterMs(said, "worker1"),
              PrintedAfterMs(said, "worker2"));
}

TEST_F(ForkFirst, AChildOfAProcessThatUsedTheLibraryIsRefusedAtOnce) {
  auto printer = io_test::startEmulator(Fork152(6));
  ASSERT_NE(printer, nullptr);
  const std::string marker = "USED-BEFORE";
  const std::string said = Run({"after", "TCP:" + io_test::address(Fork152(6)), marker});
  for (const char* call : {"Create", "SetLogSettings"}) {
    SCOPED_TRACE(call);
    const std::string answer = LineAfter(said, std::string("child ") + call + ": ");
    EXPECT_NE(answer.find("ErrIllegalState (0xA0048204): " + std::string(call) +
                          ": not available in a forked child: the library's threads and "
                          "connections belong to the parent process"),
              std::string::npos)
        << said;
    // The usual mend is named: a daemon's parent has gone by the time its
    // grandchild would use the library.
    EXPECT_NE(answer.find("fork before the library is first used"), std::string::npos) << said;
  }
  const std::string refused = LineAfter(said, "child refused after ");
  ASSERT_FALSE(refused.empty()) << said;
  EXPECT_LT(std::atoll(refused.c_str()), kAtOnceMs) << said;
  // The parent's job and its connect; nothing of the child's.
  EXPECT_EQ(Occurrences(Printed(*printer), marker + "\n"), 1u);
  EXPECT_EQ(printer->clientsAccepted(), 2);
  std::printf(
      "[ fork     ] a child forked after a use: both calls refused %lld ms after the "
      "fork\n",
      std::atoll(refused.c_str()));
  printer->stop();
}

TEST_F(ForkFirst, AnOperationUnfinishedAtTheForkReadsAsFailedInTheChild) {
  auto printer = io_test::startEmulator(Fork152(7));
  ASSERT_NE(printer, nullptr);
  const std::string said = Run({"pending", "TCP:" + io_test::address(Fork152(7)), "PENDING"});
  const std::string status = LineAfter(said, "child status ");
  EXPECT_EQ(status.rfind("Error code 0xA0048204 after ", 0), 0u) << said;
  const std::string after = LineAfter(said, "child status Error code 0xA0048204 after ");
  ASSERT_FALSE(after.empty()) << said;
  EXPECT_LT(std::atoll(after.c_str()), kAtOnceMs) << said;
  EXPECT_NE(LineAfter(said, "child get: ").find("get: not available in a forked child"),
            std::string::npos)
      << said;
  // The parent's own operation ends as it would have.
  EXPECT_NE(said.find("parent status Completed\n"), std::string::npos) << said;
  std::printf("[ fork     ] an inherited pending operation in the child: Status() %s\n",
              status.c_str());
  printer->stop();
}

// The end of a child that let go of everything it inherited: the library's
// exit there has nothing of its own to wait for, and a process's end takes
// some tens of milliseconds (a sanitized one's more, and under load). Well
// below the second an object's end may hold the exit, which the parent's
// operation under way kept from ever ending in the child.
constexpr double kChildEndMs = kSanitizerBuild ? 600 : 200;

struct LeaveCase {
  const char* name;
  int address;
  bool silentFirst;  // the printer never answers from the start: the connect hangs
};

void PrintTo(const LeaveCase& c, std::ostream* out) { *out << c.name; }

class ForkLeave : public ForkFirst, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(ForkLeave, AChildThatLetsGoEndsAtOnceAfterExit) {
  const LeaveCase& c = GetParam();
  auto printer = io_test::startEmulator(c.address);
  ASSERT_NE(printer, nullptr);
  if (c.silentFirst) printer->setTcpMode(printer_emulator::TcpMode::Silent);
  const std::string said = Run(
      {"leave", "TCP:" + io_test::address(c.address), c.name},
      c.silentFirst ? std::function<void()>()
                    : [&] { printer->setTcpMode(printer_emulator::TcpMode::Silent); });
  std::vector<double> ends;
  std::string figures;
  const std::string head = "child ended ";
  for (size_t at = said.find(head); at != std::string::npos; at = said.find(head, at + 1)) {
    ends.push_back(std::atof(said.c_str() + at + head.size()));
    char text[32];
    std::snprintf(text, sizeof text, "%s%.1f", figures.empty() ? "" : ", ", ends.back());
    figures += text;
  }
  ASSERT_FALSE(ends.empty()) << said;
  // The hold made every child wait; the fastest tells, whatever the load.
  const double fastest = *std::min_element(ends.begin(), ends.end());
  EXPECT_LT(fastest, kChildEndMs) << said;
  std::printf("[ fork     ] children that let go with a %s under way ended %s ms after exit(0)\n",
              c.name, figures.c_str());
  printer->stop();
}

INSTANTIATE_TEST_SUITE_P(UnderWay, ForkLeave,
                         ::testing::Values(LeaveCase{"connect", Fork152(8), true},
                                           LeaveCase{"status", Fork152(9), false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace fork_first_test
}  // namespace printer_test
