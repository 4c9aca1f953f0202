/*
 * Public builder entry points of the engine: each Tilo function checks its arguments against fixed
 * ranges, resolves the caller's record to a valid printer or display command builder, and forwards
 * to a generator or to a slot of the model's operation tables. Every builder result goes through
 * the lenient converter, so a command the model lacks succeeds and adds nothing. A value of -1
 * usually leaves a setting unchanged, and -2 takes a default. Multi-step operations stop at the
 * first failure, and the commands already added stay in the builder. Data strings go through
 * ParseEscapes before barcodes and symbols, and TiloAttachBuilder hands the connection a duplicate
 * of the builder under the handle's lock.
 */
#include "engine/builder_ops.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "encoding/dbcs/mb_encode.h"
#include "encoding/display/dsp_cmd_handle.h"
#include "encoding/imaging/image_raster.h"
#include "encoding/printer/prn_cmd.h"
#include "encoding/printer/prn_model.h"
#include "engine/engine_log.h"
#include "engine/print_result.h"
#include "engine/request_queue.h"
#include "engine/test_hooks.h"
#include "foundation/lock_guard.h"

namespace tilo2::core::engine {

namespace {

// Process-wide allocator set by EngineSetBuilderAllocator; null means malloc.
EngineAllocFn allocOverride = nullptr;

void* Alloc(size_t size) { return allocOverride ? allocOverride(size) : std::malloc(size); }

// Releases Alloc's blocks with free, so a Block frees its memory on every early return.
struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using Block = std::unique_ptr<T, FreeBlock>;

// The engine's own allocation failed.
int MemoryError(int line) {
  // Logs the line of the failing allocation before returning the memory error, so each allocation
  // site can be told apart in the log.
  EngineErrorLine(kPublicSource, line);
  return kPrintMemoryError;
}

// A command the model lacks is accepted and adds nothing.
int Map(int builderResult) { return ConvertBuilderResultLenient(builderResult); }

// Both bounds are inclusive.
bool In(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }
// -1 leaves the setting unchanged.
bool OptionalIn(int32_t value, int32_t low, int32_t high) {
  // For example, OptionalIn(-1, 1, 8) is true and OptionalIn(0, 1, 8) is false.
  return value == -1 || In(value, low, high);
}
// Only -2 asks for the fallback; every other value, -1 included, passes through unchanged.
int32_t OrDefault(int32_t value, int32_t fallback) { return value == -2 ? fallback : value; }

// Returns null for a null record or for a builder that fails PrinterCmdValid; callers turn null
// into the parameter error.
PrnCmdHandle_t* PrinterOf(PrinterBuilder_t* record) {
  if (record == nullptr) return nullptr;
  PrnCmdHandle_t* builder = record->builder.get();
  return PrinterCmdValid(builder) ? builder : nullptr;
}

DspCmdHandle_t* DisplayOf(DisplayBuilder_t* record) {
  if (record == nullptr) return nullptr;
  return DisplayCmdValid(record->builder) ? record->builder : nullptr;
}

// Calls a slot of one of the model's tables; 2 when the table or slot is missing.
template <typename Table, typename Fn, typename... Args>
int PrinterSlot(PrnCmdHandle_t* builder, Table* PrnModelOps_t::*table, Fn Table::*slot,
                Args... args) {
  // Member pointers pick the table in the model's ops and then the function in it, so one template
  // serves every table; the builder always goes first, before the forwarded arguments.
  Table* ops = builder->ops.*table;
  if (ops == nullptr || ops->*slot == nullptr) return 2;
  return (ops->*slot)(builder, args...);
}

template <typename Fn, typename... Args>
int DisplaySlot(DspCmdHandle_t* builder, Fn DspOps::*slot, Args... args) {
  // The display counterpart works the same way, but with a single operation table.
  if (builder->ops == nullptr || builder->ops->*slot == nullptr) return 2;
  return (builder->ops->*slot)(builder, args...);
}

// One-argument printer operation: a range check, then one table slot.
template <typename Table>
int RangedSlot(PrinterBuilder_t* record, Table* PrnModelOps_t::*table, PrinterOp1Fn Table::*slot,
               int32_t value, int32_t low, int32_t high) {
  // The builder is resolved before the range check; either failure gives the parameter error
  // without emitting anything.
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !In(value, low, high)) return kPrintParameterError;
  return Map(PrinterSlot(builder, table, slot, value));
}

// One-argument display operation.
int RangedDspSlot(DisplayBuilder_t* record, DisplayOp1Fn DspOps::*slot, int32_t value, int32_t low,
                  int32_t high) {
  DspCmdHandle_t* builder = DisplayOf(record);
  if (builder == nullptr || !In(value, low, high)) return kPrintParameterError;
  return Map(DisplaySlot(builder, slot, value));
}

// Gives the length implied by a UTF-8 lead byte, counting the five- and six-byte forms; FEh and
// FFh count as one byte. Only the lead byte is looked at.
size_t Utf8SequenceLength(uint8_t lead) {
  if (lead < 0xC0) return 1;  // ASCII, or a stray continuation byte
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 1;
}

// Returns -1 for anything that is not a hexadecimal digit, which makes ParseEscapes treat the \x
// as an unknown escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes of length bytes of data into a block of its own (one
// spare byte, NUL); 0, or 5 with an ERROR line.
int DecodeEscapes(const char* data, size_t length, Block<uint8_t>* out, size_t* outLength,
                  bool shiftJis = false) {
  // Two passes: the first, with a null output, only counts the bytes, and the second writes them;
  // the spare byte holds a terminating NUL that *outLength does not count.
  const size_t count = ParseEscapes(data, length, nullptr, shiftJis);
  Block<uint8_t> block(static_cast<uint8_t*>(Alloc(count + 1)));
  if (block == nullptr) return MemoryError(__LINE__);
  const size_t written = ParseEscapes(data, length, block.get(), shiftJis);
  block.get()[written] = 0;
  *out = std::move(block);
  *outLength = written;
  return kPrintSuccess;
}

// -2 selects style 0, while -1 passes through and fails LineStyleValid, so line styles have no
// unchanged value.
int LineStyle(int32_t style) { return OrDefault(style, 0); }
bool LineStyleValid(int32_t style) { return In(LineStyle(style), 0, 5); }

// Largest coordinate and size that the line, page and image operations accept.
constexpr int32_t kMaxCoord = 65535;

int DisplayTextSteps(DisplayBuilder_t* record, const char* text, int32_t x, int32_t y,
                     int32_t language, bool reverse) {
  DspCmdHandle_t* builder = DisplayOf(record);
  if (builder == nullptr || text == nullptr) return kPrintParameterError;
  // x and y both -1 leave the cursor where it is; any other pair must be a position in 1..20 by
  // 1..2.
  const bool move = !(x == -1 && y == -1);
  if (move && !(In(x, 1, 20) && In(y, 1, 2))) return kPrintParameterError;
  // -2 becomes 0, and -1 skips the language command.
  language = OrDefault(language, 0);
  if (!OptionalIn(language, 0, 6)) return kPrintParameterError;
  int rc = kPrintSuccess;
  if (move) rc = Map(DspCmdSetCursorPosition(builder, x, y));
  if (rc == 0 && language != -1) rc = Map(DspCmdSetLanguage(builder, language));
  // Reverse is sent for every text, set off for plain text; after reversed text it is switched
  // back so later text is plain. A failing step skips every step after it.
  if (rc == 0) rc = Map(DisplaySlot(builder, &DspOps::reverse, reverse ? 1 : 0));
  if (rc == 0) rc = Map(DisplaySlot(builder, &DspOps::text, text));
  if (rc == 0 && reverse) rc = Map(DisplaySlot(builder, &DspOps::reverse, 0));
  return rc;
}

}  // namespace

