// Replay of the printer command list into a backend's builder: the two
// operation-table fillers, the executors that map every stored value into the
// numbering of the backend in use, the slot forwarders and the builder clear.

#include <cstdint>
#include <type_traits>

#include "device/client.h"
#include "device/code_tables.h"
#include "device/command_blocks.h"
#include "device/command_list.h"
#include "encoding/printer/prn_cmd.h"
#include "engine/builder_ops.h"
#include "engine/builder_records.h"
#include "engine/print_handle.h"
#include "foundation/lock_guard.h"
#include "service/device_service.h"

namespace tilo2::core::device {

namespace {

// What an executor answers: the slot's raw result, or the layer's own answer
// (a value that does not translate, a refused combination, missing settings).
struct ExecResult {
  int code;
  bool fromSlot;
};

ExecResult Own(int code) { return {code, false}; }

// Runs one slot of the table; a slot the table lacks refuses the command.
template <typename Fn, typename... Args>
ExecResult CallSlot(Fn slot, Args... args) {
  if (slot == nullptr) return Own(TDC_ERR_PARAM);
  // Arguments are taken by value and forwarded unchanged, so each executor's argument list must
  // match its slot's parameter list; the static_asserts further down pin every slot's type.
  return {slot(args...), true};
}

// Maps one stored value; false when the table does not hold it.
bool Map(CodeTable table, int32_t mode, int32_t stored, int32_t* out) {
  // The mode is passed so the stored value comes out in the numbering of the backend being
  // replayed into; callers read out only after a true answer.
  return MapStoredValue(table, mode, stored, out);
}

// -1 (leave the setting alone) passes unchanged, anything else through the table.
bool MapOptional(CodeTable table, int32_t mode, int32_t stored, int32_t* out) {
  // kStoredUnspecified is never looked up, so a table needs no row for it. For example, a text
  // style with only underline given sends the other three to the slot as kStoredUnspecified.
  if (stored == kStoredUnspecified) {
    *out = kStoredUnspecified;
    return true;
  }
  return Map(table, mode, stored, out);
}

// One node replayed through one backend's table, the builder typed as that
// backend's own.
template <typename Ops>
struct Context {
  // The backend mode of the replay; every table lookup gets it so that values come out in that
  // backend's numbering.
  int32_t mode;
  // For the direct backend this is the PrinterBuilder_t of the link; for the service backend it is
  // the device handle of the link.
  typename Ops::Builder* builder;
  const TdcCommand_t* node;
  // Held by reference: ReplayThrough builds one Context per node on its stack, so it never
  // outlives the ops table it was given.
  const Ops& ops;
  // Reads the node's arguments as int32 values. Page begin and page end never call it, since they
  // are the only kinds replayed with null args.
  const int32_t* Ints() const { return static_cast<const int32_t*>(node->args); }
};

// Selects at compile time the direct-only handle lookup in ExecImage.
template <typename Ops>
constexpr bool kDirect = std::is_same_v<Ops, PrinterDirectOps>;

// Kinds of one int passed through a table.
template <typename Ops, typename Fn>
ExecResult OneMapped(const Context<Ops>& c, Fn slot, CodeTable table) {
  int32_t value = 0;
  // A value the table lacks is refused as the layer's own TDC_ERR_PARAM before the slot runs, so
  // nothing of that command reaches the builder.
  if (!Map(table, c.mode, c.Ints()[0], &value)) return Own(TDC_ERR_PARAM);
  return CallSlot(slot, c.builder, value);
}

template <typename Ops, typename Fn>
ExecResult OneStored(const Context<Ops>& c, Fn slot) {
  // The first int goes to the slot as stored, with no table lookup, so kStoredDefault or
  // kStoredUnspecified would also reach the slot unchanged.
  return CallSlot(slot, c.builder, c.Ints()[0]);
}

template <typename Ops>
ExecResult ExecTextAlign(const Context<Ops>& c) {
  return OneMapped(c, c.ops.textAlign, kAlignmentTable);
}
template <typename Ops>
ExecResult ExecLineSpace(const Context<Ops>& c) {
  return OneStored(c, c.ops.lineSpace);
}
template <typename Ops>
ExecResult ExecTextRotate(const Context<Ops>& c) {
  return OneMapped(c, c.ops.textRotate, kBooleanTable);
}
template <typename Ops>
ExecResult ExecText(const Context<Ops>& c) {
  // Text nodes hold a character string as args rather than ints, so the args pointer is handed
  // over as the string.
  return CallSlot(c.ops.text, c.builder, static_cast<const char*>(c.node->args));
}
template <typename Ops>
ExecResult ExecTextLang(const Context<Ops>& c) {
  return OneMapped(c, c.ops.textLang, kLanguageTable);
}
template <typename Ops>
ExecResult ExecTextFont(const Context<Ops>& c) {
  return OneMapped(c, c.ops.textFont, kFontTable);
}
template <typename Ops>
ExecResult ExecTextSmooth(const Context<Ops>& c) {
  return OneMapped(c, c.ops.textSmooth, kBooleanTable);
}

template <typename Ops>
ExecResult ExecTextSize(const Context<Ops>& c) {
  const int32_t* v = c.Ints();
  // Refused only when both are unspecified; a single unspecified value passes through as is.
  // kStoredDefault becomes 1 on each axis, so stored (kStoredDefault, 3) reaches the slot as (1,
  // 3).
  if (v[0] == kStoredUnspecified && v[1] == kStoredUnspecified) return Own(TDC_ERR_PARAM);
  auto scale = [](int32_t stored) { return stored == kStoredDefault ? 1 : stored; };
  return CallSlot(c.ops.textSize, c.builder, scale(v[0]), scale(v[1]));
}

template <typename Ops>
ExecResult ExecTextStyle(const Context<Ops>& c) {
  const int32_t* v = c.Ints();
  if (v[0] == kStoredUnspecified && v[1] == kStoredUnspecified && v[2] == kStoredUnspecified &&
      v[3] == kStoredUnspecified) {
    return Own(TDC_ERR_PARAM);
  }
  int32_t reverse = 0, ul = 0, em = 0, color = 0;
  // The || chain stops at the first value its table lacks, so the slot is never called with a
  // half-mapped style; the outputs start at 0 but are used only after all four have mapped.
  if (!MapOptional(kBooleanTable, c.mode, v[0], &reverse) ||
      !MapOptional(kBooleanTable, c.mode, v[1], &ul) ||
      !MapOptional(kBooleanTable, c.mode, v[2], &em) ||
      !MapOptional(kColorTable, c.mode, v[3], &color)) {
    return Own(TDC_ERR_PARAM);
  }
  return CallSlot(c.ops.textStyle, c.builder, reverse, ul, em, color);
}

template <typename Ops>
ExecResult ExecHPosition(const Context<Ops>& c) {
  return OneStored(c, c.ops.hPosition);
}
template <typename Ops>
ExecResult ExecFeedUnit(const Context<Ops>& c) {
  return OneStored(c, c.ops.feedUnit);
}
template <typename Ops>
ExecResult ExecFeedLine(const Context<Ops>& c) {
  return OneStored(c, c.ops.feedLine);
}

template <typename Ops>
ExecResult ExecImage(const Context<Ops>& c) {
  const auto* image = static_cast<const PrinterImageArgs*>(c.node->args);
  int32_t color = 0, mode = 0, halftone = 0;
  // Unlike the text style, these go through Map and not MapOptional, so each of the three must
  // have a row in its table.
  if (!Map(kColorTable, c.mode, image->color, &color) ||
      !Map(kImageModeTable, c.mode, image->mode, &mode) ||
      !Map(kHalftoneTable, c.mode, image->halftone, &halftone)) {
    return Own(TDC_ERR_PARAM);
  }
  // A stored brightness of exactly -2.0 is replaced by 1.0; any other value is passed as stored.
  const double brightness = image->brightness == -2.0 ? 1.0 : image->brightness;
  int32_t compress = 0;
  // Compression is decided in three steps. Page mode 1 gives 0 whatever compress holds. With page
  // mode off and compress kStoredDefault or 2, a Bluetooth port gives 1 and any other port gives
  // 0. Every other compress value goes through kCompressionTable.
  if (image->pageMode == 1) {
    compress = 0;  // page mode prints uncompressed
  } else if (image->compress == kStoredDefault || image->compress == 2) {
    // Settings are needed only in the automatic case; without them the node fails with the layer's
    // own TDC_ERR_FAILURE.
    if (image->settings == nullptr) return Own(TDC_ERR_FAILURE);
    // Compression pays off on the slow link only.
    compress = SettingsPortType(image->settings) == TDC_PORT_BLUETOOTH ? 1 : 0;
  } else if (!Map(kCompressionTable, c.mode, image->compress, &compress)) {
    return Own(TDC_ERR_PARAM);
  }
  // Checked before the handle is read, so a table without an image slot refuses the node without
  // touching handleSlot.
  if (c.ops.image == nullptr) return Own(TDC_ERR_PARAM);
  if constexpr (kDirect<Ops>) {
    // The handle is read now: the image may have been added before the
    // connect. On the direct backend only operations holding the record's
    // operation lock write it, and the replay runs under that lock.
    const auto* direct =
        image->handleSlot != nullptr ? std::get_if<PrinterDirectLink>(image->handleSlot) : nullptr;
    // A null handleSlot, a link of the service kind or a link without a handle all give nullptr;
    // TdcPrinterDirectAddImage then refuses the image with TDC_ERR_PARAM, which NodeResult passes
    // on unchanged.
    PrintHandle_t* handle = direct != nullptr ? direct->handle : nullptr;
    return CallSlot(c.ops.image, c.builder, image->rgb, image->imageWidth, image->imageHeight,
                    image->x, image->y, image->width, image->height, color, mode, halftone,
                    brightness, compress, handle);
  } else {
    // The device service's forwarder drops the backend handle, so it is not
    // read here (a connection event may be clearing it on another thread).
    return CallSlot(c.ops.image, c.builder, image->rgb, image->imageWidth, image->imageHeight,
                    image->x, image->y, image->width, image->height, color, mode, halftone,
                    brightness, compress, nullptr);
  }
}

template <typename Ops>
ExecResult ExecLogo(const Context<Ops>& c) {
  // Both logo values go to the slot unmapped.
  return CallSlot(c.ops.logo, c.builder, c.Ints()[0], c.Ints()[1]);
}

template <typename Ops>
ExecResult ExecBarcode(const Context<Ops>& c) {
  const auto* b = static_cast<const SymbolArgs*>(c.node->args);
  int32_t type = 0, hri = 0, font = 0;
  // The type must map, while HRI and font may be kStoredUnspecified and then reach the slot as
  // such; values[3] and values[4] go to the slot as stored.
  if (!Map(kBarcodeTypeTable, c.mode, b->values[0], &type) ||
      !MapOptional(kHriTable, c.mode, b->values[1], &hri) ||
      !MapOptional(kFontTable, c.mode, b->values[2], &font)) {
    return Own(TDC_ERR_PARAM);
  }
  return CallSlot(c.ops.barcode, c.builder, b->data, type, hri, font, b->values[3], b->values[4]);
}

// The level of a symbol by its stored type; false when the type does not take it.
bool MapSymbolLevel(int32_t mode, int32_t type, int32_t stored, int32_t* out) {
  // kStoredUnspecified is tested before the type, so a symbol of any type, even one no level table
  // covers, may leave the level alone.
  if (stored == kStoredUnspecified) {
    *out = kStoredUnspecified;
    return true;
  }
  // The type tested is the stored one. Stored types 0 and 1 use the PDF417 level table, 2 to 4 the
  // QR table, 13 and 14 a range check, and any other type kOtherSymbolLevelTable.
  if (type == 0 || type == 1) return Map(kPdf417LevelTable, mode, stored, out);
  if (type >= 2 && type <= 4) return Map(kQrLevelTable, mode, stored, out);
  if (type == 13 || type == 14) {
    // Aztec takes a percentage of error correction.
    if (stored == kStoredDefault) {
      *out = 23;
      return true;
    }
    // The accepted range is 5 to 95 inclusive, passed on unchanged: 95 reaches the slot as 95,
    // while 4 or 96 refuses the node. kStoredDefault becomes 23.
    if (stored < 5 || stored > 95) return false;
    *out = stored;
    return true;
  }
  return Map(kOtherSymbolLevelTable, mode, stored, out);
}

template <typename Ops>
ExecResult ExecSymbol(const Context<Ops>& c) {
  const auto* s = static_cast<const SymbolArgs*>(c.node->args);
  int32_t type = 0, level = 0;
  // The level is chosen by the stored type values[0], not by the mapped type; values[2] to
  // values[4] go to the slot unmapped.
  if (!Map(kSymbolTypeTable, c.mode, s->values[0], &type) ||
      !MapSymbolLevel(c.mode, s->values[0], s->values[1], &level)) {
    return Own(TDC_ERR_PARAM);
  }
  return CallSlot(c.ops.symbol, c.builder, s->data, type, level, s->values[2], s->values[3],
                  s->values[4]);
}

template <typename Ops>
ExecResult ExecHLine(const Context<Ops>& c) {
  const int32_t* v = c.Ints();
  int32_t style = 0;
  // Only the style in v[2] is mapped; the two positions in v[0] and v[1] are passed as stored.
  if (!Map(kLineStyleTable, c.mode, v[2], &style)) return Own(TDC_ERR_PARAM);
  return CallSlot(c.ops.hLine, c.builder, v[0], v[1], style);
}

template <typename Ops, typename Fn>
ExecResult VLine(const Context<Ops>& c, Fn slot) {
  const int32_t* v = c.Ints();
  int32_t style = 0;
  if (!Map(kLineStyleTable, c.mode, v[1], &style)) return Own(TDC_ERR_PARAM);
  return CallSlot(slot, c.builder, v[0], style);
}
template <typename Ops>
ExecResult ExecVLineBegin(const Context<Ops>& c) {
  return VLine(c, c.ops.vLineBegin);
}
template <typename Ops>
ExecResult ExecVLineEnd(const Context<Ops>& c) {
  return VLine(c, c.ops.vLineEnd);
}

template <typename Ops>
ExecResult ExecPageBegin(const Context<Ops>& c) {
  // Runs without arguments; NeedsArgs lets this kind and page end through with null args.
  return CallSlot(c.ops.pageBegin, c.builder);
}
template <typename Ops>
ExecResult ExecPageEnd(const Context<Ops>& c) {
  return CallSlot(c.ops.pageEnd, c.builder);
}

template <typename Ops>
ExecResult ExecPageArea(const Context<Ops>& c) {
  const int32_t* v = c.Ints();
  // All four area values reach the slot unmapped.
  return CallSlot(c.ops.pageArea, c.builder, v[0], v[1], v[2], v[3]);
}

template <typename Ops>
ExecResult ExecPageDirection(const Context<Ops>& c) {
  return OneMapped(c, c.ops.pageDirection, kDirectionTable);
}

template <typename Ops>
ExecResult ExecPagePosition(const Context<Ops>& c) {
  const int32_t* v = c.Ints();
  // Refused only when both are unspecified; one unspecified coordinate reaches the slot as
  // kStoredUnspecified.
  if (v[0] == kStoredUnspecified && v[1] == kStoredUnspecified) return Own(TDC_ERR_PARAM);
  return CallSlot(c.ops.pagePosition, c.builder, v[0], v[1]);
}

template <typename Ops, typename Fn>
ExecResult PageShape(const Context<Ops>& c, Fn slot) {
  // Shared by page line and page rectangle: four coordinates go as stored and only the style in
  // v[4] is mapped.
  const int32_t* v = c.Ints();
  int32_t style = 0;
  if (!Map(kLineStyleTable, c.mode, v[4], &style)) return Own(TDC_ERR_PARAM);
  return CallSlot(slot, c.builder, v[0], v[1], v[2], v[3], style);
}
template <typename Ops>
ExecResult ExecPageLine(const Context<Ops>& c) {
  return PageShape(c, c.ops.pageLine);
}
template <typename Ops>
ExecResult ExecPageRectangle(const Context<Ops>& c) {
  return PageShape(c, c.ops.pageRectangle);
}

template <typename Ops>
ExecResult ExecCut(const Context<Ops>& c) {
  return OneMapped(c, c.ops.cut, kCutTable);
}

template <typename Ops>
ExecResult ExecPulse(const Context<Ops>& c) {
  const int32_t* v = c.Ints();
  int32_t drawer = 0, time = 0;
  // The drawer is mapped first, so an unknown drawer refuses the node before the pulse time is
  // looked up.
  if (!Map(kDrawerTable, c.mode, v[0], &drawer) || !Map(kPulseTimeTable, c.mode, v[1], &time)) {
    return Own(TDC_ERR_PARAM);
  }
  return CallSlot(c.ops.pulse, c.builder, drawer, time);
}

template <typename Ops>
ExecResult ExecSound(const Context<Ops>& c) {
  const int32_t* v = c.Ints();
  int32_t pattern = 0;
  if (!Map(kSoundTable, c.mode, v[0], &pattern)) return Own(TDC_ERR_PARAM);
  // "No sound" has no command on a direct connection: there is nothing to send.
  if (pattern == kStoredNone) return Own(TDC_SUCCESS);
  // kStoredDefault becomes 1 for repeat and 1000 for cycle, and other values pass as stored; for
  // example, (kStoredDefault, 500) reaches the slot as repeat 1, cycle 500.
  const int32_t repeat = v[1] == kStoredDefault ? 1 : v[1];
  const int32_t cycle = v[2] == kStoredDefault ? 1000 : v[2];
  return CallSlot(c.ops.sound, c.builder, pattern, repeat, cycle);
}

template <typename Ops>
ExecResult ExecCommand(const Context<Ops>& c) {
  const auto* d = static_cast<const DataArgs*>(c.node->args);
  // Raw bytes go with their length; on the direct backend TdcPrinterDirectAddCommand refuses null
  // bytes or a length below 1.
  return CallSlot(c.ops.command, c.builder, d->bytes, d->length);
}

template <typename Ops>
ExecResult ExecFeedPosition(const Context<Ops>& c) {
  return OneMapped(c, c.ops.feedPosition, kFeedPositionTable);
}

template <typename Ops>
ExecResult ExecLayout(const Context<Ops>& c) {
  const int32_t* v = c.Ints();
  int32_t type = 0;
  if (!Map(kLayoutTable, c.mode, v[0], &type)) return Own(TDC_ERR_PARAM);
  // Only the layout type in v[0] is mapped; the six values after it go to the slot as stored.
  return CallSlot(c.ops.layout, c.builder, type, v[1], v[2], v[3], v[4], v[5], v[6]);
}

// One signature for every kind, so each backend gets one array; kExecutors must list the executors
// in the exact order of the kind numbers, since ReplayThrough indexes it by node->kind.
template <typename Ops>
using Executor = ExecResult (*)(const Context<Ops>&);

// Executor k runs kind k.
template <typename Ops>
constexpr Executor<Ops> kExecutors[kPrinterCommandKinds] = {
    ExecTextAlign<Ops>, ExecLineSpace<Ops>,     ExecTextRotate<Ops>,    ExecText<Ops>,
    ExecTextLang<Ops>,  ExecTextFont<Ops>,      ExecTextSmooth<Ops>,    ExecTextSize<Ops>,
    ExecTextStyle<Ops>, ExecHPosition<Ops>,     ExecFeedUnit<Ops>,      ExecFeedLine<Ops>,
    ExecImage<Ops>,     ExecLogo<Ops>,          ExecBarcode<Ops>,       ExecSymbol<Ops>,
    ExecHLine<Ops>,     ExecVLineBegin<Ops>,    ExecVLineEnd<Ops>,      ExecPageBegin<Ops>,
    ExecPageEnd<Ops>,   ExecPageArea<Ops>,      ExecPageDirection<Ops>, ExecPagePosition<Ops>,
    ExecPageLine<Ops>,  ExecPageRectangle<Ops>, ExecCut<Ops>,           ExecPulse<Ops>,
    ExecSound<Ops>,     ExecCommand<Ops>,       ExecFeedPosition<Ops>,  ExecLayout<Ops>,
};

// A node's result in the layer's codes: a failing slot's code goes through
// the result table's column of the backend (no row: 255); the layer's own
// answers are already its codes.
int NodeResult(int32_t mode, ExecResult r) {
  if (!r.fromSlot || r.code == TDC_SUCCESS || r.code == TDC_ERR_PARAM) return r.code;
  // The backend's code is looked up in its own column: direct mode reads the engine column and
  // service mode the service column.
  const CodeColumn column = mode == TDC_MODE_DIRECT ? CodeColumn::Engine : CodeColumn::Service;
  const TdcCodeMap_t* row = FindCodeRow(kResultTable, column, r.code);
  // Without a row the node reports TDC_ERR_FAILURE. A slot code equal to kStoredNone also becomes
  // TDC_ERR_FAILURE, even when a row holds it.
  return row != nullptr && r.code != kStoredNone ? row->tdcValue : TDC_ERR_FAILURE;
}

// Only page begin and page end may be replayed with null args; any other kind stored without
// arguments fails with TDC_ERR_PARAM.
bool NeedsArgs(int32_t kind) { return kind != TDC_CMD_PAGE_BEGIN && kind != TDC_CMD_PAGE_END; }

template <typename Ops>
int ReplayThrough(int32_t mode, typename Ops::Builder* builder, const Ops& ops,
                  const CommandSnapshot& job) {
  // Nodes run in list order, each added to the builder as it goes. On the first failure the loop
  // returns that code, and the commands added before it stay in the builder.
  for (const TdcCommand_t* node : job.Nodes()) {
    int result = TDC_ERR_PARAM;
    // The range check comes before the array index, so a kind below 0 or at or above
    // kPrinterCommandKinds gives TDC_ERR_PARAM without reading kExecutors.
    if (node->kind >= 0 && node->kind < kPrinterCommandKinds &&
        (node->args != nullptr || !NeedsArgs(node->kind))) {
      const Context<Ops> context{mode, builder, node, ops};
      result = NodeResult(mode, kExecutors<Ops>[node->kind](context));
    }
    // A command the backend cannot take fails the whole job: printing the
    // rest without it would report a receipt as printed that is not.
    if (result != TDC_SUCCESS) return result;
  }
  return TDC_SUCCESS;
}

// Each slot has exactly the type of the function it is filled from.
static_assert(std::is_same_v<decltype(PrinterDirectOps::textAlign), decltype(&TiloAddTextAlign)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::lineSpace), decltype(&TiloAddLineSpace)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::textRotate), decltype(&TiloAddTextRotate)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::text), decltype(&TiloAddText)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::textLang), decltype(&TiloAddTextLang)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::textFont), decltype(&TiloAddTextFont)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::textSmooth), decltype(&TiloAddTextSmooth)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::textSize), decltype(&TiloAddTextSize)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::textStyle), decltype(&TiloAddTextStyle)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::hPosition), decltype(&TiloAddHPosition)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::feedUnit), decltype(&TiloAddFeedUnit)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::feedLine), decltype(&TiloAddFeedLine)>);
// The direct image and command slots are this file's wrappers, not engine functions, so their
// signatures are pinned here as well.
static_assert(
    std::is_same_v<decltype(PrinterDirectOps::image), decltype(&TdcPrinterDirectAddImage)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::logo), decltype(&TiloAddLogo)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::barcode), decltype(&TiloAddBarcode)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::symbol), decltype(&TiloAddSymbol)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::hLine), decltype(&TiloAddHLine)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::vLineBegin), decltype(&TiloAddVLineBegin)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::vLineEnd), decltype(&TiloAddVLineEnd)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::pageBegin), decltype(&TiloAddPageBegin)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::pageEnd), decltype(&TiloAddPageEnd)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::pageArea), decltype(&TiloAddPageArea)>);
