/*
 * Turns each teardown hold stage into its time bound for the process-exit hold: a new hold starts
 * in the tearing-down stage, and a later stage renews the existing hold.
 */
#include "runtime/exit_wait.h"

#include <cstdint>

namespace tilo2::core::runtime {

namespace {

uint64_t BoundOf(ExitHoldStage stage) {
  switch (stage) {
    case ExitHoldStage::kTearingDown:
      return kExitTeardownMarginMs;
    case ExitHoldStage::kDraining:
      return kExitDrainLimitMs;
    case ExitHoldStage::kClosing:
      break;
  }
  return kExitCloseMarginMs;
}

}  // namespace

void HoldTeardownExit(const void* key) noexcept {
  HoldExit(key, BoundOf(ExitHoldStage::kTearingDown));
}

void SetExitHoldStage(const void* key, ExitHoldStage stage) noexcept {
  RenewExitHold(key, BoundOf(stage));
}

}  // namespace tilo2::core::runtime
