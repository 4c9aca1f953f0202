/*
 * Maps result codes from the connection and builder layers onto TiloPrintResult.
 */
#include "engine/print_result.h"

#include "io/io_types.h"

namespace tilo2::core::engine {

int ConvertIoResult(int ioResult) {
  if (ioResult == kIoInUse) return kPrintInUse;
  // For example, 3 stays 3 (kPrintIoError), while 8 or -1 becomes kPrintFailure (255).
  return ioResult >= 0 && ioResult <= 7 ? ioResult : kPrintFailure;
}

int ConvertBuilderResult(int builderResult) {
  switch (builderResult) {
    case 0:
      return kPrintSuccess;
    case 1:
      return kPrintParameterError;
    case 2:
      return kPrintNotSupported;
    case 3:
      return kPrintMemoryError;
    default:
      return kPrintFailure;
  }
}

int ConvertBuilderResultLenient(int builderResult) {
  const int result = ConvertBuilderResult(builderResult);
  // For example, builder 2 gives kPrintNotSupported, which becomes kPrintSuccess; builder 1 stays
  // kPrintParameterError.
  return result == kPrintNotSupported ? kPrintSuccess : result;
}

}  // namespace tilo2::core::engine
