#pragma once
// Types shared by every module of the device API layer: the environment the
// runtime hands in, result and completion codes, backend modes and port types,
// the three-column translation rows, status records, the printer command list
// and the printer device record.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <variant>

#include "foundation/layer_namespaces.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "io/io_types.h"

namespace tilo2::core::engine {
struct PrintHandle_t;
struct PrinterBuilder_t;
}  // namespace tilo2::core::engine

namespace tilo2::core::service {
struct TdevConnection_t;
struct TdevPrinterHandle_t;
}  // namespace tilo2::core::service

namespace tilo2::core::device {

// The environment record the runtime builds before every call that reaches a
// backend. The field order is fixed: the layer reads the fields by position.
struct TdcEnvData_t {
  void* context1;  // platform contexts for both backends; null from the runtime classes
  void* context2;
  void* reserved;          // read by nothing
  int32_t isVirtual;       // 1 when the system product name is exactly "Virtual"
  void* bluetoothContext;  // handed to a backend only for a Bluetooth target
  void* usbContext;        // handed to a backend only for a USB target
};

// Result of every entry point of the layer.
enum TdcResult : int {
  TDC_SUCCESS = 0,
  TDC_ERR_PARAM = 1,
  TDC_ERR_PROCESSING = 2,
  TDC_ERR_CONNECT = 3,
  TDC_ERR_TIMEOUT = 4,
  TDC_ERR_ILLEGAL = 5,
  TDC_ERR_NOT_FOUND = 6,
  TDC_ERR_TYPE_INVALID = 7,
  TDC_ERR_IN_USE = 8,
  TDC_ERR_DISCONNECT = 9,
  TDC_ERR_MEMORY = 10,
  TDC_ERR_UNSUPPORTED = 28,
  TDC_ERR_PRINTER = 29,
  TDC_ERR_FAILURE = 255,
};

enum TdcBackendMode : int32_t {
  TDC_MODE_NEVER_CONNECTED = -3,
  TDC_MODE_CLOSED = 0,
  TDC_MODE_DIRECT = 1,
  TDC_MODE_SERVICE = 2,
  // Closed by the end of its host's connection (connection event 2): its
  // device went with the link. A disconnect under way when that came lets
  // the device go (success) rather than find it closed.
  TDC_MODE_LINK_ENDED = 3,
};

// What ReadRecordConnection found: the record's mode and, in mode 2, whether its
// device-service connection is up and that host's admin_info texts.
struct ConnectionRead {
  int32_t mode = TDC_MODE_CLOSED;
  int32_t connected = 0;  // 1 while the service connection is up
  std::string adminName;  // "" without a service connection or before admin_info
  std::string location;
};

enum TdcPortType : int32_t {
  TDC_PORT_TCP = 1,
  TDC_PORT_TCPS = 2,
  TDC_PORT_BLUETOOTH = 3,
  TDC_PORT_USB = 4,
};

enum TdcConnectionEvent : int32_t {
  TDC_EVENT_RECONNECTING = 0,
  TDC_EVENT_RECONNECTED = 1,
  TDC_EVENT_DISCONNECTED = 2,
};

// Completion codes handed to result callbacks, numbered like the runtime's
// CallbackCode; TDC_CB_FAILURE for any other failure.
enum TdcCallbackCode : int32_t {
  TDC_CB_SUCCESS = 0,
  TDC_CB_TIMEOUT = 1,
  TDC_CB_NOT_FOUND = 2,
  TDC_CB_AUTORECOVER = 3,
  TDC_CB_COVER_OPEN = 4,
  TDC_CB_CUTTER = 5,
  TDC_CB_MECHANICAL = 6,
  TDC_CB_EMPTY = 7,
  TDC_CB_UNRECOVERABLE = 8,
  TDC_CB_SYSTEM = 9,
  TDC_CB_PORT = 10,
  TDC_CB_BATTERY_LOW = 15,
  TDC_CB_FAILURE = 255,
};

// A stored enumeration value: -2 default, -1 unspecified; -3 in a column
// means "no counterpart in that backend"; status fields hold -3 for "no value".
inline constexpr int32_t kStoredDefault = -2;
inline constexpr int32_t kStoredUnspecified = -1;
inline constexpr int32_t kStoredNone = -3;

// One row of a translation table: {the layer's value, device service, print engine}.
struct TdcCodeMap_t {
  int32_t tdcValue;
  int32_t serviceValue;
  int32_t engineValue;
};

// 13 fields. Printers end with buzzer, adapter, batteryLevel; hybrid printers
// use the same slots for insertionWaiting, removalWaiting, slipPaper.
struct TdcStatus_t {
  int32_t connection;
  int32_t online;
  int32_t coverOpen;
  int32_t paper;
  int32_t paperFeed;
  int32_t panelSwitch;
  int32_t waitOnline;
  int32_t drawer;
  int32_t errorStatus;
  int32_t autoRecoverError;
  int32_t buzzer;
  int32_t adapter;
  int32_t batteryLevel;
};

// ---- Record callbacks: device record first, the stored user pointer last ----
using TdcConnectionCallback = void (*)(void* record, int32_t event, void* user);
using TdcStatusCallback = void (*)(void* record, int32_t event, void* user);
// The status record belongs to the layer and is freed after the call.
using TdcPrintResultCallback = void (*)(void* record, int32_t code, TdcStatus_t* status,
                                        const char* printJobId, void* user);
using TdcHybridResultCallback = void (*)(void* record, int32_t method, int32_t code,
                                         const char* data, TdcStatus_t* status, void* user);
// ---- Event sinks: what a record tells its owner --------------------------------
// Each record kind has one struct of sinks, stored by its owner before it
// connects and read-only after; an empty sink is not called. The record
// comes first, as the app handlers expect it.
using ConnectionSink = std::function<void(void* record, int32_t event)>;  // TdcConnectionEvent

// A handler written with the user pointer last (the form of
// TdcConnectionCallback and its kin) with its pointer, as a sink calls it.
template <typename... Args>
struct BoundHandler {
  void (*function)(void*, Args..., void*);
  void* user;
  void operator()(void* record, Args... args) const { function(record, args..., user); }
};

template <typename Sink>
struct SinkBinder;
template <typename... Args>
struct SinkBinder<std::function<void(void*, Args...)>> {
  using Bound = BoundHandler<Args...>;
  static std::function<void(void*, Args...)> Bind(void (*function)(void*, Args..., void*),
                                                  void* user) {
    if (function == nullptr) return {};
    return Bound{function, user};
  }
};
// Makes a sink of such a handler; a null handler leaves the sink empty.
template <typename Sink, typename Function>
void BindSink(Sink& sink, Function function, void* user) {
  sink = SinkBinder<Sink>::Bind(function, user);
}
// The user pointer a sink made by BindSink carries; null for another sink.
template <typename Sink>
void* BoundUser(const Sink& sink) {
  const auto* bound = sink.template target<typename SinkBinder<Sink>::Bound>();
  return bound != nullptr ? bound->user : nullptr;
}

// What a record kind's connection listener does with a connection event.
using ListenerCallback = void (*)(void* record, int32_t event);

// ---- Printer command list ---------------------------------------------------
struct TdcCommand_t {
  int32_t kind;  // TdcPrinterCommandKind
  void* args;    // the kind's argument block, owned; null for kinds without one
  TdcCommand_t* next;
};

// An app thread adding commands never races a worker replaying them.
struct CommandList {
  PlatformMutex_t lock;
  TdcCommand_t* head GUARDED_BY(lock);
  TdcCommand_t* tail GUARDED_BY(lock);
};

inline constexpr int kPrinterCommandKinds = 32;
// One backend's printer operations, member k executing command kind k. B is
// the backend's builder; the raw command takes CommandB (the device service
// takes any handle carrying a document there) and the image forwarder gets
// the backend handle as ImageH.
template <typename B, typename CommandB, typename ImageH>
struct PrinterOpsOf {
  using Builder = B;
  int (*textAlign)(B*, int32_t align);
  int (*lineSpace)(B*, int32_t dots);
  int (*textRotate)(B*, int32_t rotate);
  int (*text)(B*, const char* text);
  int (*textLang)(B*, int32_t lang);
  int (*textFont)(B*, int32_t font);
  int (*textSmooth)(B*, int32_t smooth);
  int (*textSize)(B*, int32_t width, int32_t height);
  int (*textStyle)(B*, int32_t reverse, int32_t underline, int32_t emphasis, int32_t color);
  int (*hPosition)(B*, int32_t x);
  int (*feedUnit)(B*, int32_t dots);
  int (*feedLine)(B*, int32_t lines);
  int (*image)(B*, const uint8_t* rgb, int32_t imageWidth, int32_t imageHeight, int32_t x,
               int32_t y, int32_t width, int32_t height, int32_t color, int32_t mode,
               int32_t halftone, double brightness, int32_t compress, ImageH* handle);
  int (*logo)(B*, int32_t key1, int32_t key2);
  int (*barcode)(B*, const char* data, int32_t type, int32_t hri, int32_t font, int32_t width,
                 int32_t height);
  int (*symbol)(B*, const char* data, int32_t type, int32_t level, int32_t width, int32_t height,
                int32_t size);
  int (*hLine)(B*, int32_t x1, int32_t x2, int32_t style);
  int (*vLineBegin)(B*, int32_t x, int32_t style);
  int (*vLineEnd)(B*, int32_t x, int32_t style);
  int (*pageBegin)(B*);
  int (*pageEnd)(B*);
  int (*pageArea)(B*, int32_t x, int32_t y, int32_t width, int32_t height);
  int (*pageDirection)(B*, int32_t direction);
  int (*pagePosition)(B*, int32_t x, int32_t y);
  int (*pageLine)(B*, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t style);
  int (*pageRectangle)(B*, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t style);
  int (*cut)(B*, int32_t type);
  int (*pulse)(B*, int32_t drawer, int32_t time);
  int (*sound)(B*, int32_t pattern, int32_t repeat, int32_t cycle);
  int (*command)(CommandB*, const uint8_t* bytes, int32_t length);
  int (*feedPosition)(B*, int32_t position);
  int (*layout)(B*, int32_t type, int32_t width, int32_t height, int32_t marginTop,
                int32_t marginBottom, int32_t offsetCut, int32_t offsetLabel);
};

using PrinterDirectOps = PrinterOpsOf<PrinterBuilder_t, PrinterBuilder_t, PrintHandle_t>;
using PrinterServiceOps = PrinterOpsOf<TdevPrinterHandle_t, void, void>;

// The operations a record replays through: the selected mode's half is
// filled, the other stays null, so a replay in the wrong mode reaches nothing.
struct TdcPrinterOps_t {
  PrinterDirectOps direct;
  PrinterServiceOps service;
};

// The list and the operation table the replay walks, side by side in the
// record, with the record's operation lock: an operation that reaches a
// backend holds it (recursive) for its length, and the table is written and
// read only under it. It sits here, not beside the record's other locks, so
// the table's guard can be named from the pair alone.
struct PrinterCommandSet {
  CommandList commandList;
  PlatformMutex_t opLock{};
  TdcPrinterOps_t* ops GUARDED_BY(opLock) = nullptr;
};

// What a printer or hybrid printer record tells its owner: status events,
// the results of print jobs (printers) or of hybrid operations (hybrid
// printers), and device-service connection events. A status lent to a
// result sink is the layer's and valid only during the call.
struct PrinterEvents {
  std::function<void(void* record, int32_t event)> status;
  std::function<void(void* record, int32_t code, TdcStatus_t* status, const char* printJobId)>
      receive;
  std::function<void(void* record, int32_t method, int32_t code, const char* data,
                     TdcStatus_t* status)>
      hybridReceive;
  ConnectionSink connection;
};

// What a printer record holds of its backend, typed per backend so a
// direct handle can never be taken for a device-service one. A direct link
// has the print engine's handle and the builder its commands go into; a
// device-service link has the device handle, whose document takes them.
// None while closed, and while a device-service close is under way.
struct PrinterDirectLink {
  PrintHandle_t* handle = nullptr;
  PrinterBuilder_t* builder = nullptr;
};
struct PrinterServiceLink {
  TdevPrinterHandle_t* device = nullptr;
};
using PrinterLink = std::variant<std::monostate, PrinterDirectLink, PrinterServiceLink>;

// The helpers below serve the printer's and the display's links alike: none,
// a direct one holding the engine's `handle`, or a device-service one holding
// the `device`.

// The link's backend handle, the record's registry key; null without one.
template <class Direct, class Service>
const void* LinkKey(const std::variant<std::monostate, Direct, Service>& link) {
  if (const auto* direct = std::get_if<Direct>(&link)) return direct->handle;
  if (const auto* service = std::get_if<Service>(&link)) return service->device;
  return nullptr;
}
// The engine's handle; null unless the link is direct.
template <class Direct, class Service>
PrintHandle_t* LinkPrintHandle(const std::variant<std::monostate, Direct, Service>& link) {
  const auto* direct = std::get_if<Direct>(&link);
  return direct != nullptr ? direct->handle : nullptr;
}
// The device-service handle; null unless the link is the service's.
template <class Direct, class Service>
auto LinkDevice(const std::variant<std::monostate, Direct, Service>& link) {
  const auto* service = std::get_if<Service>(&link);
  return service != nullptr ? service->device : nullptr;
}

struct TdcPrinterSettings_t {
  int32_t series;     // the runtime Series value; -3 for hybrid printers
  int32_t modelLang;  // the runtime ModelLang value 0..6
  // TdcPortType of the last successful connect; -3 before
  int32_t portType GUARDED_BY(portTypeLock);
  // A leaf: a connect writes the port type while a status read or an image's
  // replay (which holds only the settings) reads it. Its OS mutex exists only
  // while it is held, so the settings need no init or destroy.
  mutable PlatformMutex_t portTypeLock = TILO2_MUTEX_STATIC_INITIALIZER;
};

// The settings' port type; -3 without settings.
inline int32_t SettingsPortType(const TdcPrinterSettings_t* settings) {
  if (settings == nullptr) return kStoredNone;
  const LockGuard lock(settings->portTypeLock);
  return settings->portType;
}

// The device record of a Printer or HybridPrinter object, made by
// NewPrinterRecord for either kind and deleted by the destroy of its kind;
// the destructor frees the settings, the command list and an operation
// table a connection event left.
struct TdcPrinter_t {
  TdcPrinter_t();
  ~TdcPrinter_t();
  TdcPrinter_t(const TdcPrinter_t&) = delete;
  TdcPrinter_t& operator=(const TdcPrinter_t&) = delete;

