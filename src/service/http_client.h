#pragma once
// The small HTTP/1.1 client of the device service: one POST per thread, to
// the host's web port (plain, or TLS for the status requests of a TLS
// connection and after a redirect). The reply is read until its body is
// complete (Content-Length bytes, or every chunk of a chunked body) or the
// request's time runs out; bodies above 64 KiB are not delivered. Every
// request that started ends with exactly one reply callback, with the body on
// success and with none on any failure. A 302 over plain HTTP sends the same
// request once more over TLS; a 302 after that ends without a body.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/layer_namespaces.h"
#include "service/reply_codes.h"

namespace tilo2::core::service {

// Largest body delivered to a reply callback.
inline constexpr size_t kHttpBodyMax = 64 * 1024;
// Longest request line, its terminator included, that is sent.
inline constexpr size_t kHttpRequestLineMax = 256;

// The caller's options; the client copies what it keeps.
struct TdevHttpRequest_t {
  const char* host = nullptr;   // host text (name, IP text or MAC text)
  const char* path = nullptr;   // for example "/cgi-bin/tilo/service.cgi"
  const char* devid = nullptr;  // "devid" query value; null reads as empty
  int32_t timeout = 0;          // ms; also sent as the "timeout" query value
  const char* body = nullptr;   // request body; null reads as empty
  void* context = nullptr;      // handed back to the user callback
};

// (host, devid, body or null, body length, context). A null body (length 0)
// means the request failed or the reply had no usable body. The body is
// valid only during the call, and is followed by a NUL.
using HttpUserCallback = void (*)(const char* host, const char* devid, const char* body,
                                  size_t length, void* context);
// The reply callback: receives the user callback to pass the reply on to.
using HttpReplyCallback = void (*)(const char* host, const char* devid, const char* body,
                                   size_t length, HttpUserCallback user, void* context);
// The reply callback every caller passes: calls user with the reply.
void http_request_forward_reply(const char* host, const char* devid, const char* body,
                                size_t length, HttpUserCallback user, void* context);

// Starts one request: resolves the host, connects (TLS when tls is 1) within
// timeoutMs and starts the request's thread. kHttpOk when the thread runs
// (the reply callback then comes exactly once, from that thread);
// kHttpParam null options, host or path, or a null reply callback;
// kHttpIo host not resolved; kHttpResources no memory or no thread
// for lack of resources; kHttpOther another thread failure; else the
// connect's failure through HttpRequestResult. On failure no callback
// comes. stopFd (-1 for none) is the caller's stop descriptor, readable once
// the caller stops: the connect and its retries end at once (kHttpIo),
// and so does a request whose thread already runs (the reply callback then
// carries no body). The request keeps a duplicate of it, so the caller may
// close its own whenever it likes.
int32_t http_request_post(const TdevHttpRequest_t* options, int32_t tls, int32_t timeoutMs,
                          HttpReplyCallback reply, HttpUserCallback user, int32_t stopFd = -1);

// The port a request to host uses: HTTPS when tls is 1 (default 80 and 443;
// tests change them through SetHttpPorts).
int32_t HttpPort(const char* host, int32_t tls);

// ---- Building blocks, open for tests ---------------------------------------------

// The whole request: request line "POST path?devid=D&timeout=T HTTP/1.1",
// "Host: " with the address, "Content-Length: ", an empty line and the body.
// The device id is percent-encoded outside the unreserved characters, so it
// can never end the line or add a query parameter. kHttpParam for null
// path or address, or a request line of 256 characters or more; else
// kHttpOk.
int32_t HttpRequestFormat(const char* path, const char* devid, int32_t timeout, const char* address,
                          const char* body, std::string* out);

// What the head of a reply says.
struct TdevHttpReplyHead_t {
  int32_t status = 0;
  int64_t contentLength = -1;  // -1 when absent
  bool chunked = false;        // Transfer-Encoding: chunked
  size_t headLength = 0;       // bytes up to and including the empty line
};
// The head's end (its empty line) has not arrived yet.
inline constexpr int32_t kHttpHeadIncomplete = 1;
// Reads the head at the start of bytes: kHttpOk, kHttpHeadIncomplete,
// kHttpNoBody (the bytes end with the head: nothing follows it) or kHttpOther
// (a malformed status line or Content-Length).
int32_t http_response_parse_head(const char* bytes, size_t length, TdevHttpReplyHead_t* head);

// Where a reply body stands after the bytes that followed the head.
enum class HttpBodyState { Complete, NeedMore, Malformed, TooLarge };
// Decodes a body given as chunks: complete once the last (zero) chunk's line
// arrived; the decoded bytes in *body.
HttpBodyState HttpDecodeChunked(const char* bytes, size_t length, std::string* body);

}  // namespace tilo2::core::service