static_assert(
    std::is_same_v<decltype(PrinterDirectOps::pageDirection), decltype(&TiloAddPageDirection)>);
static_assert(
    std::is_same_v<decltype(PrinterDirectOps::pagePosition), decltype(&TiloAddPagePosition)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::pageLine), decltype(&TiloAddPageLine)>);
static_assert(
    std::is_same_v<decltype(PrinterDirectOps::pageRectangle), decltype(&TiloAddPageRectangle)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::cut), decltype(&TiloAddCut)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::pulse), decltype(&TiloAddPulse)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::sound), decltype(&TiloAddSound)>);
static_assert(
    std::is_same_v<decltype(PrinterDirectOps::command), decltype(&TdcPrinterDirectAddCommand)>);
static_assert(
    std::is_same_v<decltype(PrinterDirectOps::feedPosition), decltype(&TiloAddFeedPosition)>);
static_assert(std::is_same_v<decltype(PrinterDirectOps::layout), decltype(&TiloAddLayout)>);
// Service slots are compared with the client's members as they are, without &. The client holds
// function pointers of the slot types, which ServiceOpsOf copies straight into the slots.
static_assert(std::is_same_v<decltype(PrinterServiceOps::textAlign),
                             decltype(ServiceClient::PrinterAddTextAlign)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::lineSpace),
                             decltype(ServiceClient::PrinterAddLineSpace)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::textRotate),
                             decltype(ServiceClient::PrinterAddTextRotate)>);
