#include "service/host_connection.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>
#include <vector>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "service/channel.h"
#include "service/device_handles.h"
#include "service/hybrid_requests.h"
#include "service/live_threads.h"
#include "service/notifier_table.h"
#include "service/pending_jobs.h"
#include "service/received_messages.h"
#include "service/reply_codes.h"
#include "service/request_messages.h"
#include "service/test_hooks.h"
#include "service/waiters.h"

namespace tilo2::core::service {

// A channel with the framing of its byte stream. The receive thread is the
// framer's only user; the record goes when the channel has been joined.
struct ChannelContextRecord {
  TdevConnection_t* connection;
  MessageFramer framer;
};

struct ChannelHolder {
  TdevChannel_t* channel = nullptr;
  ChannelContextRecord* context = nullptr;
  ~ChannelHolder() {
    if (channel == nullptr) {
      delete context;
      return;
    }
    TdevCloseChannelAsync(
        channel, [](void* c) { delete static_cast<ChannelContextRecord*>(c); }, context);
  }
};

namespace {

constexpr const char* kTag = "TDEV_";
constexpr int32_t kDefaultReconnectLimitMs = 60000;
constexpr int32_t kDefaultReplyBoundMs = 30000;
constexpr int32_t kDefaultDisconnectBoundMs = 15000;
// How often a let-go tries closes still owed on a link that seems connected.
constexpr uint64_t kOwedRetryMs = 200;

std::atomic<int32_t> g_reconnectLimitMs{kDefaultReconnectLimitMs};
std::atomic<int32_t> g_replyBoundMs{kDefaultReplyBoundMs};
std::atomic<int32_t> g_disconnectBoundMs{kDefaultDisconnectBoundMs};
// A send waits at most this long for the send lock: one socket write's wait.
std::atomic<int32_t> g_sendLockWaitMs{kChannelSendWaitMs};

// The global connection list. Lock order: this lock, then a connection's
// condition lock; nothing else is taken under it.
PlatformMutex_t g_listLock = TILO2_MUTEX_STATIC_INITIALIZER;
std::vector<ConnectionRef>& Connections() {
  static auto* list = new std::vector<ConnectionRef>();
  return *list;
}

// Connects waiting for a closing connection of their host to be done: each
// has an event of its own on this list (under the list lock), set whenever a
// connection ends its close, so every one of them looks again.
std::vector<PlatformCond_t>& ClosingWaiters() {
  static auto* waiters = new std::vector<PlatformCond_t>();
  return *waiters;
}

void WakeClosingWaitersLocked() {
  for (PlatformCond_t& event : ClosingWaiters()) OsCondSignal(&event);
}

void WakeClosingWaiters() {
  LockGuard guard(g_listLock);
  WakeClosingWaitersLocked();
}

// One connect's place on the waiter list, from its first wait to its end.
class ClosingWait {
 public:
  ClosingWait() = default;
  ClosingWait(const ClosingWait&) = delete;
  ClosingWait& operator=(const ClosingWait&) = delete;
  ~ClosingWait() {
    if (event_ == nullptr) return;
    {
      LockGuard guard(g_listLock);
      auto& list = ClosingWaiters();
      list.erase(std::remove(list.begin(), list.end(), event_), list.end());
    }
    platform_cond_destroy(&event_);
  }
  // Called under the list lock: joins the list once. False when no event
  // could be made or no room on the list.
  bool Join() {
    if (event_ != nullptr) return true;
    platform_cond_init(&event_);
    if (event_ == nullptr) return false;
    try {
      ClosingWaiters().push_back(event_);
    } catch (const std::bad_alloc&) {
      platform_cond_destroy(&event_);
      return false;
    }
    return true;
  }
  // Until a connection ends its close, or up to end (a set event kept from
  // before the wait ends it at once).
  void Wait(uint64_t end) {
    const uint64_t now = OsTickMs();
    if (now < end) OsCondWaitMs(&event_, static_cast<int>(end - now));
  }

