// "BT:" targets through the public classes, over the simulated Bluetooth
// backend: the pairing check before the connect asks the hardware access
// layer, then the class reaches the printer emulator's Bluetooth front, does
// one job and lets the link go.
//
// One row per class; each row says how to make, connect, use and release its
// object, and where its job's bytes show (the printer's own stream, or the
// display's part of it between ESC = 2 and ESC = 1).
//
// Addresses: none. Every link is a socketpair inside the simulated backend.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../io/io_test_support.h"
#include "../runtime/api_log_fixture.h"
#include "../support/async_result.h"
#include "device_fronts.h"
#include "hal_sim.h"
#include "orvik/tilo2/callback_code.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/line_display.h"
#include "orvik/tilo2/printer/hybrid_printer.h"
#include "orvik/tilo2/printer/printer.h"

namespace bluetooth_connect_test {

namespace {

namespace t2 = ::Orvik::Tilo::Tilo2;
namespace pr = ::Orvik::Tilo::Tilo2::Printer;
namespace ld = ::Orvik::Tilo::Tilo2::LineDisplay;
namespace hal = ::tilo2::core::hal;

using io_test::Contains;
using io_test::Eventually;

constexpr const char* kPairedAddress = "00:1A:7D:DA:71:13";
constexpr int32_t kConnectTimeout = 10000;

using test_support::ResultOf;
// The Received codes of one object, shared with its handler.
using Results = test_support::Recorder<t2::CallbackCode>;

// Where a job's bytes stand in what the device took in.
enum class Shown { Printer, Display };

// The bytes between each ESC = 2 (to the display) and the next ESC = 1 (back
// to the printer), or everything else.
std::vector<uint8_t> Part(const std::vector<uint8_t>& bytes, Shown part) {
  std::vector<uint8_t> out;
  bool display = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i + 2 < bytes.size() && bytes[i] == 0x1B && bytes[i + 1] == '=' &&
        (bytes[i + 2] == 1 || bytes[i + 2] == 2)) {
      display = bytes[i + 2] == 2;
      i += 2;
      continue;
    }
    if (display == (part == Shown::Display)) out.push_back(bytes[i]);
  }
  return out;
}

// One public class as the table drives it.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual int32_t Connect(const std::string& target) = 0;
  // Queues `text` and sends it; the result arrives on results().
  virtual int32_t Send(const std::string& text) = 0;
  virtual int32_t Disconnect() = 0;
  // Drops the app's reference; true once the object is gone (its teardown may
  // finish on a pool worker).
  virtual bool Release() = 0;
  Results& results() { return *results_; }

 protected:
  std::shared_ptr<Results> results_ = std::make_shared<Results>();
};

template <class T>
bool ReleaseAndWait(std::shared_ptr<T>& object) {
  std::weak_ptr<T> weak = object;
  object.reset();
  return Eventually([&] { return weak.expired(); });
}

class PrinterSubject final : public Subject {
 public:
  PrinterSubject() {
    printer_->Received([results = results_](const std::shared_ptr<pr::Printer>&,
                                            const std::shared_ptr<const pr::ReceivedEventArgs>& a) {
      results->Add(a->Code());
    });
  }
  int32_t Connect(const std::string& target) override {
    return ResultOf(printer_->ConnectAsync(t2::String(target), kConnectTimeout));
  }
  int32_t Send(const std::string& text) override {
    printer_->ClearCommandBuffer();
    printer_->AddText(t2::String(text + "\n"));
    return ResultOf(printer_->SendDataAsync(30000));
  }
  int32_t Disconnect() override { return ResultOf(printer_->DisconnectAsync()); }
  bool Release() override { return ReleaseAndWait(printer_); }

 private:
  std::shared_ptr<pr::Printer> printer_ =
      pr::Printer::Create(pr::Series::RP_S3, pr::ModelLang::Ank);
};

