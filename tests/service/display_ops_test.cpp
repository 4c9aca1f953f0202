// Line display operations over the device service: the element each
// operation appends (and what it refuses), the display job the send writes,
// the job result reaching the handle's slot, and the send's failures.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "device/service_notifiers.h"
#include "host_test_support.h"
#include "service/reply_codes.h"
#include "service/request_messages.h"

namespace host_test {
namespace display_ops_test {
namespace {

using service_emulator::AcceptMode;
using service_emulator::Device;
using service_emulator::ReplyOverride;
using service_emulator::Transport;

// The device id the emulator offers the display under. DisplayJob writes the same id literally
// into the expected job, so the two must change together.
constexpr const char* kDisplayId = "local_display";
// Namespace of the tilo-display element that wraps the body in every expected job.
const std::string kNamespace = "http://www.orvik.example/schemas/2012/09/tilo-display";

using DisplayOp = std::function<int(TdevDisplayHandle_t*)>;

// Copies the document's body buffer into a string, so whole bodies can be compared with EXPECT_EQ.
std::string Body(const TdevDocument_t* document) { return std::string(BufferView(document->body)); }

// The display job the service receives for a body and a sequence number.
std::string DisplayJob(int sequence, const std::string& body) {
  // Builds the exact job text, including the 15000 timeout. Only the sequence number differs
  // between jobs with the same body, so tests read it from a received job and build the expected
  // text around it.
  return withNul("<device_data><sequence>" + std::to_string(sequence) +
                 "</sequence><device_id>local_display</device_id><data><type>display</type>"
                 "<timeout>15000</timeout><displaydata><tilo-display xmlns=\"" +
                 kNamespace + "\">" + body + "</tilo-display></displaydata></data></device_data>");
}

// Returns the digits of the first sequence element as an int, or -1 when there is none; callers
// then fail on ASSERT_GT(sequence, 0).
int SequenceOf(const std::string& raw) {
  std::smatch match;
  if (!std::regex_search(raw, match, std::regex("<sequence>([0-9]+)</sequence>"))) return -1;
  return std::stoi(match[1]);
}

class DisplayOps : public HostTest {
 protected:
  // The emulator on address n offers a display; the host is connected and
  // the display opened.
  TdevDisplayHandle_t* openDisplay(int n, Device device = Device{"type_display", 0, 0, ""}) {
    // Sets the device on emulator n, connects and opens the display synchronously. Returns null if
    // the connection or the open fails, and connection_ keeps whatever connect returned.
    auto& e = service(n);
    e.setDevice(kDisplayId, device);
    connection_ = connect();
    if (connection_ == nullptr) return nullptr;
    void* handle = nullptr;
    if (TdevOpenDeviceSync(nullptr, connection_, kDisplayId, kDeviceDisplay, &handle) != 0)
      return nullptr;
    return static_cast<TdevDisplayHandle_t*>(handle);
  }

