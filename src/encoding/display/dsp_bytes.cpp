/*
 * Builds customer-display command byte sequences by appending fixed byte runs with caller values
 * inserted into a std::vector, and delegates text conversion to CmdEncodeText. Millisecond timings
 * are rounded up to device units and capped to one byte. A replaceable local-clock callback, held
 * in an atomic and defaulting to the system clock, feeds DisplayReadLocalClock, which range-checks
 * hour and minute before returning them.
 */
#include "encoding/display/dsp_bytes.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>

#include "encoding/builder/cmd_codec.h"
#include "encoding/le_bytes.h"
#include "encoding/test_hooks.h"

namespace tilo2::core::encoding {

namespace {
using namespace tilo2_bytes;

// ceil(value / unit) for a non-negative value, negative values as 0.
long CeilDiv(long value, long unit) { return value <= 0 ? 0 : (value + unit - 1) / unit; }

// Returns 1 when the time cannot be read or converted, leaving hour and minute unchanged;
// localtime_r avoids the shared buffer of localtime.
int SystemClock(int* hour, int* minute) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return 1;
  *hour = local.tm_hour;
  *minute = local.tm_min;
  return 0;
}

// Atomic so a test hook can replace the clock while another thread reads it.
std::atomic<DisplayLocalClockFn> localClock{SystemClock};

}  // namespace

void DisplayBeginBytes(std::vector<uint8_t>& out) { Put(out, {0x1B, 0x3D, 0x02}); }

void DisplayEndBytes(std::vector<uint8_t>& out, const char processId[4]) {
  Put(out, {0x1B, 0x3D, 0x01, 0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30});
  // Copies exactly four bytes of processId; no terminator is read or written.
  PutBytes(out, reinterpret_cast<const uint8_t*>(processId), 4);
}

void DisplayResetBytes(std::vector<uint8_t>& out, int hour, int minute) {
  Put(out, {0x1B, 0x40, 0x1F, 0x54, Byte(hour), Byte(minute), 0x1B, 0x52, 0x00, 0x1F, 0x28, 0x47,
            0x02, 0x00, 0x60, 0x00, 0x0C});
}

void DisplayCreateWindowBytes(std::vector<uint8_t>& out, int window, int x, int y, int width,
                              int height, int scroll) {
  // Maps scroll 1 to 2, scroll 2 to 3, and every other value to 1.
  const uint8_t s = scroll == 1 ? 2 : scroll == 2 ? 3 : 1;
  // Sends the window's inclusive corners: x 1 with width 20 gives a right edge of 20. The cursor
  // is then placed at the top-left corner.
  Put(out, {0x1B, 0x57, Byte(window), 0x01, Byte(x), Byte(y), Byte(x + width - 1),
            Byte(y + height - 1), 0x1F, 0x24, Byte(x), Byte(y), 0x1F, s});
}

void DisplayDestroyWindowBytes(std::vector<uint8_t>& out, int window) {
  Put(out, {0x1B, 0x57, Byte(window), 0x00});
}

void DisplayClearBytes(std::vector<uint8_t>& out) { out.push_back(0x0C); }

void DisplayCursorPositionBytes(std::vector<uint8_t>& out, int x, int y) {
  Put(out, {0x1F, 0x24, Byte(x), Byte(y)});
}

void DisplayMoveCursorBytes(std::vector<uint8_t>& out, int position) {
  switch (position) {
    case 1:
      Put(out, {0x0B, 0x1F, 0x0D});
      break;
    case 2:
      Put(out, {0x1F, 0x42, 0x0D});
      break;
    case 3:
      Put(out, {0x1F, 0x42});
      break;
    default:
      out.push_back(0x0B);
      break;
  }
}

void DisplayCursorTypeBytes(std::vector<uint8_t>& out, int type) {
  Put(out, {0x1F, 0x43, Byte(type != 0 ? 1 : 0)});
}

