// What a link to a device service carries when it is reopened under requests,
// and devices connected together, end to end through the public classes
// against the service emulator: every class lets go of its device when its
// disconnect meets a full socket, and calls no handler of the app once the app
// let go of it there; connects made at once on one host all connect, sends
// that wait behind a stuck one go out only once the new link's session is back
// (and say truly how they ended), and a killed service is reconnected to
// within the reconnect limit.
//
// Addresses (io_test::address): 24833-24960 (127.0.97.1-127.0.97.128).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/time_margin.h"
#include "device_kinds.h"
#include "foundation/lock_guard.h"
#include "host_link.h"
#include "service/host_connection.h"

namespace reopened_link_test {
namespace peripherals_reopened_link_test {
namespace {

using namespace ::Orvik::Tilo::Tilo2;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace ::device_kinds;
using io_test::Eventually;
using test_support::Outcome;
using test_support::OutcomeOf;
using test_support::ResultOf;

constexpr int kBase = 97 * 256;  // 127.0.97.0
constexpr auto kDeadline = 60s;

// A printer whose jobs fill the socket of a service that stopped reading.
constexpr const char* kFillerId = "fill";

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::unique_ptr<service_emulator::ServiceEmulator> StartService(int n) {
  auto e = StartServiceWithEveryKind(n);
  if (!e) return e;
  e->setDevice(kFillerId, service_emulator::Device{"type_printer", 0, 0, ""});
  return e;
}

// The bounds the tests shorten go back to their defaults after each.
class ReopenedLink : public ::testing::Test {
 protected:
  void TearDown() override {
    ::tilo2::core::SetReplyBounds(0, 0);
    ::tilo2::core::SetReconnectLimit(0);
    ::tilo2::core::SetSendLockWait(0);
    ::tilo2::core::SetHttpPorts(nullptr, 0, 0);
  }
};

// One object of any kind with a send of its own: a large job, command or
// message where the class has one.
class Sender {
 public:
  Sender(Kind kind, int n) : kind_(kind), n_(n) {
    ForKind(kind, [&](auto traits) { Adopt<decltype(traits)>(); });
  }
  IAsyncAction ConnectAsync(int32_t timeout) { return ConnectTo(IdOf(kind_), timeout); }
  IAsyncAction ConnectTo(const std::string& id, int32_t timeout) {
    return connect_(ServiceTarget(n_, id), timeout);
  }
  IAsyncAction DisconnectAsync() { return disconnect_(); }
  IDevice& Device() { return *device_; }
  // Adds a handler to each event of the object that tells `heard` the
  // event's name.
  void ListenToAll(const std::function<void(const char*)>& heard) { listenToAll_(heard); }
  // Drops the object; what the sends under way return still waits for them.
  void Release() {
    connect_ = nullptr;
    disconnect_ = nullptr;
    listenToAll_ = nullptr;
    small_ = nullptr;
    big_ = nullptr;
    device_ = nullptr;
    object_.reset();
  }
  // The job results (Received) a printer or display heard.
  size_t Results() const { return results_->Size(); }
  // A job of a few bytes (printers and displays only).
  IAsyncAction SmallJob() { return small_(); }
  // Whether the class has a send that large.
  bool HasBigSend() const { return big_ != nullptr; }
  // Starts a send of `size` bytes; what it returns waits for its result.
  std::function<int32_t()> BigSend(size_t size) { return big_(size); }

