#pragma once
/// \file
/// The result a completion event carries (printers, line display, message box).
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <cstdint>

#include "orvik/tilo2/enum_list.h"

/// The members of CallbackCode (see enum_list.h). The core's callback codes 0
/// to 33 keep their number; 255 and -3 are failures.
#define TILO2_CALLBACK_CODE_LIST(MEMBER, ROW) \
  MEMBER(Success, 0, 0)                       \
  MEMBER(ErrorTimeout, 1, 1)                  \
  MEMBER(ErrorNotFound, 2, 2)                 \
  MEMBER(ErrorAutorecover, 3, 3)              \
  MEMBER(ErrorCoverOpen, 4, 4)                \
  MEMBER(ErrorCutter, 5, 5)                   \
  MEMBER(ErrorMechanical, 6, 6)               \
  MEMBER(ErrorEmpty, 7, 7)                    \
  MEMBER(ErrorUnrecoverable, 8, 8)            \
  MEMBER(ErrorSystem, 9, 9)                   \
  MEMBER(ErrorPort, 10, 10)                   \
  MEMBER(ErrorInvalidWindow, 11, 11)          \
  MEMBER(ErrorJobNotFound, 12, 12)            \
  MEMBER(Printing, 13, 13)                    \
  MEMBER(ErrorSpooler, 14, 14)                \
  MEMBER(ErrorBatteryLow, 15, 15)             \
  MEMBER(ErrorTooManyRequests, 16, 16)        \
  MEMBER(ErrorRequestEntityTooLarge, 17, 17)  \
  MEMBER(Canceled, 18, 18)                    \
  MEMBER(ErrorNoMicrData, 19, 19)             \
  MEMBER(ErrorIllegalLength, 20, 20)          \
  MEMBER(ErrorNoMagneticData, 21, 21)         \
  MEMBER(ErrorRecognition, 22, 22)            \
  MEMBER(ErrorRead, 23, 23)                   \
  MEMBER(ErrorNoiseDetected, 24, 24)          \
  MEMBER(ErrorPaperJam, 25, 25)               \
  MEMBER(ErrorPaperPulledOut, 26, 26)         \
  MEMBER(ErrorCancelFailed, 27, 27)           \
  MEMBER(ErrorPaperType, 28, 28)              \
  MEMBER(ErrorWaitInsertion, 29, 29)          \
  MEMBER(ErrorIllegal, 30, 30)                \
  MEMBER(ErrorInserted, 31, 31)               \
  MEMBER(ErrorWaitRemoval, 32, 32)            \
  MEMBER(ErrorDeviceBusy, 33, 33)             \
  MEMBER(ErrorFailure, 34, 255)               \
  ROW(34, -3)

namespace Orvik::Tilo::Tilo2 {

/// How a job or request ended, as a Received event reports it.
enum class CallbackCode : int32_t {
  TILO2_CALLBACK_CODE_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW)
};
/// \var CallbackCode::Success
/// The job or request succeeded.
/// \var CallbackCode::ErrorTimeout
/// The printer did not answer in time.
/// \var CallbackCode::ErrorNotFound
/// The device was not found.
/// \var CallbackCode::ErrorAutorecover
/// The printer stopped on an error that clears by itself (e.g. overheating).
/// \var CallbackCode::ErrorCoverOpen
/// A cover is open.
/// \var CallbackCode::ErrorCutter
/// The auto-cutter failed.
/// \var CallbackCode::ErrorMechanical
/// A mechanical error.
/// \var CallbackCode::ErrorEmpty
/// No paper.
/// \var CallbackCode::ErrorUnrecoverable
/// An error only a power cycle clears.
/// \var CallbackCode::ErrorSystem
/// The request was malformed or the service failed.
/// \var CallbackCode::ErrorPort
/// The connection failed or was lost.
/// \var CallbackCode::ErrorInvalidWindow
/// The display window named does not exist.
/// \var CallbackCode::ErrorJobNotFound
/// No job with the id asked for.
/// \var CallbackCode::Printing
/// The job is still printing.
/// \var CallbackCode::ErrorSpooler
/// The service's spooler failed.
/// \var CallbackCode::ErrorBatteryLow
/// The battery is too low to print.
/// \var CallbackCode::ErrorTooManyRequests
/// The service holds too many jobs.
/// \var CallbackCode::ErrorRequestEntityTooLarge
/// The job is too large for the service.
/// \var CallbackCode::Canceled
/// The job was cancelled.
/// \var CallbackCode::ErrorNoMicrData
/// No MICR data was read.
/// \var CallbackCode::ErrorIllegalLength
/// A slip of the wrong length.
/// \var CallbackCode::ErrorNoMagneticData
/// No magnetic data was read.
/// \var CallbackCode::ErrorRecognition
/// The data read could not be recognised.
/// \var CallbackCode::ErrorRead
/// Reading failed.
/// \var CallbackCode::ErrorNoiseDetected
/// Noise was detected while reading.
/// \var CallbackCode::ErrorPaperJam
/// The paper jammed.
/// \var CallbackCode::ErrorPaperPulledOut
/// The paper was pulled out.
/// \var CallbackCode::ErrorCancelFailed
/// A cancel could not be carried out.
/// \var CallbackCode::ErrorPaperType
/// The paper is of the wrong type.
/// \var CallbackCode::ErrorWaitInsertion
/// The printer waits for paper to be inserted.
/// \var CallbackCode::ErrorIllegal
/// The request does not fit the device's state.
/// \var CallbackCode::ErrorInserted
/// Paper is already inserted.
/// \var CallbackCode::ErrorWaitRemoval
/// The printer waits for paper to be removed.
/// \var CallbackCode::ErrorDeviceBusy
/// The device is busy.
/// \var CallbackCode::ErrorFailure
/// Any other failure (the core codes 255 and -3).

}  // namespace Orvik::Tilo::Tilo2
