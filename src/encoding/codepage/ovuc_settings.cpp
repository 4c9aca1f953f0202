/*
 * Reads the converter's compiled-in text files line by line and fills plain structs: the module
 * file for its ModulePath, the settings file with its [Settings] and optional [LOG] sections, and
 * model files with one [Common] section followed by numbered [TableN] and then [ICSN] sections.
 * Every reader goes through OvucForEachLine with a lambda that tracks the current section and
 * stops on the first nonzero code. Keys are found by substring, checked against fixed numeric
 * ranges or length limits, and recorded as seen. Only after the whole file passes the completeness
 * checks is the result moved into the caller's struct, so a failed read leaves it untouched.
 */
#include "encoding/codepage/ovuc_settings.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "encoding/codepage/embedded_file.h"
#include "encoding/codepage/ovuc.h"
#include "encoding/codepage/ovuc_ini.h"

namespace tilo2::core::encoding {

namespace {

// Longest path value accepted by ReadPath and the ModulePath reader, before the '/' is appended.
constexpr size_t kMaxPathValue = 200;
constexpr size_t kMaxFileName = 127;

// Lets unique_ptr close an embedded file on every return path, including early returns from the
// line callback.
struct FileCloser {
  void operator()(EmbeddedFile_t* f) const { EmbeddedFileClose(f); }
};

// A key is recognised anywhere in its line; when several keys appear, the one
// written first names the line (a value may contain another key's name).
template <size_t N>
int FindKey(const char* line, const std::array<const char*, N>& keys, const char** afterKey) {
  // Ties at the same position keep the key listed first, because the comparison is strict.
  int best = -1;
  const char* bestPos = nullptr;
  for (size_t i = 0; i < N; ++i) {
    const char* pos = std::strstr(line, keys[i]);
    if (pos != nullptr && (bestPos == nullptr || pos < bestPos)) {
      best = static_cast<int>(i);
      bestPos = pos;
    }
  }
  if (best >= 0) *afterKey = bestPos + std::strlen(keys[static_cast<size_t>(best)]);
  return best;
}

// An empty value is accepted and gives "/"; a value longer than kMaxPathValue fails.
bool ReadPath(const char* afterKey, std::string& out) {
  const std::string_view v = IniLineValue(IniValueOf(afterKey));
  if (IniValueOf(afterKey) == nullptr || v.size() > kMaxPathValue) return false;
  out.assign(v);
  out.push_back('/');
  return true;
}

// Unlike ReadPath, an empty name fails, and no '/' is appended.
bool ReadName(const char* afterKey, std::string& out) {
  const std::string_view v = IniLineValue(IniValueOf(afterKey));
  if (IniValueOf(afterKey) == nullptr || v.empty() || v.size() > kMaxFileName) return false;
  out.assign(v);
  return true;
}

// The lo..hi range check is left to IniNumber; the cast to T is only reached for values that
// passed it.
template <typename T>
bool ReadNumber(const char* afterKey, uint64_t lo, uint64_t hi, T& out) {
  const std::optional<uint64_t> n = IniNumber(afterKey, lo, hi);
  if (!n) return false;
  out = static_cast<T>(*n);
  return true;
}

// Number of a "[Table%d]" / "[ICS%d]" header after its prefix; -1 when it is
// bare or not a number.
long SectionNumber(const char* afterPrefix) {
  // For example "12]" gives 12, while "]", "1a]" or "12" give -1.
  long n = 0;
  const char* p = afterPrefix;
  if (*p < '0' || *p > '9') return -1;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p - '0');
    // Caps the value so a long run of digits cannot overflow a long.
    if (n > 1000000) return -1;
    ++p;
  }
  return *p == ']' ? n : -1;
}

}  // namespace

