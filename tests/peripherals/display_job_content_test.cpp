// A display job is the command list as it stood when SendDataAsync was
// called: what the app adds or clears while the job waits for its pool step
// is not in it, on either backend.
//
// Addresses (io_test::address): 6200-6209.

#include <gtest/gtest.h>

#include <string>

#include "display_test_support.h"
#include "foundation/lock_guard.h"
#include "job_content_case.h"

namespace display_test {
namespace display_job_content_test {
namespace {

using job_content::JobCase;

class DisplayJobContent : public DisplayTest, public ::testing::WithParamInterface<JobCase> {
 protected:
  // Everything the display was sent as its jobs, as text.
  std::string Shown() {
    if (GetParam().service) {
      std::string all;
      for (const auto& request : service_->received("display")) all += request.raw;
      return all;
    }
    const auto bytes = DisplayBytes(*printer_);
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_P(DisplayJobContent, WhatFollowsTheCallStaysOutOfTheJob) {
  const JobCase& c = GetParam();
  const std::string kept = "kept " + std::to_string(c.address);
  const std::string later = "later " + std::to_string(c.address);
  if (c.service) {
    ASSERT_NO_FATAL_FAILURE(StartService(c.address));
  } else {
    ASSERT_NO_FATAL_FAILURE(StartPrinter(c.address));
  }
  auto display = Connected();
  display->AddInitialize();
  display->AddText(String(kept), 1, 1);
  IAsyncAction sent;
  {
    // The record's operation lock holds the job's pool step back before it
    // builds the job: what the app does meanwhile is what that step would
    // have read from the list.
    ::tilo2::core::LockGuard held(RecordOf(*display)->opLock);
    sent = display->SendDataAsync();
    if (c.clear) {
      display->ClearCommandBuffer();
    } else {
      display->AddText(String(later), 1, 2);
    }
  }
  ASSERT_EQ(ResultOf(sent), 0);
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  ASSERT_TRUE(Eventually([&] { return Shown().find(kept) != std::string::npos; }));
  EXPECT_EQ(Shown().find(later), std::string::npos) << Shown();
  // The list itself is the app's: cleared, or with the Add kept for the next job.
  EXPECT_EQ(ReadCommands(*display).size(), c.clear ? 0u : 3u);
}

INSTANTIATE_TEST_SUITE_P(Backends, DisplayJobContent,
                         ::testing::Values(JobCase{"DirectAdd", false, false, 6200},
                                           JobCase{"DirectClear", false, true, 6201},
                                           JobCase{"ServiceAdd", true, false, 6202},
                                           JobCase{"ServiceClear", true, true, 6203}),
                         job_content::CaseName);

}  // namespace
}  // namespace display_job_content_test
}  // namespace display_test
