// The line display's command list and replay on their own, and a display
// record on the device-service backend against the scripted client: connect
// steps failing in turn, the documents its sends carry, results, the
// disconnect's rules and connection events.
//
// Addresses (io_test::address): 1050-1069; the fake never opens a socket, the
// address only names the host.

#include "device/display_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "../io/io_test_support.h"
#include "device/client.h"
#include "device/service_notifiers.h"
#include "device/test_hooks.h"
#include "engine/builder_ops.h"
#include "foundation/lock_guard.h"
#include "service_fake/fake_display.h"
#include "service_fake/fake_service.h"

namespace display_module_test {

using namespace tilo2::core;
namespace fake = tilo2::fake;

namespace {

// Bounds every wait on a callback in this file, so a result that never arrives fails the wait
// after ten seconds instead of hanging the run.
constexpr auto kDeadline = std::chrono::seconds(10);

// ---- Command list and replay on their own ------------------------------------------

struct ListOwner {
  // Owns a list built through the add functions, so a test that stops early on an ASSERT still
  // frees every node it appended.
  TdcCommand_t* head = nullptr;
  // Clearing through the module itself, rather than freeing nodes here, keeps the test free of any
  // knowledge of how nodes and their value blocks are allocated.
  ~ListOwner() { TdcClearLineDisplayCommands(&head); }
  // Walks the next links and counts nodes, which is how the tests see whether an add appended
  // exactly one node or none at all.
  int Length() const {
    int n = 0;
    for (const TdcCommand_t* node = head; node != nullptr; node = node->next) ++n;
    return n;
  }
};

// Each pair of cases straddles one bound: window 4 is taken and 5 refused, cursor 20,2 is taken
// while 21,1 and 1,3 are refused, move -2 is taken and 4 refused, blink 12700 is taken and 12701
// refused. Text language 6 is accepted while 7 is refused, and -1 is accepted as an unplaced x or
// y.
TEST(LineDisplayCommands, AddsRefuseValuesOutsideTheirRangesAndAppendNothing) {
  // Two raw bytes shared by the byte-command cases; the lambdas capture it by reference, so it is
  // declared before the table that uses it.
  const uint8_t bytes[] = {0x1B, 0x40};
  struct Case {
    const char* what;
    std::function<int(TdcCommand_t**)> add;
    int expected;
  };
  // A return of 0 means the append took the values; any other value here is 1, the refusal used
  // for every bad value and every null list below.
  const Case cases[] = {
      {"window 0", [](auto l) { return AddDisplayDestroyWindow(l, 0); }, 1},
      {"window 4", [](auto l) { return AddDisplaySetCurrentWindow(l, 4); }, 0},
      {"window 5", [](auto l) { return AddDisplaySetCurrentWindow(l, 5); }, 1},
      {"cursor 20,2", [](auto l) { return AddDisplaySetCursorPosition(l, 20, 2); }, 0},
      {"cursor 21,1", [](auto l) { return AddDisplaySetCursorPosition(l, 21, 1); }, 1},
      {"cursor 1,3", [](auto l) { return AddDisplaySetCursorPosition(l, 1, 3); }, 1},
      {"move -2", [](auto l) { return AddDisplayMoveCursorPosition(l, -2); }, 0},
      {"move 4", [](auto l) { return AddDisplayMoveCursorPosition(l, 4); }, 1},
      {"cursor type 2", [](auto l) { return AddDisplaySetCursorType(l, 2); }, 1},
      {"text unplaced", [](auto l) { return AddDisplayText(l, "a", -1, -1, -2); }, 0},
      {"text half placed", [](auto l) { return AddDisplayText(l, "a", -1, 1, 0); }, 0},
      {"text y 3", [](auto l) { return AddDisplayReverseText(l, "a", 1, 3, 0); }, 1},
      {"text x 0", [](auto l) { return AddDisplayReverseText(l, "a", 0, 1, 0); }, 1},
      {"text lang 6", [](auto l) { return AddDisplayText(l, "a", 1, 1, 6); }, 0},
      {"text lang 7", [](auto l) { return AddDisplayText(l, "a", 1, 1, 7); }, 1},
      {"text null", [](auto l) { return AddDisplayText(l, nullptr, 1, 1, 0); }, 1},
      {"blink 12700", [](auto l) { return AddDisplaySetBlink(l, 12700); }, 0},
      {"blink 12701", [](auto l) { return AddDisplaySetBlink(l, 12701); }, 1},
      {"blink -1", [](auto l) { return AddDisplaySetBlink(l, -1); }, 1},
      {"brightness 4", [](auto l) { return AddDisplaySetBrightness(l, 4); }, 1},
      {"bytes", [&](auto l) { return AddDisplayCommand(l, bytes, 2); }, 0},
      {"bytes null", [](auto l) { return AddDisplayCommand(l, nullptr, 2); }, 1},
      {"bytes empty", [&](auto l) { return AddDisplayCommand(l, bytes, 0); }, 1},
      {"unknown kind", [](auto l) { return TdcAddLineDisplayCommand(l, 15); }, 0},
      // A kind's values come only through its own append.
      {"text without values", [](auto l) { return TdcAddLineDisplayCommand(l, 8); }, 1},
      {"window without values", [](auto l) { return TdcAddLineDisplayCommand(l, 1); }, 1},
      {"bytes without values", [](auto l) { return TdcAddLineDisplayCommand(l, 14); }, 1},
  };
  // A fresh ListOwner per case keeps one case's node from being counted in the next case's length
  // check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ListOwner list;
    EXPECT_EQ(c.add(&list.head), c.expected);
    // A refusal must append nothing: the list is one node long only when the add returned 0, and
    // empty otherwise.
    EXPECT_EQ(list.Length(), c.expected == 0 ? 1 : 0);
  }
  // Each add form and the clear refuse a null list pointer with 1 instead of touching memory.
  EXPECT_EQ(TdcAddLineDisplayCommand(nullptr, 0), 1);
  EXPECT_EQ(AddDisplayText(nullptr, "a", 1, 1, 0), 1);
  EXPECT_EQ(AddDisplayMarqueeText(nullptr, "m", 0, 1, 100, 0, 0), 1);
  EXPECT_EQ(AddDisplayCommand(nullptr, bytes, 2), 1);
  EXPECT_EQ(AddDisplaySetBlink(nullptr, 500), 1);
  EXPECT_EQ(TdcClearLineDisplayCommands(nullptr), 1);
}

// A value of the wrong type for its kind does not compile.
static_assert(!std::is_invocable_v<decltype(&AddDisplayText), TdcCommand_t**, int32_t, int32_t,
                                   int32_t, int32_t>);
static_assert(!std::is_invocable_v<decltype(&AddDisplaySetBlink), TdcCommand_t**, const char*>);
static_assert(
    !std::is_invocable_v<decltype(&AddDisplayCommand), TdcCommand_t**, const char*, int32_t>);
// The generic add takes a kind and nothing else, which is why kinds that carry values are refused
// there and must come through their own append.
static_assert(!std::is_invocable_v<decltype(&TdcAddLineDisplayCommand), TdcCommand_t**, int32_t,
                                   const char*>);

// These two appends take the record rather than a bare list and put their nodes on
// record.commands; the record here is never registered or connected.
TEST(LineDisplayCommands, CreateWindowAndMarqueeChecksAndTheStoredRepeatWait) {
  // Value-initialised, so commands starts as an empty list and only the accepted calls below add
  // to it.
  TdcLineDisplay_t record{};
  struct Window {
    int32_t v[6];
    int expected;
  };
  // The trailing sums show the rule: x plus width may reach 21 but not 22, and y plus height may
  // reach 3 but not 4. Window 5, a last value of 3, a zero x and a zero width are each refused;
  // -2, 0 and 2 are accepted as last values.
  const Window windows[] = {
      {{1, 15, 1, 7, 1, -2}, 1},  // x + width = 22
      {{1, 14, 2, 7, 1, -2}, 0},  // x + width = 21
      {{1, 1, 2, 1, 2, 0}, 1},    // y + height = 4
      {{4, 1, 1, 20, 2, 2}, 0},  {{5, 1, 1, 1, 1, 0}, 1}, {{1, 1, 1, 1, 1, 3}, 1},
      {{1, 0, 1, 1, 1, 0}, 1},   {{1, 1, 1, 0, 1, 0}, 1},
  };
  // Counts accepted calls so the walk below can prove that no refused call left a node behind.
  int appended = 0;
  for (const auto& w : windows) {
    SCOPED_TRACE(testing::Message() << w.v[0] << "," << w.v[1] << "," << w.v[2] << "," << w.v[3]
                                    << "," << w.v[4] << "," << w.v[5]);
    EXPECT_EQ(TdcAddCreateWindow(&record, w.v[0], w.v[1], w.v[2], w.v[3], w.v[4], w.v[5]),
              w.expected);
    if (w.expected == 0) ++appended;
  }
  // A null record is refused with 1.
  EXPECT_EQ(TdcAddCreateWindow(nullptr, 1, 1, 1, 1, 1, 0), 1);

  struct Marquee {
    const char* text;
    int32_t format, unitWait, repeatWait, repeatCount, lang;
    int expected;
  };
  // Only the first two cases are accepted. The rest are refused: unit wait 2001 or 0, repeat wait
  // 0, repeat count 128, format 2, language 6 (which plain text accepts) and a null text.
  const Marquee marquees[] = {
      {"m", -2, 1, 50, 0, -2, 0}, {"m", 1, 2000, 2000, 127, 1, 0}, {"m", 0, 2001, 100, 0, 0, 1},
      {"m", 0, 0, 100, 0, 0, 1},  {"m", 0, 1, 0, 0, 0, 1},         {"m", 0, 1, 100, 128, 0, 1},
      {"m", 2, 1, 100, 0, 0, 1},  {"m", 0, 1, 100, 0, 6, 1},       {nullptr, 0, 1, 100, 0, 0, 1},
  };
  for (const auto& m : marquees) {
    SCOPED_TRACE(testing::Message() << m.format << "," << m.unitWait << "," << m.repeatWait << ","
                                    << m.repeatCount << "," << m.lang);
    EXPECT_EQ(TdcAddMarqueeText(&record, m.text, m.format, m.unitWait, m.repeatWait, m.repeatCount,
                                m.lang),
              m.expected);
    if (m.expected == 0) ++appended;
  }

  // Nodes are in append order: the two accepted windows come first, then the two accepted
  // marquees.
  std::vector<const TdcCommand_t*> nodes;
  for (const TdcCommand_t* node = record.commands; node != nullptr; node = node->next) {
    nodes.push_back(node);
  }
  ASSERT_EQ(static_cast<int>(nodes.size()), appended);
  const auto* window = static_cast<const int32_t*>(nodes[0]->args);
  EXPECT_EQ(nodes[0]->kind, TDC_DSP_CREATE_WINDOW);
  // The window block holds the six values as passed, the -2 default included: defaults are left
  // for replay to map, not mapped at append time.
  EXPECT_EQ(std::vector<int32_t>(window, window + 6), (std::vector<int32_t>{1, 14, 2, 7, 1, -2}));
  // nodes[2] is the marquee added with a repeat wait of 50, so the stored block shows what the
  // append made of a wait below the lowest it keeps.
  const auto* slow = static_cast<const MarqueeArgs*>(nodes[2]->args);
  ASSERT_EQ(nodes[2]->kind, TDC_DSP_MARQUEE_TEXT);
  EXPECT_STREQ(slow->text, "m");
  EXPECT_EQ(slow->repeatWait, 100);  // 50 raised
  const auto* fast = static_cast<const MarqueeArgs*>(nodes[3]->args);
  // A wait of 2000 is already in range and is stored unchanged.
  EXPECT_EQ(fast->repeatWait, 2000);
  // Clearing returns 0 and leaves the record's head null, so the record can take a new list.
  EXPECT_EQ(TdcClearLineDisplayCommands(&record.commands), 0);
  EXPECT_EQ(record.commands, nullptr);
}

// Counts the allocations still allowed: FailingAlloc refuses the call that finds it at 0 and lets
// every other call through. With the value 1, the first allocation succeeds and leaves 0, the
// second is refused and leaves -1.
std::atomic<int> gAllocationsLeft{-1};
void* FailingAlloc(size_t size) {
  // fetch_sub returns the count before the decrement, so only the call that meets exactly 0 fails;
  // later calls drive it further below zero and succeed.
  if (gAllocationsLeft.fetch_sub(1) == 0) return nullptr;
  return std::malloc(size);
}

// Every allocation of an append failing in turn: 10 and the list as it was.
// The sanitizer build shows any part left behind.
TEST(LineDisplayCommands, AnAllocationFailureAppendsNothingAndLeaksNothing) {
  // The list starts with one node so each round can check that a failed append left it exactly as
  // it was.
  ListOwner list;
  ASSERT_EQ(TdcAddLineDisplayCommand(&list.head, 0), 0);
  const uint8_t bytes[] = {1, 2, 3};
  // Four append forms whose nodes carry values, so each may need more than one allocation.
  const std::function<int()> adds[] = {
      [&] { return AddDisplayText(&list.head, "text", 1, 1, 0); },
      [&] { return AddDisplayMarqueeText(&list.head, "m", 0, 1, 100, 1, 0); },
      [&] { return AddDisplayCommand(&list.head, bytes, 3); },
      [&] { return AddDisplayCreateWindow(&list.head, 1, 1, 1, 1, 1, 0); },
  };
  for (const auto& add : adds) {
    // Fails the first, second and third allocation of the append in turn; if the append needs
    // fewer allocations than that, none fails and the counter stays at zero or above.
    for (int failing = 0; failing < 3; ++failing) {
      gAllocationsLeft = failing;
      // The failing allocator is installed only around the one call, so the test's own list
      // handling allocates normally.
      SetLineDisplayAllocator(&FailingAlloc);
      const int result = add();
      SetLineDisplayAllocator(nullptr);
      // Below zero only when the append reached the allocation it was told to fail.
      const bool allocationFailed = gAllocationsLeft < 0;
      // The memory error must come exactly when an allocation was refused, and success exactly
      // when none was.
      EXPECT_EQ(result, allocationFailed ? TDC_ERR_MEMORY : TDC_SUCCESS) << failing;
      // A successful append added a second node; the list is rebuilt to one node so the next round
      // starts from the same state.
      if (!allocationFailed) {
        ASSERT_EQ(TdcClearLineDisplayCommands(&list.head), 0);
        ASSERT_EQ(TdcAddLineDisplayCommand(&list.head, 0), 0);
      }
      // One node in either case: a failed append must unlink and free whatever it had already
      // built.
      EXPECT_EQ(list.Length(), 1);
    }
  }
}

// Slots that record what reached them, in either backend's typing.
struct SlotLog {
  // One string per slot call, in call order; textAnswer is what the text slot returns, so a test
  // can make that slot refuse or fail.
  std::vector<std::string> calls;
  int textAnswer = 0;
};
// The recording slots are plain function pointers with no user argument, so they reach their log
// through this global; each replay test sets it first and nulls it at the end.
SlotLog* gLog = nullptr;

// Appends each value after a space, so Join("move", {0}) gives "move 0".
std::string Join(std::string out, std::initializer_list<int32_t> values) {
  for (int32_t v : values) out.append(1, ' ').append(std::to_string(v));
  return out;
}

// One node as text: its kind and every value of its block.
std::string Describe(const TdcCommand_t* node) {
  // Starts with the kind's number and a colon; the switch below then adds the values in the layout
  // the matching add stored.
  std::string out = std::to_string(node->kind) + ":";
  const auto ints = [&](int n) {
    const auto* values = static_cast<const int32_t*>(node->args);
    for (int i = 0; i < n; ++i) {
      // Two appends: g++ 12 at -O3 misreads " " + string.
      out += ' ';
      out += std::to_string(values[i]);
    }
  };
  // Each case must read args as the block type its own add stored; reading another kind's layout
  // would describe garbage.
  switch (node->kind) {
    case TDC_DSP_CREATE_WINDOW:
      ints(6);
      break;
    case TDC_DSP_SET_CURSOR_POSITION:
      ints(2);
      break;
    case TDC_DSP_DESTROY_WINDOW:
    case TDC_DSP_SET_CURRENT_WINDOW:
    case TDC_DSP_MOVE_CURSOR_POSITION:
    case TDC_DSP_SET_CURSOR_TYPE:
    case TDC_DSP_SET_BLINK:
    case TDC_DSP_SET_BRIGHTNESS:
      ints(1);
      break;
    case TDC_DSP_TEXT:
    case TDC_DSP_REVERSE_TEXT: {
      const auto* t = static_cast<const DisplayTextArgs*>(node->args);
      // Text nodes print their text then x, y and language, which is how the taken job later shows
      // as "8: later 1 1 0".
      out += Join(std::string(" ") + t->text, {t->x, t->y, t->lang});
      break;
    }
    case TDC_DSP_MARQUEE_TEXT: {
      const auto* m = static_cast<const MarqueeArgs*>(node->args);
      out += Join(std::string(" ") + m->text,
                  {m->format, m->unitWait, m->repeatWait, m->repeatCount, m->lang});
      break;
    }
    case TDC_DSP_COMMAND: {
      const auto* d = static_cast<const DisplayDataArgs*>(node->args);
      // The byte block is printed by its stored length, since the bytes carry no terminator.
      out += " " +
             std::string(reinterpret_cast<const char*>(d->bytes), static_cast<size_t>(d->length));
      break;
    }
    // Kinds without values and unknown kinds land here; a block on such a node shows up as " (a
    // block)", so the comparison would catch one.
    default:
      if (node->args != nullptr) out += " (a block)";
      break;
  }
  return out;
}

// Describes the list in order, which lets whole lists and jobs be compared as vectors of strings.
std::vector<std::string> DescribeAll(const TdcCommand_t* head) {
  std::vector<std::string> out;
  for (const TdcCommand_t* node = head; node != nullptr; node = node->next) {
    out.push_back(Describe(node));
  }
  return out;
}

// A list with a node of every kind, and one of a kind the list does not know.
void AddEveryKind(TdcCommand_t** list) {
  // This array is gone when the helper returns, yet the node is described later, so the test
  // relies on the append keeping its own copy of the bytes.
  const uint8_t bytes[] = {'r', 'a', 'w'};
  // Kinds 0, 4 and 13 go through the generic add because they carry no values; kind 99 at the end
  // is one the list does not know.
  ASSERT_EQ(TdcAddLineDisplayCommand(list, 0), 0);
  ASSERT_EQ(AddDisplayCreateWindow(list, 2, 3, 1, 10, 2, 1), 0);
  ASSERT_EQ(AddDisplayDestroyWindow(list, 3), 0);
  ASSERT_EQ(AddDisplaySetCurrentWindow(list, 4), 0);
  ASSERT_EQ(TdcAddLineDisplayCommand(list, 4), 0);
  ASSERT_EQ(AddDisplaySetCursorPosition(list, 7, 2), 0);
  ASSERT_EQ(AddDisplayMoveCursorPosition(list, 3), 0);
  ASSERT_EQ(AddDisplaySetCursorType(list, 1), 0);
  ASSERT_EQ(AddDisplayText(list, "text", 2, 1, 6), 0);
  ASSERT_EQ(AddDisplayReverseText(list, "reverse", -1, -1, -2), 0);
  ASSERT_EQ(AddDisplayMarqueeText(list, "walk", 1, 20, 300, 4, 1), 0);
  ASSERT_EQ(AddDisplaySetBlink(list, 500), 0);
  ASSERT_EQ(AddDisplaySetBrightness(list, 2), 0);
  // The ASSERTs here only return from this helper, so its callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  ASSERT_EQ(TdcAddLineDisplayCommand(list, 13), 0);
  ASSERT_EQ(AddDisplayCommand(list, bytes, 3), 0);
  ASSERT_EQ(TdcAddLineDisplayCommand(list, 99), 0);
}

// A job is a copy of its own of every node and value: clearing the list (or
// adding to it) afterwards leaves it whole.
TEST(LineDisplayCommands, ATakenJobCopiesEveryKindAndOutlivesAClear) {
  ListOwner list;
  ASSERT_NO_FATAL_FAILURE(AddEveryKind(&list.head));
  // Snapshot taken before the take, so the job can be compared with what the list held then.
  const std::vector<std::string> before = DescribeAll(list.head);
  // Sixteen nodes, one per add in AddEveryKind.
  ASSERT_EQ(before.size(), 16u);

  LineDisplayJob job;
  // The take copies the list into the job; the clear and the new add below then change the list
  // only.
  ASSERT_EQ(TakeLineDisplayCommands(&list.head, &job), TDC_SUCCESS);
  ASSERT_EQ(TdcClearLineDisplayCommands(&list.head), 0);
  ASSERT_EQ(AddDisplayText(&list.head, "later", 1, 1, 0), 0);
  // The job still describes the old sixteen nodes, so it shares no node, text or byte block with
  // the list.
  EXPECT_EQ(DescribeAll(*job.Commands()), before);

  // Taken again, the job is the list now; moved, the new owner has it.
  ASSERT_EQ(TakeLineDisplayCommands(&list.head, &job), TDC_SUCCESS);
  LineDisplayJob moved = std::move(job);
  // A moved-from job is left empty, so only one owner ever frees the nodes.
  EXPECT_TRUE(job.Empty());
  EXPECT_EQ(DescribeAll(*moved.Commands()), (std::vector<std::string>{"8: later 1 1 0"}));

  ListOwner empty;
  // Taking an empty list gives an empty job and drops what the job held before.
  ASSERT_EQ(TakeLineDisplayCommands(&empty.head, &moved), TDC_SUCCESS);
  EXPECT_TRUE(moved.Empty());
  // A null list or a null job is refused with TDC_ERR_PARAM.
  EXPECT_EQ(TakeLineDisplayCommands(nullptr, &moved), TDC_ERR_PARAM);
  EXPECT_EQ(TakeLineDisplayCommands(&list.head, nullptr), TDC_ERR_PARAM);
}

// Every allocation of a take failing in turn: 10, an empty job and the list
// as it was. The sanitizer build shows any part left behind.
TEST(LineDisplayCommands, AnAllocationFailureWhileTakingGivesAnEmptyJob) {
  ListOwner list;
  ASSERT_NO_FATAL_FAILURE(AddEveryKind(&list.head));
  const std::vector<std::string> before = DescribeAll(list.head);
  // Raises the failing allocation one by one until a take needs fewer allocations than that and
  // completes; the cap of 100 keeps a take that never completes from looping for ever.
  bool succeeded = false;
  for (int failing = 0; !succeeded && failing < 100; ++failing) {
    SCOPED_TRACE(failing);
    LineDisplayJob job;
    ListOwner earlier;  // a job's former content goes even when the take fails
    ASSERT_EQ(TdcAddLineDisplayCommand(&earlier.head, 0), 0);
    // The job holds a former list, so the round also checks that a failed take drops it rather
    // than leaving it in place.
    ASSERT_EQ(TakeLineDisplayCommands(&earlier.head, &job), 0);
    gAllocationsLeft = failing;
    SetLineDisplayAllocator(&FailingAlloc);
    const int result = TakeLineDisplayCommands(&list.head, &job);
    SetLineDisplayAllocator(nullptr);
    // Zero or above means the take finished before reaching the allocation it was told to fail.
    succeeded = gAllocationsLeft >= 0;
    if (succeeded) {
      EXPECT_EQ(result, TDC_SUCCESS);
      EXPECT_EQ(DescribeAll(*job.Commands()), before);
    } else {
      EXPECT_EQ(result, TDC_ERR_MEMORY);
      // A failed take leaves neither the former content nor a part-built copy in the job.
      EXPECT_TRUE(job.Empty());
    }
    // Taking never changes the source list, whether it failed or not.
    EXPECT_EQ(DescribeAll(list.head), before);
  }
  // A round that completed shows every allocation before it was failed once.
  EXPECT_TRUE(succeeded);
}

// Builds a prefix such as "text " followed by the text, as the start of a log entry.
std::string Named(const char* name, const char* text) { return std::string(name).append(text); }

// The builder pointer is ignored; each recorder logs its slot name and values, and most return 0
// so replay carries on.
template <typename B>
int RecInit(B*) {
  gLog->calls.push_back("init");
  return 0;
}
template <typename B>
int RecWindow(B*, int32_t n, int32_t x, int32_t y, int32_t w, int32_t h, int32_t s) {
  gLog->calls.push_back(Join("window", {n, x, y, w, h, s}));
  return 0;
}
template <typename B>
int RecCursorType(B*, int32_t t) {
  gLog->calls.push_back(Join("cursor", {t}));
  return 0;
}
template <typename B>
int RecMove(B*, int32_t t) {
  gLog->calls.push_back(Join("move", {t}));
  return 0;
}
template <typename B>
int RecText(B*, const char* text, int32_t x, int32_t y, int32_t lang) {
  gLog->calls.push_back(Join(Named("text ", text), {x, y, lang}));
  // Returns the answer the test chose, so a replay can meet a refusing or failing text slot.
  return gLog->textAnswer;
}
template <typename B>
int RecMarquee(B*, const char* text, int32_t f, int32_t u, int32_t r, int32_t c, int32_t lang) {
  gLog->calls.push_back(Join(Named("marquee ", text), {f, u, r, c, lang}));
  return 0;
}
template <typename B>
int RecBrightness(B*, int32_t level) {
  gLog->calls.push_back(Join("brightness", {level}));
  return 0;
}

// Recording slots in one backend's half of the table.
template <typename Ops>
Ops RecordingSlots() {
  using B = typename Ops::Builder;
  // Value-initialised, so every slot not set below, such as blink or raw bytes, stays null and
  // replay has no slot for that kind.
  Ops ops{};
  ops.initialize = &RecInit<B>;
  ops.createWindow = &RecWindow<B>;
  ops.moveCursorPosition = &RecMove<B>;
  ops.setCursorType = &RecCursorType<B>;
  ops.text = &RecText<B>;
  ops.marqueeText = &RecMarquee<B>;
  ops.setBrightness = &RecBrightness<B>;
  return ops;
}

// The table has a direct half and a service half; only the half matching B gets recording slots
// and the other stays empty.
template <typename B>
TdcLineDisplayOps_t RecordingOps() {
  if constexpr (std::is_same_v<B, DisplayBuilder_t>) {
    return {RecordingSlots<LineDisplayDirectOps>(), {}};
  } else {
    return {{}, RecordingSlots<LineDisplayServiceOps>()};
  }
}

// Defaults and the language only the print engine knows, per backend.
TEST(LineDisplayCommands, ReplayMapsEveryDefaultIntoTheBackendsNumbering) {
  ListOwner list;
  ASSERT_EQ(TdcAddLineDisplayCommand(&list.head, 0), 0);
  ASSERT_EQ(AddDisplayCreateWindow(&list.head, 1, 1, 1, 20, 2, -2), 0);
  ASSERT_EQ(AddDisplayMoveCursorPosition(&list.head, -2), 0);
  ASSERT_EQ(AddDisplaySetCursorType(&list.head, -2), 0);
  ASSERT_EQ(AddDisplayText(&list.head, "six", 1, 1, 6), 0);
  ASSERT_EQ(AddDisplayText(&list.head, "dflt", -1, -1, -2), 0);
  ASSERT_EQ(AddDisplayMarqueeText(&list.head, "m", -2, 5, 100, 3, -2), 0);
  ASSERT_EQ(AddDisplaySetBrightness(&list.head, -2), 0);
  ASSERT_EQ(AddDisplaySetBrightness(&list.head, 1), 0);
  // The engine's value of language 6 is 6, the service's 0; brightness -2 is 3 on both.
  const std::vector<std::string> common = {"init",
                                           "window 1 1 1 20 2 0",
                                           "move 0",
                                           "cursor 0",
                                           "",
                                           "text dflt -1 -1 0",
                                           "marquee m 0 5 100 3 0",
                                           "brightness 3",
                                           "brightness 1"};
  // One case per backend; six is the only entry that differs, since the language mapping depends
  // on the backend.
  struct Case {
    int32_t mode;
    TdcLineDisplayOps_t ops;
    const char* six;
  };
  const Case cases[] = {{TDC_MODE_DIRECT, RecordingOps<DisplayBuilder_t>(), "text six 1 1 6"},
                        {TDC_MODE_SERVICE, RecordingOps<TdevDisplayHandle_t>(), "text six 1 1 0"}};
  int builder = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SlotLog log;
    gLog = &log;
    // Replay takes the mode that picks the table half, the builder, and the list with its table.
    EXPECT_EQ(TdcReplayLineDisplayCommands(c.mode, &builder, {&list.head, &c.ops}), 0);
    std::vector<std::string> expected = common;
    // Index 4 is the text with language 6, whose mapped value differs by backend.
    expected[4] = c.six;
    EXPECT_EQ(log.calls, expected);
  }
  // Cleared so no later test can write through a pointer to this scope's dead log.
  gLog = nullptr;
}

