#pragma once
// What the classes of devices that only a device service reaches (keyboard,
// barcode scanner, simple serial device) share: the checks of a connect's
// arguments, the words of a refused connect, and the status word every one of
// them reports.

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "api/connect_checks.h"
#include "device/device_types.h"
#include "device/target.h"
#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/string.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/env_data.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

namespace tilo2::core::api::service_device {

inline constexpr ErrorNumber kErrParameter = 1;
inline constexpr ErrorNumber kErrIllegalState = 5;

// Whether a target names a device id on TCP or TCPS is the device layer's
// answer (ErrTypeInvalid).
using ::tilo2::core::CheckConnectTimeout;
using ::tilo2::core::CheckTarget;

// Why a connect of a `device` (its kind, in the app's words) to `target`
// failed, in the app's words.
inline std::string ConnectFailure(ErrorNumber number, const char* device, const std::string& target,
                                  int32_t timeout) {
  const std::string within = WithinText(timeout);
  switch (number) {
    case 1:
      return "the device layer refused target \"" + target + "\"";
    case 2:
    case 16:
      return NoServiceText(target, timeout);
    case 3:
      return "the device service at " + target + " did not answer " + within;
    case 5:
      return "already connected; disconnect before connecting to " + target;
    case 7:
      return "the device service offers no such " + std::string(device) + " (" + target + ")";
    case 8:
      // The service does not say who holds it: this process, another client,
      // or an earlier run's connection it keeps for a reconnect.
      return target +
             " is already open on that device service; if an earlier run from this machine "
             "ended without disconnecting, the service frees the device by itself within its "
             "reconnect window (about two minutes)";
    case 9:
      // A device id on TCP or TCPS has the right form: the service itself
      // said the device is of another kind.
      if (const std::string id = ServiceDeviceId(target); !id.empty())
        return "the device service's device " + id + " is no " + device + " (" + target + ")";
      return std::string("a ") + device +
             " is reached only through a device service: name its device id in brackets on a "
             "TCP: or TCPS: target, not \"" +
             target + "\"";
    default:
      return std::string(CommonUtils::DescribeErrorNumber(number)) + " (target " + target + ")";
  }
}

// Throws the exception of a connect's nonzero device-layer result.
inline void ThrowIfConnectFailed(int result, const char* device,
                                 const ::Orvik::Tilo::Tilo2::String& target, int32_t timeout) {
  if (result == 0) return;
  const ErrorNumber number = CommonUtils::ErrorNumberOf(result);
  throw CommonUtils::MakeException(number, ConnectFailure(number, device, target.utf8(), timeout));
}

// A new record (never connected), which the device layer's destroy deletes;
// null when out of memory.
template <class Record>
Record* NewRecord() {
  return new (std::nothrow) Record();
}

// The work of a ConnectAsync: the argument checks, then the device layer's
// connect(env, record, target, timeout), its failure thrown in the words of
// a `device`.
template <class Record, class ConnectFunction>
void Connect(Record& record, const ::Orvik::Tilo::Tilo2::String& target, int32_t timeout,
             ConnectFunction connect, const char* device) {
  CheckTarget(target);
  CheckConnectTimeout(timeout);
  const auto utf8 = CommonUtils::ToUtf8(target);
  const auto env = CommonUtils::CreateEnvData();
  ThrowIfConnectFailed(connect(env.get(), &record, utf8.get(), timeout), device, target, timeout);
}

// An operation that waits for a reply of the device service, which a receive
// thread reads: it may start anywhere (its work runs on the pool), but a wait
// for it on a receive thread, a handler's, would wait for itself: refused
// with ErrIllegalState.
template <class Handle>
Handle AwaitsReply(const Handle& operation) {
  return RefuseWaitOn(operation, ServiceServingThreads());
}

// The work of a DisconnectAsync: the device layer's disconnect(env, record).
template <class Record, class DisconnectFunction>
void Disconnect(Record& record, DisconnectFunction disconnect) {
  const auto env = CommonUtils::CreateEnvData();
  CommonUtils::ThrowIfFailed(disconnect(env.get(), &record));
}

// Why a send of `what` ("the prefix", "the command") over a device service
// failed with a nonzero device-layer result, in the app's words: a send that
// waited its turn past its bound, a link down or being re-established, a
// write the service did not read in time or the link broke under, and a
// connection gone each say so, the others their status.
inline std::string SendFailure(int result, const char* what) {
  const std::string subject(what);
  switch (result) {
    case TDC_ERR_PROCESSING:
      return subject +
             " was not sent: another message still held the device service's connection after "
             "its turn of 15000 ms";
    case TDC_ERR_CONNECT:
      return subject +
             " was not sent: the link to the device service is down or being re-established";
    case TDC_ERR_ILLEGAL:
      return subject + " was not sent: not connected (the device service's connection ended)";
    case TDC_ERR_TIMEOUT:
      // A write the service stopped reading: the link is given up with it.
      return subject + " was not sent whole: the device service did not read it in time";
    case TDC_ERR_FAILURE:
      // A send's generic failure is its write failing: the service got a
      // part at most, which it cannot read, and the link is re-established.
      return subject +
             " was not sent whole: the link to the device service broke while it was written";
    default:
      return subject + " was not sent: " +
             std::string(CommonUtils::DescribeErrorNumber(CommonUtils::ErrorNumberOf(result)));
  }
}

// Throws the exception of a send's nonzero device-layer result, its status
// that of the result and its reason SendFailure's.
inline void ThrowIfSendFailed(int result, const char* what) {
  if (result == 0) return;
  throw CommonUtils::MakeException(CommonUtils::ErrorNumberOf(result), SendFailure(result, what));
}

// The exit line of a status query: "Connection->" and the member's name.
template <class Connection>
LogArguments StatusLogArguments(Connection connection) {
  std::string text("Connection->");
  text.append(EnumText(connection));
  return LogArguments{::Orvik::Tilo::Tilo2::String(text)};
}

// The status word of a core connection state (1 up, 0 not), through the
// class's pair table.
template <class Connection>
Connection ConnectionFromCore(int32_t state) {
  return static_cast<Connection>(CommonUtils::ConvertFromCore(PairTable<Connection>(), state));
}

}  // namespace tilo2::core::api::service_device
