// A till's last job before it quits: connects a Printer, HybridPrinter or
// LineDisplay directly to the target, says "connected", waits for a line on
// stdin, sends one job holding the marker text, says "sent" and returns from
// main at once (with "disconnect": after DisconnectAsync().get(), whatever it
// answers). The object is main's own ("local"), a global ("global") that
// ends among the process's statics, or main's own kept by its Received
// handler, which holds the object's own reference ("capture": the object
// never ends; the handler says "received CODE").
// With "fork" the till lets go of the object after the send and forks; the
// child returns from main (exit 0) at once, and the till says "child exited
// after MS ms" (or "child failed") before it returns itself.
// With "await" the till waits for the job's Received (the timeout and 15 s
// at most) and says "result CODE MS" (ms since the send's call) before it
// returns. With "insertion" (hybrid only) the job is a WaitInsertionAsync
// for a slip instead of a send, with "micr" a ReadMicrDataAsync, with
// "cleaning" a CleanMicrReaderAsync. With "sheet" the till waits (15 s at
// most) until StatusChanged says the insertion wait is over after it began
// (the sheet is in; "waiting" when it begins) and says "sheet in" before it
// returns; with "waiting" it only waits (15 s at most) until the wait has
// begun, so that main returns with the printer waiting for the sheet. With
// "monitor" the
// status monitor runs from the connect on, once a second, as a till runs it.
// Last of all, right before main returns, it says "returning MS" (the
// monotonic clock's ms, the clock of std::chrono::steady_clock).
//
//   exit_sender printer|hybrid|display local|global|capture TARGET TIMEOUT MARKER
//               [disconnect|fork|await|insertion|micr|cleaning|sheet|waiting|monitor]...
//
// Exit 0, 1 with the error on stderr, 2 for a usage error.

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "../../support/forked_child.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/line_display.h"
#include "orvik/tilo2/printer/hybrid_printer.h"
#include "orvik/tilo2/printer/printer.h"

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;
namespace dsp = ::Orvik::Tilo::Tilo2::LineDisplay;
using Clock = std::chrono::steady_clock;

std::shared_ptr<prn::Printer> globalPrinter;
std::shared_ptr<prn::HybridPrinter> globalHybrid;
std::shared_ptr<dsp::LineDisplay> globalDisplay;

void Say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

bool AwaitGo() {
  char line[16];
  return std::fgets(line, sizeof line, stdin) != nullptr;
}

// What the till does besides its send.
struct Options {
  bool disconnect = false;  // DisconnectAsync().get() after the send
  bool fork = false;        // lets go after the send and forks
  bool await = false;       // waits for the job's Received before it returns
  bool insertion = false;   // the job is a WaitInsertionAsync
  bool micr = false;        // the job is a ReadMicrDataAsync
  bool cleaning = false;    // the job is a CleanMicrReaderAsync
  bool sheet = false;       // waits for the sheet to be in before it returns
  bool waiting = false;     // waits for the printer's wait for the sheet to begin
  bool monitor = false;     // the status monitor runs, once a second
};

// The first Received of the job, for "await": its code, once it came.
struct Result {
  std::mutex lock;
  std::condition_variable came;
  std::optional<int> code;
  Clock::time_point at{};

  void Take(int value) {
    {
      std::lock_guard guard(lock);
      if (code) return;
      code = value;
      at = Clock::now();
    }
    came.notify_all();
  }
};

// For "sheet": whether StatusChanged said the insertion wait is over after
// it had begun (the sheet is in). Says "waiting" when it begins, so that the
// person at the printer inserts the sheet once the till has heard of the wait.
struct SheetIn {
  std::mutex lock;
  std::condition_variable came;
  bool waiting = false;
  bool in = false;

  // The handler holds the record: a global printer outlives main's locals.
  static void Watch(prn::HybridPrinter& printer, const std::shared_ptr<SheetIn>& sheet) {
    printer.StatusChanged([sheet](const auto&, const auto& args) {
      const prn::EventType type = args->EventType();
      if (type == prn::EventType::InsertionWaitMicr) Say("waiting");
      {
        std::lock_guard guard(sheet->lock);
        if (type == prn::EventType::InsertionWaitMicr) sheet->waiting = true;
        if (type == prn::EventType::InsertionWaitNone && sheet->waiting) sheet->in = true;
      }
      sheet->came.notify_all();
    });
  }
  bool Await() {
    std::unique_lock guard(lock);
    return came.wait_for(guard, std::chrono::seconds(15), [&] { return in; });
  }
  bool AwaitWaiting() {
    std::unique_lock guard(lock);
    return came.wait_for(guard, std::chrono::seconds(15), [&] { return waiting; });
  }
};

// Forks; the child returns from main at once (its exit is the process's
// normal end), the till waits for it and says how long its exit took.
int ForkAndWait() {
  const auto forkedAt = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    test_support::inForkedChild = true;
    return -1;  // the child: main returns 0
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    Say("child failed");
    return 1;
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - forkedAt).count();
  std::printf("child exited after %lld ms\n", static_cast<long long>(ms));
  std::fflush(stdout);
  return 0;
}

// The Received handler of "capture": it holds the object's own reference, so
// the object never ends.
template <class Device>
void Capture(const std::shared_ptr<Device>& device) {
  device->Received([device](const auto&, const auto& args) {
    std::printf("received %d\n", static_cast<int>(args->Code()));
    std::fflush(stdout);
  });
}

