#pragma once
// The io layer's names live in tilo2::core::io. Its code uses the names of
// the layers below it unqualified (hal's are written hal::), and the
// directive in tilo2::core lets the layers above and the tests do the same
// with the io layer's.

namespace tilo2::core::foundation {}

namespace tilo2::core::io {
using namespace foundation;
}  // namespace tilo2::core::io

namespace tilo2::core {
using namespace io;
}  // namespace tilo2::core
