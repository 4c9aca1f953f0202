#pragma once
// The small operating-system layer the core is written against: threads,
// recursive mutexes with timed locks, auto-reset events, wall-clock and local
// time, bounded string copies, file opening, a few socket calls that report
// failures through errno in the wrapper's own code space. The one regular
// expression lives in platform_regex.h. Plain functions with integer results;
// none throws.

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "foundation/layer_namespaces.h"
#include "foundation/thread_annotations.h"

namespace tilo2::core::foundation {

// ---- Result codes of the wrapper (used in results and in errno) ----------
enum : int {
  kOsOk = 0,
  kOsLockTimeout = 1,   // platform_mutex_lock only
  kOsEsrch = 3,         // no such thread / join failed
  kOsEintr = 4,         // interrupted; the timed wait's "other" result
  kOsEwouldblock = 11,  // would block; thread creation failed
  kOsEnomem = 12,
  kOsEacces = 13,
  kOsEsocket = 14,  // any other socket error
  kOsEbusy = 16,    // trylock busy; close of a mutex or event failed
  kOsEinval = 22,
  kOsEnfile = 23,
  kOsEmfile = 24,
  kOsEpipe = 32,  // the peer is gone; sends pass MSG_NOSIGNAL, so no signal
  kOsEafnosupport = 102,
  kOsEconnaborted = 106,
  kOsEconnrefused = 107,
  kOsEconnreset = 108,
  kOsEhostunreach = 110,
  kOsEinprogress = 112,
  kOsEnetunreach = 118,
  kOsEnobufs = 119,
  kOsEnotconn = 126,
  kOsEprotonosupport = 135,
  kOsEtimedout = 138,
  kOsLockFailed = 255,
  kOsEaiFailed = 10022,  // platform_getaddrinfo only, never an errno
};

// ---- Mutexes ---------------------------------------------------------------
// The OS object behind a mutex: recursive, with a timed lock.
struct OsMutex;

inline constexpr int32_t PLATFORM_MUTEX_STATIC = 100;
inline constexpr int32_t PLATFORM_MUTEX_CREATED = 101;

// Every field starts set, however the mutex is made (a member of an object
// from new, say): platform_mutex_init reads `kind` before it creates one.
struct CAPABILITY("mutex") PlatformMutex_t {
  OsMutex* handle = nullptr;  // null while no OS mutex exists
  // PLATFORM_MUTEX_STATIC, PLATFORM_MUTEX_CREATED; 0 before the init and after a failed one
  int32_t kind = 0;
  int32_t users = 0;  // static kind: threads that hold or wait for it (guarded by the global lock)
};

// Every global mutex of the core: its OS mutex exists only while someone uses it.
#define TILO2_MUTEX_STATIC_INITIALIZER \
  { nullptr, PLATFORM_MUTEX_STATIC, 0 }

int platform_mutex_init(PlatformMutex_t* mutex);     // always kOsOk
int platform_mutex_destroy(PlatformMutex_t* mutex);  // kOsOk, or kOsEbusy
// milliseconds: -1 (any negative) waits without limit. kOsOk locked,
// kOsLockTimeout timed out, kOsLockFailed error.
// These three are not annotated: a few callers hold a mutex from one call to
// another, which the analysis cannot follow. LockGuard is the checked way.
int platform_mutex_lock(PlatformMutex_t* mutex, int milliseconds);
// kOsOk, kOsEbusy busy, kOsEinval error.
int platform_mutex_trylock(PlatformMutex_t* mutex);
int platform_mutex_unlock(PlatformMutex_t* mutex);  // kOsOk, or kOsEinval

// ---- Auto-reset events used as condition variables --------------------------
struct OsEvent;
using PlatformCond_t = OsEvent*;

// Always kOsOk; a null handle when creation fails.
int platform_cond_init(PlatformCond_t* cond);
int platform_cond_destroy(PlatformCond_t* cond);  // kOsOk, or kOsEbusy
// Sets the event: releases exactly one waiter, or lets the next wait return at once.
// kOsOk, or kOsEinval for a missing event.
int OsCondSignal(PlatformCond_t* cond);
// Clears a pending signal. kOsOk, or kOsEinval for a missing event.
int OsCondReset(PlatformCond_t* cond);
// Waits for the event alone (no mutex), milliseconds -1 without limit, on a
// monotonic clock: kOsOk signalled, kOsEtimedout timed out,
// kOsEinval missing event.
int OsCondWaitMs(PlatformCond_t* cond, int milliseconds);
// Releases the mutex (all of the caller's recursion levels), waits for the
// event, then takes the mutex back at the same depth. Always kOsOk.
int platform_cond_wait(PlatformCond_t* cond, PlatformMutex_t* mutex) REQUIRES(mutex);
struct PlatformTimespec_t;
// As platform_cond_wait, up to an absolute wall-clock deadline; the remaining
// time is measured on a monotonic clock. kOsOk signalled,
// kOsEtimedout deadline passed, kOsEintr other.
int platform_cond_timedwait(PlatformCond_t* cond, PlatformMutex_t* mutex,
                            const PlatformTimespec_t* deadline) REQUIRES(mutex);

// ---- Threads ---------------------------------------------------------------
struct OsThread;
using PlatformThread_t = OsThread*;
using OsThreadEntry = void* (*)(void* argument);

// Every thread of the core starts here (or through foundation/thread_start.h),
// named for debuggers and the process listing (15 characters are kept).
// kOsOk with the handle in *out; kOsEwouldblock when out or entry
// is missing or no thread starts (*out null).
int platform_thread_create(PlatformThread_t* out, OsThreadEntry entry, void* argument);
int OsThreadCreateNamed(PlatformThread_t* out, const char* name, OsThreadEntry entry,
                        void* argument);

// A thread nobody joins runs code of the library after every object is gone,
// so the library must not be unloaded under it: such a thread is counted from
// before it starts (or from the close of its never-joined handle) until its
// entry returns. A resident thread (a pool worker) lives as long as the
// process instead and is not counted.
enum class OsThreadLife { kCounted, kResident };
// kOsOk, or kOsEwouldblock when entry is missing or no thread starts.
int OsThreadStartDetached(const char* name, OsThreadEntry entry, void* argument,
                          OsThreadLife life = OsThreadLife::kCounted);
// Counted threads running detached now.
int64_t OsDetachedThreadsRunning();
// Threads started since the process began, joinable and detached (tests count
// what an operation starts).
int64_t OsThreadsStarted();
// Waits without limit for the thread to end; joining again answers kOsOk
// at once. kOsOk, or kOsEsrch for a null handle or a failed wait.
// Does not close the handle.
int platform_thread_join(PlatformThread_t thread);
// Closes the handle; a thread never joined runs on detached. kOsOk, or
// kOsEsrch for a null handle.
int OsThreadClose(PlatformThread_t thread);
// Id of the calling thread (kernel thread id).
uint32_t OsThreadSelfId();

// ---- Time ------------------------------------------------------------------
// Wall-clock time since 1970-01-01 UTC. Seconds are 64-bit so nothing breaks after 2038.
struct PlatformTimeval_t {
  int64_t tv_sec;
  int32_t tv_usec;
};

// Absolute wall-clock deadline. tv_nsec may hold up to 1,998,999,000 when a
// caller adds milliseconds to a time of day without carrying.
struct PlatformTimespec_t {
  int64_t tv_sec;
  int32_t tv_nsec;
};

int platform_gettimeofday(PlatformTimeval_t* now);  // always kOsOk
// Broken-down local time in storage owned by the calling thread; null for a
// null pointer or a failed conversion.
struct tm* platform_localtime(const int64_t* seconds);
// Milliseconds on a monotonic clock, for elapsed times.
uint64_t OsTickMs();
void OsSleepMs(uint32_t milliseconds);
// Builds the deadline now + milliseconds in the form callers use (no carry).
PlatformTimespec_t OsDeadlineAfter(uint32_t milliseconds);

// ---- Strings, files --------------------------------------------------------
char* platform_strcpy(char* dst, const char* src);             // caller guarantees room
char* platform_strncpy(char* dst, const char* src, size_t n);  // at most n chars + NUL
char* platform_strcat(char* dst, const char* src);
FILE* platform_fopen(const char* name, const char* mode);

// ---- Sockets ---------------------------------------------------------------
// Failures set errno to a code of the wrapper's space (see platform_socket_errno).
int platform_socket(int family, int type, int protocol);  // socket or -1
int platform_closesocket(int socket);                     // 0 or -1
// The argument points to an unsigned 32-bit value (FIONBIO, FIONREAD).
int platform_ioctlsocket(int socket, unsigned long command, uint32_t* argument);
int platform_connect(int socket, const struct sockaddr* address, socklen_t length);
// kOsOk with the list in *out (free it with freeaddrinfo), else
// kOsEaiFailed.
int platform_getaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                         struct addrinfo** out);
// A new non-blocking socket connected to one looked-up address, the connect
// bounded by milliseconds. The socket, or -1 with errno set:
// kOsEafnosupport or kOsEprotonosupport when the stack lacks the
// family or protocol (try the next address), kOsEtimedout when the time
// ran out.
int OsConnectBounded(const struct addrinfo* address, int milliseconds);
// Maps a native socket error number into the wrapper's code space.
int platform_socket_errno(int native_error);

}  // namespace tilo2::core::foundation
