// The Printer's own builders (ruled lines, buzzer, feed position, layout)
// read back from the record's command list, and its forced operations.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "printer_test_support.h"

namespace printer_test {
namespace printer_commands_test {
namespace {

// Gives the refusal code a short name, because the builder rows and the forced rows below both
// compare against it.
constexpr int32_t kErrParameter = ErrorStatus::ErrParameter;

// One row of the builder table. It names the call to make on a fresh printer, and says whether
// that call should append a command with the given stored code and arguments or leave the list as
// it was.
struct BuilderCase {
  const char* name;
  std::function<void(Printer&)> call;
  std::optional<StoredCommand> appended;  // nullopt: refused with ErrParameter
};

// Every row runs on a fresh, never connected printer with one text-free
// command already in the list, so a refusal can be seen to leave it alone.
TEST(PrinterBuilders, AppendOrRefuse) {
  // Each row's stored form shows how the builder maps its enums. In the line rows, Thin is stored
  // as 0, ThickDouble as 5 and Default as -2. In the sound rows, PatternA becomes 1, None 0,
  // Pattern10 17 and Default -2. The ranges are also fixed by the rows: repeat runs 0 to 255,
  // cycle runs 1000 to 25500, and x runs 0 to 65535.
  const std::vector<BuilderCase> cases = {
      {"hline full width default style",
       [](Printer& p) { p.AddHLine(0, 65535, LineStyle::Default); },
       StoredCommand{16, {0, 65535, -2}}},
      {"hline thick double", [](Printer& p) { p.AddHLine(10, 20, LineStyle::ThickDouble); },
       StoredCommand{16, {10, 20, 5}}},
      {"hline negative x1", [](Printer& p) { p.AddHLine(-1, 10, LineStyle::Thin); }, std::nullopt},
      {"hline x2 past 65535", [](Printer& p) { p.AddHLine(0, 65536, LineStyle::Thin); },
       std::nullopt},
      {"hline style out of enum", [](Printer& p) { p.AddHLine(0, 10, static_cast<LineStyle>(7)); },
       std::nullopt},
      {"vline begin thick double",
       [](Printer& p) {
         // The out id packs a style half above 65536 and the x in the low half. For ThickDouble at
         // x 100, that is 6 * 65536 + 100 = 393316.
         int32_t id = 0;
         p.AddVLineBegin(100, LineStyle::ThickDouble, &id);
         EXPECT_EQ(id, 6 * 65536 + 100);
       },
       StoredCommand{17, {100, 5}}},
      {"vline begin default counts as thin",
       [](Printer& p) {
         // Default counts as thin in the id, so the style half is 1 and the id is 65536 + 100 =
         // 65636. The stored command still keeps the style as -2.
         int32_t id = 0;
         p.AddVLineBegin(100, LineStyle::Default, &id);
         EXPECT_EQ(id, 65636);
       },
       StoredCommand{17, {100, -2}}},
      {"vline begin thin",
       [](Printer& p) {
         int32_t id = 0;
         p.AddVLineBegin(100, LineStyle::Thin, &id);
         EXPECT_EQ(id, 65636);
       },
       StoredCommand{17, {100, 0}}},
      {"vline begin without an out id",
       [](Printer& p) { p.AddVLineBegin(100, LineStyle::Thin, nullptr); }, std::nullopt},
      {"vline begin x past 65535",
       [](Printer& p) {
         // The id starts at -7 so that a write by the refused call would show.
         int32_t id = -7;
         EXPECT_THROW(p.AddVLineBegin(65536, LineStyle::Thin, &id), RuntimeException);
         EXPECT_EQ(id, -7);  // untouched by a refusal
         // EXPECT_THROW swallows the exception, so the row rethrows the refusal. Without this,
         // HResultOf would see the lambda return normally and report 0 against the nullopt row.
         throw RuntimeException(kErrParameter);
       },
       std::nullopt},
      {"vline end 65536 ends a thin line at 0", [](Printer& p) { p.AddVLineEnd(65536); },
       StoredCommand{18, {0, 0}}},
      {"vline end of a thick double id", [](Printer& p) { p.AddVLineEnd(6 * 65536 + 100); },
       StoredCommand{18, {100, 5}}},
      {"vline end without a style half", [](Printer& p) { p.AddVLineEnd(100); }, std::nullopt},
      {"vline end style 7", [](Printer& p) { p.AddVLineEnd(7 * 65536); }, std::nullopt},
      {"vline end negative", [](Printer& p) { p.AddVLineEnd(-65536); }, std::nullopt},
      {"sound repeat 0 cycle default", [](Printer& p) { p.AddSound(Pattern::PatternA, 0, -2); },
       StoredCommand{28, {1, 0, -2}}},
      {"sound all default", [](Printer& p) { p.AddSound(Pattern::Default, -2, -2); },
       StoredCommand{28, {-2, -2, -2}}},
      {"sound none pattern", [](Printer& p) { p.AddSound(Pattern::None, 1, 1000); },
       StoredCommand{28, {0, 1, 1000}}},
      {"sound pattern 10 at the bounds",
       [](Printer& p) { p.AddSound(Pattern::Pattern10, 255, 25500); },
       StoredCommand{28, {17, 255, 25500}}},
      {"sound repeat 256", [](Printer& p) { p.AddSound(Pattern::PatternA, 256, 1000); },
       std::nullopt},
      {"sound repeat -1", [](Printer& p) { p.AddSound(Pattern::PatternA, -1, 1000); },
       std::nullopt},
      {"sound cycle 999", [](Printer& p) { p.AddSound(Pattern::PatternA, 1, 999); }, std::nullopt},
      {"sound cycle 25501", [](Printer& p) { p.AddSound(Pattern::PatternA, 1, 25501); },
       std::nullopt},
      {"sound pattern out of enum",
       [](Printer& p) { p.AddSound(static_cast<Pattern>(19), 1, 1000); }, std::nullopt},
      {"feed to next form", [](Printer& p) { p.AddFeedPosition(Feed::NextTOF); },
       StoredCommand{30, {3}}},
      {"feed to peeling", [](Printer& p) { p.AddFeedPosition(Feed::Peeling); },
       StoredCommand{30, {0}}},
      {"feed out of enum", [](Printer& p) { p.AddFeedPosition(static_cast<Feed>(4)); },
       std::nullopt},
      {"layout receipt", [](Printer& p) { p.AddLayout(Layout::Receipt, 580, 0, 0, 0, 0, 0); },
       StoredCommand{31, {0, 580, 0, 0, 0, 0, 0}}},
      {"layout receipt takes no height",
       [](Printer& p) { p.AddLayout(Layout::Receipt, 580, 300, 0, 0, 0, 0); }, std::nullopt},
      {"layout label height 283",
       [](Printer& p) { p.AddLayout(Layout::Label, 580, 283, 0, 0, 0, 0); }, std::nullopt},
      {"layout label black mark at every bound",
       [](Printer& p) { p.AddLayout(Layout::Label_BM, 600, 1550, -15, 15, 50, 15); },
       StoredCommand{31, {3, 600, 1550, -15, 15, 50, 15}}},
      {"layout width 289", [](Printer& p) { p.AddLayout(Layout::Label, 289, 300, 0, 0, 0, 0); },
       std::nullopt},
      {"layout label bottom margin above 0",
       [](Printer& p) { p.AddLayout(Layout::Label, 580, 300, 0, 1, 0, 0); }, std::nullopt},
      {"layout type out of enum",
       [](Printer& p) { p.AddLayout(static_cast<Layout>(4), 580, 0, 0, 0, 0, 0); }, std::nullopt},
  };
  // Each row gets its own printer, so no row's command or page state carries into the next row.
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto printer = Printer::Create(Series::RP_S3, ModelLang::Ank);
    // A single text-free command is put in first. A refused call must then leave exactly this one
    // entry, and an accepted call must add exactly one after it.
    printer->AddFeedLine(1);
    const auto before = ReadCommands(*printer);
    ASSERT_EQ(before.size(), 1u);
    // The result is 0 when the call returns and kErrParameter when it is refused, as the two
    // branches below expect.
    const int32_t result = HResultOf([&] { c.call(*printer); });
    auto expected = before;
    if (c.appended) {
      EXPECT_EQ(result, 0);
      expected.push_back(*c.appended);
    } else {
      EXPECT_EQ(result, kErrParameter);
    }
    // The whole list is compared, not just its size, so a refusal that changes or drops the
    // earlier command also fails.
    EXPECT_EQ(ReadCommands(*printer), expected);
    // None of these builders opens a page, accepted or refused.
    EXPECT_EQ(PageMode(*printer), 0);
  }
}

// Refusals inside a page keep the page-mode flag; the builders log their
// arguments, an out id as a pointer and then its value.
class PrinterBuilderLog : public PrinterTest {};

// This test checks two things inside an open page. A refused builder leaves the page-mode flag
// set, and the log shows an out id first as a pointer and then, on exit, as its value.
TEST_F(PrinterBuilderLog, LinesOfAnAcceptedAndARefusedCall) {
  use_file();
  auto printer = NewPrinter();
  const void* record = RecordOf(*printer);
  // The page is opened first, so the check after the refused layout shows the flag kept at 1
  // rather than reset.
  printer->AddPageBegin();
  ASSERT_EQ(PageMode(*printer), 1);
  int32_t id = 0;
  printer->AddVLineBegin(100, LineStyle::ThickDouble, &id);
  // A Receipt layout takes no height, so height 300 is refused. This is the same rule as the
  // "layout receipt takes no height" row.
  EXPECT_EQ(HResultOf([&] { printer->AddLayout(Layout::Receipt, 580, 300, 0, 0, 0, 0); }),
            kErrParameter);
  EXPECT_EQ(PageMode(*printer), 1);
  // The log prints a pointer as 0x followed by 16 uppercase hex digits. That needs 19 characters
  // with the terminator, so the buffer of 24 is large enough.
  char pointer[24];
  std::snprintf(pointer, sizeof pointer, "0x%016" PRIXPTR, reinterpret_cast<uintptr_t>(&id));
  const std::string vline = PrinterName("AddVLineBegin");
  const std::string layout = PrinterName("AddLayout");
  // The entry line shows the arguments as passed. The exit line adds the id written through the
  // pointer, 393316 = 6 * 65536 + 100.
  EXPECT_EQ(LinesOf(vline),
            (std::vector<std::string>{
                Entry(record, vline, std::string("(100, ThickDouble, ") + pointer + ")"),
                Exit(record, 0, vline, std::string("(100, ThickDouble, ") + pointer + ", 393316)"),
            }));
  // A refused call still logs an exit line, carrying kErrParameter and the same arguments it
  // entered with.
  EXPECT_EQ(LinesOf(layout),
            (std::vector<std::string>{
                Entry(record, layout, "(Receipt, 580, 300, 0, 0, 0, 0)"),
                Exit(record, kErrParameter, layout, "(Receipt, 580, 300, 0, 0, 0, 0)"),
            }));
}

// The forced operations: argument checks first (bytes before anything else),
// then the connection, and only the device service carries them out.
TEST(PrinterForced, UnconnectedRefusals) {
  // This printer is never connected. Arguments that pass their check therefore end with
  // ErrIllegalState, which shows that the argument check runs before the connection check.
  auto printer = Printer::Create(Series::RP_S3, ModelLang::Ank);
  const std::vector<uint8_t> bytes = {0x1b, 0x40};
  struct Case {
    const char* name;
    std::function<IAsyncAction()> start;
    int32_t result;
  };
  // Timeouts 0 and 600000, and the default -2, pass the check and reach the connection check.
  // Timeouts 600001 and -1 fail the argument check first. An empty byte list is refused even
  // though the printer is unconnected.
  const Case cases[] = {
      {"stop sound default", [&] { return printer->ForceStopSoundAsync(-2); },
       ErrorStatus::ErrIllegalState},
      {"stop sound 0", [&] { return printer->ForceStopSoundAsync(0); },
       ErrorStatus::ErrIllegalState},
      {"stop sound 600000", [&] { return printer->ForceStopSoundAsync(600000); },
       ErrorStatus::ErrIllegalState},
      {"stop sound 600001", [&] { return printer->ForceStopSoundAsync(600001); }, kErrParameter},
      {"stop sound -1", [&] { return printer->ForceStopSoundAsync(-1); }, kErrParameter},
      {"command", [&] { return printer->ForceCommandAsync(bytes, -2); },
       ErrorStatus::ErrIllegalState},
      {"command without bytes", [&] { return printer->ForceCommandAsync({}, -2); }, kErrParameter},
      {"command timeout 600001", [&] { return printer->ForceCommandAsync(bytes, 600001); },
       kErrParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResultOf(c.start()), c.result);
  }
}

class PrinterForcedDirect : public PrinterTest {};

// On a direct connection, forced operations are refused as unsupported. The command bytes are
// logged from the call's own copy, which this test uses to show the copy was taken.
TEST_F(PrinterForcedDirect, DirectConnectionIsUnsupportedAndCommandBytesAreCopied) {
  use_file();
  auto printer = Connected(540);
  EXPECT_EQ(ResultOf(printer->ForceStopSoundAsync(-2)), ErrorStatus::ErrUnsupported);
  IAsyncAction action;
  {
    // The vector is local to this block, so it is overwritten and destroyed before the action's
    // result is read.
    std::vector<uint8_t> bytes = {0x1b, 0x40};
    action = printer->ForceCommandAsync(bytes, 1000);
    bytes.assign(2, 0xEE);  // the call took its own copy
  }
  EXPECT_EQ(ResultOf(action), ErrorStatus::ErrUnsupported);
  // An empty byte list is still ErrParameter on a connected printer, because the argument check
  // comes before the unsupported one.
  EXPECT_EQ(ResultOf(printer->ForceCommandAsync({}, 1000)), kErrParameter);
  const std::string name = PrinterName("ForceCommandAsync::Body");
  const void* record = RecordOf(*printer);
  const auto lines = LinesOf(name);
  ASSERT_GE(lines.size(), 2u);
  // The log line shows 0x1B 0x40 even though the caller's vector now holds 0xEE bytes, which shows
  // the bytes were copied at the call.
  EXPECT_EQ(lines[0], Entry(record, name, "(0x1B 0x40 , 1000)"));
  EXPECT_EQ(lines[1], Exit(record, ErrorStatus::ErrUnsupported, name, "(0x1B 0x40 , 1000)"));
  printer->DisconnectAsync().get();
}

}  // namespace
}  // namespace printer_commands_test
}  // namespace printer_test