// The Received handler of "await"; the result outlives every call of it.
template <class Device>
void Await(Device& device, const std::shared_ptr<Result>& result) {
  device.Received(
      [result](const auto&, const auto& args) { result->Take(static_cast<int>(args->Code())); });
}

template <class Device>
void StartMonitor(Device& device) {
  device.Interval(1000);
  device.StartMonitor();
}

// Connects, waits for the go, sends, and then does what the options say.
// `device` is main's last reference unless the object is a global.
template <class Device, class Send>
int Run(std::shared_ptr<Device> device, const std::string& target, int timeout,
        const Options& options, const Send& send) {
  auto result = std::make_shared<Result>();
  if (options.await) Await(*device, result);
  device->ConnectAsync(api::String(target), 10000).get();
  if constexpr (!std::is_same_v<Device, dsp::LineDisplay>) {
    if (options.monitor) StartMonitor(*device);
  }
  Say("connected");
  if (!AwaitGo()) return 1;
  const auto sentAt = Clock::now();
  send(*device);
  Say("sent");
  if (options.await) {
    std::unique_lock guard(result->lock);
    if (!result->came.wait_for(guard, std::chrono::milliseconds(timeout) + std::chrono::seconds(15),
                               [&] { return result->code.has_value(); })) {
      Say("no result");
    } else {
      std::printf(
          "result %d %lld\n", *result->code,
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(result->at - sentAt).count()));
      std::fflush(stdout);
    }
  }
  if (options.disconnect) {
    try {
      device->DisconnectAsync().get();
      Say("disconnect: ok");
    } catch (const api::RuntimeException& e) {
      std::printf("disconnect: %s\n", e.what());
      std::fflush(stdout);
    }
  }
  if (options.fork) {
    device.reset();  // let go: its teardown drains the job
    const int forked = ForkAndWait();
    return forked < 0 ? 0 : forked;
  }
  return 0;
}

// Says when main returns, on the clock the test reads as steady_clock.
int Returning(int code) {
  if (test_support::inForkedChild) return code;  // the till's own return is timed
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("returning %lld\n",
              static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  std::fflush(stdout);
  return code;
}

int Main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s printer|hybrid|display local|global|capture TARGET TIMEOUT MARKER "
                 "[disconnect|fork|await|insertion|micr|cleaning|sheet|waiting|monitor]...\n",
                 argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const bool global = std::strcmp(argv[2], "global") == 0;
  const bool capture = std::strcmp(argv[2], "capture") == 0;
  const std::string target = argv[3];
  const int timeout = std::atoi(argv[4]);
  const std::string marker = argv[5];
  Options options;
  for (int i = 6; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "disconnect") {
      options.disconnect = true;
    } else if (option == "fork") {
      options.fork = true;
    } else if (option == "await") {
      options.await = true;
    } else if (option == "insertion") {
      options.insertion = true;
    } else if (option == "micr") {
      options.micr = true;
    } else if (option == "cleaning") {
      options.cleaning = true;
    } else if (option == "sheet") {
      options.sheet = true;
    } else if (option == "waiting") {
      options.waiting = true;
    } else if (option == "monitor") {
      options.monitor = true;
    } else {
      std::fprintf(stderr, "%s: no such option %s\n", argv[0], option.c_str());
      return 2;
    }
  }
  try {
    if (kind == "printer") {
      auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
      if (global) globalPrinter = printer;
      if (capture) Capture(printer);
      return Run(std::move(printer), target, timeout, options, [&](prn::Printer& p) {
        p.AddText(api::String(marker + "\n"));
        p.AddCut(prn::Cut::Feed);
        p.SendDataAsync(timeout).get();
      });
    }
    if (kind == "hybrid") {
      auto printer = prn::HybridPrinter::Create(prn::ModelLang::Ank);
      if (global) globalHybrid = printer;
      if (capture) Capture(printer);
      auto sheet = std::make_shared<SheetIn>();
      if (options.sheet || options.waiting) SheetIn::Watch(*printer, sheet);
      return Run(std::move(printer), target, timeout, options, [&](prn::HybridPrinter& p) {
        if (options.insertion) {
          p.SelectPaperTypeAsync(prn::PaperType::Slip).get();
          p.WaitInsertionAsync(timeout).get();
          return;
        }
        if (options.micr || options.cleaning) {
          if (options.micr) {
            p.ReadMicrDataAsync(prn::MicrFont::E13B, timeout).get();
          } else {
            p.CleanMicrReaderAsync(timeout).get();
          }
          if (options.sheet) Say(sheet->Await() ? "sheet in" : "no sheet");
          if (options.waiting && !sheet->AwaitWaiting()) Say("no wait");
          return;
        }
        p.AddText(api::String(marker + "\n"));
        p.SendDataAsync(timeout).get();
      });
    }
    if (kind == "display") {
      auto display = dsp::LineDisplay::Create(dsp::Series::CD_A2);
      if (global) globalDisplay = display;
      if (capture) Capture(display);
      return Run(std::move(display), target, timeout, options, [&](dsp::LineDisplay& d) {
        d.AddText(api::String(marker));
        d.SendDataAsync().get();
      });
    }
  } catch (const api::RuntimeException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "%s: no such class %s\n", argv[0], kind.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return Returning(Main(argc, argv)); }
