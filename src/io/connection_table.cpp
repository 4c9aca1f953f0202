/*
 * Keeps a fixed array of rows, each mapping a copy of a caller's address to an open connection
 * record, with a pin count and a retired flag. Rows are read and written only under g_rowLock.
 * g_tableLock is only handed out to callers that serialise open and close, and is taken before the
 * row lock. Lookups skip retired rows. RetireHandle frees a row's address and then either clears
 * the row at once or marks it retired with a release function. When a ConnectionPin's destructor
 * brings a retired row's pins to zero, it clears the row and calls that release, after the row
 * lock is dropped.
 */
#include "io/connection_table.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "foundation/logger.h"
#include "foundation/platform.h"

namespace tilo2::core::io {

namespace {

// A row is free only while its connection is null. A retired row keeps its connection until its
// last pin goes, so it is never handed out again before the record is freed.
struct ConnectionRow {
  char* address;
  TiloIoConnection_t* connection;
  int pins;                              // calls running on the connection
  bool retired;                          // closed: found by no lookup, freed by the last pin
  void (*release)(TiloIoConnection_t*);  // what frees a retired record
};

PlatformMutex_t g_tableLock = TILO2_MUTEX_STATIC_INITIALIZER;
PlatformMutex_t g_rowLock ACQUIRED_AFTER(g_tableLock) = TILO2_MUTEX_STATIC_INITIALIZER;
ConnectionRow g_connectionRows[kConnectionRows] GUARDED_BY(g_rowLock);
// Rows are cleared lazily by the first FirstFreeRow; until then every lookup answers -1 without
// reading the rows.
bool g_initialised GUARDED_BY(g_rowLock) = false;

// Whether a guard of the row lock holds it; a failed lock is logged.
bool RowLockHeld(const LockGuard& lock) {
  if (!lock) log_error_line("ERROR", __FILE__, __LINE__);
  return lock.Owns();
}

int FirstFreeRow() REQUIRES(g_rowLock) {
  // On the first call all rows are cleared, and row 0 is returned as free.
  if (!g_initialised) {
    for (auto& row : g_connectionRows) row = {};
    g_initialised = true;
    return 0;
  }
  for (int i = 0; i < kConnectionRows; ++i) {
    // Example: with rows 0 to 4 holding connections, 5 is returned; with all 16 taken, including
    // retired but pinned rows, -1 is returned.
    if (!g_connectionRows[i].connection) return i;
  }
  return -1;
}

int FindLiveRow(const TiloIoConnection_t* connection) REQUIRES(g_rowLock) {
  if (!connection || !g_initialised) return -1;
  for (int i = 0; i < kConnectionRows; ++i) {
    // Retired rows are skipped, so a closed connection can be neither pinned nor closed again.
    if (g_connectionRows[i].connection == connection && !g_connectionRows[i].retired) return i;
  }
  return -1;
}

}  // namespace

PlatformMutex_t& ConnectionTableLock() { return g_tableLock; }

// Answers the first free row's index rather than a count; -1 means all rows are used or the lock
// failed.
int countHandleList() {
  const LockGuard lock(g_rowLock);
  if (!RowLockHeld(lock)) return -1;
  return FirstFreeRow();
}

int findHandleByAddress(const char* address) {
  if (!address) return -1;
  const LockGuard lock(g_rowLock);
  if (!RowLockHeld(lock) || !g_initialised) return -1;
  for (int i = 0; i < kConnectionRows; ++i) {
    const ConnectionRow& row = g_connectionRows[i];
    // The match ignores case, so "aa:bb" finds a row stored as "AA:BB". A retired row's address is
    // already freed and null.
    if (row.connection && !row.retired && row.address && strcasecmp(row.address, address) == 0)
      return i;
  }
  return -1;
}

int FindHandleRow(const TiloIoConnection_t* connection) {
  const LockGuard lock(g_rowLock);
  if (!RowLockHeld(lock)) return -1;
  return FindLiveRow(connection);
}

int setHandleToList(TiloIoConnection_t* connection, const char* address) {
  if (!connection || !address || !*address) return kIoParameterError;
  const LockGuard lock(g_rowLock);
  if (!RowLockHeld(lock)) return kIoBusy;
  const int row = FirstFreeRow();
  if (row < 0) {
    log_error_line("ERROR", __FILE__, __LINE__);
    return kIoIllegalState;
  }
  // The row owns its own copy of the address, which RetireHandle frees, so the caller's string
  // need not outlive the call.
  char* copy = strdup(address);
  if (!copy) {
    log_error_line("ERROR", __FILE__, __LINE__);
    return kIoOutOfMemory;
  }
  g_connectionRows[row] = {copy, connection, 0, false, nullptr};
  log_trace("IOCMN", kLogTraceInfo, connection, 0, "setHandleToList", kLogArgString, "Add handle.",
            kLogArgString, address, kLogArgEnd);
  return kIoSuccess;
}

bool RetireHandle(int row, TiloIoConnection_t* connection, void (*release)(TiloIoConnection_t*)) {
  if (row < 0 || row >= kConnectionRows) return false;
  bool releaseNow = false;
  {
    const LockGuard lock(g_rowLock);
    ConnectionRow& entry = g_connectionRows[row];
    // Rechecked under the lock because the row may have been retired or reused since the caller
    // looked it up.
    if (!RowLockHeld(lock) || entry.connection != connection || entry.retired) return false;
    std::free(entry.address);
    entry.address = nullptr;
    log_trace("IOCMN", kLogTraceInfo, connection, 0, "delHandleInList", kLogArgString,
              "Remove handle.", kLogArgEnd);
    // With no pins, the row is cleared and release runs at once. With two pins, the row is only
    // marked retired, and the second pin's destructor clears it and calls release.
    if (entry.pins == 0) {
      entry = {};
      releaseNow = true;
    } else {
      entry.retired = true;
      entry.release = release;
    }
  }
  // Outside the row lock: a transport's release may take locks of its own.
  if (releaseNow && release) release(connection);
  return true;
}

bool delHandleInList(TiloIoConnection_t* connection) {
  const LockGuard lock(g_rowLock);  // recursive: keeps the find and the retiring together
  return RowLockHeld(lock) && RetireHandle(FindLiveRow(connection), connection, nullptr);
}

ConnectionPin::ConnectionPin(const TiloIoConnection_t* connection) {
  const LockGuard lock(g_rowLock);
  if (!RowLockHeld(lock)) return;
  row_ = FindLiveRow(connection);
  // The count rises only for a live row found under the lock. If the lock fails or no live row
  // matches, row_ stays -1 and the pin tests false.
  if (row_ >= 0) ++g_connectionRows[row_].pins;
}

ConnectionPin::~ConnectionPin() {
  if (row_ < 0) return;
  TiloIoConnection_t* retired = nullptr;
  void (*release)(TiloIoConnection_t*) = nullptr;
  {
    // A pinned row is never cleared, so it still holds the connection; the row
    // lock has no limit, so only a broken mutex could refuse it.
    const LockGuard lock(g_rowLock);
    ConnectionRow& entry = g_connectionRows[row_];
    // Only the pin that takes the count to zero on a retired row clears it; the release it saved
    // is called after the lock is dropped.
    if (--entry.pins == 0 && entry.retired) {
      retired = entry.connection;
      release = entry.release;
      entry = {};
    }
  }
  if (retired && release) release(retired);
}

}  // namespace tilo2::core::io
