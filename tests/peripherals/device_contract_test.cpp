// What every device class owes the app through the frame it shares, held to
// the same steps for all seven, end to end against the device-service
// emulator (and the printer emulator for the classes that reach a printer
// directly): activation by name, the connect's checks, the app's disconnect
// and its Disconnect, a dropped link and a refused reconnect, handlers that
// throw, Admin and Location, and a release while connected. Where a class
// differs by design its trait (device_kinds.h) says so.
//
// Addresses (io_test::address): 16897-16960 (127.0.66.1-64), a block of eight
// per test and one address in it per class; 17096-17102 (127.0.66.200-206)
// left without a service.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/time_margin.h"
#include "device_kinds.h"
#include "printer_emulator.h"

namespace device_contract_test {
namespace peripherals_device_contract_test {
namespace {

using namespace ::device_kinds;
using namespace std::chrono_literals;
using io_test::Eventually;
using test_support::RecordConnectionEvents;
using test_support::Recorder;
using test_support::ResultOf;

constexpr int kBase = 66 * 256;  // 127.0.66.0
constexpr auto kDeadline = std::chrono::seconds(30);

template <class Traits>
class DeviceContract : public ::testing::Test {
 protected:
  using Device = typename Traits::Device;

  // The address of the test's block `test` for this class.
  static int Address(int test) { return kBase + 1 + test * 8 + static_cast<int>(Traits::kKind); }
  static String TargetOn(int n) { return ServiceTarget(n, Traits::kId); }

  void TearDown() override { ::tilo2::core::SetHttpPorts(nullptr, 0, 0); }

