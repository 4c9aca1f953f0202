// The translation tables: results and completion codes of both backends,
// and the enumeration tables through which stored command values reach the
// backend in use. Expected values are written out here independently of the
// tables, so a row typed wrong, dropped or reordered shows up.

#include "device/code_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace code_tables_test {

using namespace tilo2::core;

namespace {

struct Translation {
  int from;
  int to;
};

// Every code the device service can answer, with the layer's result.
const Translation kServiceResults[] = {
    {0, 0},   {1, 1},    {2, 2},   {3, 4},     {4, 3},   {5, 5},   {6, 6},   {7, 7},   {8, 8},
    {9, 3},   {10, 255}, {11, 9},  {12, 10},   {13, 11}, {14, 12}, {15, 13}, {16, 14}, {17, 15},
    {18, 16}, {19, 17},  {20, 18}, {21, 19},   {22, 20}, {23, 21}, {24, 22}, {25, 23}, {26, 24},
    {27, 25}, {28, 26},  {29, 27}, {30, 2},    {31, 1},  {32, 2},  {33, 2},  {34, 2},  {35, 255},
    {36, 2},  {37, 2},   {38, 2},  {39, 2},    {40, 2},  {41, 2},  {42, 2},  {43, 2},  {44, 2},
    {45, 2},  {46, 2},   {47, 4},  {255, 255},
};

// Every code the print engine can answer, with the layer's result.
const Translation kEngineResults[] = {
    {0, 0}, {1, 1},  {2, 3},  {3, 3},   {4, 4},  {5, 10}, {6, 5},
    {7, 2}, {8, 28}, {9, 29}, {10, 19}, {11, 2}, {12, 8}, {255, 255},
};

// Walks every row of kServiceResults. Several service codes share one result: 30 and 32 through 46
// all give 2, and 10, 35 and 255 all give 255. So only the forward direction is checked, and the
// streamed code names the failing row.
TEST(ResultTable, EveryServiceCodeTranslates) {
  for (const auto& [from, to] : kServiceResults) {
    EXPECT_EQ(FromServiceResult(from), to) << "service " << from;
  }
}

// Same walk for the engine. Engine codes 2 and 3 both give 3, and 7 and 11 both give 2.
TEST(ResultTable, EveryEngineCodeTranslates) {
  for (const auto& [from, to] : kEngineResults) {
    EXPECT_EQ(FromEngineResult(from), to) << "engine " << from;
  }
}

// A code the backends never give is no caller's mistake: the generic failure.
TEST(ResultTable, CodesInNoRowAreFailures) {
  // 48 is the first code past the last listed service code, 47. 256 would become the listed code 0
  // if it were cut to a byte, so it must still give 255.
  for (const int code : {48, 100, 254, 256, -1}) {
    EXPECT_EQ(FromServiceResult(code), 255) << "service " << code;
  }
  // The engine rows stop at 12, apart from 255, so 13 is the first unlisted engine code.
  for (const int code : {13, 100, 254, -1}) {
    EXPECT_EQ(FromEngineResult(code), 255) << "engine " << code;
  }
}

// -3 marks "no counterpart" in a column: a lookup of -3 must not land on the
// first row that has no counterpart (6 for the engine, 28 for the service).
TEST(ResultTable, NoCounterpartMarkIsNeverACode) {
  EXPECT_EQ(FromEngineResult(kStoredNone), 255);
  EXPECT_EQ(FromServiceResult(kStoredNone), 255);
  // The completion-code lookups fall back to 1, not 255, as UnknownCodesReportTimeout shows. The
  // -3 mark must reach that fallback too, not a row.
  EXPECT_EQ(CallbackFromEngine(kStoredNone), 1);
  EXPECT_EQ(CallbackFromService(kStoredNone), 1);
}

TEST(ResultTable, FirstMatchingRowWins) {
  // Two rows answer TDC_ERR_CONNECT and two TDC_ERR_FAILURE; the table is
  // searched from the top.
  const TdcCodeMap_t* row = FindCodeRow(kResultTable, CodeColumn::Device, 3);
  ASSERT_NE(row, nullptr);
  // The row must carry 4, the earlier of the two service codes, proving the search stops at the
  // first match.
  EXPECT_EQ(row->serviceValue, 4);
  EXPECT_EQ(row->engineValue, 3);
  // Service codes 10, 35 and 255 all give 255. The first such row must hold 10.
  row = FindCodeRow(kResultTable, CodeColumn::Device, 255);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->serviceValue, 10);
  // The row count is pinned so an added or dropped row fails even when every lookup still passes.
  // 52 exceeds the 49 service codes listed above, so some rows carry only an engine value, such as
  // those giving 28 and 29, which no service code yields.
  EXPECT_EQ(kResultTable.size(), 52u);
}