// A receipt job: the printer starts every connection on receipt paper.
class HybridSubject final : public Subject {
 public:
  HybridSubject() {
    printer_->Received(
        [results = results_](const std::shared_ptr<pr::HybridPrinter>&,
                             const std::shared_ptr<const pr::HybdReceivedEventArgs>& a) {
          results->Add(a->Code());
        });
  }
  int32_t Connect(const std::string& target) override {
    return ResultOf(printer_->ConnectAsync(t2::String(target), kConnectTimeout));
  }
  int32_t Send(const std::string& text) override {
    printer_->ClearCommandBuffer();
    printer_->AddText(t2::String(text + "\n"));
    return ResultOf(printer_->SendDataAsync(30000));
  }
  int32_t Disconnect() override { return ResultOf(printer_->DisconnectAsync()); }
  bool Release() override { return ReleaseAndWait(printer_); }

 private:
  std::shared_ptr<pr::HybridPrinter> printer_ = pr::HybridPrinter::Create(pr::ModelLang::Ank);
};

class DisplaySubject final : public Subject {
 public:
  DisplaySubject() {
    display_->Received([results = results_](const std::shared_ptr<ld::LineDisplay>&,
                                            const std::shared_ptr<const ld::ReceivedEventArgs>& a) {
      results->Add(a->Code());
    });
  }
  int32_t Connect(const std::string& target) override {
    return ResultOf(display_->ConnectAsync(t2::String(target), kConnectTimeout));
  }
  int32_t Send(const std::string& text) override {
    display_->ClearCommandBuffer();
    display_->AddInitialize();
    display_->AddText(t2::String(text), 1, 1);
    return ResultOf(display_->SendDataAsync());
  }
  int32_t Disconnect() override { return ResultOf(display_->DisconnectAsync()); }
  bool Release() override { return ReleaseAndWait(display_); }

 private:
  std::shared_ptr<ld::LineDisplay> display_ = ld::LineDisplay::Create(ld::Series::CD_A2);
};

struct ClassRow {
  const char* name;
  std::function<std::unique_ptr<Subject>()> make;
  Shown shown;
  const char* target;                 // the paired address as this row's app writes it
  const char* connectLine;            // the method name of the connect step's log lines
  printer_emulator::Profile profile;  // the printer behind the Bluetooth front
};

// A further class reached over Bluetooth is one more row here.
const ClassRow kClasses[] = {
    {"Printer", [] { return std::make_unique<PrinterSubject>(); }, Shown::Printer,
     "BT:00:1a:7d:da:71:13", "Orvik::Tilo::Tilo2::Printer::Printer::ConnectAsync::Connect",
     printer_emulator::Profile::Receipt},
    {"LineDisplay", [] { return std::make_unique<DisplaySubject>(); }, Shown::Display,
     "BT:00:1A:7D:DA:71:13", "Orvik::Tilo::Tilo2::LineDisplay::LineDisplay::ConnectAsync::Connect",
     printer_emulator::Profile::Receipt},
    {"HybridPrinter", [] { return std::make_unique<HybridSubject>(); }, Shown::Printer,
     "BT:00:1A:7D:DA:71:13", "Orvik::Tilo::Tilo2::Printer::HybridPrinter::ConnectAsync::Connect",
     printer_emulator::Profile::Hybrid},
};

// The simulated backend and the log file, for one test.
class BluetoothConnect : public ApiLogTest {
 protected:
  void SetUp() override {
    ApiLogTest::SetUp();
    use_file();
    sim = hal::SimBackend::Install();
  }
  void TearDown() override {
    hal::SimBackend::Uninstall();
    ApiLogTest::TearDown();
  }

  // The "APIIO" lines written since the last call that name `method`.
  std::vector<std::string> FreshLines(const std::string& method) {
    const std::vector<std::string> all = ApiBodies();
    std::vector<std::string> out;
    for (size_t i = seen_; i < all.size(); ++i) {
      if (all[i].find("," + method + ",") != std::string::npos) out.push_back(all[i]);
    }
    return out;
  }
  void MarkSeen() { seen_ = ApiBodies().size(); }

  std::shared_ptr<hal::SimBackend> sim;

 private:
  size_t seen_ = 0;
};

