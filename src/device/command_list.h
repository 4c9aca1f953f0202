#pragma once
// The printer command list: typed appends (one per argument-block shape),
// clear, the two operation-table fillers, the replay that maps every stored
// value into the backend's numbering, and the slot forwarders.

#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "device/device_types.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

enum TdcPrinterCommandKind : int32_t {
  TDC_CMD_TEXT_ALIGN = 0,
  TDC_CMD_LINE_SPACE = 1,
  TDC_CMD_TEXT_ROTATE = 2,
  TDC_CMD_TEXT = 3,
  TDC_CMD_TEXT_LANG = 4,
  TDC_CMD_TEXT_FONT = 5,
  TDC_CMD_TEXT_SMOOTH = 6,
  TDC_CMD_TEXT_SIZE = 7,
  TDC_CMD_TEXT_STYLE = 8,
  TDC_CMD_HPOSITION = 9,
  TDC_CMD_FEED_UNIT = 10,
  TDC_CMD_FEED_LINE = 11,
  TDC_CMD_IMAGE = 12,
  TDC_CMD_LOGO = 13,
  TDC_CMD_BARCODE = 14,
  TDC_CMD_SYMBOL = 15,
  TDC_CMD_HLINE = 16,
  TDC_CMD_VLINE_BEGIN = 17,
  TDC_CMD_VLINE_END = 18,
  TDC_CMD_PAGE_BEGIN = 19,
  TDC_CMD_PAGE_END = 20,
  TDC_CMD_PAGE_AREA = 21,
  TDC_CMD_PAGE_DIRECTION = 22,
  TDC_CMD_PAGE_POSITION = 23,
  TDC_CMD_PAGE_LINE = 24,
  TDC_CMD_PAGE_RECTANGLE = 25,
  TDC_CMD_CUT = 26,
  TDC_CMD_PULSE = 27,
  TDC_CMD_SOUND = 28,
  TDC_CMD_COMMAND = 29,
  TDC_CMD_FEED_POSITION = 30,
  TDC_CMD_LAYOUT = 31,
};

// Calls visit(kind, slot) for every member of a printer operation table, in
// kind order, the kind as a std::integral_constant so the visitor can use it
// at compile time.
template <typename Ops, typename Visit>
constexpr void ForEachPrinterSlot(Ops& ops, Visit&& visit) {
  visit(std::integral_constant<int32_t, TDC_CMD_TEXT_ALIGN>{}, ops.textAlign);
  visit(std::integral_constant<int32_t, TDC_CMD_LINE_SPACE>{}, ops.lineSpace);
  visit(std::integral_constant<int32_t, TDC_CMD_TEXT_ROTATE>{}, ops.textRotate);
  visit(std::integral_constant<int32_t, TDC_CMD_TEXT>{}, ops.text);
  visit(std::integral_constant<int32_t, TDC_CMD_TEXT_LANG>{}, ops.textLang);
  visit(std::integral_constant<int32_t, TDC_CMD_TEXT_FONT>{}, ops.textFont);
  visit(std::integral_constant<int32_t, TDC_CMD_TEXT_SMOOTH>{}, ops.textSmooth);
  visit(std::integral_constant<int32_t, TDC_CMD_TEXT_SIZE>{}, ops.textSize);
  visit(std::integral_constant<int32_t, TDC_CMD_TEXT_STYLE>{}, ops.textStyle);
  visit(std::integral_constant<int32_t, TDC_CMD_HPOSITION>{}, ops.hPosition);
  visit(std::integral_constant<int32_t, TDC_CMD_FEED_UNIT>{}, ops.feedUnit);
  visit(std::integral_constant<int32_t, TDC_CMD_FEED_LINE>{}, ops.feedLine);
  visit(std::integral_constant<int32_t, TDC_CMD_IMAGE>{}, ops.image);
  visit(std::integral_constant<int32_t, TDC_CMD_LOGO>{}, ops.logo);
  visit(std::integral_constant<int32_t, TDC_CMD_BARCODE>{}, ops.barcode);
  visit(std::integral_constant<int32_t, TDC_CMD_SYMBOL>{}, ops.symbol);
  visit(std::integral_constant<int32_t, TDC_CMD_HLINE>{}, ops.hLine);
  visit(std::integral_constant<int32_t, TDC_CMD_VLINE_BEGIN>{}, ops.vLineBegin);
  visit(std::integral_constant<int32_t, TDC_CMD_VLINE_END>{}, ops.vLineEnd);
  visit(std::integral_constant<int32_t, TDC_CMD_PAGE_BEGIN>{}, ops.pageBegin);
  visit(std::integral_constant<int32_t, TDC_CMD_PAGE_END>{}, ops.pageEnd);
  visit(std::integral_constant<int32_t, TDC_CMD_PAGE_AREA>{}, ops.pageArea);
  visit(std::integral_constant<int32_t, TDC_CMD_PAGE_DIRECTION>{}, ops.pageDirection);
  visit(std::integral_constant<int32_t, TDC_CMD_PAGE_POSITION>{}, ops.pagePosition);
  visit(std::integral_constant<int32_t, TDC_CMD_PAGE_LINE>{}, ops.pageLine);
  visit(std::integral_constant<int32_t, TDC_CMD_PAGE_RECTANGLE>{}, ops.pageRectangle);
  visit(std::integral_constant<int32_t, TDC_CMD_CUT>{}, ops.cut);
  visit(std::integral_constant<int32_t, TDC_CMD_PULSE>{}, ops.pulse);
  visit(std::integral_constant<int32_t, TDC_CMD_SOUND>{}, ops.sound);
  visit(std::integral_constant<int32_t, TDC_CMD_COMMAND>{}, ops.command);
  visit(std::integral_constant<int32_t, TDC_CMD_FEED_POSITION>{}, ops.feedPosition);
  visit(std::integral_constant<int32_t, TDC_CMD_LAYOUT>{}, ops.layout);
}

