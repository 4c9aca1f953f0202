// The LineDisplay: construction and teardown of its device record,
// connection, display jobs, status queries, and its activation factory.

#include "orvik/tilo2/line_display.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/connect_checks.h"
#include "api/line_display/line_display_internal.h"
#include "api/service_device.h"
#include "device/display_module.h"
#include "device/target.h"
#include "runtime/activation.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/env_data.h"
#include "runtime/result_codes.h"

namespace tilo2::core::api {

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace dsp = ::Orvik::Tilo::Tilo2::LineDisplay;

// A direct connect logs two steps, a check and the connect itself, so it carries a log name for
// each.
constexpr ConnectMethod kDisplayConnect{"ConnectAsync",
                                        TILO2_LINE_DISPLAY_NAME("ConnectAsync::Check"),
                                        TILO2_LINE_DISPLAY_NAME("ConnectAsync::Connect")};
constexpr AsyncMethod kDisplayDisconnect = TILO2_LINE_DISPLAY_ASYNC("DisconnectAsync");
constexpr AsyncMethod kDisplayGetStatus = TILO2_LINE_DISPLAY_ASYNC("GetStatusAsync");
constexpr AsyncMethod kDisplaySendData = TILO2_LINE_DISPLAY_ASYNC("SendDataAsync");

// The words ConnectDirectAsync is given for this device's texts about the target: the device's
// name, its id and the two hints about "TCP:" and "TCPS:".
constexpr ConnectWords kDisplayWords{"display", "device", " (\"TCPS:\" needs a device id)",
                                     "a device id needs \"TCP:\" or \"TCPS:\", not "};

class LineDisplayFactory final : public ActivationFactory, public dsp::ILineDisplayFactory {
 public:
  int32_t CreateInstance(dsp::Series series,
                         std::shared_ptr<dsp::LineDisplay>* instance) noexcept override {
    // Create's result is stored into *instance through ActivateInto, whose int32_t result is
    // returned.
    return ActivateInto(instance, [&] { return dsp::LineDisplay::Create(series); });
  }

 private:
  // The destructor is private, so other code cannot delete the factory; MakeLineDisplayFactory
  // creates it with new.
  ~LineDisplayFactory() override = default;
};

}  // namespace

void LineDisplayKind::StoreCallbacks(TdcLineDisplay_t& record, void* userData) {
  BindSink(record.events.receive, &LineDisplayOnReceiveEvent, userData);
  BindSink(record.events.connection, &LineDisplayFrame::ConnectionCallback, userData);
}

// Pending commands are cleared and the record is unregistered before it is destroyed, because the
// destroy deletes the record those steps use.
void LineDisplayKind::Free(TdcLineDisplay_t* record) noexcept {
  TdcClearLineDisplayCommands(&record->commands);
  TdcUnregisterLineDisplay(nullptr, record);
  TdcDestroyLineDisplay(record);
}

api::IActivationFactory* MakeLineDisplayFactory() { return new LineDisplayFactory(); }

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::LineDisplay {

namespace core = ::tilo2::core;
using core::LogArguments;
using core::CommonUtils::MakeException;

ILineDisplayFactory::~ILineDisplayFactory() = default;

LineDisplay::LineDisplay() : state_(std::make_unique<State>()) {}

LineDisplay::~LineDisplay() = default;

std::shared_ptr<LineDisplay> LineDisplay::Create(Series series) {
  const core::CommonUtils::ErrorScope scope("Create");
  std::shared_ptr<LineDisplay> display = core::AdoptDevice(new LineDisplay());
  State& state = *display->state_;
  state.frame.Construct(
      display, [&] { return LogArguments{core::EnumArgument(series)}; },
      [&]() -> core::TdcLineDisplay_t* {
        // The series is converted before anything is allocated, so a throw from ToCore leaves no
        // record to free.
        const int32_t coreSeries = core::ToCore(series);
        // Deleted by the device layer's destroy.
        auto* record = new (std::nothrow) core::TdcLineDisplay_t();
        if (record == nullptr) {
          throw MakeException(core::CommonUtils::ErrorNumberOf(core::TDC_ERR_MEMORY),
                              "the display's record could not be made");
        }
        record->series = coreSeries;
        return record;
      });
  return display;
}

String LineDisplay::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.LineDisplay.LineDisplay";
}

EventToken LineDisplay::Received(ReceivedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "Received");
  return state_->received.Add(std::move(handler));
}
void LineDisplay::Received(EventToken token) {
  core::CommonUtils::RemoveHandler(state_->received, token);
}

EventToken LineDisplay::ConnectionChanged(ConnectionChangedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "ConnectionChanged");
  return state_->frame.AddConnectionChanged(std::move(handler));
}
void LineDisplay::ConnectionChanged(EventToken token) {
  state_->frame.RemoveConnectionChanged(token);
}

String LineDisplay::Admin() const { return state_->frame.Admin(); }
String LineDisplay::Location() const { return state_->frame.Location(); }

IAsyncAction LineDisplay::ConnectAsync(const String& target, int32_t timeout) {
  // The empty lambda adds no step after the connect for a display.
  return core::ConnectDirectAsync(state_->frame, core::kDisplayConnect, target, timeout,
                                  core::kDisplayWords, &core::TdcConnectLineDisplay,
                                  [](core::TdcLineDisplay_t&) {});
}