  // Kept so tests can pass the host's connection to SendLockHolder, ConnectionChannel and
  // TdevDestroyConnection.
  TdevConnection_t* connection_ = nullptr;
};

// Accepted values append an exact element. Window scroll modes 0, 1 and 2 give overwrite, v_scroll
// and h_scroll. -2 yields a default for move cursor, cursor type, blink, brightness and text and
// marquee language, but is refused for scroll mode and marquee format. -1 leaves out text position
// and language but is refused for move cursor, blink and marquee language. Window numbers 1 to 4,
// x up to 20, y and height up to 2, non-empty text, marquee waits 0 to 2000 with repeat wait at
// least 100, repeat up to 127 and blink up to 12700 are accepted.
TEST_F(DisplayOps, EachOperationAppendsItsElementOrRefusesWithTheDocumentUnchanged) {
  TdevDisplayHandle_t* display = openDisplay(1090);
  ASSERT_NE(display, nullptr);
  TdevDocument_t* document = GetDocument(display);
  ASSERT_NE(document, nullptr);
  using H = TdevDisplayHandle_t*;
  // expected is the operation's return: 0 when the element is appended, 1 when it is refused.
  struct Case {
    const char* name;
    DisplayOp op;
    int expected;
    const char* element;  // appended on success
  } cases[] = {
      {"initialize", [](H h) { return TdevDisplayAddInitialize(h); }, 0, "<reset/>"},
      {"window overwrite", [](H h) { return TdevDisplayAddCreateWindow(h, 1, 1, 1, 20, 2, 0); }, 0,
       "<window number=\"1\" x=\"1\" y=\"1\" width=\"20\" height=\"2\" scrollmode=\"overwrite\"/>"},
      {"window vertical scroll",
       [](H h) { return TdevDisplayAddCreateWindow(h, 4, 20, 2, 1, 1, 1); }, 0,
       "<window number=\"4\" x=\"20\" y=\"2\" width=\"1\" height=\"1\" scrollmode=\"v_scroll\"/>"},
      {"window horizontal scroll",
       [](H h) { return TdevDisplayAddCreateWindow(h, 2, 3, 1, 5, 1, 2); }, 0,
       "<window number=\"2\" x=\"3\" y=\"1\" width=\"5\" height=\"1\" scrollmode=\"h_scroll\"/>"},
      {"window three lines high (the builder would take it)",
       [](H h) { return TdevDisplayAddCreateWindow(h, 1, 1, 1, 20, 3, 0); }, 1, ""},
      {"window scroll mode 3", [](H h) { return TdevDisplayAddCreateWindow(h, 1, 1, 1, 20, 2, 3); },
       1, ""},
      {"window scroll mode default has no row",
       [](H h) { return TdevDisplayAddCreateWindow(h, 1, 1, 1, 20, 2, -2); }, 1, ""},
      {"window number 5", [](H h) { return TdevDisplayAddCreateWindow(h, 5, 1, 1, 20, 2, 0); }, 1,
       ""},
      {"window x 21", [](H h) { return TdevDisplayAddCreateWindow(h, 1, 21, 1, 20, 2, 0); }, 1, ""},
      {"window y 3", [](H h) { return TdevDisplayAddCreateWindow(h, 1, 1, 3, 20, 2, 0); }, 1, ""},
      {"window width 0", [](H h) { return TdevDisplayAddCreateWindow(h, 1, 1, 1, 0, 2, 0); }, 1,
       ""},
      {"destroy window", [](H h) { return TdevDisplayAddDestroyWindow(h, 2); }, 0,
       "<window number=\"2\" destroy=\"true\"/>"},
      {"destroy window 0", [](H h) { return TdevDisplayAddDestroyWindow(h, 0); }, 1, ""},
      {"current window", [](H h) { return TdevDisplayAddSetCurrentWindow(h, 4); }, 0,
       "<window number=\"4\"/>"},
      {"current window 5", [](H h) { return TdevDisplayAddSetCurrentWindow(h, 5); }, 1, ""},
      {"clear", [](H h) { return TdevDisplayAddClearCurrentWindow(h); }, 0, "<clear/>"},
      {"cursor position", [](H h) { return TdevDisplayAddSetCursorPosition(h, 20, 2); }, 0,
       "<cursor x=\"20\" y=\"2\"/>"},
      {"cursor x 0", [](H h) { return TdevDisplayAddSetCursorPosition(h, 0, 1); }, 1, ""},
      {"cursor y 3", [](H h) { return TdevDisplayAddSetCursorPosition(h, 1, 3); }, 1, ""},
      {"move cursor bottom right", [](H h) { return TdevDisplayAddMoveCursorPosition(h, 3); }, 0,
       "<cursor moveto=\"bottom_right\"/>"},
      {"move cursor default", [](H h) { return TdevDisplayAddMoveCursorPosition(h, -2); }, 0,
       "<cursor moveto=\"top_left\"/>"},
      {"move cursor 4", [](H h) { return TdevDisplayAddMoveCursorPosition(h, 4); }, 1, ""},
      {"move cursor -1", [](H h) { return TdevDisplayAddMoveCursorPosition(h, -1); }, 1, ""},
      {"cursor underline", [](H h) { return TdevDisplayAddSetCursorType(h, 1); }, 0,
       "<cursor type=\"underline\"/>"},
      {"cursor type default", [](H h) { return TdevDisplayAddSetCursorType(h, -2); }, 0,
       "<cursor type=\"none\"/>"},
      {"cursor type 2", [](H h) { return TdevDisplayAddSetCursorType(h, 2); }, 1, ""},
      {"text with position and language left out",
       [](H h) { return TdevDisplayAddText(h, "abc", -1, -1, -1); }, 0,
       "<text reverse=\"false\">abc</text>"},
      {"text default language, escaped",
       [](H h) { return TdevDisplayAddText(h, "a<b&\"c\"", 3, 2, -2); }, 0,
       "<text x=\"3\" y=\"2\" lang=\"en\" reverse=\"false\">a&lt;b&amp;&quot;c&quot;</text>"},
      {"text japanese", [](H h) { return TdevDisplayAddText(h, "\xe3\x81\x82", 1, -1, 1); }, 0,
       "<text x=\"1\" lang=\"ja-jp\" reverse=\"false\">\xe3\x81\x82</text>"},
      {"text language 2", [](H h) { return TdevDisplayAddText(h, "abc", 1, 1, 2); }, 1, ""},
      {"text x 21", [](H h) { return TdevDisplayAddText(h, "abc", 21, 1, 0); }, 1, ""},
      {"text x 0", [](H h) { return TdevDisplayAddText(h, "abc", 0, 1, 0); }, 1, ""},
      {"text y 3", [](H h) { return TdevDisplayAddText(h, "abc", 1, 3, 0); }, 1, ""},
      {"text missing", [](H h) { return TdevDisplayAddText(h, nullptr, 1, 1, 0); }, 1, ""},
      {"text empty", [](H h) { return TdevDisplayAddText(h, "", 1, 1, 0); }, 1, ""},
      {"reverse text", [](H h) { return TdevDisplayAddReverseText(h, "abc", 1, 1, 0); }, 0,
       "<text x=\"1\" y=\"1\" lang=\"en\" reverse=\"true\">abc</text>"},
      {"reverse text left out", [](H h) { return TdevDisplayAddReverseText(h, "x", -1, -1, -1); },
       0, "<text reverse=\"true\">x</text>"},
      {"reverse text missing", [](H h) { return TdevDisplayAddReverseText(h, nullptr, 1, 1, 0); },
       1, ""},
      {"marquee lower bounds",
       [](H h) { return TdevDisplayAddMarqueeText(h, "m", 0, 0, 100, 0, 0); }, 0,
       "<marquee uwait=\"0\" rwait=\"100\" repeat=\"0\" format=\"walk\" lang=\"en\">m</marquee>"},
      {"marquee upper bounds, default language",
       [](H h) { return TdevDisplayAddMarqueeText(h, "m&n", 1, 2000, 2000, 127, -2); }, 0,
       "<marquee uwait=\"2000\" rwait=\"2000\" repeat=\"127\" format=\"place\" "
       "lang=\"en\">m&amp;n</marquee>"},
      {"marquee japanese", [](H h) { return TdevDisplayAddMarqueeText(h, "m", 0, 10, 100, 1, 1); },
       0,
       "<marquee uwait=\"10\" rwait=\"100\" repeat=\"1\" format=\"walk\" "
       "lang=\"ja-jp\">m</marquee>"},
      {"marquee language left out",
       [](H h) { return TdevDisplayAddMarqueeText(h, "m", 0, 0, 100, 0, -1); }, 1, ""},
      {"marquee format default has no row",
       [](H h) { return TdevDisplayAddMarqueeText(h, "m", -2, 0, 100, 0, 0); }, 1, ""},
      {"marquee format 2", [](H h) { return TdevDisplayAddMarqueeText(h, "m", 2, 0, 100, 0, 0); },
       1, ""},
      {"marquee unit wait 2001",
       [](H h) { return TdevDisplayAddMarqueeText(h, "m", 0, 2001, 100, 0, 0); }, 1, ""},
      {"marquee repeat wait 99",
       [](H h) { return TdevDisplayAddMarqueeText(h, "m", 0, 0, 99, 0, 0); }, 1, ""},
      {"marquee repeat 128",
       [](H h) { return TdevDisplayAddMarqueeText(h, "m", 0, 0, 100, 128, 0); }, 1, ""},
      {"marquee missing text",
       [](H h) { return TdevDisplayAddMarqueeText(h, nullptr, 0, 0, 100, 0, 0); }, 1, ""},
      {"blink default", [](H h) { return TdevDisplayAddSetBlink(h, -2); }, 0,
       "<blink interval=\"0\"/>"},
      {"blink 12700", [](H h) { return TdevDisplayAddSetBlink(h, 12700); }, 0,
       "<blink interval=\"12700\"/>"},
      {"blink 12701 (the builder would take it)",
       [](H h) { return TdevDisplayAddSetBlink(h, 12701); }, 1, ""},
      {"blink -1", [](H h) { return TdevDisplayAddSetBlink(h, -1); }, 1, ""},
      {"brightness default", [](H h) { return TdevDisplayAddSetBrightness(h, -2); }, 0,
       "<brightness value=\"100\"/>"},
      {"brightness 0", [](H h) { return TdevDisplayAddSetBrightness(h, 0); }, 0,
       "<brightness value=\"20\"/>"},
      {"brightness 4", [](H h) { return TdevDisplayAddSetBrightness(h, 4); }, 1, ""},
      {"clock", [](H h) { return TdevDisplayAddShowClock(h); }, 0, "<clock/>"},
  };
  // Each case starts from a body holding only <clear/>. A refusal must leave exactly that, and an
  // accepted operation appends after it. With element "" for refusals, one comparison covers both
  // outcomes.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(TdevDocClearBody(document), 0);
    // Something already there must survive a refusal untouched.
    ASSERT_EQ(TdevDisplayAddClearCurrentWindow(display), 0);
    EXPECT_EQ(k.op(display), k.expected);
    EXPECT_EQ(Body(document), std::string("<clear/>") + k.element);
  }
}

// Every operation is tried with four bad handles: null gives 1, a closed display 5, a keyboard
// handle 255, and a printer handle -1 with the printer's document left empty. Nothing is sent as a
// display or print job.
TEST_F(DisplayOps, MissingStaleAndForeignHandlesAreRefused) {
  auto& e = service(1091);
  e.setDevice(kDisplayId, Device{"type_display", 0, 0, ""});
  e.setDevice("kbd", Device{"type_keyboard", 0, 0, ""});
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  void* printer = nullptr;
  void* keyboard = nullptr;
  void* gone = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &printer), 0);
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "kbd", kDeviceKeyboard, &keyboard), 0);
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, kDisplayId, kDeviceDisplay, &gone), 0);
  // After the close, RefHandle no longer finds gone; its raw pointer is still passed below to show
  // a closed handle is refused.
  ASSERT_EQ(TdevCloseDeviceSync(nullptr, c, gone), 0);
  ASSERT_EQ(RefHandle(gone), nullptr);

  using H = TdevDisplayHandle_t*;
  const DisplayOp ops[] = {
      [](H h) { return TdevDisplayAddInitialize(h); },
      [](H h) { return TdevDisplayAddCreateWindow(h, 1, 1, 1, 20, 2, 0); },
      [](H h) { return TdevDisplayAddDestroyWindow(h, 1); },
      [](H h) { return TdevDisplayAddSetCurrentWindow(h, 1); },
      [](H h) { return TdevDisplayAddClearCurrentWindow(h); },
      [](H h) { return TdevDisplayAddSetCursorPosition(h, 1, 1); },
      [](H h) { return TdevDisplayAddMoveCursorPosition(h, 0); },
      [](H h) { return TdevDisplayAddSetCursorType(h, 0); },
      [](H h) { return TdevDisplayAddText(h, "a", 1, 1, 0); },
      [](H h) { return TdevDisplayAddReverseText(h, "a", 1, 1, 0); },
      [](H h) { return TdevDisplayAddMarqueeText(h, "a", 0, 0, 100, 0, 0); },
      [](H h) { return TdevDisplayAddSetBlink(h, 0); },
      [](H h) { return TdevDisplayAddSetBrightness(h, 0); },
      [](H h) { return TdevDisplayAddShowClock(h); },
  };
  // The printer's document is fetched once and checked after each operation, so an element
  // slipping into it is caught.
  TdevDocument_t* printDocument = GetDocument(printer);
  ASSERT_NE(printDocument, nullptr);
  for (size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE("operation " + std::to_string(i));
    EXPECT_EQ(ops[i](nullptr), 1);
    EXPECT_EQ(ops[i](static_cast<H>(gone)), 5) << "a closed handle is no longer connected";
    EXPECT_EQ(ops[i](static_cast<H>(keyboard)), 255) << "a handle without a document";
    // A printer's document takes no display element: the replay stops.
    EXPECT_EQ(ops[i](static_cast<H>(printer)), -1);
    EXPECT_EQ(Body(printDocument), "");
  }
  // Setting the receive callback gives 1 for all four handles; sending gives 5 only for the closed
  // handle.
  for (void* h : {static_cast<void*>(nullptr), gone, printer, keyboard}) {
    EXPECT_EQ(TdevDisplaySetReceiveCallback(static_cast<H>(h)), 1);
    // A closed handle is no longer connected; the others are no display.
    EXPECT_EQ(TdevDisplaySendData(nullptr, static_cast<H>(h)), h == gone ? 5 : 1);
  }
  // Nothing went out as a display (or print) job.
  EXPECT_TRUE(e.received("display").empty());
  EXPECT_TRUE(e.received("print").empty());
}

