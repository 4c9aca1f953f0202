// The USB transport over the simulated backend: the open by instance id, the
// vendor requests behind control, status and the online probe, re-plugging.

#include "io/usb_io.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "device_test_support.h"
#include "io/device_bridge.h"
#include "io/device_bridge_internal.h"
#include "io_test_support.h"

namespace usb_io_test {

using namespace device_test;

namespace {

// Runs the operation and returns the HRESULT of any hal::Error it throws, or 0 when it returns
// normally; other exception types are not caught and fail the test.
int32_t hresultOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const hal::Error& error) {
    return error.hresult();
  }
  return 0;
}

// True only when all five setup fields match, so one check covers request type, request code,
// wValue, wIndex and wLength of a logged packet.
bool samePacket(const hal::UsbSetupPacket& p, uint8_t type, uint8_t request, uint16_t value,
                uint16_t index, uint16_t length) {
  return p.requestType == type && p.request == request && p.value == value && p.index == index &&
         p.length == length;
}

class UsbIo : public SimTest {
 protected:
  // Each test starts with one simulated device of the expected vendor id and serial ABC123; id is
  // the instance id the simulator assigned, used below to script replies and read the logs of that
  // device.
  void SetUp() override {
    SimTest::SetUp();
    hal::SimUsbDevice device;
    device.vendorId = hal::UsbVendorId();
    device.serial = "ABC123";
    id = sim->PlugUsbDevice(device);
  }
  // Open reports failure by throwing hal::Error, so a test that uses this helper expects the open
  // to succeed.
  std::shared_ptr<OrvikUsbIo> open(const std::string& address) {
    auto io = std::make_shared<OrvikUsbIo>();
    io->Open(address);
    return io;
  }
  std::string id;
};

TEST_F(UsbIo, OpensByAPartOfTheInstanceIdInAnyCase) {
  char expected[64];
  // The instance id is built from the vendor id as four uppercase hex digits, product 0202 and the
  // serial, e.g. USB\VID_xxxx&PID_0202\ABC123.
  std::snprintf(expected, sizeof expected, "USB\\VID_%04X&PID_0202\\ABC123", hal::UsbVendorId());
  EXPECT_EQ(id, expected);
  TiloIoConnection_t* connection = nullptr;
  // The lowercase serial still finds the device, so the match is a case-insensitive substring of
  // the instance id; the connection keeps the address exactly as given.
  ASSERT_EQ(TiloIoUsbOpen(&connection, "abc123"), 0);
  EXPECT_EQ(connection->type, kIoTypeUsb);
  EXPECT_STREQ(connection->address, "abc123");
  EXPECT_EQ(sim->UsbOpens(id), 1);
  // The caller owns everything the open returned: close the device, then free the holder, the
  // address string and the connection record.
  EXPECT_EQ(TiloIoUsbClose(connection->device), 0);
  freeIoHolder(connection->device);
  std::free(connection->address);
  delete connection;
  EXPECT_EQ(TiloIoUsbOpen(&connection, "XYZ999"), 2);  // no device holds it
  EXPECT_EQ(connection, nullptr);
  // A device that refuses the open gives the same result 2 as an address no device matches.
  sim->RefuseUsbOpen(id, true);
  EXPECT_EQ(TiloIoUsbOpen(&connection, "ABC123"), 2);  // busy or no access
}

TEST_F(UsbIo, ControlSendsTheValueAndConfirmsIt) {
  auto io = open("ABC123");
  IoHolder holder{io};
  // Control 1: value 0, confirmed by bit 1 clear.
  sim->ScriptControl(id, {{{}, 0, {}}, {{0x00, 0x00}, 0, {}}});
  // Each control is two exchanges: a vendor OUT request 2 with the value in wValue and no data,
  // then a vendor IN request 1 reading two bytes whose first byte confirms the value.
  EXPECT_EQ(TiloIoUsbControl(&holder, 1), 0);
  auto log = sim->SetupLog(id);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(samePacket(log[0], 0x40, 2, 0, 0, 0));
  EXPECT_TRUE(samePacket(log[1], 0xC0, 1, 0, 0, 2));
  // Control 0: value 2; bit 1 set confirms, an empty reply confirms nothing and passes.
  sim->ScriptControl(id, {{{}, 0, {}}, {{0x02}, 0, {}}, {{}, 0, {}}, {{}, 0, {}}});
  EXPECT_EQ(TiloIoUsbControl(&holder, 0), 0);
  // The second call draws the two empty replies of the script and still returns 0.
  EXPECT_EQ(TiloIoUsbControl(&holder, 0), 0);
  log = sim->SetupLog(id);
  // The setup log keeps growing across scripts, so the second and third calls add packets four to
  // six.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_TRUE(samePacket(log[2], 0x40, 2, 2, 0, 0));
}

TEST_F(UsbIo, ControlFailures) {
  io_test::LogCapture capture;
  auto io = open("ABC123");
  IoHolder holder{io};
  sim->ScriptControl(id, {{{}, 0, {}}, {{0x02}, 0, {}}});
  // Control 1 needs bit 1 clear, but the reply 0x02 has it set, so the confirmation fails with
  // kHrFail and one log line.
  EXPECT_EQ(hresultOf([&] { io->Control("", 1); }), hal::kHrFail);
  EXPECT_EQ(capture.lines({"OrvikUsbIo(374)"}).size(), 1u);
  sim->ScriptControl(id, {{{}, 1, {}}});
  // A failing exchange surfaces from the C entry point as 255.
  EXPECT_EQ(TiloIoUsbControl(&holder, 1), 255);
  EXPECT_EQ(capture.lines({"OrvikUsbIo(320)"}).size(), 1u);
  sim->ScriptControl(id, {{{}, 0, hal::kHrAbort}});
  // kHrAbort keeps its own code 4 at the C entry point, while kHrNotFound below collapses to the
  // generic 255.
  EXPECT_EQ(TiloIoUsbControl(&holder, 1), 4);  // a kept HRESULT passes
  sim->ScriptControl(id, {{{}, 0, hal::kHrNotFound}});
  EXPECT_EQ(TiloIoUsbControl(&holder, 1), 255);
}

