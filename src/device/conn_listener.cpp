#include "device/conn_listener.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "device/client.h"
#include "device/code_tables.h"
#include "device/service_notifiers.h"
#include "device/test_hooks.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "service/device_service.h"

namespace tilo2::core::device {

namespace {

// A list node. It stays on the list (unlinked once removed) while a notifier
// still means to call it or calls it, and goes with the last of these.
struct ListenerNode : TdcConnListener_t {
  bool linked;                    // still registered
  int pinned;                     // notifiers that picked it and have not passed it yet
  std::vector<uint32_t> callers;  // threads calling it now, one entry per call
};

// The listeners' lock. No callback runs under it: a listener may wait for a
// connect or disconnect that adds or removes listeners on another thread.
PlatformMutex_t g_listMutex = TILO2_MUTEX_STATIC_INITIALIZER;
TdcConnListener_t* g_head GUARDED_BY(g_listMutex) = nullptr;
// Set when a call ends; a removal waiting for one in flight wakes on it.
PlatformCond_t g_callEnded GUARDED_BY(g_listMutex) = nullptr;
int g_removalsWaiting GUARDED_BY(g_listMutex) = 0;

// Connections in use by operations, and whether a disconnect left them to
// the last use to destroy. A leaf lock: nothing else is taken under it.
struct ConnectionUse {
  TdevConnection_t* connection;
  int uses;
  bool destroyAtLastUse;
  ConnectionUse* next;
};
PlatformMutex_t g_useMutex = TILO2_MUTEX_STATIC_INITIALIZER;
ConnectionUse* g_uses GUARDED_BY(g_useMutex) = nullptr;

// Listener adds a test asked to fail.
std::atomic<int> g_failAdds{0};

ListenerNode* AsNode(TdcConnListener_t* listener) { return static_cast<ListenerNode*>(listener); }

// Frees an unlinked node nobody calls any more.
void DropIfDone(ListenerNode* node) REQUIRES(g_listMutex) {
  if (node->linked || node->pinned > 0 || !node->callers.empty()) return;
  for (TdcConnListener_t** link = &g_head; *link != nullptr; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      delete node;
      return;
    }
  }
}

// Unlinks a node; it is freed once no call of it is left.
void Unlink(ListenerNode* node) REQUIRES(g_listMutex) {
  node->linked = false;
  DropIfDone(node);
}

// Whether a thread other than self calls a node of the record.
bool CalledElsewhere(void* record, uint32_t self) REQUIRES(g_listMutex) {
  for (TdcConnListener_t* l = g_head; l != nullptr; l = l->next) {
    if (l->record != record) continue;
    for (uint32_t caller : AsNode(l)->callers)
      if (caller != self) return true;
  }
  return false;
}

// Tells every record of the connection about the event, with no lock held
// during the calls. The nodes are picked first (pinned, which keeps them in
// memory); a node removed before its turn is skipped, and a removal while it
// is called waits for the call. Nodes added meanwhile are not reached by
// this event.
void Notify(TdevConnection_t* connection, int32_t event) {
  if (connection == nullptr) return;
  const uint32_t self = OsThreadSelfId();
  std::vector<ListenerNode*> picked;
  {
    LockGuard guard(g_listMutex);
    if (!guard) return;
    for (TdcConnListener_t* l = g_head; l != nullptr; l = l->next) {
      ListenerNode* node = AsNode(l);
      if (!node->linked || l->connection != connection) continue;
      try {
        picked.push_back(node);
      } catch (const std::bad_alloc&) {
        break;  // the rest are not told rather than told unsafely
      }
      ++node->pinned;
    }
  }
  for (ListenerNode* node : picked) {
    ListenerCallback callback = nullptr;
    void* record = nullptr;
    {
      LockGuard guard(g_listMutex);
      if (node->linked) {
        try {
          node->callers.push_back(self);
          callback = node->callback;
          record = node->record;
        } catch (const std::bad_alloc&) {
          // Not marked as called, so not called.
        }
      }
    }
    if (callback != nullptr) callback(record, event);
    LockGuard guard(g_listMutex);
    if (callback != nullptr) {
      auto it = std::find(node->callers.begin(), node->callers.end(), self);
      if (it != node->callers.end()) node->callers.erase(it);
    }
    --node->pinned;
    DropIfDone(node);
    if (g_removalsWaiting > 0 && g_callEnded != nullptr) OsCondSignal(&g_callEnded);
  }
}

}  // namespace

void FailListenerAdds(int count) { g_failAdds.store(count); }

int TdcAddConnectionListener(TdevConnection_t* connection, void* record,
                             ListenerCallback callback) {
  if (connection == nullptr || record == nullptr || callback == nullptr) return TDC_ERR_PARAM;
  for (int left = g_failAdds.load(); left > 0;) {
    if (g_failAdds.compare_exchange_weak(left, left - 1)) return TDC_ERR_MEMORY;
  }
  auto* node =
      new (std::nothrow) ListenerNode{{connection, record, callback, nullptr}, true, 0, {}};
  if (node == nullptr) return TDC_ERR_MEMORY;
  LockGuard guard(g_listMutex);
  if (!guard) {
    delete node;
    return TDC_ERR_FAILURE;
  }
  TdcConnListener_t** link = &g_head;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return TDC_SUCCESS;
}