// One send writes the whole body as a single display job with the host's sequence number and
// leaves the body as it was. A second send writes the same body with the next number.
TEST_F(DisplayOps, SendWritesTheDocumentAsOneDisplayJobAndKeepsIt) {
  TdevDisplayHandle_t* display = openDisplay(1092);
  ASSERT_NE(display, nullptr);
  auto& e = *emulator_;
  ASSERT_EQ(TdevDisplayAddInitialize(display), 0);
  ASSERT_EQ(TdevDisplayAddText(display, "Total 1.00", 1, 2, 0), 0);
  const std::string body =
      "<reset/><text x=\"1\" y=\"2\" lang=\"en\" reverse=\"false\">Total 1.00</text>";
  ASSERT_EQ(TdevDisplaySendData(nullptr, display), 0);
  ASSERT_TRUE(e.waitForReceived("display", 1, 10s));
  const std::string first = receivedRaw(e, "display")[0];
  // Read from the job because the host assigns the number; the expected text is then built around
  // it.
  const int sequence = SequenceOf(first);
  ASSERT_GT(sequence, 0);
  EXPECT_EQ(first, DisplayJob(sequence, body));
  // The send leaves the document to the device layer, which empties it.
  EXPECT_EQ(Body(GetDocument(display)), body);
  // The next job takes the host's next sequence number.
  ASSERT_EQ(TdevDisplaySendData(nullptr, display), 0);
  ASSERT_TRUE(e.waitForReceived("display", 2, 10s));
  EXPECT_EQ(receivedRaw(e, "display")[1], DisplayJob(sequence + 1, body));
}