 private:
  PlatformCond_t event_ = nullptr;
};

// What a connect to host finds of the host's other connections.
enum class HostUse {
  kFree,     // none that is not disconnected
  kClosing,  // only ones on their way to disconnected
  kBusy,     // one connected, connecting or reconnecting for its users
};

// Under the list lock. A connection claimed by its last user's disconnect is
// handed out no more and is closing even before its disconnect starts.
HostUse HostUseOf(const char* host) {
  HostUse use = HostUse::kFree;
  for (auto& c : Connections()) {
    {
      LockGuard text(c->textLock);
      if (c->host != host) continue;
    }
    const int32_t condition = TdevGetCondition(c.get());
    if (condition == TDEV_CONDITION_DISCONNECTED) continue;
    if (condition != TDEV_CONDITION_DISCONNECTING && !c->claimed) return HostUse::kBusy;
    use = HostUse::kClosing;
  }
  return use;
}

template <class Callback>
Callback ReadSlot(TdevConnection_t* connection, Callback ConnectionSlots::*slot) {
  LockGuard guard(connection->callbackLock);
  return connection->slots.*slot;
}

ConnectionNotifier ReadNotifier(TdevConnection_t* connection, int index) {
  LockGuard guard(connection->callbackLock);
  return connection->slots.notifier[index];
}

std::shared_ptr<ChannelHolder> CurrentChannel(TdevConnection_t* connection) {
  LockGuard guard(connection->channelLock);
  return connection->channel;
}

// Takes the connection's channel away and stops it; the caller's reference
// (dropped at the end of its scope) may be the last, which starts the close
// thread. A sender still holding the channel, waiting on a peer that stopped
// reading, gives up now (4) rather than at the end of its own wait, and the
// receive thread ends with it.
std::shared_ptr<ChannelHolder> TakeChannel(TdevConnection_t* connection) {
  std::shared_ptr<ChannelHolder> taken;
  {
    LockGuard guard(connection->channelLock);
    taken = std::exchange(connection->channel, nullptr);
  }
  if (taken != nullptr && taken->channel != nullptr) ChannelStop(taken->channel);
  return taken;
}

bool IsCurrent(TdevConnection_t* connection, const TdevChannel_t* channel) {
  LockGuard guard(connection->channelLock);
  return connection->channel != nullptr && connection->channel->channel == channel;
}

// The connection a channel was opened for, while that channel is still its own.
ConnectionRef OwnerOf(TdevChannel_t* channel) {
  auto* context = static_cast<ChannelContextRecord*>(ChannelContext(channel));
  if (context == nullptr) return nullptr;
  ConnectionRef connection = RefConnection(context->connection);
  if (connection == nullptr || !IsCurrent(connection.get(), channel)) return nullptr;
  return connection;
}

void InstallHooks() {
  TdevChannelHooks hooks{};
  hooks.connectResult = &TdevOnChannelConnectResult;
  hooks.linkLost = &TdevOnChannelLost;
  hooks.data = &TdevOnChannelData;
  ChannelSetHooks(hooks);
}

// Opens a channel for the connection and makes it the current one. The
// channel lock is held across the open, so a hook of the new channel waits
// until the channel is stored. 0 or a TdevChannelCode.
int32_t OpenChannel(TdevConnection_t* connection, const std::string& host, int32_t port,
                    int32_t tls, int32_t timeoutMs) {
  std::shared_ptr<ChannelHolder> holder;
  try {
    holder = std::make_shared<ChannelHolder>();
    holder->context = new ChannelContextRecord{connection, {}};
  } catch (const std::bad_alloc&) {
    return 5;
  }
  std::shared_ptr<ChannelHolder> old;
  LockGuard guard(connection->channelLock);
  old = std::exchange(connection->channel, nullptr);
  // A destroyed connection opens nothing (its destruction took the channel
  // under this lock, after making it unreachable).
  if (RefConnection(connection) == nullptr) return 8;
  const int32_t code =
      TdevChannelOpen(&holder->channel, host.c_str(), port, tls, timeoutMs, holder->context);
  if (code != 0) return code;  // holder frees the context
  connection->channel = holder;
  return 0;
}

// Sends on the current channel. A request waits for the send lock (held by
// another sender for one socket write) within lockWaitMs and gives
// kClientErrBusy when it is still busy then. The service's own messages
// (sendAnyway) only try it: they go out whether or not another sender holds it.
int SendOnChannel(TdevConnection_t* connection, const char* bytes, int32_t length, bool sendAnyway,
                  int32_t lockWaitMs) {
  LockGuard sendGuard(connection->sendLock, sendAnyway ? 0 : std::max(lockWaitMs, 0));
  if (!sendGuard && !sendAnyway) return 2;
  std::shared_ptr<ChannelHolder> holder = CurrentChannel(connection);
  if (holder == nullptr) return 4;
  const int32_t code = TdevChannelSend(holder->channel, bytes, length);
  return TdevChannelResultToResult(code, 0);
}

int SendBuilt(TdevConnection_t* connection, int built, TdevBuffer_t* message, bool sendAnyway,
              int32_t lockWaitMs = 0) {
  if (built != kBuildOk) {
    TdevBufferFree(message);
    return BuilderResultToResult(built);
  }
  const std::string_view bytes = BufferView(message);
  const int sent = SendOnChannel(connection, bytes.data(), static_cast<int32_t>(bytes.size()),
                                 sendAnyway, lockWaitMs);
  TdevBufferFree(message);
  return sent;
}

void EndReconnectWatch(TdevConnection_t* connection) {
  {
    LockGuard guard(connection->disconnectLock);
    ++connection->reconnectGeneration;
  }
  OsCondSignal(&connection->reconnectEvent);
}

// Requests still waiting for a reply that can no longer come end now with 4
// (their waiters wake), before the records are dropped.
void FailPending(TdevConnection_t* connection) {
  TdevFailOpeningDevices(connection);
  TdevFailClosingDevices(connection);
  TdevFailOpeningCommBoxes(connection);
  TdevFailClosingCommBoxes(connection);
  FailHybridWaits(connection);
  EndPendingJobs(connection, kClientErrPort);
}

// Takes the host text away and forgets what the service told about itself:
// the connection names no host once it is down.
std::string TakeHostTexts(TdevConnection_t* connection) {
  LockGuard guard(connection->textLock);
  std::string host = std::move(connection->host);
  connection->host.clear();
  connection->clientId.clear();
  connection->adminName.clear();
  connection->location.clear();
  return host;
}

// The disconnect clean-up: runs once per session, whichever comes first (the
// service's "disconnect", a lost link, an expired reconnect or disconnect
// wait, a failed reconnect). It ends with slot 0, whose owner may destroy the
// connection; the caller's reference keeps the memory alive meanwhile.
void CleanUp(const ConnectionRef& connection) {
  {
    LockGuard guard(connection->disconnectLock);
    if (connection->cleanedUp) return;
    connection->cleanedUp = true;
    connection->settled = false;
  }
  EndReconnectWatch(connection.get());
  TdevSetCondition(connection.get(), TDEV_CONDITION_DISCONNECTED);
  // A connect to this host that waits for this close goes on now.
  WakeClosingWaiters();
  const std::string host = TakeHostTexts(connection.get());
  TakeChannel(connection.get());
  FailPending(connection.get());
  // The handles' memory stays until the device layer has heard of the end
  // (slot 0): its records hold their addresses until then, and a handle
  // opened meanwhile on another host must not come at one of them.
  std::vector<std::shared_ptr<HandleBase>> kept;
  TdevRemoveAllDriverHandleList(connection.get(), &kept);
  {
    // A disconnect waiting for its reply returns now, with everything settled.
    LockGuard guard(connection->disconnectLock);
    connection->settled = true;
    ++connection->session;
    OsCondSignal(&connection->disconnectEvent);
  }
  // A connection destroyed meanwhile tells nobody.
  if (RefConnection(connection.get()) == nullptr) return;
  if (ConnectionNotifier slot = ReadNotifier(connection.get(), kSlotDisconnected)) {
    slot(connection.get(), host.c_str());
  }
}

// The clean-up stops the monitors of the host's printers and waits for their
// threads, and ends with the app's ConnectionChanged; the service's own
// "disconnect" and a refused "reconnect" are handled by a sink under the
// process-wide parsing lock, where that wait would hold up the messages of
// every host. Those hand the clean-up to a thread of its own. The channel is
// given up first, here, so nothing more of this link is handled or sent
// meanwhile. The thread holds the connection and is counted as the client's,
// like the close threads.
void* CleanUpThread(void* argument);
int StartCountedThread(OsThreadEntry entry, void* argument);

void CleanUpLater(const ConnectionRef& connection) {
  TakeChannel(connection.get());
  auto* job = new (std::nothrow) ConnectionRef(connection);
  if (job != nullptr && StartCountedThread(&CleanUpThread, job) == 0) return;
  delete job;
  // No thread to be had: late here rather than never.
  CleanUp(connection);
}

// A connect that failed (the channel's failure, or a link lost before the
// service's "connect"): condition 1 and slot 3 with the result.
void FailConnect(const ConnectionRef& connection, int32_t result) {
  const std::string host = TakeHostTexts(connection.get());
  TakeChannel(connection.get());
  TdevRemoveAllDriverHandleList(connection.get());
  TdevSetCondition(connection.get(), TDEV_CONDITION_DISCONNECTED);
  if (ConnectResultCallback slot = ReadSlot(connection.get(), &ConnectionSlots::connectResult)) {
    slot(connection.get(), host.c_str(), result);
  }
}

// A detached thread of the client is counted from before it starts, so no
// check of the count can fall between its start and its first step.
struct CountedThread {
  CountedThread(const CountedThread&) = delete;
  CountedThread& operator=(const CountedThread&) = delete;
  CountedThread() = default;
  ~CountedThread() { LiveThreads().fetch_sub(1); }
};

int StartCountedThread(OsThreadEntry entry, void* argument) {
  LiveThreads().fetch_add(1);
  PlatformThread_t thread = nullptr;
  const int started = OsThreadCreateNamed(&thread, "tilo2-svc-help", entry, argument);
  if (started != 0) {
    LiveThreads().fetch_sub(1);
    return started;
  }
  OsThreadClose(thread);
  return 0;
}

// A helper thread's work on a connection: mark tells whether it is still
// due (the reconnect generation a watch was started for, or the session a
// let-go finishes).
struct ConnectionJob {
  ConnectionRef connection;
  uint64_t mark;
};

// Runs entry on a thread of its own with a job; false when none could start.
bool StartConnectionJob(OsThreadEntry entry, const ConnectionRef& connection, uint64_t mark) {
  auto* job = new (std::nothrow) ConnectionJob{connection, mark};
  if (job != nullptr && StartCountedThread(entry, job) == 0) return true;
  delete job;
  return false;
}

// Gives a reconnect the reconnect limit; when it has not completed by then,
// the connection is given up (clean-up, slot 0).
void* ReconnectWatchThread(void* argument) {
  CountedThread live;
  std::unique_ptr<ConnectionJob> watch(static_cast<ConnectionJob*>(argument));
  TdevConnection_t* connection = watch->connection.get();
  const uint64_t end = OsTickMs() + static_cast<uint64_t>(ReconnectLimitMs());
  for (;;) {
    {
      LockGuard guard(connection->disconnectLock);
      if (connection->reconnectGeneration != watch->mark) return nullptr;
    }
    // Destroyed meanwhile: nothing left to give up.
    if (RefConnection(connection) == nullptr) return nullptr;
    const uint64_t now = OsTickMs();
    if (now >= end) break;
    // Short slices: an end signalled before this thread started is seen too.
    OsCondWaitMs(&connection->reconnectEvent, static_cast<int>(std::min<uint64_t>(end - now, 200)));
  }
  if (TdevGetCondition(connection) == TDEV_CONDITION_RECONNECTING) {
    log_trace(kTag, kLogTraceInfo, connection, 0, "ReconnectWatch", kLogArgString,
              "Reconnect limit passed.", kLogArgEnd);
    CleanUp(watch->connection);
  }
  return nullptr;
}

void StartReconnectWatch(const ConnectionRef& connection) {
  uint64_t generation = 0;
  {
    LockGuard guard(connection->disconnectLock);
    generation = ++connection->reconnectGeneration;
  }
  OsCondReset(&connection->reconnectEvent);
  // Without the watch, the channel's own connect limit still ends a
  // reconnect that cannot connect.
  StartConnectionJob(&ReconnectWatchThread, connection, generation);
}

void* CleanUpThread(void* argument) {
  CountedThread live;
  std::unique_ptr<ConnectionRef> connection(static_cast<ConnectionRef*>(argument));
  CleanUp(*connection);
  return nullptr;
}

struct CloseJob {
  TdevChannel_t* channel;
  void (*done)(void*);
  void* context;
};

void* CloseChannelThread(void* argument) {
  CountedThread live;
  std::unique_ptr<CloseJob> job(static_cast<CloseJob*>(argument));
  ChannelFree(job->channel);
  if (job->done != nullptr) job->done(job->context);
  return nullptr;
}

// Sends "disconnect", the send lock waited for up to lockWaitMs:
// kClientErrBusy when it is still held then, else the send's result.
int SendDisconnect(TdevConnection_t* connection, int32_t lockWaitMs) {
  TdevBuffer_t* message = nullptr;
  const int built = TdevMsgDisconnect(ConnectionClientId(connection).c_str(), &message);
  if (built != kBuildOk) {
    TdevBufferFree(message);
    return BuilderResultToResult(built);
  }
  int result = 2;
  {
    LockGuard sendGuard(connection->sendLock, std::max(lockWaitMs, 1));
    if (sendGuard) {
      std::shared_ptr<ChannelHolder> holder = CurrentChannel(connection);
      const std::string_view bytes = BufferView(message);
      const int32_t code = holder == nullptr ? 3
                                             : TdevChannelSend(holder->channel, bytes.data(),
                                                               static_cast<int32_t>(bytes.size()));
      result = TdevChannelResultToResult(code, 0);
    }
  }
  TdevBufferFree(message);
  return result;
}

// Whether the session that began as session has been cleaned up.
bool SessionOver(TdevConnection_t* connection, uint64_t session) {
  LockGuard guard(connection->disconnectLock);
  return connection->cleanedUp || connection->session != session;
}

// Waits until the session's clean-up has settled (the "disconnect" reply or
// the link's loss ran it), up to end. False when the connection was
// destroyed meanwhile.
bool WaitSettled(TdevConnection_t* connection, uint64_t session, uint64_t end) {
  for (;;) {
    {
      LockGuard guard(connection->disconnectLock);
      if (connection->settled || connection->session != session) return true;
    }
    if (RefConnection(connection) == nullptr) return false;
    const uint64_t now = OsTickMs();
    if (now >= end) return true;
    OsCondWaitMs(&connection->disconnectEvent, static_cast<int>(end - now));
  }
}

// Finishes a session whose last user let go while the link could not carry
// the disconnect (being re-established, the host silent, or closes owed): a
// service keeps a dropped client's devices and box memberships for that
// client's reconnect, so dropping the link here would leave them held long
// after.
// Within the reconnect limit the reconnect completes (its reply sends the
// closes owed), the closes owed and "disconnect" go out and the reply is
// awaited; then, or at the limit, the session is cleaned up.
void* LetGoThread(void* argument) {
  CountedThread live;
  std::unique_ptr<ConnectionJob> job(static_cast<ConnectionJob*>(argument));
  const uint64_t session = job->mark;
  const ConnectionRef& ref = job->connection;
  TdevConnection_t* connection = ref.get();
  const uint64_t end = OsTickMs() + static_cast<uint64_t>(ReconnectLimitMs());
  for (;;) {
    if (SessionOver(connection, session) || RefConnection(connection) == nullptr) {
      return nullptr;
    }
    const uint64_t now = OsTickMs();
    if (now >= end) break;
    const int32_t condition = TdevGetCondition(connection);
    if (condition == TDEV_CONDITION_RECONNECTING) {
      // The reconnect's reply, or the session's end, wakes this wait.
      OsCondWaitMs(&connection->disconnectEvent, static_cast<int>(end - now));
      continue;
    }
    if (condition != TDEV_CONDITION_CONNECTED) break;
    // Each send waits for the send lock (a send stuck on a full socket lets
    // go of it within its own wait).
    SendOwedCloses(connection);
    // Lost meanwhile: the loop waits for the link's return.
    if (TdevGetCondition(connection) != TDEV_CONDITION_CONNECTED) continue;
    const uint64_t tried = OsTickMs();
    if (tried < end && ClosesOwed(connection)) {
      // Still owed: the socket is full, or the link failed under them and its
      // loss is about to be seen (then it is re-established). A "disconnect"
      // now could be lost with the link, leaving the service holding the
      // devices for a reconnect that never comes: the closes are tried again.
      OsCondWaitMs(&connection->disconnectEvent,
                   static_cast<int>(std::min<uint64_t>(end - tried, kOwedRetryMs)));
      continue;
    }
    // Not over a loss of the link just seen: that one re-establishes it.
    if (!SwapCondition(connection, TDEV_CONDITION_CONNECTED, TDEV_CONDITION_DISCONNECTING))
      continue;
    const uint64_t sent = OsTickMs();
    const int result =
        SendDisconnect(connection, sent >= end ? 1 : static_cast<int32_t>(end - sent));
    if (result == 0 && !WaitSettled(connection, session, end)) return nullptr;
    break;
  }
  CleanUp(ref);
  return nullptr;
}

// Hands the session to a let-go thread; false when none could start.
bool LetGo(const ConnectionRef& connection, uint64_t session) {
  {
    LockGuard guard(connection->disconnectLock);
    connection->lettingGo = true;
  }
  if (StartConnectionJob(&LetGoThread, connection, session)) return true;
  LockGuard guard(connection->disconnectLock);
  connection->lettingGo = false;
  return false;
}

void* OwedClosesThread(void* argument) {
  CountedThread live;
  std::unique_ptr<ConnectionRef> connection(static_cast<ConnectionRef*>(argument));
  TdevConnection_t* c = connection->get();
  if (TdevGetCondition(c) == TDEV_CONDITION_CONNECTED) SendOwedCloses(c);
  LockGuard guard(c->disconnectLock);
  c->sendingOwed = false;
  return nullptr;
}

// Something arrived from the host: it is no longer silent, and the closes
// let go meanwhile go out now, from a thread of their own (a send may wait
// for the send lock; the receive thread never does).
void HostSpoke(const ConnectionRef& connection) {
  {
    LockGuard guard(connection->disconnectLock);
    if (!connection->unanswered) return;
    connection->unanswered = false;
  }
  if (!ClosesOwed(connection.get())) return;
  {
    LockGuard guard(connection->disconnectLock);
    if (connection->lettingGo || connection->sendingOwed) return;
    connection->sendingOwed = true;
  }
  auto* job = new (std::nothrow) ConnectionRef(connection);
  if (job != nullptr && StartCountedThread(&OwedClosesThread, job) == 0) return;
  delete job;
  // No thread: they stay owed to the next open of their ids.
  LockGuard guard(connection->disconnectLock);
  connection->sendingOwed = false;
}

}  // namespace

// ---- Records ------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> g_connectionSerial{0};
}  // namespace

