/*
 * Checks PrinterSplitReplyStream through a small Splitter wrapper that feeds chunks into one
 * PrinterReplyRemainder and records every packet the callback hands over. For each packet the
 * wrapper also notes whether its bytes lay wholly inside the chunk of that call. Table cases cover
 * each packet form across chunk boundaries. A mixed stream is fed in one piece, cut at every point
 * and fed byte by byte, and all three must give the same packets. Further tests cover the
 * 65540-byte remainder bound, allocation failures injected through EncodingSetAllocator, null
 * arguments and PrinterReplyRemainderCopy. Each Splitter frees its remainder when it goes out of
 * scope.
 */
#include "encoding/reply/reply_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../reply_packet.h"
#include "encoding/test_hooks.h"

namespace reply_splitter_test {

using namespace tilo2::core;

namespace {

using reply_test::Bytes;
using reply_test::Packet;
using reply_test::str;

// Feeds chunks into one remainder and records every packet handed over.
class Splitter {
 public:
  // rem_ starts as {nullptr, 0} and may hold bytes kept between calls; freeing here lets every
  // test drop a Splitter mid-stream.
  ~Splitter() { PrinterReplyRemainderFree(&rem_); }

  // chunk_ is pointed at the current chunk only for the length of this call, so that record can
  // compare packet addresses against it.
  int feed(const Bytes& chunk) {
    chunk_ = &chunk;
    // An empty vector's data() may be null, and PrinterSplitReplyStream answers a null byte
    // pointer with 1 (see RejectsNullArguments). A real address with length 0 keeps an empty feed
    // a valid call.
    static const uint8_t kEmpty = 0;
    return PrinterSplitReplyStream(&rem_, chunk.empty() ? &kEmpty : chunk.data(),
                                   static_cast<uint32_t>(chunk.size()), &Splitter::record, this);
  }
  // Stops at the first call that does not answer 0 and returns that code; chunks after it are not
  // fed.
  int feedAll(const std::vector<Bytes>& chunks) {
    for (const Bytes& c : chunks)
      if (int r = feed(c); r != 0) return r;
    return 0;
  }

  // Packets in the order the splitter handed them over, each copied out of the callback's buffer.
  std::vector<Packet> packets;
  // Parallel to packets: true when that packet's bytes pointed into the caller's chunk, false when
  // they came from the splitter's own storage.
  std::vector<bool> inCallerBuffer;
  // Public so tests can check how many bytes the splitter kept back after a call.
  PrinterReplyRemainder rem_{nullptr, 0};

