// The printer model behind the network front, driven with plain sockets:
// answers, unsolicited status, power off, scripted disconnects and the
// shaping of replies, the log. Addresses 127.0.0.100-109 (the ranges of the
// other io tests are full).

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "io_test_support.h"
#include "kdpx_reply.h"
#include "transcript.h"

namespace printer_front_test {

namespace {

using namespace std::chrono_literals;
using printer_emulator::Disconnect;
using printer_emulator::DisconnectPoint;
using printer_emulator::Faults;
using printer_emulator::KdpxDatagram;
using printer_emulator::ReplyClass;
using printer_emulator::ReplyShape;
using Bytes = std::vector<uint8_t>;

// Drives the printer model behind the emulator's network front over plain sockets and checks what
// comes back: real-time answers, unsolicited ASBs, power-off silence, scripted disconnects, shaped
// and delayed replies, the sequence-numbered log, print pacing, the hybrid slip and MICR flow, and
// display routing. Data-port traffic goes through sendAll and readBytes, and control requests
// through exchange, which waits for a single reply. Tests set state through emu->state() and
// setters. Before checking, they often wait on the emulator (waitForClient, waitForTcpBytes,
// waitForNoClient) so outcomes do not hinge on thread timing. kWaitMs bounds each wait that
// expects data, so a missing reply fails slowly instead of hanging.
constexpr int kWaitMs = 10000;

bool sendAll(int fd, const Bytes& bytes) {
  // MSG_NOSIGNAL makes a send on a connection the emulator has closed return an error instead of
  // raising SIGPIPE. A partial send counts as failure and is not retried.
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until count bytes are in or the wait is over; chunks counts the reads.
Bytes readBytes(int fd, size_t count, int waitMs = kWaitMs, int* chunks = nullptr) {
  Bytes got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    // Prevents a negative timeout, which poll would take as unbounded.
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    uint8_t buffer[256];
    // Asking for no more than the bytes still wanted leaves later bytes in the socket. With 11
    // bytes queued, readBytes(fd, 4) takes 4 and a following readBytes(fd, 7) gets the rest.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
    // End of stream or an error ends the read early, so a short result can also mean a closed
    // connection.
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
    if (chunks) ++*chunks;
  }
  return got;
}

// Sends a request with an empty payload to port 3289 and returns at most one reply: one poll of
// waitMs with no loop, so any further datagrams are ignored.
std::vector<Bytes> exchange(const std::string& ip, char type, uint32_t command, int waitMs) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3289);
  inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  const auto request = printer_emulator::encodeKdpx(KdpxDatagram{type, command, 0, {}});
  ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
  std::vector<Bytes> replies;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) > 0) {
    uint8_t buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n >= 0) replies.emplace_back(buffer, buffer + n);
  }
  ::close(fd);
  return replies;
}

// Builds a print job in this order: a header ending in GS a 255, the body, 128 zero bytes of
// padding, the trailer bytes and the id. The tests pass four-character ids.
Bytes job(const std::string& id, const std::string& body) {
  Bytes out{0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF};
  out.insert(out.end(), body.begin(), body.end());
  out.resize(out.size() + 128, 0);
  const Bytes request{0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30};
  out.insert(out.end(), request.begin(), request.end());
  out.insert(out.end(), id.begin(), id.end());
  return out;
}

// Layout: '7', 0x22, the id, one zero byte; for "0003" that is seven bytes, the count the tests
// read.
Bytes jobEnd(const std::string& id) {
  Bytes out(id.size() + 3, 0);  // built in place: GCC 12 misreads an insert here
  out[0] = '7';
  out[1] = 0x22;
  std::copy(id.begin(), id.end(), out.begin() + 2);
  return out;
}

