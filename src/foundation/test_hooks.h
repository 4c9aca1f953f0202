#pragma once

#include "foundation/layer_namespaces.h"

namespace tilo2::core::foundation {

// Test seams of the foundation layer: functions that exist only for tests.
// Product code never calls them.

// Puts the logger back to its state at process start: output off, no paths or
// header values, counters not yet counted, settings-file flag 1.
void LoggerResetState();

}  // namespace tilo2::core::foundation
