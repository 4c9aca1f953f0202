#pragma once
// The encoding layer's names live in tilo2::core::encoding. The layers still in tilo2::core
// itself (docs/internals/naming.md) name them unqualified through this
// directive, which goes once those layers have namespaces of their own.

namespace tilo2::core::encoding {}

namespace tilo2::core {
using namespace encoding;
}  // namespace tilo2::core