// Image block (kind 12).
struct PrinterImageArgs {
  uint8_t* rgb;  // own copy: imageWidth * imageHeight * 3 bytes, blue, green, red
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t color;
  int32_t mode;
  int32_t halftone;
  double brightness;
  int32_t compress;
  TdcPrinterSettings_t* settings;
  // The record's link, whose direct handle is read at replay (an Add may
  // precede the connect)
  const PrinterLink* handleSlot;
  int32_t pageMode;
};

// Typed appends. Each answers TDC_SUCCESS; TDC_ERR_PARAM for a null list or a
// kind whose block has another shape (or a null text, data or bytes);
// TDC_ERR_MEMORY when out of memory (the list unchanged). The callers have validated the values.
void InitCommandList(CommandList* list);
void DestroyCommandList(CommandList* list);                  // clears, then closes the lock
int AddPrinterCommandNone(CommandList* list, int32_t kind);  // 19, 20
int AddPrinterCommandInt(CommandList* list, int32_t kind, int32_t a);
int AddPrinterCommandTwoInts(CommandList* list, int32_t kind, int32_t a, int32_t b);
int AddPrinterCommandThreeInts(CommandList* list, int32_t kind, int32_t a, int32_t b, int32_t c);
int AddPrinterCommandFourInts(CommandList* list, int32_t kind, int32_t a, int32_t b, int32_t c,
                              int32_t d);
int AddPrinterCommandFiveInts(CommandList* list, int32_t kind, int32_t a, int32_t b, int32_t c,
                              int32_t d, int32_t e);
int AddPrinterCommandLayout(CommandList* list, int32_t type, int32_t width, int32_t height,
                            int32_t marginTop, int32_t marginBottom, int32_t offsetCut,
                            int32_t offsetLabel);
int AddPrinterCommandText(CommandList* list, const char* text);
// Kinds 14 and 15: the data copied, then five values.
int AddPrinterCommandSymbol(CommandList* list, int32_t kind, const char* data, int32_t a, int32_t b,
                            int32_t c, int32_t d, int32_t e);