TEST(LineDisplayCommands, ReplaySkipsWhatASlotRefusesAndStopsAtTheFirstFailure) {
  ListOwner list;
  const TdcLineDisplayOps_t ops = RecordingOps<TdevDisplayHandle_t>();
  int builder = 0;
  SlotLog log;
  gLog = &log;
  // A null builder is refused with 1 before any slot runs.
  EXPECT_EQ(TdcReplayLineDisplayCommands(TDC_MODE_SERVICE, nullptr, {&list.head, &ops}), 1);
  // An empty list, a null list and a null table each give 5, and nothing is logged.
  EXPECT_EQ(TdcReplayLineDisplayCommands(TDC_MODE_SERVICE, &builder, {&list.head, &ops}), 5);
  EXPECT_EQ(TdcReplayLineDisplayCommands(TDC_MODE_SERVICE, &builder, {nullptr, &ops}), 5);
  ASSERT_EQ(AddDisplayText(&list.head, "a", 1, 1, 0), 0);
  ASSERT_EQ(TdcAddLineDisplayCommand(&list.head, 13), 0);  // no slot: skipped
  ASSERT_EQ(TdcAddLineDisplayCommand(&list.head, 15), 0);  // unknown kind: skipped
  ASSERT_EQ(TdcAddLineDisplayCommand(&list.head, 0), 0);
  EXPECT_EQ(TdcReplayLineDisplayCommands(TDC_MODE_SERVICE, &builder, {&list.head, nullptr}), 5);

  // A slot answer of 1 counts as a refusal: that node is skipped, replay goes on to the init at
  // the end and returns 0.
  log.textAnswer = 1;
  EXPECT_EQ(TdcReplayLineDisplayCommands(TDC_MODE_SERVICE, &builder, {&list.head, &ops}), 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"text a 1 1 0", "init"}));

  log.calls.clear();
  // Any other non-zero answer, here 29, stops replay at once and is returned as is, so the init
  // after it is never called.
  log.textAnswer = 29;
  EXPECT_EQ(TdcReplayLineDisplayCommands(TDC_MODE_SERVICE, &builder, {&list.head, &ops}), 29);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"text a 1 1 0"}));

  // Without a backend nothing reaches a slot.
  log.calls.clear();
  // In the closed mode neither half is used, so replay returns 0 without calling a slot.
  EXPECT_EQ(TdcReplayLineDisplayCommands(TDC_MODE_CLOSED, &builder, {&list.head, &ops}), 0);
  EXPECT_TRUE(log.calls.empty());
  gLog = nullptr;
}

