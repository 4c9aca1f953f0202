#pragma once
// Byte cores of the customer-display commands, the language blocks, display
// text encoding and the local clock read by the display reset.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::encoding {

// ESC = 2: the printer passes what follows to the display.
void DisplayBeginBytes(std::vector<uint8_t>& out);
// ESC = 1 and the printer's job-end request carrying the four job id characters.
void DisplayEndBytes(std::vector<uint8_t>& out, const char processId[4]);
void DisplayResetBytes(std::vector<uint8_t>& out, int hour, int minute);
// Window 1..4 at column x, row y (1-based); scroll 1 vertical, 2 horizontal, else overwrite.
void DisplayCreateWindowBytes(std::vector<uint8_t>& out, int window, int x, int y, int width,
                              int height, int scroll);
void DisplayDestroyWindowBytes(std::vector<uint8_t>& out, int window);
void DisplayClearBytes(std::vector<uint8_t>& out);
void DisplayCursorPositionBytes(std::vector<uint8_t>& out, int x, int y);
// 1 top right, 2 bottom left, 3 bottom right, else top left.
void DisplayMoveCursorBytes(std::vector<uint8_t>& out, int position);
void DisplayCursorTypeBytes(std::vector<uint8_t>& out, int type);
void DisplayReverseBytes(std::vector<uint8_t>& out, int on);
void DisplayBlinkBytes(std::vector<uint8_t>& out, long intervalMs);
void DisplayBrightnessBytes(std::vector<uint8_t>& out, int level);
void DisplayShowClockBytes(std::vector<uint8_t>& out);

// The 20-byte block that puts the display into the character set of a language.
void DspLanguagePrefix(std::vector<uint8_t>& out, int language);

// Marquee frame: format 1 places the text, any other walks it in.
void DisplayMarqueePrefixBytes(std::vector<uint8_t>& out, int format);
void DisplayMarqueeSuffixBytes(std::vector<uint8_t>& out, long unitWaitMs, long repeatWaitMs);

// Appends UTF-8 text encoded for a display language: 1 Japanese, 2, 3, 4 the
// Chinese and Korean double-byte encodings, any other through the converter.
// 0 (also when it encodes to nothing), -1 when the text cannot be converted
// (or there is no converter), 3 for lack of memory; the vector is unchanged on failure.
int DspEncodeText(std::vector<uint8_t>& out, int language, int16_t converter, const char* text,
                  size_t length);

// Reads the local clock (tests install a fixed one: encoding/test_hooks.h);
// 0 with hour and minute, or 3 when the time cannot be read.
int DisplayReadLocalClock(int* hour, int* minute);

}  // namespace tilo2::core::encoding