// Copies the pixels (imageWidth * imageHeight * 3 bytes); args.rgb is the caller's.
int AddPrinterCommandImage(CommandList* list, const PrinterImageArgs& args);
int AddPrinterCommandData(CommandList* list, const uint8_t* bytes, int32_t length);

// TDC_ERR_PARAM for null, else empties the list (a node a job still holds is
// freed when that job lets go); TDC_SUCCESS.
int TdcClearPrinterCommands(CommandList* list);

// A job's commands: the list's nodes as they stood when it was taken, each kept
// alive until the snapshot lets go, whatever is added or cleared meanwhile.
// Taking one copies no block.
class CommandSnapshot {
 public:
  CommandSnapshot() = default;
  ~CommandSnapshot();
  CommandSnapshot(CommandSnapshot&& other) noexcept;
  CommandSnapshot& operator=(CommandSnapshot&& other) noexcept;
  CommandSnapshot(const CommandSnapshot&) = delete;
  CommandSnapshot& operator=(const CommandSnapshot&) = delete;

  std::span<const TdcCommand_t* const> Nodes() const noexcept { return nodes_; }
  bool Empty() const noexcept { return nodes_.empty(); }
  // Lets go of every node; empty again.
  void Reset() noexcept;

 private:
  friend int TakePrinterCommands(CommandList* list, CommandSnapshot* out);
  std::vector<const TdcCommand_t*> nodes_;
};

// The list's content now, under its lock, into *out (its former content let
// go): TDC_SUCCESS; TDC_ERR_PARAM null argument; TDC_ERR_PROCESSING the lock
// failed; TDC_ERR_MEMORY out of memory (*out empty).
int TakePrinterCommands(CommandList* list, CommandSnapshot* out);

// Fills set->ops for the mode: TDC_ERR_PARAM null set or ops, TDC_ERR_ILLEGAL
// mode 0, TDC_ERR_PARAM another mode. Under the set's operation lock.
int TdcSelectPrinterOps(PrinterCommandSet* set, int32_t mode) REQUIRES(set->opLock);
void TdcInitPrinterDirectOps(TdcPrinterOps_t* ops);
void TdcInitPrinterServiceOps(TdcPrinterOps_t* ops);

// Replays the list as it stands through set->ops into builder (see
// ReplayPrinterSnapshot). Under the set's operation lock.
int TdcReplayPrinterCommands(int32_t mode, void* builder, PrinterCommandSet* set)
    REQUIRES(set->opLock);
// Replays a job through ops into the link's builder (the direct builder or
// the device handle's document): TDC_ERR_PARAM for a link without one;
// TDC_ERR_ILLEGAL empty job or null ops; else the
// first command that fails stops the replay with its result (TDC_ERR_PARAM for
// a value the backend cannot take, which is never left out silently), or
// TDC_SUCCESS. A stopped replay may leave part of the job
// in the builder: the caller clears it.
int ReplayPrinterSnapshot(const PrinterLink& link, const TdcPrinterOps_t* ops,
                          const CommandSnapshot& job);

// Slot forwarders.
int TdcPrinterDirectAddImage(PrinterBuilder_t* builder, const uint8_t* rgb, int32_t imageWidth,
                             int32_t imageHeight, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t color, int32_t mode, int32_t halftone,
                             double brightness, int32_t compress, PrintHandle_t* handle);
int TdcPrinterDirectAddCommand(PrinterBuilder_t* builder, const uint8_t* bytes, int32_t length);
int TdcPrinterServiceAddImage(TdevPrinterHandle_t* deviceHandle, const uint8_t* rgb,
                              int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y,
                              int32_t width, int32_t height, int32_t color, int32_t mode,
                              int32_t halftone, double brightness, int32_t compress,
                              void* backendHandle);

// 1 null builder; mode 1 clears the engine's builder, mode 2 the document body; 255 other modes.
int TdcClearPrinterBuilder(int32_t mode, void* builder);
// The same for a record's link: 1 for a link without a builder.
int ClearPrinterLink(const PrinterLink& link);

}  // namespace tilo2::core::device
