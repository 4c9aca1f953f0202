#pragma once
/// \file
/// The enumerations of the printer classes. Each comes from one list macro
/// (see orvik/tilo2/enum_list.h): MEMBER(name, value, coreValue) gives the
/// member, its value and the device API value it stands for, so the enum and
/// its translation table cannot drift apart. Where a member stands for "use
/// the printer's setting" its core value is -2, for "leave unchanged" -1, and
/// for "the printer did not say" (status values) -3.
/// Threads, handlers and what a handler may call: docs/threading.md.

#include <cstdint>

#include "orvik/tilo2/enum_list.h"

// ---- Construction -----------------------------------------------------------

/// The members of Series (see enum_list.h).
#define TILO2_PRINTER_SERIES_LIST(MEMBER, ROW) \
  MEMBER(RP_k2, 0, 0)                          \
  MEMBER(RP_k4, 1, 1)                          \
  MEMBER(RP_M3, 2, 2)                          \
  MEMBER(RP_M5, 3, 3)                          \
  MEMBER(RP_M5B, 4, 4)                         \
  MEMBER(RP_M7, 5, 5)                          \
  MEMBER(RP_S3, 6, 6)                          \
  MEMBER(RP_S5, 7, 7)                          \
  MEMBER(RP_S6, 8, 8)                          \
  MEMBER(RP_S8, 9, 9)                          \
  MEMBER(RP_S9, 10, 10)                        \
  MEMBER(RP_S11, 11, 11)                       \
  MEMBER(RP_S12, 12, 12)                       \
  MEMBER(RP_S14, 13, 13)                       \
  MEMBER(RP_S14K, 14, 14)                      \
  MEMBER(RP_D4, 15, 15)                        \
  MEMBER(RP_D6, 16, 16)                        \
  MEMBER(RP_B2, 17, 17)                        \
  MEMBER(RP_X5, 18, 18)

/// The members of ModelLang (see enum_list.h).
#define TILO2_PRINTER_MODEL_LANG_LIST(MEMBER, ROW) \
  MEMBER(Ank, 0, 0)                                \
  MEMBER(Japanese, 1, 1)                           \
  MEMBER(Chinese, 2, 2)                            \
  MEMBER(Taiwan, 3, 3)                             \
  MEMBER(Korean, 4, 4)                             \
  MEMBER(Thai, 5, 5)                               \
  MEMBER(SouthAsia, 6, 6)

// ---- Text, layout and page commands ----------------------------------------

/// The members of Alignment (see enum_list.h).
#define TILO2_PRINTER_ALIGNMENT_LIST(MEMBER, ROW) \
  MEMBER(Left, 0, 0)                              \
  MEMBER(Center, 1, 1)                            \
  MEMBER(Right, 2, 2)                             \
  MEMBER(Default, 3, -2)

/// The members of Rotate (see enum_list.h).
/// True comes first yet stands for 1.
#define TILO2_PRINTER_ROTATE_LIST(MEMBER, ROW) \
  MEMBER(True, 0, 1)                           \
  MEMBER(False, 1, 0)                          \
  MEMBER(Default, 2, -2)

/// The members of Lang (see enum_list.h).
#define TILO2_PRINTER_LANG_LIST(MEMBER, ROW) \
  MEMBER(EN, 0, 0)                           \
  MEMBER(JA, 1, 1)                           \
  MEMBER(ZH_CN, 2, 2)                        \
  MEMBER(ZH_TW, 3, 3)                        \
  MEMBER(KO, 4, 4)                           \
  MEMBER(TH, 5, 5)                           \
  MEMBER(VI, 6, 6)                           \
  MEMBER(Default, 7, -2)

/// The members of Font (see enum_list.h).
#define TILO2_PRINTER_FONT_LIST(MEMBER, ROW) \
  MEMBER(FontA, 0, 0)                        \
  MEMBER(FontB, 1, 1)                        \
  MEMBER(FontC, 2, 2)                        \
  MEMBER(FontD, 3, 3)                        \
  MEMBER(FontE, 4, 4)                        \
  MEMBER(Unspecified, 5, -1)                 \
  MEMBER(Default, 6, -2)

/// The members of Smooth (see enum_list.h).
#define TILO2_PRINTER_SMOOTH_LIST(MEMBER, ROW) \
  MEMBER(True, 0, 1)                           \
  MEMBER(False, 1, 0)                          \
  MEMBER(Default, 2, -2)

/// The members Reverse, Underline and Emphasis share (see enum_list.h).
/// Reverse, Underline and Emphasis share these members.
#define TILO2_PRINTER_SWITCH_LIST(MEMBER, ROW) \
  MEMBER(False, 0, 0)                          \
  MEMBER(True, 1, 1)                           \
  MEMBER(Unspecified, 2, -1)                   \
  MEMBER(Default, 3, -2)
/// The members of Reverse.
#define TILO2_PRINTER_REVERSE_LIST TILO2_PRINTER_SWITCH_LIST
/// The members of Underline.
#define TILO2_PRINTER_UNDERLINE_LIST TILO2_PRINTER_SWITCH_LIST
/// The members of Emphasis.
#define TILO2_PRINTER_EMPHASIS_LIST TILO2_PRINTER_SWITCH_LIST

/// The members of Color (see enum_list.h).
#define TILO2_PRINTER_COLOR_LIST(MEMBER, ROW) \
  MEMBER(None, 0, 0)                          \
  MEMBER(Color1, 1, 1)                        \
  MEMBER(Color2, 2, 2)                        \
  MEMBER(Color3, 3, 3)                        \
  MEMBER(Color4, 4, 4)                        \
  MEMBER(Unspecified, 5, -1)                  \
  MEMBER(Default, 6, -2)

/// The members of Direction (see enum_list.h).
#define TILO2_PRINTER_DIRECTION_LIST(MEMBER, ROW) \
  MEMBER(LeftToRight, 0, 0)                       \
  MEMBER(BottomToTop, 1, 1)                       \
  MEMBER(RightToLeft, 2, 2)                       \
  MEMBER(TopToBottom, 3, 3)                       \
  MEMBER(Default, 4, -2)

/// The members of LineStyle (see enum_list.h).
#define TILO2_PRINTER_LINE_STYLE_LIST(MEMBER, ROW) \
  MEMBER(Thin, 0, 0)                               \
  MEMBER(Medium, 1, 1)                             \
  MEMBER(Thick, 2, 2)                              \
  MEMBER(ThinDouble, 3, 3)                         \
  MEMBER(MediumDouble, 4, 4)                       \
  MEMBER(ThickDouble, 5, 5)                        \
  MEMBER(Default, 6, -2)

