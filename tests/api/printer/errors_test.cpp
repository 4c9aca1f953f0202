// What an app reads from a refusal: every exception's what() names the
// status, its code, the method and the reason with the argument or target;
// text with a NUL is refused rather than cut; a barcode the printer cannot
// print is refused at its Add; a connect refused names what stood in its way
// (the holder of a printer another process has, another object of this
// process, a device service nobody answers at, this object's own connection);
// an empty handler says so in the same form.
// Addresses (io_test::address): 2250-2259, and 127.0.44.1-127.0.44.19.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/child_process.h"
#include "orvik/tilo2/barcode_scanner.h"
#include "orvik/tilo2/commbox.h"
#include "orvik/tilo2/keyboard.h"
#include "orvik/tilo2/line_display.h"
#include "orvik/tilo2/printer/hybrid_printer.h"
#include "orvik/tilo2/simple_serial.h"
#include "printer_test_support.h"

namespace printer_test {
namespace errors_test {
namespace {

// The message of what f raised; "" when it raised nothing.
std::string WhatOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuntimeException& e) {
    return e.what();
  }
  return "";
}

// The message an operation failed with.
std::string WhatOfOperation(const IAsyncAction& operation) {
  return WhatOf([&] { operation.get(); });
}

String WithNul(std::string_view text) { return String(text); }

// 127.0.44.k as an io_test::address number.
constexpr int Errors44(int k) { return 44 * 256 + k; }

// A second process holding a printer (printer_holder.cpp): connected once
// Held() is true; Release() lets it disconnect and waits for it to end.
class HolderProcess {
 public:
  explicit HolderProcess(const std::string& target) : child_({TILO2_PRINTER_HOLDER, target}) {}

