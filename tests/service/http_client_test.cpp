/*
 * Tests the HTTP client in two layers: first the pure functions that format request bytes, parse a
 * reply head and decode a chunked body, then whole requests against the service emulator. Per-path
 * HttpOverride settings make the emulator shape each reply (chunking, split writes, pauses,
 * redirects, silence, raw bytes), and a Replies object collects what the client's callback
 * delivered, so a test can wait for and count deliveries. The fixture takes the live thread count
 * when it is constructed and expects it to return to that count after the test body, so every
 * request thread must end once its reply is delivered. SetHttpPorts changes the ports used for one
 * host, and 0 restores the default.
 */
#include "service/http_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http_test_support.h"
#include "service/live_threads.h"

namespace tilo2::core {
namespace http_client_test {
namespace {

using namespace std::chrono_literals;
using http_test::Replies;
using service_emulator::HttpOverride;

// ---- Request bytes ---------------------------------------------------------------------

TEST(HttpRequestFormat, ExactRequestBytes) {
  // Each case holds the inputs of HttpRequestFormat and the whole bytes it must write;
  // Content-Length counts the body's bytes, so "<x/>" gives 4 and an empty body gives 0.
  struct Case {
    const char* path;
    const char* devid;
    int32_t timeout;
    const char* address;
    const char* body;
    const char* expected;
  };
  // The third case shows a null device id and a null body treated like empty ones and an IPv6
  // address put in brackets in Host. The fourth shows the device id percent-encoded: space becomes
  // %20, & %26, = %3D, CR %0D, LF %0A and the colon %3A.
  const Case cases[] = {
      {"/cgi-bin/tilo/service.cgi", "local_printer", 10000, "127.0.0.1", "<x/>",
       "POST /cgi-bin/tilo/service.cgi?devid=local_printer&timeout=10000 HTTP/1.1\r\n"
       "Host: 127.0.0.1\r\nContent-Length: 4\r\n\r\n<x/>"},
      // Empty device id and body: the query keeps both names, the length is 0.
      {"/orvik_tilodevice/getDeviceList.cgi", "", 3000, "10.1.2.3", "",
       "POST /orvik_tilodevice/getDeviceList.cgi?devid=&timeout=3000 HTTP/1.1\r\n"
       "Host: 10.1.2.3\r\nContent-Length: 0\r\n\r\n"},
      {"/p", nullptr, 1, "::1", nullptr,
       "POST /p?devid=&timeout=1 HTTP/1.1\r\nHost: [::1]\r\nContent-Length: 0\r\n\r\n"},
      // A device id can neither end the line nor add a parameter.
      {"/p", "a b&timeout=1\r\nX: y", 5, "127.0.0.1", "",
       "POST /p?devid=a%20b%26timeout%3D1%0D%0AX%3A%20y&timeout=5 HTTP/1.1\r\n"
       "Host: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"},
  };
  // The trace names each case by its expected bytes, so a failure in the loop shows which case it
  // was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string out;
    // ASSERT ends the whole test at the first case that fails to format, before out is compared.
    ASSERT_EQ(HttpRequestFormat(c.path, c.devid, c.timeout, c.address, c.body, &out), 0);
    EXPECT_EQ(out, c.expected);
  }
}

// The limit counts the whole request line including its CRLF: 255 characters pass, 256 are
// refused.
TEST(HttpRequestFormat, RequestLineOf256CharactersOrUnsafePathIsRefused) {
  // "POST " + path + "?devid=&timeout=1 HTTP/1.1\r\n" is 33 characters besides the path.
  const std::string fits(255 - 33, 'p');
  const std::string tooLong(256 - 33, 'p');
  std::string out;
  EXPECT_EQ(HttpRequestFormat(("/" + fits.substr(1)).c_str(), "", 1, "h", "", &out), 0);
  // The CRLF starts at index 253, so the line's last byte is its 255th character.
  EXPECT_EQ(out.find("\r\n"), 255u - 2);
  EXPECT_EQ(HttpRequestFormat(("/" + tooLong.substr(1)).c_str(), "", 1, "h", "", &out), -1);
  // Unlike a device id, a path with a space, CR/LF or a tab is refused outright rather than
  // escaped.
  for (const char* path : {"/a b", "/a\r\nX: y", "/a\tb"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(HttpRequestFormat(path, "", 1, "h", "", &out), -1);
  }
  // A null path or a null address is refused as well.
  EXPECT_EQ(HttpRequestFormat(nullptr, "", 1, "h", "", &out), -1);
  EXPECT_EQ(HttpRequestFormat("/p", "", 1, nullptr, "", &out), -1);
}

// ---- Reply head and chunks --------------------------------------------------------------

TEST(HttpReplyHead, ReadsStatusLengthAndChunking) {
  // result is the return code of http_response_parse_head; the other fields are what it must leave
  // in the head.
  struct Case {
    std::string text;
    int32_t result;
    int32_t status;
    int64_t contentLength;
    bool chunked;
  };
  // Shown here: 0 for status 200 or 500, -6 for 302 with the head still filled in, 1 while the
  // blank line ending the head has not arrived, -999 when malformed. Header names match in any
  // case, spaces around a length are dropped, chunked is found anywhere in the Transfer-Encoding
  // list, contentLength stays -1 without the header, and a second Content-Length is malformed.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, 200, 5, false},
      {"HTTP/1.0 302 Found\r\nLocation: x\r\n\r\n", -6, 302, -1, false},
      {"HTTP/1.1 200 OK\r\ncontent-length:  12 \r\nX: 1\r\n\r\nab", 0, 200, 12, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n1a\r\n", 0, 200, -1, true},
      {"HTTP/1.1 500\r\n\r\nerr", 0, 500, -1, false},
      // The head's end has not arrived.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", 1, 0, -1, false},
      {"", 1, 0, -1, false},
      // Malformed status lines and lengths.
      {"HTTX/1.1 200 OK\r\n\r\nx", -999, 0, -1, false},
      {"HTTP/1.1 2x0 OK\r\n\r\nx", -999, 0, -1, false},
      {"HTTP/1.1 2000 OK\r\n\r\nx", -999, 0, -1, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nx", -999, 0, -1, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nx", -999, 0, -1, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nx", -999, 0, -1, false},
      {"\r\n\r\n", -999, 0, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TdevHttpReplyHead_t head;
    ASSERT_EQ(http_response_parse_head(c.text.data(), c.text.size(), &head), c.result);
    // Only results 0 and -6 fill the head, so the fields are checked for those alone.
    if (c.result != 0 && c.result != -6) continue;
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.contentLength, c.contentLength);
    EXPECT_EQ(head.chunked, c.chunked);
    // headLength runs through the blank line: in the first case, 17 for the status line plus 19
    // for the length line plus 2 gives 38, and "hello" starts there.
    EXPECT_EQ(head.headLength, c.text.find("\r\n\r\n") + 4);
  }
}

// The status is three digits: a sign or a space in their place is malformed,
// never a negative or shifted status.
TEST(HttpReplyHead, StatusAndLengthTakeDigitsOnly) {
  // Only a -6 result has its status checked; each other case here is malformed.
  struct Case {
    const char* text;
    int32_t result;
    int32_t status;
  };
  // The status must be exactly three digits followed by a space or the line's end, so "200X" is
  // refused; leading zeros are kept as digits, so "007" reads as 7. A length with a sign, even -0,
  // or with inner spaces is refused too.
  const Case cases[] = {
      {"HTTP/1.1 -01 X\r\n\r\n", -999, 0},
      {"HTTP/1.1 +01 X\r\n\r\n", -999, 0},
      {"HTTP/1.1 -0 X\r\n\r\n", -999, 0},
      {"HTTP/1.1  20 X\r\n\r\n", -999, 0},
      {"HTTP/1.1 20  X\r\n\r\n", -999, 0},
      {"HTTP/1.1 2 0 X\r\n\r\n", -999, 0},
      {"HTTP/1.1 200X\r\n\r\n", -999, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: -0\r\n\r\n", -999, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", -999, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5 5\r\n\r\n", -999, 0},
      {"HTTP/1.1 007 X\r\n\r\n", -6, 7},
      {"HTTP/1.1 000\r\n\r\n", -6, 0},
      {"HTTP/1.1 999 \r\n\r\n", -6, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    TdevHttpReplyHead_t head;
    ASSERT_EQ(http_response_parse_head(text.data(), text.size(), &head), c.result);
    if (c.result == -6) {
      EXPECT_EQ(head.status, c.status);
    }
  }
}

// Chunk sizes are hexadecimal, so "1a" announces the 26 letters of alphabet.
TEST(HttpChunkedBody, DecodesEveryChunkAndJudgesTheRest) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    std::string bytes;
    HttpBodyState state;
    std::string body;
  };
  // A zero-size chunk line completes the body without any trailer. A size line must end in CRLF,
  // and chunk data must be followed by CRLF. 0x10001 is 65537, one above the 64 KiB limit, so it
  // is TooLarge; nine hex digits are Malformed instead.
  const Case cases[] = {
      {"1a\r\n" + alphabet + "\r\n0\r\n\r\n", HttpBodyState::Complete, alphabet},
      // Every chunk, not only the first; extensions skipped; no wait for the trailer.
      {"3;x=y\r\nabc\r\n2\r\nde\r\n0\r\n", HttpBodyState::Complete, "abcde"},
      {"3\r\nabc\r\n", HttpBodyState::NeedMore, ""},
      {"3\r\nab", HttpBodyState::NeedMore, ""},
      {"1", HttpBodyState::NeedMore, ""},
      {"", HttpBodyState::NeedMore, ""},
      {"g\r\n", HttpBodyState::Malformed, ""},
      {"3\r\nabcX\r\n0\r\n", HttpBodyState::Malformed, ""},
      {"3\nabc\r\n", HttpBodyState::Malformed, ""},
      {"123456789\r\n", HttpBodyState::Malformed, ""},
      {"10001\r\n", HttpBodyState::TooLarge, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string body;
    ASSERT_EQ(HttpDecodeChunked(c.bytes.data(), c.bytes.size(), &body), c.state);
    // Only a complete body has its bytes compared.
    if (c.state == HttpBodyState::Complete) {
      EXPECT_EQ(body, c.body);
    }
  }
}

// ---- Against the emulator ----------------------------------------------------------------

constexpr const char* kStatusPath = "/cgi-bin/tilo/service.cgi";
constexpr const char* kListPath = "/orvik_tilodevice/getDeviceList.cgi";

// Starts one request on the emulator's host; EXPECTs the start to work.
void Post(const std::string& host, const char* path, Replies& replies, int32_t timeoutMs = 10000,
          int32_t tls = 0, const char* devid = "", const char* body = "") {
  // The Replies object goes in as the request's context; each test keeps it alive until it has
  // waited for its replies.
  TdevHttpRequest_t request;
  request.host = host.c_str();
  request.path = path;
  request.devid = devid;
  request.timeout = timeoutMs;
  request.body = body;
  request.context = &replies;
  // ASSERT inside this void helper returns only from Post; the failure is recorded, but the
  // calling test keeps running.
  ASSERT_EQ(
      http_request_post(&request, tls, timeoutMs, http_request_forward_reply, &Replies::Callback),
      0);
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Waiting here catches a request thread that lingers after it has delivered its reply.
  void TearDown() override {
    // Every request thread has ended once its reply came.
    EXPECT_TRUE(io_test::Eventually([&] { return LiveThreadCount() == threadsBefore_; }));
  }
  // Taken at construction, before the test body starts any request thread.
  int32_t threadsBefore_ = LiveThreadCount();
};

TEST_F(HttpClientTest, PostSendsExactBytesAndDeliversTheBodyOnce) {
  auto service = http_test::startService(920);
  ASSERT_TRUE(service);
  const std::string host = service->options().address;
  Replies replies;
  Post(host, kStatusPath, replies, 10000, 0, "local_printer", "<ask/>");
  ASSERT_TRUE(replies.waitFor(1));
  const auto got = replies.all();
  EXPECT_EQ(got[0].host, host);
  EXPECT_EQ(got[0].devid, "local_printer");
  ASSERT_TRUE(got[0].body);
  // The failure message prints the body that arrived.
  EXPECT_NE(got[0].body->find("<response success=\"true\""), std::string::npos) << *got[0].body;

  const auto requests = service->httpRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].tls);
  // The bytes on the wire equal what HttpRequestFormat writes for the same inputs: six bytes of
  // body give Content-Length 6.
  EXPECT_EQ(requests[0].raw,
            "POST /cgi-bin/tilo/service.cgi?devid=local_printer&timeout=10000 HTTP/1.1\r\n"
            "Host: " +
                host + "\r\nContent-Length: 6\r\n\r\n<ask/>");
  // Exactly one reply, also after a while.
  EXPECT_FALSE(replies.waitFor(2, 300ms));
}

// Every shape of reply the service may give: the body comes whole or not at all.
TEST_F(HttpClientTest, ReplyShapesDeliverTheWholeBodyOrNone) {
  auto service = http_test::startService(921);
  ASSERT_TRUE(service);
  const std::string host = service->options().address;
  const std::string json = R"([{"deviceId":"local_printer","deviceType":"type_printer"}])";
  // big is exactly kHttpBodyMax bytes, the largest body that must still be delivered.
  const std::string big(kHttpBodyMax, 'b');
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";

  struct Case {
    const char* name;
    HttpOverride override;
    std::optional<std::string> body;
  };
  // shape applies edit to a default HttpOverride, so each case sets only the fields it changes.
  auto shape = [](auto&& edit) {
    HttpOverride o;
    edit(o);
    return o;
  };
  // The cases with a body deliver it whole however it is chunked, split or paused, or when the
  // close alone ends it. A body over kHttpBodyMax, status 500, an empty body, a head or short body
  // before the close, a garbage head, a bad chunk size or a close without a reply each deliver no
  // body.
  const std::vector<Case> cases = {
      {"chunked in many chunks", shape([&](HttpOverride& o) {
         o.body = json;
         o.chunked = true;
         o.chunkSize = 7;
       }),
       json},
      {"split body with pauses", shape([&](HttpOverride& o) {
         o.body = json;
         o.splits = {1, 10, 30};
         o.pause = 200ms;
       }),
       json},
      {"chunks split mid-line", shape([&](HttpOverride& o) {
         o.body = json;
         o.chunked = true;
         o.chunkSize = 20;
         o.splits = {1, 3, 25, 26};
         o.pause = 100ms;
       }),
       json},
      {"no length: the close ends it", shape([&](HttpOverride& o) {
         o.body = json;
         o.noContentLength = true;
       }),
       json},
      {"unannounced chunk 1a", shape([&](HttpOverride& o) {
         // Without any Transfer-Encoding header the chunk framing is still decoded, as the
         // expected alphabet shows.
         o.rawReply = "HTTP/1.1 200 OK\r\n\r\n1a\r\n" + alphabet + "\r\n0\r\n\r\n";
       }),
       alphabet},
      {"exactly 64 KiB", shape([&](HttpOverride& o) { o.body = big; }), big},
      {"above 64 KiB", shape([&](HttpOverride& o) { o.bodySize = kHttpBodyMax + 1; }),
       std::nullopt},
      {"above 64 KiB in chunks", shape([&](HttpOverride& o) {
         o.bodySize = kHttpBodyMax + 1;
         o.chunked = true;
         o.chunkSize = 4000;
       }),
       std::nullopt},
      {"above 64 KiB until close", shape([&](HttpOverride& o) {
         o.bodySize = kHttpBodyMax + 1;
         o.noContentLength = true;
       }),
       std::nullopt},
      {"status 500", shape([&](HttpOverride& o) { o.status = 500; }), std::nullopt},
      {"empty body", shape([&](HttpOverride& o) { o.body = ""; }), std::nullopt},
      {"head only, then close", shape([&](HttpOverride& o) {
         o.rawReply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
       }),
       std::nullopt},
      {"short body, then close", shape([&](HttpOverride& o) {
         o.rawReply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
       }),
       std::nullopt},
      {"no head at all", shape([&](HttpOverride& o) { o.rawReply = "garbage\r\n\r\nmore"; }),
       std::nullopt},
      {"bad chunk", shape([&](HttpOverride& o) {
         o.rawReply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n";
       }),
       std::nullopt},
      {"closed without reply", shape([&](HttpOverride& o) { o.closeWithoutReply = true; }),
       std::nullopt},
  };
  // One Replies collects every case, so each case waits for one more delivery than the last and
  // reads the newest.
  size_t expected = 0;
  Replies replies;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The override for the list path is replaced before each case's request.
    service->overrideHttp(kListPath, c.override);
    Post(host, kListPath, replies);
    ASSERT_TRUE(replies.waitFor(++expected));
    const auto got = replies.all().back();
    EXPECT_EQ(got.body.has_value(), c.body.has_value());
    if (got.body && c.body) {
      EXPECT_EQ(*got.body, *c.body);
    }
  }
  // One request per case reached the emulator, so no shape made the client try again.
  EXPECT_EQ(service->httpRequests().size(), cases.size());
}

TEST_F(HttpClientTest, BodyInThreeSegmentsApartArrivesWhole) {
  auto service = http_test::startService(922);
  ASSERT_TRUE(service);
  // Two splits make three segments with 1500ms pauses between them, about 3s in all, within the
  // 10000ms timeout.
  const std::string body = R"({"NativeSocket":8009,"SSLNativeSocket":8143})";
  HttpOverride slow;
  slow.body = body;
  slow.splits = {10, 20};
  slow.pause = 1500ms;
  service->overrideHttp(kListPath, slow);
  Replies replies;
  const auto start = std::chrono::steady_clock::now();
  Post(service->options().address, kListPath, replies, 10000);
  ASSERT_TRUE(replies.waitFor(1));
  const auto got = replies.all()[0];
  ASSERT_TRUE(got.body);
  EXPECT_EQ(*got.body, body);
  // At least 2900ms shows the client waited across both pauses instead of ending at the first
  // short read.
  EXPECT_GE(got.when - start, 2900ms);
}

// One 302 on plain HTTP leads to exactly one more request, over TLS, with the same bytes, whose
// normal reply carries the body.
TEST_F(HttpClientTest, RedirectIsFollowedOnceOverTls) {
  auto service = http_test::startService(923);
  ASSERT_TRUE(service);
  const std::string host = service->options().address;
  HttpOverride moved;
  moved.status = 302;
  service->overrideHttp(kStatusPath, moved);
  Replies replies;
  Post(host, kStatusPath, replies, 10000, 0, "local_printer");
  ASSERT_TRUE(replies.waitFor(1));
  const auto got = replies.all()[0];
  ASSERT_TRUE(got.body);
  EXPECT_NE(got.body->find("<response"), std::string::npos);
  const auto requests = service->httpRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].tls);
  EXPECT_TRUE(requests[1].tls);
  // The same request again.
  EXPECT_EQ(requests[0].raw, requests[1].raw);
}