 private:
  // Callback given to PrinterSplitReplyStream, with this Splitter passed through the user pointer.
  static void record(int kind, const uint8_t* bytes, uint32_t length, void* user) {
    auto* self = static_cast<Splitter*>(user);
    self->packets.push_back({kind, Bytes(bytes, bytes + length)});
    const Bytes& c = *self->chunk_;
    // True only when the whole range [bytes, bytes + length) lies inside the current chunk. An
    // empty chunk never counts, so a packet completed by an empty feed is recorded as not in
    // place.
    self->inCallerBuffer.push_back(!c.empty() && bytes >= c.data() &&
                                   bytes + length <= c.data() + c.size());
  }
  const Bytes* chunk_ = nullptr;
};

// Concatenates the parts in order, so a test stream can be written as a list of packets.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One table row: the chunks fed in order and every packet expected, with kind and bytes.
struct SplitCase {
  const char* name;
  std::vector<Bytes> chunks;
  std::vector<Packet> expected;
};

TEST(ReplySplitter, DeliversPacketsOfEachFormAcrossChunks) {
  // Dropped bytes simply vanish, and each leftover byte may start a packet of its own. In "broken
  // auto status is dropped", 14h opens a four-byte block, but 80h at index 2 has bit 7 set, so 14h
  // is dropped. 00h then comes out alone as kind 3, 80h is dropped, and 01h is kind 3. In "S block
  // waits for seven bytes", the length bytes 02 00 give 2 + 5 = 7 bytes, so the first 6-byte chunk
  // is held back.
  const std::vector<SplitCase> cases = {
      {"auto status in one chunk", {{0x14, 0x00, 0x00, 0x0F}}, {{0, {0x14, 0x00, 0x00, 0x0F}}}},
      {"auto status over two chunks",
       {{0x14, 0x00}, {0x00, 0x0F}},
       {{0, {0x14, 0x00, 0x00, 0x0F}}}},
      {"broken auto status is dropped", {{0x14, 0x00}, {0x80, 0x01}}, {{3, {0x00}}, {3, {0x01}}}},
      {"job end answer",
       {str(std::string("7\"0A1F") + '\0')},
       {{8, str(std::string("7\"0A1F") + '\0')}}},
      {"job end answer split",
       {{0x37, 0x22, 0x30}, {0x41, 0x31, 0x46, 0x00}},
       {{8, {0x37, 0x22, 0x30, 0x41, 0x31, 0x46, 0x00}}}},
      {"header block with empty body", {{0x37, 0x00, 0x41}}, {{3, {0x00}}, {3, {0x41}}}},
      {"S block waits for seven bytes",
       {{0x53, 0x01, 0x02, 0x02, 0x00, 0xAA}, {0xBB}},
       {{9, {0x53, 0x01, 0x02, 0x02, 0x00, 0xAA, 0xBB}}}},
      {"S block of length zero is dropped",
       {{0x53, 0x00, 0x00, 0x00, 0x00, 0x41}},
       {{3, {0x00}}, {3, {0x00}}, {3, {0x00}}, {3, {0x00}}, {3, {0x41}}}},
      {"real-time status bytes", {{0x12, 0x16}}, {{4, {0x12}}, {4, {0x16}}}},
      {"10h opens an auto status", {{0x10, 0x00, 0x4F, 0x0F}}, {{0, {0x10, 0x00, 0x4F, 0x0F}}}},
      {"blocks 9 and 5",
       {{0x39, 0x40, 0x7F, 0x00, 0x35, 0x41, 0x42, 0x00}},
       {{1, {0x39, 0x40, 0x7F, 0x00}}, {2, {0x35, 0x41, 0x42, 0x00}}}},
      {"block 9 with a byte out of range", {{0x39, 0x40, 0x80, 0x00}}, {{3, {0x40}}, {3, {0x00}}}},
      {"underscore block",
       {{0x5F}, {0x00, 0x5F, 0x41}, {0x42, 0x00}},
       {{5, {0x5F, 0x00}}, {5, {0x5F, 0x41, 0x42, 0x00}}}},
      {"semicolon, equals and brace blocks",
       {{0x3B, 0x31, 0x00, 0x3D, 0x32, 0x33, 0x00, 0x7B, 0x34, 0x00}},
       {{6, {0x3B, 0x31, 0x00}}, {7, {0x3D, 0x32, 0x33, 0x00}}, {10, {0x7B, 0x34, 0x00}}}},
      {"unknown bytes are dropped", {{0xFF, 0x80, 0x20, 0xC0}}, {{3, {0x20}}}},
      {"auto status with bit 10h in a later byte",
       {{0x14, 0x00, 0x10, 0x0F, 0x00, 0x00}},
       {{3, {0x00}}, {0, {0x10, 0x0F, 0x00, 0x00}}}},
      {"block 5 without its closing 00h",
       {{0x35, 0x41, 0x42, 0x01}},
       {{3, {0x41}}, {3, {0x42}}, {3, {0x01}}}},
      {"bit 7 and bit 4 bytes are no status", {{0x92, 0x96, 0x11, 0x13, 0x12}}, {{4, {0x12}}}},
  };
  // Each case uses a fresh Splitter, so no remainder carries over from the case before.
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Splitter s;
    ASSERT_EQ(s.feedAll(c.chunks), 0);
    EXPECT_EQ(s.packets, c.expected);
    // Every case ends on a packet boundary or on dropped bytes, so nothing may be left in the
    // remainder.
    EXPECT_EQ(s.rem_.length, 0);
  }
}

// A stream with every kind, some packets back to back with unknown bytes between.
Bytes mixed_stream() {
  // Fourteen packets in all: FFh and 80h between them are dropped. The S block carries length 03
  // 00, so its 3 body bytes 90h..92h are taken whole even though each has bit 7 set.
  return cat({{0x14, 0x00, 0x00, 0x0F},
              {0x39, 0x40, 0x41, 0x00},
              {0x35, 0x7F, 0x40, 0x00},
              {0x01},
              {0x12},
              {0xFF},
              {0x5F, 0x61, 0x62, 0x00},
              {0x3B, 0x01, 0x02, 0x00},
              {0x3D, 0x20, 0x00},
              str(std::string("7\"0A1F") + '\0'),
              {0x80},
              {0x53, 0x00, 0x00, 0x03, 0x00, 0x90, 0x91, 0x92},
              {0x7B, 0x7C, 0x7D, 0x00},
              {0x16},
              {0x5F, 0x00},
              {0x10, 0x00, 0x00, 0x00}});
}

TEST(ReplySplitter, EverySplitPointGivesTheSamePacketsAsOneChunk) {
  const Bytes stream = mixed_stream();
  Splitter whole;
  ASSERT_EQ(whole.feed(stream), 0);
  // Pins the one-chunk result first, so the cut runs below compare against a known-good packet
  // list.
  ASSERT_EQ(whole.packets.size(), 14u);

  // The cut runs up to stream.size() inclusive, so an empty first chunk and an empty second chunk
  // are both tried.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    Splitter s;
    ASSERT_EQ(s.feedAll({Bytes(stream.begin(), stream.begin() + cut),
                         Bytes(stream.begin() + cut, stream.end())}),
              0);
    EXPECT_EQ(s.packets, whole.packets);
    EXPECT_EQ(s.rem_.length, 0);
  }
  // Byte-by-byte feeding forces every multi-byte packet to be completed from the remainder.
  Splitter bytewise;
  for (uint8_t b : stream) ASSERT_EQ(bytewise.feed({b}), 0);
  EXPECT_EQ(bytewise.packets, whole.packets);
}

