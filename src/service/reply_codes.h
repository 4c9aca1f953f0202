#pragma once
// The codes of the device-service client and the tables between them: the
// service's reply-code texts (TdevReplyCode), the client's result of every
// entry point and callback (TdevResult), the socket layer's and the channel's
// own small codes, and the HTTP client's. Every translation is a search of a
// small constant table; a value without a row gets the default named with the
// function.

#include <cstdint>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::service {

// ---- The service's reply codes ----------------------------------------------
enum TdevReplyCode : int32_t {
  kReplyOk = 0,  // "OK", "SUCCESS" and every text not listed
  kReplyParamError = 1,
  kReplyTimeout = 2,
  kReplyFunctionNotFound = 3,
  kReplySchemaError = 4,
  kReplySystemError = 5,
  kReplySendError = 6,
  kReplyBadport = 7,
  kReplyClientNotFound = 8,
  kReplyAlreadyOpened = 9,
  kReplyBoxClientOver = 10,
  kReplyBoxCountOver = 11,
  kReplyMemberidAlreadyUsed = 12,
  kReplyMemberNotFound = 13,
  kReplyNotOpened = 14,
  kReplyDeviceCloseError = 15,
  kReplyDriverError = 16,
  kReplyDeviceInUse = 17,
  kReplyDeviceNotFound = 18,
  kReplyDeviceNotOpen = 19,
  kReplyDeviceOpenError = 20,
  kReplyDeviceTypeInvalid = 21,
  kReplyInvalidWindow = 22,
  kReplyAutomatical = 23,
  kReplyCoverOpen = 24,
  kReplyCutter = 25,
  kReplyMechanical = 26,
  kReplyRecEmpty = 27,
  kReplyUnrecoverable = 28,
  kReplyJobNotFound = 29,
  kReplyPrinting = 30,
  kReplySpooler = 31,
  kReplyBatteryLow = 32,
  kReplyTooManyRequests = 33,
  kReplyEntityTooLarge = 34,
  kReplyFailedWithoutCode = 35,  // no text: success false with a code that reads as 0
  kReplyCancel = 36,
  kReplyCancelFailed = 37,
  kReplyNoMicr = 38,
  kReplyIllegalLength = 39,
  kReplyRecognition = 40,
  kReplyRead = 41,
  kReplyNoiseDetected = 42,
  kReplyPaperJam = 43,
  kReplyPaperPulledOut = 44,
  kReplyNotSupported = 45,
  kReplyCommand = 46,
  kReplyWaitEject = 47,
  kReplyPtrSchemaError = 48,
  kReplyDeviceBusy = 49,
  kReplyKdpxTimeout = 50,
};
inline constexpr int32_t kReplyCodeCount = 51;

// ---- The client's result ------------------------------------------------------
enum TdevResult : int32_t {
  kClientOk = 0,
  kClientErrParam = 1,
  kClientErrBusy = 2,  // the connection's send lock was held
  kClientErrTimeout = 3,
  kClientErrNotConnected = 4,
  kClientErrIllegal = 5,  // wrong state
  kClientErrNotFound = 6,
  kClientErrTypeInvalid = 7,
  kClientErrInUse = 8,
  kClientErrOpen = 9,
  kClientErrNotOpen = 10,
  kClientErrClose = 11,
  kClientErrMemory = 12,
  kClientErrAutorecover = 13,
  kClientErrCoverOpen = 14,
  kClientErrCutter = 15,
  kClientErrMechanical = 16,
  kClientErrEmpty = 17,
  kClientErrUnrecoverable = 18,
  kClientErrSystem = 19,
  kClientErrPort = 20,
  kClientErrInvalidWindow = 21,
  kClientErrAlreadyOpened = 22,
  kClientErrMemberidUsed = 23,
  kClientErrBoxCountOver = 24,
  kClientErrBoxClientOver = 25,
  kClientErrJobNotFound = 26,
  kClientErrPrinting = 27,
  kClientErrSpooler = 28,
  kClientErrBatteryLow = 29,
  kClientErrTooManyRequests = 30,
  kClientErrEntityTooLarge = 31,
  kClientErrCanceled = 32,
  kClientErrNoMicr = 33,
  kClientErrIllegalLength = 34,
  kClientErrUnused35 = 35,  // no reply code gives it
  kClientErrRecognition = 36,
  kClientErrRead = 37,
  kClientErrNoiseDetected = 38,
  kClientErrPaperJam = 39,
  kClientErrPaperPulledOut = 40,
  kClientErrCancelFailed = 41,
  kClientErrPaperType = 42,
  kClientErrWaitInsertion = 43,
  kClientErrInserted = 44,
  kClientErrWaitRemoval = 45,
  kClientErrDeviceBusy = 46,
  kClientErrServiceTimeout = 47,  // the service timed out towards the device
  kClientErrFailure = 255,
};

