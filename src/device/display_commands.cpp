// The line display's command list: typed appends with their range checks,
// clear, the two operation tables, and the replay that maps every stored
// value into the numbering of the backend in use.
//
// Appends come from the app's thread and replays from a worker: one module
// lock orders them, so a replay never walks a node that is being linked or
// freed.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "device/client.h"
#include "device/code_tables.h"
#include "device/display_module.h"
#include "engine/builder_ops.h"
#include "engine/builder_records.h"
#include "foundation/lock_guard.h"
#include "service/device_service.h"

namespace tilo2::core::device {

// One lock for every display command list in the module, not one per list. Appends link under it,
// clear detaches under it, TakeLineDisplayCommands copies under it and ReplayInto walks under it,
// so a replay on one list also holds up appends to every other list.
PlatformMutex_t displayCommandListLock = TILO2_MUTEX_STATIC_INITIALIZER;

namespace {

// The allocator installed by SetLineDisplayAllocator; null means std::malloc. Whatever it returns
// is later released with std::free by FreeBlock, FreeNodes and every error path.
std::atomic<void* (*)(size_t)> gDisplayAlloc{nullptr};

// The acquire load pairs with the release store in SetLineDisplayAllocator, so a thread that sees
// a newly installed function also sees everything written before it was installed.
void* AllocateDisplay(size_t size) {
  void* (*alloc)(size_t) = gDisplayAlloc.load(std::memory_order_acquire);
  return alloc != nullptr ? alloc(size) : std::malloc(size);
}

// Translation rows {stored, service, engine}.
constexpr TdcCodeMap_t kScrollRows[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {-2, 0, 0}};
// Each table gives the stored values an append accepts (checked with IsListed) and, at replay, the
// value MapStoredValue hands to the service or the engine for the step's mode.
constexpr TdcCodeMap_t kMoveRows[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {-2, 0, 0}};
constexpr TdcCodeMap_t kCursorRows[] = {{0, 0, 0}, {1, 1, 1}, {-2, 0, 0}};
constexpr TdcCodeMap_t kMarqueeRows[] = {{0, 0, 0}, {1, 1, 1}, {-2, 0, 0}};
// The last brightness row stores -2 and sends 3 to both backends; every other row sends its stored
// value unchanged.
constexpr TdcCodeMap_t kBrightnessRows[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {-2, 3, 3}};

const CodeTable kScroll{kScrollRows};
const CodeTable kMove{kMoveRows};
const CodeTable kCursor{kCursorRows};
const CodeTable kMarquee{kMarqueeRows};
const CodeTable kBrightness{kBrightnessRows};

// Copies the terminator as well: "AB" allocates and copies 3 bytes. Callers check text for null
// first. Returns null when the allocator fails.
char* CopyDisplayText(const char* text) {
  const size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(AllocateDisplay(length));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

// Both ends are included: InRange(20, 1, 20) and InRange(1, 1, 20) are true, and InRange(21, 1,
// 20) is false.
bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// Kinds whose block holds a text or bytes copy of its own.
void FreeBlock(int32_t kind, void* args) {
  // A node made by TdcAddLineDisplayCommand has no block. Text, reverse text, marquee and
  // raw-command blocks own an inner copy, which is freed before the block; int blocks and unknown
  // kinds free the block alone.
  if (args == nullptr) return;
  if (kind == TDC_DSP_TEXT || kind == TDC_DSP_REVERSE_TEXT) {
    std::free(static_cast<DisplayTextArgs*>(args)->text);
  } else if (kind == TDC_DSP_MARQUEE_TEXT) {
    std::free(static_cast<MarqueeArgs*>(args)->text);
  } else if (kind == TDC_DSP_COMMAND) {
    std::free(static_cast<DisplayDataArgs*>(args)->bytes);
  }
  std::free(args);
}

// ---- Blocks ---------------------------------------------------------------------------
// Each returns a new block, or null when out of memory (nothing left allocated).

void* IntBlockOf(const int32_t* values, size_t count) {
  // Callers never pass a count of 0: AppendInts has N of at least 1, and CopyBlock only calls this
  // when IntCount is non-zero.
  auto* block = static_cast<int32_t*>(AllocateDisplay(sizeof(int32_t) * count));
  if (block != nullptr) std::memcpy(block, values, sizeof(int32_t) * count);
  return block;
}

// values with its own copy of text in place of values.text.
template <class Args>
void* TextBlockOf(const Args& values, const char* text) {
  // The struct copy also copies the pointer in values.text (null from the appends, the source's
  // text from CopyBlock). The next line overwrites it, so the block never shares text with its
  // source.
  auto* block = static_cast<Args*>(AllocateDisplay(sizeof(Args)));
  if (block == nullptr) return nullptr;
  *block = values;
  block->text = CopyDisplayText(text);
  if (block->text == nullptr) {
    std::free(block);
    return nullptr;
  }
  return block;
}

// length is always positive here: AddDisplayCommand refuses 0 and negative lengths, and CopyBlock
// only copies blocks that passed that check.
void* DataBlockOf(const uint8_t* bytes, int32_t length) {
  auto* block = static_cast<DisplayDataArgs*>(AllocateDisplay(sizeof(DisplayDataArgs)));
  if (block == nullptr) return nullptr;
  block->bytes = static_cast<uint8_t*>(AllocateDisplay(static_cast<size_t>(length)));
  if (block->bytes == nullptr) {
    std::free(block);
    return nullptr;
  }
  std::memcpy(block->bytes, bytes, static_cast<size_t>(length));
  block->length = length;
  return block;
}

// The number of int32_t values in the block of a kind that keeps only ints.
size_t IntCount(int32_t kind) {
  // These counts must match what the Exec functions read. Create window reads v[0] to v[5], cursor
  // position reads [0] and [1], and the others read [0]. Any other kind returns 0, so IntBlockOf
  // is never used for it.
  switch (kind) {
    case TDC_DSP_CREATE_WINDOW:
      return 6;
    case TDC_DSP_SET_CURSOR_POSITION:
      return 2;
    case TDC_DSP_DESTROY_WINDOW:
    case TDC_DSP_SET_CURRENT_WINDOW:
    case TDC_DSP_MOVE_CURSOR_POSITION:
    case TDC_DSP_SET_CURSOR_TYPE:
    case TDC_DSP_SET_BLINK:
    case TDC_DSP_SET_BRIGHTNESS:
      return 1;
    default:
      return 0;
  }
}

// Whether a kind's values come in a block: the ones without (and unknown
// kinds) get a node alone.
bool CarriesValues(int32_t kind) {
  // TdcAddLineDisplayCommand refuses every kind for which this is true. Unknown kinds are false
  // here, so they can be appended without a block.
  return IntCount(kind) != 0 || kind == TDC_DSP_TEXT || kind == TDC_DSP_REVERSE_TEXT ||
         kind == TDC_DSP_MARQUEE_TEXT || kind == TDC_DSP_COMMAND;
}

// A copy of one node's block with its own text or bytes; false when out of
// memory (nothing left allocated). A node without a block copies as none.
bool CopyBlock(int32_t kind, const void* args, void** out) {
  *out = nullptr;
  // A node without a block copies as a node without a block and still counts as success. Only an
  // allocation failure returns false.
  if (args == nullptr) return true;
  if (kind == TDC_DSP_TEXT || kind == TDC_DSP_REVERSE_TEXT) {
    const auto* from = static_cast<const DisplayTextArgs*>(args);
    *out = TextBlockOf(*from, from->text);
  } else if (kind == TDC_DSP_MARQUEE_TEXT) {
    const auto* from = static_cast<const MarqueeArgs*>(args);
    *out = TextBlockOf(*from, from->text);
  } else if (kind == TDC_DSP_COMMAND) {
    const auto* from = static_cast<const DisplayDataArgs*>(args);
    *out = DataBlockOf(from->bytes, from->length);
  } else if (const size_t ints = IntCount(kind); ints != 0) {
    *out = IntBlockOf(static_cast<const int32_t*>(args), ints);
  } else {
    return true;  // an unknown kind has no block to copy
  }
  return *out != nullptr;
}

// next is read before the node is freed, because the node cannot be touched once it is gone.
void FreeNodes(TdcCommand_t* node) {
  while (node != nullptr) {
    TdcCommand_t* next = node->next;
    FreeBlock(node->kind, node->args);
    std::free(node);
    node = next;
  }
}

// Appends one node of kind at the tail, its block made by makeBlock (a null
// block: out of memory); makeBlock nullptr leaves the node without one.
template <typename Make>
int Append(TdcCommand_t** list, int32_t kind, Make&& makeBlock) {
  // The node and its block are allocated before the lock is taken, so only the tail walk and the
  // link happen under it; the walk still takes time in proportion to the list's length.
  if (list == nullptr) return TDC_ERR_PARAM;
  auto* node = static_cast<TdcCommand_t*>(AllocateDisplay(sizeof(TdcCommand_t)));
  if (node == nullptr) return TDC_ERR_MEMORY;
  *node = {kind, nullptr, nullptr};
  // Passing nullptr as makeBlock gives Make the type std::nullptr_t, so this branch is compiled
  // out and the node keeps a null args.
  if constexpr (!std::is_null_pointer_v<std::decay_t<Make>>) {
    node->args = makeBlock();
    if (node->args == nullptr) {
      std::free(node);
      return TDC_ERR_MEMORY;
    }
  }
  LockGuard guard(displayCommandListLock);
  // If the lock cannot be taken, the node is never linked: it and its block are freed here, and
  // the list is left exactly as it was.
  if (!guard) {
    FreeBlock(kind, node->args);
    std::free(node);
    return TDC_ERR_FAILURE;
  }
  // tail points at the pointer to fill. For an empty list that is *list itself, so the first
  // append sets the head and later ones keep the order of the calls.
  TdcCommand_t** tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  return TDC_SUCCESS;
}

// A kind of ints whose values passed their checks (acceptable false: refused).
template <size_t N>
int AppendInts(TdcCommand_t** list, int32_t kind, bool acceptable, const int32_t (&values)[N]) {
  // A null list and a failed range check both return TDC_ERR_PARAM before anything is allocated.
  // The lambda captures values by reference; that works because Append runs it before returning.
  if (list == nullptr || !acceptable) return TDC_ERR_PARAM;
  return Append(list, kind, [&values] { return IntBlockOf(values, N); });
}

// Kinds 8 and 9. -1: no position given (the engine's slot takes only both or neither).
int AppendText(TdcCommand_t** list, int32_t kind, const char* text, int32_t x, int32_t y,
               int32_t lang) {
  // Each coordinate is either -1 or inside the 20 by 2 grid, checked separately; the language must
  // be listed in kLanguageTable.
  if (list == nullptr) return TDC_ERR_PARAM;
  if (text == nullptr || !(x == -1 || InRange(x, 1, 20)) || !(y == -1 || InRange(y, 1, 2)) ||
      !IsListed(kLanguageTable, lang)) {
    return TDC_ERR_PARAM;
  }
  // text starts null because TextBlockOf replaces it with the block's own copy of the caller's
  // string; the caller's buffer is never kept.
  const DisplayTextArgs values{nullptr, x, y, lang};
  return Append(list, kind, [&] { return TextBlockOf(values, text); });
}

// ---- Replay -------------------------------------------------------------------------

// Runs one slot; a slot the table lacks refuses the command.
template <typename Fn, typename... Args>
int CallDisplaySlot(Fn slot, Args... args) {
  // A null slot returns TDC_ERR_PARAM, which ReplayThrough treats as a refused command, so a table
  // without a slot skips that kind.
  if (slot == nullptr) return TDC_ERR_PARAM;
  return slot(args...);
}

// One node replayed through one backend's table, the builder typed as that
// backend's own.
template <typename Ops>
struct Step {
  // Passed to MapStoredValue, so every mapped value is converted for the backend this step replays
  // into.
  int32_t mode;
  typename Ops::Builder* builder;
  const TdcCommand_t* node;
  const Ops& ops;
  // Null for a node without a block; each Exec function checks for that before indexing.
  const int32_t* Ints() const { return static_cast<const int32_t*>(node->args); }
};

template <typename Ops>
bool Map(CodeTable table, const Step<Ops>& s, int32_t stored, int32_t* out) {
  return MapStoredValue(table, s.mode, stored, out);
}

template <typename Ops, typename Fn>
int ExecNone(const Step<Ops>& s, Fn slot) {
  return CallDisplaySlot(slot, s.builder);
}

template <typename Ops>
int ExecCreateWindow(const Step<Ops>& s) {
  // v holds number, x, y, width, height and scroll mode in append order. Only v[5] is mapped
  // through kScroll; the geometry goes out as stored.
  const int32_t* v = s.Ints();
  int32_t scroll = 0;
  if (v == nullptr || !Map(kScroll, s, v[5], &scroll)) return TDC_ERR_PARAM;
  return CallDisplaySlot(s.ops.createWindow, s.builder, v[0], v[1], v[2], v[3], v[4], scroll);
}

template <typename Ops, typename Fn>
int ExecInt(const Step<Ops>& s, Fn slot) {
  // The value goes to the slot unmapped. Window numbers and the blink interval need no conversion
  // table.
  if (s.Ints() == nullptr) return TDC_ERR_PARAM;
  return CallDisplaySlot(slot, s.builder, s.Ints()[0]);
}

template <typename Ops, typename Fn>
int ExecMappedInt(const Step<Ops>& s, Fn slot, CodeTable table) {
  int32_t value = 0;
  // A stored value the table cannot map fails with TDC_ERR_PARAM, which skips just this command.
  if (s.Ints() == nullptr || !Map(table, s, s.Ints()[0], &value)) return TDC_ERR_PARAM;
  return CallDisplaySlot(slot, s.builder, value);
}

template <typename Ops>
int ExecCursorPosition(const Step<Ops>& s) {
  if (s.Ints() == nullptr) return TDC_ERR_PARAM;
  return CallDisplaySlot(s.ops.setCursorPosition, s.builder, s.Ints()[0], s.Ints()[1]);
}

template <typename Ops, typename Fn>
int ExecText(const Step<Ops>& s, Fn slot) {
  // x and y go out as stored, so -1 reaches the slot unchanged; only the language is mapped.
  const auto* a = static_cast<const DisplayTextArgs*>(s.node->args);
  int32_t lang = 0;
  if (a == nullptr || !Map(kLanguageTable, s, a->lang, &lang)) return TDC_ERR_PARAM;
  return CallDisplaySlot(slot, s.builder, static_cast<const char*>(a->text), a->x, a->y, lang);
}

template <typename Ops>
int ExecMarquee(const Step<Ops>& s) {
  const auto* a = static_cast<const MarqueeArgs*>(s.node->args);
  int32_t format = 0;
  int32_t lang = 0;
  // Both the format and the language must map, otherwise the whole marquee is skipped. The waits
  // and the repeat count go out as stored.
  if (a == nullptr || !Map(kMarquee, s, a->format, &format) ||
      !Map(kLanguageTable, s, a->lang, &lang))
    return TDC_ERR_PARAM;
  return CallDisplaySlot(s.ops.marqueeText, s.builder, static_cast<const char*>(a->text), format,
                         a->unitWait, a->repeatWait, a->repeatCount, lang);
}

template <typename Ops>
int ExecCommand(const Step<Ops>& s) {
  const auto* a = static_cast<const DisplayDataArgs*>(s.node->args);
  if (a == nullptr) return TDC_ERR_PARAM;
  return CallDisplaySlot(s.ops.command, s.builder, static_cast<const uint8_t*>(a->bytes),
                         a->length);
}

template <typename Ops>
int Execute(const Step<Ops>& s) {
  // An unknown kind, which TdcAddLineDisplayCommand accepts, reaches the default branch and is
  // skipped rather than ending the replay.
  switch (s.node->kind) {
    case TDC_DSP_INITIALIZE:
      return ExecNone(s, s.ops.initialize);
    case TDC_DSP_CLEAR_CURRENT_WINDOW:
      return ExecNone(s, s.ops.clearCurrentWindow);
    case TDC_DSP_SHOW_CLOCK:
      return ExecNone(s, s.ops.showClock);
    case TDC_DSP_CREATE_WINDOW:
      return ExecCreateWindow(s);
    case TDC_DSP_DESTROY_WINDOW:
      return ExecInt(s, s.ops.destroyWindow);
    case TDC_DSP_SET_CURRENT_WINDOW:
      return ExecInt(s, s.ops.setCurrentWindow);
    case TDC_DSP_SET_BLINK:
      return ExecInt(s, s.ops.setBlink);
    case TDC_DSP_SET_CURSOR_POSITION:
      return ExecCursorPosition(s);
    case TDC_DSP_MOVE_CURSOR_POSITION:
      return ExecMappedInt(s, s.ops.moveCursorPosition, kMove);
    case TDC_DSP_SET_CURSOR_TYPE:
      return ExecMappedInt(s, s.ops.setCursorType, kCursor);
    case TDC_DSP_TEXT:
      return ExecText(s, s.ops.text);
    case TDC_DSP_REVERSE_TEXT:
      return ExecText(s, s.ops.reverseText);
    case TDC_DSP_MARQUEE_TEXT:
      return ExecMarquee(s);
    case TDC_DSP_SET_BRIGHTNESS:
      return ExecMappedInt(s, s.ops.setBrightness, kBrightness);
    case TDC_DSP_COMMAND:
      return ExecCommand(s);
    default:
      return TDC_ERR_PARAM;
  }
}

template <typename Ops>
int ReplayThrough(int32_t mode, typename Ops::Builder* builder, const TdcCommand_t* head,
                  const Ops& ops) {
  // Results not above TDC_ERR_PARAM let the walk go on. Any larger code stops at that node and is
  // returned, so earlier commands stay in the builder; SendLineDisplayJob then discards them.
  for (const TdcCommand_t* node = head; node != nullptr; node = node->next) {
    const int result = Execute(Step<Ops>{mode, builder, node, ops});
    // 1: the backend does not take this command; the others still go.
    if (result > TDC_ERR_PARAM) return result;
  }
  return TDC_SUCCESS;
}

// Each slot has exactly the type of the function it is filled from.
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::initialize),
                             decltype(&TiloDisplayAddInitialize)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::createWindow),
                             decltype(&TiloDisplayAddCreateWindow)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::destroyWindow),
                             decltype(&TiloDisplayAddDestroyWindow)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::setCurrentWindow),
                             decltype(&TiloDisplayAddSetCurrentWindow)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::clearCurrentWindow),
                             decltype(&TiloDisplayAddClearCurrentWindow)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::setCursorPosition),
                             decltype(&TiloDisplayAddSetCursorPosition)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::moveCursorPosition),
                             decltype(&TiloDisplayAddMoveCursorPosition)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::setCursorType),
                             decltype(&TiloDisplayAddSetCursorType)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::text), decltype(&TiloDisplayAddText)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::reverseText),
                             decltype(&TiloDisplayAddReverseText)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::marqueeText),
                             decltype(&TiloDisplayAddMarqueeText)>);