// Completion codes of the device service.
TEST(CallbackCodeTable, EveryServiceCodeTranslates) {
  // Written as explicit pairs plus ranges. 46 and 47 both give 33, and 5 gives 30 while 6 gives 2.
  std::vector<Translation> expected = {{0, 0},   {3, 1},   {6, 2},   {20, 10}, {21, 11},  {5, 30},
                                       {44, 31}, {45, 32}, {46, 33}, {47, 33}, {255, 255}};
  // 13 gives 3 through 19, which gives 9.
  for (int n = 13; n <= 19; ++n) expected.push_back({n, n - 10});  // Autorecover .. System
  // 26 gives 12 through 31, which gives 17. The next loop also subtracts 14, so 26..43 map without
  // a gap onto 12..29.
  for (int n = 26; n <= 31; ++n) expected.push_back({n, n - 14});  // JobNotFound .. TooLarge
  for (int n = 32; n <= 43; ++n) expected.push_back({n, n - 14});  // Canceled .. WaitInsertion
  for (const auto& [from, to] : expected) {
    EXPECT_EQ(CallbackFromService(from), to) << "service " << from;
  }
}

TEST(CallbackCodeTable, EveryEngineCodeTranslates) {
  std::vector<Translation> expected = {{0, 0},  {4, 1},   {3, 10},  {10, 11},
                                       {6, 30}, {23, 31}, {24, 32}, {255, 255}};
  // 11 gives 18 through 22, which gives 29. These are the same targets that service codes 32..43
  // reach.
  for (int n = 11; n <= 22; ++n) expected.push_back({n, n + 7});  // Canceled .. WaitInsertion
  for (const auto& [from, to] : expected) {
    EXPECT_EQ(CallbackFromEngine(from), to) << "engine " << from;
  }
}

TEST(CallbackCodeTable, UnknownCodesReportTimeout) {
  // Exactly the service codes absent from the expected list above, plus 48 and -1. Each must give
  // 1.
  for (const int code : {1, 2, 4, 7, 8, 9, 10, 11, 12, 22, 23, 24, 25, 48, -1}) {
    EXPECT_EQ(CallbackFromService(code), 1) << "service " << code;
  }
  // The engine codes absent from its expected list, each giving 1.
  for (const int code : {1, 2, 5, 7, 8, 9, 25, 46, -1}) {
    EXPECT_EQ(CallbackFromEngine(code), 1) << "engine " << code;
  }
  // 36 is the count of service pairs built in EveryServiceCodeTranslates: 11 explicit plus 7, 6
  // and 12 from the ranges.
  EXPECT_EQ(kCallbackCodeTable.size(), 36u);
}

// ---- Enumeration tables --------------------------------------------------------------

struct EnumCase {
  const char* table;
  CodeTable rows;
  // Includes -2, which each table maps to its own pair, for example 1 for Color and 10 for
  // QrLevel.
  int32_t stored;
  int32_t service;  // what mode 2 sends
  int32_t engine;   // what mode 1 sends
};

