// A send through a device service that cannot go out says why in its
// message, the same way for every class that sends: a link being
// re-established names the link, not a device that could not be reached.
// End to end against the service emulator, whose listener refuses the
// reconnects while the sends are tried.
//
// Addresses (io_test::address): 33281-33284 (127.0.130.1-4).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_kinds.h"

namespace send_reasons_test {
namespace {

using namespace ::Orvik::Tilo::Tilo2;
using namespace ::device_kinds;
using namespace std::chrono_literals;
using test_support::OutcomeOf;
using test_support::RecordConnectionEvents;
using test_support::ResultOf;

constexpr int kBase = 130 * 256;  // 127.0.130.0

// One class's send and the words its refusal names it by.
struct SendCase {
  Kind kind;
  const char* subject;
};

// A receipt job of a printer of class P.
template <class P>
std::function<IAsyncAction()> ReceiptOf(const std::shared_ptr<Object>& object) {
  auto* p = dynamic_cast<P*>(object.get());
  return [p] {
    p->ClearCommandBuffer();
    p->AddText(String("receipt\n"));
    return p->SendDataAsync(-2);
  };
}

// What the object of `kind` sends, as an operation.
std::function<IAsyncAction()> SendOf(Kind kind, const std::shared_ptr<Object>& object) {
  switch (kind) {
    case Kind::Printer:
      return ReceiptOf<prn::Printer>(object);
    case Kind::Hybrid:
      return ReceiptOf<prn::HybridPrinter>(object);
    case Kind::Display: {
      auto* d = dynamic_cast<dsp::LineDisplay*>(object.get());
      return [d] {
        d->ClearCommandBuffer();
        d->AddText(String("total 4.50"));
        return d->SendDataAsync();
      };
    }
    case Kind::Serial: {
      auto* s = dynamic_cast<ser::SimpleSerial*>(object.get());
      return [s] {
        const uint8_t command[] = {0x1B, 0x40};
        return s->SendCommandAsync(command);
      };
    }
    default:
      return nullptr;
  }
}

std::shared_ptr<Object> Make(Kind kind) {
  switch (kind) {
    case Kind::Printer:
      return prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
    case Kind::Hybrid:
      return prn::HybridPrinter::Create(prn::ModelLang::Ank);
    case Kind::Display:
      return dsp::LineDisplay::Create(dsp::Series::CD_A2);
    case Kind::Serial:
      return ser::SimpleSerial::Create();
    default:
      return nullptr;
  }
}

IDevice& AsDevice(const std::shared_ptr<Object>& object) {
  return *dynamic_cast<IDevice*>(object.get());
}

IAsyncAction ConnectOf(Kind kind, const std::shared_ptr<Object>& object, const String& target) {
  switch (kind) {
    case Kind::Printer:
      return dynamic_cast<prn::Printer*>(object.get())->ConnectAsync(target, 10000);
    case Kind::Hybrid:
      return dynamic_cast<prn::HybridPrinter*>(object.get())->ConnectAsync(target, 10000);
    case Kind::Display:
      return dynamic_cast<dsp::LineDisplay*>(object.get())->ConnectAsync(target, 10000);
    default:
      return dynamic_cast<ser::SimpleSerial*>(object.get())->ConnectAsync(target, 10000);
  }
}

IAsyncAction DisconnectOf(Kind kind, const std::shared_ptr<Object>& object) {
  switch (kind) {
    case Kind::Printer:
      return dynamic_cast<prn::Printer*>(object.get())->DisconnectAsync();
    case Kind::Hybrid:
      return dynamic_cast<prn::HybridPrinter*>(object.get())->DisconnectAsync();
    case Kind::Display:
      return dynamic_cast<dsp::LineDisplay*>(object.get())->DisconnectAsync();
    default:
      return dynamic_cast<ser::SimpleSerial*>(object.get())->DisconnectAsync();
  }
}

// The emulators set the HTTP ports of their host; none stays for the next test.
class SendReasons : public ::testing::Test {
 protected:
  void TearDown() override { ::tilo2::core::SetHttpPorts(nullptr, 0, 0); }
};

// Connected, the link reset by the service, and the reconnects refused: the
// send fails at once with ErrConnect and names the link; once the service
// takes connections again the session comes back and the same send goes out.
TEST_F(SendReasons, ASendWhileTheLinkIsBeingReEstablishedNamesTheLink) {
  const SendCase cases[] = {
      {Kind::Printer, "the job"},
      {Kind::Hybrid, "the job"},
      {Kind::Display, "the display job"},
      {Kind::Serial, "the command"},
  };
  int slot = 0;
  for (const SendCase& c : cases) {
    SCOPED_TRACE(NameOf(c.kind));
    const int n = kBase + 1 + slot++;
    auto e = StartServiceWithEveryKind(n);
    ASSERT_NE(e, nullptr);
    std::shared_ptr<Object> object = Make(c.kind);
    ASSERT_NE(object, nullptr);
    auto events = RecordConnectionEvents(AsDevice(object));
    ASSERT_EQ(ResultOf(ConnectOf(c.kind, object, ServiceTarget(n, IdOf(c.kind)))), 0);
    const auto send = SendOf(c.kind, object);

    ASSERT_TRUE(e->setRefusing(service_emulator::Transport::Plain, true));
    ASSERT_TRUE(e->resetClient(e->newestClient()));
    ASSERT_TRUE(events->WaitFor(1, 30s)) << "no Reconnecting";
    EXPECT_EQ(events->All()[0], ConnectionEvent::Reconnecting);

    const auto refused = OutcomeOf(send());
    EXPECT_EQ(refused.code, ErrorStatus::ErrConnect) << refused.text;
    const std::string reason = std::string(c.subject) +
                               " was not sent: the link to the device service is down or being "
                               "re-established";
    EXPECT_NE(refused.text.find(reason), std::string::npos) << refused.text;

    ASSERT_TRUE(e->setRefusing(service_emulator::Transport::Plain, false));
    ASSERT_TRUE(events->WaitFor(2, 60s)) << "no Reconnect";
    EXPECT_EQ(events->All()[1], ConnectionEvent::Reconnect);
    EXPECT_EQ(ResultOf(send()), 0);
    EXPECT_EQ(ResultOf(DisconnectOf(c.kind, object)), 0);
    object.reset();
    e->stop();
  }
}

}  // namespace
}  // namespace send_reasons_test