  static std::shared_ptr<Device> Connected(int n) {
    auto device = Traits::Create();
    EXPECT_EQ(ResultOf(Traits::Connect(*device, TargetOn(n), 10000)), 0);
    return device;
  }
};

struct KindName {
  template <class Traits>
  static std::string GetName(int) {
    return Traits::kName;
  }
};

using AllClasses = ::testing::Types<PrinterKind, HybridKind, DisplayKind, KeyboardKind, ScannerKind,
                                    SerialKind, BoxKind>;
TYPED_TEST_SUITE(DeviceContract, AllClasses, KindName);

// Activation by the full runtime class name gives a working object, unopened;
// a class made with arguments only is made by its typed factory.
TYPED_TEST(DeviceContract, ActivatesByName) {
  const std::string name = TypeParam::kClassName;
  const std::u16string wide(name.begin(), name.end());
  IActivationFactory* factory = nullptr;
  ASSERT_EQ(DllGetActivationFactory(wide.c_str(), &factory), kSOk);
  ASSERT_NE(factory, nullptr);
  std::shared_ptr<Object> instance;
  std::shared_ptr<typename TypeParam::Device> device;
  if constexpr (TypeParam::kDefaultConstructible) {
    EXPECT_EQ(factory->ActivateInstance(&instance), kSOk);
    device = std::dynamic_pointer_cast<typename TypeParam::Device>(instance);
  } else {
    EXPECT_EQ(factory->ActivateInstance(&instance), kENotImpl) << "made with arguments only";
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(TypeParam::CreateByFactory(factory, &device), kSOk);
  }
  factory->Release();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetRuntimeClassName().utf8(), name);
  EXPECT_FALSE(TypeParam::Connected(*device));
}

// The checks a connect makes before and in the device layer. The valid
// timeouts pass the check and fail only for the device id the service does
// not offer; a host without a service fails the connect within its limit.
// Each refusal leaves the object closed.
TYPED_TEST(DeviceContract, ConnectRefusesBadArguments) {
  const int n = this->Address(0);
  auto e = StartServiceWithEveryKind(n);
  ASSERT_NE(e, nullptr);
  const int none = kBase + 200 + static_cast<int>(TypeParam::kKind);  // no service there
  io_test::claimAddress(none);
  const std::string host = io_test::address(n);
  const std::string id = std::string("[") + TypeParam::kId + "]";
  struct Case {
    std::string target;
    int32_t timeout;
    int32_t expected;
  };
  std::vector<Case> cases = {
      {"", -2, ErrorStatus::ErrParameter},
      {"TCP:" + host + id, 999, ErrorStatus::ErrParameter},
      {"TCP:" + host + id, 300001, ErrorStatus::ErrParameter},
      {"TCP:" + host + id, -1, ErrorStatus::ErrParameter},
      {"XYZ:" + host + id, -2, ErrorStatus::ErrParameter},
      {std::string("TCP:" + host + id).append(1, '\0'), -2, ErrorStatus::ErrParameter},
      {"TCP:" + io_test::address(none) + id, 1000, ErrorStatus::ErrFailure},
  };
  if constexpr (TypeParam::kServiceOnly) {
    // The forms that name a device directly.
    cases.push_back({"TCP:" + host, -2, ErrorStatus::ErrTypeInvalid});
    cases.push_back({"BT:00:11:22:33:44:55" + id, -2, ErrorStatus::ErrTypeInvalid});
    cases.push_back({"USB:dev" + id, -2, ErrorStatus::ErrTypeInvalid});
  }
  // An id longer than any the service can take is refused before anything
  // is sent, the longest one taken reaches the service.
  const std::string longest(MaxDeviceIdLength, 'i');
  cases.push_back({"TCP:" + host + "[" + longest + "i]", 1000, ErrorStatus::ErrParameter});
  size_t reaching = 0;  // the cases the service is asked about
  if constexpr (TypeParam::kIdNamesADevice) {
    cases.push_back({"TCP:" + host + "[" + longest + "]", 1000, ErrorStatus::ErrNotFound});
    ++reaching;
    cases.push_back({"TCP:" + host + "[nosuch]", -2, ErrorStatus::ErrNotFound});
    cases.push_back({"TCP:" + host + "[nosuch]", 1000, ErrorStatus::ErrNotFound});
    cases.push_back({"TCP:" + host + "[nosuch]", 300000, ErrorStatus::ErrNotFound});
    reaching += 3;
  }
  auto device = TypeParam::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.timeout));
    EXPECT_EQ(ResultOf(TypeParam::Connect(*device, String(c.target), c.timeout)), c.expected);
  }
  if constexpr (TypeParam::kIdNamesADevice) {
    // A device of another kind: the refusal names it, not the target's form.
    const char* other = TypeParam::kKind == Kind::Keyboard ? "s1" : "k1";
    try {
      TypeParam::Connect(*device, ServiceTarget(n, other), -2).get();
      ADD_FAILURE() << "a device of another kind was connected";
    } catch (const RuntimeException& error) {
      EXPECT_EQ(error.HResult(), ErrorStatus::ErrTypeInvalid);
      const std::string what = error.what();
      EXPECT_NE(what.find(std::string("device ") + other + " is no "), std::string::npos) << what;
      EXPECT_EQ(what.find("reached only through"), std::string::npos) << what;
      EXPECT_EQ(what.find("needs \"TCP:\""), std::string::npos) << what;
    }
    ++reaching;
  }
  EXPECT_EQ(e->received(TypeParam::kOpenRequest).size(), reaching)
      << "only the valid targets reached the service";
  // An id of a megabyte, beyond every message the service reads: refused
  // at once, not at the limit (which stays well above the margin a sanitized
  // build needs to look at a megabyte).
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ResultOf(TypeParam::Connect(
                *device, String("TCP:" + host + "[" + std::string(1 << 20, 'm') + "]"), 60000)),
            ErrorStatus::ErrParameter);
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf(
      "[ measured ] a connect with a 1 MiB device id: refused after %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, test_support::Margin(1000ms)) << "refused at once, long before the limit";
  EXPECT_FALSE(TypeParam::Connected(*device));
  EXPECT_EQ(ResultOf(device->DisconnectAsync()), ErrorStatus::ErrIllegalState);
}

