/*
 * Tests the multibyte encoders: MbEncodeUtf8 with its four kinds, the separate best-fit
 * Utf8ToKanjiBytes, and the single-character MbEncodeCodePoint. Most checks go through Run, which
 * encodes from an exactly sized heap copy twice: first as a size query with no output, then for
 * real into a buffer with one guard byte past the capacity. Row tables are compared in hex through
 * ExpectRows. Whole-plane sweeps check that mapped bytes are well formed and that byte sequences
 * are unique, and that the two Japanese encoders agree. Later tests cover malformed UTF-8, null or
 * unknown arguments, and how each encoder behaves when the output capacity is too small.
 */
#include "encoding/dbcs/mb_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../utf8_text.h"

namespace mb_encode_test {

using namespace tilo2::core;

namespace {

using testtext::Utf8;

// Each byte becomes two uppercase hex digits, with one space between bytes, so "A\x82" gives "41
// 82" and an empty string gives "". Failure messages then show raw encoder output readably.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) {
      out += ' ';
    }
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Encodes from an exactly sized heap copy, so a read past the input trips
// the address sanitizer; also checks that the size query agrees.
template <typename Fn>
std::string Run(Fn encode, const std::string& text) {
  auto input = std::make_unique<char[]>(text.size());
  std::memcpy(input.get(), text.data(), text.size());
  // The size query passes a null output and capacity 0, and must return the byte count that the
  // real call then produces.
  const int expected = encode(input.get(), text.size(), nullptr, 0);
  EXPECT_GE(expected, 0);
  // The one extra byte, preset to 0x5A, sits just past the stated capacity; any write at index
  // `expected` changes it.
  std::vector<char> out(static_cast<size_t>(expected) + 1, '\x5A');
  const int n = encode(input.get(), text.size(), out.data(), static_cast<size_t>(expected));
  EXPECT_EQ(n, expected) << "size query and real call disagree";
  EXPECT_EQ(out[static_cast<size_t>(expected)], '\x5A') << "wrote past the capacity";
  // A negative result becomes an empty string, so the failure shows as wrong content rather than a
  // string built from a negative length.
  return std::string(out.data(), static_cast<size_t>(n < 0 ? 0 : n));
}

// Fixing the kind inside the lambda gives the same four-argument shape as Utf8ToKanjiBytes, so Run
// serves both encoders.
std::string Mb(MbKind kind, const std::string& text) {
  return Run(
      [kind](const char* s, size_t n, char* o, size_t c) { return MbEncodeUtf8(kind, s, n, o, c); },
      text);
}

std::string Kanji(const std::string& text) { return Run(Utf8ToKanjiBytes, text); }

struct Row {
  uint32_t cp;
  const char* hex;  // "" = unmapped, gives "?"
};

// Each row's code point is encoded alone by `encode`; the message names the table and the code
// point in hex.
void ExpectRows(const char* what, const std::vector<Row>& rows, std::string (*encode)(uint32_t)) {
  for (const Row& row : rows) {
    // An empty hex string means the code point is unmapped and must come out as the single byte
    // 3F.
    const std::string expected = row.hex[0] == 0 ? "3F" : row.hex;
    EXPECT_EQ(Hex(encode(row.cp)), expected) << what << " U+" << std::hex << row.cp;
  }
}

// The kind is a template argument so that each instantiation is a plain function pointer, which
// ExpectRows accepts.
template <MbKind Kind>
std::string MbOne(uint32_t cp) {
  return Mb(Kind, Utf8(cp));
}

std::string KanjiOne(uint32_t cp) { return Kanji(Utf8(cp)); }

TEST(MbEncodeUtf8, JapaneseRows) {
  // In kind 0, U+301C and U+FF5E both give 81 60, and the three control codes rotate: 1A gives 7F,
  // 1C gives 1A, 7F gives 1C. U+0000 is unmapped, and so are several kanji that the best-fit table
  // does map.
  ExpectRows("kind 0", {{0x0041, "41"},    {0x3042, "82 A0"}, {0x4E00, "88 EA"}, {0x301C, "81 60"},
                        {0xFF5E, "81 60"}, {0x2016, "81 61"}, {0x2225, "81 61"}, {0x2212, "81 7C"},
                        {0xFF0D, "81 7C"}, {0x00A2, "81 91"}, {0x00A3, "81 92"}, {0x00AC, "81 CA"},
                        {0x2170, "FA 40"}, {0x001A, "7F"},    {0x001C, "1A"},    {0x007F, "1C"},
                        {0xF86F, "87 82"}, {0xFF61, "A1"},    {0xE000, "F0 40"}, {0xE757, "F9 FC"},
                        {0x0000, ""},      {0x0080, ""},      {0x00A5, ""},      {0x203E, ""},
                        {0x3094, ""},      {0xE758, ""},      {0x9ADC, ""},      {0x9B72, ""},
                        {0x9B75, ""},      {0x9B8F, ""},      {0x9BB1, ""},      {0x9BBB, ""},
                        {0x9C00, ""},      {0x9D6B, ""},      {0x9D70, ""},      {0x9E19, ""},
                        {0x9ED1, ""},      {0xFA2D, ""},      {0x1F600, ""}},
             MbOne<MbKindJapanese>);
}

// The private use area fills the user-defined rows in order, trail by trail.
TEST(MbEncodeUtf8, PrivateUseAreaFillsTheUserDefinedRows) {
  // A private-use range, and the lead and trail byte ranges it fills with one code point per pair.
  struct Area {
    MbKind kind;
    uint32_t first, last;
    std::vector<std::pair<int, int>> leads;   // inclusive lead byte ranges
    std::vector<std::pair<int, int>> trails;  // inclusive trail byte ranges
  };
  const Area areas[] = {
      {MbKindJapanese, 0xE000, 0xE757, {{0xF0, 0xF9}}, {{0x40, 0x7E}, {0x80, 0xFC}}},
      {MbKindKorean, 0xE000, 0xE0BB, {{0xC9, 0xC9}, {0xFE, 0xFE}}, {{0xA1, 0xFE}}},
  };
  for (const Area& area : areas) {
    // The code point advances once per trail byte, leads outermost. Japanese: 63 + 125 = 188
    // trails for each of 10 leads gives 1880 (0x758) code points, ending at E757. Korean: 94
    // trails for each of 2 leads gives 188 (0xBC), ending at E0BB.
    uint32_t cp = area.first;
    for (const auto& [leadFirst, leadLast] : area.leads) {
      for (int lead = leadFirst; lead <= leadLast; ++lead) {
        for (const auto& [trailFirst, trailLast] : area.trails) {
          for (int trail = trailFirst; trail <= trailLast; ++trail, ++cp) {
            const std::string expected{static_cast<char>(lead), static_cast<char>(trail)};
            ASSERT_EQ(Hex(Mb(area.kind, Utf8(cp))), Hex(expected))
                << area.kind << " U+" << std::hex << cp;
          }
        }
      }
    }
    // The count must land exactly one past the range's last code point, and that next code point
    // must already be unmapped.
    EXPECT_EQ(cp, area.last + 1) << area.kind;
    EXPECT_EQ(Mb(area.kind, Utf8(cp)), "?") << area.kind;
  }
}

TEST(MbEncodeUtf8, SimplifiedChineseRows) {
  // Code points outside the two-byte table get four-byte forms, including supplementary ones up to
  // U+E0FFF; U+E1000 and above give '?'. U+1E3F and U+E7C7 share A8 BC.
  ExpectRows("kind 1",
             {{0x3042, "A4 A2"},
              {0x4E00, "D2 BB"},
              {0x20AC, "A2 E3"},
              {0x0080, "81 30 81 30"},
              {0xAC00, "82 37 CF 35"},
              {0x1E3F, "A8 BC"},
              {0xE7C7, "A8 BC"},
              {0xE000, "AA A1"},
              {0x10000, "90 30 81 30"},
              {0x1F600, "94 39 FC 36"},
              {0xE0FFF, "D3 39 B5 33"},
              {0xE1000, ""},
              {0x10FFFF, ""},
              {0x0000, ""},
              {0xFFFD, ""}},
             MbOne<MbKindSimplifiedChinese>);
}

TEST(MbEncodeUtf8, TraditionalChineseRows) {
  // Unlike kind 0, U+0080 passes through as the single byte 80, while A2, A3 and AC are unmapped.
  ExpectRows("kind 2",
             {{0x4E00, "A4 40"},
              {0x20AC, "A3 E1"},
              {0x0080, "80"},
              {0x2550, "F9 F9"},
              {0xE000, "FA 40"},
              {0x0000, ""},
              {0x00A2, ""},
              {0x00A3, ""},
              {0x00AC, ""},
              {0x3042, ""},
              {0x1F600, ""}},
             MbOne<MbKindTraditionalChinese>);
}

TEST(MbEncodeUtf8, KoreanRows) {
  // U+E05D fills the last trail, FE, of lead C9; U+E05E starts lead FE at trail A1.
  ExpectRows("kind 3",
             {{0xAC00, "B0 A1"},
              {0xAC02, "81 41"},
              {0x3042, "AA A2"},
              {0x0080, "80"},
              {0xE000, "C9 A1"},
              {0xE05D, "C9 FE"},
              {0xE05E, "FE A1"},
              {0xE0BB, "FE FE"},
              {0x0000, ""},
              {0xE0BC, ""},
              {0x1F600, ""}},
             MbOne<MbKindKorean>);
}

// Best fit keeps all control codes as they are, maps A5 to 5C and A9 to 63, and gives bytes for
// code points kind 0 leaves unmapped, such as U+3094 and U+9ADC. U+F86F and U+FFFF give '?'.
TEST(Utf8ToKanjiBytes, BestFitRows) {
  ExpectRows("best fit",
             {{0x0000, "00"},
              {0x001A, "1A"},
              {0x001C, "1C"},
              {0x007F, "7F"},
              {0x0041, "41"},
              {0x0080, "80"},
              {0x00A5, "5C"},
              {0x00A9, "63"},
              {0x00AB, "81 E1"},
              {0x00AF, "81 50"},
              {0x301C, "81 60"},
              {0xFF5E, "81 60"},
              {0x3042, "82 A0"},
              {0x3094, "83 94"},
              {0x9ADC, "FC 40"},
              {0xE000, "F0 40"},
              {0xF86F, ""},
              {0xFFFF, ""}},
             KanjiOne);
}

// Each encoding's bytes must be well formed, and distinct code points must
// give distinct bytes except for the deliberate second spellings.
TEST(MbEncodeUtf8, EveryMappingIsWellFormedAndOnlyKnownDuplicatesShareBytes) {
  // Only code points in a kind's set may share bytes with another code point, and then only with
  // another member of the same set.
  const std::map<MbKind, std::set<uint32_t>> allowedDuplicates = {
      {MbKindJapanese,
       {0xFF5E, 0x301C, 0x2225, 0x2016, 0xFF0D, 0x2212, 0xFFE0, 0x00A2, 0xFFE1, 0x00A3, 0xFFE2,
        0x00AC, 0x2116, 0xF86F}},
      {MbKindSimplifiedChinese, {0x1E3F, 0xE7C7}},
      {MbKindTraditionalChinese, {}},
      {MbKindKorean, {}},
  };
  for (const auto& [kind, duplicates] : allowedDuplicates) {
    std::map<std::string, uint32_t> seen;
    // The sweep starts at 1, so U+0000 is excluded, and covers the rest of the basic plane apart
    // from the surrogates.
    for (uint32_t cp = 1; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        continue;
      }
      char out[4];
      // The output is 4 bytes at position 0, so every result must be a whole character of 1, 2 or
      // 4 bytes.
      const int n = MbEncodeCodePoint(kind, cp, out, sizeof out, 0);
      ASSERT_TRUE(n == 1 || n == 2 || n == 4) << kind << " " << cp;
      const auto* b = reinterpret_cast<const unsigned char*>(out);
      // A lone '?' marks an unmapped code point and is skipped, except for '?' itself, whose byte
      // is a real mapping.
      if (n == 1 && b[0] == '?' && cp != '?') {
        continue;
      }
      // Lead and trail ranges for each kind's two-byte form; for example, Japanese trails run from
      // 40 to FC without 7F.
      if (n == 2) {
        bool ok = false;
        switch (kind) {
          case MbKindJapanese:
            ok = ((b[0] >= 0x81 && b[0] <= 0x9F) || (b[0] >= 0xE0 && b[0] <= 0xFC)) &&
                 b[1] >= 0x40 && b[1] <= 0xFC && b[1] != 0x7F;
            break;
          case MbKindSimplifiedChinese:
            ok = b[0] >= 0x81 && b[0] <= 0xFE && b[1] >= 0x40 && b[1] <= 0xFE && b[1] != 0x7F;
            break;
          case MbKindTraditionalChinese:
            ok = b[0] >= 0x81 && b[0] <= 0xFE &&
                 ((b[1] >= 0x40 && b[1] <= 0x7E) || (b[1] >= 0xA1 && b[1] <= 0xFE));
            break;
          case MbKindKorean:
            ok = b[0] >= 0x81 && b[0] <= 0xFE && b[1] >= 0x41 && b[1] <= 0xFE;
            break;
        }
        ASSERT_TRUE(ok) << kind << " U+" << std::hex << cp;
      }
      // Four-byte forms may come only from Simplified Chinese. Within this plane they have leads
      // 81 to 84, with the second and fourth bytes being the digits 30 to 39.
      if (n == 4) {
        ASSERT_EQ(kind, MbKindSimplifiedChinese);
        ASSERT_TRUE(b[0] >= 0x81 && b[0] <= 0x84 && b[1] >= 0x30 && b[1] <= 0x39 && b[2] >= 0x81 &&
                    b[2] <= 0xFE && b[3] >= 0x30 && b[3] <= 0x39)
            << "U+" << std::hex << cp;
      }
      // The first code point seen for each byte string is kept; a later one with the same bytes
      // passes only if both are listed.
      const auto [it, inserted] = seen.emplace(std::string(out, static_cast<size_t>(n)), cp);
      if (!inserted) {
        EXPECT_TRUE(duplicates.count(cp) && duplicates.count(it->second))
            << kind << ": U+" << std::hex << it->second << " and U+" << cp << " share bytes";
      }
    }
  }
}

