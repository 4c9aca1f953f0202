// Page-mode, layout and sound command bytes.
#include "encoding/printer/prn_page_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../emit_case.h"

namespace prn_page_bytes_test {

using namespace tilo2::core;

namespace {

using Bytes = std::vector<uint8_t>;

// Each case pairs a label, a lambda that appends one command to a byte vector, and the exact bytes
// expected. Multi-byte numbers come out low byte first: area height 1000 is 0x03E8, so E8 03, and
// position Y 300 gives 2C 01. Directions 2 and 3 pass through, while 7 is emitted as 01.
TEST(PrinterPage, Commands) {
  // For line and rectangle, the byte after the length counts what follows. That is 12 for the line
  // (0x30, four 16-bit coordinates, three more bytes) and 14 for the rectangle. Line style 5
  // becomes 06, rectangle style 4 becomes 05, and the unknown line style 9 falls back to 01.
  const EmitCase cases[] = {
      {"begin", [](Bytes& o) { PrinterPageBeginBytes(o); }, {0x1B, 0x4C}},
      {"end", [](Bytes& o) { PrinterPageEndBytes(o); }, {0x1B, 0x54, 0x00, 0x0C}},
      {"area",
       [](Bytes& o) { PrinterPageAreaBytes(o, 0, 0, 512, 1000); },
       {0x1B, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xE8, 0x03}},
      {"direction 2", [](Bytes& o) { PrinterPageDirectionBytes(o, 2); }, {0x1B, 0x54, 0x02}},
      {"direction 3", [](Bytes& o) { PrinterPageDirectionBytes(o, 3); }, {0x1B, 0x54, 0x03}},
      {"direction 7", [](Bytes& o) { PrinterPageDirectionBytes(o, 7); }, {0x1B, 0x54, 0x01}},
      {"position x", [](Bytes& o) { PrinterPositionXBytes(o, 65535); }, {0x1B, 0x24, 0xFF, 0xFF}},
      {"position y", [](Bytes& o) { PrinterPositionYBytes(o, 300); }, {0x1D, 0x24, 0x2C, 0x01}},
      {"line",
       [](Bytes& o) { PrinterPageLineBytes(o, 1, 2, 3, 4, 5); },
       {0x1D, 0x28, 0x51, 0x0C, 0x00, 0x30, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x01,
        0x06, 0x30}},
      {"line with unknown style",
       [](Bytes& o) { PrinterPageLineBytes(o, 0, 0, 0, 0, 9); },
       {0x1D, 0x28, 0x51, 0x0C, 0x00, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01, 0x30}},
      {"rectangle",
       [](Bytes& o) { PrinterPageRectangleBytes(o, 10, 20, 300, 400, 4); },
       {0x1D, 0x28, 0x51, 0x0E, 0x00, 0x31, 0x0A, 0x00, 0x14, 0x00, 0x2C, 0x01, 0x90, 0x01, 0x01,
        0x05, 0x30, 0x30, 0x01}},
  };
  ExpectEmitCases(cases);
}

// Builds the expected layout frame. The length byte is the text size plus one for function byte
// 0x21, the high length byte is always 0, and 1D 57 FF FF follows the text.
Bytes LayoutBytes(const std::string& text) {
  Bytes b = {0x1C, 0x28, 0x4C, static_cast<uint8_t>(text.size() + 1), 0x00, 0x21};
  b.insert(b.end(), text.begin(), text.end());
  b.insert(b.end(), {0x1D, 0x57, 0xFF, 0xFF});
  return b;
}

// The text is the type digit joined to the height, then top, cut, label, bottom and width, each
// ended by ';'. Type 1 zeroes top -15, cut -20, label 30 and bottom 5 but keeps bottom -5. Type 2
// zeroes only the cut, and type 3 zeroes label and bottom. Types 0 and 7 both send type 0 with
// every value except the width zeroed.
TEST(PrinterLayout, EachTypeAdjustsItsValues) {
  struct Case {
    int type;
    long height, top, cut, label, bottom, width;
    const char* text;
  };
  const Case cases[] = {
      {1, 300, -15, -20, 30, 5, 580, "1300;0;0;0;0;580;"},
      {1, 300, 15, 20, 0, -5, 580, "1300;15;20;0;-5;580;"},
      {2, 300, -15, -20, 30, 5, 580, "2300;-15;0;30;5;580;"},
      {3, 300, -15, -20, 30, 5, 580, "3300;-15;-20;0;0;580;"},
      {0, 300, -15, -20, 30, 5, 580, "00;0;0;0;0;580;"},
      {7, 300, -15, -20, 30, 5, 580, "00;0;0;0;0;580;"},
  };
  for (const auto& tc : cases) {
    Bytes out;
    PrinterLayoutBytes(out, tc.type, tc.height, tc.top, tc.cut, tc.label, tc.bottom, tc.width);
    EXPECT_EQ(LayoutBytes(tc.text), out) << tc.text;
  }
  // Checks the length byte on the encoder's own output, apart from the arithmetic in LayoutBytes.
  Bytes out;
  PrinterLayoutBytes(out, 1, 300, -15, -20, 30, 5, 580);
  EXPECT_EQ(0x12, out[3]);  // 17 characters plus the function byte
}

// Positions 0 and 1 select function bytes 0x41 and 0x42 with parameter '0'. Positions 2, 3 and 4
// all use 0x43 with '2', '0' and '2', so 4 is emitted exactly like 2.
TEST(PrinterLayout, FeedPositions) {
  const Bytes expect[] = {{0x1C, 0x28, 0x4C, 0x02, 0x00, 0x41, 0x30},
                          {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x42, 0x30},
                          {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x43, 0x32},
                          {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x43, 0x30},
                          {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x43, 0x32}};
  for (int position = 0; position < 5; ++position) {
    EXPECT_EQ(expect[position], Emitted([&](Bytes& o) { PrinterFeedPositionBytes(o, position); }))
        << position;
  }
}

// A pulse time is written twice: index 1 gives 0x64 (100) and index 4 gives 0xFA (250). Pin 2 with
// index 9 falls back to pin 0 and 0x32. Buzzer 0 and 6 become 01 and 07, and sound 10 becomes 0x30
// + 10 = 0x3A.
TEST(PrinterSound, PulseBuzzerAndSound) {
  // For impact sound, a count of 30 is emitted as 0x14 (20). Patterns 2, 8 and 9 give 0x65 with
  // 0A, 05 and 02, while patterns 0 and 11 both give 0x64 with 01.
  const EmitCase cases[] = {
      {"pulse 5-pin 250ms",
       [](Bytes& o) { PrinterPulseBytes(o, 1, 4); },
       {0x1B, 0x70, 0x01, 0xFA, 0xFA}},
      {"pulse 2-pin 100ms",
       [](Bytes& o) { PrinterPulseBytes(o, 0, 1); },
       {0x1B, 0x70, 0x00, 0x64, 0x64}},
      {"pulse unknown",
       [](Bytes& o) { PrinterPulseBytes(o, 2, 9); },
       {0x1B, 0x70, 0x00, 0x32, 0x32}},
      {"buzzer A",
       [](Bytes& o) { PrinterBuzzerBytes(o, 0, 3); },
       {0x1B, 0x28, 0x41, 0x03, 0x00, 0x61, 0x01, 0x03}},
      {"buzzer paper empty",
       [](Bytes& o) { PrinterBuzzerBytes(o, 6, 1); },
       {0x1B, 0x28, 0x41, 0x03, 0x00, 0x61, 0x07, 0x01}},
      {"buzzer real-time",
       [](Bytes& o) { PrinterBuzzerRealtimeBytes(o); },
       {0x10, 0x14, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {"sound 10",
       [](Bytes& o) { PrinterSoundBytes(o, 10, 2, 5); },
       {0x1B, 0x28, 0x41, 0x04, 0x00, 0x30, 0x3A, 0x02, 0x05}},
      {"sound 0",
       [](Bytes& o) { PrinterSoundBytes(o, 0, 1, 1); },
       {0x1B, 0x28, 0x41, 0x04, 0x00, 0x30, 0x30, 0x01, 0x01}},
      {"impact 8 x30",
       [](Bytes& o) { PrinterSoundImpactBytes(o, 8, 30); },
       {0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x65, 0x14, 0x05, 0x02}},
      {"impact 0",
       [](Bytes& o) { PrinterSoundImpactBytes(o, 0, 1); },
       {0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x64, 0x01, 0x01, 0x02}},
      {"impact 2",
       [](Bytes& o) { PrinterSoundImpactBytes(o, 2, 3); },
       {0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x65, 0x03, 0x0A, 0x02}},
      {"impact 9",
       [](Bytes& o) { PrinterSoundImpactBytes(o, 9, 3); },
       {0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x65, 0x03, 0x02, 0x02}},
      {"impact 11",
       [](Bytes& o) { PrinterSoundImpactBytes(o, 11, 3); },
       {0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x64, 0x03, 0x01, 0x02}},
  };
  ExpectEmitCases(cases);
}

}  // namespace

}  // namespace prn_page_bytes_test