// The arguments of one job-result call, with the strings copied so they outlive the call.
struct DisplayResult {
  void* handle;
  std::string host, deviceId;
  int32_t success, result;
  uint32_t status;
  int32_t battery;
};
// Global because RecordResult is stored as a plain function pointer in the handle and has no other
// way to reach the test.
Records<DisplayResult> g_results;

// Same signature as the handle's jobResult slot, so it can take the place of
// TdcOnLineDisplayServiceResult there.
void RecordResult(void* handle, const char* host, const char* deviceId, int32_t success,
                  int32_t result, uint32_t status, int32_t battery) {
  g_results.add({handle, host, deviceId, success, result, status, battery});
}

// The emulator's status 0x80000002 and battery 3 reach the slot with a successful first job. The
// second reply is made to fail with TDSP_INVALID_WINDOW, which arrives as success 0 and result
// kClientErrInvalidWindow.
TEST_F(DisplayOps, JobResultsReachTheInstalledSlot) {
  TdevDisplayHandle_t* display = openDisplay(1093, Device{"type_display", 0x80000002u, 3, ""});
  ASSERT_NE(display, nullptr);
  auto& e = *emulator_;
  g_results.clear();
  ASSERT_EQ(TdevDisplaySetReceiveCallback(display), 0);
  {
    // The slot is read and replaced only while the handle's callbackLock is held.
    LockGuard guard(display->callbackLock);
    EXPECT_EQ(display->jobResult, &TdcOnLineDisplayServiceResult);
    // The device layer's notifier is swapped for a recorder to watch the call.
    display->jobResult = &RecordResult;
  }
  ASSERT_EQ(TdevDisplayAddShowClock(display), 0);
  ASSERT_EQ(TdevDisplaySendData(nullptr, display), 0);
  ASSERT_TRUE(g_results.waitFor(1, 10s));

  ReplyOverride invalidWindow;
  invalidWindow.success = false;
  invalidWindow.code = "TDSP_INVALID_WINDOW";
  // Applies to the next display reply only; the earlier job was already answered normally.
  e.overrideNextReply("display", invalidWindow);
  // The body is cleared first, so the second job carries only the window element and not the clock
  // as well.
  ASSERT_EQ(TdevDocClearBody(GetDocument(display)), 0);
  ASSERT_EQ(TdevDisplayAddSetCurrentWindow(display, 3), 0);
  ASSERT_EQ(TdevDisplaySendData(nullptr, display), 0);
  ASSERT_TRUE(g_results.waitFor(2, 10s));

  const auto results = g_results.all();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].handle, display);
  EXPECT_EQ(results[0].host, host());
  EXPECT_EQ(results[0].deviceId, kDisplayId);
  EXPECT_EQ(results[0].success, 1);
  EXPECT_EQ(results[0].result, 0);
  EXPECT_EQ(results[0].status, 0x80000002u);
  EXPECT_EQ(results[0].battery, 3);
  EXPECT_EQ(results[1].success, 0);
  EXPECT_EQ(results[1].result, kClientErrInvalidWindow);
}