// Affects only later allocations; null restores malloc.
void EngineSetBuilderAllocator(EngineAllocFn alloc) { allocOverride = alloc; }

// Printer operations.

int TiloAddTextAlign(PrinterBuilder_t* builder, int32_t align) {
  return RangedSlot(builder, &PrnModelOps_t::align, &PrnAlignOps::align, align, 0, 2);
}

int TiloAddLineSpace(PrinterBuilder_t* builder, int32_t dots) {
  // The range 0..255 keeps the value inside one byte.
  return RangedSlot(builder, &PrnModelOps_t::text, &PrnTextOps::lineSpace, dots, 0, 255);
}

int TiloAddTextRotate(PrinterBuilder_t* builder, int32_t rotate) {
  return RangedSlot(builder, &PrnModelOps_t::align, &PrnAlignOps::rotate, rotate, 0, 1);
}

int TiloAddText(PrinterBuilder_t* record, const char* text) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || text == nullptr) return kPrintParameterError;
  return Map(PrnCmdAddText(builder, text));
}

int TiloAddTextLang(PrinterBuilder_t* builder, int32_t language) {
  return RangedSlot(builder, &PrnModelOps_t::text, &PrnTextOps::textLang, language, 0, 6);
}

int TiloAddTextFont(PrinterBuilder_t* builder, int32_t font) {
  return RangedSlot(builder, &PrnModelOps_t::text, &PrnTextOps::font, font, 0, 4);
}

int TiloAddTextSmooth(PrinterBuilder_t* builder, int32_t smooth) {
  return RangedSlot(builder, &PrnModelOps_t::text, &PrnTextOps::smooth, smooth, 0, 1);
}

int TiloAddTextSize(PrinterBuilder_t* record, int32_t width, int32_t height) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  // Each magnification is 1..8, or -1 to leave it; width goes first, and a failure skips the
  // height.
  if (builder == nullptr || !OptionalIn(width, 1, 8) || !OptionalIn(height, 1, 8)) {
    return kPrintParameterError;
  }
  int rc = kPrintSuccess;
  if (width != -1)
    rc = Map(PrinterSlot(builder, &PrnModelOps_t::text, &PrnTextOps::widthScale, width));
  if (rc == 0 && height != -1) {
    rc = Map(PrinterSlot(builder, &PrnModelOps_t::text, &PrnTextOps::heightScale, height));
  }
  return rc;
}

