#pragma once
// Wait objects: one result carried from the thread that produces it to the one
// thread that waits for it. They are named by numeric ids, so a queued request
// carries one as a plain integer and a signal for an object that has gone
// already does nothing.

#include <cstdint>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::engine {

// Never 0 and never 0xFFFFFFFF; unique among the live objects. 0 on failure.
uint64_t CreateWaitObject();
// Stores the result and marks the object done; an unknown id is ignored.
void SignalWaitObject(uint64_t id, int32_t result);
// kOsOk signalled (or unknown id, result untouched), kOsEtimedout
// timed out, kOsEintr any other
// failure. timeoutMs -1 waits without limit. A done object answers at once.
int WaitForWaitObject(uint64_t id, int timeoutMs, int32_t* result);
// Wakes a thread still waiting (result 0) and frees the object; unknown ids
// are ignored.
void DeleteWaitObject(uint64_t id);

// Marks the calling thread as one that talks to the printer (a queue
// thread): only its timed waits count as the protocol's quiet gaps in the
// wait accounting. Another thread's wait for a wait object waits for work a
// queue thread does and counts already.
void MarkProtocolThread();

}  // namespace tilo2::core::engine
