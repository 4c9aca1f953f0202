#pragma once
// The library side of activation: the factory base every activatable class's
// factory derives from, and the count of what keeps the library in use.

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/exceptions.h"

namespace tilo2::core::runtime {

// Objects, factories and operations of the library now alive.
int64_t ModuleAliveCount() noexcept;

// A reference-counted factory that starts with one reference (the caller's) and
// deletes itself on the last Release. As it stands it serves a static-only
// class: ActivateInstance answers kENotImpl. A class with a default
// constructor overrides ActivateInstance; one with constructor arguments also
// implements its own factory interface.
class ActivationFactory : public ::Orvik::Tilo::Tilo2::IActivationFactory {
 public:
  ActivationFactory() = default;
  ActivationFactory(const ActivationFactory&) = delete;
  ActivationFactory& operator=(const ActivationFactory&) = delete;

  uint32_t AddRef() noexcept override;
  uint32_t Release() noexcept override;
  int32_t ActivateInstance(
      std::shared_ptr<::Orvik::Tilo::Tilo2::Object>* instance) noexcept override;

 protected:
  ~ActivationFactory() override = default;

 private:
  std::atomic<uint32_t> references_{1};
  ::Orvik::Tilo::Tilo2::detail::ModuleReference module_;
};

// Stores what make() returns in *instance and answers as a factory does: S_OK,
// E_POINTER for a null out, the HRESULT of a runtime exception make() threw,
// E_OUTOFMEMORY, or E_FAIL for anything else. *instance is empty on failure.
template <class T, class Make>
int32_t ActivateInto(std::shared_ptr<T>* instance, Make make) noexcept {
  namespace api = ::Orvik::Tilo::Tilo2;
  if (instance == nullptr) return api::kEPointer;
  instance->reset();
  try {
    *instance = make();
    return api::kSOk;
  } catch (const api::RuntimeException& e) {
    return e.HResult();
  } catch (const std::bad_alloc&) {
    return api::kEOutOfMemory;
  } catch (...) {
    return api::kEFail;
  }
}

// The factory of a class with a default constructor: its instances come from
// Device::Create().
template <class Device>
class CreateFactory final : public ActivationFactory {
 public:
  int32_t ActivateInstance(
      std::shared_ptr<::Orvik::Tilo::Tilo2::Object>* instance) noexcept override {
    return ActivateInto(instance, [] { return Device::Create(); });
  }

 private:
  ~CreateFactory() override = default;
};

}  // namespace tilo2::core::runtime
