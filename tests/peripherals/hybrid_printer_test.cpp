// The HybridPrinter's own checks and translations: its arguments and
// settings, what it does before a connection, its status snapshot from canned
// core records, and its callbacks fed directly (event codes without a row,
// result codes, MICR text), with the log lines that show them.
//
// Addresses (io_test::address): 6580-6599.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hybrid_test_support.h"
#include "orvik/tilo2/activation.h"

namespace hybrid_test {
namespace hybrid_printer_test {
namespace {

namespace core = ::tilo2::core;
using core::TdcStatus_t;

// Fixture for the printer's own checks: each test builds an unconnected printer or a direct
// connection, and the core callbacks are fed by hand with the printer's record and user data.
class HybridPrinterChecks : public HybridTest {
 protected:
  // Every test here may read the "APIIO" lines back.
  void SetUp() override {
    HybridTest::SetUp();
    use_file();
  }
  // Returns the user-data pointer held in the printer's frame. The core callbacks take it as their
  // last argument, so passing it lets these tests call HybridPrinterOnStatusChangeEvent and
  // HybridPrinterOnReceiveEvent exactly as the core would.
  void* UserData(HybridPrinter& printer) {
    return ::Orvik::Tilo::Tilo2::detail::HybridPrinterAccess::StateOf(printer).frame.UserData();
  }
};

// A core record: connection, then the twelve other values in record order.
TdcStatus_t Record(int32_t connection, std::vector<int32_t> rest) {
  // resize pads any slot not given with -3 and drops anything past twelve. So Record(1, {}) is
  // connection 1 with twelve -3 values, and Record(1, {5}) puts 5 in the online slot and -3 in the
  // other eleven.
  rest.resize(12, -3);
  // Brace order is TdcStatus_t's field order. The expected Values below put panelSwitch before
  // paperFeed, but the record carries paperFeed in slot 3 and panelSwitch in slot 4.
  return TdcStatus_t{connection, rest[0], rest[1], rest[2], rest[3],  rest[4], rest[5],
                     rest[6],    rest[7], rest[8], rest[9], rest[10], rest[11]};
}

// Each canned record goes through MakeHybridPrinterStatusInfo, and all thirteen getters are
// compared with the expected values.
TEST_F(HybridPrinterChecks, StatusRecordsMapThroughTheirTables) {
  struct Case {
    const char* what;
    TdcStatus_t record;
    HybridPrinterStatusInfo::Values expected;
  };
  using IW = InsertionWaiting;
  using RW = RemovalWaiting;
  // The mappings are not identities. Traced from the third case: drawer 0 gives High, errorStatus
  // 3 gives UnrecoverErr, autoRecoverError 4 gives CoverOpen, insertionWaiting 0 gives Slip and
  // removalWaiting 1 gives None. From the others: insertion 1, 2 and 3 give Validation, Micr and
  // None; removal 0 gives Paper; errorStatus 0, 1 and 4 give NoErr, MechanicalErr and
  // AutoRecoverErr. In every slot, -3 gives Unknown.
  const Case cases[] = {
      {"all -3, connected",
       Record(1, {}),
       {Connection::True, Online::Unknown, CoverOpen::Unknown, Paper::Unknown, PanelSwitch::Unknown,
        PaperFeed::Unknown, WaitOnline::Unknown, DrawerStatus::Unknown, PrinterErrorStatus::Unknown,
        AutoRecoverError::Unknown, IW::Unknown, RW::Unknown, SlipPaper::Unknown}},
      {"not connected",
       Record(0, {}),
       {Connection::False, Online::Unknown, CoverOpen::Unknown, Paper::Unknown,
        PanelSwitch::Unknown, PaperFeed::Unknown, WaitOnline::Unknown, DrawerStatus::Unknown,
        PrinterErrorStatus::Unknown, AutoRecoverError::Unknown, IW::Unknown, RW::Unknown,
        SlipPaper::Unknown}},
      // online, coverOpen, paper, paperFeed, panelSwitch, waitOnline, drawer,
      // errorStatus, autoRecoverError, insertionWaiting, removalWaiting, slipPaper
      {"an unrecoverable error, drawer high, waiting for a slip",
       Record(1, {1, 0, 0, 0, 1, 0, 0, 3, 4, 0, 1, 0}),
       {Connection::True, Online::True, CoverOpen::False, Paper::Ok, PanelSwitch::On,
        PaperFeed::False, WaitOnline::False, DrawerStatus::High, PrinterErrorStatus::UnrecoverErr,
        AutoRecoverError::CoverOpen, IW::Slip, RW::None, SlipPaper::Ok}},
      {"drawer low, paper waits to be taken, no slip paper",
       Record(1, {0, 1, 2, 1, 0, 1, 1, 0, 0, 3, 0, 1}),
       {Connection::True, Online::False, CoverOpen::True, Paper::Empty, PanelSwitch::Off,
        PaperFeed::True, WaitOnline::True, DrawerStatus::Low, PrinterErrorStatus::NoErr,
        AutoRecoverError::HeadOverheat, IW::None, RW::Paper, SlipPaper::Empty}},
      {"waiting for validation, then for a cheque",
       Record(1, {1, 0, 1, 0, 0, 0, 0, 4, 3, 1, 1, 0}),
       {Connection::True, Online::True, CoverOpen::False, Paper::NearEnd, PanelSwitch::Off,
        PaperFeed::False, WaitOnline::False, DrawerStatus::High, PrinterErrorStatus::AutoRecoverErr,
        AutoRecoverError::WrongPaper, IW::Validation, RW::None, SlipPaper::Ok}},
      {"waiting for a cheque",
       Record(1, {1, 0, 0, 0, 0, 0, 0, 1, 2, 2, 1, 0}),
       {Connection::True, Online::True, CoverOpen::False, Paper::Ok, PanelSwitch::Off,
        PaperFeed::False, WaitOnline::False, DrawerStatus::High, PrinterErrorStatus::MechanicalErr,
        AutoRecoverError::BatteryOverheat, IW::Micr, RW::None, SlipPaper::Ok}},
  };
  for (const Case& c : cases) {
    // The record is passed by address; the null case below shows that a missing record is a
    // distinct failure.
    const auto info = core::MakeHybridPrinterStatusInfo(&c.record);
    const auto& e = c.expected;
    EXPECT_EQ(info->Connection(), e.connection) << c.what;
    EXPECT_EQ(info->Online(), e.online) << c.what;
    EXPECT_EQ(info->CoverOpen(), e.coverOpen) << c.what;
    EXPECT_EQ(info->Paper(), e.paper) << c.what;
    EXPECT_EQ(info->PanelSwitch(), e.panelSwitch) << c.what;
    EXPECT_EQ(info->PaperFeed(), e.paperFeed) << c.what;
    EXPECT_EQ(info->WaitOnline(), e.waitOnline) << c.what;
    EXPECT_EQ(info->Drawer(), e.drawer) << c.what;
    EXPECT_EQ(info->ErrorStatus(), e.errorStatus) << c.what;
    EXPECT_EQ(info->AutoRecoverError(), e.autoRecoverError) << c.what;
    EXPECT_EQ(info->InsertionWaiting(), e.insertionWaiting) << c.what;
    EXPECT_EQ(info->RemovalWaiting(), e.removalWaiting) << c.what;
    EXPECT_EQ(info->SlipPaper(), e.slipPaper) << c.what;
  }
  // A value outside its table, in any slot, and a missing record.
  const TdcStatus_t outside[] = {Record(2, {}),
                                 Record(1, {5}),
                                 Record(1, {-3, -3, 3}),
                                 Record(1, {0, 0, 0, 0, 0, 0, 2}),
                                 Record(1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 4}),
                                 Record(1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2})};
  // Each record puts exactly one slot out of range: connection 2, online 5, paper 3, drawer 2,
  // insertionWaiting 4 or slipPaper 2. The trailing -3 padding is accepted, so only that slot can
  // cause the ErrParameter.
  for (const TdcStatus_t& record : outside) {
    EXPECT_EQ(HResultOf([&] { core::MakeHybridPrinterStatusInfo(&record); }),
              ErrorStatus::ErrParameter);
  }
  // A null record fails with ErrFailure, not ErrParameter.
  EXPECT_EQ(HResultOf([&] { core::MakeHybridPrinterStatusInfo(nullptr); }),
            ErrorStatus::ErrFailure);
}

// The hybrid's event table has no battery rows: 10 and 11 (and anything
// outside 0 to 19) raise nothing and log the failure.
TEST_F(HybridPrinterChecks, StatusEventCodesWithoutARowRaiseNothing) {
  // Not connected: the events come straight from the test, not from a device.
  auto printer = NewPrinter();
  recorder_.Attach(*printer);
  struct Case {
    int32_t code;
    bool raised;
    EventType type;
  };
  // Codes 0, 9, 12, 14 and 19 have rows; 10, 11, 20 and -1 do not. Where raised is false, the type
  // field is never read.
  const Case cases[] = {
      {0, true, EventType::Online},
      {9, true, EventType::DrawerLow},
      {10, false, EventType::Online},
      {11, false, EventType::Online},
      {12, true, EventType::InsertionWaitSlip},
      {14, true, EventType::InsertionWaitMicr},
      {19, true, EventType::SlipPaperEmpty},
      {20, false, EventType::Online},
      {-1, false, EventType::Online},
  };
  // Grows only for raised codes. After every call the recorder's whole list must equal it, so a
  // code without a row that raised anything would break the comparison at once.
  std::vector<EventType> expected;
  for (const Case& c : cases) {
    core::HybridPrinterOnStatusChangeEvent(RecordOf(*printer), c.code, UserData(*printer));
    if (c.raised) expected.push_back(c.type);
    EXPECT_EQ(recorder_.Statuses(), expected) << c.code;
  }
  // Counts exit lines for this callback that carry the failure code. Only 10, 11, 20 and -1 should
  // write one, hence four.
  size_t failed = 0;
  for (const std::string& body : ApiBodies()) {
    if (body.find("HybridPrinter::OnStatusChangeEvent") != std::string::npos &&
        body.find(",a004820f,") != std::string::npos) {
      ++failed;
    }
  }
  EXPECT_EQ(failed, 4u) << "one failed exit line for each code without a row";
}

// Result reports: the method and code tables, the text, a missing status.
TEST_F(HybridPrinterChecks, ResultReportsTranslateOrRaiseNothing) {
  auto printer = NewPrinter();
  recorder_.Attach(*printer);
  // Slot 9 (insertionWaiting) is 3 and slot 10 (removalWaiting) is 1, so every raised result's
  // status reads InsertionWaiting::None.
  TdcStatus_t status = Record(1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0});
  struct Case {
    int32_t method;
    int32_t code;
    const char* data;
    bool withStatus;
    bool raised;
    Method expectedMethod;
    CallbackCode expectedCode;
    std::string expectedData;
  };
  const std::string micr = "\xC3\x84 T123:456 \xE2\x91\x86";  // UTF-8 passes as it is
  // Method 4 gives ReadMicrDataAsync, 0 WaitInsertionAsync, 3 EjectPaperAsync and 5
  // CleanMicrReaderAsync. Codes 255 and -3 both give ErrorFailure, 33 gives ErrorDeviceBusy, and
  // null data reads as an empty string. Nothing is raised for a missing status, for method 6, or
  // for the pair 2/34. The expected fields of those three cases are never read.
  const Case cases[] = {
      {4, 0, micr.c_str(), true, true, Method::ReadMicrDataAsync, CallbackCode::Success, micr},
      {0, 255, nullptr, true, true, Method::WaitInsertionAsync, CallbackCode::ErrorFailure, ""},
      {3, -3, nullptr, true, true, Method::EjectPaperAsync, CallbackCode::ErrorFailure, ""},
      {5, 33, "", true, true, Method::CleanMicrReaderAsync, CallbackCode::ErrorDeviceBusy, ""},
      {1, 0, nullptr, false, false, Method::SendDataAsync, CallbackCode::Success, ""},
      {6, 0, nullptr, true, false, Method::SendDataAsync, CallbackCode::Success, ""},
      {2, 34, nullptr, true, false, Method::SendDataAsync, CallbackCode::Success, ""},
  };
  // Running count of the results that should exist. Asserting the recorder's size after every call
  // proves that a non-raised case added nothing.
  size_t raised = 0;
  for (const Case& c : cases) {
    core::HybridPrinterOnReceiveEvent(RecordOf(*printer), c.method, c.code, c.data,
                                      c.withStatus ? &status : nullptr, UserData(*printer));
    if (c.raised) ++raised;
    const auto results = recorder_.Results();
    ASSERT_EQ(results.size(), raised) << c.method << "/" << c.code;
    if (!c.raised) continue;
    EXPECT_EQ(results.back().method, c.expectedMethod);
    EXPECT_EQ(results.back().code, c.expectedCode);
    EXPECT_EQ(results.back().data, c.expectedData);
    EXPECT_EQ(results.back().status->InsertionWaiting(), InsertionWaiting::None);
  }
  // The status object is a copy: the core's record may change or go.
  status.connection = 0;
  // The local record was changed after the callbacks, yet the first result still reports True.
  EXPECT_EQ(recorder_.Results()[0].status->Connection(), Connection::True);
}