TEST(LineDisplayCommands, OperationTablesFillEverySlot) {
  TdcLineDisplayOps_t direct{};
  TdcLineDisplayOps_t service{};
  // Each init fills one table, and both accept a null table without failing.
  TdcInitLineDisplayDirectOps(&direct);
  TdcInitLineDisplayServiceOps(&service);
  TdcInitLineDisplayDirectOps(nullptr);
  TdcInitLineDisplayServiceOps(nullptr);
  // Each fills every slot of its own backend and none of the other's.
  auto filledKinds = [](const auto& half) {
    std::vector<int> kinds;
    ForEachLineDisplaySlot(half, [&](auto kind, auto slot) {
      if (slot != nullptr) kinds.push_back(kind);
    });
    return kinds;
  };
  // Every kind number from 0 up, in order; a filled half must match it exactly, with no kind
  // missing.
  std::vector<int> all(kLineDisplayCommandKinds);
  for (int k = 0; k < kLineDisplayCommandKinds; ++k) all[k] = k;
  EXPECT_EQ(filledKinds(direct.direct), all);
  EXPECT_TRUE(filledKinds(direct.service).empty());
  EXPECT_EQ(filledKinds(service.service), all);
  EXPECT_TRUE(filledKinds(service.direct).empty());
  // The direct half points at the engine's builder functions, with a module wrapper for raw bytes;
  // the service half points at the client table's functions.
  EXPECT_TRUE(direct.direct.text == &TiloDisplayAddText);
  EXPECT_TRUE(direct.direct.command == &TdcLineDisplayDirectAddCommand);
  EXPECT_TRUE(service.service.text == Client().DisplayAddText);
  EXPECT_TRUE(service.service.command == Client().AddCommand);
  const uint8_t bytes[] = {1};
  // The direct byte wrapper refuses a null builder with 1.
  EXPECT_EQ(TdcLineDisplayDirectAddCommand(nullptr, bytes, 1), 1);
}

