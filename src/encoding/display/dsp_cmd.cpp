/*
 * Holds the generators that fill a display builder's DspOps slots, and the three model
 * constructors that create a builder with DspCmdAlloc, install the standard table and drop the
 * slots a model lacks. Begin and end append their bytes through the append function they are
 * handed (header or trailer), text goes through CmdAppendText, and every other generator appends
 * to the body. The window generators keep builder->windows in step with the bytes sent: create
 * records a window, destroy and reset forget it, and select reads that record. The language
 * generator sets textLang, which DspGenText then encodes with.
 */
#include "encoding/display/dsp_cmd.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoding/alloc_hook.h"
#include "encoding/builder/cmd_codec.h"
#include "encoding/builder/cmd_emit_vector.h"
#include "encoding/display/dsp_bytes.h"

namespace tilo2::core::encoding {

namespace {

using Out = std::vector<uint8_t>;
// Size of builder->windows; window numbers 1..kWindows index it at window - 1.
constexpr int kWindows = 4;

// A command whose byte core cannot fail, through a header, body or trailer append.
template <typename Fill>
int EmitTo(DspCmdHandle_t* builder, CmdAppendFn append, Fill&& fill) {
  // A null builder or append function answers 1 before fill can run, so lambdas may dereference
  // builder freely.
  if (builder == nullptr || append == nullptr) return 1;
  return CmdEmitAlways(&builder->cmdBuffer, append, fill);
}

template <typename Fill>
int EmitBody(DspCmdHandle_t* builder, Fill&& fill) {
  return EmitTo(builder, CmdBufferAppendBody, fill);
}

// Window 0, the whole screen, is not a window number here; DspGenSelectWindow accepts it on its
// own.
bool WindowNumber(int window) { return window >= 1 && window <= kWindows; }

// Positional initialization: the entries must stay in DspOps field order (begin, end, reset,
// createWindow, ...), or each slot would call the wrong generator.
constexpr DspOps kStandardOps = {
    DspGenBegin,         DspGenEnd,          DspGenReset, DspGenCreateWindow,
    DspGenDestroyWindow, DspGenSelectWindow, DspGenClear, DspGenCursorPosition,
    DspGenMoveCursor,    DspGenCursorType,   DspGenText,  DspGenLanguage,
    DspGenReverse,       DspGenMarquee,      DspGenBlink, DspGenBrightness,
    DspGenShowClock,
};

// Shared constructor: refuse the language, allocate, install, drop slots.
int CreateModel(const char* name, int modelLang, bool (*accepts)(int), bool hasCursorType,
                DspCmdHandle_t** out) {
  if (out == nullptr) return 1;
  // The language is refused before anything is allocated, with 2; DspCmdOpen always passes 0,
  // which every model accepts.
  if (!accepts(modelLang)) return 2;
  DspCmdHandle_t* builder = nullptr;
  if (int rc = DspCmdAlloc(name, modelLang, &builder); rc != 0) return rc;
  if (DspInstallOps(builder) != 0) {
    // Closing releases the buffer and converter DspCmdAlloc set up, so a failed install leaks
    // nothing.
    DspCmdClose(builder);
    return 3;
  }
  // With the slot null, Dispatch answers 2 for cursor type on this model.
  if (!hasCursorType) builder->ops->cursorType = nullptr;
  *out = builder;
  return 0;
}

}  // namespace

int DisplayModelCreateCdA1(int modelLang, DspCmdHandle_t** out) {
  return CreateModel(
      "CD-A1", modelLang, [](int lang) { return (lang >= 0 && lang <= 3) || lang == 6; }, true,
      out);
}

int DisplayModelCreateCdA2(int modelLang, DspCmdHandle_t** out) {
  return CreateModel(
      "CD-A2", modelLang, [](int lang) { return lang == 0; }, true, out);
}

int DisplayModelCreateCdA4(int modelLang, DspCmdHandle_t** out) {
  return CreateModel(
      "CD-A4", modelLang, [](int lang) { return lang == 0; }, false, out);
}

int DspInstallOps(DspCmdHandle_t* builder) {
  if (builder == nullptr) return 1;
  // The builder releases its table with free() (see dsp_cmd_handle.h).
  auto* ops = static_cast<DspOps*>(EncodingAlloc(sizeof(DspOps)));
  if (ops == nullptr) return 3;
  *ops = kStandardOps;
  // On a fresh builder ops is still null from DspCmdAlloc's value-initialization, and
  // free(nullptr) does nothing.
  std::free(builder->ops);
  builder->ops = ops;
  return 0;
}

int DspGenBegin(DspCmdHandle_t* builder, CmdAppendFn append) {
  return EmitTo(builder, append, [](Out& out) { DisplayBeginBytes(out); });
}

int DspGenEnd(DspCmdHandle_t* builder, CmdAppendFn append) {
  // builder->processId is read only when the lambda runs, after EmitTo's null check.
  return EmitTo(builder, append, [&](Out& out) { DisplayEndBytes(out, builder->processId); });
}

int DspGenReset(DspCmdHandle_t* builder) {
  if (builder == nullptr) return 1;
  int hour = 0, minute = 0;
  // The clock is read before anything is appended, so a failed read answers 3 with the job
  // unchanged.
  if (DisplayReadLocalClock(&hour, &minute) != 0) return 3;
  const int rc = EmitBody(builder, [&](Out& out) { DisplayResetBytes(out, hour, minute); });
  // Windows are forgotten only once the reset bytes are in the body; a failed append keeps the old
  // records.
  if (rc == 0) std::memset(builder->windows, 0, sizeof builder->windows);
  return rc;
}

int DspGenCreateWindow(DspCmdHandle_t* builder, int window, int x, int y, int width, int height,
                       int scrollMode) {
  if (builder == nullptr || !WindowNumber(window)) return 1;
  // Corners are sent as bytes: first and last column, first and last row.
  if (!CmdFitsByte(x) || !CmdFitsByte(y) || !CmdFitsByte(long{x} + width - 1) ||
      !CmdFitsByte(long{y} + height - 1)) {
    // long{x} keeps x + width - 1 from overflowing int before the byte checks.
    return 1;
  }
  const int rc = EmitBody(builder, [&](Out& out) {
    DisplayCreateWindowBytes(out, window, x, y, width, height, scrollMode);
  });
  // The window becomes active only after its bytes were appended, so select never refers to a
  // window the display was not told about.
  if (rc == 0) builder->windows[window - 1] = DisplayWindow{1, x, y, width, height};
  return rc;
}

int DspGenDestroyWindow(DspCmdHandle_t* builder, int window) {
  if (builder == nullptr || !WindowNumber(window)) return 1;
  const int rc = EmitBody(builder, [&](Out& out) { DisplayDestroyWindowBytes(out, window); });
  // DisplayWindow{} has active 0, so a later select of this window records error 4.
  if (rc == 0) builder->windows[window - 1] = DisplayWindow{};
  return rc;
}

int DspGenSelectWindow(DspCmdHandle_t* builder, int window) {
  if (builder == nullptr || window < 0 || window > kWindows) return 1;
  if (window == 0)
    return EmitBody(builder, [](Out& out) { DisplayCursorPositionBytes(out, 1, 1); });
  const DisplayWindow& w = builder->windows[window - 1];
  if (!w.active) {
    // Reported when the job is built, so the caller's sequence of calls stays simple.
    builder->stickyError = 4;
    // Nothing is appended; DspCmdBuild answers 4 until DspCmdClear resets stickyError.
    return 0;
  }
  return EmitBody(builder, [&](Out& out) { DisplayCursorPositionBytes(out, w.x, w.y); });
}

int DspGenClear(DspCmdHandle_t* builder) {
  return EmitBody(builder, [](Out& out) { DisplayClearBytes(out); });
}

int DspGenCursorPosition(DspCmdHandle_t* builder, int x, int y) {
  // The null builder check is left to EmitBody; the coordinates are checked first and also answer
  // 1.
  if (!CmdFitsByte(x) || !CmdFitsByte(y)) return 1;
  return EmitBody(builder, [&](Out& out) { DisplayCursorPositionBytes(out, x, y); });
}

int DspGenMoveCursor(DspCmdHandle_t* builder, int position) {
  return EmitBody(builder, [&](Out& out) { DisplayMoveCursorBytes(out, position); });
}

int DspGenCursorType(DspCmdHandle_t* builder, int type) {
  return EmitBody(builder, [&](Out& out) { DisplayCursorTypeBytes(out, type); });
}

int DspGenText(DspCmdHandle_t* builder, const char* utf8) {
  if (builder == nullptr || utf8 == nullptr) return 1;
  // converter may be -1, in which case languages needing the converter cannot be encoded.
  return CmdAppendText(&builder->cmdBuffer, builder->textLang, builder->converter, utf8);
}

int DspGenLanguage(DspCmdHandle_t* builder, int language) {
  const int rc = EmitBody(builder, [&](Out& out) { DspLanguagePrefix(out, language); });
  // textLang changes only after the language block is appended, so text after a failed append
  // keeps the previous encoding.
  if (rc == 0) builder->textLang = language;
  return rc;
}

int DspGenReverse(DspCmdHandle_t* builder, int on) {
  return EmitBody(builder, [&](Out& out) { DisplayReverseBytes(out, on); });
}

int DspGenMarquee(DspCmdHandle_t* builder, const char* utf8, int format, int unitWait,
                  int repeatWait, int /*repeatCount*/, int language) {
  if (builder == nullptr || utf8 == nullptr) return 1;
  // The text is encoded before anything is appended, so a text the display
  // cannot show leaves the job untouched.
  std::vector<uint8_t> text;
  try {
    // Growing the local vector can throw; the exception is turned into 3 before it leaves the
    // function.
    if (int rc = DspEncodeText(text, language, builder->converter, utf8, std::strlen(utf8));
        rc != 0) {
      return rc;
    }
  } catch (const std::bad_alloc&) {
    return 3;
  }
  // Order is frame prefix, language block, text, suffix; the marquee's language block does not
  // change textLang, so later DspGenText calls keep the previous text language.
  if (int rc = EmitBody(builder, [&](Out& out) { DisplayMarqueePrefixBytes(out, format); });
      rc != 0) {
    return rc;
  }
  if (int rc = EmitBody(builder, [&](Out& out) { DspLanguagePrefix(out, language); }); rc != 0) {
    return rc;
  }
  // Text that encodes to nothing gets no copy; the frame and language block are still sent.
  if (!text.empty()) {
    const int rc = CmdBufferAppendCopy(&builder->cmdBuffer, CmdBufferAppendBody, text.data(),
                                       static_cast<int>(text.size()));
    // A failure past the prefix leaves the parts already appended in the body.
    if (rc != 0) return rc;
  }
  return EmitBody(builder, [&](Out& out) { DisplayMarqueeSuffixBytes(out, unitWait, repeatWait); });
}

int DspGenBlink(DspCmdHandle_t* builder, int intervalMs) {
  return EmitBody(builder, [&](Out& out) { DisplayBlinkBytes(out, intervalMs); });
}

int DspGenBrightness(DspCmdHandle_t* builder, int level) {
  return EmitBody(builder, [&](Out& out) { DisplayBrightnessBytes(out, level); });
}

int DspGenShowClock(DspCmdHandle_t* builder) {
  return EmitBody(builder, [](Out& out) { DisplayShowClockBytes(out); });
}

}  // namespace tilo2::core::encoding