static_assert(
    std::is_same_v<decltype(LineDisplayDirectOps::setBlink), decltype(&TiloDisplayAddSetBlink)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::setBrightness),
                             decltype(&TiloDisplayAddSetBrightness)>);
static_assert(
    std::is_same_v<decltype(LineDisplayDirectOps::showClock), decltype(&TiloDisplayAddShowClock)>);
static_assert(std::is_same_v<decltype(LineDisplayDirectOps::command),
                             decltype(&TdcLineDisplayDirectAddCommand)>);
// Here each right side is the declared type of a ServiceClient member, a function pointer, because
// DisplayServiceOpsOf copies the client's fields instead of taking function addresses.
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::initialize),
                             decltype(ServiceClient::DisplayAddInitialize)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::createWindow),
                             decltype(ServiceClient::DisplayAddCreateWindow)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::destroyWindow),
                             decltype(ServiceClient::DisplayAddDestroyWindow)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::setCurrentWindow),
                             decltype(ServiceClient::DisplayAddSetCurrentWindow)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::clearCurrentWindow),
                             decltype(ServiceClient::DisplayAddClearCurrentWindow)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::setCursorPosition),
                             decltype(ServiceClient::DisplayAddSetCursorPosition)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::moveCursorPosition),
                             decltype(ServiceClient::DisplayAddMoveCursorPosition)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::setCursorType),
                             decltype(ServiceClient::DisplayAddSetCursorType)>);
