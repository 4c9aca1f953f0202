// A device-service handler that blocks holds up its own host's receive
// thread alone: while a handler of any class is held on one host, an event
// and a reply of another host come at once, and the held host's later events
// wait behind it and follow in order once it returns.
//
// Addresses (io_test::address): 15873-15874 (127.0.62.1-2).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../service/http_test_support.h"
#include "input_test_support.h"
#include "orvik/tilo2/barcode_scanner.h"
#include "orvik/tilo2/commbox.h"
#include "orvik/tilo2/keyboard.h"
#include "orvik/tilo2/line_display.h"
#include "orvik/tilo2/printer/hybrid_printer.h"
#include "orvik/tilo2/printer/printer.h"
#include "orvik/tilo2/simple_serial.h"
#include "service/test_hooks.h"

namespace input_test {
namespace held_handler_test {
namespace {

namespace bcs = ::Orvik::Tilo::Tilo2::BarcodeScanner;
namespace cb = ::Orvik::Tilo::Tilo2::CommBox;
namespace dsp = ::Orvik::Tilo::Tilo2::LineDisplay;
namespace kbd = ::Orvik::Tilo::Tilo2::Keyboard;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;
namespace ser = ::Orvik::Tilo::Tilo2::SimpleSerial;
using Clock = std::chrono::steady_clock;
using service_emulator::Device;

constexpr int kBase = 62 * 256;  // 127.0.62.x
constexpr int kHostA = kBase + 1;
constexpr int kHostB = kBase + 2;

// Holds every handler that passes it until the test opens it (or the
// deadline passes). Shared with the handlers, which may outlive the case.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, kDeadline, [&] { return open_; });
  }
  bool WaitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return entered_ > 0; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

// Opens the gate however a case ends, so no handler is left held.
struct OpenAtEnd {
  std::shared_ptr<Gate> gate;
  ~OpenAtEnd() { gate->Open(); }
};

using Seen = Recorder<std::string>;

// One class's handler held on host A.
struct Case {
  const char* name;
  // Creates and connects the device on host A; its handler adds what it saw
  // to `seen`, then passes the gate.
  std::function<void(const std::shared_ptr<Gate>&, const std::shared_ptr<Seen>&)> connect;
  // Raises event i of the device.
  std::function<void(int)> raise;
  // What the handler sees of event i.
  std::function<std::string(int)> expected;
  int events;  // 1 for a job's result: a service takes one job of a host at a time
  std::function<void()> disconnect;
};

TEST(HeldHandler, HoldsUpOnlyItsOwnHostsEventsWhichFollowInOrder) {
  auto hostA = http_test::startService(kHostA);
  ASSERT_NE(hostA, nullptr);
  // The HTTP ports the start pointed the client at go back however the test ends.
  struct PortsBack {
    ~PortsBack() { ::tilo2::core::SetHttpPorts(io_test::address(kHostA).c_str(), 0, 0); }
  } portsBack;
  hostA->setDevice("k1", Device{"type_keyboard", 0, 0, ""});
  hostA->setDevice("s1", Device{"type_scanner", 0, 0, ""});
  hostA->setDevice("r1", Device{"type_simple_serial", 0, 0, ""});
  hostA->setDevice("p1", Device{"type_printer", 0x2, 0, ""});
  hostA->setDevice("d1", Device{"type_display", 0, 0, ""});
  hostA->setDevice("h1", Device{"type_hybrid_printer", 0x0A000000, 0, ""});
  hostA->setUnits(true, true, true);
  auto hostB = StartService(kHostB);
  ASSERT_NE(hostB, nullptr);

  // Host B: a scanner whose scans are timed from their send.
  auto scansB = std::make_shared<Recorder<Clock::time_point>>();
  auto scannerB = bcs::BarcodeScanner::Create();
  scannerB->Scanned([scansB](const auto&, const auto&) { scansB->Add(Clock::now()); });
  ASSERT_EQ(ResultOf(scannerB->ConnectAsync(Target(kHostB, "s1"), 10000)), 0);

  const auto targetA = [](const char* id) { return Target(kHostA, id); };
  const auto numbered = [](int i) { return std::to_string(i); };
  const auto success = [](int) { return std::string("Success"); };
  const auto codeText = [](CallbackCode code) {
    return std::string(code == CallbackCode::Success ? "Success" : "other");
  };
  std::shared_ptr<kbd::Keyboard> keyboard;
  std::shared_ptr<bcs::BarcodeScanner> scanner;
  std::shared_ptr<ser::SimpleSerial> serial;
  std::shared_ptr<cb::CommBox> box;
  std::shared_ptr<prn::Printer> printer;
  std::shared_ptr<dsp::LineDisplay> display;
  std::shared_ptr<prn::HybridPrinter> hybrid;
  // The sends of the job classes, looked at once their handler has returned.
  std::vector<IAsyncAction> jobs;

  const Case cases[] = {
      {"Keyboard.KeyPressed",
       [&](const std::shared_ptr<Gate>& gate, const std::shared_ptr<Seen>& seen) {
         keyboard = kbd::Keyboard::Create();
         keyboard->KeyPressed([gate, seen](const auto&, const auto& args) {
           seen->Add(std::to_string(args->KeyCode()));
           gate->Pass();
         });
         ASSERT_EQ(ResultOf(keyboard->ConnectAsync(targetA("k1"), 10000)), 0);
       },
       [&](int i) {
         ASSERT_NE(hostA->sendDeviceEvent(0, "k1", "onkeypress",
                                          "<keycode>" + std::to_string(65 + i) + "</keycode>"),
                   0);
       },
       [](int i) { return std::to_string(65 + i); }, 3,
       [&] { EXPECT_EQ(ResultOf(keyboard->DisconnectAsync()), 0); }},
      {"BarcodeScanner.Scanned",
       [&](const std::shared_ptr<Gate>& gate, const std::shared_ptr<Seen>& seen) {
         scanner = bcs::BarcodeScanner::Create();
         scanner->Scanned([gate, seen](const auto&, const auto& args) {
           seen->Add(args->ScanData().utf8());
           gate->Pass();
         });
         ASSERT_EQ(ResultOf(scanner->ConnectAsync(targetA("s1"), 10000)), 0);
       },
       [&](int i) {
         ASSERT_NE(
             hostA->sendDeviceEvent(0, "s1", "ondata", "<input>" + std::to_string(i) + "</input>"),
             0);
       },
       numbered, 3, [&] { EXPECT_EQ(ResultOf(scanner->DisconnectAsync()), 0); }},
      {"SimpleSerial.Received",
       [&](const std::shared_ptr<Gate>& gate, const std::shared_ptr<Seen>& seen) {
         serial = ser::SimpleSerial::Create();
         serial->Received([gate, seen](const auto&, const auto& args) {
           seen->Add(std::string(args->Data().begin(), args->Data().end()));
           gate->Pass();
         });
         ASSERT_EQ(ResultOf(serial->ConnectAsync(targetA("r1"), 10000)), 0);
       },
       [&](int i) {
         ASSERT_NE(
             hostA->sendDeviceEvent(0, "r1", "ondata", "<input>" + std::to_string(i) + "</input>"),
             0);
       },
       numbered, 3, [&] { EXPECT_EQ(ResultOf(serial->DisconnectAsync()), 0); }},
      {"CommBox.Received",
       [&](const std::shared_ptr<Gate>& gate, const std::shared_ptr<Seen>& seen) {
         box = cb::CommBox::Create();
         box->Received([gate, seen](const auto&, const auto& args) {
           seen->Add(args->Message().utf8());
           gate->Pass();
         });
         ASSERT_EQ(ResultOf(box->ConnectAsync(targetA("box1"), 10000, "till7")), 0);
       },
       [&](int i) {
         const int dataId = hostA->takeDataId(0);
         ASSERT_TRUE(hostA->sendMessage(
             0, "<commbox_data><sequence>0</sequence><data_id>" + std::to_string(dataId) +
                    "</data_id><data><type>onreceive</type><box_id>box1</box_id><data>"
                    "<sender_id>m2</sender_id><receiver_id>till7</receiver_id><message>" +
                    std::to_string(i) + "</message></data></data></commbox_data>"));
       },
       numbered, 3, [&] { EXPECT_EQ(ResultOf(box->DisconnectAsync()), 0); }},
      {"Keyboard.ConnectionChanged (Reconnect)",
       [&](const std::shared_ptr<Gate>& gate, const std::shared_ptr<Seen>& seen) {
         keyboard = kbd::Keyboard::Create();
         keyboard->ConnectionChanged([gate, seen](const auto&, const auto& args) {
           if (args->EventType() != ConnectionEvent::Reconnect) return;
           seen->Add("Reconnect");
           gate->Pass();
         });
         ASSERT_EQ(ResultOf(keyboard->ConnectAsync(targetA("k1"), 10000)), 0);
       },
       [&](int) { ASSERT_TRUE(hostA->resetClient(hostA->newestClient())); },
       [](int) { return std::string("Reconnect"); }, 1,
       [&] { EXPECT_EQ(ResultOf(keyboard->DisconnectAsync()), 0); }},
      {"Printer.Received",
       [&](const std::shared_ptr<Gate>& gate, const std::shared_ptr<Seen>& seen) {
         printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
         printer->Received([gate, seen, codeText](const auto&, const auto& args) {
           seen->Add(codeText(args->Code()));
           gate->Pass();
         });
         ASSERT_EQ(ResultOf(printer->ConnectAsync(targetA("p1"), 10000)), 0);
       },
       [&](int) {
         printer->AddText("held\n");
         jobs.push_back(printer->SendDataAsync(-2));
       },
       success, 1, [&] { EXPECT_EQ(ResultOf(printer->DisconnectAsync()), 0); }},
      {"LineDisplay.Received",
       [&](const std::shared_ptr<Gate>& gate, const std::shared_ptr<Seen>& seen) {
         display = dsp::LineDisplay::Create(dsp::Series::CD_A2);
         display->Received([gate, seen, codeText](const auto&, const auto& args) {
           seen->Add(codeText(args->Code()));
           gate->Pass();
         });
         ASSERT_EQ(ResultOf(display->ConnectAsync(targetA("d1"), 10000)), 0);
       },
       [&](int) {
         display->AddText("held");
         jobs.push_back(display->SendDataAsync());
       },
       success, 1, [&] { EXPECT_EQ(ResultOf(display->DisconnectAsync()), 0); }},
      {"HybridPrinter.Received",
       [&](const std::shared_ptr<Gate>& gate, const std::shared_ptr<Seen>& seen) {
         hybrid = prn::HybridPrinter::Create(prn::ModelLang::Ank);
         hybrid->Received([gate, seen, codeText](const auto&, const auto& args) {
           seen->Add(codeText(args->Code()));
           gate->Pass();
         });
         ASSERT_EQ(ResultOf(hybrid->ConnectAsync(targetA("h1"), 10000)), 0);
       },
       [&](int) {
         hybrid->AddText("held\n");
         jobs.push_back(hybrid->SendDataAsync(20000));
       },
       success, 1, [&] { EXPECT_EQ(ResultOf(hybrid->DisconnectAsync()), 0); }},
  };

  std::chrono::milliseconds slowestScan{0};
  std::chrono::milliseconds slowestReply{0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    OpenAtEnd openAtEnd{gate};
    auto seen = std::make_shared<Seen>();
    ASSERT_NO_FATAL_FAILURE(c.connect(gate, seen));

    // Host A's handler is held in its first event; the later ones queue
    // behind it on host A's receive thread.
    for (int i = 0; i < c.events; ++i) ASSERT_NO_FATAL_FAILURE(c.raise(i));
    ASSERT_TRUE(gate->WaitEntered());

    // Host B meanwhile: a scan is raised and a connect gets its reply.
    const size_t scans = scansB->Size();
    const auto sent = Clock::now();
    ASSERT_NE(hostB->sendDeviceEvent(0, "s1", "ondata", "<input>b</input>"), 0);
    ASSERT_TRUE(scansB->WaitFor(scans + 1));
    const auto scanTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(scansB->All().back() - sent);
    const auto asked = Clock::now();
    auto keyboardB = kbd::Keyboard::Create();
    EXPECT_EQ(ResultOf(keyboardB->ConnectAsync(Target(kHostB, "k1"), 10000)), 0);
    EXPECT_EQ(ResultOf(keyboardB->DisconnectAsync()), 0);
    const auto replyTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    slowestScan = std::max(slowestScan, scanTook);
    slowestReply = std::max(slowestReply, replyTook);
    // Still held: the events behind it have not overtaken it.
    EXPECT_EQ(seen->Size(), 1u);

    gate->Open();
    ASSERT_TRUE(seen->WaitFor(static_cast<size_t>(c.events)));
    std::vector<std::string> expected;
    for (int i = 0; i < c.events; ++i) expected.push_back(c.expected(i));
    EXPECT_EQ(seen->All(), expected);
    for (const IAsyncAction& job : jobs) EXPECT_EQ(ResultOf(job), 0);
    jobs.clear();
    c.disconnect();
  }
  std::printf(
      "[ measured ] another host's scan while a handler was held: at most %lld ms; "
      "its connect and disconnect: at most %lld ms\n",
      static_cast<long long>(slowestScan.count()), static_cast<long long>(slowestReply.count()));
  EXPECT_EQ(ResultOf(scannerB->DisconnectAsync()), 0);
}

}  // namespace
}  // namespace held_handler_test
}  // namespace input_test