int TiloAddTextStyle(PrinterBuilder_t* record, int32_t reverse, int32_t underline, int32_t emphasis,
                     int32_t color) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !OptionalIn(reverse, 0, 1) || !OptionalIn(underline, 0, 1) ||
      !OptionalIn(emphasis, 0, 1) || !OptionalIn(color, 0, 4)) {
    return kPrintParameterError;
  }
  // The steps run in this fixed order and stop at the first failure; -1 skips a step.
  const struct {
    int32_t value;
    PrinterOp1Fn PrnTextOps::*slot;
  } steps[] = {
      {reverse, &PrnTextOps::reverse},
      {underline, &PrnTextOps::underline},
      {emphasis, &PrnTextOps::emphasis},
      {color, &PrnTextOps::color},
  };
  for (const auto& step : steps) {
    if (step.value == -1) continue;
    const int rc = Map(PrinterSlot(builder, &PrnModelOps_t::text, step.slot, step.value));
    if (rc != 0) return rc;
  }
  return kPrintSuccess;
}

int TiloAddHPosition(PrinterBuilder_t* record, int32_t x) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !In(x, 0, kMaxCoord)) return kPrintParameterError;
  return Map(PrnCmdAddTextPosition(builder, x));
}

int TiloAddFeedUnit(PrinterBuilder_t* builder, int32_t dots) {
  return RangedSlot(builder, &PrnModelOps_t::feed, &PrnFeedOps::feedUnit, dots, 0, 255);
}

int TiloAddFeedLine(PrinterBuilder_t* builder, int32_t lines) {
  return RangedSlot(builder, &PrnModelOps_t::feed, &PrnFeedOps::feedLine, lines, 0, 255);
}

int TiloAddImage(PrinterBuilder_t* record, const uint8_t* pixels, int32_t imageWidth,
                 int32_t imageHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                 int32_t color, int32_t mode, int32_t halftone, double brightness,
                 int32_t compress) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  // Checks run in order: pointers, then geometry bounds, then the options once -2 has been
  // replaced by their defaults.
  if (builder == nullptr || pixels == nullptr) return kPrintParameterError;
  if (!In(imageWidth, 1, kMaxCoord) || !In(imageHeight, 1, kMaxCoord) || !In(x, 0, kMaxCoord - 1) ||
      !In(y, 0, kMaxCoord - 1) || !In(width, 1, kMaxCoord) || !In(height, 1, kMaxCoord)) {
    return kPrintParameterError;
  }
  color = OrDefault(color, 1);
  mode = OrDefault(mode, 0);
  halftone = OrDefault(halftone, 0);
  compress = OrDefault(compress, 0);
  // -2 selects brightness 1.0, in the same way as OrDefault does for the integer options.
  if (brightness == -2.0) brightness = 1.0;
  // Written so that NaN fails as well.
  if (!In(color, 0, 4) || !In(mode, 0, 2) || !In(halftone, 0, 2) || !In(compress, 0, 1) ||
      !(brightness >= 0.1 && brightness <= 10.0)) {
    return kPrintParameterError;
  }

  // Fit to the paper: in page mode the application places the image itself.
  int32_t position = 0;
  // A null hook, or a hook that answers nonzero for this paper, skips the fitting and leaves
  // position 0.
  if (builder->pageMode != 1 && builder->getPrintableWidth != nullptr) {
    int printable = 0;
    if (builder->getPrintableWidth(builder, &printable) == 0) {
      if (builder->positionX < 0) return kPrintFailure;
      position = builder->positionX;
      // The width is cut to what remains right of the position, computed in 64 bits; for example,
      // printable 576, position 500 and width 200 give width 76.
      if (int64_t(width) > int64_t(printable) - position) width = printable - position;
    }
  }
  // Nothing fits right of the position.
  if (width < 1) return kPrintParameterError;
  // The source rectangle must lie inside the image, and it is the clipped width that is checked,
  // not the requested one.
  if (int64_t(x) + width > imageWidth || int64_t(y) + height > imageHeight) {
    return kPrintParameterError;
  }

  // The raster starts at the byte boundary left of the position: pad the rows
  // with white so that the image's first dot lands on the position.
  const uint8_t* source = pixels;
  int32_t sourceWidth = imageWidth;
  int32_t sourceHeight = imageHeight;
  int32_t sourceX = x;
  int32_t sourceY = y;
  Block<uint8_t> shifted;
  // For example, position 13 gives pad 5, so five columns come before the image and the width
  // grows by five.
  const int32_t pad = position % 8;
  if (pad != 0) {
    const int32_t newWidth = width + pad;
    // At three bytes per pixel, sizes over INT_MAX are reported as a memory error, because
    // ImageShiftCopy takes an int length.
    const uint64_t bytes = uint64_t(newWidth) * uint64_t(height) * 3;
    if (bytes > uint64_t(INT_MAX)) return MemoryError(__LINE__);
    shifted.reset(static_cast<uint8_t*>(Alloc(size_t(bytes))));
    if (shifted == nullptr) return MemoryError(__LINE__);
    // The copy starts at row y of the caller's image; x, the source width and the pad go along so
    // the rows can be shifted.
    const uint8_t* firstRow = pixels + size_t(uint64_t(y) * uint64_t(imageWidth) * 3);
    const int rc =
        ImageShiftCopy(firstRow, imageWidth, pad, x, newWidth, height, shifted.get(), int(bytes));
    if (rc != 0) return rc;
    // From here the padded copy is the whole source, so the source origin becomes 0,0 and its size
    // is the padded width by height.
    source = shifted.get();
    sourceWidth = newWidth;
    sourceHeight = height;
    sourceX = 0;
    sourceY = 0;
    width = newWidth;
  }

  const bool gray = mode == 1;
  // Gray takes four bits per dot (two dots a byte), and raster takes one bit per dot (eight dots a
  // byte); for example, width 13 gives 7 bytes per row in gray and 2 in raster.
  const uint64_t rowBytes = gray ? (uint64_t(width) + 1) / 2 : (uint64_t(width) + 7) / 8;
  const uint64_t outBytes = rowBytes * uint64_t(height);
  if (outBytes > uint64_t(INT_MAX)) return MemoryError(__LINE__);
  Block<uint8_t> out(static_cast<uint8_t*>(Alloc(size_t(outBytes))));
  if (out == nullptr) return MemoryError(__LINE__);
  const int outLength = int(outBytes);

  if (gray) {
    const int rc = ImageToGray16(source, sourceWidth, sourceHeight, sourceX, sourceY, width, height,
                                 brightness, out.get(), outLength);
    if (rc != 0) return rc;
    return Map(PrnCmdAddGrayImage(builder, width, height, out.get(), outLength, compress));
  }
  using Converter = int (*)(const uint8_t*, int, int, int, int, int, int, double, uint8_t*, int);
  // Indexed by halftone, which has already been checked to be 0..2.
  constexpr Converter kConverters[] = {ImageDitherToRaster, ImageDiffuseToRaster,
                                       ImageThresholdToRaster};
  const int rc = kConverters[halftone](source, sourceWidth, sourceHeight, sourceX, sourceY, width,
                                       height, brightness, out.get(), outLength);
  if (rc != 0) return rc;
  // Mode 2 selects the high-density command and mode 0 the plain image; mode 1 has already
  // returned through the gray path.
  if (mode == 2) {
    return Map(
        PrnCmdAddHighDensityImage(builder, width, height, out.get(), outLength, color, compress));
  }
  return Map(PrnCmdAddImage(builder, width, height, out.get(), outLength, color, compress));
}

