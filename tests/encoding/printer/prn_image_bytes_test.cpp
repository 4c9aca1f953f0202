// Image and logo command bytes: raster bands, compressed bands and their
// split, gray planes, dot-matrix bit images and logos.
#include "encoding/printer/prn_image_bytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace prn_image_bytes_test {

using namespace tilo2::core;

namespace {

using Bytes = std::vector<uint8_t>;

// Used as the receipt limits in most tests. The last field is the byte limit per band. A raw band
// holds (limit - 21) / rowBytes rows, so a 576-dot row of 72 bytes gives (4096 - 21) / 72 = 56
// rows.
constexpr PrinterImageLimits kReceipt{13, 0, 512, 256, 4096};

// Deterministic pseudo-random fill: a linear congruential step per byte, keeping bits 16 to 23 of
// the state. The same seed always gives the same image, so goldens and slices stay fixed.
Bytes Image(int rowBytes, int height, uint32_t seed) {
  Bytes data(static_cast<size_t>(rowBytes) * height);
  for (auto& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return data;
}

// Copies n bytes starting at at; the caller keeps at + n within b.
Bytes Slice(const Bytes& b, size_t at, size_t n) {
  return Bytes(b.begin() + at, b.begin() + at + n);
}

// Little-endian reads, the byte order of every length, position and size field in these commands.
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// One band command taken apart.
struct Band {
  // Signed 16 bits on the wire, e.g. D4 FF reads as -44.
  int offset = 0;  // 0 when no vertical offset was sent
  int x = 0;
  // a is the byte after 30 70: 0x30 for raw, 0x31 for compressed, 0x34 and 0x35 for raw and
  // compressed gray planes. c is the color or plane byte, 0x31 to 0x34 for the four gray planes.
  uint8_t a = 0, c = 0;
  int width = 0, rows = 0;
  Bytes data;
};

// Parses a run of position/store commands, with vertical offsets and print
// commands between them; fails the test on anything else.
std::vector<Band> ParseBands(const Bytes& b, int* prints) {
  // A vertical offset applies only to the band that follows it.
  std::vector<Band> bands;
  size_t i = 0;
  int offset = 0;
  *prints = 0;
  while (i < b.size()) {
    // 1D 5C carries a signed offset. It is held until the next band and then reset, so a band with
    // no offset command before it reports 0.
    if (b[i] == 0x1D && b[i + 1] == 0x5C) {
      offset = static_cast<int16_t>(Le16(b, i + 2));
      i += 4;
    } else if (b[i] == 0x1B && b[i + 1] == 0x24) {
      Band band;
      band.offset = offset;
      offset = 0;
      band.x = Le16(b, i + 2);
      i += 4;
      EXPECT_EQ(Bytes({0x1D, 0x38, 0x4C}), Slice(b, i, 3));
      // The 4-byte length counts the 10 parameter bytes after it (30 70 a 01 01 c, width, rows)
      // plus the data. For example, CA 0F 00 00 = 4042 gives 4032 data bytes.
      const uint32_t k = Le32(b, i + 3) - 10;
      EXPECT_EQ(Bytes({0x30, 0x70}), Slice(b, i + 7, 2));
      band.a = b[i + 9];
      EXPECT_EQ(Bytes({0x01, 0x01}), Slice(b, i + 10, 2));
      band.c = b[i + 12];
      band.width = Le16(b, i + 13);
      band.rows = Le16(b, i + 15);
      band.data = Slice(b, i + 17, k);
      i += 17 + k;
      bands.push_back(band);
    } else if (Slice(b, i, 7) == Bytes({0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x32})) {
      ++*prints;
      i += 7;
    } else {
      ADD_FAILURE() << "unexpected byte at " << i;
      break;
    }
  }
  return bands;
}

Bytes Inflate(const Bytes& packed, size_t expect) {
  // 16 spare bytes let slightly longer output still decode and show up as a size mismatch in the
  // comparison, instead of failing inside zlib.
  Bytes plain(expect + 16);
  uLongf len = plain.size();
  EXPECT_EQ(Z_OK, uncompress(plain.data(), &len, packed.data(), packed.size()));
  plain.resize(len);
  return plain;
}

// The expected form of uncompressed data: each 10h becomes 20h, and every other byte is kept.
Bytes ReplaceDle(Bytes b) {
  for (auto& v : b) v = v == 0x10 ? 0x20 : v;
  return b;
}

// 100 rows at 72 bytes split into 56 + 44 rows under kReceipt. Size: (25 + 4032 + 7) + (25 + 3168
// + 7) = 7264. Offsets: first -44 = -(100 - 56), placing that band's bottom row 44 rows up; then
// +44, back to where the image started. x is 8 in both bands.
TEST(PrinterRasterImage, TwoBandsWithOffsetsAndPosition) {
  Bytes data = Image(72, 100, 7);
  // Plants a DLE so the replacement can be checked at a known place: head.size() + 5.
  data[5] = 0x10;
  Bytes out;
  ASSERT_EQ(0, PrinterRasterImageBytes(out, kReceipt, 576, 100, data.data(), data.size(), 1, 0,
                                       PrinterDefaultDeflate()));
  ASSERT_EQ(7264u, out.size());
  const Bytes head = {0x1D, 0x5C, 0xD4, 0xFF, 0x1B, 0x24, 0x08, 0x00, 0x1D, 0x38, 0x4C, 0xCA, 0x0F,
                      0x00, 0x00, 0x30, 0x70, 0x30, 0x01, 0x01, 0x31, 0x40, 0x02, 0x38, 0x00};
  EXPECT_EQ(head, Slice(out, 0, head.size()));
  EXPECT_EQ(0x20, out[head.size() + 5]);  // DLE never reaches the printer
  EXPECT_EQ(ReplaceDle(Slice(data, 0, 4032)), Slice(out, head.size(), 4032));
  // The second band starts after the first band's data and its 7-byte print command.
  const size_t second = head.size() + 4032 + 7;
  const Bytes head2 = {0x1D, 0x5C, 0x2C, 0x00, 0x1B, 0x24, 0x08, 0x00, 0x1D, 0x38, 0x4C, 0x6A, 0x0C,
                       0x00, 0x00, 0x30, 0x70, 0x30, 0x01, 0x01, 0x31, 0x40, 0x02, 0x2C, 0x00};
  EXPECT_EQ(head2, Slice(out, second, head2.size()));
  EXPECT_EQ(ReplaceDle(Slice(data, 4032, 3168)), Slice(out, second + head2.size(), 3168));
  EXPECT_EQ(Bytes({0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x32}), Slice(out, out.size() - 7, 7));
}

// Every byte value is seen at nine shifted positions, each run followed by DLE pairs and bytes
// close to 10h. The byte limit of 1 << 20 keeps all 9 rows in one band, so the single band must
// equal the input with only 10h changed.
TEST(PrinterRasterImage, EveryByteValueAtEveryAlignmentKeepsAllButDle) {
  Bytes data;
  for (int shift = 0; shift < 9; ++shift) {
    for (int v = 0; v < 256; ++v) data.push_back(static_cast<uint8_t>(v + shift));
    data.insert(data.end(), {0x10, 0x10, 0x90, 0x11, 0x0F});
  }
  data.resize(data.size() / 9 * 9);
  const int rowBytes = static_cast<int>(data.size() / 9);
  Bytes out;
  const PrinterImageLimits limits{0, 0, 512, 256, 1 << 20};
  ASSERT_EQ(0, PrinterRasterImageBytes(out, limits, rowBytes * 8, 9, data.data(), data.size(), 1, 0,
                                       PrinterDefaultDeflate()));
  int prints = 0;
  const auto bands = ParseBands(out, &prints);
  ASSERT_EQ(1u, bands.size());
  EXPECT_EQ(ReplaceDle(data), bands[0].data);
}

// Rows, offsets, x and color per band. Case 3: (6927 - 21) / 72 = 95 rows per band, so 200 rows
// give 95, 95, 10 with offsets -105, +95, +10. Case 4: 16 rows per band (third field) give 16, 16,
// 8 with offsets -24, +16, +8. Color 1 or 7 gives 0x31; 0, 2 and 4 give 0x30, 0x32 and 0x34.
TEST(PrinterRasterImage, BandSizesPositionAndColor) {
  struct Case {
    PrinterImageLimits limits;
    int width, height, color;
    std::vector<int> rows, offsets;
    int x;
    uint8_t c;
  };
  const Case cases[] = {
      {kReceipt, 576, 40, 0, {40}, {0}, 8, 0x30},                  // one band: no offset
      {{13, 1, 512, 256, 4096}, 576, 40, 2, {40}, {0}, 13, 0x32},  // page mode keeps x
      {{0, 0, 128, 128, 6927}, 576, 200, 7, {95, 95, 10}, {-105, 95, 10}, 0, 0x31},
      {{0, 0, 16, 256, 4096}, 8, 40, 4, {16, 16, 8}, {-24, 16, 8}, 0, 0x34},
  };
  for (const auto& tc : cases) {
    const int r = (tc.width + 7) / 8;
    const Bytes data = Image(r, tc.height, 3);
    Bytes out;
    ASSERT_EQ(0, PrinterRasterImageBytes(out, tc.limits, tc.width, tc.height, data.data(),
                                         data.size(), tc.color, 0, PrinterDefaultDeflate()));
    int prints = 0;
    const auto bands = ParseBands(out, &prints);
    ASSERT_EQ(tc.rows.size(), bands.size());
    // One print command per band.
    EXPECT_EQ(static_cast<int>(bands.size()), prints);
    for (size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(tc.rows[i], bands[i].rows);
      EXPECT_EQ(tc.offsets[i], bands[i].offset);
      EXPECT_EQ(tc.x, bands[i].x);
      EXPECT_EQ(tc.c, bands[i].c);
      EXPECT_EQ(0x30, bands[i].a);
      EXPECT_EQ(tc.width, bands[i].width);
    }
  }
}

// Every refusal returns 1 and leaves the one sentinel byte alone. Zero height instead answers 0
// and appends nothing. A null data pointer is refused even with a nonzero size.
TEST(PrinterRasterImage, RefusesBadInputAndLeavesOutputAlone) {
  const Bytes data = Image(72, 100, 1);
  const Bytes before = {0xAA};
  struct Case {
    const char* what;
    PrinterImageLimits limits;
    int width, height;
    size_t size;
    int compress;
    int rc;
  };
  const Case cases[] = {
      {"data shorter than the image", kReceipt, 576, 100, data.size() - 1, 0, 1},
      {"compress above 1", kReceipt, 576, 100, data.size(), 2, 1},
      {"zero width", kReceipt, 0, 100, data.size(), 0, 1},
      {"row wider than the byte limit", {0, 0, 512, 256, 80}, 576, 100, data.size(), 0, 1},
      {"zero band limit", {0, 0, 0, 256, 4096}, 576, 100, data.size(), 0, 1},
      {"zero height appends nothing", kReceipt, 576, 0, data.size(), 0, 0},
  };
  for (const auto& tc : cases) {
    Bytes out = before;
    EXPECT_EQ(tc.rc, PrinterRasterImageBytes(out, tc.limits, tc.width, tc.height, data.data(),
                                             tc.size, 1, tc.compress, PrinterDefaultDeflate()))
        << tc.what;
    EXPECT_EQ(before, out) << tc.what;
  }
  Bytes out;
  EXPECT_EQ(
      1, PrinterRasterImageBytes(out, kReceipt, 8, 1, nullptr, 1, 1, 0, PrinterDefaultDeflate()));
}

// The widest ints are refused like any width above FFFFh; the row size was
// once computed from them first and overflowed (the sanitizer build stops on
// that).
TEST(PrinterRasterImage, WidthNearIntMaxIsRefusedWithoutOverflow) {
  // Raster and gray share the rule. Neither may append anything before refusing, so out must still
  // hold only the sentinel.
  const Bytes data(64, 0xFF);
  for (int width : {INT_MAX, INT_MAX - 1, INT_MAX - 6, 0x10000}) {
    SCOPED_TRACE(width);
    Bytes out = {0xAA};
    EXPECT_EQ(1, PrinterRasterImageBytes(out, kReceipt, width, 1, data.data(), data.size(), 1, 0,
                                         PrinterDefaultDeflate()));
    EXPECT_EQ(1, PrinterGrayImageBytes(out, kReceipt, width, 1, data.data(), data.size(), 0,
                                       PrinterDefaultDeflate()));
    EXPECT_EQ(out, Bytes{0xAA});
  }
}

// Scans for 10 04 or 10 14 followed by a third byte, and only counts a pattern whose three bytes
// are all present. The table fixes which third bytes match, e.g. 10 14 12 matches and 10 14 13
// does not; empty input gives false.
TEST(ContainsRealtimeCommand, ChecksEveryPositionWithThreeBytesLeft) {
  struct Case {
    Bytes bytes;
    bool found;
  };
  const Case cases[] = {
      {{0x10, 0x04, 0x01}, true},  // complete pattern at the very end
      {{0x00, 0x10, 0x04, 0x0F}, true},  {{0x10, 0x04, 0x10}, false},
      {{0x00, 0x00, 0x10, 0x04}, false},  // incomplete
      {{0x10, 0x14, 0x00}, true},        {{0x10, 0x14, 0x0F}, true},
      {{0x10, 0x14, 0x10}, false},       {{0x10, 0x14, 0x12}, true},
      {{0x10, 0x14, 0x13}, false},       {{0x10, 0x14, 0x14}, true},
      {{0x10, 0x05, 0x01, 0x10}, false}, {{}, false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(tc.found, ContainsRealtimeCommand(tc.bytes.data(), tc.bytes.size()))
        << testing::PrintToString(tc.bytes);
  }
}

// Compresses with zlib, but answers a block holding a real-time pattern for
// inputs of the lengths listed; can also fail outright.
struct FakeDeflate {
  // Inputs whose length equals one of these get the poisoned block instead of real output.
  explicit FakeDeflate(std::vector<unsigned long> lengths = {}) : poisoned(std::move(lengths)) {}
  std::vector<unsigned long> poisoned;
  int fail = Z_OK;
  // srcLen of every call in order, so a test can check how a band was split and recompressed.
  std::vector<unsigned long> calls;

  static int Run(void* ctx, uint8_t* dst, unsigned long* dstLen, const uint8_t* src,
                 unsigned long srcLen) {
    auto* self = static_cast<FakeDeflate*>(ctx);
    self->calls.push_back(srcLen);
    // A set failure code is returned before any output is written.
    if (self->fail != Z_OK) return self->fail;
    for (unsigned long n : self->poisoned) {
      if (n == srcLen) {
        // Carries 10 14 01 after a two-byte lead-in; the encoder's real-time check must catch this
        // and split the band.
        const uint8_t bad[] = {0x78, 0x9C, 0x10, 0x14, 0x01, 0x00};
        std::copy(std::begin(bad), std::end(bad), dst);
        *dstLen = sizeof bad;
        return Z_OK;
      }
    }
    // Real zlib output, bounded by the capacity the caller passed in.
    uLongf len = *dstLen;
    const int rc = compress(dst, &len, src, srcLen);
    *dstLen = len;
    return rc;
  }
  // Carries this as the context pointer, so the fake must outlive the encoding call.
  PrinterDeflate Hook() { return PrinterDeflate{Run, this}; }
};

// Compressed, all 100 rows fit one band, though raw bands hold only 56 under kReceipt. a is 0x31,
// there is no offset, and the data inflates back to the exact input with no DLE replaced.
TEST(PrinterRasterImage, CompressedBandRoundTripsThroughZlib) {
  const Bytes data = Image(72, 100, 11);
  Bytes out;
  ASSERT_EQ(0, PrinterRasterImageBytes(out, kReceipt, 576, 100, data.data(), data.size(), 1, 1,
                                       PrinterDefaultDeflate()));
  int prints = 0;
  const auto bands = ParseBands(out, &prints);
  ASSERT_EQ(1u, bands.size());
  EXPECT_EQ(0x31, bands[0].a);
  EXPECT_EQ(100, bands[0].rows);
  EXPECT_EQ(0, bands[0].offset);
  EXPECT_FALSE(ContainsRealtimeCommand(bands[0].data.data(), bands[0].data.size()));
  EXPECT_EQ(data, Inflate(bands[0].data, data.size()));  // no DLE replacement when compressed
}

// Poisoning 7200 (the whole 100 x 72 image) forces a split into 34, 34 and 32 rows, each
// compressed again: 34 x 72 = 2448 and 32 x 72 = 2304, matching the recorded calls. The first
// offset is -(100 - 34) = -66.
TEST(PrinterRasterImage, CompressedBandWithRealtimePatternIsSplitAndRecompressed) {
  const Bytes data = Image(72, 100, 5);
  FakeDeflate fake({100 * 72});
  Bytes out;
  ASSERT_EQ(0, PrinterRasterImageBytes(out, kReceipt, 576, 100, data.data(), data.size(), 1, 1,
                                       fake.Hook()));
  int prints = 0;
  const auto bands = ParseBands(out, &prints);
  ASSERT_EQ(3u, bands.size());
  EXPECT_EQ(3, prints);
  const int rows[] = {34, 34, 32};
  // Bands are placed by their bottom row: up to the first piece's bottom, then
  // down by each piece's height, ending where the whole band would have.
  const int offsets[] = {-66, 34, 32};
  size_t top = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i], bands[i].rows);
    EXPECT_EQ(offsets[i], bands[i].offset);
    EXPECT_EQ(0x31, bands[i].a);
    const size_t n = static_cast<size_t>(rows[i]) * 72;
    EXPECT_EQ(Slice(data, top, n), Inflate(bands[i].data, n));
    top += n;
  }
  EXPECT_EQ((std::vector<unsigned long>{7200, 2448, 2448, 2304}), fake.calls);
}