// Checks for the file before opening it, so an absent file returns the caller's `missing` code and
// a failed open returns OVUC_ERR_READER.
int OvucForEachLine(const std::string& path, int missing,
                    const std::function<int(const char*)>& line) {
  if (EmbeddedFileFind(path.c_str()) == nullptr) return missing;
  std::unique_ptr<EmbeddedFile_t, FileCloser> file(EmbeddedFileOpen(path.c_str()));
  if (!file) return OVUC_ERR_READER;
  char buf[kEmbeddedFileLineBuffer];
  while (EmbeddedFileReadLine(buf, file.get()) != nullptr) {
    // A nonzero return from the callback stops the scan and is passed back unchanged, so a reader
    // can use a positive value such as 1 to mean "done".
    if (const int rc = line(buf); rc != 0) return rc;
  }
  return 0;
}

int OvucReadModulePath(const char* moduleName, std::string& folder) {
  if (moduleName == nullptr) return -1;
  std::string path = std::string(kOvucModuleFolder) + moduleName + ".txt";
  bool found = false;
  // Reports a missing module file as -1 through `missing`.
  const int rc = OvucForEachLine(path, -1, [&](const char* line) {
    if (IniSkipLine(line)) return 0;
    const char* key = std::strstr(line, "ModulePath");
    if (key == nullptr) return 0;
    const char* value = IniValueOf(key + std::strlen("ModulePath"));
    const std::string_view v = IniLineValue(value);
    // A ModulePath line with no value or a value that is too long is skipped, and the scan goes on
    // to later lines.
    if (value == nullptr || v.size() > kMaxPathValue) return 0;
    folder.assign(v);
    folder.push_back('/');
    found = true;
    return 1;  // the first ModulePath line decides
  });
  // The callback's stop code 1 is positive and passes this check; only a negative code or no
  // accepted ModulePath line fails.
  if (rc < 0 || !found) return -1;
  return 0;
}

int OvucReadSettings(const std::string& path, OvucSettings& out) {
  enum Section { kNone, kSettings, kLog };
  static constexpr std::array<const char*, 6> kSettingsKeys = {
      "EncodeTypeDefault", "MissingCharacterCode",  "DeviceInfoPath",
      "MaximumHandle",     "OutputBufferBlockSize", "OutputBufferBlockMax"};
  static constexpr std::array<const char*, 2> kLogKeys = {"LogFilePath", "LogMaxSize"};
  Section section = kNone;
  // One flag per kSettingsKeys entry. All six must be seen, so the defaults in OvucSettings never
  // survive a successful read.
  std::array<bool, 6> seen{};
  std::array<bool, 2> seenLog{};
  bool logSection = false;
  OvucSettings s;

  // Lines outside any section are ignored. Inside a section, a line must either hold a key or
  // contain '['. A '[' line leaves the section and falls through to the header check below, so
  // [LOG] can follow [Settings] directly.
  const int rc = OvucForEachLine(path, OVUC_ERR_SETTINGS_MISSING, [&](const char* line) {
    if (IniSkipLine(line)) return 0;
    const char* after = nullptr;
    if (section == kSettings) {
      const int k = FindKey(line, kSettingsKeys, &after);
      bool ok = true;
      switch (k) {
        case 0:
          ok = ReadNumber(after, 0, 3, s.encodeTypeDefault);
          break;
        case 1:
          ok = ReadNumber(after, 32, 255, s.missingCharacterCode);
          break;
        case 2:
          ok = ReadPath(after, s.deviceInfoPath);
          break;
        case 3:
          ok = ReadNumber(after, 1, 254, s.maximumHandle);
          break;
        case 4:
          ok = ReadNumber(after, 5, 1000000000, s.outputBufferBlockSize);
          break;
        case 5:
          ok = ReadNumber(after, 1, 255, s.outputBufferBlockMax);
          break;
        default:
          break;
      }
      if (k >= 0) {
        // Marks the key as seen even when its value fails, but the error returned below ends the
        // read anyway. A key repeated with a valid value overwrites the earlier one.
        seen[static_cast<size_t>(k)] = true;
        return ok ? 0 : int{OVUC_ERR_SETTINGS_INVALID};
      }
      if (std::strchr(line, '[') == nullptr) return int{OVUC_ERR_SETTINGS_INVALID};
      // Any line containing '[' leaves the section; an unknown header leaves the reader in kNone,
      // where lines are ignored.
      section = kNone;
    } else if (section == kLog) {
      const int k = FindKey(line, kLogKeys, &after);
      bool ok = true;
      if (k == 0) ok = ReadPath(after, s.logFilePath);
      if (k == 1) ok = ReadNumber(after, 1, 10, s.logMaxSize);
      if (k >= 0) {
        seenLog[static_cast<size_t>(k)] = true;
        return ok ? 0 : int{OVUC_ERR_SETTINGS_INVALID};
      }
      if (std::strchr(line, '[') == nullptr) return int{OVUC_ERR_SETTINGS_INVALID};
      section = kNone;
    }
    if (std::strstr(line, "[Settings]") != nullptr) {
      section = kSettings;
    } else if (std::strstr(line, "[LOG]") != nullptr) {
      section = kLog;
      logSection = true;
    }
    return 0;
  });
  if (rc != 0) return rc;
  for (bool b : seen) {
    if (!b) return OVUC_ERR_SETTINGS_INVALID;
  }
  // [LOG] is optional, but once it appears both LogFilePath and LogMaxSize are required.
  if (logSection && !(seenLog[0] && seenLog[1])) return OVUC_ERR_SETTINGS_INVALID;
  s.hasLog = logSection;
  out = std::move(s);
  return 0;
}

