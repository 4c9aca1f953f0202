// A Printer's Admin and Location on a direct target: "", read through its log
// line. On a service target they are the frame's, held with every other class
// in tests/peripherals/device_contract_test.cpp.
//
// Addresses (io_test::address): 5660-5669.

#include <gtest/gtest.h>

#include <string>

#include "printer_test_support.h"

namespace printer_test {
namespace printer_admin_test {
namespace {

class PrinterAdmin : public PrinterTest {};

TEST_F(PrinterAdmin, DirectPrintersHaveNoAdminOrLocation) {
  use_file();
  auto printer = Connected(5660);
  EXPECT_EQ(printer->Admin().utf8(), "");
  EXPECT_EQ(printer->Location().utf8(), "");
  const auto line = LastLineOf(PrinterName("Location::get"));
  EXPECT_NE(line.find(",<-,"), std::string::npos) << line;
  printer->DisconnectAsync().get();
}

}  // namespace
}  // namespace printer_admin_test
}  // namespace printer_test