TdevConnection_t::TdevConnection_t() : serial(g_connectionSerial.fetch_add(1) + 1) {
  for (PlatformMutex_t* lock :
       {&textLock, &channelLock, &driverLock, &boxLock, &sendLock, &conditionLock, &callbackLock,
        &counterLock, &disconnectLock, &owedLock}) {
    platform_mutex_init(lock);
  }
  platform_cond_init(&disconnectEvent);
  platform_cond_init(&reconnectEvent);
}

TdevConnection_t::~TdevConnection_t() {
  channel.reset();
  platform_cond_destroy(&disconnectEvent);
  platform_cond_destroy(&reconnectEvent);
  for (PlatformMutex_t* lock :
       {&textLock, &channelLock, &driverLock, &boxLock, &sendLock, &conditionLock, &callbackLock,
        &counterLock, &disconnectLock, &owedLock}) {
    platform_mutex_destroy(lock);
  }
}

// ---- Bounds -------------------------------------------------------------------------

void SetReconnectLimit(int32_t ms) {
  g_reconnectLimitMs.store(ms > 0 ? ms : kDefaultReconnectLimitMs);
}

void SetReplyBounds(int32_t replyMs, int32_t disconnectMs) {
  g_replyBoundMs.store(replyMs > 0 ? replyMs : kDefaultReplyBoundMs);
  g_disconnectBoundMs.store(disconnectMs > 0 ? disconnectMs : kDefaultDisconnectBoundMs);
}

