// The HybridPrinter: construction and teardown of its device record,
// connection, jobs, status queries, its paper settings, and its activation
// factory.

#include "orvik/tilo2/printer/hybrid_printer.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "api/printer/hybrid_printer_internal.h"
#include "api/printer/printer_status.h"
#include "api/service_device.h"
#include "device/command_list.h"
#include "device/hybrid_module.h"
#include "device/printer_module.h"
#include "device/printer_operations.h"
#include "runtime/activation.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/env_data.h"
#include "runtime/result_codes.h"

namespace tilo2::core::api {

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;

// The connect's names for ConnectPrinterAsync: the member's own, then the log names of its two
// stages, the check and the connect itself.
constexpr ConnectMethod kHybridPrinterConnect{"ConnectAsync",
                                              TILO2_HYBRID_PRINTER_NAME("ConnectAsync::Check"),
                                              TILO2_HYBRID_PRINTER_NAME("ConnectAsync::Connect")};
// Each async member's names as TILO2_HYBRID_PRINTER_ASYNC builds them: the member's own, and
// "<member>::Body" for its body's log lines.
constexpr AsyncMethod kHybridPrinterDisconnect = TILO2_HYBRID_PRINTER_ASYNC("DisconnectAsync");
constexpr AsyncMethod kHybridPrinterGetStatus = TILO2_HYBRID_PRINTER_ASYNC("GetStatusAsync");
constexpr AsyncMethod kHybridPrinterSendData = TILO2_HYBRID_PRINTER_ASYNC("SendDataAsync");
constexpr ConnectWords kHybridPrinterWords{"printer", "printer", "", nullptr};

// The activation factory: CreateInstance hands the app a new HybridPrinter, made by Create in the
// requested model language.
class HybridPrinterFactory final : public ActivationFactory, public prn::IHybridPrinterFactory {
 public:
  int32_t CreateInstance(prn::ModelLang lang,
                         std::shared_ptr<prn::HybridPrinter>* instance) noexcept override {
    // CreateInstance is noexcept and returns ActivateInto's int32_t code, so Create runs inside
    // ActivateInto, which fills `instance`.
    return ActivateInto(instance, [&] { return prn::HybridPrinter::Create(lang); });
  }

 private:
  // Private, so no code outside the class can delete a factory directly.
  ~HybridPrinterFactory() override = default;
};

}  // namespace

// Binds the record's three event slots with the same userData, which each callback gets back:
// status and hybrid results go to this printer's handlers, and connection changes go to the
// frame's own callback.
void HybridPrinterKind::StoreCallbacks(TdcPrinter_t& record, void* userData) {
  BindSink(record.events.status, &HybridPrinterOnStatusChangeEvent, userData);
  BindSink(record.events.hybridReceive, &HybridPrinterOnReceiveEvent, userData);
  BindSink(record.events.connection, &HybridPrinterFrame::ConnectionCallback, userData);
}

// The command list is a field of the record, so it must be cleared before the record is destroyed;
// destruction comes last because the earlier steps still take the record.
void HybridPrinterKind::Free(TdcPrinter_t* record) noexcept {
  TdcClearPrinterCommands(&record->commands.commandList);
  TdcUnregisterHybridPrinter(record);
  TdcDestroyHybridPrinter(record);
}

api::IActivationFactory* MakeHybridPrinterFactory() { return new HybridPrinterFactory(); }

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::Printer {

namespace core = ::tilo2::core;
using core::EnumArgument;
using core::LogArguments;
using core::CommonUtils::MakeException;

IHybridPrinterFactory::~IHybridPrinterFactory() = default;

// The State is made with the object, so state_ is never null in the members below.
HybridPrinter::HybridPrinter() : state_(std::make_unique<State>()) {}

// Defined here, where State is complete, because unique_ptr<State> needs the full type to destroy
// it.
HybridPrinter::~HybridPrinter() = default;

// Wraps the new object with AdoptDevice, then lets the frame build the record. The record maker
// makes the CommonPrinter, checks the language and creates the device record. Only after Construct
// returns are the CommonPrinter's record and owner set.
std::shared_ptr<HybridPrinter> HybridPrinter::Create(ModelLang lang) {
  const core::CommonUtils::ErrorScope scope("Create");
  std::shared_ptr<HybridPrinter> printer = core::AdoptDevice(new HybridPrinter());
  State& state = *printer->state_;
  state.frame.Construct(
      printer, [&] { return LogArguments{EnumArgument(lang)}; },
      [&]() -> core::TdcPrinter_t* {
        // Made first, inside the record maker, so it exists whenever Construct succeeds; SetRecord
        // and SetOwner below use it.
        state.common = core::CommonPrinter::Create();
        const int32_t coreLang = core::ToCore(lang);
        // A core value below 0 or above kLastModelLang ends Create with ErrParameter before any
        // device record is made.
        if (coreLang < 0 || coreLang > core::kLastModelLang) {
          throw MakeException(core::kPrinterErrParameter,
                              "lang " + std::string(core::EnumText(lang)) + " is unknown here");
        }
        core::TdcPrinter_t* record = nullptr;
        // A failing create code becomes an exception with this text; on success the frame keeps
        // the returned record as its Handle().
        core::CommonUtils::ThrowIfFailed(core::TdcCreateHybridPrinter(coreLang, &record),
                                         "the printer's record could not be made");
        return record;
      });
  // The CommonPrinter works on the same record the frame holds, so both reach one device.
  state.common->SetRecord(state.frame.Handle());
  // The library's reference: an operation under way holds the printer, not
  // the app's handlers.
  state.common->SetOwner(std::weak_ptr<const Object>(state.frame.Self()));
  return printer;
}

String HybridPrinter::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Printer.HybridPrinter";
}