int TiloAddLogo(PrinterBuilder_t* record, int32_t keyCode1, int32_t keyCode2) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr) return kPrintParameterError;
  // The key codes are not range-checked here; the model's slot receives them as given.
  return Map(PrinterSlot(builder, &PrnModelOps_t::image, &PrnImageOps::nvLogo, keyCode1, keyCode2));
}

int TiloAddBarcode(PrinterBuilder_t* record, const char* data, int32_t type, int32_t hri,
                   int32_t font, int32_t width, int32_t height) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || data == nullptr || !In(type, 0, 15) || !OptionalIn(hri, 0, 3) ||
      !OptionalIn(font, 0, 4) || !OptionalIn(width, 2, 6) || !OptionalIn(height, 1, 255)) {
    return kPrintParameterError;
  }
  Block<uint8_t> bytes;
  size_t length = 0;
  // The escapes are decoded before any setting is sent, so empty decoded data emits nothing.
  const int decoded = DecodeEscapes(data, std::strlen(data), &bytes, &length);
  if (decoded != 0) return decoded;
  // The barcode itself would refuse empty data: check it before its settings go in.
  if (length == 0 || length > UINT32_MAX) return kPrintParameterError;

  const struct {
    int32_t value;
    PrinterOp1Fn PrnBarcodeOps::*slot;
  } settings[] = {
      {hri, &PrnBarcodeOps::hriPosition},
      {font, &PrnBarcodeOps::hriFont},
      {width, &PrnBarcodeOps::width},
      {height, &PrnBarcodeOps::height},
  };
  // The settings go out in this order, each skipped for -1, and a failure stops the call before
  // the barcode itself.
  for (const auto& setting : settings) {
    if (setting.value == -1) continue;
    const int rc = Map(PrinterSlot(builder, &PrnModelOps_t::barcode, setting.slot, setting.value));
    if (rc != 0) return rc;
  }
  return Map(PrnCmdAddBarcode(builder, type, bytes.get(), uint32_t(length)));
}