  int32_t mode GUARDED_BY(stateLock) = TDC_MODE_NEVER_CONNECTED;  // TdcBackendMode
  TdcPrinterSettings_t* settings = nullptr;
  TdevConnection_t* connection GUARDED_BY(stateLock) = nullptr;  // device service only
  // The backend's handles, of the alternative that matches mode; its key
  // is the registry key
  PrinterLink link GUARDED_BY(stateLock);
  PrinterCommandSet commands{};

  // Stored by the owner before it connects, read-only after.
  PrinterEvents events;

  int32_t interval GUARDED_BY(intervalLock) = 0;  // status-monitor interval in ms
  PlatformMutex_t intervalLock{};
  // 1 inside a transaction: a marker of this layer only
  int32_t transaction GUARDED_BY(commands.opLock) = 0;
  // 1 between a PageBegin and a PageEnd append
  int32_t pageMode GUARDED_BY(commands.commandList.lock) = 0;

  // Hybrid printer state.
  PlatformMutex_t paperLock{};
  int32_t paperType GUARDED_BY(paperLock) = 0;
  PlatformMutex_t insertionLock{};
  int32_t insertionMode GUARDED_BY(insertionLock) = 0;
  PlatformMutex_t supportLock{};
  int32_t paperSupport GUARDED_BY(supportLock) = 0;
  int32_t slipApplied GUARDED_BY(paperLock) = 0;
  int32_t endorseApplied GUARDED_BY(paperLock) = 0;
  int32_t insertedPaper GUARDED_BY(paperLock) = 0;

  // Our own. An operation that reaches a backend holds commands.opLock
  // (recursive) for its length; stateLock is a leaf, never held across a
  // backend call. Callbacks hold the record from find to return (the
  // registry counts the holds); destroy waits for them.
  PlatformMutex_t stateLock ACQUIRED_AFTER(commands.opLock){};
};

}  // namespace tilo2::core::device