TEST(PrinterFront, AnswersStatusAndJobsThroughTheModel) {
  const int n = 100;
  auto emu = io_test::startEmulator(n);
  ASSERT_TRUE(emu);
  const int data = io_test::connectDataPort(io_test::address(n));
  ASSERT_GE(data, 0);
  ASSERT_TRUE(emu->waitForClient(5s));

  // A query split between two writes is answered once it is whole.
  ASSERT_TRUE(sendAll(data, {0x1B, 0x3D, 0x01, 0x1D, 0x61, 0xFF, 0x10}));
  // The GS a 255 in the first write draws the ASB at once, while the trailing 0x10 alone is held
  // until the rest of its query arrives.
  EXPECT_EQ(readBytes(data, 4), (Bytes{0x10, 0, 0, 0}));
  ASSERT_TRUE(sendAll(data, {0x04, 0x01}));
  // 0x04 0x01 completes DLE EOT 1, answered with the single byte 0x12.
  EXPECT_EQ(readBytes(data, 1), (Bytes{0x12}));

  // A control call changes the status: the ASB goes out unasked.
  Faults f;
  f.coverOpen = true;
  // setFaults alone triggers the data-port ASB; the client sends nothing first.
  emu->state().setFaults(f);
  EXPECT_EQ(readBytes(data, 4), (Bytes{0x38, 0, 0, 0}));
  // The control port reports the same four status bytes as the ASB, at payload offsets 1 to 4.
  auto r = exchange(io_test::address(n), 'Q', 0x03000010, kWaitMs);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].size(), 27u);
  EXPECT_EQ(Bytes(r[0].begin() + 15, r[0].begin() + 19), (Bytes{0x38, 0, 0, 0}));
  r = exchange(io_test::address(n), 'Q', 0x03000021, kWaitMs);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][14] & 0x02, 0x02);  // offline while the cover is open
  // An empty Faults clears the open cover, which sends another ASB.
  emu->state().setFaults({});
  EXPECT_EQ(readBytes(data, 4), (Bytes{0x10, 0, 0, 0}));

  // A job: its header's GS a 255 answers the ASB, its trailer the job end.
  ASSERT_TRUE(sendAll(data, job("0001", "Hello\n")));
  // Four ASB bytes from the header plus the seven-byte job end for id 0001 make the 11 read.
  EXPECT_EQ(readBytes(data, 11), (Bytes{0x10, 0, 0, 0, '7', 0x22, '0', '0', '0', '1', 0}));
  ::close(data);
}

TEST(PrinterFront, PowerOffSilencesThePrinter) {
  struct Case {
    bool statusF000;
  };
  const int n = 101;
  auto emu = io_test::startEmulator(n);
  ASSERT_TRUE(emu);
  // Each case reconnects; the waitForNoClient at the end of a round lets the next waitForClient
  // see the new connection rather than the old one.
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.statusF000);
    const int data = io_test::connectDataPort(io_test::address(n));
    ASSERT_GE(data, 0);
    ASSERT_TRUE(emu->waitForClient(5s));
    // The second argument picks how the status query behaves while off: a reply with result
    // 0xF000, or no reply at all.
    emu->state().setPowerOff(true, c.statusF000);
    ASSERT_TRUE(sendAll(data, {0x10, 0x04, 0x01, 0x1D, 0x61, 0xFF}));
    // Waiting until the emulator has taken in all six bytes makes the later silence a real
    // non-answer, not merely a slow one.
    ASSERT_TRUE(emu->waitForTcpBytes(6, 5s));
    // The client query reports no client although the connection is up.
    auto r = exchange(io_test::address(n), 'Q', 0x03000017, kWaitMs);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Bytes(r[0].begin() + 14, r[0].end()), (Bytes{0, 0, 0, 0}));
    // No reply is expected in the false case, so the wait is cut to 300 ms.
    r = exchange(io_test::address(n), 'Q', 0x03000010, c.statusF000 ? kWaitMs : 300);
    if (c.statusF000) {
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ((r[0][10] << 8) | r[0][11], 0xF000);
    } else {
      EXPECT_TRUE(r.empty());
    }
    EXPECT_TRUE(readBytes(data, 1, 200).empty());  // nothing on the data port

    // Back on, it answers again.
    emu->state().setPowerOff(false);
    ASSERT_TRUE(sendAll(data, {0x10, 0x04, 0x01}));
    EXPECT_EQ(readBytes(data, 1), (Bytes{0x12}));
    ::close(data);
    ASSERT_TRUE(emu->waitForNoClient(5s));
  }
}