int TiloAddSymbol(PrinterBuilder_t* record, const char* data, int32_t type, int32_t level,
                  int32_t width, int32_t height, int32_t size) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || data == nullptr || !In(type, 0, 17) || !OptionalIn(width, 1, 255) ||
      !OptionalIn(height, 1, 255) || !OptionalIn(size, 0, kMaxCoord)) {
    return kPrintParameterError;
  }
  // Types 12 and 13 take their level as 5..95 and use the percent setter; every other type takes
  // 0..13.
  const bool aztec = type == 12 || type == 13;
  if (level != -1 && !(aztec ? In(level, 5, 95) : In(level, 0, 13))) {
    return kPrintParameterError;
  }

  const char* text = data;
  size_t textLength = std::strlen(data);
  Block<char> kanji;
  if (type == 2 || type == 3) {
    // QR codes carry Kanji in Shift_JIS.
    const int count = Utf8ToKanjiBytes(data, textLength, nullptr, 0);
    if (count < 0) return kPrintParameterError;
    kanji.reset(static_cast<char*>(Alloc(size_t(count) + 1)));
    if (kanji == nullptr) return MemoryError(__LINE__);
    const int written = Utf8ToKanjiBytes(data, textLength, kanji.get(), size_t(count));
    if (written < 0) return kPrintFailure;
    text = kanji.get();
    textLength = size_t(written);
  }
  Block<uint8_t> bytes;
  size_t length = 0;
  // Escapes are parsed in Shift_JIS mode only when the text was converted above.
  const int decoded = DecodeEscapes(text, textLength, &bytes, &length, kanji != nullptr);
  if (decoded != 0) return decoded;
  // The converted text is released as soon as its escapes are decoded, before the symbol commands
  // are built.
  kanji.reset();
  if (length == 0 || length > UINT32_MAX) return kPrintParameterError;

  int rc = kPrintSuccess;
  // Level, width, height and size are sent before the symbol, each skipped for -1, stopping at the
  // first failure.
  if (level != -1) {
    rc = Map(aztec ? PrnCmdSetSymbolLevelPercent(builder, type, level)
                   : PrnCmdSetSymbolLevel(builder, type, level));
  }
  if (rc == 0 && width != -1) rc = Map(PrnCmdSetSymbolWidth(builder, type, width));
  if (rc == 0 && height != -1) rc = Map(PrnCmdSetSymbolHeight(builder, type, height));
  if (rc == 0 && size != -1) rc = Map(PrnCmdSetSymbolSize(builder, type, size));
  if (rc == 0) rc = Map(PrnCmdAddSymbol(builder, type, bytes.get(), uint32_t(length)));
  return rc;
}

int TiloAddHLine(PrinterBuilder_t* record, int32_t x1, int32_t x2, int32_t style) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !In(x1, 0, kMaxCoord) || !In(x2, 0, kMaxCoord) ||
      !LineStyleValid(style)) {
    return kPrintParameterError;
  }
  // LineStyle turns -2 into style 0 before the command is added.
  return Map(PrnCmdAddHLine(builder, x1, x2, LineStyle(style)));
}

int TiloAddVLineBegin(PrinterBuilder_t* record, int32_t x, int32_t style) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !In(x, 0, kMaxCoord) || !LineStyleValid(style)) {
    return kPrintParameterError;
  }
  return Map(PrnCmdAddVLineBegin(builder, x, LineStyle(style)));
}

int TiloAddVLineEnd(PrinterBuilder_t* record, int32_t x, int32_t style) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !In(x, 0, kMaxCoord) || !LineStyleValid(style)) {
    return kPrintParameterError;
  }
  return Map(PrnCmdAddVLineEnd(builder, x, LineStyle(style)));
}

int TiloAddPageBegin(PrinterBuilder_t* record) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr) return kPrintParameterError;
  // The unmapped result decides page mode: a missing table or slot returns 2 and leaves pageMode
  // as it was, while Map still reports success to the caller.
  const int rc = PrinterSlot(builder, &PrnModelOps_t::page, &PrnPageOps::begin);
  // A model without page mode never enters it, so its images are still fitted.
  if (rc == 0) builder->pageMode = 1;
  return Map(rc);
}

int TiloAddPageEnd(PrinterBuilder_t* record) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr) return kPrintParameterError;
  const int rc = PrinterSlot(builder, &PrnModelOps_t::page, &PrnPageOps::end);
  // Likewise, pageMode is cleared only when the model's page end slot answered 0.
  if (rc == 0) builder->pageMode = 0;
  return Map(rc);
}

int TiloAddPageArea(PrinterBuilder_t* record, int32_t x, int32_t y, int32_t width, int32_t height) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !In(x, 0, kMaxCoord) || !In(y, 0, kMaxCoord) ||
      !In(width, 1, kMaxCoord) || !In(height, 1, kMaxCoord)) {
    return kPrintParameterError;
  }
  return Map(PrnCmdAddPageArea(builder, x, y, width, height));
}

int TiloAddPageDirection(PrinterBuilder_t* builder, int32_t direction) {
  return RangedSlot(builder, &PrnModelOps_t::page, &PrnPageOps::direction, direction, 0, 3);
}

