#pragma once
/// \file
/// The HRESULTs the runtime classes raise, for apps to compare with
/// RuntimeException::HResult().
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <cstdint>

#include "orvik/tilo2/export.h"

namespace Orvik::Tilo::Tilo2 {

/// The SDK's own error codes. Static only: the class has no instances.
///
/// Every RuntimeException the SDK raises reads
///   `"<name> (0x<code>): <method>: <reason>"`
/// for example "ErrParameter (0xA0048200): AddBarcode: EAN13 takes 12 or 13
/// digits"; ToString gives the name alone.
class TILO2_EXPORT ErrorStatus {
 public:
  /// No instances.
  ErrorStatus() = delete;

  /// The name of a code: "ErrParameter" to "ErrReserved" for the values below,
  /// "E_FAIL", "E_INVALIDARG", "E_NOTIMPL", "E_POINTER", "E_ILLEGAL_METHOD_CALL",
  /// "E_OUTOFMEMORY", "ERROR_CANCELLED" and "S_OK" for the standard ones
  /// (exceptions.h); "Unknown" for any other code. Never null, never throws;
  /// safe from any thread.
  static const char* ToString(int32_t hresult) noexcept;

  /// An argument outside its range or enumeration, or text or data the call cannot take.
  static constexpr int32_t ErrParameter = static_cast<int32_t>(0xA0048200u);
  /// Nobody answered at the target, or the connection could not be made.
  static constexpr int32_t ErrConnect = static_cast<int32_t>(0xA0048201u);
  /// The device did not answer within the time limit.
  static constexpr int32_t ErrTimeout = static_cast<int32_t>(0xA0048202u);
  /// Memory for the command or result could not be had.
  static constexpr int32_t ErrMemory = static_cast<int32_t>(0xA0048203u);
  /// The call does not fit the object's state (not connected, nothing to send, a discovery already
  /// running), or it was made on the thread that would serve it.
  static constexpr int32_t ErrIllegalState = static_cast<int32_t>(0xA0048204u);
  /// The device or the service could not process the request.
  static constexpr int32_t ErrProcessing = static_cast<int32_t>(0xA0048205u);
  /// The device, job or item asked for does not exist.
  static constexpr int32_t ErrNotFound = static_cast<int32_t>(0xA0048206u);
  /// Another connection holds the device.
  static constexpr int32_t ErrInUse = static_cast<int32_t>(0xA0048207u);
  /// The device's series cannot be driven that way.
  static constexpr int32_t ErrTypeInvalid = static_cast<int32_t>(0xA0048208u);
  /// The connection was lost or could not be closed cleanly.
  static constexpr int32_t ErrDisconnect = static_cast<int32_t>(0xA0048209u);
  /// The device is already open through this connection.
  static constexpr int32_t ErrAlreadyOpened = static_cast<int32_t>(0xA004820Au);
  /// The name or resource is already in use.
  static constexpr int32_t ErrAlreadyUsed = static_cast<int32_t>(0xA004820Bu);
  /// A device service holds no more boxes.
  static constexpr int32_t ErrBoxCountOver = static_cast<int32_t>(0xA004820Cu);
  /// A box holds no more members.
  static constexpr int32_t ErrBoxClientOver = static_cast<int32_t>(0xA004820Du);
  /// The connection or device does not offer the call (e.g. a forced operation on a direct
  /// connection).
  static constexpr int32_t ErrUnsupported = static_cast<int32_t>(0xA004820Eu);
  /// Any other failure, including a call on a printer whose record is gone.
  static constexpr int32_t ErrFailure = static_cast<int32_t>(0xA004820Fu);
  /// Defined for completeness; nothing raises it.
  static constexpr int32_t ErrReserved = static_cast<int32_t>(0xA0048210u);
};

}  // namespace Orvik::Tilo::Tilo2
