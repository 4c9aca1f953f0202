// The SimpleSerial: construction and teardown of its device record, connect,
// disconnect, status, commands, the receive callback, and its activation
// factory.

#include "orvik/tilo2/simple_serial.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "api/service_device.h"
#include "api/simple_serial/simple_serial_internal.h"
#include "runtime/activation.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/env_data.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

namespace Orvik::Tilo::Tilo2::SimpleSerial {

// Holds only the connection word; GetStatusAsync builds one through EventArgsFactory::Make from
// the record's core connection state.
SerialStatusInfo::SerialStatusInfo(::Orvik::Tilo::Tilo2::SimpleSerial::Connection connection)
    : connection_(connection) {}

SerialStatusInfo::~SerialStatusInfo() = default;

String SerialStatusInfo::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.SimpleSerial.SerialStatusInfo";
}

// Takes the bytes by value and moves them in, so the receive callback's copy is the only copy made
// of the device's data.
ReceivedEventArgs::ReceivedEventArgs(std::vector<uint8_t> data) : data_(std::move(data)) {}

ReceivedEventArgs::~ReceivedEventArgs() = default;

String ReceivedEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.SimpleSerial.ReceivedEventArgs";
}

}  // namespace Orvik::Tilo::Tilo2::SimpleSerial

namespace tilo2::core::api {

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace ser = ::Orvik::Tilo::Tilo2::SimpleSerial;

// Each AsyncMethod pairs the member's own name with the name the log gives it, which
// TILO2_SIMPLE_SERIAL_NAME builds by putting the class's full path in front.
constexpr AsyncMethod kSerialConnect{"ConnectAsync", TILO2_SIMPLE_SERIAL_NAME("ConnectAsync")};
constexpr AsyncMethod kSerialDisconnect{"DisconnectAsync",
                                        TILO2_SIMPLE_SERIAL_NAME("DisconnectAsync")};
constexpr AsyncMethod kSerialGetStatus{"GetStatusAsync",
                                       TILO2_SIMPLE_SERIAL_NAME("GetStatusAsync")};
constexpr AsyncMethod kSendCommand{"SendCommandAsync",
                                   TILO2_SIMPLE_SERIAL_NAME("SendCommandAsync")};
constexpr char kSerialOnReceiveEventName[] = TILO2_SIMPLE_SERIAL_NAME("OnReceiveEvent");

}  // namespace

// Both sinks get the same userData, so the receive callback and the frame's connection callback
// lead back to the same device.
void SimpleSerialKind::StoreCallbacks(TdcSimpleSerial_t& record, void* userData) {
  // Not connected yet: no notifier reads the sinks meanwhile.
  BindSink(record.events.data, &SimpleSerialOnReceiveEvent, userData);
  BindSink(record.events.connection, &SimpleSerialFrame::ConnectionCallback, userData);
}

void SimpleSerialOnReceiveEvent(void* record, const uint8_t* bytes, int32_t length,
                                void* userData) noexcept {
  // The frame runs four steps: the first lambda gives the callback's entry log line, the second
  // builds the event arguments and may throw, the third gives the event's log line, and the last
  // raises Received on the device's state with the device as sender.
  SimpleSerialFrame::RunCallback(
      record, kSerialOnReceiveEventName, userData, bytes != nullptr,
      [&] {
        return LogArguments{Pointer{bytes}, length, Pointer{userData}};
      },
      [&] {
        // A negative length is refused with the generic failure and raises nothing; a length of 0
        // gives an empty vector, and a length of 3 copies bytes[0] to bytes[2].
        if (length < 0) throw CommonUtils::MakeException(kErrFailureNumber);
        // Copied now: the client's buffer goes once this callback returns.
        std::vector<uint8_t> data(bytes, bytes + length);
        return api::detail::EventArgsFactory::Make<ser::ReceivedEventArgs>(std::move(data));
      },
      [](const ser::ReceivedEventArgs& args) {
        return LogArguments{api::String("Data->"), std::span<const uint8_t>(args.Data())};
      },
      [](ser::SimpleSerial& device, const std::shared_ptr<ser::SimpleSerial>& sender,
         const std::shared_ptr<const ser::ReceivedEventArgs>& args) {
        api::detail::SimpleSerialAccess::StateOf(device).received.Raise(sender, args);
      });
}

// Each call allocates a new factory with new, which the caller then holds.
api::IActivationFactory* MakeSimpleSerialFactory() {
  return new CreateFactory<ser::SimpleSerial>();
}

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::SimpleSerial {

namespace core = ::tilo2::core;
using core::LogArguments;

// Only the state is made here; the device record is made later by Create, through the frame's
// Construct.
SimpleSerial::SimpleSerial() : state_(std::make_unique<State>()) {}

SimpleSerial::~SimpleSerial() = default;

// The device is first adopted into a shared_ptr, so the frame can take the device itself, then
// handed a maker of a new, never-connected record; NewRecord gives null when memory runs out.
std::shared_ptr<SimpleSerial> SimpleSerial::Create() {
  const core::CommonUtils::ErrorScope scope("Create");
  std::shared_ptr<SimpleSerial> device = core::AdoptDevice(new SimpleSerial());
  device->state_->frame.Construct(device, core::NoLogArguments, [] {
    return core::service_device::NewRecord<core::TdcSimpleSerial_t>();
  });
  return device;
}

String SimpleSerial::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.SimpleSerial.SimpleSerial";
}