static_assert(
    std::is_same_v<decltype(LineDisplayServiceOps::text), decltype(ServiceClient::DisplayAddText)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::reverseText),
                             decltype(ServiceClient::DisplayAddReverseText)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::marqueeText),
                             decltype(ServiceClient::DisplayAddMarqueeText)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::setBlink),
                             decltype(ServiceClient::DisplayAddSetBlink)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::setBrightness),
                             decltype(ServiceClient::DisplayAddSetBrightness)>);
static_assert(std::is_same_v<decltype(LineDisplayServiceOps::showClock),
                             decltype(ServiceClient::DisplayAddShowClock)>);
static_assert(
    std::is_same_v<decltype(LineDisplayServiceOps::command), decltype(ServiceClient::AddCommand)>);

// Built at compile time from the engine functions. The raw-command slot goes through
// TdcLineDisplayDirectAddCommand, which checks its arguments and changes the length's type.
constexpr LineDisplayDirectOps kDisplayDirectOps = {
    .initialize = &TiloDisplayAddInitialize,
    .createWindow = &TiloDisplayAddCreateWindow,
    .destroyWindow = &TiloDisplayAddDestroyWindow,
    .setCurrentWindow = &TiloDisplayAddSetCurrentWindow,
    .clearCurrentWindow = &TiloDisplayAddClearCurrentWindow,
    .setCursorPosition = &TiloDisplayAddSetCursorPosition,
    .moveCursorPosition = &TiloDisplayAddMoveCursorPosition,
    .setCursorType = &TiloDisplayAddSetCursorType,
    .text = &TiloDisplayAddText,
    .reverseText = &TiloDisplayAddReverseText,
    .marqueeText = &TiloDisplayAddMarqueeText,
    .setBlink = &TiloDisplayAddSetBlink,
    .setBrightness = &TiloDisplayAddSetBrightness,
    .showClock = &TiloDisplayAddShowClock,
    .command = &TdcLineDisplayDirectAddCommand,
};

