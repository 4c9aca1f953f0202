/*
 * Turns the device service's JSON answers into device records, a port pair and three unit flags.
 * Each public reader first runs ParseStrict, whose discarded result on bad input fails the
 * is_object or is_array check that follows, so nothing is returned. The helpers then read typed
 * members and fall back to null, zero or nothing when a member is missing or of the wrong kind,
 * never throwing. No state outlives a call: each parse builds its own key-tracking stack.
 */
#include "service/json_reader.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace tilo2::core::service {
namespace {

using nlohmann::json;

// Strict parse without exceptions: malformed text gives a discarded value.
// A key repeated within one object keeps its first value.
json ParseStrict(const char* text, size_t length) {
  // A null text yields the discarded value, so every reader's shape check fails and it returns
  // nothing.
  if (!text) return json(json::value_t::discarded);
  // Each object level gets its own set, so the same key in a nested or sibling object is not a
  // repeat; only keys within one object clash.
  std::vector<std::set<std::string>> keys;  // of each open object
  const json::parser_callback_t firstKeyWins = [&keys](int, json::parse_event_t event,
                                                       json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        return true;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        return true;
      case json::parse_event_t::key:
        // A false return for a key already in the current object's set makes the parser skip that
        // pair, e.g. {"a":1,"a":2} reads as {"a":1}; the empty-stack guard only covers a key event
        // with no open object.
        return keys.empty() || keys.back().insert(parsed.get<std::string>()).second;
      default:
        return true;
    }
  };
  // With exceptions off, malformed text gives the discarded value instead of throwing.
  return json::parse(text, text + length, firstKeyWins, /*allow_exceptions=*/false);
}

// The pointer aims into the given object and lives only as long as it does; a member that is
// present but not a string, such as 5, gives null.
const std::string* StringMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// A port the service gave: a number within int32, fractions cut off; else 0.
int32_t PortMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_integer()) {
    // Unsigned values are checked on their own because one above the int64 maximum would not fit
    // int64; e.g. 4294967295 exceeds the int32 maximum and reads as 0.
    if (it->is_number_unsigned()) {
      const auto value = it->get<uint64_t>();
      return value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                 ? static_cast<int32_t>(value)
                 : 0;
    }
    const auto value = it->get<int64_t>();
    return value >= std::numeric_limits<int32_t>::min() &&
                   value <= std::numeric_limits<int32_t>::max()
               ? static_cast<int32_t>(value)
               : 0;
  }
  if (it->is_number_float()) {
    // Truncating before the range check lets 8080.9 read as 8080 and 2147483647.5 fit as
    // 2147483647; NaN and infinity fail isfinite and read as 0.
    const double value = std::trunc(it->get<double>());
    return std::isfinite(value) && value >= std::numeric_limits<int32_t>::min() &&
                   value <= std::numeric_limits<int32_t>::max()
               ? static_cast<int32_t>(value)
               : 0;
  }
  return 0;
}

// Both deviceId and deviceType must be strings or the item is rejected; a modelName that is not a
// string is just left unset.
std::optional<ServiceDeviceRecord> DeviceRecord(const json& item) {
  if (!item.is_object()) return std::nullopt;
  const std::string* id = StringMember(item, "deviceId");
  const std::string* type = StringMember(item, "deviceType");
  if (!id || !type) return std::nullopt;
  ServiceDeviceRecord record{*type, *id, std::nullopt};
  if (const std::string* model = StringMember(item, "modelName")) record.modelName = *model;
  return record;
}

}  // namespace

std::optional<std::vector<ServiceDeviceRecord>> TdevParseDeviceList(const char* text,
                                                                    size_t length) {
  const json root = ParseStrict(text, length);
  std::vector<ServiceDeviceRecord> records;
  // A single top-level object is accepted as a list of one record.
  if (root.is_object()) {
    auto record = DeviceRecord(root);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
    return records;
  }
  if (!root.is_array()) return std::nullopt;
  records.reserve(root.size());
  for (const json& item : root) {
    auto record = DeviceRecord(item);
    // One bad item rejects the whole list, and the records gathered so far are dropped.
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

std::optional<ServicePortList> TdevParsePortList(const char* text, size_t length) {
  const json root = ParseStrict(text, length);
  if (!root.is_object()) return std::nullopt;
  // Any missing member reads as 0 here, so a valid object with neither key gives {0, 0}.
  return ServicePortList{PortMember(root, "NativeSocket"), PortMember(root, "SSLNativeSocket")};
}

std::optional<std::array<uint8_t, 3>> TdevParseSystemVersion(const char* text, size_t length) {
  const json root = ParseStrict(text, length);
  if (!root.is_object()) return std::nullopt;
  std::array<uint8_t, 3> units{0, 0, 0};
  const auto services = root.find("Services");
  // An object without a Services array still answers, with every unit 0.
  if (services == root.end() || !services->is_array()) return units;
  static constexpr const char* kUnits[3] = {"EndorsementUnit", "ValidationUnit", "MICRUnit"};
  // Items are read in order, so for each unit the last item with a string for it decides;
  // non-object items are skipped.
  for (const json& item : *services) {
    if (!item.is_object()) continue;
    for (size_t i = 0; i < units.size(); ++i) {
      // Exactly "1": an empty or longer text is no unit.
      if (const std::string* flag = StringMember(item, kUnits[i])) units[i] = *flag == "1" ? 1 : 0;
    }
  }
  return units;
}

}  // namespace tilo2::core::service
