/*
 * Implements the reference counting and default activation of the factory base, where activation
 * always fails with kENotImpl, and the exported unload check, which answers kSOk only while
 * nothing of the library is alive and no detached thread runs.
 */
#include "runtime/activation.h"

#include "foundation/platform.h"
#include "orvik/tilo2/exceptions.h"

namespace Orvik::Tilo::Tilo2 {

IActivationFactory::~IActivationFactory() = default;

}  // namespace Orvik::Tilo::Tilo2

namespace tilo2::core::runtime {

uint32_t ActivationFactory::AddRef() noexcept {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t ActivationFactory::Release() noexcept {
  // The acq_rel decrement makes other holders' earlier writes visible to the thread that deletes;
  // AddRef needs no ordering, since its caller already holds a reference.
  const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

int32_t ActivationFactory::ActivateInstance(
    std::shared_ptr<::Orvik::Tilo::Tilo2::Object>* instance) noexcept {
  if (instance == nullptr) return ::Orvik::Tilo::Tilo2::kEPointer;
  // Cleared before failing, so the caller never keeps a stale object alongside kENotImpl.
  instance->reset();
  return ::Orvik::Tilo::Tilo2::kENotImpl;
}

}  // namespace tilo2::core::runtime

extern "C" {

int32_t DllCanUnloadNow() {
  // A detached thread of ours may outlive every object; its code must stay mapped.
  return tilo2::core::ModuleAliveCount() == 0 && tilo2::core::OsDetachedThreadsRunning() == 0
             ? ::Orvik::Tilo::Tilo2::kSOk
             : ::Orvik::Tilo::Tilo2::kSFalse;
}
}
