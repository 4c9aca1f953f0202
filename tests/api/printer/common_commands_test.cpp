// The synchronous builders of CommonPrinter on an unconnected printer: each
// call either appends exactly one command with the translated values, or is
// refused with its HRESULT, leaving the list and the page-mode flag as they
// were and writing its exit line with that HRESULT.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common_test_support.h"
#include "device/test_hooks.h"
#include "orvik/tilo2/error_status.h"

namespace common_commands_test {

using namespace common_test;
using ::Orvik::Tilo::Tilo2::ErrorStatus;
using ::Orvik::Tilo::Tilo2::String;

namespace {

// The HRESULT of an accepted call; the loop's branch on it decides whether a row is checked as an
// append or as a refusal.
constexpr int32_t kOk = 0;
// The one refusal HRESULT the argument rows expect; the loop formats it as eight lowercase hex
// digits to find it in the exit line.
constexpr int32_t kParam = ErrorStatus::ErrParameter;

// One row of the table: the call to make on a fresh printer, the HRESULT it must end with and, for
// accepted rows, the command it must append. Several rows share a name and differ only in detail.
struct BuildCase {
  // Joined after "CommonPrinter::" to build the expected exit line, so it must be spelled as the
  // log spells it.
  const char* name;    // the member, as the log names it
  const char* detail;  // which row
  // Run through HResultOf, whose result is compared with hresult; the printer passed is the row's
  // own.
  std::function<void(CommonPrinter&)> call;
  int32_t hresult;
  // Left empty on refused rows, which never compare it, since a refusal appends nothing.
  Stored stored = {};  // when accepted
  // Series passed to NewPrinter. Only the AddLogo rows change it, to compare an RP_D4 with the
  // default series.
  int32_t series = kSeriesS3;
};

// Forces an integer into an enum type, so rows can pass values outside the enumerators, which the
// builders must refuse.
template <class E>
E Cast(int32_t v) {
  return static_cast<E>(v);
}

// Expected record of a command carrying only integers, with no text or bytes. For example,
// Ints(27, {1, 4}) is the AddPulse(Drawer5Pin, Pulse500) row.
Stored Ints(int32_t kind, std::vector<int32_t> ints) { return Stored{kind, std::move(ints)}; }

// Builds a new table on each call; no lambda captures anything, so the rows carry no state between
// tests.
std::vector<BuildCase> BuilderCases() {
  using C = CommonPrinter;
  // Most builders get accepted boundary values next to the first refused value. For example,
  // AddHPosition keeps 65535 but refuses 65536 and -1.
  return {
      // Enumerations translate through their tables; a value outside is refused.
      {"AddTextAlign", "Left", [](C& p) { p.AddTextAlign(P::Alignment::Left); }, kOk, Ints(0, {0})},
      {"AddTextAlign", "Right", [](C& p) { p.AddTextAlign(P::Alignment::Right); }, kOk,
       Ints(0, {2})},
      {"AddTextAlign", "Default", [](C& p) { p.AddTextAlign(P::Alignment::Default); }, kOk,
       Ints(0, {-2})},
      {"AddTextAlign", "4", [](C& p) { p.AddTextAlign(Cast<P::Alignment>(4)); }, kParam},
      {"AddTextAlign", "-1", [](C& p) { p.AddTextAlign(Cast<P::Alignment>(-1)); }, kParam},
      {"AddTextRotate", "True is 1", [](C& p) { p.AddTextRotate(P::Rotate::True); }, kOk,
       Ints(2, {1})},
      {"AddTextRotate", "False is 0", [](C& p) { p.AddTextRotate(P::Rotate::False); }, kOk,
       Ints(2, {0})},
      {"AddTextRotate", "3", [](C& p) { p.AddTextRotate(Cast<P::Rotate>(3)); }, kParam},
      {"AddTextLang", "VI", [](C& p) { p.AddTextLang(P::Lang::VI); }, kOk, Ints(4, {6})},
      {"AddTextLang", "Default", [](C& p) { p.AddTextLang(P::Lang::Default); }, kOk, Ints(4, {-2})},
      {"AddTextLang", "8", [](C& p) { p.AddTextLang(Cast<P::Lang>(8)); }, kParam},
      {"AddTextFont", "FontE", [](C& p) { p.AddTextFont(P::Font::FontE); }, kOk, Ints(5, {4})},
      {"AddTextFont", "Default", [](C& p) { p.AddTextFont(P::Font::Default); }, kOk, Ints(5, {-2})},
      {"AddTextFont", "Unspecified", [](C& p) { p.AddTextFont(P::Font::Unspecified); }, kParam},
      {"AddTextSmooth", "True is 1", [](C& p) { p.AddTextSmooth(P::Smooth::True); }, kOk,
       Ints(6, {1})},
      {"AddTextSmooth", "Default", [](C& p) { p.AddTextSmooth(P::Smooth::Default); }, kOk,
       Ints(6, {-2})},
      {"AddPageDirection", "TopToBottom",
       [](C& p) { p.AddPageDirection(P::Direction::TopToBottom); }, kOk, Ints(22, {3})},
      {"AddPageDirection", "5", [](C& p) { p.AddPageDirection(Cast<P::Direction>(5)); }, kParam},
      {"AddCut", "NoFeed is 1", [](C& p) { p.AddCut(P::Cut::NoFeed); }, kOk, Ints(26, {1})},
      {"AddCut", "Feed is 0", [](C& p) { p.AddCut(P::Cut::Feed); }, kOk, Ints(26, {0})},
      {"AddCut", "Reserve", [](C& p) { p.AddCut(P::Cut::Reserve); }, kOk, Ints(26, {2})},
      {"AddCut", "Default", [](C& p) { p.AddCut(P::Cut::Default); }, kOk, Ints(26, {-2})},
      {"AddCut", "4", [](C& p) { p.AddCut(Cast<P::Cut>(4)); }, kParam},
      {"AddPulse", "5 pin, 500 ms",
       [](C& p) { p.AddPulse(P::Drawer::Drawer5Pin, P::Pulse::Pulse500); }, kOk, Ints(27, {1, 4})},
      {"AddPulse", "defaults", [](C& p) { p.AddPulse(P::Drawer::Default, P::Pulse::Default); }, kOk,
       Ints(27, {-2, -2})},
      {"AddPulse", "drawer 3", [](C& p) { p.AddPulse(Cast<P::Drawer>(3), P::Pulse::Pulse100); },
       kParam},
      {"AddPulse", "pulse 6", [](C& p) { p.AddPulse(P::Drawer::Drawer2Pin, Cast<P::Pulse>(6)); },
       kParam},

      // Text.
      {"AddText", "one character", [](C& p) { p.AddText(String("A")); }, kOk, Stored{3, {}, "A"}},
      {"AddText", "UTF-8", [](C& p) { p.AddText(String(u"\u00c4pfel \u20ac")); }, kOk,
       Stored{3, {}, "\xc3\x84pfel \xe2\x82\xac"}},
      {"AddText", "empty", [](C& p) { p.AddText(String("")); }, kParam},
      {"AddText", "null", [](C& p) { p.AddText(String()); }, kParam},

      // Ranges read as unsigned.
      {"AddLineSpace", "255", [](C& p) { p.AddLineSpace(255); }, kOk, Ints(1, {255})},
      {"AddLineSpace", "-2", [](C& p) { p.AddLineSpace(-2); }, kParam},
      {"AddLineSpace", "256", [](C& p) { p.AddLineSpace(256); }, kParam},
      {"AddFeedLine", "0", [](C& p) { p.AddFeedLine(0); }, kOk, Ints(11, {0})},
      {"AddFeedLine", "256", [](C& p) { p.AddFeedLine(256); }, kParam},
      {"AddFeedUnit", "255", [](C& p) { p.AddFeedUnit(255); }, kOk, Ints(10, {255})},
      {"AddFeedUnit", "-1", [](C& p) { p.AddFeedUnit(-1); }, kParam},
      {"AddHPosition", "65535", [](C& p) { p.AddHPosition(65535); }, kOk, Ints(9, {65535})},
      {"AddHPosition", "65536", [](C& p) { p.AddHPosition(65536); }, kParam},
      {"AddHPosition", "-1", [](C& p) { p.AddHPosition(-1); }, kParam},

      // Text size: 1..8, -1 (unchanged) or -2 (default), not both -1.
      {"AddTextSize", "(-1, 2)", [](C& p) { p.AddTextSize(-1, 2); }, kOk, Ints(7, {-1, 2})},
      {"AddTextSize", "(-2, -2)", [](C& p) { p.AddTextSize(-2, -2); }, kOk, Ints(7, {-2, -2})},
      {"AddTextSize", "(8, 1)", [](C& p) { p.AddTextSize(8, 1); }, kOk, Ints(7, {8, 1})},
      {"AddTextSize", "(-1, -1)", [](C& p) { p.AddTextSize(-1, -1); }, kParam},
      {"AddTextSize", "(0, 1)", [](C& p) { p.AddTextSize(0, 1); }, kParam},
      {"AddTextSize", "(9, 1)", [](C& p) { p.AddTextSize(9, 1); }, kParam},
      {"AddTextSize", "(1, 9)", [](C& p) { p.AddTextSize(1, 9); }, kParam},
      {"AddTextSize", "(1, -3)", [](C& p) { p.AddTextSize(1, -3); }, kParam},

      // Text style: not all four Unspecified.
      {"AddTextStyle", "(U, U, U, Color1)",
       [](C& p) {
         // Accepted because one member, the color, is set; each Unspecified member is stored as
         // -1.
         p.AddTextStyle(P::Reverse::Unspecified, P::Underline::Unspecified,
                        P::Emphasis::Unspecified, P::Color::Color1);
       },
       kOk, Ints(8, {-1, -1, -1, 1})},
      {"AddTextStyle", "(True, False, Default, None)",
       [](C& p) {
         // Each member is translated on its own: True, False, Default and None are stored as 1, 0,
         // -2 and 0.
         p.AddTextStyle(P::Reverse::True, P::Underline::False, P::Emphasis::Default,
                        P::Color::None);
       },
       kOk, Ints(8, {1, 0, -2, 0})},
      {"AddTextStyle", "all Unspecified",
       [](C& p) {
         // Refused, although the first row shows each Unspecified is allowed when another member
         // is set.
         p.AddTextStyle(P::Reverse::Unspecified, P::Underline::Unspecified,
                        P::Emphasis::Unspecified, P::Color::Unspecified);
       },
       kParam},
      {"AddTextStyle", "reverse 4",
       [](C& p) {
         // One member outside its table is enough for a refusal, whatever the other three are.
         p.AddTextStyle(Cast<P::Reverse>(4), P::Underline::True, P::Emphasis::True, P::Color::None);
       },
       kParam},

      // Logo: key 2 is tested by the device API, except on an RP_D4.
      {"AddLogo", "(1, 0) RP_S3", [](C& p) { p.AddLogo(1, 0); }, kParam},
      {"AddLogo", "(1, 0) RP_D4", [](C& p) { p.AddLogo(1, 0); }, kOk, Ints(13, {1, 0}), kSeriesD4},
      {"AddLogo", "(255, 255)", [](C& p) { p.AddLogo(255, 255); }, kOk, Ints(13, {255, 255})},
      {"AddLogo", "(0, 1)", [](C& p) { p.AddLogo(0, 1); }, kParam},
      {"AddLogo", "(0, 1) RP_D4", [](C& p) { p.AddLogo(0, 1); }, kParam, {}, kSeriesD4},
      {"AddLogo", "(256, 1)", [](C& p) { p.AddLogo(256, 1); }, kParam},

      // Page mode.
      {"AddPageArea", "all 65535", [](C& p) { p.AddPageArea(65535, 65535, 65535, 65535); }, kOk,
       Ints(21, {65535, 65535, 65535, 65535})},
      {"AddPageArea", "(0, 0, 0, 10)", [](C& p) { p.AddPageArea(0, 0, 0, 10); }, kParam},
      {"AddPageArea", "x 65536", [](C& p) { p.AddPageArea(65536, 0, 1, 1); }, kParam},
      {"AddPageArea", "y -1", [](C& p) { p.AddPageArea(0, -1, 1, 1); }, kParam},
      {"AddPageArea", "height 65536", [](C& p) { p.AddPageArea(0, 0, 1, 65536); }, kParam},
      {"AddPagePosition", "(-1, 10)", [](C& p) { p.AddPagePosition(-1, 10); }, kOk,
       Ints(23, {-1, 10})},
      {"AddPagePosition", "(65535, -1)", [](C& p) { p.AddPagePosition(65535, -1); }, kOk,
       Ints(23, {65535, -1})},
      {"AddPagePosition", "(-1, -1)", [](C& p) { p.AddPagePosition(-1, -1); }, kParam},
      {"AddPagePosition", "(0, -2)", [](C& p) { p.AddPagePosition(0, -2); }, kParam},
      {"AddPagePosition", "(65536, 0)", [](C& p) { p.AddPagePosition(65536, 0); }, kParam},
      {"AddPageLine", "ThickDouble",
       [](C& p) { p.AddPageLine(0, 0, 100, 0, P::LineStyle::ThickDouble); }, kOk,
       Ints(24, {0, 0, 100, 0, 5})},
      {"AddPageLine", "Default", [](C& p) { p.AddPageLine(1, 2, 3, 4, P::LineStyle::Default); },
       kOk, Ints(24, {1, 2, 3, 4, -2})},
      {"AddPageLine", "x2 65536", [](C& p) { p.AddPageLine(0, 0, 65536, 0, P::LineStyle::Thin); },
       kParam},
      {"AddPageLine", "y1 -1", [](C& p) { p.AddPageLine(0, -1, 1, 0, P::LineStyle::Thin); },
       kParam},
      {"AddPageLine", "style 7", [](C& p) { p.AddPageLine(0, 0, 1, 0, Cast<P::LineStyle>(7)); },
       kParam},
      {"AddPageRectangle", "Medium",
       [](C& p) { p.AddPageRectangle(10, 20, 65535, 40, P::LineStyle::Medium); }, kOk,
       Ints(25, {10, 20, 65535, 40, 1})},
      {"AddPageRectangle", "y2 65536",
       [](C& p) { p.AddPageRectangle(0, 0, 1, 65536, P::LineStyle::Thin); }, kParam},

      // Raw bytes: at least one.
      {"AddCommand", "two bytes",
       [](C& p) {
         // Two raw bytes, stored in the record's bytes field with no text and no integers.
         const uint8_t bytes[] = {0x1b, 0x40};
         p.AddCommand(bytes);
       },
       kOk, Stored{29, {}, {}, {0x1b, 0x40}}},
      {"AddCommand", "empty", [](C& p) { p.AddCommand({}); }, kParam},

      // Barcodes.
      {"AddBarcode", "EAN-13",
       [](C& p) {
         // The stored integers follow the argument order. EAN13, Below and FontA become 2, 2 and
         // 0, followed by width 2 and height 60.
         p.AddBarcode(String("4006381333931"), P::BarcodeType::EAN13, P::Hri::Below, P::Font::FontA,
                      2, 60);
       },
       kOk, Stored{14, {2, 2, 0, 2, 60}, "4006381333931"}},
      {"AddBarcode", "-1 sizes, Unspecified HRI and font",
       [](C& p) {
         // Width and height of -1 and Unspecified HRI and font are accepted; each is stored as -1,
         // after Code39's 6.
         p.AddBarcode(String("123"), P::BarcodeType::Code39, P::Hri::Unspecified,
                      P::Font::Unspecified, -1, -1);
       },
       kOk, Stored{14, {6, -1, -1, -1, -1}, "123"}},
      {"AddBarcode", "width 1",
       [](C& p) {
         // Width 1 is refused, while width 2 is accepted in the rows above.
         p.AddBarcode(String("123"), P::BarcodeType::Code39, P::Hri::None, P::Font::FontA, 1, 10);
       },
       kParam},
      {"AddBarcode", "width 7",
       [](C& p) {
         // Refused at the top as width 1 is at the bottom.
         p.AddBarcode(String("123"), P::BarcodeType::Code39, P::Hri::None, P::Font::FontA, 7, 10);
       },
       kParam},
      {"AddBarcode", "height 256",
       [](C& p) {
         // 256 is refused, where 60 is accepted in the EAN-13 row.
         p.AddBarcode(String("123"), P::BarcodeType::Code39, P::Hri::None, P::Font::FontA, 2, 256);
       },
       kParam},
      {"AddBarcode", "empty data",
       [](C& p) {
         // Empty data is refused even with an accepted type and sizes, as AddText refuses an empty
         // string.
         p.AddBarcode(String(""), P::BarcodeType::Code39, P::Hri::None, P::Font::FontA, 2, 10);
       },
       kParam},
      {"AddBarcode", "type 16",
       [](C& p) {
         // 16 is outside the table of barcode types, so the call is refused.
         p.AddBarcode(String("1"), Cast<P::BarcodeType>(16), P::Hri::None, P::Font::FontA, 2, 10);
       },
       kParam},

      // Symbols: levels by type.
      {"AddSymbol", "QR model 2, LevelM",
       [](C& p) {
         // QR model 2 is stored as 3 and LevelM as 106, then width, height and size; the fourth
         // argument, 0, does not appear.
         p.AddSymbol(String("https://example.com/r/12345"), P::SymbolType::QRCodeModel2,
                     P::Level::LevelM, 0, 6, 6, 0);
       },
       kOk, Stored{15, {3, 106, 6, 6, 0}, "https://example.com/r/12345"}},
      {"AddSymbol", "QR model 2, Level0",
       [](C& p) {
         // Level0 is an enumerator, but QR model 2 refuses it.
         p.AddSymbol(String("x"), P::SymbolType::QRCodeModel2, P::Level::Level0, 0, 3, 3, 0);
       },
       kParam},
      {"AddSymbol", "MaxiCode mode 2, Default",
       [](C& p) {
         // MaxiCode accepts Default, stored as -2, and -1 for width, height and size.
         p.AddSymbol(String("x"), P::SymbolType::MaxiCodeMode2, P::Level::Default, 0, -1, -1, -1);
       },
       kOk, Stored{15, {5, -2, -1, -1, -1}, "x"}},
      {"AddSymbol", "Aztec compact 23",
       [](C& p) {
         // For Aztec compact, the fourth argument, 23, is stored where QR stores the level, and
         // LevelH itself is not stored.
         p.AddSymbol(String("x"), P::SymbolType::AztecCodeCompact, P::Level::LevelH, 23, 3, 3, 0);
       },
       kOk, Stored{15, {14, 23, 3, 3, 0}, "x"}},
      {"AddSymbol", "Aztec compact 23, Level outside its table",
       [](C& p) {
         // Level 99 is accepted for Aztec compact, and the stored integers equal those of the
         // LevelH row, so the level is not read for this type.
         p.AddSymbol(String("x"), P::SymbolType::AztecCodeCompact, Cast<P::Level>(99), 23, 3, 3, 0);
       },
       kOk, Stored{15, {14, 23, 3, 3, 0}, "x"}},
      {"AddSymbol", "Aztec full range 4",
       [](C& p) {
         // Aztec full range refuses 4 in the position where compact accepts 23.
         p.AddSymbol(String("x"), P::SymbolType::AztecCodeFullRange, P::Level::Default, 4, 3, 3, 0);
       },
       kParam},
      {"AddSymbol", "PDF417, Level2, percent 4",
       [](C& p) {
         // PDF417 stores Level2 as 98; the fourth argument, 4, does not appear in the stored
         // integers.
         p.AddSymbol(String("x"), P::SymbolType::Pdf417Standard, P::Level::Level2, 4, 3, 3, 0);
       },
       kOk, Stored{15, {0, 98, 3, 3, 0}, "x"}},
      {"AddSymbol", "size 65536",
       [](C& p) {
         // Size has a 16-bit range: 65536 is refused here, and the next row accepts 65535.
         p.AddSymbol(String("x"), P::SymbolType::QRCodeModel2, P::Level::LevelL, 0, 3, 3, 65536);
       },
       kParam},
      {"AddSymbol", "size 65535",
       [](C& p) {
         // Stored as given, with LevelL shown as 105.
         p.AddSymbol(String("x"), P::SymbolType::QRCodeModel2, P::Level::LevelL, 0, 3, 3, 65535);
       },
       kOk, Stored{15, {3, 105, 3, 3, 65535}, "x"}},
      {"AddSymbol", "width 0",
       [](C& p) {
         // Width 0 is refused, while the rows above accept 3 and 6.
         p.AddSymbol(String("x"), P::SymbolType::QRCodeModel2, P::Level::LevelL, 0, 0, 3, 0);
       },
       kParam},
      {"AddSymbol", "empty data",
       [](C& p) {
         // A null String is refused, as AddText refuses one.
         p.AddSymbol(String(), P::SymbolType::QRCodeModel2, P::Level::LevelL, 0, 3, 3, 0);
       },
       kParam},
  };
}

// Gives these tests their own suite name on the common printer fixture.
class CommonBuilders : public CommonPrinterTest {};

TEST_F(CommonBuilders, EachCallAppendsItsCommandOrIsRefusedLeavingEverythingAsItWas) {
  // Each row gets its own printer, so one row's command cannot reach the next; SCOPED_TRACE names
  // the failing row in every message.
  for (const BuildCase& c : BuilderCases()) {
    SCOPED_TRACE(std::string(c.name) + " " + c.detail);
    auto printer = NewPrinter(c.series);
    TdcPrinter_t* record = printer->Record();
    // Something in the list already, and page mode on: a refusal keeps both.
    printer->AddPageBegin();
    printer->AddText(String("before"));
    // Asserted rather than expected: without the flag set here, the later check that a refusal
    // keeps it at 1 would prove nothing.
    ASSERT_EQ(record->pageMode, 1);
    // The snapshot that both branches compare with: the page begin and the text.
    const auto before = ReadCommands(record);

    EXPECT_EQ(HResultOf([&] { c.call(*printer); }), c.hresult);

    const auto after = ReadCommands(record);
    // Checked for every row, accepted or refused; no row in the table is a page end.
    EXPECT_EQ(record->pageMode, 1);
    if (c.hresult == kOk) {
      // ASSERT stops the row here, so std::equal and after.back() never run on a list of the wrong
      // length.
      ASSERT_EQ(after.size(), before.size() + 1);
      // The earlier commands are unchanged, so the new command went at the end rather than
      // replacing or moving one.
      EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
      // Printing the kind shows which command was appended when the record differs.
      EXPECT_EQ(after.back(), c.stored) << "kind " << after.back().kind;
    } else {
      // Refused: the list is exactly as before.
      EXPECT_EQ(after, before);
      char result[16];
      // The cast to uint32_t lets a negative HRESULT print as eight hex digits.
      std::snprintf(result, sizeof result, "%08x", static_cast<uint32_t>(c.hresult));
      const std::string exit = last_body();
      // rfind with position 0 can only match at the start, so the result is 0 only when the line
      // begins with the prefix. The prefix is the exit arrow, the record's address, an empty
      // field, the HRESULT and the qualified member; the arguments after it are not checked.
      EXPECT_EQ(exit.rfind(std::string("APIIO,<-,") + Hex(record) + ",," + result +
                               ",Orvik::Tilo::Tilo2::Printer::CommonPrinter::" + c.name + ",",
                           0),
                0u)
          << exit;
    }
  }
}

// Accepted and refused calls alike write an entry line and an exit line with the same arguments,
// in call order.
TEST_F(CommonBuilders, EntryAndExitLinesCarryTheArguments) {
  auto printer = NewPrinter();
  TdcPrinter_t* record = printer->Record();
  printer->AddTextStyle(P::Reverse::Unspecified, P::Underline::Unspecified,
                        P::Emphasis::Unspecified, P::Color::Color1);
  const uint8_t bytes[] = {0x1b, 0x40};
  printer->AddCommand(bytes);
  // The refused enum value is logged by its type name, not its number, in both lines.
  EXPECT_NE(HResultOf([&] { printer->AddTextAlign(static_cast<P::Alignment>(4)); }), 0);
  printer->AddPageBegin();
  const std::vector<std::string> expected = {
      Line("->", record, "", "AddTextStyle", "(Unspecified, Unspecified, Unspecified, Color1)"),
      Line("<-", record, "0", "AddTextStyle", "(Unspecified, Unspecified, Unspecified, Color1)"),
      Line("->", record, "", "AddCommand", "(0x1B 0x40 )"),
      Line("<-", record, "0", "AddCommand", "(0x1B 0x40 )"),
      Line("->", record, "", "AddTextAlign", "(Orvik.Tilo.Tilo2.Printer.Alignment)"),
      Line("<-", record, "a0048200", "AddTextAlign", "(Orvik.Tilo.Tilo2.Printer.Alignment)"),
      Line("->", record, "", "AddPageBegin", "()"),
      Line("<-", record, "0", "AddPageBegin", "()"),
  };
  // Compares the whole log in order, so any extra or missing line fails.
  EXPECT_EQ(ApiBodies(), expected);
}

// The flag changes only when a page begin or end is actually appended; it is not a count of
// begins.
TEST_F(CommonBuilders, PageModeFlagFollowsOnlySuccessfulPageBeginsAndEnds) {
  auto printer = NewPrinter();
  TdcPrinter_t* record = printer->Record();
  EXPECT_EQ(record->pageMode, 0);
  // No test of page mode: an end without a begin is appended like any command.
  printer->AddPageEnd();
  // The unmatched end was accepted, yet the flag is still 0.
  EXPECT_EQ(record->pageMode, 0);
  printer->AddPageBegin();
  // A second begin is accepted too, and the flag simply stays at 1.
  printer->AddPageBegin();
  EXPECT_EQ(record->pageMode, 1);

  // Out of memory: the end is not appended, the flag stays 1.
  const size_t count = ReadCommands(record).size();
  // Every command allocation now fails, so each builder until the reset is refused with ErrMemory.
  SetCommandAllocator([](size_t) -> void* { return nullptr; });
  EXPECT_EQ(HResultOf([&] { printer->AddPageEnd(); }), ErrorStatus::ErrMemory);
  // A second builder is refused too, so the count check below covers both refusals.
  EXPECT_EQ(HResultOf([&] { printer->AddText(String("x")); }), ErrorStatus::ErrMemory);
  // Restored before the remaining steps, so the clear and the final end allocate normally.
  SetCommandAllocator(nullptr);
  EXPECT_EQ(record->pageMode, 1);
  EXPECT_EQ(ReadCommands(record).size(), count);

  // A clear leaves the flag alone.
  printer->ClearCommandBuffer();
  EXPECT_TRUE(ReadCommands(record).empty());
  // Clearing empties the list but keeps page mode, so the next end still closes it.
  EXPECT_EQ(record->pageMode, 1);
  printer->AddPageEnd();
  // This end, appended after the clear, turns the flag off and is the only command in the list.
  EXPECT_EQ(record->pageMode, 0);
  EXPECT_EQ(ReadCommands(record).size(), 1u);
}

// A printer from Create has no record: builders and the Interval setter fail with ErrFailure,
// while the getter returns 3000 and the clear succeeds.
TEST_F(CommonBuilders, WithoutARecordBuildersFailAndClearStillSucceeds) {
  auto printer = CommonPrinter::Create();
  EXPECT_EQ(printer->GetRuntimeClassName(), String("Orvik.Tilo.Tilo2.Printer.CommonPrinter"));
  EXPECT_EQ(printer->Interval(), 3000);
  EXPECT_EQ(HResultOf([&] { printer->AddText(String("x")); }), ErrorStatus::ErrFailure);
  // The record check comes before the argument tests.
  EXPECT_EQ(HResultOf([&] { printer->AddLineSpace(-5); }), ErrorStatus::ErrFailure);
  EXPECT_EQ(HResultOf([&] { printer->Interval(1000); }), ErrorStatus::ErrFailure);
  // The refused set left the interval at its 3000.
  EXPECT_EQ(printer->Interval(), 3000);
  printer->ClearCommandBuffer();
  // With no record, every line carries the null address; the setter is logged as Interval::set.
  const std::vector<std::string> expected = {
      Line("->", nullptr, "", "AddText", "(x)"),
      Line("<-", nullptr, "a004820f", "AddText", "(x)"),
      Line("->", nullptr, "", "AddLineSpace", "(-5)"),
      Line("<-", nullptr, "a004820f", "AddLineSpace", "(-5)"),
      Line("->", nullptr, "", "Interval::set", "(1000)"),
      Line("<-", nullptr, "a004820f", "Interval::set", "(1000)"),
      Line("->", nullptr, "", "ClearCommandBuffer", "()"),
      Line("<-", nullptr, "0", "ClearCommandBuffer", "()"),
  };
  EXPECT_EQ(ApiBodies(), expected);
}

// Text and bytes are copied into the list when added: the originals are overwritten and go out of
// scope before the list is read.
TEST_F(CommonBuilders, TheListKeepsItsOwnCopiesOfTextAndBytes) {
  auto printer = NewPrinter();
  {
    std::vector<uint8_t> bytes = {1, 2, 3};
    String text("kept");
    printer->AddCommand(bytes);
    printer->AddText(text);
    // Overwritten after the adds, so a list that only pointed at the caller's buffer would read
    // 0xff here.
    bytes.assign(3, 0xff);
    text = String("gone");
  }
  // Read after the block, when the vector and String are already destroyed.
  const auto stored = ReadCommands(printer->Record());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(stored[1].text, "kept");
}

}  // namespace

}  // namespace common_commands_test
