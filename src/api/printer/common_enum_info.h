#pragma once
// The runtime layer's view of the printer enumerations: member names for the
// log and the {public value, core value} tables. Defined once here for every
// printer class; include this rather than defining them again.

#include <string>
#include <string_view>

#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/printer/printer_enums.h"
#include "runtime/enum_info.h"
#include "runtime/result_codes.h"

#define TILO2_PRINTER_ENUM_INFO(Name, LIST)                                                      \
  TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::Printer::Name, "Orvik.Tilo.Tilo2.Printer." #Name, \
                         LIST)

// EnumInfo is the runtime layer's trait; its specializations live beside it.
namespace tilo2::core::runtime {

TILO2_PRINTER_ENUM_INFO(Series, TILO2_PRINTER_SERIES_LIST);
TILO2_PRINTER_ENUM_INFO(ModelLang, TILO2_PRINTER_MODEL_LANG_LIST);
TILO2_PRINTER_ENUM_INFO(Alignment, TILO2_PRINTER_ALIGNMENT_LIST);
TILO2_PRINTER_ENUM_INFO(Rotate, TILO2_PRINTER_ROTATE_LIST);
TILO2_PRINTER_ENUM_INFO(Lang, TILO2_PRINTER_LANG_LIST);
TILO2_PRINTER_ENUM_INFO(Font, TILO2_PRINTER_FONT_LIST);
TILO2_PRINTER_ENUM_INFO(Smooth, TILO2_PRINTER_SMOOTH_LIST);
TILO2_PRINTER_ENUM_INFO(Reverse, TILO2_PRINTER_REVERSE_LIST);
TILO2_PRINTER_ENUM_INFO(Underline, TILO2_PRINTER_UNDERLINE_LIST);
TILO2_PRINTER_ENUM_INFO(Emphasis, TILO2_PRINTER_EMPHASIS_LIST);
TILO2_PRINTER_ENUM_INFO(Color, TILO2_PRINTER_COLOR_LIST);
TILO2_PRINTER_ENUM_INFO(Direction, TILO2_PRINTER_DIRECTION_LIST);
TILO2_PRINTER_ENUM_INFO(LineStyle, TILO2_PRINTER_LINE_STYLE_LIST);
TILO2_PRINTER_ENUM_INFO(Cut, TILO2_PRINTER_CUT_LIST);
TILO2_PRINTER_ENUM_INFO(Drawer, TILO2_PRINTER_DRAWER_LIST);
TILO2_PRINTER_ENUM_INFO(Pulse, TILO2_PRINTER_PULSE_LIST);
TILO2_PRINTER_ENUM_INFO(Mode, TILO2_PRINTER_MODE_LIST);
TILO2_PRINTER_ENUM_INFO(Halftone, TILO2_PRINTER_HALFTONE_LIST);
TILO2_PRINTER_ENUM_INFO(Compression, TILO2_PRINTER_COMPRESSION_LIST);
TILO2_PRINTER_ENUM_INFO(BarcodeType, TILO2_PRINTER_BARCODE_TYPE_LIST);
TILO2_PRINTER_ENUM_INFO(Hri, TILO2_PRINTER_HRI_LIST);
TILO2_PRINTER_ENUM_INFO(SymbolType, TILO2_PRINTER_SYMBOL_TYPE_LIST);
TILO2_PRINTER_ENUM_INFO(Level, TILO2_PRINTER_LEVEL_LIST);
TILO2_PRINTER_ENUM_INFO(Pattern, TILO2_PRINTER_PATTERN_LIST);
TILO2_PRINTER_ENUM_INFO(Feed, TILO2_PRINTER_FEED_LIST);
TILO2_PRINTER_ENUM_INFO(Layout, TILO2_PRINTER_LAYOUT_LIST);
TILO2_PRINTER_ENUM_INFO(EventType, TILO2_PRINTER_EVENT_TYPE_LIST);
TILO2_PRINTER_ENUM_INFO(Connection, TILO2_PRINTER_CONNECTION_LIST);
TILO2_PRINTER_ENUM_INFO(Online, TILO2_PRINTER_ONLINE_LIST);
TILO2_PRINTER_ENUM_INFO(CoverOpen, TILO2_PRINTER_COVER_OPEN_LIST);
TILO2_PRINTER_ENUM_INFO(Paper, TILO2_PRINTER_PAPER_LIST);
TILO2_PRINTER_ENUM_INFO(PanelSwitch, TILO2_PRINTER_PANEL_SWITCH_LIST);
TILO2_PRINTER_ENUM_INFO(PaperFeed, TILO2_PRINTER_PAPER_FEED_LIST);
TILO2_PRINTER_ENUM_INFO(WaitOnline, TILO2_PRINTER_WAIT_ONLINE_LIST);
TILO2_PRINTER_ENUM_INFO(DrawerStatus, TILO2_PRINTER_DRAWER_STATUS_LIST);
TILO2_PRINTER_ENUM_INFO(PrinterErrorStatus, TILO2_PRINTER_ERROR_STATUS_LIST);
TILO2_PRINTER_ENUM_INFO(AutoRecoverError, TILO2_PRINTER_AUTO_RECOVER_ERROR_LIST);
TILO2_PRINTER_ENUM_INFO(Buzzer, TILO2_PRINTER_BUZZER_LIST);
TILO2_PRINTER_ENUM_INFO(Adapter, TILO2_PRINTER_ADAPTER_LIST);
TILO2_PRINTER_ENUM_INFO(BatteryLevel, TILO2_PRINTER_BATTERY_LEVEL_LIST);
TILO2_PRINTER_ENUM_INFO(PaperType, TILO2_PRINTER_PAPER_TYPE_LIST);
TILO2_PRINTER_ENUM_INFO(MicrFont, TILO2_PRINTER_MICR_FONT_LIST);
TILO2_PRINTER_ENUM_INFO(Mode40Cpl, TILO2_PRINTER_MODE40_CPL_LIST);
TILO2_PRINTER_ENUM_INFO(Method, TILO2_PRINTER_METHOD_LIST);
TILO2_PRINTER_ENUM_INFO(InsertionWaiting, TILO2_PRINTER_INSERTION_WAITING_LIST);
TILO2_PRINTER_ENUM_INFO(RemovalWaiting, TILO2_PRINTER_REMOVAL_WAITING_LIST);
TILO2_PRINTER_ENUM_INFO(SlipPaper, TILO2_PRINTER_SLIP_PAPER_LIST);
}  // namespace tilo2::core::runtime

namespace tilo2::core::api {

#undef TILO2_PRINTER_ENUM_INFO

// The ten status fields that a printer's and a hybrid printer's status share,
// looked up in the core record's order, so the first field without a row is
// the one reported. The last three slots differ by kind.
template <class Values, class Status>
void SharedStatusFromCore(const Status& s, Values& v) {
  namespace prn = ::Orvik::Tilo::Tilo2::Printer;
  v.connection = FromCore<prn::Connection>(s.connection);
  v.online = FromCore<prn::Online>(s.online);
  v.coverOpen = FromCore<prn::CoverOpen>(s.coverOpen);
  v.paper = FromCore<prn::Paper>(s.paper);
  v.paperFeed = FromCore<prn::PaperFeed>(s.paperFeed);
  v.panelSwitch = FromCore<prn::PanelSwitch>(s.panelSwitch);
  v.waitOnline = FromCore<prn::WaitOnline>(s.waitOnline);
  v.drawer = FromCore<prn::DrawerStatus>(s.drawer);
  v.errorStatus = FromCore<prn::PrinterErrorStatus>(s.errorStatus);
  v.autoRecoverError = FromCore<prn::AutoRecoverError>(s.autoRecoverError);
}

}  // namespace tilo2::core::api
