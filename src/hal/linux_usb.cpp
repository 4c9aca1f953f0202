// USB printers through libusb-1.0. Without a USB bus (no context, no device
// nodes) nothing is listed, watchers find nothing and opens find no device.

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/lock_guard.h"
#include "hal/linux_backend.h"
#include "hal/loop_watcher.h"
#include "hal/usb_map.h"

namespace tilo2::core::hal {

namespace {

// Bulk-in is polled in short transfers so a close is seen within this time.
constexpr unsigned kBulkInSliceMs = 200;
// A control transfer waits at most 5 s. libusb's failure after that is thrown as kHrFail.
constexpr unsigned kControlTimeoutMs = 5000;

// One libusb context, shared by the half, its watchers and open devices.
struct UsbContext {
  // ctx is null when libusb_init failed, so only a live context is exited. Every watcher state and
  // open handle holds this object, which keeps the context alive until the last of them is gone.
  libusb_context* ctx = nullptr;
  ~UsbContext() {
    if (ctx != nullptr) libusb_exit(ctx);
  }
};

// Index 0 means the device has no such string. A failed read and an empty string both give "".
std::string ReadString(libusb_device_handle* handle, uint8_t index) {
  if (index == 0) return {};
  unsigned char text[256];
  const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
  return n > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n)) : std::string();
}

// Collects at most eight port numbers. A negative count from libusb gives an empty path.
std::string PortPathOf(libusb_device* device) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  std::vector<int> path;
  for (int i = 0; i < n; ++i) path.push_back(ports[i]);
  return UsbPortPath(libusb_get_bus_number(device), path);
}

// The record of a device; the strings need read access, else the port path
// names it and the name is empty.
DeviceRecord RecordOf(libusb_device* device, const libusb_device_descriptor& descriptor) {
  std::string serial;
  std::string product;
  libusb_device_handle* handle = nullptr;
  if (libusb_open(device, &handle) == 0) {
    serial = ReadString(handle, descriptor.iSerialNumber);
    product = ReadString(handle, descriptor.iProduct);
    libusb_close(handle);
  }
  return UsbRecord(
      UsbInstanceId(descriptor.idVendor, descriptor.idProduct, serial, PortPathOf(device)),
      product);
}

// The open device: released when its streams and the device object are gone,
// so a close never pulls the handle from under a running transfer.
struct OpenHandle {
  // The destructor body closes the handle before this member is released, so the handle always
  // closes before libusb_exit can run.
  std::shared_ptr<UsbContext> context;
  libusb_device_handle* handle = nullptr;
  uint8_t bulkIn = 0;
  uint8_t bulkOut = 0;
  // Set by Close on either stream or on the device, so closing any one of the three ends all
  // transfers. gone is set once libusb reports the device missing.
  std::atomic<bool> closed{false};
  std::atomic<bool> gone{false};
  ~OpenHandle() {
    if (handle != nullptr) {
      libusb_release_interface(handle, 0);
      libusb_close(handle);
    }
  }
};

class UsbIn : public InputStream {
 public:
  explicit UsbIn(std::shared_ptr<OpenHandle> open) : open_(std::move(open)) {}
  // A transfer reads up to 4096 bytes. Whatever exceeds max waits in pending_ for later Loads,
  // which serve it before any new transfer. For example, a 64-byte packet read with max 10 returns
  // 10 and keeps 54 for the next Load. closed is checked on every slice, so a Close from another
  // thread throws Cancelled within about 200 ms, dropping any pending bytes.
  size_t Load(void* buffer, size_t max) override {
    if (max == 0) {
      if (open_->closed.load()) throw Cancelled();
      return 0;
    }
    for (;;) {
      if (open_->closed.load()) throw Cancelled();
      if (!pending_.empty()) {
        const size_t n = std::min(max, pending_.size());
        std::memcpy(buffer, pending_.data(), n);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
      }
      // Whole packets only: a buffer of 4 KiB takes any packet size.
      unsigned char data[4096];
      int got = 0;
      const int rc = libusb_bulk_transfer(open_->handle, open_->bulkIn, data, sizeof data, &got,
                                          kBulkInSliceMs);
      // Bytes are kept before rc is looked at, so data that arrived in a slice which then timed
      // out is not lost.
      if (got > 0) {
        pending_.assign(data, data + got);
        continue;
      }
      // A time-out or a zero-length packet is not the end; a vanished device is.
      if (rc == 0 || rc == LIBUSB_ERROR_TIMEOUT || rc == LIBUSB_ERROR_INTERRUPTED) continue;
      // End of stream. Setting gone makes every later Store fail.
      if (rc == LIBUSB_ERROR_NO_DEVICE) {
        open_->gone.store(true);
        return 0;
      }
      // Any other libusb failure, such as a stall or an overflow, is kHrFail.
      throw Error(kHrFail);
    }
  }
  void Close() noexcept override { open_->closed.store(true); }

