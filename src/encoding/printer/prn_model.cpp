// The printer model table and each model's profile.
#include "encoding/printer/prn_model.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "encoding/builder/cmd_codec.h"
#include "encoding/printer/prn_control.h"
#include "encoding/printer/prn_text.h"

namespace tilo2::core::encoding {

namespace {

// Installed tables, one bit per table number.
constexpr uint16_t Tables(std::initializer_list<int> numbers) {
  // Each number sets its own bit, so Tables({0, 1, 4}) is 0b10011 = 19. Numbers must stay below
  // 16, because the cast to uint16_t drops any higher bit.
  uint16_t mask = 0;
  for (int n : numbers) mask = uint16_t(mask | (1u << n));
  return mask;
}

// Tables 0 to 5, 7 and 9 to 11. Table 6 is never set, and table 8 is left out here and added only
// in the label set below.
constexpr uint16_t kStandardTables = Tables({0, 1, 2, 3, 4, 5, 7, 9, 10, 11});
constexpr uint16_t kLabelTables = Tables({0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11});

// Per-language profile: 0 refuses the language; otherwise a density and
// whether the Kanji slot set applies.
enum : uint8_t {
  // A profile byte keeps its density code in the low nibble, and kKanji sits in bit 4 above it.
  // kNo makes Create refuse the language. kPlain matches no case in ApplyDensity, so it leaves the
  // builder's densities as they are.
  kNo = 0,
  kD180 = 1,
  kD203 = 2,
  kNarrow203 = 3,
  kD72 = 4,
  kPlain = 5,  // accepted, no density (generic model)
  kKanji = 0x10,
};

// Picks the per-model overrides that Build applies after the tables are installed and the listed
// slots removed.
enum class ModelKind { Standard, Generic, M5, D4, D6 };

// Table and slot number of one generator. RemoveSlot packs the pair as table * 100 + slot.
struct Slot {
  int8_t table;
  int8_t slot;
};

struct Profile {
  const char* name;
  // Indexed by the builder's language, 0 to 6. Create checks the range before reading it.
  std::array<uint8_t, 7> lang;  // by model language 0..6
  uint16_t tables;
  // Build reads up to the first entry whose table is negative. Entries after kEnd are zero-filled
  // and are never read.
  std::array<Slot, 8> removed;  // {-1, -1} ends the list
  // Copied into the builder's getPrintableWidth as it is, and may be null.
  PrinterPrintableWidthFn width;
  ModelKind kind;
};

constexpr Slot kEnd{-1, -1};

// Densities with the Kanji slot set.
constexpr uint8_t k180K = kD180 | kKanji, k203K = kD203 | kKanji, kN203K = kNarrow203 | kKanji;

// The rows, in the order of the model table. Names match exactly.
// The table keeps its hand layout.
// clang-format off
constexpr Profile kProfiles[] = {
    {"", {kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain}, Tables({11}),
     {{{11, 1}, kEnd}}, nullptr, ModelKind::Generic},
    {"RP-X5E", {kD180, k180K, k180K, k180K, kNo, kNo, kNo}, kStandardTables,
     {{{0, 12}, {9, 1}, {9, 2}, {9, 3}, kEnd}}, nullptr, ModelKind::Standard},
    {"RP-S12E", {kD180, k180K, k180K, k180K, k180K, kNo, kD180}, kStandardTables,
     {{{0, 12}, {7, 6}, {7, 7}, {9, 3}, kEnd}}, PrnWidth_RP_S12E, ModelKind::Standard},
    {"RP-S12F", {kD180, k180K, k180K, k180K, k180K, kNo, kD180}, kStandardTables,
     {{{0, 12}, {9, 3}, kEnd}}, PrnWidth_RP_S12E, ModelKind::Standard},
    {"RP-S6", {kD180, k203K, k203K, k203K, kNo, kNo, kD203}, kStandardTables,
     {{{0, 12}, {1, 2}, {7, 6}, {7, 7}, {9, 1}, {9, 2}, {9, 3}, kEnd}}, PrnWidth_RP_S6,
     ModelKind::Standard},
    {"RP-M5", {kD203, k203K, kNo, k203K, kNo, kNo, kNo}, Tables({0, 1, 2, 4, 5, 7, 10, 11}),
     {{{0, 12}, {1, 2}, kEnd}}, PrnWidth_RP_M5, ModelKind::M5},
    {"RP-D4", {kD72, kD72 | kKanji, kD72 | kKanji, kD72 | kKanji, kD72 | kKanji, kD72, kD72},
     Tables({0, 1, 4, 5, 9, 10, 11}), {{kEnd}}, nullptr, ModelKind::D4},
    {"RP-D6", {kNo, kNo, k180K, kNo, kNo, kNo, kNo}, Tables({0, 1, 2, 3, 4, 5, 8, 9, 10, 11}),
     {{kEnd}}, nullptr, ModelKind::D6},
    {"RP-M5B", {kD203, k203K, kNo, k203K, kNo, kNo, kNo}, kLabelTables,
     {{{0, 12}, {1, 2}, {9, 0}, {9, 1}, {9, 2}, kEnd}}, PrnWidth_RP_M5, ModelKind::Standard},
    {"RP-S3", {kD203, k203K, kNo, kNo, kNo, kNo, kNo}, kStandardTables,
     {{{0, 12}, {1, 2}, {7, 6}, {7, 7}, {9, 1}, {9, 2}, {9, 3}, kEnd}}, PrnWidth_RP_S3,
     ModelKind::Standard},
    {"RP-S5", {kNo, kNo, k203K, kNo, kNo, kNo, kNo}, kStandardTables,
     {{{0, 12}, {1, 2}, {7, 6}, {7, 7}, {9, 1}, {9, 2}, {9, 3}, kEnd}}, PrnWidth_RP_S3,
     ModelKind::Standard},
    {"RP-S9", {kNo, kNo, k203K, kNo, kNo, kNo, kD203}, kStandardTables,
     {{{0, 12}, {1, 2}, {7, 6}, {7, 7}, {9, 3}, kEnd}}, PrnWidth_RP_S3, ModelKind::Standard},
    {"RP-S8B", {kNo, kNo, k203K, kNo, kNo, kNo, kD203}, kStandardTables,
     {{{0, 12}, {1, 2}, {7, 6}, {7, 7}, {9, 1}, {9, 2}, {9, 3}, kEnd}}, PrnWidth_RP_S3,
     ModelKind::Standard},
    {"RP-S9B", {kD203, kNo, k203K, k203K, kNo, kNo, kD203}, kStandardTables,
     {{{0, 12}, {1, 2}, {7, 6}, {7, 7}, {9, 3}, kEnd}}, PrnWidth_RP_S3, ModelKind::Standard},
    {"RP-S11B", {kNo, kNo, kNo, kNo, k180K, kNo, kNo}, kStandardTables,
     {{{0, 12}, {1, 2}, {7, 6}, {7, 7}, {9, 3}, kEnd}}, PrnWidth_RP_S12E, ModelKind::Standard},
    {"RP-S3B", {kD203, k203K, kNo, kNo, kNo, kNo, kNo}, kStandardTables,
     {{{0, 12}, {1, 2}, {7, 6}, {7, 7}, {9, 3}, kEnd}}, PrnWidth_RP_S3, ModelKind::Standard},
    {"RP-S6B", {kD180, k203K, k203K, k203K, kNo, kNo, kD203}, kStandardTables,
     {{{0, 12}, {7, 6}, {7, 7}, {9, 3}, kEnd}}, PrnWidth_RP_S6, ModelKind::Standard},
    {"RP-S14B", {kNo, k203K, kNo, kNo, kNo, kNo, kNo}, kStandardTables,
     {{{0, 12}, {7, 6}, {7, 7}, {9, 1}, {9, 2}, {9, 3}, kEnd}}, PrnWidth_RP_k4, ModelKind::Standard},
    {"RP-M3", {kD203, k203K, k203K, k203K, kNo, kNo, kD203}, kLabelTables,
     {{{0, 12}, {1, 2}, {9, 0}, {9, 1}, {9, 2}, kEnd}}, PrnWidth_RP_M3, ModelKind::Standard},
    {"RP-M7", {kD203, k203K, kNo, k203K, kNo, kNo, kNo}, kLabelTables,
     {{{0, 12}, {1, 2}, {9, 0}, {9, 1}, {9, 2}, kEnd}}, PrnWidth_RP_M7, ModelKind::Standard},
    {"RP-k2", {kNarrow203, kN203K, kN203K, kN203K, kNo, kNo, kNarrow203}, kStandardTables,
     {{{0, 12}, {9, 3}, kEnd}}, PrnWidth_RP_k2, ModelKind::Standard},
    {"RP-k4", {kNarrow203, kN203K, kN203K, kN203K, kN203K, kNo, kNarrow203}, kStandardTables,
     {{{0, 12}, {9, 3}, kEnd}}, PrnWidth_RP_k4, ModelKind::Standard},
};
// clang-format on

constexpr size_t kProfileCount = sizeof kProfiles / sizeof kProfiles[0];

// The key is table * 100 + slot, so {7, 6} becomes 706 and clears the page line generator. Keys
// with no case are ignored. Each case first checks that its table pointer is set, so removing a
// slot from a table that was never installed does nothing.
void RemoveSlot(PrnModelOps_t& ops, Slot s) {
  switch (s.table * 100 + s.slot) {
    case 12:
      if (ops.text) ops.text->color = nullptr;
      break;
    case 102:
      if (ops.image) ops.image->grayImage = nullptr;
      break;
    case 706:
      if (ops.page) ops.page->line = nullptr;
      break;
    case 707:
      if (ops.page) ops.page->rectangle = nullptr;
      break;
    case 900:
      if (ops.sound) ops.sound->pulse = nullptr;
      break;
    case 901:
      if (ops.sound) ops.sound->buzzer = nullptr;
      break;
    case 902:
      if (ops.sound) ops.sound->buzzerRealtime = nullptr;
      break;
    case 903:
      if (ops.sound) ops.sound->sound = nullptr;
      break;
    case 1101:
      if (ops.reply) ops.reply->isJobEnd = nullptr;
      break;
    default:
      break;
  }
}

// Runs the installers in ascending table number for each set bit. Bit 6 and bits 12 to 15 are
// skipped. The first nonzero result stops the loop and is returned, with earlier tables already
// installed; Create then closes the handle.
int InstallTables(PrnCmdHandle_t* b, uint16_t tables) {
  using Installer = int (*)(PrnCmdHandle_t*);
  // Table 6 (lines) has no installer: no model supports it.
  static constexpr Installer kInstallers[12] = {PrnInstallTextOps,
                                                PrnInstallImageOps,
                                                PrnInstallBarcodeOps,
                                                PrnInstallSymbolOps,
                                                PrnInstallAlignOps,
                                                PrnInstallFeedOps,
                                                nullptr,
                                                PrnInstallPageOps,
                                                PrnInstallLayoutOps,
                                                PrnInstallSoundOps,
                                                PrnInstallControlOps,
                                                PrnInstallReplyOps};
  // Looks at bits 0 to 11 only, the size of kInstallers.
  for (int t = 0; t < 12; ++t) {
    if ((tables & (1u << t)) == 0 || kInstallers[t] == nullptr) continue;
    if (int rc = kInstallers[t](b); rc != 0) return rc;
  }
  return 0;
}

// Dot-matrix slot layouts that differ from the standard tables.
void ApplyImpactCommon(PrnModelOps_t& ops) {
  *ops.control = PrnControlOps{PrnGenHeaderImpact, nullptr, PrnGenTrailerImpact};
  *ops.reply = PrnReplyOps{kPrnReplySlots.split, kPrnReplySlots.isJobEndImpact};
}

// Replaces whole text, image and sound tables, and through ApplyImpactCommon the control and reply
// tables too. It dereferences each of them, so the D4 profile must install tables 0, 1, 9, 10 and
// 11, which its mask does.
void ApplyD4(PrnModelOps_t& ops) {
  *ops.text = PrnTextOps{PrnGenTextImpact,
                         PrnGenLineSpace,
                         PrnGenTextLang,
                         PrnGenFont,
                         nullptr,
                         PrnGenDoubleWidthImpact,
                         PrnGenDoubleHeightImpact,
                         PrnGenWidthScaleImpact,
                         PrnGenHeightScaleImpact,
                         nullptr,
                         PrnGenUnderline,
                         PrnGenEmphasis,
                         PrnGenImpactColor,
                         nullptr};
  // The slot set of the media generators, used here instead of the standard image and sound
  // installers.
  const PrinterMediaSlots& m = kPrnMediaSlots;
  *ops.image = PrnImageOps{m.bitImageSingle, m.nvLogoImpact, nullptr, m.bitImageDouble};
  *ops.sound = PrnSoundOps{m.sound.pulse, nullptr, nullptr, nullptr};
  // Runs last, so the impact header, trailer and job-end slots replace whatever the standard
  // control and reply installers set.
  ApplyImpactCommon(ops);
}

// Unlike ApplyKanjiSlots, this sets each slot whether or not it is set, because ApplyD4 has just
// filled them. The font slot keeps PrnGenFont.
void ApplyD4Kanji(PrnTextOps& t) {
  t.textLang = PrnGenTextLangKanji;
  t.doubleWidth = PrnGenDoubleWidthImpactKanji;
  t.doubleHeight = PrnGenDoubleHeightImpactKanji;
  t.widthScale = PrnGenWidthScaleImpactKanji;
  t.heightScale = PrnGenHeightScaleImpactKanji;
  t.underline = PrnGenUnderlineKanji;
}

// Dereferences the layout table as well as the text, image and sound tables. The D6 mask is the
// only one outside kLabelTables that includes table 8.
void ApplyD6(PrnModelOps_t& ops) {
  const PrinterMediaSlots& m = kPrnMediaSlots;
  *ops.text = PrnTextOps{PrnGenText,      PrnGenLineSpace, PrnGenTextLang, PrnGenFont,      nullptr,
                         nullptr,         nullptr,         nullptr,        nullptr,         nullptr,
                         PrnGenUnderline, PrnGenEmphasis,  nullptr,        m.page.positionX};
  *ops.image = PrnImageOps{m.bitImage24, nullptr, nullptr, m.bitImage24};
  // Only the layout slot is cleared; the feed position slot from the layout installer stays.
  ops.layout->layout = nullptr;
  *ops.sound = PrnSoundOps{m.sound.pulse, nullptr, nullptr, m.soundImpact};
  ApplyImpactCommon(ops);
}

// Swaps only slots that are still set, so a slot emptied by the profile's removals stays empty. A
// null text table is skipped.
void ApplyKanjiSlots(PrnTextOps* t) {
  if (t == nullptr) return;
  if (t->textLang) t->textLang = PrnGenTextLangKanji;
  if (t->font) t->font = PrnGenFontKanji;
  if (t->underline) t->underline = PrnGenUnderlineKanji;
}

// Only the low nibble counts, so the Kanji bit has no effect here. kNarrow203 also lowers the band
// and byte limits. With 21 bytes of band header and 72 bytes per row (576 dots), an uncompressed
// band then holds min(128, 6906 / 72) = 95 rows.
void ApplyDensity(PrnCmdHandle_t* b, uint8_t code) {
  switch (code & 0x0F) {
    case kD180:
      b->dotDensityX = b->dotDensityY = 180;
      break;
    case kD203:
      b->dotDensityX = b->dotDensityY = 203;
      break;
    case kNarrow203:
      b->dotDensityX = b->dotDensityY = 203;
      b->rasterBandLimit = 128;
      b->grayBandLimit = 128;
      b->rasterByteLimit = 6927;
      break;
    case kD72:
      b->dotDensityX = b->dotDensityY = 72;
      break;
    default:
      break;
  }
}

// The order matters. Removals run before the Kanji swap so that removed slots stay null. The Kanji
// swap runs after ApplyD4 so that its Kanji versions are not overwritten.
int Build(const Profile& p, int lang, PrnCmdHandle_t* b) {
  uint16_t tables = p.tables;
  // Only for M5 in language 0, and it adds tables 3 and 8. The base mask 0x0CB7 then becomes
  // 0x0DBF.
  if (p.kind == ModelKind::M5 && lang == 0) tables = uint16_t(tables | Tables({3, 8}));
  if (int rc = InstallTables(b, tables); rc != 0) return rc;
  PrnModelOps_t& ops = b->ops;
  for (Slot s : p.removed) {
    if (s.table < 0) break;
    RemoveSlot(ops, s);
  }
  // Create has already checked that lang is 0 to 6 and that this byte is not kNo.
  const uint8_t code = p.lang[size_t(lang)];
  const bool kanji = (code & kKanji) != 0;
  switch (p.kind) {
    case ModelKind::M5:
      // Needs the control table, which bit 10 of the M5 mask installs.
      ops.control->header = PrnGenHeaderNoMotion;
      // In every language but 0, the page line and rectangle generators are dropped as well.
      if (lang != 0) {
        RemoveSlot(ops, {7, 6});
        RemoveSlot(ops, {7, 7});
      }
      break;
    case ModelKind::D4:
      ApplyD4(ops);
      break;
    case ModelKind::D6:
      ApplyD6(ops);
      break;
    default:
      break;
  }
  // A null width function is stored as it is.
  b->getPrintableWidth = p.width;
  ApplyDensity(b, code);
  // D4 takes its own impact Kanji set. Every other model swaps only the text language, font and
  // underline slots.
  if (kanji) {
    if (p.kind == ModelKind::D4) {
      ApplyD4Kanji(*ops.text);
    } else {
      ApplyKanjiSlots(ops.text);
    }
  }
  return 0;
}

// Returns 1 for a null out and 2 for an unsupported or out-of-range language. Otherwise it returns
// the allocator's or Build's code. On any failure *out is left unwritten, and a handle that was
// allocated is closed.
int Create(const Profile& p, int lang, PrnCmdHandle_t** out) {
  if (out == nullptr) return 1;
  if (lang < 0 || lang > 6 || p.lang[size_t(lang)] == kNo) return 2;
  PrnCmdHandle_t* b = nullptr;
  if (int rc = PrnCmdAlloc(p.name, lang, &b); rc != 0) return rc;
  if (int rc = Build(p, lang, b); rc != 0) {
    PrnCmdClose(b);
    return rc;
  }
  *out = b;
  return 0;
}

// One instantiation per row gives each table entry a plain function pointer bound to its profile
// by index.
template <size_t I>
int CreateRow(int lang, PrnCmdHandle_t** out) {
  return Create(kProfiles[I], lang, out);
}

// The {nullptr, nullptr} row at the end is the sentinel that PrnModelFind stops at.
template <size_t... I>
constexpr std::array<PrinterModelRow, sizeof...(I) + 1> MakeTable(std::index_sequence<I...>) {
  return {{{kProfiles[I].name, &CreateRow<I>}..., {nullptr, nullptr}}};
}

constexpr auto kModelTable = MakeTable(std::make_index_sequence<kProfileCount>{});

}  // namespace

// Points at the same array as kModelTable, so callers walking it also stop at the null name.
constinit const PrinterModelRow* const PrnModelTable = kModelTable.data();

// Exact, case-sensitive match, and the first matching row wins. An unknown name returns 2, the
// same code Create gives for a refused language.
int PrnModelFind(const char* modelName, int modelLang, PrnCmdHandle_t** out) {
  if (modelName == nullptr || out == nullptr) return 1;
  for (const PrinterModelRow* row = kModelTable.data(); row->name != nullptr; ++row) {
    if (std::strcmp(row->name, modelName) == 0) return row->create(modelLang, out);
  }
  return 2;
}

}  // namespace tilo2::core::encoding
