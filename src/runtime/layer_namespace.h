#pragma once
// The runtime layer's names live in tilo2::core::runtime. Its code uses the names of
// the layers below it unqualified (hal's are written hal::), and the
// directive in tilo2::core lets the layers above and the tests do the same
// with the runtime layer's.

namespace tilo2::core::foundation {}
namespace tilo2::core::encoding {}
namespace tilo2::core::io {}
namespace tilo2::core::engine {}
namespace tilo2::core::service {}
namespace tilo2::core::device {}

namespace tilo2::core::runtime {
using namespace foundation;
using namespace encoding;
using namespace io;
using namespace engine;
using namespace service;
using namespace device;
}  // namespace tilo2::core::runtime

namespace tilo2::core {
using namespace runtime;
}  // namespace tilo2::core
