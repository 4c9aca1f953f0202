// What a printer says, as the app sees it: the status snapshot, the event
// arguments, and the record callbacks that raise Received and StatusChanged.

#include <memory>
#include <utility>

#include "api/printer/printer_internal.h"
#include "api/printer/printer_status.h"
#include "runtime/api_log.h"
#include "runtime/device_frame.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

namespace Orvik::Tilo::Tilo2::Printer {

// Copies each field of Values, so the object holds its own snapshot from then on.
PrinterStatusInfo::PrinterStatusInfo(const Values& v)
    : connection_(v.connection),
      online_(v.online),
      coverOpen_(v.coverOpen),
      paper_(v.paper),
      panelSwitch_(v.panelSwitch),
      paperFeed_(v.paperFeed),
      waitOnline_(v.waitOnline),
      drawer_(v.drawer),
      errorStatus_(v.errorStatus),
      autoRecoverError_(v.autoRecoverError),
      buzzer_(v.buzzer),
      adapter_(v.adapter),
      batteryLevel_(v.batteryLevel) {}

PrinterStatusInfo::~PrinterStatusInfo() = default;

String PrinterStatusInfo::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Printer.PrinterStatusInfo";
}

// status and printJobId are moved in; code is stored as given.
ReceivedEventArgs::ReceivedEventArgs(CallbackCode code,
                                     std::shared_ptr<const PrinterStatusInfo> status,
                                     String printJobId)
    : code_(code), status_(std::move(status)), printJobId_(std::move(printJobId)) {}

ReceivedEventArgs::~ReceivedEventArgs() = default;

String ReceivedEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Printer.ReceivedEventArgs";
}

StatusChangedEventArgs::StatusChangedEventArgs(::Orvik::Tilo::Tilo2::Printer::EventType eventType)
    : eventType_(eventType) {}

StatusChangedEventArgs::~StatusChangedEventArgs() = default;

String StatusChangedEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Printer.StatusChangedEventArgs";
}

}  // namespace Orvik::Tilo::Tilo2::Printer

namespace tilo2::core::api {

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;

// The names under which the two record callbacks are logged.
constexpr char kPrinterOnStatusChangeEventName[] = TILO2_PRINTER_NAME("OnStatusChangeEvent");
constexpr char kPrinterOnReceiveEventName[] = TILO2_PRINTER_NAME("OnReceiveEvent");

// A Printer raises only the first twelve event types (core 0 to 11).
constexpr int32_t kPrinterEventTypes = 12;

}  // namespace

// A null status throws kErrFailureNumber. SharedStatusFromCore fills the fields a printer's status
// shares, then the three printer-only fields are converted, and the result is made through
// EventArgsFactory.
std::shared_ptr<const prn::PrinterStatusInfo> MakePrinterStatusInfo(const TdcStatus_t* status) {
  if (status == nullptr) throw CommonUtils::MakeException(kErrFailureNumber);
  // In the core record's order, so the first field without a row is reported.
  prn::PrinterStatusInfo::Values v{};
  SharedStatusFromCore(*status, v);
  v.buzzer = FromCore<prn::Buzzer>(status->buzzer);
  v.adapter = FromCore<prn::Adapter>(status->adapter);
  v.batteryLevel = FromCore<prn::BatteryLevel>(status->batteryLevel);
  return api::detail::EventArgsFactory::Make<prn::PrinterStatusInfo>(v);
}

// Hands the raw event to the shared status-change handler with a converter that maps core 0..11 to
// EventType; a 12 or a negative type throws ErrParameter instead.
void PrinterOnStatusChangeEvent(void* record, int32_t eventType, void* userData) noexcept {
  OnPrinterStatusChange<PrinterKind, prn::StatusChangedEventArgs>(
      record, kPrinterOnStatusChangeEventName, eventType, userData, [](int32_t core) {
        if (core < 0 || core >= kPrinterEventTypes) {
          throw CommonUtils::MakeException(kPrinterErrParameter);  // not a printer's event
        }
        return FromCore<prn::EventType>(core);
      });
}

// RunCallback gets four steps: the raw arguments to log, the event arguments to build, their
// logged form and the raise; it is also told whether status is non-null, as MakePrinterStatusInfo
// throws on null.
void PrinterOnReceiveEvent(void* record, int32_t code, TdcStatus_t* status, const char* printJobId,
                           void* userData) noexcept {
  PrinterFrame::RunCallback(
      record, kPrinterOnReceiveEventName, userData, status != nullptr,
      [&] {
        return LogArguments{code, Pointer{status}, Pointer{printJobId}, Pointer{userData}};
      },
      [&] {
        const api::CallbackCode callbackCode = CommonUtils::ToCallbackCode(code);
        auto info = MakePrinterStatusInfo(status);
        return api::detail::EventArgsFactory::Make<prn::ReceivedEventArgs>(
            callbackCode, std::move(info), CommonUtils::FromUtf8(printJobId));
      },
      [](const prn::ReceivedEventArgs& args) {
        // The logged form gives the code, the status fields that AppendStatusEventArguments adds,
        // and the job id, each after its label.
        LogArguments list{api::String("Code->"), EnumArgument(args.Code())};
        AppendStatusEventArguments(list, *args.Status());
        list.emplace_back(api::String("PrintJobId->"));
        list.emplace_back(args.PrintJobId());
        return list;
      },
      [](prn::Printer& printer, const std::shared_ptr<prn::Printer>& sender,
         const std::shared_ptr<const prn::ReceivedEventArgs>& args) {
        // Raises Received on the Printer's own handler list, with the shared sender and the
        // arguments built above.
        api::detail::PrinterAccess::StateOf(printer).received.Raise(sender, args);
      });
}

}  // namespace tilo2::core::api
