// A device service that stops answering (frozen, or no longer reading) is let
// go of: a disconnect waits for the close's reply at most the reply bound and
// then releases the device here all the same, a destructor never holds its
// caller, and every connect keeps its own limit. Whatever is let go reaches
// the service once it answers again (it keeps a dropped client's devices for
// a reconnect), a silent host is not waited for twice, and a late reply
// belongs to nobody. One object of each of the seven classes, end to end
// against the service emulator.
//
// Addresses (io_test::address): 10497-10560 (127.0.41.1-127.0.41.64) and
// 12289-12416 (127.0.48.1-127.0.48.128).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/time_margin.h"
#include "device_kinds.h"
#include "foundation/lock_guard.h"
#include "host_link.h"
#include "service/host_connection.h"

namespace let_go_test {
namespace peripherals_let_go_test {
namespace {

using namespace ::Orvik::Tilo::Tilo2;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace ::device_kinds;
using io_test::Eventually;
using test_support::ResultOf;

constexpr int kBase = 41 * 256;      // 127.0.41.0
constexpr int kLinkBase = 48 * 256;  // 127.0.48.0
constexpr auto kDeadline = 60s;

// A simple serial device that keeps the host's connection in use.
constexpr const char* kKeeperId = "keep";
// A printer whose jobs fill the socket of a service that stopped reading.
constexpr const char* kFillerId = "fill";

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The emulator on address n offering one device of each kind, the keeper and
// the filler.
std::unique_ptr<service_emulator::ServiceEmulator> StartService(int n) {
  auto e = StartServiceWithEveryKind(n);
  if (!e) return e;
  e->setDevice(kKeeperId, service_emulator::Device{"type_simple_serial", 0, 0, ""});
  e->setDevice(kFillerId, service_emulator::Device{"type_printer", 0, 0, ""});
  return e;
}

// The bounds the tests shorten go back to their defaults after each.
class LetGo : public ::testing::Test {
 protected:
  void TearDown() override {
    ::tilo2::core::SetReplyBounds(0, 0);
    ::tilo2::core::SetReconnectLimit(0);
    ::tilo2::core::SetHttpPorts(nullptr, 0, 0);
  }

