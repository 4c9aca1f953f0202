// The Printer: construction and teardown of its device record, connection,
// jobs, status queries, and its activation factory.

#include "orvik/tilo2/printer/printer.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/printer/common_frame.h"
#include "api/printer/printer_internal.h"
#include "api/printer/printer_status.h"
#include "api/service_device.h"
#include "device/command_list.h"
#include "device/printer_module.h"
#include "device/printer_operations.h"
#include "device/printer_send.h"
#include "device/target.h"
#include "runtime/activation.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/env_data.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

namespace tilo2::core::api {

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;

// ConnectAsync's logged name and the names of its Check and Connect steps, all handed to
// ConnectPrinterAsync.
constexpr ConnectMethod kPrinterConnect{"ConnectAsync", TILO2_PRINTER_NAME("ConnectAsync::Check"),
                                        TILO2_PRINTER_NAME("ConnectAsync::Connect")};
// The names under which each asynchronous member's operation is logged and reported.
constexpr AsyncMethod kPrinterDisconnect = TILO2_PRINTER_ASYNC("DisconnectAsync");
constexpr AsyncMethod kPrinterGetStatus = TILO2_PRINTER_ASYNC("GetStatusAsync");
constexpr AsyncMethod kPrinterSendData = TILO2_PRINTER_ASYNC("SendDataAsync");
constexpr AsyncMethod kRequestPrintJobStatus = TILO2_PRINTER_ASYNC("RequestPrintJobStatusAsync");

// Words that ConnectPrinterAsync puts into its messages, among them the text for a series that
// cannot be driven through a given connection or through a device service.
constexpr ConnectWords kPrinterWords{
    "printer", "printer", "", "this printer's series cannot be driven through ",
    ", or this printer's series cannot be driven through a device service"};

// The device API's series (0 to 18).
constexpr int32_t kLastSeries = 18;

// CreateInstance is noexcept, yet Printer::Create throws for an unknown series or lang, so such
// failures must end inside ActivateInto, whose int32_t is returned.
class PrinterFactory final : public ActivationFactory, public prn::IPrinterFactory {
 public:
  int32_t CreateInstance(prn::Series series, prn::ModelLang lang,
                         std::shared_ptr<prn::Printer>* instance) noexcept override {
    return ActivateInto(instance, [&] { return prn::Printer::Create(series, lang); });
  }

 private:
  ~PrinterFactory() override = default;
};

}  // namespace

// Binds the record's three event sinks with userData: status changes raise StatusChanged through
// PrinterOnStatusChangeEvent, replies raise Received through PrinterOnReceiveEvent, and connection
// changes go to the frame's ConnectionCallback, which raises ConnectionChanged.
void PrinterKind::StoreCallbacks(TdcPrinter_t& record, void* userData) {
  BindSink(record.events.status, &PrinterOnStatusChangeEvent, userData);
  BindSink(record.events.receive, &PrinterOnReceiveEvent, userData);
  BindSink(record.events.connection, &PrinterFrame::ConnectionCallback, userData);
}

// The command list is cleared first, while the record that holds it still exists;
// TdcDestroyPrinter then frees the record itself.
void PrinterKind::Free(TdcPrinter_t* record) noexcept {
  TdcClearPrinterCommands(&record->commands.commandList);
  TdcDestroyPrinter(record);
}

