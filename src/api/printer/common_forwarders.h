#pragma once
// The members both printer classes forward to their CommonPrinter, listed
// once. Each owner's source defines its forwarders from this list with a
// macro of its own, X(Result, Member, (parameters), (arguments)), expanding to
// "Result Owner::Member parameters { <object check>; return
// state_->common->Member arguments; }", then #undefs it.
//
// The public headers keep their declarations written out; a row that
// disagrees with one fails to compile as a definition of an undeclared member.
// Types are as seen from namespace Orvik::Tilo::Tilo2::Printer.

// clang-format off
#define TILO2_COMMON_PRINTER_FORWARDERS(X)                                                        \
  X(void, StartMonitor, (), ())                                                                   \
  X(void, StopMonitor, (), ())                                                                    \
  X(IAsyncAction, BeginTransactionAsync, (), ())                                                  \
  X(IAsyncAction, EndTransactionAsync, (), ())                                                    \
  X(void, ClearCommandBuffer, (), ())                                                             \
  X(void, AddTextAlign, (Alignment align), (align))                                               \
  X(void, AddLineSpace, (int32_t linespc), (linespc))                                             \
  X(void, AddTextRotate, (Rotate rotate), (rotate))                                               \
  X(void, AddText, (const String& data), (data))                                                  \
  X(void, AddTextLang, (Lang lang), (lang))                                                       \
  X(void, AddTextFont, (Font font), (font))                                                       \
  X(void, AddTextSmooth, (Smooth smooth), (smooth))                                               \
  X(void, AddTextSize, (int32_t width, int32_t height), (width, height))                          \
  X(void, AddTextStyle, (Reverse reverse, Underline ul, Emphasis em, Color color),                \
    (reverse, ul, em, color))                                                                     \
  X(void, AddHPosition, (int32_t x), (x))                                                         \
  X(void, AddFeedUnit, (int32_t unit), (unit))                                                    \
  X(void, AddFeedLine, (int32_t line), (line))                                                    \
  X(IAsyncAction, AddImageAsync,                                                                  \
    (std::shared_ptr<Imaging::IBitmapFrame> data, int32_t x, int32_t y, int32_t width,            \
     int32_t height, Color color, Mode mode, Halftone halftone, double brightness,                \
     Compression compress),                                                                       \
    (std::move(data), x, y, width, height, color, mode, halftone, brightness, compress))          \
  X(void, AddLogo, (int32_t key1, int32_t key2), (key1, key2))                                    \
  X(void, AddBarcode,                                                                             \
    (const String& data, BarcodeType type, Hri hri, Font font, int32_t width, int32_t height),    \
    (data, type, hri, font, width, height))                                                       \
  X(void, AddSymbol,                                                                              \
    (const String& data, SymbolType type, Level level, int32_t levelPercent, int32_t width,       \
     int32_t height, int32_t size),                                                               \
    (data, type, level, levelPercent, width, height, size))                                       \
  X(void, AddPageBegin, (), ())                                                                   \
  X(void, AddPageEnd, (), ())                                                                     \
  X(void, AddPageArea, (int32_t x, int32_t y, int32_t width, int32_t height),                     \
    (x, y, width, height))                                                                        \
  X(void, AddPageDirection, (Direction direction), (direction))                                   \
  X(void, AddPagePosition, (int32_t x, int32_t y), (x, y))                                        \
  X(void, AddPageLine, (int32_t x1, int32_t y1, int32_t x2, int32_t y2, LineStyle style),         \
    (x1, y1, x2, y2, style))                                                                      \
  X(void, AddPageRectangle, (int32_t x1, int32_t y1, int32_t x2, int32_t y2, LineStyle style),    \
    (x1, y1, x2, y2, style))                                                                      \
  X(void, AddCut, (Cut type), (type))                                                             \
  X(void, AddPulse, (Drawer drawer, Pulse time), (drawer, time))                                  \
  X(void, AddCommand, (std::span<const uint8_t> data), (data))                                    \
  X(IAsyncAction, ForceRecoverAsync, (int32_t timeout), (timeout))                                \
  X(IAsyncAction, ForcePulseAsync, (Drawer drawer, Pulse time, int32_t timeout),                  \
    (drawer, time, timeout))                                                                      \
  X(IAsyncAction, ForceResetAsync, (int32_t timeout), (timeout))
// clang-format on