static_assert(
    std::is_same_v<decltype(PrinterServiceOps::text), decltype(ServiceClient::PrinterAddText)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::textLang),
                             decltype(ServiceClient::PrinterAddTextLang)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::textFont),
                             decltype(ServiceClient::PrinterAddTextFont)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::textSmooth),
                             decltype(ServiceClient::PrinterAddTextSmooth)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::textSize),
                             decltype(ServiceClient::PrinterAddTextSize)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::textStyle),
                             decltype(ServiceClient::PrinterAddTextStyle)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::hPosition),
                             decltype(ServiceClient::PrinterAddHPosition)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::feedUnit),
                             decltype(ServiceClient::PrinterAddFeedUnit)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::feedLine),
                             decltype(ServiceClient::PrinterAddFeedLine)>);
static_assert(
    std::is_same_v<decltype(PrinterServiceOps::logo), decltype(ServiceClient::PrinterAddLogo)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::barcode),
                             decltype(ServiceClient::PrinterAddBarcode)>);
static_assert(
    std::is_same_v<decltype(PrinterServiceOps::symbol), decltype(ServiceClient::PrinterAddSymbol)>);
static_assert(
    std::is_same_v<decltype(PrinterServiceOps::hLine), decltype(ServiceClient::PrinterAddHLine)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::vLineBegin),
                             decltype(ServiceClient::PrinterAddVLineBegin)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::vLineEnd),
                             decltype(ServiceClient::PrinterAddVLineEnd)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::pageBegin),
                             decltype(ServiceClient::PrinterAddPageBegin)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::pageEnd),
                             decltype(ServiceClient::PrinterAddPageEnd)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::pageArea),
                             decltype(ServiceClient::PrinterAddPageArea)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::pageDirection),
                             decltype(ServiceClient::PrinterAddPageDirection)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::pagePosition),
                             decltype(ServiceClient::PrinterAddPagePosition)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::pageLine),
                             decltype(ServiceClient::PrinterAddPageLine)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::pageRectangle),
                             decltype(ServiceClient::PrinterAddPageRectangle)>);