// One byte per row. After the poisoned 40-row band, the rows go out raw (a = 0x30) in pieces of at
// most 16 rows, the third limit, with DLE replaced: 16, 16, 8 with offsets -24, +16, +8.
TEST(PrinterRasterImage, ShortPoisonedBandIsResentUncompressedWithinBuilderLimits) {
  const Bytes data = Image(1, 40, 9);
  FakeDeflate fake({40});
  Bytes out;
  const PrinterImageLimits limits{0, 0, 16, 256, 4096};
  ASSERT_EQ(
      0, PrinterRasterImageBytes(out, limits, 8, 40, data.data(), data.size(), 1, 1, fake.Hook()));
  int prints = 0;
  const auto bands = ParseBands(out, &prints);
  ASSERT_EQ(3u, bands.size());
  const int rows[] = {16, 16, 8};
  const int offsets[] = {-24, 16, 8};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0x30, bands[i].a);
    EXPECT_EQ(rows[i], bands[i].rows);
    EXPECT_EQ(offsets[i], bands[i].offset);
    EXPECT_EQ(ReplaceDle(Slice(data, 16 * i, rows[i])), bands[i].data);
  }
}

// A poisoned short band whose uncompressed pieces could not hold one row under
// the builder's byte limit is refused whole rather than looping or sending junk.
TEST(PrinterRasterImage, PoisonedBandWithNoRoomForARowIsRefused) {
  const Bytes mono = Image(72, 40, 9);
  const Bytes gray = Image(288, 20, 9);
  const PrinterImageLimits limits{0, 0, 512, 256, 80};  // (80 - 21) / 72 = 0 rows
  FakeDeflate monoFake({40 * 72});
  // The gray input is 288 bytes per row, 4 bits per pixel, so each plane has 72 bytes per row. 20
  // x 72 poisons the compressed block of one plane.
  FakeDeflate grayFake({20 * 72});
  Bytes out = {0x42};
  EXPECT_EQ(1, PrinterRasterImageBytes(out, limits, 576, 40, mono.data(), mono.size(), 1, 1,
                                       monoFake.Hook()));
  EXPECT_EQ(
      1, PrinterGrayImageBytes(out, limits, 576, 20, gray.data(), gray.size(), 1, grayFake.Hook()));
  // Neither call appends anything, even though the image could be compressed.
  EXPECT_EQ(Bytes{0x42}, out);
}