// With count -1 every reply is a 302. The plain request goes on once over TLS and stops there; the
// TLS request is not sent again, so three requests arrive, two of them over TLS, and each delivery
// has no body.
TEST_F(HttpClientTest, EndlessRedirectEndsWithoutBody) {
  auto service = http_test::startService(924);
  ASSERT_TRUE(service);
  HttpOverride moved;
  moved.status = 302;
  moved.count = -1;
  service->overrideHttp("", moved);
  Replies replies;
  // Plain first, and a TLS request that is redirected too.
  Post(service->options().address, kStatusPath, replies, 10000, 0, "local_printer");
  Post(service->options().address, kStatusPath, replies, 10000, 1, "local_printer");
  ASSERT_TRUE(replies.waitFor(2));
  for (const auto& reply : replies.all()) EXPECT_FALSE(reply.body);
  const auto requests = service->httpRequests();
  ASSERT_EQ(requests.size(), 3u);
  int tls = 0;
  for (const auto& r : requests) tls += r.tls ? 1 : 0;
  EXPECT_EQ(tls, 2);
  EXPECT_FALSE(replies.waitFor(3, 300ms));
}

// HTTPS port 1 has no listener, so only the first plain request reaches the emulator; the 1000ms
// timeout keeps the failed connect short.
TEST_F(HttpClientTest, RedirectToAClosedHttpsPortEndsWithoutBody) {
  auto service = http_test::startService(931);
  ASSERT_TRUE(service);
  const std::string host = service->options().address;
  HttpOverride moved;
  moved.status = 302;
  service->overrideHttp(kStatusPath, moved);
  // Nothing listens on the HTTPS port: the re-issued request cannot connect.
  SetHttpPorts(host.c_str(), service->httpPort(), 1);
  Replies replies;
  Post(host, kStatusPath, replies, 1000, 0, "local_printer");
  ASSERT_TRUE(replies.waitFor(1));
  EXPECT_FALSE(replies.all()[0].body);
  EXPECT_EQ(service->httpRequests().size(), 1u);
  EXPECT_FALSE(replies.waitFor(2, 300ms));
}

