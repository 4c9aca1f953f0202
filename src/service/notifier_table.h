#pragma once
// The notifiers of the device API layer that the client's setters install
// into its callback slots. That layer fills one constant table and registers
// it before its first connect, so the client calls up into it without naming
// any of its functions. Each field has the exact type of the slot it fills.

#include <cstdint>

#include "foundation/layer_namespaces.h"
#include "service/device_service.h"

namespace tilo2::core::service {

struct ServiceNotifiers {
  using ConnectionEvent = void (*)(TdevConnection_t* connection, const char* host);
  using PrinterEvent = void (*)(TdevPrinterHandle_t* handle, const char* host,
                                const char* deviceId);
  using PrinterResult = void (*)(TdevPrinterHandle_t* handle, const char* host,
                                 const char* deviceId, int32_t success, int32_t result,
                                 uint32_t status, int32_t battery, const char* printJobId);
  using HybridResult = void (*)(TdevPrinterHandle_t* handle, const char* host, const char* deviceId,
                                int32_t success, int32_t result, uint32_t status, int32_t operation,
                                const char* data);
  using DisplayResult = void (*)(void* handle, const char* host, const char* deviceId,
                                 int32_t success, int32_t result, uint32_t status, int32_t battery);
  using KeyPress = void (*)(void* handle, const char* host, const char* deviceId, int32_t keyCode,
                            const char* text);
  using ReadString = void (*)(void* handle, const char* host, const char* deviceId,
                              const char* text, int32_t prefix);
  using DataText = void (*)(void* handle, const char* host, const char* deviceId, const char* data);
  using DataBytes = void (*)(void* handle, const char* host, const char* deviceId,
                             const uint8_t* bytes, int32_t count);
  using BoxHistory = void (*)(TdevCommBoxEntry_t* entry, const char* host, int32_t result,
                              const TdevCommHistoryItem_t* items, int32_t count, int32_t sequence);
  using BoxSendResult = void (*)(TdevCommBoxEntry_t* entry, const char* host, int32_t result,
                                 int32_t count, int32_t sequence);
  using BoxReceive = void (*)(TdevCommBoxEntry_t* entry, const char* host,
                              const TdevCommHistoryItem_t* message);
  using DeviceList = void (*)(const char* host, const char* name, const char* mac,
                              TdevDeviceListEntry_t* entries, int32_t count);

  struct Connection {
    ConnectionEvent disconnected, reconnecting, reconnected;
  } connection;
  // Printer slots 1..12 and 14.
  struct Printer {
    PrinterEvent online, offline, powerOff, coverClose, coverOpen, paperOk, paperNearEnd,
        paperEmpty, drawerHigh, drawerLow, batteryEmpty, batteryEnough;
    PrinterResult result;
  } printer;
  // Hybrid slots 0..15 and 16.
  struct Hybrid {
    PrinterEvent online, offline, powerOff, coverClose, coverOpen, paperOk, paperNearEnd,
        paperEmpty, drawerHigh, drawerLow, insertionWait, insertionWaitNone, removalWaitPaper,
        removalWaitNone, slipPaperOk, slipPaperEmpty;
    HybridResult result;
  } hybrid;
  struct Display {
    DisplayResult result;
  } display;
  struct Keyboard {
    KeyPress keyPress;
    ReadString readString;
  } keyboard;
  struct Scanner {
    DataText data;
  } scanner;
  struct Serial {
    DataBytes data;
  } serial;
  struct Box {
    BoxHistory history;
    BoxSendResult sendResult;
    BoxReceive receive;
  } box;
  // Where TdevGetDeviceList answers: discovery, which registers the table
  // before it asks, since it may ask before any connect.
  struct Discovery {
    DeviceList deviceList;
  } discovery;
};

// The table must outlive the client; registering again replaces it (the
// layer registers the same one before each connect). Null is ignored.
void RegisterNotifiers(const ServiceNotifiers* table);
// The registered table; before any registration every field is null, and a
// setter then empties its slot.
const ServiceNotifiers& RegisteredNotifiers();

}  // namespace tilo2::core::service