int TdcRemoveConnectionListener(void* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  LockGuard guard(g_listMutex);
  if (!guard) return TDC_ERR_FAILURE;
  // Every node of the record goes, not only the first: a record that
  // connected again while the disconnect of its last connection was still
  // under way has that connection's node too, and a removal that left the
  // newer one would let the record hear its own disconnect a second time.
  for (TdcConnListener_t* l = g_head; l != nullptr;) {
    TdcConnListener_t* next = l->next;
    if (l->record == record && AsNode(l)->linked) Unlink(AsNode(l));
    l = next;
  }
  // A call of the record under way on another thread ends before this
  // returns, so the record may be freed then. One on this thread is the
  // caller's own (a listener removed from its own callback): not waited for.
  const uint32_t self = OsThreadSelfId();
  if (!CalledElsewhere(record, self)) return TDC_SUCCESS;
  if (g_callEnded == nullptr) platform_cond_init(&g_callEnded);
  if (g_callEnded == nullptr) return TDC_ERR_MEMORY;
  ++g_removalsWaiting;
  while (CalledElsewhere(record, self)) {
    // Every waiting removal looks again at each end of a call: the woken one
    // passes the wake-up on, and a short slice covers one that raced it.
    const PlatformTimespec_t deadline = OsDeadlineAfter(50);
    platform_cond_timedwait(&g_callEnded, &g_listMutex, &deadline);
    if (g_removalsWaiting > 1) OsCondSignal(&g_callEnded);
  }
  --g_removalsWaiting;
  return TDC_SUCCESS;
}

int TdcSetConnectionCallbacks(TdevConnection_t* connection) {
  if (connection == nullptr) return TDC_ERR_PARAM;
  // Every service connect comes through here before any notifier of a
  // device is installed, and the client's setters read the table.
  RegisterServiceNotifiers();
  int result = Client().SetReconnectingCallback(connection);
  if (result == 0) result = Client().SetReconnectCallback(connection);
  if (result == 0) result = Client().SetDisconnectCallback(connection);
  return result == 0 ? TDC_SUCCESS : FromServiceResult(result);
}

void TdcOnReconnecting(TdevConnection_t* connection, const char*) {
  Notify(connection, TDC_EVENT_RECONNECTING);
}

void TdcOnReconnected(TdevConnection_t* connection, const char*) {
  Notify(connection, TDC_EVENT_RECONNECTED);
}

void TdcOnDisconnected(TdevConnection_t* connection, const char*) {
  if (connection == nullptr) return;
  Notify(connection, TDC_EVENT_DISCONNECTED);
  {
    // The connection is about to go: no node may keep pointing at it, or a
    // later connection at the same address would reach these records. A
    // connect that added its node after the calls above finds the connection
    // down and undoes itself.
    LockGuard guard(g_listMutex);
    if (!guard) return;
    for (TdcConnListener_t* l = g_head; l != nullptr;) {
      TdcConnListener_t* next = l->next;
      if (l->connection == connection && AsNode(l)->linked) Unlink(AsNode(l));
      l = next;
    }
  }
  {
    LockGuard guard(g_useMutex);
    if (!guard) return;  // uses unknown: leaking the connection beats freeing it under a user
    for (ConnectionUse* use = g_uses; use != nullptr; use = use->next) {
      if (use->connection == connection) {
        use->destroyAtLastUse = true;
        return;
      }
    }
  }
  Client().DestroyConnection(connection);
}

void AcquireConnectionUse(TdevConnection_t* connection) {
  if (connection == nullptr) return;
  LockGuard guard(g_useMutex);
  if (!guard) return;
  for (ConnectionUse* use = g_uses; use != nullptr; use = use->next) {
    if (use->connection == connection) {
      ++use->uses;
      return;
    }
  }
  auto* use = new (std::nothrow) ConnectionUse{connection, 1, false, g_uses};
  if (use != nullptr) g_uses = use;
}

void ReleaseConnectionUse(TdevConnection_t* connection) {
  if (connection == nullptr) return;
  bool destroy = false;
  {
    LockGuard guard(g_useMutex);
    if (!guard) return;
    for (ConnectionUse** link = &g_uses; *link != nullptr; link = &(*link)->next) {
      ConnectionUse* use = *link;
      if (use->connection != connection) continue;
      if (--use->uses == 0) {
        destroy = use->destroyAtLastUse;
        *link = use->next;
        delete use;
      }
      break;
    }
  }
  if (destroy) Client().DestroyConnection(connection);
}

}  // namespace tilo2::core::device
