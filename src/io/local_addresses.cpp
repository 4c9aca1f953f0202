#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/address_list.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "io/tcp_transport.h"
#include "io/test_hooks.h"

namespace tilo2::core::io {

namespace {

constexpr size_t kHostNameSize = 1024;

// Tests name the local host themselves, so the list never depends on how the
// machine resolves its own name (or asks a name server for it). Plain bytes:
// a job's reopen (its owner check) reads it while the process's statics end.
PlatformMutex_t g_hostNameMutex = TILO2_MUTEX_STATIC_INITIALIZER;
char g_hostNameOverride[kHostNameSize] GUARDED_BY(g_hostNameMutex) = {};

// The host name's lookup entries in their order: IPv4 in network byte order,
// 0 for any other family. Empty when the name or the lookup fails.
void AddHostNameEntries(std::vector<int>& list) {
  char name[kHostNameSize] = {};
  {
    const LockGuard lock(g_hostNameMutex);
    if (!lock) return;
    if (g_hostNameOverride[0] != '\0') {
      std::memcpy(name, g_hostNameOverride, sizeof name);
    } else if (::gethostname(name, sizeof name - 1) != 0) {
      return;
    }
  }
  const AddressList entries = LookUpAddresses(name, nullptr, 0, AF_UNSPEC, SOCK_STREAM);
  for (const addrinfo* a = entries.get(); a; a = a->ai_next) {
    int value = 0;
    if (a->ai_family == AF_INET)
      std::memcpy(&value, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    list.push_back(value);
  }
}

// Every IPv4 address of an interface that is up and not in the list yet. The
// host name alone often maps to a loopback alias (127.0.1.1) while the
// printer sees the host's LAN address.
void AddInterfaceAddresses(std::vector<int>& list) {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return;
  for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    int value = 0;
    std::memcpy(&value, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
  }
  ::freeifaddrs(interfaces);
}

// The local address list; empty when neither source yields an address.
std::vector<int> LocalAddressList() {
  std::vector<int> list;
  try {
    AddHostNameEntries(list);
    AddInterfaceAddresses(list);
  } catch (const std::bad_alloc&) {
    list.clear();
  }
  return list;
}

}  // namespace

void IoSetLocalHostName(const char* name) {
  const LockGuard lock(g_hostNameMutex);
  if (!lock) return;
  std::strncpy(g_hostNameOverride, name ? name : "", kHostNameSize - 1);
}

int TiloIoGetLocalAddressCount(TdcBackendEnv_t* env, int* count) {
  if (!env || !count) return kIoFailure;
  const std::vector<int> list = LocalAddressList();
  if (list.empty()) return kIoFailure;
  *count = static_cast<int>(list.size());
  return kIoSuccess;
}

int TiloIoGetLocalAddresses(TdcBackendEnv_t* env, int* addresses, int count) {
  if (!env || !addresses) return kIoFailure;
  const std::vector<int> list = LocalAddressList();
  if (list.empty()) return kIoFailure;
  std::copy_n(list.begin(),
              std::min<size_t>(list.size(), count < 0 ? 0 : static_cast<size_t>(count)), addresses);
  return kIoSuccess;
}

}  // namespace tilo2::core::io
