// The last job of a till that quits: an app sends one job and returns from
// main (exit_sender.cpp, a process of its own), with its Printer,
// HybridPrinter or LineDisplay a local of main, a global, or kept alive by
// its own Received handler. On a working printer the job reaches it and the
// app exits within 3 s; with the printer switched off, or silent once it
// took the job, the app exits within the job's timeout and 1.5 s, and
// nothing of the job reaches a printer switched off when it is back. A
// DisconnectAsync right after the send does not lose the job either. A child
// the till forks while its job drains waits for none of the till's jobs.
// Also a till that keeps its Printer through a printer switched off and on,
// and how long the exit takes after main returns: with the printer off, with
// nothing out, and with a hybrid printer's insertion wait, MICR read or
// cleaning pending (the exit waits for jobs that print, not for a person; a
// cheque already in is read within the read's bound), and what such a wait
// left on the printer means for the next till.
// Addresses (io_test::address): 18177-18236 (127.0.71.1-60), 44033-44036
// (127.0.172.1-4).
//
// TILO2_EXIT_RUNS=N repeats each table N times (for measuring, not for CI).

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/child_process.h"
#include "../../support/time_margin.h"
#include "printer_test_support.h"
#include "transcript.h"

namespace printer_test {
namespace exit_test {
namespace {

using test_support::Occurrences;

using Clock = std::chrono::steady_clock;
using io_test::Contains;

// 127.0.71.k as an io_test::address number.
constexpr int Exit71(int k) { return 71 * 256 + k; }

// How long a child may take for anything: far past every bound checked.
constexpr auto kChildDeadline = std::chrono::seconds(60);

// The app as a process (exit_sender.cpp).
class Sender {
 public:
  explicit Sender(std::vector<std::string> arguments)
      : child_(WithProgram(std::move(arguments)), &environment_) {}

