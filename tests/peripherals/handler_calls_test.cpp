// What a handler may call, across the classes: a scan handler starts a print
// and a display job (direct and through the device service), and their
// results come as usual; a handler that waits for an operation its own thread
// would have to serve is refused at once with ErrIllegalState, on every
// class, while the operation it waited for goes on and ends as usual.
//
// Addresses (io_test::address): 11009-11019 (127.0.43.1-11).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../support/time_margin.h"
#include "input_test_support.h"
#include "orvik/tilo2/barcode_scanner.h"
#include "orvik/tilo2/commbox.h"
#include "orvik/tilo2/keyboard.h"
#include "orvik/tilo2/line_display.h"
#include "orvik/tilo2/printer/printer.h"
#include "orvik/tilo2/simple_serial.h"
#include "service/test_hooks.h"

namespace input_test {
namespace handler_calls_test {
namespace {

namespace bcs = ::Orvik::Tilo::Tilo2::BarcodeScanner;
namespace cb = ::Orvik::Tilo::Tilo2::CommBox;
namespace dsp = ::Orvik::Tilo::Tilo2::LineDisplay;
namespace kbd = ::Orvik::Tilo::Tilo2::Keyboard;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;
namespace ser = ::Orvik::Tilo::Tilo2::SimpleSerial;
using Clock = std::chrono::steady_clock;

constexpr int kBase = 43 * 256;  // 127.0.43.x

using io_test::DisplayBytes;

// What a handler started, to be looked at from the test's thread once the
// handler has returned.
class Started {
 public:
  void Add(IAsyncAction operation) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(operation));
  }
  std::vector<IAsyncAction> All() {
    std::lock_guard lock(mutex_);
    return operations_;
  }

