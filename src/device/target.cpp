// Connection targets and the environment extract handed to each backend call.

#include "device/target.h"

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>

#include "foundation/platform_regex.h"

namespace tilo2::core::device {

namespace {

// Searched in this order: "TCPS:" holds "TCP" as well, so it must win.
constexpr const char* kPrefixes[] = {"TCPS:", "TCP:", "BT:", "USB:"};

// Only space and tab are skipped; other whitespace stays part of the address.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A zero-filled heap copy of [begin, begin + length); null when out of memory.
char* CopyText(const char* begin, size_t length) {
  // The extra zeroed byte ends every copy, so length 0 yields an empty string rather than null,
  // and the memory check treats an empty address as copied.
  char* copy = static_cast<char*>(std::calloc(length + 1, 1));
  if (copy != nullptr && length > 0) std::memcpy(copy, begin, length);
  return copy;
}

// Built once and shared: searching a const regex from several threads is safe.
const std::regex* DeviceIdPattern() {
  // The lambda runs once. If building fails, null stays cached, and every later TdcCheckDeviceId
  // returns TDC_ERR_FAILURE with no retry.
  static const std::regex* pattern = [] {
    std::regex* built = nullptr;
    return platform_name_regex_create(&built) == kOsOk ? built : nullptr;
  }();
  return pattern;
}

}  // namespace

// FindDirectPortType refuses any row whose engine value is kStoredNone.
const TdcCodeMap_t kDirectPortMap[4] = {
    {TDC_PORT_TCP, kStoredNone, 0},
    {TDC_PORT_TCPS, kStoredNone, kStoredNone},  // TLS only reaches the device service
    {TDC_PORT_BLUETOOTH, kStoredNone, 1},
    {TDC_PORT_USB, kStoredNone, 2},
};

// No id (a target without brackets) passes. An id longer than kMaxDeviceIdLength, or one the
// pattern matches anywhere, is refused with 1.
int TdcCheckDeviceId(const char* deviceId) {
  if (deviceId == nullptr) return 0;
  if (std::strlen(deviceId) > kMaxDeviceIdLength) return 1;
  const std::regex* pattern = DeviceIdPattern();
  if (pattern == nullptr) return TDC_ERR_FAILURE;
  return std::regex_search(deviceId, *pattern) ? 1 : 0;
}

int TdcParseTarget(const char* target, TdcTarget_t** out) {
  if (target == nullptr || out == nullptr) return TDC_ERR_PARAM;

  // strstr finds a prefix anywhere, so any text before it is ignored.
  const char* prefix = nullptr;
  for (const char* candidate : kPrefixes) {
    prefix = std::strstr(target, candidate);
    if (prefix != nullptr) break;
  }
  if (prefix == nullptr) return TDC_ERR_PARAM;

  // The type text ends at the prefix's own colon; a Bluetooth address may hold more.
  const char* colon = std::strchr(prefix, ':');
  const char* address = colon + 1;
  while (IsBlank(*address)) ++address;

  // The id runs from the first '[' to the next ']', and anything after ']' is dropped. For
  // example, "TCP: printer1[dev1]" gives "TCP", "printer1" and "dev1"; trailing blanks stay in the
  // address.
  const char* open = std::strchr(address, '[');
  const char* close = nullptr;
  if (open != nullptr) {
    close = std::strchr(open + 1, ']');
    if (close == nullptr) return TDC_ERR_PARAM;
  }
  const char* addressEnd = open != nullptr ? open : address + std::strlen(address);

  auto* parsed = static_cast<TdcTarget_t*>(std::calloc(1, sizeof(TdcTarget_t)));
  if (parsed == nullptr) return TDC_ERR_MEMORY;
  parsed->portText = CopyText(prefix, static_cast<size_t>(colon - prefix));
  parsed->address = CopyText(address, static_cast<size_t>(addressEnd - address));
  if (open != nullptr) parsed->deviceId = CopyText(open + 1, static_cast<size_t>(close - open - 1));
  // A failed copy frees the partly built target. TdcFreeTarget frees the null fields without harm.
  if (parsed->portText == nullptr || parsed->address == nullptr ||
      (open != nullptr && parsed->deviceId == nullptr)) {
    TdcFreeTarget(parsed);
    return TDC_ERR_MEMORY;
  }
  // A refused id, or a pattern that could not be built, reaches the caller as TDC_ERR_PARAM.
  if (TdcCheckDeviceId(parsed->deviceId) != 0) {
    TdcFreeTarget(parsed);
    return TDC_ERR_PARAM;
  }
  *out = parsed;
  return TDC_SUCCESS;
}

namespace {

// Only letters, digits, '.', '-' and '_' are allowed, so a port or an IPv6 address cannot pass.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The address must be exactly 17 characters, with ':' at indices 2, 5, 8, 11 and 14 and hex digits
// everywhere else.
bool BluetoothAddress(std::string_view a) {
  if (a.size() != 17) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 3 == 2 ? a[i] != ':' : !IsHex(a[i])) return false;
  }
  return true;
}