// True only if the visitor finds no null slot. It is constexpr, so the static_assert below fails
// the build when a slot is left empty.
constexpr bool EverySlotFilled(const LineDisplayDirectOps& ops) {
  bool filled = true;
  ForEachLineDisplaySlot(ops, [&](auto, auto slot) { filled = filled && slot != nullptr; });
  return filled;
}
// gcc does not fold a function's address against null under the sanitizers;
// the plain builds check it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
static_assert(EverySlotFilled(kDisplayDirectOps));
#endif

// The device service's slots are the client's in force when the table is
// filled, so a test's scripted client is reached too.
LineDisplayServiceOps DisplayServiceOpsOf(const ServiceClient& client) {
  // Each slot holds the pointer the client carries at the moment of this call; a client that
  // changes later is not seen by a table that was already filled.
  return {
      .initialize = client.DisplayAddInitialize,
      .createWindow = client.DisplayAddCreateWindow,
      .destroyWindow = client.DisplayAddDestroyWindow,
      .setCurrentWindow = client.DisplayAddSetCurrentWindow,
      .clearCurrentWindow = client.DisplayAddClearCurrentWindow,
      .setCursorPosition = client.DisplayAddSetCursorPosition,
      .moveCursorPosition = client.DisplayAddMoveCursorPosition,
      .setCursorType = client.DisplayAddSetCursorType,
      .text = client.DisplayAddText,
      .reverseText = client.DisplayAddReverseText,
      .marqueeText = client.DisplayAddMarqueeText,
      .setBlink = client.DisplayAddSetBlink,
      .setBrightness = client.DisplayAddSetBrightness,
      .showClock = client.DisplayAddShowClock,
      .command = client.AddCommand,
  };
}

}  // namespace

