// The Keyboard: construction and teardown of its device record, connect,
// disconnect, status, the prefix set, the key-press and string callbacks, and
// its activation factory.

#include "orvik/tilo2/keyboard.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "api/keyboard/keyboard_internal.h"
#include "api/service_device.h"
#include "runtime/activation.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/env_data.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

namespace Orvik::Tilo::Tilo2::Keyboard {

KeyboardStatusInfo::KeyboardStatusInfo(::Orvik::Tilo::Tilo2::Keyboard::Connection connection)
    : connection_(connection) {}

KeyboardStatusInfo::~KeyboardStatusInfo() = default;

String KeyboardStatusInfo::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Keyboard.KeyboardStatusInfo";
}

KeyPressedEventArgs::KeyPressedEventArgs(int32_t keyCode, String ascii)
    : keyCode_(keyCode), ascii_(std::move(ascii)) {}

KeyPressedEventArgs::~KeyPressedEventArgs() = default;

String KeyPressedEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Keyboard.KeyPressedEventArgs";
}

ReadStringEventArgs::ReadStringEventArgs(String readString, int32_t prefix)
    : readString_(std::move(readString)), prefix_(prefix) {}

ReadStringEventArgs::~ReadStringEventArgs() = default;

String ReadStringEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Keyboard.ReadStringEventArgs";
}

}  // namespace Orvik::Tilo::Tilo2::Keyboard

namespace tilo2::core::api {

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace kbd = ::Orvik::Tilo::Tilo2::Keyboard;

// Each AsyncMethod pairs the short method name with its log name, which TILO2_KEYBOARD_NAME builds
// by prefixing "Orvik::Tilo::Tilo2::Keyboard::Keyboard::".
constexpr AsyncMethod kKeyboardConnect{"ConnectAsync", TILO2_KEYBOARD_NAME("ConnectAsync")};
constexpr AsyncMethod kKeyboardDisconnect{"DisconnectAsync",
                                          TILO2_KEYBOARD_NAME("DisconnectAsync")};
constexpr AsyncMethod kKeyboardGetStatus{"GetStatusAsync", TILO2_KEYBOARD_NAME("GetStatusAsync")};
constexpr AsyncMethod kSetPrefix{"SetPrefixAsync", TILO2_KEYBOARD_NAME("SetPrefixAsync")};
constexpr char kGetPrefixName[] = TILO2_KEYBOARD_NAME("GetPrefix");
constexpr char kOnKeyPressEventName[] = TILO2_KEYBOARD_NAME("OnKeyPressEvent");
constexpr char kOnStringEventName[] = TILO2_KEYBOARD_NAME("OnStringEvent");

}  // namespace

void KeyboardKind::StoreCallbacks(TdcKeyboard_t& record, void* userData) {
  // Not connected yet: no notifier reads the sinks meanwhile.
  BindSink(record.events.keyPress, &KeyboardOnKeyPressEvent, userData);
  BindSink(record.events.string, &KeyboardOnStringEvent, userData);
  // The connection sink is the frame's shared callback; the key-press and string sinks are the two
  // functions defined below.
  BindSink(record.events.connection, &KeyboardFrame::ConnectionCallback, userData);
}

void KeyboardOnKeyPressEvent(void* record, int32_t keyCode, const char* text,
                             void* userData) noexcept {
  // The fourth argument is true here, while the string callback passes text != nullptr, so a key
  // press with a null text is not ruled out by that argument.
  KeyboardFrame::RunCallback(
      record, kOnKeyPressEventName, userData, true,
      [&] {
        // The text is logged as a pointer, not read as a string, so logging does not depend on its
        // contents.
        return LogArguments{keyCode, Pointer{text}, Pointer{userData}};
      },
      [&] {
        // A null text reads as the empty string (the client sends " " for a
        // key reported without one).
        return api::detail::EventArgsFactory::Make<kbd::KeyPressedEventArgs>(
            keyCode, CommonUtils::FromUtf8(text));
      },
      [](const kbd::KeyPressedEventArgs& args) {
        // Logs the event arguments that were built, not the raw callback values.
        return LogArguments{api::String("KeyCode->"), args.KeyCode(), api::String("Ascii->"),
                            args.Ascii()};
      },
      [](kbd::Keyboard& device, const std::shared_ptr<kbd::Keyboard>& sender,
         const std::shared_ptr<const kbd::KeyPressedEventArgs>& args) {
        // StateOf reaches the device's State, so handlers added through KeyPressed are raised with
        // the shared device as sender.
        api::detail::KeyboardAccess::StateOf(device).keyPressed.Raise(sender, args);
      });
}

