#pragma once
// Byte cores of the barcode and two-dimensional symbol commands. Each appends
// its command to the vector and answers 0, or answers 1 (bad argument, a type
// or value the command does not take) and leaves the vector unchanged. A
// setting that does not apply to a symbol kind answers 0 and appends nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::encoding {

// GS k m byte of barcode types 0..15; 0 for any other type.
uint8_t PrinterBarcodeTypeByte(int type);

// Font byte of ESC M and GS f: fonts 1..4 as they are, 5 and 6 the special
// fonts (61h, 62h); 0 for any other.
uint8_t PrinterFontParam(int font);

int PrinterBarcodeBytes(std::vector<uint8_t>& out, int type, const uint8_t* data, size_t length);
int PrinterHriFontBytes(std::vector<uint8_t>& out, int font);
int PrinterHriPositionBytes(std::vector<uint8_t>& out, int position);
int PrinterBarcodeHeightBytes(std::vector<uint8_t>& out, int height);
int PrinterBarcodeWidthBytes(std::vector<uint8_t>& out, int width);

// Symbol types 0..17 choose the symbol kind (PDF417, QR Code, MaxiCode,
// stacked DataBar, Aztec, DataMatrix).
int PrinterSymbolBytes(std::vector<uint8_t>& out, int type, const uint8_t* data, size_t length);
int PrinterSymbolLevelBytes(std::vector<uint8_t>& out, int type, int level);
int PrinterSymbolHeightBytes(std::vector<uint8_t>& out, int type, int value);
int PrinterSymbolWidthBytes(std::vector<uint8_t>& out, int type, int value);
int PrinterSymbolSizeBytes(std::vector<uint8_t>& out, int type, int value);
int PrinterSymbolLevelPercentBytes(std::vector<uint8_t>& out, int type, int value);

}  // namespace tilo2::core::encoding