void SetSendLockWait(int32_t ms) { g_sendLockWaitMs.store(ms > 0 ? ms : kChannelSendWaitMs); }

int32_t SendLockWaitMs(int32_t limitMs) {
  const int32_t bound = g_sendLockWaitMs.load();
  return limitMs < 0 ? bound : std::min(limitMs, bound);
}

int32_t ReconnectLimitMs() { return g_reconnectLimitMs.load(); }
int32_t ReplyBoundMs() { return g_replyBoundMs.load(); }
int32_t DisconnectBoundMs() { return g_disconnectBoundMs.load(); }

// ---- Life -------------------------------------------------------------------------

int TdevCreateConnection(TdevConnection_t** out) {
  if (out == nullptr) return kClientErrParam;
  ConnectionRef connection;
  try {
    connection = std::make_shared<TdevConnection_t>();
  } catch (const std::bad_alloc&) {
    return 12;
  }
  if (connection->disconnectEvent == nullptr || connection->reconnectEvent == nullptr) return 12;
  {
    LockGuard guard(g_listLock);
    if (!guard) return kClientErrFailure;
    try {
      Connections().push_back(connection);
    } catch (const std::bad_alloc&) {
      return 12;
    }
  }
  log_trace(kTag, kLogTraceInfo, connection.get(), 0, "AddHandleList", kLogArgString, "Add handle.",
            kLogArgEnd);
  InstallHooks();
  *out = connection.get();
  return 0;
}

