#pragma once
// The checks every device class makes of a connect's arguments before any
// device is reached: the timeout's range and the target's form; the words
// of the refusals that every class puts alike; and the connect of the classes
// a target may reach directly (Printer, HybridPrinter, LineDisplay).

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "device/target.h"
#include "engine/shared_connection.h"
#include "foundation/layer_namespaces.h"
#include "io/tcp_transport.h"
#include "orvik/tilo2/async.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/string.h"
#include "runtime/api_log.h"
#include "runtime/device_frame.h"
#include "runtime/env_data.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

namespace tilo2::core::api {

// The public limit is the device layer's own.
static_assert(static_cast<size_t>(::Orvik::Tilo::Tilo2::MaxDeviceIdLength) == kMaxDeviceIdLength);

// Connect timeouts: 1000 to 300000 ms, -2 the default.
inline void CheckConnectTimeout(int32_t timeout) {
  CommonUtils::CheckRange(timeout, 1000, 300000, true, false, "timeout");
}

// A target the app may hand on: not empty, no NUL (the device layer would
// connect to its prefix), and of the form <kind>:<address>[<id>]. Whether the
// device layer takes it is its own answer. Each refusal is ErrParameter.
inline void CheckTarget(const ::Orvik::Tilo::Tilo2::String& target) {
  constexpr ErrorNumber kErrParameter = 1;
  if (target.empty()) throw CommonUtils::MakeException(kErrParameter, "target is empty");
  if (const size_t nul = target.u16().find(u'\0'); nul != std::u16string_view::npos) {
    throw CommonUtils::MakeException(
        kErrParameter,
        "target holds a NUL at character " + std::to_string(nul) + ", which would cut it there");
  }
  std::string reason;
  if (CheckTargetForm(target.utf8().c_str(), &reason) != 0) {
    throw CommonUtils::MakeException(kErrParameter, reason);
  }
}

// The longest target a connect can take: the kind, a host name of 253
// characters, the longest device id in brackets.
inline constexpr size_t kMaxTargetLength = 5 + 253 + kMaxDeviceIdLength + 2;

// What an operation carries of its target: every step holds a copy of what
// it was given, so a target beyond any a connect can take (a device id of a
// megabyte, say) is carried as its start alone, and its check refuses it.
inline ::Orvik::Tilo::Tilo2::String CarriedTarget(const ::Orvik::Tilo::Tilo2::String& target) {
  if (target.size() <= kMaxTargetLength) return target;
  std::u16string start(target.u16().substr(0, 64));
  start += u"...";
  return ::Orvik::Tilo::Tilo2::String(std::u16string_view(start));
}

// Refuses a target longer than any a connect can take, before its form is read.
inline void CheckTargetLength(size_t length) {
  if (length <= kMaxTargetLength) return;
  throw CommonUtils::MakeException(
      ErrorNumber{1}, "target is " + std::to_string(length) + " characters long; at most " +
                          std::to_string(kMaxTargetLength) + " are taken (a device id of at most " +
                          std::to_string(kMaxDeviceIdLength) + ")");
}

// "within <timeout> ms", or "within the default time" for -2.
inline std::string WithinText(int32_t timeout) {
  return timeout == -2 ? "within the default time" : "within " + std::to_string(timeout) + " ms";
}

// Whether `target` names a device behind a device service: TCP or TCPS with a
// device id in brackets (the device layer's own choice of backend).
inline bool IsServiceTarget(const std::string& target) {
  return (target.rfind("TCP:", 0) == 0 || target.rfind("TCPS:", 0) == 0) &&
         target.find('[') != std::string::npos;
}

// The device id of a "TCP:<address>[<id>]" or "TCPS:<address>[<id>]"
// target; "" for any other.
inline std::string ServiceDeviceId(const std::string& target) {
  if (target.rfind("TCP:", 0) != 0 && target.rfind("TCPS:", 0) != 0) return {};
  const size_t open = target.find('[');
  if (open == std::string::npos || target.size() < open + 3 || target.back() != ']') return {};
  return target.substr(open + 1, target.size() - open - 2);
}

// A connect to a device service that nobody answered.
inline std::string NoServiceText(const std::string& target, int32_t timeout) {
  return "no device service answered at " + target + " " + WithinText(timeout);
}

// A connect refused because another client holds the device. A direct open
// (on this thread, just now) learned the holder from the printer: named then.
inline std::string InUseText(const std::string& target) {
  const uint32_t holder = IoTakeOpenHolder();
  // A device service keeps a dropped client's devices for that client's
  // reconnect: an earlier run of this app that ended without letting go
  // holds it until the service frees it by itself.
  if (holder == 0 && IsServiceTarget(target)) {
    return target +
           " is in use by another connection to the device service; if that is an earlier "
           "connection from this machine (a run that ended without disconnecting), the service "
           "frees the device by itself within its reconnect window (about two minutes)";
  }
  if (holder == 0) return target + " is in use by another connection";
  in_addr address{};
  address.s_addr = holder;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
    return target + " is in use by another client";
  }
  return target + " is in use by another client (" + text + ")";
}