// ---- Device-service backend -----------------------------------------------------------

// What the record's callbacks reported, with the thread each ran on.
class Recorder {
 public:
  // The code and thread are recorded under the lock, the waiters woken, and only then the hook
  // run, so a hook that blocks does not hold mutex_ against Codes() or WaitCodes().
  static void OnReceive(void*, int32_t code, void* user) {
    auto* self = static_cast<Recorder*>(user);
    {
      std::lock_guard lock(self->mutex_);
      self->codes_.push_back(code);
      self->threads_.push_back(std::this_thread::get_id());
    }
    self->changed_.notify_all();
    self->hook_.Call();
  }
  // No wakeup here: the tests read events only after calls whose events they expect to be in
  // already.
  static void OnConnection(void*, int32_t event, void* user) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard lock(self->mutex_);
    self->events_.push_back(event);
  }
  // Replacing the hook waits for the old one's calls under way.
  void SetHook(std::function<void()> hook) { hook_.Set(std::move(hook)); }
  // True once at least count codes arrived, false if kDeadline passes first.
  bool WaitCodes(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return codes_.size() >= count; });
  }
  std::vector<int32_t> Codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::vector<int32_t> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> codes_;
  std::vector<std::thread::id> threads_;
  std::vector<int32_t> events_;
  io_test::HookSlot<> hook_;
};