int TiloAddPagePosition(PrinterBuilder_t* record, int32_t x, int32_t y) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !OptionalIn(x, 0, kMaxCoord) || !OptionalIn(y, 0, kMaxCoord)) {
    return kPrintParameterError;
  }
  int rc = kPrintSuccess;
  // x goes through the generic page position command and y through the model's page slot; -1 skips
  // either one.
  if (x != -1) rc = Map(PrnCmdAddPageHPosition(builder, x));
  if (rc == 0 && y != -1)
    rc = Map(PrinterSlot(builder, &PrnModelOps_t::page, &PrnPageOps::positionY, y));
  return rc;
}

int TiloAddPageLine(PrinterBuilder_t* record, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    int32_t style) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !In(x1, 0, kMaxCoord) || !In(y1, 0, kMaxCoord) ||
      !In(x2, 0, kMaxCoord) || !In(y2, 0, kMaxCoord) || !LineStyleValid(style)) {
    return kPrintParameterError;
  }
  return Map(PrnCmdAddPageLine(builder, x1, y1, x2, y2, LineStyle(style)));
}

int TiloAddPageRectangle(PrinterBuilder_t* record, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t style) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !In(x1, 0, kMaxCoord) || !In(y1, 0, kMaxCoord) ||
      !In(x2, 0, kMaxCoord) || !In(y2, 0, kMaxCoord) || !LineStyleValid(style)) {
    return kPrintParameterError;
  }
  return Map(PrnCmdAddPageRectangle(builder, x1, y1, x2, y2, LineStyle(style)));
}

int TiloAddCut(PrinterBuilder_t* record, int32_t type) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  // The default is applied before validation, so -2 is the only value outside 0..2 that passes.
  type = OrDefault(type, 1);
  if (builder == nullptr || !In(type, 0, 2)) return kPrintParameterError;
  return Map(PrnCmdAddCut(builder, type));
}

int TiloAddPulse(PrinterBuilder_t* record, int32_t drawer, int32_t time) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  // -2 becomes 0 for both drawer and time before their ranges are checked.
  drawer = OrDefault(drawer, 0);
  time = OrDefault(time, 0);
  if (builder == nullptr || !In(drawer, 0, 1) || !In(time, 0, 4)) return kPrintParameterError;
  return Map(PrinterSlot(builder, &PrnModelOps_t::sound, &PrnSoundOps::pulse, drawer, time));
}

int TiloAddSound(PrinterBuilder_t* record, int32_t pattern, int32_t repeat, int32_t cycleMs) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  pattern = OrDefault(pattern, 0);
  repeat = OrDefault(repeat, 1);
  cycleMs = OrDefault(cycleMs, 1000);
  if (builder == nullptr || !In(pattern, 0, 16) || !In(repeat, 1, 255) ||
      !In(cycleMs, 1000, 25500)) {
    return kPrintParameterError;
  }
  // A to E, Error and PaperEmpty are buzzer patterns.
  if (pattern <= 6) {
    // Patterns 0..6 go to the buzzer slot with the repeat count as given, 1..255.
    return Map(PrinterSlot(builder, &PrnModelOps_t::sound, &PrnSoundOps::buzzer, pattern, repeat));
  }
  // Pattern1 to Pattern10 take at most 63 repeats and the cycle in 100 ms units.
  if (repeat > 63) return kPrintParameterError;
  // Patterns 7..16 become 1..10, and the cycle is rounded up to 100 ms units: 1000 ms gives 10,
  // 1050 gives 11 and 25500 gives 255.
  return Map(PrinterSlot(builder, &PrnModelOps_t::sound, &PrnSoundOps::sound, pattern - 6, repeat,
                         (cycleMs + 99) / 100));
}

int TiloAddCommand(PrinterBuilder_t* record, const uint8_t* bytes, uint32_t size) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  // Empty commands are refused here, unlike TiloDisplayAddCommand, which passes size 0 on.
  if (builder == nullptr || bytes == nullptr || size == 0) return kPrintParameterError;
  return Map(PrnCmdAddCommand(builder, bytes, size));
}

int TiloAddFeedPosition(PrinterBuilder_t* builder, int32_t position) {
  return RangedSlot(builder, &PrnModelOps_t::layout, &PrnLayoutOps::feedPosition, position, 0, 3);
}

int TiloAddLayout(PrinterBuilder_t* record, int32_t type, int32_t width, int32_t height,
                  int32_t marginTop, int32_t marginBottom, int32_t offsetCut, int32_t offsetLabel) {
  PrnCmdHandle_t* builder = PrinterOf(record);
  if (builder == nullptr || !In(type, 0, 3)) return kPrintParameterError;
  // The arguments are reordered for PrnCmdAddLayout (height, top margin, cut offset, label offset,
  // bottom margin, width); only the type is range-checked here.
  return Map(PrnCmdAddLayout(builder, type, height, marginTop, offsetCut, offsetLabel, marginBottom,
                             width));
}

// Display operations.