/// The members of Cut (see enum_list.h).
/// NoFeed comes first yet stands for 1, Feed for 0.
#define TILO2_PRINTER_CUT_LIST(MEMBER, ROW) \
  MEMBER(NoFeed, 0, 1)                      \
  MEMBER(Feed, 1, 0)                        \
  MEMBER(Reserve, 2, 2)                     \
  MEMBER(Default, 3, -2)

/// The members of Drawer (see enum_list.h).
#define TILO2_PRINTER_DRAWER_LIST(MEMBER, ROW) \
  MEMBER(Drawer2Pin, 0, 0)                     \
  MEMBER(Drawer5Pin, 1, 1)                     \
  MEMBER(Default, 2, -2)

/// The members of Pulse (see enum_list.h).
#define TILO2_PRINTER_PULSE_LIST(MEMBER, ROW) \
  MEMBER(Pulse100, 0, 0)                      \
  MEMBER(Pulse200, 1, 1)                      \
  MEMBER(Pulse300, 2, 2)                      \
  MEMBER(Pulse400, 3, 3)                      \
  MEMBER(Pulse500, 4, 4)                      \
  MEMBER(Default, 5, -2)

// ---- Image, barcode and symbol commands -------------------------------------

/// The members of Mode (see enum_list.h).
#define TILO2_PRINTER_MODE_LIST(MEMBER, ROW) \
  MEMBER(Mono, 0, 0)                         \
  MEMBER(Gray16, 1, 1)                       \
  MEMBER(HighDensity, 2, 2)                  \
  MEMBER(Default, 3, -2)

/// The members of Halftone (see enum_list.h).
#define TILO2_PRINTER_HALFTONE_LIST(MEMBER, ROW) \
  MEMBER(Dither, 0, 0)                           \
  MEMBER(ErrorDiffusion, 1, 1)                   \
  MEMBER(Threshold, 2, 2)                        \
  MEMBER(Default, 3, -2)

/// The members of Compression (see enum_list.h).
#define TILO2_PRINTER_COMPRESSION_LIST(MEMBER, ROW) \
  MEMBER(Deflate, 0, 0)                             \
  MEMBER(None, 1, 1)                                \
  MEMBER(Auto, 2, 2)                                \
  MEMBER(Default, 3, -2)

/// The members of BarcodeType (see enum_list.h).
#define TILO2_PRINTER_BARCODE_TYPE_LIST(MEMBER, ROW) \
  MEMBER(UPC_A, 0, 0)                                \
  MEMBER(UPC_E, 1, 1)                                \
  MEMBER(EAN13, 2, 2)                                \
  MEMBER(JAN13, 3, 3)                                \
  MEMBER(EAN8, 4, 4)                                 \
  MEMBER(JAN8, 5, 5)                                 \
  MEMBER(Code39, 6, 6)                               \
  MEMBER(ITF, 7, 7)                                  \
  MEMBER(Codabar, 8, 8)                              \
  MEMBER(Code93, 9, 9)                               \
  MEMBER(Code128, 10, 10)                            \
  MEMBER(GS1_128, 11, 11)                            \
  MEMBER(GS1DatabarOmnidirectional, 12, 12)          \
  MEMBER(GS1DatabarTruncated, 13, 13)                \
  MEMBER(GS1DatabarLimited, 14, 14)                  \
  MEMBER(GS1DatabarExpanded, 15, 15)

/// The members of Hri (see enum_list.h).
#define TILO2_PRINTER_HRI_LIST(MEMBER, ROW) \
  MEMBER(None, 0, 0)                        \
  MEMBER(Above, 1, 1)                       \
  MEMBER(Below, 2, 2)                       \
  MEMBER(Both, 3, 3)                        \
  MEMBER(Unspecified, 4, -1)                \
  MEMBER(Default, 5, -2)

/// The members of SymbolType (see enum_list.h).
#define TILO2_PRINTER_SYMBOL_TYPE_LIST(MEMBER, ROW) \
  MEMBER(Pdf417Standard, 0, 0)                      \
  MEMBER(Pdf417Truncated, 1, 1)                     \
  MEMBER(QRCodeModel1, 2, 2)                        \
  MEMBER(QRCodeModel2, 3, 3)                        \
  MEMBER(QRCodeMicro, 4, 4)                         \
  MEMBER(MaxiCodeMode2, 5, 5)                       \
  MEMBER(MaxiCodeMode3, 6, 6)                       \
  MEMBER(MaxiCodeMode4, 7, 7)                       \
  MEMBER(MaxiCodeMode5, 8, 8)                       \
  MEMBER(MaxiCodeMode6, 9, 9)                       \
  MEMBER(GS1DataBarStacked, 10, 10)                 \
  MEMBER(GS1DataBarStackedOmnidirectional, 11, 11)  \
  MEMBER(GS1DataBarExpandedStacked, 12, 12)         \
  MEMBER(AztecCodeFullRange, 13, 13)                \
  MEMBER(AztecCodeCompact, 14, 14)                  \
  MEMBER(DataMatrixSquare, 15, 15)                  \
  MEMBER(DataMatrixRectangle8, 16, 16)              \
  MEMBER(DataMatrixRectangle12, 17, 17)             \
  MEMBER(DataMatrixRectangle16, 18, 18)

/// The members of Level (see enum_list.h).
/// Default comes before Unspecified here, unlike the other enumerations.
#define TILO2_PRINTER_LEVEL_LIST(MEMBER, ROW) \
  MEMBER(Level0, 0, 96)                       \
  MEMBER(Level1, 1, 97)                       \
  MEMBER(Level2, 2, 98)                       \
  MEMBER(Level3, 3, 99)                       \
  MEMBER(Level4, 4, 100)                      \
  MEMBER(Level5, 5, 101)                      \
  MEMBER(Level6, 6, 102)                      \
  MEMBER(Level7, 7, 103)                      \
  MEMBER(Level8, 8, 104)                      \
  MEMBER(LevelL, 9, 105)                      \
  MEMBER(LevelM, 10, 106)                     \
  MEMBER(LevelQ, 11, 107)                     \
  MEMBER(LevelH, 12, 108)                     \
  MEMBER(Default, 13, -2)                     \
  MEMBER(Unspecified, 14, -1)

// ---- Printer-only commands --------------------------------------------------

