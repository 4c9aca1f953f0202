// The scripted client's line display operations: each records its call and
// answers the scripted code (0 unless scripted; 1 for a null handle); the
// element operations append to the handle's document. Texts take the
// positions and languages the service takes and answer 1 for others, as the
// real client does. A send keeps a copy of the document it sent.

#include "service_fake/fake_display.h"

#include "device/service_notifiers.h"
#include "service_fake/fake_internal.h"
#include "service_fake/fake_stubs.h"

namespace tilo2::fake::client {

using fake::Append;
using fake::Begin;
using fake::Call;
using fake::Finish;
using fake::MakeCall;
using fake::Text;

namespace {

// The receive notifier's flag in the handle's slots.
constexpr int kReceiveSlot = 0;

// Guarded by the fake's mutex.
std::vector<fake::DisplayJob> gJobs;
// Automatic send result. While on is set, each successful TdevDisplaySendData on a handle whose
// receive slot is marked fires the result notifier with these success and code values.
// ResetDisplay restores the defaults shown here.
struct {
  bool on = false;
  int32_t success = 1;
  int32_t code = 0;
} gAuto;

// Checks the positions and languages the service uses. For example, (5, 2, 1) passes, while (0, 1,
// 0) fails on x and (3, 1, 2) fails on lang.
bool TextAccepted(int32_t x, int32_t y, int32_t lang) {
  const bool xOk = x == -1 || (x >= 1 && x <= 20);
  const bool yOk = y == -1 || y == 1 || y == 2;
  return xOk && yOk && (lang == 0 || lang == 1);
}

// A display handle is the fake's one handle record.
FakeHandle* Record(FakeHandle* handle) { return reinterpret_cast<FakeHandle*>(handle); }

// Converts the handle through Record and lets Append give the answer, including the answer for a
// null handle.
int AppendTo(Call call, FakeHandle* handle) { return Append(std::move(call), Record(handle)); }

int AppendText(const char* name, FakeHandle* handle, const char* text, int32_t x, int32_t y,
               int32_t lang) {
  // The call is built before any check, so even a refused text reaches the fake with its numbers
  // and text.
  Call call = MakeCall(name, handle, {x, y, lang}, {Text(text)});
  // A null handle skips this check and goes on to Append, so it gets the null-handle answer rather
  // than the refusal. A null text or a refused position answers as a failure and leaves the
  // document unchanged.
  if (handle != nullptr && (text == nullptr || !TextAccepted(x, y, lang))) {
    return fake::Answer(std::move(call), true);
  }
  return AppendTo(std::move(call), handle);
}

// The lambda captures host and deviceId by value, so the notifier reads its own copies after the
// locked section that filled them has ended.
void FireResult(const void* handle, const std::string& host, const std::string& deviceId,
                int32_t success, int32_t code, bool wait) {
  fake::RunNotifier(
      [=] {
        TdcOnLineDisplayServiceResult(const_cast<void*>(handle), host.c_str(), deviceId.c_str(),
                                      success, code, 0, 0);
      },
      wait);
}

}  // namespace

int TdevDisplaySetReceiveCallback(FakeHandle* handle) {
  return fake::MarkSlot("TdevDisplaySetReceiveCallback", Record(handle), kReceiveSlot);
}

// The env argument is never read.
int TdevDisplaySendData(TdcBackendEnv_t*, FakeHandle* handle) {
  bool hasScript;
  int code = 0;
  // Begin records the call before any check, so null, dead and scripted answers all show in the
  // log; each return goes through Finish with that index.
  size_t index = Begin(MakeCall("TdevDisplaySendData", handle, {}, {}), &hasScript, &code);
  if (handle == nullptr) return Finish(index, 1);
  FakeHandle* h = Record(handle);
  // A handle that is no longer alive answers 255. This is checked before the script, so a scripted
  // code cannot mask a closed handle.
  if (!fake::Alive(h)) return Finish(index, 255);
  // A scripted nonzero code is returned as it is, and no job is stored.
  if (hasScript && code != 0) return Finish(index, code);
  bool notify;
  std::string host, deviceId;
  int32_t success, result;
  {
    std::lock_guard lock(fake::S().mu);
    gJobs.push_back({handle, h->document.elements});
    notify = gAuto.on && h->slots[kReceiveSlot];
    success = gAuto.success;
    result = gAuto.code;
    host = h->connection->host;
    deviceId = h->deviceId;
  }
  // Finish runs before the notifier fires, so the send's answer is settled first. The wait
  // argument is false here and true in FireDisplayResult.
  const int answer = Finish(index, 0);
  if (notify) FireResult(handle, host, deviceId, success, result, false);
  return answer;
}

int TdevDisplayAddInitialize(FakeHandle* handle) {
  return AppendTo(MakeCall("TdevDisplayAddInitialize", handle, {}, {}), handle);
}

int TdevDisplayAddCreateWindow(FakeHandle* handle, int32_t number, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t scrollMode) {
  // Does the same as AppendTo, with the Record cast written out in place.
  return Append(
      MakeCall("TdevDisplayAddCreateWindow", handle, {number, x, y, width, height, scrollMode}, {}),
      reinterpret_cast<FakeHandle*>(handle));
}

int TdevDisplayAddDestroyWindow(FakeHandle* handle, int32_t number) {
  return AppendTo(MakeCall("TdevDisplayAddDestroyWindow", handle, {number}, {}), handle);
}

int TdevDisplayAddSetCurrentWindow(FakeHandle* handle, int32_t number) {
  return AppendTo(MakeCall("TdevDisplayAddSetCurrentWindow", handle, {number}, {}), handle);
}

int TdevDisplayAddClearCurrentWindow(FakeHandle* handle) {
  return AppendTo(MakeCall("TdevDisplayAddClearCurrentWindow", handle, {}, {}), handle);
}

int TdevDisplayAddSetCursorPosition(FakeHandle* handle, int32_t x, int32_t y) {
  return AppendTo(MakeCall("TdevDisplayAddSetCursorPosition", handle, {x, y}, {}), handle);
}

int TdevDisplayAddMoveCursorPosition(FakeHandle* handle, int32_t target) {
  return AppendTo(MakeCall("TdevDisplayAddMoveCursorPosition", handle, {target}, {}), handle);
}

int TdevDisplayAddSetCursorType(FakeHandle* handle, int32_t type) {
  return AppendTo(MakeCall("TdevDisplayAddSetCursorType", handle, {type}, {}), handle);
}

int TdevDisplayAddText(FakeHandle* handle, const char* text, int32_t x, int32_t y, int32_t lang) {
  return AppendText("TdevDisplayAddText", handle, text, x, y, lang);
}

int TdevDisplayAddReverseText(FakeHandle* handle, const char* text, int32_t x, int32_t y,
                              int32_t lang) {
  return AppendText("TdevDisplayAddReverseText", handle, text, x, y, lang);
}

int TdevDisplayAddMarqueeText(FakeHandle* handle, const char* text, int32_t format,
                              int32_t unitWaitMs, int32_t repeatWaitMs, int32_t repeatCount,
                              int32_t lang) {
  return AppendTo(MakeCall("TdevDisplayAddMarqueeText", handle,
                           {format, unitWaitMs, repeatWaitMs, repeatCount, lang}, {Text(text)}),
                  handle);
}

int TdevDisplayAddSetBlink(FakeHandle* handle, int32_t intervalMs) {
  return AppendTo(MakeCall("TdevDisplayAddSetBlink", handle, {intervalMs}, {}), handle);
}

int TdevDisplayAddSetBrightness(FakeHandle* handle, int32_t level) {
  return AppendTo(MakeCall("TdevDisplayAddSetBrightness", handle, {level}, {}), handle);
}

int TdevDisplayAddShowClock(FakeHandle* handle) {
  return AppendTo(MakeCall("TdevDisplayAddShowClock", handle, {}, {}), handle);
}

}  // namespace tilo2::fake::client