// This always returns TDC_ERR_PARAM, so each check can return it directly. The reason text is
// optional.
int RefuseTarget(std::string* reason, std::string_view target, std::string_view why) {
  if (reason != nullptr) {
    *reason = "target \"" + std::string(target) + "\" is not <kind>:<address>[<id>]: ";
    *reason += why;
  }
  return TDC_ERR_PARAM;
}

}  // namespace

// This check is stricter than TdcParseTarget. The kind must be exactly the text before the first
// colon, nothing may follow ']', and the address form is checked by kind.
int CheckTargetForm(const char* target, std::string* reason) {
  if (target == nullptr) return RefuseTarget(reason, "", "it is missing");
  const std::string_view text(target);
  const std::string_view kinds[] = {"TCPS", "TCP", "BT", "USB"};
  const size_t colon = text.find(':');
  std::string_view kind =
      colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
  bool known = false;
  // The comparison is exact, so "TCP" never matches "TCPS" and the order of the kinds does not
  // matter.
  for (std::string_view k : kinds) known = known || kind == k;
  if (!known) return RefuseTarget(reason, text, "it must start with TCP:, TCPS:, BT: or USB:");
  std::string_view address = text.substr(colon + 1);
  while (!address.empty() && IsBlank(address.front())) address.remove_prefix(1);
  const size_t open = address.find('[');
  if (open != std::string_view::npos) {
    const size_t close = address.find(']', open);
    if (close == std::string_view::npos) return RefuseTarget(reason, text, "\"[\" without \"]\"");
    if (close + 1 != address.size()) {
      return RefuseTarget(reason, text, "nothing may follow the device id");
    }
    // For example, "[abc]" has open 0 and close 4, giving length 3.
    if (const size_t length = close - open - 1; length > kMaxDeviceIdLength) {
      // The message quotes the start of such a target, not all of it.
      const std::string head = std::string(text.substr(0, 64)) + "...";
      return RefuseTarget(reason, head,
                          "the device id is " + std::to_string(length) +
                              " characters long, at most " + std::to_string(kMaxDeviceIdLength) +
                              " are taken");
    }
    address = address.substr(0, open);
  } else if (address.find(']') != std::string_view::npos) {
    return RefuseTarget(reason, text, "\"]\" without \"[\"");
  }
  // After the blanks and the id are removed, "BT:[x]" leaves an empty address.
  if (address.empty()) return RefuseTarget(reason, text, "the address is empty");
  if (kind == "TCP" || kind == "TCPS") {
    for (char c : address) {
      // The colon is tested before IsHostChar, so "host:9100" gets the port message rather than
      // the host-name message.
      if (c == ':') {
        return RefuseTarget(reason, text, "a TCP address takes no port (the ports are fixed)");
      }
      if (!IsHostChar(c)) {
        return RefuseTarget(reason, text, "a TCP address is a host name or an IPv4 address");
      }
    }
  } else if (kind == "BT" && !BluetoothAddress(address)) {
    return RefuseTarget(reason, text, "a BT address is six hex pairs joined by \":\"");
  }
  return TDC_SUCCESS;
}

void TdcFreeTarget(TdcTarget_t* target) {
  if (target == nullptr) return;
  // Each field may be null, because calloc zeroed the target and free(nullptr) does nothing.
  std::free(target->portText);
  std::free(target->address);
  std::free(target->deviceId);
  std::free(target);
}

int TdcGetPortType(const char* portText, int32_t* out) {
  if (portText == nullptr || out == nullptr) return TDC_ERR_PARAM;
  // "TCPS" contains "TCP", so it must be tested first. Any text merely containing a kind also
  // matches.
  if (std::strstr(portText, "TCPS") != nullptr) {
    *out = TDC_PORT_TCPS;
  } else if (std::strstr(portText, "TCP") != nullptr) {
    *out = TDC_PORT_TCP;
  } else if (std::strstr(portText, "BT") != nullptr) {
    *out = TDC_PORT_BLUETOOTH;
  } else if (std::strstr(portText, "USB") != nullptr) {
    *out = TDC_PORT_USB;
  } else {
    return TDC_ERR_PARAM;
  }
  return TDC_SUCCESS;
}

void TdcCopyEnvData(int32_t portType, int32_t mode, const TdcEnvData_t* env,
                    TdcBackendEnv_t** out) {
  // Each early return leaves *out as the caller set it, including when memory runs out.
  if (env == nullptr || out == nullptr) return;
  if (mode != TDC_MODE_DIRECT && mode != TDC_MODE_SERVICE) return;
  // Released by the caller with free() right after the backend call.
  auto* copy = static_cast<TdcBackendEnv_t*>(std::calloc(1, sizeof(TdcBackendEnv_t)));
  if (copy == nullptr) return;
  copy->context1 = env->context1;
  copy->context2 = env->context2;
  // Only Bluetooth and USB get a port context. TCP keeps the zero from calloc.
  if (portType == TDC_PORT_BLUETOOTH) {
    copy->portContext = env->bluetoothContext;
  } else if (portType == TDC_PORT_USB) {
    copy->portContext = env->usbContext;
  }
  // Only the print engine's TCP transport reads the flag; the service form has no such field.
  if (mode == TDC_MODE_DIRECT) copy->isVirtual = env->isVirtual;
  *out = copy;
}

}  // namespace tilo2::core::device