 private:
  std::mutex mutex_;
  std::vector<IAsyncAction> operations_;
};

// The till's common flow: a scan prints a receipt and shows a line on the
// customer display, started from the scan handler without waiting (the line
// once the receipt is handed over). Both
// jobs are done and their results come as usual, on both roads: the printer
// and display direct (through the printer emulator) and through the device
// service, which also serves the scanner.
TEST(HandlerCalls, AScanHandlerPrintsAReceiptAndShowsALine) {
  struct Road {
    const char* name;
    int service;
    int printer;  // 0: the printer and display behind the service
  };
  const Road roads[] = {
      {"direct", kBase + 1, kBase + 2},
      {"device service", kBase + 3, 0},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    auto service = StartService(road.service);
    ASSERT_NE(service, nullptr);
    service->setDevice("local_display", service_emulator::Device{"type_display", 0, 0, ""});
    std::unique_ptr<printer_emulator::PrinterEmulator> emulator;
    std::string printerTarget = "TCP:" + io_test::address(road.service) + "[local_printer]";
    std::string displayTarget = "TCP:" + io_test::address(road.service) + "[local_display]";
    if (road.printer != 0) {
      emulator = io_test::startEmulator(road.printer);
      ASSERT_NE(emulator, nullptr);
      printerTarget = displayTarget = "TCP:" + io_test::address(road.printer);
    }

    auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
    auto display = dsp::LineDisplay::Create(dsp::Series::CD_A2);
    auto scanner = bcs::BarcodeScanner::Create();
    // Shared with the handlers, which may run until the objects are gone.
    auto printed = std::make_shared<Recorder<CallbackCode>>();
    auto shown = std::make_shared<Recorder<CallbackCode>>();
    printer->Received(
        [printed](const auto&, const std::shared_ptr<const prn::ReceivedEventArgs>& args) {
          printed->Add(args->Code());
        });
    display->Received(
        [shown](const auto&, const std::shared_ptr<const dsp::ReceivedEventArgs>& args) {
          shown->Add(args->Code());
        });
    ASSERT_EQ(ResultOf(printer->ConnectAsync(String(printerTarget), 10000)), 0);
    ASSERT_EQ(ResultOf(display->ConnectAsync(String(displayTarget), 10000)), 0);
    ASSERT_EQ(ResultOf(scanner->ConnectAsync(Target(road.service, "s1"), 10000)), 0);

    auto started = std::make_shared<Started>();
    auto took = std::make_shared<Recorder<std::chrono::milliseconds>>();
    scanner->Scanned([printer, display, started, took](
                         const auto&, const std::shared_ptr<const bcs::ScannedEventArgs>& args) {
      const auto start = Clock::now();
      printer->AddText("receipt " + args->ScanData().utf8() + "\n");
      display->AddText("item " + args->ScanData().utf8());
      // One after the other: the display's job starts once the receipt's
      // send has completed, so the line follows the receipt on either road.
      started->Add(printer->SendDataAsync(-2).then([display](const IAsyncAction& receipt) {
        receipt.get();
        return display->SendDataAsync();
      }));
      took->Add(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    });
    ASSERT_NE(service->sendDeviceEvent(0, "s1", "ondata", "<input>4901234567894</input>"), 0);
    ASSERT_TRUE(took->WaitFor(1));
    EXPECT_LT(took->All()[0], test_support::MarginBefore(2000ms, 10s))
        << "starting waits for nothing, not the receipt's end";

    ASSERT_TRUE(printed->WaitFor(1));
    ASSERT_TRUE(shown->WaitFor(1));
    EXPECT_EQ(printed->All(), std::vector<CallbackCode>{CallbackCode::Success});
    EXPECT_EQ(shown->All(), std::vector<CallbackCode>{CallbackCode::Success});
    for (const IAsyncAction& operation : started->All()) EXPECT_EQ(ResultOf(operation), 0);
    if (emulator) {
      EXPECT_TRUE(Eventually([&] {
        return io_test::Contains(io_test::PrinterBytes(*emulator), "receipt 4901234567894");
      }));
      EXPECT_TRUE(Eventually(
          [&] { return io_test::Contains(DisplayBytes(*emulator), "item 4901234567894"); }));
    } else {
      ASSERT_EQ(service->received("print").size(), 1u);
      EXPECT_NE(service->received("print")[0].raw.find("receipt 4901234567894"), std::string::npos);
      ASSERT_EQ(service->received("display").size(), 1u);
      EXPECT_NE(service->received("display")[0].raw.find("item 4901234567894"), std::string::npos);
    }

    ASSERT_EQ(ResultOf(scanner->DisconnectAsync()), 0);
    ASSERT_EQ(ResultOf(display->DisconnectAsync()), 0);
    ASSERT_EQ(ResultOf(printer->DisconnectAsync()), 0);
    scanner.reset();  // its handler holds the printer and the display
    if (emulator) emulator->stop();
    service->stop();
  }
}

// A handler on a device-service receive thread waits for an operation that
// needs a reply read on that thread (or one the printer's own threads would
// serve): the wait is refused at once with ErrIllegalState rather than stall
// its host until the reply's bound, on every class, for get(), wait() and a
// continuation alike. The operation itself goes on once the handler returns
// and ends as usual. A wait that needs no such thread works there.
TEST(HandlerCalls, AWaitTheHandlersThreadWouldServeIsRefusedAtOnce) {
  const int n = kBase + 10;
  auto service = StartService(n);
  ASSERT_NE(service, nullptr);
  service->setDevice("s2", service_emulator::Device{"type_scanner", 0, 0, ""});
  service->setDevice("local_display", service_emulator::Device{"type_display", 0, 0, ""});
  auto printerEmulator = io_test::startEmulator(kBase + 11);
  ASSERT_NE(printerEmulator, nullptr);
  // The printer's status over HTTP goes to the emulator's own port.
  ::tilo2::core::SetHttpPorts(io_test::address(n).c_str(), service->httpPort(),
                              service->httpsPort());
  const String direct("TCP:" + io_test::address(kBase + 11));
  const String servicePrinter("TCP:" + io_test::address(n) + "[local_printer]");
  const String serviceDisplay("TCP:" + io_test::address(n) + "[local_display]");

  // How a handler waits.
  enum class Wait { Get, Wait, Continuation };
  const auto waitFor = [](const IAsyncAction& operation, Wait how) -> int32_t {
    return HResultOf([&] {
      if (how == Wait::Get) operation.get();
      if (how == Wait::Wait) operation.wait();
      if (how == Wait::Continuation) operation.then([](const IAsyncAction& a) { a.get(); }).get();
    });
  };

  struct Case {
    const char* name;
    // Connects what the case needs; returns the event that runs the handler.
    std::function<std::function<void()>()> setUp;
    int32_t waited;  // what the handler's wait gave
    int32_t ended;   // how the operation ended, looked at later
  };
  std::shared_ptr<kbd::Keyboard> keyboard;
  std::shared_ptr<bcs::BarcodeScanner> scanner;
  std::shared_ptr<ser::SimpleSerial> serial;
  std::shared_ptr<cb::CommBox> box;
  std::shared_ptr<prn::Printer> printer;
  std::shared_ptr<dsp::LineDisplay> display;
  // The handler's operation and what its wait gave, with how long it took.
  struct Seen {
    IAsyncAction operation;
    int32_t waited = -1;
    std::chrono::milliseconds took{0};
  };
  auto seen = std::make_shared<Recorder<Seen>>();
  // Runs in a handler: starts `start()`, waits as told, and records it.
  const auto inHandler = [seen, waitFor](const std::function<IAsyncAction()>& start, Wait how) {
    const auto begin = Clock::now();
    IAsyncAction operation = start();
    const int32_t waited = waitFor(operation, how);
    seen->Add({operation, waited,
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin)});
  };
  const auto scan = [&] {
    return [&] { ASSERT_NE(service->sendDeviceEvent(0, "s1", "ondata", "<input>1</input>"), 0); };
  };
  const auto connectScanner =
      [&](std::function<void(const std::shared_ptr<bcs::BarcodeScanner>&)> handler) {
        scanner = bcs::BarcodeScanner::Create();
        scanner->Scanned([handler](const std::shared_ptr<bcs::BarcodeScanner>& sender,
                                   const auto&) { handler(sender); });
        EXPECT_EQ(ResultOf(scanner->ConnectAsync(Target(n, "s1"), 10000)), 0);
      };
  constexpr int32_t kIllegal = ErrorStatus::ErrIllegalState;

  const Case cases[] = {
      {"keyboard disconnect, get()",
       [&] {
         keyboard = kbd::Keyboard::Create();
         keyboard->KeyPressed(
             [inHandler](const std::shared_ptr<kbd::Keyboard>& sender, const auto&) {
               inHandler([sender] { return sender->DisconnectAsync(); }, Wait::Get);
             });
         EXPECT_EQ(ResultOf(keyboard->ConnectAsync(Target(n, "k1"), 10000)), 0);
         return [&] {
           ASSERT_NE(service->sendDeviceEvent(0, "k1", "onkeypress", "<keycode>65</keycode>"), 0);
         };
       },
       kIllegal, 0},
      {"scanner disconnect, wait()",
       [&] {
         connectScanner([inHandler](const std::shared_ptr<bcs::BarcodeScanner>& sender) {
           inHandler([sender] { return sender->DisconnectAsync(); }, Wait::Wait);
         });
         return scan();
       },
       kIllegal, 0},
      {"simple serial disconnect, a continuation",
       [&] {
         serial = ser::SimpleSerial::Create();
         serial->Received(
             [inHandler](const std::shared_ptr<ser::SimpleSerial>& sender, const auto&) {
               inHandler([sender] { return sender->DisconnectAsync(); }, Wait::Continuation);
             });
         EXPECT_EQ(ResultOf(serial->ConnectAsync(Target(n, "r1"), 10000)), 0);
         return [&] {
           ASSERT_NE(service->sendDeviceEvent(0, "r1", "ondata", "<input>ok</input>"), 0);
         };
       },
       kIllegal, 0},
      {"message box send, get() of its continuation",
       [&] {
         box = cb::CommBox::Create();
         box->Received([inHandler](const std::shared_ptr<cb::CommBox>& sender, const auto&) {
           inHandler(
               [sender] {
                 auto send = sender->SendMessageAsync("seen", "m2");
                 return send.then([](const auto& s) { s.get(); });
               },
               Wait::Get);
         });
         EXPECT_EQ(ResultOf(box->ConnectAsync(String("TCP:" + io_test::address(n) + "[box1]"),
                                              10000, "till7")),
                   0);
         return [&] {
           const int dataId = service->takeDataId(0);
           ASSERT_TRUE(service->sendMessage(
               0, "<commbox_data><sequence>0</sequence><data_id>" + std::to_string(dataId) +
                      "</data_id><data><type>onreceive</type><box_id>box1</box_id><data>"
                      "<sender_id>m2</sender_id><receiver_id>till7</receiver_id>"
                      "<message>hello</message></data></data></commbox_data>"));
         };
       },
       kIllegal, 0},
      {"service printer disconnect from a scan, get()",
       [&] {
         printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
         EXPECT_EQ(ResultOf(printer->ConnectAsync(servicePrinter, 10000)), 0);
         connectScanner([inHandler, p = printer](const auto&) {
           inHandler([p] { return p->DisconnectAsync(); }, Wait::Get);
         });
         return scan();
       },
       kIllegal, 0},
      {"service printer send and status from a scan, get(): they need no receive thread",
       [&] {
         printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
         EXPECT_EQ(ResultOf(printer->ConnectAsync(servicePrinter, 10000)), 0);
         connectScanner([inHandler, p = printer](const auto&) {
           inHandler(
               [p] {
                 p->AddText("waited for\n");
                 p->SendDataAsync(-2).get();
                 // Asked over HTTP, not through the receive thread.
                 return p->GetStatusAsync().then([](const auto& status) {
                   if (status.get()->Connection() != prn::Connection::True) {
                     throw RuntimeException(ErrorStatus::ErrFailure, "not connected");
                   }
                 });
               },
               Wait::Get);
         });
         return scan();
       },
       0, 0},
      {"service display disconnect from a scan, wait()",
       [&] {
         display = dsp::LineDisplay::Create(dsp::Series::CD_A2);
         EXPECT_EQ(ResultOf(display->ConnectAsync(serviceDisplay, 10000)), 0);
         connectScanner([inHandler, d = display](const auto&) {
           inHandler([d] { return d->DisconnectAsync(); }, Wait::Wait);
         });
         return scan();
       },
       kIllegal, 0},
      {"direct printer send from a scan, get(): needs no receive thread",
       [&] {
         printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
         EXPECT_EQ(ResultOf(printer->ConnectAsync(direct, 10000)), 0);
         connectScanner([inHandler, p = printer](const auto&) {
           p->AddText("waited for\n");
           inHandler([p] { return p->SendDataAsync(-2); }, Wait::Get);
         });
         return scan();
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen->Clear();
    const auto event = c.setUp();
    event();
    ASSERT_TRUE(seen->WaitFor(1));
    const Seen s = seen->All()[0];
    EXPECT_EQ(s.waited, c.waited);
    EXPECT_LT(s.took, test_support::MarginBefore(2000ms, 30s))
        << "refused at once, not at a reply's bound";
    // The refusal was the wait's: the operation ends as it would have.
    EXPECT_EQ(ResultOf(s.operation), c.ended);
    // The host still answers at once.
    const auto start = Clock::now();
    auto probe = bcs::BarcodeScanner::Create();
    EXPECT_EQ(ResultOf(probe->ConnectAsync(Target(n, "s2"), 10000)), 0);
    EXPECT_EQ(ResultOf(probe->DisconnectAsync()), 0);
    EXPECT_LT(Clock::now() - start, test_support::MarginBefore(5s, 30s));
    // Whatever is still connected goes (a refusal answers too).
    const std::vector<std::function<IAsyncAction()>> disconnects = {
        [&] { return keyboard ? keyboard->DisconnectAsync() : IAsyncAction(); },
        [&] { return scanner ? scanner->DisconnectAsync() : IAsyncAction(); },
        [&] { return serial ? serial->DisconnectAsync() : IAsyncAction(); },
        [&] { return box ? box->DisconnectAsync() : IAsyncAction(); },
        [&] { return printer ? printer->DisconnectAsync() : IAsyncAction(); },
        [&] { return display ? display->DisconnectAsync() : IAsyncAction(); },
    };
    for (const auto& disconnect : disconnects) {
      if (IAsyncAction operation = disconnect()) operation.wait();
    }
    keyboard.reset();
    scanner.reset();
    serial.reset();
    box.reset();
    printer.reset();
    display.reset();
  }
  ::tilo2::core::SetHttpPorts(io_test::address(n).c_str(), 0, 0);
}

}  // namespace
}  // namespace handler_calls_test
}  // namespace input_test
