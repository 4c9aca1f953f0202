#pragma once
// The seven device classes side by side, for the tests that hold every one to
// the same contract: one trait per class says how to make, connect and use its
// object, and where the class differs from the others by design. The
// device-service emulator offers one device of each kind.
//
// Addresses: none of its own; each test passes the address it took.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "../io/io_test_support.h"
#include "../service/service_emulator_support.h"
#include "../support/async_result.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/async.h"
#include "orvik/tilo2/barcode_scanner.h"
#include "orvik/tilo2/callback_code.h"
#include "orvik/tilo2/commbox.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/keyboard.h"
#include "orvik/tilo2/line_display.h"
#include "orvik/tilo2/printer/hybrid_printer.h"
#include "orvik/tilo2/printer/printer.h"
#include "orvik/tilo2/simple_serial.h"
#include "service/test_hooks.h"
#include "service_emulator.h"

namespace device_kinds {

using namespace ::Orvik::Tilo::Tilo2;
using test_support::Recorder;
using test_support::ResultOf;
namespace prn = ::Orvik::Tilo::Tilo2::Printer;
namespace dsp = ::Orvik::Tilo::Tilo2::LineDisplay;
namespace kbd = ::Orvik::Tilo::Tilo2::Keyboard;
namespace bcs = ::Orvik::Tilo::Tilo2::BarcodeScanner;
namespace ser = ::Orvik::Tilo::Tilo2::SimpleSerial;
namespace box = ::Orvik::Tilo::Tilo2::CommBox;

enum class Kind { Printer, Hybrid, Display, Keyboard, Scanner, Serial, Box };
inline constexpr Kind kAllKinds[] = {Kind::Printer, Kind::Hybrid, Kind::Display, Kind::Keyboard,
                                     Kind::Scanner, Kind::Serial, Kind::Box};

// The member id a message box is joined with.
inline constexpr const char* kMember = "till7";

inline String ServiceTarget(int n, const std::string& id) {
  return String("TCP:" + io_test::address(n) + "[" + id + "]");
}

// How a handler of a test ends: it returns, throws one of the three kinds of
// thing an app's handler may throw, or each of them in turn (the first on its
// first call, and so on). A throw ends the raise: the handlers added before
// the one that throws see the event.
enum class Throw { Nothing, RuntimeException, StdException, NotAnException, InTurn };

inline void End(Throw how, size_t call) {
  switch (how) {
    case Throw::InTurn:
      End(static_cast<Throw>(1 + (call - 1) % 3), call);
      return;
    case Throw::Nothing:
      return;
    case Throw::RuntimeException:
      throw RuntimeException(ErrorStatus::ErrFailure, "the app's handler failed");
    case Throw::StdException:
      throw std::runtime_error("the app's handler failed");
    case Throw::NotAnException:
      throw 7;
  }
}

// A message of another member of the box, as the service delivers it.
inline bool DeliverToBox(service_emulator::ServiceEmulator& e, const std::string& boxId,
                         const std::string& sender, const std::string& receiver,
                         const std::string& message) {
  const int dataId = e.takeDataId(0);
  return e.sendMessage(0, "<commbox_data><sequence>0</sequence><data_id>" + std::to_string(dataId) +
                              "</data_id><data><type>onreceive</type><box_id>" + boxId +
                              "</box_id><data><sender_id>" + sender + "</sender_id><receiver_id>" +
                              receiver + "</receiver_id><message>" + message +
                              "</message></data></data></commbox_data>");
}

// What every trait shares: how an object of the class is made, connected and
// asked whether it is connected.
template <class D>
struct KindBase {
  using Device = D;
  static std::shared_ptr<Device> Create() { return Device::Create(); }
  static IAsyncAction Connect(Device& d, const String& target, int32_t timeout) {
    return d.ConnectAsync(target, timeout);
  }
  static bool Connected(Device& d) {
    const auto status = d.GetStatusAsync().get();
    return status->Connection() == decltype(status->Connection())::True;
  }
};

// A class whose objects are made without arguments and opened through a
// device service only, by the device id in the target.
template <class D>
struct ServiceOnlyKind : KindBase<D> {
  // Reached through a device service only: every other target form is refused.
  static constexpr bool kServiceOnly = true;
  // The target's id names a device the service must offer (a box id names
  // any box, made on the first join).
  static constexpr bool kIdNamesADevice = true;
  static constexpr bool kDefaultConstructible = true;
  static constexpr const char* kOpenRequest = "open_device";
  static constexpr const char* kCloseRequest = "close_device";
};

// A class whose objects hang on a printer: made with arguments, reached
// directly or through a device service. Its event of use is a job's result
// (Args: its Received arguments); a test brings one about with a job, which
// needs no service.
template <class D, class Args>
struct PrinterBoundKind : KindBase<D> {
  static constexpr bool kServiceOnly = false;
  static constexpr bool kIdNamesADevice = true;
  static constexpr bool kDefaultConstructible = false;
  static constexpr const char* kOpenRequest = "open_device";
  static constexpr const char* kCloseRequest = "close_device";