namespace printer_test {
namespace printer_commands_test {
namespace {

// The shared monitoring, transaction and forced members reached through a
// Printer, its connect and disconnect in between.
class PrinterShared : public PrinterTest {};

// The same forced calls are run before and after connecting. Only the range errors keep
// ErrParameter in both states; every other case changes from illegal state to unsupported.
TEST_F(PrinterShared, ForcedOperationsAndTransactionsAcrossAReconnect) {
  ASSERT_NO_FATAL_FAILURE(Start(573));
  // The printer is created but not connected, so the first pass over the cases sees a closed
  // printer.
  auto printer = NewPrinter();
  struct Forced {
    const char* name;
    std::function<IAsyncAction()> start;
    int32_t closed;  // on a closed printer
    int32_t direct;  // on a direct connection
  };
  const int32_t kIllegal = ErrorStatus::ErrIllegalState;
  const int32_t kUnsupported = ErrorStatus::ErrUnsupported;
  const Forced cases[] = {
      {"recover 0", [&] { return printer->ForceRecoverAsync(0); }, kIllegal, kUnsupported},
      {"recover 600000", [&] { return printer->ForceRecoverAsync(600000); }, kIllegal,
       kUnsupported},
      {"recover 600001", [&] { return printer->ForceRecoverAsync(600001); }, kErrParameter,
       kErrParameter},
      {"recover -1", [&] { return printer->ForceRecoverAsync(-1); }, kErrParameter, kErrParameter},
      {"pulse", [&] { return printer->ForcePulseAsync(Drawer::Drawer5Pin, Pulse::Pulse300, -2); },
       kIllegal, kUnsupported},
      {"reset", [&] { return printer->ForceResetAsync(-2); }, kIllegal, kUnsupported},
      {"stop sound", [&] { return printer->ForceStopSoundAsync(-2); }, kIllegal, kUnsupported},
  };
  for (const Forced& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResultOf(c.start()), c.closed);
  }
  // Monitoring cannot start on a closed printer; HResultOf turns the throw into its code.
  EXPECT_EQ(HResultOf([&] { printer->StartMonitor(); }), kIllegal);
  EXPECT_EQ(ResultOf(printer->BeginTransactionAsync()), kIllegal);