// ---- Appends -----------------------------------------------------------------------------

void SetLineDisplayAllocator(void* (*alloc)(size_t size)) {
  // Only later allocations use the new function. Passing null goes back to std::malloc. Blocks
  // that already exist are freed with std::free like any others.
  gDisplayAlloc.store(alloc, std::memory_order_release);
}

// Kinds without values get a node with no block here, and unknown kinds pass too; the replay then
// skips them.
int TdcAddLineDisplayCommand(TdcCommand_t** list, int32_t kind) {
  // A kind with values has its own typed append: without them its node
  // would stand for a command nobody gave.
  if (CarriesValues(kind)) return TDC_ERR_PARAM;
  return Append(list, kind, nullptr);
}

int AddDisplayCreateWindow(TdcCommand_t** list, int32_t number, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t scrollMode) {
  // The window has to fit inside 20 columns by 2 rows: x 1 with width 20 gives 21 and is accepted,
  // x 2 with width 20 gives 22 and is refused, and y 1 with height 2 gives 3 and is accepted.
  const bool acceptable = InRange(number, 1, 4) && InRange(x, 1, 20) && InRange(y, 1, 2) &&
                          InRange(width, 1, 20) && InRange(height, 1, 2) && x + width <= 21 &&
                          y + height <= 3 && IsListed(kScroll, scrollMode);
  return AppendInts(list, TDC_DSP_CREATE_WINDOW, acceptable,
                    {number, x, y, width, height, scrollMode});
}

