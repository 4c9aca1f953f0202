#pragma once
/// \file
/// The base of every runtime class.
/// Threads, handlers and what a handler may call: docs/threading.md.

#include "orvik/tilo2/export.h"
#include "orvik/tilo2/module.h"
#include "orvik/tilo2/string.h"

namespace Orvik::Tilo::Tilo2 {

/// The base of every runtime class: its runtime class name, and a module
/// reference that keeps the library loaded while the object lives.
class TILO2_EXPORT Object {
 public:
  /// Releases the object's module reference.
  virtual ~Object();

  /// The full runtime class name, for example "Orvik.Tilo.Tilo2.Printer.Printer".
  /// Safe from any thread.
  virtual String GetRuntimeClassName() const = 0;

 protected:
  /// Takes a module reference.
  Object();
  /// Takes a module reference of its own.
  Object(const Object&) = default;
  /// Keeps this object's own module reference.
  Object& operator=(const Object&) = default;

 private:
  // A live object keeps the library from being unloaded.
  detail::ModuleReference module_;
};

}  // namespace Orvik::Tilo::Tilo2
