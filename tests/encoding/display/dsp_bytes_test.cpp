// Customer-display command bytes, language blocks, marquee frames, text
// encoding per language and the clock of the reset.
#include "encoding/display/dsp_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../emit_case.h"
#include "encoding/codepage/ovuc.h"
#include "encoding/dbcs/mb_encode.h"
#include "encoding/test_hooks.h"

namespace dsp_bytes_test {

using namespace tilo2::core;

namespace {

using Bytes = std::vector<uint8_t>;

// Each case names a builder call and the exact bytes it must append, checked by ExpectEmitCases.
// In "end", the 06 00 after 1D 28 48 counts the six bytes that follow: 30 30 plus the
// four-character id. In "reset 09:41", hour 9 and minute 41 go out as 0x09 and 0x29 after 1F 54,
// and the sequence closes with the 0C clear.
TEST(DisplayCommandBytes, Commands) {
  // Window cases take (window, x, y, width, height, mode). For (2, 5, 1, 10, 2, 1), the bytes
  // after 1B 57 02 01 are x 5 and y 1, then the far corner 5+10-1 = 0x0E and 1+2-1 = 2. Next comes
  // 1F 24 05 01, which puts the cursor at x, y, and then 1F 02, the mode plus one. Brightness 0
  // gives 04, and 2, 3, 4 give 03, 02, 01. Reverse sends 01 only for 1. Blink values above 12700
  // all give 0xFE, the byte for 12700.
  const EmitCase cases[] = {
      {"begin", [](Bytes& o) { DisplayBeginBytes(o); }, {0x1B, 0x3D, 0x02}},
      {"end",
       [](Bytes& o) { DisplayEndBytes(o, "0A1B"); },
       {0x1B, 0x3D, 0x01, 0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, '0', 'A', '1', 'B'}},
      {"reset 09:41",
       [](Bytes& o) { DisplayResetBytes(o, 9, 41); },
       {0x1B, 0x40, 0x1F, 0x54, 0x09, 0x29, 0x1B, 0x52, 0x00, 0x1F, 0x28, 0x47, 0x02, 0x00, 0x60,
        0x00, 0x0C}},
      {"window vertical",
       [](Bytes& o) { DisplayCreateWindowBytes(o, 2, 5, 1, 10, 2, 1); },
       {0x1B, 0x57, 0x02, 0x01, 0x05, 0x01, 0x0E, 0x02, 0x1F, 0x24, 0x05, 0x01, 0x1F, 0x02}},
      {"window horizontal",
       [](Bytes& o) { DisplayCreateWindowBytes(o, 4, 1, 2, 20, 1, 2); },
       {0x1B, 0x57, 0x04, 0x01, 0x01, 0x02, 0x14, 0x02, 0x1F, 0x24, 0x01, 0x02, 0x1F, 0x03}},
      {"window overwrite",
       [](Bytes& o) { DisplayCreateWindowBytes(o, 1, 1, 1, 1, 1, 0); },
       {0x1B, 0x57, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x1F, 0x24, 0x01, 0x01, 0x1F, 0x01}},
      {"destroy", [](Bytes& o) { DisplayDestroyWindowBytes(o, 3); }, {0x1B, 0x57, 0x03, 0x00}},
      {"clear", [](Bytes& o) { DisplayClearBytes(o); }, {0x0C}},
      {"cursor", [](Bytes& o) { DisplayCursorPositionBytes(o, 20, 2); }, {0x1F, 0x24, 0x14, 0x02}},
      {"top left", [](Bytes& o) { DisplayMoveCursorBytes(o, 0); }, {0x0B}},
      {"top right", [](Bytes& o) { DisplayMoveCursorBytes(o, 1); }, {0x0B, 0x1F, 0x0D}},
      {"bottom left", [](Bytes& o) { DisplayMoveCursorBytes(o, 2); }, {0x1F, 0x42, 0x0D}},
      {"bottom right", [](Bytes& o) { DisplayMoveCursorBytes(o, 3); }, {0x1F, 0x42}},
      {"cursor none", [](Bytes& o) { DisplayCursorTypeBytes(o, 0); }, {0x1F, 0x43, 0x00}},
      {"cursor underline", [](Bytes& o) { DisplayCursorTypeBytes(o, 1); }, {0x1F, 0x43, 0x01}},
      {"reverse on", [](Bytes& o) { DisplayReverseBytes(o, 1); }, {0x1F, 0x72, 0x01}},
      {"reverse other", [](Bytes& o) { DisplayReverseBytes(o, 2); }, {0x1F, 0x72, 0x00}},
      {"blink 120", [](Bytes& o) { DisplayBlinkBytes(o, 120); }, {0x1F, 0x45, 0x03}},
      {"blink 0", [](Bytes& o) { DisplayBlinkBytes(o, 0); }, {0x1F, 0x45, 0x00}},
      {"blink 12700", [](Bytes& o) { DisplayBlinkBytes(o, 12700); }, {0x1F, 0x45, 0xFE}},
      {"blink 12701", [](Bytes& o) { DisplayBlinkBytes(o, 12701); }, {0x1F, 0x45, 0xFE}},
      {"blink 20000", [](Bytes& o) { DisplayBlinkBytes(o, 20000); }, {0x1F, 0x45, 0xFE}},
      {"brightness 0", [](Bytes& o) { DisplayBrightnessBytes(o, 0); }, {0x1F, 0x58, 0x04}},
      {"brightness 2", [](Bytes& o) { DisplayBrightnessBytes(o, 2); }, {0x1F, 0x58, 0x03}},
      {"brightness 3", [](Bytes& o) { DisplayBrightnessBytes(o, 3); }, {0x1F, 0x58, 0x02}},
      {"brightness 4", [](Bytes& o) { DisplayBrightnessBytes(o, 4); }, {0x1F, 0x58, 0x01}},
      {"clock", [](Bytes& o) { DisplayShowClockBytes(o); }, {0x1F, 0x55}},
      {"marquee walk",
       [](Bytes& o) { DisplayMarqueePrefixBytes(o, 0); },
       {0x1F, 0x03, 0x1F, 0x3A, 0x0C, 0x1F, 0x0D}},
      {"marquee place",
       [](Bytes& o) { DisplayMarqueePrefixBytes(o, 1); },
       {0x1F, 0x03, 0x1F, 0x3A, 0x0C}},
      {"marquee waits",
       [](Bytes& o) { DisplayMarqueeSuffixBytes(o, 100, 75); },
       {0x1F, 0x3A, 0x1F, 0x5E, 0x05, 0x02}},
      {"marquee long waits",
       [](Bytes& o) { DisplayMarqueeSuffixBytes(o, 2000, 20000); },
       {0x1F, 0x3A, 0x1F, 0x5E, 0x64, 0xFF}},
  };
  // For the marquee suffix, a first wait of 100 gives 0x05 and 2000 gives 0x64 (100), which fits
  // one step per 20. A second wait of 20000 saturates at 0xFF. Format 0 adds 1F 0D after the
  // clear; format 1 stops at the clear.
  ExpectEmitCases(cases);
}

TEST(DisplayCommandBytes, LanguageBlocks) {
  // Builds the expected 20-byte block from its four varying bytes: t after 1B 74, r after 1B 52, k
  // after the 02 00 61 command and j after the 02 00 60 command.
  auto block = [](uint8_t t, uint8_t r, uint8_t k, uint8_t j) {
    return Bytes{0x1B, 0x74, t, 0x1B, 0x52, r,    0x1F, 0x28, 0x47, 0x02,
                 0x00, 0x61, k, 0x1F, 0x28, 0x47, 0x02, 0x00, 0x60, j};
  };
  // Expected blocks for languages 0 to 6. Only language 1 sets t and k. Languages 1, 2 and 4 set r
  // to 8, 15 and 13. Languages 1 to 4 set j. Languages 5 and 6 give the same block as 0.
  const Bytes expect[] = {block(0, 0, 0, 0), block(1, 8, 1, 1),  block(0, 15, 0, 1),
                          block(0, 0, 0, 1), block(0, 13, 0, 1), block(0, 0, 0, 0),
                          block(0, 0, 0, 0)};
  for (int language = 0; language < 7; ++language) {
    EXPECT_EQ(expect[language], Emitted([&](Bytes& o) { DspLanguagePrefix(o, language); }))
        << language;
  }
  // An index below the range falls back to the language-0 block instead of failing.
  EXPECT_EQ(expect[0], Emitted([](Bytes& o) { DspLanguagePrefix(o, -1); }));
}

// Sizes the buffer with a first call that passes a null buffer and capacity 0, taking its return
// as the byte count. A second call then converts into the buffer.
Bytes Encoded(int (*encode)(const std::string&, char*, size_t), const std::string& text) {
  std::string buf(static_cast<size_t>(encode(text, nullptr, 0)), '\0');
  encode(text, buf.data(), buf.size());
  return Bytes(buf.begin(), buf.end());
}

TEST(DisplayCommandBytes, TextPerLanguage) {
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // two Kanji
  const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD";    // two Hangul syllables
  // The 0x99 already in out must stay first, because DspEncodeText appends rather than replacing.
  Bytes out = {0x99};
  // Language 1 with converter -1 goes through the Kanji conversion; its output must match
  // Utf8ToKanjiBytes on the same text exactly.
  ASSERT_EQ(0, DspEncodeText(out, 1, -1, japanese.data(), japanese.size()));
  Bytes expect = {0x99};
  const Bytes kanji = Encoded([](const std::string& t, char* o,
                                 size_t c) { return Utf8ToKanjiBytes(t.data(), t.size(), o, c); },
                              japanese);
  expect.insert(expect.end(), kanji.begin(), kanji.end());
  EXPECT_EQ(expect, out);

  out.clear();
  // Language 4 uses the Korean multibyte encoder, with nothing added around its bytes.
  ASSERT_EQ(0, DspEncodeText(out, 4, -1, korean.data(), korean.size()));
  EXPECT_EQ(Encoded([](const std::string& t, char* o,
                       size_t c) { return MbEncodeUtf8(MbKindKorean, t.data(), t.size(), o, c); },
                    korean),
            out);

  out.clear();
  // Empty text succeeds and adds nothing.
  EXPECT_EQ(0, DspEncodeText(out, 2, -1, "", 0));
  EXPECT_TRUE(out.empty());
  // Language 0 needs a converter handle, so -1 fails. A null text with length 3 fails as well, and
  // neither failure writes a byte.
  EXPECT_EQ(-1, DspEncodeText(out, 0, -1, "abc", 3));  // no converter
  EXPECT_EQ(-1, DspEncodeText(out, 0, -1, nullptr, 3));
  EXPECT_TRUE(out.empty());
}

TEST(DisplayCommandBytes, TextThroughTheConverter) {
  const char name[] = "CD-A1_ank.txt";
  // Opens the converter by name with an explicit length; a negative handle means the open failed.
  const OvucHandle h = ConverterOpen(name, std::strlen(name));
  ASSERT_GE(h, 0);
  Bytes out;
  EXPECT_EQ(0, DspEncodeText(out, 0, h, "Total 12", 8));
  // The ASCII text must appear as one unbroken run somewhere in the output. std::end minus one
  // drops the literal's terminating NUL from the pattern.
  EXPECT_NE(out.end(),
            std::search(out.begin(), out.end(), std::begin("Total 12"), std::end("Total 12") - 1));
  OvucCloseHandle(h);
}

TEST(DisplayCommandBytes, ClockIsInjectable) {
  // Installs a hook that fills hour and minute and returns 0 for success; DisplayReadLocalClock
  // then reports exactly those values.
  DisplaySetLocalClock([](int* h, int* m) {
    *h = 9;
    *m = 41;
    return 0;
  });
  int h = -1, m = -1;
  EXPECT_EQ(0, DisplayReadLocalClock(&h, &m));
  EXPECT_EQ(9, h);
  EXPECT_EQ(41, m);
  // A hook that returns nonzero makes the read answer 3.
  DisplaySetLocalClock([](int*, int*) { return 1; });
  EXPECT_EQ(3, DisplayReadLocalClock(&h, &m));
  // An hour of 24, outside 0 to 23, also answers 3, even though the hook reports success.
  DisplaySetLocalClock([](int* hh, int* mm) {
    *hh = 24;
    *mm = 0;
    return 0;
  });
  EXPECT_EQ(3, DisplayReadLocalClock(&h, &m));
  // A null hook restores the real clock, which must yield a valid time of day.
  DisplaySetLocalClock(nullptr);
  EXPECT_EQ(0, DisplayReadLocalClock(&h, &m));
  EXPECT_TRUE(h >= 0 && h <= 23 && m >= 0 && m <= 59);
}

}  // namespace

}  // namespace dsp_bytes_test