ConnectionRef RefConnection(const TdevConnection_t* connection) {
  if (connection == nullptr) return nullptr;
  LockGuard guard(g_listLock);
  for (auto& c : Connections())
    if (c.get() == connection) return c;
  return nullptr;
}

ConnectionRef TdevFindConnection(const char* host) {
  if (host == nullptr) return nullptr;
  std::vector<ConnectionRef> all;
  {
    LockGuard guard(g_listLock);
    all = Connections();
  }
  for (auto& c : all) {
    LockGuard guard(c->textLock);
    if (c->host == host) return c;
  }
  return nullptr;
}

TdevConnection_t* TakeConnectedUser(const char* host) {
  if (host == nullptr) return nullptr;
  LockGuard guard(g_listLock);
  for (auto& c : Connections()) {
    if (c->claimed) continue;
    {
      LockGuard text(c->textLock);
      if (c->host != host) continue;
    }
    if (TdevGetCondition(c.get()) != TDEV_CONDITION_CONNECTED) continue;
    ++c->users;
    return c.get();
  }
  return nullptr;
}

void AddConnectionUser(TdevConnection_t* connection) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return;
  LockGuard guard(g_listLock);
  ++ref->users;
}

int32_t ConnectionUsers(TdevConnection_t* connection) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return 0;
  LockGuard guard(g_listLock);
  return ref->users;
}

int TdevDestroyConnection(TdevConnection_t* connection) {
  if (connection == nullptr) return kClientErrParam;
  ConnectionRef ref;
  {
    LockGuard guard(g_listLock);
    auto& list = Connections();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const ConnectionRef& c) { return c.get() == connection; });
    if (it == list.end()) return kClientErrParam;
    ref = std::move(*it);
    list.erase(it);
    ref->destroyed = true;
    WakeClosingWaitersLocked();
  }
  log_trace(kTag, kLogTraceInfo, connection, 0, "RemoveHandleList", kLogArgString, "Remove handle.",
            kLogArgEnd);
  EndReconnectWatch(connection);
  // Whoever waits on this connection stops waiting: a connect with 4, opens
  // and closes through their slots.
  TdevOnConnectReply(connection, ConnectionHost(connection).c_str(), 4);
  FailPending(connection);
  {
    // A disconnect still waiting for its reply ends now.
    LockGuard guard(connection->disconnectLock);
    OsCondSignal(&connection->disconnectEvent);
  }
  TdevRemoveAllDriverHandleList(connection);
  ClearCommBoxes(connection);
  TakeChannel(connection);
  return 0;
}

// ---- Connect and disconnect -----------------------------------------------------------

