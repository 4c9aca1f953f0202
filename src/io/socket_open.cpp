/*
 * Creates a socket for the first entry of a looked-up address list whose family the stack
 * supports, and shuts sockets down in both directions before closing them.
 */
#include "io/socket_open.h"

#include <sys/socket.h>

#include <cerrno>

#include "foundation/logger.h"
#include "foundation/platform.h"

namespace tilo2::core::io {

int OpenFirstSocket(const addrinfo* list, const addrinfo** used, bool ipv4Only, bool* noIpv4) {
  if (noIpv4) *noIpv4 = false;
  bool madeOther = false;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (ipv4Only && a->ai_family != AF_INET) {
      madeOther = true;
      continue;
    }
    const int fd = platform_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0) {
      if (used) *used = a;
      return fd;
    }
    // Any other socket failure ends the search at once; only a missing family or protocol moves on
    // to the next address.
    if (errno != kOsEafnosupport && errno != kOsEprotonosupport) {
      log_error_line("ERROR", __FILE__, __LINE__);
      return -1;
    }
  }
  // Set only when the list runs out, so an early error leaves it false.
  if (noIpv4) *noIpv4 = madeOther;
  log_error_line("ERROR", __FILE__, __LINE__);
  return -1;
}

void ShutDownAndClose(int socket) {
  if (socket < 0) return;
  ::shutdown(socket, SHUT_RDWR);
  platform_closesocket(socket);
}

}  // namespace tilo2::core::io