// In page mode the printer places each band with its bottom row at the
// current vertical position: walking the offsets must lay the bands edge to
// edge in image order and come back to where the image started, however its
// bands were split (twice nested, then down to uncompressed pieces).
TEST(PrinterRasterImage, SplitBandsTileThePageWithoutGapsOrOverlap) {
  const int height = 1000;  // compressed bands of 800 and 200 rows
  const Bytes data = Image(1, height, 17);
  // 800 -> 268, 268, 264; 268 -> 90, 90, 88; 88 -> 30, 30, 28; 28 -> raw 16, 12.
  FakeDeflate fake({800, 268, 88, 28});
  Bytes out;
  // Second field 1 is the page-mode case; 16 rows per raw piece.
  const PrinterImageLimits limits{0, 1, 16, 256, 4096};
  ASSERT_EQ(0, PrinterRasterImageBytes(out, limits, 8, height, data.data(), data.size(), 1, 1,
                                       fake.Hook()));
  int prints = 0;
  const auto bands = ParseBands(out, &prints);
  ASSERT_FALSE(bands.empty());
  int y = 0;          // printer's vertical position, 0 where the image started
  int top = -height;  // where the next band must begin
  for (const auto& band : bands) {
    y += band.offset;
    // Each band's top must be the previous band's bottom, with no gap and no overlap.
    EXPECT_EQ(top, y - band.rows) << "band of " << band.rows << " rows";
    // With one byte per row, this is also the band's first byte in data.
    const size_t row = static_cast<size_t>(y - band.rows + height);
    const size_t n = static_cast<size_t>(band.rows);
    // Compressed pieces are inflated; raw pieces are compared against data with DLE replaced.
    const Bytes rows = band.a == 0x31 ? Inflate(band.data, n) : band.data;
    EXPECT_EQ(band.a == 0x31 ? Slice(data, row, n) : ReplaceDle(Slice(data, row, n)), rows);
    top = y;
  }
  // Adding up the offsets lands back at the start of the image.
  EXPECT_EQ(0, y);
  // Shows the deepest split, 28 rows, really went down to raw pieces.
  EXPECT_TRUE(std::any_of(bands.begin(), bands.end(), [](const Band& b) { return b.a == 0x30; }));
}