TEST(PrinterFront, DisconnectsAtTheScriptedPoint) {
  struct Case {
    const char* name;
    Disconnect disconnect;
    Bytes send;
    Bytes before;  // what arrives before the connection ends
  };
  const Bytes poll{0x10, 0x04, 0x01};
  Bytes twoPolls = poll;
  twoPolls.insert(twoPolls.end(), poll.begin(), poll.end());
  // The third Disconnect field, reset, selects a reset over an orderly close. "during a job"
  // expects nothing before the end, "after a job" the header ASB and the job end for 0002, and
  // "between polls" two 0x12 answers.
  const Case cases[] = {
      {"during a job", {DisconnectPoint::AfterBytes, 4, true}, job("0001", "text\n"), {}},
      {"after a job",
       {DisconnectPoint::AfterJobEnd, 1, false},
       job("0002", "text\n"),
       {0x10, 0, 0, 0, '7', 0x22, '0', '0', '0', '2', 0}},
      {"between polls", {DisconnectPoint::AfterRealtime, 2, true}, twoPolls, {0x12, 0x12}},
  };
  const int n = 102;
  auto emu = io_test::startEmulator(n);
  ASSERT_TRUE(emu);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before each connection is made, so the script is in place when the first byte arrives.
    emu->scheduleDisconnect(c.disconnect);
    const int data = io_test::connectDataPort(io_test::address(n));
    ASSERT_GE(data, 0);
    ASSERT_TRUE(emu->waitForClient(5s));
    ASSERT_TRUE(sendAll(data, c.send));
    if (!c.before.empty()) {
      EXPECT_EQ(readBytes(data, c.before.size()), c.before);
    }
    // The emulator's side ends first; only then is the socket polled, so recv sees the end instead
    // of blocking.
    ASSERT_TRUE(emu->waitForNoClient(5s));
    pollfd p{data, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0);
    uint8_t byte = 0;
    const ssize_t k = ::recv(data, &byte, 1, 0);
    // A reset shows as recv failing with ECONNRESET, an orderly close as recv returning 0.
    if (c.disconnect.reset) {
      EXPECT_LT(k, 0);
      EXPECT_EQ(errno, ECONNRESET);
    } else {
      EXPECT_EQ(k, 0);
    }
    ::close(data);
  }
}