  // Whether the process said `line` before its deadline.
  bool Said(const std::string& line) {
    return child_.ReadUntil([&] { return child_.output().find(line + "\n") != std::string::npos; },
                            end_);
  }
  // Lets it send.
  void Go() {
    if (!child_.Write("go\n")) ADD_FAILURE() << "the sender's stdin is closed";
  }
  // Waits for it to end (its stdout closes then): its exit status, -1 when
  // it did not end or not by exit.
  int Exit() {
    while (child_.ReadSome(end_)) {
    }
    exitAt_ = Clock::now();
    if (child_.outputOpen()) return -1;
    const int status = child_.Wait();
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Output() const { return child_.output(); }
  Clock::time_point ExitAt() const { return exitAt_; }

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TILO2_EXIT_SENDER);
    return arguments;
  }
  const Clock::time_point end_ = Clock::now() + kChildDeadline;
  const std::vector<std::string> environment_ = test_support::EnvironmentForATimedExit();
  test_support::ChildProcess child_;
  Clock::time_point exitAt_{};
};

// The printer as the app sends: working, switched off, or taking the job's
// bytes but never reporting its end.
enum class Power { kOn, kOff, kSilent };

struct Case {
  const char* kind;  // exit_sender's class
  const char* scope;
  Power printer;
  bool disconnect;    // DisconnectAsync().get() right after the send
  bool fork = false;  // lets go after the send and forks a child that exits
};

std::string NameOf(const Case& c) {
  const char* power = c.printer == Power::kOn    ? "/on"
                      : c.printer == Power::kOff ? "/off"
                                                 : "/silent";
  return std::string(c.kind) + "/" + c.scope + power + (c.disconnect ? "/disconnect" : "") +
         (c.fork ? "/fork" : "");
}

// The job's timeout: the shortest each class takes (a display's is fixed),
// and a long one where a fork must not wait for it.
int TimeoutOf(const Case& c) { return std::string(c.kind) == "display" || c.fork ? 10000 : 5000; }

// A forked child's exit takes no part of the till's jobs: this long at most
// (one with nothing out ends in a fraction of it).
constexpr long long kChildExitMs = 3000;

// The bytes of the job as the printer (or the display behind it) took them.
std::vector<uint8_t> JobBytes(printer_emulator::PrinterEmulator& emulator, const Case& c) {
  return std::string(c.kind) == "display" ? io_test::DisplayBytes(emulator)
                                          : io_test::PrinterBytes(emulator);
}

int RunsWanted() {
  const char* runs = std::getenv("TILO2_EXIT_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 1;
}

// Runs every case at once, each against an emulator of its own from address
// `first` on, and checks what the ruling says of it.
void RunCases(const std::vector<Case>& cases, int first) {
  struct Run {
    Case c;
    std::string marker;
    std::unique_ptr<printer_emulator::PrinterEmulator> emulator;
    std::unique_ptr<Sender> sender;
    Clock::time_point sentAt{};
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    Run run{cases[i], "EXIT-" + std::to_string(first + static_cast<int>(i)), nullptr, nullptr};
    run.emulator = io_test::startEmulator(first + static_cast<int>(i));
    ASSERT_NE(run.emulator, nullptr);
    if (std::string(run.c.kind) == "hybrid") {
      run.emulator->state().setProfile(printer_emulator::Profile::Hybrid);
    }
    std::vector<std::string> arguments{run.c.kind, run.c.scope,
                                       "TCP:" + io_test::address(first + static_cast<int>(i)),
                                       std::to_string(TimeoutOf(run.c)), run.marker};
    if (run.c.disconnect) arguments.emplace_back("disconnect");
    if (run.c.fork) arguments.emplace_back("fork");
    run.sender = std::make_unique<Sender>(arguments);
    runs.push_back(std::move(run));
  }
  for (Run& run : runs) {
    ASSERT_TRUE(run.sender->Said("connected")) << NameOf(run.c) << ": " << run.sender->Output();
    if (run.c.printer == Power::kOff) {
      ASSERT_TRUE(run.emulator->powerOff());
    }
    if (run.c.printer == Power::kSilent) run.emulator->setJobEndsWithheld(true);
  }
  for (Run& run : runs) run.sender->Go();
  for (Run& run : runs) {
    ASSERT_TRUE(run.sender->Said("sent")) << NameOf(run.c) << ": " << run.sender->Output();
    run.sentAt = Clock::now();
  }
  // Each end is timed as it comes, the others running meanwhile.
  std::vector<int> statuses(runs.size(), -1);
  {
    std::vector<std::thread> waits;
    for (size_t i = 0; i < runs.size(); ++i) {
      waits.emplace_back([&, i] { statuses[i] = runs[i].sender->Exit(); });
    }
    for (auto& wait : waits) wait.join();
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    SCOPED_TRACE(NameOf(run.c));
    EXPECT_EQ(statuses[i], 0) << run.sender->Output();
    const auto exitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(run.sender->ExitAt() - run.sentAt)
            .count();
    const std::string& said = run.sender->Output();
    const size_t disconnect = said.find("disconnect:");
    std::printf("[ exit     ] %s: exit %lld ms after the send%s%s\n", NameOf(run.c).c_str(),
                static_cast<long long>(exitMs), disconnect == std::string::npos ? "" : "; ",
                disconnect == std::string::npos
                    ? ""
                    : said.substr(disconnect, said.find('\n', disconnect) - disconnect).c_str());
    if (run.c.disconnect) {
      // Refused while the job is out, and it says why.
      const std::string answer =
          disconnect == std::string::npos
              ? ""
              : said.substr(disconnect, said.find('\n', disconnect) - disconnect);
      EXPECT_TRUE(answer == "disconnect: ok" || answer.find("still out") != std::string::npos)
          << answer;
    }
    if (std::string(run.c.scope) == "capture") {
      // The handler that keeps the object hears the job's one result.
      EXPECT_EQ(Occurrences(said, "received "), 1u) << said;
      if (run.c.printer == Power::kOn) {
        EXPECT_NE(said.find("received 0\n"), std::string::npos) << said;
      }
    }
    if (run.c.fork) {
      const size_t child = said.find("child exited after ");
      ASSERT_NE(child, std::string::npos) << said;
      const long long childMs = std::atoll(said.c_str() + child + 19);
      std::printf("[ exit     ] %s: the child exited %lld ms after the fork\n",
                  NameOf(run.c).c_str(), childMs);
      EXPECT_LT(childMs, kChildExitMs);
    }
    if (run.c.printer == Power::kOn) {
      EXPECT_LT(exitMs, 3000);
      const bool reached =
          Eventually([&] { return Contains(JobBytes(*run.emulator, run.c), run.marker); });
      EXPECT_TRUE(reached) << "the job never reached the printer";
      if (!reached) {
        for (const auto& event : run.emulator->takeTranscript()) {
          std::printf("  %s %s\n", printer_emulator::formatTime(event.when).c_str(),
                      printer_emulator::formatEvent(event).c_str());
        }
      }
    } else {
      // The job's timeout and a second, with a margin that stretches in a
      // sanitized build.
      EXPECT_LT(exitMs, TimeoutOf(run.c) + 1000 + test_support::MarginMs(500));
    }
    if (run.c.printer == Power::kOff) {
      // The app is gone: a job it left could only come with the printer back.
      ASSERT_TRUE(run.emulator->powerOn());
      EXPECT_FALSE(Contains(JobBytes(*run.emulator, run.c), run.marker));
    }
  }
  for (Run& run : runs) run.emulator->stop();
}

TEST(LastJobAtExit, ReachesAWorkingPrinterBeforeTheAppEnds) {
  const std::vector<Case> cases = {
      {"printer", "local", Power::kOn, false}, {"printer", "global", Power::kOn, false},
      {"hybrid", "local", Power::kOn, false},  {"hybrid", "global", Power::kOn, false},
      {"display", "local", Power::kOn, false}, {"display", "global", Power::kOn, false},
  };
  for (int i = 0; i < RunsWanted(); ++i) RunCases(cases, Exit71(1));
}

// The disconnect answers ErrProcessing while the job is out (it stays
// connected); the job still goes out before the app ends.
TEST(LastJobAtExit, ADisconnectRightAfterTheSendLosesNothing) {
  const std::vector<Case> cases = {
      {"printer", "local", Power::kOn, true},
      {"printer", "global", Power::kOn, true},
      {"hybrid", "local", Power::kOn, true},
      {"display", "global", Power::kOn, true},
  };
  for (int i = 0; i < RunsWanted(); ++i) RunCases(cases, Exit71(11));
}

TEST(LastJobAtExit, WithThePrinterOffTheAppEndsWithinTheJobsTimeout) {
  const std::vector<Case> cases = {
      {"printer", "local", Power::kOff, false},     {"printer", "global", Power::kOff, false},
      {"hybrid", "local", Power::kOff, false},      {"hybrid", "global", Power::kOff, false},
      {"display", "local", Power::kOff, false},     {"display", "global", Power::kOff, false},
      {"printer", "global", Power::kSilent, false}, {"display", "local", Power::kSilent, false},
  };
  for (int i = 0; i < RunsWanted(); ++i) RunCases(cases, Exit71(21));
}

// The object never ends (its handler holds it): the job still holds the exit
// until its result, which the handler hears before the app ends.
TEST(LastJobAtExit, AnObjectItsHandlerKeepsLosesNoJob) {
  const std::vector<Case> cases = {
      {"printer", "capture", Power::kOn, false}, {"hybrid", "capture", Power::kOn, false},
      {"display", "capture", Power::kOn, false}, {"printer", "capture", Power::kOff, false},
      {"hybrid", "capture", Power::kOff, false}, {"display", "capture", Power::kOff, false},
  };
  for (int i = 0; i < RunsWanted(); ++i) RunCases(cases, Exit71(31));
}

// The job's hold is the till's: the child ends at once, the till itself only
// once the job timed out on the printer switched off.
TEST(LastJobAtExit, AForkedChildWaitsForNoneOfTheTillsJobs) {
  const std::vector<Case> cases = {
      {"printer", "local", Power::kOff, false, true},
      {"display", "local", Power::kOff, false, true},
  };
  for (int i = 0; i < RunsWanted(); ++i) RunCases(cases, Exit71(37));
}

// ---- A till timed from main's return ----

// A till as exit_sender runs it with its options, the printer switched off
// before the send when asked and on again some time after it.
struct TillCase {
  const char* name;
  const char* kind;  // exit_sender's class
  const char* scope;
  int timeoutMs;
  std::vector<std::string> options;  // await, monitor, insertion
  bool offAtSend = false;            // switched off before the send
  int backAfterMs = -1;              // switched on this long after the send; -1 never
};

// What a till did.
struct TillRun {
  int status = -1;          // its exit status
  int code = -1;            // the job's Received code ("await"), -1 without one
  long long resultMs = -1;  // the result's time after the send's call
  long long exitMs = -1;    // its end after main returned
  bool printed = false;     // the marker reached the printer
  std::string output;
};

// The monotonic tick the till said as "returning", as a steady_clock time.
Clock::time_point ReturnedAt(const std::string& said) {
  const size_t at = said.find("returning ");
  if (at == std::string::npos) return {};
  return Clock::time_point(std::chrono::milliseconds(std::atoll(said.c_str() + at + 10)));
}

// Runs the cases at once, each against an emulator of its own from address
// `first` on. The printers switched off stay off unless the case says when
// they are back; once a till has ended, its printer is switched on to see
// whether anything of the job comes later.
std::vector<TillRun> RunTills(const std::vector<TillCase>& cases, int first) {
  struct Slot {
    const TillCase* c;
    std::string marker;
    std::unique_ptr<printer_emulator::PrinterEmulator> emulator;
    std::unique_ptr<Sender> sender;
    Clock::time_point sentAt{};
  };
  std::vector<Slot> slots;
  std::vector<TillRun> runs(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const int n = first + static_cast<int>(i);
    Slot slot{&cases[i], "TILL-" + std::to_string(n), io_test::startEmulator(n), nullptr};
    EXPECT_NE(slot.emulator, nullptr);
    if (slot.emulator == nullptr) return runs;
    if (std::string(cases[i].kind) == "hybrid") {
      slot.emulator->state().setProfile(printer_emulator::Profile::Hybrid);
    }
    std::vector<std::string> arguments{cases[i].kind, cases[i].scope, "TCP:" + io_test::address(n),
                                       std::to_string(cases[i].timeoutMs), slot.marker};
    arguments.insert(arguments.end(), cases[i].options.begin(), cases[i].options.end());
    slot.sender = std::make_unique<Sender>(arguments);
    slots.push_back(std::move(slot));
  }
  for (Slot& slot : slots) {
    EXPECT_TRUE(slot.sender->Said("connected")) << slot.c->name << ": " << slot.sender->Output();
    if (slot.c->offAtSend) {
      EXPECT_TRUE(slot.emulator->powerOff()) << slot.c->name;
    }
  }
  for (Slot& slot : slots) slot.sender->Go();
  for (Slot& slot : slots) {
    EXPECT_TRUE(slot.sender->Said("sent")) << slot.c->name << ": " << slot.sender->Output();
    slot.sentAt = Clock::now();
  }
  std::vector<int> statuses(slots.size(), -1);
  {
    std::vector<std::thread> waits;
    for (size_t i = 0; i < slots.size(); ++i) {
      waits.emplace_back([&, i] { statuses[i] = slots[i].sender->Exit(); });
    }
    // The power switch, as a person works it: each printer back at its time.
    std::vector<size_t> order;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].c->offAtSend && slots[i].c->backAfterMs >= 0) order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return slots[a].sentAt + std::chrono::milliseconds(slots[a].c->backAfterMs) <
             slots[b].sentAt + std::chrono::milliseconds(slots[b].c->backAfterMs);
    });
    for (size_t i : order) {
      std::this_thread::sleep_until(slots[i].sentAt +
                                    std::chrono::milliseconds(slots[i].c->backAfterMs));
      EXPECT_TRUE(slots[i].emulator->powerOn()) << slots[i].c->name;
    }
    for (auto& wait : waits) wait.join();
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& slot = slots[i];
    TillRun& run = runs[i];
    run.status = statuses[i];
    run.output = slot.sender->Output();
    const Clock::time_point returnedAt = ReturnedAt(run.output);
    if (returnedAt != Clock::time_point{}) {
      run.exitMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(slot.sender->ExitAt() - returnedAt)
              .count();
    }
    const size_t result = run.output.find("result ");
    if (result != std::string::npos) {
      char* end = nullptr;
      run.code = static_cast<int>(std::strtol(run.output.c_str() + result + 7, &end, 10));
      run.resultMs = std::atoll(end);
    }
    if (slot.emulator->poweredOff()) {
      EXPECT_TRUE(slot.emulator->powerOn()) << slot.c->name;
    }
    run.printed = Contains(io_test::PrinterBytes(*slot.emulator), slot.marker);
    std::printf("[ till     ] %s: exit %lld ms after main returned, result %d at %lld ms, %s\n",
                slot.c->name, run.exitMs, run.code, run.resultMs,
                run.printed ? "printed" : "not printed");
    slot.emulator->stop();
  }
  return runs;
}

