/*
 * Image generators that compose each command in the shared scratch vector through
 * PrinterEmitFilled, so a failing byte core appends nothing. The raster and gray paths pass a
 * snapshot of the builder's position, page mode and band limits, together with the default
 * deflater. The bit image path and the impact logo path track colorSent: they ask for a color
 * change only when the wanted color differs from the last one sent, and then record the new one on
 * success.
 */
#include "encoding/printer/prn_image.h"

#include "encoding/printer/prn_emit.h"
#include "encoding/printer/prn_image_bytes.h"

namespace tilo2::core::encoding {

namespace {

PrinterImageLimits Limits(const PrnCmdHandle_t* b) {
  return PrinterImageLimits{b->positionX, b->pageMode, b->rasterBandLimit, b->grayBandLimit,
                            b->rasterByteLimit};
}

// A zero or negative size becomes 0, so -5 reaches the byte cores as 0 and not as a huge unsigned
// length.
size_t DataSize(int size) { return size > 0 ? static_cast<size_t>(size) : 0; }

// density is 0 for single and 1 for double, as passed by the two callers.
int BitImage(PrnCmdHandle_t* builder, int width, int height, const uint8_t* data, int size,
             int color, int compress, int density) {
  if (builder == nullptr) return 1;
  bool appended = false;
  const int rc = PrinterEmitFilled(builder, [&](std::vector<uint8_t>& out) {
    const int r = PrinterBitImageBytes(out, width, height, data, DataSize(size), compress, density,
                                       color != builder->colorSent, color);
    // Records whether any bytes were written, so colorSent moves only when a command carrying the
    // color was really appended. For example, with colorSent 1 and color 2 the change flag is
    // true; after success colorSent is 2, and the next image in color 2 passes false.
    appended = !out.empty();
    return r;
  });
  if (rc == 0 && appended) builder->colorSent = color;
  return rc;
}

}  // namespace

int PrnGenRasterImage(PrnCmdHandle_t* builder, int width, int height, const uint8_t* data, int size,
                      int color, int compress) {
  if (builder == nullptr) return 1;
  return PrinterEmitFilled(builder, [&](std::vector<uint8_t>& out) {
    return PrinterRasterImageBytes(out, Limits(builder), width, height, data, DataSize(size), color,
                                   compress, PrinterDefaultDeflate());
  });
}

int PrnGenGrayImage(PrnCmdHandle_t* builder, int width, int height, const uint8_t* data, int size,
                    int /*color*/, int compress) {
  if (builder == nullptr) return 1;
  return PrinterEmitFilled(builder, [&](std::vector<uint8_t>& out) {
    return PrinterGrayImageBytes(out, Limits(builder), width, height, data, DataSize(size),
                                 compress, PrinterDefaultDeflate());
  });
}

int PrnGenBitImageSingle(PrnCmdHandle_t* builder, int width, int height, const uint8_t* data,
                         int size, int color, int compress) {
  return BitImage(builder, width, height, data, size, color, compress, 0);
}

int PrnGenBitImageDouble(PrnCmdHandle_t* builder, int width, int height, const uint8_t* data,
                         int size, int color, int compress) {
  return BitImage(builder, width, height, data, size, color, compress, 1);
}

int PrnGenBitImage24(PrnCmdHandle_t* builder, int width, int height, const uint8_t* data, int size,
                     int /*color*/, int compress) {
  // This path has no null check of its own; PrinterEmitFilled answers 1 for a null builder. The
  // color is ignored, so colorSent is left alone.
  return PrinterEmitFilled(builder, [&](std::vector<uint8_t>& out) {
    return PrinterBitImage24Bytes(out, width, height, data, DataSize(size), compress);
  });
}

int PrnGenNvLogo(PrnCmdHandle_t* builder, int keyCode1, int keyCode2) {
  return PrinterEmitFilled(builder, [&](std::vector<uint8_t>& out) {
    return PrinterNvLogoBytes(out, keyCode1, keyCode2);
  });
}

int PrnGenNvLogoImpact(PrnCmdHandle_t* builder, int logo, int /*unused*/) {
  if (builder == nullptr) return 1;
  const int rc = PrinterEmitFilled(builder, [&](std::vector<uint8_t>& out) {
    // The logo takes the builder's color, not an argument.
    return PrinterNvLogoImpactBytes(out, builder->color != builder->colorSent, builder->color,
                                    logo);
  });
  // Unlike BitImage, this records colorSent on any success, whether or not bytes were appended.
  if (rc == 0) builder->colorSent = builder->color;
  return rc;
}

}  // namespace tilo2::core::encoding