class LineDisplayService : public ::testing::Test {
 protected:
  // Clears the fake's recorded calls, queued results and display state so each test starts from
  // nothing.
  void SetUp() override {
    fake::Reset();
    fake::ResetDisplay();
  }
  void TearDown() override {
    for (auto* record : records_) {
      // Only records still holding a link are disconnected, since disconnecting a closed record is
      // refused.
      if (LinkKey(record->link) != nullptr) TdcDisconnectLineDisplay(nullptr, record);
      TdcClearLineDisplayCommands(&record->commands);
      TdcUnregisterLineDisplay(nullptr, record);
      EXPECT_EQ(TdcDestroyLineDisplay(record), 0);
    }
    // Lets callbacks still under way in the fake finish before its state is reset for the next
    // test.
    fake::WaitIdle();
    fake::Reset();
    fake::ResetDisplay();
  }

  // As the runtime object makes it: series and callbacks set.
  TdcLineDisplay_t* NewRecord(int32_t series = 0) {
    auto* record = new TdcLineDisplay_t();
    record->series = series;
    BindSink(record->events.receive, &Recorder::OnReceive, &recorder_);
    BindSink(record->events.connection, &Recorder::OnConnection, &recorder_);
    // Registration must succeed; the record is then kept for TearDown to disconnect, unregister
    // and destroy.
    EXPECT_EQ(TdcRegisterLineDisplay(nullptr, record), 0);
    records_.push_back(record);
    return record;
  }

  // Claims the address and appends the device id in brackets, such as "TCP:" plus the address plus
  // "[display_1]"; the id is the text that reaches the device open.
  static std::string Target(int n, const char* id = "display_1") {
    io_test::claimAddress(n);
    return "TCP:" + io_test::address(n) + "[" + id + "]";
  }

  Recorder recorder_;
  std::vector<TdcLineDisplay_t*> records_;
};

// Keeps only each element's function name, for comparing a job's document in order.
std::vector<std::string> Names(const std::vector<fake::Call>& document) {
  std::vector<std::string> names;
  for (const auto& element : document) names.push_back(element.name);
  return names;
}

TEST_F(LineDisplayService, SendsEachCommandMappedAndEmptiesTheDocumentAfterEverySend) {
  TdcLineDisplay_t* record = NewRecord();
  // A timeout of -2 is taken, as the default.
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1050).c_str(), -2), 0);
  EXPECT_EQ(record->mode, TDC_MODE_SERVICE);
  EXPECT_EQ(record->portType, TDC_PORT_TCP);
  ASSERT_NE(LinkKey(record->link), nullptr);
  EXPECT_TRUE(std::holds_alternative<DisplayServiceLink>(record->link));
  // The record keeps the fake connection that its device handle belongs to, which host events and
  // status later go through.
  EXPECT_EQ(record->connection, fake::ConnectionOfHandle(LinkKey(record->link)));
  ASSERT_NE(record->ops, nullptr);
  EXPECT_TRUE(fake::IsDisplayReceiveInstalled(LinkKey(record->link)));
  const auto opens = fake::Calls("TdevOpenDeviceSync");
  ASSERT_EQ(opens.size(), 1u);
  // The device is opened as a display, by the id from the target's brackets.
  EXPECT_EQ(opens[0].ints, (std::vector<int64_t>{kDeviceDisplay}));
  EXPECT_EQ(opens[0].texts, (std::vector<std::string>{"display_1"}));

  const uint8_t raw[] = {0x1F, 0x43, 0x01};
  ASSERT_EQ(TdcAddLineDisplayCommand(&record->commands, 0), 0);
  // Language 6 reaches the service as 0, as the replay test showed.
  ASSERT_EQ(AddDisplayText(&record->commands, "six", 1, 1, 6), 0);
  // Language 2 is the print engine's only: the service's slot refuses it and the node is skipped.
  ASSERT_EQ(AddDisplayReverseText(&record->commands, "two", 1, 2, 2), 0);
  ASSERT_EQ(AddDisplaySetBrightness(&record->commands, -2), 0);
  ASSERT_EQ(AddDisplayCommand(&record->commands, raw, 3), 0);

  ASSERT_EQ(TdcSendLineDisplayData(nullptr, record), 0);
  // Two sends of the same list give two jobs with the same document, so nothing from the first
  // send is left over into the second.
  ASSERT_EQ(TdcSendLineDisplayData(nullptr, record), 0);
  const auto jobs = fake::DisplayJobs();
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) {
    EXPECT_EQ(job.handle, LinkKey(record->link));
    ASSERT_EQ(Names(job.document),
              (std::vector<std::string>{"TdevDisplayAddInitialize", "TdevDisplayAddText",
                                        "TdevDisplayAddSetBrightness", "TdevAddCommand"}));
    // The reverse text is missing from the names above; the text carries x, y and the mapped
    // language.
    EXPECT_EQ(job.document[1].ints, (std::vector<int64_t>{1, 1, 0}));
    EXPECT_EQ(job.document[1].texts, (std::vector<std::string>{"six"}));
    // Brightness -2 reaches the service as 3.
    EXPECT_EQ(job.document[2].ints, (std::vector<int64_t>{3}));
    EXPECT_EQ(job.document[3].bytes, (std::vector<uint8_t>{0x1F, 0x43, 0x01}));
  }
  // Each send empties the document for the next; the list itself stays.
  EXPECT_TRUE(fake::Document(LinkKey(record->link)).empty());
  EXPECT_NE(record->commands, nullptr);
  EXPECT_EQ(fake::CallCount("TdevDocClearBody"), 2);
}

