// Scans from the device service to the app's handler: a public
// BarcodeScanner connected through the device-service emulator (in this
// process, 127.0.23.111), which sends one "ondata" report at a time. Each scan
// is timed from the emulator's send to the Scanned handler being called:
//   p50_ms, p99_ms, mean_ms, max_ms   emulator send to Scanned
// The goal is a p50 under 2 ms on loopback.
//
// TILO2_BENCH_JOBS sets the number of scans (default 1000; the test run uses a few).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "orvik/tilo2/barcode_scanner.h"
#include "service_emulator.h"

namespace bcs = ::Orvik::Tilo::Tilo2::BarcodeScanner;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAddress = "127.0.23.111";
constexpr const char* kDeviceId = "scanner1";
// Scans before the measured ones: first-touch allocations and cold caches.
constexpr int kWarmUpScans = 20;

// What the Scanned handler saw, on the client's receive thread.
struct Scans {
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
  std::string last;
  Clock::time_point lastAt;

  bool WaitFor(int n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return count >= n; });
  }
};

void BM_ScanToHandler(benchmark::State& state) {
  service_emulator::Options options;
  options.address = kAddress;
  options.http = false;      // the channel is all this measures
  options.keepNoLog = true;  // no record of every message in the measured process
  std::unique_ptr<service_emulator::ServiceEmulator> emulator;
  std::string error;
  // Another run may still hold the fixed ports of this address for a while.
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  for (;;) {
    emulator = std::make_unique<service_emulator::ServiceEmulator>(options);
    if (emulator->start(&error)) break;
    if (Clock::now() > deadline) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  emulator->setDevice(kDeviceId, service_emulator::Device{"type_scanner", 0, 0, ""});

  auto scans = std::make_shared<Scans>();
  auto scanner = bcs::BarcodeScanner::Create();
  scanner->Scanned([scans](const std::shared_ptr<bcs::BarcodeScanner>&,
                           const std::shared_ptr<const bcs::ScannedEventArgs>& args) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(scans->mutex);
    scans->lastAt = now;
    scans->last = args->ScanData().utf8();
    ++scans->count;
    scans->arrived.notify_all();
  });
  try {
    scanner->ConnectAsync(std::string("TCP:") + kAddress + "[" + kDeviceId + "]", 10000).get();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }

  const int total = bench::JobCount(1000);
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(total));
  for (auto _ : state) {
    latencies.clear();
    for (int i = 0; i < kWarmUpScans + total; ++i) {
      const std::string code = std::to_string(4901234500000LL + i);
      int expected;
      {
        std::lock_guard lock(scans->mutex);
        expected = scans->count + 1;
      }
      const Clock::time_point start = Clock::now();
      if (emulator->sendDeviceEvent(0, kDeviceId, "ondata", "<input>" + code + "</input>") == 0) {
        state.SkipWithError("the emulator has no client to send to");
        return;
      }
      if (!scans->WaitFor(expected)) {
        state.SkipWithError("no Scanned within 30 s");
        return;
      }
      std::lock_guard lock(scans->mutex);
      if (scans->last != code) {
        state.SkipWithError("a scan arrived other than the one sent");
        return;
      }
      if (i >= kWarmUpScans) {
        latencies.push_back(
            std::chrono::duration<double, std::milli>(scans->lastAt - start).count());
      }
    }
  }
  state.counters["p50_ms"] = bench::Percentile(latencies, 50);
  state.counters["p99_ms"] = bench::Percentile(latencies, 99);
  state.counters["mean_ms"] =
      latencies.empty()
          ? 0
          : std::accumulate(latencies.begin(), latencies.end(), 0.0) / latencies.size();
  state.counters["max_ms"] =
      latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  try {
    scanner->DisconnectAsync().get();
  } catch (const std::exception&) {
    // The figures stand; the emulator goes either way.
  }
  scanner.reset();
  emulator->stop();
}
BENCHMARK(BM_ScanToHandler)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
