#pragma once
// Operation tables of a printer builder. A model says what it can do by the
// tables and slots its constructor installs: a null table or slot means "not
// supported", and the entry points answer 2 for it. Every slot receives the
// builder first. Slot numbers are given beside each field; the tables are
// numbered 0..11 in the order of PrnModelOps_t.

#include <cstdint>

#include "encoding/builder/cmd_buffer.h"
#include "encoding/reply/reply_splitter.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::encoding {

struct PrnCmdHandle_t;

using PrinterOp0Fn = int (*)(PrnCmdHandle_t*);
using PrinterOp1Fn = int (*)(PrnCmdHandle_t*, int);
using PrinterOp2Fn = int (*)(PrnCmdHandle_t*, int, int);
using PrinterOp3Fn = int (*)(PrnCmdHandle_t*, int, int, int);
using PrinterOp4Fn = int (*)(PrnCmdHandle_t*, int, int, int, int);
using PrinterOp5Fn = int (*)(PrnCmdHandle_t*, int, int, int, int, int);
using PrinterTextFn = int (*)(PrnCmdHandle_t*, const char* utf8);
// (builder, width, height, data, size, color, compress)
using PrinterImageFn = int (*)(PrnCmdHandle_t*, int, int, const uint8_t*, int, int, int);
// (builder, type, data, length)
using PrinterDataFn = int (*)(PrnCmdHandle_t*, int, const uint8_t*, uint32_t);
// (builder, type, height, margin top, offset cut, offset label, margin bottom, width)
using PrinterLayoutFn = int (*)(PrnCmdHandle_t*, int, int, int, int, int, int, int);
// Header and trailer generators append through the given function.
using PrinterFrameFn = int (*)(PrnCmdHandle_t*, CmdAppendFn);
// (builder, bytes, length, handler, user)
using PrinterSplitFn = int (*)(PrnCmdHandle_t*, const uint8_t*, uint32_t, PrnReplyHandler, void*);
// (builder, kind, bytes, length, isEnd)
using PrinterJobEndFn = int (*)(PrnCmdHandle_t*, int, const uint8_t*, uint32_t, int*);

struct PrnTextOps {           // table 0
  PrinterTextFn text;         // 0
  PrinterOp1Fn lineSpace;     // 1
  PrinterOp1Fn textLang;      // 2
  PrinterOp1Fn font;          // 3
  PrinterOp1Fn smooth;        // 4
  PrinterOp1Fn doubleWidth;   // 5
  PrinterOp1Fn doubleHeight;  // 6
  PrinterOp1Fn widthScale;    // 7
  PrinterOp1Fn heightScale;   // 8
  PrinterOp1Fn reverse;       // 9
  PrinterOp1Fn underline;     // 10
  PrinterOp1Fn emphasis;      // 11
  PrinterOp1Fn color;         // 12
  PrinterOp1Fn positionX;     // 13 (x)
};

struct PrnImageOps {                // table 1
  PrinterImageFn image;             // 0 monochrome; chosen by PrnCmdSetRasterMode
  PrinterOp2Fn nvLogo;              // 1 (key code 1, key code 2); impact: (logo number, unused)
  PrinterImageFn grayImage;         // 2
  PrinterImageFn highDensityImage;  // 3
};

struct PrnBarcodeOps {       // table 2
  PrinterDataFn barcode;     // 0 (type, data, length)
  PrinterOp1Fn hriFont;      // 1
  PrinterOp1Fn hriPosition;  // 2
  PrinterOp1Fn height;       // 3
  PrinterOp1Fn width;        // 4
};

struct PrnSymbolOps {         // table 3, each (type, value) after slot 0
  PrinterDataFn symbol;       // 0 (type, data, length)
  PrinterOp2Fn level;         // 1
  PrinterOp2Fn height;        // 2
  PrinterOp2Fn width;         // 3
  PrinterOp2Fn size;          // 4
  PrinterOp2Fn levelPercent;  // 5
};

struct PrnAlignOps {    // table 4
  PrinterOp1Fn align;   // 0
  PrinterOp1Fn rotate;  // 1
};

struct PrnFeedOps {       // table 5
  PrinterOp1Fn feedUnit;  // 0 (dots)
  PrinterOp1Fn feedLine;  // 1 (lines)
  PrinterOp1Fn cut;       // 2 (cut type)
};

struct PrnLineOps {         // table 6; no model installs it
  PrinterOp3Fn hLine;       // 0 (x1, x2, style)
  PrinterOp2Fn vLineBegin;  // 1 (x, style)
  PrinterOp2Fn vLineEnd;    // 2 (x, style)
};

struct PrnPageOps {        // table 7
  PrinterOp0Fn begin;      // 0
  PrinterOp0Fn end;        // 1
  PrinterOp4Fn area;       // 2 (x, y, width, height)
  PrinterOp1Fn direction;  // 3
  PrinterOp1Fn positionX;  // 4 (x)
  PrinterOp1Fn positionY;  // 5 (y)
  PrinterOp5Fn line;       // 6 (x1, y1, x2, y2, style)
  PrinterOp5Fn rectangle;  // 7 (x1, y1, x2, y2, style)
};

struct PrnLayoutOps {         // table 8
  PrinterLayoutFn layout;     // 0
  PrinterOp1Fn feedPosition;  // 1
};

struct PrnSoundOps {            // table 9
  PrinterOp2Fn pulse;           // 0 (drawer, pulse)
  PrinterOp2Fn buzzer;          // 1 (pattern, repeat)
  PrinterOp0Fn buzzerRealtime;  // 2
  PrinterOp3Fn sound;           // 3 (pattern, repeat, cycle)
};

struct PrnControlOps {       // table 10
  PrinterFrameFn header;     // 0; replaced per paper type on hybrid printers
  PrinterOp0Fn clearBuffer;  // 1 (appends to the body)
  PrinterFrameFn trailer;    // 2
};

struct PrnReplyOps {         // table 11
  PrinterSplitFn split;      // 0
  PrinterJobEndFn isJobEnd;  // 1; null on the generic model
};

// The twelve tables of a builder; each owned by it, null when not installed.
struct PrnModelOps_t {
  PrnTextOps* text;        // 0
  PrnImageOps* image;      // 1
  PrnBarcodeOps* barcode;  // 2
  PrnSymbolOps* symbol;    // 3
  PrnAlignOps* align;      // 4
  PrnFeedOps* feed;        // 5
  PrnLineOps* line;        // 6
  PrnPageOps* page;        // 7
  PrnLayoutOps* layout;    // 8
  PrnSoundOps* sound;      // 9
  PrnControlOps* control;  // 10
  PrnReplyOps* reply;      // 11
};

}  // namespace tilo2::core::encoding
