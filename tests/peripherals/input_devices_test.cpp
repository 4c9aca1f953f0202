// What the Keyboard, BarcodeScanner and SimpleSerial share, each against the
// device-service emulator: the connect's argument checks, activation by name,
// the status word, ConnectionChanged on a dropped link, a refused reconnect
// and the app's own disconnect, and handlers that throw.
//
// Addresses (io_test::address): 5900-5989 (each test takes its base plus the
// class's index), 5990-5999 left without a service.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "input_test_support.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/barcode_scanner.h"
#include "orvik/tilo2/keyboard.h"
#include "orvik/tilo2/simple_serial.h"

namespace input_test {
namespace {

// What differs between the three classes for these tests.
struct KeyboardTraits {
  using Device = Keyboard::Keyboard;
  static constexpr int kIndex = 0;
  static constexpr const char* kId = "k1";
  static constexpr const char* kClassName = "Orvik.Tilo.Tilo2.Keyboard.Keyboard";
  // Adds a handler of the device's input that records a number per input,
  // then throws. The handler shares the recorder, which outlives its calls.
  static void ListenThrowing(Device& device, const std::shared_ptr<Recorder<int>>& seen) {
    device.KeyPressed([seen](const std::shared_ptr<Device>&,
                             const std::shared_ptr<const Keyboard::KeyPressedEventArgs>& args) {
      seen->Add(args->KeyCode());
      throw std::runtime_error("the app's handler failed");
    });
  }
  static bool SendInput(service_emulator::ServiceEmulator& e, int i) {
    return e.sendDeviceEvent(0, kId, "onkeypress",
                             "<keycode>" + std::to_string(i) + "</keycode><ascii>x</ascii>") != 0;
  }
  static bool Connected(Device& device) {
    return device.GetStatusAsync().get()->Connection() == Keyboard::Connection::True;
  }
};

struct BarcodeScannerTraits {
  using Device = BarcodeScanner::BarcodeScanner;
  static constexpr int kIndex = 1;
  static constexpr const char* kId = "s1";
  static constexpr const char* kClassName = "Orvik.Tilo.Tilo2.BarcodeScanner.BarcodeScanner";
  static void ListenThrowing(Device& device, const std::shared_ptr<Recorder<int>>& seen) {
    device.Scanned([seen](const std::shared_ptr<Device>&,
                          const std::shared_ptr<const BarcodeScanner::ScannedEventArgs>& args) {
      seen->Add(std::stoi(args->ScanData().utf8()));
      throw RuntimeException(ErrorStatus::ErrTimeout, "the app's handler failed");
    });
  }
  static bool SendInput(service_emulator::ServiceEmulator& e, int i) {
    return e.sendDeviceEvent(0, kId, "ondata", "<input>" + std::to_string(i) + "</input>") != 0;
  }
  static bool Connected(Device& device) {
    return device.GetStatusAsync().get()->Connection() == BarcodeScanner::Connection::True;
  }
};

struct SimpleSerialTraits {
  using Device = SimpleSerial::SimpleSerial;
  static constexpr int kIndex = 2;
  static constexpr const char* kId = "r1";
  static constexpr const char* kClassName = "Orvik.Tilo.Tilo2.SimpleSerial.SimpleSerial";
  static void ListenThrowing(Device& device, const std::shared_ptr<Recorder<int>>& seen) {
    device.Received([seen](const std::shared_ptr<Device>&,
                           const std::shared_ptr<const SimpleSerial::ReceivedEventArgs>& args) {
      seen->Add(args->Data().empty() ? -1 : args->Data()[0]);
      throw 7;  // not even an exception class
    });
  }
  static bool SendInput(service_emulator::ServiceEmulator& e, int i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", i & 0xFF);
    return e.sendDeviceEvent(0, kId, "oncommandreply", std::string("<data>") + hex + "</data>") !=
           0;
  }
  static bool Connected(Device& device) {
    return device.GetStatusAsync().get()->Connection() == SimpleSerial::Connection::True;
  }
};

template <class Traits>
class InputDevice : public ::testing::Test {
 protected:
  using Device = typename Traits::Device;

  // The address of a test whose base is `base`, for this class.
  static int Address(int base) { return base + Traits::kIndex; }

