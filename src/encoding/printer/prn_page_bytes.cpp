/*
 * Builds the raw bytes of the page-mode drawing, layout, feed position, drawer pulse and sound
 * commands, appending each one to the caller's vector. Multi-byte numbers go out little-endian
 * through PutLe16, and single-byte parameters go through Byte. Enumerated arguments outside their
 * range are replaced by a fixed default byte rather than rejected, because the entry points only
 * check field widths. The functions share no state and can be called in any order.
 */
#include "encoding/printer/prn_page_bytes.h"

#include <algorithm>
#include <cstdio>

#include "encoding/le_bytes.h"

namespace tilo2::core::encoding {

namespace {
using namespace tilo2_bytes;

// Each value becomes one two-byte field, so four points add eight bytes; the length bytes of the
// line and rectangle commands count on that.
void PutPoints(std::vector<uint8_t>& out, std::initializer_list<int> values) {
  for (int v : values) PutLe16(out, static_cast<unsigned>(v));
}

}  // namespace

// Style 0 gives 1 and style 5 gives 6. Any other style, such as -1 or 6, also gives 1, so it draws
// like style 0.
uint8_t PrnLineStyleParam(int style) { return style >= 0 && style <= 5 ? Byte(style + 1) : 1; }

void PrinterPageBeginBytes(std::vector<uint8_t>& out) { Put(out, {0x1B, 0x4C}); }

void PrinterPageEndBytes(std::vector<uint8_t>& out) { Put(out, {0x1B, 0x54, 0x00, 0x0C}); }

void PrinterPageAreaBytes(std::vector<uint8_t>& out, int x, int y, int width, int height) {
  Put(out, {0x1B, 0x57});
  PutPoints(out, {x, y, width, height});
}

void PrinterPageDirectionBytes(std::vector<uint8_t>& out, int direction) {
  // Directions 0..3 are written as they are; any other direction is sent as 1.
  Put(out, {0x1B, 0x54, direction >= 0 && direction <= 3 ? Byte(direction) : uint8_t{1}});
}

void PrinterPositionXBytes(std::vector<uint8_t>& out, int x) {
  Put(out, {0x1B, 0x24});
  PutLe16(out, static_cast<unsigned>(x));
}

void PrinterPositionYBytes(std::vector<uint8_t>& out, int y) {
  Put(out, {0x1D, 0x24});
  PutLe16(out, static_cast<unsigned>(y));
}

void PrinterPageLineBytes(std::vector<uint8_t>& out, int x1, int y1, int x2, int y2, int style) {
  // The length 0x0C is the byte count after the two length bytes: the 0x30 function byte, eight
  // point bytes and three trailing bytes make 12.
  Put(out, {0x1D, 0x28, 0x51, 0x0C, 0x00, 0x30});
  PutPoints(out, {x1, y1, x2, y2});
  Put(out, {0x01, PrnLineStyleParam(style), 0x30});
}

void PrinterPageRectangleBytes(std::vector<uint8_t>& out, int x1, int y1, int x2, int y2,
                               int style) {
  // Here 0x0E is one function byte, eight point bytes and five trailing bytes, which makes 14.
  Put(out, {0x1D, 0x28, 0x51, 0x0E, 0x00, 0x31});
  PutPoints(out, {x1, y1, x2, y2});
  Put(out, {0x01, PrnLineStyleParam(style), 0x30, 0x30, 0x01});
}

void PrinterLayoutBytes(std::vector<uint8_t>& out, int type, long height, long marginTop,
                        long offsetCut, long offsetLabel, long marginBottom, long width) {
  switch (type) {
    case 1:  // die-cut label
      // A die-cut label keeps the top margin at 0 or more and the bottom margin at 0 or less,
      // drops the label offset, and keeps the cut offset at 0 or more.
      marginTop = std::max(marginTop, 0L);
      marginBottom = std::min(marginBottom, 0L);
      offsetLabel = 0;
      offsetCut = std::max(offsetCut, 0L);
      break;
    case 2:  // label with black marks
      offsetCut = std::max(offsetCut, 0L);
      break;
    case 3:  // receipt with black marks
      offsetLabel = 0;
      marginBottom = 0;
      break;
    default:  // plain receipt: only the width matters
      // The type is also forced to 0, so an unknown type such as 7 is sent as a plain receipt.
      type = 0;
      height = marginTop = offsetCut = offsetLabel = marginBottom = 0;
      break;
  }
  char text[96];
  // The type is printed with no separator before the height. For example, type 0 with width 576
  // gives "00;0;0;0;0;576;", so n is 15.
  const int n =
      std::snprintf(text, sizeof text, "%u%ld;%ld;%ld;%ld;%ld;%ld;", static_cast<unsigned>(type),
                    height, marginTop, offsetCut, offsetLabel, marginBottom, width);
  Put(out, {0x1C, 0x28, 0x4C});
  // The length counts the 0x21 function byte plus the text; for n = 15 it is 16.
  PutLe16(out, static_cast<unsigned>(n + 1));
  out.push_back(0x21);
  PutBytes(out, reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(n));
  Put(out, {0x1D, 0x57, 0xFF, 0xFF});
}

void PrinterFeedPositionBytes(std::vector<uint8_t>& out, int position) {
  // Position 2 and any unknown position keep these defaults. Positions 0, 1 and 3 change f and use
  // mode byte 0x30.
  uint8_t f = 0x43, m = 0x32;  // top of the current form
  if (position == 0)
    f = 0x41, m = 0x30;
  else if (position == 1)
    f = 0x42, m = 0x30;
  else if (position == 3)
    f = 0x43, m = 0x30;
  // The length field is fixed at 2, for f and m.
  Put(out, {0x1C, 0x28, 0x4C, 0x02, 0x00, f, m});
}

void PrinterPulseBytes(std::vector<uint8_t>& out, int drawer, int pulse) {
  // Pulses 0..4 give 50, 100, 150, 200 or 250; any other value gives 50. The same byte is used for
  // both times, and drawer 1 gives 1 while every other drawer gives 0.
  const uint8_t t = pulse >= 0 && pulse <= 4 ? Byte(50 * (pulse + 1)) : uint8_t{50};
  Put(out, {0x1B, 0x70, drawer == 1 ? uint8_t{1} : uint8_t{0}, t, t});
}

void PrinterBuzzerBytes(std::vector<uint8_t>& out, int pattern, int repeat) {
  // Patterns 1..6 give bytes 2..7; any other pattern gives 1. Repeat was range-checked by the
  // entry point.
  const uint8_t p = pattern >= 1 && pattern <= 6 ? Byte(pattern + 1) : uint8_t{1};
  Put(out, {0x1B, 0x28, 0x41, 0x03, 0x00, 0x61, p, Byte(repeat)});
}

void PrinterBuzzerRealtimeBytes(std::vector<uint8_t>& out) {
  Put(out, {0x10, 0x14, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00});
}

void PrinterSoundBytes(std::vector<uint8_t>& out, int pattern, int repeat, int cycle) {
  // Patterns 1..10 give 0x31..0x3A; any other pattern gives 0x30.
  const uint8_t p = pattern >= 1 && pattern <= 10 ? Byte(0x30 + pattern) : uint8_t{0x30};
  Put(out, {0x1B, 0x28, 0x41, 0x04, 0x00, 0x30, p, Byte(repeat), Byte(cycle)});
}

void PrinterSoundImpactBytes(std::vector<uint8_t>& out, int pattern, int repeat) {
  // Patterns 1 and 2 use r = 0x0A, 7 and 8 use r = 5, and 3..6, 9 and 10 keep r = 2. Patterns
  // outside 1..10 switch to f = 0x64 with r = 1.
  uint8_t f = 0x65, r = 0x02;
  if (pattern == 1 || pattern == 2)
    r = 0x0A;
  else if (pattern == 7 || pattern == 8)
    r = 0x05;
  else if (pattern < 1 || pattern > 10)
    f = 0x64, r = 0x01;
  // Repeat is clamped here instead of rejected, so 25 is sent as 20 and -3 as 0.
  const uint8_t n = Byte(std::clamp(repeat, 0, 20));
  Put(out, {0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, f, n, r, 0x02});
}

}  // namespace tilo2::core::encoding
