#pragma once
// A program a test runs as a process of its own: its stdin and stdout are
// pipes to the test, what it prints is kept, and it never outlives this
// object (killed and reaped here at the latest). Every read and wait takes a
// deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

// The test's own environment for a child whose exit is timed.
// ThreadSanitizer sleeps a second at every exit of its own (a forked child's
// too), which is not the library's time; it sleeps so that threads about to
// be joined are joined before it counts the unjoined ones. Without the sleep
// that count races the library's exit on purpose: the exit waits for a close
// after the jobs only a short margin (a printer switched off may keep it
// longer), so a thread that close just stopped can end a moment before the
// process does, unjoined. That is no leak of a process that ends, so the
// count is off too.
inline std::vector<std::string> EnvironmentForATimedExit() {
  constexpr const char* kOptions = "atexit_sleep_ms=0:report_thread_leaks=0";
  std::vector<std::string> entries;
  bool tsanOptions = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
    if (entries.back().rfind("TSAN_OPTIONS=", 0) == 0) {
      entries.back() += std::string(":") + kOptions;
      tsanOptions = true;
    }
  }
  if (!tsanOptions) entries.emplace_back(std::string("TSAN_OPTIONS=") + kOptions);
  return entries;
}

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts argv[0] with the rest as its arguments, in `environment`
  // ("NAME=value" entries) or else the test's own. running() tells whether
  // it started.
  explicit ChildProcess(std::vector<std::string> argv,
                        const std::vector<std::string>* environment = nullptr) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    std::vector<std::string> entries;
    std::vector<char*> envp;
    if (environment != nullptr) {
      entries = *environment;
      for (auto& entry : entries) envp.push_back(entry.data());
      envp.push_back(nullptr);
    }
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(),
                      environment != nullptr ? envp.data() : environ) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseInput();
    CloseOutput();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Started and not reaped yet.
  bool running() const { return pid_ > 0; }
  // All it printed so far.
  const std::string& output() const { return output_; }
  // Whether its output may still bring more (not ended, not closed here).
  bool outputOpen() const { return stdout_ >= 0 && !ended_; }

  // Writes text to its stdin; false when not all of it went.
  bool Write(std::string_view text) {
    return stdin_ >= 0 &&
           ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void CloseOutput() {
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
  }
  bool Signal(int signal) { return pid_ > 0 && ::kill(pid_, signal) == 0; }

  // Reads what comes before the deadline; false when nothing came (the
  // deadline passed or its output ended).
  bool ReadSome(Clock::time_point deadline) {
    if (!outputOpen()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{stdout_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // Reads until done() holds; done()'s last answer once the deadline passed
  // or its output ended.
  template <class Done>
  bool ReadUntil(Done&& done, Clock::time_point deadline) {
    while (!done()) {
      if (!ReadSome(deadline)) return done();
    }
    return true;
  }

  // Waits for its exit however long it takes: the status waitpid gives, -1
  // when it is not running.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = 0;
    return status;
  }
  // Waits for its exit up to the deadline, reading its output meanwhile so
  // that it never blocks on a full pipe: the status waitpid gives, -1 at the
  // deadline or when it is not running.
  int WaitUntil(Clock::time_point deadline) {
    using namespace std::chrono_literals;
    if (pid_ <= 0) return -1;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return status;
      }
      if (Clock::now() >= deadline) return -1;
      // Once its output ends, its exit is near.
      if (outputOpen()) {
        ReadSome(std::min(deadline, Clock::now() + 50ms));
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
  bool ended_ = false;
  std::string output_;
};

// How often `part` stands in what a child printed.
inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The rest of the line after `head` in what a child printed; "" when there
// is none.
inline std::string LineAfter(const std::string& text, const std::string& head) {
  const size_t at = text.find(head);
  if (at == std::string::npos) return "";
  const size_t from = at + head.size();
  return text.substr(from, text.find('\n', from) - from);
}

}  // namespace test_support
