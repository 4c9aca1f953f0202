#pragma once
// The inside of a SimpleSerial: its device kind for the device frame, its
// state (event sources, the frame with the record), the callback it stores in
// its record, and the log names of its members.

#include <cstdint>
#include <string>

#include "device/scanner_serial_module.h"
#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/activation.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/simple_serial.h"
#include "runtime/device_frame.h"
#include "runtime/enum_info.h"

// EnumInfo is the runtime layer's trait; its specializations live beside it.
namespace tilo2::core::runtime {

TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::SimpleSerial::Connection,
                       "Orvik.Tilo.Tilo2.SimpleSerial.Connection",
                       TILO2_SIMPLE_SERIAL_CONNECTION_LIST);
}  // namespace tilo2::core::runtime

namespace tilo2::core::api {

// "Orvik::Tilo::Tilo2::SimpleSerial::SimpleSerial::" + member, as the log names it.
#define TILO2_SIMPLE_SERIAL_NAME(member) "Orvik::Tilo::Tilo2::SimpleSerial::SimpleSerial::" member

// What the device frame takes from a SimpleSerial; the rest is its default
// (runtime/device_kind.h).
struct SimpleSerialKind {
  using Record = TdcSimpleSerial_t;
  using Device = ::Orvik::Tilo::Tilo2::SimpleSerial::SimpleSerial;
  using Access = ::Orvik::Tilo::Tilo2::detail::SimpleSerialAccess;
  static constexpr char kLogPrefix[] = TILO2_SIMPLE_SERIAL_NAME("");
  static constexpr char kClassName[] = "SimpleSerial";
  static constexpr auto Register = &TdcRegisterSimpleSerial;
  static constexpr auto Disconnect = &TdcDisconnectSimpleSerial;
  static constexpr auto Free = &TdcDestroySimpleSerial;
  static constexpr auto ReadConnection = &ReadSimpleSerialConnection;
  static void StoreCallbacks(TdcSimpleSerial_t& record, void* userData);
};

using SimpleSerialFrame = DeviceFrame<SimpleSerialKind>;

// The record's receive callback (the connection callback is the frame's):
// (record, bytes, length, user data), on the device service's receive thread.
void SimpleSerialOnReceiveEvent(void* record, const uint8_t* bytes, int32_t length,
                                void* userData) noexcept;

// The factory of "Orvik.Tilo.Tilo2.SimpleSerial.SimpleSerial" for the activation table.
::Orvik::Tilo::Tilo2::IActivationFactory* MakeSimpleSerialFactory();

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::SimpleSerial {

struct SimpleSerial::State {
  // Torn down in the reverse order: the frame (disconnect, free the record),
  // then the event source.
  Event<SimpleSerial, ReceivedEventArgs> received;
  ::tilo2::core::SimpleSerialFrame frame;
};

}  // namespace Orvik::Tilo::Tilo2::SimpleSerial

namespace Orvik::Tilo::Tilo2::detail {

struct SimpleSerialAccess {
  using SimpleSerial = ::Orvik::Tilo::Tilo2::SimpleSerial::SimpleSerial;
  static SimpleSerial::State& StateOf(SimpleSerial& device) { return *device.state_; }
  // The record, for tests; null after teardown.
  static ::tilo2::core::TdcSimpleSerial_t* Record(const SimpleSerial& device) {
    return device.state_->frame.Handle();
  }
};

}  // namespace Orvik::Tilo::Tilo2::detail