TEST_F(LineDisplayService, ResultsReachTheReceiveCallbackTranslatedOnTheClientsThread) {
  TdcLineDisplay_t* record = NewRecord();
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1051).c_str(), 5000), 0);
  // Service codes: success, timeout, port, an unknown one.
  for (int32_t code : {0, 3, 20, 999}) {
    // Each result is fired with a success flag of 1 only when the code is 0.
    ASSERT_TRUE(fake::FireDisplayResult(LinkKey(record->link), code == 0 ? 1 : 0, code));
  }
  // Service codes 0, 3, 20 and 999 arrive as 0, 1, 10 and 1, so the unknown code is reported as
  // the timeout is.
  EXPECT_EQ(recorder_.Codes(), (std::vector<int32_t>{0, 1, 10, 1}));
  // Every callback ran on a thread other than the test's, the one the fake fires from.
  for (const auto& thread : recorder_.Threads()) EXPECT_NE(thread, std::this_thread::get_id());

  // A handle no record holds, and a record without a receive callback: nothing.
  TdcOnLineDisplayServiceResult(&recorder_, "h", "d", 1, 0, 0, 0);
  // A record without a receive callback drops its result; the count stays at four.
  record->events.receive = nullptr;
  ASSERT_TRUE(fake::FireDisplayResult(LinkKey(record->link), 1, 0));
  EXPECT_EQ(recorder_.Codes().size(), 4u);

  // The automatic result of a send arrives on its own.
  BindSink(record->events.receive, &Recorder::OnReceive, &recorder_);
  // Each send now gets an automatic result with service code 21, which arrives as 11; since it
  // comes on its own, the test waits for it.
  fake::SetAutoDisplayResult(true, 0, 21);
  ASSERT_EQ(TdcAddLineDisplayCommand(&record->commands, 13), 0);
  ASSERT_EQ(TdcSendLineDisplayData(nullptr, record), 0);
  ASSERT_TRUE(recorder_.WaitCodes(5));
  EXPECT_EQ(recorder_.Codes()[4], 11);
}

TEST_F(LineDisplayService, RefusalsBeforeAnyBackendIsReached) {
  TdcLineDisplay_t* record = NewRecord();
  io_test::claimAddress(1052);
  const std::string host = io_test::address(1052);
  const std::string tlsWithoutId = "TCPS:" + host;
  struct Case {
    const char* target;
    int32_t timeout;
    int expected;
    int32_t mode;  // afterwards
  };
  // Timeouts 999 and 300001 are refused while 1000 and 5000 are taken elsewhere; -1 is refused and
  // -2 is taken. Serial targets are refused as a parameter error, Bluetooth and USB as an invalid
  // type.
  const Case cases[] = {
      {nullptr, -2, TDC_ERR_PARAM, TDC_MODE_NEVER_CONNECTED},
      {"TCP:x[d]", 999, TDC_ERR_PARAM, TDC_MODE_NEVER_CONNECTED},
      {"TCP:x[d]", 300001, TDC_ERR_PARAM, TDC_MODE_NEVER_CONNECTED},
      {"TCP:x[d]", -1, TDC_ERR_PARAM, TDC_MODE_NEVER_CONNECTED},
      {"SERIAL:x", -2, TDC_ERR_PARAM, TDC_MODE_NEVER_CONNECTED},
      {"BT:00:11:22:33:44:55[d]", -2, TDC_ERR_TYPE_INVALID, TDC_MODE_NEVER_CONNECTED},
      {"USB:abc[d]", -2, TDC_ERR_TYPE_INVALID, TDC_MODE_NEVER_CONNECTED},
      // TLS reaches only the device service.
      {tlsWithoutId.c_str(), 1000, TDC_ERR_PARAM, TDC_MODE_CLOSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target ? c.target : "null");
    // Reset before each case, so the mode afterwards shows what this connect alone did; only the
    // TLS case gets far enough to set it closed.
    record->mode = TDC_MODE_NEVER_CONNECTED;
    EXPECT_EQ(TdcConnectLineDisplay(nullptr, record, c.target, c.timeout), c.expected);
    EXPECT_EQ(record->mode, c.mode);
    EXPECT_EQ(LinkKey(record->link), nullptr);
    EXPECT_EQ(record->ops, nullptr);
  }
  // The fake saw no call at all: every refusal here came before the service was reached.
  EXPECT_TRUE(fake::Calls().empty());
  EXPECT_EQ(TdcConnectLineDisplay(nullptr, nullptr, "TCP:x[d]", -2), TDC_ERR_PARAM);

  // Not connected: send and disconnect refuse, status is offline.
  EXPECT_EQ(TdcSendLineDisplayData(nullptr, record), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcDisconnectLineDisplay(nullptr, record), TDC_ERR_ILLEGAL);
  EXPECT_EQ(TdcSendLineDisplayData(nullptr, nullptr), TDC_ERR_PARAM);
  EXPECT_EQ(TdcDisconnectLineDisplay(nullptr, nullptr), TDC_ERR_PARAM);
  // An unconnected record and a null record both report status 0.
  for (TdcLineDisplay_t* r : {record, static_cast<TdcLineDisplay_t*>(nullptr)}) {
    EXPECT_EQ(TdcGetLineDisplayStatus(nullptr, r), 0);
  }

  // Connected: a second connect is refused, an empty list sends nothing.
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, ("TCPS:" + host + "[d]").c_str(), -2), 0);
  EXPECT_EQ(record->portType, TDC_PORT_TCPS);
  EXPECT_EQ(fake::Calls("TdevConnectSync")[0].ints[0], 1);  // TLS
  // A second connect while connected is refused, and no second device open happens.
  EXPECT_EQ(TdcConnectLineDisplay(nullptr, record, ("TCP:" + host + "[e]").c_str(), -2),
            TDC_ERR_ILLEGAL);
  // An empty list is refused, and nothing is sent.
  EXPECT_EQ(TdcSendLineDisplayData(nullptr, record), TDC_ERR_ILLEGAL);
  EXPECT_EQ(fake::CallCount("TdevDisplaySendData"), 0);
  EXPECT_EQ(fake::CallCount("TdevOpenDeviceSync"), 1);
}