// The service never answers; the reply without a body must come close to the 1000ms timeout, not
// before 900ms nor as late as 6s.
TEST_F(HttpClientTest, SilentServiceEndsWithinTheRequestTimeout) {
  auto service = http_test::startService(925);
  ASSERT_TRUE(service);
  HttpOverride silent;
  silent.silent = true;
  service->overrideHttp(kListPath, silent);
  Replies replies;
  const auto start = std::chrono::steady_clock::now();
  Post(service->options().address, kListPath, replies, 1000);
  ASSERT_TRUE(replies.waitFor(1));
  const auto got = replies.all()[0];
  EXPECT_FALSE(got.body);
  EXPECT_GE(got.when - start, 900ms);
  EXPECT_LT(got.when - start, 6s);
}

// The request line would be 5 + 35 + 7 + 240 + 14 + 9 + 2 = 312 characters, over 255. The start
// still returns 0 (Post asserts it), the failure arrives through the callback without a body, and
// nothing is sent.
TEST_F(HttpClientTest, RequestLineTooLongEndsWithoutBodyAndSendsNothing) {
  auto service = http_test::startService(926);
  ASSERT_TRUE(service);
  Replies replies;
  const std::string devid(240, 'd');
  Post(service->options().address, kListPath, replies, 10000, 0, devid.c_str());
  ASSERT_TRUE(replies.waitFor(1));
  EXPECT_FALSE(replies.all()[0].body);
  EXPECT_TRUE(service->httpRequests().empty());
}