  printer->ConnectAsync(String(target_), -2).get();
  // Once connected, the range checks still win over the unsupported refusal, as the "recover
  // 600001" and "recover -1" rows show.
  for (const Forced& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResultOf(c.start()), c.direct);
  }
  // An end with no open transaction is refused.
  EXPECT_EQ(ResultOf(printer->EndTransactionAsync()), kIllegal);
  EXPECT_EQ(ResultOf(printer->BeginTransactionAsync()), 0);
  // A second begin while one transaction is open is refused.
  EXPECT_EQ(ResultOf(printer->BeginTransactionAsync()), kIllegal);

  // A transaction left open across a reconnect: the new connection has none,
  // yet a begin waits for an end, and that end succeeds.
  printer->DisconnectAsync().get();
  // The transaction begun above was never ended before the disconnect, so it is still open after
  // this reconnect.
  printer->ConnectAsync(String(target_), -2).get();
  // The begin is refused because the open transaction from before the reconnect still counts.
  EXPECT_EQ(ResultOf(printer->BeginTransactionAsync()), kIllegal);
  // The end is accepted and closes that old transaction, after which a normal begin and end pair
  // works.
  EXPECT_EQ(ResultOf(printer->EndTransactionAsync()), 0);
  EXPECT_EQ(ResultOf(printer->BeginTransactionAsync()), 0);
  EXPECT_EQ(ResultOf(printer->EndTransactionAsync()), 0);
  printer->DisconnectAsync().get();
}

}  // namespace
}  // namespace printer_commands_test
}  // namespace printer_test

