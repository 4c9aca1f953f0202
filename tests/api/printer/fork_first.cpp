// An app that forks, in the shapes a till's service takes on Linux, and
// prints from the process the fork made. Its first argument is the shape:
//
//   fork_first child TARGET MARKER       forks before any call of the
//       library; the child logs to its file, prints MARKER on TARGET.
//   fork_first daemon TARGET MARKER      fork, setsid, fork, all before any
//       call; the grandchild prints MARKER.
//   fork_first workers MARKER TARGET...  forks a child per TARGET before any
//       call; child i prints MARKER-i on the i-th TARGET (0 first).
//   fork_first after TARGET MARKER       prints MARKER, stays connected and
//       forks: the child's Printer and log settings are refused.
//   fork_first pending TARGET MARKER     starts an operation that cannot end
//       before the fork and forks: the child polls its Status().
//   fork_first leave TARGET connect|status   forks while a ConnectAsync to
//       TARGET, or a GetStatusAsync once connected to it, is under way (a
//       printer that never answers: for "status" the app says "connected"
//       and reads a line from stdin before it asks, so that the printer may
//       fall silent first). The child lets go of the Printer and the
//       operation and calls exit(0); up to three children in a row, each
//       forked while the operation is still under way.
//
// A process that prints says "NAME PID printed after MS ms" (from its
// fork), or "NAME PID failed: " and the error. In "after", the child says
// each refusal ("child NAME: " and the error) and "child refused after MS
// ms"; in "pending", "child status STATUS code 0xCODE after MS ms" and
// "parent status STATUS". The process that started says "done" once every
// process it forked has ended (a daemon's grandchild ends with the output
// it holds). In "leave", the parent says "child ended MS ms after its
// exit(0)" for each child (from its call of exit() to its end, to a tenth
// of a millisecond), or "not forked: the operation had ended" when it ended
// before the first fork. A child that hangs is ended by an alarm.
//
// Exit 0, 1 with the error on stderr, 2 for a usage error.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../support/forked_child.h"
#include "orvik/tilo2/async.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/log.h"
#include "orvik/tilo2/printer/printer.h"

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;
using Clock = std::chrono::steady_clock;

// Far past anything a process here does; only a hang reaches it.
constexpr unsigned kAlarmSeconds = 40;
// How long a child polls an inherited operation's Status() at most.
constexpr auto kPollLimit = std::chrono::seconds(5);

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Pid() { return std::to_string(::getpid()); }

// The app's whole use of the library: log to the file, print `marker` once,
// and disconnect once the job's result has come.
void PrintOnce(const std::string& target, const std::string& marker) {
  api::Log::SetLogSettings(api::LogPeriod::Temporary, api::LogOutput::File, "", 0, 1,
                           api::LogLevel::Normal);
  // Made before the printer, so it outlives every handler call.
  std::promise<int> received;
  std::atomic<bool> heard{false};
  auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
  printer->Received([&](const auto&, const auto& args) {
    if (!heard.exchange(true)) received.set_value(static_cast<int>(args->Code()));
  });
  printer->ConnectAsync(api::String(target), 10000).get();
  printer->AddText(api::String(marker + "\n"));
  printer->AddCut(prn::Cut::Feed);
  printer->SendDataAsync(10000).get();
  std::future<int> result = received.get_future();
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    throw std::runtime_error("no Received for the job");
  }
  if (const int code = result.get(); code != 0) {
    throw std::runtime_error("the job ended with code " + std::to_string(code));
  }
  printer->DisconnectAsync().get();
}

// Prints as `name` and says how it went; the process's exit status.
int PrintAs(const std::string& name, const std::string& target, const std::string& marker,
            Clock::time_point forkedAt) {
  ::alarm(kAlarmSeconds);
  try {
    PrintOnce(target, marker);
  } catch (const std::exception& e) {
    Say(name + " " + Pid() + " failed: " + e.what());
    return 1;
  }
  Say(name + " " + Pid() + " printed after " + std::to_string(MsSince(forkedAt)) + " ms");
  return 0;
}