int TdevConnect(TdevConnection_t* connection, const char* host, int32_t tls, int32_t timeoutMs) {
  if (connection == nullptr || host == nullptr) return kClientErrParam;
  if (timeoutMs == -2) timeoutMs = 15000;
  if (timeoutMs < 1000 || timeoutMs > 300000) return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  const uint64_t end = OsTickMs() + static_cast<uint64_t>(timeoutMs);
  // A connection of the host that is closing (its last device just
  // released, say) is waited for within this connect's limit; the channel
  // then gets what is left of it.
  ClosingWait closing;
  for (;;) {
    // The check and the move to condition 2 are one step under the list
    // lock, so two connects to one host cannot both pass.
    LockGuard guard(g_listLock);
    if (TdevGetCondition(connection) == TDEV_CONDITION_CONNECTED) return 5;
    const HostUse use = HostUseOf(host);
    if (use == HostUse::kBusy) return 5;
    if (use == HostUse::kClosing) {
      if (!closing.Join()) return 12;
      guard.Unlock();
      if (OsTickMs() >= end) return 3;
      closing.Wait(end);
      continue;
    }
    if (TdevGetCondition(connection) != TDEV_CONDITION_DISCONNECTED) return 5;
    connection->claimed = false;
    {
      LockGuard text(connection->textLock);
      connection->host = host;
      connection->port = tls == 1 ? kTlsPort : kPlainPort;
      connection->tls = tls == 1 ? 1 : 0;
    }
    {
      LockGuard wait(connection->disconnectLock);
      connection->cleanedUp = false;
      connection->settled = false;
      connection->unanswered = false;
      connection->lettingGo = false;
      ++connection->session;
    }
    TdevSetCondition(connection, TDEV_CONDITION_CONNECTING);
    break;
  }
  const uint64_t now = OsTickMs();
  const auto left = static_cast<int32_t>(now < end ? end - now : 1);
  SetConnectResultSlot(connection, &TdevOnConnectReply);
  const int32_t code =
      OpenChannel(connection, host, tls == 1 ? kTlsPort : kPlainPort, tls == 1 ? 1 : 0, left);
  if (code != 0) {
    {
      LockGuard text(connection->textLock);
      connection->host.clear();
    }
    TdevSetCondition(connection, TDEV_CONDITION_DISCONNECTED);
    return TdevChannelResultToResult(code, 0);
  }
  return 0;
}

int TdevDisconnect(TdevConnection_t* connection) {
  if (connection == nullptr) return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  const int32_t condition = TdevGetCondition(connection);
  if (CurrentChannel(connection) == nullptr || condition == TDEV_CONDITION_DISCONNECTING) return 5;
  bool silent = false;
  uint64_t session = 0;
  {
    LockGuard guard(connection->disconnectLock);
    if (connection->lettingGo) return 5;
    silent = connection->unanswered;
    session = connection->session;
  }
  // The link cannot carry the disconnect now (being re-established, the
  // host silent, or closes owed because the link failed or was full under
  // them): the caller goes on, and a thread of the client tells the service
  // once it can.
  if (condition == TDEV_CONDITION_RECONNECTING ||
      (condition == TDEV_CONDITION_CONNECTED && (silent || ClosesOwed(connection)))) {
    if (LetGo(ref, session)) return 0;
  }
  if (condition != TDEV_CONDITION_CONNECTED || silent) {
    TdevSetCondition(connection, TDEV_CONDITION_DISCONNECTING);
    CleanUp(ref);
    return 0;
  }
  // A loss of the link seen meanwhile re-establishes it: the let-go
  // finishes the session then.
  if (!SwapCondition(connection, TDEV_CONDITION_CONNECTED, TDEV_CONDITION_DISCONNECTING)) {
    if (LetGo(ref, session)) return 0;
    TdevSetCondition(connection, TDEV_CONDITION_DISCONNECTING);
    CleanUp(ref);
    return 0;
  }
  const uint64_t end = OsTickMs() + static_cast<uint64_t>(DisconnectBoundMs());
  const int result = SendDisconnect(connection, DisconnectBoundMs());
  if (result == 2) {
    TdevSetCondition(connection, TDEV_CONDITION_CONNECTED);
    return 2;
  }
  // The reply (or the link's loss) runs the clean-up; past the bound it
  // runs here.
  if (result == 0 && !WaitSettled(connection, session, end)) return 0;  // destroyed meanwhile
  // A send that failed leaves the link unusable: it is cleaned up as well.
  CleanUp(ref);
  return result;
}

void MarkUnanswered(TdevConnection_t* connection) {
  if (connection == nullptr) return;
  LockGuard guard(connection->disconnectLock);
  connection->unanswered = true;
}

bool HostSilent(TdevConnection_t* connection) {
  if (connection == nullptr) return false;
  LockGuard guard(connection->disconnectLock);
  return connection->unanswered;
}

int TdevDisconnectIfUnused(TdcBackendEnv_t*, TdevConnection_t* connection) {
  if (connection == nullptr) return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return 0;  // already gone
  {
    LockGuard guard(g_listLock);
    if (ref->users > 0) --ref->users;
    if (ref->users > 0 || ref->claimed || CountBusyRecords(connection) > 0) return 0;
    // From here the connection is no longer handed out.
    ref->claimed = true;
  }
  const int result = TdevDisconnect(connection);
  return result == 5 ? 0 : result;
}

int TdevIsConnected(TdevConnection_t* connection) {
  // The device layer may ask about a connection that is gone.
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return 0;
  return TdevGetCondition(connection) == TDEV_CONDITION_CONNECTED ? 1 : 0;
}

// ---- Fields -------------------------------------------------------------------------

int32_t TdevGetCondition(TdevConnection_t* connection) {
  if (connection == nullptr) return TDEV_CONDITION_DISCONNECTED;
  LockGuard guard(connection->conditionLock);
  if (!guard) return TDEV_CONDITION_DISCONNECTED;
  return connection->condition;
}

bool SwapCondition(TdevConnection_t* connection, int32_t from, int32_t to) {
  {
    LockGuard guard(connection->conditionLock);
    if (!guard || connection->condition != from) return false;
    connection->condition = to;
  }
  log_trace(kTag, kLogTraceInfo, connection, 0, "TdevSetCondition", kLogArgString, "Operaion->",
            kLogArgInt, to, kLogArgEnd);
  return true;
}

