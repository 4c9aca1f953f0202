#pragma once
// The device layer's names live in tilo2::core::device. Its code uses the names of
// the layers below it unqualified (hal's are written hal::), and the
// directive in tilo2::core lets the layers above and the tests do the same
// with the device layer's.

namespace tilo2::core::foundation {}
namespace tilo2::core::encoding {}
namespace tilo2::core::io {}
namespace tilo2::core::engine {}
namespace tilo2::core::service {}

namespace tilo2::core::device {
using namespace foundation;
using namespace encoding;
using namespace io;
using namespace engine;
using namespace service;
}  // namespace tilo2::core::device

namespace tilo2::core {
using namespace device;
}  // namespace tilo2::core