// Defaults first, then WaitTime's range and Mode40Cpl's values with their core translation.
TEST_F(HybridPrinterChecks, SettingsTakeTheirRangesAndKeepTheOldValueOnARefusal) {
  auto printer = NewPrinter();
  EXPECT_EQ(printer->PaperType(), PaperType::Receipt);
  EXPECT_EQ(printer->WaitTime(), 500);
  EXPECT_EQ(printer->Mode40Cpl(), Mode40Cpl::True);

  struct WaitCase {
    int32_t value;
    int32_t result;
    int32_t after;
  };
  // Accepted values are -2 and 0 through 6400. The refusals come after 6400 is set, so each must
  // leave 6400 in place.
  const WaitCase waits[] = {{-2, 0, -2},
                            {0, 0, 0},
                            {6400, 0, 6400},
                            {-1, ErrorStatus::ErrParameter, 6400},
                            {6401, ErrorStatus::ErrParameter, 6400},
                            {std::numeric_limits<int32_t>::min(), ErrorStatus::ErrParameter, 6400}};
  for (const WaitCase& c : waits) {
    EXPECT_EQ(HResultOf([&] { printer->WaitTime(c.value); }), c.result) << c.value;
    EXPECT_EQ(printer->WaitTime(), c.after) << c.value;
  }

  // Gives access to the stored mode40Cpl atomic, so each case can also check the value passed to
  // the core: False maps to 0, Default to -2 and True to 1.
  const auto& state = ::Orvik::Tilo::Tilo2::detail::HybridPrinterAccess::StateOf(*printer);
  struct ModeCase {
    Mode40Cpl value;
    int32_t result;
    Mode40Cpl after;
    int32_t core;
  };
  // The refused value 3 follows Default, so both the getter and the core value must still read
  // Default and -2.
  const ModeCase modes[] = {
      {Mode40Cpl::False, 0, Mode40Cpl::False, 0},
      {Mode40Cpl::Default, 0, Mode40Cpl::Default, -2},
      {static_cast<Mode40Cpl>(3), ErrorStatus::ErrParameter, Mode40Cpl::Default, -2},
      {Mode40Cpl::True, 0, Mode40Cpl::True, 1},
  };
  for (const ModeCase& c : modes) {
    EXPECT_EQ(HResultOf([&] { printer->Mode40Cpl(c.value); }), c.result);
    EXPECT_EQ(printer->Mode40Cpl(), c.after);
    EXPECT_EQ(core::Mode40CplCore(state.mode40Cpl.load()), c.core);
  }
}

