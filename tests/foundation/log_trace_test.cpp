// <regex> trips a false "maybe uninitialized" in GCC 12 sanitizer builds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "log_test_fixture.h"

namespace log_trace_test {

using namespace tilo2::core;

namespace {

// The three dump buffers cover the cases of the sixth expected line: kDump prints as " 01 02 FF"
// joined to the function field without a comma, kNullDump claims three bytes but has no data and
// prints ",NULL", and kEmptyDump has data but length 0 and prints an empty field.
const uint8_t kBytes[] = {0x01, 0x02, 0xFF};
const LogByteBuffer_t kDump{3, kBytes};
const LogByteBuffer_t kNullDump{3, nullptr};
const LogByteBuffer_t kEmptyDump{0, kBytes};

// Builds the expected dump text for bytes [from, to): each byte is a space and two uppercase hex
// digits, so {0x01, 0xFF} gives " 01 FF"; b holds exactly those three characters plus the NUL.
std::string hex_of(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  std::string s;
  char b[4];
  for (size_t i = from; i < to; ++i) {
    std::snprintf(b, sizeof b, " %02X", bytes[i]);
    s += b;
  }
  return s;
}

// Byte i is i * 7 + 1 cut to 8 bits (i = 37 gives 260, stored as 4), so neighbouring bytes differ
// and a cut in the wrong place shows in the hex.
std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

}  // namespace

// The kind number picks the direction field: 0 "->", 1 "<-", 2 "--", 3 "<<", 4 "-i". The result
// field is filled only on kind 1 lines: 0x2A prints as 2a and -1 as ffffffff, while kind 0 with
// the same 0x2A leaves it empty.
TEST_F(LogTest, TraceBodiesForEveryKindAndArgumentType) {
  use_file();
  const void* h = LoggerHandle(0x1234);
  log_trace("TPRI_", 1, h, 0x2A, "TiloOpenPrinter", kLogArgInt, 5, kLogArgEnd);
  log_trace("TPRI_", 0, h, 0x2A, nullptr, kLogArgEnd);
  log_trace_rc("TDEV_", 2, h, 7, "f", kLogArgLong, -7, kLogArgHex, 0xABCDu, kLogArgEnd);
  log_trace("IOCMN", 3, h, 0, "f", kLogArgDouble, 1.5, kLogArgString, "abc", kLogArgEnd);
  // A pointer argument prints as 16 uppercase hex digits, unlike the lowercase handle field, and a
  // null string prints NULL.
  log_trace("APIIO", 4, h, 0, "f", kLogArgPointer, LoggerHandle(0xAB), kLogArgString, nullptr,
            kLogArgEnd);
  log_trace("TPRI_", 2, h, 0, "f", kLogArgDump, &kDump, kLogArgDump, &kNullDump, kLogArgDump,
            &kEmptyDump, kLogArgInt, 1, kLogArgEnd);
  // Handle -1 fills all 16 hex digits; 99 sits where a type code is expected, so the list stops
  // after the 2.
  log_trace("TPRI_", 1, LoggerHandle(-1), -1, "f", kLogArgInt, 2, 99, kLogArgInt, 3, kLogArgEnd);
  // Not written: unknown kind, null tag.
  log_trace("TPRI_", 5, h, 0, "f", kLogArgEnd);
  log_trace(nullptr, 0, h, 0, "f", kLogArgEnd);
  // The rejected kind writes no line, and the call still answers 0.
  EXPECT_EQ(log_trace_rc("TPRI_", -1, h, 0, "f", kLogArgEnd), 0);

  const std::vector<std::string> expected = {
      "TPRI_,<-,0000000000001234,,2a,TiloOpenPrinter,5",
      "TPRI_,->,0000000000001234,,,NULL",
      "TDEV_,--,0000000000001234,,,f,-7,0xabcd",
      "IOCMN,<<,0000000000001234,,,f,1.5,abc",
      "APIIO,-i,0000000000001234,,,f,00000000000000AB,NULL",
      "TPRI_,--,0000000000001234,,,f 01 02 FF,NULL,,1",
      "TPRI_,<-,ffffffffffffffff,,ffffffff,f,2",  // an unknown type ends the list
  };
  // Exactly seven bodies show that the three rejected calls added no line.
  EXPECT_EQ(bodies(), expected);
}

// The 42-character prefix is "YYYY/MM/DD," (11), "HH:MM:SS.mmm," (13), the process id at 24 to 31,
// a colon, the thread id at 33 to 40 and a comma at 41.
TEST_F(LogTest, LinePrefixIsDateTimeProcessAndThread) {
  use_file();
  log_trace("TPRI_", 2, nullptr, 0, "f", kLogArgEnd);
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = lines[0].substr(0, 42);
  EXPECT_TRUE(std::regex_match(
      prefix,
      std::regex(R"(\d{4}/\d\d/\d\d,\d\d:\d\d:\d\d\.\d{3},0000[0-9a-f]{4}:0000[0-9a-f]{4},)")))
      << prefix;
  char pid[10];
  // Only the low 16 bits of each id are kept and padded to eight digits, so a pid of 0x12345 shows
  // as 00002345, which is why the pattern expects four leading zeros.
  std::snprintf(pid, sizeof pid, "%08x", static_cast<unsigned>(getpid()) & 0xFFFF);
  EXPECT_EQ(prefix.substr(24, 8), pid);
  char tid[10];
  std::snprintf(tid, sizeof tid, "%08x", OsThreadSelfId() & 0xFFFF);
  EXPECT_EQ(prefix.substr(33, 8), tid);
}

TEST_F(LogTest, DumpsAreShortenedAboveOneHundredTwentyBytesBelowFullLevel) {
  for (int level : {0, 255}) {
    SCOPED_TRACE(level);
    // Each level starts from a reset logger and no log folder, so the second pass writes a fresh
    // file under its own settings.
    LoggerResetState();
    std::filesystem::remove_all(base_ + "/Tilo2Log");
    use_file(level);
    for (size_t n : {120u, 121u}) {
      const auto data = counting(n);
      const LogByteBuffer_t buf{static_cast<uint32_t>(n), data.data()};
      log_trace("TPRI_", 2, nullptr, 0, "f", kLogArgDump, &buf, kLogArgEnd);
      const std::string all = hex_of(data, 0, n);
      // For n = 121 the shortened form keeps bytes 0 to 79 and 81 to 120, leaving out byte 80
      // only; at 120 bytes nothing is cut.
      const std::string cut = hex_of(data, 0, 80) + " ... " + hex_of(data, n - 40, n);
      const bool shortened = level == 0 && n == 121;
      EXPECT_EQ(last_body(), "TPRI_,--,0000000000000000,,,f" + (shortened ? cut : all)) << n;
    }
  }
}

TEST_F(LogTest, WriteAndReadDumpLines) {
  use_file();
  const auto data = counting(200);
  // Only the 4 given bytes are written; the fields read 00000010 for 0x10 and then 00000004 for
  // the length, both as eight hex digits.
  EXPECT_EQ(log_write_dump("IOCMN", "TCP", LoggerHandle(3), 4, 0x10, data.data(), 0), 0);
  EXPECT_EQ(last_body(),
            "IOCMN,--,0000000000000003,TCP,,Write,00000010,00000004," + hex_of(data, 0, 4));
  EXPECT_EQ(log_read_dump("IOCMN", "UDP", LoggerHandle(3), 200, data.data(), 0), 0);
  // A Read line leaves the first number field empty; 200 bytes (000000c8) are cut to bytes 0 to
  // 79, " ... " and bytes 160 to 199.
  EXPECT_EQ(last_body(), "IOCMN,--,0000000000000003,UDP,,Read,,000000c8," + hex_of(data, 0, 80) +
                             " ... " + hex_of(data, 160, 200));
  std::string text(130, 'a');
  text.replace(80, 10, "bbbbbbbbbb");
  text.replace(90, 40, std::string(40, 'z'));
  // The last argument 1 writes the data as text: of 130 characters (00000082) the first 80 and
  // last 40 stay, so the b run at 80 to 89 must vanish.
  EXPECT_EQ(log_read_dump("IOCMN", "BTH", nullptr, text.size(), text.data(), 1), 0);
  EXPECT_EQ(last_body(), "IOCMN,--,0000000000000000,BTH,,Read,,00000082," + text.substr(0, 80) +
                             " ... " + std::string(40, 'z'));
  const char with_nul[] = {'a', 'b', '\0', 'c'};
  EXPECT_EQ(log_read_dump("IOCMN", "USB", nullptr, 4, with_nul, 1), 0);
  // Text output stops at the NUL, so only "ab" of the four bytes appears.
  EXPECT_EQ(last_body(), "IOCMN,--,0000000000000000,USB,,Read,,00000004,ab");
  EXPECT_EQ(log_read_dump("IOCMN", "TCP", nullptr, 0, with_nul, 0), 0);
  // Zero bytes leave an empty data field, hence the closing ",,".
  EXPECT_EQ(last_body(), "IOCMN,--,0000000000000000,TCP,,Read,,00000000,,");
}

// Error lines are written only at level 255, as "tag,--,file(line)".
TEST_F(LogTest, FullLevelWritesEverythingAndErrorLines) {
  log_error_line("ERROR", "src/x.cpp", 12);  // output off
  use_file(0);
  log_error_line("ERROR", "src/x.cpp", 12);  // level 0: nothing
  EXPECT_TRUE(bodies().empty());
  use_file(255);
  log_error_line("ERROR", "src/x.cpp", 12);
  EXPECT_EQ(last_body(), "ERROR,--,src/x.cpp(12)");
  const auto data = counting(300);
  EXPECT_EQ(log_write_dump("IOCMN", "TCP", nullptr, 300, 300, data.data(), 0), 0);
  // At full level a 300-byte dump is written whole.
  EXPECT_EQ(last_body(),
            "IOCMN,--,0000000000000000,TCP,,Write,0000012c,0000012c," + hex_of(data, 0, 300));
  const std::string long_text(1100, 'x');
  const std::string kept(1000, 'y');
  log_trace("TPRI_", 2, nullptr, 0, "f", kLogArgString, kept.c_str(), kLogArgString,
            long_text.c_str(), kLogArgInt, 1, kLogArgEnd);
  // The 1000-character string is kept, but the 1100-character one is dropped and ends the list, so
  // the trailing 1 never shows.
  EXPECT_EQ(last_body(), "TPRI_,--,0000000000000000,,,f," + kept);
  EXPECT_EQ(read_file(log_file_).back(), '\n');
}

TEST_F(LogTest, NormalLevelCutsALongLineAt1023Characters) {
  use_file();
  const std::string long_text(2000, 'x');
  log_trace("TPRI_", 2, nullptr, 0, "f", kLogArgString, long_text.c_str(), kLogArgInt, 9,
            kLogArgEnd);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // At level 0 the whole line, prefix included, is cut to 1023 characters inside the long string,
  // and the 9 after it is lost.
  EXPECT_EQ(lines[0].size(), 1023u);
  EXPECT_EQ(lines[0].back(), 'x');
  // A short argument after a long one that still fits is written.
  const std::string mid(900, 'm');
  log_trace("TPRI_", 2, nullptr, 0, "f", kLogArgString, mid.c_str(), kLogArgInt, 9, kLogArgEnd);
  // 42 prefix + 29 for "TPRI_,...,f" + 901 for ",m..." + 2 for ",9" is 974, under 1023, so nothing
  // is cut.
  EXPECT_EQ(last_body(), "TPRI_,--,0000000000000000,,,f," + mid + ",9");
  const std::string text = read_file(log_file_);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(LogTest, OutputOffWritesNothing) {
  log_trace("TPRI_", 2, nullptr, 0, "f", kLogArgEnd);
  // With output off the dump call still answers 0 and writes nothing.
  EXPECT_EQ(log_write_dump("IOCMN", "TCP", nullptr, 1, 1, "a", 1), 0);
  // Paths known, output still off.
  ASSERT_EQ(log_set_settings(base_.c_str(), 0, 0, nullptr, 0, 1, 0), 0);
  log_trace("TPRI_", 2, nullptr, 0, "f", kLogArgEnd);
  log_error_line("ERROR", "x", 1);
  EXPECT_FALSE(std::filesystem::exists(base_ + "/Tilo2Log"));
  EXPECT_EQ(log_emit_line(nullptr, 0), 255);
  EXPECT_EQ(log_emit_line("x", 1), 255);  // output 0 is no output
}

TEST_F(LogTest, EightThreadsWriteOnlyWholeLines) {
  // 50 MB is passed so that all 8000 lines are expected in the one log file.
  use_file(0, 50);
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  struct Arg {
    int index;
  } args[kThreads];
  PlatformThread_t threads[kThreads]{};
  for (int i = 0; i < kThreads; ++i) {
    args[i].index = i;
    ASSERT_EQ(platform_thread_create(
                  &threads[i],
                  [](void* raw) -> void* {
                    const int index = static_cast<Arg*>(raw)->index;
                    for (int n = 0; n < kLines; ++n) {
                      log_trace("TPRI_", 2, nullptr, 0, "worker", kLogArgInt, index, kLogArgInt, n,
                                kLogArgString, "0123456789abcdefghijklmnopqrstuvwxyz", kLogArgEnd);
                    }
                    return nullptr;
                  },
                  &args[i]),
              0);
  }
  for (auto& t : threads) {
    platform_thread_join(t);
    OsThreadClose(t);
  }
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // Group 1 is the thread field, group 2 the worker index and group 3 its counter; a line mixed
  // from two writers cannot match.
  const std::regex whole(
      R"(\d{4}/\d\d/\d\d,\d\d:\d\d:\d\d\.\d{3},[0-9a-f]{8}:([0-9a-f]{8}),TPRI_,--,0{16},,,worker,(\d),(\d+),0123456789abcdefghijklmnopqrstuvwxyz)");
  std::vector<int> next(kThreads, 0);
  std::vector<std::string> thread_field(kThreads);
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    const int index = std::stoi(m[2]);
    EXPECT_EQ(std::stoi(m[3]), next[index]++);  // each thread's lines in its order
    // Each worker's thread field stays the same on every line, and two workers show different
    // ones.
    if (thread_field[index].empty()) thread_field[index] = m[1];
    EXPECT_EQ(thread_field[index], m[1]);
  }
  EXPECT_NE(thread_field[0], thread_field[1]);
}

TEST_F(LogTest, FullLevelDumpArgumentKeepsUpTo1023Characters) {
  use_file(255);
  // Each dump byte is three characters: 341 bytes are 1023 characters and
  // still fit one argument; 342 bytes (1026) are left out and end the list.
  const struct {
    size_t bytes;
    bool kept;
  } cases[] = {{340, true}, {341, true}, {342, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto data = counting(c.bytes);
    const LogByteBuffer_t buf{static_cast<uint32_t>(c.bytes), data.data()};
    log_trace("TPRI_", 2, nullptr, 0, "f", kLogArgDump, &buf, kLogArgInt, 7, kLogArgEnd);
    EXPECT_EQ(last_body(),
              "TPRI_,--,0000000000000000,,,f" + (c.kept ? hex_of(data, 0, c.bytes) + ",7" : ""));
  }
  // A missing data pointer shows ",NULL" whatever length it claims.
  const LogByteBuffer_t no_data{5000, nullptr};
  log_trace("TPRI_", 2, nullptr, 0, "f", kLogArgDump, &no_data, kLogArgInt, 7, kLogArgEnd);
  EXPECT_EQ(last_body(), "TPRI_,--,0000000000000000,,,f,NULL,7");
}

}  // namespace log_trace_test
