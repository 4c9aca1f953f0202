/*
 * Tests the Bluetooth pairing service through its global accessor. The default-service tests clear
 * any installed service, so BluetoothPairing() returns the default, and install a fresh simulated
 * HAL backend for each test. Each test then loads devices or faults into the simulation and checks
 * the listing, the HRESULTs and the failure texts. The last test installs a fake and checks that
 * BluetoothPairing() returns it until a null reset brings back a default.
 */
#include "runtime/bluetooth_pairing.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hal/hal.h"
#include "hal_sim.h"
#include "orvik/tilo2/exceptions.h"

namespace bluetooth_pairing_test {

using namespace tilo2::core;
using namespace Orvik::Tilo::Tilo2;

namespace {

// The cast keeps the unsigned literal's bit pattern in a signed int32_t, the type that HResult()
// and the case table compare.
constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);

// Both methods return default-built operations, because only this object's identity is checked.
class FakePairing : public IBluetoothPairing {
 public:
  IAsyncOperation<std::vector<PairedSerialPortDevice>> FindPairedSerialPortDevices() override {
    return {};
  }
  IAsyncAction OpenSerialService(const String&) override { return {}; }
};

// The default service over the simulated backend.
class DefaultPairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears any service a test left installed, so BluetoothPairing() gives the default that runs
    // over the simulation.
    SetBluetoothPairing(nullptr);
    sim_ = hal::SimBackend::Install();
  }
  // Removes the simulation, so the next test does not start with this test's devices or faults.
  void TearDown() override { hal::SimBackend::Uninstall(); }

  std::shared_ptr<hal::SimBackend> sim_;
};

// Plain strings let EXPECT_EQ compare whole lists; the operator<< below makes a mismatch print
// readably.
struct Listed {
  std::string id;
  std::string address;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& l) {
  return out << "{" << l.id << ", " << l.address << "}";
}

// The list is the layer's, in its order, with the address text as the system
// gives it (the check compares); a service without an address is left out
// rather than failing the look-up of the others.
TEST_F(DefaultPairingTest, ListsTheLayersSerialPortServicesWithTheirAddresses) {
  hal::DeviceRecord noAddress{"svc-none", {{hal::kKeyItemNameDisplay, "Nameless"}}};
  hal::DeviceRecord lower{"svc-lower", {{hal::kKeyBluetoothAddress, "000190aabbcc"}}};
  hal::DeviceRecord upper{"svc-upper", {{hal::kKeyBluetoothAddress, "001A7DDA7113"}}};
  sim_->SetDevices(hal::Selector::Kind::kBluetoothSerialPort, {noAddress, lower, upper});
  // This record has an address but is a USB device, so it must stay out of the serial-port
  // listing.
  sim_->SetDevices(hal::Selector::Kind::kUsbDevice,
                   {{"usb-1", {{hal::kKeyBluetoothAddress, "000000000001"}}}});
  auto found = BluetoothPairing()->FindPairedSerialPortDevices();
  std::vector<Listed> listed;
  for (const PairedSerialPortDevice& d : found.get())
    listed.push_back({d.id.utf8(), d.address.utf8()});
  EXPECT_EQ(listed,
            (std::vector<Listed>{{"svc-lower", "000190aabbcc"}, {"svc-upper", "001A7DDA7113"}}));
}

// Failures keep the platform's HRESULT and say what failed: the check's
// filter decides what the app sees.
TEST_F(DefaultPairingTest, FailuresCarryThePlatformsCodeAndReason) {
  struct Case {
    const char* name;
    std::function<void(hal::SimBackend&)> fault;
    bool query;  // the fault hits the query, else the open
    int32_t hresult;
    const char* reason;
  };
  const Case cases[] = {
      {"query fails", [](hal::SimBackend& s) { s.SetFindAllError(kAccessDenied); }, true,
       kAccessDenied, "Bluetooth device query failed"},
      {"query cancelled", [](hal::SimBackend& s) { s.SetFindAllCancelled(true); }, true,
       hal::kHrAbort, "Bluetooth device query was cancelled"},
      {"open fails", [](hal::SimBackend& s) { s.SetServiceLookupError(kAccessDenied); }, false,
       kAccessDenied, "serial-port service look-up failed"},
      {"open cancelled", [](hal::SimBackend& s) { s.SetServiceLookupCancelled(true); }, false,
       hal::kHrAbort, "serial-port service look-up was cancelled"},
      {"no service", [](hal::SimBackend& s) { s.SetNoService(true); }, false, hal::kHrNotFound,
       "no Bluetooth serial-port service"},
  };
  for (const Case& c : cases) {
    sim_ = hal::SimBackend::Install();  // a world without the last case's fault
    // The device gives the query something to list and the open a known id, so each fault is the
    // only cause of failure.
    const std::string id = sim_->AddBluetoothDevice({.address = "00:01:90:AA:BB:CC", .name = "P"});
    c.fault(*sim_);
    try {
      if (c.query) {
        BluetoothPairing()->FindPairedSerialPortDevices().get();
      } else {
        BluetoothPairing()->OpenSerialService(String(id)).get();
      }
      // This line runs only when the call returned normally, which is a failure for every case
      // here.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const RuntimeException& e) {
      EXPECT_EQ(e.HResult(), c.hresult) << c.name;
      // The reason only has to appear somewhere in what(), so the message may carry more text
      // around it.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST_F(DefaultPairingTest, OpensOnlyAServiceTheLayerKnows) {
  const std::string id = sim_->AddBluetoothDevice({.address = "00:01:90:AA:BB:CC", .name = "P"});
  EXPECT_NO_THROW(BluetoothPairing()->OpenSerialService(String(id)).get());
  auto unknown = BluetoothPairing()->OpenSerialService(String(id + "-gone"));
  // wait() does not throw, unlike get(), so the operation's own ErrorCode can be read afterwards.
  unknown.wait();
  EXPECT_EQ(unknown.ErrorCode(), hal::kHrNotFound);
}

TEST(BluetoothPairingTest, InstalledServiceReplacesTheDefaultUntilReset) {
  auto fake = std::make_shared<FakePairing>();
  SetBluetoothPairing(fake);
  EXPECT_EQ(BluetoothPairing(), fake);
  SetBluetoothPairing(nullptr);
  EXPECT_NE(BluetoothPairing(), fake);
  // Resetting with null brings back a default service, not a null pointer.
  EXPECT_NE(BluetoothPairing(), nullptr);
}

}  // namespace

}  // namespace bluetooth_pairing_test
