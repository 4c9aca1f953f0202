/*
 * Turns failures into the SDK's RuntimeException. Error numbers map to HRESULTs, device-API
 * results map to error numbers through ErrorCodeTable, and DescribeError builds every message. A
 * thread-local pointer set by ErrorScope names the public method in progress, so exceptions made
 * anywhere below it carry that member's name. The fork refusals, the table conversions and the
 * range checks all end in this same exception path.
 */
#include "runtime/result_codes.h"

#include <cstdio>
#include <string>

#include "foundation/process_exit.h"
#include "orvik/tilo2/error_status.h"

namespace tilo2::core::runtime::CommonUtils {

namespace {

using ::Orvik::Tilo::Tilo2::ErrorStatus;
using ::Orvik::Tilo::Tilo2::RuntimeException;

[[noreturn]] void ThrowParameterError() { throw MakeException(kErrParameterNumber); }

// Each ErrorScope saves this value and restores it in its destructor. Scopes must therefore end in
// reverse order of opening, as automatic objects do.
thread_local const char* gMethod = nullptr;

// The member of a log name: "Orvik::Tilo::Tilo2::Printer::Printer::SendDataAsync::Body"
// gives "SendDataAsync"; a name without "::" is a member already.
std::string_view MemberOf(std::string_view name) {
  // Traced: "Orvik::Tilo::Tilo2::Printer::Printer::SendDataAsync::Body" skips five "::" separators
  // to reach "SendDataAsync::Body", then is cut at the next "::" to give "SendDataAsync". With
  // fewer separators the tail after the last one is returned: "A::B" gives "B".
  constexpr size_t kLeading = 5;  // Orvik, Tilo, Tilo2, the namespace, the class
  if (name.find("::") == std::string_view::npos) return name;
  size_t start = 0;
  for (size_t i = 0; i < kLeading; ++i) {
    const size_t next = name.find("::", start);
    if (next == std::string_view::npos) return name.substr(start);
    start = next + 2;
  }
  const std::string_view rest = name.substr(start);
  return rest.substr(0, rest.find("::"));
}

}  // namespace

ErrorScope::ErrorScope(const char* method) noexcept : previous_(gMethod) { gMethod = method; }

ErrorScope::~ErrorScope() { gMethod = previous_; }

std::string_view CurrentMethod() noexcept {
  return gMethod != nullptr ? MemberOf(gMethod) : std::string_view();
}

std::string DescribeError(int32_t hresult, std::string_view reason) {
  char code[32];
  // The cast prints a negative HRESULT as its 32-bit pattern, with eight hex digits and no sign.
  // The buffer easily holds " (0x" plus eight digits and ")".
  std::snprintf(code, sizeof code, " (0x%08X)", static_cast<uint32_t>(hresult));
  std::string text(ErrorStatus::ToString(hresult));
  text += code;
  const std::string_view method = CurrentMethod();
  if (!method.empty()) {
    text += ": ";
    text += method;
  }
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

void ThrowEmptyHandler(const char* method) {
  // The scope makes the message name `method` even without an outer scope, and it is restored as
  // the throw unwinds.
  const ErrorScope scope(method);
  throw RuntimeException(::Orvik::Tilo::Tilo2::kEPointer,
                         DescribeError(::Orvik::Tilo::Tilo2::kEPointer, "event handler is empty"));
}

std::string_view DescribeErrorNumber(ErrorNumber errorNumber) noexcept {
  // Only 1 to 15 have their own phrase. 0, 16 and any other number read "failed".
  switch (errorNumber) {
    case 1:
      return "a value was refused";
    case 2:
      return "the device could not be reached";
    case 3:
      return "the device did not answer in time";
    case 4:
      return "out of memory";
    case 5:
      return "the device is not connected";
    case 6:
      return "the device or the service could not process the request";
    case 7:
      return "not found";
    case 8:
      return "in use by another connection";
    case 9:
      return "the device is of another type";
    case 10:
      return "the device could not be disconnected";
    case 11:
      return "already connected";
    case 12:
      return "already in use";
    case 13:
      return "too many boxes";
    case 14:
      return "too many members of the box";
    case 15:
      return "not supported on this connection";
    default:
      return "failed";
  }
}

std::string_view DescribeDeviceResult(int32_t tdcResult) noexcept {
  switch (tdcResult) {
    case 11:
      return "the printer is recovering by itself";
    case 12:
      return "the printer's cover is open";
    case 13:
      return "the printer's cutter failed";
    case 14:
      return "the printer has a mechanical error";
    case 15:
      return "the printer is out of paper";
    case 16:
      return "the printer has an unrecoverable error";
    case 17:
      return "the device service had a system error";
    case 18:
      return "the device service could not reach the device";
    case 19:
      return "the display refused a window of the commands";
    case 24:
      return "the device service knows no such job";
    case 25:
      return "the printer is printing";
    case 26:
      return "the device service's spooler failed";
    case 27:
      return "the printer's battery is low";
    case 29:
      return "the printer is in an error state";
    default:
      // A result without its own phrase falls back to its error number's phrase, so a result
      // without a table row reads "failed".
      return DescribeErrorNumber(ErrorNumberOf(tdcResult));
  }
}

int32_t ConvertToCore(std::span<const CodePair> rows, int32_t publicValue) {
  // Only a null table is caught here. An empty non-null table finds no row and throws the same way
  // below.
  if (rows.data() == nullptr) ThrowParameterError();
  for (const CodePair& row : rows) {
    if (row.publicValue == publicValue) return row.coreValue;
  }
  // Rows are scanned in order and the first match wins, so a table that repeats a value maps it to
  // its earliest row.
  ThrowParameterError();
}

int32_t ConvertFromCore(std::span<const CodePair> rows, int32_t coreValue) {
  if (rows.data() == nullptr) ThrowParameterError();
  for (const CodePair& row : rows) {
    if (row.coreValue == coreValue) return row.publicValue;
  }
  ThrowParameterError();
}

int32_t CheckRange(int32_t value, int32_t min, int32_t max, bool rejectMinusOne,
                   bool rejectMinusTwo) {
  return CheckRange(value, min, max, rejectMinusOne, rejectMinusTwo, std::string_view());
}

int32_t CheckRange(int32_t value, int32_t min, int32_t max, bool rejectMinusOne,
                   bool rejectMinusTwo, std::string_view name) {
  // -1 and -2 are accepted before the range test, even outside min..max. For example,
  // CheckRange(-1, 0, 10, false, true) returns -1.
  if (!rejectMinusOne && value == -1) return value;
  if (!rejectMinusTwo && value == -2) return value;
  if (min <= value && value <= max) return value;
  // Without a name the exception carries the plain "a value was refused". With one, CheckRange(11,
  // 0, 10, true, true, "x") reads "x is 11; it takes 0..10".
  if (name.empty()) ThrowParameterError();
  std::string reason(name);
  reason += " is " + std::to_string(value) + "; it takes " + std::to_string(min) + ".." +
            std::to_string(max);
  if (!rejectMinusOne && !rejectMinusTwo) {
    reason += ", -1 or -2";
  } else if (!rejectMinusOne) {
    reason += " or -1";
  } else if (!rejectMinusTwo) {
    reason += " or -2";
  }
  throw MakeException(kErrParameterNumber, reason);
}

int32_t ToHResult(ErrorNumber errorNumber) noexcept {
  // Relies on the ErrorStatus values running consecutively from ErrParameter. Number 1 gives
  // ErrParameter and 15 gives ErrParameter + 14, while 0 and 16 give ErrFailure.
  if (errorNumber >= 1 && errorNumber <= 15) return ErrorStatus::ErrParameter + (errorNumber - 1);
  return ErrorStatus::ErrFailure;
}

RuntimeException MakeException(ErrorNumber errorNumber) {
  return MakeException(errorNumber, DescribeErrorNumber(errorNumber));
}

RuntimeException MakeException(ErrorNumber errorNumber, std::string_view reason) {
  const int32_t hresult = ToHResult(errorNumber);
  return RuntimeException(hresult, DescribeError(hresult, reason));
}

void ThrowRefusedInChild(const char* method) {
  // The method the app called names it: the open scope's, when there is one.
  const ErrorScope scope(gMethod != nullptr ? gMethod : method);
  throw MakeException(kErrIllegalStateNumber,
                      "not available in a forked child: the library's threads and connections "
                      "belong to the parent process (fork before the library is first used, as "
                      "a daemon or a pool of workers starts; or use it in the parent only; or "
                      "exec a new program in the child)");
}

void RefuseInheritedOperation(const char* member) {
  // Unlike ThrowRefusedInChild, this always names `member`, even when an outer scope is open.
  const ErrorScope scope(member);
  throw MakeException(kErrIllegalStateNumber,
                      "not available in a forked child: the operation was started by the parent "
                      "process, whose threads alone would end it");
}

RuntimeException PassOrMapException(const RuntimeException& e, ErrorNumber errorNumber) {
  // Computed unsigned, so an HRESULT below ErrParameter wraps to a huge offset. A single
  // comparison then checks both ends of ErrParameter..ErrFailure.
  const uint32_t offset =
      static_cast<uint32_t>(e.HResult()) - static_cast<uint32_t>(ErrorStatus::ErrParameter);
  const uint32_t last = static_cast<uint32_t>(ErrorStatus::ErrFailure) -
                        static_cast<uint32_t>(ErrorStatus::ErrParameter);
  if (offset <= last) return e;
  return MakeException(errorNumber);
}

ErrorNumber ErrorNumberOf(int32_t tdcResult) {
  // The table is scanned in order, so result 0 gives number 0. A result absent from the table
  // gives ErrFailure's 16.
  for (const CodePair& row : ErrorCodeTable) {
    if (row.coreValue == tdcResult) return row.publicValue;
  }
  return kErrFailureNumber;
}

void ThrowIfFailed(int32_t tdcResult) {
  // 0 is the success result.
  if (tdcResult == 0) return;
  throw MakeException(ErrorNumberOf(tdcResult), DescribeDeviceResult(tdcResult));
}

void ThrowIfFailed(int32_t tdcResult, std::string_view subject) {
  if (tdcResult == 0) return;
  const ErrorNumber number = ErrorNumberOf(tdcResult);
  std::string reason(subject);
  // An empty subject leaves just the device phrase, with no leading ": ".
  if (!reason.empty()) reason += ": ";
  reason += DescribeDeviceResult(tdcResult);
  throw MakeException(number, reason);
}

::Orvik::Tilo::Tilo2::CallbackCode ToCallbackCode(int32_t tdcCallbackCode) {
  // A code without a row throws ErrParameter through ConvertFromCore.
  return static_cast<::Orvik::Tilo::Tilo2::CallbackCode>(
      ConvertFromCore(CallbackCodeTable, tdcCallbackCode));
}

}  // namespace tilo2::core::runtime::CommonUtils
