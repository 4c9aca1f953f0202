// The client's setters install the device layer's notifiers from the table
// that layer registers when it connects; these tests call the setters without
// such a connect, so the table is registered before any test runs.

#include "device/service_notifiers.h"

namespace {
[[maybe_unused]] const bool kRegistered = (tilo2::core::RegisterServiceNotifiers(), true);
}  // namespace