// Waits for `child`; true when it exited 0.
bool Reaped(pid_t child) {
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

int ForkFirst(const std::string& target, const std::string& marker) {
  std::fflush(stdout);
  const auto forkedAt = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) return PrintAs("child", target, marker, forkedAt);
  return Reaped(child) ? 0 : 1;
}

// The daemon's start: the first child leaves the session, forks the
// grandchild that does the work, and ends at once.
int Daemon(const std::string& target, const std::string& marker) {
  std::fflush(stdout);
  const pid_t first = ::fork();
  if (first == 0) {
    if (::setsid() < 0) return 1;
    const auto forkedAt = Clock::now();
    const pid_t second = ::fork();
    if (second == 0) return PrintAs("grandchild", target, marker, forkedAt);
    return second > 0 ? 0 : 1;
  }
  return Reaped(first) ? 0 : 1;
}

int Workers(const std::string& marker, const std::vector<std::string>& targets) {
  std::vector<pid_t> children;
  std::fflush(stdout);
  for (size_t i = 0; i < targets.size(); ++i) {
    const auto forkedAt = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      return PrintAs("worker" + std::to_string(i), targets[i], marker + "-" + std::to_string(i),
                     forkedAt);
    }
    children.push_back(child);
  }
  bool all = true;
  for (const pid_t child : children) all = Reaped(child) && all;
  return all ? 0 : 1;
}

// One call of a refused child, and what it answered.
void Refused(const char* name, const std::function<void()>& call) {
  try {
    call();
    Say(std::string("child ") + name + ": ok");
  } catch (const std::exception& e) {
    Say(std::string("child ") + name + ": " + e.what());
  }
}

int After(const std::string& target, const std::string& marker) {
  PrintOnce(target, marker);
  // Still in use at the fork: a connected Printer, the pool's workers.
  auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
  printer->ConnectAsync(api::String(target), 10000).get();
  std::fflush(stdout);
  const auto forkedAt = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    test_support::inForkedChild = true;
    ::alarm(kAlarmSeconds);
    Refused("Create", [&] {
      auto own = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
      own->ConnectAsync(api::String(target), 10000).get();
    });
    Refused("SetLogSettings", [] {
      api::Log::SetLogSettings(api::LogPeriod::Temporary, api::LogOutput::File, "", 0, 1,
                               api::LogLevel::Normal);
    });
    Say("child refused after " + std::to_string(MsSince(forkedAt)) + " ms");
    return 0;
  }
  const bool reaped = Reaped(child);
  printer->DisconnectAsync().get();
  return reaped ? 0 : 1;
}

const char* StatusName(api::AsyncStatus status) {
  switch (status) {
    case api::AsyncStatus::Started:
      return "Started";
    case api::AsyncStatus::Completed:
      return "Completed";
    case api::AsyncStatus::Canceled:
      return "Canceled";
    case api::AsyncStatus::Error:
      return "Error";
  }
  return "?";
}

std::string Hex(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
  return text;
}

int Pending(const std::string& target, const std::string& marker) {
  PrintOnce(target, marker);
  // An operation of the library that waits for the parent's word: unfinished
  // at the fork, and only a thread of the parent could end it.
  std::promise<void> gate;
  const std::shared_future<void> opened = gate.get_future().share();
  const api::IAsyncAction pending = api::detail::StartOnPool([opened] { opened.wait(); });
  std::fflush(stdout);
  const auto forkedAt = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    test_support::inForkedChild = true;
    ::alarm(kAlarmSeconds);
    const auto end = Clock::now() + kPollLimit;
    api::AsyncStatus status = pending.Status();
    while (status == api::AsyncStatus::Started && Clock::now() < end) status = pending.Status();
    Say(std::string("child status ") + StatusName(status) + " code 0x" + Hex(pending.ErrorCode()) +
        " after " + std::to_string(MsSince(forkedAt)) + " ms");
    Refused("get", [&] { pending.get(); });
    return 0;
  }
  const bool reaped = Reaped(child);
  gate.set_value();
  pending.get();
  Say(std::string("parent status ") + StatusName(pending.Status()));
  return reaped ? 0 : 1;
}

