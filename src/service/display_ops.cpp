// The line display's operations over the device service: the elements the
// device layer's replay appends to a display handle's document, the send that
// wraps the document into a display job, and the setter of the job-result
// slot.
//
// The device layer hands values it has already translated, with -2 as its
// "default" marker. Each operation maps them to the element builder's indices
// and checks the display's own ranges, which are narrower than what the
// builders take (a window is at most two lines high, a blink at most 12700 ms),
// so that nothing the display cannot show reaches the service.

#include "foundation/lock_guard.h"
#include "service/device_handles.h"
#include "service/device_service.h"
#include "service/host_connection.h"
#include "service/notifier_table.h"
#include "service/ops_support.h"
#include "service/pending_jobs.h"
#include "service/printer_ops_internal.h"
#include "service/reply_codes.h"
#include "service/request_messages.h"

namespace tilo2::core::service {

namespace {

constexpr int32_t kLangOmit = 6;  // the builder's index of "no lang attribute"
constexpr int32_t kSendTimeoutMs = 15000;

// A mapping row {value received, builder index}.
struct IndexRow {
  int32_t value;
  int32_t index;
};

template <size_t N>
bool Map(const IndexRow (&rows)[N], int32_t value, int32_t* index) {
  for (const IndexRow& row : rows) {
    if (row.value == value) {
      *index = row.index;
      return true;
    }
  }
  return false;
}

constexpr IndexRow kScrollMode[] = {{0, 0}, {1, 1}, {2, 2}};
constexpr IndexRow kMoveTarget[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {kArgDefault, 0}};
constexpr IndexRow kCursorType[] = {{0, 0}, {1, 1}, {kArgDefault, 0}};
constexpr IndexRow kLanguage[] = {{0, 0}, {1, 1}, {kArgDefault, 0}, {kArgLeftOut, kLangOmit}};
constexpr IndexRow kMarqueeFormat[] = {{0, 0}, {1, 1}};
constexpr IndexRow kBrightness[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {kArgDefault, 3}};

// Runs one element builder on the handle's document once the handle and the
// arguments passed: argumentsOk false gives kClientErrParam with the document
// untouched.
template <class Build>
int AddElement(TdevDisplayHandle_t* handle, bool argumentsOk, Build build) {
  // The reference keeps the handle, and with it the document, alive while
  // the element is appended, even when a lost link destroys the handle.
  const DocumentRef target = DocumentOfHandle(handle);
  if (target.result != 0) return target.result;
  // Another kind's document takes no display element, not even the reset
  // both kinds know: the answer is the builder's "unsupported kind".
  if (target.document->kind != kDocDisplay) {
    return FromBuilderResult(kBuildUnsupported);
  }
  if (!argumentsOk) return kClientErrParam;
  return FromBuilderResult(build(target.document));
}

int AddText(TdevDisplayHandle_t* handle, const char* text, int32_t x, int32_t y, int32_t lang,
            int32_t reverse) {
  int32_t langIndex = 0;
  const bool ok = text != nullptr && (x == kArgLeftOut || InBounds(x, 1, 20)) &&
                  (y == kArgLeftOut || InBounds(y, 1, 2)) && Map(kLanguage, lang, &langIndex);
  return AddElement(handle, ok, [&](TdevDocument_t* d) {
    return TdevXmlDisplayText(d, text, x, y, langIndex, reverse);
  });
}

}  // namespace

int TdevDisplaySetReceiveCallback(TdevDisplayHandle_t* handle) {
  // Only a display handle has this slot.
  return InstallNotifier(handle, kDeviceDisplay, &TdevDisplayHandle_t::jobResult,
                         RegisteredNotifiers().display.result);
}

int TdevDisplaySendData(TdcBackendEnv_t*, TdevDisplayHandle_t* handle) {
  auto display = RefKind<TdevDisplayHandle_t>(handle, kDeviceDisplay);
  // Another kind's document must never go out as a display job; a handle the
  // connection's clean-up took (its link given up) is no longer connected.
  if (display == nullptr) {
    return handle != nullptr && RefHandle(handle) == nullptr ? kClientErrIllegal : kClientErrParam;
  }
  const TdevDocument_t* document = display->document;
  ConnectionRef connection = display->connectionRef.lock();
  if (connection == nullptr) return kClientErrIllegal;
  if (document == nullptr) return kClientErrFailure;
  // The send lock is waited for within the job's timeout (kClientErrBusy when
  // still busy). While the link is being re-established the job fails with
  // the link's error at once (the state table), rather than waiting its turn
  // behind the session while it holds the display's other operations (its
  // disconnect among them).
  return SendServiceJob(connection.get(), display, kJobPrint, kSendTimeoutMs, "",
                        [&](int32_t sequence, TdevBuffer_t** message) {
                          return TdevMsgPrintData(document, sequence, kSendTimeoutMs, "", 0, 0,
                                                  message);
                        });
}

int TdevDisplayAddInitialize(TdevDisplayHandle_t* handle) {
  return AddElement(handle, true, [](TdevDocument_t* d) { return TdevXmlReset(d); });
}

int TdevDisplayAddCreateWindow(TdevDisplayHandle_t* handle, int32_t number, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t scrollMode) {
  int32_t scroll = 0;
  const bool ok = Map(kScrollMode, scrollMode, &scroll) && InBounds(number, 1, 4) &&
                  InBounds(x, 1, 20) && InBounds(y, 1, 2) && InBounds(width, 1, 20) &&
                  InBounds(height, 1, 2);
  return AddElement(handle, ok, [&](TdevDocument_t* d) {
    return TdevXmlWindow(d, number, x, y, width, height, scroll);
  });
}

int TdevDisplayAddDestroyWindow(TdevDisplayHandle_t* handle, int32_t number) {
  return AddElement(handle, InBounds(number, 1, 4),
                    [&](TdevDocument_t* d) { return TdevXmlWindowDestroy(d, number); });
}

int TdevDisplayAddSetCurrentWindow(TdevDisplayHandle_t* handle, int32_t number) {
  return AddElement(handle, InBounds(number, 1, 4),
                    [&](TdevDocument_t* d) { return TdevXmlWindowSelect(d, number); });
}

int TdevDisplayAddClearCurrentWindow(TdevDisplayHandle_t* handle) {
  return AddElement(handle, true, [](TdevDocument_t* d) { return TdevXmlClear(d); });
}

int TdevDisplayAddSetCursorPosition(TdevDisplayHandle_t* handle, int32_t x, int32_t y) {
  return AddElement(handle, InBounds(x, 1, 20) && InBounds(y, 1, 2),
                    [&](TdevDocument_t* d) { return TdevXmlCursor(d, x, y); });
}

int TdevDisplayAddMoveCursorPosition(TdevDisplayHandle_t* handle, int32_t target) {
  int32_t moveTo = 0;
  const bool ok = Map(kMoveTarget, target, &moveTo);
  return AddElement(handle, ok, [&](TdevDocument_t* d) { return TdevXmlCursorMoveTo(d, moveTo); });
}

int TdevDisplayAddSetCursorType(TdevDisplayHandle_t* handle, int32_t type) {
  int32_t index = 0;
  const bool ok = Map(kCursorType, type, &index);
  return AddElement(handle, ok, [&](TdevDocument_t* d) { return TdevXmlCursorType(d, index); });
}

int TdevDisplayAddText(TdevDisplayHandle_t* handle, const char* text, int32_t x, int32_t y,
                       int32_t lang) {
  return AddText(handle, text, x, y, lang, 0);
}

int TdevDisplayAddReverseText(TdevDisplayHandle_t* handle, const char* text, int32_t x, int32_t y,
                              int32_t lang) {
  return AddText(handle, text, x, y, lang, 1);
}

int TdevDisplayAddMarqueeText(TdevDisplayHandle_t* handle, const char* text, int32_t format,
                              int32_t unitWaitMs, int32_t repeatWaitMs, int32_t repeatCount,
                              int32_t lang) {
  int32_t formatIndex = 0;
  int32_t langIndex = 0;
  // A marquee always names its language: "left out" is no choice here.
  const bool ok = text != nullptr && Map(kMarqueeFormat, format, &formatIndex) &&
                  InBounds(unitWaitMs, 0, 2000) && InBounds(repeatWaitMs, 100, 2000) &&
                  InBounds(repeatCount, 0, 127) && lang != kArgLeftOut &&
                  Map(kLanguage, lang, &langIndex);
  return AddElement(handle, ok, [&](TdevDocument_t* d) {
    return TdevXmlMarquee(d, text, unitWaitMs, repeatWaitMs, repeatCount, formatIndex, langIndex);
  });
}

int TdevDisplayAddSetBlink(TdevDisplayHandle_t* handle, int32_t intervalMs) {
  const int32_t interval = intervalMs == kArgDefault ? 0 : intervalMs;
  return AddElement(handle, InBounds(interval, 0, 12700),
                    [&](TdevDocument_t* d) { return TdevXmlBlink(d, interval); });
}

int TdevDisplayAddSetBrightness(TdevDisplayHandle_t* handle, int32_t level) {
  int32_t index = 0;
  const bool ok = Map(kBrightness, level, &index);
  return AddElement(handle, ok, [&](TdevDocument_t* d) { return TdevXmlBrightness(d, index); });
}

int TdevDisplayAddShowClock(TdevDisplayHandle_t* handle) {
  return AddElement(handle, true, [](TdevDocument_t* d) { return TdevXmlClock(d); });
}

}  // namespace tilo2::core::service