// An empty body is refused with 1 and nothing is written. A refused element leaves the body empty,
// so the send is refused again. Only the later non-empty send goes out.
TEST_F(DisplayOps, AnEmptyDocumentIsNotSent) {
  TdevDisplayHandle_t* display = openDisplay(1094);
  ASSERT_NE(display, nullptr);
  auto& e = *emulator_;
  EXPECT_EQ(TdevDisplaySendData(nullptr, display), 1);
  // A refused element leaves the document as empty as before.
  EXPECT_EQ(TdevDisplayAddSetBlink(display, 12701), 1);
  EXPECT_EQ(TdevDisplaySendData(nullptr, display), 1);
  // The channel is in order: one job after the refusals is the only one.
  ASSERT_EQ(TdevDisplayAddClearCurrentWindow(display), 0);
  ASSERT_EQ(TdevDisplaySendData(nullptr, display), 0);
  // Waits for the emulator's onxmlresult, so the job's round trip has finished before the jobs are
  // counted.
  ASSERT_TRUE(waitForSent(e, "onxmlresult", 1, 10s));
  const auto jobs = receivedRaw(e, "display");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], DisplayJob(SequenceOf(jobs[0]), "<clear/>"));
}

TEST_F(DisplayOps, ABusySendLockGivesTwoWithNothingWritten) {
  TdevDisplayHandle_t* display = openDisplay(1095);
  ASSERT_NE(display, nullptr);
  auto& e = *emulator_;
  ASSERT_EQ(TdevDisplayAddShowClock(display), 0);
  // Another sender of the host holds the send lock until told to let go.
  SendLockHolder busy(connection_);
  ASSERT_TRUE(busy.held());
  // While the send lock is held, the send returns 2 at once and writes nothing. After release the
  // same document goes out exactly once.
  EXPECT_EQ(TdevDisplaySendData(nullptr, display), 2);
  busy.release();
  ASSERT_EQ(TdevDisplaySendData(nullptr, display), 0);
  ASSERT_TRUE(e.waitForReceived("display", 1, 10s));
  ASSERT_TRUE(waitForSent(e, "onxmlresult", 1, 10s));
  EXPECT_EQ(e.received("display").size(), 1u) << "the refused send wrote nothing";
}

