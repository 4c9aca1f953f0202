#pragma once
// Threads whose body is a C++ callable, started through the platform thread
// (named, and counted while detached: see platform.h).

#include <functional>

#include "foundation/layer_namespaces.h"
#include "foundation/platform.h"

namespace tilo2::core::foundation {

// A joinable thread: join and close it with platform_thread_join/close.
// platform_thread_create's results; the body is dropped when no thread starts.
int StartThread(PlatformThread_t* out, const char* name, std::function<void()> body);

// A thread nobody joins. False when no thread starts; the body is dropped then.
bool StartDetachedThread(const char* name, std::function<void()> body,
                         OsThreadLife life = OsThreadLife::kCounted);

}  // namespace tilo2::core::foundation