namespace tilo2::fake {

using namespace client;

// Returns a copy taken under the lock, so a test can inspect it while sends go on.
std::vector<DisplayJob> DisplayJobs() {
  std::lock_guard lock(S().mu);
  return gJobs;
}

// Empties the job list and switches the automatic result off, back to success 1 and code 0.
void ResetDisplay() {
  std::lock_guard lock(S().mu);
  gJobs.clear();
  gAuto.on = false;
  gAuto.success = 1;
  gAuto.code = 0;
}

// Returns false for a handle the fake does not know, as well as for an unmarked slot.
bool IsDisplayReceiveInstalled(const void* handle) {
  std::lock_guard lock(S().mu);
  FakeHandle* h = FindHandleLocked(handle);
  return h != nullptr && h->slots[kReceiveSlot];
}

// Fires nothing and returns false when SlotTarget finds no target for the receive slot. Otherwise
// it fires with wait set to true.
bool FireDisplayResult(const void* handle, int32_t success, int32_t code) {
  std::string host, deviceId;
  if (!SlotTarget(handle, kReceiveSlot, &host, &deviceId)) return false;
  FireResult(handle, host, deviceId, success, code, true);
  return true;
}

void SetAutoDisplayResult(bool on, int32_t success, int32_t code) {
  std::lock_guard lock(S().mu);
  gAuto.on = on;
  gAuto.success = success;
  gAuto.code = code;
}

}  // namespace tilo2::fake
