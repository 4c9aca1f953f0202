// The one scratch vector per thread behind every command emitter.
#include "encoding/builder/cmd_emit_vector.h"

#include <pthread.h>

#include <new>

namespace tilo2::core::encoding {

namespace {

// Kept between calls so a busy print loop does not allocate per command, but
// a rare huge command (a large image) does not pin its memory for the thread.
constexpr size_t kKeepBytes = size_t{1} << 20;

struct ThreadScratch {
  std::vector<uint8_t> bytes;
  bool lent = false;
};

// The thread's scratch hangs on a key that frees it when the thread ends.
// Not a thread_local object: the main thread's would be destroyed by exit()
// before the statics end, while a static's end (an app's global printer,
// say) may still build a command there. The main thread's is never freed.
thread_local ThreadScratch* tlsScratch = nullptr;

struct ScratchKey {
  pthread_key_t key{};
  bool made = false;
};

const ScratchKey& Key() {
  static const ScratchKey key = [] {
    ScratchKey made;
    made.made = pthread_key_create(&made.key, [](void* scratch) {
                  tlsScratch = nullptr;  // a later use on this thread makes another
                  delete static_cast<ThreadScratch*>(scratch);
                }) == 0;
    return made;
  }();
  return key;
}

// Null without one (no memory, no key left): the caller uses a vector of its own.
ThreadScratch* ThisThreadScratch() {
  if (tlsScratch == nullptr && Key().made) {
    auto* made = new (std::nothrow) ThreadScratch();
    if (made != nullptr && pthread_setspecific(Key().key, made) != 0) {
      delete made;
      made = nullptr;
    }
    tlsScratch = made;
  }
  return tlsScratch;
}

}  // namespace

CmdEmitScratch::CmdEmitScratch() : vector_(&own_), borrowed_(false) {
  ThreadScratch* shared = ThisThreadScratch();
  if (shared != nullptr && !shared->lent) {
    shared->lent = true;
    shared->bytes.clear();
    vector_ = &shared->bytes;
    borrowed_ = true;
  }
}

CmdEmitScratch::~CmdEmitScratch() {
  if (!borrowed_) return;
  ThreadScratch* shared = ThisThreadScratch();
  if (shared->bytes.capacity() > kKeepBytes) std::vector<uint8_t>().swap(shared->bytes);
  shared->bytes.clear();
  shared->lent = false;
}

}  // namespace tilo2::core::encoding