// Most rows map alike for both backends; these rows pin where the backends part. Language 6 gives
// 0 to the service. Compression swaps 0 and 1 for the engine. SymbolType and Sound shift down by
// one for the engine. Layout 1..3 rotate for the engine. An expected kStoredNone means the value
// is listed and the lookup succeeds, writing the no-counterpart mark itself.
const EnumCase kEnumCases[] = {
    {"Alignment", kAlignmentTable, 2, 2, 2},
    {"Alignment", kAlignmentTable, -2, 0, 0},
    {"Boolean", kBooleanTable, 1, 1, 1},
    {"Boolean", kBooleanTable, -2, 0, 0},
    {"Language", kLanguageTable, 5, 5, 5},
    {"Language", kLanguageTable, 6, 0, 6},  // the service has no seventh language
    {"Language", kLanguageTable, -2, 0, 0},
    {"Font", kFontTable, 4, 4, 4},
    {"Font", kFontTable, -2, 0, 0},
    {"Color", kColorTable, 0, 0, 0},
    {"Color", kColorTable, -2, 1, 1},
    {"ImageMode", kImageModeTable, 2, kStoredNone, 2},
    {"ImageMode", kImageModeTable, -2, 0, 0},
    {"Halftone", kHalftoneTable, 2, 2, 2},
    {"Compression", kCompressionTable, 0, kStoredNone, 1},
    {"Compression", kCompressionTable, 1, kStoredNone, 0},
    {"Compression", kCompressionTable, 2, kStoredNone, kStoredNone},
    {"BarcodeType", kBarcodeTypeTable, 0, 0, 0},
    {"BarcodeType", kBarcodeTypeTable, 15, 15, 15},
    {"Hri", kHriTable, 3, 3, 3},
    {"Hri", kHriTable, -2, 0, 0},
    {"SymbolType", kSymbolTypeTable, 3, 3, 3},
    {"SymbolType", kSymbolTypeTable, 4, 4, kStoredNone},  // the engine has no micro QR
    {"SymbolType", kSymbolTypeTable, 5, 5, 4},
    {"SymbolType", kSymbolTypeTable, 18, 18, 17},
    {"Pdf417Level", kPdf417LevelTable, 96, 0, 0},
    {"Pdf417Level", kPdf417LevelTable, 104, 8, 8},
    {"Pdf417Level", kPdf417LevelTable, -2, 1, 1},
    {"QrLevel", kQrLevelTable, 105, 9, 9},
    {"QrLevel", kQrLevelTable, 108, 12, 12},
    {"QrLevel", kQrLevelTable, -2, 10, 10},
    {"OtherSymbolLevel", kOtherSymbolLevelTable, -2, 13, 13},
    {"LineStyle", kLineStyleTable, 5, 5, 5},
    {"LineStyle", kLineStyleTable, -2, 0, 0},
    {"Direction", kDirectionTable, 3, 3, 3},
    {"Direction", kDirectionTable, -2, 0, 0},
    {"Cut", kCutTable, 0, 1, 1},
    {"Cut", kCutTable, 1, 0, 0},
    {"Cut", kCutTable, 2, 2, 2},
    {"Cut", kCutTable, -2, 1, 1},
    {"Drawer", kDrawerTable, 1, 1, 1},
    {"Drawer", kDrawerTable, -2, 0, 0},
    {"PulseTime", kPulseTimeTable, 4, 4, 4},
    {"PulseTime", kPulseTimeTable, -2, 0, 0},
    {"Sound", kSoundTable, 0, 0, kStoredNone},  // the engine has no "none" pattern
    {"Sound", kSoundTable, 1, 1, 0},
    {"Sound", kSoundTable, 17, 17, 16},
    {"Sound", kSoundTable, -2, 1, 0},
    {"FeedPosition", kFeedPositionTable, 3, 3, 3},
    {"Layout", kLayoutTable, 0, 0, 0},
    {"Layout", kLayoutTable, 1, 1, 3},
    {"Layout", kLayoutTable, 2, 2, 1},
    {"Layout", kLayoutTable, 3, 3, 2},
    {"Unspecified", kUnspecifiedTable, -1, -1, -1},
};