 private:
  template <class Traits>
  void Adopt() {
    std::shared_ptr<typename Traits::Device> object = Traits::Create();
    auto* raw = object.get();
    device_ = raw;
    connect_ = [raw](const String& target, int32_t timeout) {
      return Traits::Connect(*raw, target, timeout);
    };
    disconnect_ = [raw] { return raw->DisconnectAsync(); };
    if constexpr (!Traits::kServiceOnly) Traits::Listen(*raw, results_, Throw::Nothing);
    using D = typename Traits::Device;
    listenToAll_ = [raw](const std::function<void(const char*)>& heard) {
      auto on = [heard](const char* name) {
        return [heard, name](const auto&, const auto&) { heard(name); };
      };
      raw->ConnectionChanged(on("ConnectionChanged"));
      if constexpr (std::is_same_v<D, kbd::Keyboard>) {
        raw->KeyPressed(on("KeyPressed"));
        raw->StringRead(on("StringRead"));
      } else if constexpr (std::is_same_v<D, bcs::BarcodeScanner>) {
        raw->Scanned(on("Scanned"));
      } else {
        raw->Received(on("Received"));
      }
      if constexpr (std::is_same_v<D, prn::Printer> || std::is_same_v<D, prn::HybridPrinter>) {
        raw->StatusChanged(on("StatusChanged"));
      }
    };
    if constexpr (std::is_same_v<D, prn::Printer> || std::is_same_v<D, prn::HybridPrinter>) {
      small_ = [raw] {
        raw->ClearCommandBuffer();
        raw->AddText(String("out"));
        return raw->SendDataAsync(60000);
      };
      big_ = [raw](size_t size) -> std::function<int32_t()> {
        raw->ClearCommandBuffer();
        raw->AddText(String(std::string(size, 'x')));
        auto op = raw->SendDataAsync(-2);
        return [op] { return ResultOf(op); };
      };
    } else if constexpr (std::is_same_v<D, dsp::LineDisplay>) {
      small_ = [raw] {
        raw->ClearCommandBuffer();
        raw->AddText(String("out"));
        return raw->SendDataAsync();
      };
      big_ = [raw](size_t size) -> std::function<int32_t()> {
        raw->ClearCommandBuffer();
        raw->AddText(String(std::string(size, 'x')));
        auto op = raw->SendDataAsync();
        return [op] { return ResultOf(op); };
      };
    } else if constexpr (std::is_same_v<D, ser::SimpleSerial>) {
      big_ = [raw](size_t size) -> std::function<int32_t()> {
        const std::vector<uint8_t> bytes(size / 2, 0x41);
        auto op = raw->SendCommandAsync(bytes);
        return [op] { return ResultOf(op); };
      };
    } else if constexpr (std::is_same_v<D, box::CommBox>) {
      big_ = [raw](size_t size) -> std::function<int32_t()> {
        auto op = raw->SendMessageAsync(String(std::string(size, 'x')), String("m2"));
        return [op] { return ResultOf(op); };
      };
    }
    object_ = std::move(object);
  }

