#pragma once
// Byte cores of the page-mode, layout and sound commands. Each appends one
// command and answers 0; the ranges are checked by the entry points.
#include <cstdint>
#include <vector>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::encoding {

// Command byte of a line style 0..5 (Thin .. ThickDouble); 1 for any other.
uint8_t PrnLineStyleParam(int style);

void PrinterPageBeginBytes(std::vector<uint8_t>& out);
void PrinterPageEndBytes(std::vector<uint8_t>& out);
void PrinterPageAreaBytes(std::vector<uint8_t>& out, int x, int y, int width, int height);
void PrinterPageDirectionBytes(std::vector<uint8_t>& out, int direction);
void PrinterPositionXBytes(std::vector<uint8_t>& out, int x);
void PrinterPositionYBytes(std::vector<uint8_t>& out, int y);
void PrinterPageLineBytes(std::vector<uint8_t>& out, int x1, int y1, int x2, int y2, int style);
void PrinterPageRectangleBytes(std::vector<uint8_t>& out, int x1, int y1, int x2, int y2,
                               int style);

// Layout types 0 receipt, 1 die-cut label, 2 label with black marks,
// 3 receipt with black marks; values are adjusted to what the type uses.
void PrinterLayoutBytes(std::vector<uint8_t>& out, int type, long height, long marginTop,
                        long offsetCut, long offsetLabel, long marginBottom, long width);
void PrinterFeedPositionBytes(std::vector<uint8_t>& out, int position);

void PrinterPulseBytes(std::vector<uint8_t>& out, int drawer, int pulse);
void PrinterBuzzerBytes(std::vector<uint8_t>& out, int pattern, int repeat);
void PrinterBuzzerRealtimeBytes(std::vector<uint8_t>& out);
void PrinterSoundBytes(std::vector<uint8_t>& out, int pattern, int repeat, int cycle);
void PrinterSoundImpactBytes(std::vector<uint8_t>& out, int pattern, int repeat);

}  // namespace tilo2::core::encoding
