#pragma once
// The inside of a LineDisplay: its device kind for the device frame, its
// state (event source and the frame with the record), the callbacks it stores
// in its record, its enumerations' tables and the log names of its members.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device/display_module.h"
#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/line_display.h"
#include "runtime/device_frame.h"
#include "runtime/enum_info.h"
#include "runtime/result_codes.h"

namespace tilo2::core::api {

// "Orvik::Tilo::Tilo2::LineDisplay::LineDisplay::" + member, as the log names it.
#define TILO2_LINE_DISPLAY_NAME(member) "Orvik::Tilo::Tilo2::LineDisplay::LineDisplay::" member

// An ...Async member's names: its own, and its log lines' "<member>::Body".
#define TILO2_LINE_DISPLAY_ASYNC(member) \
  ::tilo2::core::AsyncMethod { member, TILO2_LINE_DISPLAY_NAME(member "::Body") }

#define TILO2_LINE_DISPLAY_ENUM_INFO(Name, LIST)                  \
  TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::LineDisplay::Name, \
                         "Orvik.Tilo.Tilo2.LineDisplay." #Name, LIST)

// EnumInfo is the runtime layer's trait; its specializations live beside it.
}  // namespace tilo2::core::api

namespace tilo2::core::runtime {

TILO2_LINE_DISPLAY_ENUM_INFO(Series, TILO2_LINE_DISPLAY_SERIES_LIST);
TILO2_LINE_DISPLAY_ENUM_INFO(Connection, TILO2_LINE_DISPLAY_CONNECTION_LIST);
TILO2_LINE_DISPLAY_ENUM_INFO(ScrollMode, TILO2_LINE_DISPLAY_SCROLL_MODE_LIST);
TILO2_LINE_DISPLAY_ENUM_INFO(Position, TILO2_LINE_DISPLAY_POSITION_LIST);
TILO2_LINE_DISPLAY_ENUM_INFO(Cursor, TILO2_LINE_DISPLAY_CURSOR_LIST);
TILO2_LINE_DISPLAY_ENUM_INFO(Lang, TILO2_LINE_DISPLAY_LANG_LIST);
TILO2_LINE_DISPLAY_ENUM_INFO(Marquee, TILO2_LINE_DISPLAY_MARQUEE_LIST);
TILO2_LINE_DISPLAY_ENUM_INFO(Brightness, TILO2_LINE_DISPLAY_BRIGHTNESS_LIST);
}  // namespace tilo2::core::runtime

namespace tilo2::core::api {

#undef TILO2_LINE_DISPLAY_ENUM_INFO

// What the device frame takes from a LineDisplay; the rest is its default
// (runtime/device_kind.h).
struct LineDisplayKind {
  using Record = TdcLineDisplay_t;
  using Device = ::Orvik::Tilo::Tilo2::LineDisplay::LineDisplay;
  using Access = ::Orvik::Tilo::Tilo2::detail::LineDisplayAccess;
  static constexpr char kLogPrefix[] = TILO2_LINE_DISPLAY_NAME("");
  static constexpr char kClassName[] = "LineDisplay";
  static constexpr auto Disconnect = &TdcDisconnectLineDisplay;
  static constexpr auto WaitJobsEnded = &WaitLineDisplayJobsEnded;
  static constexpr auto ReadConnection = &ReadLineDisplayConnection;
  static void RegisterRecord(TdcLineDisplay_t* record) { TdcRegisterLineDisplay(nullptr, record); }
  // Its command list, its registration, then the record.
  static void Free(TdcLineDisplay_t* record) noexcept;
  static void StoreCallbacks(TdcLineDisplay_t& record, void* userData);
};

using LineDisplayFrame = DeviceFrame<LineDisplayKind>;

// The error numbers of ErrParameter and ErrIllegalState.
inline constexpr ErrorNumber kDisplayErrParameter = 1;
inline constexpr ErrorNumber kDisplayErrIllegalState = 5;

// The record's result callback (the connection callback is the frame's).
void LineDisplayOnReceiveEvent(void* record, int32_t code, void* userData) noexcept;

// The status from the core's value: 1 True, 0 False; ErrFailure for none,
// ErrParameter for a value without a row.
std::shared_ptr<const ::Orvik::Tilo::Tilo2::LineDisplay::DisplayStatusInfo> MakeDisplayStatusInfo(
    const int32_t* online);

// The factory of "Orvik.Tilo.Tilo2.LineDisplay.LineDisplay" for the activation table.
::Orvik::Tilo::Tilo2::IActivationFactory* MakeLineDisplayFactory();

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::LineDisplay {

struct LineDisplay::State {
  // Torn down in the reverse order: the frame (disconnect, clear, destroy the
  // record), then the event source.
  Event<LineDisplay, ReceivedEventArgs> received;
  ::tilo2::core::LineDisplayFrame frame;
};

}  // namespace Orvik::Tilo::Tilo2::LineDisplay

namespace Orvik::Tilo::Tilo2::detail {

struct LineDisplayAccess {
  using LineDisplay = ::Orvik::Tilo::Tilo2::LineDisplay::LineDisplay;
  static LineDisplay::State& StateOf(LineDisplay& display) { return *display.state_; }
  static const LineDisplay::State& StateOf(const LineDisplay& display) { return *display.state_; }
  // The record, for tests that read the command list; null after teardown.
  static ::tilo2::core::TdcLineDisplay_t* Record(const LineDisplay& display) {
    return display.state_->frame.Handle();
  }
};

}  // namespace Orvik::Tilo::Tilo2::detail