  Kind kind_;
  int n_;
  std::shared_ptr<Object> object_;
  IDevice* device_ = nullptr;
  std::function<IAsyncAction(const String&, int32_t)> connect_;
  std::function<IAsyncAction()> disconnect_;
  std::function<void(const std::function<void(const char*)>&)> listenToAll_;
  std::function<std::function<int32_t()>(size_t)> big_;
  std::function<IAsyncAction()> small_;
  std::shared_ptr<test_support::Recorder<std::string>> results_ =
      std::make_shared<test_support::Recorder<std::string>>();
};

// Six sends of 2 MB backed up behind each other on a socket the service
// stopped reading: `device`'s own, or a filler printer's for a class with no
// such send. The wait for the full socket is the test's own, with the suite's
// generous deadline: building and writing the sends is slow in a sanitized
// build on a loaded machine. There one send takes seconds to build, and the
// first stuck one can give up (the link re-established) before the next is
// made: the send lock is then held only for moments the test may never see.
// What the emulator saw stays: a second link means the sends stuck on the
// first.
struct StuckSends {
  std::unique_ptr<Sender> filler;
  std::vector<std::function<int32_t()>> sends;
};

void FillTheSocket(service_emulator::ServiceEmulator& e, Sender& device, int n, StuckSends& stuck) {
  Sender* sender = &device;
  if (!device.HasBigSend()) {
    stuck.filler = std::make_unique<Sender>(Kind::Printer, n);
    ASSERT_EQ(ResultOf(stuck.filler->ConnectTo(kFillerId, 10000)), 0);
    sender = stuck.filler.get();
  }
  e.setReading(false);
  for (int i = 0; i < 6; ++i) stuck.sends.push_back(sender->BigSend(2 * 1024 * 1024));
  ASSERT_TRUE(Eventually([&] { return SendLockHeld(n) || e.accepted() >= 2; }, kDeadline))
      << "the socket never filled";
}

// ---- Every class lets go on a full socket ----------------------------------------------

class FullSocket : public ReopenedLink, public ::testing::WithParamInterface<Kind> {};

// The service stops reading and six sends of 2 MB back up behind each other
// (a filler printer's, for the classes with no such send): the disconnect
// lets the device go (ok) whatever the link does meanwhile (the stuck send
// gives up and the link is re-established), and once the service reads again
// a new object connects well within 40 s: the close reached the service.
TEST_P(FullSocket, TheDisconnectLetsGoAndANewObjectConnectsWithin40s) {
  const Kind kind = GetParam();
  const int n = kBase + 1 + static_cast<int>(kind);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  ::tilo2::core::SetReplyBounds(1500, 0);

  Sender device(kind, n);
  auto linkEnded = std::make_shared<DisconnectCount>();
  device.Device().ConnectionChanged(
      [linkEnded](const std::shared_ptr<Object>&,
                  const std::shared_ptr<const ConnectionChangedEventArgs>& args) {
        if (args->EventType() == ConnectionEvent::Disconnect) linkEnded->count.fetch_add(1);
      });
  ASSERT_EQ(ResultOf(device.ConnectAsync(10000)), 0);
  StuckSends stuck;
  ASSERT_NO_FATAL_FAILURE(FillTheSocket(*e, device, n, stuck));

  const auto start = Clock::now();
  const Outcome disconnected = OutcomeOf(device.DisconnectAsync());
  const int64_t took = MsSince(start);
  // On a loaded machine the sends can take longer to build than the stuck
  // link's reconnect limit: the link then ends first, the app hears its
  // Disconnect, and the object is no longer connected. Any other failure is
  // the disconnect's own.
  if (disconnected.code != 0) {
    EXPECT_EQ(disconnected.code, ErrorStatus::ErrIllegalState) << disconnected.text;
    EXPECT_TRUE(Eventually([&] { return linkEnded->count.load() > 0; }, kDeadline))
        << NameOf(kind)
        << ": the disconnect failed, and the link had not ended: " << disconnected.text;
  }
  e->setReading(true);
  const auto answered = Clock::now();
  std::printf("%s, full socket: the disconnect %s after %lld ms\n", NameOf(kind),
              disconnected.code == 0 ? "let go" : "found the link ended",
              static_cast<long long>(took));
  Sender fresh(kind, n);
  EXPECT_TRUE(Eventually([&] { return ResultOf(fresh.ConnectAsync(10000)) == 0; }, 45s));
  const int64_t connected = MsSince(answered);
  EXPECT_LT(connected, 40000) << "a new object connects within 40 s of the service reading again";
  std::printf("%s, full socket: a new object connected %lld ms after the service read again\n",
              NameOf(kind), static_cast<long long>(connected));
  for (auto& result : stuck.sends) (void)result();
  EXPECT_EQ(ResultOf(fresh.DisconnectAsync()), 0);
}

std::string KindName(const ::testing::TestParamInfo<Kind>& param) {
  return std::string(NameOf(param.param));
}

// A suite of its own for each class: in a sanitized build on a loaded machine
// one test takes up to a couple of minutes, and each suite runs in a process
// of its own within the suite's limit.
#define FULL_SOCKET_SUITE(kind) \
  INSTANTIATE_TEST_SUITE_P(kind, FullSocket, ::testing::Values(Kind::kind), KindName)
FULL_SOCKET_SUITE(Printer);
FULL_SOCKET_SUITE(Hybrid);
FULL_SOCKET_SUITE(Display);
FULL_SOCKET_SUITE(Keyboard);
FULL_SOCKET_SUITE(Scanner);
FULL_SOCKET_SUITE(Serial);
FULL_SOCKET_SUITE(Box);
#undef FULL_SOCKET_SUITE

// ---- No handler once the app let go ---------------------------------------------------

// The calls the app's handlers of one object made, each with the time it
// began since the app let go (-1: before). Shared with the handlers, so
// a late call finds it whatever has ended.
class Heard {
 public:
  void Note(const char* event) {
    const int64_t releasedAt = releasedAt_.load();
    const int64_t at = releasedAt == kNotYet ? -1 : Now() - releasedAt;
    calls_.Add(std::string(event) + " after " + std::to_string(at) + " ms");
  }
  void Released() { releasedAt_.store(Now()); }
  std::vector<std::string> Calls() const { return calls_.All(); }

