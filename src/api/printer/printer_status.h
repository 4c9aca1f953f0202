#pragma once
// How both printer classes report a status. The log lists every field under
// its member's name, in the core record's order (paper feed before panel
// switch), the ten the two share first and each class's own three last:
// Received's event line lists "<Member>->" and the member; a status query's
// exit line lists "<member>->" joined to the member's name. A status change
// reaches StatusChanged through one callback frame.

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

#include "api/printer/common_enum_info.h"
#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/printer/hybrid_printer_status_info.h"
#include "orvik/tilo2/printer/printer_status_info.h"
#include "orvik/tilo2/string.h"
#include "runtime/api_log.h"
#include "runtime/device_frame.h"

namespace tilo2::core::api {

// visit(member, value) for each field, in the order of the log.
template <class Info, class Visit>
void EachSharedStatusField(const Info& s, const Visit& visit) {
  visit("Connection", s.Connection());
  visit("Online", s.Online());
  visit("CoverOpen", s.CoverOpen());
  visit("Paper", s.Paper());
  visit("PaperFeed", s.PaperFeed());
  visit("PanelSwitch", s.PanelSwitch());
  visit("WaitOnline", s.WaitOnline());
  visit("Drawer", s.Drawer());
  visit("ErrorStatus", s.ErrorStatus());
  visit("AutoRecoverError", s.AutoRecoverError());
}
template <class Visit>
void EachStatusField(const ::Orvik::Tilo::Tilo2::Printer::PrinterStatusInfo& s,
                     const Visit& visit) {
  EachSharedStatusField(s, visit);
  visit("Buzzer", s.Buzzer());
  visit("Adapter", s.Adapter());
  visit("BatteryLevel", s.BatteryLevel());
}
template <class Visit>
void EachStatusField(const ::Orvik::Tilo::Tilo2::Printer::HybridPrinterStatusInfo& s,
                     const Visit& visit) {
  EachSharedStatusField(s, visit);
  visit("InsertionWaiting", s.InsertionWaiting());
  visit("RemovalWaiting", s.RemovalWaiting());
  visit("SlipPaper", s.SlipPaper());
}

// Received's event line: "<Member>->" and the member, for each field.
template <class Info>
void AppendStatusEventArguments(LogArguments& args, const Info& status) {
  EachStatusField(status, [&args](const char* member, auto value) {
    args.emplace_back(::Orvik::Tilo::Tilo2::String(std::string(member) + "->"));
    args.emplace_back(EnumArgument(value));
  });
}

// A status query's exit line: "<member>->" (the name's first letter in lower
// case) and the member's name, one argument for each field.
template <class Info>
LogArguments StatusLogArguments(const Info& status) {
  LogArguments args;
  EachStatusField(status, [&args](const char* member, auto value) {
    std::string label(member);
    label[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(label[0])));
    label += "->";
    args.emplace_back(CommonUtils::Labelled(label.c_str(), EnumText(value)));
  });
  return args;
}

// The record's status callback of a printer kind: translate(eventType) gives
// the event type StatusChanged is raised with (Args); one it throws for (no
// row) is logged as a failure and raises nothing.
template <class Kind, class Args, class Translate>
void OnPrinterStatusChange(void* record, const char* method, int32_t eventType, void* userData,
                           const Translate& translate) noexcept {
  using Device = typename Kind::Device;
  DeviceFrame<Kind>::RunCallback(
      record, method, userData, true,
      [&] {
        return LogArguments{eventType, Pointer{userData}};
      },
      [&] {
        return ::Orvik::Tilo::Tilo2::detail::EventArgsFactory::Make<Args>(translate(eventType));
      },
      [](const Args& args) {
        return LogArguments{::Orvik::Tilo::Tilo2::String("EventType->"),
                            EnumArgument(args.EventType())};
      },
      [](Device& printer, const std::shared_ptr<Device>& sender,
         const std::shared_ptr<const Args>& args) {
        Kind::Access::StateOf(printer).statusChanged.Raise(sender, args);
      });
}

}  // namespace tilo2::core::api
