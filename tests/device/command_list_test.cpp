// The printer command list: which kinds each typed append takes, own copies
// of text, data and pixels, order, out of memory leaving the list unchanged,
// and appends racing a replay and a clear.

#include "device/command_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/command_blocks.h"
#include "device/test_hooks.h"

namespace command_list_test {

using namespace tilo2::core;

namespace {

// An initialised list, destroyed at scope end.
struct List {
  // The list is zero-initialised here and then set up by InitCommandList in the constructor; with
  // copying deleted, only one wrapper ever passes this list to DestroyCommandList.
  CommandList list{};
  List() { InitCommandList(&list); }
  ~List() { DestroyCommandList(&list); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // Walks from head along next, so the kinds come out in append order; an empty list (head null)
  // gives an empty vector.
  std::vector<int32_t> Kinds() const {
    std::vector<int32_t> kinds;
    for (const TdcCommand_t* n = list.head; n != nullptr; n = n->next) kinds.push_back(n->kind);
    return kinds;
  }
  // The tail is the node of the most recent successful append.
  const TdcCommand_t* Last() const { return list.tail; }
  // Reads the tail's args as an array of count int32 values, so the list must not be empty and the
  // last node must hold at least count ints. Layout stores seven, FiveInts five.
  std::vector<int32_t> LastInts(size_t count) const {
    const auto* v = static_cast<const int32_t*>(list.tail->args);
    return std::vector<int32_t>(v, v + count);
  }
};

// Fails every allocation of the command list while alive.
struct NoMemory {
  // Every size is answered with nullptr, so each append fails at its first allocation. Passing
  // nullptr in the destructor puts the default allocator back, which is why the same append
  // succeeds once the scope ends.
  NoMemory() {
    SetCommandAllocator([](size_t) -> void* { return nullptr; });
  }
  ~NoMemory() { SetCommandAllocator(nullptr); }
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;
};

// A 2 by 2 image at 3 bytes per pixel is 12 bytes; each byte differs, so a copy can be compared
// byte for byte.
const uint8_t kPixels[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// settings and link are static because the returned args keep only their addresses. Going by the
// field order used elsewhere: pixels, image 2x2, area 0,0,2,2, color 1, mode 0, halftone 0,
// brightness 1.0, compress -2, settings, link, pageMode 0.
PrinterImageArgs ImageArgs() {
  static TdcPrinterSettings_t settings{6, 0, 1};
  static PrinterLink link;
  return PrinterImageArgs{
      const_cast<uint8_t*>(kPixels), 2, 2, 0, 0, 2, 2, 1, 0, 0, 1.0, -2, &settings, &link, 0};
}

// One append of each shape, by kind; the answer for kinds of another shape is 1.
struct Shape {
  // Used only to label failing expectations.
  const char* name;
  // The kinds this shape's append accepts with 0; every other kind must answer 1.
  std::set<int32_t> kinds;
  std::function<int(CommandList*, int32_t kind)> append;
};

// Seven shapes, one per typed append taking a kind. A kind listed in no set, such as 3, is refused
// by all of them.
std::vector<Shape> Shapes() {
  return {
      {"None", {19, 20}, [](CommandList* l, int32_t k) { return AddPrinterCommandNone(l, k); }},
      {"Int",
       {0, 1, 2, 4, 5, 6, 9, 10, 11, 22, 26, 30},
       [](CommandList* l, int32_t k) { return AddPrinterCommandInt(l, k, 1); }},
      {"TwoInts",
       {7, 13, 17, 18, 23, 27},
       [](CommandList* l, int32_t k) { return AddPrinterCommandTwoInts(l, k, 1, 2); }},
      {"ThreeInts",
       {16, 28},
       [](CommandList* l, int32_t k) { return AddPrinterCommandThreeInts(l, k, 1, 2, 3); }},
      {"FourInts",
       {8, 21},
       [](CommandList* l, int32_t k) { return AddPrinterCommandFourInts(l, k, 1, 2, 3, 4); }},
      {"FiveInts",
       {24, 25},
       [](CommandList* l, int32_t k) { return AddPrinterCommandFiveInts(l, k, 1, 2, 3, 4, 5); }},
      {"Symbol",
       {14, 15},
       [](CommandList* l, int32_t k) {
         // The string is the symbol's data and the five ints are its values, stored in this order.
         return AddPrinterCommandSymbol(l, k, "12345", 1, 2, 3, 4, 5);
       }},
  };
}

// Each shape is tried on every kind from -3 to 33, past both ends of the kind range. For example,
// Int with kind 3 is not in its set, so it must answer 1 and leave the list empty.
TEST(CommandListAppend, EachShapeTakesExactlyItsKinds) {
  for (const Shape& shape : Shapes()) {
    for (int32_t kind = -3; kind <= 33; ++kind) {
      // A fresh list per attempt, so one append's node cannot mask the next check.
      List list;
      // mine decides both expectations: answer 0 with exactly one node of that kind, or answer 1
      // with no node.
      const bool mine = shape.kinds.count(kind) != 0;
      EXPECT_EQ(shape.append(&list.list, kind), mine ? 0 : 1) << shape.name << " kind " << kind;
      EXPECT_EQ(list.Kinds(), mine ? std::vector<int32_t>{kind} : std::vector<int32_t>{})
          << shape.name << " kind " << kind;
    }
  }
}

// Every case must answer 1. The cases that pass a real list must leave it empty, and a one-byte
// data append afterwards succeeds.
TEST(CommandListAppend, NullListOrNullCopySourceAnswersOne) {
  const uint8_t bytes[] = {0x1b, 0x40};
  // A copy of the default image args with only the pixel pointer removed, so rgb is the one null
  // source.
  PrinterImageArgs noPixels = ImageArgs();
  noPixels.rgb = nullptr;
  List list;
  const std::vector<std::pair<const char*, std::function<int()>>> cases = {
      {"none", [] { return AddPrinterCommandNone(nullptr, 19); }},
      {"int", [] { return AddPrinterCommandInt(nullptr, 0, 1); }},
      {"two", [] { return AddPrinterCommandTwoInts(nullptr, 7, 1, 1); }},
      {"three", [] { return AddPrinterCommandThreeInts(nullptr, 16, 1, 1, 1); }},
      {"four", [] { return AddPrinterCommandFourInts(nullptr, 8, 1, 1, 1, 1); }},
      {"five", [] { return AddPrinterCommandFiveInts(nullptr, 24, 1, 1, 1, 1, 1); }},
      {"layout", [] { return AddPrinterCommandLayout(nullptr, 0, 400, 0, 0, 0, 0, 0); }},
      {"text null list", [] { return AddPrinterCommandText(nullptr, "a"); }},
      {"text null text", [&] { return AddPrinterCommandText(&list.list, nullptr); }},
      {"symbol null data",
       [&] { return AddPrinterCommandSymbol(&list.list, 14, nullptr, 1, 1, 1, 1, 1); }},
      {"image null list", [] { return AddPrinterCommandImage(nullptr, ImageArgs()); }},
      {"image null pixels", [&] { return AddPrinterCommandImage(&list.list, noPixels); }},
      {"data null list", [&] { return AddPrinterCommandData(nullptr, bytes, 2); }},
      {"data null bytes", [&] { return AddPrinterCommandData(&list.list, nullptr, 2); }},
      // The copy of raw bytes refuses an empty or negative length.
      {"data length 0", [&] { return AddPrinterCommandData(&list.list, bytes, 0); }},
      {"data length -1", [&] { return AddPrinterCommandData(&list.list, bytes, -1); }},
  };
  // Each call runs here; the name labels a failure.
  for (const auto& [name, call] : cases) EXPECT_EQ(call(), 1) << name;
  EXPECT_TRUE(list.Kinds().empty());
  // A length of 1 is the smallest the raw-bytes append accepts, and the node it adds has kind
  // TDC_CMD_COMMAND.
  EXPECT_EQ(AddPrinterCommandData(&list.list, bytes, 1), 0);
  EXPECT_EQ(list.Kinds(), std::vector<int32_t>{TDC_CMD_COMMAND});
}

// The appends store values as given, negatives and -2 included; mapping defaults happens only at
// replay.
TEST(CommandListAppend, BlocksHoldTheValuesInOrder) {
  List list;
  // Layout stores seven ints in call order, including the negative offsets.
  ASSERT_EQ(AddPrinterCommandLayout(&list.list, 3, 580, 300, -15, 15, 50, 15), 0);
  EXPECT_EQ(list.Last()->kind, TDC_CMD_LAYOUT);
  EXPECT_EQ(list.LastInts(7), (std::vector<int32_t>{3, 580, 300, -15, 15, 50, 15}));
  ASSERT_EQ(AddPrinterCommandFiveInts(&list.list, 25, -1, 0, 65535, 7, -2), 0);
  EXPECT_EQ(list.LastInts(5), (std::vector<int32_t>{-1, 0, 65535, 7, -2}));
  // A symbol node's args are a SymbolArgs: the data string plus five values.
  ASSERT_EQ(AddPrinterCommandSymbol(&list.list, 15, "QR", 2, 105, 3, 4, 5), 0);
  const auto* symbol = static_cast<const SymbolArgs*>(list.Last()->args);
  EXPECT_STREQ(symbol->data, "QR");
  EXPECT_EQ(std::vector<int32_t>(symbol->values, symbol->values + 5),
            (std::vector<int32_t>{2, 105, 3, 4, 5}));
  // A node of the None shape carries no argument block at all.
  ASSERT_EQ(AddPrinterCommandNone(&list.list, 20), 0);
  EXPECT_EQ(list.Last()->args, nullptr);
}

// The caller's buffers may change or go away right after the append.
TEST(CommandListAppend, TextDataAndPixelsAreOwnCopies) {
  // Each buffer is overwritten after its append; the nodes must still hold the original contents.
  List list;
  char text[] = "Total 12.50";
  uint8_t bytes[] = {0x1d, 0x56, 0x00};
  uint8_t pixels[sizeof(kPixels)];
  std::memcpy(pixels, kPixels, sizeof(pixels));
  PrinterImageArgs image = ImageArgs();
  image.rgb = pixels;
  // pageMode is changed from the default so the image copy can be checked for it below.
  image.pageMode = 1;

  ASSERT_EQ(AddPrinterCommandText(&list.list, text), 0);
  const TdcCommand_t* textNode = list.Last();
  ASSERT_EQ(AddPrinterCommandData(&list.list, bytes, 3), 0);
  const TdcCommand_t* dataNode = list.Last();
  // The same text buffer feeds a barcode symbol, so the symbol's data must also be its own copy.
  ASSERT_EQ(AddPrinterCommandSymbol(&list.list, 14, text, 2, -1, -2, 3, 80), 0);
  const TdcCommand_t* barcodeNode = list.Last();
  ASSERT_EQ(AddPrinterCommandImage(&list.list, image), 0);
  const TdcCommand_t* imageNode = list.Last();

  // Every character except the terminator becomes 'x', so text is still a valid string of the same
  // length.
  std::memset(text, 'x', sizeof(text) - 1);
  std::memset(bytes, 0, sizeof(bytes));
  std::memset(pixels, 0, sizeof(pixels));

  EXPECT_STREQ(static_cast<const char*>(textNode->args), "Total 12.50");
  // A data node keeps its length next to its own copy of the bytes.
  const auto* data = static_cast<const DataArgs*>(dataNode->args);
  ASSERT_EQ(data->length, 3);
  EXPECT_EQ(std::vector<uint8_t>(data->bytes, data->bytes + 3),
            (std::vector<uint8_t>{0x1d, 0x56, 0x00}));
  EXPECT_STREQ(static_cast<const SymbolArgs*>(barcodeNode->args)->data, "Total 12.50");
  const auto* copy = static_cast<const PrinterImageArgs*>(imageNode->args);
  // The pixels must live at a new address, not just compare equal.
  EXPECT_NE(copy->rgb, pixels);
  EXPECT_EQ(std::vector<uint8_t>(copy->rgb, copy->rgb + sizeof(kPixels)),
            std::vector<uint8_t>(kPixels, kPixels + sizeof(kPixels)));
  EXPECT_EQ(copy->pageMode, 1);
  // settings and handleSlot are kept as the same pointers; only the pixel buffer is duplicated.
  EXPECT_EQ(copy->settings, image.settings);
  EXPECT_EQ(copy->handleSlot, image.handleSlot);
  EXPECT_EQ(copy->brightness, 1.0);
}

// Kinds stay in append order, and a clear resets both ends of the list.
TEST(CommandListAppend, KeepsOrderAcrossClear) {
  List list;
  ASSERT_EQ(AddPrinterCommandInt(&list.list, 0, 1), 0);
  ASSERT_EQ(AddPrinterCommandText(&list.list, "a"), 0);
  ASSERT_EQ(AddPrinterCommandInt(&list.list, 26, 1), 0);
  // The text append stores kind 3, between the two Int kinds.
  EXPECT_EQ(list.Kinds(), (std::vector<int32_t>{0, 3, 26}));
  EXPECT_EQ(TdcClearPrinterCommands(&list.list), 0);
  EXPECT_EQ(list.list.head, nullptr);
  EXPECT_EQ(list.list.tail, nullptr);
  // The tail was reset with the head: a new list starts fresh.
  ASSERT_EQ(AddPrinterCommandInt(&list.list, 11, 2), 0);
  ASSERT_EQ(AddPrinterCommandNone(&list.list, 19), 0);
  EXPECT_EQ(list.Kinds(), (std::vector<int32_t>{11, 19}));
  // A null list answers 1 rather than 0.
  EXPECT_EQ(TdcClearPrinterCommands(nullptr), 1);
}

// For each of the eleven appends, a list holding one kept node must come out unchanged when
// allocation fails: same head, the tail still that head, and no next. A half-built node therefore
// never gets linked.
TEST(CommandListAppend, OutOfMemoryAnswersTenAndLeavesTheListUnchanged) {
  const uint8_t bytes[] = {1};
  const std::vector<std::pair<const char*, std::function<int(CommandList*)>>> cases = {
      {"none", [](CommandList* l) { return AddPrinterCommandNone(l, 19); }},
      {"int", [](CommandList* l) { return AddPrinterCommandInt(l, 0, 1); }},
      {"two", [](CommandList* l) { return AddPrinterCommandTwoInts(l, 7, 2, 2); }},
      {"three", [](CommandList* l) { return AddPrinterCommandThreeInts(l, 28, 1, 1, 1000); }},
      {"four", [](CommandList* l) { return AddPrinterCommandFourInts(l, 21, 0, 0, 9, 9); }},
      {"five", [](CommandList* l) { return AddPrinterCommandFiveInts(l, 24, 0, 0, 9, 9, 0); }},
      {"layout", [](CommandList* l) { return AddPrinterCommandLayout(l, 0, 400, 0, 0, 0, 0, 0); }},
      {"text", [](CommandList* l) { return AddPrinterCommandText(l, "abc"); }},
      {"symbol",
       [](CommandList* l) { return AddPrinterCommandSymbol(l, 15, "x", 2, -2, 3, 3, 0); }},
      {"image", [](CommandList* l) { return AddPrinterCommandImage(l, ImageArgs()); }},
      {"data", [&](CommandList* l) { return AddPrinterCommandData(l, bytes, 1); }},
  };
  for (const auto& [name, append] : cases) {
    List list;
    ASSERT_EQ(AddPrinterCommandText(&list.list, "kept"), 0);
    const TdcCommand_t* head = list.list.head;
    {
      // Scoped to this block, so the default allocator is back before the checks and the retry.
      NoMemory noMemory;
      EXPECT_EQ(append(&list.list), 10) << name;
    }
    EXPECT_EQ(list.list.head, head) << name;
    EXPECT_EQ(list.list.tail, head) << name;
    EXPECT_EQ(head->next, nullptr) << name;
    // Memory back: the same append succeeds and lands after the kept node.
    EXPECT_EQ(append(&list.list), 0) << name;
    // The retry lands after the kept node, so the list now holds two nodes.
    EXPECT_EQ(list.Kinds().size(), 2u) << name;
  }
}

// An image too large to copy is out of memory, not a crash.
TEST(CommandListAppend, HugeImageIsOutOfMemory) {
  List list;
  PrinterImageArgs image = ImageArgs();
  image.imageWidth = 65535;
  image.imageHeight = 65535;
  SetCommandAllocator(
      [](size_t size) -> void* { return size > (size_t{1} << 30) ? nullptr : std::malloc(size); });
  EXPECT_EQ(AddPrinterCommandImage(&list.list, image), 10);
  // The default is restored before the check so an expectation failure cannot leave later tests
  // with this allocator.
  SetCommandAllocator(nullptr);
  EXPECT_TRUE(list.Kinds().empty());
}

// A snapshot holds the nodes listed when it was taken: later appends are not
// in it, and a clear or the list's end leaves its nodes (and their copies)
// readable until it lets go; under AddressSanitizer a node freed too early or
// never freed fails here.
TEST(CommandListSnapshot, HoldsTheListAsItStoodThroughClearAndDestroy) {
  // Declared outside the block so the snapshot outlives the list it was taken from.
  CommandSnapshot job;
  {
    List list;
    ASSERT_EQ(AddPrinterCommandText(&list.list, "first"), 0);
    ASSERT_EQ(AddPrinterCommandInt(&list.list, TDC_CMD_FEED_LINE, 3), 0);
    // Taken when the list holds exactly the text and the feed line.
    ASSERT_EQ(TakePrinterCommands(&list.list, &job), 0);
    ASSERT_EQ(AddPrinterCommandText(&list.list, "later"), 0);
    // The live list has three nodes, but the snapshot checked below still has two.
    EXPECT_EQ(list.Kinds().size(), 3u);
    ASSERT_EQ(TdcClearPrinterCommands(&list.list), 0);
    ASSERT_EQ(AddPrinterCommandText(&list.list, "after the clear"), 0);
  }
  // After the list was cleared and destroyed, the snapshot's nodes and their copies are still
  // readable.
  ASSERT_EQ(job.Nodes().size(), 2u);
  EXPECT_STREQ(static_cast<const char*>(job.Nodes()[0]->args), "first");
  // The feed line's int argument, 3, comes back unchanged.
  EXPECT_EQ(*static_cast<const int32_t*>(job.Nodes()[1]->args), 3);

  // Taking again lets go of the former content first; an empty list gives an empty job.
  List other;
  // other is empty, so the job ends up empty rather than keeping the two earlier nodes.
  ASSERT_EQ(TakePrinterCommands(&other.list, &job), 0);
  EXPECT_TRUE(job.Empty());
  // A null list or a null snapshot answers 1.
  EXPECT_EQ(TakePrinterCommands(nullptr, &job), 1);
  EXPECT_EQ(TakePrinterCommands(&other.list, nullptr), 1);
}

// Counting operations for the race below: every slot just counts.
std::atomic<int> gReplayed{0};
// Matches the text slot's signature. It ignores the builder, so any pointer may be passed as one.
int CountText(PrinterBuilder_t*, const char*) {
  gReplayed.fetch_add(1, std::memory_order_relaxed);
  return 0;
}
// Used for the feed-line slot.
int CountInt(PrinterBuilder_t*, int32_t) {
  gReplayed.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Only the text and feed-line slots are filled, the only kinds AppendFrom creates. ops lives
// inside the struct, so set.ops stays valid for as long as the list does.
struct SharedSet {
  TdcPrinterOps_t ops{};
  PrinterCommandSet set{};
  SharedSet() {
    ops.direct.text = &CountText;
    ops.direct.feedLine = &CountInt;
    InitCommandList(&set.commandList);
    set.ops = &ops;
  }
  // Only the list is destroyed; ops is a plain member.
  ~SharedSet() { DestroyCommandList(&set.commandList); }
  SharedSet(const SharedSet&) = delete;
  SharedSet& operator=(const SharedSet&) = delete;
};

// 4 threads × 400 rounds × 2 nodes gives 3200 nodes in all.
constexpr int kThreads = 4;
constexpr int kPerThread = 400;

// Each thread appends a text, then a feed line carrying (thread, index).
void AppendFrom(CommandList* list, int t) {
  for (int i = 0; i < kPerThread; ++i) {
    EXPECT_EQ(AddPrinterCommandText(list, "line"), 0);
    EXPECT_EQ(AddPrinterCommandInt(list, TDC_CMD_FEED_LINE, t * 10000 + i), 0);
  }
}

// Appends from several threads while a worker replays: every node arrives,
// each thread's own sequence in order.
TEST(CommandListThreads, AppendsRacingAReplayLoseNothing) {
  SharedSet shared;
  std::atomic<bool> stop{false};
  // Replays over and over until told to stop, racing the appenders; builder is only a token the
  // counting slots never read.
  std::thread worker([&] {
    int builder = 0;
    while (!stop.load()) {
      const int r = TdcReplayPrinterCommands(TDC_MODE_DIRECT, &builder, &shared.set);
      // 5 is the answer for a list that is still empty, which early replays can see.
      EXPECT_TRUE(r == 0 || r == 5) << r;
    }
  });
  std::vector<std::thread> appenders;
  for (int t = 0; t < kThreads; ++t) {
    appenders.emplace_back(AppendFrom, &shared.set.commandList, t);
  }
  for (std::thread& a : appenders) a.join();
  stop.store(true);
  worker.join();

  // next[t] is the index expected from thread t's next feed line. This checks per-thread order
  // without fixing how the threads interleave.
  std::vector<int> next(kThreads, 0);
  size_t count = 0;
  for (const TdcCommand_t* n = shared.set.commandList.head; n != nullptr; n = n->next) {
    ++count;
    if (n->kind != TDC_CMD_FEED_LINE) continue;
    const int32_t value = *static_cast<const int32_t*>(n->args);
    EXPECT_EQ(value % 10000, next[value / 10000]++);
  }
  // No append was lost: all 3200 nodes are linked.
  EXPECT_EQ(count, size_t{2 * kThreads * kPerThread});
  // A final replay on the quiet list must call a slot once per node. count's address serves only
  // as a builder token.
  gReplayed = 0;
  EXPECT_EQ(TdcReplayPrinterCommands(TDC_MODE_DIRECT, &count, &shared.set), 0);
  EXPECT_EQ(gReplayed.load(), 2 * kThreads * kPerThread);
}

// Appends racing clears: the list stays well formed, head to tail.
TEST(CommandListThreads, AppendsRacingClearsKeepTheListWellFormed) {
  SharedSet shared;
  std::atomic<bool> stop{false};
  // Clears as fast as it can, so any node may be dropped; each clear must still answer 0.
  std::thread clearer([&] {
    while (!stop.load()) EXPECT_EQ(TdcClearPrinterCommands(&shared.set.commandList), 0);
  });
  std::vector<std::thread> appenders;
  for (int t = 0; t < kThreads; ++t) {
    appenders.emplace_back(AppendFrom, &shared.set.commandList, t);
  }
  for (std::thread& a : appenders) a.join();
  stop.store(true);
  clearer.join();

  size_t count = 0;
  const TdcCommand_t* last = nullptr;
  // Each node must be one of the two kinds the appenders make, and walking from head must end
  // exactly at tail.
  for (const TdcCommand_t* n = shared.set.commandList.head; n != nullptr; n = n->next) {
    EXPECT_TRUE(n->kind == TDC_CMD_TEXT || n->kind == TDC_CMD_FEED_LINE);
    last = n;
    ++count;
  }
  EXPECT_EQ(last, shared.set.commandList.tail);
  // Clears may remove any number of nodes, so only an upper bound holds.
  EXPECT_LE(count, size_t{2 * kThreads * kPerThread});
}

}  // namespace

}  // namespace command_list_test