// CheckHandler refuses a handler under the member's name; the returned token is what the removing
// overload takes.
EventToken HybridPrinter::Received(HybdReceivedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "Received");
  return state_->received.Add(std::move(handler));
}
void HybridPrinter::Received(EventToken token) {
  core::CommonUtils::RemoveHandler(state_->received, token);
}
EventToken HybridPrinter::StatusChanged(HybdStatusChangedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "StatusChanged");
  return state_->statusChanged.Add(std::move(handler));
}
void HybridPrinter::StatusChanged(EventToken token) {
  core::CommonUtils::RemoveHandler(state_->statusChanged, token);
}

// Connection handlers live in the frame rather than in State, because StoreCallbacks routes the
// record's connection event to the frame's ConnectionCallback.
EventToken HybridPrinter::ConnectionChanged(ConnectionChangedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "ConnectionChanged");
  return state_->frame.AddConnectionChanged(std::move(handler));
}
void HybridPrinter::ConnectionChanged(EventToken token) {
  state_->frame.RemoveConnectionChanged(token);
}

String HybridPrinter::Admin() const { return state_->frame.Admin(); }
String HybridPrinter::Location() const { return state_->frame.Location(); }

// Every check and the connect itself run in ConnectPrinterAsync; this member only passes its
// names, its CommonPrinter, its words and the hybrid connect function.
IAsyncAction HybridPrinter::ConnectAsync(const String& target, int32_t timeout) {
  return core::ConnectPrinterAsync(state_->frame, core::kHybridPrinterConnect, state_->common.get(),
                                   target, timeout, core::kHybridPrinterWords,
                                   &core::TdcConnectHybridPrinter);
}

IAsyncAction HybridPrinter::DisconnectAsync() {
  return core::DisconnectPrinterAsync(
      state_->frame, core::kHybridPrinterDisconnect, [](core::TdcPrinter_t& record) {
        const auto env = core::CommonUtils::CreateEnvData();
        const int result = core::TdcDisconnectHybridPrinter(env.get(), &record);
        // A printer that is not connected ends the disconnect with IllegalState, not with the
        // core's own number.
        if (result == core::TDC_ERR_ILLEGAL) {
          throw MakeException(core::kPrinterErrIllegalState, "the printer is not connected");
        }
        // This refusal keeps the core's error number and only adds text; any other failure goes
        // through ThrowIfFailed.
        if (result == core::TDC_ERR_PROCESSING) {
          // Its jobs go out all the same, also when the object or the process ends.
          throw MakeException(
              core::CommonUtils::ErrorNumberOf(result),
              "a job or request of the connection is still out; it stays connected");
        }
        core::CommonUtils::ThrowIfFailed(result);
      });
}

IAsyncOperation<std::shared_ptr<const HybridPrinterStatusInfo>> HybridPrinter::GetStatusAsync() {
  // A direct question runs on the printer's queue: a wait for it on one of
  // its threads is refused. The device service is asked over HTTP.
  // Taken before the operation starts, as the handle may go with a close.
  const core::ServingThreadSet threads = core::StatusServingThreads(state_->frame.Handle());
  // Logs no arguments at the call; the second lambda logs the snapshot's fields once the body
  // returns.
  const auto operation = state_->frame.CallStatusAsync(
      core::kHybridPrinterGetStatus, core::NoLogArguments,
      [](core::TdcPrinter_t& record) -> std::shared_ptr<const HybridPrinterStatusInfo> {
        const auto env = core::CommonUtils::CreateEnvData();
        // The core status is returned by value; MakeHybridPrinterStatusInfo copies it into the
        // snapshot and throws for a null pointer.
        const core::TdcStatus_t status = core::TdcGetHybridPrinterStatus(env.get(), &record);
        return core::MakeHybridPrinterStatusInfo(&status);
      },
      [](const std::shared_ptr<const HybridPrinterStatusInfo>& info) {
        return core::StatusLogArguments(*info);
      });
  // The serving threads taken above decide where a wait on this operation is refused.
  return core::RefuseWaitOn(operation, threads);
}