void KeyboardOnStringEvent(void* record, const char* text, int32_t prefix,
                           void* userData) noexcept {
  KeyboardFrame::RunCallback(
      record, kOnStringEventName, userData, text != nullptr,
      [&] {
        return LogArguments{Pointer{text}, prefix, Pointer{userData}};
      },
      [&] {
        return api::detail::EventArgsFactory::Make<kbd::ReadStringEventArgs>(
            CommonUtils::FromUtf8(text), prefix);
      },
      [](const kbd::ReadStringEventArgs& args) {
        return LogArguments{api::String("ReadString->"), args.ReadString(), api::String("Prefix->"),
                            args.Prefix()};
      },
      [](kbd::Keyboard& device, const std::shared_ptr<kbd::Keyboard>& sender,
         const std::shared_ptr<const kbd::ReadStringEventArgs>& args) {
        // Raises the handlers added through StringRead; the prefix is passed on in the event
        // arguments as the callback gave it.
        api::detail::KeyboardAccess::StateOf(device).stringRead.Raise(sender, args);
      });
}

// The factory default-constructs Keyboard.
api::IActivationFactory* MakeKeyboardFactory() { return new CreateFactory<kbd::Keyboard>(); }

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::Keyboard {

namespace core = ::tilo2::core;
using core::LogArguments;

// State holds the event sources and the frame; the header gives its teardown order, in which the
// frame goes before the event sources.
Keyboard::Keyboard() : state_(std::make_unique<State>()) {}

Keyboard::~Keyboard() = default;

std::shared_ptr<Keyboard> Keyboard::Create() {
  const core::CommonUtils::ErrorScope scope("Create");
  // The device is first wrapped in a shared pointer because Construct takes that pointer along
  // with the function that makes the record.
  std::shared_ptr<Keyboard> device = core::AdoptDevice(new Keyboard());
  device->state_->frame.Construct(device, core::NoLogArguments, [] {
    return core::service_device::NewRecord<core::TdcKeyboard_t>();
  });
  return device;
}

String Keyboard::GetRuntimeClassName() const { return "Orvik.Tilo.Tilo2.Keyboard.Keyboard"; }

EventToken Keyboard::KeyPressed(KeyPressedHandler handler) {
  // The handler is checked under the event's name before it is stored; the returned token is what
  // the removing overload takes.
  core::CommonUtils::CheckHandler(handler, "KeyPressed");
  return state_->keyPressed.Add(std::move(handler));
}
void Keyboard::KeyPressed(EventToken token) {
  core::CommonUtils::RemoveHandler(state_->keyPressed, token);
}
EventToken Keyboard::StringRead(StringReadHandler handler) {
  core::CommonUtils::CheckHandler(handler, "StringRead");
  return state_->stringRead.Add(std::move(handler));
}
void Keyboard::StringRead(EventToken token) {
  core::CommonUtils::RemoveHandler(state_->stringRead, token);
}

EventToken Keyboard::ConnectionChanged(ConnectionChangedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "ConnectionChanged");
  // ConnectionChanged handlers are kept by the frame, not by State like the other two events.
  return state_->frame.AddConnectionChanged(std::move(handler));
}
void Keyboard::ConnectionChanged(EventToken token) { state_->frame.RemoveConnectionChanged(token); }

String Keyboard::Admin() const { return state_->frame.Admin(); }
String Keyboard::Location() const { return state_->frame.Location(); }

IAsyncAction Keyboard::ConnectAsync(const String& target, int32_t timeout) {
  // Only the carried target and the original length go into the job, and the length is checked
  // inside it, so a length error comes through the operation and is not thrown by ConnectAsync.
  const String carried = core::CarriedTarget(target);
  return core::service_device::AwaitsReply(state_->frame.CallAsync(
      core::kKeyboardConnect,
      [carried, timeout] {
        return LogArguments{carried, timeout};
      },
      [carried, length = target.size(), timeout](core::TdcKeyboard_t& record) {
        core::CheckTargetLength(length);
        core::service_device::Connect(record, carried, timeout, &core::TdcConnectKeyboard,
                                      "keyboard");
      }));
}

IAsyncAction Keyboard::DisconnectAsync() {
  return core::service_device::AwaitsReply(state_->frame.CallAsync(
      core::kKeyboardDisconnect, core::NoLogArguments, [](core::TdcKeyboard_t& record) {
        core::service_device::Disconnect(record, &core::TdcDisconnectKeyboard);
      }));
}

