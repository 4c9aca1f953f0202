// A hybrid printer's job is the command list as it stood when SendDataAsync
// was called: what the app adds or clears while the job waits for its pool
// step is not in it, on either backend.
//
// Addresses (io_test::address): 6600-6603.

#include <gtest/gtest.h>

#include <string>

#include "foundation/lock_guard.h"
#include "hybrid_test_support.h"
#include "job_content_case.h"

namespace hybrid_test {
namespace hybrid_job_content_test {
namespace {

using job_content::JobCase;

class HybridJobContent : public HybridTest, public ::testing::WithParamInterface<JobCase> {
 protected:
  // Everything the printer was sent, as text.
  std::string Printed() {
    if (GetParam().service) {
      std::string all;
      for (const auto& request : service_->received()) all += request.raw;
      return all;
    }
    const auto bytes = io_test::PrinterBytes(*printer_);
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_P(HybridJobContent, WhatFollowsTheCallStaysOutOfTheJob) {
  const JobCase& c = GetParam();
  const std::string kept = "kept " + std::to_string(c.address);
  const std::string later = "later " + std::to_string(c.address);
  if (c.service) {
    ASSERT_NO_FATAL_FAILURE(StartService(c.address));
  } else {
    ASSERT_NO_FATAL_FAILURE(StartPrinter(c.address));
  }
  auto printer = Connected();
  printer->AddText(String(kept + "\n"));
  IAsyncAction sent;
  {
    // The record's operation lock holds the job's pool step back before it
    // builds the job: what the app does meanwhile is what that step would
    // have read from the list.
    ::tilo2::core::LockGuard held(RecordOf(*printer)->commands.opLock);
    sent = printer->SendDataAsync(20000);
    if (c.clear) {
      printer->ClearCommandBuffer();
    } else {
      printer->AddText(String(later + "\n"));
    }
  }
  ASSERT_EQ(ResultOf(sent), 0);
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].method, Method::SendDataAsync);
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  ASSERT_TRUE(Eventually([&] { return Printed().find(kept) != std::string::npos; }));
  EXPECT_EQ(Printed().find(later), std::string::npos) << Printed();

  // The list itself is the app's: cleared, or with the Add kept for the next
  // job.
  if (!c.clear) {
    printer->SendDataAsync(20000).get();
    ASSERT_TRUE(recorder_.WaitResults(2));
    EXPECT_TRUE(Eventually([&] { return Printed().find(later) != std::string::npos; }));
  } else {
    EXPECT_EQ(ResultOf(printer->SendDataAsync(20000)), ErrorStatus::ErrIllegalState)
        << "nothing left to send";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, HybridJobContent,
                         ::testing::Values(JobCase{"DirectAdd", false, false, 6600},
                                           JobCase{"DirectClear", false, true, 6601},
                                           JobCase{"ServiceAdd", true, false, 6602},
                                           JobCase{"ServiceClear", true, true, 6603}),
                         job_content::CaseName);

}  // namespace
}  // namespace hybrid_job_content_test
}  // namespace hybrid_test