// Z_MEM_ERROR returns 3 and Z_BUF_ERROR returns -1. Either way no band of the 1000-row image is
// kept, so out ends exactly as it began.
TEST(PrinterRasterImage, CompressorFailureDiscardsTheWholeImage) {
  const Bytes data = Image(72, 1000, 5);
  for (auto [fail, rc] : {std::pair{Z_MEM_ERROR, 3}, std::pair{Z_BUF_ERROR, -1}}) {
    FakeDeflate fake;
    fake.fail = fail;
    Bytes out = {0x42};
    EXPECT_EQ(rc, PrinterRasterImageBytes(out, kReceipt, 576, 1000, data.data(), data.size(), 1, 1,
                                          fake.Hook()));
    EXPECT_EQ(Bytes{0x42}, out);
  }
}

// Planes run from the top bit down. Bit 3 is set in both pixels (C0), bits 2 and 1 only in pixel
// 15 (40), bit 0 in both (C0). Each plane is its own store with c = 0x31 + i and length 0x0B = 10
// + 1 data byte. A single print follows all four.
TEST(PrinterGrayImage, TwoByOneImageStoresFourPlanes) {
  const Bytes data = {0x9F};  // pixels 9 (1001) and 15 (1111)
  Bytes out;
  ASSERT_EQ(0,
            PrinterGrayImageBytes(out, kReceipt, 2, 1, data.data(), 1, 0, PrinterDefaultDeflate()));
  Bytes expect;
  const uint8_t planes[] = {0xC0, 0x40, 0x40, 0xC0};
  for (int i = 0; i < 4; ++i) {
    const Bytes store = {0x1B,
                         0x24,
                         0x08,
                         0x00,
                         0x1D,
                         0x38,
                         0x4C,
                         0x0B,
                         0x00,
                         0x00,
                         0x00,
                         0x30,
                         0x70,
                         0x34,
                         0x01,
                         0x01,
                         static_cast<uint8_t>(0x31 + i),
                         0x02,
                         0x00,
                         0x01,
                         0x00,
                         planes[i]};
    expect.insert(expect.end(), store.begin(), store.end());
  }
  const Bytes print = {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x32};
  expect.insert(expect.end(), print.begin(), print.end());
  EXPECT_EQ(expect, out);
}