// Every argument check before the device: refused values fail with
// ErrParameter; accepted ones reach the device, which refuses an unconnected
// printer with ErrIllegalState.
TEST_F(HybridPrinterChecks, ArgumentsAreCheckedBeforeTheDeviceIsAsked) {
  // Never connected: any call that passes its checks ends in ErrIllegalState from the device.
  auto printer = NewPrinter();
  // Refused before any connect is tried; the address is this test's own all the same.
  const String nowhere("TCP:" + io_test::address(6581));
  const uint8_t bytes[] = {0x1B, 0x40};
  struct Case {
    const char* what;
    std::function<IAsyncAction()> start;
    int32_t result;
  };
  // As the cases show: connect timeouts outside 1000 to 300000, or an empty target, are refused.
  // Send and wait take -2 or 5000 through 600000. Clean refuses 4999. Force refuses empty data and
  // 600001 but lets 0 through. MICR refuses font 3 and a timeout of 1. A selection of type 5 is
  // refused. -2 passes every check.
  const Case cases[] = {
      {"connect 999", [&] { return printer->ConnectAsync(nowhere, 999); },
       ErrorStatus::ErrParameter},
      {"connect 300001", [&] { return printer->ConnectAsync(nowhere, 300001); },
       ErrorStatus::ErrParameter},
      {"connect empty", [&] { return printer->ConnectAsync("", 10000); },
       ErrorStatus::ErrParameter},
      {"send 4999", [&] { return printer->SendDataAsync(4999); }, ErrorStatus::ErrParameter},
      {"send 600001", [&] { return printer->SendDataAsync(600001); }, ErrorStatus::ErrParameter},
      {"send -2", [&] { return printer->SendDataAsync(-2); }, ErrorStatus::ErrIllegalState},
      {"send 5000", [&] { return printer->SendDataAsync(5000); }, ErrorStatus::ErrIllegalState},
      {"send 600000", [&] { return printer->SendDataAsync(600000); }, ErrorStatus::ErrIllegalState},
      {"wait 4999", [&] { return printer->WaitInsertionAsync(4999); }, ErrorStatus::ErrParameter},
      {"wait 600001", [&] { return printer->WaitInsertionAsync(600001); },
       ErrorStatus::ErrParameter},
      {"wait -2", [&] { return printer->WaitInsertionAsync(-2); }, ErrorStatus::ErrIllegalState},
      {"wait 5000", [&] { return printer->WaitInsertionAsync(5000); },
       ErrorStatus::ErrIllegalState},
      {"wait 600000", [&] { return printer->WaitInsertionAsync(600000); },
       ErrorStatus::ErrIllegalState},
      {"MICR font first", [&] { return printer->ReadMicrDataAsync(static_cast<MicrFont>(3), 1); },
       ErrorStatus::ErrParameter},
      {"MICR timeout", [&] { return printer->ReadMicrDataAsync(MicrFont::E13B, 1); },
       ErrorStatus::ErrParameter},
      {"MICR -2", [&] { return printer->ReadMicrDataAsync(MicrFont::Default, -2); },
       ErrorStatus::ErrIllegalState},
      {"clean 4999", [&] { return printer->CleanMicrReaderAsync(4999); },
       ErrorStatus::ErrParameter},
      {"clean -2", [&] { return printer->CleanMicrReaderAsync(-2); }, ErrorStatus::ErrIllegalState},
      {"select outside", [&] { return printer->SelectPaperTypeAsync(static_cast<PaperType>(5)); },
       ErrorStatus::ErrParameter},
      {"select slip", [&] { return printer->SelectPaperTypeAsync(PaperType::Slip); },
       ErrorStatus::ErrIllegalState},
      {"cancel", [&] { return printer->CancelInsertionAsync(); }, ErrorStatus::ErrIllegalState},
      {"eject", [&] { return printer->EjectPaperAsync(); }, ErrorStatus::ErrIllegalState},
      {"force empty", [&] { return printer->ForceCommandAsync({}, 10000); },
       ErrorStatus::ErrParameter},
      {"force 600001", [&] { return printer->ForceCommandAsync(bytes, 600001); },
       ErrorStatus::ErrParameter},
      {"force 0", [&] { return printer->ForceCommandAsync(bytes, 0); },
       ErrorStatus::ErrIllegalState},
      {"disconnect", [&] { return printer->DisconnectAsync(); }, ErrorStatus::ErrIllegalState},
  };
  // With something in the list, send fails for the missing connection, not for an empty list,
  // which is refused the same way once connected.
  printer->AddText("checks\n");
  // ResultOf waits for each action and yields its code, so each case completes before the next one
  // starts.
  for (const Case& c : cases) EXPECT_EQ(ResultOf(c.start()), c.result) << c.what;
  // The accepted Slip selection reached the unconnected device and was refused there, so the
  // default Receipt stays.
  EXPECT_EQ(printer->PaperType(), PaperType::Receipt) << "no selection took";

  // Not connected is no error for the status.
  const auto status = printer->GetStatusAsync().get();
  // When unconnected, the status reports Connection False and Unknown elsewhere rather than
  // failing.
  EXPECT_EQ(status->Connection(), Connection::False);
  EXPECT_EQ(status->Online(), Online::Unknown);
  EXPECT_EQ(status->InsertionWaiting(), InsertionWaiting::Unknown);
  EXPECT_EQ(status->SlipPaper(), SlipPaper::Unknown);

  // A refused connect writes its check's entry line and no exit line.
  size_t checks = 0, connects = 0;
  for (const std::string& body : ApiBodies()) {
    checks += body.find("HybridPrinter::ConnectAsync::Check,") != std::string::npos;
    connects += body.find("HybridPrinter::ConnectAsync::Connect,") != std::string::npos;
  }
  // Three refused connects write three Check entry lines and never reach the Connect step.
  EXPECT_EQ(checks, 3u);
  EXPECT_EQ(connects, 0u);
}