TEST(ReplySplitter, PacketInsideTheNewChunkIsHandedOverInPlace) {
  Splitter s;
  // 14h 00h is an incomplete automatic status, so both bytes stay in the remainder.
  ASSERT_EQ(s.feed({0x14, 0x00}), 0);
  // The auto status is completed by 00h 0Fh; then 01h and the 7" block (7 bytes) lie wholly in
  // this chunk.
  ASSERT_EQ(s.feed({0x00, 0x0F, 0x01, 0x37, 0x22, 0x30, 0x41, 0x31, 0x46, 0x00}), 0);
  ASSERT_EQ(s.packets.size(), 3u);
  EXPECT_FALSE(s.inCallerBuffer[0]);  // began in the remainder: a copy
  EXPECT_TRUE(s.inCallerBuffer[1]);
  EXPECT_TRUE(s.inCallerBuffer[2]);
}

TEST(ReplySplitter, LargestSBlockIsKeptWhole) {
  // Length bytes FFh FFh give 65535 + 5 = 65540 bytes, the largest S block.
  Bytes block = {0x53, 0x00, 0x00, 0xFF, 0xFF};
  // The body is filled with 80h, bytes that alone would never start a packet, so only the length
  // field keeps them.
  block.resize(65540, 0x80);
  Splitter s;
  // 65540 bytes in 128-byte reads is 512 full reads and a last one of 4 bytes.
  for (size_t at = 0; at < block.size(); at += 128) {
    size_t end = std::min(block.size(), at + 128);
    ASSERT_EQ(s.feed(Bytes(block.begin() + at, block.begin() + end)), 0);
    // The held-back part of the block must never outgrow the block itself.
    ASSERT_LE(s.rem_.length, 65540);
  }
  ASSERT_EQ(s.packets.size(), 1u);
  EXPECT_EQ(s.packets[0].kind, 9);
  EXPECT_EQ(s.packets[0].bytes.size(), 65540u);
  // EXPECT_TRUE on == rather than EXPECT_EQ keeps a failure from printing 65540 bytes.
  EXPECT_TRUE(s.packets[0].bytes == block) << "the block came out altered";
}

