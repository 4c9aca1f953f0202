/*
 * Builds the job header and trailer, which are written through whichever frame append function the
 * caller passes, and the body commands for buffer clearing, alignment, rotation, feed and cut,
 * which go to the body. Header and trailer bytes are composed in a small stack buffer and appended
 * as one chunk. The header variants all share ESC = 1 and GS a FFh, and each adds ESC T 0 and GS P
 * from the builder's densities as its model needs. The trailer is appended as two chunks, padding
 * then the job id request; if the second fails, PrnCmdBuild clears the half-made trailer.
 */
#include "encoding/printer/prn_control.h"

#include <array>
#include <cstring>

#include "encoding/printer/prn_emit.h"

namespace tilo2::core::encoding {

namespace {

// ESC = 1, ESC @, GS a FFh: select the printer, initialise, enable status back.
constexpr uint8_t kInit[] = {kEsc, 0x3D, 0x01, kEsc, 0x40, kGs, 0x61, 0xFF};

// Fixed 32-byte composer, and Add does not check capacity, so every composition must stay within
// 32 bytes. The largest here is the receipt header at 26 bytes: 8 of init, 10, 4 of GS P and 4.
struct Bytes {
  std::array<uint8_t, 32> b{};
  int n = 0;
  Bytes& Add(std::initializer_list<uint8_t> v) {
    for (uint8_t x : v) b[size_t(n++)] = x;
    return *this;
  }
  Bytes& Add(const uint8_t* p, int len) {
    std::memcpy(b.data() + n, p, size_t(len));
    n += len;
    return *this;
  }
};

// GS P x y with the densities as one byte each.
Bytes& AddMotionUnits(Bytes& out, const PrnCmdHandle_t* builder) {
  // Each density is written as its low byte, for example 180 gives B4h. The generic model's
  // densities of 0 give GS P 0 0.
  return out.Add({kGs, 0x50, uint8_t(builder->dotDensityX), uint8_t(builder->dotDensityY)});
}

Bytes SlipHeader(const PrnCmdHandle_t* builder) {
  // Unlike the other headers, the slip header has no ESC @. It carries ESC = 1, GS a FFh and ESC T
  // 0, then the motion units, and the endorse header extends it.
  Bytes h;
  h.Add({kEsc, 0x3D, 0x01, kGs, 0x61, 0xFF, kEsc, 0x54, 0x00});
  return AddMotionUnits(h, builder);
}

int Emit(PrnCmdHandle_t* builder, CmdAppendFn append, const Bytes& bytes) {
  return PrinterEmitFrame(builder, append, bytes.b.data(), bytes.n);
}

}  // namespace

int PrnGenHeaderCommon(PrnCmdHandle_t* builder, CmdAppendFn append, int withPageDirection,
                       int withMotionUnits) {
  if (builder == nullptr || append == nullptr) return 1;
  Bytes h;
  h.Add(kInit, sizeof kInit);
  // Each option acts only when it is exactly 1, so any other value leaves its command out.
  if (withPageDirection == 1) h.Add({kEsc, 0x54, 0x00});
  if (withMotionUnits == 1) AddMotionUnits(h, builder);
  return Emit(builder, append, h);
}

int PrnGenHeader(PrnCmdHandle_t* builder, CmdAppendFn append) {
  return PrnGenHeaderCommon(builder, append, 1, 1);
}

int PrnGenHeaderNoMotion(PrnCmdHandle_t* builder, CmdAppendFn append) {
  return PrnGenHeaderCommon(builder, append, 1, 0);
}

int PrnGenHeaderImpact(PrnCmdHandle_t* builder, CmdAppendFn append) {
  return PrnGenHeaderCommon(builder, append, 0, 0);
}

int PrnGenHeaderReceipt(PrnCmdHandle_t* builder, CmdAppendFn append) {
  if (builder == nullptr || append == nullptr) return 1;
  Bytes h;
  h.Add(kInit, sizeof kInit);
  // The receipt header puts an FS ( e command between the init bytes and ESC T 0, and ends with
  // ESC c 1 3 after the motion units.
  h.Add({0x1C, 0x28, 0x65, 0x02, 0x00, 0x33, 0xFF, kEsc, 0x54, 0x00});
  AddMotionUnits(h, builder);
  h.Add({kEsc, 0x63, 0x31, 0x03});
  return Emit(builder, append, h);
}

int PrnGenHeaderSlip(PrnCmdHandle_t* builder, CmdAppendFn append) {
  if (builder == nullptr || append == nullptr) return 1;
  return Emit(builder, append, SlipHeader(builder));
}

int PrnGenHeaderEndorse(PrnCmdHandle_t* builder, CmdAppendFn append) {
  if (builder == nullptr || append == nullptr) return 1;
  Bytes h = SlipHeader(builder);
  // The final byte of GS ( z is 31h when endorse40Column is nonzero and 30h otherwise.
  h.Add({kGs, 0x28, 0x7A, 0x02, 0x00, 0x30, uint8_t(builder->endorse40Column != 0 ? 0x31 : 0x30)});
  return Emit(builder, append, h);
}

int PrnGenClearBuffer(PrnCmdHandle_t* builder) {
  // Goes to the body, not to a frame. A null builder answers 1 through PrinterEmitBody.
  return PrinterEmitBody(builder, {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08});
}

int PrnGenTrailer(PrnCmdHandle_t* builder, CmdAppendFn append) {
  if (builder == nullptr || append == nullptr) return 1;
  static constexpr uint8_t kPad[128] = {};
  // If the padding cannot be appended, the request is never made.
  if (int rc = PrinterEmitFrame(builder, append, kPad, sizeof kPad); rc != 0) return rc;
  // GS ( H 06 00 30 30 and the four characters of the job id.
  Bytes request;
  request.Add({kGs, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30});
  // All four job id bytes are copied; with the default "FFFF" the request is 11 bytes.
  request.Add(reinterpret_cast<const uint8_t*>(builder->processId), 4);
  return Emit(builder, append, request);
}

int PrnGenTrailerImpact(PrnCmdHandle_t* builder, CmdAppendFn append) {
  if (builder == nullptr || append == nullptr) return 1;
  const uint8_t bytes[] = {kGs, 0x72, 0x01};
  return PrinterEmitFrame(builder, append, bytes, sizeof bytes);
}

int PrnGenAlign(PrnCmdHandle_t* builder, int alignment) {
  // Only 1 and 2 are kept, and any other value, 5 for example, sends ESC a 0.
  const uint8_t n = (alignment == 1 || alignment == 2) ? uint8_t(alignment) : 0;
  return PrinterEmitBody(builder, {kEsc, 0x61, n});
}

int PrnGenRotate(PrnCmdHandle_t* builder, int on) {
  return PrinterEmitBody(builder, {kEsc, 0x7B, uint8_t(on == 1 ? 1 : 0)});
}

int PrnGenFeedUnit(PrnCmdHandle_t* builder, int dots) {
  // A value that does not fit one byte, such as 300, answers 1 and appends nothing.
  if (!CmdFitsByte(dots)) return 1;
  return PrinterEmitBody(builder, {kEsc, 0x4A, uint8_t(dots)});
}

int PrnGenFeedLine(PrnCmdHandle_t* builder, int lines) {
  if (!CmdFitsByte(lines)) return 1;
  return PrinterEmitBody(builder, {kEsc, 0x64, uint8_t(lines)});
}

int PrnGenCut(PrnCmdHandle_t* builder, int type) {
  // Type 0 gives GS V 1 and type 2 gives GS V 62h 0. Any other type, 1 included, falls through to
  // GS V 42h 0.
  if (type == 0) return PrinterEmitBody(builder, {kGs, 0x56, 0x01});
  if (type == 2) return PrinterEmitBody(builder, {kGs, 0x56, 0x62, 0x00});
  return PrinterEmitBody(builder, {kGs, 0x56, 0x42, 0x00});
}

}  // namespace tilo2::core::encoding