TEST_F(HybridPrinterChecks, ConstructionAndActivation) {
  // Model language 7 is refused by Create itself.
  EXPECT_EQ(HResultOf([] { HybridPrinter::Create(static_cast<ModelLang>(7)); }),
            ErrorStatus::ErrParameter);
  IActivationFactory* factory = nullptr;
  // The activation factory is looked up by runtime class name and must return kSOk.
  ASSERT_EQ(DllGetActivationFactory(u"Orvik.Tilo.Tilo2.Printer.HybridPrinter", &factory), kSOk);
  auto* typed = dynamic_cast<IHybridPrinterFactory*>(factory);
  ASSERT_NE(typed, nullptr);
  std::shared_ptr<HybridPrinter> printer;
  EXPECT_EQ(typed->CreateInstance(ModelLang::SouthAsia, &printer), kSOk);
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->GetRuntimeClassName().utf8(), "Orvik.Tilo.Tilo2.Printer.HybridPrinter");
  // A refused CreateInstance also resets the out pointer, which still held the earlier printer.
  EXPECT_EQ(typed->CreateInstance(static_cast<ModelLang>(7), &printer), ErrorStatus::ErrParameter);
  EXPECT_EQ(printer, nullptr);
  // A null out pointer yields kEPointer.
  EXPECT_EQ(typed->CreateInstance(ModelLang::Ank, nullptr), kEPointer);
  // The factory handed out by DllGetActivationFactory is released at the end.
  factory->Release();
}