int TiloDisplayAddInitialize(DisplayBuilder_t* record) {
  DspCmdHandle_t* builder = DisplayOf(record);
  if (builder == nullptr) return kPrintParameterError;
  return Map(DisplaySlot(builder, &DspOps::reset));
}

int TiloDisplayAddCreateWindow(DisplayBuilder_t* record, int32_t window, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t scroll) {
  DspCmdHandle_t* builder = DisplayOf(record);
  scroll = OrDefault(scroll, 0);
  // -2 makes scroll 0; positions and sizes share the 1..20 by 1..2 bounds.
  if (builder == nullptr || !In(window, 1, 4) || !In(x, 1, 20) || !In(y, 1, 2) ||
      !In(width, 1, 20) || !In(height, 1, 2) || !In(scroll, 0, 2)) {
    return kPrintParameterError;
  }
  return Map(DspCmdCreateWindow(builder, window, x, y, width, height, scroll));
}

int TiloDisplayAddDestroyWindow(DisplayBuilder_t* builder, int32_t window) {
  return RangedDspSlot(builder, &DspOps::destroyWindow, window, 1, 4);
}

int TiloDisplayAddSetCurrentWindow(DisplayBuilder_t* builder, int32_t window) {
  return RangedDspSlot(builder, &DspOps::selectWindow, window, 1, 4);
}

int TiloDisplayAddClearCurrentWindow(DisplayBuilder_t* record) {
  DspCmdHandle_t* builder = DisplayOf(record);
  if (builder == nullptr) return kPrintParameterError;
  return Map(DisplaySlot(builder, &DspOps::clear));
}

int TiloDisplayAddSetCursorPosition(DisplayBuilder_t* record, int32_t x, int32_t y) {
  DspCmdHandle_t* builder = DisplayOf(record);
  if (builder == nullptr || !In(x, 1, 20) || !In(y, 1, 2)) return kPrintParameterError;
  return Map(DspCmdSetCursorPosition(builder, x, y));
}

int TiloDisplayAddMoveCursorPosition(DisplayBuilder_t* builder, int32_t move) {
  // -2 becomes move 0 before the range check.
  return RangedDspSlot(builder, &DspOps::moveCursor, OrDefault(move, 0), 0, 3);
}

int TiloDisplayAddSetCursorType(DisplayBuilder_t* builder, int32_t type) {
  // -2 becomes cursor type 1 before the range check.
  return RangedDspSlot(builder, &DspOps::cursorType, OrDefault(type, 1), 0, 1);
}

int TiloDisplayAddText(DisplayBuilder_t* builder, const char* text, int32_t x, int32_t y,
                       int32_t language) {
  return DisplayTextSteps(builder, text, x, y, language, false);
}

int TiloDisplayAddReverseText(DisplayBuilder_t* builder, const char* text, int32_t x, int32_t y,
                              int32_t language) {
  return DisplayTextSteps(builder, text, x, y, language, true);
}

int TiloDisplayAddMarqueeText(DisplayBuilder_t* record, const char* text, int32_t format,
                              int32_t unitWait, int32_t repeatWait, int32_t repeatCount,
                              int32_t language) {
  DspCmdHandle_t* builder = DisplayOf(record);
  format = OrDefault(format, 0);
  // Both -1 and -2 select language 0, so -1 has no unchanged meaning for marquee text.
  if (language == -1 || language == -2) language = 0;
  // unitWait and repeatWait have no default and must each be 1..2000.
  if (builder == nullptr || text == nullptr || !In(format, 0, 1) || !In(unitWait, 1, 2000) ||
      !In(repeatWait, 1, 2000) || !In(repeatCount, 0, 127) || !In(language, 0, 6)) {
    return kPrintParameterError;
  }
  return Map(DspCmdAddMarquee(builder, text, format, unitWait, repeatWait, repeatCount, language));
}

int TiloDisplayAddSetBlink(DisplayBuilder_t* builder, int32_t intervalMs) {
  // The interval goes to the blink slot unchanged, within 0..12700.
  return RangedDspSlot(builder, &DspOps::blink, intervalMs, 0, 12700);
}

int TiloDisplayAddSetBrightness(DisplayBuilder_t* record, int32_t level) {
  DspCmdHandle_t* builder = DisplayOf(record);
  if (builder == nullptr) return kPrintParameterError;
  int32_t sent = 0;
  // Levels are sent in reverse order: 3 or -2 sends 0, 2 sends 2, 1 sends 3 and 0 sends 4; any
  // other value is a parameter error.
  switch (level) {
    case 3:
    case -2:
      sent = 0;
      break;
    case 2:
      sent = 2;
      break;
    case 1:
      sent = 3;
      break;
    case 0:
      sent = 4;
      break;
    default:
      return kPrintParameterError;
  }
  return Map(DisplaySlot(builder, &DspOps::brightness, sent));
}

int TiloDisplayAddShowClock(DisplayBuilder_t* record) {
  DspCmdHandle_t* builder = DisplayOf(record);
  if (builder == nullptr) return kPrintParameterError;
  return Map(DisplaySlot(builder, &DspOps::showClock));
}