TEST_F(UsbIo, StatusFromTheFirstReplyByte) {
  auto io = open("ABC123");
  const struct {
    std::vector<uint8_t> reply;
    int flag;
  } cases[] = {{{0x00}, 1}, {{0x01, 0xFF}, 0}, {{0x03}, 0}, {{0x02}, 1}, {{}, 7}};
  for (const auto& c : cases) {
    // Two identical replies, one for GetStatus and one for CheckOnline.
    sim->ScriptControl(id, {{c.reply, 0, {}}, {c.reply, 0, {}}});
    auto status = std::make_shared<int>(7);
    io->GetStatus("", status);
    EXPECT_EQ(*status, c.flag);
    auto online = std::make_shared<int>(7);
    io->CheckOnline("", online);
    EXPECT_EQ(*online, c.flag);
  }
  // A null output is refused with kHrInvalidArg before any exchange.
  EXPECT_EQ(hresultOf([&] { io->GetStatus("", nullptr); }), hal::kHrInvalidArg);
}

TEST_F(UsbIo, UnopenedDeviceRefusesControlStatusAndProbe) {
  io_test::LogCapture capture;
  IoHolder holder{std::make_shared<OrvikUsbIo>()};
  int value = 5;
  // A transport that was never opened refuses all three C calls with 6, each writing its own log
  // line.
  EXPECT_EQ(TiloIoUsbControl(&holder, 1), 6);
  EXPECT_EQ(TiloIoUsbGetStatus(&holder, &value), 6);
  EXPECT_EQ(TiloIoUsbCheckOnline(&holder, &value), 6);
  for (const char* line : {"OrvikUsbIo(288)", "OrvikUsbIo(143)", "OrvikUsbIo(218)"}) {
    EXPECT_EQ(capture.lines({line}).size(), 1u) << line;
  }
  auto io = open("ABC123");
  // Opening an already open transport is refused with kHrIllegalMethodCall.
  EXPECT_EQ(hresultOf([&] { io->Open("ABC123"); }), hal::kHrIllegalMethodCall);
  EXPECT_EQ(capture.lines({"OrvikUsbIo(52)"}).size(), 1u);
}

TEST_F(UsbIo, TwoPrintersOpenSideBySide) {
  // The second device needs its own serial and port path; each transport's bytes must reach only
  // its own peer.
  hal::SimUsbDevice second;
  second.vendorId = hal::UsbVendorId();
  second.serial = "XYZ789";
  second.portPath = "1-2";
  const std::string secondId = sim->PlugUsbDevice(second);
  auto first = open("ABC123");
  auto other = open("XYZ789");
  Peer a(sim->TakePeer(id, kWait));
  Peer b(sim->TakePeer(secondId, kWait));
  const std::vector<uint8_t> one{1}, two{2, 2};
  // The no-op deleter leaves the bytes owned by the vector; Write returns the count of bytes
  // written.
  EXPECT_EQ(first->Write(std::shared_ptr<const uint8_t[]>(one.data(), [](const uint8_t*) {}), 1,
                         1000, kIoTypeUsb),
            1u);
  EXPECT_EQ(other->Write(std::shared_ptr<const uint8_t[]>(two.data(), [](const uint8_t*) {}), 2,
                         1000, kIoTypeUsb),
            2u);
  ASSERT_TRUE(a.WaitBytes(1));
  ASSERT_TRUE(b.WaitBytes(2));
  EXPECT_EQ(a.Received(), one);
  EXPECT_EQ(b.Received(), two);
}

TEST_F(UsbIo, AReplugIsReopenedByTheNextWrite) {
  auto io = open("ABC123");
  IoHolder holder{io};
  Peer first(sim->TakePeer(id, kWait));
  sim->UnplugUsbDevice(id);
  // After the unplug, ConnectionLost turns true on its own, without a call on the transport.
  ASSERT_TRUE(waitFor([&] { return io->ConnectionLost(); }));
  hal::SimUsbDevice device;
  device.vendorId = hal::UsbVendorId();
  device.serial = "ABC123";
  // Replugging the same serial gives back the same instance id, so the transport can find the
  // device again.
  ASSERT_EQ(sim->PlugUsbDevice(device), id);
  size_t written = 0;
  EXPECT_EQ(TiloIoUsbWrite(&holder, "hello", 5, 2000, &written), 0);
  EXPECT_EQ(written, 5u);
  // The write reopened the device, making it the second open of this id.
  EXPECT_EQ(sim->UsbOpens(id), 2);
  Peer again(sim->TakePeer(id, kWait));
  ASSERT_TRUE(again.WaitBytes(5));
  // Replies on the new pipe reach reads.
  again.Send({0x10, 0x20});
  char buffer[128];
  size_t count = 0;
  EXPECT_EQ(TiloIoUsbRead(&holder, buffer, 5000, &count), 0);
  EXPECT_EQ(count, 2u);
}

}  // namespace

}  // namespace usb_io_test
