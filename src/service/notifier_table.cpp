// The registered notifier table of the device API layer.

#include "service/notifier_table.h"

#include <atomic>
#include <type_traits>

#include "service/device_handles.h"
#include "service/host_connection.h"

namespace tilo2::core::service {

// Each field must fit the slot it is stored in without a conversion.
using Table = TdevServiceNotifiers;
static_assert(std::is_same_v<Table::ConnectionEvent, TdevConnectionNotifier>);
static_assert(std::is_same_v<Table::PrinterEvent, TdevPrinterEvent>);
static_assert(std::is_same_v<Table::PrinterResult, TdevPrinterJobResult>);
static_assert(std::is_same_v<Table::HybridResult, TdevHybridResult>);
static_assert(std::is_same_v<Table::DisplayResult, TdevDisplayJobResult>);
static_assert(std::is_same_v<Table::KeyPress, TdevKeyPressCallback>);
static_assert(std::is_same_v<Table::ReadString, TdevStringCallback>);
static_assert(std::is_same_v<Table::DataText, TdevDataTextCallback>);
static_assert(std::is_same_v<Table::DataBytes, TdevDataBytesCallback>);
static_assert(std::is_same_v<Table::BoxHistory, TdevCommHistoryCallback>);
static_assert(std::is_same_v<Table::BoxSendResult, TdevCommSendCallback>);
static_assert(std::is_same_v<Table::BoxReceive, TdevCommReceiveCallback>);

namespace {
constexpr TdevServiceNotifiers kNone{};
std::atomic<const TdevServiceNotifiers*> g_table{&kNone};
}  // namespace

void TdevRegisterNotifiers(const TdevServiceNotifiers* table) {
  if (table != nullptr) g_table.store(table);
}

const TdevServiceNotifiers& TdevNotifiers() { return *g_table.load(); }

}  // namespace tilo2::core::service