// Window numbers run from 1 to 4, the same range AddDisplayCreateWindow accepts.
int AddDisplayDestroyWindow(TdcCommand_t** list, int32_t number) {
  return AppendInts(list, TDC_DSP_DESTROY_WINDOW, InRange(number, 1, 4), {number});
}

int AddDisplaySetCurrentWindow(TdcCommand_t** list, int32_t number) {
  return AppendInts(list, TDC_DSP_SET_CURRENT_WINDOW, InRange(number, 1, 4), {number});
}

// The same 20 by 2 grid as windows and text, but here -1 is not accepted.
int AddDisplaySetCursorPosition(TdcCommand_t** list, int32_t x, int32_t y) {
  return AppendInts(list, TDC_DSP_SET_CURSOR_POSITION, InRange(x, 1, 20) && InRange(y, 1, 2),
                    {x, y});
}

int AddDisplayMoveCursorPosition(TdcCommand_t** list, int32_t move) {
  return AppendInts(list, TDC_DSP_MOVE_CURSOR_POSITION, IsListed(kMove, move), {move});
}

int AddDisplaySetCursorType(TdcCommand_t** list, int32_t type) {
  return AppendInts(list, TDC_DSP_SET_CURSOR_TYPE, IsListed(kCursor, type), {type});
}

int AddDisplayText(TdcCommand_t** list, const char* text, int32_t x, int32_t y, int32_t lang) {
  return AppendText(list, TDC_DSP_TEXT, text, x, y, lang);
}

int AddDisplayReverseText(TdcCommand_t** list, const char* text, int32_t x, int32_t y,
                          int32_t lang) {
  return AppendText(list, TDC_DSP_REVERSE_TEXT, text, x, y, lang);
}

