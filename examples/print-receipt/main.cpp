// Prints a receipt through the public Printer class: connect to a network
// printer, build the receipt (styled text, a logo image, an EAN-13 barcode, a
// QR code, a cut), send it, and wait for the job's result as the Received
// event. Prints the result and exits non-zero on any failure.
//
//     print-receipt                 # prints to 127.0.0.250 (tools/run-example.sh
//                                   # starts the bundled printer emulator there)
//     print-receipt 127.0.0.9       # or to a printer (or emulator) elsewhere
//     print-receipt 9               # the same as 127.0.0.9
#include <orvik/tilo2/callback_code.h>
#include <orvik/tilo2/exceptions.h>
#include <orvik/tilo2/log.h>
#include <orvik/tilo2/printer/printer.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "../common/usage.h"
#include "receipt.h"

namespace {

namespace tilo = Orvik::Tilo::Tilo2;
namespace prn = Orvik::Tilo::Tilo2::Printer;

// Connects a printer object to a TCP address, has receipt::Build fill it with the receipt, sends
// it, and then blocks until the first Received event arrives or the deadline passes. The event
// handler runs on a library thread and passes its arguments to the calling thread through a Result
// record guarded by a mutex and condition variable. The handler is registered before connecting,
// so a result that comes quickly is not missed. After the wait the handler is removed and the
// printer disconnected, and only then is the outcome judged. main turns the command line into an
// address and turns any caught exception into exit code 1.
constexpr const char* kDefaultAddress = "127.0.0.250";
// When this passes with no event, args stays null and Run returns 1, but only after unregistering
// and disconnecting.
constexpr auto kResultDeadline = std::chrono::seconds(30);

// Member names from the enumerations' own lists.
#define NAME_CASE(name, value, coreValue) \
  case value:                             \
    return #name;
#define NO_ROW(value, coreValue)
// Each list macro calls NAME_CASE once per member, so the switch gets one case per listed value;
// NO_ROW drops the list's other kind of row, and any value missing from the list prints as "?".
#define NAME_OF(Type, LIST)            \
  const char* NameOf(Type v) {         \
    switch (static_cast<int32_t>(v)) { \
      LIST(NAME_CASE, NO_ROW)          \
      default:                         \
        return "?";                    \
    }                                  \
  }
NAME_OF(tilo::CallbackCode, TILO2_CALLBACK_CODE_LIST)
NAME_OF(prn::Connection, TILO2_PRINTER_CONNECTION_LIST)
NAME_OF(prn::Online, TILO2_PRINTER_ONLINE_LIST)
NAME_OF(prn::CoverOpen, TILO2_PRINTER_COVER_OPEN_LIST)
NAME_OF(prn::Paper, TILO2_PRINTER_PAPER_LIST)
NAME_OF(prn::PanelSwitch, TILO2_PRINTER_PANEL_SWITCH_LIST)
NAME_OF(prn::PaperFeed, TILO2_PRINTER_PAPER_FEED_LIST)
NAME_OF(prn::WaitOnline, TILO2_PRINTER_WAIT_ONLINE_LIST)
NAME_OF(prn::DrawerStatus, TILO2_PRINTER_DRAWER_STATUS_LIST)
NAME_OF(prn::PrinterErrorStatus, TILO2_PRINTER_ERROR_STATUS_LIST)
NAME_OF(prn::AutoRecoverError, TILO2_PRINTER_AUTO_RECOVER_ERROR_LIST)
NAME_OF(prn::Buzzer, TILO2_PRINTER_BUZZER_LIST)
NAME_OF(prn::Adapter, TILO2_PRINTER_ADAPTER_LIST)
NAME_OF(prn::BatteryLevel, TILO2_PRINTER_BATTERY_LEVEL_LIST)
#undef NAME_OF
#undef NO_ROW
#undef NAME_CASE

// The Received event arrives on one of the library's threads.
struct Result {
  std::mutex mutex;
  std::condition_variable arrived;
  // Null until the first event; the wait's predicate tests exactly this.
  std::shared_ptr<const prn::ReceivedEventArgs> args;
};

void PrintResult(const prn::ReceivedEventArgs& args) {
  std::printf("Received: Code %s, PrintJobId \"%s\"\n", NameOf(args.Code()),
              args.PrintJobId().utf8().c_str());
  const auto& s = args.Status();
  // Without a status, only the code and job id are printed.
  if (!s) {
    std::printf("  no status\n");
    return;
  }
  std::printf("  Connection %s, Online %s, CoverOpen %s, Paper %s, PanelSwitch %s,\n",
              NameOf(s->Connection()), NameOf(s->Online()), NameOf(s->CoverOpen()),
              NameOf(s->Paper()), NameOf(s->PanelSwitch()));
  std::printf("  PaperFeed %s, WaitOnline %s, Drawer %s, ErrorStatus %s, AutoRecoverError %s,\n",
              NameOf(s->PaperFeed()), NameOf(s->WaitOnline()), NameOf(s->Drawer()),
              NameOf(s->ErrorStatus()), NameOf(s->AutoRecoverError()));
  std::printf("  Buzzer %s, Adapter %s, BatteryLevel %s\n", NameOf(s->Buzzer()),
              NameOf(s->Adapter()), NameOf(s->BatteryLevel()));
}

// "9" is short for "127.0.0.9"; anything else is taken as the address.
std::string AddressFrom(const char* arg) {
  const std::string text = arg;
  if (!text.empty() && text.size() <= 3 &&
      text.find_first_not_of("0123456789") == std::string::npos)
    return "127.0.0." + text;
  return text;
}

int Run(const std::string& address) {
  const std::string target = "TCP:" + address;
  auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
  Result result;
  // The token is kept so that the same handler can be removed at the end of Run.
  const tilo::EventToken token =
      printer->Received([&result](const std::shared_ptr<prn::Printer>&,
                                  const std::shared_ptr<const prn::ReceivedEventArgs>& args) {
        // The handler captures result by reference, so it must be gone before Run returns and
        // result is destroyed.
        std::lock_guard lock(result.mutex);
        // Only the first event is kept; later ones still notify but never replace it.
        if (!result.args) result.args = args;
        result.arrived.notify_all();
      });

  std::printf("connecting to %s\n", target.c_str());
  // get() blocks until the connection finishes and rethrows its failure, which reaches the catch
  // blocks in main.
  printer->ConnectAsync(target.c_str(), -2).get();
  receipt::Build(*printer);
  printer->SendDataAsync(-2).get();
  std::printf("sent the receipt; waiting for the print result\n");

  std::shared_ptr<const prn::ReceivedEventArgs> args;
  {
    std::unique_lock lock(result.mutex);
    // The predicate covers both spurious wakeups and an event that arrived before the wait began.
    result.arrived.wait_for(lock, kResultDeadline, [&] { return result.args != nullptr; });
    args = result.args;
  }
  // Passing the token back removes the handler, so no later event touches result.
  printer->Received(token);
  printer->DisconnectAsync().get();
  std::printf("disconnected\n");
  if (!args) {
    std::fprintf(stderr, "print-receipt: no print result within %lld s\n",
                 static_cast<long long>(kResultDeadline.count()));
    return 1;
  }
  PrintResult(*args);
  // A result that arrived but is not Success is still printed and exits with 1.
  return args->Code() == tilo::CallbackCode::Success ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: print-receipt [address | N for 127.0.0.N]\n"
      "  address     the network printer (default 127.0.0.250, where\n"
      "              tools/run-example.sh starts the printer emulator)\n"
      "  -h, --help  this text\n";
  // A non-negative answer is returned as the exit code; a negative one lets the run go on.
  if (const int answered = example_usage::AnswerOptions(argc, argv, "print-receipt", kUsage);
      answered >= 0)
    return answered;
  // More than one argument prints the usage to stderr and exits with 2.
  if (argc > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string address = AddressFrom(argc == 2 ? argv[1] : kDefaultAddress);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in order with stderr when piped
  std::printf("Tilo2 SDK %s\n", tilo::Log::GetSdkVersion().utf8().c_str());
  try {
    return Run(address);
  } catch (const tilo::RuntimeException& e) {
    // The cast makes a negative HRESULT print as eight unsigned hex digits.
    std::fprintf(stderr, "print-receipt: failed with %08X (%s)\n",
                 static_cast<uint32_t>(e.HResult()), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "print-receipt: failed: %s\n", e.what());
  }
  // Reached only after one of the exceptions above was caught.
  return 1;
}
