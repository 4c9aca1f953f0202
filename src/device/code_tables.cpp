// The translation tables of the layer, as constant arrays searched from the
// first row (the first match wins).

#include "device/code_tables.h"

#include <array>

namespace tilo2::core::device {

namespace {

// After the first 33 rows, the codes those leave out: the engine's cancelled
// job and the service's answers about the device itself (too many requests,
// cancelled, the MICR and slip outcomes, device busy) are requests not
// processed; too large a request is the caller's data; the service's own
// timeout towards the device is a timeout; service code 35 is given by nothing
// and so gets the generic failure. The display's window error (engine 10)
// shares the service's row.
constexpr TdcCodeMap_t kResultRows[] = {
    {0, 0, 0},       {1, 1, 1},    {2, 2, 7},    {4, 3, 4},     {5, 5, 6},     {6, 6, -3},
    {7, 7, -3},      {8, 8, 12},   {3, 4, 3},    {3, 9, 2},     {255, 10, -3}, {9, 11, -3},
    {10, 12, 5},     {11, 13, -3}, {12, 14, -3}, {13, 15, -3},  {14, 16, -3},  {15, 17, -3},
    {16, 18, -3},    {17, 19, -3}, {18, 20, -3}, {19, 21, 10},  {20, 22, -3},  {21, 23, -3},
    {22, 24, -3},    {23, 25, -3}, {24, 26, -3}, {25, 27, -3},  {26, 28, -3},  {27, 29, -3},
    {255, 255, 255}, {28, -3, 8},  {29, -3, 9},  {2, -3, 11},   {2, 30, -3},   {1, 31, -3},
    {2, 32, -3},     {2, 33, -3},  {2, 34, -3},  {255, 35, -3}, {2, 36, -3},   {2, 37, -3},
    {2, 38, -3},     {2, 39, -3},  {2, 40, -3},  {2, 41, -3},   {2, 42, -3},   {2, 43, -3},
    {2, 44, -3},     {2, 45, -3},  {2, 46, -3},  {4, 47, -3},
};
static_assert(std::size(kResultRows) == 52);

constexpr TdcCodeMap_t kCallbackRows[] = {
    {0, 0, 0},       {1, 3, 4},    {2, 6, -3},   {3, 13, -3},  {4, 14, -3},  {5, 15, -3},
    {6, 16, -3},     {7, 17, -3},  {8, 18, -3},  {9, 19, -3},  {10, 20, 3},  {11, 21, 10},
    {12, 26, -3},    {13, 27, -3}, {14, 28, -3}, {15, 29, -3}, {16, 30, -3}, {17, 31, -3},
    {255, 255, 255}, {18, 32, 11}, {19, 33, 12}, {20, 34, 13}, {21, 35, 14}, {22, 36, 15},
    {23, 37, 16},    {24, 38, 17}, {25, 39, 18}, {26, 40, 19}, {27, 41, 20}, {28, 42, 21},
    {29, 43, 22},    {30, 5, 6},   {31, 44, 23}, {32, 45, 24}, {33, 46, -3}, {33, 47, -3},
};
static_assert(std::size(kCallbackRows) == 36);

constexpr TdcCodeMap_t kAlignment[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {-2, 0, 0}};
constexpr TdcCodeMap_t kBoolean[] = {{1, 1, 1}, {0, 0, 0}, {-2, 0, 0}};
// The service knows no language 6: it shows that text as language 0.
constexpr TdcCodeMap_t kLanguage[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3},
                                      {4, 4, 4}, {5, 5, 5}, {6, 0, 6}, {-2, 0, 0}};
constexpr TdcCodeMap_t kFont[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2},
                                  {3, 3, 3}, {4, 4, 4}, {-2, 0, 0}};
constexpr TdcCodeMap_t kColor[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2},
                                   {3, 3, 3}, {4, 4, 4}, {-2, 1, 1}};
constexpr TdcCodeMap_t kImageMode[] = {{0, 0, 0}, {1, 1, 1}, {2, -3, 2}, {-2, 0, 0}};
constexpr TdcCodeMap_t kHalftone[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {-2, 0, 0}};
constexpr TdcCodeMap_t kCompression[] = {{0, -3, 1}, {1, -3, 0}, {2, -3, -3}, {-2, -3, -3}};

// {n, n, n} for n = first .. last.
template <int First, int Last>
constexpr auto IdentityRows() {
  std::array<TdcCodeMap_t, Last - First + 1> rows{};
  for (int n = First; n <= Last; ++n) rows[n - First] = {n, n, n};
  return rows;
}

constexpr auto kBarcodeType = IdentityRows<0, 15>();

constexpr TdcCodeMap_t kHri[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {-2, 0, 0}};

// The engine numbers symbol types without the micro QR code (4).
constexpr auto kSymbolType = [] {
  std::array<TdcCodeMap_t, 19> rows{};
  for (int n = 0; n <= 3; ++n) rows[n] = {n, n, n};
  rows[4] = {4, 4, -3};
  for (int n = 5; n <= 18; ++n) rows[n] = {n, n, n - 1};
  return rows;
}();

constexpr auto kPdf417Level = [] {
  std::array<TdcCodeMap_t, 10> rows{};
  for (int n = 0; n <= 8; ++n) rows[n] = {96 + n, n, n};
  rows[9] = {-2, 1, 1};
  return rows;
}();

