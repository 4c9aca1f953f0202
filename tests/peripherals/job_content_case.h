#pragma once
// One case of a job-content test: which backend, and what the app does while
// the job waits for its pool step. Shared by the display and hybrid printer
// tests.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace job_content {

struct JobCase {
  const char* name;
  bool service;  // through the device service, else directly
  bool clear;    // a clear after the call, else an Add
  int address;
};

inline void PrintTo(const JobCase& c, std::ostream* out) { *out << c.name; }

// The test name of a case.
inline std::string CaseName(const ::testing::TestParamInfo<JobCase>& info) {
  return info.param.name;
}

}  // namespace job_content