// The two Japanese encoders come from different sources; wherever kind 0 has
// a mapping the best-fit table must give the same bytes, except where kind 0
// rotates control codes and for the private-use numero sign.
TEST(Utf8ToKanjiBytes, AgreesWithJapaneseKindOnEveryMappingOfIt) {
  // The three rotated control codes and U+F86F are excluded, along with '?' and the surrogates.
  const std::set<uint32_t> differ = {0x1A, 0x1C, 0x7F, 0xF86F};
  int compared = 0;
  for (uint32_t cp = 1; cp < 0x10000; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == '?' || differ.count(cp)) {
      continue;
    }
    const std::string text = Utf8(cp);
    char kind0[4];
    char bestFit[4];
    const int n0 = MbEncodeUtf8(MbKindJapanese, text.data(), text.size(), kind0, sizeof kind0);
    // Where kind 0 has no mapping there is nothing to compare against.
    if (n0 == 1 && kind0[0] == '?') {
      continue;
    }
    const int n1 = Utf8ToKanjiBytes(text.data(), text.size(), bestFit, sizeof bestFit);
    ASSERT_EQ(Hex(std::string(bestFit, static_cast<size_t>(n1))),
              Hex(std::string(kind0, static_cast<size_t>(n0))))
        << "U+" << std::hex << cp;
    ++compared;
  }
  // Guards against a sweep that silently skipped most code points yet still passed.
  EXPECT_GT(compared, 7000);
  // Best fit gives U+2016 and U+2212 the same bytes as kind 0's rows, over a two-character text.
  EXPECT_EQ(Hex(Kanji(Utf8(0x2016) + Utf8(0x2212))), "81 61 81 7C");
}