TEST(EnumerationTables, StoredValuesReachEachBackendsColumn) {
  for (const auto& c : kEnumCases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.stored));
    // Preset to 99 so a lookup that reports success without writing is caught.
    int32_t out = 99;
    ASSERT_TRUE(MapStoredValue(c.rows, TDC_MODE_SERVICE, c.stored, &out));
    EXPECT_EQ(out, c.service);
    // Reset so the service-mode result cannot stand in for a direct-mode write that never
    // happened.
    out = 99;
    ASSERT_TRUE(MapStoredValue(c.rows, TDC_MODE_DIRECT, c.stored, &out));
    EXPECT_EQ(out, c.engine);
    EXPECT_TRUE(IsListed(c.rows, c.stored));
  }
}

// -2 is listed in most tables but not in BarcodeType, FeedPosition, Layout or Unspecified. -1 is
// listed only in Unspecified. Both therefore appear in the unlisted cases below.
struct UnlistedCase {
  const char* table;
  CodeTable rows;
  int32_t stored;
};

// Values the validators must refuse, and the replay must not translate.
const UnlistedCase kUnlistedCases[] = {
    {"Alignment", kAlignmentTable, 3},
    {"Alignment", kAlignmentTable, -1},
    {"Boolean", kBooleanTable, 2},
    {"Boolean", kBooleanTable, -1},
    {"Language", kLanguageTable, 7},
    {"Font", kFontTable, 5},
    {"Color", kColorTable, 5},
    {"Color", kColorTable, -1},
    {"ImageMode", kImageModeTable, 3},
    {"Halftone", kHalftoneTable, 3},
    {"Compression", kCompressionTable, 3},
    {"BarcodeType", kBarcodeTypeTable, 16},
    {"BarcodeType", kBarcodeTypeTable, -2},
    {"Hri", kHriTable, 4},
    {"SymbolType", kSymbolTypeTable, 19},
    {"Pdf417Level", kPdf417LevelTable, 95},
    {"Pdf417Level", kPdf417LevelTable, 105},
    {"QrLevel", kQrLevelTable, 104},
    {"QrLevel", kQrLevelTable, 109},
    {"OtherSymbolLevel", kOtherSymbolLevelTable, 0},
    {"LineStyle", kLineStyleTable, 6},
    {"Direction", kDirectionTable, 4},
    {"Cut", kCutTable, 3},
    {"Drawer", kDrawerTable, 2},
    {"PulseTime", kPulseTimeTable, 5},
    {"Sound", kSoundTable, 18},
    {"FeedPosition", kFeedPositionTable, -2},
    {"Layout", kLayoutTable, 4},
    {"Layout", kLayoutTable, -2},
    {"Unspecified", kUnspecifiedTable, -2},
};

TEST(EnumerationTables, UnlistedValuesAreNeitherListedNorMapped) {
  for (const auto& c : kUnlistedCases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.stored));
    EXPECT_FALSE(IsListed(c.rows, c.stored));
    int32_t out = 99;
    EXPECT_FALSE(MapStoredValue(c.rows, TDC_MODE_DIRECT, c.stored, &out));
    EXPECT_FALSE(MapStoredValue(c.rows, TDC_MODE_SERVICE, c.stored, &out));
    // out is checked once, after both failing calls, so neither of them may write.
    EXPECT_EQ(out, 99) << "a failed lookup writes nothing";
  }
}

TEST(EnumerationTables, OnlyTheTwoBackendModesMap) {
  for (const int32_t mode :
       {int32_t{TDC_MODE_NEVER_CONNECTED}, int32_t{TDC_MODE_CLOSED}, int32_t{3}}) {
    int32_t out = 99;
    // Stored 0 is listed in kCutTable and gives 1 in both backend modes. Any failure here
    // therefore comes from the mode alone, since only TDC_MODE_SERVICE and TDC_MODE_DIRECT
    // translate.
    EXPECT_FALSE(MapStoredValue(kCutTable, mode, 0, &out)) << mode;
    EXPECT_EQ(out, 99);
  }
}

}  // namespace

}  // namespace code_tables_test
