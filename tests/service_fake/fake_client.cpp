// The scripted client as a client table: each entry turns the layer's opaque
// pointers into the fake's records and calls the fake's function of that name.

#include "service_fake/fake_client.h"

#include <type_traits>

#include "device/test_hooks.h"
#include "service/service_client.h"

namespace tilo2::fake {

namespace {

template <auto Impl, typename Entry>
struct Bridge;

template <auto Impl, typename R, typename... A>
struct Bridge<Impl, R (*)(A...)> {
  static R Call(A... args) {
    if constexpr (std::is_pointer_v<R>) {
      return reinterpret_cast<R>(Impl(Rec(args)...));
    } else {
      return Impl(Rec(args)...);
    }
  }
};

#define TILO2_FAKE_ENTRY(name) \
  .name = &Bridge<&client::Tdev##name, decltype(core::ServiceClient::name)>::Call

constinit const core::ServiceClient kFakeClient = {
    TILO2_FAKE_ENTRY(ConnectSync),
    TILO2_FAKE_ENTRY(DisconnectIfUnused),
    TILO2_FAKE_ENTRY(DestroyConnection),
    TILO2_FAKE_ENTRY(IsConnected),
    TILO2_FAKE_ENTRY(ConnectionAdminInfo),
    TILO2_FAKE_ENTRY(SetReconnectingCallback),
    TILO2_FAKE_ENTRY(SetReconnectCallback),
    TILO2_FAKE_ENTRY(SetDisconnectCallback),
    TILO2_FAKE_ENTRY(OnReceiveThread),
    TILO2_FAKE_ENTRY(RegisterNotifiers),
    TILO2_FAKE_ENTRY(OpenDeviceSync),
    TILO2_FAKE_ENTRY(CloseDeviceSync),
    TILO2_FAKE_ENTRY(EndDeviceJobs),
    TILO2_FAKE_ENTRY(DeviceJobCount),
    TILO2_FAKE_ENTRY(DocClearBody),
    TILO2_FAKE_ENTRY(GetDocument),
    TILO2_FAKE_ENTRY(PrinterSetOnlineCallback),
    TILO2_FAKE_ENTRY(PrinterSetOfflineCallback),
    TILO2_FAKE_ENTRY(PrinterSetPowerOffCallback),
    TILO2_FAKE_ENTRY(PrinterSetCoverCloseCallback),
    TILO2_FAKE_ENTRY(PrinterSetCoverOpenCallback),
    TILO2_FAKE_ENTRY(PrinterSetPaperOkCallback),
    TILO2_FAKE_ENTRY(PrinterSetPaperNearEndCallback),
    TILO2_FAKE_ENTRY(PrinterSetPaperEmptyCallback),
    TILO2_FAKE_ENTRY(PrinterSetDrawerHighCallback),
    TILO2_FAKE_ENTRY(PrinterSetDrawerLowCallback),
    TILO2_FAKE_ENTRY(PrinterSetBatteryEmptyCallback),
    TILO2_FAKE_ENTRY(PrinterSetBatteryEnoughCallback),
    TILO2_FAKE_ENTRY(PrinterSetReceiveCallback),
    TILO2_FAKE_ENTRY(PrinterGetStatus),
    TILO2_FAKE_ENTRY(PrinterSendData),
    TILO2_FAKE_ENTRY(ClearCommandBuffer),
    TILO2_FAKE_ENTRY(PrinterForceRecover),
    TILO2_FAKE_ENTRY(PrinterForceReset),
    TILO2_FAKE_ENTRY(PrinterForceStopSound),
    TILO2_FAKE_ENTRY(PrinterForcePulse),
    TILO2_FAKE_ENTRY(PrinterForceCommand),
    TILO2_FAKE_ENTRY(SetMonitorInterval),
    TILO2_FAKE_ENTRY(StartMonitor),
    TILO2_FAKE_ENTRY(StopMonitor),
    TILO2_FAKE_ENTRY(PrinterAddTextAlign),
    TILO2_FAKE_ENTRY(PrinterAddLineSpace),
    TILO2_FAKE_ENTRY(PrinterAddTextRotate),
    TILO2_FAKE_ENTRY(PrinterAddText),
    TILO2_FAKE_ENTRY(PrinterAddTextLang),
    TILO2_FAKE_ENTRY(PrinterAddTextFont),
    TILO2_FAKE_ENTRY(PrinterAddTextSmooth),
    TILO2_FAKE_ENTRY(PrinterAddTextSize),
    TILO2_FAKE_ENTRY(PrinterAddTextStyle),
    TILO2_FAKE_ENTRY(PrinterAddHPosition),
    TILO2_FAKE_ENTRY(PrinterAddFeedUnit),
    TILO2_FAKE_ENTRY(PrinterAddFeedLine),
    TILO2_FAKE_ENTRY(PrinterAddImage),
    TILO2_FAKE_ENTRY(PrinterAddLogo),
    TILO2_FAKE_ENTRY(PrinterAddBarcode),
    TILO2_FAKE_ENTRY(PrinterAddSymbol),
    TILO2_FAKE_ENTRY(PrinterAddHLine),
    TILO2_FAKE_ENTRY(PrinterAddVLineBegin),
    TILO2_FAKE_ENTRY(PrinterAddVLineEnd),
    TILO2_FAKE_ENTRY(PrinterAddPageBegin),
    TILO2_FAKE_ENTRY(PrinterAddPageEnd),
    TILO2_FAKE_ENTRY(PrinterAddPageArea),
    TILO2_FAKE_ENTRY(PrinterAddPageDirection),
    TILO2_FAKE_ENTRY(PrinterAddPagePosition),
    TILO2_FAKE_ENTRY(PrinterAddPageLine),
    TILO2_FAKE_ENTRY(PrinterAddPageRectangle),
    TILO2_FAKE_ENTRY(PrinterAddCut),
    TILO2_FAKE_ENTRY(PrinterAddPulse),
    TILO2_FAKE_ENTRY(PrinterAddSound),
    TILO2_FAKE_ENTRY(AddCommand),
    TILO2_FAKE_ENTRY(PrinterAddFeedPosition),
    TILO2_FAKE_ENTRY(PrinterAddLayout),
    TILO2_FAKE_ENTRY(HybridSetOnlineCallback),
    TILO2_FAKE_ENTRY(HybridSetOfflineCallback),
    TILO2_FAKE_ENTRY(HybridSetPowerOffCallback),
    TILO2_FAKE_ENTRY(HybridSetCoverCloseCallback),
    TILO2_FAKE_ENTRY(HybridSetCoverOpenCallback),
    TILO2_FAKE_ENTRY(HybridSetPaperOkCallback),
    TILO2_FAKE_ENTRY(HybridSetPaperNearEndCallback),
    TILO2_FAKE_ENTRY(HybridSetPaperEmptyCallback),
    TILO2_FAKE_ENTRY(HybridSetDrawerHighCallback),
    TILO2_FAKE_ENTRY(HybridSetDrawerLowCallback),
    TILO2_FAKE_ENTRY(HybridSetInsertionWaitCallback),
    TILO2_FAKE_ENTRY(HybridSetInsertionWaitNoneCallback),
    TILO2_FAKE_ENTRY(HybridSetRemovalWaitPaperCallback),
    TILO2_FAKE_ENTRY(HybridSetRemovalWaitNoneCallback),
    TILO2_FAKE_ENTRY(HybridSetSlipPaperOkCallback),
    TILO2_FAKE_ENTRY(HybridSetSlipPaperEmptyCallback),
    TILO2_FAKE_ENTRY(HybridSetReceiveCallback),
    TILO2_FAKE_ENTRY(HybridSetWaitInsertionReply),
    TILO2_FAKE_ENTRY(HybridSetClearBufferReply),
    TILO2_FAKE_ENTRY(HybridSetSelectingPaper),
    TILO2_FAKE_ENTRY(HybridClearBufferSync),
    TILO2_FAKE_ENTRY(HybridWaitInsertionSync),
    TILO2_FAKE_ENTRY(HybridWaitInsertion),
    TILO2_FAKE_ENTRY(HybridSendData),
    TILO2_FAKE_ENTRY(HybridCancelInsertion),
    TILO2_FAKE_ENTRY(HybridCancelMicr),
    TILO2_FAKE_ENTRY(HybridEjectPaper),
    TILO2_FAKE_ENTRY(HybridReadMicrData),
    TILO2_FAKE_ENTRY(HybridCleanMicrReader),
    TILO2_FAKE_ENTRY(HybridForceCommand),
    TILO2_FAKE_ENTRY(PrinterIsReady),
    TILO2_FAKE_ENTRY(DisplaySetReceiveCallback),
    TILO2_FAKE_ENTRY(DisplaySendData),
    TILO2_FAKE_ENTRY(DisplayAddInitialize),
    TILO2_FAKE_ENTRY(DisplayAddCreateWindow),
    TILO2_FAKE_ENTRY(DisplayAddDestroyWindow),
    TILO2_FAKE_ENTRY(DisplayAddSetCurrentWindow),
    TILO2_FAKE_ENTRY(DisplayAddClearCurrentWindow),
    TILO2_FAKE_ENTRY(DisplayAddSetCursorPosition),
    TILO2_FAKE_ENTRY(DisplayAddMoveCursorPosition),
    TILO2_FAKE_ENTRY(DisplayAddSetCursorType),
    TILO2_FAKE_ENTRY(DisplayAddText),
    TILO2_FAKE_ENTRY(DisplayAddReverseText),
    TILO2_FAKE_ENTRY(DisplayAddMarqueeText),
    TILO2_FAKE_ENTRY(DisplayAddSetBlink),
    TILO2_FAKE_ENTRY(DisplayAddSetBrightness),
    TILO2_FAKE_ENTRY(DisplayAddShowClock),
    TILO2_FAKE_ENTRY(KeyboardSetKeyPressCallback),
    TILO2_FAKE_ENTRY(KeyboardSetStringCallback),
    TILO2_FAKE_ENTRY(KeyboardSetPrefix),
    TILO2_FAKE_ENTRY(KeyboardGetPrefix),
    TILO2_FAKE_ENTRY(ScannerSetDataCallback),
    TILO2_FAKE_ENTRY(SerialSetDataCallback),
    TILO2_FAKE_ENTRY(SerialSendCommand),
    TILO2_FAKE_ENTRY(OpenCommBoxSync),
    TILO2_FAKE_ENTRY(CloseCommBoxSync),
    TILO2_FAKE_ENTRY(CommBoxSetReceiveCallback),
    TILO2_FAKE_ENTRY(GetCommHistory),
    TILO2_FAKE_ENTRY(SendCommBoxMessage),
    TILO2_FAKE_ENTRY(GetDeviceList),
    TILO2_FAKE_ENTRY(GetSystemVersion),
    TILO2_FAKE_ENTRY(GetSystemPortList),
};

#undef TILO2_FAKE_ENTRY

// Installed before any test runs, so the layer never reaches the real client
// in a program that links the fake.
[[maybe_unused]] const bool kInstalled = (InstallClient(), true);

}  // namespace

void InstallClient() { core::TdcSetServiceClient(&kFakeClient); }

const core::ServiceClient& FakeClient() { return kFakeClient; }

}  // namespace tilo2::fake
