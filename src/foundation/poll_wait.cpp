/*
 * Waits on descriptors with poll under a single limit that a signal does not reset. PollWaitAny
 * restarts poll after EINTR with the time still left, measured by OsTickMs. PollWait wraps it for
 * one descriptor and turns POLLNVAL into an error.
 */
#include "foundation/poll_wait.h"

#include <cerrno>
#include <cstdint>

#include "foundation/platform.h"

namespace tilo2::core::foundation {

int PollWaitAny(pollfd* fds, nfds_t count, int milliseconds) {
  // A negative limit becomes 0, so poll never blocks without end. Example: with limit 100 and an
  // interruption after 40 ms, poll resumes with 60; after 120 ms it resumes with 0.
  const int limit = milliseconds < 0 ? 0 : milliseconds;
  const uint64_t start = OsTickMs();
  int left = limit;
  for (;;) {
    const int n = ::poll(fds, count, left);
    if (n >= 0 || errno != EINTR) return n < 0 ? -1 : n;
    const uint64_t elapsed = OsTickMs() - start;
    left = elapsed >= static_cast<uint64_t>(limit) ? 0 : limit - static_cast<int>(elapsed);
  }
}

int PollWait(int fd, short events, int milliseconds, short* revents) {
  if (revents != nullptr) *revents = 0;
  pollfd p{fd, events, 0};
  const int n = PollWaitAny(&p, 1, milliseconds);
  // POLLNVAL means fd is not an open descriptor, so it is reported as -1 and not as ready; revents
  // is then left at 0.
  if (n < 0 || (p.revents & POLLNVAL) != 0) return -1;
  if (revents != nullptr) *revents = p.revents;
  return n > 0 ? 1 : 0;
}

}  // namespace tilo2::core::foundation
