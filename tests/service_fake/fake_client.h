/*
 * Declares the scripted client's functions that stand behind the service client table. In
 * fake_client.cpp each one is wrapped in a Bridge, which passes every argument of the table's
 * entry through Rec and reinterpret_casts a pointer result back to the entry's result type; that
 * is why these signatures take the fake's records (FakeConnection, FakeHandle, FakeDocument,
 * FakeBox) where the table uses its own types. A TILO2_CLIENT_ENTRY name is looked up with a Tdev
 * prefix added, and a TILO2_CLIENT_OWN_ENTRY name is used as it stands. A name or parameter list
 * here that no longer fits its entry therefore fails the build of that table. The display and
 * hybrid functions record each call and answer 0, the scripted code, or 1 for a null handle.
 */
#pragma once
// The scripted client's functions, one per entry of the client table, on the
// fake's own records. fake_client.cpp puts them in the table the fake installs.

#include "service/notifier_table.h"
#include "service_fake/fake_internal.h"

namespace tilo2::fake::client {

int TdevConnectSync(TdcBackendEnv_t* env, const char* host, int32_t useTls, FakeConnection** out,
                    int32_t timeoutMs);
int TdevDisconnectIfUnused(TdcBackendEnv_t* env, FakeConnection* connection);
int TdevDestroyConnection(FakeConnection* connection);
int TdevIsConnected(FakeConnection* connection);
// Unlike most entries, this one returns nothing and fills two strings. Its bridge therefore takes
// the non-pointer branch, which also accepts a void result.
void ConnectionAdminInfo(FakeConnection* connection, std::string* adminName, std::string* location);
int TdevSetReconnectingCallback(FakeConnection* connection);
int TdevSetReconnectCallback(FakeConnection* connection);
int TdevSetDisconnectCallback(FakeConnection* connection);
bool OnReceiveThread();
// Receives the layer's notifier table as a plain pointer, with no fake record type in between.
void RegisterNotifiers(const core::ServiceNotifiers* table);
int TdevOpenDeviceSync(TdcBackendEnv_t* env, FakeConnection* connection, const char* deviceId,
                       int32_t type, void** outHandle, int32_t boundMs);
int TdevCloseDeviceSync(TdcBackendEnv_t* env, FakeConnection* connection, void* handle);
// EndDeviceJobs and DeviceJobCount take the handle as a const void* rather than a FakeHandle*, so
// no fake record type appears in their signatures.
void EndDeviceJobs(const void* handle, int32_t result);
int32_t DeviceJobCount(const void* handle);
int TdevDocClearBody(FakeDocument* document);
// This is a pointer result, so the bridge reinterpret_casts the returned FakeDocument* to the
// table entry's result type before the layer sees it.
FakeDocument* GetDocument(const void* handle);
// The printer event setters cover the same first ten events as the hybrid setters below. In place
// of the hybrid insertion, removal and slip events they have two battery events, and each takes
// only the handle.
int TdevPrinterSetOnlineCallback(FakeHandle* handle);
int TdevPrinterSetOfflineCallback(FakeHandle* handle);
int TdevPrinterSetPowerOffCallback(FakeHandle* handle);
int TdevPrinterSetCoverCloseCallback(FakeHandle* handle);
int TdevPrinterSetCoverOpenCallback(FakeHandle* handle);
int TdevPrinterSetPaperOkCallback(FakeHandle* handle);
int TdevPrinterSetPaperNearEndCallback(FakeHandle* handle);
int TdevPrinterSetPaperEmptyCallback(FakeHandle* handle);
int TdevPrinterSetDrawerHighCallback(FakeHandle* handle);
int TdevPrinterSetDrawerLowCallback(FakeHandle* handle);
int TdevPrinterSetBatteryEmptyCallback(FakeHandle* handle);
int TdevPrinterSetBatteryEnoughCallback(FakeHandle* handle);
int TdevPrinterSetReceiveCallback(FakeHandle* handle);
int TdevPrinterGetStatus(TdcBackendEnv_t* env, FakeHandle* handle, uint32_t* status,
                         int32_t* battery);
int TdevPrinterSendData(TdcBackendEnv_t* env, FakeHandle* handle, int32_t timeoutMs,
                        const char* printJobId, int32_t force, int32_t noBody);
int TdevClearCommandBuffer(FakeHandle* handle);
int TdevPrinterForceRecover(TdcBackendEnv_t* env, FakeHandle* handle, int32_t timeoutMs);
int TdevPrinterForceReset(TdcBackendEnv_t* env, FakeHandle* handle, int32_t timeoutMs);
int TdevPrinterForceStopSound(TdcBackendEnv_t* env, FakeHandle* handle, int32_t timeoutMs);
int TdevPrinterForcePulse(TdcBackendEnv_t* env, FakeHandle* handle, int32_t drawer,
                          int32_t pulseTime, int32_t timeoutMs);
int TdevPrinterForceCommand(TdcBackendEnv_t* env, FakeHandle* handle, const uint8_t* bytes,
                            int32_t length, int32_t timeoutMs);
int TdevSetMonitorInterval(FakeHandle* handle, int32_t intervalMs);
int TdevStartMonitor(FakeHandle* handle);
int TdevStopMonitor(FakeHandle* handle);
int TdevPrinterAddTextAlign(FakeHandle* handle, int32_t align);
int TdevPrinterAddLineSpace(FakeHandle* handle, int32_t linespc);
int TdevPrinterAddTextRotate(FakeHandle* handle, int32_t rotate);
int TdevPrinterAddText(FakeHandle* handle, const char* text);
int TdevPrinterAddTextLang(FakeHandle* handle, int32_t lang);
int TdevPrinterAddTextFont(FakeHandle* handle, int32_t font);
int TdevPrinterAddTextSmooth(FakeHandle* handle, int32_t smooth);
int TdevPrinterAddTextSize(FakeHandle* handle, int32_t width, int32_t height);
int TdevPrinterAddTextStyle(FakeHandle* handle, int32_t reverse, int32_t ul, int32_t em,
                            int32_t color);
int TdevPrinterAddHPosition(FakeHandle* handle, int32_t x);
int TdevPrinterAddFeedUnit(FakeHandle* handle, int32_t unit);
int TdevPrinterAddFeedLine(FakeHandle* handle, int32_t line);
int TdevPrinterAddImage(FakeHandle* handle, const uint8_t* pixels, int32_t imageWidth,
                        int32_t imageHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                        int32_t color, int32_t mode, int32_t halftone, double brightness);
int TdevPrinterAddLogo(FakeHandle* handle, int32_t key1, int32_t key2);
int TdevPrinterAddBarcode(FakeHandle* handle, const char* data, int32_t type, int32_t hri,
                          int32_t font, int32_t width, int32_t height);
int TdevPrinterAddSymbol(FakeHandle* handle, const char* data, int32_t type, int32_t level,
                         int32_t width, int32_t height, int32_t size);
int TdevPrinterAddHLine(FakeHandle* handle, int32_t x1, int32_t x2, int32_t style);
int TdevPrinterAddVLineBegin(FakeHandle* handle, int32_t x, int32_t style);
int TdevPrinterAddVLineEnd(FakeHandle* handle, int32_t x, int32_t style);
int TdevPrinterAddPageBegin(FakeHandle* handle);
int TdevPrinterAddPageEnd(FakeHandle* handle);
int TdevPrinterAddPageArea(FakeHandle* handle, int32_t x, int32_t y, int32_t width, int32_t height);
int TdevPrinterAddPageDirection(FakeHandle* handle, int32_t dir);
int TdevPrinterAddPagePosition(FakeHandle* handle, int32_t x, int32_t y);
int TdevPrinterAddPageLine(FakeHandle* handle, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t style);
int TdevPrinterAddPageRectangle(FakeHandle* handle, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                int32_t style);
int TdevPrinterAddCut(FakeHandle* handle, int32_t type);
int TdevPrinterAddPulse(FakeHandle* handle, int32_t drawer, int32_t time);
int TdevPrinterAddSound(FakeHandle* handle, int32_t pattern, int32_t repeat, int32_t cycle);
// Takes a void* handle rather than a FakeHandle*, unlike the other element adders, so its
// signature names no fake record.
int TdevAddCommand(void* handle, const uint8_t* bytes, int32_t length);
int TdevPrinterAddFeedPosition(FakeHandle* handle, int32_t pos);
int TdevPrinterAddLayout(FakeHandle* handle, int32_t type, int32_t width, int32_t height,
                         int32_t marginTop, int32_t marginBottom, int32_t offsetCut,
                         int32_t offsetLabel);
// These setters are declared in the order of the slots fake_hybrid.cpp marks: 0 for online through
// 18 for the clear buffer reply. Slots 0 to 15 index kHybridStatusNotifiers, so renumbering a
// setter there changes which notifier its slot fires.
int TdevHybridSetOnlineCallback(FakeHandle* handle);
int TdevHybridSetOfflineCallback(FakeHandle* handle);
int TdevHybridSetPowerOffCallback(FakeHandle* handle);
int TdevHybridSetCoverCloseCallback(FakeHandle* handle);
int TdevHybridSetCoverOpenCallback(FakeHandle* handle);
int TdevHybridSetPaperOkCallback(FakeHandle* handle);
int TdevHybridSetPaperNearEndCallback(FakeHandle* handle);
int TdevHybridSetPaperEmptyCallback(FakeHandle* handle);
int TdevHybridSetDrawerHighCallback(FakeHandle* handle);
int TdevHybridSetDrawerLowCallback(FakeHandle* handle);
int TdevHybridSetInsertionWaitCallback(FakeHandle* handle);
int TdevHybridSetInsertionWaitNoneCallback(FakeHandle* handle);
int TdevHybridSetRemovalWaitPaperCallback(FakeHandle* handle);
int TdevHybridSetRemovalWaitNoneCallback(FakeHandle* handle);
int TdevHybridSetSlipPaperOkCallback(FakeHandle* handle);
int TdevHybridSetSlipPaperEmptyCallback(FakeHandle* handle);
int TdevHybridSetReceiveCallback(FakeHandle* handle);
int TdevHybridSetWaitInsertionReply(FakeHandle* handle);
int TdevHybridSetClearBufferReply(FakeHandle* handle);
// Only recorded. The flag changes no state of the fake.
int TdevHybridSetSelectingPaper(FakeHandle* handle, int32_t flag);
// In fake_hybrid.cpp the hybrid operations never read their env or bound arguments. Each answers
// the scripted code, or 1 for a null handle. None fires a result notifier; a test does that with
// FireHybridResult.
int TdevHybridClearBufferSync(TdcBackendEnv_t* env, FakeHandle* handle, int32_t boundMs);
int TdevHybridWaitInsertionSync(TdcBackendEnv_t* env, FakeHandle* handle, int32_t paper,
                                int32_t reserved, int32_t timeoutMs);
int TdevHybridWaitInsertion(TdcBackendEnv_t* env, FakeHandle* handle, int32_t paper,
                            int32_t waitTimeMs, int32_t timeoutMs, int32_t removal);
int TdevHybridSendData(TdcBackendEnv_t* env, FakeHandle* handle, int32_t paper, int32_t timeoutMs,
                       int32_t fortyColumn, int32_t removal, int32_t force);
int TdevHybridCancelInsertion(TdcBackendEnv_t* env, FakeHandle* handle, int32_t paper);
int TdevHybridCancelMicr(TdcBackendEnv_t* env, FakeHandle* handle);
// Always answers 0 and is never recorded, so the call log does not grow by one entry for every
// close.
int HybridEndSheetWaits(TdcBackendEnv_t* env, FakeHandle* handle, int32_t paper);
int TdevHybridEjectPaper(TdcBackendEnv_t* env, FakeHandle* handle, int32_t spare, int32_t removal);
int TdevHybridReadMicrData(TdcBackendEnv_t* env, FakeHandle* handle, int32_t font,
                           int32_t waitTimeMs, int32_t timeoutMs, int32_t removal);
int TdevHybridCleanMicrReader(TdcBackendEnv_t* env, FakeHandle* handle, int32_t waitTimeMs,
                              int32_t timeoutMs, int32_t removal);
int TdevHybridForceCommand(TdcBackendEnv_t* env, FakeHandle* handle, const uint8_t* bytes,
                           int32_t length, int32_t paper, int32_t fortyColumn, int32_t removal,
                           int32_t timeoutMs);
// Implemented alongside the hybrid operations and answers the same way: the call is recorded, then
// the scripted code is returned, or 1 for a null handle.
int TdevPrinterIsReady(TdcBackendEnv_t* env, FakeHandle* handle);
int TdevDisplaySetReceiveCallback(FakeHandle* handle);
// Answers 1 for a null handle and 255 for a handle no longer alive; both are checked before any
// scripted code. On success it stores the document's elements as a display job, and it can fire
// the receive result notifier.
int TdevDisplaySendData(TdcBackendEnv_t* env, FakeHandle* handle);
int TdevDisplayAddInitialize(FakeHandle* handle);
int TdevDisplayAddCreateWindow(FakeHandle* handle, int32_t number, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t scrollMode);
int TdevDisplayAddDestroyWindow(FakeHandle* handle, int32_t number);
int TdevDisplayAddSetCurrentWindow(FakeHandle* handle, int32_t number);
int TdevDisplayAddClearCurrentWindow(FakeHandle* handle);
int TdevDisplayAddSetCursorPosition(FakeHandle* handle, int32_t x, int32_t y);
int TdevDisplayAddMoveCursorPosition(FakeHandle* handle, int32_t target);
int TdevDisplayAddSetCursorType(FakeHandle* handle, int32_t type);
// Display texts accept x of -1 or 1..20, y of -1, 1 or 2, and lang 0 or 1. For example, x of 21
// answers 1 and appends nothing. The marquee text below goes through no such check.
int TdevDisplayAddText(FakeHandle* handle, const char* text, int32_t x, int32_t y, int32_t lang);
int TdevDisplayAddReverseText(FakeHandle* handle, const char* text, int32_t x, int32_t y,
                              int32_t lang);
int TdevDisplayAddMarqueeText(FakeHandle* handle, const char* text, int32_t format,
                              int32_t unitWaitMs, int32_t repeatWaitMs, int32_t repeatCount,
                              int32_t lang);
int TdevDisplayAddSetBlink(FakeHandle* handle, int32_t intervalMs);
int TdevDisplayAddSetBrightness(FakeHandle* handle, int32_t level);
int TdevDisplayAddShowClock(FakeHandle* handle);
int TdevKeyboardSetKeyPressCallback(FakeHandle* handle);
int TdevKeyboardSetStringCallback(FakeHandle* handle);
int TdevKeyboardSetPrefix(TdcBackendEnv_t* env, FakeHandle* handle, const uint8_t* bytes,
                          int32_t length);
int KeyboardGetPrefix(FakeHandle* handle, uint8_t* out, int32_t capacity, int32_t* length);
int TdevScannerSetDataCallback(FakeHandle* handle);
int TdevSerialSetDataCallback(FakeHandle* handle);
int TdevSerialSendCommand(TdcBackendEnv_t* env, FakeHandle* handle, const uint8_t* bytes,
                          int32_t length, int32_t turnWaitMs);
int32_t SendTurnWaitMs(int32_t limitMs);
int TdevOpenCommBoxSync(TdcBackendEnv_t* env, FakeConnection* connection, const char* boxId,
                        const char* memberId, FakeBox** out, int32_t boundMs);
int TdevCloseCommBoxSync(TdcBackendEnv_t* env, FakeConnection* connection, FakeBox* entry);
int TdevCommBoxSetReceiveCallback(FakeBox* entry);
int TdevGetCommHistory(TdcBackendEnv_t* env, FakeBox* entry, int32_t* sequence);
int TdevSendCommBoxMessage(TdcBackendEnv_t* env, FakeBox* entry, const char* memberId,
                           const char* message, int32_t* sequence);
int TdevGetDeviceList(const char* host, const char* name, const char* mac, int stopFd);
// units must have room for three bytes: the endorsement, validation and MICR units, in that order.
// Each is 1 until SetSystemUnits changes it. The limit is never read, and a null host or units
// answers 1.
int TdevGetSystemVersion(const char* host, uint8_t* units, int32_t limitMs);
int TdevGetSystemPortList(const char* host, int32_t* ports);

}  // namespace tilo2::fake::client