static_assert(
    std::is_same_v<decltype(PrinterServiceOps::cut), decltype(ServiceClient::PrinterAddCut)>);
static_assert(
    std::is_same_v<decltype(PrinterServiceOps::pulse), decltype(ServiceClient::PrinterAddPulse)>);
static_assert(
    std::is_same_v<decltype(PrinterServiceOps::sound), decltype(ServiceClient::PrinterAddSound)>);
static_assert(
    std::is_same_v<decltype(PrinterServiceOps::command), decltype(ServiceClient::AddCommand)>);
static_assert(std::is_same_v<decltype(PrinterServiceOps::feedPosition),
                             decltype(ServiceClient::PrinterAddFeedPosition)>);
static_assert(
    std::is_same_v<decltype(PrinterServiceOps::layout), decltype(ServiceClient::PrinterAddLayout)>);
// The service image slot is this file's forwarder; it carries the compress and handle parameters
// so that it has the same slot shape the executor calls.
static_assert(
    std::is_same_v<decltype(PrinterServiceOps::image), decltype(&TdcPrinterServiceAddImage)>);

// A compile-time table of engine functions and this file's two direct wrappers; each
// TdcInitPrinterDirectOps call copies it whole.
constexpr PrinterDirectOps kDirectOps = {
    .textAlign = &TiloAddTextAlign,
    .lineSpace = &TiloAddLineSpace,
    .textRotate = &TiloAddTextRotate,
    .text = &TiloAddText,
    .textLang = &TiloAddTextLang,
    .textFont = &TiloAddTextFont,
    .textSmooth = &TiloAddTextSmooth,
    .textSize = &TiloAddTextSize,
    .textStyle = &TiloAddTextStyle,
    .hPosition = &TiloAddHPosition,
    .feedUnit = &TiloAddFeedUnit,
    .feedLine = &TiloAddFeedLine,
    .image = &TdcPrinterDirectAddImage,
    .logo = &TiloAddLogo,
    .barcode = &TiloAddBarcode,
    .symbol = &TiloAddSymbol,
    .hLine = &TiloAddHLine,
    .vLineBegin = &TiloAddVLineBegin,
    .vLineEnd = &TiloAddVLineEnd,
    .pageBegin = &TiloAddPageBegin,
    .pageEnd = &TiloAddPageEnd,
    .pageArea = &TiloAddPageArea,
    .pageDirection = &TiloAddPageDirection,
    .pagePosition = &TiloAddPagePosition,
    .pageLine = &TiloAddPageLine,
    .pageRectangle = &TiloAddPageRectangle,
    .cut = &TiloAddCut,
    .pulse = &TiloAddPulse,
    .sound = &TiloAddSound,
    .command = &TdcPrinterDirectAddCommand,
    .feedPosition = &TiloAddFeedPosition,
    .layout = &TiloAddLayout,
};