/// The members of Pattern (see enum_list.h).
#define TILO2_PRINTER_PATTERN_LIST(MEMBER, ROW) \
  MEMBER(None, 0, 0)                            \
  MEMBER(PatternA, 1, 1)                        \
  MEMBER(PatternB, 2, 2)                        \
  MEMBER(PatternC, 3, 3)                        \
  MEMBER(PatternD, 4, 4)                        \
  MEMBER(PatternE, 5, 5)                        \
  MEMBER(Error, 6, 6)                           \
  MEMBER(PaperEmpty, 7, 7)                      \
  MEMBER(Pattern1, 8, 8)                        \
  MEMBER(Pattern2, 9, 9)                        \
  MEMBER(Pattern3, 10, 10)                      \
  MEMBER(Pattern4, 11, 11)                      \
  MEMBER(Pattern5, 12, 12)                      \
  MEMBER(Pattern6, 13, 13)                      \
  MEMBER(Pattern7, 14, 14)                      \
  MEMBER(Pattern8, 15, 15)                      \
  MEMBER(Pattern9, 16, 16)                      \
  MEMBER(Pattern10, 17, 17)                     \
  MEMBER(Default, 18, -2)

/// The members of Feed (see enum_list.h).
#define TILO2_PRINTER_FEED_LIST(MEMBER, ROW) \
  MEMBER(Peeling, 0, 0)                      \
  MEMBER(Cutting, 1, 1)                      \
  MEMBER(CurrentTOF, 2, 2)                   \
  MEMBER(NextTOF, 3, 3)

/// The members of Layout (see enum_list.h).
#define TILO2_PRINTER_LAYOUT_LIST(MEMBER, ROW) \
  MEMBER(Receipt, 0, 0)                        \
  MEMBER(Receipt_BM, 1, 1)                     \
  MEMBER(Label, 2, 2)                          \
  MEMBER(Label_BM, 3, 3)

// ---- Status and events ------------------------------------------------------
// Status values cross from the core by their core value; -3 is a value the
// printer did not report.

/// The members of EventType (see enum_list.h).
/// A Printer raises only Online to BatteryEmpty (core events 0 to 11); a
/// HybridPrinter every member but BatteryEnough and BatteryEmpty.
#define TILO2_PRINTER_EVENT_TYPE_LIST(MEMBER, ROW) \
  MEMBER(Online, 0, 0)                             \
  MEMBER(Offline, 1, 1)                            \
  MEMBER(PowerOff, 2, 2)                           \
  MEMBER(CoverClose, 3, 3)                         \
  MEMBER(CoverOpen, 4, 4)                          \
  MEMBER(PaperOk, 5, 5)                            \
  MEMBER(PaperNearEnd, 6, 6)                       \
  MEMBER(PaperEmpty, 7, 7)                         \
  MEMBER(DrawerHigh, 8, 8)                         \
  MEMBER(DrawerLow, 9, 9)                          \
  MEMBER(BatteryEnough, 10, 10)                    \
  MEMBER(BatteryEmpty, 11, 11)                     \
  MEMBER(InsertionWaitSlip, 12, 12)                \
  MEMBER(InsertionWaitValidation, 13, 13)          \
  MEMBER(InsertionWaitMicr, 14, 14)                \
  MEMBER(InsertionWaitNone, 15, 15)                \
  MEMBER(RemovalWaitPaper, 16, 16)                 \
  MEMBER(RemovalWaitNone, 17, 17)                  \
  MEMBER(SlipPaperOk, 18, 18)                      \
  MEMBER(SlipPaperEmpty, 19, 19)

/// The members of Connection (see enum_list.h).
/// The status record's connection field is always known.
#define TILO2_PRINTER_CONNECTION_LIST(MEMBER, ROW) \
  MEMBER(True, 0, 1)                               \
  MEMBER(False, 1, 0)

/// The members Online, CoverOpen, PaperFeed, WaitOnline, Buzzer and Adapter share
/// (see enum_list.h).
/// Online, CoverOpen, PaperFeed, WaitOnline, Buzzer and Adapter share these members.
#define TILO2_PRINTER_FLAG_LIST(MEMBER, ROW) \
  MEMBER(True, 0, 1)                         \
  MEMBER(False, 1, 0)                        \
  MEMBER(Unknown, 2, -3)
/// The members of Online.
#define TILO2_PRINTER_ONLINE_LIST TILO2_PRINTER_FLAG_LIST
/// The members of CoverOpen.
#define TILO2_PRINTER_COVER_OPEN_LIST TILO2_PRINTER_FLAG_LIST
/// The members of PaperFeed.
#define TILO2_PRINTER_PAPER_FEED_LIST TILO2_PRINTER_FLAG_LIST
/// The members of WaitOnline.
#define TILO2_PRINTER_WAIT_ONLINE_LIST TILO2_PRINTER_FLAG_LIST
/// The members of Buzzer.
#define TILO2_PRINTER_BUZZER_LIST TILO2_PRINTER_FLAG_LIST
/// The members of Adapter.
#define TILO2_PRINTER_ADAPTER_LIST TILO2_PRINTER_FLAG_LIST

/// The members of Paper (see enum_list.h).
#define TILO2_PRINTER_PAPER_LIST(MEMBER, ROW) \
  MEMBER(Ok, 0, 0)                            \
  MEMBER(NearEnd, 1, 1)                       \
  MEMBER(Empty, 2, 2)                         \
  MEMBER(Unknown, 3, -3)

/// The members of PanelSwitch (see enum_list.h).
#define TILO2_PRINTER_PANEL_SWITCH_LIST(MEMBER, ROW) \
  MEMBER(On, 0, 1)                                   \
  MEMBER(Off, 1, 0)                                  \
  MEMBER(Unknown, 2, -3)

/// The members of DrawerStatus (see enum_list.h).
#define TILO2_PRINTER_DRAWER_STATUS_LIST(MEMBER, ROW) \
  MEMBER(High, 0, 0)                                  \
  MEMBER(Low, 1, 1)                                   \
  MEMBER(Unknown, 2, -3)

/// The members of PrinterErrorStatus (see enum_list.h).
#define TILO2_PRINTER_ERROR_STATUS_LIST(MEMBER, ROW) \
  MEMBER(NoErr, 0, 0)                                \
  MEMBER(MechanicalErr, 1, 1)                        \
  MEMBER(AutoCutterErr, 2, 2)                        \
  MEMBER(UnrecoverErr, 3, 3)                         \
  MEMBER(AutoRecoverErr, 4, 4)                       \
  MEMBER(Unknown, 5, -3)

