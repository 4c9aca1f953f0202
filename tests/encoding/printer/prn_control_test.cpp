// Header, trailer, buffer clear, alignment, feed and cut commands.
#include "encoding/printer/prn_control.h"

#include <cstring>

#include "../prn_test_util.h"

namespace prn_control_test {

using namespace tilo2::core;

namespace {

// One header golden: the model and language the Builder opens with, the header generator under
// test, the value put in endorse40Column before generating, and the bytes the header list must
// then hold.
struct Frame {
  const char* model;
  int lang;
  PrinterFrameFn generator;
  int endorse40;
  Bytes bytes;
};

// Each header generator appends exactly one chunk to the header list, and a null handle or a null
// append function answers 1. The density pair near the end is 0xCB (203), 0xB4 (180) or 0x48 (72).
// The endorse header ends in 0x31 when endorse40Column is 1 and in 0x30 when it is 0.
TEST(PrinterControl, HeadersAtTheirDensities) {
  const Frame cases[] = {
      {"RP-S3", 0, PrnGenHeader, 0,
       B({0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1B, 0x54, 0x00, 0x1D, 0x50, 0xCB,
          0xCB})},
      {"RP-S6", 0, PrnGenHeader, 0,
       B({0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1B, 0x54, 0x00, 0x1D, 0x50, 0xB4,
          0xB4})},
      {"RP-M5", 0, PrnGenHeaderNoMotion, 0,
       B({0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1B, 0x54, 0x00})},
      {"RP-D4", 0, PrnGenHeaderImpact, 0, B({0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF})},
      {"RP-D6", 2, PrnGenHeaderImpact, 0, B({0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF})},
      // Hybrid headers: 203, 180 and 72 dots per inch.
      {"RP-S3", 0, PrnGenHeaderReceipt, 0,
       B({0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1C, 0x28, 0x65, 0x02, 0x00,
          0x33, 0xFF, 0x1B, 0x54, 0x00, 0x1D, 0x50, 0xCB, 0xCB, 0x1B, 0x63, 0x31, 0x03})},
      {"RP-S6", 0, PrnGenHeaderSlip, 0,
       B({0x1B, 0x3D, 0x01, 0x1D, 0x61, 0xFF, 0x1B, 0x54, 0x00, 0x1D, 0x50, 0xB4, 0xB4})},
      {"RP-D4", 0, PrnGenHeaderSlip, 0,
       B({0x1B, 0x3D, 0x01, 0x1D, 0x61, 0xFF, 0x1B, 0x54, 0x00, 0x1D, 0x50, 0x48, 0x48})},
      {"RP-D4", 0, PrnGenHeaderEndorse, 1,
       B({0x1B, 0x3D, 0x01, 0x1D, 0x61, 0xFF, 0x1B, 0x54, 0x00, 0x1D,
          0x50, 0x48, 0x48, 0x1D, 0x28, 0x7A, 0x02, 0x00, 0x30, 0x31})},
      {"RP-S3", 0, PrnGenHeaderEndorse, 0,
       B({0x1B, 0x3D, 0x01, 0x1D, 0x61, 0xFF, 0x1B, 0x54, 0x00, 0x1D,
          0x50, 0xCB, 0xCB, 0x1D, 0x28, 0x7A, 0x02, 0x00, 0x30, 0x30})},
  };
  for (const Frame& c : cases) {
    SCOPED_TRACE(c.model);
    Builder b(c.model, c.lang);
    ASSERT_EQ(b.rc, 0);
    // Set before generating, since only the endorse cases show it in their last byte.
    b->endorse40Column = c.endorse40;
    ASSERT_EQ(c.generator(b.get(), CmdBufferAppendHeader), 0);
    EXPECT_EQ(ListBytes(b->cmdBuffer.header), c.bytes);
    // The whole header goes in as one chunk, not one chunk per command.
    EXPECT_EQ(ChunkCount(b->cmdBuffer.header), 1);
    // Both null checks run after the good call, so a refusal must not touch the header already
    // built.
    EXPECT_EQ(c.generator(nullptr, CmdBufferAppendHeader), 1);
    EXPECT_EQ(c.generator(b.get(), nullptr), 1);
  }
}

// The first build stores the PrnGenHeader bytes (15 bytes for RP-S3). Swapping the generator has
// no effect while that header is held. A build with headerWanted 0 drops it, and the next framed
// build makes the slip header: 13 bytes at 203 dpi, then the body's line feed.
TEST(PrinterControl, HybridHeaderInstalledInSlot0TakesEffectAfterClearing) {
  Builder b("RP-S3", 0);
  ASSERT_EQ(b.rc, 0);
  b->headerWanted = 1;
  const uint8_t lf = 0x0A;
  ASSERT_EQ(PrnCmdAddCommand(b.get(), &lf, 1), 0);
  BuildJob(b.get());
  // Only the function in the table changes; the stored header chunk is untouched.
  b->ops.control->header = PrnGenHeaderSlip;
  EXPECT_EQ(b->cmdBuffer.headerBytes, 15);
  BuildJob(b.get());
  EXPECT_EQ(b->cmdBuffer.headerBytes, 15);  // old header kept until cleared
  // A build without a header clears the stored one, so the next build must call the new generator.
  b->headerWanted = 0;
  BuildJob(b.get());
  b->headerWanted = 1;
  const Bytes job = BuildJob(b.get());
  EXPECT_EQ(
      job, B({0x1B, 0x3D, 0x01, 0x1D, 0x61, 0xFF, 0x1B, 0x54, 0x00, 0x1D, 0x50, 0xCB, 0xCB, 0x0A}));
}

// The trailer is 128 zero bytes of padding and then a request that carries the 4 processId bytes
// as its last 4 bytes. The clear-buffer command goes to the body, not to the trailer.
TEST(PrinterControl, TrailersAndClearBuffer) {
  Builder b("RP-S3", 0);
  ASSERT_EQ(b.rc, 0);
  std::memcpy(b->processId, "0A1F", 4);
  ASSERT_EQ(PrnGenTrailer(b.get(), CmdBufferAppendTrailer), 0);
  Bytes expected(128, 0);
  expected = Cat(expected, B({0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, 0x30, 0x41, 0x31, 0x46}));
  EXPECT_EQ(ListBytes(b->cmdBuffer.trailer), expected);
  // The first chunk of the trailer list is the padding alone; the request is a separate chunk
  // after it.
  EXPECT_EQ(b->cmdBuffer.trailer->size, 128);
  EXPECT_EQ(PrnGenTrailer(b.get(), nullptr), 1);

  ASSERT_EQ(PrnGenClearBuffer(b.get()), 0);
  EXPECT_EQ(BodyBytes(b.get()), B({0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}));

  // The impact trailer has no padding and no job id: three bytes only.
  Builder d("RP-D4", 0);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(PrnGenTrailerImpact(d.get(), CmdBufferAppendTrailer), 0);
  EXPECT_EQ(ListBytes(d->cmdBuffer.trailer), B({0x1D, 0x72, 0x01}));
}

// On an impact model the job is the impact header, then the body (here a cut without feed), then
// the three-byte impact trailer.
TEST(PrinterControl, ImpactJobIsHeaderBodyAndStatusRequest) {
  Builder b("RP-D4", 0);
  ASSERT_EQ(b.rc, 0);
  b->headerWanted = 1;
  b->trailerWanted = 1;
  ASSERT_EQ(PrnCmdAddCut(b.get(), 0), 0);
  EXPECT_EQ(BuildJob(b.get()), B({0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1D, 0x56, 0x01,
                                  0x1D, 0x72, 0x01}));
}

// Arguments that pick a mode are not refused. Unknown values fall back: align 3 and -1 give left,
// rotate 2 gives off, and cut 7 gives the same bytes as cut 1.
TEST(PrinterControl, AlignFeedAndCutCommands) {
  const OneArgCase cases[] = {
      {"align left", PrnGenAlign, 0, B({0x1B, 0x61, 0x00})},
      {"align center", PrnGenAlign, 1, B({0x1B, 0x61, 0x01})},
      {"align right", PrnGenAlign, 2, B({0x1B, 0x61, 0x02})},
      {"align 3", PrnGenAlign, 3, B({0x1B, 0x61, 0x00})},
      {"align -1", PrnGenAlign, -1, B({0x1B, 0x61, 0x00})},
      {"rotate on", PrnGenRotate, 1, B({0x1B, 0x7B, 0x01})},
      {"rotate 2", PrnGenRotate, 2, B({0x1B, 0x7B, 0x00})},
      {"feed 255 dots", PrnGenFeedUnit, 255, B({0x1B, 0x4A, 0xFF})},
      {"feed 0 dots", PrnGenFeedUnit, 0, B({0x1B, 0x4A, 0x00})},
      {"feed 3 lines", PrnGenFeedLine, 3, B({0x1B, 0x64, 0x03})},
      {"cut no feed", PrnGenCut, 0, B({0x1D, 0x56, 0x01})},
      {"cut feed", PrnGenCut, 1, B({0x1D, 0x56, 0x42, 0x00})},
      {"cut reserve", PrnGenCut, 2, B({0x1D, 0x56, 0x62, 0x00})},
      {"cut 7", PrnGenCut, 7, B({0x1D, 0x56, 0x42, 0x00})},
  };
  // The table runs against RP-S3 with language 0.
  ExpectOneArgGoldens("RP-S3", 0, cases);
}

}  // namespace

}  // namespace prn_control_test
