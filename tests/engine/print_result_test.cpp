// Result maps and print job ids.

#include "engine/print_result.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/job_id.h"

namespace print_result_test {

using namespace tilo2::core;

namespace {

TEST(PrintResult, LowerLayerResultsMapAsOneTable) {
  struct Row {
    int in;
    int io;
    int builder;
    int lenient;
  };
  // I/O keeps 0 to 7 and maps 10 to 12. The builder maps turn 3 into 5, and turn 2 into 8, or into
  // 0 when lenient. Every other input shown gives 255.
  const Row rows[] = {
      {0, 0, 0, 0},       {1, 1, 1, 1},       {2, 2, 8, 0},        {3, 3, 5, 5},
      {4, 4, 255, 255},   {5, 5, 255, 255},   {6, 6, 255, 255},    {7, 7, 255, 255},
      {8, 255, 255, 255}, {9, 255, 255, 255}, {-1, 255, 255, 255}, {255, 255, 255, 255},
      {10, 12, 255, 255},  // another client holds the printer
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(ConvertIoResult(row.in), row.io);
    EXPECT_EQ(ConvertBuilderResult(row.in), row.builder);
    EXPECT_EQ(ConvertBuilderResultLenient(row.in), row.lenient);
  }
}

std::string NextId() {
  // The x at index kJobIdLength is a sentinel: NewPrintJobId must fill only the id characters and
  // leave it untouched.
  char id[kJobIdLength + 1] = {'x', 'x', 'x', 'x', 'x'};
  NewPrintJobId(id);
  EXPECT_EQ(id[kJobIdLength], 'x') << "an id is written without a terminator";
  return std::string(id, kJobIdLength);
}

// Ids run from 0000 to 0FFE and then wrap, so 0xFFF calls cover a full cycle: after 0FFE the next
// id must be 0000, and 0FFF never appears.
TEST(JobId, RunsToZeroFFEThenStartsAgainAtZero) {
  // Other tests may have taken ids, so follow the counter from wherever it is
  // through one full cycle.
  int previous = std::stoi(NextId(), nullptr, 16);
  bool wrapped = false;
  for (int i = 0; i < 0xFFF; ++i) {
    const std::string text = NextId();
    ASSERT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    const int id = std::stoi(text, nullptr, 16);
    ASSERT_NE(text, "0FFF");
    if (previous == 0xFFE) {
      ASSERT_EQ(text, "0000");
      wrapped = true;
    } else {
      ASSERT_EQ(id, previous + 1);
    }
    previous = id;
  }
  EXPECT_TRUE(wrapped);
}

}  // namespace

}  // namespace print_result_test
