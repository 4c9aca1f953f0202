// What a line display says, as the app sees it: the status snapshot, the
// job result's arguments, and the record callback that raises Received.

#include <memory>
#include <utility>

#include "api/line_display/line_display_internal.h"
#include "runtime/api_log.h"
#include "runtime/device_frame.h"
#include "runtime/result_codes.h"

namespace Orvik::Tilo::Tilo2::LineDisplay {

DisplayStatusInfo::DisplayStatusInfo(::Orvik::Tilo::Tilo2::LineDisplay::Connection connection)
    : connection_(connection) {}

DisplayStatusInfo::~DisplayStatusInfo() = default;

// This returns the fully dotted runtime class name for this args type.
String DisplayStatusInfo::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.LineDisplay.DisplayStatusInfo";
}

ReceivedEventArgs::ReceivedEventArgs(CallbackCode code) : code_(code) {}

ReceivedEventArgs::~ReceivedEventArgs() = default;

// This returns the dotted runtime class name for the Received event's args.
String ReceivedEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.LineDisplay.ReceivedEventArgs";
}

}  // namespace Orvik::Tilo::Tilo2::LineDisplay

namespace tilo2::core::api {

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace dsp = ::Orvik::Tilo::Tilo2::LineDisplay;

// Used as the log name of each callback line.
constexpr char kDisplayOnReceiveEventName[] = TILO2_LINE_DISPLAY_NAME("OnReceiveEvent");

}  // namespace

std::shared_ptr<const dsp::DisplayStatusInfo> MakeDisplayStatusInfo(const int32_t* online) {
  // A null pointer means the core holds no connection value, and this is reported as ErrFailure.
  if (online == nullptr) {
    throw CommonUtils::MakeException(kErrFailureNumber,
                                     "no status: the display's connection is in no backend mode");
  }
  // The core's integer is looked up in Connection's pair table before it is cast to the public
  // enumeration.
  const auto connection = static_cast<dsp::Connection>(
      CommonUtils::ConvertFromCore(PairTable<dsp::Connection>(), *online));
  return api::detail::EventArgsFactory::Make<dsp::DisplayStatusInfo>(connection);
}

// The record calls this with a result code. It is noexcept, so RunCallback must handle every
// failure inside.
void LineDisplayOnReceiveEvent(void* record, int32_t code, void* userData) noexcept {
  LineDisplayFrame::RunCallback(
      record, kDisplayOnReceiveEventName, userData, true,
      [&] {
        // userData is logged as a pointer value only.
        return LogArguments{code, Pointer{userData}};
      },
      [&] {
        // The code is mapped to the public callback code when the args are built.
        return api::detail::EventArgsFactory::Make<dsp::ReceivedEventArgs>(
            CommonUtils::ToCallbackCode(code));
      },
      [](const dsp::ReceivedEventArgs& args) {
        // Logs the built args' code as "Code->" followed by the enumeration name.
        return LogArguments{api::String("Code->"), EnumArgument(args.Code())};
      },
      [](dsp::LineDisplay& display, const std::shared_ptr<dsp::LineDisplay>& sender,
         const std::shared_ptr<const dsp::ReceivedEventArgs>& args) {
        // The event is raised on the display's own state, with the display as the sender.
        api::detail::LineDisplayAccess::StateOf(display).received.Raise(sender, args);
      });
}

}  // namespace tilo2::core::api
