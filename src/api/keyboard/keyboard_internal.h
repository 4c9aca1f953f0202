#pragma once
// The inside of a Keyboard: its device kind for the device frame, its state
// (event sources, the frame with the record), the callbacks it stores in its
// record, and the log names of its members.

#include <cstdint>
#include <string>

#include "device/keyboard_module.h"
#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/keyboard.h"
#include "runtime/device_frame.h"
#include "runtime/enum_info.h"

// EnumInfo is the runtime layer's trait; its specializations live beside it.
namespace tilo2::core::runtime {

TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::Keyboard::Connection,
                       "Orvik.Tilo.Tilo2.Keyboard.Connection", TILO2_KEYBOARD_CONNECTION_LIST);
}  // namespace tilo2::core::runtime

namespace tilo2::core::api {

// "Orvik::Tilo::Tilo2::Keyboard::Keyboard::" + member, as the log names it.
#define TILO2_KEYBOARD_NAME(member) "Orvik::Tilo::Tilo2::Keyboard::Keyboard::" member

// What the device frame takes from a Keyboard; the rest is its default
// (runtime/device_kind.h).
struct KeyboardKind {
  using Record = TdcKeyboard_t;
  using Device = ::Orvik::Tilo::Tilo2::Keyboard::Keyboard;
  using Access = ::Orvik::Tilo::Tilo2::detail::KeyboardAccess;
  static constexpr char kLogPrefix[] = TILO2_KEYBOARD_NAME("");
  static constexpr char kClassName[] = "Keyboard";
  static constexpr auto Register = &TdcRegisterKeyboard;
  static constexpr auto Disconnect = &TdcDisconnectKeyboard;
  static constexpr auto Free = &TdcDestroyKeyboard;
  static constexpr auto ReadConnection = &ReadKeyboardConnection;
  static void StoreCallbacks(TdcKeyboard_t& record, void* userData);
};

using KeyboardFrame = DeviceFrame<KeyboardKind>;

// The record's key-press and string callbacks (the connection callback is the
// frame's), on the device service's receive thread.
void KeyboardOnKeyPressEvent(void* record, int32_t keyCode, const char* text,
                             void* userData) noexcept;
void KeyboardOnStringEvent(void* record, const char* text, int32_t prefix, void* userData) noexcept;

// The factory of "Orvik.Tilo.Tilo2.Keyboard.Keyboard" for the activation table.
::Orvik::Tilo::Tilo2::IActivationFactory* MakeKeyboardFactory();

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::Keyboard {

struct Keyboard::State {
  // Torn down in the reverse order: the frame (disconnect, free the record),
  // then the event sources.
  Event<Keyboard, KeyPressedEventArgs> keyPressed;
  Event<Keyboard, ReadStringEventArgs> stringRead;
  ::tilo2::core::KeyboardFrame frame;
};

}  // namespace Orvik::Tilo::Tilo2::Keyboard

namespace Orvik::Tilo::Tilo2::detail {

struct KeyboardAccess {
  using Keyboard = ::Orvik::Tilo::Tilo2::Keyboard::Keyboard;
  static Keyboard::State& StateOf(Keyboard& device) { return *device.state_; }
  // The record, for tests; null after teardown.
  static ::tilo2::core::TdcKeyboard_t* Record(const Keyboard& device) {
    return device.state_->frame.Handle();
  }
};

}  // namespace Orvik::Tilo::Tilo2::detail