// Connected directly: the accepted connect timeouts, an empty job, a second
// connect, and the forwarders reaching the shared command list.
TEST_F(HybridPrinterChecks, ConnectLimitsAndAnEmptyJobOnADirectConnection) {
  // Starts the direct printer at 6580 and sets target_ for the connects below.
  ASSERT_NO_FATAL_FAILURE(StartPrinter(6580));
  auto printer = NewPrinter();
  // Tries -2 and both ends of the connect range, 1000 and 300000. The extra checks run only on the
  // first pass.
  for (int32_t timeout : {-2, 1000, 300000}) {
    EXPECT_EQ(ResultOf(printer->ConnectAsync(String(target_), timeout)), 0) << timeout;
    if (timeout == -2) {
      // A second connect while connected is refused.
      EXPECT_EQ(ResultOf(printer->ConnectAsync(String(target_), 10000)),
                ErrorStatus::ErrIllegalState);
      // Connected but with an empty command list, send is refused with ErrIllegalState.
      EXPECT_EQ(ResultOf(printer->SendDataAsync(-2)), ErrorStatus::ErrIllegalState)
          << "nothing added";
      printer->Interval(1000);
      EXPECT_EQ(printer->Interval(), 1000);
      // Range checks on the forwarders still apply while connected: a first argument of 9 is
      // refused.
      EXPECT_EQ(HResultOf([&] { printer->AddTextSize(9, 1); }), ErrorStatus::ErrParameter);
    }
    // Disconnects on every pass, so that the next timeout's connect starts from an unconnected
    // printer.
    printer->DisconnectAsync().get();
  }
}

}  // namespace
}  // namespace hybrid_printer_test
}  // namespace hybrid_test