template <typename Ops>
constexpr bool EverySlotFilled(const Ops& ops) {
  bool filled = true;
  // A single null slot makes the answer false, and the static_assert below then stops the build.
  ForEachPrinterSlot(ops, [&](auto, auto slot) { filled = filled && slot != nullptr; });
  return filled;
}
// gcc does not fold a function's address against null under the sanitizers;
// the plain builds check it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
static_assert(EverySlotFilled(kDirectOps));
#endif

// The device service's slots are the client's in force when the table is
// filled, so a test's scripted client is reached too.
PrinterServiceOps ServiceOpsOf(const ServiceClient& client) {
  // Slots are copied from the client at fill time, so an already filled table keeps the old
  // client's functions if the client is later replaced. The image slot differs:
  // TdcPrinterServiceAddImage calls Client() each time it runs.
  return {
      .textAlign = client.PrinterAddTextAlign,
      .lineSpace = client.PrinterAddLineSpace,
      .textRotate = client.PrinterAddTextRotate,
      .text = client.PrinterAddText,
      .textLang = client.PrinterAddTextLang,
      .textFont = client.PrinterAddTextFont,
      .textSmooth = client.PrinterAddTextSmooth,
      .textSize = client.PrinterAddTextSize,
      .textStyle = client.PrinterAddTextStyle,
      .hPosition = client.PrinterAddHPosition,
      .feedUnit = client.PrinterAddFeedUnit,
      .feedLine = client.PrinterAddFeedLine,
      .image = &TdcPrinterServiceAddImage,
      .logo = client.PrinterAddLogo,
      .barcode = client.PrinterAddBarcode,
      .symbol = client.PrinterAddSymbol,
      .hLine = client.PrinterAddHLine,
      .vLineBegin = client.PrinterAddVLineBegin,
      .vLineEnd = client.PrinterAddVLineEnd,
      .pageBegin = client.PrinterAddPageBegin,
      .pageEnd = client.PrinterAddPageEnd,
      .pageArea = client.PrinterAddPageArea,
      .pageDirection = client.PrinterAddPageDirection,
      .pagePosition = client.PrinterAddPagePosition,
      .pageLine = client.PrinterAddPageLine,
      .pageRectangle = client.PrinterAddPageRectangle,
      .cut = client.PrinterAddCut,
      .pulse = client.PrinterAddPulse,
      .sound = client.PrinterAddSound,
      .command = client.AddCommand,
      .feedPosition = client.PrinterAddFeedPosition,
      .layout = client.PrinterAddLayout,
  };
}

}  // namespace