constexpr const char* kCheckMethod = "Orvik::Tilo::Tilo2::CommonUtils::ConnectBtDeviceAsync";

std::string InfoLine(const char* message, const std::string& target) {
  return std::string("APIIO,-i,0000000000000000,,,") + kCheckMethod + "," + message + ",(" +
         target + ")";
}

// Paired: connect, one job whose bytes reach the right part of the device,
// disconnect, and no link is left. The object then connects again.
TEST_F(BluetoothConnect, APairedTargetConnectsDoesItsJobAndLetsGo) {
  printer_emulator::BluetoothFront front(sim, kPairedAddress, "RP-S100");
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    front.state().setProfile(row.profile);
    auto subject = row.make();
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      const std::string text = std::string(row.name) + " over bluetooth " + std::to_string(round);
      MarkSeen();
      ASSERT_EQ(subject->Connect(row.target), 0);
      EXPECT_EQ(FreshLines(kCheckMethod),
                std::vector<std::string>{InfoLine("Bluetooth is paired.", row.target)});
      EXPECT_EQ(front.connections(), 1);
      ASSERT_EQ(subject->Send(text), 0);
      ASSERT_TRUE(subject->results().WaitFor(static_cast<size_t>(round)));
      EXPECT_EQ(subject->results().All().back(), t2::CallbackCode::Success);
      EXPECT_TRUE(
          Eventually([&] { return Contains(Part(front.receivedBytes(), row.shown), text); }));
      const Shown other = row.shown == Shown::Printer ? Shown::Display : Shown::Printer;
      EXPECT_FALSE(Contains(Part(front.receivedBytes(), other), text));
      EXPECT_EQ(subject->Disconnect(), 0);
      EXPECT_TRUE(Eventually([&] { return sim->OpenConnections() == 0; }));
    }
    EXPECT_TRUE(subject->Release());
  }
}

// Not paired, or the system cannot answer: the pairing check refuses with
// ErrConnect, so the connect step never runs (no line of it) and no link is
// tried; the same object connects once the device is there.
TEST_F(BluetoothConnect, WithoutAPairingNoLinkIsTriedAndTheObjectStaysUsable) {
  struct World {
    const char* name;
    std::function<void(hal::SimBackend&)> fault;
    const char* target;
    const char* line;  // the check's information line, or null
  };
  const World worlds[] = {
      {"another address", [](hal::SimBackend&) {}, "BT:00:1A:7D:00:00:99",
       "Bluetooth isn't paired."},
      {"query fails", [](hal::SimBackend& s) { s.SetFindAllError(hal::kHrFail); },
       "BT:00:1A:7D:DA:71:13", nullptr},
      {"no serial-port service", [](hal::SimBackend& s) { s.SetNoService(true); },
       "BT:00:1A:7D:DA:71:13", "Bluetooth is paired."},
  };
  printer_emulator::BluetoothFront front(sim, kPairedAddress, "RP-S100");
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    front.state().setProfile(row.profile);
    auto subject = row.make();
    for (const World& world : worlds) {
      SCOPED_TRACE(world.name);
      const int attempts = sim->ConnectAttempts("");
      world.fault(*sim);
      MarkSeen();
      EXPECT_EQ(subject->Connect(world.target), t2::ErrorStatus::ErrConnect);
      EXPECT_EQ(sim->ConnectAttempts(""), attempts);
      EXPECT_EQ(FreshLines(row.connectLine), std::vector<std::string>{})
          << "refused before the connect step";
      std::vector<std::string> line;
      if (world.line != nullptr) line.push_back(InfoLine(world.line, world.target));
      EXPECT_EQ(FreshLines(kCheckMethod), line);
      sim->SetFindAllError(std::nullopt);
      sim->SetNoService(false);
    }
    ASSERT_EQ(subject->Connect(row.target), 0);
    EXPECT_EQ(subject->Disconnect(), 0);
    EXPECT_TRUE(subject->Release());
  }
  EXPECT_TRUE(Eventually([&] { return sim->OpenConnections() == 0; }));
}

}  // namespace

}  // namespace bluetooth_connect_test