  // An operation of the class while closed, and what it ends with.
  static int32_t UseWhileClosed(D& d) { return ResultOf(Send(d)); }
  static constexpr int32_t kClosedUseResult = ErrorStatus::ErrIllegalState;

  static void Listen(D& d, const std::shared_ptr<Recorder<std::string>>& seen, Throw how) {
    d.Received([seen, how](const std::shared_ptr<D>&, const std::shared_ptr<const Args>& args) {
      seen->Add("result " + std::to_string(static_cast<int>(args->Code())));
      End(how, seen->Size());
    });
  }
  static bool Provoke(service_emulator::ServiceEmulator*, D& d, int i) {
    d.ClearCommandBuffer();
    d.AddText(String("job " + std::to_string(i)));
    return ResultOf(Send(d)) == 0;
  }
  static std::string Seen(int) {
    return "result " + std::to_string(static_cast<int>(CallbackCode::Success));
  }

 private:
  static IAsyncAction Send(D& d) {
    if constexpr (std::is_same_v<D, dsp::LineDisplay>) {
      return d.SendDataAsync();  // a display job has no timeout of its own
    } else {
      return d.SendDataAsync(-2);
    }
  }
};

struct PrinterKind : PrinterBoundKind<prn::Printer, prn::ReceivedEventArgs> {
  static constexpr Kind kKind = Kind::Printer;
  static constexpr const char* kName = "Printer";
  static constexpr const char* kId = "p1";
  static constexpr const char* kServiceType = "type_printer";
  static constexpr const char* kClassName = "Orvik.Tilo.Tilo2.Printer.Printer";
  static std::shared_ptr<Device> Create() {
    return Device::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
  }
  static int32_t CreateByFactory(IActivationFactory* factory, std::shared_ptr<Device>* out) {
    auto* typed = dynamic_cast<prn::IPrinterFactory*>(factory);
    return typed == nullptr ? -1
                            : typed->CreateInstance(prn::Series::RP_S3, prn::ModelLang::Ank, out);
  }
};

struct HybridKind : PrinterBoundKind<prn::HybridPrinter, prn::HybdReceivedEventArgs> {
  static constexpr Kind kKind = Kind::Hybrid;
  static constexpr const char* kName = "HybridPrinter";
  static constexpr const char* kId = "h1";
  static constexpr const char* kServiceType = "type_hybrid_printer";
  static constexpr const char* kClassName = "Orvik.Tilo.Tilo2.Printer.HybridPrinter";
  static std::shared_ptr<Device> Create() { return Device::Create(prn::ModelLang::Ank); }
  static int32_t CreateByFactory(IActivationFactory* factory, std::shared_ptr<Device>* out) {
    auto* typed = dynamic_cast<prn::IHybridPrinterFactory*>(factory);
    return typed == nullptr ? -1 : typed->CreateInstance(prn::ModelLang::Ank, out);
  }
};

struct DisplayKind : PrinterBoundKind<dsp::LineDisplay, dsp::ReceivedEventArgs> {
  static constexpr Kind kKind = Kind::Display;
  static constexpr const char* kName = "LineDisplay";
  static constexpr const char* kId = "d1";
  static constexpr const char* kServiceType = "type_display";
  static constexpr const char* kClassName = "Orvik.Tilo.Tilo2.LineDisplay.LineDisplay";
  static std::shared_ptr<Device> Create() { return Device::Create(dsp::Series::CD_A2); }
  static int32_t CreateByFactory(IActivationFactory* factory, std::shared_ptr<Device>* out) {
    auto* typed = dynamic_cast<dsp::ILineDisplayFactory*>(factory);
    return typed == nullptr ? -1 : typed->CreateInstance(dsp::Series::CD_A2, out);
  }
};

// The input devices and the message box: each has an event of its own, which
// a test brings about through the service `e`.
struct KeyboardKind : ServiceOnlyKind<kbd::Keyboard> {
  static constexpr Kind kKind = Kind::Keyboard;
  static constexpr const char* kName = "Keyboard";
  static constexpr const char* kId = "k1";
  static constexpr const char* kServiceType = "type_keyboard";
  static constexpr const char* kClassName = "Orvik.Tilo.Tilo2.Keyboard.Keyboard";
  // The prefix lives on the connection: without one the set fails.
  static int32_t UseWhileClosed(Device& d) {
    const int32_t prefix[] = {10};
    return ResultOf(d.SetPrefixAsync(prefix));
  }
  static constexpr int32_t kClosedUseResult = ErrorStatus::ErrFailure;
  static void Listen(Device& d, const std::shared_ptr<Recorder<std::string>>& seen, Throw how) {
    d.KeyPressed([seen, how](const std::shared_ptr<Device>&,
                             const std::shared_ptr<const kbd::KeyPressedEventArgs>& args) {
      seen->Add(std::to_string(args->KeyCode()));
      End(how, seen->Size());
    });
  }
  static bool Provoke(service_emulator::ServiceEmulator* e, Device&, int i) {
    const std::string fields = "<keycode>" + std::to_string(i) + "</keycode><ascii>x</ascii>";
    return e->sendDeviceEvent(0, kId, "onkeypress", fields) != 0;
  }
  static std::string Seen(int i) { return std::to_string(i); }
};

struct ScannerKind : ServiceOnlyKind<bcs::BarcodeScanner> {
  static constexpr Kind kKind = Kind::Scanner;
  static constexpr const char* kName = "BarcodeScanner";
  static constexpr const char* kId = "s1";
  static constexpr const char* kServiceType = "type_scanner";
  static constexpr const char* kClassName = "Orvik.Tilo.Tilo2.BarcodeScanner.BarcodeScanner";
  // A scanner only listens: its status is all it offers, and it answers.
  static int32_t UseWhileClosed(Device& d) { return ResultOf(d.GetStatusAsync()); }
  static constexpr int32_t kClosedUseResult = 0;
  static void Listen(Device& d, const std::shared_ptr<Recorder<std::string>>& seen, Throw how) {
    d.Scanned([seen, how](const std::shared_ptr<Device>&,
                          const std::shared_ptr<const bcs::ScannedEventArgs>& args) {
      seen->Add(args->ScanData().utf8());
      End(how, seen->Size());
    });
  }
  static bool Provoke(service_emulator::ServiceEmulator* e, Device&, int i) {
    return e->sendDeviceEvent(0, kId, "ondata", "<input>" + std::to_string(i) + "</input>") != 0;
  }
  static std::string Seen(int i) { return std::to_string(i); }
};

struct SerialKind : ServiceOnlyKind<ser::SimpleSerial> {
  static constexpr Kind kKind = Kind::Serial;
  static constexpr const char* kName = "SimpleSerial";
  static constexpr const char* kId = "r1";
  static constexpr const char* kServiceType = "type_simple_serial";
  static constexpr const char* kClassName = "Orvik.Tilo.Tilo2.SimpleSerial.SimpleSerial";
  static int32_t UseWhileClosed(Device& d) {
    const uint8_t command[] = {0x41};
    return ResultOf(d.SendCommandAsync(command));
  }
  static constexpr int32_t kClosedUseResult = ErrorStatus::ErrIllegalState;
  static void Listen(Device& d, const std::shared_ptr<Recorder<std::string>>& seen, Throw how) {
    d.Received([seen, how](const std::shared_ptr<Device>&,
                           const std::shared_ptr<const ser::ReceivedEventArgs>& args) {
      seen->Add(args->Data().empty() ? "-" : std::to_string(args->Data()[0]));
      End(how, seen->Size());
    });
  }
  static bool Provoke(service_emulator::ServiceEmulator* e, Device&, int i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", i & 0xFF);
    return e->sendDeviceEvent(0, kId, "oncommandreply", std::string("<data>") + hex + "</data>") !=
           0;
  }
  static std::string Seen(int i) { return std::to_string(i & 0xFF); }
};

struct BoxKind : ServiceOnlyKind<box::CommBox> {
  static constexpr Kind kKind = Kind::Box;
  static constexpr const char* kName = "CommBox";
  static constexpr const char* kId = "b1";
  static constexpr const char* kServiceType = nullptr;  // a box is made by its first join
  static constexpr const char* kClassName = "Orvik.Tilo.Tilo2.CommBox.CommBox";
  static constexpr bool kIdNamesADevice = false;
  static constexpr const char* kOpenRequest = "open_commbox";
  static constexpr const char* kCloseRequest = "close_commbox";
  static IAsyncAction Connect(Device& d, const String& target, int32_t timeout) {
    return d.ConnectAsync(target, timeout, String(kMember));
  }
  static int32_t UseWhileClosed(Device& d) { return ResultOf(d.SendMessageAsync("hello", "m2")); }
  static constexpr int32_t kClosedUseResult = ErrorStatus::ErrIllegalState;
  static void Listen(Device& d, const std::shared_ptr<Recorder<std::string>>& seen, Throw how) {
    d.Received([seen, how](const std::shared_ptr<Device>&,
                           const std::shared_ptr<const box::ReceivedEventArgs>& args) {
      seen->Add(args->Message().utf8());
      End(how, seen->Size());
    });
  }
  static bool Provoke(service_emulator::ServiceEmulator* e, Device&, int i) {
    return DeliverToBox(*e, kId, "m2", kMember, Seen(i));
  }
  static std::string Seen(int i) { return "message " + std::to_string(i); }
};

// Calls f with the trait of `kind`.
template <class F>
decltype(auto) ForKind(Kind kind, F&& f) {
  switch (kind) {
    case Kind::Printer:
      return f(PrinterKind{});
    case Kind::Hybrid:
      return f(HybridKind{});
    case Kind::Display:
      return f(DisplayKind{});
    case Kind::Keyboard:
      return f(KeyboardKind{});
    case Kind::Scanner:
      return f(ScannerKind{});
    case Kind::Serial:
      return f(SerialKind{});
    case Kind::Box:
      break;
  }
  return f(BoxKind{});
}

inline const char* NameOf(Kind kind) {
  return ForKind(kind, [](auto traits) { return decltype(traits)::kName; });
}
// The device id (box id for the message box) of each kind on the emulator.
inline const char* IdOf(Kind kind) {
  return ForKind(kind, [](auto traits) { return decltype(traits)::kId; });
}

// The emulator on address n offering one device of each kind, its HTTP side
// known to the library (the hybrid printer's connect and the printers' status
// ask it). The test resets the HTTP ports when it ends.
inline std::unique_ptr<service_emulator::ServiceEmulator> StartServiceWithEveryKind(
    int n, service_emulator::Options options = {}) {
  auto e = service_test::startServiceEmulator(n, std::move(options));
  if (!e) return e;
  for (Kind kind : kAllKinds) {
    ForKind(kind, [&](auto traits) {
      using Traits = decltype(traits);
      if constexpr (Traits::kServiceType != nullptr) {
        const uint32_t status = Traits::kKind == Kind::Hybrid ? 0x0A000000 : 0;  // no paper in
        e->setDevice(Traits::kId, service_emulator::Device{Traits::kServiceType, status, 0, ""});
      }
    });
  }
  ::tilo2::core::SetHttpPorts(io_test::address(n).c_str(), e->httpPort(), e->httpsPort());
  return e;
}

// Counts the ConnectionChanged(Disconnect) events of an object; shared with
// its handler, so it outlives the object.
struct DisconnectCount {
  std::atomic<int> count{0};
};

// One object of any kind behind its connect and disconnect, for the tests
// that run the same steps over every kind.
class AnyDevice {
 public:
  AnyDevice(Kind kind, int n) : kind_(kind), n_(n) {
    ForKind(kind, [&](auto traits) { Adopt<decltype(traits)>(); });
    auto count = disconnects_;
    device_->ConnectionChanged([count](const std::shared_ptr<Object>&,
                                       const std::shared_ptr<const ConnectionChangedEventArgs>& a) {
      if (a->EventType() == ConnectionEvent::Disconnect) count->count.fetch_add(1);
    });
  }

  IAsyncAction ConnectAsync(int32_t timeout) {
    return connect_(ServiceTarget(n_, IdOf(kind_)), timeout);
  }
  IAsyncAction DisconnectAsync() { return disconnect_(); }
  int Disconnects() const { return disconnects_->count.load(); }

  // Drops the object (its destructor runs here); the time that took.
  std::chrono::milliseconds Release() {
    const auto start = std::chrono::steady_clock::now();
    connect_ = nullptr;
    disconnect_ = nullptr;
    device_ = nullptr;
    object_.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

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
    object_ = std::move(object);
  }

  Kind kind_;
  int n_;
  std::shared_ptr<Object> object_;
  IDevice* device_ = nullptr;
  std::function<IAsyncAction(const String&, int32_t)> connect_;
  std::function<IAsyncAction()> disconnect_;
  std::shared_ptr<DisconnectCount> disconnects_ = std::make_shared<DisconnectCount>();
};

}  // namespace device_kinds