// The notifier and the listener count as connect steps: a record that
// connected without them would never hear of its jobs or of its host leaving.
TEST_F(LineDisplayService, EachConnectStepFailingUndoesTheEarlierOnesAndLeavesModeZero) {
  struct Case {
    const char* failing;  // a fake function, or "listener"
    int code;
    int expected;
    int closes;
    int disconnects;
  };
  // Codes 3, 8 and 255 from the service give timeout, in use and failure; failing the listener
  // gives a memory error. The counts show the undo: a failed connect needs none, later steps drop
  // the host link, and steps after the open close the device as well.
  const Case cases[] = {
      {"TdevConnectSync", 3, TDC_ERR_TIMEOUT, 0, 0},
      {"TdevSetReconnectCallback", 255, TDC_ERR_FAILURE, 0, 1},
      {"TdevOpenDeviceSync", 8, TDC_ERR_IN_USE, 0, 1},
      {"TdevDisplaySetReceiveCallback", 255, TDC_ERR_FAILURE, 1, 1},
      {"listener", 0, TDC_ERR_MEMORY, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // Per case, so the call counts below cover only this case's connect.
    fake::Reset();
    TdcLineDisplay_t* record = NewRecord();
    if (std::strcmp(c.failing, "listener") == 0) {
      // Fails the next listener add, which the connect makes after the service steps.
      FailListenerAdds(1);
    } else {
      // Queues the failing code for that function; the retry at the end of the case succeeds, so
      // it does not fail again.
      fake::PushResult(c.failing, c.code);
    }
    EXPECT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1053).c_str(), -2), c.expected);
    EXPECT_EQ(record->mode, TDC_MODE_CLOSED);
    EXPECT_EQ(LinkKey(record->link), nullptr);
    EXPECT_EQ(record->connection, nullptr);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(record->link));
    EXPECT_EQ(record->ops, nullptr);
    EXPECT_EQ(fake::CallCount("TdevCloseDeviceSync"), c.closes);
    EXPECT_EQ(fake::CallCount("TdevDisconnectIfUnused"), c.disconnects);
    if (c.disconnects > 0) {
      // After the undo the fake holds no connection for this host.
      EXPECT_EQ(fake::ConnectionOf(io_test::address(1053)), nullptr);
    }

    // The same record connects once the step works again.
    ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1053).c_str(), -2), 0);
    EXPECT_EQ(TdcDisconnectLineDisplay(nullptr, record), 0);
  }
}

TEST_F(LineDisplayService, DisconnectClosesReportsEventTwoAndAFailedCloseKeepsTheDisplayUsable) {
  TdcLineDisplay_t* record = NewRecord();
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1054).c_str(), -2), 0);
  const void* handle = LinkKey(record->link);
  // One node, so a send has something to carry.
  ASSERT_EQ(TdcAddLineDisplayCommand(&record->commands, 13), 0);

  // The service refuses the close: still connected, and still able to send.
  fake::PushResult("TdevCloseDeviceSync", 6);
  // Service code 6 from the close gives TDC_ERR_NOT_FOUND, and the record keeps its handle and
  // mode.
  EXPECT_EQ(TdcDisconnectLineDisplay(nullptr, record), TDC_ERR_NOT_FOUND);
  EXPECT_EQ(record->mode, TDC_MODE_SERVICE);
  EXPECT_EQ(LinkKey(record->link), handle);
  EXPECT_TRUE(std::holds_alternative<DisplayServiceLink>(record->link));
  ASSERT_EQ(TdcSendLineDisplayData(nullptr, record), 0);
  EXPECT_EQ(fake::DisplayJobs().size(), 1u);
  // A failed close raises no connection event.
  EXPECT_TRUE(recorder_.Events().empty());

  EXPECT_EQ(TdcDisconnectLineDisplay(nullptr, record), 0);
  EXPECT_EQ(record->mode, TDC_MODE_CLOSED);
  EXPECT_EQ(LinkKey(record->link), nullptr);
  EXPECT_EQ(record->connection, nullptr);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(record->link));
  EXPECT_EQ(record->ops, nullptr);
  // A successful close raises exactly one event.
  EXPECT_EQ(recorder_.Events(), (std::vector<int32_t>{TDC_EVENT_DISCONNECTED}));
  EXPECT_EQ(fake::LiveConnections(), 0);
  // The document was emptied before the close.
  const auto names = fake::CallNames();
  // The last close, searched from the end; the next element of the reversed list is the call made
  // just before it.
  const auto close = std::find(names.rbegin(), names.rend(), "TdevCloseDeviceSync");
  ASSERT_NE(close, names.rend());
  EXPECT_EQ(*(close + 1), "TdevDocClearBody");

  // The host link cannot be let go: no event, the failure, but the record is closed.
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1054).c_str(), -2), 0);
  // Code 255 from the host release gives TDC_ERR_FAILURE, yet the record is already closed and
  // raises no second event.
  fake::PushResult("TdevDisconnectIfUnused", 255);
  EXPECT_EQ(TdcDisconnectLineDisplay(nullptr, record), TDC_ERR_FAILURE);
  EXPECT_EQ(record->mode, TDC_MODE_CLOSED);
  EXPECT_EQ(LinkKey(record->link), nullptr);
  EXPECT_EQ(record->ops, nullptr);
  EXPECT_EQ(recorder_.Events().size(), 1u);
}

// The direct backend's builder is the record's own: a device-service
// connection in between neither drops nor replaces it, and the record's end
// frees it (a sanitizer build reports it lost otherwise).
TEST_F(LineDisplayService, ADirectBuilderOutlivesADeviceServiceConnection) {
  TdcLineDisplay_t* record = NewRecord();
  DisplayBuilder_t* builder = nullptr;
  // A builder made here, standing for the one a direct connect leaves on the record.
  ASSERT_EQ(TiloCreateDisplayBuilder(&builder, "CD-A2"), 0);
  {
    // As a direct connect and disconnect leave it.
    LockGuard lock(record->stateLock);
    record->directBuilder = builder;
  }
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(68 * 256 + 10).c_str(), -2), 0);
  EXPECT_TRUE(std::holds_alternative<DisplayServiceLink>(record->link));
  // The service connect neither frees nor replaces the record's builder, and its disconnect leaves
  // it too; the record's destroy in TearDown frees it.
  EXPECT_EQ(record->directBuilder, builder);
  ASSERT_EQ(TdcDisconnectLineDisplay(nullptr, record), 0);
  EXPECT_EQ(record->directBuilder, builder);
}

TEST_F(LineDisplayService, StatusFollowsTheConnectionAndAHandleInNoModeGivesNone) {
  TdcLineDisplay_t* record = NewRecord();
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1055).c_str(), -2), 0);
  EXPECT_EQ(TdcGetLineDisplayStatus(nullptr, record), 1);
  // Status is read from the connection: with it marked disconnected the record reports 0.
  fake::SetConnected(record->connection, false);
  EXPECT_EQ(TdcGetLineDisplayStatus(nullptr, record), 0);
  fake::SetConnected(record->connection, true);

  const int32_t mode = record->mode;
  // Forcing the closed mode while the handle is still held leaves no backend to ask, so status has
  // no value.
  record->mode = TDC_MODE_CLOSED;
  EXPECT_FALSE(TdcGetLineDisplayStatus(nullptr, record).has_value());
  EXPECT_EQ(TdcSendLineDisplayData(nullptr, record), TDC_ERR_ILLEGAL);  // empty list
  ASSERT_EQ(TdcAddLineDisplayCommand(&record->commands, 13), 0);
  // With a list but no mode, send and disconnect fail with TDC_ERR_FAILURE rather than being
  // refused, and no service function is reached.
  EXPECT_EQ(TdcSendLineDisplayData(nullptr, record), TDC_ERR_FAILURE);
  EXPECT_EQ(TdcDisconnectLineDisplay(nullptr, record), TDC_ERR_FAILURE);
  EXPECT_EQ(fake::CallCount("TdevDisplayAddShowClock"), 0);
  // Restored so TearDown disconnects through the service as usual.
  record->mode = mode;
}

