// The Printer's command members: the forwarders to its CommonPrinter, its own
// job builders (ruled lines, buzzer, feed position, paper layout) and its two
// own forced operations (stop the buzzer, raw bytes now).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/printer/common_forwarders.h"
#include "api/printer/printer_internal.h"
#include "device/printer_commands.h"
#include "device/printer_module.h"
#include "orvik/tilo2/printer/printer.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/env_data.h"
#include "runtime/result_codes.h"

namespace Orvik::Tilo::Tilo2::Printer {

namespace core = ::tilo2::core;
using core::EnumArgument;
using core::LogArguments;
using core::CommonUtils::CheckRange;
using core::CommonUtils::MakeException;
using core::CommonUtils::ThrowIfFailed;

namespace {

// Read as unsigned, as the device API does: a negative position is refused too.
void CheckPosition(int32_t x, const char* name) {
  // The cast makes a negative position huge: -1 reads as 4294967295 and is refused like 65536,
  // while 0 and 65535 pass.
  if (static_cast<uint32_t>(x) > 65535u) {
    throw MakeException(core::kPrinterErrParameter,
                        std::string(name) + " is " + std::to_string(x) + "; it takes 0..65535");
  }
}

// Forced operations: -2, or 0 to 600000 ms read as unsigned.
void CheckForcedTimeout(int32_t timeout) {
  // -2 is let through before the cast; -1 reads as 4294967295 and is refused, while 0 and 600000
  // pass.
  if (timeout != -2 && static_cast<uint32_t>(timeout) > 600000u) {
    throw MakeException(core::kPrinterErrParameter,
                        "timeout is " + std::to_string(timeout) + "; it takes 0..600000 or -2");
  }
}

}  // namespace

// Logs under AddHLine and runs the body on the record; both positions are checked before anything
// is added, so a bad x2 leaves the list unchanged.
void Printer::AddHLine(int32_t x1, int32_t x2, LineStyle style) {
  const core::CommonUtils::ErrorScope scope("AddHLine");
  state_->frame.Call(
      TILO2_PRINTER_NAME("AddHLine"),
      [&] {
        return LogArguments{x1, x2, EnumArgument(style)};
      },
      [&](core::TdcPrinter_t& record) {
        CheckPosition(x1, "x1");
        CheckPosition(x2, "x2");
        ThrowIfFailed(core::TdcAddHLine(&record, x1, x2, core::ToCore(style)));
      });
}

// Uses RunApiCall itself rather than frame.Call, as the body returns the new id and the last
// lambda logs it with the arguments; the handle read here is checked again by EnsureHandle inside
// the body.
void Printer::AddVLineBegin(int32_t x, LineStyle style, int32_t* lineId) {
  core::TdcPrinter_t* const handle = state_->frame.Handle();
  auto makeArgs = [&] { return LogArguments{x, EnumArgument(style), core::Pointer{lineId}}; };
  const core::CommonUtils::ErrorScope scope("AddVLineBegin");
  core::RunApiCall(
      handle, TILO2_PRINTER_NAME("AddVLineBegin"), makeArgs,
      [&] {
        core::TdcPrinter_t& record = state_->frame.EnsureHandle();
        // The null check comes after EnsureHandle, so a missing handle is reported ahead of a null
        // lineId.
        if (lineId == nullptr) throw MakeException(core::kPrinterErrParameter, "lineId is null");
        CheckPosition(x, "x");
        const int32_t coreStyle = core::ToCore(style);
        int32_t id = 0;
        ThrowIfFailed(core::TdcAddVLineBegin(&record, x, coreStyle, &id));
        *lineId = id;  // only once the line is in the list
        return id;
      },
      [&](int32_t id) {
        return LogArguments{x, EnumArgument(style), core::Pointer{lineId}, id};
      });
}

// A 1 from TdcAddVLineEnd means the id is unknown and becomes ErrParameter with the id in the
// message; any other failure goes to ThrowIfFailed.
void Printer::AddVLineEnd(int32_t lineId) {
  const core::CommonUtils::ErrorScope scope("AddVLineEnd");
  state_->frame.Call(
      TILO2_PRINTER_NAME("AddVLineEnd"), [&] { return LogArguments{lineId}; },
      [&](core::TdcPrinter_t& record) {
        const int added = core::TdcAddVLineEnd(&record, lineId);
        if (added == 1) {
          throw MakeException(
              core::kPrinterErrParameter,
              "lineId " + std::to_string(lineId) + " is not an id that AddVLineBegin gives");
        }
        ThrowIfFailed(added);
      });
}

// The pattern is converted before the range checks; repeat must lie in 0..255 and cycle in
// 1000..25500 before TdcAddSound is called.
void Printer::AddSound(Pattern pattern, int32_t repeat, int32_t cycle) {
  const core::CommonUtils::ErrorScope scope("AddSound");
  state_->frame.Call(
      TILO2_PRINTER_NAME("AddSound"),
      [&] {
        return LogArguments{EnumArgument(pattern), repeat, cycle};
      },
      [&](core::TdcPrinter_t& record) {
        const int32_t corePattern = core::ToCore(pattern);
        CheckRange(repeat, 0, 255, true, false, "repeat");
        CheckRange(cycle, 1000, 25500, true, false, "cycle");
        ThrowIfFailed(core::TdcAddSound(&record, corePattern, repeat, cycle));
      });
}

void Printer::AddFeedPosition(Feed position) {
  const core::CommonUtils::ErrorScope scope("AddFeedPosition");
  state_->frame.Call(
      TILO2_PRINTER_NAME("AddFeedPosition"), [&] { return LogArguments{EnumArgument(position)}; },
      [&](core::TdcPrinter_t& record) {
        ThrowIfFailed(core::TdcAddFeedPosition(&record, core::ToCore(position)));
      });
}

// All six numbers are range-checked first; only then is their combination left to TdcAddLayout.
void Printer::AddLayout(Layout type, int32_t width, int32_t height, int32_t marginTop,
                        int32_t marginBottom, int32_t offsetCut, int32_t offsetLabel) {
  const core::CommonUtils::ErrorScope scope("AddLayout");
  state_->frame.Call(
      TILO2_PRINTER_NAME("AddLayout"),
      [&] {
        return LogArguments{EnumArgument(type), width,     height,     marginTop,
                            marginBottom,       offsetCut, offsetLabel};
      },
      [&](core::TdcPrinter_t& record) {
        const int32_t coreType = core::ToCore(type);
        CheckRange(width, 290, 600, true, true, "width");
        // A height of 0 skips the check, so 0 and 284..1550 pass while 100 is refused.
        if (height != 0) CheckRange(height, 284, 1550, true, true, "height (or 0)");
        CheckRange(marginTop, -150, 1500, true, true, "marginTop");
        CheckRange(marginBottom, -15, 15, true, true, "marginBottom");
        CheckRange(offsetCut, -290, 50, true, true, "offsetCut");
        CheckRange(offsetLabel, 0, 15, true, true, "offsetLabel");
        // Each value is in its own range: a 1 is a combination the type does not take.
        const int added = core::TdcAddLayout(&record, coreType, width, height, marginTop,
                                             marginBottom, offsetCut, offsetLabel);
        // The message names the layout type, so the caller sees which kind refused the
        // combination.
        if (added == 1) {
          throw MakeException(core::kPrinterErrParameter,
                              "height, margins and offsets do not fit a " +
                                  std::string(core::EnumText(type)) + " layout");
        }
        ThrowIfFailed(added);
      });
}

// The timeout is checked in the body, so an out-of-range one fails the operation, not the call.
IAsyncAction Printer::ForceStopSoundAsync(int32_t timeout) {
  return state_->frame.CallAsync(
      TILO2_PRINTER_ASYNC("ForceStopSoundAsync"), [timeout] { return LogArguments{timeout}; },
      [timeout](core::TdcPrinter_t& record) {
        CheckForcedTimeout(timeout);
        const auto env = core::CommonUtils::CreateEnvData();
        ThrowIfFailed(core::TdcForceStopSound(env.get(), &record, timeout));
      });
}

IAsyncAction Printer::ForceCommandAsync(std::span<const uint8_t> data, int32_t timeout) {
  // Copied now: the caller's bytes may be gone before the body runs.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
  return state_->frame.CallAsync(
      TILO2_PRINTER_ASYNC("ForceCommandAsync"),
      [bytes, timeout] {
        return LogArguments{std::span<const uint8_t>(*bytes), timeout};
      },
      [bytes, timeout](core::TdcPrinter_t& record) {
        // An empty buffer is refused before the timeout is checked.
        if (bytes->empty()) throw MakeException(core::kPrinterErrParameter, "data is empty");
        // The size is passed on as int32_t, so anything above INT32_MAX is refused before the
        // narrowing cast below.
        if (bytes->size() > static_cast<size_t>(INT32_MAX)) {
          throw MakeException(core::kPrinterErrParameter,
                              "data holds " + std::to_string(bytes->size()) +
                                  " bytes; it takes at most 2147483647");
        }
        CheckForcedTimeout(timeout);
        const auto env = core::CommonUtils::CreateEnvData();
        ThrowIfFailed(core::TdcForcePrinterCommand(env.get(), &record, bytes->data(),
                                                   static_cast<int32_t>(bytes->size()), timeout));
      });
}

// ---- Forwarded to the CommonPrinter ------------------------------------------
// Each checks the object under its own name, then the CommonPrinter member of
// the same name logs and does the work. The CommonPrinter's operations hold
// this Printer (its owner) until they end.

#define TILO2_FORWARD(Result, member, params, args)          \
  Result Printer::member params {                            \
    const core::CommonUtils::ErrorScope scope(#member);      \
    state_->frame.EnsureHandle(TILO2_PRINTER_NAME(#member)); \
    return state_->common->member args;                      \
  }

// Expands into one Printer member for each entry of the CommonPrinter forwarder list, each built
// by TILO2_FORWARD above and returning what the CommonPrinter member returns.
TILO2_COMMON_PRINTER_FORWARDERS(TILO2_FORWARD)

#undef TILO2_FORWARD

}  // namespace Orvik::Tilo::Tilo2::Printer