int TdcSelectPrinterOps(PrinterCommandSet* set, int32_t mode) {
  // The pointers are checked before the mode, so a null set gives TDC_ERR_PARAM even for the
  // closed mode.
  if (set == nullptr || set->ops == nullptr) return TDC_ERR_PARAM;
  switch (mode) {
    // The closed mode is known but has no backend, so it gives TDC_ERR_ILLEGAL; an unknown mode
    // gives TDC_ERR_PARAM.
    case TDC_MODE_CLOSED:
      return TDC_ERR_ILLEGAL;
    case TDC_MODE_DIRECT:
      TdcInitPrinterDirectOps(set->ops);
      return TDC_SUCCESS;
    case TDC_MODE_SERVICE:
      TdcInitPrinterServiceOps(set->ops);
      return TDC_SUCCESS;
    default:
      return TDC_ERR_PARAM;
  }
}

void TdcInitPrinterDirectOps(TdcPrinterOps_t* ops) {
  // The direct half is filled and the service half value-initialized, so every service slot is
  // null and CallSlot would refuse any command sent through it.
  if (ops == nullptr) return;
  *ops = {kDirectOps, {}};
}

void TdcInitPrinterServiceOps(TdcPrinterOps_t* ops) {
  // The direct half is value-initialized to null slots, and the service half takes the functions
  // of the client in force at this call.
  if (ops == nullptr) return;
  *ops = {{}, ServiceOpsOf(Client())};
}

