/*
 * Starts the UDP, Bluetooth and USB finders a request names, and on each poll passes every device
 * they list to the registered callback, one row at a time. All state lives in process-wide
 * atomics: the finder table (swappable through IoSetFinderOps), the bit mask of active finders,
 * the list filter saved at start, and the callback. A poll does nothing until a start has
 * activated some finder. A second start fails until IoClearActiveFinders resets the mask.
 */
#include <atomic>

#include "io/connection_interface.h"
#include "io/finder_bridge.h"
#include "io/test_hooks.h"

namespace tilo2::core::io {

namespace {

constexpr IoFinderOps kRealFinders = {TiloIoUdpStartDiscovery, TiloIoUdpGetDeviceList,
                                      TiloIoBtStartFinder,     TiloIoUsbStartFinder,
                                      TiloIoBtGetFoundDevices, TiloIoUsbGetFoundDevices};

std::atomic<const IoFinderOps*> g_finders{&kRealFinders};
std::atomic<int> g_activeFinders{0};
std::atomic<int> g_listFilter{0};
std::atomic<TiloIoFoundDeviceCallback> g_callback{nullptr};

// Rows are reported only from a successful list with at least one entry, and a missing column is
// passed as 0 or null.
void Report(TiloIoDeviceArrays_t* arrays, int count, int result) {
  if (count <= 0 || result != 0 || !arrays) return;
  for (int i = 0; i < count; ++i) {
    // Read again before every row: the engine may take the callback away meanwhile.
    const auto callback = g_callback.load();
    if (!callback) return;
    callback(arrays->connectionType ? arrays->connectionType[i] : 0,
             arrays->name ? arrays->name[i] : nullptr, arrays->target ? arrays->target[i] : nullptr,
             arrays->ip ? arrays->ip[i] : nullptr, arrays->mac ? arrays->mac[i] : nullptr);
  }
}

}  // namespace

void IoSetFinderOps(const IoFinderOps* ops) { g_finders = ops ? ops : &kRealFinders; }

void IoSetFoundDeviceCallback(TiloIoFoundDeviceCallback callback) { g_callback = callback; }

int IoGetActiveFinders() { return g_activeFinders; }

void IoClearActiveFinders() { g_activeFinders = 0; }

int TiloIoStartDiscovery(const void* logHandle, const TiloIoDiscoveryRequest_t* request) {
  if (!request) return kIoParameterError;
  if (g_activeFinders != 0) return kIoIllegalState;
  g_listFilter = request->listFilter;
  const IoFinderOps& ops = *g_finders.load();
  const int mask = request->finderMask;
  // A mask selects exactly one finder or all of them. A mask that is neither a single bit nor
  // kIoFinderAll starts none.
  const auto wanted = [mask](int bit) { return mask == bit || mask == kIoFinderAll; };
  int last = kIoSuccess;
  int active = 0;
  if (wanted(kIoFinderUdp) && (last = ops.udpStart(logHandle, request->broadcastAddress)) == 0) {
    active |= kIoFinderUdp;
  }
  if (wanted(kIoFinderBluetooth) && (last = ops.btStart()) == 0) active |= kIoFinderBluetooth;
  if (wanted(kIoFinderUsb) && (last = ops.usbStart()) == 0) active |= kIoFinderUsb;
  g_activeFinders = active;
  // Succeeds if any finder started. Otherwise it returns the last attempted start's result, or
  // kIoSuccess with the mask still 0 when no finder was wanted.
  return active != 0 ? kIoSuccess : last;
}

int TiloIoPollDiscovery() {
  const int active = g_activeFinders;
  if (active == 0) return kIoIllegalState;
  const IoFinderOps& ops = *g_finders.load();
  // The filter saved at start goes to the Bluetooth and USB lists; the UDP list takes none.
  const int filter = g_listFilter;
  if (active & kIoFinderUdp) {
    // result starts as kIoFailure, so a list call that never sets it reports nothing.
    int count = 0, result = kIoFailure;
    TiloIoDeviceArrays_t* arrays = ops.udpList(&count, &result);
    Report(arrays, count, result);
  }
  if (active & kIoFinderBluetooth) {
    int count = 0, result = kIoFailure;
    TiloIoDeviceArrays_t* arrays = ops.btList(filter, &count, &result);
    Report(arrays, count, result);
  }
  if (active & kIoFinderUsb) {
    int count = 0, result = kIoFailure;
    TiloIoDeviceArrays_t* arrays = ops.usbList(filter, &count, &result);
    Report(arrays, count, result);
  }
  return kIoSuccess;
}

}  // namespace tilo2::core::io
