#pragma once
// The checks every device class makes of a connect's arguments before any
// device is reached: the timeout's range and the target's form.

#include <cstdint>
#include <string>
#include <string_view>

#include "device/target.h"
#include "orvik/tilo2/string.h"
#include "runtime/result_codes.h"

namespace tilo2::core {

// Connect timeouts: 1000 to 300000 ms, -2 the default.
inline void CheckConnectTimeout(int32_t timeout) {
  CommonUtils::CheckRange(timeout, 1000, 300000, true, false, "timeout");
}

// A target the app may hand on: not empty, no NUL (the device layer would
// connect to its prefix), and of the form <kind>:<address>[<id>]. Whether the
// device layer takes it is its own answer. Each refusal is ErrParameter.
inline void CheckTarget(const ::Orvik::Tilo::Tilo2::String& target) {
  constexpr ErrorNumber kErrParameter = 1;
  if (target.empty()) throw CommonUtils::MakeException(kErrParameter, "target is empty");
  if (const size_t nul = target.u16().find(u'\0'); nul != std::u16string_view::npos) {
    throw CommonUtils::MakeException(
        kErrParameter,
        "target holds a NUL at character " + std::to_string(nul) + ", which would cut it there");
  }
  std::string reason;
  if (TdcCheckTargetForm(target.utf8().c_str(), &reason) != 0) {
    throw CommonUtils::MakeException(kErrParameter, reason);
  }
}

}  // namespace tilo2::core
