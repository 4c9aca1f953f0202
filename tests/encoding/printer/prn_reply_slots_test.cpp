// The reply table's adapters: the job-end test of each model family, and the
// builder's own remainder carried between chunks and into a duplicate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../reply_packet.h"
#include "encoding/printer/prn_cmd.h"
#include "encoding/printer/prn_model.h"

namespace prn_reply_slots_test {

using namespace tilo2::core;

namespace {

using reply_test::Bytes;
using reply_test::Packet;
using reply_test::str;

// Each case gives the family, the packet kind, the bytes and how many of them count. The
// non-impact test ends a job only on kind 8 with all seven bytes of the answer: a different second
// byte or one byte fewer gives 0. The impact test ends on kind 3 with one byte and not on kind 8.
TEST(ReplyJobEnd, RecognisesTheTrailerAnswerOfEachModelFamily) {
  const Bytes answer = str(std::string("7\"0A1F") + '\0');
  const Bytes other = str(std::string("7A0A1F") + '\0');
  struct Case {
    bool impact;
    int kind;
    const Bytes* bytes;
    uint32_t length;
    int isEnd;
  } cases[] = {
      {false, 8, &answer, 7, 1}, {false, 8, &other, 7, 0},  {false, 8, &answer, 6, 0},
      {false, 6, &answer, 7, 0}, {false, 3, &answer, 1, 0}, {true, 3, &answer, 1, 1},
      {true, 8, &answer, 7, 0},  {true, 0, &answer, 4, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that a call returning 0 without writing the flag fails the comparison.
    int isEnd = -1;
    int r = c.impact ? PrnIsJobEndReplyImpact(nullptr, c.kind, c.bytes->data(), c.length, &isEnd)
                     : PrnIsJobEndReply(nullptr, c.kind, c.bytes->data(), c.length, &isEnd);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(isEnd, c.isEnd) << "impact " << c.impact << " kind " << c.kind << " length "
                              << c.length;
  }
  // The non-impact test refuses a null byte pointer or a null out-flag with 1. The impact test
  // refuses a null flag but answers 0 for null bytes with kind 3 and length 1.
  int isEnd = 0;
  EXPECT_EQ(PrnIsJobEndReply(nullptr, 8, nullptr, 7, &isEnd), 1);
  EXPECT_EQ(PrnIsJobEndReply(nullptr, 8, answer.data(), 7, nullptr), 1);
  EXPECT_EQ(PrnIsJobEndReplyImpact(nullptr, 3, nullptr, 1, &isEnd), 0);
  EXPECT_EQ(PrnIsJobEndReplyImpact(nullptr, 3, answer.data(), 1, nullptr), 1);
}

void collect(int kind, const uint8_t* bytes, uint32_t length, void* user) {
  // Copies the bytes together with their kind, so the packets can be compared after the split
  // returns.
  static_cast<std::vector<Packet>*>(user)->push_back({kind, Bytes(bytes, bytes + length)});
}

// The reply table of every model, the generic one included, splits into the
// builder's own remainder; a duplicate carries the unfinished packet along.
TEST(ReplySplitter, BuilderKeepsTheRemainderBetweenChunks) {
  // The empty name opens the generic model.
  for (const char* model : {"", "RP-S3", "RP-D4"}) {
    SCOPED_TRACE(model);
    PrnCmdHandle_t* b = nullptr;
    ASSERT_EQ(PrnCmdOpen(model, 0, &b), 0);
    ASSERT_NE(b->ops.reply, nullptr);
    std::vector<Packet> got;
    const uint8_t first[] = {0x37, 0x22, 0x30};
    const uint8_t second[] = {0x41, 0x31, 0x46, 0x00};
    // Three bytes make no whole packet, so the handler is not called and all three wait in
    // replyRemainder.
    ASSERT_EQ(b->ops.reply->split(b, first, 3, collect, &got), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(b->replyRemainder.length, 3);

    // The copy is made while three bytes are pending. Finishing the packet on the copy gives the
    // same seven-byte packet as on the source, and closing the copy still leaves the source able
    // to finish its own.
    PrnCmdHandle_t* copy = PrnCmdDuplicate(b);
    ASSERT_NE(copy, nullptr);
    std::vector<Packet> fromCopy;
    ASSERT_EQ(PrnSplitReply(copy, second, 4, collect, &fromCopy), 0);
    PrnCmdClose(copy);

    ASSERT_EQ(PrnSplitReply(b, second, 4, collect, &got), 0);
    const std::vector<Packet> expected = {{8, {0x37, 0x22, 0x30, 0x41, 0x31, 0x46, 0x00}}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fromCopy, expected);
    EXPECT_EQ(b->replyRemainder.length, 0);

    // A null chunk or a null handle is refused with 1, and nothing reaches the handler.
    EXPECT_EQ(PrnSplitReply(b, nullptr, 1, collect, &got), 1);
    EXPECT_EQ(PrnSplitReply(nullptr, first, 3, collect, &got), 1);
    PrnCmdClose(b);
  }
}

}  // namespace

}  // namespace prn_reply_slots_test
