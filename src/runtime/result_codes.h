#pragma once
// How failures become the SDK's HRESULTs. Inside the runtime layer a failure is
// first an error number (0 success, 1 to 16 the ErrorStatus values
// ErrParameter to ErrFailure), picked by an argument check or found for a
// device-API result in ErrorCodeTable; it leaves as a RuntimeException with
// that number's HRESULT. Completion codes of the core become CallbackCode
// through CallbackCodeTable.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/layer_namespaces.h"
#include "foundation/process_exit.h"
#include "orvik/tilo2/callback_code.h"
#include "orvik/tilo2/exceptions.h"
#include "runtime/enum_info.h"

namespace tilo2::core::runtime {

TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::CallbackCode, "Orvik.Tilo.Tilo2.CallbackCode",
                       TILO2_CALLBACK_CODE_LIST);

using ErrorNumber = int;
// The error numbers the runtime classes name themselves; the rest come from
// the table below.
inline constexpr ErrorNumber kErrParameterNumber = 1;
inline constexpr ErrorNumber kErrConnectNumber = 2;
inline constexpr ErrorNumber kErrIllegalStateNumber = 5;
inline constexpr ErrorNumber kErrFailureNumber = 16;

// {errorNumber, device-API result}; every runtime class shares these rows.
// Every result the device layer gives has a row: its TdcResult members and the
// unnamed codes its result table passes up from the device service. The rows
// after the first 17 (ConvertToCore finds a number's first row):
// - 11 to 17, the printer's own conditions (automatic recovery, cover open,
//   cutter, mechanical, paper end, unrecoverable) and the service's system
//   error, 25 to 27 (printing, spooler, battery low) and 29 (the printer's
//   error state): the request was not processed, ErrProcessing;
// - 18, the service could not reach the device's port: ErrConnect;
// - 19, the display refused a window the commands named: ErrParameter, as
//   AddCreateWindow refuses one that does not fit;
// - 24, no such job: ErrNotFound.
inline constexpr std::array<CodePair, 31> ErrorCodeTable{
    {{0, 0},    {1, 1},  {2, 3},  {3, 4},   {4, 10},  {5, 5},   {6, 2},   {7, 6},
     {8, 8},    {9, 7},  {10, 9}, {11, 20}, {12, 21}, {13, 22}, {14, 23}, {15, 28},
     {16, 255}, {6, 11}, {6, 12}, {6, 13},  {6, 14},  {6, 15},  {6, 16},  {6, 17},
     {2, 18},   {1, 19}, {7, 24}, {6, 25},  {6, 26},  {6, 27},  {6, 29}}};

// {CallbackCode, core completion code}: 0 to 33 unchanged, 255 and -3 to ErrorFailure.
inline constexpr std::span<const CodePair> CallbackCodeTable =
    PairTable<::Orvik::Tilo::Tilo2::CallbackCode>();

namespace CommonUtils {

// The core value of the first row whose public value matches. Throws
// ErrParameter for a null table or when no row matches.
int32_t ConvertToCore(std::span<const CodePair> rows, int32_t publicValue);
// The public value of the first row whose core value matches; throws as ConvertToCore.
int32_t ConvertFromCore(std::span<const CodePair> rows, int32_t coreValue);

// value when it is -1 and -1 is allowed, -2 and -2 is allowed, or min <= value
// <= max; else throws ErrParameter. (-1 marks an unspecified value, -2 the
// default of a numeric argument.) With a name, the reason reads
// "<name> is <value>; it takes <min>..<max>[, -1][ or -2]".
int32_t CheckRange(int32_t value, int32_t min, int32_t max, bool rejectMinusOne,
                   bool rejectMinusTwo);
int32_t CheckRange(int32_t value, int32_t min, int32_t max, bool rejectMinusOne,
                   bool rejectMinusTwo, std::string_view name);

// 1 to 15 give ErrParameter to ErrUnsupported; every other number ErrFailure.
int32_t ToHResult(ErrorNumber errorNumber) noexcept;

// The public method whose work runs on this thread while the scope lives: the
// exceptions made meanwhile name it before their reason. `method` is a log
// name ("Orvik::Tilo::Tilo2::Printer::Printer::SendDataAsync::Body") or a
// member name; the member alone is shown. Scopes nest; the innermost names.
class ErrorScope {
 public:
  explicit ErrorScope(const char* method) noexcept;
  ~ErrorScope();
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;

