// The image, barcode, symbol, page, layout and sound generators reached
// through the builders of real models, built into jobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../prn_test_util.h"

namespace prn_slots_test {

namespace {

// Builds the job and clears the builder for the next one.
Bytes Job(Builder& b) {
  // rc starts at -1, so a BuildJob that leaves it unset fails the check.
  int rc = -1;
  Bytes bytes = BuildJob(b.get(), &rc);
  EXPECT_EQ(0, rc);
  // Clearing after each build makes the next Job return only the commands added since. This is how
  // the refused image further down is shown to append nothing.
  PrnCmdClear(b.get());
  return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(PrinterImageSlots, MonochromeImageOnAThermalModel) {
  Builder b("RP-S12F", 0);
  // 576 dots at 8 per byte give 72 bytes a row, so 100 rows need 7200 bytes, every one 0x10.
  Bytes data(72 * 100, 0x10);
  ASSERT_EQ(0, PrnCmdAddTextPosition(b.get(), 13));
  ASSERT_EQ(0, PrnCmdAddImage(b.get(), 576, 100, data.data(), static_cast<int>(data.size()), 1, 0));
  const Bytes job = Job(b);
  // The text position adds 4 bytes and the image 7264, which is 64 more than its 7200 data bytes.
  ASSERT_EQ(4u + 7264u, job.size());
  // The first 4 bytes carry the position 13, as low byte 0x0D and high byte 0x00, ahead of the
  // image.
  EXPECT_EQ(Bytes({0x1B, 0x24, 0x0D, 0x00, 0x1D, 0x5C, 0xD4, 0xFF, 0x1B, 0x24, 0x08, 0x00}),
            Bytes(job.begin(), job.begin() + 12));
  EXPECT_EQ(0x20, job[4 + 25]);  // DLE replaced
  // Data shorter than the image: refused, nothing appended.
  EXPECT_EQ(1, PrnCmdAddImage(b.get(), 576, 100, data.data(), 7199, 1, 0));
  EXPECT_TRUE(Job(b).empty());
}

TEST(PrinterImageSlots, OutOfMemoryAppendsNothingAndKeepsTheColor) {
  const Bytes data(72 * 100, 0x55);
  // Whichever allocation fails, the call answers 3, and the body stays empty with no chunk left
  // behind.
  for (int n : {0, 1}) {  // the image's block, then its chunk record
    Builder b("RP-S12F", 0);
    {
      FailingAlloc fail(n);
      EXPECT_EQ(3, PrnCmdAddImage(b.get(), 576, 100, data.data(), 7200, 1, 0)) << n;
    }
    EXPECT_EQ(0, b->cmdBuffer.bodyBytes);
    EXPECT_EQ(nullptr, b->cmdBuffer.body);
  }
  Builder impact("RP-D4", 0);
  {
    FailingAlloc fail(0);
    // A two-color image on the dot-matrix model fails its first allocation. Because the failed
    // call appended nothing, colorSent keeps its earlier value.
    EXPECT_EQ(3, PrnCmdAddImage(impact.get(), 1, 8, data.data(), 8, 2, 0));
  }
  EXPECT_EQ(1, impact->colorSent);  // red was never sent
}

TEST(PrinterImageSlots, NarrowModelBandsAndGrayImage) {
  // RP-k4 with language 4 sends the 576 by 100 image in bands.
  Builder b("RP-k4", 4);
  Bytes data(72 * 100, 0x00);
  ASSERT_EQ(0, PrnCmdAddImage(b.get(), 576, 100, data.data(), static_cast<int>(data.size()), 1, 0));
  const Bytes job = Job(b);
  // 95 rows in the first band: offset -5, then the store of 95 rows.
  EXPECT_EQ(Bytes({0x1D, 0x5C, 0xFB, 0xFF}), Bytes(job.begin(), job.begin() + 4));
  // 0xFB 0xFF, read as a little-endian signed 16-bit value, is -5. Byte 23 of the job holds the
  // first band's row count of 95.
  EXPECT_EQ(95, job[4 + 4 + 15]);

  const Bytes gray = {0x9F};
  // A 2 by 1 gray image from the one data byte 0x9F gives a 95-byte job on this model.
  ASSERT_EQ(0, PrnCmdAddGrayImage(b.get(), 2, 1, gray.data(), 1, 0));
  const Bytes grayJob = Job(b);
  EXPECT_EQ(95u, grayJob.size());
  EXPECT_EQ(0x34, grayJob[4 + 9]);
}

TEST(PrinterImageSlots, LogosOfThermalAndDotMatrixModels) {
  Builder thermal("RP-S12F", 0);
  // The key pair 0x20, 0x7E is accepted and 0x1F is refused, so only the first logo reaches the
  // job, with its two keys as its eighth and ninth bytes.
  ASSERT_EQ(0, thermal->ops.image->nvLogo(thermal.get(), 0x20, 0x7E));
  EXPECT_EQ(1, thermal->ops.image->nvLogo(thermal.get(), 0x1F, 0x30));
  EXPECT_EQ(Bytes({0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x20, 0x7E, 0x01, 0x01}),
            Job(thermal));

  Builder impact("RP-D4", 0);
  // Because color differs from colorSent, the first logo is preceded by the six-byte ribbon
  // switch. The second logo gets none, since colorSent then matches.
  impact->color = 2;  // asked for red; black was last sent
  ASSERT_EQ(0, impact->ops.image->nvLogo(impact.get(), 7, 0));
  ASSERT_EQ(0, impact->ops.image->nvLogo(impact.get(), 8, 0));
  EXPECT_EQ(
      Bytes({0x1B, 0x4A, 0x00, 0x1B, 0x72, 0x01, 0x1C, 0x70, 0x07, 0x00, 0x1C, 0x70, 0x08, 0x00}),
      Job(impact));
  // Key 0 is refused with 1.
  EXPECT_EQ(1, impact->ops.image->nvLogo(impact.get(), 0, 0));
}

TEST(PrinterImageSlots, DotMatrixBitImagesSwitchTheRibbonOnce) {
  Builder b("RP-D4", 0);
  const Bytes data(9, 0x80);  // 1 dot wide, 9 rows
  // Nine rows need two 8-row stripes. The first packs rows 0 to 7 of the single column into 0xFF,
  // and the second holds only row 8, as 0x80.
  ASSERT_EQ(0, PrnCmdAddImage(b.get(), 1, 9, data.data(), 9, 2, 0));
  ASSERT_EQ(0, PrnCmdAddHighDensityImage(b.get(), 1, 9, data.data(), 9, 2, 0));
  // With compression asked for, the call answers 0 yet adds nothing, so the job holds only the two
  // images.
  EXPECT_EQ(0, PrnCmdAddImage(b.get(), 1, 9, data.data(), 9, 1, 1));  // no compressed form
  const Bytes stripes0 = {0x1B, 0x2A, 0x00, 0x01, 0x00, 0xFF, 0x1B, 0x4A, 0x10,
                          0x1B, 0x2A, 0x00, 0x01, 0x00, 0x80, 0x1B, 0x4A, 0x10};
  const Bytes stripes1 = {0x1B, 0x2A, 0x01, 0x01, 0x00, 0xFF, 0x1B, 0x4A, 0x10,
                          0x1B, 0x2A, 0x01, 0x01, 0x00, 0x80, 0x1B, 0x4A, 0x10};
  // Both images use color 2, and the ribbon switch appears once, at the start of the job.
  EXPECT_EQ(2, b->colorSent);
  EXPECT_EQ(Join({{0x1B, 0x4A, 0x00, 0x1B, 0x72, 0x01}, stripes0, stripes1}), Job(b));

  // On RP-D6 with language 2 all nine rows fit one stripe of three column bytes, 0xFF, 0x80 and
  // 0x00.
  Builder d6("RP-D6", 2);
  ASSERT_EQ(0, PrnCmdAddImage(d6.get(), 1, 9, data.data(), 9, 1, 0));
  EXPECT_EQ(Bytes({0x1D, 0x28, 0x4B, 0x02, 0x00, 0x30, 0x03, 0x1B, 0x55, 0x01, 0x1B,
                   0x2A, 0x21, 0x01, 0x00, 0xFF, 0x80, 0x00, 0x1B, 0x4A, 0x18, 0x1D,
                   0x28, 0x4B, 0x02, 0x00, 0x30, 0x00, 0x1B, 0x55, 0x00}),
            Job(d6));
}

TEST(PrinterBarcodeSlots, BarcodeAndSymbolThroughTheEntryPoints) {
  Builder b("RP-S12F", 0);
  const std::string digits = "4901234567894";
  // The digit count 13 appears as 0x0D just before the 13 digits.
  ASSERT_EQ(0, PrnCmdAddBarcode(b.get(), 3, reinterpret_cast<const uint8_t*>(digits.data()), 13));
  const Bytes data = {1, 2, 3, 4, 5};
  ASSERT_EQ(0, PrnCmdAddSymbol(b.get(), 3, data.data(), 5));
  ASSERT_EQ(0, PrnCmdSetSymbolSize(b.get(), 10, 300));
  // The height and level calls that answer 0 here add no bytes to this job. Only the size 300
  // shows, as 0x2C 0x01 at the end of the last command.
  EXPECT_EQ(0, PrnCmdSetSymbolHeight(b.get(), 14, 3));
  // Level 3 with 13 is refused, while level 5 with 13 is accepted.
  EXPECT_EQ(1, PrnCmdSetSymbolLevel(b.get(), 3, 13));
  EXPECT_EQ(0, PrnCmdSetSymbolLevel(b.get(), 5, 13));
  // Size 0 with 256 is refused with 1.
  EXPECT_EQ(1, PrnCmdSetSymbolSize(b.get(), 0, 256));
  const Bytes big(256, '1');
  // A 256-byte barcode is refused with 1 and adds nothing to the job.
  EXPECT_EQ(1, PrnCmdAddBarcode(b.get(), 10, big.data(), 256));
  EXPECT_EQ(Join({{0x1B, 0x55, 0x01, 0x1D, 0x6B, 0x43, 0x0D},
                  Bytes(digits.begin(), digits.end()),
                  {0x1B, 0x55, 0x00},
                  {0x1B, 0x55, 0x01, 0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41,
                   0x32, 0x00, 0x1D, 0x28, 0x6B, 0x08, 0x00, 0x31, 0x50, 0x30},
                  data,
                  {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30, 0x1B, 0x55, 0x00},
                  {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x33, 0x47, 0x2C, 0x01}}),
            Job(b));
  // Font 5 is sent as 0x61 and position 2 as 0x02.
  ASSERT_EQ(0, b->ops.barcode->hriFont(b.get(), 5));
  ASSERT_EQ(0, b->ops.barcode->hriPosition(b.get(), 2));
  EXPECT_EQ(Bytes({0x1D, 0x66, 0x61, 0x1D, 0x48, 0x02}), Job(b));
}

TEST(PrinterPageSlots, PageModeLayoutAndSound) {
  Builder b("RP-S12F", 0);
  ASSERT_EQ(0, b->ops.page->begin(b.get()));
  // 512 and 1000 appear low byte first, as 0x00 0x02 and 0xE8 0x03.
  ASSERT_EQ(0, PrnCmdAddPageArea(b.get(), 0, 0, 512, 1000));
  ASSERT_EQ(0, b->ops.page->direction(b.get(), 7));
  // 300 is 0x012C, written as 0x2C 0x01, and Y 20 follows as 0x14 0x00.
  ASSERT_EQ(0, PrnCmdAddPageHPosition(b.get(), 300));
  ASSERT_EQ(0, b->ops.page->positionY(b.get(), 20));
  // The corners 10, 20, 300 and 400 appear in the rectangle as 0x0A 0x00, 0x14 0x00, 0x2C 0x01 and
  // 0x90 0x01.
  ASSERT_EQ(0, PrnCmdAddPageRectangle(b.get(), 10, 20, 300, 400, 4));
  ASSERT_EQ(0, PrnCmdAddPageLine(b.get(), 1, 2, 3, 4, 0));
  ASSERT_EQ(0, b->ops.page->end(b.get()));
  // The sound commands follow the page-mode bytes in the order they were called.
  ASSERT_EQ(0, b->ops.sound->pulse(b.get(), 1, 4));
  ASSERT_EQ(0, b->ops.sound->buzzer(b.get(), 6, 2));
  ASSERT_EQ(0, b->ops.sound->buzzerRealtime(b.get()));
  EXPECT_EQ(Join({{0x1B, 0x4C},
                  {0x1B, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xE8, 0x03},
                  {0x1B, 0x54, 0x01},
                  {0x1B, 0x24, 0x2C, 0x01},
                  {0x1D, 0x24, 0x14, 0x00},
                  {0x1D, 0x28, 0x51, 0x0E, 0x00, 0x31, 0x0A, 0x00, 0x14, 0x00, 0x2C, 0x01, 0x90,
                   0x01, 0x01, 0x05, 0x30, 0x30, 0x01},
                  {0x1D, 0x28, 0x51, 0x0C, 0x00, 0x30, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04,
                   0x00, 0x01, 0x01, 0x30},
                  {0x1B, 0x54, 0x00, 0x0C},
                  {0x1B, 0x70, 0x01, 0xFA, 0xFA},
                  {0x1B, 0x28, 0x41, 0x03, 0x00, 0x61, 0x07, 0x02},
                  {0x10, 0x14, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00}}),
            Job(b));

  Builder label("RP-M3", 0);
  // The layout is sent as text. Its length 0x12 is 18: the 17 characters plus the one byte before
  // them.
  ASSERT_EQ(0, PrnCmdAddLayout(label.get(), 1, 300, -15, -20, 30, 5, 580));
  // Feed position 2 is sent as the character '2', 0x32.
  ASSERT_EQ(0, label->ops.layout->feedPosition(label.get(), 2));
  ASSERT_EQ(0, label->ops.sound->sound(label.get(), 3, 2, 5));
  const std::string text = "1300;0;0;0;0;580;";
  EXPECT_EQ(Join({{0x1C, 0x28, 0x4C, 0x12, 0x00, 0x21},
                  Bytes(text.begin(), text.end()),
                  {0x1D, 0x57, 0xFF, 0xFF},
                  {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x43, 0x32},
                  {0x1B, 0x28, 0x41, 0x04, 0x00, 0x30, 0x33, 0x02, 0x05}}),
            Job(label));

  Builder d6("RP-D6", 2);
  // On RP-D6 the arguments 8, 30 and 5 give a parameter block of length 5.
  ASSERT_EQ(0, d6->ops.sound->sound(d6.get(), 8, 30, 5));
  EXPECT_EQ(Bytes({0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x65, 0x14, 0x05, 0x02}), Job(d6));
}

}  // namespace

}  // namespace prn_slots_test