namespace {

// The link a builder of the given mode stands for; none in any other mode.
PrinterLink LinkOfBuilder(int32_t mode, void* builder) {
  if (mode == TDC_MODE_DIRECT) {
    // The direct link carries no print handle: ExecImage reads the handle from the image's own
    // handleSlot and not from the link.
    return PrinterDirectLink{nullptr, static_cast<PrinterBuilder_t*>(builder)};
  }
  if (mode == TDC_MODE_SERVICE)
    return PrinterServiceLink{static_cast<TdevPrinterHandle_t*>(builder)};
  return {};
}

}  // namespace

int TdcReplayPrinterCommands(int32_t mode, void* builder, PrinterCommandSet* set) {
  // A null builder or set gives TDC_ERR_PARAM before the command list is touched.
  if (builder == nullptr || set == nullptr) return TDC_ERR_PARAM;
  CommandSnapshot job;
  // Any nonzero answer from taking the list is returned as is, and nothing is replayed.
  if (const int taken = TakePrinterCommands(&set->commandList, &job); taken != 0) return taken;
  return ReplayPrinterSnapshot(LinkOfBuilder(mode, builder), set->ops, job);
}

int ReplayPrinterSnapshot(const PrinterLink& link, const TdcPrinterOps_t* ops,
                          const CommandSnapshot& job) {
  // A link holds one alternative, so at most one of these pointers is non-null.
  const auto* direct = std::get_if<PrinterDirectLink>(&link);
  const auto* service = std::get_if<PrinterServiceLink>(&link);
  // Without a backend every command would be skipped and an empty job reported as sent.
  if (direct != nullptr ? direct->builder == nullptr
                        : service == nullptr || service->device == nullptr) {
    return TDC_ERR_PARAM;
  }
  // Tested after the link, so a link without a backend gives TDC_ERR_PARAM even for an empty job;
  // an empty job or missing ops gives TDC_ERR_ILLEGAL.
  if (job.Empty() || ops == nullptr) return TDC_ERR_ILLEGAL;
  // The mode and the half of the ops table come from the link's kind, so a direct link always
  // replays through the direct slots.
  if (direct != nullptr) return ReplayThrough(TDC_MODE_DIRECT, direct->builder, ops->direct, job);
  return ReplayThrough(TDC_MODE_SERVICE, service->device, ops->service, job);
}