 private:
  const char* previous_;
};

// The member the innermost scope of this thread names; empty without one.
std::string_view CurrentMethod() noexcept;

// What every exception of the SDK reads: "<name> (0x<code>)", then
// ": <method>" when a scope is open, then ": <reason>" when there is one.
std::string DescribeError(int32_t hresult, std::string_view reason);

// An empty handler given to `method` (its member name): throws kEPointer
// reading "E_POINTER (0x80004003): <method>: event handler is empty".
[[noreturn]] void ThrowEmptyHandler(const char* method);

// Without a reason the exception gives its status in words ("out of memory").
::Orvik::Tilo::Tilo2::RuntimeException MakeException(ErrorNumber errorNumber);
::Orvik::Tilo::Tilo2::RuntimeException MakeException(ErrorNumber errorNumber,
                                                     std::string_view reason);
// A short phrase for an error number: "a value was refused", "out of memory", ...
std::string_view DescribeErrorNumber(ErrorNumber errorNumber) noexcept;
// A short phrase for a device-API result: what the device or the service
// reported where the result says more than its error number ("the printer's
// cover is open"), else its error number's phrase.
std::string_view DescribeDeviceResult(int32_t tdcResult) noexcept;

// e itself when its HRESULT is one the SDK raises (ErrParameter to ErrFailure),
// else MakeException(errorNumber).
::Orvik::Tilo::Tilo2::RuntimeException PassOrMapException(
    const ::Orvik::Tilo::Tilo2::RuntimeException& e, ErrorNumber errorNumber);

// Nothing for TDC_SUCCESS; any other device-API result throws the exception of its
// error number (ErrFailure for a result without a row: one the device layer
// does not give), its reason DescribeDeviceResult's phrase. With a subject the
// reason reads "<subject>: <that phrase>".
void ThrowIfFailed(int32_t tdcResult);
void ThrowIfFailed(int32_t tdcResult, std::string_view subject);
// The error number of a device-API result (ErrFailure's, 16, for one without a row).
ErrorNumber ErrorNumberOf(int32_t tdcResult);

// Throws ErrIllegalState naming the open scope's method (else `method`) and
// the fork (see RefuseInForkedChild).
[[noreturn]] void ThrowRefusedInChild(const char* method);
// Nothing but in a forked child that may not use the library (a child of a
// process whose library had started something, process_exit.h), where it
// throws ErrIllegalState naming the open scope's method (else `method`) and
// the fork: every thread, lock and connection of the library there is the
// parent's, so no call may start, wait or touch an object the child
// inherited. Every entry of the public classes asks this once, before it
// logs or locks anything: an inline read.
inline void RefuseInForkedChild(const char* method) {
  if (foundation::InRefusedChild()) [[unlikely]]
    ThrowRefusedInChild(method);
}
// The same refusal for `member` of an operation the parent started and the
// child inherited unfinished (AsyncState): only the parent's threads end it.
[[noreturn]] void RefuseInheritedOperation(const char* member);

// The check before a handler is added to `method`'s event: refused in a
// forked child, where nothing raises it and a parent's thread may have held
// its lock at the fork; then an empty handler is refused (ThrowEmptyHandler).
template <class Handler>
void CheckHandler(const Handler& handler, const char* method) {
  RefuseInForkedChild(method);
  if (!handler) ThrowEmptyHandler(method);
}
// Removes the handler of `token` from `event`. Nothing in a refused child, for
// the reason above: the handlers are the parent's, and a remove, often called
// while cleaning up, never throws.
template <class Event, class Token>
void RemoveHandler(Event& event, Token token) {
  if (foundation::InRefusedChild()) return;
  event.Remove(token);
}

// The CallbackCode of a core completion code; throws ErrParameter for a code
// without a row (none the device layer gives: ErrorChainTest).
::Orvik::Tilo::Tilo2::CallbackCode ToCallbackCode(int32_t tdcCallbackCode);

}  // namespace CommonUtils

// The core value of an enumeration argument: ErrParameter for a value without a
// member (an int cast to the enumeration).
template <class E>
int32_t ToCore(E value) {
  const auto raw = static_cast<int32_t>(value);
  for (const CodePair& row : PairTable<E>()) {
    if (row.publicValue == raw) return row.coreValue;
  }
  std::string_view type = EnumInfo<E>::kTypeName;
  type.remove_prefix(type.rfind('.') + 1);
  throw CommonUtils::MakeException(
      1, std::to_string(raw) + " is not a member of " + std::string(type));
}

// The enumeration member of a core value: ErrParameter for a value without a row.
template <class E>
E FromCore(int32_t coreValue) {
  return static_cast<E>(CommonUtils::ConvertFromCore(PairTable<E>(), coreValue));
}

}  // namespace tilo2::core::runtime