// A second connect is refused before anything is sent. The app's own
// disconnect raises Disconnect on its worker, once, before the operation
// completes, closes the device and the host's link nothing else uses, and
// leaves the object closed (its operations refused) and able to connect again.
TYPED_TEST(DeviceContract, DisconnectRaisesDisconnectOnItsWorkerBeforeItCompletes) {
  const int n = this->Address(1);
  auto e = StartServiceWithEveryKind(n);
  ASSERT_NE(e, nullptr);
  auto device = this->Connected(n);
  EXPECT_TRUE(TypeParam::Connected(*device));
  EXPECT_EQ(ResultOf(TypeParam::Connect(*device, this->TargetOn(n), 10000)),
            ErrorStatus::ErrIllegalState);
  EXPECT_EQ(e->received(TypeParam::kOpenRequest).size(), 1u) << "the second connect sent nothing";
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
  // Read without waiting: the event came before the operation completed.
  EXPECT_EQ(events.All(), std::vector<ConnectionEvent>{ConnectionEvent::Disconnect});
  ASSERT_EQ(threads.Size(), 1u);
  EXPECT_NE(threads.All()[0], std::this_thread::get_id());
  EXPECT_FALSE(TypeParam::Connected(*device));
  EXPECT_TRUE(e->waitForReceived(TypeParam::kCloseRequest, 1, kDeadline));
  EXPECT_TRUE(e->waitForConnected(0, kDeadline));
  EXPECT_EQ(ResultOf(device->DisconnectAsync()), ErrorStatus::ErrIllegalState);
  EXPECT_EQ(TypeParam::UseWhileClosed(*device), TypeParam::kClosedUseResult);
  EXPECT_EQ(events.Size(), 1u);

  ASSERT_EQ(ResultOf(TypeParam::Connect(*device, this->TargetOn(n), 10000)), 0);
  EXPECT_TRUE(TypeParam::Connected(*device));
  ASSERT_EQ(ResultOf(device->DisconnectAsync()), 0);
  EXPECT_EQ(events.All(), (std::vector<ConnectionEvent>{ConnectionEvent::Disconnect,
                                                        ConnectionEvent::Disconnect}));
}

// A dropped link raises Reconnecting, then Reconnect, and the class's events
// flow again; a reconnect the service refuses (it restarted, at once or after
// a pause, and knows no old session) raises Disconnect once, and the object
// connects again. The last handler of each event throws every time: each
// throw ends only its own raise, and every later event reaches every handler.
TYPED_TEST(DeviceContract, ADroppedLinkReconnectsAndARefusedReconnectDisconnectsOnce) {
  const std::pair<int, std::chrono::milliseconds> runs[] = {{2, 0ms}, {7, 200ms}};
  for (const auto& [block, down] : runs) {
    SCOPED_TRACE(down.count());
    const int n = this->Address(block);
    auto e = StartServiceWithEveryKind(n);
    ASSERT_NE(e, nullptr);
    auto device = this->Connected(n);
    Recorder<ConnectionEvent> events;
    Recorder<ConnectionEvent> thrown;
    io_test::HandlerGate gate;
    device->ConnectionChanged(
        gate.Wrap([&](const std::shared_ptr<Object>&,
                      const std::shared_ptr<const ConnectionChangedEventArgs>& args) {
          events.Add(args->EventType());
        }));
    device->ConnectionChanged(
        gate.Wrap([&](const std::shared_ptr<Object>&,
                      const std::shared_ptr<const ConnectionChangedEventArgs>& args) {
          thrown.Add(args->EventType());
          throw RuntimeException(ErrorStatus::ErrFailure, "the app's handler failed");
        }));
    const auto seen = std::make_shared<Recorder<std::string>>();
    const auto throwing = std::make_shared<Recorder<std::string>>();
    TypeParam::Listen(*device, seen, Throw::Nothing);
    TypeParam::Listen(*device, throwing, Throw::StdException);
    std::vector<ConnectionEvent> changes;
    std::vector<std::string> expected;
    // Each step waits until both handlers of each event saw its last one.
    const auto changed = [&](std::initializer_list<ConnectionEvent> more) {
      changes.insert(changes.end(), more);
      return events.WaitFor(changes.size()) && thrown.WaitFor(changes.size());
    };
    const auto provoke = [&](int input) {
      expected.push_back(TypeParam::Seen(input));
      return TypeParam::Provoke(e.get(), *device, input) && seen->WaitFor(expected.size()) &&
             throwing->WaitFor(expected.size());
    };

    ASSERT_TRUE(e->resetClient(e->newestClient()));
    ASSERT_TRUE(changed({ConnectionEvent::Reconnecting, ConnectionEvent::Reconnect}));
    EXPECT_EQ(events.All(), changes);
    EXPECT_TRUE(TypeParam::Connected(*device));
    ASSERT_TRUE(provoke(21));

    e->restart(down);
    ASSERT_TRUE(changed({ConnectionEvent::Reconnecting, ConnectionEvent::Disconnect}));
    EXPECT_EQ(events.All(), changes);
    EXPECT_FALSE(TypeParam::Connected(*device));
    EXPECT_EQ(ResultOf(device->DisconnectAsync()), ErrorStatus::ErrIllegalState);

    // Connected again: the class's events reach the handlers, and the app's
    // disconnect is the only Disconnect that follows the refused one.
    ASSERT_TRUE(Eventually([&] { return e->serving(); }));
    ASSERT_TRUE(Eventually(
        [&] { return ResultOf(TypeParam::Connect(*device, this->TargetOn(n), 10000)) == 0; }));
    EXPECT_TRUE(TypeParam::Connected(*device));
    ASSERT_TRUE(provoke(22));
    ASSERT_EQ(ResultOf(device->DisconnectAsync()), 0);
    changes.push_back(ConnectionEvent::Disconnect);
    EXPECT_EQ(events.All(), changes);
    EXPECT_EQ(thrown.All(), changes);
    EXPECT_EQ(seen->All(), expected);
    EXPECT_EQ(throwing->All(), expected);
  }
}