void TdevSetCondition(TdevConnection_t* connection, int32_t condition) {
  if (connection == nullptr) return;
  {
    LockGuard guard(connection->conditionLock);
    connection->condition = condition;
  }
  log_trace(kTag, kLogTraceInfo, connection, 0, "TdevSetCondition", kLogArgString, "Operaion->",
            kLogArgInt, condition, kLogArgEnd);
}

int SetConnectionNotifierSlot(TdevConnection_t* connection, int32_t index,
                              ConnectionNotifier function) {
  if (connection == nullptr) return 5;
  if (index < kSlotDisconnected || index > kSlotReconnected) return kClientErrFailure;
  LockGuard guard(connection->callbackLock);
  if (!guard) return kClientErrFailure;
  connection->slots.notifier[index] = function;
  return 0;
}

int SetConnectResultSlot(TdevConnection_t* connection, ConnectResultCallback function) {
  if (connection == nullptr) return 5;
  LockGuard guard(connection->callbackLock);
  if (!guard) return kClientErrFailure;
  connection->slots.connectResult = function;
  return 0;
}

int SetOpenDeviceResultSlot(TdevConnection_t* connection, DeviceResultCallback function) {
  if (connection == nullptr) return 5;
  LockGuard guard(connection->callbackLock);
  if (!guard) return kClientErrFailure;
  connection->slots.openResult = function;
  return 0;
}

int SetCloseDeviceResultSlot(TdevConnection_t* connection, DeviceResultCallback function) {
  if (connection == nullptr) return 5;
  LockGuard guard(connection->callbackLock);
  if (!guard) return kClientErrFailure;
  connection->slots.closeResult = function;
  return 0;
}

namespace {
int SetNotifier(TdevConnection_t* connection, int index, ConnectionNotifier notifier) {
  if (connection == nullptr) return kClientErrParam;
  if (RefConnection(connection) == nullptr) return kClientErrParam;
  return SetConnectionNotifierSlot(connection, index, notifier);
}
}  // namespace

int TdevSetDisconnectCallback(TdevConnection_t* connection) {
  return SetNotifier(connection, kSlotDisconnected, RegisteredNotifiers().connection.disconnected);
}
int TdevSetReconnectingCallback(TdevConnection_t* connection) {
  return SetNotifier(connection, kSlotReconnecting, RegisteredNotifiers().connection.reconnecting);
}
int TdevSetReconnectCallback(TdevConnection_t* connection) {
  return SetNotifier(connection, kSlotReconnected, RegisteredNotifiers().connection.reconnected);
}

int32_t TdevNextSequence(TdevConnection_t* connection) {
  if (connection == nullptr) return 0;
  LockGuard guard(connection->counterLock);
  if (!guard) return 0;
  connection->sequence = connection->sequence >= 0x7FFFFFFE ? 1 : connection->sequence + 1;
  return connection->sequence;
}

void TdevSetReceivedId(TdevConnection_t* connection, int32_t dataId) {
  if (connection == nullptr) return;
  LockGuard guard(connection->counterLock);
  connection->receivedId = dataId;
}

int32_t GetReceivedId(TdevConnection_t* connection) {
  if (connection == nullptr) return 0;
  LockGuard guard(connection->counterLock);
  return connection->receivedId;
}

std::string ConnectionHost(TdevConnection_t* connection) {
  if (connection == nullptr) return {};
  LockGuard guard(connection->textLock);
  return connection->host;
}

std::string ConnectionClientId(TdevConnection_t* connection) {
  if (connection == nullptr) return {};
  LockGuard guard(connection->textLock);
  return connection->clientId;
}

uint8_t ConnectionTls(TdevConnection_t* connection) {
  if (connection == nullptr) return 0;
  LockGuard guard(connection->textLock);
  return connection->tls;
}

void ConnectionAdminInfo(TdevConnection_t* connection, std::string* adminName,
                         std::string* location) {
  if (connection == nullptr) return;
  LockGuard guard(connection->textLock);
  if (adminName != nullptr) *adminName = connection->adminName;
  if (location != nullptr) *location = connection->location;
}

TdevChannel_t* ConnectionChannel(TdevConnection_t* connection,
                                 std::shared_ptr<ChannelHolder>* keep) {
  if (connection == nullptr) return nullptr;
  std::shared_ptr<ChannelHolder> holder = CurrentChannel(connection);
  if (holder == nullptr) return nullptr;
  if (keep != nullptr) *keep = holder;
  return holder->channel;
}

int ConnectionSend(TdevConnection_t* connection, const char* bytes, int32_t length) {
  if (connection == nullptr || bytes == nullptr || length <= 0) return kClientErrParam;
  return SendOnChannel(connection, bytes, length, false, SendLockWaitMs(-1));
}

int ConnectionSendBuilt(TdevConnection_t* connection, int built, TdevBuffer_t* message,
                        int32_t limitMs) {
  if (connection == nullptr) {
    TdevBufferFree(message);
    return kClientErrParam;
  }
  return SendBuilt(connection, built, message, false, SendLockWaitMs(limitMs));
}

int ConnectionSendWithin(TdevConnection_t* connection, const char* bytes, int32_t length,
                         int32_t lockWaitMs) {
  if (connection == nullptr || bytes == nullptr || length <= 0) return kClientErrParam;
  return SendOnChannel(connection, bytes, length, false, std::max(lockWaitMs, 1));
}

// ---- Sinks of the connection messages ----------------------------------------------------

