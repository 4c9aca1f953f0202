#pragma once
// The api layer's names live in tilo2::core::api. Its code uses the names of
// the layers below it unqualified (hal's are written hal::), and the
// directive in tilo2::core lets the layers above and the tests do the same
// with the api layer's.

namespace tilo2::core::foundation {}
namespace tilo2::core::encoding {}
namespace tilo2::core::io {}
namespace tilo2::core::engine {}
namespace tilo2::core::service {}
namespace tilo2::core::device {}
namespace tilo2::core::runtime {}

namespace tilo2::core::api {
using namespace foundation;
using namespace encoding;
using namespace io;
using namespace engine;
using namespace service;
using namespace device;
using namespace runtime;
}  // namespace tilo2::core::api

namespace tilo2::core {
using namespace api;
}  // namespace tilo2::core
