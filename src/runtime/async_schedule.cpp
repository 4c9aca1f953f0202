/*
 * Wires the async library's hooks into the runtime: pool work goes to the thread pool, the fork
 * generation comes from the process generation, and inherited-operation refusal goes to
 * CommonUtils.
 */
#include <cstdint>
#include <utility>

#include "foundation/process_exit.h"
#include "orvik/tilo2/async.h"
#include "runtime/result_codes.h"
#include "runtime/thread_pool.h"

namespace Orvik::Tilo::Tilo2::detail {

void ScheduleOnPool(std::function<void()> work) { tilo2::core::PoolSubmit(std::move(work)); }

uint64_t ForkGeneration() noexcept { return tilo2::core::foundation::ProcessGeneration(); }

void RefuseInheritedOperation(const char* member) {
  tilo2::core::runtime::CommonUtils::RefuseInheritedOperation(member);
}

}  // namespace Orvik::Tilo::Tilo2::detail
