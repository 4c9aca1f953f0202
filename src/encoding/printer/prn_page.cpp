/*
 * Entry points of the page, layout and sound tables. Each checks that the numbers sent as
 * fixed-width fields fit, returning 1 before anything is emitted if one does not. It then passes
 * PrinterEmitAlways a lambda that appends the matching byte core from prn_page_bytes. Enumerated
 * values such as direction, style, pattern or position are not checked here; the byte cores map
 * values out of range to a default byte.
 */
#include "encoding/printer/prn_page.h"

#include <initializer_list>

#include "encoding/printer/prn_emit.h"
#include "encoding/printer/prn_page_bytes.h"

namespace tilo2::core::encoding {

namespace {

using Out = std::vector<uint8_t>;

// Points and sizes go out as 16-bit numbers.
bool Words(std::initializer_list<int> values) {
  // One value out of range rejects the whole command, so a rejected area, line or rectangle emits
  // none of its bytes.
  for (int v : values) {
    if (!CmdFitsWord(v)) return false;
  }
  return true;
}

}  // namespace

int PrnGenPageBegin(PrnCmdHandle_t* builder) {
  return PrinterEmitAlways(builder, [](Out& out) { PrinterPageBeginBytes(out); });
}

int PrnGenPageEnd(PrnCmdHandle_t* builder) {
  return PrinterEmitAlways(builder, [](Out& out) { PrinterPageEndBytes(out); });
}

int PrnGenPageArea(PrnCmdHandle_t* builder, int x, int y, int width, int height) {
  // All four values go out as 16-bit fields, so width and height are checked the same way as the
  // origin.
  if (!Words({x, y, width, height})) return 1;
  return PrinterEmitAlways(builder,
                           [&](Out& out) { PrinterPageAreaBytes(out, x, y, width, height); });
}

int PrnGenPageDirection(PrnCmdHandle_t* builder, int direction) {
  return PrinterEmitAlways(builder, [&](Out& out) { PrinterPageDirectionBytes(out, direction); });
}

int PrnGenPositionX(PrnCmdHandle_t* builder, int x) {
  if (!CmdFitsWord(x)) return 1;
  // The same generator fills text slot 13 and page slot 4, so this check applies to both.
  return PrinterEmitAlways(builder, [&](Out& out) { PrinterPositionXBytes(out, x); });
}

int PrnGenPositionY(PrnCmdHandle_t* builder, int y) {
  if (!CmdFitsWord(y)) return 1;
  return PrinterEmitAlways(builder, [&](Out& out) { PrinterPositionYBytes(out, y); });
}

int PrnGenPageLine(PrnCmdHandle_t* builder, int x1, int y1, int x2, int y2, int style) {
  // The style is not checked here; PrnLineStyleParam turns an unknown style into byte 1.
  if (!Words({x1, y1, x2, y2})) return 1;
  return PrinterEmitAlways(builder,
                           [&](Out& out) { PrinterPageLineBytes(out, x1, y1, x2, y2, style); });
}

int PrnGenPageRectangle(PrnCmdHandle_t* builder, int x1, int y1, int x2, int y2, int style) {
  if (!Words({x1, y1, x2, y2})) return 1;
  return PrinterEmitAlways(
      builder, [&](Out& out) { PrinterPageRectangleBytes(out, x1, y1, x2, y2, style); });
}

// No range check is made. The values widen to long, and PrinterLayoutBytes adjusts them to what
// the type uses.
int PrnGenLayout(PrnCmdHandle_t* builder, int type, int height, int marginTop, int offsetCut,
                 int offsetLabel, int marginBottom, int width) {
  return PrinterEmitAlways(builder, [&](Out& out) {
    PrinterLayoutBytes(out, type, height, marginTop, offsetCut, offsetLabel, marginBottom, width);
  });
}

int PrnGenFeedPosition(PrnCmdHandle_t* builder, int position) {
  // Any position is accepted; PrinterFeedPositionBytes picks a default for values other than 0, 1
  // and 3.
  return PrinterEmitAlways(builder, [&](Out& out) { PrinterFeedPositionBytes(out, position); });
}

int PrnGenPulse(PrnCmdHandle_t* builder, int drawer, int pulse) {
  // The drawer and pulse values are not checked; the byte core maps them to 0/1 and to a default
  // pulse time.
  return PrinterEmitAlways(builder, [&](Out& out) { PrinterPulseBytes(out, drawer, pulse); });
}

int PrnGenBuzzer(PrnCmdHandle_t* builder, int pattern, int repeat) {
  // Only repeat is checked, because it is written unchanged as one byte; the pattern is mapped by
  // the byte core.
  if (!CmdFitsByte(repeat)) return 1;
  return PrinterEmitAlways(builder, [&](Out& out) { PrinterBuzzerBytes(out, pattern, repeat); });
}

int PrnGenBuzzerRealtime(PrnCmdHandle_t* builder) {
  return PrinterEmitAlways(builder, [](Out& out) { PrinterBuzzerRealtimeBytes(out); });
}

int PrnGenSound(PrnCmdHandle_t* builder, int pattern, int repeat, int cycle) {
  // Repeat and cycle are each written as one byte, so either one out of range rejects the command.
  if (!CmdFitsByte(repeat) || !CmdFitsByte(cycle)) return 1;
  return PrinterEmitAlways(builder,
                           [&](Out& out) { PrinterSoundBytes(out, pattern, repeat, cycle); });
}

// Repeat is not checked here because the byte core clamps it to 0..20; the cycle is ignored.
int PrnGenSoundImpact(PrnCmdHandle_t* builder, int pattern, int repeat, int /*cycle*/) {
  return PrinterEmitAlways(builder,
                           [&](Out& out) { PrinterSoundImpactBytes(out, pattern, repeat); });
}

}  // namespace tilo2::core::encoding
