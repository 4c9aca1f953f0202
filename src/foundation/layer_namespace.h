#pragma once
// The foundation layer's names live in tilo2::core::foundation. The directive in
// tilo2::core lets the layers above and the tests name them unqualified.

namespace tilo2::core::foundation {}

namespace tilo2::core {
using namespace foundation;
}  // namespace tilo2::core