// ---- Socket layer, channel and HTTP codes ------------------------------------------
enum TdevSocketResult : int32_t {
  kSocketOk = 0,
  kSocketInProgress = 1,  // would block; never returned to a channel caller
  kSocketParam = -1,
  kSocketTimeout = -2,
  kSocketIo = -3,  // I/O, unusable address, TLS refused, peer closed
  kSocketResources = -4,
  kSocketRefused = -6,  // connection refused or access denied
  kSocketOther = -999,
};

enum TdevChannelCode : int32_t {
  kChannelOk = 0,
  kChannelParam = 1,
  kChannelNotConnected = 3,
  kChannelTimeout = 4,
  kChannelResources = 5,
  kChannelState = 6,     // only ever from an HTTP result
  kChannelSelfJoin = 7,  // join called on the receive thread itself
  kChannelFailed = 8,
};

enum TdevHttpResult : int32_t {
  kHttpOk = 0,
  kHttpRedirect = 1,  // internal: the request is issued again over TLS
  kHttpParam = -1,    // bad argument or request line too long
  kHttpTimeout = -2,
  kHttpIo = -3,
  kHttpResources = -4,
  kHttpState = -5,
  kHttpNoBody = -6,  // reply head without body
  kHttpOther = -999,
};

// ---- Translations -------------------------------------------------------------------
// The number of a reply-code text, compared exactly (case matters); null, empty
// and unknown texts give kReplyOk.
int32_t TdevReplyCodeFromString(const char* text);

// Reply code (0..50) to TdevResult; a number outside 0..50 gives
// kClientErrFailure.
int32_t TdevReplyCodeToResult(int32_t replyCode);

// TdevChannelCode to TdevResult: kChannelOk→kClientOk,
// kChannelParam→kClientErrParam,
// kChannelNotConnected→kClientErrNotConnected,
// kChannelTimeout→kClientErrTimeout, kChannelResources→kClientErrMemory,
// kChannelState→kClientErrIllegal, kChannelSelfJoin→kClientErrBusy,
// kChannelFailed→kClientErrFailure.
// A code without a row (2, or anything unknown) gives noRow: callers keep the
// value of their own code.
int32_t TdevChannelResultToResult(int32_t channelCode, int32_t noRow);

// Builder result to TdevResult: kBuildOk→kClientOk,
// kBuildBadArgument→kClientErrParam, kBuildNoMemory→kClientErrMemory,
// anything else kClientErrFailure.
int32_t BuilderResultToResult(int32_t builderResult);

// TdevSocketResult to TdevChannelCode: kSocketOk→kChannelOk,
// kSocketParam→kChannelParam, kSocketTimeout→kChannelTimeout,
// kSocketResources→kChannelResources, everything else
// kChannelFailed.
int32_t TdevChannelResult(int32_t socketResult);

// TdevSocketResult to TdevHttpResult: kSocketInProgress and
// kSocketTimeout→kHttpTimeout, kSocketIo→kHttpIo,
// kSocketResources→kHttpResources, everything else kHttpOther.
int32_t HttpRequestResult(int32_t socketResult);

// TdevHttpResult of a request start to TdevChannelCode: kHttpOk→kChannelOk,
// kHttpParam→kChannelParam, kHttpTimeout→kChannelTimeout,
// kHttpResources→kChannelResources, kHttpState→kChannelState,
// kHttpOther→kChannelFailed; any other value gives noRow.
int32_t HttpResultToChannelCode(int32_t httpResult, int32_t noRow);

}  // namespace tilo2::core::service
