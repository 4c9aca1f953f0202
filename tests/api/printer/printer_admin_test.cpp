// A Printer's Admin and Location: the device service's admin_info texts on a
// service target, "" direct, and whole reads from other threads, together
// with status queries, while the service link drops and comes back.
//
// Addresses (io_test::address): 5660-5669.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../service/service_emulator_support.h"
#include "printer_test_support.h"
#include "service/test_hooks.h"

namespace printer_test {
namespace {

class PrinterAdmin : public PrinterTest {
 protected:
  void TearDown() override {
    printers_.clear();
    if (service_) service_->stop();
    ::tilo2::core::TdevSetHttpPorts(nullptr, 0, 0);
    PrinterTest::TearDown();
  }

  std::unique_ptr<service_emulator::ServiceEmulator> service_;
};

TEST_F(PrinterAdmin, DirectPrintersHaveNoAdminOrLocation) {
  use_file();
  auto printer = Connected(5660);
  EXPECT_EQ(printer->Admin().utf8(), "");
  EXPECT_EQ(printer->Location().utf8(), "");
  const auto line = LastLineOf(PrinterName("Location::get"));
  EXPECT_NE(line.find(",<-,"), std::string::npos) << line;
  printer->DisconnectAsync().get();
}

TEST_F(PrinterAdmin, ServicePrintersReadTheHostsTextsWhileTheLinkComesAndGoes) {
  service_ = service_test::startServiceEmulator(5661);
  ASSERT_NE(service_, nullptr);
  service_->setDevice("local_printer", service_emulator::Device{});
  service_->setAdmin("Admin 5661", "Back office");
  // The status query goes to the emulator's HTTP side, not the fixed ports.
  ::tilo2::core::TdevSetHttpPorts(io_test::address(5661).c_str(), service_->httpPort(),
                                  service_->httpsPort());
  auto printer = NewPrinter();
  EXPECT_EQ(printer->Admin().utf8(), "") << "not connected";
  std::atomic<int> reconnects{0};
  io_test::HandlerGate gate;
  printer->ConnectionChanged(
      gate.Wrap([&](const std::shared_ptr<Object>&,
                    const std::shared_ptr<const ConnectionChangedEventArgs>& args) {
        if (args->EventType() == ConnectionEvent::Reconnect) ++reconnects;
      }));
  const std::string target = "TCP:" + io_test::address(5661) + "[local_printer]";
  printer->ConnectAsync(String(target), 10000).get();
  ASSERT_TRUE(Eventually([&] { return printer->Admin().utf8() == "Admin 5661"; }));
  EXPECT_EQ(printer->Location().utf8(), "Back office");

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string admin = printer->Admin().utf8();
        const std::string location = printer->Location().utf8();
        if ((admin != "" && admin != "Admin 5661") ||
            (location != "" && location != "Back office")) {
          ++torn;
        }
        // A status query may fail while the link is down; it never hangs.
        printer->GetStatusAsync().wait();
        ++reads;
      }
    });
  }
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(service_->resetClient(service_->newestClient()));
    ASSERT_TRUE(Eventually([&] { return reconnects.load() == round; }));
  }
  EXPECT_TRUE(Eventually([&] { return reads.load() > 10; }));
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(printer->Admin().utf8(), "Admin 5661");
  EXPECT_EQ(printer->Location().utf8(), "Back office");
  printer->DisconnectAsync().get();
  EXPECT_EQ(printer->Admin().utf8(), "");
}

}  // namespace
}  // namespace printer_test