TEST(ReplySplitter, BlockWhoseNulNeverComesStopsHoldingBackLaterStatus) {
  Splitter s;
  // 5Fh opens an underscore block that only a 00h byte can end.
  ASSERT_EQ(s.feed({0x5F}), 0);
  Bytes filler(128, 0x80);
  // 520 reads of 128 bytes overrun the 65540-byte bound, so the open block must be given up along
  // the way.
  for (int i = 0; i < 520; ++i) {  // 66,560 bytes without a NUL
    ASSERT_EQ(s.feed(filler), 0);
    ASSERT_LE(s.rem_.length, 65540);
  }
  ASSERT_EQ(s.feed({0x14, 0x00, 0x00, 0x0F}), 0);
  // The 80h filler bytes are all dropped, so the auto status is the only packet and is not held
  // behind the dead block.
  EXPECT_EQ(s.packets, (std::vector<Packet>{{0, {0x14, 0x00, 0x00, 0x0F}}}));
  EXPECT_EQ(s.rem_.length, 0);
}

// Fed in small reads, a NUL block is given up once it outgrows the remainder;
// fed whole, its NUL is already there. Both must give the same packets: a
// block of 65540 bytes comes whole, one byte more and it is dropped.
TEST(ReplySplitter, NulBlockLongerThanTheRemainderIsDroppedHoweverItIsRead) {
  // 5Fh + 65538 body bytes + 00h is exactly 65540 bytes; 65539 body bytes makes 65541, one past
  // the bound.
  for (size_t body : {size_t{65538}, size_t{65539}}) {
    SCOPED_TRACE(body);
    Bytes stream = {0x5F};
    stream.resize(1 + body, 0x41);
    stream.push_back(0x00);
    stream.insert(stream.end(), {0x14, 0x00, 0x00, 0x0F});

    Splitter whole;
    ASSERT_EQ(whole.feed(stream), 0);
    Splitter chunked;
    // 128-byte reads give the splitter the block in pieces, so the bound is reached before the NUL
    // arrives.
    for (size_t at = 0; at < stream.size(); at += 128) {
      const size_t end = std::min(stream.size(), at + 128);
      ASSERT_EQ(chunked.feed(Bytes(stream.begin() + at, stream.begin() + end)), 0);
    }
    EXPECT_EQ(whole.rem_.length, 0);
    EXPECT_EQ(chunked.rem_.length, 0);
    ASSERT_FALSE(whole.packets.empty());
    EXPECT_TRUE(whole.packets == chunked.packets)
        << whole.packets.size() << " vs " << chunked.packets.size();
    EXPECT_EQ(whole.packets.back(), (Packet{0, {0x14, 0x00, 0x00, 0x0F}}));
    if (body == 65538) {
      ASSERT_EQ(whole.packets.size(), 2u);
      EXPECT_EQ(whole.packets[0].kind, 5);
      EXPECT_EQ(whole.packets[0].bytes.size(), 65540u);
    } else {
      // "_" dropped; every 41h and the NUL are status bytes of their own.
      ASSERT_EQ(whole.packets.size(), body + 2);
      EXPECT_EQ(whole.packets[0], (Packet{3, {0x41}}));
      EXPECT_EQ(whole.packets[body], (Packet{3, {0x00}}));
    }
  }
}

