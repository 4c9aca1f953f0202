/*
 * Appends the bytes of printer barcode and two-dimensional symbol commands to a caller's vector.
 * KindOf maps a symbol type 0..17 to a kind, and the kind's cn byte selects the symbol in each GS
 * ( k command. A setter either appends a command and answers 0, answers 0 with nothing appended
 * for a setting its kind lacks, or answers 1. Rejected values append nothing, and symbol data too
 * long for its length field is rolled back to where the call began.
 */
#include "encoding/printer/prn_barcode_bytes.h"

#include "encoding/le_bytes.h"

namespace tilo2::core::encoding {

namespace {
using namespace tilo2_bytes;

// Symbol kinds by the cn byte of their GS ( k commands.
enum class Kind { Pdf417, Qr, Maxi, DataBar, Aztec, DataMatrix, None };

// Types 0-1 are PDF417, 2-3 QR, 4-8 Maxi, 9-11 DataBar, 12-13 Aztec and 14-17 DataMatrix; for
// example, type 10 is DataBar, and 18 or -1 is None.
Kind KindOf(int type) {
  if (type < 0) return Kind::None;
  if (type <= 1) return Kind::Pdf417;
  if (type <= 3) return Kind::Qr;
  if (type <= 8) return Kind::Maxi;
  if (type <= 11) return Kind::DataBar;
  if (type <= 13) return Kind::Aztec;
  if (type <= 17) return Kind::DataMatrix;
  return Kind::None;
}

constexpr size_t kMaxParamLength = 0xFFFF;

// GS ( k with a one-byte value.
void Setting(std::vector<uint8_t>& out, uint8_t cn, uint8_t fn, uint8_t n) {
  Put(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, cn, fn, n});
}

bool OneByte(int value) { return value >= 0 && value <= 0xFF; }

// Store (cn 50 30, with `lead` bytes before the data) and print (cn 51 30).
int StoreAndPrint(std::vector<uint8_t>& out, size_t mark, uint8_t cn,
                  std::initializer_list<uint8_t> lead, const uint8_t* data, size_t length) {
  // The length counts cn, 50, 30, the lead bytes and the data: 100 data bytes with no lead give
  // 103, written as 67 00.
  const size_t param = length + 3 + lead.size();
  if (param > kMaxParamLength) {  // the length would not fit its two bytes
    // Drops whatever this symbol has already appended since mark, such as the QR prefix, so out is
    // left as it was before the call.
    out.resize(mark);
    return 1;
  }
  Put(out, {0x1D, 0x28, 0x6B});
  PutLe16(out, static_cast<unsigned>(param));
  Put(out, {cn, 0x50, 0x30});
  Put(out, lead);
  PutBytes(out, data, length);
  Setting(out, cn, 0x51, 0x30);
  return 0;
}

int SymbolData(std::vector<uint8_t>& out, int type, const uint8_t* data, size_t length) {
  const size_t mark = out.size();
  switch (KindOf(type)) {
    case Kind::Pdf417:
      // Type 0 or 1 is sent as the value of fn 46 before the data.
      Setting(out, 0x30, 0x46, static_cast<uint8_t>(type));
      return StoreAndPrint(out, mark, 0x30, {}, data, length);
    case Kind::Qr: {
      // Type 2 sends 31 and type 3 sends 32; the closing 1B 55 00 is appended only when storing
      // succeeds.
      Put(out, {0x1B, 0x55, 0x01, 0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41,
                static_cast<uint8_t>(type == 2 ? 0x31 : 0x32), 0x00});
      if (int rc = StoreAndPrint(out, mark, 0x31, {}, data, length); rc != 0) return rc;
      Put(out, {0x1B, 0x55, 0x00});
      return 0;
    }
    case Kind::Maxi:
      Setting(out, 0x32, 0x41, static_cast<uint8_t>(0x32 + type - 4));
      return StoreAndPrint(out, mark, 0x32, {}, data, length);
    case Kind::DataBar: {
      static constexpr uint8_t kVariant[] = {0x48, 0x49, 0x4C};
      // Types 9, 10 and 11 lead the data with 48, 49 and 4C, and the length counts that byte.
      return StoreAndPrint(out, mark, 0x33, {kVariant[type - 9]}, data, length);
    }
    case Kind::Aztec:
      // Type 12 sends 30 and type 13 sends 31.
      Put(out, {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x35, 0x42,
                static_cast<uint8_t>(type == 12 ? 0x30 : 0x31), 0x00});
      return StoreAndPrint(out, mark, 0x35, {}, data, length);
    case Kind::DataMatrix: {
      // Type 14 sends 30 with row byte 0; types 15, 16 and 17 send 31 with 8, 12 and 16.
      static constexpr uint8_t kRows[] = {0, 8, 12, 16};
      Put(out, {0x1D, 0x28, 0x6B, 0x05, 0x00, 0x36, 0x42,
                static_cast<uint8_t>(type == 14 ? 0x30 : 0x31), kRows[type - 14], 0x00});
      return StoreAndPrint(out, mark, 0x36, {}, data, length);
    }
    case Kind::None:
      break;
  }
  return 1;
}

}  // namespace

uint8_t PrinterBarcodeTypeByte(int type) {
  // Types 2 and 3 share 43, and 4 and 5 share 44; any type outside 0..15 gives 00.
  static constexpr uint8_t kTypes[] = {0x41, 0x42, 0x43, 0x43, 0x44, 0x44, 0x45, 0x46,
                                       0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E};
  return type >= 0 && type <= 15 ? kTypes[type] : 0x00;
}

