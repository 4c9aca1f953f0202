// The table of this layer's device-service notifiers and its registration.

#include "device/service_notifiers.h"

#include "device/client.h"
#include "device/conn_listener.h"
#include "device/discovery_engine.h"
#include "device/printer_module.h"
#include "service/notifier_table.h"

namespace tilo2::core::device {

namespace {

// Designated initializers must follow the declaration order of ServiceNotifiers, so a new slot
// goes where its field is declared. A slot left out gets its default member initializer or, if it
// has none, zero. The hybrid group has sixteen events in slots 0 to 15, and its result is the
// seventeenth. The printer group has twelve events and a result. The entries point at handlers
// declared in service_notifiers.h, printer_module.h, conn_listener.h and the discovery engine.
// Because the table is constexpr with static storage, its address stays valid for the whole
// program.
constexpr ServiceNotifiers kNotifiers{
    .connection = {.disconnected = &TdcOnDisconnected,
                   .reconnecting = &TdcOnReconnecting,
                   .reconnected = &TdcOnReconnected},
    .printer = {.online = &TdcPrinterServiceEventOnline,
                .offline = &TdcPrinterServiceEventOffline,
                .powerOff = &TdcPrinterServiceEventPowerOff,
                .coverClose = &TdcPrinterServiceEventCoverClose,
                .coverOpen = &TdcPrinterServiceEventCoverOpen,
                .paperOk = &TdcPrinterServiceEventPaperOk,
                .paperNearEnd = &TdcPrinterServiceEventPaperNearEnd,
                .paperEmpty = &TdcPrinterServiceEventPaperEmpty,
                .drawerHigh = &TdcPrinterServiceEventDrawerHigh,
                .drawerLow = &TdcPrinterServiceEventDrawerLow,
                .batteryEmpty = &TdcPrinterServiceEventBatteryEmpty,
                .batteryEnough = &TdcPrinterServiceEventBatteryEnough,
                .result = &TdcOnPrinterServiceResult},
    .hybrid = {.online = &TdcHybridServiceEventOnline,
               .offline = &TdcHybridServiceEventOffline,
               .powerOff = &TdcHybridServiceEventPowerOff,
               .coverClose = &TdcHybridServiceEventCoverClose,
               .coverOpen = &TdcHybridServiceEventCoverOpen,
               .paperOk = &TdcHybridServiceEventPaperOk,
               .paperNearEnd = &TdcHybridServiceEventPaperNearEnd,
               .paperEmpty = &TdcHybridServiceEventPaperEmpty,
               .drawerHigh = &TdcHybridServiceEventDrawerHigh,
               .drawerLow = &TdcHybridServiceEventDrawerLow,
               .insertionWait = &TdcHybridServiceEventInsertionWait,
               .insertionWaitNone = &TdcHybridServiceEventInsertionWaitNone,
               .removalWaitPaper = &TdcHybridServiceEventRemovalWaitPaper,
               .removalWaitNone = &TdcHybridServiceEventRemovalWaitNone,
               .slipPaperOk = &TdcHybridServiceEventSlipPaperOk,
               .slipPaperEmpty = &TdcHybridServiceEventSlipPaperEmpty,
               .result = &TdcOnHybridServiceResult},
    .display = {.result = &TdcOnLineDisplayServiceResult},
    .keyboard = {.keyPress = &TdcOnKeyPress, .readString = &TdcOnReadString},
    .scanner = {.data = &TdcOnScanData},
    .serial = {.data = &TdcOnSerialData},
    .box = {.history = &TdcOnCommBoxHistory,
            .sendResult = &TdcOnCommBoxSendResult,
            .receive = &TdcOnCommBoxReceive},
    .discovery = {.deviceList = &OnDeviceListResult},
};

}  // namespace

// The client receives only the address of this one static table. Every call, including the ones
// made before each discovery query, therefore hands over the same unchanging handlers, and nothing
// is copied or freed here.
void RegisterServiceNotifiers() { Client().RegisterNotifiers(&kNotifiers); }

}  // namespace tilo2::core::device