int AddDisplayMarqueeText(TdcCommand_t** list, const char* text, int32_t format, int32_t unitWait,
                          int32_t repeatWait, int32_t repeatCount, int32_t lang) {
  if (list == nullptr) return TDC_ERR_PARAM;
  // The language is checked against 0, 1 and kStoredDefault, not against kLanguageTable as for
  // text. Both waits run from 1 to 2000, and the repeat count may be 0.
  if (text == nullptr || !IsListed(kMarquee, format) || !InRange(unitWait, 1, 2000) ||
      !InRange(repeatWait, 1, 2000) || !InRange(repeatCount, 0, 127) ||
      !(lang == 0 || lang == 1 || lang == kStoredDefault)) {
    return TDC_ERR_PARAM;
  }
  const MarqueeArgs values{nullptr, format, unitWait, repeatWait, repeatCount, lang};
  return Append(list, TDC_DSP_MARQUEE_TEXT, [&] { return TextBlockOf(values, text); });
}

int AddDisplaySetBlink(TdcCommand_t** list, int32_t intervalMs) {
  // The stored default is accepted along with intervals from 0 to 12700.
  return AppendInts(list, TDC_DSP_SET_BLINK,
                    intervalMs == kStoredDefault || InRange(intervalMs, 0, 12700), {intervalMs});
}

int AddDisplaySetBrightness(TdcCommand_t** list, int32_t level) {
  return AppendInts(list, TDC_DSP_SET_BRIGHTNESS, IsListed(kBrightness, level), {level});
}

int AddDisplayCommand(TdcCommand_t** list, const uint8_t* bytes, int32_t length) {
  if (list == nullptr) return TDC_ERR_PARAM;
  if (bytes == nullptr || length <= 0) return TDC_ERR_PARAM;
  // The bytes are copied into the node, so the caller's buffer may be reused once this returns.
  return Append(list, TDC_DSP_COMMAND, [&] { return DataBlockOf(bytes, length); });
}

int TdcAddCreateWindow(TdcLineDisplay_t* record, int32_t number, int32_t x, int32_t y,
                       int32_t width, int32_t height, int32_t scrollMode) {
  if (record == nullptr) return TDC_ERR_PARAM;
  return AddDisplayCreateWindow(&record->commands, number, x, y, width, height, scrollMode);
}

int TdcAddMarqueeText(TdcLineDisplay_t* record, const char* text, int32_t format, int32_t unitWait,
                      int32_t repeatWait, int32_t repeatCount, int32_t lang) {
  // Works on the record's own list; the record must not be null.
  if (record == nullptr) return TDC_ERR_PARAM;
  // Checked before the raise, so a wait of 0 is still refused.
  if (!InRange(repeatWait, 1, 2000)) return TDC_ERR_PARAM;
  // A wait that passed the check but is below 100 is raised: 50 is stored as 100, while 150 stays
  // 150.
  if (repeatWait < 100) repeatWait = 100;
  return AddDisplayMarqueeText(&record->commands, text, format, unitWait, repeatWait, repeatCount,
                               lang);
}

// ---- List ------------------------------------------------------------------------------

int TdcClearLineDisplayCommands(TdcCommand_t** list) {
  // Only the detach happens under the lock. The nodes are freed after it is released, so the
  // allocator's free never runs while another thread waits on the lock.
  if (list == nullptr) return TDC_ERR_PARAM;
  TdcCommand_t* node = nullptr;
  {
    LockGuard guard(displayCommandListLock);
    if (!guard) return TDC_ERR_FAILURE;
    node = *list;
    *list = nullptr;
  }
  FreeNodes(node);
  return TDC_SUCCESS;
}

// A job owns a deep copy of a list, so destroying it never touches the record's list.
LineDisplayJob::~LineDisplayJob() { Reset(); }

// The source is left empty, so its destructor frees nothing that this job now owns.
LineDisplayJob::LineDisplayJob(LineDisplayJob&& other) noexcept
    : head_(std::exchange(other.head_, nullptr)) {}

LineDisplayJob& LineDisplayJob::operator=(LineDisplayJob&& other) noexcept {
  if (this != &other) {
    // The nodes this job held are freed before it takes over the other job's nodes; moving a job
    // onto itself changes nothing.
    Reset();
    head_ = std::exchange(other.head_, nullptr);
  }
  return *this;
}

void LineDisplayJob::Reset() noexcept { FreeNodes(std::exchange(head_, nullptr)); }