api::IActivationFactory* MakePrinterFactory() { return new PrinterFactory(); }

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::Printer {

namespace core = ::tilo2::core;
using core::LogArguments;
using core::CommonUtils::MakeException;

IPrinterFactory::~IPrinterFactory() = default;

Printer::Printer() : state_(std::make_unique<State>()) {}

Printer::~Printer() = default;

// Adopts the Printer into a shared_ptr first, as Construct and the owner set at the end both need
// it; Construct gets one lambda for the logged arguments and one that makes the record.
std::shared_ptr<Printer> Printer::Create(Series series, ModelLang lang) {
  const core::CommonUtils::ErrorScope scope("Create");
  std::shared_ptr<Printer> printer = core::AdoptDevice(new Printer());
  State& state = *printer->state_;
  state.frame.Construct(
      printer,
      [&] {
        return LogArguments{core::EnumArgument(series), core::EnumArgument(lang)};
      },
      [&]() -> core::TdcPrinter_t* {
        state.common = core::CommonPrinter::Create();
        const int32_t coreSeries = core::ToCore(series);
        const int32_t coreLang = core::ToCore(lang);
        core::TdcPrinter_t* record = nullptr;
        // A core series above kLastSeries, such as 19, is refused with ErrParameter before any
        // record is made.
        if (coreSeries > core::kLastSeries) {
          throw MakeException(core::kPrinterErrParameter,
                              "series " + std::string(core::EnumText(series)) + " is unknown here");
        }
        // The lang must map to 0..6; a core value of 7 or a negative one is refused the same way.
        if (coreLang < 0 || coreLang > core::kLastModelLang) {
          throw MakeException(core::kPrinterErrParameter,
                              "lang " + std::string(core::EnumText(lang)) + " is unknown here");
        }
        // A failing result throws with this message; the record reaches Construct only on success.
        core::CommonUtils::ThrowIfFailed(core::TdcCreatePrinter(&record, coreSeries, coreLang),
                                         "the printer's record could not be made");
        return record;
      });
  state.common->SetRecord(state.frame.Handle());
  // The library's reference: an operation under way holds the printer, not
  // the app's handlers.
  state.common->SetOwner(std::weak_ptr<const Object>(state.frame.Self()));
  return printer;
}

String Printer::GetRuntimeClassName() const { return "Orvik.Tilo.Tilo2.Printer.Printer"; }

// CheckHandler runs before Add, so a handler it refuses is never stored and no token is issued;
// the token returned is what the removing overload takes.
EventToken Printer::Received(ReceivedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "Received");
  return state_->received.Add(std::move(handler));
}
void Printer::Received(EventToken token) {
  core::CommonUtils::RemoveHandler(state_->received, token);
}
EventToken Printer::StatusChanged(StatusChangedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "StatusChanged");
  return state_->statusChanged.Add(std::move(handler));
}
void Printer::StatusChanged(EventToken token) {
  core::CommonUtils::RemoveHandler(state_->statusChanged, token);
}

// Unlike Received and StatusChanged, these handlers live in the frame, whose ConnectionCallback,
// bound in StoreCallbacks, raises them.
EventToken Printer::ConnectionChanged(ConnectionChangedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "ConnectionChanged");
  return state_->frame.AddConnectionChanged(std::move(handler));
}
void Printer::ConnectionChanged(EventToken token) { state_->frame.RemoveConnectionChanged(token); }

String Printer::Admin() const { return state_->frame.Admin(); }
String Printer::Location() const { return state_->frame.Location(); }

// The connect step gets the environment, the record, the target as UTF-8 and the timeout in ms;
// passing the CommonPrinter lets ConnectPrinterAsync set its interval on the record once
// connected.
IAsyncAction Printer::ConnectAsync(const String& target, int32_t timeout) {
  return core::ConnectPrinterAsync(
      state_->frame, core::kPrinterConnect, state_->common.get(), target, timeout,
      core::kPrinterWords,
      [](core::TdcEnvData_t* env, core::TdcPrinter_t* record, const char* utf8, int32_t ms) {
        return core::TdcConnectPrinter(env, record, utf8, nullptr, ms);
      });
}

// The work below runs inside the operation; DisconnectPrinterAsync takes the serving threads first
// and refuses a wait on them.
IAsyncAction Printer::DisconnectAsync() {
  return core::DisconnectPrinterAsync(
      state_->frame, core::kPrinterDisconnect, [](core::TdcPrinter_t& record) {
        const auto env = core::CommonUtils::CreateEnvData();
        const int result = core::TdcDisconnectPrinter(env.get(), &record);
        // This result gets its own message: the printer stays connected, while the error number is
        // still the one derived from the result.
        if (result == core::TDC_ERR_PROCESSING) {
          // Its jobs go out all the same, also when the object or the process ends.
          throw MakeException(
              core::CommonUtils::ErrorNumberOf(result),
              "a job or request of the connection is still out; it stays connected");
        }
        core::CommonUtils::ThrowIfFailed(result);
      });
}