namespace printer_test {
namespace printer_commands_test {
namespace {

// The printer-only commands replayed into a direct job: "no sound" has no
// command there and sends nothing, and the job prints.
TEST_F(PrinterShared, PrinterOnlyCommandsPrintOnADirectConnection) {
  auto printer = Connected(575);
  // The id written by AddVLineBegin is what AddVLineEnd takes to close that same ruled line.
  int32_t id = 0;
  printer->AddLayout(Layout::Receipt, 580, 0, 0, 0, 0, 0);
  printer->AddHLine(0, 400, LineStyle::Medium);
  printer->AddVLineBegin(100, LineStyle::Thin, &id);
  printer->AddText("ruled 575\n");
  printer->AddVLineEnd(id);
  // Pattern::None has no command on a direct connection, so it adds no bytes. The job must still
  // succeed with it in the list.
  printer->AddSound(Pattern::None, 1, 1000);
  printer->AddSound(Pattern::PatternB, 2, 1000);
  printer->AddFeedPosition(Feed::Cutting);
  printer->SendDataAsync(-2).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  // The text between the ruled-line commands reaches the printer exactly once.
  EXPECT_EQ(Count(PrinterBytes(*emulator_), "ruled 575"), 1u);
  printer->DisconnectAsync().get();
}

}  // namespace
}  // namespace printer_commands_test
}  // namespace printer_test
