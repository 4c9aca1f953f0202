// What a hybrid printer says, as the app sees it: the status snapshot, the
// event arguments, and the record callbacks that raise Received and
// StatusChanged.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "api/printer/hybrid_printer_internal.h"
#include "api/printer/printer_status.h"
#include "runtime/api_log.h"
#include "runtime/device_frame.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

namespace Orvik::Tilo::Tilo2::Printer {

HybridPrinterStatusInfo::HybridPrinterStatusInfo(const Values& v)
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
      insertionWaiting_(v.insertionWaiting),
      removalWaiting_(v.removalWaiting),
      slipPaper_(v.slipPaper) {}

HybridPrinterStatusInfo::~HybridPrinterStatusInfo() = default;

String HybridPrinterStatusInfo::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Printer.HybridPrinterStatusInfo";
}

HybdReceivedEventArgs::HybdReceivedEventArgs(::Orvik::Tilo::Tilo2::Printer::Method method,
                                             CallbackCode code, String data,
                                             std::shared_ptr<const HybridPrinterStatusInfo> status)
    : method_(method), code_(code), data_(std::move(data)), status_(std::move(status)) {}

HybdReceivedEventArgs::~HybdReceivedEventArgs() = default;

String HybdReceivedEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Printer.HybdReceivedEventArgs";
}

HybdStatusChangedEventArgs::HybdStatusChangedEventArgs(
    ::Orvik::Tilo::Tilo2::Printer::EventType eventType)
    : eventType_(eventType) {}

HybdStatusChangedEventArgs::~HybdStatusChangedEventArgs() = default;

String HybdStatusChangedEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Printer.HybdStatusChangedEventArgs";
}

}  // namespace Orvik::Tilo::Tilo2::Printer

namespace tilo2::core::api {

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;

constexpr char kHybridPrinterOnStatusChangeEventName[] =
    TILO2_HYBRID_PRINTER_NAME("OnStatusChangeEvent");
constexpr char kHybridPrinterOnReceiveEventName[] = TILO2_HYBRID_PRINTER_NAME("OnReceiveEvent");

// The innermost device call of a HybridPrinter body on this thread.
thread_local HeldResults* tlsHeld = nullptr;

}  // namespace

HeldResults::HeldResults(const TdcPrinter_t* record) noexcept : record_(record), outer_(tlsHeld) {
  tlsHeld = this;
}

HeldResults::~HeldResults() {
  tlsHeld = outer_;
  for (auto& raise : held_) raise();  // each raise catches what its handlers throw
}

bool HeldResults::Hold(const void* record, std::function<void()>& raise) {
  for (HeldResults* scope = tlsHeld; scope != nullptr; scope = scope->outer_) {
    if (scope->record_ != record) continue;
    try {
      scope->held_.push_back(std::move(raise));
      return true;
    } catch (...) {
      return false;  // no memory to hold it: raised at once, as before
    }
  }
  return false;
}

std::shared_ptr<const prn::HybridPrinterStatusInfo> MakeHybridPrinterStatusInfo(
    const TdcStatus_t* status) {
  if (status == nullptr) throw CommonUtils::MakeException(kErrFailureNumber);
  // In the core record's order; the last three slots carry the slip station.
  prn::HybridPrinterStatusInfo::Values v{};
  SharedStatusFromCore(*status, v);
  v.insertionWaiting = FromCore<prn::InsertionWaiting>(status->buzzer);
  v.removalWaiting = FromCore<prn::RemovalWaiting>(status->adapter);
  v.slipPaper = FromCore<prn::SlipPaper>(status->batteryLevel);
  return api::detail::EventArgsFactory::Make<prn::HybridPrinterStatusInfo>(v);
}

void HybridPrinterOnStatusChangeEvent(void* record, int32_t eventType, void* userData) noexcept {
  OnPrinterStatusChange<HybridPrinterKind, prn::HybdStatusChangedEventArgs>(
      record, kHybridPrinterOnStatusChangeEventName, eventType, userData, [](int32_t core) {
        // 10 and 11 (battery) have no row: logged as a failure, not raised.
        return static_cast<prn::EventType>(
            CommonUtils::ConvertFromCore(kHybridEventTypeTable, core));
      });
}

namespace {

void RaiseReceived(void* record, int32_t method, int32_t code, const char* data,
                   TdcStatus_t* status, void* userData) noexcept;

}  // namespace

void HybridPrinterOnReceiveEvent(void* record, int32_t method, int32_t code, const char* data,
                                 TdcStatus_t* status, void* userData) noexcept {
  if (record != nullptr && status != nullptr) {
    try {
      // Copies: the core frees its status record and text when this returns.
      std::function<void()> raise = [record, method, code, copy = *status,
                                     text = data != nullptr ? std::string(data) : std::string(),
                                     hasText = data != nullptr, userData]() mutable {
        RaiseReceived(record, method, code, hasText ? text.c_str() : nullptr, &copy, userData);
      };
      if (HeldResults::Hold(record, raise)) return;
    } catch (...) {
      // No memory for the copies: raised at once.
    }
  }
  RaiseReceived(record, method, code, data, status, userData);
}

namespace {

void RaiseReceived(void* record, int32_t method, int32_t code, const char* data,
                   TdcStatus_t* status, void* userData) noexcept {
  HybridPrinterFrame::RunCallback(
      record, kHybridPrinterOnReceiveEventName, userData, status != nullptr,
      [&] {
        return LogArguments{method, code, Pointer{status}, Pointer{userData}};
      },
      [&] {
        const auto publicMethod = FromCore<prn::Method>(method);
        const api::CallbackCode callbackCode = CommonUtils::ToCallbackCode(code);
        // A copy: the core frees its status record when this returns.
        auto info = MakeHybridPrinterStatusInfo(status);
        return api::detail::EventArgsFactory::Make<prn::HybdReceivedEventArgs>(
            publicMethod, callbackCode, CommonUtils::FromUtf8(data), std::move(info));
      },
      [](const prn::HybdReceivedEventArgs& args) {
        // The MICR text stays out of the log.
        LogArguments list{api::String("Method->"), EnumArgument(args.Method()),
                          api::String("Code->"), EnumArgument(args.Code())};
        AppendStatusEventArguments(list, *args.Status());
        return list;
      },
      [](prn::HybridPrinter& printer, const std::shared_ptr<prn::HybridPrinter>& sender,
         const std::shared_ptr<const prn::HybdReceivedEventArgs>& args) {
        api::detail::HybridPrinterAccess::StateOf(printer).received.Raise(sender, args);
      });
}

}  // namespace

}  // namespace tilo2::core::api