IAsyncOperation<std::shared_ptr<const PrinterStatusInfo>> Printer::GetStatusAsync() {
  // On one of the direct connection's own threads the status is the one last
  // seen, taken here: asking the printer would wait for this very thread.
  // Elsewhere the printer is asked on its queue (a wait for that on one of its
  // threads is refused), or the service over HTTP (waited for anywhere).
  const int caller = core::CallerThread(state_->frame.Handle());
  // Filled only on the connection's own thread, the one case in which the body reads it.
  std::optional<core::TdcStatus_t> last;
  if (caller == core::kCallerOwnThread) last = core::GetLastPrinterStatus(state_->frame.Handle());
  // Taken before the operation starts, as the handle may go with a close.
  const core::ServingThreadSet threads = caller == core::kCallerOwnThread
                                             ? core::ServingThreadSet{}
                                             : core::StatusServingThreads(state_->frame.Handle());
  // caller and last are copied into the body, which may run later on another thread; the last
  // lambda lists the returned status for the log.
  const auto operation = state_->frame.CallStatusAsync(
      core::kPrinterGetStatus, core::NoLogArguments,
      [caller, last](core::TdcPrinter_t& record) -> std::shared_ptr<const PrinterStatusInfo> {
        if (caller == core::kCallerOwnThread) {
          if (!last) throw MakeException(core::kErrFailureNumber, "no status has been seen yet");
          return core::MakePrinterStatusInfo(&*last);
        }
        const auto env = core::CommonUtils::CreateEnvData();
        const core::TdcStatus_t status = core::TdcGetPrinterStatus(env.get(), &record);
        return core::MakePrinterStatusInfo(&status);
      },
      [](const std::shared_ptr<const PrinterStatusInfo>& info) {
        return core::StatusLogArguments(*info);
      });
  // On the printer's own thread the set is empty, so no wait is refused, as the body there never
  // touches the record.
  return core::RefuseWaitOn(operation, threads);
}

IAsyncAction Printer::SendDataAsync(int32_t timeout) {
  // The job is what was added before this call (TakeJob).
  const core::TakenJob job = core::TakeJob(state_->frame.Handle());
  // A send starts from any thread and may be waited for on any: a direct one
  // only queues its job, one through the device service only sends it; the
  // result comes as Received.
  return state_->frame.CallAsync(
      core::kPrinterSendData, [timeout] { return LogArguments{timeout}; },
      [timeout, job](core::TdcPrinter_t& record) {
        // Checked in the body, so a timeout outside 5000..600000 fails the operation rather than
        // the call, after the job has already been taken.
        core::CommonUtils::CheckRange(timeout, 5000, 600000, true, false, "timeout");
        // A failed take fails the send; for a released printer (null handle) nothing is taken,
        // taken stays 0 and the job is empty.
        core::CommonUtils::ThrowIfFailed(job.taken, "the command list could not be read");
        const auto env = core::CommonUtils::CreateEnvData();
        // Read before the send, since the Reset below empties the snapshot and the message for an
        // empty job depends on this.
        const bool empty = job.commands->Empty();
        const int sent = core::SendPrinterJob(env.get(), &record, *job.commands, timeout);
        // The nodes go back now: a clear afterwards frees them at once.
        job.commands->Reset();
        if (sent == core::TDC_ERR_PARAM) {
          throw MakeException(core::kPrinterErrParameter,
                              "a command of the job cannot be printed on this printer; nothing "
                              "was sent");
        }
        // An illegal-state result for a job with no commands is reported as nothing added, with
        // number 5, the value of kPrinterErrIllegalState.
        if (sent == core::TDC_ERR_ILLEGAL && empty) {
          throw MakeException(core::ErrorNumber{5}, "nothing was added to send");
        }
        // Through a device service the reason says whether the job waited its
        // turn, found the link down or broke it.
        if (sent != 0 && core::ReadPrinterConnection(&record).mode == core::TDC_MODE_SERVICE) {
          core::service_device::ThrowIfSendFailed(sent, "the job");
        }
        core::CommonUtils::ThrowIfFailed(sent);
      },
      core::NoLogArguments);
}

// printJobId is copied into both lambdas; it is checked and converted to UTF-8 in the body, so a
// bad id fails the operation rather than the call.
IAsyncAction Printer::RequestPrintJobStatusAsync(const String& printJobId) {
  return state_->frame.CallAsync(
      core::kRequestPrintJobStatus, [printJobId] { return LogArguments{printJobId}; },
      [printJobId](core::TdcPrinter_t& record) {
        core::common_printer::CheckText(printJobId, "printJobId");
        const auto utf8 = core::CommonUtils::ToUtf8(printJobId);
        const auto env = core::CommonUtils::CreateEnvData();
        core::CommonUtils::ThrowIfFailed(
            core::TdcRequestPrintJobStatus(env.get(), &record, utf8.get()));
      });
}

// Checks the object under the getter's own name first, as the forwarded members do, then reads the
// interval that the CommonPrinter keeps and that ConnectAsync sets on the record once connected.
int32_t Printer::Interval() const {
  const core::CommonUtils::ErrorScope scope("Interval");
  state_->frame.EnsureHandle(TILO2_PRINTER_NAME("Interval::get"));
  return state_->common->Interval();
}

void Printer::Interval(int32_t value) {
  const core::CommonUtils::ErrorScope scope("Interval");
  state_->frame.EnsureHandle(TILO2_PRINTER_NAME("Interval::set"));
  state_->common->Interval(value);
}

}  // namespace Orvik::Tilo::Tilo2::Printer