 private:
  std::shared_ptr<OpenHandle> open_;
  std::vector<unsigned char> pending_;
};

class UsbOut : public OutputStream {
 public:
  explicit UsbOut(std::shared_ptr<OpenHandle> open) : open_(std::move(open)) {}
  // Sends chunks of at most 1 << 20 = 1,048,576 bytes. Each chunk waits until the deadline, capped
  // at 60,000 ms. For example, 3 MiB with 2.5 s left sends a first chunk of 1 MiB with a 2500 ms
  // time-out. A failure after some bytes went out returns that count; a failure before any throws.
  size_t Store(const void* data, size_t length, Deadline deadline) override {
    if (open_->closed.load() || open_->gone.load()) throw Error(kHrFail);
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    size_t sent = 0;
    while (sent < length) {
      // Rounding up keeps a deadline under 1 ms away at 1 ms instead of 0, which libusb would
      // treat as no time-out at all. Zero or less means the deadline has passed, and the count so
      // far is returned.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) break;
      int done = 0;
      const int chunk = static_cast<int>(std::min<size_t>(length - sent, 1 << 20));
      const int rc = libusb_bulk_transfer(open_->handle, open_->bulkOut, bytes + sent, chunk, &done,
                                          static_cast<unsigned>(std::min<int64_t>(left, 60000)));
      // done counts bytes that went out even when the transfer timed out.
      sent += static_cast<size_t>(std::max(done, 0));
      if (rc == 0 || rc == LIBUSB_ERROR_TIMEOUT) continue;
      if (rc == LIBUSB_ERROR_NO_DEVICE) open_->gone.store(true);
      if (sent > 0) return sent;
      throw Error(kHrFail);
    }
    return sent;
  }
  // The deadline is unused: bulk transfers here are synchronous, so nothing remains queued once
  // Store returns.
  bool Flush(Deadline) override {
    if (open_->closed.load()) throw Error(kHrFail);
    return true;  // a completed bulk transfer has left
  }
  void Close() noexcept override { open_->closed.store(true); }

 private:
  std::shared_ptr<OpenHandle> open_;
};

class LibusbDevice : public UsbDevice {
 public:
  // Both streams are made once and handed out again on every call. All three objects share one
  // OpenHandle, so the device is released only when the last of them is gone.
  explicit LibusbDevice(std::shared_ptr<OpenHandle> open)
      : open_(open), in_(std::make_shared<UsbIn>(open)), out_(std::make_shared<UsbOut>(open)) {}
  std::shared_ptr<InputStream> BulkIn() override { return in_; }
  std::shared_ptr<OutputStream> BulkOut() override { return out_; }
  // No data stage: the length sent is 0 whatever setup.length says. The returned count is
  // libusb's.
  uint32_t ControlOut(const UsbSetupPacket& setup) override {
    if (open_->closed.load()) throw Error(kHrFail);
    const int rc = libusb_control_transfer(open_->handle, setup.requestType, setup.request,
                                           setup.value, setup.index, nullptr, 0, kControlTimeoutMs);
    if (rc < 0) throw Error(kHrFail);
    return static_cast<uint32_t>(rc);
  }
  std::vector<uint8_t> ControlIn(const UsbSetupPacket& setup, size_t capacity) override {
    if (open_->closed.load()) throw Error(kHrFail);
    // The buffer holds the smaller of capacity and setup.length, and that size is sent as the
    // request length. With capacity 64 and length 8, 8 bytes are asked for. The reply is then cut
    // to what the device actually sent.
    std::vector<uint8_t> reply(std::min<size_t>(capacity, setup.length));
    const int rc = libusb_control_transfer(open_->handle, setup.requestType, setup.request,
                                           setup.value, setup.index, reply.data(),
                                           static_cast<uint16_t>(reply.size()), kControlTimeoutMs);
    if (rc < 0) throw Error(kHrFail);
    reply.resize(static_cast<size_t>(rc));
    return reply;
  }
  void Close() noexcept override { open_->closed.store(true); }

