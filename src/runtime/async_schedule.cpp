#include <utility>

#include "orvik/tilo2/async.h"
#include "runtime/thread_pool.h"

namespace Orvik::Tilo::Tilo2::detail {

void ScheduleOnPool(std::function<void()> work) { tilo2::core::PoolSubmit(std::move(work)); }

}  // namespace Orvik::Tilo::Tilo2::detail
