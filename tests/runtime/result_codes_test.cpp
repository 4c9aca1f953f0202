/*
 * Checks how the runtime turns numeric results into the SDK's HRESULT statuses, callback codes and
 * exception text, and that every code the engine, service and device layers name reaches a row on
 * its way up. ThrownHResult wraps any call and reports the HRESULT of the RuntimeException it
 * throws, so the throwing paths (ThrowIfFailed, ToCallbackCode, the pair lookups, CheckRange) are
 * checked the same way as the returning ones. The ErrorChainTest cases list each lower layer's
 * enumeration through switch-based predicates and EveryCode. They then follow each code through
 * its conversion and the ErrorCodeTable lookup to the status an app sees.
 */
#include "runtime/result_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "device/code_tables.h"
#include "engine/print_result.h"
#include "orvik/tilo2/error_status.h"
#include "service/reply_codes.h"

namespace result_codes_test {

using namespace tilo2::core;
using namespace Orvik::Tilo::Tilo2;

namespace {

// Keeps the bit pattern of an unsigned literal such as 0xA0048200u as the signed value that
// HResult() and the ErrorStatus constants use, so hex codes above INT32_MAX can be compared
// directly.
constexpr int32_t Hr(uint32_t code) { return static_cast<int32_t>(code); }

// The HRESULT `call` throws as a RuntimeException, or 0 when it returns.
int32_t ThrownHResult(const std::function<void()>& call) {
  // Only a RuntimeException is caught; any other exception leaves this helper and fails the
  // calling test as an unexpected throw.
  try {
    call();
  } catch (const RuntimeException& e) {
    return e.HResult();
  }
  return 0;
}

TEST(ResultCodesTest, ErrorStatusValues) {
  // Pins the numbers: ErrParameter is the base 0xA0048200 and the others sit at fixed offsets from
  // it, ErrTypeInvalid at +8, ErrUnsupported at +0xE, ErrFailure at +0xF and ErrReserved one past
  // ErrFailure.
  EXPECT_EQ(ErrorStatus::ErrParameter, Hr(0xA0048200u));
  EXPECT_EQ(ErrorStatus::ErrTypeInvalid, Hr(0xA0048208u));
  EXPECT_EQ(ErrorStatus::ErrUnsupported, Hr(0xA004820Eu));
  EXPECT_EQ(ErrorStatus::ErrFailure, Hr(0xA004820Fu));
  EXPECT_EQ(ErrorStatus::ErrReserved, Hr(0xA0048210u));
}

TEST(ResultCodesTest, ToHResult) {
  // Numbers 1 to 16 map to 0xA0048200 + number - 1, so 2 gives 0xA0048201 and 16 gives 0xA004820F.
  // Every number outside 1..16, including 0, negatives and both int32 extremes, also gives
  // 0xA004820F, the ErrFailure value.
  const struct {
    ErrorNumber number;
    uint32_t hresult;
  } cases[] = {{1, 0xA0048200u},  {2, 0xA0048201u},         {15, 0xA004820Eu},
               {16, 0xA004820Fu}, {0, 0xA004820Fu},         {17, 0xA004820Fu},
               {-1, 0xA004820Fu}, {INT32_MIN, 0xA004820Fu}, {INT32_MAX, 0xA004820Fu}};
  for (const auto& c : cases) {
    EXPECT_EQ(CommonUtils::ToHResult(c.number), Hr(c.hresult)) << "error number " << c.number;
    // MakeException must carry the same HRESULT as ToHResult for each number, the out-of-range
    // ones included.
    EXPECT_EQ(CommonUtils::MakeException(c.number).HResult(), Hr(c.hresult));
  }
}

// A device-API result raises the ErrorStatus of its row; one without a row (no
// code the device layer gives) raises ErrFailure.
TEST(ResultCodesTest, DeviceResultsRaiseTheirErrorStatus) {
  // Result 0 throws nothing, so ThrownHResult returns 0 for it. Several device results share one
  // status (2, 11 and 29 all give ErrProcessing), and -1, 30 and 255 all end at ErrFailure.
  const struct {
    int32_t tdcResult;
    int32_t hresult;
  } cases[] = {
      {0, 0},
      {1, ErrorStatus::ErrParameter},
      {7, ErrorStatus::ErrTypeInvalid},
      {2, ErrorStatus::ErrProcessing},
      {3, ErrorStatus::ErrConnect},
      {10, ErrorStatus::ErrMemory},
      {28, ErrorStatus::ErrUnsupported},
      {255, ErrorStatus::ErrFailure},
      {11, ErrorStatus::ErrProcessing},
      {18, ErrorStatus::ErrConnect},
      {24, ErrorStatus::ErrNotFound},
      {29, ErrorStatus::ErrProcessing},
      {-1, ErrorStatus::ErrFailure},
      {30, ErrorStatus::ErrFailure},
  };
  for (const auto& c : cases) {
    // Wrapping the call lets a non-throwing result compare as 0 against the success case instead
    // of escaping the loop.
    EXPECT_EQ(ThrownHResult([&] { CommonUtils::ThrowIfFailed(c.tdcResult); }), c.hresult)
        << "device result " << c.tdcResult;
  }
}

TEST(ResultCodesTest, ErrorCodeTableMapsEveryErrorNumberToItsOwnStatus) {
  // Each device result of the table raises the ErrorStatus of its error number.
  for (const CodePair& row : ErrorCodeTable) {
    // Rows with public number 0 are skipped: 0 is not an error number, and the formula below would
    // give ErrParameter - 1, which is not a status.
    if (row.publicValue == 0) continue;
    // Number n is expected at ErrParameter + n - 1, the same offset ToHResult uses; publicValue 7,
    // for example, gives 0xA0048206.
    EXPECT_EQ(ThrownHResult([&] { CommonUtils::ThrowIfFailed(row.coreValue); }),
              ErrorStatus::ErrParameter + row.publicValue - 1)
        << "device result " << row.coreValue;
  }
  // A number's first row is the one a lookup from the public side finds.
  for (ErrorNumber number = 1; number <= 16; ++number) {
    const auto first = std::find_if(ErrorCodeTable.begin(), ErrorCodeTable.end(),
                                    [&](const CodePair& row) { return row.publicValue == number; });
    ASSERT_NE(first, ErrorCodeTable.end()) << "error number " << number;
    // The index of that first row must be below 17, so each number's leading row lies among the
    // table's first 17 entries, ahead of any later duplicates.
    EXPECT_LT(first - ErrorCodeTable.begin(), 17) << "error number " << number;
  }
}

TEST(ResultCodesTest, CallbackCodes) {
  const struct {
    int32_t core;
    CallbackCode code;
  } cases[] = {{0, CallbackCode::Success},
               {13, CallbackCode::Printing},
               {33, CallbackCode::ErrorDeviceBusy},
               {255, CallbackCode::ErrorFailure},
               {-3, CallbackCode::ErrorFailure}};
  // Core 0, 13 and 33 map to named codes, while both 255 and -3 map to ErrorFailure, so a core
  // code can reach ErrorFailure without being its numeric value 34.
  for (const auto& c : cases) {
    EXPECT_EQ(CommonUtils::ToCallbackCode(c.core), c.code) << "core code " << c.core;
  }
  // These core values have no row and throw ErrParameter rather than returning a default. 34 is
  // ErrorFailure's own public value yet is not accepted as a core code, and -1, -2, 254 and 256
  // sit next to mapped values.
  for (int32_t missing : {34, -1, -2, 254, 256}) {
    EXPECT_EQ(ThrownHResult([&] { CommonUtils::ToCallbackCode(missing); }),
              ErrorStatus::ErrParameter)
        << "core code " << missing;
  }
  // 36 rows while 255 and -3 both resolve to ErrorFailure shows that more than one row can share a
  // public code.
  EXPECT_EQ(CallbackCodeTable.size(), 36u);
  EXPECT_EQ(static_cast<int32_t>(CallbackCode::ErrorFailure), 34);
}

TEST(ResultCodesTest, EnumerationTextIsTheMemberNameOrTheTypeName) {
  // A member value gives its bare name without the type prefix.
  EXPECT_EQ(EnumText(CallbackCode::Success), "Success");
  EXPECT_EQ(EnumText(CallbackCode::ErrorRequestEntityTooLarge), "ErrorRequestEntityTooLarge");
  EXPECT_EQ(EnumText(CallbackCode::ErrorFailure), "ErrorFailure");
  // 35 and -3 are not members, so the dotted runtime type name comes back in place of a member
  // name.
  EXPECT_EQ(EnumText(static_cast<CallbackCode>(35)), "Orvik.Tilo.Tilo2.CallbackCode");
  EXPECT_EQ(EnumText(static_cast<CallbackCode>(-3)), "Orvik.Tilo.Tilo2.CallbackCode");
}

TEST(ResultCodesTest, PairLookupsTakeTheFirstMatchAndRaiseOnAMiss) {
  // Each pair reads as {public, core}. Public 1 appears twice and core 11 appears twice, so the
  // expected 11 and 1 show that both directions stop at the first matching row;
  // ConvertFromCore(rows, 11) never reaches {2, 11}.
  const CodePair rows[] = {{0, 10}, {1, 11}, {1, 12}, {2, 11}};
  EXPECT_EQ(CommonUtils::ConvertToCore(rows, 1), 11);
  EXPECT_EQ(CommonUtils::ConvertFromCore(rows, 11), 1);
  EXPECT_EQ(CommonUtils::ConvertFromCore(rows, 12), 1);
  // A value absent from the rows, and any value against an empty table, raises ErrParameter
  // instead of returning a fallback.
  EXPECT_EQ(ThrownHResult([&] { CommonUtils::ConvertToCore(rows, 3); }), ErrorStatus::ErrParameter);
  EXPECT_EQ(ThrownHResult([&] { CommonUtils::ConvertFromCore(rows, 13); }),
            ErrorStatus::ErrParameter);
  EXPECT_EQ(ThrownHResult([&] { CommonUtils::ConvertToCore({}, 0); }), ErrorStatus::ErrParameter);
  EXPECT_EQ(ThrownHResult([&] { CommonUtils::ConvertFromCore({}, 0); }), ErrorStatus::ErrParameter);
}

TEST(ResultCodesTest, CheckRange) {
  const struct {
    // The flags decide whether -1 and -2 pass as special values outside min..max. A value inside
    // min..max passes whatever the flags say, and a passing call returns the value unchanged.
    int32_t value, min, max;
    bool rejectMinusOne, rejectMinusTwo;
    bool passes;
  } cases[] = {
      {-1, 0, 10, false, true, true},         // -1 allowed
      {-1, 0, 10, true, true, false},         // -1 rejected, outside the range
      {-1, -5, 10, true, true, true},         // rejected as a marker, but inside the range
      {-2, 1000, 300000, true, false, true},  // -2 allowed
      {-2, 1000, 300000, true, true, false}, {0, 0, 10, true, true, true},
      {10, 0, 10, true, true, true},         {11, 0, 10, false, false, false},
      {-3, 0, 10, false, false, false},
  };
  for (const auto& c : cases) {
    // The EXPECT on the returned value sits inside the lambda, so it runs only when CheckRange
    // returns; a rejected value throws first, and only its HRESULT is compared.
    const int32_t hresult = ThrownHResult([&] {
      EXPECT_EQ(CommonUtils::CheckRange(c.value, c.min, c.max, c.rejectMinusOne, c.rejectMinusTwo),
                c.value);
    });
    // For example, 11 in 0..10 fails even with both flags off, because the flags only ever admit
    // -1 and -2; -3 is never admitted.
    EXPECT_EQ(hresult, c.passes ? 0 : ErrorStatus::ErrParameter)
        << c.value << " in " << c.min << ".." << c.max;
  }
}

// ---- Every code of the layers below reaches a row ------------------------------------
// Each list is a switch without a default: a code added to its enumeration
// fails the build (-Wswitch) until it is listed here, and then the tests below
// ask for its rows.

bool IsEngineResult(engine::TiloPrintResult code) {
  using namespace engine;
  // Any value not named by a case falls through to false, which is what lets EveryCode probe
  // arbitrary integers cast to the enumeration.
  switch (code) {
    case kPrintSuccess:
    case kPrintParameterError:
    case kPrintConnectError:
    case kPrintIoError:
    case kPrintTimeout:
    case kPrintMemoryError:
    case kPrintIllegalState:
    case kPrintBusy:
    case kPrintNotSupported:
    case kPrintPrinterError:
    case kPrintDisplayWindowError:
    case kPrintCancelled:
    case kPrintInUse:
    case kPrintFailure:
      return true;
  }
  return false;
}

bool IsServiceResult(service::TdevResult code) {
  using namespace service;
  // The case list is kept in enumeration order, kClientErrUnused35 included, so its count matches
  // the 49 expected below.
  switch (code) {
    case kClientOk:
    case kClientErrParam:
    case kClientErrBusy:
    case kClientErrTimeout:
    case kClientErrNotConnected:
    case kClientErrIllegal:
    case kClientErrNotFound:
    case kClientErrTypeInvalid:
    case kClientErrInUse:
    case kClientErrOpen:
    case kClientErrNotOpen:
    case kClientErrClose:
    case kClientErrMemory:
    case kClientErrAutorecover:
    case kClientErrCoverOpen:
    case kClientErrCutter:
    case kClientErrMechanical:
    case kClientErrEmpty:
    case kClientErrUnrecoverable:
    case kClientErrSystem:
    case kClientErrPort:
    case kClientErrInvalidWindow:
    case kClientErrAlreadyOpened:
    case kClientErrMemberidUsed:
    case kClientErrBoxCountOver:
    case kClientErrBoxClientOver:
    case kClientErrJobNotFound:
    case kClientErrPrinting:
    case kClientErrSpooler:
    case kClientErrBatteryLow:
    case kClientErrTooManyRequests:
    case kClientErrEntityTooLarge:
    case kClientErrCanceled:
    case kClientErrNoMicr:
    case kClientErrIllegalLength:
    case kClientErrUnused35:
    case kClientErrRecognition:
    case kClientErrRead:
    case kClientErrNoiseDetected:
    case kClientErrPaperJam:
    case kClientErrPaperPulledOut:
    case kClientErrCancelFailed:
    case kClientErrPaperType:
    case kClientErrWaitInsertion:
    case kClientErrInserted:
    case kClientErrWaitRemoval:
    case kClientErrDeviceBusy:
    case kClientErrServiceTimeout:
    case kClientErrFailure:
      return true;
  }
  return false;
}

bool IsDeviceResult(device::TdcResult code) {
  using namespace device;
  switch (code) {
    case TDC_SUCCESS:
    case TDC_ERR_PARAM:
    case TDC_ERR_PROCESSING:
    case TDC_ERR_CONNECT:
    case TDC_ERR_TIMEOUT:
    case TDC_ERR_ILLEGAL:
    case TDC_ERR_NOT_FOUND:
    case TDC_ERR_TYPE_INVALID:
    case TDC_ERR_IN_USE:
    case TDC_ERR_DISCONNECT:
    case TDC_ERR_MEMORY:
    case TDC_ERR_UNSUPPORTED:
    case TDC_ERR_PRINTER:
    case TDC_ERR_FAILURE:
      return true;
  }
  return false;
}

// The members of an enumeration listed by `is`; every one lies in -1024..1024.
template <class Code>
std::vector<int32_t> EveryCode(bool (*is)(Code)) {
  std::vector<int32_t> codes;
  // Scans all 2049 values from -1024 to 1024 and keeps the ones the predicate names, in ascending
  // order; a member outside that span would not be listed.
  for (int32_t value = -1024; value <= 1024; ++value) {
    if (is(static_cast<Code>(value))) codes.push_back(value);
  }
  return codes;
}

// True when any row of ErrorCodeTable carries this device result as its core value; only presence
// matters, not which row or how many.
bool HasErrorRow(int32_t tdcResult) {
  return std::any_of(ErrorCodeTable.begin(), ErrorCodeTable.end(),
                     [&](const CodePair& row) { return row.coreValue == tdcResult; });
}

// The HRESULT an app sees for a device-layer result, 0 for success.
int32_t StatusOf(int32_t tdcResult) {
  return ThrownHResult([&] { CommonUtils::ThrowIfFailed(tdcResult); });
}

TEST(ErrorChainTest, EveryEngineResultHasARowAtEachLayer) {
  const std::vector<int32_t> codes = EveryCode(&IsEngineResult);
  // The count pins how many members the switch names and EveryCode finds; a member lying outside
  // -1024..1024 would lower it.
  EXPECT_EQ(codes.size(), 14u);
  for (const int32_t code : codes) {
    // Each engine code needs a row under the Engine column of the shared result table. The device
    // result FromEngineResult turns it into must then have a row in ErrorCodeTable, so the code
    // crosses both layers.
    EXPECT_NE(device::FindCodeRow(device::kResultTable, device::CodeColumn::Engine, code), nullptr)
        << "engine " << code;
    EXPECT_TRUE(HasErrorRow(device::FromEngineResult(code))) << "engine " << code;
  }
}

TEST(ErrorChainTest, EveryServiceResultHasARowAtEachLayer) {
  const std::vector<int32_t> codes = EveryCode(&IsServiceResult);
  EXPECT_EQ(codes.size(), 49u);
  for (const int32_t code : codes) {
    // Same two-step check as for engine codes, but through the Service column and
    // FromServiceResult.
    EXPECT_NE(device::FindCodeRow(device::kResultTable, device::CodeColumn::Service, code), nullptr)
        << "service " << code;
    EXPECT_TRUE(HasErrorRow(device::FromServiceResult(code))) << "service " << code;
  }
}

TEST(ErrorChainTest, EveryDeviceResultHasARow) {
  // Named device results need no conversion, so they are looked up in ErrorCodeTable directly.
  for (const int32_t code : EveryCode(&IsDeviceResult)) {
    EXPECT_TRUE(HasErrorRow(code)) << "device " << code;
  }
  // The device layer also passes up unnamed codes its result table holds.
  for (const device::TdcCodeMap_t& row : device::kResultTable) {
    // Result-table rows can carry device values that TdcResult does not name, so each of those is
    // checked too.
    EXPECT_TRUE(HasErrorRow(row.tdcValue)) << "device " << row.tdcValue;
  }
}

bool IsDeviceCallbackCode(device::TdcCallbackCode code) {
  using namespace device;
  switch (code) {
    case TDC_CB_SUCCESS:
    case TDC_CB_TIMEOUT:
    case TDC_CB_NOT_FOUND:
    case TDC_CB_AUTORECOVER:
    case TDC_CB_COVER_OPEN:
    case TDC_CB_CUTTER:
    case TDC_CB_MECHANICAL:
    case TDC_CB_EMPTY:
    case TDC_CB_UNRECOVERABLE:
    case TDC_CB_SYSTEM:
    case TDC_CB_PORT:
    case TDC_CB_BATTERY_LOW:
    case TDC_CB_FAILURE:
      return true;
  }
  return false;
}

// A completion code without a row would drop the job's Received: every one
// the device layer gives, named or from its callback table, has one.
TEST(ErrorChainTest, EveryDeviceCompletionCodeHasARow) {
  std::vector<int32_t> codes = EveryCode(&IsDeviceCallbackCode);
  // Named completion codes are joined by every device value in the callback table. Duplicates do
  // no harm, because each code is only checked for not throwing.
  for (const device::TdcCodeMap_t& row : device::kCallbackCodeTable) codes.push_back(row.tdcValue);
  for (const int32_t code : codes) {
    // ToCallbackCode throws ErrParameter for a code without a row, as CallbackCodes shows, so a
    // throw here marks a missing row.
    EXPECT_NO_THROW(CommonUtils::ToCallbackCode(code)) << "completion code " << code;
  }
}

// What an app is told for the codes that had no row, end to end.
TEST(ErrorChainTest, CodesOnceWithoutARowSayWhatHappened) {
  using device::FromEngineResult;
  using device::FromServiceResult;
  // Each case first converts a lower-layer code to its device result and then asks ThrowIfFailed
  // for the status, so both the conversion and ErrorCodeTable shape the answer. The service port
  // error reaches ErrConnect, and the unknown value 100 reaches ErrFailure from either layer.
  const struct {
    const char* what;
    int32_t tdcResult;
    int32_t hresult;
  } cases[] = {
      {"engine: printer error", FromEngineResult(engine::kPrintPrinterError),
       ErrorStatus::ErrProcessing},
      {"engine: display window", FromEngineResult(engine::kPrintDisplayWindowError),
       ErrorStatus::ErrParameter},
      {"engine: cancelled", FromEngineResult(engine::kPrintCancelled), ErrorStatus::ErrProcessing},
      {"service: cover open", FromServiceResult(service::kClientErrCoverOpen),
       ErrorStatus::ErrProcessing},
      {"service: port", FromServiceResult(service::kClientErrPort), ErrorStatus::ErrConnect},
      {"service: invalid window", FromServiceResult(service::kClientErrInvalidWindow),
       ErrorStatus::ErrParameter},
      {"service: job not found", FromServiceResult(service::kClientErrJobNotFound),
       ErrorStatus::ErrNotFound},
      {"service: battery low", FromServiceResult(service::kClientErrBatteryLow),
       ErrorStatus::ErrProcessing},
      {"service: too many requests", FromServiceResult(service::kClientErrTooManyRequests),
       ErrorStatus::ErrProcessing},
      {"service: too large", FromServiceResult(service::kClientErrEntityTooLarge),
       ErrorStatus::ErrParameter},
      {"service: paper jam", FromServiceResult(service::kClientErrPaperJam),
       ErrorStatus::ErrProcessing},
      {"service: device busy", FromServiceResult(service::kClientErrDeviceBusy),
       ErrorStatus::ErrProcessing},
      {"service: its timeout", FromServiceResult(service::kClientErrServiceTimeout),
       ErrorStatus::ErrTimeout},
      {"service: 35, given by nothing", FromServiceResult(service::kClientErrUnused35),
       ErrorStatus::ErrFailure},
      {"engine: unknown", FromEngineResult(100), ErrorStatus::ErrFailure},
      {"service: unknown", FromServiceResult(100), ErrorStatus::ErrFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusOf(c.tdcResult), c.hresult) << c.what;
  }
}

// The text names what the device or the service reported where the status
// alone would not.
TEST(ErrorChainTest, TheReasonSaysWhatTheDeviceReported) {
  const struct {
    int32_t tdcResult;
    std::string_view subject;
    std::string_view message;
  } cases[] = {
      {12, "", "ErrProcessing (0xA0048205): the printer's cover is open"},
      {24, "the job", "ErrNotFound (0xA0048206): the job: the device service knows no such job"},
      {18, "", "ErrConnect (0xA0048201): the device service could not reach the device"},
      {3, "", "ErrConnect (0xA0048201): the device could not be reached"},
      {2, "",
       "ErrProcessing (0xA0048205): the device or the service could not process the request"},
      {300, "", "ErrFailure (0xA004820F): failed"},
  };
  for (const auto& c : cases) {
    try {
      // An empty subject selects the overload without one, and the message then has no subject
      // segment. With a subject, it follows the status name and hex code, as in 'ErrNotFound
      // (0xA0048206): the job: ...' for result 24.
      if (c.subject.empty()) {
        CommonUtils::ThrowIfFailed(c.tdcResult);
      } else {
        CommonUtils::ThrowIfFailed(c.tdcResult, c.subject);
      }
      // Reached only when ThrowIfFailed returns, which for these nonzero results fails the test.
      ADD_FAILURE() << "device result " << c.tdcResult << " raised nothing";
    } catch (const RuntimeException& e) {
      // The whole what() text is compared, so the status name, the upper-case eight-digit hex and
      // the reason must all match exactly. Result 300 has no specific reason and gives just
      // 'failed'.
      EXPECT_EQ(std::string_view(e.what()), c.message) << "device result " << c.tdcResult;
    }
  }
}

TEST(ResultCodesTest, PassOrMapExceptionKeepsTheSdksOwnCodesAlone) {
  // Codes from 0xA0048200 through 0xA004820F pass through unchanged. ErrReserved, a foreign
  // HRESULT and 0xA00481FF just below the base are all replaced by 0xA0048201, the same value
  // ToHResult gives for 2, the number passed as the second argument.
  const struct {
    uint32_t hresult;
    uint32_t expected;
  } cases[] = {
      {0xA0048200u, 0xA0048200u},  // ErrParameter kept
      {0xA004820Fu, 0xA004820Fu},  // ErrFailure kept
      {0xA0048210u, 0xA0048201u},  // ErrReserved replaced
      {0x80004005u, 0xA0048201u},  // a foreign code replaced
      {0xA00481FFu, 0xA0048201u},  // just below the range
  };
  for (const auto& c : cases) {
    const RuntimeException original(Hr(c.hresult), "original");
    const RuntimeException result = CommonUtils::PassOrMapException(original, 2);
    EXPECT_EQ(result.HResult(), Hr(c.expected)) << std::hex << c.hresult;
    // A kept exception is the same one, message and all.
    EXPECT_EQ(std::string_view(result.what()) == "original", c.hresult == c.expected);
  }
}

}  // namespace

}  // namespace result_codes_test