 private:
  std::shared_ptr<OpenHandle> open_;
  std::shared_ptr<InputStream> in_;
  std::shared_ptr<OutputStream> out_;
};

// The hotplug watcher: libusb's callbacks only queue; the watcher's thread
// reads the devices' strings and calls the handlers.
struct UsbWatchState : WatchHandlers {
  // Keeps the libusb context alive while the watcher thread uses it.
  std::shared_ptr<UsbContext> context;
  Selector selector;
  // Filled by OnHotplug and drained by WatchLoop; each entry holds its own device reference.
  std::vector<libusb_device*> arrived;  // referenced, under lock

  // Copies the Added handlers so they can be called without the lock. This watcher never calls
  // Updated handlers.
  std::vector<WatcherHandler> Added() {
    LockGuard guard(lock);
    std::vector<WatcherHandler> list;
    for (auto& [token, entry] : handlers) {
      if (entry.first) list.push_back(entry.second);
    }
    return list;
  }
};

// Called from libusb event handling on WatchLoop's thread, including during registration for
// devices already present. Only arrivals are queued, each with a reference taken so the device
// outlives the callback. Returning 0 keeps the callback registered.
int OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user) {
  auto* state = static_cast<UsbWatchState*>(user);
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
    LockGuard guard(state->lock);
    state->arrived.push_back(libusb_ref_device(device));
  }
  return 0;
}

// LIBUSB_HOTPLUG_ENUMERATE queues the devices already present, so they arrive as Added on this
// thread during the first turns. Only the selector's vendor and product are matched. If
// registration fails the thread ends and the watcher reports nothing.
void WatchLoop(std::shared_ptr<UsbWatchState> state) {
  libusb_context* ctx = state->context->ctx;
  libusb_hotplug_callback_handle callback = 0;
  const int rc = libusb_hotplug_register_callback(
      ctx,
      static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                        LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
      LIBUSB_HOTPLUG_ENUMERATE, state->selector.vendorId, state->selector.productId,
      LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, state.get(), &callback);
  if (rc != LIBUSB_SUCCESS) return;
  // Each turn drains the queue under the lock, builds records outside it (opening each device),
  // calls the handlers and drops the references. It then handles libusb events for up to 200 ms,
  // which is when new hotplug callbacks run.
  while (state->running.load()) {
    std::vector<libusb_device*> arrived;
    {
      LockGuard guard(state->lock);
      arrived.swap(state->arrived);
    }
    for (libusb_device* device : arrived) {
      libusb_device_descriptor descriptor{};
      // Once stopped, queued devices are still unreferenced but no longer reported.
      if (state->running.load() && libusb_get_device_descriptor(device, &descriptor) == 0) {
        const DeviceRecord record = RecordOf(device, descriptor);
        for (auto& handler : state->Added()) {
          try {
            if (state->running.load()) handler(record);
          } catch (...) {
          }
        }
      }
      libusb_unref_device(device);
    }
    timeval slice{0, 200000};
    libusb_handle_events_timeout_completed(ctx, &slice, nullptr);
  }
  // Deregistering first means no callback can queue anything more; the references still queued are
  // then released.
  libusb_hotplug_deregister_callback(ctx, callback);
  LockGuard guard(state->lock);
  for (libusb_device* device : state->arrived) libusb_unref_device(device);
  state->arrived.clear();
}

class LibusbHalf : public LinuxUsb {
 public:
  explicit LibusbHalf(std::shared_ptr<UsbContext> context) : context_(std::move(context)) {}

  // Records come in libusb's list order. Each visit answers false, so every matching device is
  // listed.
  std::vector<DeviceRecord> FindAll(const Selector& selector) override {
    std::vector<DeviceRecord> found;
    if (selector.vendorId == 0) return found;  // no vendor id configured
    ForEach(selector.vendorId, selector.productId,
            [&](libusb_device* device, const libusb_device_descriptor& descriptor) {
              found.push_back(RecordOf(device, descriptor));
              return false;
            });
    return found;
  }