IAsyncAction HybridPrinter::SendDataAsync(int32_t timeout) {
  // Read at the call, as is the job (TakeJob): a set that follows the call
  // is not this job's.
  const int32_t fortyColumn = core::Mode40CplCore(state_->mode40Cpl.load());
  const core::TakenJob job = core::TakeJob(state_->frame.Handle());
  // A send starts from any thread and may be waited for on any: a direct one
  // only queues its job, one through the device service asks the status over
  // HTTP and writes it.
  return state_->frame.CallAsync(
      core::kHybridPrinterSendData,
      [fortyColumn, timeout] {
        return LogArguments{fortyColumn, timeout};
      },
      [fortyColumn, timeout, job](core::TdcPrinter_t& record) {
        // Checked in the body with the same range call as the slip station's operations, so a bad
        // timeout fails the operation and not the call.
        core::CommonUtils::CheckRange(timeout, 5000, 600000, true, false, "timeout");
        // A failure from reading the command list at the call surfaces here, before anything is
        // sent.
        core::CommonUtils::ThrowIfFailed(job.taken, "the command list could not be read");
        const auto env = core::CommonUtils::CreateEnvData();
        // Declared before the send, so its destructor raises the held results on every exit from
        // this body, a throw included.
        const core::HeldResults held(&record);
        const int sent =
            core::SendHybridPrinterJob(env.get(), &record, *job.commands, fortyColumn, timeout);
        // The nodes go back now: a clear afterwards frees them at once.
        job.commands->Reset();
        // No commands added, or not connected, both end the operation with IllegalState.
        if (sent == core::TDC_ERR_ILLEGAL) {
          throw MakeException(core::kPrinterErrIllegalState,
                              "nothing was added to send, or the printer is not connected");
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

::Orvik::Tilo::Tilo2::Printer::PaperType HybridPrinter::PaperType() const noexcept {
  // Changed only by SelectPaperTypeAsync after the device accepts the type; until then it is
  // Receipt.
  return state_->paperType.load();
}

int32_t HybridPrinter::WaitTime() const noexcept { return state_->waitTime.load(); }

void HybridPrinter::WaitTime(int32_t value) {
  const core::CommonUtils::ErrorScope scope("WaitTime");
  // The check runs synchronously inside frame.Call, so an out-of-range value throws from the
  // setter and leaves waitTime as it was.
  state_->frame.Call(
      TILO2_HYBRID_PRINTER_NAME("WaitTime::set"), [&] { return LogArguments{value}; },
      [&](core::TdcPrinter_t&) {
        // -2 is kept as it is; the device layer reads it as 500 ms.
        core::CommonUtils::CheckRange(value, 0, 6400, true, false, "WaitTime");
        // Stored only after the range check passes; operations read it when they are called, not
        // when their bodies run.
        state_->waitTime.store(value);
      });
}

::Orvik::Tilo::Tilo2::Printer::Mode40Cpl HybridPrinter::Mode40Cpl() const noexcept {
  // The public half of the packed word; the default PackMode40Cpl(0, 1) is 1, so this reads 0 and
  // the core half reads 1.
  return static_cast<::Orvik::Tilo::Tilo2::Printer::Mode40Cpl>(
      core::Mode40CplPublic(state_->mode40Cpl.load()));
}

void HybridPrinter::Mode40Cpl(::Orvik::Tilo::Tilo2::Printer::Mode40Cpl value) {
  const core::CommonUtils::ErrorScope scope("Mode40Cpl");
  state_->frame.Call(
      TILO2_HYBRID_PRINTER_NAME("Mode40Cpl::set"),
      [&] { return LogArguments{EnumArgument(value)}; },
      [&](core::TdcPrinter_t&) {
        const int32_t coreValue = core::ToCore(value);
        // Both halves go out in one store, so SendDataAsync and ForceCommandAsync never pair a new
        // core value with an old public one.
        state_->mode40Cpl.store(core::PackMode40Cpl(static_cast<int32_t>(value), coreValue));
      });
}

// EnsureHandle guards the object under this member's log name before the CommonPrinter gives its
// value.
int32_t HybridPrinter::Interval() const {
  const core::CommonUtils::ErrorScope scope("Interval");
  state_->frame.EnsureHandle(TILO2_HYBRID_PRINTER_NAME("Interval::get"));
  return state_->common->Interval();
}

void HybridPrinter::Interval(int32_t value) {
  const core::CommonUtils::ErrorScope scope("Interval");
  state_->frame.EnsureHandle(TILO2_HYBRID_PRINTER_NAME("Interval::set"));
  state_->common->Interval(value);
}

}  // namespace Orvik::Tilo::Tilo2::Printer