TEST(PrinterFront, RepliesAreShapedAndDelayed) {
  const int n = 103;
  auto emu = io_test::startEmulator(n);
  ASSERT_TRUE(emu);
  const int data = io_test::connectDataPort(io_test::address(n));
  ASSERT_GE(data, 0);
  ASSERT_TRUE(emu->waitForClient(5s));

  // Junk and an ASB ahead of the answer: the host's splitter must cope.
  ReplyShape shape;
  shape.junk = true;
  shape.asbBetweenBlocks = true;
  emu->setReplyShape(shape);
  ASSERT_TRUE(sendAll(data, {0x10, 0x04, 0x02}));
  // The 0xFF junk byte, then the ASB between blocks, then the 0x12 answer: six bytes in that
  // order.
  EXPECT_EQ(readBytes(data, 6), (Bytes{0xFF, 0x10, 0, 0, 0, 0x12}));

  // Split at each byte: the offline response arrives in more than one piece.
  emu->setReplyShape({true, false, false});
  ASSERT_TRUE(sendAll(data, {0x10, 0x14, 0x07, 0x04}));
  // chunks counts recv calls that returned data; more than one shows the eight bytes did not come
  // in a single read.
  int chunks = 0;
  EXPECT_EQ(readBytes(data, 8, kWaitMs, &chunks),
            (Bytes{'7', '#', 0x40, 0x40, 0x40, 0x40, 0x40, 0}));
  EXPECT_GT(chunks, 1);

  // A delay for real-time answers holds them back that long.
  emu->setReplyShape({});
  emu->setReplyDelay(ReplyClass::Realtime, 300ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(sendAll(data, {0x10, 0x04, 0x01}));
  EXPECT_EQ(readBytes(data, 1), (Bytes{0x12}));
  // Measured from before the send, so the elapsed time can only exceed the delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  // The receive buffer is full: the job end waits, real-time answers do not.
  emu->setReplyDelay(ReplyClass::Realtime, 0ms);
  emu->state().withModel([](printer_emulator::PrinterModel& m) { m.setHoldPrinting(true); });
  ASSERT_TRUE(sendAll(data, job("0003", "held\n")));
  // The header's ASB still goes out while printing is held.
  EXPECT_EQ(readBytes(data, 4), (Bytes{0x10, 0, 0, 0}));
  // A real-time query is answered while the job end is still held back.
  ASSERT_TRUE(sendAll(data, {0x10, 0x04, 0x04}));
  EXPECT_EQ(readBytes(data, 1), (Bytes{0x12}));
  emu->state().withModel([](printer_emulator::PrinterModel& m) { m.setHoldPrinting(false); });
  // The job end for 0003 arrives only after the hold is lifted.
  EXPECT_EQ(readBytes(data, 7), jobEnd("0003"));
  ::close(data);
}

}  // namespace

