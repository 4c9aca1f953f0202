// Socket calls of the wrapper. Failures leave errno in the wrapper's code
// space: callers compare against 112, 11, 138, ... on every platform, so a
// native errno (Linux's 110 is not the wrapper's 110) is never passed on.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/owned_fd.h"
#include "foundation/platform.h"
#include "foundation/poll_wait.h"
#include "foundation/process_exit.h"

namespace tilo2::core::foundation {

namespace {

// Rewrites errno in place into the wrapper's code space and answers -1, the failure value of the
// socket calls below.
int FailWithMappedErrno() {
  errno = platform_socket_errno(errno);
  return -1;
}

// Closes the socket of a failed connect, keeping the wrapper code in errno.
int CloseFailed(OwnedFd& socket, int code) {
  // errno is written after Reset, so nothing Reset does to errno can replace the code.
  socket.Reset();
  errno = code;
  return -1;
}

}  // namespace

// Any native value not listed becomes kOsEsocket, so every answer lies in the wrapper's space.
int platform_socket_errno(int native_error) {
  switch (native_error) {
    case 0:
      return kOsOk;
    case EINTR:
      return kOsEintr;
    // Where EWOULDBLOCK equals EAGAIN, as on Linux, this one case covers both.
    case EAGAIN:
      return kOsEwouldblock;
    case ENOMEM:
      return kOsEnomem;
    case EACCES:
      return kOsEacces;
    case EMFILE:
      return kOsEmfile;
    case ENFILE:
      return kOsEnfile;
    case EPIPE:
      return kOsEpipe;
    case EINPROGRESS:
      return kOsEinprogress;
    case EPROTONOSUPPORT:
      return kOsEprotonosupport;
    case EAFNOSUPPORT:
      return kOsEafnosupport;
    case ENETUNREACH:
      return kOsEnetunreach;
    case ECONNABORTED:
      return kOsEconnaborted;
    case ECONNRESET:
      return kOsEconnreset;
    case ENOBUFS:
      return kOsEnobufs;
    case ENOTCONN:
      return kOsEnotconn;
    case ETIMEDOUT:
      return kOsEtimedout;
    case ECONNREFUSED:
      return kOsEconnrefused;
    case EHOSTUNREACH:
      return kOsEhostunreach;
    default:
      return kOsEsocket;
  }
}

int platform_socket(int family, int type, int protocol) {
  MarkLibraryStarted();  // a connection, the parent's alone once a child forks
  // SOCK_CLOEXEC keeps the descriptor out of programs that a child execs.
  const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return s >= 0 ? s : FailWithMappedErrno();
}

int platform_closesocket(int socket) {
  // On failure the caller's earlier errno is put back, so the native error from close is not
  // passed on.
  const int saved = errno;
  if (::close(socket) == 0) return 0;
  errno = saved;
  return -1;
}

int platform_ioctlsocket(int socket, unsigned long command, uint32_t* argument) {
  if (argument == nullptr) {
    errno = kOsEinval;
    return -1;
  }
  // FIONBIO is carried out through the fcntl flags: a nonzero argument sets O_NONBLOCK, zero
  // clears it, and the other flags are kept.
  if (command == static_cast<unsigned long>(FIONBIO)) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) return FailWithMappedErrno();
    const int wanted = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(socket, F_SETFL, wanted) == 0 ? 0 : FailWithMappedErrno();
  }
  // Other commands pass the value through an int and write back what the kernel answered.
  int value = static_cast<int>(*argument);
  if (::ioctl(socket, command, &value) != 0) return FailWithMappedErrno();
  *argument = static_cast<uint32_t>(value);
  return 0;
}

int platform_connect(int socket, const struct sockaddr* address, socklen_t length) {
  if (address == nullptr) {
    errno = kOsEinval;
    return -1;
  }
  return ::connect(socket, address, length) == 0 ? 0 : FailWithMappedErrno();
}

int platform_getaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                         struct addrinfo** out) {
  // At least one of host and service is needed. Every failure answers kOsEaiFailed, and the
  // getaddrinfo code is not passed on.
  if ((host == nullptr && service == nullptr) || hints == nullptr || out == nullptr) {
    return kOsEaiFailed;
  }
  *out = nullptr;
  struct addrinfo* list = nullptr;
  // A success with an empty list also counts as failure, so kOsOk always comes with at least one
  // entry.
  if (::getaddrinfo(host, service, hints, &list) != 0 || list == nullptr) {
    if (list != nullptr) ::freeaddrinfo(list);
    return kOsEaiFailed;
  }
  *out = list;
  return kOsOk;
}

// Makes the socket non-blocking, connects, and polls for writability for up to milliseconds. The
// descriptor it returns stays non-blocking.
int OsConnectBounded(const struct addrinfo* address, int milliseconds) {
  if (address == nullptr) {
    errno = kOsEinval;
    return -1;
  }
  OwnedFd fd(platform_socket(address->ai_family, address->ai_socktype, address->ai_protocol));
  if (!fd) return -1;
  uint32_t on = 1;
  if (platform_ioctlsocket(fd.Get(), FIONBIO, &on) != 0) return CloseFailed(fd, errno);
  if (platform_connect(fd.Get(), address->ai_addr, address->ai_addrlen) == 0) return fd.Release();
  // A non-blocking connect normally reports that it is in progress; any other code is a real
  // failure, already mapped by platform_connect.
  if (errno != kOsEinprogress && errno != kOsEwouldblock) return CloseFailed(fd, errno);
  // A result of 0 means not writable within the limit, reported as kOsEtimedout; a negative result
  // is a poll error or an invalid descriptor.
  const int ready = PollWait(fd.Get(), POLLOUT, milliseconds);
  if (ready == 0) return CloseFailed(fd, kOsEtimedout);
  if (ready < 0) return CloseFailed(fd, kOsEsocket);
  int error = 0;
  socklen_t length = sizeof error;
  // Writability alone does not mean connected; SO_ERROR gives the connect's outcome, for example
  // ECONNREFUSED, which becomes kOsEconnrefused.
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return CloseFailed(fd, kOsEsocket);
  }
  return error == 0 ? fd.Release() : CloseFailed(fd, platform_socket_errno(error));
}

}  // namespace tilo2::core::foundation