  // Whether the process said "held" within the deadline.
  bool Held() {
    return child_.running() &&
           child_.ReadUntil([&] { return child_.output().find("held\n") != std::string::npos; },
                            std::chrono::steady_clock::now() + kDeadline);
  }
  // Ends its stdin and waits for it: its exit status (0 once it disconnected).
  int Release() {
    child_.CloseInput();
    child_.CloseOutput();
    const int status = child_.Wait();
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  test_support::ChildProcess child_;
};

class Errors : public PrinterTest {};

TEST(ErrorStatusNames, EveryCodeHasItsName) {
  EXPECT_STREQ(ErrorStatus::ToString(ErrorStatus::ErrParameter), "ErrParameter");
  EXPECT_STREQ(ErrorStatus::ToString(ErrorStatus::ErrConnect), "ErrConnect");
  EXPECT_STREQ(ErrorStatus::ToString(ErrorStatus::ErrIllegalState), "ErrIllegalState");
  EXPECT_STREQ(ErrorStatus::ToString(ErrorStatus::ErrFailure), "ErrFailure");
  EXPECT_STREQ(ErrorStatus::ToString(ErrorStatus::ErrReserved), "ErrReserved");
  EXPECT_STREQ(ErrorStatus::ToString(kEFail), "E_FAIL");
  EXPECT_STREQ(ErrorStatus::ToString(0x12345678), "Unknown");
  // The codes themselves are unchanged.
  EXPECT_EQ(static_cast<uint32_t>(ErrorStatus::ErrParameter), 0xA0048200u);
  EXPECT_EQ(static_cast<uint32_t>(ErrorStatus::ErrFailure), 0xA004820Fu);
  // Without a message an exception still names its status.
  EXPECT_STREQ(RuntimeException(ErrorStatus::ErrTimeout).what(), "ErrTimeout (0xA0048202)");
}

// Refusals at the call, on an unconnected printer: each what() in full.
TEST_F(Errors, EachRefusalSaysWhatAndWhy) {
  auto printer = NewPrinter();
  Printer& p = *printer;
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* what;
  };
  const std::string longCode128(300, 'A');
  const Case cases[] = {
      {"barcode EAN13 length",
       [&] { p.AddBarcode("12345", BarcodeType::EAN13, Hri::Below, Font::FontA, 2, 60); },
       "ErrParameter (0xA0048200): AddBarcode: EAN13 takes 12 or 13 digits"},
      {"barcode too long",
       [&] {
         p.AddBarcode(String(longCode128), BarcodeType::Code128, Hri::None, Font::FontA, 2, 60);
       },
       "ErrParameter (0xA0048200): AddBarcode: data is 300 bytes long; a barcode takes 1 to 255"},
      {"barcode ITF odd",
       [&] { p.AddBarcode("12345", BarcodeType::ITF, Hri::None, Font::FontA, 2, 60); },
       "ErrParameter (0xA0048200): AddBarcode: ITF takes an even count of digits"},
      {"barcode UPC-A letters",
       [&] { p.AddBarcode("0123456789A", BarcodeType::UPC_A, Hri::None, Font::FontA, 2, 60); },
       "ErrParameter (0xA0048200): AddBarcode: UPC_A takes 11 or 12 digits"},
      {"barcode Code39 lower case",
       [&] { p.AddBarcode("abc", BarcodeType::Code39, Hri::None, Font::FontA, 2, 60); },
       "ErrParameter (0xA0048200): AddBarcode: Code39 takes 0-9, A-Z, space and $ % * + - . / "
       "only"},
      {"barcode width",
       [&] { p.AddBarcode("ABC", BarcodeType::Code128, Hri::None, Font::FontA, 7, 60); },
       "ErrParameter (0xA0048200): AddBarcode: width is 7; it takes 2..6 or -1"},
      {"text with a NUL", [&] { p.AddText(WithNul(std::string_view("before\0after\n", 13))); },
       "ErrParameter (0xA0048200): AddText: data holds a NUL at character 6, which would cut it "
       "there"},
      {"empty text", [&] { p.AddText(""); }, "ErrParameter (0xA0048200): AddText: data is empty"},
      {"symbol with a NUL",
       [&] {
         p.AddSymbol(WithNul(std::string_view("ab\0c", 4)), SymbolType::QRCodeModel2, Level::LevelM,
                     -1, 3, 3, 0);
       },
       "ErrParameter (0xA0048200): AddSymbol: data holds a NUL at character 2, which would cut it "
       "there"},
      {"line space", [&] { p.AddLineSpace(256); },
       "ErrParameter (0xA0048200): AddLineSpace: lineSpace is 256; it takes 0..255"},
      {"text size", [&] { p.AddTextSize(9, 1); },
       "ErrParameter (0xA0048200): AddTextSize: width is 9; it takes 1..8, -1 or -2"},
      {"enum value", [&] { p.AddTextAlign(static_cast<Alignment>(42)); },
       "ErrParameter (0xA0048200): AddTextAlign: 42 is not a member of Alignment"},
      {"page position", [&] { p.AddPagePosition(-1, -1); },
       "ErrParameter (0xA0048200): AddPagePosition: x and y are both -1 (unchanged)"},
      {"hline", [&] { p.AddHLine(70000, 0, LineStyle::Thin); },
       "ErrParameter (0xA0048200): AddHLine: x1 is 70000; it takes 0..65535"},
      {"vline end", [&] { p.AddVLineEnd(5); },
       "ErrParameter (0xA0048200): AddVLineEnd: lineId 5 is not an id that AddVLineBegin gives"},
      {"sound", [&] { p.AddSound(Pattern::PatternA, 1, 999); },
       "ErrParameter (0xA0048200): AddSound: cycle is 999; it takes 1000..25500 or -2"},
      {"raw bytes", [&] { p.AddCommand({}); },
       "ErrParameter (0xA0048200): AddCommand: data is empty"},
      {"interval", [&] { p.Interval(999); },
       "ErrParameter (0xA0048200): Interval: interval is 999; it takes 1000..60000 or -2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WhatOf(c.call), c.what);
  }
  // Nothing refused reached the job.
  EXPECT_TRUE(ReadCommands(p).empty());
}

TEST_F(Errors, OperationsSayWhatAndWhy) {
  auto printer = NewPrinter();
  Printer& p = *printer;
  struct Case {
    const char* name;
    std::function<IAsyncAction()> start;
    const char* what;
  };
  const Case cases[] = {
      {"target with a port", [&] { return p.ConnectAsync("TCP:127.0.0.1:9100", 1000); },
       "ErrParameter (0xA0048200): ConnectAsync: target \"TCP:127.0.0.1:9100\" is not "
       "<kind>:<address>[<id>]: a TCP address takes no port (the ports are fixed)"},
      {"target without a kind", [&] { return p.ConnectAsync("127.0.0.1", 1000); },
       "ErrParameter (0xA0048200): ConnectAsync: target \"127.0.0.1\" is not "
       "<kind>:<address>[<id>]: it must start with TCP:, TCPS:, BT: or USB:"},
      {"target with a NUL",
       [&] { return p.ConnectAsync(WithNul(std::string_view("TCP:127.0.0.1\0junk", 18)), 1000); },
       "ErrParameter (0xA0048200): ConnectAsync: target holds a NUL at character 13, which would "
       "cut it there"},
      {"bluetooth address", [&] { return p.ConnectAsync("BT:00:01:90", 1000); },
       "ErrParameter (0xA0048200): ConnectAsync: target \"BT:00:01:90\" is not "
       "<kind>:<address>[<id>]: a BT address is six hex pairs joined by \":\""},
      {"connect timeout", [&] { return p.ConnectAsync("TCP:127.0.0.1", 999); },
       "ErrParameter (0xA0048200): ConnectAsync: timeout is 999; it takes 1000..300000 or -2"},
      {"send timeout", [&] { return p.SendDataAsync(4999); },
       "ErrParameter (0xA0048200): SendDataAsync: timeout is 4999; it takes 5000..600000 or -2"},
      {"send without anything added", [&] { return p.SendDataAsync(-2); },
       "ErrIllegalState (0xA0048204): SendDataAsync: nothing was added to send"},
      {"force timeout", [&] { return p.ForceResetAsync(600001); },
       "ErrParameter (0xA0048200): ForceResetAsync: timeout is 600001; it takes 0..600000 or -2"},
      {"job status id", [&] { return p.RequestPrintJobStatusAsync(""); },
       "ErrParameter (0xA0048200): RequestPrintJobStatusAsync: printJobId is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WhatOfOperation(c.start()), c.what);
  }
  // Connected-only work on an unconnected printer says so.
  p.AddText("x\n");
  EXPECT_EQ(WhatOfOperation(p.SendDataAsync(-2)),
            "ErrIllegalState (0xA0048204): SendDataAsync: the device is not connected");
}

// A connect nobody answers names the target and the time it waited.
TEST_F(Errors, AConnectNobodyAnswersNamesTargetAndTimeout) {
  auto printer = NewPrinter();
  const std::string target = "TCP:" + io_test::address(2250);
  EXPECT_EQ(WhatOfOperation(printer->ConnectAsync(String(target), 1000)),
            "ErrConnect (0xA0048201): ConnectAsync: no printer answered at " + target +
                " within 1000 ms");
}

// A printer another process holds: the second client hears ErrInUse naming the
// holder as the printer reports it, after the short grace rather than its
// whole 15 s, without ever taking the data port; once the holder leaves the
// same connect goes through.
TEST_F(Errors, APrinterAnotherProcessHoldsIsInUseNamingTheHolder) {
  ASSERT_NO_FATAL_FAILURE(Start(Errors44(1)));
  HolderProcess holder(target_);
  ASSERT_TRUE(holder.Held());
  ASSERT_TRUE(emulator_->clientConnected());
  // The holder's address as the printer sees it (the host's own on loopback).
  uint32_t peer = 0;
  for (const auto& arrival : emulator_->arrivals()) {
    if (arrival.channel == printer_emulator::Channel::Tcp) peer = arrival.peerAddress;
  }
  ASSERT_NE(peer, 0u);
  char text[INET_ADDRSTRLEN] = {};
  in_addr peerAddress{};
  peerAddress.s_addr = peer;
  ASSERT_NE(::inet_ntop(AF_INET, &peerAddress, text, sizeof text), nullptr);

  auto printer = NewPrinter();
  const auto start = std::chrono::steady_clock::now();
  const std::string what = WhatOfOperation(printer->ConnectAsync(String(target_), 15000));
  const auto waited = io_test::msSince(start);
  EXPECT_EQ(what, "ErrInUse (0xA0048207): ConnectAsync: " + target_ +
                      " is in use by another client (" + text + ")");
  EXPECT_GE(waited, 2900);
  EXPECT_LT(waited, 10000);
  EXPECT_EQ(emulator_->clientsAccepted(), 1);

  EXPECT_EQ(holder.Release(), 0);
  ASSERT_TRUE(emulator_->waitForNoClient(std::chrono::seconds(10)));
  printer->ConnectAsync(String(target_), 15000).get();
  EXPECT_EQ(emulator_->clientsAccepted(), 2);
  printer->DisconnectAsync().get();
}

// A printer an object of this process holds: a second object of the same
// class hears so at once (not a printer that never answered); the first keeps
// its connection, and once it lets go the second connects.
TEST_F(Errors, APrinterThisProcessHoldsSaysSo) {
  ASSERT_NO_FATAL_FAILURE(Start(Errors44(4)));
  const String t(target_);
  struct Device {
    std::function<IAsyncAction()> connect;
    std::function<IAsyncAction()> disconnect;
  };
  const auto printerDevice = [&] {
    auto p = NewPrinter();
    return Device{[p, t] { return p->ConnectAsync(t, 10000); },
                  [p] { return p->DisconnectAsync(); }};
  };
  const auto hybridDevice = [&] {
    auto p = HybridPrinter::Create(ModelLang::Ank);
    return Device{[p, t] { return p->ConnectAsync(t, 10000); },
                  [p] { return p->DisconnectAsync(); }};
  };
  const auto displayDevice = [&] {
    auto d = LineDisplay::LineDisplay::Create(LineDisplay::Series::CD_A2);
    return Device{[d, t] { return d->ConnectAsync(t, 10000); },
                  [d] { return d->DisconnectAsync(); }};
  };
  struct Case {
    const char* name;
    std::function<Device()> make;
  };
  const Case cases[] = {
      {"Printer", printerDevice}, {"HybridPrinter", hybridDevice}, {"LineDisplay", displayDevice}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Device first = c.make();
    const Device second = c.make();
    first.connect().get();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WhatOfOperation(second.connect()),
              "ErrConnect (0xA0048201): ConnectAsync: " + target_ +
                  " is held by another object of this class in this process; disconnect that "
                  "one first");
    const auto waited = io_test::msSince(start);
    std::printf("[ held here ] %s: refused after %lld ms\n", c.name,
                static_cast<long long>(waited));
    EXPECT_LT(waited, 5000);
    first.disconnect().get();
    second.connect().get();
    second.disconnect().get();
  }
  // The refused connects never took the data port: two per class.
  EXPECT_EQ(emulator_->clientsAccepted(), 6);
}

// A connect of an object already connected says so, for every class that
// connects to a printer directly; the connection it has stays.
TEST_F(Errors, ASecondConnectSaysAlreadyConnected) {
  ASSERT_NO_FATAL_FAILURE(Start(Errors44(2)));
  auto printer = NewPrinter();
  printer->ConnectAsync(String(target_), 10000).get();
  EXPECT_EQ(WhatOfOperation(printer->ConnectAsync(String(target_), 10000)),
            "ErrIllegalState (0xA0048204): ConnectAsync: already connected; disconnect before "
            "connecting to " +
                target_);
  EXPECT_EQ(printer->GetStatusAsync().get()->Connection(), Connection::True);
  printer->DisconnectAsync().get();
}

// A target with a device id where no device service answers: ErrFailure, in
// the same words for every class.
TEST_F(Errors, NoDeviceServiceAnsweredReadsAlikeForEveryClass) {
  const std::string target = "TCP:" + io_test::address(Errors44(3)) + "[local_device]";
  const std::string what = "ErrFailure (0xA004820F): ConnectAsync: no device service answered at " +
                           target + " within 1000 ms";
  const String t(target);
  auto printer = Printer::Create(Series::RP_S3, ModelLang::Ank);
  auto hybrid = HybridPrinter::Create(ModelLang::Ank);
  auto display = LineDisplay::LineDisplay::Create(LineDisplay::Series::CD_A2);
  auto keyboard = Keyboard::Keyboard::Create();
  struct Case {
    const char* name;
    std::function<IAsyncAction()> connect;
  };
  const Case cases[] = {
      {"Printer", [&] { return printer->ConnectAsync(t, 1000); }},
      {"HybridPrinter", [&] { return hybrid->ConnectAsync(t, 1000); }},
      {"LineDisplay", [&] { return display->ConnectAsync(t, 1000); }},
      {"Keyboard", [&] { return keyboard->ConnectAsync(t, 1000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WhatOfOperation(c.connect()), what);
  }
}

// An empty handler, given to any class's event: E_POINTER in the SDK's form,
// naming the method.
TEST(EmptyHandler, EveryClassNamesTheMethod) {
  auto printer = Printer::Create(Series::RP_S3, ModelLang::Ank);
  auto hybrid = HybridPrinter::Create(ModelLang::Ank);
  auto display = LineDisplay::LineDisplay::Create(LineDisplay::Series::CD_A2);
  auto keyboard = Keyboard::Keyboard::Create();
  auto scanner = BarcodeScanner::BarcodeScanner::Create();
  auto serial = SimpleSerial::SimpleSerial::Create();
  auto box = CommBox::CommBox::Create();
  struct Case {
    const char* method;
    std::function<void()> add;
  };
  const Case cases[] = {
      {"Received", [&] { printer->Received(nullptr); }},
      {"StatusChanged", [&] { printer->StatusChanged(nullptr); }},
      {"ConnectionChanged", [&] { printer->ConnectionChanged(nullptr); }},
      {"Received", [&] { hybrid->Received(nullptr); }},
      {"StatusChanged", [&] { hybrid->StatusChanged(nullptr); }},
      {"ConnectionChanged", [&] { hybrid->ConnectionChanged(nullptr); }},
      {"Received", [&] { display->Received(nullptr); }},
      {"ConnectionChanged", [&] { display->ConnectionChanged(nullptr); }},
      {"KeyPressed", [&] { keyboard->KeyPressed(nullptr); }},
      {"StringRead", [&] { keyboard->StringRead(nullptr); }},
      {"ConnectionChanged", [&] { keyboard->ConnectionChanged(nullptr); }},
      {"Scanned", [&] { scanner->Scanned(nullptr); }},
      {"ConnectionChanged", [&] { scanner->ConnectionChanged(nullptr); }},
      {"Received", [&] { serial->Received(nullptr); }},
      {"ConnectionChanged", [&] { serial->ConnectionChanged(nullptr); }},
      {"Received", [&] { box->Received(nullptr); }},
      {"ConnectionChanged", [&] { box->ConnectionChanged(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(WhatOf(c.add),
              std::string("E_POINTER (0x80004003): ") + c.method + ": event handler is empty");
  }
}

// Text with a NUL never reaches the printer cut short: refused whole, and the
// job built around it prints without it.
TEST_F(Errors, TextWithANulIsRefusedNotCut) {
  auto printer = Connected(2251);
  EXPECT_EQ(HResultOf([&] { printer->AddText(WithNul(std::string_view("before\0after\n", 13))); }),
            ErrorStatus::ErrParameter);
  printer->AddText("whole 2251\n");
  printer->SendDataAsync(-2).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_TRUE(Eventually([&] { return Count(PrinterBytes(*emulator_), "whole 2251") == 1; }));
  EXPECT_EQ(Count(PrinterBytes(*emulator_), "before"), 0u);
}

// A barcode too long for the printer is refused at its Add, so the app hears
// it there; the rest of the job prints as built.
TEST_F(Errors, ABarcodeTooLongIsRefusedAtItsAdd) {
  auto printer = Connected(2252);
  printer->AddText("around 2252\n");
  EXPECT_EQ(HResultOf([&] {
              printer->AddBarcode(String(std::string(300, 'A')), BarcodeType::Code128, Hri::None,
                                  Font::FontA, 2, 60);
            }),
            ErrorStatus::ErrParameter);
  printer->AddBarcode("{BORVIK-2252", BarcodeType::Code128, Hri::None, Font::FontA, 2, 60);
  printer->SendDataAsync(-2).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  EXPECT_TRUE(Eventually([&] { return Count(PrinterBytes(*emulator_), "ORVIK-2252") == 1; }));
  EXPECT_EQ(Count(PrinterBytes(*emulator_), std::string(300, 'A')), 0u);
}

}  // namespace
}  // namespace errors_test
}  // namespace printer_test
