#pragma once
// The encoding layer's names live in tilo2::core::encoding. Its code uses the names of
// the layers below it unqualified (hal's are written hal::), and the
// directive in tilo2::core lets the layers above and the tests do the same
// with the encoding layer's.

namespace tilo2::core::foundation {}

namespace tilo2::core::encoding {
using namespace foundation;
}  // namespace tilo2::core::encoding

namespace tilo2::core {
using namespace encoding;
}  // namespace tilo2::core
