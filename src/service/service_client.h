#pragma once
// The device layer's one way into the device-service client: one typed entry
// per client function, so device tests can hand the layer a scripted client
// while the real one stays linked. Each entry has the signature and meaning of
// the service/device_service.h function named "Tdev" + the entry's name.

#include "service/device_service.h"
#include "service/notifier_table.h"

namespace tilo2::core {

struct ServiceClient {
  // Connections
  int (*ConnectSync)(TdcBackendEnv_t* env, const char* host, int32_t useTls, TdevConnection_t** out,
                     int32_t timeoutMs);
  int (*DisconnectIfUnused)(TdcBackendEnv_t* env, TdevConnection_t* connection);
  int (*DestroyConnection)(TdevConnection_t* connection);
  int (*IsConnected)(TdevConnection_t* connection);
  void (*ConnectionAdminInfo)(TdevConnection_t* connection, std::string* adminName,
                              std::string* location);
  int (*SetReconnectingCallback)(TdevConnection_t* connection);
  int (*SetReconnectCallback)(TdevConnection_t* connection);
  int (*SetDisconnectCallback)(TdevConnection_t* connection);
  bool (*OnReceiveThread)();
  void (*RegisterNotifiers)(const TdevServiceNotifiers* table);

  // Devices
  int (*OpenDeviceSync)(TdcBackendEnv_t* env, TdevConnection_t* connection, const char* deviceId,
                        int32_t type, void** outHandle, int32_t boundMs);
  int (*CloseDeviceSync)(TdcBackendEnv_t* env, TdevConnection_t* connection, void* handle);
  void (*EndDeviceJobs)(const void* handle, int32_t result);  // null in scripted clients
  int32_t (*DeviceJobCount)(const void* handle);
  int (*DocClearBody)(TdevDocument_t* document);
  TdevDocument_t* (*GetDocument)(const void* handle);

  // Printer slot setters: each installs one fixed notifier of the layer
  int (*PrinterSetOnlineCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetOfflineCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetPowerOffCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetCoverCloseCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetCoverOpenCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetPaperOkCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetPaperNearEndCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetPaperEmptyCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetDrawerHighCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetDrawerLowCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetBatteryEmptyCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetBatteryEnoughCallback)(TdevPrinterHandle_t* handle);
  int (*PrinterSetReceiveCallback)(TdevPrinterHandle_t* handle);