// The handler is checked under the name "Received" before it is added; the token it returns
// removes it again through the overload below.
EventToken SimpleSerial::Received(ReceivedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "Received");
  return state_->received.Add(std::move(handler));
}
void SimpleSerial::Received(EventToken token) {
  core::CommonUtils::RemoveHandler(state_->received, token);
}

// Connection handlers are kept by the frame, whose connection callback is bound in StoreCallbacks,
// and not in the state's own event source.
EventToken SimpleSerial::ConnectionChanged(ConnectionChangedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "ConnectionChanged");
  return state_->frame.AddConnectionChanged(std::move(handler));
}
void SimpleSerial::ConnectionChanged(EventToken token) {
  state_->frame.RemoveConnectionChanged(token);
}

String SimpleSerial::Admin() const { return state_->frame.Admin(); }
String SimpleSerial::Location() const { return state_->frame.Location(); }

// The target's length is taken from the app's string and checked inside the work, so a too-long
// target fails the operation and not this call; AwaitsReply refuses a wait for it on a receive
// thread.
IAsyncAction SimpleSerial::ConnectAsync(const String& target, int32_t timeout) {
  const String carried = core::CarriedTarget(target);
  return core::service_device::AwaitsReply(state_->frame.CallAsync(
      core::kSerialConnect,
      [carried, timeout] {
        return LogArguments{carried, timeout};
      },
      [carried, length = target.size(), timeout](core::TdcSimpleSerial_t& record) {
        core::CheckTargetLength(length);
        core::service_device::Connect(record, carried, timeout, &core::TdcConnectSimpleSerial,
                                      "simple serial device");
      }));
}

IAsyncAction SimpleSerial::DisconnectAsync() {
  return core::service_device::AwaitsReply(state_->frame.CallAsync(
      core::kSerialDisconnect, core::NoLogArguments, [](core::TdcSimpleSerial_t& record) {
        core::service_device::Disconnect(record, &core::TdcDisconnectSimpleSerial);
      }));
}

// Unlike connect and disconnect, this is not wrapped in AwaitsReply: it reads the record's
// connection state and maps it through the class's pair table, where 1 means up and 0 means not.
IAsyncOperation<std::shared_ptr<const SerialStatusInfo>> SimpleSerial::GetStatusAsync() {
  return state_->frame.CallStatusAsync(
      core::kSerialGetStatus, core::NoLogArguments,
      [](core::TdcSimpleSerial_t& record) -> std::shared_ptr<const SerialStatusInfo> {
        const int32_t state = core::ReadSimpleSerialConnection(&record).connected;
        return detail::EventArgsFactory::Make<SerialStatusInfo>(
            core::service_device::ConnectionFromCore<Connection>(state));
      },
      [](const std::shared_ptr<const SerialStatusInfo>& info) {
        return core::service_device::StatusLogArguments(info->Connection());
      });
}

// The command is copied into a shared vector, which both the log lambda and the work share, so it
// stays alive as long as the operation needs it.
IAsyncAction SimpleSerial::SendCommandAsync(std::span<const uint8_t> data) {
  // Copied now: the app's buffer may be gone once the call returns.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
  return state_->frame.CallAsync(
      core::kSendCommand, [bytes] { return LogArguments{std::span<const uint8_t>(*bytes)}; },
      [bytes](core::TdcSimpleSerial_t& record) {
        if (bytes->empty()) {
          throw core::CommonUtils::MakeException(core::service_device::kErrParameter,
                                                 "data is empty");
        }
        // Both checks run in the work, so their ErrParameter fails the operation; the size bound
        // keeps the int32_t cast below exact, and a 2147483648-byte command is refused here.
        if (bytes->size() > static_cast<size_t>(INT32_MAX)) {
          throw core::CommonUtils::MakeException(core::service_device::kErrParameter,
                                                 "data is longer than 2147483647 bytes");
        }
        const auto env = core::CommonUtils::CreateEnvData();
        const int sent = core::TdcSendSerialCommand(env.get(), &record, bytes->data(),
                                                    static_cast<int32_t>(bytes->size()));
        // A send while not connected is reported as ErrIllegalState with "not connected", ahead of
        // ThrowIfSendFailed; any other nonzero result takes its status and its words from there.
        if (sent == core::TDC_ERR_ILLEGAL) {
          throw core::CommonUtils::MakeException(core::service_device::kErrIllegalState,
                                                 "not connected");
        }
        core::service_device::ThrowIfSendFailed(sent, "the command");
      });
}

}  // namespace Orvik::Tilo::Tilo2::SimpleSerial
