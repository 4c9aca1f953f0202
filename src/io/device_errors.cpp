/*
 * Translates between the hardware layer's HRESULTs and the connection layer's small integer result
 * codes in both directions, and wraps a result code as a thrown hal::Error. The six HRESULTs
 * listed in each switch keep their meaning; every other value falls to a catch-all.
 */
#include "io/device_errors.h"

namespace tilo2::core::io {

using namespace hal;

bool IoIsKeptHresult(int32_t hresult) {
  switch (hresult) {
    case kHrInvalidArg:
    case kHrAccessDenied:
    case kHrAbort:
    case kHrOutOfMemory:
    case kHrIllegalMethodCall:
    case kHrPending:
      return true;
    default:
      return false;
  }
}

int TiloIoHresultToResult(int32_t hresult) {
  switch (hresult) {
    case kHrInvalidArg:
      return 1;
    case kHrAccessDenied:
      return 3;
    case kHrAbort:
      return 4;
    case kHrOutOfMemory:
      return 5;
    case kHrIllegalMethodCall:
      return 6;
    case kHrPending:
      return 7;
    default:
      return 255;
  }
}

// This is not the exact inverse of TiloIoHresultToResult. Both 2 and 3 give kHrAccessDenied, which
// maps back to 3. An unlisted code gives kHrFail, which maps back to 255.
int32_t IoResultToHresult(int result) {
  switch (result) {
    case 1:
      return kHrInvalidArg;
    case 2:
    case 3:
      return kHrAccessDenied;
    case 4:
      return kHrAbort;
    case 5:
      return kHrOutOfMemory;
    case 6:
      return kHrIllegalMethodCall;
    case 7:
      return kHrPending;
    default:
      return kHrFail;
  }
}

std::exception_ptr TiloIoResultToException(int result) {
  return std::make_exception_ptr(hal::Error(IoResultToHresult(result)));
}

void ThrowIoResult(int result) { std::rethrow_exception(TiloIoResultToException(result)); }

}  // namespace tilo2::core::io
