/*
 * Connects the printer command builder to the byte builders of prn_barcode_bytes: each generator
 * hands PrinterEmitFilled a lambda that appends one command's bytes to a vector and answers the
 * byte builder's code. Emit1 and Emit2 adapt the one-value and two-value setting builders to that
 * lambda form, so each generator here is a single call.
 */
#include "encoding/printer/prn_barcode.h"

#include "encoding/printer/prn_barcode_bytes.h"
#include "encoding/printer/prn_emit.h"

namespace tilo2::core::encoding {

namespace {

using Setting1 = int (*)(std::vector<uint8_t>&, int);
using Setting2 = int (*)(std::vector<uint8_t>&, int, int);

// Wraps a one-value byte builder such as PrinterBarcodeHeightBytes; the lambda captures core and
// value by reference.
int Emit1(PrnCmdHandle_t* builder, Setting1 core, int value) {
  return PrinterEmitFilled(builder, [&](std::vector<uint8_t>& out) { return core(out, value); });
}

// The same for builders keyed by symbol type, where KindOf in the byte builder decides which
// command, if any, is appended.
int Emit2(PrnCmdHandle_t* builder, Setting2 core, int type, int value) {
  return PrinterEmitFilled(builder,
                           [&](std::vector<uint8_t>& out) { return core(out, type, value); });
}

}  // namespace

// length is passed on whole; PrinterBarcodeBytes answers 1 for a null data pointer or more than
// 255 bytes.
int PrnGenBarcode(PrnCmdHandle_t* builder, int type, const uint8_t* data, uint32_t length) {
  return PrinterEmitFilled(builder, [&](std::vector<uint8_t>& out) {
    return PrinterBarcodeBytes(out, type, data, length);
  });
}

int PrnGenHriFont(PrnCmdHandle_t* builder, int font) {
  return Emit1(builder, PrinterHriFontBytes, font);
}

int PrnGenHriPosition(PrnCmdHandle_t* builder, int position) {
  return Emit1(builder, PrinterHriPositionBytes, position);
}

int PrnGenBarcodeHeight(PrnCmdHandle_t* builder, int height) {
  return Emit1(builder, PrinterBarcodeHeightBytes, height);
}

int PrnGenBarcodeWidth(PrnCmdHandle_t* builder, int width) {
  return Emit1(builder, PrinterBarcodeWidthBytes, width);
}

// The symbol type picks the whole command sequence; a type outside 0..17 answers 1 with nothing
// appended.
int PrnGenSymbol(PrnCmdHandle_t* builder, int type, const uint8_t* data, uint32_t length) {
  return PrinterEmitFilled(builder, [&](std::vector<uint8_t>& out) {
    return PrinterSymbolBytes(out, type, data, length);
  });
}

int PrnGenSymbolLevel(PrnCmdHandle_t* builder, int type, int level) {
  return Emit2(builder, PrinterSymbolLevelBytes, type, level);
}

int PrnGenSymbolHeight(PrnCmdHandle_t* builder, int type, int value) {
  return Emit2(builder, PrinterSymbolHeightBytes, type, value);
}

int PrnGenSymbolWidth(PrnCmdHandle_t* builder, int type, int value) {
  return Emit2(builder, PrinterSymbolWidthBytes, type, value);
}

int PrnGenSymbolSize(PrnCmdHandle_t* builder, int type, int value) {
  return Emit2(builder, PrinterSymbolSizeBytes, type, value);
}

int PrnGenSymbolLevelPercent(PrnCmdHandle_t* builder, int type, int value) {
  return Emit2(builder, PrinterSymbolLevelPercentBytes, type, value);
}

}  // namespace tilo2::core::encoding
