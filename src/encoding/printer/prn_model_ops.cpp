// Installers of the standard operation tables, and freeing and copying a
// builder's tables.
#include <cstdlib>

#include "encoding/alloc_hook.h"
#include "encoding/printer/prn_control.h"
#include "encoding/printer/prn_model.h"
#include "encoding/printer/prn_text.h"

namespace tilo2::core::encoding {

namespace {

// Tables are plain records of function pointers, allocated through the
// encoding's allocation hook and released with free().
template <typename T>
T* NewTable(const T& contents) {
  // A failed allocation copies nothing and returns null, which Install and Copy turn into a
  // failure result.
  auto* t = static_cast<T*>(EncodingAlloc(sizeof(T)));
  if (t != nullptr) *t = contents;
  return t;
}

template <typename T>
void Free(T*& table) {
  // std::free does nothing with null, so freeing a slot that was never installed is harmless;
  // nulling the reference makes a repeated Free or a later Install release nothing twice.
  std::free(table);
  table = nullptr;
}

template <typename T>
int Install(T*& slot, const T& standard) {
  // Any table already in the slot is released first, so reinstalling replaces it instead of
  // leaking it; if the allocation fails, the slot is left null and the model loses that table.
  Free(slot);
  slot = NewTable(standard);
  return slot != nullptr ? 0 : 3;
}

template <typename T>
bool Copy(T*& dst, const T* src) {
  // A null source table counts as success and leaves dst untouched, so a table that was not
  // installed stays null in the copy.
  if (src == nullptr) return true;
  dst = NewTable(*src);
  return dst != nullptr;
}

}  // namespace

// Maps modes 0..3 to their media slots. Any other mode, such as -1 or 4, yields null, and a slot
// left empty in kPrnMediaSlots yields null as well.
PrinterImageFn PrinterRasterModeGenerator(int mode) {
  switch (mode) {
    case 0:
      return kPrnMediaSlots.rasterImage;
    case 1:
      return kPrnMediaSlots.bitImageSingle;
    case 2:
      return kPrnMediaSlots.bitImageDouble;
    case 3:
      return kPrnMediaSlots.bitImage24;
    default:
      return nullptr;
  }
}

int PrnInstallTextOps(PrnCmdHandle_t* b) {
  // Slot 13 reuses the page table's horizontal position generator, so text and page-mode
  // positioning emit the same command.
  return Install(b->ops.text,
                 PrnTextOps{PrnGenText, PrnGenLineSpace, PrnGenTextLang, PrnGenFont, PrnGenSmooth,
                            PrnGenDoubleWidth, PrnGenDoubleHeight, PrnGenWidthScale,
                            PrnGenHeightScale, PrnGenReverse, PrnGenUnderline, PrnGenEmphasis,
                            PrnGenColor, kPrnMediaSlots.page.positionX});
}

int PrnInstallImageOps(PrnCmdHandle_t* b) {
  const PrinterMediaSlots& m = kPrnMediaSlots;
  // Slots 0 and 3 both start with the raster generator; none of the bit-image generators is
  // installed by this function.
  return Install(b->ops.image, PrnImageOps{m.rasterImage, m.nvLogo, m.grayImage, m.rasterImage});
}

int PrnInstallBarcodeOps(PrnCmdHandle_t* b) {
  return Install(b->ops.barcode, kPrnMediaSlots.barcode);
}

int PrnInstallSymbolOps(PrnCmdHandle_t* b) { return Install(b->ops.symbol, kPrnMediaSlots.symbol); }

int PrnInstallAlignOps(PrnCmdHandle_t* b) {
  return Install(b->ops.align, PrnAlignOps{PrnGenAlign, PrnGenRotate});
}

int PrnInstallFeedOps(PrnCmdHandle_t* b) {
  return Install(b->ops.feed, PrnFeedOps{PrnGenFeedUnit, PrnGenFeedLine, PrnGenCut});
}

int PrnInstallPageOps(PrnCmdHandle_t* b) { return Install(b->ops.page, kPrnMediaSlots.page); }

int PrnInstallLayoutOps(PrnCmdHandle_t* b) { return Install(b->ops.layout, kPrnMediaSlots.layout); }

int PrnInstallSoundOps(PrnCmdHandle_t* b) { return Install(b->ops.sound, kPrnMediaSlots.sound); }

int PrnInstallControlOps(PrnCmdHandle_t* b) {
  return Install(b->ops.control, PrnControlOps{PrnGenHeader, PrnGenClearBuffer, PrnGenTrailer});
}

int PrnInstallReplyOps(PrnCmdHandle_t* b) {
  // The standard job-end check is installed here; the impact variant in kPrnReplySlots is not used
  // by this installer.
  return Install(b->ops.reply, PrnReplyOps{kPrnReplySlots.split, kPrnReplySlots.isJobEnd});
}

void PrinterModelOpsFree(PrnModelOps_t* ops) {
  if (ops == nullptr) return;
  Free(ops->text);
  Free(ops->image);
  Free(ops->barcode);
  Free(ops->symbol);
  Free(ops->align);
  Free(ops->feed);
  // The line table is freed like the others, although none of the installers here fills it.
  Free(ops->line);
  Free(ops->page);
  Free(ops->layout);
  Free(ops->sound);
  Free(ops->control);
  Free(ops->reply);
}

int PrinterModelOpsCopy(PrnModelOps_t* dst, const PrnModelOps_t* src) {
  // Answers 1 for a null argument and touches nothing.
  if (dst == nullptr || src == nullptr) return 1;
  *dst = PrnModelOps_t{};
  // The && chain stops at the first failed allocation. Tables copied before the failure are
  // released by the free below, and those never reached are still null.
  const bool ok = Copy(dst->text, src->text) && Copy(dst->image, src->image) &&
                  Copy(dst->barcode, src->barcode) && Copy(dst->symbol, src->symbol) &&
                  Copy(dst->align, src->align) && Copy(dst->feed, src->feed) &&
                  Copy(dst->line, src->line) && Copy(dst->page, src->page) &&
                  Copy(dst->layout, src->layout) && Copy(dst->sound, src->sound) &&
                  Copy(dst->control, src->control) && Copy(dst->reply, src->reply);
  if (!ok) {
    PrinterModelOpsFree(dst);
    return 3;
  }
  return 0;
}

}  // namespace tilo2::core::encoding
