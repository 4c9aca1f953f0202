#pragma once
/// \file
/// Errors of the runtime classes. Every error carries an HRESULT; the standard
/// codes are the k-constants below (kEFail is the conventional E_FAIL, and so on).
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <cstdint>
#include <exception>
#include <string>

#include "orvik/tilo2/export.h"

/// The SDK's public namespace: runtime classes, events and operations.
namespace Orvik::Tilo::Tilo2 {

/// S_OK: success; the ErrorCode() of a completed operation.
inline constexpr int32_t kSOk = 0;
/// E_FAIL: unspecified failure; also what any exception other than a
/// RuntimeException (std::bad_alloc included) reports as its code.
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
/// E_INVALIDARG: an argument the callee cannot take.
inline constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057u);
/// E_NOTIMPL: the call is not offered, e.g. activation of a class without a
/// default constructor.
inline constexpr int32_t kENotImpl = static_cast<int32_t>(0x80004001u);
/// E_POINTER: a required handler or object was null.
inline constexpr int32_t kEPointer = static_cast<int32_t>(0x80004003u);
/// E_ILLEGAL_METHOD_CALL: the call is not allowed in the object's state.
inline constexpr int32_t kEIllegalMethodCall = static_cast<int32_t>(0x8000000Eu);
/// E_OUTOFMEMORY: memory for the result could not be had.
inline constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000Eu);
/// ERROR_CANCELLED as an HRESULT: the code of OperationCanceledException.
inline constexpr int32_t kECanceled = static_cast<int32_t>(0x800704C7u);

/// The one exception type the SDK throws: an HRESULT and a UTF-8 message.
/// The SDK's own failures carry an ErrorStatus code; the standard k-constants
/// come from the asynchronous and event machinery. Thrown on the thread that
/// made the failing call, or rethrown by get() on the thread that waits.
class TILO2_EXPORT RuntimeException : public std::exception {
 public:
  /// An exception with code `hresult` and an optional UTF-8 `message`.
  explicit RuntimeException(int32_t hresult, std::string message = {});
  /// Destroys the exception.
  ~RuntimeException() override;
  /// Copies code and message.
  RuntimeException(const RuntimeException&) = default;
  /// Copies code and message.
  RuntimeException& operator=(const RuntimeException&) = default;

  /// The HRESULT: an ErrorStatus code or one of the k-constants.
  int32_t HResult() const noexcept { return hresult_; }
  /// The message, UTF-8. Without one: `"<name> (0x<code>)"` for a code that
  /// ErrorStatus::ToString names, else `"runtime error 0x<code>"`.
  const char* what() const noexcept override;

 private:
  int32_t hresult_;
  std::string message_;
};

/// A cancelled task: what get() of a cancelled operation throws. Its code is kECanceled.
class TILO2_EXPORT OperationCanceledException : public RuntimeException {
 public:
  /// An exception with code kECanceled.
  OperationCanceledException();
  /// Destroys the exception.
  ~OperationCanceledException() override;
  /// Copies the exception.
  OperationCanceledException(const OperationCanceledException&) = default;
  /// Copies the exception.
  OperationCanceledException& operator=(const OperationCanceledException&) = default;
};

}  // namespace Orvik::Tilo::Tilo2
