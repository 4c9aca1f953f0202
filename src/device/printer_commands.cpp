// The validating appends of printer commands: each checks its values against
// the stored numbering (the first column of the command tables) and appends
// one command to the record's list. Values are translated at replay only.

#include "device/printer_commands.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/code_tables.h"
#include "device/command_list.h"
#include "engine/builder_ops.h"
#include "foundation/lock_guard.h"

namespace tilo2::core::device {

namespace {

// Inclusive at both ends: In(1, 1, 8) and In(8, 1, 8) hold, In(0, 1, 8) and In(9, 1, 8) do not.
bool In(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// A bound "read as unsigned": negative values fail as well.
bool AtMost(int32_t value, uint32_t high) { return static_cast<uint32_t>(value) <= high; }

// Every table check in this file goes through here, so values are checked in the stored numbering
// and nothing is translated at this point.
bool Listed(CodeTable table, int32_t value) { return IsListed(table, value); }

// For optional arguments, the stored unspecified value passes without consulting the table, so the
// table itself need not list it.
bool ListedOrUnspecified(CodeTable table, int32_t value) {
  return value == kStoredUnspecified || Listed(table, value);
}

// Used only for page-shape coordinates. The unspecified value is let through before the range
// test, which would otherwise refuse it as negative.
bool CoordinateOrUnspecified(int32_t value) {
  return value == kStoredUnspecified || In(value, 0, 65535);
}

// Every append in this file targets this one list. Its lock is the one that AppendPageEdge and
// TdcAddImage take.
CommandList* ListOf(TdcPrinter_t* record) { return &record->commands.commandList; }

// Shorthand for the commands that carry a single integer. The typed append's result is returned
// unchanged.
int AppendInt(TdcPrinter_t* record, int32_t kind, int32_t value) {
  return AddPrinterCommandInt(ListOf(record), kind, value);
}

// Width or height of a text size: 1 to 8, -1 (unchanged) or -2 (default).
bool TextScale(int32_t value) {
  // Both sentinels pass apart from the range, so -2, -1, 1 and 8 pass while 0 and 9 are refused.
  return value == kStoredDefault || value == kStoredUnspecified || In(value, 1, 8);
}

// Unspecified always passes. Types 0 and 1 check one level table and types 2 to 4 another. Types
// 13 and 14 take the default or 5 to 95, and any other type takes only the default. For example,
// type 13 with level 50 passes, but type 5 with level 50 fails.
bool SymbolLevelAccepted(int32_t type, int32_t level) {
  if (level == kStoredUnspecified) return true;
  if (type == 0 || type == 1) return Listed(kPdf417LevelTable, level);
  if (In(type, 2, 4)) return Listed(kQrLevelTable, level);
  if (type == 13 || type == 14) return level == kStoredDefault || In(level, 5, 95);
  return level == kStoredDefault;
}

// 0 or 284 to 1550, so LayoutHeight(283) and LayoutHeight(1551) both fail.
bool LayoutHeight(int32_t height) { return height == 0 || In(height, 284, 1550); }

}  // namespace

int TdcAddTextAlign(TdcPrinter_t* record, int32_t align) {
  // The record is tested before the value, and when either test fails nothing is appended to the
  // list.
  if (record == nullptr || !Listed(kAlignmentTable, align)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_TEXT_ALIGN, align);
}

int TdcAddLineSpace(TdcPrinter_t* record, int32_t spacing) {
  // AtMost refuses negatives too: -1 read as unsigned is 4294967295, which is above 255.
  if (record == nullptr || !AtMost(spacing, 255)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_LINE_SPACE, spacing);
}

int TdcAddTextRotate(TdcPrinter_t* record, int32_t rotate) {
  if (record == nullptr || !Listed(kBooleanTable, rotate)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_TEXT_ROTATE, rotate);
}

int TdcAddText(TdcPrinter_t* record, const char* text) {
  // Only a null pointer is refused; the text's content is not inspected here.
  if (record == nullptr || text == nullptr) return TDC_ERR_PARAM;
  return AddPrinterCommandText(ListOf(record), text);
}

int TdcAddTextLang(TdcPrinter_t* record, int32_t language) {
  if (record == nullptr || !Listed(kLanguageTable, language)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_TEXT_LANG, language);
}

int TdcAddTextFont(TdcPrinter_t* record, int32_t font) {
  if (record == nullptr || !Listed(kFontTable, font)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_TEXT_FONT, font);
}

int TdcAddTextSmooth(TdcPrinter_t* record, int32_t smooth) {
  if (record == nullptr || !Listed(kBooleanTable, smooth)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_TEXT_SMOOTH, smooth);
}

int TdcAddTextSize(TdcPrinter_t* record, int32_t width, int32_t height) {
  // Each dimension is checked alone, then the pair must change something. (2, -1) and (-2, -1) are
  // accepted, while (-1, -1) is refused.
  if (record == nullptr || !TextScale(width) || !TextScale(height) ||
      (width == kStoredUnspecified && height == kStoredUnspecified)) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandTwoInts(ListOf(record), TDC_CMD_TEXT_SIZE, width, height);
}

// Needs no record, and TdcAddTextStyle relies on it for its whole value check. Each of the four
// may be unspecified, but not all of them at once.
int TdcCheckTextStyle(int32_t reverse, int32_t ul, int32_t em, int32_t color) {
  if (!ListedOrUnspecified(kBooleanTable, reverse) || !ListedOrUnspecified(kBooleanTable, ul) ||
      !ListedOrUnspecified(kBooleanTable, em) || !ListedOrUnspecified(kColorTable, color)) {
    return TDC_ERR_PARAM;
  }
  if (reverse == kStoredUnspecified && ul == kStoredUnspecified && em == kStoredUnspecified &&
      color == kStoredUnspecified) {
    return TDC_ERR_PARAM;
  }
  return TDC_SUCCESS;
}

int TdcAddTextStyle(TdcPrinter_t* record, int32_t reverse, int32_t ul, int32_t em, int32_t color) {
  // Any refusal by the check is reported as TDC_ERR_PARAM, the same code the check itself returns.
  if (record == nullptr || TdcCheckTextStyle(reverse, ul, em, color) != TDC_SUCCESS) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandFourInts(ListOf(record), TDC_CMD_TEXT_STYLE, reverse, ul, em, color);
}

int TdcAddHPosition(TdcPrinter_t* record, int32_t x) {
  // 0 to 65535; a negative x fails through the unsigned read.
  if (record == nullptr || !AtMost(x, 65535)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_HPOSITION, x);
}

int TdcAddFeedUnit(TdcPrinter_t* record, int32_t units) {
  if (record == nullptr || !AtMost(units, 255)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_FEED_UNIT, units);
}

int TdcAddFeedLine(TdcPrinter_t* record, int32_t lines) {
  if (record == nullptr || !AtMost(lines, 255)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_FEED_LINE, lines);
}

int TdcAddLogo(TdcPrinter_t* record, int32_t key1, int32_t key2) {
  // key1 is checked whatever the series.
  if (record == nullptr || !In(key1, 1, 255)) return TDC_ERR_PARAM;
  // Series 15 keys its logos by the first code alone.
  const bool singleKey = record->settings != nullptr && record->settings->series == 15;
  // Without settings, singleKey is false and both keys must lie in 1 to 255. For series 15, key2
  // is still appended, but unchecked.
  if (!singleKey && !In(key2, 1, 255)) return TDC_ERR_PARAM;
  return AddPrinterCommandTwoInts(ListOf(record), TDC_CMD_LOGO, key1, key2);
}

namespace {

// The page edge and the marker change together, under the list's lock, so
// an image appended on another app thread reads either both or neither.
int AppendPageEdge(TdcPrinter_t* record, int32_t kind, int32_t pageMode) {
  LockGuard lock(record->commands.commandList.lock);
  // A lock that could not be taken gives TDC_ERR_PROCESSING rather than a parameter error, and
  // neither the list nor pageMode changes.
  if (!lock) return TDC_ERR_PROCESSING;
  const int result = AddPrinterCommandNone(ListOf(record), kind);
  // The marker follows the list only when the command was appended, so a failed append leaves the
  // previous mode in place.
  if (result == TDC_SUCCESS) record->pageMode = pageMode;
  return result;
}

}  // namespace

int TdcAddPageBegin(TdcPrinter_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  // Page begin records mode 1 and page end records mode 0. TdcAddImage hands the current mode on
  // with each image.
  return AppendPageEdge(record, TDC_CMD_PAGE_BEGIN, 1);
}

int TdcAddPageEnd(TdcPrinter_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  return AppendPageEdge(record, TDC_CMD_PAGE_END, 0);
}

int TdcAddPageArea(TdcPrinter_t* record, int32_t x, int32_t y, int32_t width, int32_t height) {
  // The origin may be 0, but the size must be at least 1: (0, 0, 512, 1) passes, (0, 0, 0, 10)
  // fails.
  if (record == nullptr || !AtMost(x, 65535) || !AtMost(y, 65535) || !In(width, 1, 65535) ||
      !In(height, 1, 65535)) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandFourInts(ListOf(record), TDC_CMD_PAGE_AREA, x, y, width, height);
}

int TdcAddPageDirection(TdcPrinter_t* record, int32_t direction) {
  if (record == nullptr || !Listed(kDirectionTable, direction)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_PAGE_DIRECTION, direction);
}

int TdcAddPagePosition(TdcPrinter_t* record, int32_t x, int32_t y) {
  // Each axis may take -1, the unchanged value, so (-1, 40) moves only y. The pair where both are
  // unspecified is refused because it would move nothing.
  if (record == nullptr || !In(x, -1, 65535) || !In(y, -1, 65535) ||
      (x == kStoredUnspecified && y == kStoredUnspecified)) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandTwoInts(ListOf(record), TDC_CMD_PAGE_POSITION, x, y);
}

namespace {

// Shared by line and rectangle, which differ only in kind. Any coordinate, or all four, may be
// unspecified, but the style must be listed.
int AddPageShape(TdcPrinter_t* record, int32_t kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 int32_t style) {
  if (record == nullptr || !CoordinateOrUnspecified(x1) || !CoordinateOrUnspecified(y1) ||
      !CoordinateOrUnspecified(x2) || !CoordinateOrUnspecified(y2) ||
      !Listed(kLineStyleTable, style)) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandFiveInts(ListOf(record), kind, x1, y1, x2, y2, style);
}

}  // namespace

int TdcAddPageLine(TdcPrinter_t* record, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   int32_t style) {
  return AddPageShape(record, TDC_CMD_PAGE_LINE, x1, y1, x2, y2, style);
}

int TdcAddPageRectangle(TdcPrinter_t* record, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        int32_t style) {
  // The same checks and argument order as TdcAddPageLine.
  return AddPageShape(record, TDC_CMD_PAGE_RECTANGLE, x1, y1, x2, y2, style);
}

int TdcAddCut(TdcPrinter_t* record, int32_t type) {
  if (record == nullptr || !Listed(kCutTable, type)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_CUT, type);
}

int TdcAddPulse(TdcPrinter_t* record, int32_t drawer, int32_t pulse) {
  // Both values are required; neither one accepts the unspecified value.
  if (record == nullptr || !Listed(kDrawerTable, drawer) || !Listed(kPulseTimeTable, pulse)) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandTwoInts(ListOf(record), TDC_CMD_PULSE, drawer, pulse);
}

int TdcAddCommand(TdcPrinter_t* record, const uint8_t* bytes, int32_t count) {
  // The raw bytes are passed through uninspected; only a null pointer or a count below 1 is
  // refused.
  if (record == nullptr || bytes == nullptr || count < 1) return TDC_ERR_PARAM;
  return AddPrinterCommandData(ListOf(record), bytes, count);
}

// Needs no record. The image must be 1 to 65535 on each side, the region origin 0 to 65534, the
// region size 1 to 65535, and the region must fit inside the image.
int TdcCheckImage(const uint8_t* rgb, int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y,
                  int32_t width, int32_t height, int32_t color, int32_t mode, int32_t halftone,
                  double brightness, int32_t compress) {
  if (rgb == nullptr || !In(imageWidth, 1, 65535) || !In(imageHeight, 1, 65535) ||
      !AtMost(x, 65534) || !AtMost(y, 65534) || !In(width, 1, 65535) || !In(height, 1, 65535)) {
    return TDC_ERR_PARAM;
  }
  if (!Listed(kColorTable, color) || !Listed(kImageModeTable, mode) ||
      !Listed(kHalftoneTable, halftone) || !Listed(kCompressionTable, compress)) {
    return TDC_ERR_PARAM;
  }
  // Exactly the default, or a value both backends take (NaN fails too).
  if (brightness != -2.0 && !(brightness >= 0.1 && brightness <= 10.0)) return TDC_ERR_PARAM;
  // The sums are taken in 64 bits. With imageWidth 100, x 90 and width 20 the sum is 110 > 100, so
  // it is refused; x 80 with width 20 ends exactly at the edge and passes.
  if (int64_t(x) + width > imageWidth || int64_t(y) + height > imageHeight) return TDC_ERR_PARAM;
  return TDC_SUCCESS;
}

int TdcAddImage(TdcPrinter_t* record, const uint8_t* rgb, int32_t imageWidth, int32_t imageHeight,
                int32_t x, int32_t y, int32_t width, int32_t height, int32_t color, int32_t mode,
                int32_t halftone, double brightness, int32_t compress) {
  if (record == nullptr || TdcCheckImage(rgb, imageWidth, imageHeight, x, y, width, height, color,
                                         mode, halftone, brightness, compress) != TDC_SUCCESS) {
    return TDC_ERR_PARAM;
  }
  // Checked after the arguments, so TDC_ERR_FAILURE comes only for otherwise valid arguments.
  if (record->settings == nullptr) return TDC_ERR_FAILURE;
  int32_t pageMode = 0;
  {
    // Read under the same lock that AppendPageEdge writes under, so the mode is the one left by
    // the latest completed page begin or end. The lock is released before the image is appended.
    LockGuard lock(record->commands.commandList.lock);
    if (!lock) return TDC_ERR_PROCESSING;
    pageMode = record->pageMode;
  }
  // Besides the caller's values, the arguments carry the record's settings, its link and the page
  // mode snapshot taken above.
  const PrinterImageArgs args{const_cast<uint8_t*>(rgb),
                              imageWidth,
                              imageHeight,
                              x,
                              y,
                              width,
                              height,
                              color,
                              mode,
                              halftone,
                              brightness,
                              compress,
                              record->settings,
                              &record->link,
                              pageMode};
  return AddPrinterCommandImage(ListOf(record), args);
}

namespace {

// The bytes a barcode or symbol prints: the data with its escapes decoded.
std::vector<uint8_t> DecodedData(const char* data) {
  const size_t length = std::strlen(data);
  // The first call, with a null output, gives the decoded size that sizes the vector; the second
  // call writes into it.
  std::vector<uint8_t> bytes(ParseEscapes(data, length, nullptr));
  ParseEscapes(data, length, bytes.data());
  return bytes;
}

bool AllOf(const std::vector<uint8_t>& bytes, const char* set) {
  for (uint8_t b : bytes) {
    // The explicit zero test matters because strchr finds the terminator when asked for 0, so a
    // zero byte would otherwise match every set. An empty vector passes.
    if (b == 0 || std::strchr(set, b) == nullptr) return false;
  }
  return true;
}

constexpr char kDigits[] = "0123456789";

// Always returns false, so a check can refuse and report in one return. The reason is written only
// when the caller supplied a place for it.
bool Refuse(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
  return false;
}

// The symbologies' own rules, where every printer keeps them.
bool BarcodeDataAccepted(int32_t type, const std::vector<uint8_t>& bytes, std::string* reason) {
  const size_t n = bytes.size();
  // Computed once for all the digit-only symbologies. The caller has already refused empty and
  // over-long data.
  const bool digits = AllOf(bytes, kDigits);
  switch (type) {
    case 0:  // UPC-A
      if (!digits || n < 11 || n > 12) return Refuse(reason, "UPC_A takes 11 or 12 digits");
      break;
    case 1:  // UPC-E
      // Lengths 6, 7, 8, 11 and 12 pass. 9 and 10 are singled out, and anything below 6 or above
      // 12 fails.
      if (!digits || n < 6 || n == 9 || n == 10 || n > 12) {
        return Refuse(reason, "UPC_E takes 6, 7, 8, 11 or 12 digits");
      }
      break;
    case 2:
    case 3:
      if (!digits || n < 12 || n > 13) {
        return Refuse(reason,
                      std::string(type == 2 ? "EAN13" : "JAN13") + " takes 12 or 13 digits");
      }
      break;
    case 4:
    case 5:
      if (!digits || n < 7 || n > 8) {
        return Refuse(reason, std::string(type == 4 ? "EAN8" : "JAN8") + " takes 7 or 8 digits");
      }
      break;
    case 6:
      if (!AllOf(bytes, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./")) {
        return Refuse(reason, "Code39 takes 0-9, A-Z, space and $ % * + - . / only");
      }
      break;
    case 7:
      // Any even count passes, for example 14 digits, still within the caller's 255-byte limit.
      if (!digits || n % 2 != 0) return Refuse(reason, "ITF takes an even count of digits");
      break;
    case 8:
      if (!AllOf(bytes, "0123456789ABCDabcd$+-./:")) {
        return Refuse(reason, "Codabar takes 0-9, A-D, a-d and $ + - . / : only");
      }
      break;
    case 9:
    case 10:
    case 11:
      // Only bytes above 0x7F fail, so control bytes, including zero, pass for these three types.
      for (uint8_t b : bytes) {
        if (b > 0x7F) {
          return Refuse(reason, std::string(type == 9    ? "Code93"
                                            : type == 10 ? "Code128"
                                                         : "GS1_128") +
                                    " takes ASCII characters only");
        }
      }
      break;
    // Types without a case here are accepted on length alone.
    default:
      break;
  }
  return true;
}

}  // namespace

int CheckBarcodeData(const char* data, int32_t type, std::string* reason) {
  if (data == nullptr) {
    // Refuse is called only for its message; the return code is set explicitly.
    Refuse(reason, "data is missing");
    return TDC_ERR_PARAM;
  }
  const std::vector<uint8_t> bytes = DecodedData(data);
  // The printer takes the length in one byte.
  if (bytes.empty() || bytes.size() > 255) {
    // For example, 300 decoded bytes produce "data is 300 bytes long; a barcode takes 1 to 255".
    Refuse(reason,
           "data is " + std::to_string(bytes.size()) + " bytes long; a barcode takes 1 to 255");
    return TDC_ERR_PARAM;
  }
  return BarcodeDataAccepted(type, bytes, reason) ? TDC_SUCCESS : TDC_ERR_PARAM;
}

int CheckSymbolData(const char* data, std::string* reason) {
  if (data == nullptr) {
    Refuse(reason, "data is missing");
    return TDC_ERR_PARAM;
  }
  const std::vector<uint8_t> bytes = DecodedData(data);
  // The printer takes the stored length, with its three bytes of header, in two bytes.
  constexpr size_t kMaxSymbolData = 0xFFFF - 4;
  // 65531 bytes is the most accepted, and empty data is reported the same way with a length of 0.
  if (bytes.empty() || bytes.size() > kMaxSymbolData) {
    Refuse(reason, "data is " + std::to_string(bytes.size()) + " bytes long; a symbol takes 1 to " +
                       std::to_string(kMaxSymbolData));
    return TDC_ERR_PARAM;
  }
  return TDC_SUCCESS;
}

int TdcCheckBarcode(const char* data, int32_t type, int32_t hri, int32_t font, int32_t width,
                    int32_t height) {
  // The type must be listed, while hri and font may each be unspecified.
  if (data == nullptr || !Listed(kBarcodeTypeTable, type) || !ListedOrUnspecified(kHriTable, hri) ||
      !ListedOrUnspecified(kFontTable, font)) {
    return TDC_ERR_PARAM;
  }
  // Width must be 2 to 6 and height 1 to 255, each unless unspecified. The data check comes last
  // and is given no reason pointer.
  if ((width != kStoredUnspecified && !In(width, 2, 6)) ||
      (height != kStoredUnspecified && !In(height, 1, 255))) {
    return TDC_ERR_PARAM;
  }
  return CheckBarcodeData(data, type, nullptr);
}

int TdcAddBarcode(TdcPrinter_t* record, const char* data, int32_t type, int32_t hri, int32_t font,
                  int32_t width, int32_t height) {
  // Only the raw data pointer is passed on; the bytes decoded during the check are not kept.
  if (record == nullptr || TdcCheckBarcode(data, type, hri, font, width, height) != TDC_SUCCESS) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandSymbol(ListOf(record), TDC_CMD_BARCODE, data, type, hri, font, width,
                                 height);
}

int TdcCheckSymbol(const char* data, int32_t type, int32_t level, int32_t width, int32_t height,
                   int32_t size) {
  if (data == nullptr || !Listed(kSymbolTypeTable, type)) return TDC_ERR_PARAM;
  // Size may be 0, unlike width and height, which start at 1.
  if ((width != kStoredUnspecified && !In(width, 1, 255)) ||
      (height != kStoredUnspecified && !In(height, 1, 255)) ||
      (size != kStoredUnspecified && !In(size, 0, 65535))) {
    return TDC_ERR_PARAM;
  }
  // The level is judged against the type, after all the sizes have passed.
  if (!SymbolLevelAccepted(type, level)) return TDC_ERR_PARAM;
  return CheckSymbolData(data, nullptr);
}

int TdcAddSymbol(TdcPrinter_t* record, const char* data, int32_t type, int32_t level, int32_t width,
                 int32_t height, int32_t size) {
  if (record == nullptr || TdcCheckSymbol(data, type, level, width, height, size) != TDC_SUCCESS) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandSymbol(ListOf(record), TDC_CMD_SYMBOL, data, type, level, width, height,
                                 size);
}

int TdcAddHLine(TdcPrinter_t* record, int32_t x1, int32_t x2, int32_t style) {
  // Unlike the page shapes, neither x may be unspecified here.
  if (record == nullptr || !AtMost(x1, 65535) || !AtMost(x2, 65535) ||
      !Listed(kLineStyleTable, style)) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandThreeInts(ListOf(record), TDC_CMD_HLINE, x1, x2, style);
}

int TdcAddVLineBegin(TdcPrinter_t* record, int32_t x, int32_t style, int32_t* lineId) {
  // x must fit the low half of the line id: a negative one would corrupt it.
  if (record == nullptr || lineId == nullptr || !AtMost(x, 65535) ||
      !Listed(kLineStyleTable, style)) {
    return TDC_ERR_PARAM;
  }
  // The id is written only on success; on failure *lineId keeps whatever the caller had.
  const int result = AddPrinterCommandTwoInts(ListOf(record), TDC_CMD_VLINE_BEGIN, x, style);
  if (result == TDC_SUCCESS) {
    // With x 100 and style 2, n is 3 and the id is (3 << 16) | 100 = 196708. A default style gives
    // n 1 and id 65636 for the same x.
    const int32_t n = style == kStoredDefault ? 1 : style + 1;
    *lineId = (n << 16) | x;
  }
  return result;
}

int TdcAddVLineEnd(TdcPrinter_t* record, int32_t lineId) {
  // An id below 65536 has a high half of 0 and is refused; this also refuses every negative id.
  if (record == nullptr || lineId < 65536) return TDC_ERR_PARAM;
  // For 196708 the high half is 3 and the low half is 100, so the end command carries 100 and 2.
  const int32_t high = lineId >> 16;
  // Only high halves 1 to 6 pass; an id of 7 << 16 or above is refused.
  if (!In(high, 1, 6)) return TDC_ERR_PARAM;
  return AddPrinterCommandTwoInts(ListOf(record), TDC_CMD_VLINE_END, lineId & 0xFFFF, high - 1);
}

int TdcAddSound(TdcPrinter_t* record, int32_t pattern, int32_t repeat, int32_t cycle) {
  // The pattern must be listed. Repeat and cycle each take the default or their range, so a cycle
  // of 999 fails and 1000 passes.
  if (record == nullptr || !Listed(kSoundTable, pattern) ||
      (repeat != kStoredDefault && !In(repeat, 0, 255)) ||
      (cycle != kStoredDefault && !In(cycle, 1000, 25500))) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandThreeInts(ListOf(record), TDC_CMD_SOUND, pattern, repeat, cycle);
}

int TdcAddFeedPosition(TdcPrinter_t* record, int32_t position) {
  if (record == nullptr || !Listed(kFeedPositionTable, position)) return TDC_ERR_PARAM;
  return AppendInt(record, TDC_CMD_FEED_POSITION, position);
}

int TdcCheckLayout(int32_t type, int32_t width, int32_t height, int32_t marginTop,
                   int32_t marginBottom, int32_t offsetCut, int32_t offsetLabel) {
  // Width is checked first, whatever the type.
  if (!In(width, 290, 600)) return TDC_ERR_PARAM;
  bool accepted = false;
  switch (type) {
    case 0:  // receipt
      // A plain receipt takes no other geometry: every value besides width must be 0.
      accepted =
          height == 0 && marginTop == 0 && marginBottom == 0 && offsetCut == 0 && offsetLabel == 0;
      break;
    case 1:  // receipt with black marks
      // Only this type allows a negative cut offset, down to -290, and a top margin down to -150.
      accepted = LayoutHeight(height) && In(marginTop, -150, 1500) && marginBottom == 0 &&
                 In(offsetCut, -290, 50) && offsetLabel == 0;
      break;
    case 2:  // label
      // Here the bottom margin may only be 0 or negative, down to -15.
      accepted = LayoutHeight(height) && In(marginTop, 0, 1500) && In(marginBottom, -15, 0) &&
                 In(offsetCut, 0, 50) && offsetLabel == 0;
      break;
    case 3:  // label with black marks
      // The only type that takes offsetLabel, from 0 to 15.
      accepted = LayoutHeight(height) && In(marginTop, -15, 1500) && In(marginBottom, -15, 15) &&
                 In(offsetCut, 0, 50) && In(offsetLabel, 0, 15);
      break;
    // Any other type leaves accepted false and is refused.
    default:
      break;
  }
  return accepted ? TDC_SUCCESS : TDC_ERR_PARAM;
}

int TdcAddLayout(TdcPrinter_t* record, int32_t type, int32_t width, int32_t height,
                 int32_t marginTop, int32_t marginBottom, int32_t offsetCut, int32_t offsetLabel) {
  if (record == nullptr || TdcCheckLayout(type, width, height, marginTop, marginBottom, offsetCut,
                                          offsetLabel) != TDC_SUCCESS) {
    return TDC_ERR_PARAM;
  }
  return AddPrinterCommandLayout(ListOf(record), type, width, height, marginTop, marginBottom,
                                 offsetCut, offsetLabel);
}

}  // namespace tilo2::core::device