namespace {

// An emulator with its own options (a small log) on a claimed address.
std::unique_ptr<printer_emulator::PrinterEmulator> startWith(int n, printer_emulator::Options o) {
  io_test::claimAddress(n);
  // The address comes from the claimed index n, overriding whatever the caller's options held.
  o.address = io_test::address(n);
  auto emu = std::make_unique<printer_emulator::PrinterEmulator>(o);
  std::string error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // start is retried every 50 ms for up to 120 s. Its error text is reported only if the deadline
  // passes, and nullptr then makes the callers' ASSERT_TRUE(emu) stop the test.
  while (!emu->start(&error)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return emu;
}

using printer_emulator::LogChannel;
using printer_emulator::LogEntry;

// Reads the log until it holds count more entries or the wait is over.
std::vector<LogEntry> readLogEntries(printer_emulator::PrinterEmulator& emu, uint64_t& cursor,
                                     size_t count) {
  std::vector<LogEntry> got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    // readLog returns the entries after cursor and moves cursor past them, so no entry is returned
    // twice. The loop may end holding more than count if several arrive together.
    auto more = emu.readLog(cursor);
    got.insert(got.end(), more.begin(), more.end());
    if (got.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return got;
}

TEST(PrinterFront, LogIsReadIncrementallyByChannel) {
  const int n = 104;
  printer_emulator::Options o;
  // With keepArrivals off, arrivals() stays empty, as checked at the end.
  o.keepArrivals = false;
  auto emu = startWith(n, o);
  ASSERT_TRUE(emu);
  const int data = io_test::connectDataPort(io_test::address(n));
  ASSERT_GE(data, 0);
  ASSERT_TRUE(emu->waitForClient(5s));
  // One write holds ESC = 2, display text, ESC = 1 and DLE EOT 1. The log splits it by channel at
  // each ESC =, and the ESC = 2 itself is logged on the printer channel it arrived on.
  ASSERT_TRUE(sendAll(data, {0x1B, 0x3D, 0x02, 'H', 'I', 0x1B, 0x3D, 0x01, 0x10, 0x04, 0x01}));
  EXPECT_EQ(readBytes(data, 1), (Bytes{0x12}));

  uint64_t cursor = 0;
  const auto entries = readLogEntries(*emu, cursor, 4);
  ASSERT_EQ(entries.size(), 4u);
  struct Expect {
    LogChannel channel;
    bool fromPrinter;
    Bytes bytes;
  };
  const Expect expected[] = {
      {LogChannel::TcpPrinter, false, {0x1B, 0x3D, 0x02}},
      {LogChannel::TcpDisplay, false, {'H', 'I'}},
      {LogChannel::TcpPrinter, false, {0x1B, 0x3D, 0x01, 0x10, 0x04, 0x01}},
      {LogChannel::TcpPrinter, true, {0x12}},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Sequence numbers start at 0 and count every entry on every channel.
    EXPECT_EQ(entries[i].sequence, i);
    EXPECT_EQ(entries[i].channel, expected[i].channel);
    EXPECT_EQ(entries[i].fromPrinter, expected[i].fromPrinter);
    EXPECT_EQ(entries[i].bytes, expected[i].bytes);
  }
  // The cursor ends one past the last sequence read.
  EXPECT_EQ(cursor, 4u);
  EXPECT_TRUE(emu->readLog(cursor).empty());  // nothing new, nothing again

  // A control request and its reply come next, and are counted.
  ASSERT_EQ(exchange(io_test::address(n), 'Q', 0x03000010, kWaitMs).size(), 1u);
  // The UDP request and its reply follow in the same log, numbered on from the TCP entries.
  const auto udp = readLogEntries(*emu, cursor, 2);
  ASSERT_EQ(udp.size(), 2u);
  EXPECT_EQ(udp[0].channel, LogChannel::Udp);
  EXPECT_FALSE(udp[0].fromPrinter);
  EXPECT_TRUE(udp[1].fromPrinter);
  const auto counts = emu->commandCounts();
  // Commands are counted by name: both ESC = switches share one key, and UDP requests count under
  // type and hex command.
  EXPECT_EQ(counts.at("DLE EOT 1"), 1u);
  EXPECT_EQ(counts.at("ESC ="), 2u);
  EXPECT_EQ(counts.at("UDP Q 03000010"), 1u);
  EXPECT_TRUE(emu->arrivals().empty());  // not kept when the log is read instead
  ::close(data);
}

TEST(PrinterFront, LogKeepsItsLimit) {
  const int n = 105;
  printer_emulator::Options o;
  // With a limit of 2 only the newest two entries stay; older ones are dropped and counted.
  o.logLimit = 2;
  auto emu = startWith(n, o);
  ASSERT_TRUE(emu);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(exchange(io_test::address(n), 'Q', 0x03000010, kWaitMs).size(), 1u);
  }
  // Six entries went in (three requests, three replies); the last two stay.
  uint64_t cursor = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // Polling for the drop count rather than reading at once keeps the check from depending on when
  // the last reply's entry is logged.
  while (emu->logDropped() < 4 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(emu->logDropped(), 4u);
  const auto kept = emu->readLog(cursor);
  ASSERT_EQ(kept.size(), 2u);
  // Sequence numbers are not reused after drops: the kept entries are 4 and 5, and the cursor
  // jumps from 0 to 6.
  EXPECT_EQ(kept[0].sequence, 4u);
  EXPECT_EQ(kept[1].sequence, 5u);
  EXPECT_EQ(cursor, 6u);
}

}  // namespace

namespace {

TEST(PrinterFront, PrintSpeedHoldsTheJobEndBack) {
  const int n = 106;
  auto emu = io_test::startEmulator(n);
  ASSERT_TRUE(emu);
  emu->state().withModel([](printer_emulator::PrinterModel& m) { m.setPrintSpeed(2000); });
  const int data = io_test::connectDataPort(io_test::address(n));
  ASSERT_GE(data, 0);
  ASSERT_TRUE(emu->waitForClient(5s));
  std::string body(1000, 'x');
  body.push_back('\n');
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(sendAll(data, job("0007", body)));
  EXPECT_EQ(readBytes(data, 4), (Bytes{0x10, 0, 0, 0}));  // the header's ASB at once
  // 1001 bytes at 2000 a second: the job end no sooner than half a second on.
  EXPECT_EQ(readBytes(data, 7), jobEnd("0007"));
  // 450 ms rather than 500 leaves slack, with start taken before the send.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
  ::close(data);
}

}  // namespace

namespace {

using printer_emulator::HybridStatus;
using printer_emulator::MicrResult;
using printer_emulator::Profile;
using printer_emulator::SheetPath;

// The slip insertion the print engine writes, prologue first (t = 500 ms).
const Bytes kSlipInsertion{0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1C, 0x28,
                           0x65, 0x02, 0x00, 0x33, 0xFF, 0x1B, 0x66, 0x00, 0x05, 0x1D,
                           0x28, 0x47, 0x02, 0x00, 0x30, 0x04, 0x1D, 0x28, 0x47, 0x02,
                           0x00, 0x54, 0x01, 0x1B, 0x63, 0x31, 0x04};

Bytes statusBytes(const std::string& ip) {
  const auto r = exchange(ip, 'Q', 0x03000010, kWaitMs);
  // An empty result on a missing or wrongly sized reply makes the caller's comparison fail instead
  // of reading past the reply.
  if (r.size() != 1 || r[0].size() != 27) return {};
  return Bytes(r[0].begin() + 15, r[0].begin() + 19);
}

TEST(PrinterFront, HybridInsertionIsAnsweredAfterTheTrigger) {
  const int n = 410;
  auto emu = io_test::startEmulator(n);
  ASSERT_TRUE(emu);
  // The profile is set before connecting, so the slip commands below reach the hybrid model.
  emu->state().setProfile(Profile::Hybrid);
  const int data = io_test::connectDataPort(io_test::address(n));
  ASSERT_GE(data, 0);
  ASSERT_TRUE(emu->waitForClient(5s));

  ASSERT_TRUE(sendAll(data, kSlipInsertion));
  // The insertion commands draw two ASBs in a row, read as one block of eight bytes.
  EXPECT_EQ(readBytes(data, 8), (Bytes{0x10, 0, 0, 0x0A, 0x10, 0, 0x02, 0x0A}));
  // Waiting for the insertion wait keeps the status query from racing the emulator's handling of
  // those bytes.
  ASSERT_TRUE(emu->waitForInsertionWait(std::chrono::milliseconds(kWaitMs)));
  EXPECT_EQ(statusBytes(io_test::address(n)), (Bytes{0x10, 0, 0x02, 0x0A}));
  // Nothing more comes until somebody inserts the sheet.
  EXPECT_TRUE(readBytes(data, 1, 300).empty());
  // insertSheet is expected to succeed while the insertion wait is on, and it sends the ASB read
  // next.
  EXPECT_TRUE(emu->insertSheet(SheetPath::Slip));
  EXPECT_EQ(readBytes(data, 4), (Bytes{0x10, 0, 0, 0x08}));
  EXPECT_EQ(statusBytes(io_test::address(n)), (Bytes{0x10, 0, 0, 0x08}));

  // Eject, then the sheet is taken.
  ASSERT_TRUE(sendAll(data, {0x1B, 0x3D, 0x01, 0x0C}));
  EXPECT_EQ(readBytes(data, 4), (Bytes{0x10, 0, 0x08, 0x08}));
  // Taking the sheet returns the status to what it was right after the insertion commands.
  EXPECT_TRUE(emu->removeSheet());
  EXPECT_EQ(readBytes(data, 4), (Bytes{0x10, 0, 0, 0x0A}));

  // A MICR read: the check goes in and the text follows at the trigger.
  Bytes read{0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0xFF, 0x1C, 0x28, 0x65, 0x02, 0x00,
             0x33, 0xFF, 0x1B, 0x63, 0x31, 0x04, 0x1B, 0x66, 0x00, 0x05, 0x1C, 0x28, 0x66,
             0x06, 0x00, 0x01, 0x01, 0x03, 0x01, 0x04, 0x01, 0x1C, 0x61, 0x30, 0x01};
  ASSERT_TRUE(sendAll(data, read));
  EXPECT_EQ(readBytes(data, 8), (Bytes{0x10, 0, 0, 0x0A, 0x10, 0, 0x02, 0x0A}));
  // answerMicr is only called once the hybrid status shows the read pending.
  ASSERT_TRUE(emu->waitForHybrid([](const HybridStatus& h) { return h.micrRead; },
                                 std::chrono::milliseconds(kWaitMs)));
  // The answer goes out as an ASB followed by the eight-byte MICR reply, twelve bytes in all.
  EXPECT_TRUE(emu->answerMicr(MicrResult{"10", true, 0}));
  EXPECT_EQ(readBytes(data, 12),
            (Bytes{0x10, 0, 0, 0x08, '7', '*', 0x04, 0x40, 0x1F, 0x4D, 0x4E, 0}));
  ::close(data);
}

TEST(PrinterFront, DisplayBytesGoToTheDisplayChannel) {
  const int n = 411;
  printer_emulator::Options o;
  auto emu = startWith(n, o);
  ASSERT_TRUE(emu);
  const int data = io_test::connectDataPort(io_test::address(n));
  ASSERT_GE(data, 0);
  ASSERT_TRUE(emu->waitForClient(5s));
  const Bytes body{0x1B, 0x40, 0x0C, 'T', 'o', 't', 'a', 'l'};
  // This local job hides the job helper for the rest of the test.
  Bytes job{0x1B, 0x3D, 0x02};
  job.insert(job.end(), body.begin(), body.end());
  // ESC = 1 switches back to the printer before the trailer, whose id 1000 yields the job end read
  // below.
  const Bytes tail{0x1B, 0x3D, 0x01, 0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, '1', '0', '0', '0'};
  job.insert(job.end(), tail.begin(), tail.end());
  ASSERT_TRUE(sendAll(data, job));
  EXPECT_EQ(readBytes(data, 7), jobEnd("1000"));

  uint64_t cursor = 0;
  Bytes shown;
  // Display bytes may be logged across several entries, so they are joined before comparing with
  // the body.
  for (const auto& e : readLogEntries(*emu, cursor, 4)) {
    if (e.channel == LogChannel::TcpDisplay)
      shown.insert(shown.end(), e.bytes.begin(), e.bytes.end());
  }
  EXPECT_EQ(shown, body);
  bool line = false;
  for (const auto& e : emu->takeTranscript()) {
    // Unprintable bytes appear as \xNN while 0x40 shows as '@': 0x1B 0x40 0x0C "Total" formats as
    // display: \x1B@\x0CTotal.
    line = line || printer_emulator::formatEvent(e) == "display: \\x1B@\\x0CTotal";
  }
  EXPECT_TRUE(line);
  ::close(data);
}

TEST(PrinterFront, NoDisplaySwitchShowsInBothQueries) {
  const int n = 412;
  auto emu = io_test::startEmulator(n);
  ASSERT_TRUE(emu);
  const int data = io_test::connectDataPort(io_test::address(n));
  ASSERT_GE(data, 0);
  ASSERT_TRUE(emu->waitForClient(5s));
  // Going back to true checks that the flag clears again, not only that it sets.
  for (bool present : {true, false, true}) {
    SCOPED_TRACE(present);
    emu->setDisplayPresent(present);
    const auto r = exchange(io_test::address(n), 'Q', 0x03000021, kWaitMs);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 27u);
    EXPECT_EQ(r[0][14] & 0x02, present ? 0 : 0x02);  // byte 0 of the 13-byte payload
    // The real-time query answers 0x12 with the display present and 0x16 without, the two
    // differing in bit 0x04.
    ASSERT_TRUE(sendAll(data, {0x10, 0x04, 0x12, 0x02}));
    EXPECT_EQ(readBytes(data, 1), (Bytes{static_cast<uint8_t>(present ? 0x12 : 0x16)}));
  }
  ::close(data);
}

}  // namespace

}  // namespace printer_front_test