TEST(PrinterGrayImage, PlanesKeepDleAndPaddingStaysWhite) {
  // Width 9: pixel 3 is 8 (plane 0 byte 10h); the padding nibble of the last
  // input byte is set but must not print.
  const Bytes data = {0x00, 0x08, 0x00, 0x00, 0xFF};
  Bytes out;
  ASSERT_EQ(0, PrinterGrayImageBytes(out, kReceipt, 9, 1, data.data(), data.size(), 0,
                                     PrinterDefaultDeflate()));
  int prints = 0;
  const auto bands = ParseBands(out, &prints);
  ASSERT_EQ(4u, bands.size());
  // Four plane stores and one print, as in the 2 x 1 case.
  EXPECT_EQ(1, prints);
  // Gray plane data keeps 10h. Pixel 8 is 1111, giving 0x80 in every plane, while the set padding
  // nibble would have been 0x40 and is absent.
  EXPECT_EQ(Bytes({0x10, 0x80}), bands[0].data);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(Bytes({0x00, 0x80}), bands[i].data);
}

TEST(PrinterGrayImage, CompressedPlanesRoundTripAndPoisonedBandSplits) {
  // Poisoning height * 2 = 80 bytes hits each full plane. The 40 rows are then split into 14, 14
  // and 12, each piece storing four compressed planes followed by one print.
  const int width = 16, height = 40;  // r = 2, stride 8
  const Bytes data = Image(8, height, 21);
  FakeDeflate fake({static_cast<unsigned long>(height * 2)});
  Bytes out;
  ASSERT_EQ(0, PrinterGrayImageBytes(out, kReceipt, width, height, data.data(), data.size(), 1,
                                     fake.Hook()));
  int prints = 0;
  const auto bands = ParseBands(out, &prints);
  // 40 rows: pieces of 14, 14 and 12 rows, four compressed planes each.
  ASSERT_EQ(12u, bands.size());
  EXPECT_EQ(3, prints);
  const int rows[] = {14, 14, 12};
  int top = 0;
  for (int piece = 0; piece < 3; ++piece) {
    Bytes raw;
    // The reference is the same rows encoded raw, whose planes must equal the inflated ones.
    ASSERT_EQ(
        0, PrinterGrayImageBytes(raw, kReceipt, width, rows[piece], data.data() + top * 8,
                                 static_cast<size_t>(rows[piece]) * 8, 0, PrinterDefaultDeflate()));
    int rawPrints = 0;
    const auto planes = ParseBands(raw, &rawPrints);
    for (int p = 0; p < 4; ++p) {
      const auto& band = bands[piece * 4 + p];
      EXPECT_EQ(0x35, band.a);
      EXPECT_EQ(0x31 + p, band.c);
      EXPECT_EQ(rows[piece], band.rows);
      const int offsets[] = {-26, 14, 12};
      // Only the first plane of a piece carries the offset: -(40 - 14) = -26, then +14 and +12.
      EXPECT_EQ(p == 0 ? offsets[piece] : 0, band.offset);
      EXPECT_EQ(planes[p].data, Inflate(band.data, planes[p].data.size()));
    }
    top += rows[piece];
  }
}