int OvucReadModelFile(const std::string& path, OvucModelFile& out) {
  enum Section { kNone, kCommon, kTable, kIcs, kIgnored };
  static constexpr std::array<const char*, 8> kCommonKeys = {
      "MappingTableNumber",  "InternalCharacterSetNumber",
      "ICSCommandDefault",   "DecompositionClassNumber",
      "GeneralCategorySize", "CanonicalCombiningClassSize",
      "BidiClassSize",       "DecompositionMappingSize"};
  static constexpr std::array<const char*, 3> kTableKeys = {"CodePage", "TableCommandParam",
                                                            "TableFileName"};
  static constexpr std::array<const char*, 2> kIcsKeys = {"ICSCommandParam", "ICSFileName"};
  // Both the callback and the final checks return this one code for every structural or value
  // error.
  constexpr int kInvalid = OVUC_ERR_MODEL_INVALID;

  Section section = kNone;
  OvucModelFile m;
  std::array<bool, 8> seenCommon{};
  bool commonStarted = false;
  // Keys seen per table / set section, as bit masks.
  std::vector<uint8_t> tableKeys;
  std::vector<uint8_t> icsKeys;

  auto commonComplete = [&] {
    for (bool b : seenCommon) {
      if (!b) return false;
    }
    return true;
  };

  const int rc = OvucForEachLine(path, OVUC_ERR_MODEL_MISSING, [&](const char* line) -> int {
    if (IniSkipLine(line)) return 0;
    const char* after = nullptr;
    if (section == kCommon) {
      const int k = FindKey(line, kCommonKeys, &after);
      if (k >= 0) {
        bool ok = false;
        switch (k) {
          case 0:
            ok = ReadNumber(after, 1, 256, m.mappingTableNumber);
            break;
          case 1:
            ok = ReadNumber(after, 1, 256, m.internalCharacterSetNumber);
            break;
          case 2:
            ok = ReadNumber(after, 0, 255, m.icsCommandDefault);
            break;
          case 3:
            ok = ReadNumber(after, 1, 1114112, m.decompositionClassNumber);
            break;
          case 4:
            ok = ReadNumber(after, 1, 255, m.generalCategorySize);
            break;
          case 5:
            ok = ReadNumber(after, 1, 255, m.canonicalCombiningClassSize);
            break;
          case 6:
            ok = ReadNumber(after, 1, 255, m.bidiClassSize);
            break;
          case 7:
            ok = ReadNumber(after, 1, 255, m.decompositionMappingSize);
            break;
          default:
            break;
        }
        seenCommon[static_cast<size_t>(k)] = true;
        return ok ? 0 : kInvalid;
      }
    } else if (section == kTable) {
      const int k = FindKey(line, kTableKeys, &after);
      if (k >= 0) {
        // back() exists because kTable is only entered after emplace_back below.
        OvucTableSpec& t = m.tables.back();
        bool ok = false;
        if (k == 0) ok = ReadNumber(after, 0, 65535, t.codePage);
        if (k == 1) ok = ReadNumber(after, 0, 255, t.param);
        if (k == 2) ok = ReadName(after, t.fileName);
        tableKeys.back() |= static_cast<uint8_t>(1u << k);
        return ok ? 0 : kInvalid;
      }
    } else if (section == kIcs) {
      const int k = FindKey(line, kIcsKeys, &after);
      if (k >= 0) {
        OvucIcsSpec& s = m.sets.back();
        bool ok = false;
        if (k == 0) ok = ReadNumber(after, 0, 255, s.param);
        if (k == 1) ok = ReadName(after, s.fileName);
        icsKeys.back() |= static_cast<uint8_t>(1u << k);
        return ok ? 0 : kInvalid;
      }
    }
    const bool header = std::strchr(line, '[') != nullptr;
    // Inside [Common], [TableN] or [ICSN], a line that is neither a key nor a header is an error.
    // Before the first header, or in an ignored section, such lines are skipped.
    if (section != kNone && section != kIgnored && !header) return kInvalid;
    if (!header) return 0;

    // Any header starts as ignored; only the recognised forms below switch to a section that is
    // read.
    section = kIgnored;
    if (std::strstr(line, "[Common]") != nullptr) {
      // A second [Common] is rejected.
      if (commonStarted) return kInvalid;
      commonStarted = true;
      section = kCommon;
    } else if (const char* t = std::strstr(line, "[Table"); t != nullptr) {
      const long n = SectionNumber(t + 6);
      if (n < 1 || !commonComplete()) return kInvalid;
      // With MappingTableNumber 2, [Table3] leaves the section ignored, so its keys are never
      // read. Missing headers are caught after the scan.
      if (n > m.mappingTableNumber) return 0;  // beyond the count: not read
      // Tables must come before any ICS section, and must be numbered consecutively: after
      // [Table1], only [Table2] is accepted.
      if (!m.sets.empty()) return kInvalid;
      if (n != static_cast<long>(m.tables.size()) + 1) return kInvalid;
      m.tables.emplace_back();
      tableKeys.push_back(0);
      section = kTable;
    } else if (const char* s = std::strstr(line, "[ICS"); s != nullptr) {
      const long n = SectionNumber(s + 4);
      if (n < 1 || !commonComplete()) return kInvalid;
      // An ICS section is only allowed once every counted table has been read.
      if (static_cast<int>(m.tables.size()) != m.mappingTableNumber) return kInvalid;
      if (n > m.internalCharacterSetNumber) return 0;
      if (n != static_cast<long>(m.sets.size()) + 1) return kInvalid;
      m.sets.emplace_back();
      icsKeys.push_back(0);
      section = kIcs;
    }
    return 0;
  });
  if (rc != 0) return rc;
  if (!commonComplete()) return kInvalid;
  // The counts read in [Common] must match the sections found; for example, MappingTableNumber 3
  // with only [Table1] and [Table2] fails here.
  if (static_cast<int>(m.tables.size()) != m.mappingTableNumber ||
      static_cast<int>(m.sets.size()) != m.internalCharacterSetNumber) {
    return kInvalid;
  }
  for (uint8_t k : tableKeys) {
    if (k != 0x7) return kInvalid;
  }
  for (uint8_t k : icsKeys) {
    if (k != 0x3) return kInvalid;
  }
  out = std::move(m);
  return 0;
}

}  // namespace tilo2::core::encoding
