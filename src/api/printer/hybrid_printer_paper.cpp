// The HybridPrinter's slip station and MICR reader operations, its raw
// command, and its forwarders to the CommonPrinter.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/printer/common_forwarders.h"
#include "api/printer/hybrid_printer_internal.h"
#include "device/hybrid_module.h"
#include "orvik/tilo2/printer/hybrid_printer.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/env_data.h"
#include "runtime/result_codes.h"

namespace Orvik::Tilo::Tilo2::Printer {

namespace core = ::tilo2::core;
using core::EnumArgument;
using core::LogArguments;
using core::CommonUtils::MakeException;
using core::CommonUtils::ThrowIfFailed;

namespace {

// The slip station's operations: -2, or 5000 to 600000 ms.
void CheckOperationTimeout(int32_t timeout) {
  // Called inside the bodies, so a timeout outside the range fails the operation and not the call
  // that started it.
  core::CommonUtils::CheckRange(timeout, 5000, 600000, true, false, "timeout");
}

// An operation that waits for the slip station up to `timeout`, with the wait
// time read at the call: the timeout checked, then run(env, record, waitTime,
// timeout) with the printer's results held.
IAsyncAction WaitingOperation(const core::HybridPrinterFrame& frame, core::AsyncMethod method,
                              int32_t waitTime, int32_t timeout,
                              int (*run)(core::TdcEnvData_t*, core::TdcPrinter_t*, int32_t,
                                         int32_t)) {
  // waitTime and timeout are copied into both lambdas, so the body uses the values read when the
  // operation was requested.
  return frame.CallAsync(
      method,
      [waitTime, timeout] {
        return LogArguments{waitTime, timeout};
      },
      [waitTime, timeout, run](core::TdcPrinter_t& record) {
        // Checked before any device work, so a bad timeout never reaches run.
        CheckOperationTimeout(timeout);
        const auto env = core::CommonUtils::CreateEnvData();
        // Declared before run, so results the device reports during the wait are raised after run
        // returns, even when ThrowIfFailed throws.
        const core::HeldResults held(&record);
        ThrowIfFailed(run(env.get(), &record, waitTime, timeout));
      },
      core::NoLogArguments);
}

// An operation of the slip station without arguments: run(env, record) with
// the printer's results held.
IAsyncAction StationOperation(const core::HybridPrinterFrame& frame, core::AsyncMethod method,
                              int (*run)(core::TdcEnvData_t*, core::TdcPrinter_t*)) {
  // Run with its results held in the same way as WaitingOperation; there is no argument to check
  // or log.
  return frame.CallAsync(method, core::NoLogArguments, [run](core::TdcPrinter_t& record) {
    const auto env = core::CommonUtils::CreateEnvData();
    const core::HeldResults held(&record);
    ThrowIfFailed(run(env.get(), &record));
  });
}

}  // namespace

// Maps the two refusals it knows to their own messages; paperType changes only once the device has
// accepted the type.
IAsyncAction HybridPrinter::SelectPaperTypeAsync(::Orvik::Tilo::Tilo2::Printer::PaperType type) {
  State* const state = state_.get();
  return state->frame.CallAsync(
      TILO2_HYBRID_PRINTER_ASYNC("SelectPaperTypeAsync"),
      [type] { return LogArguments{EnumArgument(type)}; },
      [state, type](core::TdcPrinter_t& record) {
        const int32_t coreType = core::ToCore(type);
        const auto env = core::CommonUtils::CreateEnvData();
        const int selected = core::TdcSelectPaperType(env.get(), &record, coreType);
        // This keeps the core's error number and adds text covering both causes the device layer
        // reports for it.
        if (selected == core::TDC_ERR_ILLEGAL) {
          throw MakeException(core::CommonUtils::ErrorNumberOf(selected),
                              "the printer is not connected, or paper waits to be inserted or "
                              "removed");
        }
        if (selected == core::TDC_ERR_UNSUPPORTED) {
          throw MakeException(
              core::CommonUtils::ErrorNumberOf(selected),
              "the printer has no unit for " + std::string(core::EnumText(type)) + " paper");
        }
        ThrowIfFailed(selected);
        // Stored after ThrowIfFailed, so PaperType reports the last type the device accepted,
        // never one it refused.
        state->paperType.store(type);
      });
}

// The wait time is read here at the call, so a WaitTime set afterward does not apply to this wait.
IAsyncAction HybridPrinter::WaitInsertionAsync(int32_t timeout) {
  return WaitingOperation(state_->frame, TILO2_HYBRID_PRINTER_ASYNC("WaitInsertionAsync"),
                          state_->waitTime.load(), timeout, &core::TdcWaitInsertion);
}

IAsyncAction HybridPrinter::CancelInsertionAsync() {
  return StationOperation(state_->frame, TILO2_HYBRID_PRINTER_ASYNC("CancelInsertionAsync"),
                          &core::TdcCancelInsertion);
}

// Held like every station operation: an eject's result, reported on this thread, is raised after
// TdcEjectPaper returns.
IAsyncAction HybridPrinter::EjectPaperAsync() {
  return StationOperation(state_->frame, TILO2_HYBRID_PRINTER_ASYNC("EjectPaperAsync"),
                          &core::TdcEjectPaper);
}

IAsyncAction HybridPrinter::ReadMicrDataAsync(MicrFont font, int32_t timeout) {
  const int32_t waitTime = state_->waitTime.load();
  return state_->frame.CallAsync(
      TILO2_HYBRID_PRINTER_ASYNC("ReadMicrDataAsync"),
      [font, waitTime, timeout] {
        return LogArguments{EnumArgument(font), waitTime, timeout};
      },
      [font, waitTime, timeout](core::TdcPrinter_t& record) {
        // If ToCore refuses the font, that failure comes ahead of any timeout failure.
        const int32_t coreFont = core::ToCore(font);  // before the timeout
        CheckOperationTimeout(timeout);
        const auto env = core::CommonUtils::CreateEnvData();
        const core::HeldResults held(&record);
        ThrowIfFailed(core::TdcReadMicrData(env.get(), &record, coreFont, waitTime, timeout));
      },
      core::NoLogArguments);
}

IAsyncAction HybridPrinter::CleanMicrReaderAsync(int32_t timeout) {
  return WaitingOperation(state_->frame, TILO2_HYBRID_PRINTER_ASYNC("CleanMicrReaderAsync"),
                          state_->waitTime.load(), timeout, &core::TdcCleanMicrReader);
}

IAsyncAction HybridPrinter::ForceCommandAsync(std::span<const uint8_t> data, int32_t timeout) {
  // Copied now: the caller's bytes may be gone before the body runs.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
  // The core half only, read at the call as in SendDataAsync.
  const int32_t fortyColumn = core::Mode40CplCore(state_->mode40Cpl.load());
  return state_->frame.CallAsync(
      TILO2_HYBRID_PRINTER_ASYNC("ForceCommandAsync"),
      [bytes, timeout] {
        return LogArguments{std::span<const uint8_t>(*bytes), timeout};
      },
      [bytes, fortyColumn, timeout](core::TdcPrinter_t& record) {
        // An empty command is refused in the body with ErrParameter, before the device layer sees
        // it.
        if (bytes->empty()) throw MakeException(core::kPrinterErrParameter, "data is empty");
        // The length goes to the device layer as int32_t, so any size above INT32_MAX is refused
        // rather than cut short.
        if (bytes->size() > static_cast<size_t>(INT32_MAX)) {
          throw MakeException(core::kPrinterErrParameter,
                              "data holds " + std::to_string(bytes->size()) +
                                  " bytes; it takes at most 2147483647");
        }
        // -2, or 0 to 600000 ms read as unsigned.
        if (timeout != -2 && static_cast<uint32_t>(timeout) > 600000u) {
          // For example, -1 read as unsigned is 4294967295, above 600000, so it is refused; -2
          // passes through the first test and 600000 is accepted.
          throw MakeException(core::kPrinterErrParameter, "timeout is " + std::to_string(timeout) +
                                                              "; it takes 0..600000 or -2");
        }
        const auto env = core::CommonUtils::CreateEnvData();
        const core::HeldResults held(&record);
        const int sent = core::TdcForceHybridPrinterCommand(env.get(), &record, bytes->data(),
                                                            static_cast<int32_t>(bytes->size()),
                                                            fortyColumn, timeout);
        // Keeps the core's error number and tells the caller which connections take raw commands.
        if (sent == core::TDC_ERR_UNSUPPORTED) {
          throw MakeException(core::CommonUtils::ErrorNumberOf(sent),
                              "raw commands reach a printer behind a device service only");
        }
        if (sent == core::TDC_ERR_PARAM) {
          // The runtime took the timeout; a device service's print job takes
          // 5000..600000 ms or -2 only.
          throw MakeException(core::kPrinterErrParameter,
                              "the device layer refused the command with timeout " +
                                  std::to_string(timeout) +
                                  " (through a device service: 5000..600000 or -2)");
        }
        ThrowIfFailed(sent);
      });
}

// ---- Forwarded to the CommonPrinter ------------------------------------------
// Each checks the object under its own name, then the CommonPrinter member of
// the same name logs and does the work. The CommonPrinter's operations hold
// this HybridPrinter (its owner) until they end.

#define TILO2_FORWARD(Result, member, params, args)                 \
  Result HybridPrinter::member params {                             \
    const core::CommonUtils::ErrorScope scope(#member);             \
    state_->frame.EnsureHandle(TILO2_HYBRID_PRINTER_NAME(#member)); \
    return state_->common->member args;                             \
  }

// Defines each member that TILO2_COMMON_PRINTER_FORWARDERS lists through TILO2_FORWARD; the macro
// is undefined right after, so it reaches only these forwarders.
TILO2_COMMON_PRINTER_FORWARDERS(TILO2_FORWARD)

#undef TILO2_FORWARD

}  // namespace Orvik::Tilo::Tilo2::Printer
