// The layer's entry points: the error type, backend selection and the calls
// that forward to the selected backend.

#include "hal/hal.h"

#include <cstdio>
#include <utility>

#include "foundation/lock_guard.h"
#include "hal/linux_backend.h"

#ifndef TILO2_USB_VENDOR_ID
#define TILO2_USB_VENDOR_ID 0
#endif

namespace tilo2::core::hal {

// snprintf truncates to the buffer; code 1 reads "hal: HRESULT 0x00000001".
Error::Error(Hresult hresult) noexcept : hresult_(hresult) {
  std::snprintf(text_, sizeof text_, "hal: HRESULT 0x%08X", static_cast<unsigned>(hresult));
}

// The build's TILO2_USB_VENDOR_ID (0 when the build gives none), cut to 16 bits.
uint16_t UsbVendorId() { return static_cast<uint16_t>(TILO2_USB_VENDOR_ID); }

namespace {

// Initialized statically, so it works even from other statics. It guards only the installed slot,
// not calls into a backend.
PlatformMutex_t g_backendLock = TILO2_MUTEX_STATIC_INITIALIZER;
// Leaked on purpose: calls may still run on it while the process exits.
std::shared_ptr<Backend>* g_installed PT_GUARDED_BY(g_backendLock) = new std::shared_ptr<Backend>();

}  // namespace

std::shared_ptr<Backend> LinuxBackend() {
  // Made on the first call and never deleted. Each call returns its own copy of the shared_ptr.
  static std::shared_ptr<Backend>* backend = new std::shared_ptr<Backend>(CreateLinuxBackend());
  return *backend;
}

// An installed backend wins; with none, the Linux one is used. The copy is taken under the lock,
// so a concurrent SetBackend cannot destroy a backend that a caller has just received.
std::shared_ptr<Backend> GetBackend() {
  {
    LockGuard guard(g_backendLock);
    if (*g_installed) return *g_installed;
  }
  return LinuxBackend();
}

void SetBackend(std::shared_ptr<Backend> backend) {
  std::shared_ptr<Backend> previous;
  {
    LockGuard guard(g_backendLock);
    // Passing an empty pointer uninstalls, and GetBackend falls back to the Linux backend.
    previous = std::exchange(*g_installed, std::move(backend));
  }
  // previous is released here, outside the lock.
}

// Each forwarder holds the backend it got for the whole call, even if SetBackend replaces it
// meanwhile.
std::vector<DeviceRecord> FindAll(const Selector& selector, const std::vector<std::string>& keys) {
  return GetBackend()->FindAll(selector, keys);
}

std::optional<DeviceRecord> CreateFromId(const std::string& id,
                                         const std::vector<std::string>& keys) {
  return GetBackend()->CreateFromId(id, keys);
}

std::shared_ptr<Watcher> CreateWatcher(const Selector& selector) {
  return GetBackend()->CreateWatcher(selector);
}

std::optional<RfcommService> GetRfcommService(const std::string& id) {
  return GetBackend()->GetRfcommService(id);
}

std::shared_ptr<RfcommConnection> ConnectRfcomm(const RfcommService& service, int protectionLevel) {
  return GetBackend()->ConnectRfcomm(service, protectionLevel);
}

std::shared_ptr<UsbDevice> UsbOpen(const std::string& id) { return GetBackend()->UsbOpen(id); }

// Any exception, including one thrown while the Linux backend is created, reads as version 0.
uint64_t TiloIoGetOsVersion() {
  try {
    return GetBackend()->OsVersion();
  } catch (...) {
    return 0;
  }
}

}  // namespace tilo2::core::hal