// 9 rows give two stripes: 1B 2A m, width 3 little-endian, three column bytes, then a 1B 4A 10
// feed. The second stripe holds only row 8, in the top bit (0x80 in column 0). With switchColor,
// 1B 4A 00 and 1B 72 (color - 1) come first.
TEST(PrinterBitImage, EightDotStripes) {
  // Column 0 black on all 9 rows, column 2 black on row 3 only (byte 10h).
  Bytes data(9, 0x80);
  data[3] = 0xA0;
  struct Case {
    int density;
    bool switchColor;
    int color;
    Bytes prefix;
  };
  const Case cases[] = {
      {0, false, 1, {}},
      {1, true, 2, {0x1B, 0x4A, 0x00, 0x1B, 0x72, 0x01}},
      {0, true, 1, {0x1B, 0x4A, 0x00, 0x1B, 0x72, 0x00}},
  };
  for (const auto& tc : cases) {
    Bytes out;
    ASSERT_EQ(0, PrinterBitImageBytes(out, 3, 9, data.data(), data.size(), 0, tc.density,
                                      tc.switchColor, tc.color));
    Bytes expect = tc.prefix;
    const auto m = static_cast<uint8_t>(tc.density);
    const Bytes body = {0x1B, 0x2A, m, 0x03, 0x00, 0xFF, 0x00, 0x20, 0x1B, 0x4A, 0x10,
                        0x1B, 0x2A, m, 0x03, 0x00, 0x80, 0x00, 0x00, 0x1B, 0x4A, 0x10};
    expect.insert(expect.end(), body.begin(), body.end());
    EXPECT_EQ(expect, out);
  }
  Bytes out;
  // compress 1 has no bit-image form: it answers 0 and appends nothing. compress 2 answers 1. Data
  // of 8 bytes, short of 9 rows, answers 1.
  EXPECT_EQ(0, PrinterBitImageBytes(out, 3, 9, data.data(), data.size(), 1, 0, true, 2));
  EXPECT_TRUE(out.empty());  // no compressed form: nothing, not even the color
  EXPECT_EQ(1, PrinterBitImageBytes(out, 3, 9, data.data(), data.size(), 2, 0, false, 1));
  EXPECT_EQ(1, PrinterBitImageBytes(out, 3, 9, data.data(), 8, 0, 0, false, 1));
}