// A till keeps its Printer; the printer is switched off before the send and
// back 11 s after it, within the job's 20 s: the job waits for it and goes
// out, with the status monitor off and on (a reopen's own bound is 5 s, and
// the monitor's reopen comes first). The 9 s left leave a slow build room.
TEST(PrinterBackWithinTheTimeout, TheJobWaitsForItAndPrints) {
  const std::vector<TillCase> cases = {
      {"kept/monitor off", "printer", "local", 20000, {"await"}, true, 11000},
      {"kept/monitor on", "printer", "local", 20000, {"await", "monitor"}, true, 11000},
  };
  for (int r = 0; r < RunsWanted(); ++r) {
    const std::vector<TillRun> runs = RunTills(cases, Exit71(41));
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(runs[i].status, 0) << runs[i].output;
      EXPECT_EQ(runs[i].code, 0) << runs[i].output;
      EXPECT_GE(runs[i].resultMs, cases[i].backAfterMs) << runs[i].output;
      EXPECT_TRUE(runs[i].printed);
    }
  }
}

// The till lets its Printer go (a local, or a global) with the job out and
// the printer switched off: the process ends within the job's timeout and a
// second after main returned, whether the printer stays off (nothing of the
// job printed later) or comes back within the timeout (the job printed).
TEST(ExitWithThePrinterOff, EndsWithinTheJobsTimeoutAndASecond) {
  const std::vector<TillCase> cases = {
      {"off/local", "printer", "local", 8000, {}, true, -1},
      {"off/local/monitor", "printer", "local", 8000, {"monitor"}, true, -1},
      {"off/global/monitor", "printer", "global", 8000, {"monitor"}, true, -1},
      {"back/local/monitor", "printer", "local", 8000, {"monitor"}, true, 6000},
  };
  for (int r = 0; r < RunsWanted(); ++r) {
    const std::vector<TillRun> runs = RunTills(cases, Exit71(43));
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(runs[i].status, 0) << runs[i].output;
      ASSERT_GE(runs[i].exitMs, 0) << runs[i].output;
      EXPECT_LT(runs[i].exitMs, cases[i].timeoutMs + 1000 + test_support::MarginMs(250));
      EXPECT_EQ(runs[i].printed, cases[i].backAfterMs >= 0);
    }
  }
}