// A handler that throws, whatever it throws, ends only that raise: every
// later event reaches it and the handlers before it.
TYPED_TEST(DeviceContract, AHandlerThatThrowsLeavesLaterEventsFlowing) {
  const int n = this->Address(3);
  auto e = StartServiceWithEveryKind(n);
  ASSERT_NE(e, nullptr);
  auto device = this->Connected(n);
  const auto before = std::make_shared<Recorder<std::string>>();
  const auto throwing = std::make_shared<Recorder<std::string>>();
  TypeParam::Listen(*device, before, Throw::Nothing);
  TypeParam::Listen(*device, throwing, Throw::InTurn);
  std::vector<std::string> expected;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(TypeParam::Provoke(e.get(), *device, i));
    expected.push_back(TypeParam::Seen(i));
  }
  ASSERT_TRUE(throwing->WaitFor(expected.size()));
  EXPECT_EQ(throwing->All(), expected);
  ASSERT_TRUE(before->WaitFor(expected.size()));
  EXPECT_EQ(before->All(), expected);
  EXPECT_TRUE(TypeParam::Connected(*device));
  EXPECT_EQ(ResultOf(device->DisconnectAsync()), 0);
}

// Admin and Location are the service's admin_info texts while connected and
// "" otherwise; read from other threads together with the status while the
// link drops and comes back, each read is whole (the texts or, between links,
// "") and none fails or waits.
TYPED_TEST(DeviceContract, AdminAndLocationFollowTheConnection) {
  const int n = this->Address(4);
  auto e = StartServiceWithEveryKind(n);
  ASSERT_NE(e, nullptr);
  const std::string admin = "Kassen-Admin \xC3\x84";
  const std::string location = "Floor 2, till 7";
  e->setAdmin(admin, location);
  auto device = TypeParam::Create();
  EXPECT_EQ(device->Admin().utf8(), "");
  EXPECT_EQ(device->Location().utf8(), "");
  ASSERT_EQ(ResultOf(TypeParam::Connect(*device, this->TargetOn(n), 10000)), 0);
  EXPECT_EQ(device->Admin().utf8(), admin);
  EXPECT_EQ(device->Location().utf8(), location);

  const auto events = RecordConnectionEvents(*device);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> failed{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string a = device->Admin().utf8();
        const std::string l = device->Location().utf8();
        if ((a != admin && !a.empty()) || (l != location && !l.empty())) torn.fetch_add(1);
        if (ResultOf(device->GetStatusAsync()) != 0) failed.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  for (size_t round = 1; round <= 3; ++round) {
    ASSERT_TRUE(e->resetClient(e->newestClient()));
    ASSERT_TRUE(events->WaitFor(2 * round));
    EXPECT_EQ(events->All().back(), ConnectionEvent::Reconnect);
  }
  const int before = reads.load();
  EXPECT_TRUE(Eventually([&] { return reads.load() > before + 10; }));
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(device->Admin().utf8(), admin);
  EXPECT_EQ(device->Location().utf8(), location);
  ASSERT_EQ(ResultOf(device->DisconnectAsync()), 0);
  EXPECT_EQ(device->Admin().utf8(), "");
  EXPECT_EQ(device->Location().utf8(), "");
}

// Released while connected: the device is closed on the service, the host's
// link (which nothing else uses) with it, and the object's own Disconnect
// reaches no handler.
TYPED_TEST(DeviceContract, AReleaseWhileConnectedClosesTheDeviceAndRaisesNothing) {
  const int n = this->Address(5);
  auto e = StartServiceWithEveryKind(n);
  ASSERT_NE(e, nullptr);
  auto device = this->Connected(n);
  const auto events = RecordConnectionEvents(*device);
  std::weak_ptr<typename TypeParam::Device> weak = device;
  device.reset();
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
  EXPECT_TRUE(e->waitForReceived(TypeParam::kCloseRequest, 1, kDeadline));
  EXPECT_TRUE(e->waitForConnected(0, kDeadline));
  EXPECT_EQ(e->received(TypeParam::kCloseRequest).size(), 1u);
  EXPECT_EQ(events->Size(), 0u);
}

// A class that reaches its printer directly has no service to name an admin
// or a location: both read "" there, and the link raises no connection events.
TYPED_TEST(DeviceContract, ADirectConnectionHasNoAdminLocationOrConnectionEvents) {
  if constexpr (TypeParam::kServiceOnly) {
    GTEST_SKIP() << "reached through a device service only";
  } else {
    const int n = this->Address(6);
    auto printer = io_test::startEmulator(n);
    ASSERT_NE(printer, nullptr);
    if constexpr (TypeParam::kKind == Kind::Hybrid) {
      printer->state().setProfile(printer_emulator::Profile::Hybrid);
    }
    auto device = TypeParam::Create();
    const auto events = RecordConnectionEvents(*device);
    const auto seen = std::make_shared<Recorder<std::string>>();
    TypeParam::Listen(*device, seen, Throw::Nothing);
    ASSERT_EQ(ResultOf(TypeParam::Connect(*device, String("TCP:" + io_test::address(n)), 10000)),
              0);
    EXPECT_TRUE(TypeParam::Connected(*device));
    EXPECT_EQ(device->Admin().utf8(), "");
    EXPECT_EQ(device->Location().utf8(), "");
    ASSERT_TRUE(TypeParam::Provoke(nullptr, *device, 1));
    ASSERT_TRUE(seen->WaitFor(1));
    EXPECT_EQ(seen->All(), std::vector<std::string>{TypeParam::Seen(1)});
    EXPECT_EQ(events->Size(), 0u) << "a direct connection raises no connection events";
    ASSERT_EQ(ResultOf(device->DisconnectAsync()), 0);
    EXPECT_TRUE(printer->waitForNoClient(kDeadline));
    EXPECT_FALSE(TypeParam::Connected(*device));
    EXPECT_EQ(device->Admin().utf8(), "");
    EXPECT_EQ(device->Location().utf8(), "");
  }
}

}  // namespace
}  // namespace peripherals_device_contract_test
}  // namespace device_contract_test