// How a class of devices that a target may reach directly words a refused
// connect.
struct ConnectWords {
  const char* device;      // 2: "no <device> answered at <target> ..."
  const char* answerer;    // 3: "the <answerer> at <target> did not answer ..."
  const char* targetNote;  // 1: after "the device layer refused target ..."; "" for none
  const char* otherRoute;  // 9: "<otherRoute><target>"; null: the number's description
  // 9 on a device-service target: what may also have been refused besides a
  // device of another kind ("" for nothing else).
  const char* otherServiceRefusal = "";
};

// Why a connect to `target` failed, in the words of its class.
inline std::string DirectConnectFailure(ErrorNumber number, const std::string& target,
                                        int32_t timeout, const ConnectWords& words) {
  const std::string within = WithinText(timeout);
  switch (number) {
    case 1:
      return "the device layer refused target \"" + target + "\"" + words.targetNote;
    case 2:
      // The engine refused a second user of one kind on a connection of this
      // process: nothing was asked of the printer.
      if (TakeHeldByThisProcess()) {
        return target +
               " is held by another object of this class in this process; disconnect that one "
               "first";
      }
      return "no " + std::string(words.device) + " answered at " + target + " " + within;
    case 3:
      return "the " + std::string(words.answerer) + " at " + target + " did not answer " + within;
    case 5:
      return "already connected; disconnect before connecting to " + target;
    case 8:
      return InUseText(target);
    case 9:
      // A device id on TCP or TCPS has the right form: the service itself
      // said the device is of another kind.
      if (const std::string id = ServiceDeviceId(target); !id.empty()) {
        return "the device service's device " + id + " is no " + words.device +
               words.otherServiceRefusal + " (" + target + ")";
      }
      if (words.otherRoute != nullptr) return words.otherRoute + target;
      break;
    case 16:
      if (IsServiceTarget(target)) return NoServiceText(target, timeout);
      break;
    default:
      break;
  }
  return std::string(CommonUtils::DescribeErrorNumber(number)) + " (target " + target + ")";
}

// ConnectDirectAsync with the target as carried and the length it had.
template <class Kind, class Connect, class Connected>
::Orvik::Tilo::Tilo2::IAsyncAction ConnectCarried(const DeviceFrame<Kind>& frame,
                                                  const ConnectMethod& method,
                                                  const ::Orvik::Tilo::Tilo2::String& target,
                                                  size_t length, int32_t timeout,
                                                  const ConnectWords& words, Connect connect,
                                                  Connected connected) {
  using Record = typename Kind::Record;
  return frame.CallConnectAsync(
      method, target,
      [target, timeout] {
        return LogArguments{target, timeout};
      },
      [target, length, timeout](Record&) {
        CheckTargetLength(length);
        CheckTarget(target);
        CheckConnectTimeout(timeout);
      },
      [target, timeout, words = &words, connect, connected](Record& record) {
        const auto utf8 = CommonUtils::ToUtf8(target);
        CheckConnectTimeout(timeout);
        const auto env = CommonUtils::CreateEnvData();
        // A mark left on this worker by an earlier connect says nothing of this one.
        TakeHeldByThisProcess();
        const int result = connect(env.get(), &record, utf8.get(), timeout);
        if (result != 0) {
          const ErrorNumber number = CommonUtils::ErrorNumberOf(result);
          throw CommonUtils::MakeException(
              number, DirectConnectFailure(number, target.utf8(), timeout, *words));
        }
        connected(record);
      });
}

// The ConnectAsync of a class a target may reach directly: the check step
// tests the target (its length first: one beyond any a connect can take is
// carried as its start alone) and the timeout; the connect step runs connect(env,
// record, target, timeout), then connected(record) once it succeeded, and
// raises a failure in the class's words (`words` outlives the operation).
template <class Kind, class Connect, class Connected>
::Orvik::Tilo::Tilo2::IAsyncAction ConnectDirectAsync(const DeviceFrame<Kind>& frame,
                                                      const ConnectMethod& method,
                                                      const ::Orvik::Tilo::Tilo2::String& target,
                                                      int32_t timeout, const ConnectWords& words,
                                                      Connect connect, Connected connected) {
  const size_t length = target.size();
  return ConnectCarried(frame, method, CarriedTarget(target), length, timeout, words,
                        std::move(connect), std::move(connected));
}

}  // namespace tilo2::core::api