IAsyncOperation<std::shared_ptr<const KeyboardStatusInfo>> Keyboard::GetStatusAsync() {
  return state_->frame.CallStatusAsync(
      core::kKeyboardGetStatus, core::NoLogArguments,
      [](core::TdcKeyboard_t& record) -> std::shared_ptr<const KeyboardStatusInfo> {
        // Only the connected field is used; it is mapped onto the public Connection enum.
        const int32_t state = core::ReadKeyboardConnection(&record).connected;
        return detail::EventArgsFactory::Make<KeyboardStatusInfo>(
            core::service_device::ConnectionFromCore<Connection>(state));
      },
      [](const std::shared_ptr<const KeyboardStatusInfo>& info) {
        return core::service_device::StatusLogArguments(info->Connection());
      });
}

IAsyncAction Keyboard::SetPrefixAsync(std::span<const int32_t> prefix) {
  // Copied now: the app's buffer may be gone once the call returns.
  auto codes = std::make_shared<const std::vector<int32_t>>(prefix.begin(), prefix.end());
  return state_->frame.CallAsync(
      core::kSetPrefix, [codes] { return LogArguments{std::span<const int32_t>(*codes)}; },
      [codes](core::TdcKeyboard_t& record) {
        // This bound keeps the int32_t cast at the TdcSetPrefix call exact. It runs inside the
        // operation, so a too-long prefix fails the operation.
        if (codes->size() > static_cast<size_t>(INT32_MAX)) {
          throw core::CommonUtils::MakeException(core::service_device::kErrParameter,
                                                 "prefix is longer than 2147483647 codes");
        }
        // Only the low byte of each code is a key code: 266 is 10.
        std::vector<uint8_t> bytes(codes->size());
        for (size_t i = 0; i < codes->size(); ++i) {
          // Masking keeps the low byte: 266 is 0x10A and is sent as 10, and -1 is sent as 255.
          bytes[i] = static_cast<uint8_t>((*codes)[i] & 0xFF);
        }
        const auto env = core::CommonUtils::CreateEnvData();
        const int set = core::TdcSetPrefix(env.get(), &record, bytes.data(),
                                           static_cast<int32_t>(bytes.size()));
        // A zero result means the prefix was set; only failures go on to the checks below.
        if (set == 0) return;
        // A closed keyboard has no device service to send through; a
        // connected one says what became of the send.
        if (core::ReadKeyboardConnection(&record).mode != core::TDC_MODE_SERVICE) {
          throw core::CommonUtils::MakeException(core::kErrFailureNumber,
                                                 "not connected through a device service");
        }
        // For a keyboard on a device service, this turns a non-zero send result into its specific
        // error.
        core::service_device::ThrowIfSendFailed(set, "the prefix");
      });
}

std::vector<int32_t> Keyboard::GetPrefix() const {
  const core::CommonUtils::ErrorScope scope("GetPrefix");
  const core::KeyboardFrame& frame = state_->frame;
  // Unlike the async members, this runs on the caller's thread and returns the codes directly; the
  // second lambda logs the result.
  return core::RunApiCall(
      frame.Handle(), core::kGetPrefixName, core::NoLogArguments,
      [&frame] {
        core::TdcKeyboard_t& record = frame.EnsureHandle();
        const uint8_t* bytes = nullptr;
        int32_t length = 0;
        const int read = core::TdcGetPrefix(&record, &bytes, &length);
        // The mode is checked before ThrowIfFailed, so a failed read on a keyboard not connected
        // through a device service reports that reason rather than the generic read failure.
        if (read != 0 && core::ReadKeyboardConnection(&record).mode != core::TDC_MODE_SERVICE) {
          throw core::CommonUtils::MakeException(core::kErrFailureNumber,
                                                 "not connected through a device service");
        }
        core::CommonUtils::ThrowIfFailed(read, "the prefix set could not be read");
        std::vector<int32_t> codes;
        codes.reserve(static_cast<size_t>(length));
        // Each byte is widened to a value from 0 to 255, so a prefix set with 266 reads back as
        // 10.
        for (int32_t i = 0; i < length; ++i) codes.push_back(bytes[i]);
        return codes;
      },
      [](const std::vector<int32_t>& codes) {
        return LogArguments{std::span<const int32_t>(codes)};
      });
}

}  // namespace Orvik::Tilo::Tilo2::Keyboard