TEST(MbEncodeUtf8, TextAcrossKinds) {
  const std::string a3042 = std::string("A") + Utf8(0x3042);
  EXPECT_EQ(Hex(Mb(MbKindJapanese, a3042)), "41 82 A0");
  EXPECT_EQ(Hex(Kanji(a3042)), "41 82 A0");
  EXPECT_EQ(Hex(Mb(MbKindSimplifiedChinese, std::string("x") + Utf8(0x20AC) + "y")), "78 A2 E3 79");
  EXPECT_EQ(Hex(Mb(MbKindKorean, Utf8(0xAC02) + "1")), "81 41 31");
  // All four kinds turn the embedded NUL into '?', while best fit copies it as 00.
  const std::string nul("a\0b", 3);
  for (MbKind kind :
       {MbKindJapanese, MbKindSimplifiedChinese, MbKindTraditionalChinese, MbKindKorean}) {
    EXPECT_EQ(Mb(kind, nul), "a?b") << kind;
  }
  EXPECT_EQ(Hex(Kanji(nul)), "61 00 62");
}

// Malformed input: what each encoder makes of it, read from an exactly sized
// buffer (no byte beyond the input is touched).
TEST(MbEncodeUtf8, MalformedInput) {
  // One malformed input and the expected output of each Japanese encoder; kind 0 tends to give '?'
  // where best fit drops bytes.
  struct Case {
    const char* name;
    std::string input;
    const char* japanese;  // MbEncodeUtf8 kind 0
    const char* kanji;     // Utf8ToKanjiBytes
  };
  const std::string emoji = Utf8(0x1F600);
  const std::vector<Case> cases = {
      {"lone continuation byte",
       "A\x80"
       "B",
       "A?B", "A?B"},
      {"continuation run", "\x80\xBF", "??", "??"},
      {"bytes FE and FF", "\xFE\xFF", "??", "??"},
      {"three-byte form cut by the end", "A\xE3", "A?", "A"},
      {"three-byte form cut after two bytes", "A\xE3\x81", "A?", "A"},
      {"two-byte form cut by the end", "\xC3", "?", ""},
      {"six-byte form cut by the end", "\xFC\x80\x80", "?", ""},
      {"five-byte form cut by the end", "x\xF8", "x?", "x"},
      {"form cut by an ASCII byte keeps it",
       "\xE3\x81"
       "A",
       "?A", "A"},
      {"form cut by a new lead byte keeps it", "\xC3\xE3\x81\x82", "?\x82\xA0", "\x82\xA0"},
      {"four-byte form", "a" + emoji + "b", "a?b", "ab"},
      {"four-byte form cut by the end", "a\xF0\x9F\x98", "a?", "a"},
      {"complete five-byte form",
       "\xF8\x88\x80\x80\x80"
       "z",
       "?z", "z"},
      {"complete six-byte form",
       "\xFC\x84\x80\x80\x80\x80"
       "z",
       "?z", "z"},
      {"overlong slash", "\xC0\xAF", "/", "/"},
      {"encoded surrogate", "\xED\xA0\x80", "?", "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Mb(MbKindJapanese, c.input)), Hex(c.japanese)) << c.name;
    EXPECT_EQ(Hex(Kanji(c.input)), Hex(c.kanji)) << c.name;
  }
  // The emoji has a mapping only in Simplified Chinese, as a four-byte form; the other kinds give
  // '?'.
  EXPECT_EQ(Hex(Mb(MbKindSimplifiedChinese, emoji)), "94 39 FC 36");
  EXPECT_EQ(Mb(MbKindTraditionalChinese, emoji), "?");
  EXPECT_EQ(Mb(MbKindKorean, emoji), "?");
}

// A null input with a nonzero length, and kinds 4, -1 and 9, all return 0, and the output buffer
// is left untouched.
TEST(MbEncodeUtf8, NullInputAndUnknownKindProduceNothing) {
  char out[8] = {};
  EXPECT_EQ(MbEncodeUtf8(MbKindJapanese, nullptr, 5, out, sizeof out), 0);
  EXPECT_EQ(Utf8ToKanjiBytes(nullptr, 5, out, sizeof out), 0);
  EXPECT_EQ(MbEncodeUtf8(static_cast<MbKind>(4), "abc", 3, out, sizeof out), 0);
  EXPECT_EQ(MbEncodeUtf8(static_cast<MbKind>(-1), "abc", 3, nullptr, 0), 0);
  EXPECT_EQ(MbEncodeCodePoint(static_cast<MbKind>(9), 'a', out, sizeof out, 0), 0);
  EXPECT_EQ(out[0], 0);
}

// Too small an output: a clear error, whole characters only, and not one
// byte at or beyond the capacity.
TEST(MbEncodeUtf8, CapacityIsNeverExceeded) {
  // One byte for A, two for U+3042 and one for B, so exact capacity is 4.
  const std::string text = std::string("A") + Utf8(0x3042) + "B";  // 41 82 A0 42 in both encoders
  struct Encoder {
    const char* name;
    int (*encode)(const char*, size_t, char*, size_t);
  };
  const Encoder encoders[] = {
      {"kind 0", [](const char* s, size_t n, char* o,
                    size_t c) { return MbEncodeUtf8(MbKindJapanese, s, n, o, c); }},
      {"best fit", Utf8ToKanjiBytes},
  };
  for (const Encoder& e : encoders) {
    for (size_t capacity = 0; capacity <= 4; ++capacity) {
      char out[8];
      std::memset(out, 0x5A, sizeof out);
      const int n = e.encode(text.data(), text.size(), out, capacity);
      if (capacity < 4) {
        EXPECT_EQ(n, MB_ENCODE_ERR_CAPACITY) << e.name << " capacity " << capacity;
      } else {
        EXPECT_EQ(n, 4) << e.name;
      }
      const std::string full = "\x41\x82\xA0\x42";
      // Only whole characters are written. With capacity 1 or 2 just "41" fits, since 82 A0 cannot
      // be split; capacity 3 adds 82 A0; capacity 0 writes nothing.
      const size_t whole = capacity >= 4 ? 4 : capacity >= 3 ? 3 : capacity >= 1 ? 1 : 0;
      EXPECT_EQ(Hex(std::string(out, whole)), Hex(full.substr(0, whole)))
          << e.name << " " << capacity;
      // Every byte past the last whole character must keep the 0x5A fill.
      for (size_t i = whole; i < sizeof out; ++i) {
        EXPECT_EQ(out[i], 0x5A) << e.name << " capacity " << capacity << " byte " << i;
      }
    }
  }
}

TEST(MbEncodeCodePoint, PositionCapacityAndSizeQuery) {
  char out[6];
  std::memset(out, 0x5A, sizeof out);
  // The last argument is the write position. With a null output and capacity 0 the call returns
  // the 4-byte size; with position 2 it needs capacity 6, so capacity 5 fails, as does a position
  // of 9.
  EXPECT_EQ(MbEncodeCodePoint(MbKindSimplifiedChinese, 0x80, nullptr, 0, 0), 4);
  EXPECT_EQ(MbEncodeCodePoint(MbKindSimplifiedChinese, 0x80, out, 5, 2), MB_ENCODE_ERR_CAPACITY);
  EXPECT_EQ(MbEncodeCodePoint(MbKindSimplifiedChinese, 0x80, out, 5, 9), MB_ENCODE_ERR_CAPACITY);
  EXPECT_EQ(std::string(out, 6), std::string(6, 0x5A));
  // With capacity 6 the four bytes land at out[2] to out[5], and out[0] and out[1] keep their
  // fill.
  EXPECT_EQ(MbEncodeCodePoint(MbKindSimplifiedChinese, 0x80, out, 6, 2), 4);
  EXPECT_EQ(Hex(std::string(out, 6)), "5A 5A 81 30 81 30");
  // U+00A5 is unmapped in kind 0, so one '?' byte is written.
  EXPECT_EQ(MbEncodeCodePoint(MbKindJapanese, 0x00A5, out, 6, 0), 1);
  EXPECT_EQ(out[0], '?');
  EXPECT_EQ(MbEncodeCodePoint(MbKindKorean, 0xAC00, out, 2, 0), 2);
  EXPECT_EQ(Hex(std::string(out, 2)), "B0 A1");
}

}  // namespace

}  // namespace mb_encode_test