int PrinterBarcodeBytes(std::vector<uint8_t>& out, int type, const uint8_t* data, size_t length) {
  // The type is not checked here; an unknown one is sent with the 00 type byte.
  if (data == nullptr || length > 0xFF) return 1;  // n is a single byte
  Put(out,
      {0x1B, 0x55, 0x01, 0x1D, 0x6B, PrinterBarcodeTypeByte(type), static_cast<uint8_t>(length)});
  PutBytes(out, data, length);
  Put(out, {0x1B, 0x55, 0x00});
  return 0;
}

// 1..4 pass through, 5 and 6 become 61 and 62, and anything else becomes 0.
uint8_t PrinterFontParam(int font) {
  if (font >= 1 && font <= 4) return static_cast<uint8_t>(font);
  if (font == 5) return 0x61;
  if (font == 6) return 0x62;
  return 0;
}

int PrinterHriFontBytes(std::vector<uint8_t>& out, int font) {
  Put(out, {0x1D, 0x66, PrinterFontParam(font)});
  return 0;
}

int PrinterHriPositionBytes(std::vector<uint8_t>& out, int position) {
  const uint8_t n = position >= 1 && position <= 3 ? static_cast<uint8_t>(position) : 0;
  Put(out, {0x1D, 0x48, n});
  return 0;
}

int PrinterBarcodeHeightBytes(std::vector<uint8_t>& out, int height) {
  if (!OneByte(height)) return 1;
  Put(out, {0x1D, 0x68, static_cast<uint8_t>(height)});
  return 0;
}

int PrinterBarcodeWidthBytes(std::vector<uint8_t>& out, int width) {
  if (!OneByte(width)) return 1;
  Put(out, {0x1D, 0x77, static_cast<uint8_t>(width)});
  return 0;
}

int PrinterSymbolBytes(std::vector<uint8_t>& out, int type, const uint8_t* data, size_t length) {
  if (data == nullptr) return 1;
  return SymbolData(out, type, data, length);
}

int PrinterSymbolLevelBytes(std::vector<uint8_t>& out, int type, int level) {
  // Kinds other than PDF417 and QR accept only 13; of these, only Aztec appends a command.
  constexpr int kDefaultLevel = 13;
  switch (KindOf(type)) {
    case Kind::Pdf417:
      // Levels 0..8 become 30..38, after a 30 byte, in a four-byte parameter.
      if (level < 0 || level > 8) return 1;
      Put(out,
          {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x30, 0x45, 0x30, static_cast<uint8_t>(0x30 + level)});
      return 0;
    case Kind::Qr:
      // Levels 9..12 become 30..33; for example, 11 gives 32.
      if (level < 9 || level > 12) return 1;
      Setting(out, 0x31, 0x45, static_cast<uint8_t>(0x30 + level - 9));
      return 0;
    case Kind::Aztec:
      if (level != kDefaultLevel) return 1;
      Setting(out, 0x35, 0x45, 23);  // the symbol's default: 23 percent
      return 0;
    case Kind::Maxi:
    case Kind::DataBar:
    case Kind::DataMatrix:
      return level == kDefaultLevel ? 0 : 1;
    case Kind::None:
      break;
  }
  return 1;
}

int PrinterSymbolHeightBytes(std::vector<uint8_t>& out, int type, int value) {
  const Kind kind = KindOf(type);
  if (kind == Kind::None) return 1;
  // Only PDF417 has a height; other known kinds answer 0 without appending anything or checking
  // value.
  if (kind != Kind::Pdf417) return 0;
  if (!OneByte(value)) return 1;
  Setting(out, 0x30, 0x44, static_cast<uint8_t>(value));
  return 0;
}

int PrinterSymbolWidthBytes(std::vector<uint8_t>& out, int type, int value) {
  uint8_t cn = 0;
  // Maxi has no width and answers 0 before value is checked; None answers 1.
  switch (KindOf(type)) {
    case Kind::Pdf417:
      cn = 0x30;
      break;
    case Kind::Qr:
      cn = 0x31;
      break;
    case Kind::DataBar:
      cn = 0x33;
      break;
    case Kind::Aztec:
      cn = 0x35;
      break;
    case Kind::DataMatrix:
      cn = 0x36;
      break;
    case Kind::Maxi:
      return 0;
    case Kind::None:
      return 1;
  }
  if (!OneByte(value)) return 1;
  Setting(out, cn, 0x43, static_cast<uint8_t>(value));
  return 0;
}

// PDF417 takes a one-byte column count and DataBar a 16-bit value; QR, Maxi, Aztec and DataMatrix
// answer 0 and append nothing.
int PrinterSymbolSizeBytes(std::vector<uint8_t>& out, int type, int value) {
  switch (KindOf(type)) {
    case Kind::Pdf417:
      if (!OneByte(value)) return 1;  // the column count is a single byte
      Setting(out, 0x30, 0x41, static_cast<uint8_t>(value));
      return 0;
    case Kind::DataBar:
      if (value < 0 || value > 0xFFFF) return 1;
      Put(out, {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x33, 0x47});
      PutLe16(out, static_cast<unsigned>(value));
      return 0;
    case Kind::None:
      return 1;
    default:
      return 0;
  }
}

int PrinterSymbolLevelPercentBytes(std::vector<uint8_t>& out, int type, int value) {
  const Kind kind = KindOf(type);
  if (kind == Kind::None) return 1;
  if (kind != Kind::Aztec) return 0;
  // Clamped to 5..95: 3 gives 5, 120 gives 95, and 40 stays 40.
  const int n = value <= 4 ? 5 : value > 95 ? 95 : value;
  Setting(out, 0x35, 0x45, static_cast<uint8_t>(n));
  return 0;
}

}  // namespace tilo2::core::encoding
