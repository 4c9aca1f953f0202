#pragma once
// One run of the till program (till_app.cpp, TILO2_TILL_APP) as a process of
// its own, for the tests that quit and restart a till: its stdin ends its
// wait, its stdout is read line by line.
//
// Addresses: none of its own; each test passes the address it took.

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/child_process.h"

namespace till_process {

class Till {
 public:
  using Clock = std::chrono::steady_clock;

  // The till on the service at `address`, quitting as `mode` says, its
  // connects retried while a device is in use until connectMs; `extra`
  // arguments follow (till_app.cpp).
  Till(const std::string& address, const char* mode, int connectMs,
       std::vector<std::string> extra = {})
      : child_(Arguments(address, mode, connectMs, std::move(extra)), &environment_) {}

  bool running() const { return child_.running(); }
  const std::string& printed() const { return child_.output(); }

  // Reads until a line starts with `prefix` (the line, or "" at the limit or
  // the end of the output).
  std::string lineStarting(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const std::string& printed = child_.output();
      for (size_t end; (end = printed.find('\n', read_)) != std::string::npos;) {
        const size_t at = read_;
        read_ = end + 1;
        if (printed.compare(at, prefix.size(), prefix) == 0) return printed.substr(at, end - at);
      }
      if (!child_.ReadSome(deadline)) return "";
    }
  }

  // Ends its stdin (it quits then) and reads until its output ends, the
  // first step of its end: true then, false at the limit. Its end is timed
  // from there.
  bool quitUntilItsOutputEnds(std::chrono::milliseconds limit) {
    child_.CloseInput();
    const auto deadline = Clock::now() + limit;
    while (child_.ReadSome(deadline)) {
    }
    if (child_.outputOpen()) return false;
    endedAt_ = Clock::now();
    return true;
  }

  // Ends its stdin and waits for its exit: the exit code, or -1 at the limit.
  int quit(std::chrono::milliseconds limit) {
    child_.CloseInput();
    const int status = child_.WaitUntil(Clock::now() + limit);
    if (endedAt_ == Clock::time_point{}) endedAt_ = Clock::now();
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // When its end was seen.
  Clock::time_point endedAt() const { return endedAt_; }

  // How long its end took after main returned (its "returning" tick), once
  // its end was seen; -1 s without that line.
  Clock::duration exitAfterMain() const {
    using namespace std::chrono_literals;
    const std::string& said = child_.output();
    const size_t at = said.find("returning ");
    if (at == std::string::npos) return -1s;
    return endedAt_ -
           Clock::time_point(std::chrono::milliseconds(std::atoll(said.c_str() + at + 10)));
  }

 private:
  static std::vector<std::string> Arguments(const std::string& address, const char* mode,
                                            int connectMs, std::vector<std::string> extra) {
    std::vector<std::string> arguments{TILO2_TILL_APP, address, mode, std::to_string(connectMs)};
    for (auto& argument : extra) arguments.push_back(std::move(argument));
    return arguments;
  }

  const std::vector<std::string> environment_ = test_support::EnvironmentForATimedExit();
  test_support::ChildProcess child_;
  size_t read_ = 0;  // the output up to here has been looked at
  Clock::time_point endedAt_{};
};

}  // namespace till_process