void TdevOnConnect(TdevConnection_t* connection, const char* clientId, double protocolVersion) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr || clientId == nullptr) return;
  const int32_t condition = TdevGetCondition(connection);
  if (condition == TDEV_CONDITION_CONNECTING) {
    {
      LockGuard guard(connection->textLock);
      connection->clientId = clientId;
      connection->protocolVersion = protocolVersion;
    }
    TdevSetCondition(connection, TDEV_CONDITION_CONNECTED);
    TdevBuffer_t* message = nullptr;
    const int built = TdevMsgAdminInfo(&message);
    SendBuilt(connection, built, message, true);
    if (ConnectResultCallback slot = ReadSlot(connection, &ConnectionSlots::connectResult)) {
      slot(connection, ConnectionHost(connection).c_str(), 0);
    }
  } else if (condition == TDEV_CONDITION_RECONNECTING) {
    const std::string old = ConnectionClientId(connection);
    TdevBuffer_t* message = nullptr;
    const int built = TdevMsgReconnect(clientId, old.c_str(), GetReceivedId(connection), &message);
    SendBuilt(connection, built, message, true);
    LockGuard guard(connection->textLock);
    connection->clientId = clientId;
    connection->protocolVersion = protocolVersion;
  }
}

void TdevOnReconnect(TdevConnection_t* connection, int32_t replyCode) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return;
  // Only a reconnect under way takes the reply.
  if (TdevGetCondition(connection) != TDEV_CONDITION_RECONNECTING) return;
  if (TdevReplyCodeToResult(replyCode) == 0) {
    EndReconnectWatch(connection);
    // Devices and boxes let go while the link was down are closed at the
    // service now (the session it resumed still holds them), before the
    // connection serves requests again: an open of such a device then goes
    // out after its close, and finds the send lock free.
    SendOwedCloses(connection);
    TdevSetCondition(connection, TDEV_CONDITION_CONNECTED);
    {
      // A let-go waiting for the link sends its disconnect now.
      LockGuard guard(connection->disconnectLock);
      OsCondSignal(&connection->disconnectEvent);
    }
    // The device layer's listeners (and the app's ConnectionChanged behind
    // them) hear of it once the parsing lock is released.
    if (ConnectionNotifier slot = ReadNotifier(connection, kSlotReconnected)) {
      DeliverToApp(
          [slot, ref, host = ConnectionHost(connection)] { slot(ref.get(), host.c_str()); });
    }
  } else {
    CleanUpLater(ref);
  }
}

void TdevOnDisconnect(TdevConnection_t* connection, int32_t) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return;
  CleanUpLater(ref);
}

void TdevOnAdminInfo(TdevConnection_t* connection, int32_t, const char* adminName,
                     const char* location) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return;
  LockGuard guard(connection->textLock);
  connection->adminName = adminName != nullptr ? adminName : "";
  connection->location = location != nullptr ? location : "";
}

// ---- Channel hooks ------------------------------------------------------------------

void TdevOnChannelConnectResult(TdevChannel_t* channel, const char*, int32_t code) {
  ConnectionRef connection = OwnerOf(channel);
  if (connection == nullptr) return;
  const int32_t result = TdevChannelResultToResult(code, -1);
  if (result <= 0) return;  // success waits for the service's "connect"; no row does nothing
  if (TdevGetCondition(connection.get()) == TDEV_CONDITION_RECONNECTING) {
    CleanUp(connection);
  } else {
    FailConnect(connection, result);
  }
}

void TdevOnChannelLost(TdevChannel_t* channel, const char*) {
  ConnectionRef connection = OwnerOf(channel);
  if (connection == nullptr) return;
  TdevConnection_t* c = connection.get();
  switch (TdevGetCondition(c)) {
    case TDEV_CONDITION_CONNECTED: {
      TdevSetCondition(c, TDEV_CONDITION_RECONNECTING);
      TdevFailOpeningDevices(c);
      TdevFailClosingDevices(c);
      TdevFailOpeningCommBoxes(c);
      TdevFailClosingCommBoxes(c);
      FailHybridWaits(c);
      std::string host;
      int32_t port = 0;
      int32_t tls = 0;
      {
        LockGuard guard(c->textLock);
        host = c->host;
        port = c->port;
        tls = c->tls;
      }
      if (ConnectionNotifier slot = ReadNotifier(c, kSlotReconnecting)) {
        slot(c, host.c_str());
      }
      if (TdevGetCondition(c) != TDEV_CONDITION_RECONNECTING) return;  // given up meanwhile
      StartReconnectWatch(connection);
      if (OpenChannel(c, host, port, tls, ReconnectLimitMs()) != 0) CleanUp(connection);
      break;
    }
    case TDEV_CONDITION_CONNECTING:
      // Before the service's "connect": the connect fails now rather than
      // waiting for its whole limit.
      FailConnect(connection, 4);
      break;
    case TDEV_CONDITION_DISCONNECTING:
    case TDEV_CONDITION_RECONNECTING:
      CleanUp(connection);
      break;
    default:
      break;
  }
}

void TdevOnChannelData(TdevChannel_t* channel, const char*, const uint8_t* bytes, int32_t length) {
  auto* context = static_cast<ChannelContextRecord*>(ChannelContext(channel));
  if (context == nullptr || bytes == nullptr || length <= 0) return;
  ConnectionRef connection = OwnerOf(channel);
  if (connection == nullptr) return;
  bool spoke = false;
  context->framer.Feed(bytes, static_cast<size_t>(length), [&](const char* message, size_t size) {
    // A message handled earlier in this read may have given the channel up.
    if (!IsCurrent(connection.get(), channel)) return;
    spoke = true;
    const int result = DispatchMessage(message, size, connection.get());
    if (result != kDispatchHandled) {
      log_trace(kTag, kLogTraceInfo, connection.get(), result, "TdevOnChannelData", kLogArgString,
                "Message skipped.", kLogArgEnd);
    }
  });
  if (spoke) HostSpoke(connection);
}

int TdevCloseChannelAsync(TdevChannel_t* channel, void (*done)(void*), void* context) {
  if (channel == nullptr) return kClientErrParam;
  auto* job = new (std::nothrow) CloseJob{channel, done, context};
  if (job != nullptr && StartCountedThread(&CloseChannelThread, job) == 0) return 0;
  delete job;
  // No thread: close here, unless this is the channel's own thread.
  if (ChannelFree(channel) == 0 && done != nullptr) done(context);
  return 12;
}

}  // namespace tilo2::core::service