int TdcPrinterDirectAddImage(PrinterBuilder_t* builder, const uint8_t* rgb, int32_t imageWidth,
                             int32_t imageHeight, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t color, int32_t mode, int32_t halftone,
                             double brightness, int32_t compress, PrintHandle_t* handle) {
  // The print handle is required here, so the direct backend refuses an image whose record holds
  // no handle.
  if (builder == nullptr || handle == nullptr) return TDC_ERR_PARAM;
  PrnCmdHandle_t* command = builder->builder.get();
  if (command == nullptr) return TDC_ERR_FAILURE;
  // The printer's reported paper width decides how wide an image may print.
  if (PrinterCmdValid(command)) {
    const int32_t infoByte = handle->infoByte.load();
    if (infoByte != 0) command->paperWidthCode = infoByte;
    if (handle->infoFlag2.load() == 1) command->paperWidthFlag = 1;
  }
  return TiloAddImage(builder, rgb, imageWidth, imageHeight, x, y, width, height, color, mode,
                      halftone, brightness, compress);
}

int TdcPrinterDirectAddCommand(PrinterBuilder_t* builder, const uint8_t* bytes, int32_t length) {
  // Because length is at least 1, the cast to uint32_t keeps its value.
  if (builder == nullptr || bytes == nullptr || length < 1) return TDC_ERR_PARAM;
  return TiloAddCommand(builder, bytes, static_cast<uint32_t>(length));
}

int TdcPrinterServiceAddImage(TdevPrinterHandle_t* deviceHandle, const uint8_t* rgb,
                              int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y,
                              int32_t width, int32_t height, int32_t color, int32_t mode,
                              int32_t halftone, double brightness, int32_t /*compress*/,
                              void* /*backendHandle*/) {
  // compress and the backend handle are accepted only for the slot's type; the client's image call
  // receives neither of them.
  if (deviceHandle == nullptr) return TDC_ERR_PARAM;
  return Client().PrinterAddImage(deviceHandle, rgb, imageWidth, imageHeight, x, y, width, height,
                                  color, mode, halftone, brightness);
}

int TdcClearPrinterBuilder(int32_t mode, void* builder) {
  if (builder == nullptr) return TDC_ERR_PARAM;
  // Unlike the replay, an unknown mode here gives TDC_ERR_FAILURE, while a null builder gives
  // TDC_ERR_PARAM first.
  if (mode != TDC_MODE_DIRECT && mode != TDC_MODE_SERVICE) return TDC_ERR_FAILURE;
  return ClearPrinterLink(LinkOfBuilder(mode, builder));
}

int ClearPrinterLink(const PrinterLink& link) {
  if (const auto* direct = std::get_if<PrinterDirectLink>(&link)) {
    if (direct->builder == nullptr) return TDC_ERR_PARAM;
    // The engine's answer is translated into the layer's codes by FromEngineResult.
    return FromEngineResult(TiloClearBuilder(direct->builder));
  }
  if (const auto* service = std::get_if<PrinterServiceLink>(&link)) {
    if (service->device == nullptr) return TDC_ERR_PARAM;
    // Empties the document body; a handle without a document has nothing to clear.
    Client().ClearCommandBuffer(service->device);
    return TDC_SUCCESS;
  }
  // A link that is neither direct nor service has nothing to clear.
  return TDC_ERR_PARAM;
}

}  // namespace tilo2::core::device