// The bound of an exit that waits for nothing, from main's return: the
// teardown's first-disconnect bound is 1 s, so an exit that waits it out
// instead of its release shows here.
constexpr long long kNothingToWaitForMs = 600;

// A till prints, hears Received and returns with its Printer a local: with
// nothing out the exit waits for nothing, however its teardown meets the
// result's clean-up. Six tills at once, each exit timed from main's return.
TEST(IdleExit, WaitsForNothing) {
  std::vector<TillCase> cases;
  for (int i = 0; i < 6; ++i) cases.push_back({"idle", "printer", "local", 10000, {"await"}});
  for (int r = 0; r < RunsWanted(); ++r) {
    const std::vector<TillRun> runs = RunTills(cases, Exit71(47));
    for (const TillRun& run : runs) {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_TRUE(run.printed);
      ASSERT_GE(run.exitMs, 0) << run.output;
      EXPECT_LT(run.exitMs, test_support::MarginMs(kNothingToWaitForMs));
    }
  }
}

// A hybrid printer's insertion wait is pending when main returns, its object
// alive (kept by its handler, or a global) or let go: the exit does not wait
// for the paper, which only a person brings.
TEST(ExitWithAnInsertionPending, WaitsNotForThePaper) {
  const std::vector<TillCase> cases = {
      {"insertion/capture", "hybrid", "capture", 60000, {"insertion"}},
      {"insertion/global", "hybrid", "global", 60000, {"insertion"}},
      {"insertion/local", "hybrid", "local", 60000, {"insertion"}},
  };
  for (int r = 0; r < RunsWanted(); ++r) {
    const std::vector<TillRun> runs = RunTills(cases, Exit71(53));
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(runs[i].status, 0) << runs[i].output;
      ASSERT_GE(runs[i].exitMs, 0) << runs[i].output;
      EXPECT_LT(runs[i].exitMs, test_support::MarginMs(kNothingToWaitForMs));
    }
  }
}

