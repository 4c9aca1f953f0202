#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "foundation/address_list.h"
#include "foundation/logger.h"
#include "foundation/platform.h"
#include "io/address_cache.h"
#include "io/kdpx.h"
#include "io/socket_open.h"
#include "io/tcp_record.h"
#include "io/tcp_transport.h"

namespace tilo2::core::io {

namespace {

constexpr uint32_t kOwnerPollMs = 500;
constexpr int kOwnerQueries = 5;
constexpr const char* kDataPort = "9100";

class OpenClock {
 public:
  explicit OpenClock(int limitMs) : start_(OsTickMs()), limit_(limitMs) {}
  int64_t Elapsed() const { return static_cast<int64_t>(OsTickMs() - start_); }
  bool Expired() const { return Elapsed() >= limit_; }
  int Remaining() const { return static_cast<int>(std::max<int64_t>(0, limit_ - Elapsed())); }
  // The tick at which the limit runs out, for the control-protocol exchanges.
  uint64_t Deadline() const { return start_ + static_cast<uint64_t>(std::max<int64_t>(limit_, 0)); }

 private:
  uint64_t start_;
  int64_t limit_;
};

// A client that has just closed may still be named for a moment (the printer
// notices the close late, or the other host is between two jobs); one still
// named after this is holding the printer, and the open says so rather than
// sit out its whole limit.
constexpr int64_t kHolderGraceMs = 3000;

// The holder the last open on this thread gave up on (IoTakeOpenHolder).
thread_local uint32_t openHolder = 0;

// Waits until the printer reports no client on its data port: kIoSuccess,
// kIoConnectError when the printer cannot be asked, kIoInUse (the
// holder in openHolder) when another client keeps it past the grace or the
// limit.
int WaitForFreePort(const char* resolved, const OpenClock& clock) {
  // A printer that does not answer must not hold the open past its limit.
  const KdpxDeadlineScope bound(clock.Deadline());
  uint32_t holder = 0;
  for (;;) {
    int client = 0;
    if (TiloIoKdpxGetClientAddress(resolved, &client) != kIoSuccess) {
      // A query cut short by the limit after the printer named another
      // client is that client's; a printer that never answered cannot be asked.
      if (holder == 0 || !clock.Expired()) return kIoConnectError;
      openHolder = holder;
      return kIoInUse;
    }
    if (client == 0) return kIoSuccess;
    holder = static_cast<uint32_t>(client);
    const int64_t left = std::min<int64_t>(kHolderGraceMs - clock.Elapsed(), clock.Remaining());
    if (left <= 0) {
      openHolder = holder;
      return kIoInUse;
    }
    OsSleepMs(static_cast<uint32_t>(std::min<int64_t>(kOwnerPollMs, left)));
  }
}

// Non-blocking connect to the first looked-up address that accepts, bounded
// by what is left of the open time. The socket, or -1.
int ConnectDataPort(const char* resolved, const OpenClock& clock) {
  const AddressList list =
      LookUpAddresses(resolved, kDataPort, AI_NUMERICHOST, AF_UNSPEC, SOCK_STREAM);
  if (!list) {
    log_error_line("ERROR", __FILE__, __LINE__);
    return -1;
  }
  for (const addrinfo* a = list.get(); a; a = a->ai_next) {
    const int fd = OsConnectBounded(a, clock.Remaining());
    if (fd >= 0) {
      // Every write goes out at once: a job's last small command after an
      // image must not wait for the printer's delayed acknowledgement.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    if (errno != kOsEafnosupport && errno != kOsEprotonosupport) {
      log_error_line("ERROR", __FILE__, __LINE__);
    }
  }
  log_error_line("ERROR", __FILE__, __LINE__);
  return -1;
}

enum class Owner { Keep, Retry };

// After the connect: does the printer now report this host as its client?
// Keep or Retry (with the client it named instead in *named, 0 for none), or
// a result code (2, 5) in *failure.
Owner ConfirmOwner(TdcBackendEnv_t* env, const char* resolved, const OpenClock& clock, int* failure,
                   uint32_t* named) {
  *failure = kIoSuccess;
  *named = 0;
  const KdpxDeadlineScope bound(clock.Deadline());
  int count = 0;
  if (TiloIoGetLocalAddressCount(env, &count) != kIoSuccess || count <= 0) return Owner::Keep;
  std::vector<int> local;
  try {
    local.assign(static_cast<size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    *failure = kIoOutOfMemory;
    return Owner::Retry;
  }
  if (TiloIoGetLocalAddresses(env, local.data(), count) != kIoSuccess) return Owner::Keep;
  int client = 0;
  for (int i = 0; i < kOwnerQueries; ++i) {
    if (TiloIoKdpxGetClientAddress(resolved, &client) != kIoSuccess) {
      // The data port took us: a silence past the limit is the limit's.
      *failure = clock.Expired() ? kIoTimeout : kIoConnectError;
      return Owner::Retry;
    }
    if (client != 0) break;
  }
  if (std::find(local.begin(), local.end(), client) != local.end()) return Owner::Keep;
  *named = static_cast<uint32_t>(client);
  return Owner::Retry;
}

}  // namespace

int TiloIoTcpOpen(TdcBackendEnv_t* env, TiloIoConnection_t** out, int type, const char* target,
                  int timeoutMs) {
  if (type != kIoTypeTcp || !target || !*target || !out) return kIoParameterError;
  *out = nullptr;
  int fromMac = 0;
  int updateCache = 0;
  std::unique_ptr<char, decltype(&std::free)> resolved(
      TiloIoDhcpResolve(target, &fromMac, &updateCache), std::free);
  if (!resolved) return kIoConnectError;

  openHolder = 0;
  const OpenClock clock(timeoutMs);
  const bool ownerCheck = !(env && env->isVirtual);
  uint32_t winner = 0;  // the host that took the port in the last round
  for (int round = 0;; ++round) {
    // Another host may win the port again and again: the open time bounds the
    // retries, and the last winner holds the printer.
    if (round > 0 && clock.Expired()) {
      if (winner == 0) return kIoTimeout;
      openHolder = winner;
      return kIoInUse;
    }
    if (ownerCheck) {
      const int rc = WaitForFreePort(resolved.get(), clock);
      if (rc != kIoSuccess) return rc;
    }
    TiloIoConnection_t* connection = NewTcpRecord(target);
    if (!connection) {
      log_error_line("ERROR", __FILE__, __LINE__);
      return kIoOutOfMemory;
    }
    connection->socket = ConnectDataPort(resolved.get(), clock);
    if (connection->socket < 0) {
      FreeTcpRecord(connection);
      return kIoConnectError;
    }
    if (ownerCheck) {
      int failure = kIoSuccess;
      if (ConfirmOwner(env, resolved.get(), clock, &failure, &winner) == Owner::Retry) {
        ShutDownAndClose(connection->socket);
        FreeTcpRecord(connection);
        if (failure != kIoSuccess) return failure;
        // Another host won the port: give it the owner wait's pause before
        // asking again, rather than connecting and dropping back to back.
        OsSleepMs(std::min<uint32_t>(kOwnerPollMs, static_cast<uint32_t>(clock.Remaining())));
        continue;
      }
    }
    platform_mutex_init(&connection->sendLock);
    platform_mutex_init(&connection->receiveLock);
    if (connection->sendLock.kind != PLATFORM_MUTEX_CREATED ||
        connection->receiveLock.kind != PLATFORM_MUTEX_CREATED) {
      ShutDownAndClose(connection->socket);
      platform_mutex_destroy(&connection->sendLock);
      platform_mutex_destroy(&connection->receiveLock);
      FreeTcpRecord(connection);
      log_error_line("ERROR", __FILE__, __LINE__);
      return kIoFailure;
    }
    if (updateCache) TiloIoDhcpUpdate(target, resolved.get(), fromMac, 1);
    *out = connection;
    return kIoSuccess;
  }
}

uint32_t IoTakeOpenHolder() {
  const uint32_t holder = openHolder;
  openHolder = 0;
  return holder;
}

}  // namespace tilo2::core::io
