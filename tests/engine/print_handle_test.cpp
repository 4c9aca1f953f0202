// Print handle lifetime, the list of valid handles and the field accessors.

#include "engine/print_handle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/print_result.h"

namespace print_handle_test {

using namespace tilo2::core;

namespace {

// A fresh handle must show these values before any open, and it is destroyed at the end so later
// tests start with an empty list.
TEST(PrintHandle, CreateSetsTheStartingValuesAndJoinsTheList) {
  PrintHandle_t* handle = nullptr;
  ASSERT_EQ(TiloCreateHandle(&handle), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(CheckHandleList(handle));
  // Each rawAsb byte starts as 0xFF, and statusFlags and paperSupport below start with all bits
  // set.
  for (uint8_t byte : handle->rawAsb) EXPECT_EQ(byte, 0xFF);
  EXPECT_EQ(handle->statusFlags.load(), 0xFFFFFFFFu);
  EXPECT_EQ(handle->battery, -1);
  EXPECT_EQ(GetNeedRecover(handle), 1);
  EXPECT_EQ(handle->modelId.load(), 0xFF);
  EXPECT_EQ(handle->paperSupport.load(), 0xFFFFFFFFu);
  EXPECT_EQ(handle->callbacksEnabled, 1);
  EXPECT_EQ(GetMonitorInterval(handle), 3000);
  EXPECT_NE(handle->internalBuilder, nullptr);
  // No connection or queue exists until an open, so IsConnectionOpen must report false.
  EXPECT_EQ(handle->connection, nullptr);
  EXPECT_EQ(handle->queue, nullptr);
  EXPECT_EQ(handle->jobCount.load(), 0);
  EXPECT_FALSE(IsConnectionOpen(handle));
  ASSERT_EQ(TiloDestroyHandle(handle), 0);
  // Destroy takes the pointer out of the list, so asking about the same address afterwards returns
  // false.
  EXPECT_FALSE(CheckHandleList(handle));
}

TEST(PrintHandle, UnknownOrNullHandlesAreRefused) {
  EXPECT_EQ(TiloCreateHandle(nullptr), 1);
  EXPECT_FALSE(CheckHandleList(nullptr));
  // A zeroed handle that never went through TiloCreateHandle is not in the list, so destroy
  // refuses it with 1.
  PrintHandle_t stranger{};
  EXPECT_FALSE(CheckHandleList(&stranger));
  EXPECT_EQ(TiloDestroyHandle(&stranger), 1);
  EXPECT_EQ(TiloDestroyHandle(nullptr), 1);
  PrintHandle_t* handle = nullptr;
  ASSERT_EQ(TiloCreateHandle(&handle), 0);
  ASSERT_EQ(TiloDestroyHandle(handle), 0);
  EXPECT_EQ(TiloDestroyHandle(handle), 1) << "a second destroy finds it gone";
  EXPECT_EQ(GetNeedRecover(nullptr), 0);
  // The null setters return nothing; the test only needs them to come back.
  SetNeedRecover(nullptr, 1);
  SetSendingBuilder(nullptr, nullptr);
}

// Four threads each run 20 rounds of create, check and destroy, 80 in all, so the list changes
// from several threads at once.
TEST(PrintHandle, ListTracksEveryHandleUnderConcurrentCreateAndDestroy) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        PrintHandle_t* handle = nullptr;
        ASSERT_EQ(TiloCreateHandle(&handle), 0);
        EXPECT_TRUE(CheckHandleList(handle));
        SetNeedRecover(handle, 0);
        EXPECT_EQ(GetNeedRecover(handle), 0);
        EXPECT_EQ(TiloDestroyHandle(handle), 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(PrintHandle, SendingBuilderOutlivesItsReplacementWhileAReaderHoldsIt) {
  PrintHandle_t* handle = nullptr;
  ASSERT_EQ(TiloCreateHandle(&handle), 0);
  PrnCmdHandle_t* raw = nullptr;
  ASSERT_EQ(PrnCmdOpen("RP-S3", 0, &raw), 0);
  SetSendingBuilder(handle, MakeSharedPrnBuilder(raw));
  SharedPrnBuilder held = GetSendingBuilder(handle);
  ASSERT_EQ(held.get(), raw);
  // Clearing the handle's builder drops only the handle's reference, while held still keeps the
  // command handle alive.
  SetSendingBuilder(handle, nullptr);
  EXPECT_EQ(GetSendingBuilder(handle), nullptr);
  // Still usable: the reader's reference keeps it open.
  EXPECT_EQ(PrnCmdClear(held.get()), 0);
  held.reset();
  ASSERT_EQ(TiloDestroyHandle(handle), 0);
}

}  // namespace

}  // namespace print_handle_test
