#pragma once
// The print engine's result codes and the maps from the layers below.

#include <cstdint>

#include "engine/layer_namespace.h"

namespace tilo2::core::engine {

enum TiloPrintResult : int {
  TILOPRN_SUCCESS = 0,
  TILOPRN_PARAMETER_ERROR = 1,  // null argument, unknown handle, value out of range
  TILOPRN_CONNECT_ERROR = 2,    // also: the connection is already held, no display behind
  TILOPRN_IO_ERROR = 3,         // also: the printer does not answer
  TILOPRN_TIMEOUT = 4,
  TILOPRN_MEMORY_ERROR = 5,  // also: a request could not be queued
  TILOPRN_ILLEGAL_STATE = 6,
  TILOPRN_BUSY = 7,
  TILOPRN_NOT_SUPPORTED = 8,  // the model lacks the command (builder result 2)
  TILOPRN_PRINTER_ERROR = 9,
  TILOPRN_DISPLAY_WINDOW_ERROR = 10,
  TILOPRN_CANCELLED = 11,
  TILOPRN_IN_USE = 12,  // another client holds the printer's data port
  TILOPRN_FAILURE = 255,
};

// The connection layer's kIoSuccess..kIoBusy pass through as the equal
// TILOPRN_ codes, kIoInUse is TILOPRN_IN_USE; anything else is TILOPRN_FAILURE.
int ConvertIoResult(int ioResult);
// Builder 0 -> TILOPRN_SUCCESS, 1 -> TILOPRN_PARAMETER_ERROR, 2 ->
// TILOPRN_NOT_SUPPORTED, 3 -> TILOPRN_MEMORY_ERROR, anything else ->
// TILOPRN_FAILURE.
int ConvertBuilderResult(int builderResult);
// As ConvertBuilderResult, but a command the model lacks counts as success:
// clearing or freeing never fails for want of a table.
int ConvertBuilderResultLenient(int builderResult);

}  // namespace tilo2::core::engine