/// The members of AutoRecoverError (see enum_list.h).
#define TILO2_PRINTER_AUTO_RECOVER_ERROR_LIST(MEMBER, ROW) \
  MEMBER(HeadOverheat, 0, 0)                               \
  MEMBER(MotorOverheat, 1, 1)                              \
  MEMBER(BatteryOverheat, 2, 2)                            \
  MEMBER(WrongPaper, 3, 3)                                 \
  MEMBER(CoverOpen, 4, 4)                                  \
  MEMBER(Unknown, 5, -3)

/// The members of BatteryLevel (see enum_list.h).
/// Level6 is a full battery.
#define TILO2_PRINTER_BATTERY_LEVEL_LIST(MEMBER, ROW) \
  MEMBER(Level6, 0, 0)                                \
  MEMBER(Level5, 1, 1)                                \
  MEMBER(Level4, 2, 2)                                \
  MEMBER(Level3, 3, 3)                                \
  MEMBER(Level2, 4, 4)                                \
  MEMBER(Level1, 5, 5)                                \
  MEMBER(Level0, 6, 6)                                \
  MEMBER(Unknown, 7, -3)

// ---- Hybrid printer ---------------------------------------------------------

/// The members of PaperType (see enum_list.h).
/// Default stands for receipt paper.
#define TILO2_PRINTER_PAPER_TYPE_LIST(MEMBER, ROW) \
  MEMBER(Receipt, 0, 0)                            \
  MEMBER(Slip, 1, 1)                               \
  MEMBER(Endorse, 2, 2)                            \
  MEMBER(Validation, 3, 3)                         \
  MEMBER(Default, 4, -2)

/// The members of MicrFont (see enum_list.h).
/// Default reads as E13B.
#define TILO2_PRINTER_MICR_FONT_LIST(MEMBER, ROW) \
  MEMBER(E13B, 0, 0)                              \
  MEMBER(CMC7, 1, 1)                              \
  MEMBER(Default, 2, -2)

/// The members of Mode40Cpl (see enum_list.h).
/// True comes first yet stands for 1; Default prints as True.
#define TILO2_PRINTER_MODE40_CPL_LIST(MEMBER, ROW) \
  MEMBER(True, 0, 1)                               \
  MEMBER(False, 1, 0)                              \
  MEMBER(Default, 2, -2)

/// The members of Method (see enum_list.h).
#define TILO2_PRINTER_METHOD_LIST(MEMBER, ROW) \
  MEMBER(WaitInsertionAsync, 0, 0)             \
  MEMBER(SendDataAsync, 1, 1)                  \
  MEMBER(CancelInsertionAsync, 2, 2)           \
  MEMBER(EjectPaperAsync, 3, 3)                \
  MEMBER(ReadMicrDataAsync, 4, 4)              \
  MEMBER(CleanMicrReaderAsync, 5, 5)

/// The members of InsertionWaiting (see enum_list.h).
#define TILO2_PRINTER_INSERTION_WAITING_LIST(MEMBER, ROW) \
  MEMBER(Slip, 0, 0)                                      \
  MEMBER(Validation, 1, 1)                                \
  MEMBER(Micr, 2, 2)                                      \
  MEMBER(None, 3, 3)                                      \
  MEMBER(Unknown, 4, -3)

/// The members of RemovalWaiting (see enum_list.h).
#define TILO2_PRINTER_REMOVAL_WAITING_LIST(MEMBER, ROW) \
  MEMBER(Paper, 0, 0)                                   \
  MEMBER(None, 1, 1)                                    \
  MEMBER(Unknown, 2, -3)

/// The members of SlipPaper (see enum_list.h).
#define TILO2_PRINTER_SLIP_PAPER_LIST(MEMBER, ROW) \
  MEMBER(Ok, 0, 0)                                 \
  MEMBER(Empty, 1, 1)                              \
  MEMBER(Unknown, 2, -3)

