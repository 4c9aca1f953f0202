// The port-error report: a send that finds its direct connection gone still
// gets a result, delivered on a thread of its own as the engine would deliver
// it, and the send returns only once that result has been handled.

#include <cstdlib>
#include <cstring>

#include "device/printer_status.h"
#include "device/target.h"
#include "engine/print_result.h"

namespace tilo2::core::device {

namespace {

// The status word of a printer that gave no answer.
constexpr uint32_t kStatusNoResponse = 0x1;

void FreeJob(TdcPortErrorJob_t* job) {
  std::free(job->address);
  std::free(job->printJobId);
  std::free(job);
}

}  // namespace

void* TdcPortErrorResultThread(void* argument) {
  const auto* job = static_cast<const TdcPortErrorJob_t*>(argument);
  if (job == nullptr) return nullptr;
  if (job->kind == TDC_PORT_ERROR_PRINT && job->callback.print != nullptr) {
    job->callback.print(job->handle, job->address, kPrintIoError, kStatusNoResponse, 0,
                        job->printJobId);
  } else if (job->kind == TDC_PORT_ERROR_DISPLAY && job->callback.display != nullptr) {
    job->callback.display(job->handle, job->address, kPrintIoError);
  }
  return nullptr;
}

int TdcPostPortErrorResult(PrintHandle_t* handle, const char* address, int32_t kind,
                           PortErrorCallback callback) {
  if (handle == nullptr || (callback.print == nullptr && callback.display == nullptr)) {
    return TDC_ERR_PARAM;
  }
  auto* job = static_cast<TdcPortErrorJob_t*>(std::calloc(1, sizeof(TdcPortErrorJob_t)));
  if (job == nullptr) return TDC_ERR_MEMORY;
  if (address != nullptr) {
    job->address = strdup(address);
    if (job->address == nullptr) {
      FreeJob(job);
      return TDC_ERR_MEMORY;
    }
  }
  job->handle = handle;
  job->printJobId = nullptr;
  job->kind = kind;
  job->callback = callback;

  PlatformThread_t thread = nullptr;
  if (OsThreadCreateNamed(&thread, "tilo2-port-err", &TdcPortErrorResultThread, job) != kOsOk) {
    FreeJob(job);
    return TDC_ERR_FAILURE;
  }
  // A thread that could not be joined may still read the job: it is left to
  // it rather than freed under it.
  if (platform_thread_join(thread) != kOsOk) {
    OsThreadClose(thread);
    return TDC_ERR_FAILURE;
  }
  OsThreadClose(thread);
  FreeJob(job);
  return TDC_SUCCESS;
}

}  // namespace tilo2::core::device
