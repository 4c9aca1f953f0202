/*
 * Keeps a fixed table of up to kAddressCacheRows target/address rows behind one process-wide lock.
 * The public entry points take the lock through LockGuard and give up, with a null or 0 result,
 * when Held reports it was not had. findCacheEntry and storeCacheEntry do the work and assume the
 * caller already holds the lock, either through those entry points or through IoDhcpLock and
 * IoDhcpUnlock. A lookup copies the row's address into one shared result buffer, which the entry
 * points duplicate onto the heap before the lock is released.
 */
#include "io/address_cache.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "foundation/platform.h"

namespace tilo2::core::io {

namespace {

// A row's address is terminated text; Fill copies it only after storeCacheEntry checked that it is
// shorter than kAddressTextSize.
struct AddressCacheEntry_t {
  std::string key;  // the whole target, compared ignoring case
  char address[kAddressTextSize];
  int fromMac;
  int inUse;
};

// Rows fill from index 0 and rowCount only grows until IoDhcpReset. result is the single buffer
// findCacheEntry returns, so each lookup overwrites the text of the one before.
struct AddressCache {
  AddressCacheEntry_t rows[kAddressCacheRows] = {};
  int rowCount = 0;
  char result[kAddressTextSize] = {};
};

PlatformMutex_t g_cacheLock = TILO2_MUTEX_STATIC_INITIALIZER;

// Made on first use and never destroyed: a job's reopen or a channel's
// disconnect, which the process's exit waits for, looks a row up after the
// statics have ended.
AddressCache& Cache() REQUIRES(g_cacheLock) {
  static AddressCache* const cache = new AddressCache();
  return *cache;
}

// Scans only the filled rows. strcasecmp makes "Printer" and "PRINTER" the same row, and the first
// match wins.
AddressCacheEntry_t* FindRow(const char* target) REQUIRES(g_cacheLock) {
  AddressCache& cache = Cache();
  for (int i = 0; i < cache.rowCount; ++i) {
    if (strcasecmp(cache.rows[i].key.c_str(), target) == 0) return &cache.rows[i];
  }
  return nullptr;
}

void Fill(AddressCacheEntry_t& row, const char* target, const char* address, int fromMac,
          int inUse) {
  // A row found again ignoring case takes the caller's spelling from the latest store as its key.
  row.key = target;
  std::memcpy(row.address, address, std::strlen(address) + 1);
  row.fromMac = fromMac;
  row.inUse = inUse;
}

// Null passes through, so a missed lookup stays null and never reaches strdup.
char* HeapCopy(const char* text) { return text ? strdup(text) : nullptr; }

// Whether a guard of the cache lock holds it; a failed lock is logged.
bool Held(const LockGuard& lock) {
  if (!lock) log_error_line("ERROR", __FILE__, __LINE__);
  return lock.Owns();
}

}  // namespace

int IoDhcpLock() {
  if (platform_mutex_lock(&g_cacheLock, -1) != 0) {
    log_error_line("ERROR", __FILE__, __LINE__);
    return -1;
  }
  return 0;
}

int IoDhcpUnlock() {
  if (platform_mutex_unlock(&g_cacheLock) != 0) {
    log_error_line("ERROR", __FILE__, __LINE__);
    return -1;
  }
  return 0;
}

// Callers hold the cache lock from IoDhcpLock to IoDhcpUnlock, across
// calls the analysis does not follow.
const char* findCacheEntry(const char* target, int* fromMac) NO_THREAD_SAFETY_ANALYSIS {
  if (!target) return nullptr;
  const AddressCacheEntry_t* row = FindRow(target);
  if (!row) return nullptr;
  char* result = Cache().result;
  // The caller gets the shared buffer, not the row, so a later store into this row leaves the text
  // already handed out unchanged.
  std::memcpy(result, row->address, kAddressTextSize);
  if (fromMac) *fromMac = row->fromMac;
  return result;
}

int storeCacheEntry(const char* target, const char* address, int fromMac,
                    int inUse) NO_THREAD_SAFETY_ANALYSIS {
  // A 48-character address is refused because its terminator would not fit; 47 characters fit.
  if (!target || !address || std::strlen(address) >= kAddressTextSize) return 0;
  if (AddressCacheEntry_t* row = FindRow(target)) {
    Fill(*row, target, address, fromMac, inUse);
    return 1;
  }
  AddressCache& cache = Cache();
  if (cache.rowCount < kAddressCacheRows) {
    Fill(cache.rows[cache.rowCount++], target, address, fromMac, inUse);
    return 2;
  }
  // The table is full, so the first row whose inUse is 0 is taken over. With every row in use
  // nothing is stored, and 0 comes back just as it does for bad input.
  for (auto& row : cache.rows) {
    if (row.inUse == 0) {
      Fill(row, target, address, fromMac, inUse);
      return 3;
    }
  }
  return 0;
}

char* TiloIoDhcpLookup(const char* target, int* fromMac) {
  const LockGuard lock(g_cacheLock);
  if (!Held(lock)) return nullptr;
  return HeapCopy(findCacheEntry(target, fromMac));
}

int TiloIoDhcpUpdate(const char* target, const char* address, int fromMac, int inUse) {
  const LockGuard lock(g_cacheLock);
  if (!Held(lock)) return 0;
  return storeCacheEntry(target, address, fromMac, inUse);
}

char* TiloIoDhcpGetCachedAddress(int connectionKind, const char* target) {
  if (!target) return nullptr;
  // Kinds other than 0 never touch the cache or its lock.
  if (connectionKind != 0) return HeapCopy(target);
  const LockGuard lock(g_cacheLock);
  if (!Held(lock)) return nullptr;
  const char* cached = findCacheEntry(target, nullptr);
  return HeapCopy(cached ? cached : target);
}

void IoDhcpReset() {
  const LockGuard lock(g_cacheLock);
  if (!Held(lock)) return;
  AddressCache& cache = Cache();
  // Clears each row's key, address and flags; the shared result buffer is left as it was.
  for (auto& row : cache.rows) row = {};
  cache.rowCount = 0;
}

}  // namespace tilo2::core::io