// A MICR read or a cleaning is pending and no sheet is in when main returns,
// its object a local or a global: the exit waits for no sheet, far within the
// operation's 10 s timeout.
TEST(ExitWithAMicrOperationPending, WaitsNotForTheSheet) {
  const std::vector<TillCase> cases = {
      {"micr/local", "hybrid", "local", 10000, {"micr"}},
      {"micr/global", "hybrid", "global", 10000, {"micr"}},
      {"cleaning/local", "hybrid", "local", 10000, {"cleaning"}},
      {"cleaning/global", "hybrid", "global", 10000, {"cleaning"}},
  };
  for (int r = 0; r < RunsWanted(); ++r) {
    const std::vector<TillRun> runs = RunTills(cases, Exit71(56));
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(runs[i].status, 0) << runs[i].output;
      ASSERT_GE(runs[i].exitMs, 0) << runs[i].output;
      EXPECT_LT(runs[i].exitMs, test_support::MarginMs(kNothingToWaitForMs));
    }
  }
}

// A cheque is in and being read when main returns: the exit waits for the
// read's end (the reader answers 1.5 s later), not past it.
TEST(ExitWithAMicrOperationPending, WaitsForASheetBeingRead) {
  constexpr auto kReadTime = std::chrono::milliseconds(1500);
  for (int r = 0; r < RunsWanted(); ++r) {
    const int n = Exit71(60);
    auto emulator = io_test::startEmulator(n);
    ASSERT_NE(emulator, nullptr);
    emulator->state().setProfile(printer_emulator::Profile::Hybrid);
    Sender sender({"hybrid", "local", "TCP:" + io_test::address(n), "10000", "MICR-READ", "micr",
                   "sheet", "monitor"});
    ASSERT_TRUE(sender.Said("connected")) << sender.Output();
    sender.Go();
    ASSERT_TRUE(sender.Said("waiting")) << sender.Output();
    ASSERT_TRUE(emulator->insertSheet(printer_emulator::SheetPath::Slip));
    ASSERT_TRUE(sender.Said("sheet in")) << sender.Output();
    ASSERT_TRUE(sender.Said("sent")) << sender.Output();
    const Clock::time_point sheetAt = Clock::now();
    // Its end is read as it comes, while the reader takes its time.
    int status = -1;
    std::thread exit([&] { status = sender.Exit(); });
    std::this_thread::sleep_until(sheetAt + kReadTime);
    const Clock::time_point answeredAt = Clock::now();
    EXPECT_TRUE(emulator->answerMicr({"123", false, 0})) << sender.Output();
    exit.join();
    EXPECT_EQ(status, 0) << sender.Output();
    const Clock::time_point returnedAt = ReturnedAt(sender.Output());
    ASSERT_NE(returnedAt, Clock::time_point{}) << sender.Output();
    const auto ms = [](Clock::duration d) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::printf(
        "[ till     ] micr/sheet in: exit %lld ms after main returned, %lld ms after "
        "the read's end\n",
        static_cast<long long>(ms(sender.ExitAt() - returnedAt)),
        static_cast<long long>(ms(sender.ExitAt() - answeredAt)));
    EXPECT_GE(sender.ExitAt(), answeredAt);
    EXPECT_LT(ms(sender.ExitAt() - answeredAt), test_support::MarginMs(1500));
    emulator->stop();
  }
}

