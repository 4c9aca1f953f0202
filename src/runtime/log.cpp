/*
 * Defines the enumeration tables for the log settings and the public Log entry points.
 * SetLogSettings refuses a forked child, converts each enumeration to its core value, checks the
 * port and size ranges, finds the local folder, and only then passes everything as UTF-8 to
 * log_set_settings. ThrowIfFailed turns a nonzero result from that call into an exception. Every
 * argument check throws before log_set_settings runs, so a refused call reaches no logger setting.
 */
#include "orvik/tilo2/log.h"

#include <memory>

#include "foundation/log_settings.h"
#include "orvik/tilo2/version.h"
#include "runtime/api_log.h"
#include "runtime/enum_info.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

namespace tilo2::core::runtime {

TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::LogPeriod, "Orvik.Tilo.Tilo2.LogPeriod",
                       TILO2_LOG_PERIOD_LIST);
TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::LogOutput, "Orvik.Tilo.Tilo2.LogOutput",
                       TILO2_LOG_OUTPUT_LIST);
TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::LogLevel, "Orvik.Tilo.Tilo2.LogLevel",
                       TILO2_LOG_LEVEL_LIST);

namespace {

constexpr uint32_t kPortMax = 65535;
// The logger allows up to 200 MB at the full level; the API keeps one limit.
constexpr int32_t kLogSizeMin = 1;
constexpr int32_t kLogSizeMax = 50;

template <class E>
int32_t LoggerSettingToCore(E value) {
  // ConvertToCore throws ErrParameter when the value has no row, as for an int cast to the
  // enumeration.
  return CommonUtils::ConvertToCore(PairTable<E>(), static_cast<int32_t>(value));
}

}  // namespace

}  // namespace tilo2::core::runtime

namespace Orvik::Tilo::Tilo2 {

String Log::GetSdkVersion() {
  try {
    return String(Version());
  } catch (...) {
    return String();
  }
}

void Log::SetLogSettings(LogPeriod period, LogOutput output, const String& ipAddress, int32_t port,
                         int32_t logSize, LogLevel logLevel) {
  using namespace tilo2::core;
  CommonUtils::RefuseInForkedChild("SetLogSettings");  // the logger's output may be the parent's
  // Converted before the range checks, so an enumeration value without a member fails first, with
  // ErrParameter.
  const int32_t corePeriod = LoggerSettingToCore(period);
  const int32_t coreOutput = LoggerSettingToCore(output);
  const int32_t coreLevel = LoggerSettingToCore(logLevel);
  // Compared unsigned, so a negative port is out of range too.
  if (static_cast<uint32_t>(port) > kPortMax) throw CommonUtils::MakeException(kErrParameterNumber);
  if (logSize < kLogSizeMin || logSize > kLogSizeMax) {
    throw CommonUtils::MakeException(kErrParameterNumber);
  }
  // An empty path means no folder can be used. No argument caused it, so it is ErrFailure rather
  // than a parameter error.
  const String folder = CommonUtils::GetLocalFolderPath();
  if (folder.empty()) throw CommonUtils::MakeException(kErrFailureNumber);
  const std::shared_ptr<char[]> folderUtf8 = CommonUtils::ToUtf8(folder);
  std::shared_ptr<char[]> addressUtf8;
  // The address is required and converted only for Tcp output. Otherwise addressUtf8 stays null
  // and ipAddress is ignored.
  if (output == LogOutput::Tcp) {
    if (ipAddress.empty()) throw CommonUtils::MakeException(kErrParameterNumber);
    addressUtf8 = CommonUtils::ToUtf8(ipAddress);
  }
  // Both shared_ptr owners keep their UTF-8 buffers alive until log_set_settings returns.
  CommonUtils::ThrowIfFailed(log_set_settings(folderUtf8.get(), corePeriod, coreOutput,
                                              addressUtf8.get(), port, logSize, coreLevel));
}

}  // namespace Orvik::Tilo::Tilo2
