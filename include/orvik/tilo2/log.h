#pragma once
/// \file
/// The SDK's own log: its version text and the settings that switch logging on.
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <cstdint>

#include "orvik/tilo2/enum_list.h"
#include "orvik/tilo2/export.h"
#include "orvik/tilo2/string.h"

/// The members of LogPeriod (see enum_list.h).
#define TILO2_LOG_PERIOD_LIST(MEMBER, ROW) \
  MEMBER(Temporary, 0, 0)                  \
  MEMBER(Permanent, 1, 1)

/// The members of LogOutput (see enum_list.h).
#define TILO2_LOG_OUTPUT_LIST(MEMBER, ROW) \
  MEMBER(Disable, 0, 0)                    \
  MEMBER(File, 1, 1)                       \
  MEMBER(Tcp, 2, 2)

/// The members of LogLevel (see enum_list.h).
#define TILO2_LOG_LEVEL_LIST(MEMBER, ROW) \
  MEMBER(Normal, 0, 0)                    \
  MEMBER(Full, 255, 255)

namespace Orvik::Tilo::Tilo2 {

/// How long log settings last.
enum class LogPeriod : int32_t { TILO2_LOG_PERIOD_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW) };
/// \var LogPeriod::Temporary
/// For this process only.
/// \var LogPeriod::Permanent
/// For this process, and kept in the settings file "Tilo2LogSettings.ini" of the local folder for
/// later ones.

/// Where log lines go.
enum class LogOutput : int32_t { TILO2_LOG_OUTPUT_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW) };
/// \var LogOutput::Disable
/// Nowhere: logging is off.
/// \var LogOutput::File
/// The log file in the local folder (Platform::LocalFolder).
/// \var LogOutput::Tcp
/// A TCP listener at the given address and port.

/// How much of each line is kept.
enum class LogLevel : int32_t { TILO2_LOG_LEVEL_LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW) };
/// \var LogLevel::Normal
/// Each line is cut at 1024 characters.
/// \var LogLevel::Full
/// Whole lines are kept.

/// The SDK's log. Static only: the class has no instances; its methods run on
/// the caller and are safe from any thread.
class TILO2_EXPORT Log {
 public:
  /// No instances.
  Log() = delete;

  /// "Ver.2.7.0" for this release; never throws (an empty string if the text
  /// cannot be made).
  static String GetSdkVersion();

  /// Applies the settings process-wide.
  /// \param period how long the settings last.
  /// \param output where lines go.
  /// \param ipAddress the listener's address; used only with output Tcp.
  /// \param port the listener's port, 0..65535.
  /// \param logSize the log's size in MB, 1..50 (at both levels).
  /// \param logLevel how much of each line is kept.
  /// \throws RuntimeException ErrorStatus::ErrParameter for a value outside its
  /// enumeration, a port or logSize out of range, or an empty or unusable
  /// ipAddress with output Tcp: nothing is applied.
  /// \throws RuntimeException ErrorStatus::ErrFailure when there is no local
  /// folder (nothing applied) or when a Permanent settings file cannot be
  /// written (the settings apply for this process all the same).
  static void SetLogSettings(LogPeriod period, LogOutput output, const String& ipAddress,
                             int32_t port, int32_t logSize, LogLevel logLevel);
};

}  // namespace Orvik::Tilo::Tilo2