int TiloDisplayAddCommand(DisplayBuilder_t* record, const uint8_t* bytes, uint32_t size) {
  DspCmdHandle_t* builder = DisplayOf(record);
  if (builder == nullptr || bytes == nullptr) return kPrintParameterError;
  // Size 0 is passed on rather than refused.
  return Map(DspCmdAddCommand(builder, bytes, size));
}

// Attaching a builder to a connection.

void TiloAttachBuilder(PrintHandle_t* handle, PrinterBuilder_t* record) {
  if (handle == nullptr || record == nullptr) return;
  // A handle that is not in the engine's list is logged and left untouched.
  if (!CheckHandleList(handle)) {
    EngineErrorLine(kPublicSource, __LINE__);
    return;
  }
  PrnCmdHandle_t* builder = record->builder.get();
  // An invalid builder still detaches: the empty copy is swapped in, which clears the handle's
  // attached builder.
  const bool valid = PrinterCmdValid(builder);
  // The engine keeps its own copy: the caller may destroy its builder at any time.
  SharedPrnBuilder copy;
  if (valid) {
    copy = MakeSharedPrnBuilder(PrnCmdDuplicate(builder));
    // A failed duplicate is logged, but the empty copy is still swapped in, so the old builder is
    // detached.
    if (copy == nullptr) EngineErrorLine(kPublicSource, __LINE__);
  }
  {
    LockGuard lock(handle->attachLock);
    // When the lock cannot be taken, the swap is skipped and the handle keeps its old builder; the
    // new copy is then released below.
    if (lock) copy.swap(handle->attachedBuilder);
  }
  // The replaced copy is closed here, outside the lock.
  copy.reset();

  // The reorder mode is set whether or not the swap happened; an invalid builder, a model without
  // a reply table, or any job-end test other than PrnIsJobEndReply gives 2.
  if (handle->queue != nullptr) {
    // Printers that name each finished job may have two jobs outstanding.
    const bool namesJobs =
        valid && builder->ops.reply != nullptr && builder->ops.reply->isJobEnd == PrnIsJobEndReply;
    handle->queue->reorderMode = namesJobs ? 1 : 2;
  }
}

SharedPrnBuilder GetAttachedBuilder(PrintHandle_t* handle) {
  if (handle == nullptr) return nullptr;
  // Returns null when the lock cannot be taken, as well as when nothing is attached.
  LockGuard lock(handle->attachLock);
  return lock ? handle->attachedBuilder : nullptr;
}

// Escapes.

size_t CopyUtf8Char(const char* src, size_t available, uint8_t* out) {
  if (src == nullptr || available == 0) return 0;
  // A lead byte that claims more bytes than remain is cut to what is available; for example, E3h
  // with two bytes left copies two.
  const size_t length = std::min(Utf8SequenceLength(uint8_t(src[0])), available);
  if (out != nullptr) std::memcpy(out, src, length);
  return length;
}

// Called with a null out to count the bytes, then with a block of that size; both passes take the
// same branches, so the two counts agree.
size_t ParseEscapes(const char* data, size_t length, uint8_t* out, bool shiftJis) {
  if (data == nullptr) return 0;
  size_t in = 0;
  size_t written = 0;
  const auto emit = [&](uint8_t byte) {
    if (out != nullptr) out[written] = byte;
    ++written;
  };
  while (in < length) {
    if (shiftJis && data[in] != '\\') {
      // A double-byte character's second byte may be 5Ch: it is not an escape.
      const auto lead = static_cast<uint8_t>(data[in]);
      // A lead byte in 81h..9Fh or E0h..FCh takes the next byte with it, unless it is the last
      // byte of the data.
      const bool pair =
          ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) && in + 1 < length;
      emit(lead);
      if (pair) emit(static_cast<uint8_t>(data[in + 1]));
      in += pair ? 2 : 1;
      continue;
    }
    if (data[in] != '\\') {
      // Outside escapes, whole UTF-8 sequences are copied, so a multibyte character is never
      // split.
      const size_t taken = CopyUtf8Char(data + in, length - in, out ? out + written : nullptr);
      in += taken;
      written += taken;
      continue;
    }
    const size_t left = length - in - 1;  // after the backslash
    // A doubled backslash yields one backslash.
    if (left >= 1 && data[in + 1] == '\\') {
      emit('\\');
      in += 2;
      continue;
    }
    // \x needs two hex digits after it; for example, \x4A yields 4Ah. With fewer than three
    // characters left, or with a character that is not a hex digit, it falls through as an unknown
    // escape.
    if (left >= 3 && (data[in + 1] == 'x' || data[in + 1] == 'X')) {
      const int high = HexDigit(data[in + 2]);
      const int low = HexDigit(data[in + 3]);
      if (high >= 0 && low >= 0) {
        emit(uint8_t(high << 4 | low));
        in += 4;
        continue;
      }
    }
    // Unknown escape: the backslash goes, what follows stays.
    in += 1;
  }
  return written;
}

}  // namespace tilo2::core::engine