 private:
  static constexpr int64_t kNotYet = INT64_MIN;
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  }
  test_support::Recorder<std::string> calls_;
  std::atomic<int64_t> releasedAt_{kNotYet};
};

// What the service sends the device of `kind` when it has an input of its
// own: a key, a scan, a reply of the serial device, a message for the box
// member. False for the printers and the display.
bool SendInput(service_emulator::ServiceEmulator& e, Kind kind, int i) {
  switch (kind) {
    case Kind::Keyboard:
      return e.sendDeviceEvent(0, IdOf(kind), "onkeypress",
                               "<keycode>" + std::to_string(i) + "</keycode><ascii>x</ascii>") != 0;
    case Kind::Scanner:
      return e.sendDeviceEvent(0, IdOf(kind), "ondata",
                               "<input>" + std::to_string(i) + "</input>") != 0;
    case Kind::Serial:
      return e.sendDeviceEvent(0, IdOf(kind), "oncommandreply",
                               "<data>4" + std::to_string(i) + "</data>") != 0;
    case Kind::Box:
      return DeliverToBox(e, IdOf(kind), "m2", kMember, "message " + std::to_string(i));
    default:
      return false;
  }
}

// What the service does once the app let go: it reads again at once (the
// sends go out and their jobs end), or only once every send gave up (the link
// is re-established meanwhile).
enum class Then { ReadsAgain, StaysStuck };

class ReleasedOnAFullSocket : public ReopenedLink,
                              public ::testing::WithParamInterface<std::tuple<Kind, Then>> {};

// The app lets go of its object while six sends of 2 MB back up on a socket
// the service stopped reading (a filler printer's, for the classes with no
// such send), and the service sends the object's inputs after: however long
// the library still holds the object for the sends under way, once the app's
// last reference is gone no handler of the app is called, neither for the
// jobs' results nor for the link given up and re-established nor for an
// input, up to the service's taking the device's close.
TEST_P(ReleasedOnAFullSocket, NoHandlerOfTheAppIsCalledOnceItsLastReferenceIsGone) {
  const auto [kind, then] = GetParam();
  const int n = kBase + 100 + 10 * static_cast<int>(then) + static_cast<int>(kind);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  ::tilo2::core::SetReplyBounds(1500, 0);

  auto device = std::make_unique<Sender>(kind, n);
  ASSERT_EQ(ResultOf(device->ConnectAsync(10000)), 0);
  auto heard = std::make_shared<Heard>();
  device->ListenToAll([heard](const char* event) { heard->Note(event); });
  StuckSends stuck;
  ASSERT_NO_FATAL_FAILURE(FillTheSocket(*e, *device, n, stuck));
  // Nothing is due before the release, so no call can be under way at it and
  // be taken for a late one.
  ASSERT_TRUE(heard->Calls().empty()) << heard->Calls()[0];

  device->Release();
  heard->Released();
  const auto released = Clock::now();
  for (int i = 1; i <= 3; ++i) (void)SendInput(*e, kind, i);
  if (then == Then::ReadsAgain) e->setReading(true);
  for (auto& result : stuck.sends) (void)result();
  e->setReading(true);
  const char* close = ForKind(kind, [](auto traits) { return decltype(traits)::kCloseRequest; });
  EXPECT_TRUE(e->waitForReceived(close, 1, kDeadline)) << "the device's close reached the service";
  const std::vector<std::string> calls = heard->Calls();
  std::string list;
  for (const std::string& call : calls) list += "\n  " + call;
  std::printf(
      "%s, released on a full socket, the service %s: %zu handler calls in the %lld ms "
      "up to the close%s\n",
      NameOf(kind), then == Then::ReadsAgain ? "reading again" : "stuck", calls.size(),
      static_cast<long long>(MsSince(released)), list.c_str());
  EXPECT_TRUE(calls.empty()) << NameOf(kind)
                             << " called the app's handlers after it let go:" << list;
  if (stuck.filler) {
    EXPECT_EQ(ResultOf(stuck.filler->DisconnectAsync()), 0);
  }
}

std::string KindThenName(const ::testing::TestParamInfo<std::tuple<Kind, Then>>& param) {
  return std::string(NameOf(std::get<0>(param.param))) +
         (std::get<1>(param.param) == Then::ReadsAgain ? "_ReadsAgain" : "_StaysStuck");
}

// A suite of its own for each class and each way, as the full-socket
// disconnects above.
#define RELEASED_SUITE(kind, then)                                                     \
  INSTANTIATE_TEST_SUITE_P(kind##_##then, ReleasedOnAFullSocket,                       \
                           ::testing::Values(std::make_tuple(Kind::kind, Then::then)), \
                           KindThenName)
RELEASED_SUITE(Printer, ReadsAgain);
RELEASED_SUITE(Printer, StaysStuck);
RELEASED_SUITE(Hybrid, ReadsAgain);
RELEASED_SUITE(Hybrid, StaysStuck);
RELEASED_SUITE(Display, ReadsAgain);
RELEASED_SUITE(Display, StaysStuck);
RELEASED_SUITE(Keyboard, ReadsAgain);
RELEASED_SUITE(Keyboard, StaysStuck);
RELEASED_SUITE(Scanner, ReadsAgain);
RELEASED_SUITE(Scanner, StaysStuck);
RELEASED_SUITE(Serial, ReadsAgain);
RELEASED_SUITE(Serial, StaysStuck);
RELEASED_SUITE(Box, ReadsAgain);
RELEASED_SUITE(Box, StaysStuck);
#undef RELEASED_SUITE

// ---- Connects made together ------------------------------------------------------------

// A till starts the connects of its devices together, each a new object with
// its own device id on one device service: all ConnectAsync calls first, then
// every result. Connects that meet on the host share its link, and each then
// opens its own device: every one connects, whichever starts the link.
struct TogetherCase {
  const char* name;
  std::vector<Kind> kinds;
};

class ConnectsTogether : public ReopenedLink, public ::testing::WithParamInterface<TogetherCase> {};

TEST_P(ConnectsTogether, EveryObjectConnects) {
  const TogetherCase& c = GetParam();
  const int n = kBase + 20 + static_cast<int>(c.kinds.size());
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  std::vector<std::unique_ptr<AnyDevice>> till;
  for (Kind kind : c.kinds) till.push_back(std::make_unique<AnyDevice>(kind, n));
  std::vector<IAsyncAction> connects;
  for (auto& device : till) connects.push_back(device->ConnectAsync(10000));
  int connected = 0;
  for (size_t i = 0; i < till.size(); ++i) {
    const int32_t result = ResultOf(connects[i]);
    EXPECT_EQ(result, 0) << NameOf(c.kinds[i]);
    connected += result == 0 ? 1 : 0;
  }
  std::printf("%s connecting together: %d of %zu connected\n", c.name, connected, till.size());
  EXPECT_EQ(e->accepted(), 1) << "one link for the host";
  for (size_t i = 0; i < till.size(); ++i) {
    if (connects[i].Status() == AsyncStatus::Completed) {
      EXPECT_EQ(ResultOf(till[i]->DisconnectAsync()), 0) << NameOf(c.kinds[i]);
    }
  }
  EXPECT_TRUE(Eventually([&] { return e->heldDevices().empty() && e->heldMembers().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(
    OneHost, ConnectsTogether,
    ::testing::Values(TogetherCase{"FourClasses",
                                   {Kind::Printer, Kind::Display, Kind::Keyboard, Kind::Scanner}},
                      TogetherCase{"SevenClasses",
                                   std::vector<Kind>(std::begin(kAllKinds), std::end(kAllKinds))}),
    [](const ::testing::TestParamInfo<TogetherCase>& param) {
      return std::string(param.param.name);
    });

// ---- Sends behind a stuck send ---------------------------------------------------------

// When the service reads again after the stuck job gave up and the link was
// reopened: at once (the waiting sends still within their turn), or only
// after their turn of 15 s is over.
// Or the sends' turn is shortened to 3 s, so they give up while the stuck job
// still holds the link.
enum class Reads { AtOnce, AfterTheirTurn, TurnOverWhileStuck };

class SendsBehindAStuckSend : public ReopenedLink, public ::testing::WithParamInterface<Reads> {};

// A print job fills the link of a service that stopped reading; a keyboard
// prefix, a serial command, a display job and a box message wait behind it.
// The stuck job gives up (its write's 15 s), the link is reopened, and nothing
// goes out on the new link before its "reconnect" is answered. Each send's
// result is true: one that reports success reached the service on the new
// link after that answer; one that waited past its turn ends ErrProcessing
// with a text of its own, and nothing of it goes out later.
TEST_P(SendsBehindAStuckSend, NothingGoesOutBeforeTheReconnectIsAnsweredAndEachResultIsTrue) {
  const Reads reads = GetParam();
  const int n = kBase + 40 + static_cast<int>(reads);
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  auto filler = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
  ASSERT_EQ(ResultOf(filler->ConnectAsync(ServiceTarget(n, kFillerId), 10000)), 0);
  auto keyboard = kbd::Keyboard::Create();
  ASSERT_EQ(ResultOf(keyboard->ConnectAsync(ServiceTarget(n, IdOf(Kind::Keyboard)), 10000)), 0);
  auto serial = ser::SimpleSerial::Create();
  ASSERT_EQ(ResultOf(serial->ConnectAsync(ServiceTarget(n, IdOf(Kind::Serial)), 10000)), 0);
  auto display = dsp::LineDisplay::Create(dsp::Series::CD_A2);
  ASSERT_EQ(ResultOf(display->ConnectAsync(ServiceTarget(n, IdOf(Kind::Display)), 10000)), 0);
  auto shown = std::make_shared<test_support::Recorder<int>>();
  display->Received(
      [shown](const auto&, const auto& args) { shown->Add(static_cast<int>(args->Code())); });
  auto member = box::CommBox::Create();
  ASSERT_EQ(
      ResultOf(member->ConnectAsync(ServiceTarget(n, IdOf(Kind::Box)), 10000, String(kMember))), 0);

  // Jobs of 64 KiB until one send waits on the full socket.
  e->setReading(false);
  const std::string text(64 * 1024, 'x');
  IAsyncAction stuck;
  for (int i = 0; i < 4000; ++i) {
    filler->AddText(String(text));
    stuck = filler->SendDataAsync(60000);
    if (!Eventually([&] { return stuck.Status() != AsyncStatus::Started; }, 2s)) break;
    ASSERT_EQ(ResultOf(stuck), 0) << "job " << i;
  }
  ASSERT_EQ(stuck.Status(), AsyncStatus::Started) << "the socket never filled";
  ASSERT_TRUE(SendLockHeld(n));

  if (reads == Reads::TurnOverWhileStuck) ::tilo2::core::SetSendLockWait(3000);
  const auto queued = Clock::now();
  const int32_t prefix[] = {10};
  auto setPrefix = keyboard->SetPrefixAsync(prefix);
  const uint8_t command[] = {0x41, 0x42};
  auto sendCommand = serial->SendCommandAsync(command);
  display->AddText(String("behind"));
  auto showText = display->SendDataAsync();
  auto sendMessage = member->SendMessageAsync(String("behind"), String("m2"));

  auto allEnded = [&] {
    return setPrefix.Status() != AsyncStatus::Started &&
           sendCommand.Status() != AsyncStatus::Started &&
           showText.Status() != AsyncStatus::Started &&
           sendMessage.Status() != AsyncStatus::Started;
  };
  if (reads == Reads::TurnOverWhileStuck) {
    EXPECT_TRUE(Eventually(allEnded, test_support::MarginBefore(10s, 20s)))
        << "ended at their turn, before the stuck send gave up";
    EXPECT_EQ(e->accepted(), 1) << "ended while the stuck job still held the first link";
  }
  // The stuck job gives up and the client opens a new link.
  ASSERT_TRUE(Eventually([&] { return e->accepted() >= 2; }, kDeadline));
  if (reads == Reads::AfterTheirTurn) {
    ASSERT_TRUE(Eventually(allEnded, 30s)) << "each send ends within its turn";
  }
  e->setReading(true);
  const Outcome outcomes[] = {OutcomeOf(setPrefix), OutcomeOf(sendCommand), OutcomeOf(showText),
                              OutcomeOf(sendMessage)};
  const char* const names[] = {"SetPrefixAsync", "SendCommandAsync", "SendDataAsync (display)",
                               "SendMessageAsync"};
  const char* const kinds[] = {"setprefix", "sendcommand", "display", "send"};
  const int64_t ended = MsSince(queued);
  const char* const how[] = {"read at once", "read after their turn", "turn over while stuck"};
  (void)OutcomeOf(stuck);

  // The new link: the client's messages and the service's answer to its
  // reconnect, in order, once every send of the four that succeeded arrived.
  const int link = e->newestClient();
  ASSERT_GE(link, 2);
  std::vector<service_emulator::Message> onLink;
  auto arrived = [&](const std::vector<service_emulator::Message>& log) {
    for (size_t i = 0; i < std::size(kinds); ++i) {
      if (outcomes[i].code != 0) continue;
      bool found = false;
      for (const auto& m : log)
        found = found || (!m.fromService && m.client == link && m.kind == kinds[i]);
      if (!found) return false;
    }
    return true;
  };
  EXPECT_TRUE(e->waitFor(arrived, 10s)) << "every send that succeeded reached the service";
  if (reads != Reads::AtOnce) {
    // Any late one would have gone out by now.
    std::this_thread::sleep_for(500ms);
  }
  for (const auto& m : e->messages()) {
    if (m.client == link) onLink.push_back(m);
  }
  std::string seen;
  bool answered = false;
  bool first = true;
  for (const auto& m : onLink) {
    seen += (m.fromService ? "<" : ">") + m.kind + " ";
    if (m.fromService) {
      if (m.kind == "reconnect") answered = true;
      continue;
    }
    if (first) {
      EXPECT_EQ(m.kind, "reconnect") << "the client's first message on the new link";
      first = false;
    } else {
      EXPECT_TRUE(answered) << m.kind << " went out before the reconnect was answered";
    }
  }
  std::printf("%s: the new link carried: %s\n", how[static_cast<int>(reads)], seen.c_str());
  for (size_t i = 0; i < std::size(outcomes); ++i) {
    SCOPED_TRACE(names[i]);
    std::printf("  %s ended %lld ms after it was called: %s\n", names[i],
                static_cast<long long>(ended),
                outcomes[i].code == 0 ? "ok" : outcomes[i].text.c_str());
    bool sent = false;
    for (const auto& m : onLink) sent = sent || (!m.fromService && m.kind == kinds[i]);
    if (outcomes[i].code == 0) {
      EXPECT_TRUE(sent) << "reported ok but never reached the service on the new link";
    } else {
      EXPECT_FALSE(sent) << "failed (" << outcomes[i].text << ") yet went out";
      EXPECT_EQ(outcomes[i].text.find("not connected through"), std::string::npos);
    }
    switch (reads) {
      case Reads::AtOnce:
        EXPECT_EQ(outcomes[i].code, 0) << outcomes[i].text;
        break;
      case Reads::AfterTheirTurn:
        // Past its turn with the link still being re-established: either
        // the turn or the link is named, and the send was not made.
        EXPECT_TRUE(outcomes[i].code == ErrorStatus::ErrProcessing ||
                    outcomes[i].code == ErrorStatus::ErrConnect)
            << outcomes[i].text;
        EXPECT_NE(outcomes[i].text.find("was not sent"), std::string::npos) << outcomes[i].text;
        EXPECT_LT(ended, test_support::MarginBefore(16500ms, 20000ms).count())
            << "within its turn, before the stuck send gave up";
        break;
      case Reads::TurnOverWhileStuck:
        EXPECT_EQ(outcomes[i].code, ErrorStatus::ErrProcessing) << outcomes[i].text;
        EXPECT_NE(outcomes[i].text.find("another message still held"), std::string::npos)
            << outcomes[i].text;
        break;
    }
  }
  if (outcomes[2].code == 0) {
    EXPECT_TRUE(shown->WaitFor(1)) << "the display job's result";
    if (shown->Size() > 0) {
      EXPECT_EQ(shown->All()[0], static_cast<int>(CallbackCode::Success));
    }
  }
  EXPECT_EQ(ResultOf(filler->DisconnectAsync()), 0);
}

std::string ReadsName(const ::testing::TestParamInfo<Reads>& param) {
  static const char* const kNames[] = {"ReadAtOnce", "ReadAfterTheirTurn", "TurnOverWhileStuck"};
  return kNames[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(EitherWay, SendsBehindAStuckSend,
                         ::testing::Values(Reads::AtOnce, Reads::AfterTheirTurn,
                                           Reads::TurnOverWhileStuck),
                         ReadsName);

// ---- A killed service under load ----------------------------------------------------------

// Six classes connected, the printers with jobs out, when the service is
// killed and stays down: the client tries to re-establish the link for the
// whole reconnect limit (shortened to 6 s here), so no object hears
// Disconnect and no job out ends before it; at the limit every object hears
// Disconnect and the jobs end.
TEST_F(ReopenedLink, AKilledServiceIsTriedForTheWholeReconnectLimit) {
  const int n = kBase + 60;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  constexpr int64_t kLimitMs = 6000;
  ::tilo2::core::SetReconnectLimit(static_cast<int32_t>(kLimitMs));
  const std::vector<Kind> kinds = {Kind::Printer,  Kind::Hybrid,  Kind::Display,
                                   Kind::Keyboard, Kind::Scanner, Kind::Serial};
  std::vector<std::unique_ptr<Sender>> till;
  std::vector<std::shared_ptr<test_support::Recorder<ConnectionEvent>>> events;
  for (Kind kind : kinds) {
    till.push_back(std::make_unique<Sender>(kind, n));
    ASSERT_EQ(ResultOf(till.back()->ConnectAsync(10000)), 0) << NameOf(kind);
    events.push_back(test_support::RecordConnectionEvents(till.back()->Device()));
  }
  // The results of the jobs out come late: they are still out at the kill.
  for (const char* kind : {"print", "print", "display"}) {
    service_emulator::ReplyOverride late;
    late.delay = 30s;
    e->overrideNextReply(kind, late);
  }
  std::vector<IAsyncAction> jobs;
  for (size_t i = 0; i < 3; ++i) jobs.push_back(till[i]->SmallJob());
  ASSERT_TRUE(e->waitForReceived("print", 2, kDeadline));
  ASSERT_TRUE(e->waitForReceived("display", 1, kDeadline));

  e->kill();
  const auto killed = Clock::now();
  for (size_t i = 0; i < till.size(); ++i) {
    EXPECT_TRUE(events[i]->WaitFor(1, 10s)) << NameOf(kinds[i]) << " heard the link go";
  }
  // Well before the limit: still being re-established, every job still out.
  while (MsSince(killed) < kLimitMs - 1500) std::this_thread::sleep_for(50ms);
  int kept = 0;
  for (size_t i = 0; i < till.size(); ++i) {
    const auto seen = events[i]->All();
    std::string heard;
    for (ConnectionEvent event : seen) heard += std::to_string(static_cast<int>(event)) + " ";
    const bool waiting = seen == std::vector<ConnectionEvent>{ConnectionEvent::Reconnecting};
    EXPECT_TRUE(waiting) << NameOf(kinds[i]) << " heard " << heard;
    kept += waiting ? 1 : 0;
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(ResultOf(jobs[i]), 0) << NameOf(kinds[i]);
    EXPECT_EQ(till[i]->Results(), 0u) << NameOf(kinds[i]) << "'s job ended early";
  }
  // At the limit the connection is given up.
  for (size_t i = 0; i < till.size(); ++i) {
    EXPECT_TRUE(events[i]->WaitFor(2, test_support::Margin(20s))) << NameOf(kinds[i]);
  }
  const int64_t gaveUp = MsSince(killed);
  EXPECT_GE(gaveUp, kLimitMs - 500) << "the reconnect keeps its limit";
  std::printf(
      "killed service: %d of %zu objects still reconnecting %lld ms after the kill; given "
      "up after %lld ms (limit %lld ms)\n",
      kept, till.size(), static_cast<long long>(kLimitMs - 1500), static_cast<long long>(gaveUp),
      static_cast<long long>(kLimitMs));
  for (size_t i = 0; i < till.size(); ++i) {
    EXPECT_EQ(events[i]->All().back(), ConnectionEvent::Disconnect) << NameOf(kinds[i]);
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_TRUE(Eventually([&] { return till[i]->Results() == 1; }, test_support::Margin(20s)))
        << NameOf(kinds[i]);
  }
}

}  // namespace
}  // namespace peripherals_reopened_link_test
}  // namespace reopened_link_test
