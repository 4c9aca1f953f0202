// The BarcodeScanner against the device-service emulator: scans as events
// with their log lines, long codes, and the status's log line.
//
// Addresses (io_test::address): 5830-5859.

#include "orvik/tilo2/barcode_scanner.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../runtime/api_log_fixture.h"
#include "api/barcode_scanner/barcode_scanner_internal.h"
#include "input_test_support.h"

namespace input_test {
namespace barcode_scanner_test {
namespace {

namespace bcs = ::Orvik::Tilo::Tilo2::BarcodeScanner;
using bcs::BarcodeScanner;

// Qualified-name prefix that each log line writes before the member name.
const std::string kScanner = "Orvik::Tilo::Tilo2::BarcodeScanner::BarcodeScanner::";

// The pointer as sixteen lowercase hex digits, the way log lines print the scanner record.
std::string HandleText(const void* p) {
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return text;
}

class BarcodeScannerTest : public ApiLogTest {
 protected:
  void SetUp() override {
    ApiLogTest::SetUp();
    // Log output goes to the file that ApiBodies reads.
    use_file();
  }

  // The "APIIO" bodies naming `member` of the scanner.
  std::vector<std::string> LinesOf(const std::string& member) const {
    std::vector<std::string> out;
    for (const std::string& body : ApiBodies()) {
      // The name is matched between commas, so it counts only as a whole log field and not inside
      // a longer member name.
      if (body.find("," + kScanner + member + ",") != std::string::npos) out.push_back(body);
    }
    return out;
  }

  // The handler shares `scans`: a scan raised as the test returns still finds it.
  std::shared_ptr<BarcodeScanner> ConnectedScanner(
      int n, const std::shared_ptr<Recorder<std::string>>& scans) {
    auto scanner = BarcodeScanner::Create();
    // The handler holds its own copy of the shared recorder pointer, so a scan that arrives late
    // never writes to a freed recorder.
    scanner->Scanned([scans](const std::shared_ptr<BarcodeScanner>&,
                             const std::shared_ptr<const bcs::ScannedEventArgs>& args) {
      scans->Add(args->ScanData().utf8());
    });
    EXPECT_EQ(ResultOf(scanner->ConnectAsync(Target(n, "s1"), 10000)), 0);
    return scanner;
  }
};

TEST_F(BarcodeScannerTest, AScanRaisesScannedWithItsLogLines) {
  const int n = 5830;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  const auto scans = std::make_shared<Recorder<std::string>>();
  auto scanner = ConnectedScanner(n, scans);
  // The internal record is the handle that the scanner's log lines carry.
  const void* record = ::Orvik::Tilo::Tilo2::detail::BarcodeScannerAccess::Record(*scanner);
  ASSERT_NE(e->sendDeviceEvent(0, "s1", "ondata", "<input>4901234567894</input>"), 0);
  ASSERT_TRUE(scans->WaitFor(1));
  EXPECT_EQ(scans->All(), std::vector<std::string>{"4901234567894"});

  // Entry (the data and the user data as pointers), event, exit with 0.
  ASSERT_TRUE(Eventually([&] { return LinesOf("OnScanEvent").size() >= 3; }));
  const auto lines = LinesOf("OnScanEvent");
  ASSERT_EQ(lines.size(), 3u);
  const std::string name = kScanner + "OnScanEvent";
  const std::string entryHead = "APIIO,->," + HandleText(record) + ",,," + name + ",(0x";
  EXPECT_EQ(lines[0].rfind(entryHead, 0), 0u) << lines[0];
  // args runs from "(" to the end; a single comma in it means exactly two pointer values.
  const std::string args = lines[0].substr(lines[0].find(",(") + 1);
  EXPECT_EQ(std::count(args.begin(), args.end(), ','), 1) << "two pointers: " << args;
  EXPECT_EQ(lines[1],
            "APIIO,<<," + HandleText(record) + ",,," + name + ",(ScanData->, 4901234567894)");
  // The exit line repeats the entry's arguments and puts the result 0 in its own field.
  EXPECT_EQ(lines[2], "APIIO,<-," + HandleText(record) + ",,0," + name + "," + args);
}

TEST_F(BarcodeScannerTest, LongAndEscapedCodesArriveWhole) {
  const int n = 5831;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  const auto scans = std::make_shared<Recorder<std::string>>();
  auto scanner = ConnectedScanner(n, scans);
  std::string longCode;
  // 300 characters cycling through the digits 0 to 9.
  for (int i = 0; i < 300; ++i) longCode += static_cast<char>('0' + i % 10);
  struct Input {
    std::string wire;
    std::string scanned;
  };
  // XML entities arrive decoded and the multi-byte UTF-8 sequence arrives unchanged.
  const Input inputs[] = {
      {longCode, longCode},
      {"A&amp;B&lt;C&gt;", "A&B<C>"},
      {"\xE2\x82\xAC"
       "12",
       "\xE2\x82\xAC"
       "12"},
  };
  std::vector<std::string> expected;
  for (const Input& in : inputs) {
    ASSERT_NE(e->sendDeviceEvent(0, "s1", "ondata", "<input>" + in.wire + "</input>"), 0);
    expected.push_back(in.scanned);
  }
  ASSERT_TRUE(scans->WaitFor(expected.size()));
  // All scans arrive, each one whole and in the order sent.
  EXPECT_EQ(scans->All(), expected);
}

// The status line names the member it answers. (Connects and disconnects out
// of turn are the frame's, in device_contract_test.cpp.)
TEST_F(BarcodeScannerTest, TheStatusLineNamesTheConnection) {
  const int n = 5832;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  const auto scans = std::make_shared<Recorder<std::string>>();
  auto scanner = ConnectedScanner(n, scans);
  ASSERT_EQ(ResultOf(scanner->DisconnectAsync()), 0);
  EXPECT_EQ(scanner->GetStatusAsync().get()->Connection(), bcs::Connection::False);
  const auto status = LinesOf("GetStatusAsync");
  ASSERT_FALSE(status.empty());
  // The newest GetStatusAsync line shows the Connection value that the call returned.
  EXPECT_NE(status.back().find(",(Connection->False)"), std::string::npos) << status.back();
}

}  // namespace
}  // namespace barcode_scanner_test
}  // namespace input_test