IAsyncAction LineDisplay::DisconnectAsync() {
  // The close waits for the connection's own threads (direct) or for a reply
  // read on a receive thread (device service): started there it goes on once
  // the handler returns, but a wait for it there would wait for itself.
  // Taken before the operation starts: its own close may end the handle.
  const core::ServingThreadSet threads = core::LineDisplayServingThreads(state_->frame.Handle());
  // The operation is created after the thread set was taken, and it is passed through RefuseWaitOn
  // with that set.
  const IAsyncAction operation = state_->frame.CallAsync(
      core::kDisplayDisconnect, core::NoLogArguments, [](core::TdcLineDisplay_t& record) {
        const auto env = core::CommonUtils::CreateEnvData();
        const int result = core::TdcDisconnectLineDisplay(env.get(), &record);
        // TDC_ERR_ILLEGAL means no connection, and TDC_ERR_PROCESSING means jobs are still out and
        // the display stays connected; every other non-zero result goes to ThrowIfFailed.
        if (result == core::TDC_ERR_ILLEGAL) {
          throw MakeException(core::kDisplayErrIllegalState, "the display is not connected");
        }
        if (result == core::TDC_ERR_PROCESSING) {
          throw MakeException(core::CommonUtils::ErrorNumberOf(result),
                              "jobs of the connection are still out; it stays connected");
        }
        core::CommonUtils::ThrowIfFailed(result);
      });
  return core::RefuseWaitOn(operation, threads);
}

IAsyncOperation<std::shared_ptr<const DisplayStatusInfo>> LineDisplay::GetStatusAsync() {
  return state_->frame.CallStatusAsync(
      core::kDisplayGetStatus, core::NoLogArguments,
      [](core::TdcLineDisplay_t& record) -> std::shared_ptr<const DisplayStatusInfo> {
        const auto env = core::CommonUtils::CreateEnvData();
        const std::optional<int32_t> online = core::TdcGetLineDisplayStatus(env.get(), &record);
        // An empty optional is passed as a null pointer, so MakeDisplayStatusInfo gets no online
        // value when the status could not be read.
        return core::MakeDisplayStatusInfo(online ? &*online : nullptr);
      },
      [](const std::shared_ptr<const DisplayStatusInfo>& info) {
        // The log shows "Connection->" followed by the enum's text.
        std::string text("Connection->");
        text.append(core::EnumText(info->Connection()));
        return LogArguments{String(text)};
      });
}

IAsyncAction LineDisplay::SendDataAsync() {
  // The job is what was added before this call: copied now, on the app's
  // thread, so that an Add or a clear that follows the call is not in it.
  auto job = std::make_shared<core::LineDisplayJob>();
  // With no record, nothing is taken and taken stays 0. A failure from TakeLineDisplayCommands is
  // reported by the operation at its start, not thrown from SendDataAsync.
  int taken = 0;
  if (core::TdcLineDisplay_t* record = state_->frame.Handle()) {
    taken = core::TakeLineDisplayCommands(&record->commands, job.get());
  }
  return state_->frame.CallAsync(
      core::kDisplaySendData, core::NoLogArguments, [job, taken](core::TdcLineDisplay_t& record) {
        core::CommonUtils::ThrowIfFailed(taken, "the command list could not be read");
        const auto env = core::CommonUtils::CreateEnvData();
        core::DisplaySendRefusal refusal = core::DisplaySendRefusal::kNone;
        const int sent = core::SendLineDisplayJob(env.get(), &record, *job, &refusal);
        // The copy goes now, not with the operation's last holder.
        job->Reset();
        if (sent == core::TDC_ERR_ILLEGAL) {
          // The refusal reason picks the message; kNone falls through to the combined message
          // below.
          switch (refusal) {
            case core::DisplaySendRefusal::kPrintJobsOut:
              throw MakeException(core::kDisplayErrIllegalState,
                                  "print jobs of the printer are still waiting for their results; "
                                  "nothing was sent");
            case core::DisplaySendRefusal::kNothingToSend:
              throw MakeException(core::kDisplayErrIllegalState, "nothing was added to send");
            case core::DisplaySendRefusal::kNotConnected:
              throw MakeException(core::kDisplayErrIllegalState, "the display is not connected");
            case core::DisplaySendRefusal::kNone:
              break;
          }
          throw MakeException(core::kDisplayErrIllegalState,
                              "nothing was added to send, or the display is not connected");
        }
        // TDC_ERR_PARAM refuses the whole list: one command this connection can't show means
        // nothing is sent.
        if (sent == core::TDC_ERR_PARAM) {
          throw MakeException(core::kDisplayErrParameter,
                              "a command of the list cannot be shown on this connection; nothing "
                              "was sent");
        }
        // Through a device service a send may wait its turn on the host's
        // connection, or find the link down: the reason says which.
        if (sent != 0 && core::ReadLineDisplayConnection(&record).mode == core::TDC_MODE_SERVICE) {
          core::service_device::ThrowIfSendFailed(sent, "the display job");
        }
        // Any result the checks above did not throw for reaches here; 0 passes and any other value
        // throws.
        core::CommonUtils::ThrowIfFailed(sent);
      });
}

}  // namespace Orvik::Tilo::Tilo2::LineDisplay