// Makes a deep copy of the list and leaves the list itself unchanged, so the app's commands stay
// until TdcClearLineDisplayCommands.
int TakeLineDisplayCommands(TdcCommand_t* const* list, LineDisplayJob* out) {
  if (list == nullptr || out == nullptr) return TDC_ERR_PARAM;
  // out is emptied first, so on every failure it ends up holding no nodes.
  out->Reset();
  TdcCommand_t* head = nullptr;
  // New copies are linked at tail as they are made, so the job keeps the list's order.
  TdcCommand_t** tail = &head;
  {
    // The copy is made under the list's lock (a leaf: only the allocator is
    // called under it), so no Add or clear falls into the middle of it.
    LockGuard guard(displayCommandListLock);
    if (!guard) return TDC_ERR_FAILURE;
    for (const TdcCommand_t* node = *list; node != nullptr; node = node->next) {
      auto* copy = static_cast<TdcCommand_t*>(AllocateDisplay(sizeof(TdcCommand_t)));
      if (copy == nullptr) {
        // The lock is released before the partial copy is freed; none of those nodes was ever
        // reachable from the list.
        guard.Unlock();
        FreeNodes(head);
        return TDC_ERR_MEMORY;
      }
      *copy = {node->kind, nullptr, nullptr};
      // The new node is not linked yet, so it is freed on its own here and the rest with
      // FreeNodes.
      if (!CopyBlock(node->kind, node->args, &copy->args)) {
        std::free(copy);
        guard.Unlock();
        FreeNodes(head);
        return TDC_ERR_MEMORY;
      }
      *tail = copy;
      tail = &copy->next;
    }
  }
  // out takes the copy only when every node was copied.
  out->head_ = head;
  return TDC_SUCCESS;
}

// ---- Operation tables ------------------------------------------------------------------

int TdcLineDisplayDirectAddCommand(DisplayBuilder_t* builder, const uint8_t* bytes,
                                   int32_t length) {
  // length is checked to be positive before the cast to uint32_t, so a negative length never
  // becomes a huge count.
  if (builder == nullptr || bytes == nullptr || length <= 0) return TDC_ERR_PARAM;
  return TiloDisplayAddCommand(builder, bytes, static_cast<uint32_t>(length));
}

void TdcInitLineDisplayDirectOps(TdcLineDisplayOps_t* ops) {
  if (ops == nullptr) return;
  *ops = {kDisplayDirectOps, {}};
}

void TdcInitLineDisplayServiceOps(TdcLineDisplayOps_t* ops) {
  if (ops == nullptr) return;
  *ops = {{}, DisplayServiceOpsOf(Client())};
}

// ---- Replay ------------------------------------------------------------------------------

namespace {

// The replay into one backend's builder; mode 0 (no backend) calls no slot,
// skipping every command.
template <typename Builder>
int ReplayInto(int32_t mode, Builder* builder, LineDisplayCommandSet set) {
  // A null builder is refused before the lock is taken. After that the lock is held for the whole
  // replay, so appends and clears on any list wait until it ends.
  if (builder == nullptr) return TDC_ERR_PARAM;
  LockGuard guard(displayCommandListLock);
  if (!guard) return TDC_ERR_FAILURE;
  // An empty job returns TDC_ERR_ILLEGAL, not success, so the caller never sends an empty build.
  if (set.commands == nullptr || *set.commands == nullptr || set.ops == nullptr) {
    return TDC_ERR_ILLEGAL;
  }
  // Only a matching pair of builder type and mode replays. Any other pair, such as TDC_MODE_CLOSED
  // with a void builder, calls no slot and returns success once the checks above have passed.
  if constexpr (std::is_same_v<Builder, DisplayBuilder_t>) {
    if (mode == TDC_MODE_DIRECT) {
      return ReplayThrough(mode, builder, *set.commands, set.ops->direct);
    }
  } else if constexpr (std::is_same_v<Builder, TdevDisplayHandle_t>) {
    if (mode == TDC_MODE_SERVICE) {
      return ReplayThrough(mode, builder, *set.commands, set.ops->service);
    }
  }
  return TDC_SUCCESS;
}

}  // namespace

// Casts the untyped builder by mode. Any other mode goes through ReplayInto<void>, which still
// refuses a null builder or an empty list.
int TdcReplayLineDisplayCommands(int32_t mode, void* builder, LineDisplayCommandSet set) {
  if (mode == TDC_MODE_DIRECT) {
    return ReplayInto(mode, static_cast<DisplayBuilder_t*>(builder), set);
  }
  if (mode == TDC_MODE_SERVICE) {
    return ReplayInto(mode, static_cast<TdevDisplayHandle_t*>(builder), set);
  }
  return ReplayInto(TDC_MODE_CLOSED, builder, set);
}

// Typed entry used by the direct backend's replay; no cast is needed.
int ReplayLineDisplayDirect(DisplayBuilder_t* builder, LineDisplayCommandSet set) {
  return ReplayInto(TDC_MODE_DIRECT, builder, set);
}

// Typed entry used by the service backend's replay with the device handle.
int ReplayLineDisplayService(TdevDisplayHandle_t* device, LineDisplayCommandSet set) {
  return ReplayInto(TDC_MODE_SERVICE, device, set);
}

}  // namespace tilo2::core::device