// The host dropped: the record closes, tells its owner, and connects again
// later (the old operation table goes then; the sanitizer build shows a leak).
TEST_F(LineDisplayService, AHostDisconnectClosesTheRecordAndItConnectsAgain) {
  TdcLineDisplay_t* record = NewRecord();
  TdcLineDisplay_t* other = NewRecord();
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1056).c_str(), -2), 0);
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, other, Target(1056, "display_2").c_str(), -2), 0);
  // Two displays on the same host share one connection, so one host event reaches both records.
  EXPECT_EQ(record->connection, other->connection);

  ASSERT_TRUE(fake::FireReconnecting(record->connection));
  ASSERT_TRUE(fake::FireDisconnected(record->connection));
  // One event per record for each host event, in firing order: both records hear of the reconnect,
  // then both of the disconnect.
  EXPECT_EQ(recorder_.Events(), (std::vector<int32_t>{0, 0, 2, 2}));
  for (auto* r : {record, other}) {
    // The host drop leaves its own mode, not the closed one, and clears the link and connection.
    EXPECT_EQ(r->mode, TDC_MODE_LINK_ENDED);
    EXPECT_EQ(LinkKey(r->link), nullptr);
    EXPECT_EQ(r->connection, nullptr);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r->link));
  }
  EXPECT_EQ(TdcSendLineDisplayData(nullptr, record), TDC_ERR_ILLEGAL);

  // The same record connects again and can send once more.
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1056).c_str(), -2), 0);
  EXPECT_EQ(record->mode, TDC_MODE_SERVICE);
  ASSERT_EQ(TdcAddLineDisplayCommand(&record->commands, 4), 0);
  EXPECT_EQ(TdcSendLineDisplayData(nullptr, record), 0);
}

// A destroy on another thread waits for the result callback that is running
// on the record; the sanitizer build shows a use after free otherwise.
TEST_F(LineDisplayService, DestroyWaitsForARunningResultCallback) {
  TdcLineDisplay_t* record = NewRecord();
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1057).c_str(), -2), 0);
  const void* handle = LinkKey(record->link);
  records_.clear();  // this test destroys it

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  std::atomic<bool> destroyed{false};
  // Cleared however the test ends: the hook uses this test's locals.
  const io_test::OnScopeExit clearHook([&] { recorder_.SetHook(nullptr); });
  // Runs inside the receive callback: it signals that the callback began, then blocks until the
  // test releases it.
  recorder_.SetHook([&] {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  // Fired from its own thread, so the callback and its blocking hook run off the test's thread.
  std::thread result([&] { fake::FireDisplayResult(handle, 1, 0); });
  {
    std::unique_lock lock(mutex);
    // Waits until the callback is running before the destroy starts.
    ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return entered; }));
  }
  // Disconnect, unregister and destroy on a third thread, while the callback is still blocked on
  // the record.
  std::thread destroyer([&] {
    TdcDisconnectLineDisplay(nullptr, record);
    TdcUnregisterLineDisplay(nullptr, record);
    TdcDestroyLineDisplay(record);
    destroyed = true;
  });
  // The callback still runs: the destroy cannot have freed the record.
  ASSERT_TRUE(fake::WaitForCalls("TdevDisconnectIfUnused", 1));
  EXPECT_FALSE(destroyed);
  {
    std::lock_guard lock(mutex);
    // Releasing the hook lets the callback return; only then may the destroy finish.
    release = true;
  }
  changed.notify_all();
  result.join();
  destroyer.join();
  EXPECT_TRUE(destroyed);
  // The single result reached the callback as 0.
  EXPECT_EQ(recorder_.Codes(), (std::vector<int32_t>{0}));
}

}  // namespace

namespace {

// The app's thread adds and clears while a worker sends: every job carries a
// whole prefix of the list, never a node half linked or already freed (the
// thread sanitizer build checks the list's ordering).
TEST_F(LineDisplayService, AddsAndClearsOnOneThreadWhileAnotherSends) {
  TdcLineDisplay_t* record = NewRecord();
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1058).c_str(), -2), 0);
  // The list always starts with init, so any whole prefix of it opens with init.
  ASSERT_EQ(TdcAddLineDisplayCommand(&record->commands, TDC_DSP_INITIALIZE), 0);
  std::atomic<bool> done{false};
  std::thread app([&] {
    // Twenty rounds of twenty texts, each ending in a clear and a fresh init, so the list goes
    // through every length from empty to twenty-one nodes.
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(AddDisplayText(&record->commands, "t", 1, 1, 0), 0);
      }
      EXPECT_EQ(TdcClearLineDisplayCommands(&record->commands), 0);
      EXPECT_EQ(TdcAddLineDisplayCommand(&record->commands, TDC_DSP_INITIALIZE), 0);
    }
    done = true;
  });
  int sends = 0;
  // Keeps sending until the app thread is done and at least five sends were made.
  while (!done || sends < 5) {
    // 5 when the send fell between a clear and the next add.
    const int sent = TdcSendLineDisplayData(nullptr, record);
    ASSERT_TRUE(sent == TDC_SUCCESS || sent == TDC_ERR_ILLEGAL) << sent;
    ++sends;
  }
  app.join();
  // Each job opens with init and holds only texts after it, so no job saw a node half linked,
  // freed or out of order.
  for (const auto& job : fake::DisplayJobs()) {
    ASSERT_FALSE(job.document.empty());
    EXPECT_EQ(job.document[0].name, "TdevDisplayAddInitialize");
    for (size_t i = 1; i < job.document.size(); ++i) {
      EXPECT_EQ(job.document[i].name, "TdevDisplayAddText");
    }
  }
}

}  // namespace

namespace {

// A replay that the service stops half-way leaves nothing in the document:
// the next job carries the list once, not the remains of the failed one too.
TEST_F(LineDisplayService, AReplayStoppedHalfWayLeavesNothingForTheNextJob) {
  TdcLineDisplay_t* record = NewRecord();
  ASSERT_EQ(TdcConnectLineDisplay(nullptr, record, Target(1059).c_str(), -2), 0);
  ASSERT_EQ(AddDisplayText(&record->commands, "first", 1, 1, 0), 0);
  ASSERT_EQ(TdcAddLineDisplayCommand(&record->commands, TDC_DSP_SHOW_CLOCK), 0);
  ASSERT_EQ(TdcAddLineDisplayCommand(&record->commands, TDC_DSP_CLEAR_CURRENT_WINDOW), 0);

  // The show-clock slot fails with 12, half-way through the list.
  fake::PushResult("TdevDisplayAddShowClock", 12);
  // The slot's failure stops the send: the later node is not added, nothing is sent, and the
  // document is emptied.
  EXPECT_EQ(TdcSendLineDisplayData(nullptr, record), 12);  // the slot's code, untranslated
  EXPECT_EQ(fake::CallCount("TdevDisplayAddClearCurrentWindow"), 0);
  EXPECT_EQ(fake::CallCount("TdevDisplaySendData"), 0);
  EXPECT_TRUE(fake::Document(LinkKey(record->link)).empty());

  // The next send carries the list's three calls once, with nothing left over from the failed one.
  ASSERT_EQ(TdcSendLineDisplayData(nullptr, record), 0);
  const auto jobs = fake::DisplayJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(Names(jobs[0].document),
            (std::vector<std::string>{"TdevDisplayAddText", "TdevDisplayAddShowClock",
                                      "TdevDisplayAddClearCurrentWindow"}));
}

}  // namespace

}  // namespace display_module_test