// Every 5Fh opens a block that never ends. The last 65540 bytes begin with such a block and are
// still inside the bound, so they are kept, the trailing 01h among them. That is why no packet
// comes out and the remainder is exactly 65540.
TEST(ReplySplitter, HugeChunkOfUnterminatedBlocksIsScannedOnce) {
  // Each 5Fh opens a block that never ends; a rescan per dropped byte would
  // take minutes here.
  Bytes chunk(4u << 20, 0x5F);
  chunk.push_back(0x01);
  Splitter s;
  ASSERT_EQ(s.feed(chunk), 0);
  EXPECT_TRUE(s.packets.empty());
  EXPECT_EQ(s.rem_.length, 65540);
}

// Number of allocations still to fail; failing_alloc counts it down to 0 and then defers to
// malloc.
int g_failAllocs = 0;
void* failing_alloc(size_t size) {
  if (g_failAllocs > 0) {
    --g_failAllocs;
    return nullptr;
  }
  return std::malloc(size);
}

TEST(ReplySplitter, FailedPacketCopyKeepsTheBytesForTheNextCall) {
  Splitter s;
  ASSERT_EQ(s.feed({0x14, 0x00}), 0);
  // The allocator is process-wide, so it must be reset before the test ends (done at the bottom).
  EncodingSetAllocator(failing_alloc);
  g_failAllocs = 1;  // the packet copy fails, keeping the bytes succeeds
  // Answer 3 with no packet: the copy of the auto status could not be made, yet the six bytes 14
  // 00 00 0F 01 are kept.
  EXPECT_EQ(s.feed({0x00, 0x0F, 0x01}), 3);
  EXPECT_TRUE(s.packets.empty());
  // An empty feed retries the kept bytes and now delivers both the auto status and the 01h status
  // byte.
  EXPECT_EQ(s.feed({}), 0);
  EXPECT_EQ(s.packets, (std::vector<Packet>{{0, {0x14, 0x00, 0x00, 0x0F}}, {3, {0x01}}}));

  g_failAllocs = 1;  // no room for a new remainder at all: 3, the tail is lost
  // Here the allocation that would keep 14h 00h fails, so the call answers 3 and the remainder
  // ends empty.
  EXPECT_EQ(s.feed({0x14, 0x00}), 3);
  EXPECT_EQ(s.rem_.length, 0);
  EncodingSetAllocator(nullptr);
}

TEST(ReplySplitter, RejectsNullArguments) {
  // Each call below passes exactly one null among the remainder, the bytes and the handler, and
  // each must answer 1.
  PrinterReplyRemainder rem{nullptr, 0};
  const uint8_t b = 0x01;
  auto handler = [](int, const uint8_t*, uint32_t, void*) {};
  EXPECT_EQ(PrinterSplitReplyStream(nullptr, &b, 1, handler, nullptr), 1);
  EXPECT_EQ(PrinterSplitReplyStream(&rem, nullptr, 1, handler, nullptr), 1);
  EXPECT_EQ(PrinterSplitReplyStream(&rem, &b, 1, nullptr, nullptr), 1);
}

TEST(ReplySplitter, RemainderCopyIsByteForByte) {
  Splitter s;
  // The underscore block has no NUL yet, so all three bytes stay in the remainder.
  ASSERT_EQ(s.feed({0x5F, 0x41, 0x42}), 0);
  PrinterReplyRemainder copy{nullptr, 0};
  ASSERT_EQ(PrinterReplyRemainderCopy(&copy, &s.rem_), 0);
  ASSERT_EQ(copy.length, 3);
  EXPECT_EQ(Bytes(copy.bytes, copy.bytes + 3), (Bytes{0x5F, 0x41, 0x42}));
  // The copy owns a separate buffer, so freeing one leaves the other intact.
  EXPECT_NE(copy.bytes, s.rem_.bytes);
  PrinterReplyRemainderFree(&copy);
  // PrinterReplyRemainderFree also clears the pointer, so a second free of the same remainder
  // finds nullptr.
  EXPECT_EQ(copy.bytes, nullptr);
}

}  // namespace

}  // namespace reply_splitter_test
