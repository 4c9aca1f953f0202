#pragma once
// Every layer's names live in tilo2::core::<layer>. In its own namespace a
// layer names the layers just below it (src/layers.txt), and through them
// theirs, so its code uses their names unqualified; hal's are written hal::.
// The directives in tilo2::core let the tests and tools write
// tilo2::core::X for any layer's X. Which layer a file may reach is still
// decided by its includes, which tools/check-layers.sh checks; a namespace
// here makes no symbol.

namespace tilo2::core {

namespace foundation {}
namespace hal {}
namespace encoding {
using namespace foundation;
}
namespace io {
using namespace foundation;
}
namespace engine {
using namespace foundation;
using namespace encoding;
using namespace io;
}  // namespace engine
namespace service {
using namespace foundation;
using namespace encoding;
using namespace io;
}  // namespace service
namespace device {
using namespace engine;
using namespace service;
}  // namespace device
namespace runtime {
using namespace device;
}
namespace api {
using namespace runtime;
}

using namespace foundation;
using namespace encoding;
using namespace io;
using namespace engine;
using namespace service;
using namespace device;
using namespace runtime;
using namespace api;

}  // namespace tilo2::core