  // The keeper, connected on host n: it keeps the host's connection in use.
  static void ConnectKeeper(int n, std::shared_ptr<ser::SimpleSerial>* keeper) {
    *keeper = ser::SimpleSerial::Create();
    ASSERT_EQ(ResultOf((*keeper)->ConnectAsync(ServiceTarget(n, kKeeperId), 10000)), 0);
  }
};

// ---- Disconnect and destroy on a service that does not answer --------------------------

enum class Fault { Frozen, NotReading };

struct FaultCase {
  Kind kind;
  Fault fault;
};

void Silence(service_emulator::ServiceEmulator& e, Fault fault) {
  if (fault == Fault::Frozen) {
    ASSERT_TRUE(e.freeze());
  } else {
    e.setReading(false);
  }
}

void Wake(service_emulator::ServiceEmulator& e, Fault fault) {
  if (fault == Fault::Frozen) {
    e.thaw();
  } else {
    e.setReading(true);
  }
}

class LetGoOfSilentService : public LetGo, public ::testing::WithParamInterface<FaultCase> {};

// Another object keeps the host's connection in use throughout, so the close
// given up leaves a reply still to come on a link that stays: the device is
// released here at the bound, that late reply changes nothing, and the same
// object and a new one both open the device again once the service answers.
// A destructor on the silent service returns within a second.
TEST_P(LetGoOfSilentService, ADisconnectReleasesAtTheReplyBoundAndADestroyReturnsAtOnce) {
  const FaultCase c = GetParam();
  const int n = kBase + 1 + static_cast<int>(c.kind) * 2 + static_cast<int>(c.fault);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  constexpr int32_t kBoundMs = 1500;
  ::tilo2::core::SetReplyBounds(kBoundMs, 0);

  std::shared_ptr<ser::SimpleSerial> keeper;
  ASSERT_NO_FATAL_FAILURE(ConnectKeeper(n, &keeper));
  AnyDevice device(c.kind, n);
  ASSERT_EQ(ResultOf(device.ConnectAsync(10000)), 0);

  ASSERT_NO_FATAL_FAILURE(Silence(*e, c.fault));
  auto start = Clock::now();
  EXPECT_EQ(ResultOf(device.DisconnectAsync()), 0);
  const int64_t took = MsSince(start);
  EXPECT_GE(took, kBoundMs - 100);
  EXPECT_LT(took, kBoundMs + test_support::MarginMs(1500))
      << "the close's reply is waited for the reply bound at most";
  EXPECT_EQ(device.Disconnects(), 1);
  // Disconnected: another disconnect is refused, as for any closed object.
  EXPECT_EQ(ResultOf(device.DisconnectAsync()), ErrorStatus::ErrIllegalState);

  Wake(*e, c.fault);
  // The late close reply comes first and belongs to nobody; the open after it
  // is answered on the same link.
  EXPECT_EQ(ResultOf(device.ConnectAsync(10000)), 0) << "connects again once the service answers";
  EXPECT_EQ(ResultOf(device.DisconnectAsync()), 0);
  EXPECT_EQ(device.Disconnects(), 2) << "one Disconnect per disconnect";
  AnyDevice fresh(c.kind, n);
  EXPECT_EQ(ResultOf(fresh.ConnectAsync(10000)), 0) << "a new object opens the device";

  // Destroyed while connected to the silent service: the caller goes on at
  // once, the teardown on the library's threads.
  ASSERT_NO_FATAL_FAILURE(Silence(*e, c.fault));
  EXPECT_LT(fresh.Release(), 1000ms + test_support::Margin(500ms))
      << "a destructor waits one second at most";
  Wake(*e, c.fault);
  AnyDevice after(c.kind, n);
  EXPECT_TRUE(Eventually([&] { return ResultOf(after.ConnectAsync(10000)) == 0; }, kDeadline))
      << "the device is free once the teardown let go";
  EXPECT_EQ(ResultOf(keeper->DisconnectAsync()), 0);
}

std::vector<FaultCase> AllFaultCases() {
  std::vector<FaultCase> cases;
  for (Kind kind : kAllKinds) {
    cases.push_back({kind, Fault::Frozen});
    cases.push_back({kind, Fault::NotReading});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllClasses, LetGoOfSilentService, ::testing::ValuesIn(AllFaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                           return std::string(NameOf(param.param.kind)) +
                                  (param.param.fault == Fault::Frozen ? "Frozen" : "NotReading");
                         });

// One connected object of each kind on host n, into till.
void ConnectTill(const std::vector<Kind>& kinds, int n,
                 std::vector<std::unique_ptr<AnyDevice>>* till) {
  for (Kind kind : kinds) {
    till->push_back(std::make_unique<AnyDevice>(kind, n));
    ASSERT_EQ(ResultOf(till->back()->ConnectAsync(10000)), 0) << NameOf(kind);
  }
}

// A till that quits on a frozen service: it starts the disconnects of all its
// objects together, then releases them. With the real 30 s reply bound it is
// done within that bound and five seconds; nothing stays in use, so new
// objects open every device once the service answers again.
TEST_F(LetGo, ATillQuittingOnAFrozenServiceIsDoneWithinTheReplyBound) {
  const int n = kBase + 40;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  std::vector<std::unique_ptr<AnyDevice>> till;
  ASSERT_NO_FATAL_FAILURE(
      ConnectTill(std::vector<Kind>(std::begin(kAllKinds), std::end(kAllKinds)), n, &till));

  ASSERT_TRUE(e->freeze());
  const auto start = Clock::now();
  std::vector<IAsyncAction> quitting;
  for (auto& device : till) quitting.push_back(device->DisconnectAsync());
  for (size_t i = 0; i < till.size(); ++i) {
    EXPECT_EQ(ResultOf(quitting[i]), 0) << NameOf(kAllKinds[i]);
  }
  for (size_t i = 0; i < till.size(); ++i) {
    EXPECT_EQ(till[i]->Disconnects(), 1) << NameOf(kAllKinds[i]);
    EXPECT_LT(till[i]->Release(), test_support::Margin(1000ms)) << NameOf(kAllKinds[i]);
  }
  const int64_t took = MsSince(start);
  std::printf("till of %zu objects quit on a frozen service in %lld ms\n", till.size(),
              static_cast<long long>(took));
  EXPECT_LT(took, 30000 + test_support::MarginMs(5000)) << "the reply bound and five seconds";

  e->thaw();
  for (Kind kind : kAllKinds) {
    AnyDevice fresh(kind, n);
    EXPECT_EQ(ResultOf(fresh.ConnectAsync(10000)), 0) << NameOf(kind);
  }
}

// ---- Disconnect and destroy while the link cannot serve ------------------------------

// What stands between a close and the service: the service stopped reading
// and a job fills the socket (its send holds the link for its 15 s), or the
// link was lost and is being re-established (the service's answer to the
// reconnect is late).
enum class LinkState { SocketFull, Reconnecting };

struct LinkCase {
  Kind kind;
  LinkState state;
};

class LetGoWhileTheLinkCannotServe : public LetGo, public ::testing::WithParamInterface<LinkCase> {
 protected:
  // The host link is connected and serving; the other object of the test
  // (filler or keeper) keeps it in use.
  void Stall(service_emulator::ServiceEmulator& e, int n, LinkState state) {
    if (state == LinkState::SocketFull) {
      e.setReading(false);
      // Jobs of 64 KiB until one send waits on the full socket.
      const std::string text(64 * 1024, 'x');
      for (int i = 0; i < 4000; ++i) {
        filler_->AddText(String(text));
        stuck_ = filler_->SendDataAsync(10000);
        if (!Eventually([&] { return stuck_.Status() != AsyncStatus::Started; }, 2s)) break;
        ASSERT_EQ(ResultOf(stuck_), 0) << "job " << i;
      }
      ASSERT_EQ(stuck_.Status(), AsyncStatus::Started) << "the socket never filled";
      ASSERT_TRUE(SendLockHeld(n)) << "the stuck job holds the link";
    } else {
      // The service greets the new link at once but answers its reconnect late.
      service_emulator::ReplyOverride late;
      late.delay = std::chrono::milliseconds(kReconnectDelayMs);
      e.overrideNextReply("reconnect", late);
      ASSERT_TRUE(e.resetClient(0));
      ASSERT_TRUE(Eventually([&] {
        auto c = HostConnection(n);
        return c != nullptr && ::tilo2::core::TdevGetCondition(c.get()) ==
                                   ::tilo2::core::TDEV_CONDITION_RECONNECTING;
      }));
    }
  }

  // Connects the device, stalls the link and disconnects the device, which
  // lets it go once: what the disconnect took, in ms, in took.
  void DisconnectStalled(service_emulator::ServiceEmulator& e, AnyDevice& device, int n,
                         LinkState state, int64_t* took) {
    ASSERT_EQ(ResultOf(device.ConnectAsync(10000)), 0);
    ASSERT_NO_FATAL_FAILURE(Stall(e, n, state));
    const auto start = Clock::now();
    EXPECT_EQ(ResultOf(device.DisconnectAsync()), 0);
    *took = MsSince(start);
    EXPECT_EQ(device.Disconnects(), 1);
  }

  // The link serves again.
  void Resume(service_emulator::ServiceEmulator& e, int n, LinkState state) {
    if (state == LinkState::SocketFull) {
      e.setReading(true);
      EXPECT_EQ(ResultOf(stuck_), 0) << "the stuck job goes out once the service reads";
    } else {
      EXPECT_TRUE(Eventually([&] {
        auto c = HostConnection(n);
        return c != nullptr &&
               ::tilo2::core::TdevGetCondition(c.get()) == ::tilo2::core::TDEV_CONDITION_CONNECTED;
      }));
    }
  }

  // The emulator on address n with the reply bound shortened and, when
  // asked, the filler connected; null when either fails.
  std::unique_ptr<service_emulator::ServiceEmulator> StartWithFiller(int n, bool filler) {
    auto e = StartService(n);
    if (e == nullptr) return e;
    ::tilo2::core::SetReplyBounds(kBoundMs, 0);
    if (!filler) return e;
    filler_ = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
    if (ResultOf(filler_->ConnectAsync(ServiceTarget(n, kFillerId), 10000)) != 0) return nullptr;
    return e;
  }

  static constexpr int32_t kBoundMs = 1500;
  static constexpr int32_t kReconnectDelayMs = 3000;
  std::shared_ptr<prn::Printer> filler_;
  IAsyncAction stuck_;
};

// The close cannot reach the service: a disconnect lets the device go here
// (within the reply bound, and at once while the link is being
// re-established), raises Disconnect once and leaves the object able to
// connect again; the close is owed to the service, which gets it once the
// link serves again (before the next open of the device), so the same
// object and a new one open the device then. A destructor in that state
// returns within a second and leaves the device free likewise.
TEST_P(LetGoWhileTheLinkCannotServe, ADisconnectAndADestroyLetTheDeviceGo) {
  const LinkCase c = GetParam();
  const int n = kLinkBase + 1 + static_cast<int>(c.kind) * 2 + static_cast<int>(c.state);
  // The filler printer keeps the host's connection in use in both states.
  auto e = StartWithFiller(n, true);
  ASSERT_NE(e, nullptr);
  AnyDevice device(c.kind, n);
  int64_t took = 0;
  ASSERT_NO_FATAL_FAILURE(DisconnectStalled(*e, device, n, c.state, &took));
  if (c.state == LinkState::SocketFull) {
    EXPECT_LT(took, kBoundMs + test_support::MarginMs(1500))
        << "the send lock is waited for the reply bound at most";
  } else {
    EXPECT_LT(took, test_support::MarginBefore(1000ms, std::chrono::milliseconds(kBoundMs)).count())
        << "nothing can be sent: let go at once";
  }
  EXPECT_EQ(ResultOf(device.DisconnectAsync()), ErrorStatus::ErrIllegalState);

  ASSERT_NO_FATAL_FAILURE(Resume(*e, n, c.state));
  EXPECT_EQ(ResultOf(device.ConnectAsync(10000)), 0) << "connects again once the service answers";
  EXPECT_EQ(ResultOf(device.DisconnectAsync()), 0);
  EXPECT_EQ(device.Disconnects(), 2) << "one Disconnect per disconnect";
  AnyDevice fresh(c.kind, n);
  EXPECT_EQ(ResultOf(fresh.ConnectAsync(10000)), 0) << "a new object opens the device";

  ASSERT_NO_FATAL_FAILURE(Stall(*e, n, c.state));
  const auto released = fresh.Release();
  EXPECT_LT(released, 1000ms + test_support::Margin(500ms))
      << "a destructor waits one second at most";
  std::printf(
      "%s, %s: the disconnect let go after %lld ms, the destructor returned after %lld ms\n",
      NameOf(c.kind), c.state == LinkState::SocketFull ? "socket full" : "reconnecting",
      static_cast<long long>(took), static_cast<long long>(released.count()));
  ASSERT_NO_FATAL_FAILURE(Resume(*e, n, c.state));
  AnyDevice after(c.kind, n);
  EXPECT_TRUE(Eventually([&] { return ResultOf(after.ConnectAsync(10000)) == 0; }, kDeadline))
      << "the device is free once the teardown let go";
  EXPECT_EQ(ResultOf(after.DisconnectAsync()), 0);
  EXPECT_EQ(ResultOf(filler_->DisconnectAsync()), 0);
  EXPECT_TRUE(e->waitForConnected(0, kDeadline));
}

std::vector<LinkCase> AllLinkCases() {
  std::vector<LinkCase> cases;
  for (Kind kind : kAllKinds) {
    cases.push_back({kind, LinkState::SocketFull});
    cases.push_back({kind, LinkState::Reconnecting});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllClasses, LetGoWhileTheLinkCannotServe,
                         ::testing::ValuesIn(AllLinkCases()),
                         [](const ::testing::TestParamInfo<LinkCase>& param) {
                           return std::string(NameOf(param.param.kind)) +
                                  (param.param.state == LinkState::SocketFull ? "SocketFull"
                                                                              : "Reconnecting");
                         });

// ---- The last object on a host lets go while the link cannot serve ------------------

// What the service holds for anybody: devices and box memberships, of live
// sessions and of sessions it keeps for a reconnect.
bool HoldsNothing(const service_emulator::ServiceEmulator& e) {
  return e.heldDevices().empty() && e.heldMembers().empty();
}

// A printer whose own job is stuck on the full socket: its disconnect ends the
// job at the job's timeout and lets the printer go, though the link fails
// under the close; the service gets the close once it reads again, and the
// printer can be connected anew.
class StuckJob : public LetGoWhileTheLinkCannotServe {};

TEST_F(StuckJob, APrinterWhoseJobIsStuckOnAFullSocketLetsGo) {
  const int n = kLinkBase + 120;
  auto e = StartWithFiller(n, true);
  ASSERT_NE(e, nullptr);
  ASSERT_NO_FATAL_FAILURE(Stall(*e, n, LinkState::SocketFull));
  const auto start = Clock::now();
  EXPECT_EQ(ResultOf(filler_->DisconnectAsync()), 0);
  const int64_t took = MsSince(start);
  EXPECT_LT(took, 10000 + kBoundMs + test_support::MarginMs(3000))
      << "the job's timeout and the reply bound at most";
  // The job's send and the close fail together when the link gives up: the
  // job's result comes from its own thread, at about the same moment.
  EXPECT_TRUE(Eventually([&] { return stuck_.Status() != AsyncStatus::Started; }, kDeadline));
  EXPECT_EQ(stuck_.Status(), AsyncStatus::Error) << "the stuck job ended at its timeout";
  std::printf("the stuck printer's disconnect returned after %lld ms\n",
              static_cast<long long>(took));

  e->setReading(true);
  EXPECT_TRUE(Eventually([&] { return HoldsNothing(*e); }, kDeadline))
      << "the close reached the service";
  auto fresh = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
  EXPECT_EQ(ResultOf(fresh->ConnectAsync(ServiceTarget(n, kFillerId), 10000)), 0);
  EXPECT_EQ(ResultOf(fresh->DisconnectAsync()), 0);
}

// Every object on the host lets go while the close cannot reach the service
// (the link being re-established, or the socket full), the device's last.
// The service keeps a dropped client's devices for its reconnect (two
// minutes here), so a library that dropped the link would leave the device
// in use long after: the let-go must finish the session (reconnect, closes,
// "disconnect") once the service answers again. Then the service holds
// nothing, and a new object connects well within 40 s.
TEST_P(LetGoWhileTheLinkCannotServe, TheLastObjectsLetGoReachesTheService) {
  const LinkCase c = GetParam();
  const int n = kLinkBase + 65 + static_cast<int>(c.kind) * 2 + static_cast<int>(c.state);
  // Only a full socket needs the filler; it lets go too, after the device.
  auto e = StartWithFiller(n, c.state == LinkState::SocketFull);
  ASSERT_NE(e, nullptr);
  AnyDevice device(c.kind, n);
  int64_t took = 0;
  ASSERT_NO_FATAL_FAILURE(DisconnectStalled(*e, device, n, c.state, &took));
  EXPECT_LT(took, kBoundMs + test_support::MarginMs(1500))
      << "the caller is not held past the reply bound";
  if (filler_ != nullptr) {
    // The filler goes last, destroyed with its job still stuck.
    const auto released = Clock::now();
    filler_ = nullptr;
    EXPECT_LT(MsSince(released), 1000 + test_support::MarginMs(500))
        << "a destructor waits one second at most";
  }

  // The service answers again: it reads, or it answers the reconnect.
  Clock::time_point answered;
  if (c.state == LinkState::SocketFull) {
    e->setReading(true);
    answered = Clock::now();
  } else {
    ASSERT_TRUE(e->waitFor(
        [](const std::vector<service_emulator::Message>& log) {
          for (const auto& m : log)
            if (m.fromService && m.kind == "reconnect") return true;
          return false;
        },
        kDeadline));
    answered = Clock::now();
  }
  EXPECT_TRUE(Eventually([&] { return HoldsNothing(*e); }, 45s))
      << "devices and members still held: " << e->heldDevices().size() << ", "
      << e->heldMembers().size();
  const int64_t freed = MsSince(answered);
  AnyDevice fresh(c.kind, n);
  EXPECT_TRUE(Eventually([&] { return ResultOf(fresh.ConnectAsync(10000)) == 0; }, 45s));
  const int64_t connected = MsSince(answered);
  EXPECT_LT(connected, 40000) << "a new object connects within 40 s of the service answering";
  std::printf(
      "%s, %s, last object: let go in %lld ms; service free %lld ms and a new object connected "
      "%lld ms after it answered again\n",
      NameOf(c.kind), c.state == LinkState::SocketFull ? "socket full" : "reconnecting",
      static_cast<long long>(took), static_cast<long long>(freed),
      static_cast<long long>(connected));
  EXPECT_EQ(ResultOf(fresh.DisconnectAsync()), 0);
  if (c.state == LinkState::SocketFull) {
    EXPECT_TRUE(Eventually([&] { return stuck_.Status() != AsyncStatus::Started; }, kDeadline));
  }
}

// ---- A silent host lets go at once ----------------------------------------------------

// A till disconnects its six devices one after another on a frozen service.
// The first close waits the reply bound; the host is silent from then on, so
// every later one lets go at once, its close owed. With the real 30 s bound
// the till is done within 35 s. Once the service answers again every close
// reaches it: with a keeper on the host, when the host speaks again; without,
// the last one's let-go sends them with the "disconnect".
enum class Keeper { None, KeepsTheHost };

class SilentHost : public LetGo, public ::testing::WithParamInterface<Keeper> {};

TEST_P(SilentHost, SixDisconnectsOneAfterAnotherAreDoneWithinTheReplyBound) {
  const Keeper keeps = GetParam();
  const int n = kBase + 41 + static_cast<int>(keeps);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  // The real bound once, a short one with the keeper.
  const int32_t boundMs = keeps == Keeper::None ? 30000 : 1500;
  if (keeps == Keeper::KeepsTheHost) ::tilo2::core::SetReplyBounds(boundMs, 0);
  std::shared_ptr<ser::SimpleSerial> keeper;
  if (keeps == Keeper::KeepsTheHost) {
    ASSERT_NO_FATAL_FAILURE(ConnectKeeper(n, &keeper));
  }
  const std::vector<Kind> kinds = {Kind::Printer,  Kind::Hybrid,  Kind::Display,
                                   Kind::Keyboard, Kind::Scanner, Kind::Serial};
  std::vector<std::unique_ptr<AnyDevice>> till;
  ASSERT_NO_FATAL_FAILURE(ConnectTill(kinds, n, &till));

  ASSERT_TRUE(e->freeze());
  const auto start = Clock::now();
  for (size_t i = 0; i < till.size(); ++i) {
    const auto one = Clock::now();
    EXPECT_EQ(ResultOf(till[i]->DisconnectAsync()), 0) << NameOf(kinds[i]);
    if (i > 0) {
      EXPECT_LT(MsSince(one),
                test_support::MarginBefore(1000ms, std::chrono::milliseconds(boundMs)).count())
          << NameOf(kinds[i]) << " lets go at once, not at the reply bound";
    }
  }
  const int64_t took = MsSince(start);
  std::printf("six disconnects one after another on a frozen service (bound %d ms%s): %lld ms\n",
              boundMs, keeps == Keeper::None ? "" : ", host kept", static_cast<long long>(took));
  EXPECT_LT(took, boundMs + test_support::MarginMs(5000)) << "the reply bound and five seconds";

  e->thaw();
  const auto answered = Clock::now();
  const std::vector<std::string> kept =
      keeps == Keeper::None ? std::vector<std::string>{} : std::vector<std::string>{kKeeperId};
  EXPECT_TRUE(Eventually([&] { return e->heldDevices() == kept; }, 45s))
      << "held: " << e->heldDevices().size();
  for (Kind kind : kinds) {
    AnyDevice fresh(kind, n);
    EXPECT_TRUE(Eventually([&] { return ResultOf(fresh.ConnectAsync(10000)) == 0; }, 45s))
        << NameOf(kind);
    EXPECT_EQ(ResultOf(fresh.DisconnectAsync()), 0);
  }
  std::printf("every device free and connected again %lld ms after the service answered\n",
              static_cast<long long>(MsSince(answered)));
  EXPECT_LT(MsSince(answered), 40000 + 6 * 1000);
  if (keeper != nullptr) {
    EXPECT_EQ(ResultOf(keeper->DisconnectAsync()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAKeeper, SilentHost,
                         ::testing::Values(Keeper::None, Keeper::KeepsTheHost),
                         [](const ::testing::TestParamInfo<Keeper>& param) {
                           return std::string(param.param == Keeper::None ? "RealBound"
                                                                          : "HostKept");
                         });

// ---- A reply belongs to its request ----------------------------------------------------

// A close given up (its reply later than the bound) and the device opened
// again by another object B of the same id: the late reply is nobody's,
// whether it comes after B's close was answered or while B's close still
// waits, and whatever its code. B's close takes its own reply at once; B
// connects and disconnects again, and the service holds the device no more.
enum class LateArrives { AfterBsReply, WhileBWaits };
struct LateCloseCase {
  LateArrives when;
  const char* lateCode;
};

class ALateCloseReply : public LetGo, public ::testing::WithParamInterface<LateCloseCase> {};

TEST_P(ALateCloseReply, BelongsToNobody) {
  const LateCloseCase c = GetParam();
  const int n =
      kLinkBase + 100 + static_cast<int>(c.when) * 2 + (std::string(c.lateCode) == "OK" ? 0 : 1);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  constexpr int32_t kBoundMs = 1500;
  ::tilo2::core::SetReplyBounds(kBoundMs, 0);
  std::shared_ptr<ser::SimpleSerial> keeper;
  ASSERT_NO_FATAL_FAILURE(ConnectKeeper(n, &keeper));
  const char* id = IdOf(Kind::Keyboard);

  AnyDevice a(Kind::Keyboard, n);
  ASSERT_EQ(ResultOf(a.ConnectAsync(10000)), 0);
  // A's close is done at once but answered late, numbered as the service
  // numbered it then (before B's open).
  constexpr auto kLate = std::chrono::milliseconds(kBoundMs + 2500);
  service_emulator::ReplyOverride late;
  late.delay = kLate;
  late.raw = std::string("<close_device><device_id>") + id + "</device_id><data><code>" +
             c.lateCode + "</code></data><data_id>1</data_id></close_device>";
  e->overrideNextReply("close_device", late);
  const auto sentA = Clock::now();
  EXPECT_EQ(ResultOf(a.DisconnectAsync()), 0) << "given up at the bound";
  // B's own close may wait longer than A's late reply takes.
  ::tilo2::core::SetReplyBounds(10000, 0);

  AnyDevice b(Kind::Keyboard, n);
  // Not silent any more once something arrives: the keeper's open is answered.
  ASSERT_EQ(ResultOf(b.ConnectAsync(10000)), 0);
  std::chrono::milliseconds bDelay{0};
  if (c.when == LateArrives::WhileBWaits) {
    // B's own reply comes well after A's late one.
    bDelay = std::chrono::duration_cast<std::chrono::milliseconds>(kLate - (Clock::now() - sentA)) +
             1000ms;
    service_emulator::ReplyOverride own;
    own.delay = bDelay;
    e->overrideNextReply("close_device", own);
  }
  const auto startB = Clock::now();
  EXPECT_EQ(ResultOf(b.DisconnectAsync()), 0) << "B's close takes its own reply";
  const int64_t tookB = MsSince(startB);
  EXPECT_LT(tookB, bDelay.count() + 800) << "B's close does not wait for another reply";
  EXPECT_GE(tookB, bDelay.count() - 100);
  EXPECT_EQ(b.Disconnects(), 1);
  std::printf("late %s reply %s: B's close took %lld ms (its own reply after %lld ms)\n",
              c.lateCode, c.when == LateArrives::AfterBsReply ? "after B's reply" : "while B waits",
              static_cast<long long>(tookB), static_cast<long long>(bDelay.count()));

  // The late reply has come and gone; B connects and disconnects again.
  ASSERT_TRUE(e->waitFor(
      [](const std::vector<service_emulator::Message>& log) {
        int closes = 0;
        for (const auto& m : log) closes += m.fromService && m.kind == "close_device" ? 1 : 0;
        return closes >= 2;
      },
      kDeadline));
  EXPECT_EQ(ResultOf(b.ConnectAsync(10000)), 0);
  EXPECT_EQ(ResultOf(b.DisconnectAsync()), 0);
  EXPECT_EQ(e->heldDevices(), std::vector<std::string>{kKeeperId});
  EXPECT_EQ(ResultOf(keeper->DisconnectAsync()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EitherOrder, ALateCloseReply,
    ::testing::Values(LateCloseCase{LateArrives::AfterBsReply, "OK"},
                      LateCloseCase{LateArrives::AfterBsReply, "DEVICE_NOT_OPEN"},
                      LateCloseCase{LateArrives::WhileBWaits, "OK"},
                      LateCloseCase{LateArrives::WhileBWaits, "DEVICE_NOT_OPEN"}),
    [](const ::testing::TestParamInfo<LateCloseCase>& param) {
      return std::string(param.param.when == LateArrives::AfterBsReply ? "AfterBsReply"
                                                                       : "WhileBWaits") +
             (std::string(param.param.lateCode) == "OK" ? "Ok" : "DeviceNotOpen");
    });

// A service that answers one join twice: the repeat is nobody's, and the
// member the app holds stays joined (its messages keep coming, its close is
// answered OK). Only the reply to a join given up is a late join.
TEST_F(LetGo, AJoinAnsweredTwiceLeavesTheMemberJoined) {
  const int n = kLinkBase + 110;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  service_emulator::ReplyOverride twice;
  twice.duplicate = true;
  e->overrideNextReply("open_commbox", twice);
  auto member = box::CommBox::Create();
  auto got = std::make_shared<std::atomic<int>>(0);
  member->Received([got](const auto&, const auto&) { got->fetch_add(1); });
  ASSERT_EQ(ResultOf(member->ConnectAsync(ServiceTarget(n, IdOf(Kind::Box)), 10000, kMember)), 0);
  // Comes after the repeated answer on the same link.
  ASSERT_TRUE(DeliverToBox(*e, IdOf(Kind::Box), "other", kMember, "hello"));
  EXPECT_TRUE(Eventually([&] { return got->load() == 1; }, kDeadline));
  EXPECT_TRUE(e->received("close_commbox").empty()) << "no close for a repeated answer";
  EXPECT_EQ(e->heldMembers(),
            std::vector<std::string>{std::string(IdOf(Kind::Box)) + "/" + kMember});
  EXPECT_EQ(ResultOf(member->DisconnectAsync()), 0);
  EXPECT_TRUE(HoldsNothing(*e));
}

// A join given up (its reply later than the connect's limit) that the
// service did after all is left again: the member is gone at the service.
TEST_F(LetGo, AJoinGivenUpIsLeftAgainWhenItsReplyComes) {
  const int n = kLinkBase + 111;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  std::shared_ptr<ser::SimpleSerial> keeper;
  ASSERT_NO_FATAL_FAILURE(ConnectKeeper(n, &keeper));
  service_emulator::ReplyOverride late;
  late.delay = 2500ms;
  e->overrideNextReply("open_commbox", late);
  auto member = box::CommBox::Create();
  EXPECT_EQ(ResultOf(member->ConnectAsync(ServiceTarget(n, IdOf(Kind::Box)), 1000, kMember)),
            ErrorStatus::ErrTimeout);
  EXPECT_TRUE(e->waitForReceived("close_commbox", 1, kDeadline)) << "the late join is left";
  EXPECT_TRUE(Eventually([&] { return e->heldMembers().empty(); }, kDeadline));
  EXPECT_EQ(ResultOf(member->ConnectAsync(ServiceTarget(n, IdOf(Kind::Box)), 10000, kMember)), 0);
  EXPECT_EQ(ResultOf(member->DisconnectAsync()), 0);
  EXPECT_EQ(ResultOf(keeper->DisconnectAsync()), 0);
}

// ---- A ConnectionChanged handler that waits for another device's connect --------------

// How the watched keyboard's connection changes: its link drops and is
// re-established, or the service goes away and the connection ends.
enum class Raised { Reconnecting, Disconnect };

class HandlerWaitsForAConnect : public LetGo, public ::testing::WithParamInterface<Raised> {};

// The handler runs on a thread of the library with no lock of the device
// layer held: it connects a scanner behind another service and waits for it
// with a limit, and the connect completes well within that limit.
TEST_P(HandlerWaitsForAConnect, ItCompletesWithinTheHandlersLimit) {
  const Raised raised = GetParam();
  const int n = kLinkBase + 40 + static_cast<int>(raised) * 2;
  auto watchedService = StartService(n);
  ASSERT_NE(watchedService, nullptr);
  auto otherService = StartService(n + 1);
  ASSERT_NE(otherService, nullptr);

  // Shared with the handler, so it outlives every call of it.
  struct Seen {
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{-1};
    std::atomic<int64_t> took{-1};
    std::shared_ptr<bcs::BarcodeScanner> scanner;  // written before done
  };
  auto seen = std::make_shared<Seen>();
  const ConnectionEvent wanted =
      raised == Raised::Reconnecting ? ConnectionEvent::Reconnecting : ConnectionEvent::Disconnect;
  const String target = ServiceTarget(n + 1, IdOf(Kind::Scanner));
  auto watched = kbd::Keyboard::Create();
  watched->ConnectionChanged([seen, wanted, target](
                                 const std::shared_ptr<Object>&,
                                 const std::shared_ptr<const ConnectionChangedEventArgs>& a) {
    if (a->EventType() != wanted || seen->started.exchange(true)) return;
    auto scanner = bcs::BarcodeScanner::Create();
    const auto start = Clock::now();
    IAsyncAction connect = scanner->ConnectAsync(target, 10000);
    const bool ended = Eventually([&] { return connect.Status() != AsyncStatus::Started; }, 20s);
    seen->took = MsSince(start);
    seen->result = ended ? ResultOf(connect) : -1;
    seen->scanner = std::move(scanner);
    seen->done = true;
  });
  ASSERT_EQ(ResultOf(watched->ConnectAsync(ServiceTarget(n, IdOf(Kind::Keyboard)), 10000)), 0);

  if (raised == Raised::Reconnecting) {
    ASSERT_TRUE(watchedService->resetClient(0));
  } else {
    // Gone for good: the reconnect is given up soon.
    ::tilo2::core::SetReconnectLimit(2000);
    watchedService->kill();
  }
  ASSERT_TRUE(Eventually([&] { return seen->done.load(); }, kDeadline));
  EXPECT_EQ(seen->result.load(), 0);
  EXPECT_LT(seen->took.load(), 10000) << "within the connect's own limit";
  std::printf("a connect waited for in ConnectionChanged(%s) took %lld ms\n",
              raised == Raised::Reconnecting ? "Reconnecting" : "Disconnect",
              static_cast<long long>(seen->took.load()));
  ASSERT_NE(seen->scanner, nullptr);
  EXPECT_EQ(ResultOf(seen->scanner->DisconnectAsync()), 0);
  seen->scanner = nullptr;
  watched = nullptr;
}

INSTANTIATE_TEST_SUITE_P(BothEvents, HandlerWaitsForAConnect,
                         ::testing::Values(Raised::Reconnecting, Raised::Disconnect),
                         [](const ::testing::TestParamInfo<Raised>& param) {
                           return std::string(param.param == Raised::Reconnecting ? "Reconnecting"
                                                                                  : "Disconnect");
                         });

// ---- Connect limits --------------------------------------------------------------------

class ConnectLimit : public LetGo, public ::testing::WithParamInterface<Kind> {};

// The host's connection is up (another object uses it) when the service
// freezes, so the connect's open is what waits: it ends by the limit and half
// a second with ErrTimeout, whatever the reply bound.
TEST_P(ConnectLimit, AConnectOnAFrozenServiceEndsByItsLimit) {
  const Kind kind = GetParam();
  const int n = kBase + 50 + static_cast<int>(kind);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  std::shared_ptr<ser::SimpleSerial> keeper;
  ASSERT_NO_FATAL_FAILURE(ConnectKeeper(n, &keeper));

  ASSERT_TRUE(e->freeze());
  constexpr int32_t kLimitMs = 2000;
  AnyDevice device(kind, n);
  const auto start = Clock::now();
  EXPECT_EQ(ResultOf(device.ConnectAsync(kLimitMs)), ErrorStatus::ErrTimeout);
  const int64_t took = MsSince(start);
  EXPECT_GE(took, kLimitMs - 100);
  EXPECT_LT(took, kLimitMs + test_support::MarginMs(500)) << "the limit and half a second";

  e->thaw();
  EXPECT_TRUE(Eventually([&] { return ResultOf(device.ConnectAsync(10000)) == 0; }, kDeadline))
      << "the given-up open leaves the device free";
  EXPECT_EQ(ResultOf(device.DisconnectAsync()), 0);
  EXPECT_EQ(ResultOf(keeper->DisconnectAsync()), 0);
}

INSTANTIATE_TEST_SUITE_P(AllClasses, ConnectLimit, ::testing::ValuesIn(kAllKinds),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return std::string(NameOf(param.param));
                         });

}  // namespace
}  // namespace peripherals_let_go_test
}  // namespace let_go_test
