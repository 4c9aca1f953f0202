/*
 * Checks that each LiveThread adds one to LiveThreadCount while it exists, measured from the
 * starting count, and that destroying both restores it.
 */
#include "service/live_threads.h"

#include <gtest/gtest.h>

#include "service/test_hooks.h"

namespace tilo2::core {
namespace live_threads_test {
namespace {

TEST(LiveThreads, CountsThreadsForTheirWholeRun) {
  const int32_t before = LiveThreadCount();
  {
    LiveThread a;
    LiveThread b;
    EXPECT_EQ(LiveThreadCount(), before + 2);
  }
  EXPECT_EQ(LiveThreadCount(), before);
}

}  // namespace
}  // namespace live_threads_test
}  // namespace tilo2::core
