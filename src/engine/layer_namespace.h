#pragma once
// The engine layer's names live in tilo2::core::engine. The layers still in tilo2::core
// itself (docs/internals/naming.md) name them unqualified through this
// directive, which goes once those layers have namespaces of their own.

namespace tilo2::core::engine {}

namespace tilo2::core {
using namespace engine;
}  // namespace tilo2::core
