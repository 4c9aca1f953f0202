// The LineDisplay without a device: construction, the argument checks of its
// Add methods (each a table of values and what they give), what each Add
// stores, the clear, the log lines, and the operations refused before a
// connect.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display_test_support.h"
#include "orvik/tilo2/activation.h"

namespace display_test {
namespace display_commands_test {
namespace {

namespace core = ::tilo2::core;

// Every test here reads the "APIIO" lines back.
class LineDisplayCommands : public DisplayTest {
 protected:
  void SetUp() override {
    // The base setup runs first, and use_file is applied on top of it, so ApiBodies can read back
    // the log lines these tests check.
    DisplayTest::SetUp();
    use_file();
  }
};

TEST_F(LineDisplayCommands, ASeriesOutsideTheEnumerationIsRefusedAndLogged) {
  // HResultOf runs the call and gives the HRESULT of what it throws; the cast value 3 lies outside
  // the Series values, so the constructor refuses it.
  EXPECT_EQ(HResultOf([] { LineDisplay::Create(static_cast<Series>(3)); }),
            ErrorStatus::ErrParameter);
  // A refused constructor still logs two lines: an entry line marked "->" with an all-zero handle,
  // and after it a return line; both name the constructor.
  const auto bodies = ApiBodies();
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_NE(bodies[bodies.size() - 2].find(
                "APIIO,->,0000000000000000,,,Orvik::Tilo::Tilo2::LineDisplay::LineDisplay::"
                "LineDisplay,(Orvik.Tilo.Tilo2.LineDisplay.Series)"),
            std::string::npos)
      << bodies[bodies.size() - 2];
  EXPECT_NE(
      bodies.back().find(",a0048200,Orvik::Tilo::Tilo2::LineDisplay::LineDisplay::LineDisplay"),
      std::string::npos)
      << bodies.back();

  // Each listed series is accepted; the record stores it as its integer value, and the display
  // starts in the never-connected mode.
  for (Series s : {Series::CD_A2, Series::CD_A4, Series::CD_A1}) {
    auto display = LineDisplay::Create(s);
    ASSERT_NE(RecordOf(*display), nullptr);
    EXPECT_EQ(RecordOf(*display)->series, static_cast<int32_t>(s));
    EXPECT_EQ(RecordOf(*display)->mode, core::TDC_MODE_NEVER_CONNECTED);
  }
}

TEST_F(LineDisplayCommands, ActivationByNameMakesADisplay) {
  IActivationFactory* factory = nullptr;
  // The factory is looked up by the runtime class name, the same name GetRuntimeClassName returns
  // later.
  ASSERT_EQ(DllGetActivationFactory(u"Orvik.Tilo.Tilo2.LineDisplay.LineDisplay", &factory), kSOk);
  // CreateInstance is reached only through the typed factory interface, so the generic pointer
  // must cast to it.
  auto* typed = dynamic_cast<ILineDisplayFactory*>(factory);
  ASSERT_NE(typed, nullptr);
  std::shared_ptr<LineDisplay> display;
  EXPECT_EQ(typed->CreateInstance(Series::CD_A4, &display), kSOk);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->GetRuntimeClassName().utf8(), "Orvik.Tilo.Tilo2.LineDisplay.LineDisplay");
  // A refused CreateInstance also resets the out pointer: display held a live object before this
  // call and must be null after it.
  EXPECT_EQ(typed->CreateInstance(static_cast<Series>(7), &display), ErrorStatus::ErrParameter);
  EXPECT_EQ(display, nullptr);
  // A null out pointer is answered with kEPointer, not with the parameter error.
  EXPECT_EQ(typed->CreateInstance(Series::CD_A2, nullptr), kEPointer);
  // The factory reference handed out by DllGetActivationFactory is released here.
  factory->Release();
}

// One Add call and the HRESULT it must give (0: accepted).
struct AddCase {
  // Label printed with any failing expectation.
  const char* what;
  // The single Add call, made on a fresh display.
  std::function<void(LineDisplay&)> call;
  int32_t expected;
};

TEST_F(LineDisplayCommands, EachAddChecksItsArgumentsAndAppendsNothingWhenItRefuses) {
  // A short name that keeps the table rows on one line.
  const int32_t P = ErrorStatus::ErrParameter;
  const String one("A");
  // The rows mark edges: text fits columns 1 to 20 and rows 1 to 2, so 20,2 passes and 21,1 or 1,3
  // fail; a window must also fit, so x 11 with width 10 ends at column 20 and passes, while x 12
  // ends at 21 and fails; window numbers run 1 to 4; the marquee repeat count runs 0 to 127, the
  // repeat wait up to 2000 and the unit wait from 1; blink takes -2 or 0 to 12700.
  const std::vector<AddCase> cases = {
      {"text alone", [&](LineDisplay& d) { d.AddText(one); }, 0},
      {"empty text", [](LineDisplay& d) { d.AddText(String()); }, P},
      {"text with a NUL", [](LineDisplay& d) { d.AddText(String(std::u16string(u"a\0b", 3))); }, P},
      {"text at 20,2", [&](LineDisplay& d) { d.AddText(one, 20, 2); }, 0},
      {"text at 21,1", [&](LineDisplay& d) { d.AddText(one, 21, 1); }, P},
      {"text at 1,3", [&](LineDisplay& d) { d.AddText(one, 1, 3); }, P},
      {"text at -1,-1", [&](LineDisplay& d) { d.AddText(one, -1, -1); }, P},
      {"text at 0,1", [&](LineDisplay& d) { d.AddText(one, 0, 1); }, P},
      {"text lang 3", [&](LineDisplay& d) { d.AddText(one, static_cast<Lang>(3)); }, P},
      {"reverse empty", [](LineDisplay& d) { d.AddReverseText(String(), 1, 1, Lang::JA); }, P},
      {"reverse at 1,3", [&](LineDisplay& d) { d.AddReverseText(one, 1, 3); }, P},
      {"window 1 at 11,1 10x2",
       [](LineDisplay& d) { d.AddCreateWindow(1, 11, 1, 10, 2, ScrollMode::Vertical); }, 0},
      {"window at 12 width 10",
       [](LineDisplay& d) { d.AddCreateWindow(1, 12, 1, 10, 1, ScrollMode::Default); }, P},
      {"window at row 2 height 2",
       [](LineDisplay& d) { d.AddCreateWindow(1, 1, 2, 5, 2, ScrollMode::Default); }, P},
      {"window 0", [](LineDisplay& d) { d.AddCreateWindow(0, 1, 1, 1, 1, ScrollMode::Default); },
       P},
      {"window 5", [](LineDisplay& d) { d.AddCreateWindow(5, 1, 1, 1, 1, ScrollMode::Default); },
       P},
      {"window scroll 4",
       [](LineDisplay& d) { d.AddCreateWindow(1, 1, 1, 1, 1, static_cast<ScrollMode>(4)); }, P},
      {"destroy window 4", [](LineDisplay& d) { d.AddDestroyWindow(4); }, 0},
      {"destroy window 0", [](LineDisplay& d) { d.AddDestroyWindow(0); }, P},
      {"current window 5", [](LineDisplay& d) { d.AddSetCurrentWindow(5); }, P},
      {"cursor at 20,2", [](LineDisplay& d) { d.AddSetCursorPosition(20, 2); }, 0},
      {"cursor at 0,1", [](LineDisplay& d) { d.AddSetCursorPosition(0, 1); }, P},
      {"move to 5", [](LineDisplay& d) { d.AddMoveCursorPosition(static_cast<Position>(5)); }, P},
      {"cursor type 3", [](LineDisplay& d) { d.AddSetCursorType(static_cast<Cursor>(3)); }, P},
      {"marquee repeat count 0",
       [&](LineDisplay& d) { d.AddMarqueeText(one, Marquee::Walk, 1, 2000, 0, Lang::EN); }, 0},
      {"marquee repeat count 127",
       [&](LineDisplay& d) { d.AddMarqueeText(one, Marquee::Place, 2000, 1, 127, Lang::Default); },
       0},
      {"marquee repeat count 128",
       [&](LineDisplay& d) { d.AddMarqueeText(one, Marquee::Walk, 1, 100, 128, Lang::EN); }, P},
      {"marquee repeat wait 2001",
       [&](LineDisplay& d) { d.AddMarqueeText(one, Marquee::Walk, 1, 2001, 1, Lang::EN); }, P},
      {"marquee unit wait 0",
       [&](LineDisplay& d) { d.AddMarqueeText(one, Marquee::Walk, 0, 100, 1, Lang::EN); }, P},
      {"marquee format 3",
       [&](LineDisplay& d) { d.AddMarqueeText(one, static_cast<Marquee>(3), 1, 100, 1, Lang::EN); },
       P},
      {"marquee empty",
       [](LineDisplay& d) { d.AddMarqueeText(String(), Marquee::Walk, 1, 100, 1, Lang::EN); }, P},
      {"blink -2", [](LineDisplay& d) { d.AddSetBlink(-2); }, 0},
      {"blink 0", [](LineDisplay& d) { d.AddSetBlink(0); }, 0},
      {"blink 12700", [](LineDisplay& d) { d.AddSetBlink(12700); }, 0},
      {"blink 12701", [](LineDisplay& d) { d.AddSetBlink(12701); }, P},
      {"blink -1", [](LineDisplay& d) { d.AddSetBlink(-1); }, P},
      {"brightness 5", [](LineDisplay& d) { d.AddSetBrightness(static_cast<Brightness>(5)); }, P},
      {"command empty", [](LineDisplay& d) { d.AddCommand({}); }, P},
      {"command null", [](LineDisplay& d) { d.AddCommand(std::span<const uint8_t>()); }, P},
  };
  // A new display per case, so a refused call is judged against an empty list rather than earlier
  // appends.
  for (const AddCase& c : cases) {
    auto display = NewDisplay();
    EXPECT_EQ(HResultOf([&] { c.call(*display); }), c.expected) << c.what;
    // An accepted Add appends exactly one command and a refused one appends none.
    EXPECT_EQ(ReadCommands(*display).size(), c.expected == 0 ? 1u : 0u) << c.what;
  }
}

TEST_F(LineDisplayCommands, EachAddStoresItsKindAndValuesInCallOrder) {
  auto display = NewDisplay();
  const uint8_t raw[] = {0x1B, 0x40, 0x00, 0x7F};
  display->AddInitialize();
  // The enumerated arguments are stored as integers: this ScrollMode becomes 2 in the expected
  // table.
  display->AddCreateWindow(2, 11, 1, 10, 2, ScrollMode::Horizontal);
  display->AddDestroyWindow(3);
  display->AddSetCurrentWindow(2);
  display->AddClearCurrentWindow();
  display->AddSetCursorPosition(5, 2);
  // Default values are stored as -2, here Position::Default and later Lang::Default and
  // Marquee::Default.
  display->AddMoveCursorPosition(Position::Default);
  display->AddSetCursorType(Cursor::Underline);
  // A text without a position stores -1,-1, even though an explicit -1,-1 is refused by the
  // argument checks.
  display->AddText("T");
  display->AddText("T", Lang::JA);
  display->AddText("T", 3, 1);
  display->AddText("T", 3, 2, Lang::Default);
  display->AddReverseText("R");
  display->AddReverseText("R", 20, 2, Lang::EN);
  // A marquee stores format, unit wait, repeat wait, repeat count and language, in that order.
  display->AddMarqueeText("M", Marquee::Default, 10, 50, 3, Lang::JA);
  display->AddSetBlink(-2);
  display->AddSetBrightness(Brightness::Brightness_40);
  display->AddShowClock();
  display->AddCommand(raw);

  // Each entry holds the command kind, its integer values and its text; a raw command's bytes go
  // into the text.
  const std::vector<StoredCommand> expected = {
      {core::TDC_DSP_INITIALIZE, {}, ""},
      {core::TDC_DSP_CREATE_WINDOW, {2, 11, 1, 10, 2, 2}, ""},
      {core::TDC_DSP_DESTROY_WINDOW, {3}, ""},
      {core::TDC_DSP_SET_CURRENT_WINDOW, {2}, ""},
      {core::TDC_DSP_CLEAR_CURRENT_WINDOW, {}, ""},
      {core::TDC_DSP_SET_CURSOR_POSITION, {5, 2}, ""},
      {core::TDC_DSP_MOVE_CURSOR_POSITION, {-2}, ""},
      {core::TDC_DSP_SET_CURSOR_TYPE, {1}, ""},
      {core::TDC_DSP_TEXT, {-1, -1, -2}, "T"},
      {core::TDC_DSP_TEXT, {-1, -1, 1}, "T"},
      {core::TDC_DSP_TEXT, {3, 1, -2}, "T"},
      {core::TDC_DSP_TEXT, {3, 2, -2}, "T"},
      {core::TDC_DSP_REVERSE_TEXT, {-1, -1, -2}, "R"},
      {core::TDC_DSP_REVERSE_TEXT, {20, 2, 0}, "R"},
      // A repeat wait below 100 is stored as 100.
      {core::TDC_DSP_MARQUEE_TEXT, {-2, 10, 100, 3, 1}, "M"},
      {core::TDC_DSP_SET_BLINK, {-2}, ""},
      {core::TDC_DSP_SET_BRIGHTNESS, {1}, ""},
      {core::TDC_DSP_SHOW_CLOCK, {}, ""},
      {core::TDC_DSP_COMMAND, {}, std::string("\x1B\x40\x00\x7F", 4)},
  };
  // The list must match in call order, not merely contain the same entries.
  EXPECT_EQ(ReadCommands(*display), expected);

  // The clear empties the list, and a clear of an empty list is no failure.
  display->ClearCommandBuffer();
  EXPECT_TRUE(ReadCommands(*display).empty());
  // Clearing an already empty list must still return 0.
  display->ClearCommandBuffer();
  const std::string clear = "Orvik::Tilo::Tilo2::LineDisplay::LineDisplay::ClearCommandBuffer,()";
  const auto bodies = ApiBodies();
  ASSERT_FALSE(bodies.empty());
  // The ",0," before the member name is the return code logged for the clear.
  EXPECT_NE(bodies.back().find(",0," + clear), std::string::npos) << bodies.back();
}

TEST_F(LineDisplayCommands, ARefusedAddLogsItsArgumentsWithTheHResult) {
  auto display = NewDisplay();
  // Column 21 is one past the widest text position, so the call is refused.
  EXPECT_EQ(HResultOf([&] { display->AddText("abc", 21, 1, Lang::JA); }),
            ErrorStatus::ErrParameter);
  const auto bodies = ApiBodies();
  ASSERT_GE(bodies.size(), 2u);
  // The logged arguments list the text unquoted and the language by its name.
  const std::string name = "Orvik::Tilo::Tilo2::LineDisplay::LineDisplay::AddText,(abc, 21, 1, JA)";
  // The entry line is second to last and the return line with the code is last; both carry the
  // argument list.
  EXPECT_NE(bodies[bodies.size() - 2].find(",->,"), std::string::npos);
  EXPECT_NE(bodies[bodies.size() - 2].find(name), std::string::npos) << bodies[bodies.size() - 2];
  EXPECT_NE(bodies.back().find(",a0048200," + name), std::string::npos) << bodies.back();
  // The exception names the member and the reason.
  try {
    // FAIL is reached only if this call returns instead of throwing.
    display->AddSetBlink(12701);
    FAIL() << "accepted";
  } catch (const RuntimeException& e) {
    EXPECT_NE(std::string(e.what()).find("AddSetBlink"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("12701"), std::string::npos) << e.what();
  }
}

TEST_F(LineDisplayCommands, OperationsBeforeAConnectAreRefusedOrAnswerFalse) {
  auto display = NewDisplay();
  // Argument checks of the connect, table-driven.
  struct ConnectCase {
    const char* target;
    int32_t timeout;
    int32_t expected;
  };
  // 999 and 300001 sit just outside the accepted timeouts; a USB target gives a type error rather
  // than a parameter error.
  const ConnectCase connects[] = {
      {"", -2, ErrorStatus::ErrParameter},
      {"TCP:127.0.0.1", 999, ErrorStatus::ErrParameter},
      {"TCP:127.0.0.1", 300001, ErrorStatus::ErrParameter},
      {"TCP:127.0.0.1", -1, ErrorStatus::ErrParameter},
      {"TCPS:127.0.0.1", -2, ErrorStatus::ErrParameter},  // no device id
      {"USB:/dev/x[dsp]", 1000, ErrorStatus::ErrTypeInvalid},
  };
  for (const ConnectCase& c : connects) {
    EXPECT_EQ(ResultOf(display->ConnectAsync(String(c.target), c.timeout)), c.expected)
        << c.target << " " << c.timeout;
  }
  // No refused connect leaves a link behind in the record.
  EXPECT_EQ(LinkKey(RecordOf(*display)->link), nullptr);

  // Without a connection, disconnect and send are refused as illegal state.
  EXPECT_EQ(ResultOf(display->DisconnectAsync()), ErrorStatus::ErrIllegalState);
  EXPECT_EQ(ResultOf(display->SendDataAsync()), ErrorStatus::ErrIllegalState);
  display->AddText("never sent");
  // A queued command does not change that: the send is still refused.
  EXPECT_EQ(ResultOf(display->SendDataAsync()), ErrorStatus::ErrIllegalState);

  // A status query is allowed before any connect; it succeeds and reports no connection.
  auto status = display->GetStatusAsync();
  ASSERT_EQ(ResultOf(status), 0);
  EXPECT_EQ(status.get()->Connection(), Connection::False);
  const auto bodies = ApiBodies();
  ASSERT_FALSE(bodies.empty());
  // The status body is logged as its own line, with the connection value by name.
  EXPECT_NE(bodies.back().find("GetStatusAsync::Body,(Connection->False)"), std::string::npos)
      << bodies.back();

  // Admin and Location are empty strings before any connect.
  EXPECT_EQ(display->Admin().utf8(), "");
  EXPECT_EQ(display->Location().utf8(), "");
}

// The record's result callback as the core calls it: codes through the
// callback-code table (255 and -3 to ErrorFailure), a code without a row or
// a callback without user data raises nothing and logs ErrFailure.
TEST_F(LineDisplayCommands, ResultCodesReachReceivedThroughTheTableAndOthersRaiseNothing) {
  auto display = NewDisplay();
  // The recorder collects what the display raises on its Received event.
  recorder_.Attach(*display);
  core::TdcLineDisplay_t* record = RecordOf(*display);
  // The core would call this function pointer; the test calls it directly instead.
  ASSERT_TRUE(record->events.receive);
  struct CodeCase {
    int32_t core;
    CallbackCode expected;
  };
  const CodeCase codes[] = {{0, CallbackCode::Success},
                            {10, CallbackCode::ErrorPort},
                            {11, CallbackCode::ErrorInvalidWindow},
                            {255, CallbackCode::ErrorFailure},
                            {-3, CallbackCode::ErrorFailure}};
  // Codes with a row map through the table, while 255 and -3 both end as ErrorFailure.
  for (const CodeCase& c : codes) {
    record->events.receive(record, c.core);
    ASSERT_FALSE(recorder_.Results().empty()) << c.core;
    EXPECT_EQ(recorder_.Results().back().code, c.expected) << c.core;
  }
  // The count before the unmapped cases, to show that neither adds a result.
  const size_t raised = recorder_.Results().size();
  // 40 has no row in the table, so nothing is raised.
  record->events.receive(record, 40);
  // The null third argument is the missing user data.
  core::LineDisplayOnReceiveEvent(record, 0, nullptr);
  EXPECT_EQ(recorder_.Results().size(), raised);
  const std::string name = "Orvik::Tilo::Tilo2::LineDisplay::LineDisplay::OnReceiveEvent,(";
  const auto lines = ApiBodies();
  ASSERT_GE(lines.size(), 2u);
  // The line for code 40 is third from last, with one line between it and the last line, which
  // belongs to the null-user-data call with code 0.
  EXPECT_NE(lines[lines.size() - 3].find(",a004820f," + name + "40,"), std::string::npos)
      << lines[lines.size() - 3];
  EXPECT_NE(lines.back().find(",a004820f," + name + "0,"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace display_commands_test
}  // namespace display_test
