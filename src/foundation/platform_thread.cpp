// Threads of the wrapper on pthreads. The handle can be joined and closed
// separately, as callers expect; a pthread is joined at most once. Every
// thread is named, and one that runs detached is counted until it ends.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "foundation/platform.h"
#include "foundation/process_exit.h"
#include "foundation/thread_start.h"

namespace tilo2::core::foundation {

namespace {

constexpr const char* kDefaultThreadName = "tilo2";
constexpr size_t kThreadNameBytes = 16;  // the kernel keeps 15 characters

std::atomic<int64_t> g_detachedRunning{0};
std::atomic<int64_t> g_threadsStarted{0};

}  // namespace

// Shared by a thread and its handle: whichever of "ended" and "detached"
// comes second settles the count, so a close racing the thread's end never
// leaves it counted. Outside the anonymous namespace, as OsThread holds one.
struct ThreadLife {
  static constexpr int kEnded = 1;
  static constexpr int kDetached = 2;
  std::atomic<int> flags{0};

  // The thread's entry has returned.
  void End() {
    if ((flags.fetch_or(kEnded) & kDetached) != 0) g_detachedRunning.fetch_sub(1);
  }
  // Nobody will join the thread; counted until it ends.
  void Detach() {
    g_detachedRunning.fetch_add(1);
    if ((flags.fetch_or(kDetached) & kEnded) != 0) g_detachedRunning.fetch_sub(1);
  }
};

struct OsThread {
  pthread_t id{};
  std::shared_ptr<ThreadLife> life;
  std::mutex joinLock;  // a second joiner waits for the first, then returns
  bool joined = false;
};

namespace {

struct StartRecord {
  OsThreadEntry entry;
  void* argument;
  std::shared_ptr<ThreadLife> life;  // null for a resident thread
  char name[kThreadNameBytes];
};

void* platform_thread_start_routine(void* raw) {
  std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(raw));
  if (!start) return reinterpret_cast<void*>(static_cast<intptr_t>(255));
  pthread_setname_np(pthread_self(), start->name);
  start->entry(start->argument);
  if (start->life) start->life->End();
  return nullptr;
}

std::unique_ptr<StartRecord> MakeStartRecord(const char* name, OsThreadEntry entry, void* argument,
                                             bool counted) {
  std::unique_ptr<StartRecord> start(new (std::nothrow) StartRecord{entry, argument, {}, {}});
  if (!start) return nullptr;
  if (counted) {
    try {
      start->life = std::make_shared<ThreadLife>();
    } catch (...) {
      return nullptr;
    }
  }
  std::strncpy(start->name, name != nullptr ? name : kDefaultThreadName, kThreadNameBytes - 1);
  return start;
}

// Starts the thread; 0 and the record handed over, else the record stays.
int Launch(pthread_t* id, std::unique_ptr<StartRecord>& start, bool detached) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return kOsEwouldblock;
  if (detached) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  MarkLibraryStarted();  // a child forked from now on has not this thread
  const int created = pthread_create(id, &attributes, platform_thread_start_routine, start.get());
  pthread_attr_destroy(&attributes);
  if (created != 0) return kOsEwouldblock;
  g_threadsStarted.fetch_add(1, std::memory_order_relaxed);
  start.release();  // the new thread frees it
  return kOsOk;
}

void* RunFunction(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

std::unique_ptr<std::function<void()>> HeapBody(std::function<void()>&& body) {
  if (!body) return nullptr;
  return std::unique_ptr<std::function<void()>>(new (std::nothrow)
                                                    std::function<void()>(std::move(body)));
}

}  // namespace

int platform_thread_create(PlatformThread_t* out, OsThreadEntry entry, void* argument) {
  return OsThreadCreateNamed(out, nullptr, entry, argument);
}

int OsThreadCreateNamed(PlatformThread_t* out, const char* name, OsThreadEntry entry,
                        void* argument) {
  if (out == nullptr) return kOsEwouldblock;
  *out = nullptr;
  if (entry == nullptr) return kOsEwouldblock;
  std::unique_ptr<StartRecord> start = MakeStartRecord(name, entry, argument, true);
  std::unique_ptr<OsThread> handle(new (std::nothrow) OsThread);
  if (!start || !handle) return kOsEwouldblock;
  handle->life = start->life;
  if (Launch(&handle->id, start, false) != kOsOk) return kOsEwouldblock;
  *out = handle.release();
  return kOsOk;
}

int OsThreadStartDetached(const char* name, OsThreadEntry entry, void* argument,
                          OsThreadLife life) {
  if (entry == nullptr) return kOsEwouldblock;
  const bool counted = life == OsThreadLife::kCounted;
  std::unique_ptr<StartRecord> start = MakeStartRecord(name, entry, argument, counted);
  if (!start) return kOsEwouldblock;
  // Counted from before it starts, so no check falls between its start and its first step.
  const std::shared_ptr<ThreadLife> keep = start->life;
  if (keep) keep->Detach();
  pthread_t id{};
  if (Launch(&id, start, true) != kOsOk) {
    if (keep) keep->End();
    return kOsEwouldblock;
  }
  return kOsOk;
}

int64_t OsDetachedThreadsRunning() { return g_detachedRunning.load(); }

int64_t OsThreadsStarted() { return g_threadsStarted.load(std::memory_order_relaxed); }

int platform_thread_join(PlatformThread_t thread) {
  if (thread == nullptr) return kOsEsrch;
  std::lock_guard<std::mutex> guard(thread->joinLock);
  if (thread->joined) return kOsOk;
  if (pthread_equal(thread->id, pthread_self())) return kOsEsrch;  // would never end
  if (pthread_join(thread->id, nullptr) != 0) return kOsEsrch;
  thread->joined = true;
  return kOsOk;
}

int OsThreadClose(PlatformThread_t thread) {
  if (thread == nullptr) return kOsEsrch;
  {
    std::lock_guard<std::mutex> guard(thread->joinLock);
    if (!thread->joined) {
      thread->life->Detach();
      pthread_detach(thread->id);
    }
  }
  delete thread;
  return kOsOk;
}

uint32_t OsThreadSelfId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

int StartThread(PlatformThread_t* out, const char* name, std::function<void()> body) {
  if (out == nullptr) return kOsEwouldblock;
  *out = nullptr;
  std::unique_ptr<std::function<void()>> heap = HeapBody(std::move(body));
  if (!heap) return kOsEwouldblock;
  const int started = OsThreadCreateNamed(out, name, RunFunction, heap.get());
  if (started == kOsOk) heap.release();  // the thread frees it
  return started;
}

bool StartDetachedThread(const char* name, std::function<void()> body, OsThreadLife life) {
  std::unique_ptr<std::function<void()>> heap = HeapBody(std::move(body));
  if (!heap) return false;
  if (OsThreadStartDetached(name, RunFunction, heap.get(), life) != kOsOk) {
    return false;
  }
  heap.release();  // the thread frees it
  return true;
}

}  // namespace tilo2::core::foundation
