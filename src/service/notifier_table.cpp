// The registered notifier table of the device API layer.

#include "service/notifier_table.h"

#include <atomic>
#include <type_traits>

#include "service/device_handles.h"
#include "service/host_connection.h"

namespace tilo2::core::service {

// Each field must fit the slot it is stored in without a conversion.
using Table = ServiceNotifiers;
static_assert(std::is_same_v<Table::ConnectionEvent, ConnectionNotifier>);
static_assert(std::is_same_v<Table::PrinterEvent, PrinterEventNotifier>);
static_assert(std::is_same_v<Table::PrinterResult, PrinterJobResult>);
static_assert(std::is_same_v<Table::HybridResult, ServiceHybridResult>);
static_assert(std::is_same_v<Table::DisplayResult, DisplayJobResult>);
static_assert(std::is_same_v<Table::KeyPress, KeyPressCallback>);
static_assert(std::is_same_v<Table::ReadString, StringCallback>);
static_assert(std::is_same_v<Table::DataText, DataTextCallback>);
static_assert(std::is_same_v<Table::DataBytes, DataBytesCallback>);
static_assert(std::is_same_v<Table::BoxHistory, ServiceCommHistoryCallback>);
static_assert(std::is_same_v<Table::BoxSendResult, CommSendCallback>);
static_assert(std::is_same_v<Table::BoxReceive, CommReceiveCallback>);

namespace {
// Value-initialized, so every notifier in it is null; g_table starts here, so RegisteredNotifiers
// never dereferences null.
constexpr ServiceNotifiers kNone{};
std::atomic<const ServiceNotifiers*> g_table{&kNone};
}  // namespace

// A null table is ignored and the previous one stays; only the pointer is stored, so the table
// must outlive every reader of it.
void RegisterNotifiers(const ServiceNotifiers* table) {
  if (table != nullptr) g_table.store(table);
}

// Each call returns whichever table was last stored, read atomically; the reference does not
// follow a later registration.
const ServiceNotifiers& RegisteredNotifiers() { return *g_table.load(); }

}  // namespace tilo2::core::service