// 25 rows give two 24-dot stripes (1B 2A 21, three bytes per column, 1B 4A 18 feed). They are
// framed by fixed bytes before the stripes and after them.
TEST(PrinterBitImage, TwentyFourDotStripes) {
  Bytes data(25, 0x80);  // width 2: column 0 black on 25 rows
  data[3] = 0xC0;        // column 1 black on row 3 only
  Bytes out;
  ASSERT_EQ(0, PrinterBitImage24Bytes(out, 2, 25, data.data(), data.size(), 0));
  const Bytes expect = {0x1D, 0x28, 0x4B, 0x02, 0x00, 0x30, 0x03, 0x1B, 0x55, 0x01, 0x1B, 0x2A,
                        0x21, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0x20, 0x00, 0x00, 0x1B, 0x4A, 0x18,
                        0x1B, 0x2A, 0x21, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1B,
                        0x4A, 0x18, 0x1D, 0x28, 0x4B, 0x02, 0x00, 0x30, 0x00, 0x1B, 0x55, 0x00};
  EXPECT_EQ(expect, out);
  out.clear();
  // As with 8-dot images, compress 1 answers 0 with nothing appended.
  EXPECT_EQ(0, PrinterBitImage24Bytes(out, 2, 25, data.data(), data.size(), 1));
  EXPECT_TRUE(out.empty());
}