/// The printer classes.
namespace Orvik::Tilo::Tilo2::Printer {

/// Declares enumeration Name with the members of LIST; undefined again below.
#define TILO2_PRINTER_ENUM(Name, LIST) \
  enum class Name : int32_t { LIST(TILO2_ENUM_MEMBER, TILO2_ENUM_NO_ROW) }

/// The printer series a Printer drives.
TILO2_PRINTER_ENUM(Series, TILO2_PRINTER_SERIES_LIST);
/// \var Series::RP_k2
/// The RP-k2 series.
/// \var Series::RP_k4
/// The RP-k4 series.
/// \var Series::RP_M3
/// The RP-M3 series.
/// \var Series::RP_M5
/// The RP-M5 series.
/// \var Series::RP_M5B
/// The RP-M5B series.
/// \var Series::RP_M7
/// The RP-M7 series.
/// \var Series::RP_S3
/// The RP-S3 series.
/// \var Series::RP_S5
/// The RP-S5 series.
/// \var Series::RP_S6
/// The RP-S6 series.
/// \var Series::RP_S8
/// The RP-S8 series.
/// \var Series::RP_S9
/// The RP-S9 series.
/// \var Series::RP_S11
/// The RP-S11 series.
/// \var Series::RP_S12
/// The RP-S12 series.
/// \var Series::RP_S14
/// The RP-S14 series.
/// \var Series::RP_S14K
/// The RP-S14K series.
/// \var Series::RP_D4
/// The RP-D4 series.
/// \var Series::RP_D6
/// The RP-D6 series.
/// \var Series::RP_B2
/// The RP-B2 series.
/// \var Series::RP_X5
/// The RP-X5 series.

/// The language model of the printer (its built-in fonts).
TILO2_PRINTER_ENUM(ModelLang, TILO2_PRINTER_MODEL_LANG_LIST);
/// \var ModelLang::Ank
/// Alphanumeric and katakana only.
/// \var ModelLang::Japanese
/// Japanese.
/// \var ModelLang::Chinese
/// Simplified Chinese.
/// \var ModelLang::Taiwan
/// Traditional Chinese.
/// \var ModelLang::Korean
/// Korean.
/// \var ModelLang::Thai
/// Thai.
/// \var ModelLang::SouthAsia
/// South Asian.

/// How text, images and codes are aligned (AddTextAlign).
TILO2_PRINTER_ENUM(Alignment, TILO2_PRINTER_ALIGNMENT_LIST);
/// \var Alignment::Left
/// Left-aligned.
/// \var Alignment::Center
/// Centred.
/// \var Alignment::Right
/// Right-aligned.
/// \var Alignment::Default
/// The printer's setting (core value -2).

/// Whether text is printed rotated by 180 degrees (AddTextRotate).
TILO2_PRINTER_ENUM(Rotate, TILO2_PRINTER_ROTATE_LIST);
/// \var Rotate::True
/// Yes (core value 1).
/// \var Rotate::False
/// No (core value 0).
/// \var Rotate::Default
/// The printer's setting (core value -2).

/// The language of the text that follows (AddTextLang).
TILO2_PRINTER_ENUM(Lang, TILO2_PRINTER_LANG_LIST);
/// \var Lang::EN
/// English.
/// \var Lang::JA
/// Japanese.
/// \var Lang::ZH_CN
/// Simplified Chinese.
/// \var Lang::ZH_TW
/// Traditional Chinese.
/// \var Lang::KO
/// Korean.
/// \var Lang::TH
/// Thai.
/// \var Lang::VI
/// Vietnamese.
/// \var Lang::Default
/// The printer's setting (core value -2).

/// The font of the text that follows (AddTextFont, AddBarcode).
TILO2_PRINTER_ENUM(Font, TILO2_PRINTER_FONT_LIST);
/// \var Font::FontA
/// Font A.
/// \var Font::FontB
/// Font B.
/// \var Font::FontC
/// Font C.
/// \var Font::FontD
/// Font D.
/// \var Font::FontE
/// Font E.
/// \var Font::Unspecified
/// Leave the setting unchanged (core value -1).
/// \var Font::Default
/// The printer's setting (core value -2).

/// Whether large text is smoothed (AddTextSmooth).
TILO2_PRINTER_ENUM(Smooth, TILO2_PRINTER_SMOOTH_LIST);
/// \var Smooth::True
/// Yes (core value 1).
/// \var Smooth::False
/// No (core value 0).
/// \var Smooth::Default
/// The printer's setting (core value -2).

/// Whether text prints white on black (AddTextStyle).
TILO2_PRINTER_ENUM(Reverse, TILO2_PRINTER_REVERSE_LIST);
/// \var Reverse::False
/// No (core value 0).
/// \var Reverse::True
/// Yes (core value 1).
/// \var Reverse::Unspecified
/// Leave the setting unchanged (core value -1).
/// \var Reverse::Default
/// The printer's setting (core value -2).

/// Whether text is underlined (AddTextStyle).
TILO2_PRINTER_ENUM(Underline, TILO2_PRINTER_UNDERLINE_LIST);
/// \var Underline::False
/// No (core value 0).
/// \var Underline::True
/// Yes (core value 1).
/// \var Underline::Unspecified
/// Leave the setting unchanged (core value -1).
/// \var Underline::Default
/// The printer's setting (core value -2).

/// Whether text is emphasised (AddTextStyle).
TILO2_PRINTER_ENUM(Emphasis, TILO2_PRINTER_EMPHASIS_LIST);
/// \var Emphasis::False
/// No (core value 0).
/// \var Emphasis::True
/// Yes (core value 1).
/// \var Emphasis::Unspecified
/// Leave the setting unchanged (core value -1).
/// \var Emphasis::Default
/// The printer's setting (core value -2).

/// The colour of text or an image (AddTextStyle, AddImageAsync).
TILO2_PRINTER_ENUM(Color, TILO2_PRINTER_COLOR_LIST);
/// \var Color::None
/// No colour (core value 0).
/// \var Color::Color1
/// Colour 1.
/// \var Color::Color2
/// Colour 2.
/// \var Color::Color3
/// Colour 3.
/// \var Color::Color4
/// Colour 4.
/// \var Color::Unspecified
/// Leave the setting unchanged (core value -1).
/// \var Color::Default
/// The printer's setting (core value -2).

/// The print direction in page mode (AddPageDirection).
TILO2_PRINTER_ENUM(Direction, TILO2_PRINTER_DIRECTION_LIST);
/// \var Direction::LeftToRight
/// Left to right, from the top left.
/// \var Direction::BottomToTop
/// Bottom to top, from the bottom left.
/// \var Direction::RightToLeft
/// Right to left, from the bottom right.
/// \var Direction::TopToBottom
/// Top to bottom, from the top right.
/// \var Direction::Default
/// The printer's setting (core value -2).

/// The style of a ruled line (AddHLine, AddVLineBegin, AddPageLine, AddPageRectangle).
TILO2_PRINTER_ENUM(LineStyle, TILO2_PRINTER_LINE_STYLE_LIST);
/// \var LineStyle::Thin
/// A thin solid line.
/// \var LineStyle::Medium
/// A medium solid line.
/// \var LineStyle::Thick
/// A thick solid line.
/// \var LineStyle::ThinDouble
/// A thin double line.
/// \var LineStyle::MediumDouble
/// A medium double line.
/// \var LineStyle::ThickDouble
/// A thick double line.
/// \var LineStyle::Default
/// The printer's setting (core value -2).

/// How the paper is cut (AddCut).
TILO2_PRINTER_ENUM(Cut, TILO2_PRINTER_CUT_LIST);
/// \var Cut::NoFeed
/// Cut without feeding (core value 1).
/// \var Cut::Feed
/// Feed to the cut position, then cut (core value 0).
/// \var Cut::Reserve
/// A reserved cut (core value 2).
/// \var Cut::Default
/// The printer's setting (core value -2).

/// The drawer kick-out connector pin (AddPulse, ForcePulseAsync).
TILO2_PRINTER_ENUM(Drawer, TILO2_PRINTER_DRAWER_LIST);
/// \var Drawer::Drawer2Pin
/// Pin 2 of the connector.
/// \var Drawer::Drawer5Pin
/// Pin 5 of the connector.
/// \var Drawer::Default
/// The printer's setting (core value -2).

/// The length of the drawer kick-out pulse (AddPulse, ForcePulseAsync).
TILO2_PRINTER_ENUM(Pulse, TILO2_PRINTER_PULSE_LIST);
/// \var Pulse::Pulse100
/// A pulse of 100 ms.
/// \var Pulse::Pulse200
/// A pulse of 200 ms.
/// \var Pulse::Pulse300
/// A pulse of 300 ms.
/// \var Pulse::Pulse400
/// A pulse of 400 ms.
/// \var Pulse::Pulse500
/// A pulse of 500 ms.
/// \var Pulse::Default
/// The printer's setting (core value -2).

/// The colour mode of an image (AddImageAsync).
TILO2_PRINTER_ENUM(Mode, TILO2_PRINTER_MODE_LIST);
/// \var Mode::Mono
/// Monochrome, two tones.
/// \var Mode::Gray16
/// Sixteen grey levels.
/// \var Mode::HighDensity
/// Monochrome at double density.
/// \var Mode::Default
/// The printer's setting (core value -2).

/// How grey is turned into dots in Mono mode (AddImageAsync).
TILO2_PRINTER_ENUM(Halftone, TILO2_PRINTER_HALFTONE_LIST);
/// \var Halftone::Dither
/// Ordered dither.
/// \var Halftone::ErrorDiffusion
/// Error diffusion.
/// \var Halftone::Threshold
/// A fixed threshold.
/// \var Halftone::Default
/// The printer's setting (core value -2).

/// How image data is compressed on the way (AddImageAsync).
TILO2_PRINTER_ENUM(Compression, TILO2_PRINTER_COMPRESSION_LIST);
/// \var Compression::Deflate
/// Compressed with deflate.
/// \var Compression::None
/// Not compressed.
/// \var Compression::Auto
/// The library chooses (core value 2).
/// \var Compression::Default
/// The printer's setting (core value -2).

/// The barcode symbology (AddBarcode).
TILO2_PRINTER_ENUM(BarcodeType, TILO2_PRINTER_BARCODE_TYPE_LIST);
/// \var BarcodeType::UPC_A
/// The UPC-A symbology.
/// \var BarcodeType::UPC_E
/// The UPC-E symbology.
/// \var BarcodeType::EAN13
/// The EAN13 symbology.
/// \var BarcodeType::JAN13
/// The JAN13 symbology.
/// \var BarcodeType::EAN8
/// The EAN8 symbology.
/// \var BarcodeType::JAN8
/// The JAN8 symbology.
/// \var BarcodeType::Code39
/// The Code39 symbology.
/// \var BarcodeType::ITF
/// The ITF symbology.
/// \var BarcodeType::Codabar
/// The Codabar symbology.
/// \var BarcodeType::Code93
/// The Code93 symbology.
/// \var BarcodeType::Code128
/// The Code128 symbology.
/// \var BarcodeType::GS1_128
/// The GS1-128 symbology.
/// \var BarcodeType::GS1DatabarOmnidirectional
/// The GS1DatabarOmnidirectional symbology.
/// \var BarcodeType::GS1DatabarTruncated
/// The GS1DatabarTruncated symbology.
/// \var BarcodeType::GS1DatabarLimited
/// The GS1DatabarLimited symbology.
/// \var BarcodeType::GS1DatabarExpanded
/// The GS1DatabarExpanded symbology.

/// Where the human-readable text of a barcode goes (AddBarcode).
TILO2_PRINTER_ENUM(Hri, TILO2_PRINTER_HRI_LIST);
/// \var Hri::None
/// No text.
/// \var Hri::Above
/// Above the barcode.
/// \var Hri::Below
/// Below the barcode.
/// \var Hri::Both
/// Above and below the barcode.
/// \var Hri::Unspecified
/// Leave the setting unchanged (core value -1).
/// \var Hri::Default
/// The printer's setting (core value -2).

/// The two-dimensional symbology (AddSymbol).
TILO2_PRINTER_ENUM(SymbolType, TILO2_PRINTER_SYMBOL_TYPE_LIST);
/// \var SymbolType::Pdf417Standard
/// The Pdf417Standard symbology.
/// \var SymbolType::Pdf417Truncated
/// The Pdf417Truncated symbology.
/// \var SymbolType::QRCodeModel1
/// The QRCodeModel1 symbology.
/// \var SymbolType::QRCodeModel2
/// The QRCodeModel2 symbology.
/// \var SymbolType::QRCodeMicro
/// The QRCodeMicro symbology.
/// \var SymbolType::MaxiCodeMode2
/// The MaxiCodeMode2 symbology.
/// \var SymbolType::MaxiCodeMode3
/// The MaxiCodeMode3 symbology.
/// \var SymbolType::MaxiCodeMode4
/// The MaxiCodeMode4 symbology.
/// \var SymbolType::MaxiCodeMode5
/// The MaxiCodeMode5 symbology.
/// \var SymbolType::MaxiCodeMode6
/// The MaxiCodeMode6 symbology.
/// \var SymbolType::GS1DataBarStacked
/// The GS1DataBarStacked symbology.
/// \var SymbolType::GS1DataBarStackedOmnidirectional
/// The GS1DataBarStackedOmnidirectional symbology.
/// \var SymbolType::GS1DataBarExpandedStacked
/// The GS1DataBarExpandedStacked symbology.
/// \var SymbolType::AztecCodeFullRange
/// The AztecCodeFullRange symbology.
/// \var SymbolType::AztecCodeCompact
/// The AztecCodeCompact symbology.
/// \var SymbolType::DataMatrixSquare
/// The DataMatrixSquare symbology.
/// \var SymbolType::DataMatrixRectangle8
/// The DataMatrixRectangle8 symbology.
/// \var SymbolType::DataMatrixRectangle12
/// The DataMatrixRectangle12 symbology.
/// \var SymbolType::DataMatrixRectangle16
/// The DataMatrixRectangle16 symbology.

/// The error correction level of a two-dimensional symbol (AddSymbol).
TILO2_PRINTER_ENUM(Level, TILO2_PRINTER_LEVEL_LIST);
/// \var Level::Level0
/// Level 0 (PDF417).
/// \var Level::Level1
/// Level 1 (PDF417).
/// \var Level::Level2
/// Level 2 (PDF417).
/// \var Level::Level3
/// Level 3 (PDF417).
/// \var Level::Level4
/// Level 4 (PDF417).
/// \var Level::Level5
/// Level 5 (PDF417).
/// \var Level::Level6
/// Level 6 (PDF417).
/// \var Level::Level7
/// Level 7 (PDF417).
/// \var Level::Level8
/// Level 8 (PDF417).
/// \var Level::LevelL
/// Level L (QR Code).
/// \var Level::LevelM
/// Level M (QR Code).
/// \var Level::LevelQ
/// Level Q (QR Code).
/// \var Level::LevelH
/// Level H (QR Code).
/// \var Level::Default
/// The printer's setting (core value -2).
/// \var Level::Unspecified
/// Leave the setting unchanged (core value -1).

/// The buzzer sound pattern (AddSound).
TILO2_PRINTER_ENUM(Pattern, TILO2_PRINTER_PATTERN_LIST);
/// \var Pattern::None
/// No sound (stops the buzzer).
/// \var Pattern::PatternA
/// Sound pattern A.
/// \var Pattern::PatternB
/// Sound pattern B.
/// \var Pattern::PatternC
/// Sound pattern C.
/// \var Pattern::PatternD
/// Sound pattern D.
/// \var Pattern::PatternE
/// Sound pattern E.
/// \var Pattern::Error
/// The error sound.
/// \var Pattern::PaperEmpty
/// The paper-end sound.
/// \var Pattern::Pattern1
/// Sound pattern 1.
/// \var Pattern::Pattern2
/// Sound pattern 2.
/// \var Pattern::Pattern3
/// Sound pattern 3.
/// \var Pattern::Pattern4
/// Sound pattern 4.
/// \var Pattern::Pattern5
/// Sound pattern 5.
/// \var Pattern::Pattern6
/// Sound pattern 6.
/// \var Pattern::Pattern7
/// Sound pattern 7.
/// \var Pattern::Pattern8
/// Sound pattern 8.
/// \var Pattern::Pattern9
/// Sound pattern 9.
/// \var Pattern::Pattern10
/// Sound pattern 10.
/// \var Pattern::Default
/// The printer's setting (core value -2).

/// Where label or black-mark paper is fed to (AddFeedPosition).
TILO2_PRINTER_ENUM(Feed, TILO2_PRINTER_FEED_LIST);
/// \var Feed::Peeling
/// To the peeling position.
/// \var Feed::Cutting
/// To the cutting position.
/// \var Feed::CurrentTOF
/// To the top of the current form.
/// \var Feed::NextTOF
/// To the top of the next form.

/// The paper layout (AddLayout).
TILO2_PRINTER_ENUM(Layout, TILO2_PRINTER_LAYOUT_LIST);
/// \var Layout::Receipt
/// Receipt paper, no black marks.
/// \var Layout::Receipt_BM
/// Receipt paper with black marks.
/// \var Layout::Label
/// Die-cut label paper.
/// \var Layout::Label_BM
/// Label paper with black marks.

/// What changed, as StatusChanged reports it.
TILO2_PRINTER_ENUM(EventType, TILO2_PRINTER_EVENT_TYPE_LIST);
/// \var EventType::Online
/// The printer came online.
/// \var EventType::Offline
/// The printer went offline.
/// \var EventType::PowerOff
/// The printer stopped answering.
/// \var EventType::CoverClose
/// The cover was closed.
/// \var EventType::CoverOpen
/// The cover was opened.
/// \var EventType::PaperOk
/// Paper is back.
/// \var EventType::PaperNearEnd
/// The paper is running out.
/// \var EventType::PaperEmpty
/// The paper ran out.
/// \var EventType::DrawerHigh
/// The drawer pin went high.
/// \var EventType::DrawerLow
/// The drawer pin went low.
/// \var EventType::BatteryEnough
/// The battery is charged enough.
/// \var EventType::BatteryEmpty
/// The battery is empty.
/// \var EventType::InsertionWaitSlip
/// Waits for a slip (hybrid printers only).
/// \var EventType::InsertionWaitValidation
/// Waits for a validation paper (hybrid printers only).
/// \var EventType::InsertionWaitMicr
/// Waits for a cheque to read (hybrid printers only).
/// \var EventType::InsertionWaitNone
/// Waits for no insertion any more (hybrid printers only).
/// \var EventType::RemovalWaitPaper
/// Waits for the paper to be removed (hybrid printers only).
/// \var EventType::RemovalWaitNone
/// Waits for no removal any more (hybrid printers only).
/// \var EventType::SlipPaperOk
/// Slip paper is in (hybrid printers only).
/// \var EventType::SlipPaperEmpty
/// No slip paper (hybrid printers only).

/// Whether the printer answered (PrinterStatusInfo::Connection).
TILO2_PRINTER_ENUM(Connection, TILO2_PRINTER_CONNECTION_LIST);
/// \var Connection::True
/// The printer answered.
/// \var Connection::False
/// The printer did not answer: every other field is Unknown.

/// Whether the printer is online.
TILO2_PRINTER_ENUM(Online, TILO2_PRINTER_ONLINE_LIST);
/// \var Online::True
/// Yes (core value 1).
/// \var Online::False
/// No (core value 0).
/// \var Online::Unknown
/// The printer did not say (core value -3).

/// Whether a cover is open.
TILO2_PRINTER_ENUM(CoverOpen, TILO2_PRINTER_COVER_OPEN_LIST);
/// \var CoverOpen::True
/// Yes (core value 1).
/// \var CoverOpen::False
/// No (core value 0).
/// \var CoverOpen::Unknown
/// The printer did not say (core value -3).

/// How much roll paper is left.
TILO2_PRINTER_ENUM(Paper, TILO2_PRINTER_PAPER_LIST);
/// \var Paper::Ok
/// Enough paper.
/// \var Paper::NearEnd
/// The paper is running out.
/// \var Paper::Empty
/// No paper.
/// \var Paper::Unknown
/// The printer did not say (core value -3).

/// Whether the paper feed button is pressed.
TILO2_PRINTER_ENUM(PanelSwitch, TILO2_PRINTER_PANEL_SWITCH_LIST);
/// \var PanelSwitch::On
/// Pressed.
/// \var PanelSwitch::Off
/// Not pressed.
/// \var PanelSwitch::Unknown
/// The printer did not say (core value -3).

/// Whether paper is being fed by the feed button.
TILO2_PRINTER_ENUM(PaperFeed, TILO2_PRINTER_PAPER_FEED_LIST);
/// \var PaperFeed::True
/// Yes (core value 1).
/// \var PaperFeed::False
/// No (core value 0).
/// \var PaperFeed::Unknown
/// The printer did not say (core value -3).

/// Whether the printer waits to come back online.
TILO2_PRINTER_ENUM(WaitOnline, TILO2_PRINTER_WAIT_ONLINE_LIST);
/// \var WaitOnline::True
/// Yes (core value 1).
/// \var WaitOnline::False
/// No (core value 0).
/// \var WaitOnline::Unknown
/// The printer did not say (core value -3).

/// The level of the drawer kick-out connector's pin 3.
TILO2_PRINTER_ENUM(DrawerStatus, TILO2_PRINTER_DRAWER_STATUS_LIST);
/// \var DrawerStatus::High
/// The pin is high.
/// \var DrawerStatus::Low
/// The pin is low.
/// \var DrawerStatus::Unknown
/// The printer did not say (core value -3).

/// The printer's error state.
TILO2_PRINTER_ENUM(PrinterErrorStatus, TILO2_PRINTER_ERROR_STATUS_LIST);
/// \var PrinterErrorStatus::NoErr
/// No error.
/// \var PrinterErrorStatus::MechanicalErr
/// A mechanical error.
/// \var PrinterErrorStatus::AutoCutterErr
/// An auto-cutter error.
/// \var PrinterErrorStatus::UnrecoverErr
/// An error only a power cycle clears.
/// \var PrinterErrorStatus::AutoRecoverErr
/// An error that clears by itself (see AutoRecoverError).
/// \var PrinterErrorStatus::Unknown
/// The printer did not say (core value -3).

/// The error that clears by itself, while the printer is in one.
TILO2_PRINTER_ENUM(AutoRecoverError, TILO2_PRINTER_AUTO_RECOVER_ERROR_LIST);
/// \var AutoRecoverError::HeadOverheat
/// The print head is too hot.
/// \var AutoRecoverError::MotorOverheat
/// The motor driver is too hot.
/// \var AutoRecoverError::BatteryOverheat
/// The battery is too hot.
/// \var AutoRecoverError::WrongPaper
/// The paper is of the wrong kind.
/// \var AutoRecoverError::CoverOpen
/// A cover opened while printing.
/// \var AutoRecoverError::Unknown
/// The printer did not say (core value -3).

/// Whether the buzzer sounds.
TILO2_PRINTER_ENUM(Buzzer, TILO2_PRINTER_BUZZER_LIST);
/// \var Buzzer::True
/// Yes (core value 1).
/// \var Buzzer::False
/// No (core value 0).
/// \var Buzzer::Unknown
/// The printer did not say (core value -3).

/// Whether the power adapter is connected.
TILO2_PRINTER_ENUM(Adapter, TILO2_PRINTER_ADAPTER_LIST);
/// \var Adapter::True
/// Yes (core value 1).
/// \var Adapter::False
/// No (core value 0).
/// \var Adapter::Unknown
/// The printer did not say (core value -3).

/// The battery's charge.
TILO2_PRINTER_ENUM(BatteryLevel, TILO2_PRINTER_BATTERY_LEVEL_LIST);
/// \var BatteryLevel::Level6
/// Charge level 6 of 6 (full).
/// \var BatteryLevel::Level5
/// Charge level 5 of 6.
/// \var BatteryLevel::Level4
/// Charge level 4 of 6.
/// \var BatteryLevel::Level3
/// Charge level 3 of 6.
/// \var BatteryLevel::Level2
/// Charge level 2 of 6.
/// \var BatteryLevel::Level1
/// Charge level 1 of 6.
/// \var BatteryLevel::Level0
/// Charge level 0 of 6 (empty).
/// \var BatteryLevel::Unknown
/// The printer did not say (core value -3).

/// The paper a HybridPrinter prints on (HybridPrinter::SelectPaperTypeAsync).
TILO2_PRINTER_ENUM(PaperType, TILO2_PRINTER_PAPER_TYPE_LIST);
/// \var PaperType::Receipt
/// The roll paper of the receipt station.
/// \var PaperType::Slip
/// A slip inserted into the slip station.
/// \var PaperType::Endorse
/// The back of a cheque inserted for endorsement.
/// \var PaperType::Validation
/// A sheet inserted for validation.
/// \var PaperType::Default
/// The printer's default: receipt paper (core value -2).

/// The character set of a MICR line (HybridPrinter::ReadMicrDataAsync).
TILO2_PRINTER_ENUM(MicrFont, TILO2_PRINTER_MICR_FONT_LIST);
/// \var MicrFont::E13B
/// The E-13B characters.
/// \var MicrFont::CMC7
/// The CMC-7 characters.
/// \var MicrFont::Default
/// The reader's default: E-13B (core value -2).

/// Whether a HybridPrinter prints 40 characters a line (HybridPrinter::Mode40Cpl).
TILO2_PRINTER_ENUM(Mode40Cpl, TILO2_PRINTER_MODE40_CPL_LIST);
/// \var Mode40Cpl::True
/// 40 characters a line (core value 1).
/// \var Mode40Cpl::False
/// The font's own width (core value 0).
/// \var Mode40Cpl::Default
/// The default, which prints as True (core value -2).

/// The HybridPrinter operation a HybdReceivedEventArgs reports the end of.
TILO2_PRINTER_ENUM(Method, TILO2_PRINTER_METHOD_LIST);
/// \var Method::WaitInsertionAsync
/// HybridPrinter::WaitInsertionAsync.
/// \var Method::SendDataAsync
/// HybridPrinter::SendDataAsync, or a ForceCommandAsync through a device service.
/// \var Method::CancelInsertionAsync
/// HybridPrinter::CancelInsertionAsync.
/// \var Method::EjectPaperAsync
/// HybridPrinter::EjectPaperAsync.
/// \var Method::ReadMicrDataAsync
/// HybridPrinter::ReadMicrDataAsync.
/// \var Method::CleanMicrReaderAsync
/// HybridPrinter::CleanMicrReaderAsync.

/// What paper the hybrid printer waits to have inserted (HybridPrinterStatusInfo).
TILO2_PRINTER_ENUM(InsertionWaiting, TILO2_PRINTER_INSERTION_WAITING_LIST);
/// \var InsertionWaiting::Slip
/// A slip or a cheque to endorse.
/// \var InsertionWaiting::Validation
/// A validation sheet.
/// \var InsertionWaiting::Micr
/// A cheque to read.
/// \var InsertionWaiting::None
/// No insertion.
/// \var InsertionWaiting::Unknown
/// The printer did not say (core value -3).

/// Whether inserted paper waits to be taken out (HybridPrinterStatusInfo).
TILO2_PRINTER_ENUM(RemovalWaiting, TILO2_PRINTER_REMOVAL_WAITING_LIST);
/// \var RemovalWaiting::Paper
/// Paper waits to be removed.
/// \var RemovalWaiting::None
/// Nothing waits to be removed.
/// \var RemovalWaiting::Unknown
/// The printer did not say (core value -3).

/// Whether the slip station holds paper (HybridPrinterStatusInfo).
TILO2_PRINTER_ENUM(SlipPaper, TILO2_PRINTER_SLIP_PAPER_LIST);
/// \var SlipPaper::Ok
/// Paper is in the slip station.
/// \var SlipPaper::Empty
/// No paper in the slip station.
/// \var SlipPaper::Unknown
/// The printer did not say (core value -3).

#undef TILO2_PRINTER_ENUM

}  // namespace Orvik::Tilo::Tilo2::Printer