using StatusQuery = api::IAsyncOperation<std::shared_ptr<const prn::PrinterStatusInfo>>;

long long NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// One child forked while `underWay` holds: it lets go of what it inherited
// and calls exit(0). How long after that call it ended (ms), or -1 when the
// operation may have ended before the fork (or the child failed).
template <class UnderWay, class LetGo>
double ChildEndAfterExit(const UnderWay& underWay, const LetGo& letGo) {
  int clock[2];
  if (::pipe(clock) != 0) throw std::runtime_error("no pipe");
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    test_support::inForkedChild = true;
    ::alarm(kAlarmSeconds);
    ::close(clock[0]);
    letGo();
    const long long at = NowUs();
    if (::write(clock[1], &at, sizeof at) != static_cast<ssize_t>(sizeof at)) std::_Exit(1);
    std::exit(0);
  }
  // Still under way after the fork: it was under way at it.
  const bool atTheFork = underWay();
  ::close(clock[1]);
  long long exitAt = 0;
  const bool told = ::read(clock[0], &exitAt, sizeof exitAt) == static_cast<ssize_t>(sizeof exitAt);
  const bool reaped = Reaped(child);
  const long long endedAt = NowUs();
  ::close(clock[0]);
  return atTheFork && told && reaped ? static_cast<double>(endedAt - exitAt) / 1000.0 : -1;
}

int Leave(const std::string& target, const std::string& operation) {
  // Long enough to be under way at each fork whatever the load; the parent
  // waits it out before it returns.
  constexpr int32_t kConnectLimitMs = 5000;
  // Children forked one after another, each while the operation is under
  // way: a loaded machine may slow one child's end, not every one.
  constexpr int kRounds = 3;
  auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
  api::IAsyncAction connecting;
  StatusQuery asking;
  if (operation == "connect") {
    connecting = printer->ConnectAsync(api::String(target), kConnectLimitMs);
  } else {
    printer->ConnectAsync(api::String(target), 10000).get();
    Say("connected");
    std::string line;
    if (!std::getline(std::cin, line)) throw std::runtime_error("no word on stdin");
    asking = printer->GetStatusAsync();
  }
  const auto underWay = [&] {
    return (connecting ? connecting.Status() : asking.Status()) == api::AsyncStatus::Started;
  };
  int told = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double ms = ChildEndAfterExit(underWay, [&] {
      connecting = api::IAsyncAction();
      asking = StatusQuery();
      printer.reset();
    });
    if (ms < 0) break;  // nor would a later round be under way
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", ms);
    Say(std::string("child ended ") + text + " ms after its exit(0)");
    ++told;
  }
  if (told == 0) Say("not forked: the operation had ended");
  // The parent's own operation ends as it would have, whatever it gives.
  try {
    if (connecting) connecting.get();
    if (asking) asking.get();
  } catch (const api::RuntimeException&) {
  }
  return told > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string shape = argc >= 2 ? argv[1] : "";
  const bool workers = shape == "workers";
  const bool leave = shape == "leave" && argc == 4 &&
                     (std::strcmp(argv[3], "connect") == 0 || std::strcmp(argv[3], "status") == 0);
  if ((workers ? argc < 4 : argc != 4) ||
      (!workers && !leave && shape != "child" && shape != "daemon" && shape != "after" &&
       shape != "pending")) {
    std::fprintf(stderr,
                 "usage: %s child|daemon|after|pending TARGET MARKER\n"
                 "       %s leave TARGET connect|status\n"
                 "       %s workers MARKER TARGET...\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const pid_t started = ::getpid();
  const std::string target = argv[2];
  const std::string marker = argv[3];
  const std::vector<std::string> targets(argv + 3, argv + argc);
  int result = 1;
  try {
    if (shape == "child") result = ForkFirst(target, marker);
    if (shape == "daemon") result = Daemon(target, marker);
    if (workers) result = Workers(argv[2], targets);
    if (shape == "after") result = After(target, marker);
    if (shape == "pending") result = Pending(target, marker);
    if (leave) result = Leave(target, marker);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    result = 1;
  }
  if (::getpid() == started) Say(result == 0 ? "done" : "failed");
  return result;
}
