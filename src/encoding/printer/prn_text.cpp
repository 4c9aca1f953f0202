/*
 * Generates the text-table commands of the printer models: each function checks its arguments,
 * hands a fixed byte sequence to PrinterEmitBody (or the text to CmdAppendText) and records the
 * new setting in the builder only once the bytes are stored. The recorded font, scales, underline,
 * emphasis and color feed later calls: the one-axis size setters re-send GS ! with the other
 * axis's stored scale, and PrnGenPrintMode rebuilds the whole ESC ! byte from the stored font,
 * emphasis and underline. The impact variants keep color and colorSent apart, so PrnGenTextImpact
 * can send the color again before text when the two differ. Kanji variants append their FS
 * counterpart in the same emission.
 */
#include "encoding/printer/prn_text.h"

#include "encoding/builder/cmd_codec.h"
#include "encoding/printer/prn_barcode_bytes.h"
#include "encoding/printer/prn_emit.h"
#include "encoding/printer/prn_image_bytes.h"

namespace tilo2::core::encoding {

namespace {

// Only exactly 1 turns a mode on; 0, 2, -1 or any other value emits 0.
uint8_t OnOff(int value) { return value == 1 ? 1 : 0; }

struct LangParams {
  uint8_t table;    // ESC t
  uint8_t charset;  // ESC R
};

// Maps a text language to its pair of parameters; 2 and 3 share one pair, and any language outside
// 1..4, 0 included, falls back to {0, 0}.
LangParams LangFor(int language) {
  switch (language) {
    case 1:
      return {1, 8};
    case 2:
    case 3:
      return {0, 15};
    case 4:
      return {0, 13};
    default:
      return {0, 0};
  }
}

}  // namespace

// Text is encoded under the language last taken by a text-language generator, through the
// builder's converter; the result of CmdAppendText is returned unchanged.
int PrnGenText(PrnCmdHandle_t* builder, const char* utf8) {
  if (builder == nullptr || utf8 == nullptr) return 1;
  return CmdAppendText(&builder->cmdBuffer, builder->textLang, builder->converter, utf8);
}

int PrnGenTextImpact(PrnCmdHandle_t* builder, const char* utf8) {
  if (builder == nullptr || utf8 == nullptr) return 1;
  // Empty text returns 0 before the color check, so it never causes a ribbon switch.
  if (utf8[0] == '\0') return 0;
  // An image in another color left the ribbon switched: switch it back first.
  if (builder->color != builder->colorSent) PrnGenImpactColor(builder, builder->color);
  return PrnGenText(builder, utf8);
}

int PrnGenLineSpace(PrnCmdHandle_t* builder, int dots) {
  // The range check comes before the cast, so the single parameter byte never wraps.
  if (!CmdFitsByte(dots)) return 1;
  return PrinterEmitBody(builder, {kEsc, 0x33, uint8_t(dots)});
}

int PrnGenTextLang(PrnCmdHandle_t* builder, int language) {
  if (builder == nullptr) return 1;
  // The language is taken even when the command cannot be stored.
  builder->textLang = language;
  const LangParams p = LangFor(language);
  // ESC t and ESC R go out together as one stored command; for example, language 4 emits 1B 74 00
  // 1B 52 0D.
  return PrinterEmitBody(builder, {kEsc, 0x74, p.table, kEsc, 0x52, p.charset});
}

int PrnGenTextLangKanji(PrnCmdHandle_t* builder, int language) {
  if (builder == nullptr) return 1;
  const LangParams p = LangFor(language);
  // FS C gets 1 only for language 1 and 0 otherwise; every language outside 1..4, 0 included,
  // sends 2Eh as the last byte.
  const bool kanji = language >= 1 && language <= 4;
  // FS C selects the Kanji code system, FS & / FS . turn Kanji mode on / off.
  // Unlike the plain command, the language is taken only once the command
  // that also switches Kanji mode is stored.
  int rc =
      PrinterEmitBody(builder, {kEsc, 0x74, p.table, kEsc, 0x52, p.charset, kFs, 0x43,
                                uint8_t(language == 1 ? 1 : 0), kFs, uint8_t(kanji ? 0x26 : 0x2E)});
  if (rc == 0) builder->textLang = language;
  return rc;
}

int PrnGenFont(PrnCmdHandle_t* builder, int font) {
  // PrinterFontParam turns the font number into the parameter of ESC M; the stored font changes
  // only after the bytes are stored.
  int rc = PrinterEmitBody(builder, {kEsc, 0x4D, PrinterFontParam(font)});
  if (rc == 0) builder->font = font;
  return rc;
}

int PrnGenFontKanji(PrnCmdHandle_t* builder, int font) {
  const uint8_t n = PrinterFontParam(font);
  // The same parameter is repeated as the last byte of FS ( A, after the two-byte length 02h 00h
  // and 30h, so both commands select the same font.
  int rc = PrinterEmitBody(builder, {kEsc, 0x4D, n, kFs, 0x28, 0x41, 0x02, 0x00, 0x30, n});
  if (rc == 0) builder->font = font;
  return rc;
}

int PrnGenSmooth(PrnCmdHandle_t* builder, int on) {
  return PrinterEmitBody(builder, {kGs, 0x62, OnOff(on)});
}

int PrnGenCharSize(PrnCmdHandle_t* builder, int width, int height) {
  // Each magnification minus one takes a nibble of n.
  if (width < 1 || width > 16 || height < 1 || height > 16) return 1;
  // For example, width 2 and height 3 give (1 << 4) | 2 = 12h, and 1 by 1 gives 00h.
  const uint8_t n = uint8_t(((width - 1) << 4) | (height - 1));
  int rc = PrinterEmitBody(builder, {kGs, 0x21, n});
  // Both scales are stored together, so the one-axis setters below always read the pair that was
  // last sent.
  if (rc == 0) {
    builder->widthScale = width;
    builder->heightScale = height;
  }
  return rc;
}

int PrnGenDoubleWidth(PrnCmdHandle_t* builder, int on) {
  if (builder == nullptr) return 1;
  // Re-sends GS ! with the stored height so that a width change keeps the height; on 1 selects 2,
  // and any other value selects 1.
  return PrnGenCharSize(builder, on == 1 ? 2 : 1, builder->heightScale);
}

int PrnGenDoubleHeight(PrnCmdHandle_t* builder, int on) {
  if (builder == nullptr) return 1;
  return PrnGenCharSize(builder, builder->widthScale, on == 1 ? 2 : 1);
}

int PrnGenWidthScale(PrnCmdHandle_t* builder, int width) {
  if (builder == nullptr) return 1;
  // Range checking is left to PrnGenCharSize, which rejects the whole call without emitting when
  // width is outside 1..16.
  return PrnGenCharSize(builder, width, builder->heightScale);
}

int PrnGenHeightScale(PrnCmdHandle_t* builder, int height) {
  if (builder == nullptr) return 1;
  return PrnGenCharSize(builder, builder->widthScale, height);
}

int PrnGenReverse(PrnCmdHandle_t* builder, int on) {
  return PrinterEmitBody(builder, {kGs, 0x42, OnOff(on)});
}

int PrnGenUnderline(PrnCmdHandle_t* builder, int value) {
  int rc = PrinterEmitBody(builder, {kEsc, 0x2D, OnOff(value)});
  if (rc == 0) builder->underline = value;
  return rc;
}

int PrnGenUnderlineKanji(PrnCmdHandle_t* builder, int value) {
  const uint8_t n = OnOff(value);
  int rc = PrinterEmitBody(builder, {kEsc, 0x2D, n, kFs, 0x2D, n});
  if (rc == 0) builder->underline = value;
  return rc;
}

int PrnGenEmphasis(PrnCmdHandle_t* builder, int value) {
  int rc = PrinterEmitBody(builder, {kEsc, 0x45, OnOff(value)});
  if (rc == 0) builder->emphasis = value;
  return rc;
}

int PrnGenColor(PrnCmdHandle_t* builder, int color) {
  // Colors 0, 2, 3 and 4 become the ASCII digit '0' + color; 1 and every other value send '1'. For
  // example, color 3 sends 33h.
  const uint8_t n = (color == 0 || (color >= 2 && color <= 4)) ? uint8_t('0' + color) : '1';
  int rc = PrinterEmitBody(builder, {kGs, 0x28, 0x4E, 0x02, 0x00, 0x30, n});
  if (rc == 0) builder->color = color;
  return rc;
}

int PrnGenImpactColor(PrnCmdHandle_t* builder, int color) {
  // PrinterImpactColorBytes writes the bytes through PrinterEmitAlways; on success both the wanted
  // and the sent color are set, and PrnGenTextImpact compares those two.
  int rc = PrinterEmitAlways(
      builder, [&](std::vector<uint8_t>& out) { PrinterImpactColorBytes(out, color); });
  if (rc == 0) {
    builder->color = color;
    builder->colorSent = color;
  }
  return rc;
}

int PrnGenPrintMode(PrnCmdHandle_t* builder, int withKanji, int width, int height) {
  if (builder == nullptr) return 1;
  const auto oneOrTwo = [](int v) { return v == 1 || v == 2; };
  // When height is not 1 or 2, the stored height is used, but only if width is 1 or 2; when
  // neither is valid, nothing is emitted and 0 is returned.
  if (!oneOrTwo(height)) {
    if (!oneOrTwo(width)) return 0;
    height = builder->heightScale;
  }
  // An invalid width falls back to the stored one; for example, width 5 and height 2 with a stored
  // width of 1 keep w at 1.
  const int w = oneOrTwo(width) ? width : builder->widthScale;
  const bool underline = builder->underline == 1;
  // The bits are font 1 01h, emphasis 08h, double height 10h, double width 20h and underline 80h;
  // for example, font 1, double height and double width, with no emphasis or underline, give 31h.
  const uint8_t g =
      uint8_t((builder->font == 1 ? 0x01 : 0) | (builder->emphasis == 1 ? 0x08 : 0) |
              (height == 2 ? 0x10 : 0) | (w == 2 ? 0x20 : 0) | (underline ? 0x80 : 0));
  // The FS ! byte carries only size and underline, at its own bit positions (double height 08h,
  // double width 04h), so the same example gives 0Ch.
  const uint8_t h =
      uint8_t((height == 2 ? 0x08 : 0) | (w == 2 ? 0x04 : 0) | (underline ? 0x80 : 0));
  int rc = withKanji == 1 ? PrinterEmitBody(builder, {kEsc, 0x21, g, kFs, 0x21, h})
                          : PrinterEmitBody(builder, {kEsc, 0x21, g});
  // Only the scales are stored; font, emphasis and underline are read here but never changed.
  if (rc == 0) {
    builder->widthScale = w;
    builder->heightScale = height;
  }
  return rc;
}

namespace {

// Shared bodies of the plain and Kanji impact setters; a kanji value of 1 adds FS ! after ESC !.
int DoubleWidthImpact(PrnCmdHandle_t* b, int kanji, int on) {
  if (b == nullptr) return 1;
  // The stored height is passed as the other axis, so only the width changes.
  return PrnGenPrintMode(b, kanji, on == 1 ? 2 : 1, b->heightScale);
}

int DoubleHeightImpact(PrnCmdHandle_t* b, int kanji, int on) {
  if (b == nullptr) return 1;
  return PrnGenPrintMode(b, kanji, b->widthScale, on == 1 ? 2 : 1);
}

int WidthScaleImpact(PrnCmdHandle_t* b, int kanji, int width) {
  if (b == nullptr) return 1;
  return PrnGenPrintMode(b, kanji, width, b->heightScale);
}

int HeightScaleImpact(PrnCmdHandle_t* b, int kanji, int height) {
  if (b == nullptr) return 1;
  return PrnGenPrintMode(b, kanji, b->widthScale, height);
}

}  // namespace

// Each public impact setter only picks withKanji: 0 emits ESC ! alone, and 1 emits ESC ! followed
// by FS !.
int PrnGenDoubleWidthImpact(PrnCmdHandle_t* b, int on) { return DoubleWidthImpact(b, 0, on); }
int PrnGenDoubleWidthImpactKanji(PrnCmdHandle_t* b, int on) { return DoubleWidthImpact(b, 1, on); }
int PrnGenDoubleHeightImpact(PrnCmdHandle_t* b, int on) { return DoubleHeightImpact(b, 0, on); }
int PrnGenDoubleHeightImpactKanji(PrnCmdHandle_t* b, int on) {
  return DoubleHeightImpact(b, 1, on);
}
int PrnGenWidthScaleImpact(PrnCmdHandle_t* b, int width) { return WidthScaleImpact(b, 0, width); }
int PrnGenWidthScaleImpactKanji(PrnCmdHandle_t* b, int width) {
  return WidthScaleImpact(b, 1, width);
}
int PrnGenHeightScaleImpact(PrnCmdHandle_t* b, int height) {
  return HeightScaleImpact(b, 0, height);
}
int PrnGenHeightScaleImpactKanji(PrnCmdHandle_t* b, int height) {
  return HeightScaleImpact(b, 1, height);
}

}  // namespace tilo2::core::encoding