  // Status, jobs, immediate operations, monitor
  int (*PrinterGetStatus)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, uint32_t* status,
                          int32_t* battery);
  int (*PrinterSendData)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t timeoutMs,
                         const char* printJobId, int32_t force, int32_t noBody);
  int (*ClearCommandBuffer)(TdevPrinterHandle_t* handle);
  int (*PrinterForceRecover)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t timeoutMs);
  int (*PrinterForceReset)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t timeoutMs);
  int (*PrinterForceStopSound)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle,
                               int32_t timeoutMs);
  int (*PrinterForcePulse)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t drawer,
                           int32_t pulseTime, int32_t timeoutMs);
  int (*PrinterForceCommand)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle,
                             const uint8_t* bytes, int32_t length, int32_t timeoutMs);
  int (*SetMonitorInterval)(TdevPrinterHandle_t* handle, int32_t intervalMs);
  int (*StartMonitor)(TdevPrinterHandle_t* handle);
  int (*StopMonitor)(TdevPrinterHandle_t* handle);

  // Printer document builders: slot k of the service's printer operations
  int (*PrinterAddTextAlign)(TdevPrinterHandle_t* handle, int32_t align);
  int (*PrinterAddLineSpace)(TdevPrinterHandle_t* handle, int32_t linespc);
  int (*PrinterAddTextRotate)(TdevPrinterHandle_t* handle, int32_t rotate);
  int (*PrinterAddText)(TdevPrinterHandle_t* handle, const char* text);
  int (*PrinterAddTextLang)(TdevPrinterHandle_t* handle, int32_t lang);
  int (*PrinterAddTextFont)(TdevPrinterHandle_t* handle, int32_t font);
  int (*PrinterAddTextSmooth)(TdevPrinterHandle_t* handle, int32_t smooth);
  int (*PrinterAddTextSize)(TdevPrinterHandle_t* handle, int32_t width, int32_t height);
  int (*PrinterAddTextStyle)(TdevPrinterHandle_t* handle, int32_t reverse, int32_t ul, int32_t em,
                             int32_t color);
  int (*PrinterAddHPosition)(TdevPrinterHandle_t* handle, int32_t x);
  int (*PrinterAddFeedUnit)(TdevPrinterHandle_t* handle, int32_t unit);
  int (*PrinterAddFeedLine)(TdevPrinterHandle_t* handle, int32_t line);
  int (*PrinterAddImage)(TdevPrinterHandle_t* handle, const uint8_t* pixels, int32_t imageWidth,
                         int32_t imageHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t color, int32_t mode, int32_t halftone, double brightness);
  int (*PrinterAddLogo)(TdevPrinterHandle_t* handle, int32_t key1, int32_t key2);
  int (*PrinterAddBarcode)(TdevPrinterHandle_t* handle, const char* data, int32_t type, int32_t hri,
                           int32_t font, int32_t width, int32_t height);
  int (*PrinterAddSymbol)(TdevPrinterHandle_t* handle, const char* data, int32_t type,
                          int32_t level, int32_t width, int32_t height, int32_t size);
  int (*PrinterAddHLine)(TdevPrinterHandle_t* handle, int32_t x1, int32_t x2, int32_t style);
  int (*PrinterAddVLineBegin)(TdevPrinterHandle_t* handle, int32_t x, int32_t style);
  int (*PrinterAddVLineEnd)(TdevPrinterHandle_t* handle, int32_t x, int32_t style);
  int (*PrinterAddPageBegin)(TdevPrinterHandle_t* handle);
  int (*PrinterAddPageEnd)(TdevPrinterHandle_t* handle);
  int (*PrinterAddPageArea)(TdevPrinterHandle_t* handle, int32_t x, int32_t y, int32_t width,
                            int32_t height);
  int (*PrinterAddPageDirection)(TdevPrinterHandle_t* handle, int32_t dir);
  int (*PrinterAddPagePosition)(TdevPrinterHandle_t* handle, int32_t x, int32_t y);
  int (*PrinterAddPageLine)(TdevPrinterHandle_t* handle, int32_t x1, int32_t y1, int32_t x2,
                            int32_t y2, int32_t style);
  int (*PrinterAddPageRectangle)(TdevPrinterHandle_t* handle, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2, int32_t style);
  int (*PrinterAddCut)(TdevPrinterHandle_t* handle, int32_t type);
  int (*PrinterAddPulse)(TdevPrinterHandle_t* handle, int32_t drawer, int32_t time);
  int (*PrinterAddSound)(TdevPrinterHandle_t* handle, int32_t pattern, int32_t repeat,
                         int32_t cycle);
  int (*AddCommand)(void* handle, const uint8_t* bytes, int32_t length);
  int (*PrinterAddFeedPosition)(TdevPrinterHandle_t* handle, int32_t pos);
  int (*PrinterAddLayout)(TdevPrinterHandle_t* handle, int32_t type, int32_t width, int32_t height,
                          int32_t marginTop, int32_t marginBottom, int32_t offsetCut,
                          int32_t offsetLabel);

  // Hybrid printers
  int (*HybridSetOnlineCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetOfflineCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetPowerOffCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetCoverCloseCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetCoverOpenCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetPaperOkCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetPaperNearEndCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetPaperEmptyCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetDrawerHighCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetDrawerLowCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetInsertionWaitCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetInsertionWaitNoneCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetRemovalWaitPaperCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetRemovalWaitNoneCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetSlipPaperOkCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetSlipPaperEmptyCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetReceiveCallback)(TdevPrinterHandle_t* handle);
  int (*HybridSetWaitInsertionReply)(TdevPrinterHandle_t* handle);
  int (*HybridSetClearBufferReply)(TdevPrinterHandle_t* handle);
  int (*HybridSetSelectingPaper)(TdevPrinterHandle_t* handle, int32_t flag);
  int (*HybridClearBufferSync)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t boundMs);
  int (*HybridWaitInsertionSync)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t paper,
                                 int32_t reserved, int32_t timeoutMs);
  int (*HybridWaitInsertion)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t paper,
                             int32_t waitTimeMs, int32_t timeoutMs, int32_t removal);
  int (*HybridSendData)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t paper,
                        int32_t timeoutMs, int32_t fortyColumn, int32_t removal, int32_t force);
  int (*HybridCancelInsertion)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t paper);
  int (*HybridCancelMicr)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle);
  int (*HybridEjectPaper)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t spare,
                          int32_t removal);
  int (*HybridReadMicrData)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, int32_t font,
                            int32_t waitTimeMs, int32_t timeoutMs, int32_t removal);
  int (*HybridCleanMicrReader)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle,
                               int32_t waitTimeMs, int32_t timeoutMs, int32_t removal);
  int (*HybridForceCommand)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle, const uint8_t* bytes,
                            int32_t length, int32_t paper, int32_t fortyColumn, int32_t removal,
                            int32_t timeoutMs);
  int (*PrinterIsReady)(TdcBackendEnv_t* env, TdevPrinterHandle_t* handle);

  // Line displays
  int (*DisplaySetReceiveCallback)(TdevDisplayHandle_t* handle);
  int (*DisplaySendData)(TdcBackendEnv_t* env, TdevDisplayHandle_t* handle);
  int (*DisplayAddInitialize)(TdevDisplayHandle_t* handle);
  int (*DisplayAddCreateWindow)(TdevDisplayHandle_t* handle, int32_t number, int32_t x, int32_t y,
                                int32_t width, int32_t height, int32_t scrollMode);
  int (*DisplayAddDestroyWindow)(TdevDisplayHandle_t* handle, int32_t number);
  int (*DisplayAddSetCurrentWindow)(TdevDisplayHandle_t* handle, int32_t number);
  int (*DisplayAddClearCurrentWindow)(TdevDisplayHandle_t* handle);
  int (*DisplayAddSetCursorPosition)(TdevDisplayHandle_t* handle, int32_t x, int32_t y);
  int (*DisplayAddMoveCursorPosition)(TdevDisplayHandle_t* handle, int32_t target);
  int (*DisplayAddSetCursorType)(TdevDisplayHandle_t* handle, int32_t type);
  int (*DisplayAddText)(TdevDisplayHandle_t* handle, const char* text, int32_t x, int32_t y,
                        int32_t lang);
  int (*DisplayAddReverseText)(TdevDisplayHandle_t* handle, const char* text, int32_t x, int32_t y,
                               int32_t lang);
  int (*DisplayAddMarqueeText)(TdevDisplayHandle_t* handle, const char* text, int32_t format,
                               int32_t unitWaitMs, int32_t repeatWaitMs, int32_t repeatCount,
                               int32_t lang);
  int (*DisplayAddSetBlink)(TdevDisplayHandle_t* handle, int32_t intervalMs);
  int (*DisplayAddSetBrightness)(TdevDisplayHandle_t* handle, int32_t level);
  int (*DisplayAddShowClock)(TdevDisplayHandle_t* handle);

  // Keyboards, barcode scanners, simple serial devices
  int (*KeyboardSetKeyPressCallback)(TdevKeyboardHandle_t* handle);
  int (*KeyboardSetStringCallback)(TdevKeyboardHandle_t* handle);
  int (*KeyboardSetPrefix)(TdcBackendEnv_t* env, TdevKeyboardHandle_t* handle, const uint8_t* bytes,
                           int32_t length);
  int (*KeyboardGetPrefix)(TdevKeyboardHandle_t* handle, uint8_t* out, int32_t capacity,
                           int32_t* length);
  int (*ScannerSetDataCallback)(TdevDeviceHandle_t* handle);
  int (*SerialSetDataCallback)(TdevDeviceHandle_t* handle);
  int (*SerialSendCommand)(TdcBackendEnv_t* env, TdevDeviceHandle_t* handle, const uint8_t* bytes,
                           int32_t length);

  // Message boxes
  int (*OpenCommBoxSync)(TdcBackendEnv_t* env, TdevConnection_t* connection, const char* boxId,
                         const char* memberId, TdevCommBoxEntry_t** out, int32_t boundMs);
  int (*CloseCommBoxSync)(TdcBackendEnv_t* env, TdevConnection_t* connection,
                          TdevCommBoxEntry_t* entry);
  int (*CommBoxSetReceiveCallback)(TdevCommBoxEntry_t* entry);
  int (*GetCommHistory)(TdcBackendEnv_t* env, TdevCommBoxEntry_t* entry, int32_t* sequence);
  int (*SendCommBoxMessage)(TdcBackendEnv_t* env, TdevCommBoxEntry_t* entry, const char* memberId,
                            const char* message, int32_t* sequence);

  // Queries about a printer's device service (plain HTTP, 3000 ms)
  int (*GetDeviceList)(const char* host, const char* name, const char* mac, int stopFd);
  int (*GetSystemVersion)(const char* host, uint8_t* units, int32_t limitMs);
  int (*GetSystemPortList)(const char* host, int32_t* ports);
};

// The real client: each entry is the function of the same name.
extern const ServiceClient kRealServiceClient;

}  // namespace tilo2::core
