#pragma once
/// \file
/// What keeps the library in use: every runtime object, activation factory and
/// asynchronous operation holds one module reference while it lives.
/// DllCanUnloadNow answers from their count.
/// Threads, handlers and what a handler may call: docs/threading.md.

#include "orvik/tilo2/export.h"

/// The library's own helpers behind the public classes; apps do not call them.
namespace Orvik::Tilo::Tilo2::detail {

/// Counts one more user of the library; safe from any thread.
TILO2_EXPORT void AddModuleReference() noexcept;
/// Counts one user fewer; safe from any thread.
TILO2_EXPORT void ReleaseModuleReference() noexcept;

/// Holds one module reference for its owner's lifetime; a copy holds its own.
class ModuleReference {
 public:
  /// Takes a reference.
  ModuleReference() noexcept { AddModuleReference(); }
  /// Takes a reference of its own.
  ModuleReference(const ModuleReference&) noexcept { AddModuleReference(); }
  /// Keeps the reference it holds.
  ModuleReference& operator=(const ModuleReference&) noexcept { return *this; }
  /// Releases the reference.
  ~ModuleReference() { ReleaseModuleReference(); }
};

}  // namespace Orvik::Tilo::Tilo2::detail