// A MICR read or a cleaning waits on the printer for a sheet (the printer
// reported the wait) when main returns, its object a local or a global: the
// till ends the wait on the printer before the link goes. Left waiting, the
// printer would refuse the next till's receipt (ErrorWaitInsertion); here
// that receipt prints.
TEST(ExitWithAMicrOperationPending, LeavesThePrinterReadyForTheNextTill) {
  struct Quit {
    const char* name;
    const char* scope;
    const char* operation;
  };
  const std::vector<Quit> quits = {
      {"micr/local", "local", "micr"},
      {"micr/global", "global", "micr"},
      {"cleaning/local", "local", "cleaning"},
      {"cleaning/global", "global", "cleaning"},
  };
  // What one quit and the next till on its printer showed.
  struct Seen {
    int quitStatus = -1;
    long long exitMs = -1;             // the quit's end after main returned
    std::vector<std::string> printer;  // the printer's commands and link lines
    std::string quitSaid;
    std::string nextSaid;
    bool printed = false;
  };
  for (int r = 0; r < RunsWanted(); ++r) {
    std::vector<Seen> seen(quits.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < quits.size(); ++i) {
      runs.emplace_back([&, i] {
        const int n = 172 * 256 + 1 + static_cast<int>(i);
        Seen& s = seen[i];
        auto emulator = io_test::startEmulator(n);
        if (emulator == nullptr) return;
        emulator->state().setProfile(printer_emulator::Profile::Hybrid);
        const std::string target = "TCP:" + io_test::address(n);
        {
          Sender quit({"hybrid", quits[i].scope, target, "300000", "QUIT", quits[i].operation,
                       "monitor", "waiting"});
          if (quit.Said("connected")) {
            quit.Go();
            if (quit.Said("sent")) s.quitStatus = quit.Exit();
          }
          s.quitSaid = quit.Output();
          const Clock::time_point returnedAt = ReturnedAt(s.quitSaid);
          if (s.quitStatus == 0 && returnedAt != Clock::time_point{}) {
            s.exitMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(quit.ExitAt() - returnedAt)
                    .count();
          }
        }
        emulator->waitForNoClient(kChildDeadline);
        for (const auto& event : emulator->takeTranscript()) s.printer.push_back(event.label);
        const std::string marker = "NEXT-" + std::to_string(n);
        Sender next({"hybrid", "local", target, "10000", marker, "await"});
        if (next.Said("connected")) {
          next.Go();
          next.Exit();
        }
        s.nextSaid = next.Output();
        s.printed = Contains(io_test::PrinterBytes(*emulator), marker);
        emulator->stop();
      });
    }
    for (auto& run : runs) run.join();
    for (size_t i = 0; i < quits.size(); ++i) {
      SCOPED_TRACE(quits[i].name);
      const Seen& s = seen[i];
      ASSERT_EQ(s.quitStatus, 0) << s.quitSaid;
      // The printer took the wait before main returned.
      EXPECT_NE(s.quitSaid.find("waiting\n"), std::string::npos) << s.quitSaid;
      const auto at = [&](const std::string& label) {
        return std::find(s.printer.begin(), s.printer.end(), label) - s.printer.begin();
      };
      const auto cancel = at("[cancel insertion]");
      const auto gone = at("[disconnected by the host]");
      const bool cancelFirst = cancel < gone && gone < static_cast<long>(s.printer.size());
      const size_t result = s.nextSaid.find("result ");
      const int code =
          result == std::string::npos ? -1 : std::atoi(s.nextSaid.c_str() + result + 7);
      std::printf(
          "[ next till] %s: exit %lld ms after main returned, the cancel %s the disconnect; "
          "the next receipt: result %d, %s\n",
          quits[i].name, s.exitMs, cancelFirst ? "before" : "not before", code,
          s.printed ? "printed" : "not printed");
      EXPECT_TRUE(cancelFirst);
      EXPECT_EQ(code, 0) << s.nextSaid;
      EXPECT_TRUE(s.printed);
    }
  }
}

}  // namespace
}  // namespace exit_test
}  // namespace printer_test