  std::shared_ptr<Device> Connected(int n) {
    auto device = Device::Create();
    EXPECT_EQ(ResultOf(device->ConnectAsync(Target(n, Traits::kId), 10000)), 0);
    return device;
  }
};

using Classes = ::testing::Types<KeyboardTraits, BarcodeScannerTraits, SimpleSerialTraits>;
TYPED_TEST_SUITE(InputDevice, Classes);

// The checks a connect makes before and in the device layer. The valid
// timeouts pass the check and fail only for the device id the service does
// not offer; a host without a service fails the connect within its limit.
TYPED_TEST(InputDevice, ConnectRefusesBadArguments) {
  const int n = this->Address(5950);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  const int none = 5990 + TypeParam::kIndex;  // no service there
  io_test::claimAddress(none);
  const std::string host = io_test::address(n);
  const std::string id = std::string("[") + TypeParam::kId + "]";
  struct Case {
    std::string target;
    int32_t timeout;
    int32_t expected;
  };
  const Case cases[] = {
      {"", -2, ErrorStatus::ErrParameter},
      {"TCP:" + host + id, 999, ErrorStatus::ErrParameter},
      {"TCP:" + host + id, 300001, ErrorStatus::ErrParameter},
      {"TCP:" + host + id, -1, ErrorStatus::ErrParameter},
      {"XYZ:" + host + id, -2, ErrorStatus::ErrParameter},
      {std::string("TCP:" + host + id).append(1, '\0'), -2, ErrorStatus::ErrParameter},
      {"TCP:" + host, -2, ErrorStatus::ErrTypeInvalid},
      {"BT:00:11:22:33:44:55" + id, -2, ErrorStatus::ErrTypeInvalid},
      {"USB:dev" + id, -2, ErrorStatus::ErrTypeInvalid},
      {"TCP:" + host + "[nosuch]", -2, ErrorStatus::ErrNotFound},
      {"TCP:" + host + "[nosuch]", 1000, ErrorStatus::ErrNotFound},
      {"TCP:" + host + "[nosuch]", 300000, ErrorStatus::ErrNotFound},
      {"TCP:" + io_test::address(none) + id, 1000, ErrorStatus::ErrFailure},
  };
  auto device = TypeParam::Device::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.timeout));
    EXPECT_EQ(ResultOf(device->ConnectAsync(String(c.target), c.timeout)), c.expected);
  }
  // A device of another kind: the refusal names it, not the target's form.
  const char* other = std::string(TypeParam::kId) == "k1" ? "s1" : "k1";
  try {
    device->ConnectAsync(Target(n, other), -2).get();
    ADD_FAILURE() << "a device of another kind was connected";
  } catch (const RuntimeException& error) {
    EXPECT_EQ(error.HResult(), ErrorStatus::ErrTypeInvalid);
    const std::string what = error.what();
    EXPECT_NE(what.find(std::string("device ") + other + " is no "), std::string::npos) << what;
    EXPECT_EQ(what.find("reached only through"), std::string::npos) << what;
  }
  EXPECT_EQ(e->received("open_device").size(), 4u) << "only the valid targets reached the service";
  EXPECT_FALSE(TypeParam::Connected(*device));
  EXPECT_EQ(ResultOf(device->DisconnectAsync()), ErrorStatus::ErrIllegalState);
}

// Activation by the full runtime class name gives a working object.
TYPED_TEST(InputDevice, ActivatesByName) {
  const std::string name = TypeParam::kClassName;
  const std::u16string wide(name.begin(), name.end());
  IActivationFactory* factory = nullptr;
  ASSERT_EQ(DllGetActivationFactory(wide.c_str(), &factory), kSOk);
  ASSERT_NE(factory, nullptr);
  std::shared_ptr<Object> instance;
  EXPECT_EQ(factory->ActivateInstance(&instance), kSOk);
  factory->Release();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetRuntimeClassName().utf8(), name);
  auto device = std::dynamic_pointer_cast<typename TypeParam::Device>(instance);
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(TypeParam::Connected(*device));
}

// The app's own disconnect raises Disconnect on its worker, once, before the
// operation completes; the status follows the connection.
TYPED_TEST(InputDevice, DisconnectRaisesDisconnectBeforeItCompletes) {
  const int n = this->Address(5900);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  auto device = this->Connected(n);
  EXPECT_TRUE(TypeParam::Connected(*device));
  Recorder<ConnectionEvent> events;
  Recorder<std::thread::id> threads;
  io_test::HandlerGate gate;
  device->ConnectionChanged(
      gate.Wrap([&](const std::shared_ptr<Object>& sender,
                    const std::shared_ptr<const ConnectionChangedEventArgs>& args) {
        EXPECT_EQ(sender.get(), static_cast<Object*>(device.get()));
        threads.Add(std::this_thread::get_id());
        events.Add(args->EventType());
      }));
  ASSERT_EQ(ResultOf(device->DisconnectAsync()), 0);
  EXPECT_EQ(events.All(), std::vector<ConnectionEvent>{ConnectionEvent::Disconnect});
  ASSERT_EQ(threads.Size(), 1u);
  EXPECT_NE(threads.All()[0], std::this_thread::get_id());
  EXPECT_FALSE(TypeParam::Connected(*device));
  EXPECT_TRUE(e->waitForReceived("close_device", 1, kDeadline));
  EXPECT_EQ(ResultOf(device->DisconnectAsync()), ErrorStatus::ErrIllegalState);
  EXPECT_EQ(events.Size(), 1u);
}