  // Rebuilds each matching device's record and compares the whole id; the first equal one wins. A
  // device whose serial can no longer be read now gets a port-path id and stops matching an id
  // listed with its serial.
  std::optional<DeviceRecord> CreateFromId(const std::string& id) override {
    const auto ids = ParseUsbInstanceId(id);
    if (!ids) return std::nullopt;
    std::optional<DeviceRecord> result;
    ForEach(ids->vendorId, ids->productId,
            [&](libusb_device* device, const libusb_device_descriptor& descriptor) {
              DeviceRecord record = RecordOf(device, descriptor);
              if (record.id != id) return false;
              result = std::move(record);
              return true;
            });
    return result;
  }

  // Without a vendor id or hotplug support in libusb, the watcher is idle.
  std::shared_ptr<Watcher> CreateWatcher(const Selector& selector) override {
    if (selector.vendorId == 0 || libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
      return CreateIdleWatcher();
    }
    auto state = std::make_shared<UsbWatchState>();
    state->context = context_;
    state->selector = selector;
    return std::make_shared<LoopWatcher<UsbWatchState>>(std::move(state), &WatchLoop);
  }

  // Null for an unparsable id, no matching device, or a failed open or claim. The missing-pipe
  // case is carried out in noPipe and thrown only after ForEach has freed its device list, which a
  // throw from inside the visit would skip.
  std::shared_ptr<UsbDevice> Open(const std::string& id) override {
    const auto ids = ParseUsbInstanceId(id);
    if (!ids) return nullptr;
    std::shared_ptr<UsbDevice> opened;
    bool noPipe = false;
    ForEach(ids->vendorId, ids->productId,
            [&](libusb_device* device, const libusb_device_descriptor& descriptor) {
              if (RecordOf(device, descriptor).id != id) return false;
              opened = OpenDevice(device, noPipe);
              return true;
            });
    if (noPipe) throw Error(kHrFail);
    return opened;
  }

 private:
  // Calls visit for every device of vendor/product until it answers true.
  template <typename Visit>
  void ForEach(uint16_t vendor, uint16_t product, Visit visit) {
    // A negative count (failure) skips the loop. Freeing with unref drops the list's references,
    // so a device needed after the visit must be held some other way, as OnHotplug's reference or
    // an open handle does.
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_->ctx, &list);
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor descriptor{};
      if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
      if (descriptor.idVendor != vendor || descriptor.idProduct != product) continue;
      // Answering true stops the walk, so later devices are not visited.
      if (visit(list[i], descriptor)) break;
    }
    if (list != nullptr) libusb_free_device_list(list, 1);
  }

  // The OpenHandle is made before the open so it already holds the context. Once handle is
  // assigned, any early return releases interface 0 and closes the handle through the OpenHandle
  // destructor. Auto-detach frees interface 0 from a kernel driver for the claim.
  std::shared_ptr<UsbDevice> OpenDevice(libusb_device* device, bool& noPipe) {
    auto open = std::make_shared<OpenHandle>();
    open->context = context_;
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0) return nullptr;  // no access
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, 0) != 0) {  // busy
      libusb_close(handle);
      return nullptr;
    }
    open->handle = handle;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) == 0) {
      if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        // Only alternate setting 0 of interface 0 is searched, and the first bulk endpoint of each
        // direction is kept. Address 0 can stand for "none found", because endpoint 0 is the
        // control endpoint and never bulk.
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = alt.endpoint[e];
          if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
          const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
          if (in && open->bulkIn == 0) open->bulkIn = ep.bEndpointAddress;
          if (!in && open->bulkOut == 0) open->bulkOut = ep.bEndpointAddress;
        }
      }
      libusb_free_config_descriptor(config);
    }
    // A device lacking either bulk direction is dropped here, releasing the claim, and Open then
    // throws.
    if (open->bulkIn == 0 || open->bulkOut == 0) {
      noPipe = true;
      return nullptr;
    }
    return std::make_shared<LibusbDevice>(std::move(open));
  }

  std::shared_ptr<UsbContext> context_;
};

}  // namespace

// One context per half. On failure ctx is reset to null so UsbContext's destructor skips
// libusb_exit, and the absent half answers every call.
std::unique_ptr<LinuxUsb> CreateLinuxUsb() {
  auto context = std::make_shared<UsbContext>();
  if (libusb_init(&context->ctx) != 0) {
    context->ctx = nullptr;
    return CreateAbsentUsb();
  }
  return std::make_unique<LibusbHalf>(std::move(context));
}

}  // namespace tilo2::core::hal