void DisplayReverseBytes(std::vector<uint8_t>& out, int on) {
  Put(out, {0x1F, 0x72, Byte(on == 1 ? 1 : 0)});
}

void DisplayBlinkBytes(std::vector<uint8_t>& out, long intervalMs) {
  // Rounds up to 50 ms steps: 120 ms gives 3. Zero or negative intervals give 0, and 255 or more
  // steps are sent as 254.
  const long n = CeilDiv(intervalMs, 50);
  Put(out, {0x1F, 0x45, Byte(n < 255 ? n : 254)});
}

void DisplayBrightnessBytes(std::vector<uint8_t>& out, int level) {
  // Level 1 or 2 gives 3, 3 gives 2, 4 gives 1, and any other level gives 4.
  uint8_t n = 4;
  if (level == 1 || level == 2)
    n = 3;
  else if (level == 3)
    n = 2;
  else if (level == 4)
    n = 1;
  Put(out, {0x1F, 0x58, n});
}

void DisplayShowClockBytes(std::vector<uint8_t>& out) { Put(out, {0x1F, 0x55}); }

void DspLanguagePrefix(std::vector<uint8_t>& out, int language) {
  struct Prefix {
    uint8_t t, r, k, j;
  };
  static constexpr Prefix kPrefixes[] = {
      {0, 0, 0, 0}, {1, 8, 1, 1}, {0, 15, 0, 1}, {0, 0, 0, 1}, {0, 13, 0, 1}};
  // Languages outside 1..4 use row 0, which is all zeros.
  const Prefix p = language >= 1 && language <= 4 ? kPrefixes[language] : kPrefixes[0];
  Put(out, {0x1B, 0x74, p.t, 0x1B, 0x52, p.r,  0x1F, 0x28, 0x47, 0x02,
            0x00, 0x61, p.k, 0x1F, 0x28, 0x47, 0x02, 0x00, 0x60, p.j});
}

void DisplayMarqueePrefixBytes(std::vector<uint8_t>& out, int format) {
  Put(out, {0x1F, 0x03, 0x1F, 0x3A, 0x0C});
  if (format != 1) Put(out, {0x1F, 0x0D});
}

void DisplayMarqueeSuffixBytes(std::vector<uint8_t>& out, long unitWaitMs, long repeatWaitMs) {
  // Unit wait is in 20 ms steps and repeat wait in 50 ms steps, each rounded up and capped at 255:
  // 1000 ms gives 50 and 20.
  const long n = std::min(CeilDiv(unitWaitMs, 20), 255L);
  const long m = std::min(CeilDiv(repeatWaitMs, 50), 255L);
  Put(out, {0x1F, 0x3A, 0x1F, 0x5E, Byte(n), Byte(m)});
}

int DspEncodeText(std::vector<uint8_t>& out, int language, int16_t converter, const char* text,
                  size_t length) {
  if (text == nullptr) return -1;
  // Empty text returns success without calling the encoder, so nothing is appended.
  if (length == 0) return 0;
  uint8_t* block = nullptr;
  int size = 0;
  if (int rc = CmdEncodeText(language, converter, text, length, &block, &size); rc != 0) return rc;
  int rc = 0;
  try {
    out.insert(out.end(), block, block + size);
  } catch (const std::bad_alloc&) {
    // On allocation failure the block is still freed below and 3 is returned.
    rc = 3;
  }
  std::free(block);
  return rc;
}

void DisplaySetLocalClock(DisplayLocalClockFn clock) {
  // A null clock restores SystemClock, so localClock is never null.
  localClock.store(clock ? clock : SystemClock);
}

int DisplayReadLocalClock(int* hour, int* minute) {
  int h = 0, m = 0;
  // Out-of-range values from a replaced clock are refused like a failed read, and the outputs are
  // left unchanged.
  if (localClock.load()(&h, &m) != 0 || h < 0 || h > 23 || m < 0 || m > 59) return 3;
  *hour = h;
  *minute = m;
  return 0;
}

}  // namespace tilo2::core::encoding
