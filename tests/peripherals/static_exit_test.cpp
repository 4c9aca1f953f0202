// A statically linked till that names its peer by a host name returns from
// main while a thread of the library still reaches that name: a job's
// reopen for the printer that comes back, the let-go of a global Keyboard's
// device service. There the exit's wait runs after the library's own statics
// have ended, so whatever such a thread reads (the address cache's rows, each
// keyed by the host name) must still live: the till ends cleanly (in the
// sanitizer build a read of freed memory ends it with a report), and the
// receipt is printed once, the "disconnect" read.
//
// Each till runs in a mount namespace of its own whose /etc/hosts names the
// test's emulator (a loopback address); the machine's file is never touched.
// The names are longer than a string keeps inline, so the cache holds them
// on the heap, where a freed one is seen.
//
// Addresses (io_test::address): 47873-47874 (127.0.187.1-2).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../io/io_test_support.h"
#include "../service/service_emulator_support.h"
#include "../support/child_process.h"

namespace static_exit_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPrinterAt = 187 * 256 + 1;
constexpr int kServiceAt = 187 * 256 + 2;
constexpr char kPrinterName[] = "front-counter-printer.shop.example";
constexpr char kServiceName[] = "till-service-host.shop.example";

// A hosts file of the test's own: localhost and the given {address, name}
// entries. Removed with the object.
class HostsFile {
 public:
  explicit HostsFile(const std::vector<std::pair<std::string, std::string>>& entries) {
    char path[] = "/tmp/tilo2-hosts-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    std::string text = "127.0.0.1 localhost\n";
    for (const auto& [address, name] : entries) text += address + " " + name + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    path_ = path;
    if (!written) path_.clear();
  }
  ~HostsFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  HostsFile(const HostsFile&) = delete;
  HostsFile& operator=(const HostsFile&) = delete;

  // Empty when it could not be written.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The command line that runs `command` in a mount namespace of its own, with
// `hosts` in place of /etc/hosts there.
std::vector<std::string> WithHosts(const HostsFile& hosts, std::vector<std::string> command) {
  std::vector<std::string> argv{"/usr/bin/unshare",
                                "--mount",
                                "--propagation",
                                "private",
                                "/bin/sh",
                                "-c",
                                R"(mount --bind "$0" /etc/hosts && exec "$@")",
                                hosts.path()};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// Whether this process may make such a namespace (root may, as in CI).
bool PrivateHostsPossible() {
  test_support::ChildProcess probe({"/usr/bin/unshare", "--mount", "/bin/true"});
  if (!probe.running()) return false;
  const int status = probe.WaitUntil(Clock::now() + 30s);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How a till ended, for a failure's message.
std::string Ending(int status) {
  if (status == -1) return "did not end";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

class StaticTillByHostName : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateHostsPossible()) {
      GTEST_SKIP() << "a mount namespace of the test's own (root) is needed to name the "
                      "emulator by a host name";
    }
  }

  // Waits until the till said `line`.
  static bool Said(test_support::ChildProcess& till, const std::string& line,
                   Clock::time_point deadline) {
    return till.ReadUntil([&] { return till.output().find(line + "\n") != std::string::npos; },
                          deadline);
  }

  const std::vector<std::string> environment_ = test_support::EnvironmentForATimedExit();
};

// The till (exit_sender.cpp) connects its Printer by name; the printer goes
// away, the receipt is handed over and main returns; the printer is back 1 s
// later, within the job's 8 s. The job's reopen looks the name up in the
// cache while the process ends, and the receipt prints once.
TEST_F(StaticTillByHostName, TheLastReceiptPrintsOnceAsTheProcessEnds) {
  constexpr char kMarker[] = "RECEIPT-BY-NAME";
  auto printer = io_test::startEmulator(kPrinterAt);
  ASSERT_NE(printer, nullptr);
  const HostsFile hosts({{io_test::address(kPrinterAt), kPrinterName}});
  ASSERT_FALSE(hosts.path().empty());
  test_support::ChildProcess till(
      WithHosts(hosts, {TILO2_EXIT_SENDER_STATIC, "printer", "local",
                        std::string("TCP:") + kPrinterName, "8000", kMarker}),
      &environment_);
  ASSERT_TRUE(till.running());
  const auto deadline = Clock::now() + 60s;
  ASSERT_TRUE(Said(till, "connected", deadline)) << till.output();
  ASSERT_TRUE(printer->powerOff());
  ASSERT_TRUE(till.Write("go\n"));
  ASSERT_TRUE(Said(till, "sent", deadline)) << till.output();
  std::this_thread::sleep_for(1s);  // the printer's time away, as the case has it
  ASSERT_TRUE(printer->powerOn());
  const int status = till.WaitUntil(deadline);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << Ending(status) << "; said: " << till.output();
  EXPECT_TRUE(io_test::Eventually(
      [&] { return io_test::Count(io_test::PrinterBytes(*printer), kMarker) > 0; }, 10s));
  EXPECT_EQ(io_test::Count(io_test::PrinterBytes(*printer), kMarker), 1u);
  printer->stop();
}

// The till (global_keyboard_app.cpp) connects its global Keyboard on the
// service named by the host name and returns from main: the Keyboard ends
// after the library's statics, and its let-go's disconnect updates the
// name's cache row on the channel's thread. The service reads the
// "disconnect".
TEST_F(StaticTillByHostName, AGlobalKeyboardLetsGoAsTheProcessEnds) {
  service_emulator::Options options;
  options.demo = true;
  auto service = service_test::startServiceEmulator(kServiceAt, options);
  ASSERT_NE(service, nullptr);
  const HostsFile hosts({{io_test::address(kServiceAt), kServiceName}});
  ASSERT_FALSE(hosts.path().empty());
  test_support::ChildProcess till(WithHosts(hosts, {TILO2_GLOBAL_KEYBOARD_APP, kServiceName}),
                                  &environment_);
  ASSERT_TRUE(till.running());
  const auto deadline = Clock::now() + 60s;
  ASSERT_TRUE(Said(till, "ready", deadline)) << till.output();
  till.CloseInput();
  const int status = till.WaitUntil(deadline);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << Ending(status) << "; said: " << till.output();
  EXPECT_TRUE(service->waitForReceived("disconnect", 1, 10s));
}

}  // namespace
}  // namespace static_exit_test
