#pragma once
/// \file
/// Activation of the runtime classes by their full runtime class name.
///
/// DllGetActivationFactory gives the factory of a class named in the library's
/// table of activatable classes; the caller Release()s it. A class whose
/// constructor takes arguments offers its own factory interface beside this one
/// (declared in the class's header), reached with dynamic_cast. No exception
/// leaves a factory: every failure is an HRESULT. Every entry point is safe
/// from any thread and runs on its caller.
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <cstdint>
#include <memory>

#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/object.h"

namespace Orvik::Tilo::Tilo2 {

/// CLASS_E_CLASSNOTAVAILABLE: no activatable class has the given name.
inline constexpr int32_t kEClassNotAvailable = static_cast<int32_t>(0x80040111u);
/// S_FALSE: DllCanUnloadNow's answer while the library is in use.
inline constexpr int32_t kSFalse = 1;

/// The factory of one activatable class, reference counted; its methods run
/// on the caller and are safe from any thread.
class TILO2_EXPORT IActivationFactory {
 public:
  /// Counts one more user of the factory; returns the new count.
  virtual uint32_t AddRef() noexcept = 0;
  /// Counts one user fewer and frees the factory at zero; returns the new count.
  virtual uint32_t Release() noexcept = 0;
  /// kSOk with a new instance through the class's default constructor;
  /// kENotImpl (and a null *instance) for a class without one, kEPointer for a
  /// null instance.
  virtual int32_t ActivateInstance(std::shared_ptr<Object>* instance) noexcept = 0;

 protected:
  /// Released, never deleted, by its users.
  virtual ~IActivationFactory();
};

}  // namespace Orvik::Tilo::Tilo2

extern "C" {

/// kSOk with a factory in *factory for a full runtime class name of the library;
/// kEClassNotAvailable for any other name, kEPointer for a null argument,
/// kEOutOfMemory or kEFail when the factory cannot be made (in every failure
/// *factory, when given, is set to null).
TILO2_EXPORT int32_t DllGetActivationFactory(const char16_t* activatableClassId,
                                             Orvik::Tilo::Tilo2::IActivationFactory** factory);

/// kSOk when no object, factory or operation of the library is alive and no
/// detached thread of the library still runs, else kSFalse.
TILO2_EXPORT int32_t DllCanUnloadNow();
}
