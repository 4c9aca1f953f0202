#pragma once
// A raw client of the device-service emulator's channel, plain or TLS, for
// tests that must play a client of their own (not the library): the
// emulator's own tests, and a holder the library's connect must meet.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace service_test {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kLimit{10000};

inline int connectTo(const std::string& ip, uint16_t port, int* error = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (error != nullptr) *error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool waitReadable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) == 1;
}

// One raw client of the channel, plain or TLS, reading NUL-terminated messages.
class Peer {
 public:
  Peer(const std::string& ip, uint16_t port, bool tls) {
    fd_ = connectTo(ip, port);
    if (fd_ < 0 || !tls) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
      ::close(fd_);
      fd_ = -1;
    }
    // Later reads wait in poll; the TLS object reads without blocking.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Peer() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool ok() const { return fd_ >= 0; }
  SSL* ssl() const { return ssl_; }
  int fd() const { return fd_; }

  bool sendRaw(const std::string& bytes) {
    if (ssl_ != nullptr) {
      size_t done = 0;
      while (done < bytes.size()) {
        const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0) {
          const int e = SSL_get_error(ssl_, n);
          if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return false;
          pollfd p{fd_, POLLOUT, 0};
          ::poll(&p, 1, 1000);
          continue;
        }
        done += static_cast<size_t>(n);
      }
      return true;
    }
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool send(const std::string& text) { return sendRaw(text + std::string(1, '\0')); }

  // Reads once: >0 bytes, 0 closed, -1 nothing yet, -2 error.
  ssize_t readSome(char* buf, size_t size) {
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, buf, static_cast<int>(size));
      if (n > 0) return n;
      const int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
      return e == SSL_ERROR_ZERO_RETURN ? 0 : -2;
    }
    const ssize_t n = ::recv(fd_, buf, size, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN ? -1 : -2;
    return n;
  }

  // The next message without its NUL, or nullopt on close or at the limit.
  std::optional<std::string> next(std::chrono::milliseconds limit = kLimit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      // Only what came since the last look is searched: a message of
      // megabytes read in small pieces costs its length, not its square.
      const size_t nul = pending_.find('\0', scanned_);
      if (nul != std::string::npos) {
        std::string message = pending_.substr(0, nul);
        pending_.erase(0, nul + 1);
        scanned_ = 0;
        return message;
      }
      scanned_ = pending_.size();
      char buf[16384];
      const ssize_t n = readSome(buf, sizeof buf);
      if (n > 0) {
        pending_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || n == -2) return std::nullopt;
      if (!waitReadable(fd_, deadline)) return std::nullopt;
    }
  }

  // True when the emulator closes the link within the limit (bytes before
  // the close are kept for next()).
  bool closedWithin(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      char buf[4096];
      const ssize_t n = readSome(buf, sizeof buf);
      if (n > 0) {
        pending_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || n == -2) return true;
      if (!waitReadable(fd_, deadline)) return false;
    }
  }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string pending_;
  size_t scanned_ = 0;  // the start of pending_ holds no NUL up to here
};

}  // namespace service_test