constexpr TdcCodeMap_t kQrLevel[] = {
    {105, 9, 9}, {106, 10, 10}, {107, 11, 11}, {108, 12, 12}, {-2, 10, 10}};
constexpr TdcCodeMap_t kOtherSymbolLevel[] = {{-2, 13, 13}};
constexpr TdcCodeMap_t kLineStyle[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3},
                                       {4, 4, 4}, {5, 5, 5}, {-2, 0, 0}};
constexpr TdcCodeMap_t kDirection[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {-2, 0, 0}};
constexpr TdcCodeMap_t kCut[] = {{0, 1, 1}, {1, 0, 0}, {2, 2, 2}, {-2, 1, 1}};
constexpr TdcCodeMap_t kDrawer[] = {{0, 0, 0}, {1, 1, 1}, {-2, 0, 0}};
constexpr TdcCodeMap_t kPulseTime[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2},
                                       {3, 3, 3}, {4, 4, 4}, {-2, 0, 0}};

// The engine has no "none" pattern and numbers the others from 0.
constexpr auto kSound = [] {
  std::array<TdcCodeMap_t, 19> rows{};
  rows[0] = {0, 0, -3};
  for (int n = 1; n <= 17; ++n) rows[n] = {n, n, n - 1};
  rows[18] = {-2, 1, 0};
  return rows;
}();

constexpr TdcCodeMap_t kFeedPosition[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
constexpr TdcCodeMap_t kLayout[] = {{0, 0, 0}, {1, 1, 3}, {2, 2, 1}, {3, 3, 2}};
constexpr TdcCodeMap_t kUnspecified[] = {{-1, -1, -1}};

int32_t Column(const TdcCodeMap_t& row, CodeColumn column) {
  switch (column) {
    case CodeColumn::Device:
      return row.tdcValue;
    case CodeColumn::Service:
      return row.serviceValue;
    case CodeColumn::Engine:
      return row.engineValue;
  }
  return kStoredNone;
}

// The answer of a table lookup from `from` into the layer's column; noRow when no row
// holds it. -3 marks "no counterpart", so it is never a code of its own.
int32_t ToTdc(CodeTable table, CodeColumn from, int32_t value, int32_t noRow) {
  if (value == kStoredNone) return noRow;
  const TdcCodeMap_t* row = FindCodeRow(table, from, value);
  return row != nullptr ? row->tdcValue : noRow;
}

}  // namespace

const CodeTable kResultTable{kResultRows};
const CodeTable kCallbackCodeTable{kCallbackRows};

const CodeTable kAlignmentTable{kAlignment};
const CodeTable kBooleanTable{kBoolean};
const CodeTable kLanguageTable{kLanguage};
const CodeTable kFontTable{kFont};
const CodeTable kColorTable{kColor};
const CodeTable kImageModeTable{kImageMode};
const CodeTable kHalftoneTable{kHalftone};
const CodeTable kCompressionTable{kCompression};
const CodeTable kBarcodeTypeTable{kBarcodeType};
const CodeTable kHriTable{kHri};
const CodeTable kSymbolTypeTable{kSymbolType};
const CodeTable kPdf417LevelTable{kPdf417Level};
const CodeTable kQrLevelTable{kQrLevel};
const CodeTable kOtherSymbolLevelTable{kOtherSymbolLevel};
const CodeTable kLineStyleTable{kLineStyle};
const CodeTable kDirectionTable{kDirection};
const CodeTable kCutTable{kCut};
const CodeTable kDrawerTable{kDrawer};
const CodeTable kPulseTimeTable{kPulseTime};
const CodeTable kSoundTable{kSound};
const CodeTable kFeedPositionTable{kFeedPosition};
const CodeTable kLayoutTable{kLayout};
const CodeTable kUnspecifiedTable{kUnspecified};

const TdcCodeMap_t* FindCodeRow(CodeTable table, CodeColumn from, int32_t value) {
  for (const TdcCodeMap_t& row : table) {
    if (Column(row, from) == value) return &row;
  }
  return nullptr;
}

int FromEngineResult(int engineResult) {
  return ToTdc(kResultTable, CodeColumn::Engine, engineResult, TDC_ERR_FAILURE);
}

int FromServiceResult(int serviceResult) {
  return ToTdc(kResultTable, CodeColumn::Service, serviceResult, TDC_ERR_FAILURE);
}

int32_t CallbackFromService(int32_t serviceCode) {
  return ToTdc(kCallbackCodeTable, CodeColumn::Service, serviceCode, TDC_CB_TIMEOUT);
}

int32_t CallbackFromEngine(int32_t engineCode) {
  return ToTdc(kCallbackCodeTable, CodeColumn::Engine, engineCode, TDC_CB_TIMEOUT);
}

bool MapStoredValue(CodeTable table, int32_t mode, int32_t stored, int32_t* out) {
  CodeColumn to;
  if (mode == TDC_MODE_DIRECT) {
    to = CodeColumn::Engine;
  } else if (mode == TDC_MODE_SERVICE) {
    to = CodeColumn::Service;
  } else {
    return false;
  }
  const TdcCodeMap_t* row = FindCodeRow(table, CodeColumn::Device, stored);
  if (row == nullptr) return false;
  *out = Column(*row, to);
  return true;
}

bool IsListed(CodeTable table, int32_t stored) {
  return FindCodeRow(table, CodeColumn::Device, stored) != nullptr;
}

}  // namespace tilo2::core::device