// Both key codes must lie in 0x20 to 0x7E; 1F or 7F is refused with nothing appended. The impact
// logo is 1C 70 n 00 with n in 1 to 255, and switchColor puts the same color prefix as bit images
// before it.
TEST(PrinterLogo, KeyCodesAndLogoNumbers) {
  Bytes out;
  EXPECT_EQ(0, PrinterNvLogoBytes(out, 0x20, 0x7E));
  EXPECT_EQ(Bytes({0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x20, 0x7E, 0x01, 0x01}), out);
  for (auto [kc1, kc2] : {std::pair{0x1F, 0x30}, std::pair{0x30, 0x7F}}) {
    Bytes none;
    EXPECT_EQ(1, PrinterNvLogoBytes(none, kc1, kc2));
    EXPECT_TRUE(none.empty());
  }
  out.clear();
  EXPECT_EQ(0, PrinterNvLogoImpactBytes(out, true, 2, 255));
  EXPECT_EQ(Bytes({0x1B, 0x4A, 0x00, 0x1B, 0x72, 0x01, 0x1C, 0x70, 0xFF, 0x00}), out);
  out.clear();
  EXPECT_EQ(0, PrinterNvLogoImpactBytes(out, false, 1, 1));
  EXPECT_EQ(Bytes({0x1C, 0x70, 0x01, 0x00}), out);
  EXPECT_EQ(1, PrinterNvLogoImpactBytes(out, false, 1, 0));
  EXPECT_EQ(1, PrinterNvLogoImpactBytes(out, false, 1, 256));
}

}  // namespace

}  // namespace prn_image_bytes_test
