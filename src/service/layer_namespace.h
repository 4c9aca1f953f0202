#pragma once
// The service layer's names live in tilo2::core::service. Its code uses the names of
// the layers below it unqualified (hal's are written hal::), and the
// directive in tilo2::core lets the layers above and the tests do the same
// with the service layer's.

namespace tilo2::core::foundation {}
namespace tilo2::core::encoding {}
namespace tilo2::core::io {}

namespace tilo2::core::service {
using namespace foundation;
using namespace encoding;
using namespace io;
}  // namespace tilo2::core::service

namespace tilo2::core {
using namespace service;
}  // namespace tilo2::core
