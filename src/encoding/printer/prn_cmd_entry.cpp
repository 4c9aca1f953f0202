// Checked entry points of the printer builder: handle, then arguments in
// order, then the model's table and slot (2 when either is missing).
#include "encoding/builder/cmd_handle.h"
#include "encoding/printer/prn_cmd.h"
#include "encoding/printer/prn_model.h"

namespace tilo2::core::encoding {

namespace {

// Reads the model table out of the builder's ops through a pointer to member, answers 2 when that
// table or the chosen slot is null, and otherwise calls the slot with the builder first and the
// remaining arguments after it. The slot's result comes back unchanged, so a generator's own code,
// such as -1 from text conversion, reaches the caller.
template <typename Table, typename Fn, typename... Args>
int Dispatch(PrnCmdHandle_t* b, Table* PrnModelOps_t::*table, Fn Table::*slot, Args... args) {
  const Table* t = b->ops.*table;
  if (t == nullptr || t->*slot == nullptr) return 2;
  return (t->*slot)(b, args...);
}

// Coordinates are checked against 0 to 65535, the range of the 16-bit number they are written as.
// Styles are checked against 0 to 5, and symbol types against 0 to 17, the types
// PrinterSymbolBytes knows.
constexpr bool Coord(int v) { return CmdInRange(v, 0, 65535); }
constexpr bool Style(int v) { return CmdInRange(v, 0, 5); }
constexpr bool SymbolType(int v) { return CmdInRange(v, 0, 17); }

// Runs an entry point's dispatch and resets positionX when it succeeded.
int ResetPositionOnSuccess(PrnCmdHandle_t* b, int rc) {
  if (rc == 0) b->positionX = 0;
  return rc;
}

}  // namespace

int PrnCmdAddText(PrnCmdHandle_t* b, const char* text) {
  // A null text answers 1 before the text table is looked at, so a model without a text table
  // still answers 1 here, not 2.
  if (!PrinterCmdValid(b) || text == nullptr) return 1;
  return ResetPositionOnSuccess(b, Dispatch(b, &PrnModelOps_t::text, &PrnTextOps::text, text));
}

int PrnCmdAddTextPosition(PrnCmdHandle_t* b, int x) {
  if (!PrinterCmdValid(b) || !Coord(x)) return 1;
  // positionX is stored only once the slot has appended its command, so it never records a
  // position the body does not hold. For example, x = 200 gives positionX 200, while x = 70000
  // fails the coordinate check and answers 1.
  int rc = Dispatch(b, &PrnModelOps_t::text, &PrnTextOps::positionX, x);
  if (rc == 0) b->positionX = x;
  return rc;
}

namespace {

// Shared checks of the three image entries. compress must be 0 or 1, and size only has to be at
// least 1; it is not compared with width and height here.
bool ImageArgs(int width, int height, const uint8_t* data, int size, int compress) {
  return width >= 1 && height >= 1 && data != nullptr && size >= 1 && CmdInRange(compress, 0, 1);
}

}  // namespace

int PrnCmdAddImage(PrnCmdHandle_t* b, int width, int height, const uint8_t* data, int size,
                   int color, int compress) {
  if (!PrinterCmdValid(b) || !ImageArgs(width, height, data, size, compress) ||
      !CmdInRange(color, 0, 4)) {
    return 1;
  }
  return Dispatch(b, &PrnModelOps_t::image, &PrnImageOps::image, width, height, data, size, color,
                  compress);
}

int PrnCmdAddGrayImage(PrnCmdHandle_t* b, int width, int height, const uint8_t* data, int size,
                       int compress) {
  if (!PrinterCmdValid(b) || !ImageArgs(width, height, data, size, compress)) return 1;
  // The gray slot always gets color 2, and PrnGenGrayImage ignores its color parameter.
  return Dispatch(b, &PrnModelOps_t::image, &PrnImageOps::grayImage, width, height, data, size, 2,
                  compress);
}

int PrnCmdAddHighDensityImage(PrnCmdHandle_t* b, int width, int height, const uint8_t* data,
                              int size, int color, int compress) {
  if (!PrinterCmdValid(b) || !ImageArgs(width, height, data, size, compress) ||
      !CmdInRange(color, 0, 4)) {
    return 1;
  }
  return Dispatch(b, &PrnModelOps_t::image, &PrnImageOps::highDensityImage, width, height, data,
                  size, color, compress);
}

int PrnCmdAddBarcode(PrnCmdHandle_t* b, int type, const uint8_t* data, uint32_t length) {
  // Barcode types 0 to 15 are the ones PrinterBarcodeTypeByte maps. Empty data answers 1 rather
  // than sending a barcode with nothing in it.
  if (!PrinterCmdValid(b) || !CmdInRange(type, 0, 15) || data == nullptr || length == 0) return 1;
  return ResetPositionOnSuccess(
      b, Dispatch(b, &PrnModelOps_t::barcode, &PrnBarcodeOps::barcode, type, data, length));
}

int PrnCmdAddSymbol(PrnCmdHandle_t* b, int type, const uint8_t* data, uint32_t length) {
  if (!PrinterCmdValid(b) || !SymbolType(type) || data == nullptr || length == 0) return 1;
  return ResetPositionOnSuccess(
      b, Dispatch(b, &PrnModelOps_t::symbol, &PrnSymbolOps::symbol, type, data, length));
}

int PrnCmdSetSymbolLevel(PrnCmdHandle_t* b, int type, int level) {
  // The symbol settings are checked against these ranges: level 0 to 13, height and width 1 to 255
  // (one byte), size 0 to 65535, percent 1 to 1000. Whether a setting applies to the symbol kind
  // is left to the slot.
  if (!PrinterCmdValid(b) || !SymbolType(type) || !CmdInRange(level, 0, 13)) return 1;
  return Dispatch(b, &PrnModelOps_t::symbol, &PrnSymbolOps::level, type, level);
}

int PrnCmdSetSymbolHeight(PrnCmdHandle_t* b, int type, int height) {
  if (!PrinterCmdValid(b) || !SymbolType(type) || !CmdInRange(height, 1, 255)) return 1;
  return Dispatch(b, &PrnModelOps_t::symbol, &PrnSymbolOps::height, type, height);
}

int PrnCmdSetSymbolWidth(PrnCmdHandle_t* b, int type, int width) {
  if (!PrinterCmdValid(b) || !SymbolType(type) || !CmdInRange(width, 1, 255)) return 1;
  return Dispatch(b, &PrnModelOps_t::symbol, &PrnSymbolOps::width, type, width);
}

int PrnCmdSetSymbolSize(PrnCmdHandle_t* b, int type, int size) {
  if (!PrinterCmdValid(b) || !SymbolType(type) || !CmdInRange(size, 0, 65535)) return 1;
  return Dispatch(b, &PrnModelOps_t::symbol, &PrnSymbolOps::size, type, size);
}

int PrnCmdSetSymbolLevelPercent(PrnCmdHandle_t* b, int type, int percent) {
  if (!PrinterCmdValid(b) || !SymbolType(type) || !CmdInRange(percent, 1, 1000)) return 1;
  return Dispatch(b, &PrnModelOps_t::symbol, &PrnSymbolOps::levelPercent, type, percent);
}

int PrnCmdAddHLine(PrnCmdHandle_t* b, int x1, int x2, int style) {
  if (!PrinterCmdValid(b) || !Coord(x1) || !Coord(x2) || !Style(style)) return 1;
  return Dispatch(b, &PrnModelOps_t::line, &PrnLineOps::hLine, x1, x2, style);
}

int PrnCmdAddVLineBegin(PrnCmdHandle_t* b, int x, int style) {
  if (!PrinterCmdValid(b) || !Coord(x) || !Style(style)) return 1;
  return Dispatch(b, &PrnModelOps_t::line, &PrnLineOps::vLineBegin, x, style);
}

int PrnCmdAddVLineEnd(PrnCmdHandle_t* b, int x, int style) {
  if (!PrinterCmdValid(b) || !Coord(x) || !Style(style)) return 1;
  return Dispatch(b, &PrnModelOps_t::line, &PrnLineOps::vLineEnd, x, style);
}

int PrnCmdAddPageArea(PrnCmdHandle_t* b, int x, int y, int width, int height) {
  // x and y may be 0, but width and height must be at least 1.
  if (!PrinterCmdValid(b) || !Coord(x) || !Coord(y) || !CmdInRange(width, 1, 65535) ||
      !CmdInRange(height, 1, 65535)) {
    return 1;
  }
  return Dispatch(b, &PrnModelOps_t::page, &PrnPageOps::area, x, y, width, height);
}

int PrnCmdAddPageHPosition(PrnCmdHandle_t* b, int x) {
  if (!PrinterCmdValid(b) || !Coord(x)) return 1;
  // Follows the same rule as the text position: positionX follows x only after the page slot
  // succeeds.
  int rc = Dispatch(b, &PrnModelOps_t::page, &PrnPageOps::positionX, x);
  if (rc == 0) b->positionX = x;
  return rc;
}

int PrnCmdAddPageLine(PrnCmdHandle_t* b, int x1, int y1, int x2, int y2, int style) {
  if (!PrinterCmdValid(b) || !Coord(x1) || !Coord(y1) || !Coord(x2) || !Coord(y2) ||
      !Style(style)) {
    return 1;
  }
  return Dispatch(b, &PrnModelOps_t::page, &PrnPageOps::line, x1, y1, x2, y2, style);
}

int PrnCmdAddPageRectangle(PrnCmdHandle_t* b, int x1, int y1, int x2, int y2, int style) {
  if (!PrinterCmdValid(b) || !Coord(x1) || !Coord(y1) || !Coord(x2) || !Coord(y2) ||
      !Style(style)) {
    return 1;
  }
  return Dispatch(b, &PrnModelOps_t::page, &PrnPageOps::rectangle, x1, y1, x2, y2, style);
}

int PrnCmdAddLayout(PrnCmdHandle_t* b, int type, int height, int marginTop, int offsetCut,
                    int offsetLabel, int marginBottom, int width) {
  // The top margin, cut offset and bottom margin may go down to -9999, while height and the label
  // offset start at 0. The width must be at least 1, and every value is at most 10000.
  if (!PrinterCmdValid(b) || !CmdInRange(type, 0, 3) || !CmdInRange(height, 0, 10000) ||
      !CmdInRange(marginTop, -9999, 10000) || !CmdInRange(offsetCut, -9999, 10000) ||
      !CmdInRange(offsetLabel, 0, 10000) || !CmdInRange(marginBottom, -9999, 10000) ||
      !CmdInRange(width, 1, 10000)) {
    return 1;
  }
  return Dispatch(b, &PrnModelOps_t::layout, &PrnLayoutOps::layout, type, height, marginTop,
                  offsetCut, offsetLabel, marginBottom, width);
}

int PrnCmdAddCut(PrnCmdHandle_t* b, int type) {
  if (!PrinterCmdValid(b) || !CmdInRange(type, 0, 2)) return 1;
  // The cut goes through the feed table's cut slot, and a successful cut puts the recorded
  // position back to 0.
  return ResetPositionOnSuccess(b, Dispatch(b, &PrnModelOps_t::feed, &PrnFeedOps::cut, type));
}

int PrnCmdSetRasterMode(PrnCmdHandle_t* b, int mode) {
  if (!PrinterCmdValid(b)) return 1;
  // A missing image table answers 2 before the mode is looked at, so an invalid mode on such a
  // model still answers 2.
  if (b->ops.image == nullptr) return 2;
  // This overwrites the image slot of this builder's table, so every later PrnCmdAddImage
  // dispatches to the generator chosen here. A mode outside 0 to 3 leaves the slot as it was and
  // still answers 0.
  if (CmdInRange(mode, 0, 3)) b->ops.image->image = PrinterRasterModeGenerator(mode);
  return 0;
}

}  // namespace tilo2::core::encoding