// A dropped link raises Reconnecting, then Reconnect, and input flows again;
// a reconnect the service refuses (it restarted and knows no old session)
// raises Disconnect once, and the object can connect again. The connection
// handler throws every time: the events go on.
TYPED_TEST(InputDevice, DroppedLinkAndRefusedReconnect) {
  const int n = this->Address(5910);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  auto device = this->Connected(n);
  Recorder<ConnectionEvent> events;
  io_test::HandlerGate gate;
  device->ConnectionChanged(
      gate.Wrap([&](const std::shared_ptr<Object>&,
                    const std::shared_ptr<const ConnectionChangedEventArgs>& args) {
        events.Add(args->EventType());
        throw RuntimeException(ErrorStatus::ErrFailure, "the app's handler failed");
      }));
  const auto inputs = std::make_shared<Recorder<int>>();
  TypeParam::ListenThrowing(*device, inputs);

  ASSERT_TRUE(e->resetClient(0));
  ASSERT_TRUE(events.WaitFor(2));
  EXPECT_EQ(events.All(), (std::vector<ConnectionEvent>{ConnectionEvent::Reconnecting,
                                                        ConnectionEvent::Reconnect}));
  EXPECT_TRUE(TypeParam::Connected(*device));
  ASSERT_TRUE(TypeParam::SendInput(*e, 21));
  ASSERT_TRUE(inputs->WaitFor(1));

  e->restart(0ms);
  ASSERT_TRUE(events.WaitFor(4));
  EXPECT_EQ(events.All(), (std::vector<ConnectionEvent>{
                              ConnectionEvent::Reconnecting, ConnectionEvent::Reconnect,
                              ConnectionEvent::Reconnecting, ConnectionEvent::Disconnect}));
  EXPECT_FALSE(TypeParam::Connected(*device));

  // Connected again: input reaches the handlers, and the app's disconnect is
  // the only Disconnect that follows the refused one.
  ASSERT_TRUE(Eventually([&] { return e->serving(); }));
  ASSERT_EQ(ResultOf(device->ConnectAsync(Target(n, TypeParam::kId), 10000)), 0);
  EXPECT_TRUE(TypeParam::Connected(*device));
  ASSERT_TRUE(TypeParam::SendInput(*e, 22));
  ASSERT_TRUE(inputs->WaitFor(2));
  EXPECT_EQ(inputs->All(), (std::vector<int>{21, 22}));
  ASSERT_EQ(ResultOf(device->DisconnectAsync()), 0);
  EXPECT_EQ(events.All(), (std::vector<ConnectionEvent>{
                              ConnectionEvent::Reconnecting, ConnectionEvent::Reconnect,
                              ConnectionEvent::Reconnecting, ConnectionEvent::Disconnect,
                              ConnectionEvent::Disconnect}));
}

// A handler that throws ends only that raise: every later input reaches it.
TYPED_TEST(InputDevice, ThrowingHandlerLeavesLaterEventsFlowing) {
  const int n = this->Address(5920);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  auto device = this->Connected(n);
  const auto inputs = std::make_shared<Recorder<int>>();
  TypeParam::ListenThrowing(*device, inputs);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(TypeParam::SendInput(*e, i));
  ASSERT_TRUE(inputs->WaitFor(3));
  EXPECT_EQ(inputs->All(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(TypeParam::Connected(*device));
}

// Admin and Location are the service's admin_info texts while connected and
// "" otherwise; read in a loop with the status while the link drops and comes
// back, they never fail and never show a text of another host.
TYPED_TEST(InputDevice, AdminAndLocationFollowTheConnection) {
  const int n = this->Address(5940);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  const std::string admin = "Kassen-Admin \xC3\x84";
  const std::string location = "Floor 2, till 7";
  e->setAdmin(admin, location);
  auto device = TypeParam::Device::Create();
  EXPECT_EQ(device->Admin().utf8(), "");
  EXPECT_EQ(device->Location().utf8(), "");
  ASSERT_EQ(ResultOf(device->ConnectAsync(Target(n, TypeParam::kId), 10000)), 0);
  EXPECT_EQ(device->Admin().utf8(), admin);
  EXPECT_EQ(device->Location().utf8(), location);

  const auto events = RecordConnectionEvents(*device);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string a = device->Admin().utf8();
      const std::string l = device->Location().utf8();
      if ((a != admin && !a.empty()) || (l != location && !l.empty())) wrong.fetch_add(1);
      TypeParam::Connected(*device);
      reads.fetch_add(1);
    }
  });
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(e->resetClient(0));
    ASSERT_TRUE(events->WaitFor(static_cast<size_t>(2 * round)));
  }
  const int before = reads.load();
  ASSERT_TRUE(Eventually([&] { return reads.load() > before + 2; }));
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(device->Admin().utf8(), admin);
  ASSERT_EQ(ResultOf(device->DisconnectAsync()), 0);
  EXPECT_EQ(device->Admin().utf8(), "");
  EXPECT_EQ(device->Location().utf8(), "");
}

// Released while connected: the device is closed on the service and the
// object's own Disconnect reaches no handler.
TYPED_TEST(InputDevice, ReleaseClosesTheDevice) {
  const int n = this->Address(5930);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  auto device = this->Connected(n);
  const auto events = RecordConnectionEvents(*device);
  device.reset();
  EXPECT_TRUE(e->waitForReceived("close_device", 1, kDeadline));
  EXPECT_TRUE(e->waitForConnected(0, kDeadline));
  EXPECT_EQ(events->Size(), 0u);
}

}  // namespace
}  // namespace input_test
