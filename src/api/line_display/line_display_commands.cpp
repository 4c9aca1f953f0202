// The LineDisplay's command buffer: ClearCommandBuffer and the Add methods,
// each checking its arguments on the caller's thread and appending one typed
// command to the record's list.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api/line_display/line_display_internal.h"
#include "device/display_module.h"
#include "runtime/api_log.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

namespace Orvik::Tilo::Tilo2::LineDisplay {

namespace core = ::tilo2::core;
using core::EnumArgument;
using core::LogArguments;
using core::CommonUtils::CheckRange;
using core::CommonUtils::MakeException;
using core::CommonUtils::ThrowIfFailed;

namespace {

// What the overloads store for what they do not take.
constexpr int32_t kNoPosition = -1;
// The AddText and AddReverseText overloads without a Lang pass this as the language, and those
// without x and y pass kNoPosition as both coordinates. All four overloads of each kind therefore
// reach the device layer through one signature.
constexpr int32_t kDefaultLang = -2;

// Every parameter failure in this file goes through here with kDisplayErrParameter (1). Because it
// is [[noreturn]], a check can be a bare `if` with no else branch.
[[noreturn]] void ThrowParameter(const std::string& reason) {
  throw MakeException(core::kDisplayErrParameter, reason);
}

// Tested for emptiness first (a null string counts as empty), then for a NUL,
// which would cut the text short in the device layer.
void CheckText(const String& text, std::string_view name) {
  if (text.empty()) ThrowParameter(std::string(name) + " is empty");
  // The index counts UTF-16 code units. For example, "AB", a NUL, then "C" is reported as "data
  // holds a NUL at character 2".
  if (const size_t nul = text.u16().find(u'\0'); nul != std::u16string_view::npos) {
    ThrowParameter(std::string(name) + " holds a NUL at character " + std::to_string(nul) +
                   ", which would cut it there");
  }
}

// Columns run 1..20 and rows 1..2, which is the 20 by 2 screen named in AddCreateWindow's message.
// Windows are numbered 1..4.
void CheckColumn(int32_t x, const char* name) { CheckRange(x, 1, 20, true, true, name); }
void CheckRow(int32_t y, const char* name) { CheckRange(y, 1, 2, true, true, name); }
void CheckWindow(int32_t number) { CheckRange(number, 1, 4, true, true, "number"); }

// This is shared by the data-only AddText and AddReverseText overloads, which log nothing but the
// text.
LogArguments TextArgs(const String& data) { return LogArguments{data}; }

}  // namespace

namespace {

// Appends one command through `append(record)`, a TdcResult, in the frame
// of method `member` (logged as `logName`): entry line, handle check, checks,
// append, exit line.
template <class MakeArgs, class Append>
void Build(const core::LineDisplayFrame& frame, const char* member, const char* logName,
           const MakeArgs& makeArgs, const Append& append) {
  // The scope is opened before the frame call, so the checks and the append inside `append` run
  // within the scope named after the member.
  const core::CommonUtils::ErrorScope scope(member);
  // ThrowIfFailed turns a failed TdcResult from the append into an exception for the caller. A
  // check that throws inside `append` leaves the command list untouched.
  frame.Call(logName, makeArgs,
             [&](core::TdcLineDisplay_t& record) { ThrowIfFailed(append(record)); });
}

}  // namespace

// The frame and both names of member `m`.
#define TILO2_DISPLAY_MEMBER(m) state_->frame, m, TILO2_LINE_DISPLAY_NAME(m)

// This does not go through Build, so there is no handle check and nothing is thrown. It logs its
// own entry and exit lines.
void LineDisplay::ClearCommandBuffer() {
  constexpr const char* kName = TILO2_LINE_DISPLAY_NAME("ClearCommandBuffer");
  // The handle is null after teardown. Entry and exit are still logged in that case.
  core::TdcLineDisplay_t* const record = state_->frame.Handle();
  core::CommonUtils::LoggerApiInWith(core::kLogApiEntry, record, kName, core::NoLogArguments);
  // Nothing to clear without a record; a clear never fails its caller.
  if (record != nullptr) core::TdcClearLineDisplayCommands(&record->commands);
  // The exit line always reports 0, whether or not a list was cleared.
  core::CommonUtils::LoggerApiOutWith(record, kName, 0, core::NoLogArguments);
}

// There is no argument to check, so the generic append only takes the command's kind.
void LineDisplay::AddInitialize() {
  Build(TILO2_DISPLAY_MEMBER("AddInitialize"), core::NoLogArguments, [](core::TdcLineDisplay_t& r) {
    return core::TdcAddLineDisplayCommand(&r.commands, core::TDC_DSP_INITIALIZE);
  });
}

void LineDisplay::AddCreateWindow(int32_t number, int32_t x, int32_t y, int32_t width,
                                  int32_t height, ScrollMode scrollMode) {
  Build(
      TILO2_DISPLAY_MEMBER("AddCreateWindow"),
      [&] { return LogArguments{number, x, y, width, height, EnumArgument(scrollMode)}; },
      [&](core::TdcLineDisplay_t& r) {
        // The checks run in this order: number, x, y, width, height. After the scroll mode is
        // converted, the fit test comes last.
        CheckWindow(number);
        CheckColumn(x, "x");
        CheckRow(y, "y");
        CheckRange(width, 1, 20, true, true, "width");
        CheckRange(height, 1, 2, true, true, "height");
        const int32_t scroll = core::ToCore(scrollMode);
        // A window covers columns x..x+width-1, so the sum must stay at or below 21. For example,
        // x=15 with width=6 gives 21 and ends at column 20, while width=7 gives 22 and is
        // rejected. Likewise y=2 with height=2 gives 4 > 3.
        if (x + width > 21 || y + height > 3) {
          ThrowParameter("a window at column " + std::to_string(x) + ", row " + std::to_string(y) +
                         " of " + std::to_string(width) + " by " + std::to_string(height) +
                         " does not fit on the 20 by 2 screen");
        }
        // Unlike most appends, this one takes the whole record rather than only its command list.
        return core::TdcAddCreateWindow(&r, number, x, y, width, height, scroll);
      });
}

void LineDisplay::AddDestroyWindow(int32_t number) {
  Build(
      TILO2_DISPLAY_MEMBER("AddDestroyWindow"), [&] { return LogArguments{number}; },
      [&](core::TdcLineDisplay_t& r) {
        CheckWindow(number);
        // Only the number's range is checked. Whether that window was created earlier is left to
        // the device layer.
        return core::AddDisplayDestroyWindow(&r.commands, number);
      });
}

void LineDisplay::AddSetCurrentWindow(int32_t number) {
  Build(
      TILO2_DISPLAY_MEMBER("AddSetCurrentWindow"), [&] { return LogArguments{number}; },
      [&](core::TdcLineDisplay_t& r) {
        CheckWindow(number);
        return core::AddDisplaySetCurrentWindow(&r.commands, number);
      });
}

void LineDisplay::AddClearCurrentWindow() {
  Build(TILO2_DISPLAY_MEMBER("AddClearCurrentWindow"), core::NoLogArguments,
        [](core::TdcLineDisplay_t& r) {
          return core::TdcAddLineDisplayCommand(&r.commands, core::TDC_DSP_CLEAR_CURRENT_WINDOW);
        });
}

void LineDisplay::AddSetCursorPosition(int32_t x, int32_t y) {
  Build(
      TILO2_DISPLAY_MEMBER("AddSetCursorPosition"),
      [&] {
        return LogArguments{x, y};
      },
      [&](core::TdcLineDisplay_t& r) {
        CheckColumn(x, "x");
        CheckRow(y, "y");
        // x and y are checked only against the whole screen here, not against the current window's
        // size.
        return core::AddDisplaySetCursorPosition(&r.commands, x, y);
      });
}

void LineDisplay::AddMoveCursorPosition(Position position) {
  Build(
      TILO2_DISPLAY_MEMBER("AddMoveCursorPosition"),
      [&] { return LogArguments{EnumArgument(position)}; },
      [&](core::TdcLineDisplay_t& r) {
        // No range check is made here. The enumeration reaches the device layer only through
        // ToCore.
        return core::AddDisplayMoveCursorPosition(&r.commands, core::ToCore(position));
      });
}

void LineDisplay::AddSetCursorType(Cursor type) {
  Build(
      TILO2_DISPLAY_MEMBER("AddSetCursorType"), [&] { return LogArguments{EnumArgument(type)}; },
      [&](core::TdcLineDisplay_t& r) {
        // Like the cursor move, the type is passed only through ToCore.
        return core::AddDisplaySetCursorType(&r.commands, core::ToCore(type));
      });
}

namespace {

// The text kinds' common body: checks in the order text, x, y, language.
using TextAppend = int (*)(core::TdcCommand_t** list, const char* text, int32_t x, int32_t y,
                           int32_t lang);
int AppendText(core::TdcLineDisplay_t& r, TextAppend add, const String& data, bool positioned,
               int32_t x, int32_t y, const Lang* lang) {
  CheckText(data, "data");
  // The conversion comes after CheckText, so the UTF-8 text never holds a NUL. It must stay alive
  // until `add` returns, because only its pointer is passed.
  const auto text = core::CommonUtils::ToUtf8(data);
  if (positioned) {
    CheckColumn(x, "x");
    CheckRow(y, "y");
  } else {
    // Unpositioned overloads pass 0 as placeholders. Those are replaced here rather than checked,
    // so they never trip CheckColumn.
    x = kNoPosition;
    y = kNoPosition;
  }
  // A null lang means an overload without a language, which gets kDefaultLang.
  const int32_t coreLang = lang != nullptr ? core::ToCore(*lang) : kDefaultLang;
  return add(&r.commands, text.get(), x, y, coreLang);
}

}  // namespace

void LineDisplay::AddText(const String& data) {
  Build(
      TILO2_DISPLAY_MEMBER("AddText"), [&] { return TextArgs(data); },
      [&](core::TdcLineDisplay_t& r) {
        // Not positioned and no language, so this appends with x and y of -1 and a language of -2.
        return AppendText(r, &core::AddDisplayText, data, false, 0, 0, nullptr);
      });
}

void LineDisplay::AddText(const String& data, Lang lang) {
  Build(
      TILO2_DISPLAY_MEMBER("AddText"),
      [&] {
        return LogArguments{data, EnumArgument(lang)};
      },
      [&](core::TdcLineDisplay_t& r) {
        // &lang points at this call's by-value parameter. It is still alive, because AppendText
        // runs inside Build before this member returns.
        return AppendText(r, &core::AddDisplayText, data, false, 0, 0, &lang);
      });
}

void LineDisplay::AddText(const String& data, int32_t x, int32_t y) {
  Build(
      TILO2_DISPLAY_MEMBER("AddText"),
      [&] {
        return LogArguments{data, x, y};
      },
      [&](core::TdcLineDisplay_t& r) {
        // Positioned, so x and y are checked and passed as given, with a language of -2.
        return AppendText(r, &core::AddDisplayText, data, true, x, y, nullptr);
      });
}

void LineDisplay::AddText(const String& data, int32_t x, int32_t y, Lang lang) {
  Build(
      TILO2_DISPLAY_MEMBER("AddText"),
      [&] {
        return LogArguments{data, x, y, EnumArgument(lang)};
      },
      [&](core::TdcLineDisplay_t& r) {
        return AppendText(r, &core::AddDisplayText, data, true, x, y, &lang);
      });
}

void LineDisplay::AddReverseText(const String& data) {
  Build(
      TILO2_DISPLAY_MEMBER("AddReverseText"), [&] { return TextArgs(data); },
      [&](core::TdcLineDisplay_t& r) {
        // This is the same path as AddText, but appended through AddDisplayReverseText.
        return AppendText(r, &core::AddDisplayReverseText, data, false, 0, 0, nullptr);
      });
}

void LineDisplay::AddReverseText(const String& data, Lang lang) {
  Build(
      TILO2_DISPLAY_MEMBER("AddReverseText"),
      [&] {
        return LogArguments{data, EnumArgument(lang)};
      },
      [&](core::TdcLineDisplay_t& r) {
        return AppendText(r, &core::AddDisplayReverseText, data, false, 0, 0, &lang);
      });
}

void LineDisplay::AddReverseText(const String& data, int32_t x, int32_t y) {
  Build(
      TILO2_DISPLAY_MEMBER("AddReverseText"),
      [&] {
        return LogArguments{data, x, y};
      },
      [&](core::TdcLineDisplay_t& r) {
        // Reverse text at a position. x and y are checked after the text, as in AddText.
        return AppendText(r, &core::AddDisplayReverseText, data, true, x, y, nullptr);
      });
}

void LineDisplay::AddReverseText(const String& data, int32_t x, int32_t y, Lang lang) {
  Build(
      TILO2_DISPLAY_MEMBER("AddReverseText"),
      [&] {
        return LogArguments{data, x, y, EnumArgument(lang)};
      },
      [&](core::TdcLineDisplay_t& r) {
        return AppendText(r, &core::AddDisplayReverseText, data, true, x, y, &lang);
      });
}

void LineDisplay::AddMarqueeText(const String& data, Marquee format, int32_t unitWait,
                                 int32_t repeatWait, int32_t repeatCount, Lang lang) {
  Build(
      TILO2_DISPLAY_MEMBER("AddMarqueeText"),
      [&] {
        return LogArguments{data,       EnumArgument(format), unitWait,
                            repeatWait, repeatCount,          EnumArgument(lang)};
      },
      [&](core::TdcLineDisplay_t& r) {
        // The order is text, format conversion, unitWait, repeatWait, repeatCount, then lang. The
        // first failure is the one reported.
        CheckText(data, "data");
        const auto text = core::CommonUtils::ToUtf8(data);
        const int32_t coreFormat = core::ToCore(format);
        CheckRange(unitWait, 1, 2000, true, true, "unitWait");
        CheckRange(repeatWait, 1, 2000, true, true, "repeatWait");
        // The waits start at 1, but repeatCount may be 0.
        CheckRange(repeatCount, 0, 127, true, true, "repeatCount");
        // The language is required here. There is no kDefaultLang path as there is for AddText.
        const int32_t coreLang = core::ToCore(lang);
        // Like AddCreateWindow, this takes the record rather than only its command list.
        return core::TdcAddMarqueeText(&r, text.get(), coreFormat, unitWait, repeatWait,
                                       repeatCount, coreLang);
      });
}

void LineDisplay::AddSetBlink(int32_t interval) {
  Build(
      TILO2_DISPLAY_MEMBER("AddSetBlink"), [&] { return LogArguments{interval}; },
      [&](core::TdcLineDisplay_t& r) {
        // Unlike the other range checks in this file, the fourth argument here is false. The lower
        // bound is 0.
        CheckRange(interval, 0, 12700, true, false, "interval");
        return core::AddDisplaySetBlink(&r.commands, interval);
      });
}

void LineDisplay::AddSetBrightness(Brightness brightness) {
  Build(
      TILO2_DISPLAY_MEMBER("AddSetBrightness"),
      [&] { return LogArguments{EnumArgument(brightness)}; },
      [&](core::TdcLineDisplay_t& r) {
        // The brightness is passed only through ToCore, with no separate range check.
        return core::AddDisplaySetBrightness(&r.commands, core::ToCore(brightness));
      });
}

void LineDisplay::AddShowClock() {
  Build(TILO2_DISPLAY_MEMBER("AddShowClock"), core::NoLogArguments, [](core::TdcLineDisplay_t& r) {
    // Like AddInitialize, this is a kind-only append with nothing to check.
    return core::TdcAddLineDisplayCommand(&r.commands, core::TDC_DSP_SHOW_CLOCK);
  });
}

void LineDisplay::AddCommand(std::span<const uint8_t> data) {
  Build(
      TILO2_DISPLAY_MEMBER("AddCommand"), [&] { return LogArguments{data}; },
      [&](core::TdcLineDisplay_t& r) {
        // Empty input is rejected before the size test, so a zero-length command is never
        // appended.
        if (data.empty()) ThrowParameter("data holds no bytes");
        // The count is passed as an int32_t. A span of 2147483648 bytes or more is rejected here,
        // so the cast below cannot wrap to a negative count.
        if (data.size() > static_cast<size_t>(INT32_MAX)) {
          ThrowParameter("data holds " + std::to_string(data.size()) +
                         " bytes; it takes at most 2147483647");
        }
        return core::AddDisplayCommand(&r.commands, data.data(), static_cast<int32_t>(data.size()));
      });
}

#undef TILO2_DISPLAY_MEMBER

}  // namespace Orvik::Tilo::Tilo2::LineDisplay