// A null request, a null callback or a null path returns -1 at once without calling the callback.
TEST_F(HttpClientTest, StartFailuresReturnAndCallNothing) {
  io_test::claimAddress(927);
  const std::string nobody = io_test::address(927);
  Replies replies;
  TdevHttpRequest_t request;
  request.host = nobody.c_str();
  request.path = kListPath;
  request.timeout = 300;
  request.context = &replies;
  EXPECT_EQ(http_request_post(nullptr, 0, 300, http_request_forward_reply, &Replies::Callback), -1);
  EXPECT_EQ(http_request_post(&request, 0, 300, nullptr, &Replies::Callback), -1);
  TdevHttpRequest_t noPath = request;
  noPath.path = nullptr;
  EXPECT_EQ(http_request_post(&noPath, 0, 300, http_request_forward_reply, &Replies::Callback), -1);
  // Nobody listens: refused until the time is up, which is no row of ours (-999).
  SetHttpPorts(nobody.c_str(), 1, 2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(http_request_post(&request, 0, 300, http_request_forward_reply, &Replies::Callback),
            -999);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Restores the default ports of this host, and the wait below checks no callback came from any
  // failed start.
  SetHttpPorts(nobody.c_str(), 0, 0);
  EXPECT_FALSE(replies.waitFor(1, 200ms));
}

// A port of 0 means the default, 80 plain and 443 for TLS; an override is kept per host, so other
// hosts and a null host get the defaults.
TEST(HttpPorts, PerHostOverridesAndDefaults) {
  const std::string host = io_test::address(929);
  SetHttpPorts(host.c_str(), 8080, 0);
  EXPECT_EQ(HttpPort(host.c_str(), 0), 8080);
  EXPECT_EQ(HttpPort(host.c_str(), 1), 443);
  EXPECT_EQ(HttpPort(io_test::address(930).c_str(), 0), 80);
  EXPECT_EQ(HttpPort(nullptr, 1), 443);
  SetHttpPorts(host.c_str(), 0, 0);
  EXPECT_EQ(HttpPort(host.c_str(), 0), 80);
}

// Forty requests alternate between the two paths, and the delayed replies keep several in flight
// at once; each must deliver a body exactly once.
TEST_F(HttpClientTest, ManyRequestsInFlightAllEndOnce) {
  auto service = http_test::startService(928);
  ASSERT_TRUE(service);
  HttpOverride slow;
  slow.delay = 100ms;
  slow.count = 10;
  service->overrideHttp(kListPath, slow);
  Replies replies;
  constexpr size_t kRequests = 40;
  for (size_t i = 0; i < kRequests; ++i) {
    Post(service->options().address, i % 2 ? kListPath : kStatusPath, replies, 10000, 0,
         "local_printer");
  }
  ASSERT_TRUE(replies.waitFor(kRequests));
  for (const auto& reply : replies.all()) EXPECT_TRUE(reply.body);
  // No request delivered a second time.
  EXPECT_FALSE(replies.waitFor(kRequests + 1, 200ms));
}

}  // namespace
}  // namespace http_client_test
}  // namespace tilo2::core
