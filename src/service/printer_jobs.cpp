// A printer's jobs over the device service: the document sent as one print
// message, the status query with its retries, the readiness test, and the
// immediate operations that go out as one-element jobs. A send waits for the
// host's send lock within its timeout and answers kClientErrBusy when
// another sender still has it then.
// Outcomes come later, as service events on the channel's receive thread.

#include <cstdint>
#include <memory>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "service/device_handles.h"
#include "service/device_service.h"
#include "service/host_connection.h"
#include "service/ops_support.h"
#include "service/pending_jobs.h"
#include "service/printer_ops_internal.h"
#include "service/reply_codes.h"
#include "service/request_messages.h"
#include "service/service_status_monitor.h"

namespace tilo2::core::service {

namespace {

constexpr const char* kPrinterSource = "tilodevice_printer";
constexpr int32_t kDefaultTimeoutMs = 10000;
constexpr int32_t kMaxTimeoutMs = 600000;
constexpr int kStatusAttempts = 3;
// Status bits that keep a printer from taking a job: no response, offline.
constexpr uint32_t kNotReadyBits = 0x1 | 0x8;

// 0..600000 ms as it is, -2 the default; false for anything else.
bool MapTimeout(int32_t timeoutMs, int32_t* out) {
  if (timeoutMs == -2) {
    *out = kDefaultTimeoutMs;
    return true;
  }
  if (timeoutMs < 0 || timeoutMs > kMaxTimeoutMs) return false;
  *out = timeoutMs;
  return true;
}

// Why no printer handle could be had: a null pointer is the caller's mistake
// (kClientErrParam); a handle the connection's clean-up took (its link given
// up) is no longer connected (kClientErrIllegal).
int NoPrinter(const TdevPrinterHandle_t* handle) {
  return handle != nullptr ? kClientErrIllegal : kClientErrParam;
}

// The checks every immediate operation makes after its own arguments.
int BeginImmediate(TdevPrinterHandle_t* handle, int32_t timeoutMs, int32_t* timeout) {
  if (!MapTimeout(timeoutMs, timeout)) return kClientErrParam;
  ConnectionRef connection = LiveConnectionOf(handle);
  if (connection == nullptr) return kClientErrIllegal;
  if (handle->document == nullptr) return kClientErrFailure;
  // Before the element is appended and the printer asked whether it is ready.
  if (!MayGoOut(connection.get(), Outgoing::kRequest)) return kClientErrNotConnected;
  return 0;
}

// The frame of every immediate operation once the handle and its own
// arguments passed: the shared checks, the one element appended, then the
// document sent (forced when the printer is not ready, so the service does
// not hold it back) and emptied whatever the outcome.
template <typename Write>
int ForceElement(TdevPrinterHandle_t* handle, int32_t timeoutMs, Write write) {
  int32_t timeout = 0;
  if (const int begun = BeginImmediate(handle, timeoutMs, &timeout)) return begun;
  if (const int appended = FromBuilderResult(write(handle->document))) return appended;
  const bool ready = TdevPrinterIsReady(nullptr, handle) == 1;
  const int sent = TdevPrinterSendData(nullptr, handle, timeout, "", ready ? 0 : 1, 0);
  TdevDocClearBody(handle->document);
  return sent;
}

}  // namespace

// ---- Job path ---------------------------------------------------------------------------------

int TdevPrinterSendData(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t timeoutMs,
                        const char* printJobId, int32_t force, int32_t noBody) {
  const std::shared_ptr<TdevPrinterHandle_t> ref = RefPrinterHandle(handle);
  // A handle (or connection) the connection's clean-up took is refused as
  // for a closed printer.
  if (ref == nullptr) return NoPrinter(handle);
  int32_t timeout = 0;
  if (!MapTimeout(timeoutMs, &timeout)) return kClientErrParam;
  if (printJobId == nullptr || handle->document == nullptr) return kClientErrParam;
  if ((force != 0 && force != 1) || (noBody != 0 && noBody != 1)) return kClientErrParam;
  const ConnectionRef connection = LiveConnectionOf(handle);
  if (connection == nullptr) return kClientErrIllegal;

  // The send lock is waited for within the timeout (kClientErrBusy when still
  // busy) and the channel's code translated; while the link is being
  // re-established the state table refuses the job (kClientErrNotConnected):
  // the current channel is not yet the service's, and a job written there
  // would be lost without a result. The job waits for its result from here
  // on (it may come before the send returns).
  return SendServiceJob(connection.get(), ref, kJobPrint, timeout, printJobId,
                        [&](int32_t sequence, TdevBuffer_t** message) {
                          return TdevMsgPrintData(handle->document, sequence, timeout, printJobId,
                                                  force, noBody, message);
                        });
}

int TdevClearCommandBuffer(TdevPrinterHandle_t* handle) {
  const DocumentRef target = DocumentOfHandle(handle);
  if (target.result == kClientErrIllegal) return target.result;  // the clean-up took it
  if (target.result != 0) return kClientErrParam;
  return TdevDocClearBody(target.document) == kBuildOk ? 0 : 12;
}

// ---- Status ------------------------------------------------------------------------------------

int TdevPrinterGetStatus(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, uint32_t* status,
                         int32_t* battery) {
  if (status == nullptr || battery == nullptr) return kClientErrParam;
  const std::shared_ptr<TdevPrinterHandle_t> ref = RefPrinterHandle(handle);
  if (ref == nullptr) return kClientErrParam;
  uint32_t word = 0;
  int32_t level = 0;
  {
    // Concurrent queries of one handle run one after the other.
    LockGuard guard(handle->statusRequestLock);
    if (!guard) return kClientErrFailure;
    for (int attempt = 1; attempt <= kStatusAttempts; ++attempt) {
      uint32_t askedWord = 0;
      int32_t askedLevel = 0;
      int32_t result = 0;
      if (TdevRequestStatus(handle, &askedWord, &askedLevel, &result) != 0) {
        // The query could not start: word 0 tells the caller so.
        word = 0;
        level = 0;
        break;
      }
      word = askedWord;
      level = askedLevel;
      // Only the service's own time-out towards the printer is worth asking again.
      if (result != kClientErrServiceTimeout) break;
      log_error_line("ERROR", kPrinterSource, __LINE__);
    }
  }
  *status = word;
  *battery = level;
  return 0;
}

int TdevPrinterIsReady(TdcBackendEnv_t*, TdevPrinterHandle_t* handle) {
  const std::shared_ptr<TdevPrinterHandle_t> ref = RefPrinterHandle(handle);
  if (ref == nullptr) return 0;
  uint32_t word = 0;
  int32_t level = 0;
  int32_t result = 0;
  {
    LockGuard guard(handle->statusRequestLock);
    if (!guard) return 0;
    if (TdevRequestStatus(handle, &word, &level, &result) != 0) return 0;
  }
  return word != 0 && (word & kNotReadyBits) == 0 ? 1 : 0;
}

// ---- Immediate operations ----------------------------------------------------------------------

int TdevPrinterForcePulse(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t drawer,
                          int32_t pulseTime, int32_t timeoutMs) {
  const std::shared_ptr<TdevPrinterHandle_t> ref = RefPrinterHandle(handle);
  if (ref == nullptr) return NoPrinter(handle);
  int32_t drawerIndex = 0, timeIndex = 0;
  if (!MapPulse(drawer, pulseTime, &drawerIndex, &timeIndex)) return kClientErrParam;
  return ForceElement(handle, timeoutMs,
                      [&](TdevDocument_t* d) { return TdevXmlPulse(d, drawerIndex, timeIndex); });
}

int TdevPrinterForceStopSound(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t timeoutMs) {
  const std::shared_ptr<TdevPrinterHandle_t> ref = RefPrinterHandle(handle);
  if (ref == nullptr) return NoPrinter(handle);
  // Pattern "none", no repeat, no cycle: whatever sounds stops.
  return ForceElement(handle, timeoutMs,
                      [](TdevDocument_t* d) { return TdevXmlSound(d, 0, 0, -1); });
}

int TdevPrinterForceCommand(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, const uint8_t* bytes,
                            int32_t length, int32_t timeoutMs) {
  const std::shared_ptr<TdevPrinterHandle_t> ref = RefPrinterHandle(handle);
  if (ref == nullptr) return NoPrinter(handle);
  if (bytes == nullptr) return kClientErrParam;
  return ForceElement(handle, timeoutMs,
                      [&](TdevDocument_t* d) { return TdevXmlCommand(d, bytes, length); });
}

int TdevPrinterForceReset(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t timeoutMs) {
  const std::shared_ptr<TdevPrinterHandle_t> ref = RefPrinterHandle(handle);
  if (ref == nullptr) return NoPrinter(handle);
  return ForceElement(handle, timeoutMs, &TdevXmlReset);
}

int TdevPrinterForceRecover(TdcBackendEnv_t*, TdevPrinterHandle_t* handle, int32_t timeoutMs) {
  const std::shared_ptr<TdevPrinterHandle_t> ref = RefPrinterHandle(handle);
  if (ref == nullptr) return NoPrinter(handle);
  return ForceElement(handle, timeoutMs, &TdevXmlRecovery);
}

}  // namespace tilo2::core::service
