#pragma once
// The print engine's result codes and the maps from the layers below.

#include <cstdint>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::engine {

enum TiloPrintResult : int {
  kPrintSuccess = 0,
  kPrintParameterError = 1,  // null argument, unknown handle, value out of range
  kPrintConnectError = 2,    // also: the connection is already held, no display behind
  kPrintIoError = 3,         // also: the printer does not answer
  kPrintTimeout = 4,
  kPrintMemoryError = 5,  // also: a request could not be queued
  kPrintIllegalState = 6,
  kPrintBusy = 7,
  kPrintNotSupported = 8,  // the model lacks the command (builder result 2)
  kPrintPrinterError = 9,
  kPrintDisplayWindowError = 10,
  kPrintCancelled = 11,
  kPrintInUse = 12,  // another client holds the printer's data port
  kPrintFailure = 255,
};

// The connection layer's kIoSuccess..kIoBusy pass through as the equal
// TILOPRN_ codes, kIoInUse is kPrintInUse; anything else is kPrintFailure.
int ConvertIoResult(int ioResult);
// Builder 0 -> kPrintSuccess, 1 -> kPrintParameterError, 2 ->
// kPrintNotSupported, 3 -> kPrintMemoryError, anything else ->
// kPrintFailure.
int ConvertBuilderResult(int builderResult);
// As ConvertBuilderResult, but a command the model lacks counts as success:
// clearing or freeing never fails for want of a table.
int ConvertBuilderResultLenient(int builderResult);

}  // namespace tilo2::core::engine