TEST_F(DisplayOps, NoLinkGivesFourAndAGoneHostLeavesNoHandle) {
  TdevDisplayHandle_t* display = openDisplay(1096);
  ASSERT_NE(display, nullptr);
  auto& e = *emulator_;
  ASSERT_EQ(TdevDisplayAddShowClock(display), 0);
  // The link goes and the new one never completes: the host is reconnecting
  // and the display's handle stays.
  std::shared_ptr<ChannelHolder> lost;  // keeps the old channel's address unique
  TdevChannel_t* old = ConnectionChannel(connection_, &lost);
  ASSERT_NE(old, nullptr);
  // The full backlog keeps the new link from completing, and resetClient(0) drops the current one;
  // together they leave the host reconnecting.
  ASSERT_TRUE(e.setBacklogFull(Transport::Plain, true));
  ASSERT_TRUE(e.resetClient(0));
  // Waits until SlotRecorder has counted one call with 1 for this connection.
  ASSERT_TRUE(Eventually([&] { return SlotRecorder::instance().count(connection_, 1) == 1; }, 10s));
  // The new channel is in place (and never gets through): the old one,
  // whose socket may still take a write, no longer carries the send.
  ASSERT_TRUE(Eventually(
      [&] {
        std::shared_ptr<ChannelHolder> keep;
        TdevChannel_t* now = ConnectionChannel(connection_, &keep);
        return now != nullptr && now != old;
      },
      10s));
  // The old channel's holder is dropped only after the new channel has been seen in place.
  lost.reset();
  ASSERT_NE(RefHandle(display), nullptr);
  // With no link, the send gives 4 and keeps the document, as the body check below shows.
  EXPECT_EQ(TdevDisplaySendData(nullptr, display), 4);
  EXPECT_EQ(Body(GetDocument(display)), "<clock/>");
  // Once the host is gone, so is the handle.
  ASSERT_EQ(TdevDestroyConnection(connection_), 0);
  // After TdevDestroyConnection both send and append give 5, and nothing ever went out as a
  // display job.
  EXPECT_EQ(TdevDisplaySendData(nullptr, display), 5) << "no longer connected";
  EXPECT_EQ(TdevDisplayAddShowClock(display), 5) << "no longer connected";
  EXPECT_TRUE(e.received("display").empty());
}

}  // namespace
}  // namespace display_ops_test
}  // namespace host_test
