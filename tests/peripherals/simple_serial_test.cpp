// The SimpleSerial against the device-service emulator: commands as they go
// out, replies as events, and a device id one app holds already.
//
// Addresses (io_test::address): 5860-5889.

#include "orvik/tilo2/simple_serial.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "input_test_support.h"

namespace input_test {
namespace simple_serial_test {
namespace {

namespace ser = ::Orvik::Tilo::Tilo2::SimpleSerial;
using ser::SimpleSerial;

// The command text of each "sendcommand" message the emulator took.
std::vector<std::string> Commands(service_emulator::ServiceEmulator& e) {
  std::vector<std::string> out;
  for (const auto& m : e.received("sendcommand")) {
    const size_t open = m.raw.find("<command>");
    const size_t close = m.raw.find("</command>");
    out.push_back(open == std::string::npos || close == std::string::npos
                      ? "<none>"
                      : m.raw.substr(open + 9, close - open - 9));
  }
  return out;
}

TEST(SimpleSerialTest, CommandsGoOutAsOneMessageEach) {
  auto serial = SimpleSerial::Create();
  const uint8_t a[] = {0x41};
  EXPECT_EQ(ResultOf(serial->SendCommandAsync(a)), ErrorStatus::ErrIllegalState) << "not connected";

  const int n = 5860;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ResultOf(serial->ConnectAsync(Target(n, "r1"), -2)), 0);
  struct Case {
    std::vector<uint8_t> data;
    int32_t expected;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {{0x41}, 0, {"41"}},
      {{0x00, 0x0A, 0xFF}, 0, {"000AFF"}},
      {{}, ErrorStatus::ErrParameter, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.empty() ? "empty" : c.sent[0]);
    e->clearLog();
    EXPECT_EQ(ResultOf(serial->SendCommandAsync(c.data)), c.expected);
    if (!c.sent.empty()) {
      ASSERT_TRUE(e->waitForReceived("sendcommand", 1, kDeadline));
    }
    // A message that follows shows nothing more went out before it.
    ASSERT_EQ(ResultOf(serial->GetStatusAsync()), 0);
    EXPECT_EQ(Commands(*e), c.sent);
  }

  // A long command goes whole.
  std::vector<uint8_t> longData(3000);
  std::string longHex;
  for (size_t i = 0; i < longData.size(); ++i) {
    longData[i] = static_cast<uint8_t>(i * 7);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", longData[i]);
    longHex += hex;
  }
  e->clearLog();
  ASSERT_EQ(ResultOf(serial->SendCommandAsync(longData)), 0);
  ASSERT_TRUE(e->waitForReceived("sendcommand", 1, kDeadline));
  EXPECT_EQ(Commands(*e), std::vector<std::string>{longHex});
}

TEST(SimpleSerialTest, RepliesRaiseReceivedWithBytesThatStay) {
  const int n = 5861;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  auto serial = SimpleSerial::Create();
  Recorder<std::shared_ptr<const ser::ReceivedEventArgs>> seen;
  io_test::HandlerGate gate;
  serial->Received(gate.Wrap([&](const std::shared_ptr<SimpleSerial>& sender,
                                 const std::shared_ptr<const ser::ReceivedEventArgs>& args) {
    EXPECT_EQ(sender, serial);
    seen.Add(args);
  }));
  ASSERT_EQ(ResultOf(serial->ConnectAsync(Target(n, "r1"), -2)), 0);
  struct Input {
    const char* type;
    const char* fields;
    std::vector<uint8_t> data;
  };
  const Input inputs[] = {
      {"oncommandreply", "<data>0A1B</data>", {0x0A, 0x1B}},
      {"oncommandreply", "<data>00ff</data>", {0x00, 0xFF}},
      {"ondata", "<input>ok</input>", {'o', 'k'}},
  };
  for (const Input& in : inputs) {
    ASSERT_NE(e->sendDeviceEvent(0, "r1", in.type, in.fields), 0) << in.fields;
  }
  ASSERT_TRUE(seen.WaitFor(std::size(inputs)));
  // Read once the handlers have long returned and the client reused its buffer.
  const auto all = seen.All();
  ASSERT_EQ(all.size(), std::size(inputs));
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(inputs[i].fields);
    EXPECT_EQ(all[i]->Data(), inputs[i].data);
  }
}

TEST(SimpleSerialTest, ADeviceIdOpenElsewhereIsInUse) {
  const int n = 5862;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  auto first = SimpleSerial::Create();
  auto second = SimpleSerial::Create();
  ASSERT_EQ(ResultOf(first->ConnectAsync(Target(n, "r1"), -2)), 0);
  const auto refused = second->ConnectAsync(Target(n, "r1"), -2);
  EXPECT_EQ(ResultOf(refused), ErrorStatus::ErrInUse);
  // The service does not say who holds the device: the refusal says that an
  // earlier run's hold ends by itself.
  try {
    refused.get();
  } catch (const ::Orvik::Tilo::Tilo2::RuntimeException& error) {
    EXPECT_NE(std::string(error.what()).find("the service frees the device by itself"),
              std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(second->GetStatusAsync().get()->Connection() == ser::Connection::True);
  EXPECT_EQ(ResultOf(second->ConnectAsync(Target(n, "nosuch"), -2)), ErrorStatus::ErrNotFound);
  // The first keeps working, and once it lets go the second gets the device.
  const uint8_t a[] = {0x41};
  EXPECT_EQ(ResultOf(first->SendCommandAsync(a)), 0);
  ASSERT_EQ(ResultOf(first->DisconnectAsync()), 0);
  EXPECT_EQ(ResultOf(second->ConnectAsync(Target(n, "r1"), -2)), 0);
}

}  // namespace
}  // namespace simple_serial_test
}  // namespace input_test
