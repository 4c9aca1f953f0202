#include "service/host_connection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "foundation/process_exit.h"
#include "service/channel.h"
#include "service/device_handles.h"
#include "service/live_threads.h"
#include "service/notifier_table.h"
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

PlatformMutex_t g_connectionListLock = TILO2_MUTEX_STATIC_INITIALIZER;

namespace {
using S = SessionState;
std::array<std::atomic<SessionEndStep>, kEndSteps>& EndSteps();
}  // namespace

bool OnSessionEnd(EndStep step, SessionEndStep function) {
  EndSteps()[static_cast<size_t>(step)].store(function);
  return true;
}

bool MayGoOut(TdevConnection_t* connection, Outgoing kind) {
  if (connection == nullptr) return false;
  LockGuard guard(connection->sessionLock);
  if (!guard) return false;
  return LinkRuleOf(connection->state, kind) == LinkRule::kSend;
}

namespace {

constexpr int32_t kDefaultReconnectLimitMs = 60000;
constexpr int32_t kDefaultReplyBoundMs = 30000;
constexpr int32_t kDefaultDisconnectBoundMs = 15000;
// How often a let-go tries closes still owed on a link that seems connected.
constexpr uint64_t kOwedRetryMs = 200;
// A link lost again while it was being re-established is opened anew after
// this pause (within the reconnect limit), so a service that takes the
// connection and drops it at once is not called in a tight loop.
constexpr int kReopenPauseMs = 100;
// How long a clean-up's last "disconnect" may wait for room on the link: one
// the link cannot carry at once is not forced on it.
constexpr int32_t kLastWordWaitMs = 200;

std::atomic<int32_t> g_reconnectLimitMs{kDefaultReconnectLimitMs};
std::atomic<int32_t> g_replyBoundMs{kDefaultReplyBoundMs};
std::atomic<int32_t> g_disconnectBoundMs{kDefaultDisconnectBoundMs};
// A send waits at most this long for its turn (the send lock). Shorter than
// one socket write's wait (kChannelSendWaitMs): a sender waiting behind one
// stuck on a full socket gives up first, and says it waited its turn.
static_assert(kSendTurnWaitMs < kChannelSendWaitMs,
              "a send's turn must end before the write it waits behind would");
std::atomic<int32_t> g_sendTurnWaitMs{kSendTurnWaitMs};

// Senders waiting now for their turn or their session (tests).
std::atomic<int32_t> g_sendersWaiting{0};
struct CountedWait {
  CountedWait() { g_sendersWaiting.fetch_add(1); }
  ~CountedWait() { g_sendersWaiting.fetch_sub(1); }
  CountedWait(const CountedWait&) = delete;
  CountedWait& operator=(const CountedWait&) = delete;
};

// ---- Transitions ----------------------------------------------------------------------

// A test's watch on every move (test_hooks.h).
std::atomic<TransitionObserver> g_transitionObserver{nullptr};

// A test's watch on refused moves (test_hooks.h); while set, it stands in
// for the debug build's assertion.
std::atomic<TransitionObserver> g_refusedMoveObserver{nullptr};

// The one place a session's state changes: only along a row of the table.
// A move the table does not have is a fault of the client (a path the table
// does not know): nothing changes, it is logged, and it is fatal in a debug
// build. Callers that may meet a session another thread moved on look at the
// state first, under the same lock.
bool Transition(TdevConnection_t* connection, S to) REQUIRES(connection->sessionLock) {
  const S from = connection->state;
  if (!TransitionAllowed(from, to)) {
    log_trace(kClientLogTag, kLogTraceInfo, connection, kClientErrIllegal, "Transition",
              kLogArgString, "Refused", kLogArgString, StateName(from), kLogArgString,
              StateName(to), kLogArgEnd);
    if (TransitionObserver observer = g_refusedMoveObserver.load()) {
      observer(connection, from, to);
    } else {
      assert(false && "a session moved along no row of its table");
    }
    return false;
  }
  connection->state = to;
  connection->stateWaiters.SetAll();
  log_trace(kClientLogTag, kLogTraceInfo, connection, 0, "Transition", kLogArgString,
            StateName(from), kLogArgString, StateName(to), kLogArgEnd);
  if (TransitionObserver observer = g_transitionObserver.load()) observer(connection, from, to);
  return true;
}

// Moves from `from` only; once the session is there, the move must be one
// the table has.
bool TransitionFrom(TdevConnection_t* connection, S from, S to) REQUIRES(connection->sessionLock) {
  return connection->state == from && Transition(connection, to);
}

S StateOf(TdevConnection_t* connection) {
  LockGuard guard(connection->sessionLock);
  return connection->state;
}

// One thread's place among a connection's state waiters, from its first
// wait to its end.
class StateWait : public ListedEvent {
 public:
  explicit StateWait(TdevConnection_t* connection) : connection_(connection) {}
  ~StateWait() {
    if (!Listed()) return;
    LockGuard guard(connection_->sessionLock);
    LeaveList(connection_->stateWaiters);
  }
  // Joins the waiters of its connection (the one it was made for) once;
  // false when no event could be made or stored. Wait then lasts until the
  // state changes (a change since Join ends it at once) or end.
  bool Join(TdevConnection_t* connection) REQUIRES(connection->sessionLock) {
    return JoinList(connection->stateWaiters);
  }

 private:
  TdevConnection_t* connection_;
};

// Waits until done(state, session) holds or end passes (or the connection
// is destroyed); done's last answer. done reads only its arguments.
template <class Done>
bool WaitForState(TdevConnection_t* connection, uint64_t end, Done&& done) {
  StateWait wait(connection);
  for (;;) {
    {
      LockGuard guard(connection->sessionLock);
      if (done(connection->state, connection->session)) return true;
      if (!wait.Join(connection)) return false;
    }
    if (OsTickMs() >= end || RefConnection(connection) == nullptr) return false;
    wait.Wait(end);
  }
}

// Whether a request went unanswered with nothing heard from the host since
// it was sent.
bool SilentLocked(TdevConnection_t* connection) REQUIRES(connection->sessionLock) {
  return connection->unansweredSince != 0 && connection->heard + 1 == connection->unansweredSince;
}

// ---- The connection list --------------------------------------------------------------

std::vector<ConnectionRef>& Connections() {
  static auto* list = new std::vector<ConnectionRef>();
  return *list;
}

// Connects waiting for a closing connection of their host to be done: each
// has an event of its own on this list (under the list lock), set whenever a
// connection ends its close, so every one of them looks again.
WaiterEvents& ClosingWaiters() {
  static auto* waiters = new WaiterEvents();
  return *waiters;
}

void WakeClosingWaitersLocked() REQUIRES(g_connectionListLock) { ClosingWaiters().SetAll(); }

void WakeClosingWaiters() {
  LockGuard guard(g_connectionListLock);
  WakeClosingWaitersLocked();
}

// One connect's place on the waiter list, from its first wait to its end.
class ClosingWait : public ListedEvent {
 public:
  ClosingWait() = default;
  ~ClosingWait() {
    if (!Listed()) return;
    LockGuard guard(g_connectionListLock);
    LeaveList(ClosingWaiters());
  }
  // Called under the list lock: joins the list once. False when no event
  // could be made or no room on the list. Wait then lasts until a connection
  // ends its close, or up to end.
  bool Join() REQUIRES(g_connectionListLock) { return JoinList(ClosingWaiters()); }
};

// What a connect to host finds of the host's other connections.
enum class HostUse {
  kFree,     // none that is not disconnected
  kClosing,  // only ones on their way to disconnected
  kBusy,     // one connected, connecting or reconnecting for its users
};

// Under the list lock. A connection claimed by its last user's disconnect is
// handed out no more and is closing even before its disconnect starts.
HostUse HostUseOf(const char* host) REQUIRES(g_connectionListLock) {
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
  // A destroyed connection opens nothing (its destruction ended its links
  // under this lock, after making it unreachable).
  if (connection->linksEnded) return 8;
  const int32_t code =
      TdevChannelOpen(&holder->channel, host.c_str(), port, tls, timeoutMs, holder->context);
  if (code != 0) return code;  // holder frees the context
  connection->channel = holder;
  return 0;
}

void EndReconnectWatch(TdevConnection_t* connection) {
  {
    LockGuard guard(connection->sessionLock);
    ++connection->reconnectGeneration;
  }
  OsCondSignal(&connection->reconnectEvent);
}

// Writes one message of the given kind as the state table says. waitMs
// bounds the wait for the sender's turn and, for a request, for its session
// to come back. A receive thread never waits for the send lock: it writes the
// session's own messages (the closes owed, the protocol) and takes the send
// lock only to keep a close owed from passing an open of its id, which only
// a state that lets requests out needs; busy then, the close stays owed (2).
int SessionSend(TdevConnection_t* connection, Outgoing kind, const char* bytes, int32_t length,
                int32_t waitMs) {
  const bool sink =
      (kind == Outgoing::kOwedClose || kind == Outgoing::kProtocol) && OnReceiveThread();
  const uint64_t end = OsTickMs() + static_cast<uint64_t>(std::max(waitMs, 0));
  StateWait wait(connection);
  // A request that came while the session served, and was waiting its turn
  // when the link went, waits for the session to come back; one that comes
  // while it is being re-established fails at once with the link's error,
  // so requests queued one after another do not each wait a bound.
  bool admitted = false;
  // The session it came in: it never goes out on a later one, whose service
  // knows nothing of what it names.
  uint64_t session = 0;
  for (;;) {
    LinkRule rule;
    S state;
    {
      LockGuard guard(connection->sessionLock);
      state = connection->state;
      rule = LinkRuleOf(state, kind);
      if (!admitted) {
        session = connection->session;
      } else if (connection->session != session) {
        rule = LinkRule::kRefuse;
      }
      if (rule == LinkRule::kWait && (!admitted || !wait.Join(connection))) {
        rule = LinkRule::kRefuse;
      }
    }
    if (rule == LinkRule::kRefuse) return kClientErrNotConnected;
    admitted = true;
    const uint64_t now = OsTickMs();
    if (rule == LinkRule::kWait) {
      // The link's own error once the bound passed while the session was
      // being re-established.
      if (sink || now >= end || RefConnection(connection) == nullptr) return kClientErrNotConnected;
      CountedWait counted;
      wait.Wait(end);
      continue;
    }
    // Its turn. The protocol and a clean-up's last word need none.
    const bool needsTurn =
        kind != Outgoing::kProtocol && !(kind == Outgoing::kDisconnect && state == S::kCleaningUp);
    const int turnWait = sink ? 0 : static_cast<int>(now < end ? end - now : 0);
    std::optional<CountedWait> counted;
    if (needsTurn && turnWait > 0) counted.emplace();
    LockGuard turn(connection->sendLock, needsTurn ? turnWait : 0);
    counted.reset();
    // Without the turn a receive thread writes only where no request can be
    // on the link.
    if (!turn && needsTurn && !(sink && LinkRuleOf(state, Outgoing::kRequest) != LinkRule::kSend)) {
      return kClientErrBusy;
    }
    std::shared_ptr<ChannelHolder> holder;
    {
      LockGuard guard(connection->sessionLock);
      // Moved on while the turn was awaited: look again.
      if (connection->session != session ||
          LinkRuleOf(connection->state, kind) != LinkRule::kSend) {
        continue;
      }
      holder = CurrentChannel(connection);
    }
    if (holder == nullptr) return kClientErrNotConnected;
    const bool last = kind == Outgoing::kDisconnect && state == S::kCleaningUp;
    const int32_t code = last ? ChannelSendWithin(holder->channel, bytes, length, kLastWordWaitMs)
                              : TdevChannelSend(holder->channel, bytes, length);
    // A write that failed or timed out leaves the link broken (a part of
    // the message may be on it). Still its turn: the session moves to
    // re-establishing it before another sender can write after the broken
    // message, so the senders behind it wait for the new link instead.
    if ((code == kChannelTimeout || code == kChannelFailed) && !last) {
      LinkFailedUnderSend(connection, holder->channel);
    }
    return TdevChannelResultToResult(code, 0);
  }
}

int SendBuilt(TdevConnection_t* connection, Outgoing kind, int built, TdevBuffer_t* message,
              int32_t waitMs) {
  if (built != kBuildOk) {
    TdevBufferFree(message);
    return BuilderResultToResult(built);
  }
  const std::string_view bytes = BufferView(message);
  const int sent =
      SessionSend(connection, kind, bytes.data(), static_cast<int32_t>(bytes.size()), waitMs);
  TdevBufferFree(message);
  return sent;
}

std::array<std::atomic<SessionEndStep>, kEndSteps>& EndSteps() {
  static std::array<std::atomic<SessionEndStep>, kEndSteps> steps{};
  return steps;
}

// Runs each record kind's step of the end, in EndStep's order.
void RunEndSteps(TdevConnection_t* connection, SessionEnd end) {
  for (std::atomic<SessionEndStep>& step : EndSteps()) {
    if (SessionEndStep function = step.load()) function(connection, end);
  }
}

// Requests still waiting for a reply that can no longer come end now with 4
// (their waiters wake), before the records are dropped.
void FailPending(TdevConnection_t* connection) {
  RunEndSteps(connection, SessionEnd::kSessionEnded);
}

// Takes the host text away and forgets what the service told about itself:
// the connection names no host once it is down, and the next session's
// reconnect names none of this one's data ids.
std::string TakeHostTexts(TdevConnection_t* connection) {
  std::string host;
  {
    LockGuard guard(connection->textLock);
    host = std::move(connection->host);
    connection->host.clear();
    connection->ids.Clear();
    connection->adminName.clear();
    connection->location.clear();
  }
  LockGuard guard(connection->counterLock);
  connection->receivedId = 0;
  return host;
}

// Sends "disconnect" as the given kind of send, waiting up to waitMs:
// kClientErrBusy when the send lock is still held then, else the send's
// result.
int SendDisconnect(TdevConnection_t* connection, int32_t waitMs) {
  std::string id;
  {
    LockGuard guard(connection->textLock);
    id = connection->ids.OnLink();
  }
  TdevBuffer_t* message = nullptr;
  const int built = TdevMsgDisconnect(id.c_str(), &message);
  return SendBuilt(connection, Outgoing::kDisconnect, built, message, std::max(waitMs, 1));
}

// Why a session is cleaned up: whether the service may still hold it on the
// current link, which is then told before it goes.
enum class EndKind {
  kOurs,     // the client gives the session up: a link that can carry it gets "disconnect"
  kService,  // the service ended it ("disconnect", a refused reconnect) or the link is gone
};

// The disconnect clean-up: runs once per session, whichever comes first (the
// service's "disconnect", a lost link, an expired reconnect or disconnect
// wait, a failed reconnect). It ends with slot 0, whose owner may destroy the
// connection; the caller's reference keeps the memory alive meanwhile.
void FinishCleanUp(const ConnectionRef& connection, S from, EndKind why);

// Moves the session to cleaning up; `from` the state it left. Whoever ends a
// session first cleans it up; a later one finds it cleaning up or closed
// already, and leaves it (false). From any other state the move is one the
// table must have.
bool BeginCleanUp(TdevConnection_t* connection, S* from) REQUIRES(connection->sessionLock) {
  *from = connection->state;
  if (*from == S::kClosed || *from == S::kCleaningUp) return false;
  return Transition(connection, S::kCleaningUp);
}

void CleanUp(const ConnectionRef& connection, EndKind why = EndKind::kOurs) {
  S from;
  {
    LockGuard guard(connection->sessionLock);
    if (!BeginCleanUp(connection.get(), &from)) return;
  }
  FinishCleanUp(connection, from, why);
}

// The clean-up's work once the session moved from `from` to cleaning up.
void FinishCleanUp(const ConnectionRef& connection, S from, EndKind why) {
  // A session the service may hold on a link that still works (a reconnect
  // answered, or about to be, after the connection was given up) is told
  // before the link goes, or the service keeps its devices for a reconnect
  // that never comes. Written only if the link takes it now.
  if (why == EndKind::kOurs && from != S::kConnecting && from != S::kDisconnecting) {
    SendDisconnect(connection.get(), kLastWordWaitMs);
  }
  EndReconnectWatch(connection.get());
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
    LockGuard guard(connection->sessionLock);
    ++connection->session;
    Transition(connection.get(), S::kClosed);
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
  CleanUp(connection, EndKind::kService);
}

// A reconnect that took sessions onto its link without proof that the
// devices are among them ends the session at once: the link's "disconnect"
// (the last word) frees what it took, so a new connect of the app finds
// them free, and the clean-up goes on as after a refused reconnect.
struct FinishJob {
  ConnectionRef connection;
  S from;
};
void* FinishCleanUpThread(void* argument);

void EndUnprovenLater(const ConnectionRef& connection) {
  S from;
  {
    LockGuard guard(connection->sessionLock);
    if (!BeginCleanUp(connection.get(), &from)) return;
  }
  SendDisconnect(connection.get(), kLastWordWaitMs);
  TakeChannel(connection.get());
  auto* job = new (std::nothrow) FinishJob{connection, from};
  if (job != nullptr && StartCountedThread(&FinishCleanUpThread, job) == 0) return;
  delete job;
  FinishCleanUp(connection, from, EndKind::kService);
}

// A connect that failed (the channel's failure, or a link lost before the
// service's "connect"): condition 1 and slot 3 with the result.
void FailConnect(const ConnectionRef& connection, int32_t result) {
  {
    LockGuard guard(connection->sessionLock);
    if (!TransitionFrom(connection.get(), S::kConnecting, S::kClosed)) return;
  }
  const std::string host = TakeHostTexts(connection.get());
  TakeChannel(connection.get());
  TdevRemoveAllDriverHandleList(connection.get());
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

// A test's stand-in for a system with no thread to give (test_hooks.h).
std::atomic<bool> g_helpersRefused{false};

int StartCountedThread(OsThreadEntry entry, void* argument) {
  if (g_helpersRefused.load()) return kOsEwouldblock;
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
  uint64_t end = 0;
  {
    LockGuard guard(connection->sessionLock);
    end = connection->reconnectEndMs;
  }
  for (;;) {
    {
      LockGuard guard(connection->sessionLock);
      if (connection->reconnectGeneration != watch->mark) return nullptr;
    }
    // Destroyed meanwhile: nothing left to give up.
    if (RefConnection(connection) == nullptr) return nullptr;
    const uint64_t now = OsTickMs();
    if (now >= end) break;
    // Short slices: an end signalled before this thread started is seen too.
    OsCondWaitMs(&connection->reconnectEvent, static_cast<int>(std::min<uint64_t>(end - now, 200)));
  }
  // Given up only if this reconnect is still waiting for its answer: the
  // generation and the state are looked at, and the session moved to
  // cleaning up, in one step, so a reconnect answered at the limit (resuming
  // or connected by now) is kept.
  S from = S::kClosed;
  {
    LockGuard guard(connection->sessionLock);
    from = connection->state;
    if (connection->reconnectGeneration != watch->mark ||
        (from != S::kReconnecting && from != S::kLetGoReconnecting) ||
        !Transition(connection, S::kCleaningUp)) {
      return nullptr;
    }
  }
  log_trace(kClientLogTag, kLogTraceInfo, connection, 0, "ReconnectWatch", kLogArgString,
            "Reconnect limit passed.", kLogArgEnd);
  FinishCleanUp(watch->connection, from, EndKind::kOurs);
  return nullptr;
}

// Starts the watch of a reconnect that began now; under the session lock the
// generation and the limit are set, so a watch started late still sees both.
void StartReconnectWatch(const ConnectionRef& connection) {
  uint64_t generation = 0;
  {
    LockGuard guard(connection->sessionLock);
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
  CleanUp(*connection, EndKind::kService);
  return nullptr;
}

void* FinishCleanUpThread(void* argument) {
  CountedThread live;
  std::unique_ptr<FinishJob> job(static_cast<FinishJob*>(argument));
  FinishCleanUp(job->connection, job->from, EndKind::kService);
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

// Waits until the session that began as session has been cleaned up (the
// "disconnect" reply or the service's end of it ran it), or its link was
// lost before that reply and the session is being re-established to say
// "disconnect" again (DisconnectLostWithLink), up to end. False when the
// connection was destroyed meanwhile.
bool WaitSettled(TdevConnection_t* connection, uint64_t session, uint64_t end) {
  WaitForState(connection, end, [session](S state, uint64_t now) {
    return now != session || state == S::kClosed || state == S::kLetGoReconnecting ||
           state == S::kLettingGo;
  });
  return RefConnection(connection) != nullptr;
}

// True when the link was lost under this session's "disconnect" before its
// reply came: what was written may have gone unread with the link, so the
// session is re-established and the one who wrote it says it again (a
// let-go). Only its writer moves the session back to disconnecting, so no
// other "disconnect" can be under way meanwhile.
bool DisconnectLostWithLink(TdevConnection_t* connection, uint64_t session) {
  LockGuard guard(connection->sessionLock);
  return connection->session == session &&
         (connection->state == S::kLetGoReconnecting || connection->state == S::kLettingGo);
}

// One helper thread's debt to the service (a let-go's, an owed-close
// thread's), a debt of the process's end (foundation/process_exit.h: its
// second step, after the jobs' holds) until it has written what it owes or
// given up. Owed from before the thread starts (StartOwingJob), so no exit
// falls in between; the thread settles it.
class OwedWrite {
 public:
  OwedWrite() = default;
  OwedWrite(const OwedWrite&) = delete;
  OwedWrite& operator=(const OwedWrite&) = delete;
  ~OwedWrite() { Settle(); }
  void Settle() {
    if (settled_) return;
    settled_ = true;
    SettleAtExit();
  }
  // Owed again: what was written was lost with the link.
  void Renew() {
    if (!settled_) return;
    settled_ = false;
    OweAtExit(kLetGoExitWaitMs);
  }

 private:
  bool settled_ = false;
};

// Runs entry on a thread of its own that owes the process's end its writes
// (its OwedWrite settles them); false when none could start.
bool StartOwingJob(OsThreadEntry entry, const ConnectionRef& connection, uint64_t mark) {
  OweAtExit(kLetGoExitWaitMs);
  if (StartConnectionJob(entry, connection, mark)) return true;
  SettleAtExit();
  return false;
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
  OwedWrite owed;
  std::unique_ptr<ConnectionJob> job(static_cast<ConnectionJob*>(argument));
  const uint64_t session = job->mark;
  const ConnectionRef& ref = job->connection;
  TdevConnection_t* connection = ref.get();
  const uint64_t end = OsTickMs() + static_cast<uint64_t>(ReconnectLimitMs());
  for (;;) {
    if (RefConnection(connection) == nullptr) return nullptr;
    S state;
    {
      LockGuard guard(connection->sessionLock);
      if (connection->session != session) return nullptr;
      state = connection->state;
    }
    const uint64_t now = OsTickMs();
    if (now >= end) break;
    if (state == S::kLetGoReconnecting) {
      // The reconnect's reply, or the session's end, moves it on.
      WaitForState(connection, end, [session](S s, uint64_t at) {
        return at != session || s != S::kLetGoReconnecting;
      });
      continue;
    }
    if (state != S::kLettingGo) break;
    // Each send waits for its turn (a send stuck on a full socket lets go of
    // it within its own wait).
    SendOwedCloses(connection, static_cast<int32_t>(end - now));
    const uint64_t tried = OsTickMs();
    if (ClosesOwed(connection)) {
      // Still owed at the limit (another send held the turn all along): the
      // clean-up's last word, which needs no turn, tells the service if the
      // link takes it.
      if (tried >= end) break;
      // Still owed: the socket is full, or the link failed under them and its
      // loss is about to be seen (then it is re-established). A "disconnect"
      // now could be lost with the link, leaving the service holding the
      // devices for a reconnect that never comes: the closes are tried again.
      WaitForState(connection, std::min<uint64_t>(end, tried + kOwedRetryMs),
                   [](S s, uint64_t) { return s != S::kLettingGo; });
      continue;
    }
    {
      // Not over a loss of the link just seen: that one re-establishes it.
      LockGuard guard(connection->sessionLock);
      if (connection->session != session ||
          !TransitionFrom(connection, S::kLettingGo, S::kDisconnecting)) {
        continue;
      }
    }
    const uint64_t sent = OsTickMs();
    const int result =
        SendDisconnect(connection, sent >= end ? 1 : static_cast<int32_t>(end - sent));
    // Written (or not to be): nothing more is owed; the reply is only awaited.
    owed.Settle();
    if (result == 0 && !WaitSettled(connection, session, end)) return nullptr;
    if (DisconnectLostWithLink(connection, session)) {
      owed.Renew();
      continue;
    }
    break;
  }
  owed.Settle();
  CleanUp(ref);
  return nullptr;
}

// Owes the process's end its writes until its last pass is done.
void* OwedClosesThread(void* argument) {
  CountedThread live;
  OwedWrite owed;
  std::unique_ptr<ConnectionJob> job(static_cast<ConnectionJob*>(argument));
  TdevConnection_t* c = job->connection.get();
  for (;;) {
    if (MayGoOut(c, Outgoing::kOwedClose)) SendOwedCloses(c, SendTurnWaitMs(-1));
    LockGuard guard(c->sessionLock);
    if (c->owedSender != OwedSender::kSendingAgain) {
      c->owedSender = OwedSender::kIdle;
      return nullptr;
    }
    c->owedSender = OwedSender::kSending;
  }
}

// Something arrived from the host: it is no longer silent. True when it was.
bool HostSpoke(TdevConnection_t* connection) {
  LockGuard guard(connection->sessionLock);
  const bool wasSilent = SilentLocked(connection);
  ++connection->heard;
  return wasSilent;
}

}  // namespace

void KickOwedCloses(TdevConnection_t* connection) {
  if (connection == nullptr || !ClosesOwed(connection)) return;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return;
  {
    // A let-go sends them itself; one thread at a time otherwise, which
    // makes another pass for what was let go while it ran.
    LockGuard guard(connection->sessionLock);
    if (connection->state != S::kConnected) return;
    if (connection->owedSender != OwedSender::kIdle) {
      connection->owedSender = OwedSender::kSendingAgain;
      return;
    }
    connection->owedSender = OwedSender::kSending;
  }
  if (StartOwingJob(&OwedClosesThread, ref, 0)) return;
  // No thread: they stay owed to the next open of their ids.
  LockGuard guard(connection->sessionLock);
  connection->owedSender = OwedSender::kIdle;
}

int ConnectionSendAs(TdevConnection_t* connection, Outgoing kind, const char* bytes, int32_t length,
                     int32_t waitMs) {
  if (connection == nullptr || bytes == nullptr || length <= 0) return kClientErrParam;
  return SessionSend(connection, kind, bytes, length, waitMs);
}

void LetGoDrain(int32_t limitMs) { AwaitExitDebts(static_cast<uint64_t>(std::max(limitMs, 0))); }

int32_t OwingLetGos() { return DebtsAtExit(); }

int32_t SendersWaiting() { return g_sendersWaiting.load(); }

namespace {

// Hands the session to a let-go thread; false when none could start. The
// end of the process gives what it owes a short chance to be written, or the
// service holds its devices for its reconnect window.
bool LetGo(const ConnectionRef& connection, uint64_t session) {
  return StartOwingJob(&LetGoThread, connection, session);
}

}  // namespace

// ---- Records ------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> g_connectionSerial{0};
}  // namespace

TdevConnection_t::TdevConnection_t() : serial(g_connectionSerial.fetch_add(1) + 1) {
  for (PlatformMutex_t* lock : {&textLock, &channelLock, &driverLock, &boxLock, &sendLock,
                                &sessionLock, &callbackLock, &counterLock}) {
    platform_mutex_init(lock);
  }
  platform_cond_init(&reconnectEvent);
}

// The last holder: nobody else can reach the record.
TdevConnection_t::~TdevConnection_t() NO_THREAD_SAFETY_ANALYSIS {
  channel.reset();
  platform_cond_destroy(&reconnectEvent);
  for (PlatformMutex_t* lock : {&textLock, &channelLock, &driverLock, &boxLock, &sendLock,
                                &sessionLock, &callbackLock, &counterLock}) {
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

void SetTransitionObserver(TransitionObserver observer) { g_transitionObserver.store(observer); }

void SetRefusedMoveObserver(TransitionObserver observer) { g_refusedMoveObserver.store(observer); }

void SetHelperThreadsRefused(bool refused) { g_helpersRefused.store(refused); }

void CleanUpSession(TdevConnection_t* connection) {
  if (ConnectionRef ref = RefConnection(connection)) CleanUp(ref);
}

void SetSendLockWait(int32_t ms) { g_sendTurnWaitMs.store(ms > 0 ? ms : kSendTurnWaitMs); }

int32_t SendTurnWaitMs(int32_t limitMs) {
  const int32_t bound = g_sendTurnWaitMs.load();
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
  if (connection->reconnectEvent == nullptr) return 12;
  {
    LockGuard guard(g_connectionListLock);
    if (!guard) return kClientErrFailure;
    try {
      Connections().push_back(connection);
    } catch (const std::bad_alloc&) {
      return 12;
    }
  }
  log_trace(kClientLogTag, kLogTraceInfo, connection.get(), 0, "AddHandleList", kLogArgString,
            "Add handle.", kLogArgEnd);
  InstallHooks();
  *out = connection.get();
  return 0;
}

ConnectionRef RefConnection(const TdevConnection_t* connection) {
  if (connection == nullptr) return nullptr;
  LockGuard guard(g_connectionListLock);
  for (auto& c : Connections())
    if (c.get() == connection) return c;
  return nullptr;
}

ConnectionRef TdevFindConnection(const char* host) {
  if (host == nullptr) return nullptr;
  std::vector<ConnectionRef> all;
  {
    LockGuard guard(g_connectionListLock);
    all = Connections();
  }
  for (auto& c : all) {
    LockGuard guard(c->textLock);
    if (c->host == host) return c;
  }
  return nullptr;
}

namespace {

// Being made or re-established for its users: a connect of the host may wait
// for it instead of making a link of its own.
bool BeingMadeForItsUsers(S state) {
  return state == S::kConnecting || state == S::kReconnecting || state == S::kResuming;
}

}  // namespace

TdevConnection_t* TakeConnectedUser(const char* host, ConnectionRef* pending) {
  if (host == nullptr) return nullptr;
  LockGuard guard(g_connectionListLock);
  for (auto& c : Connections()) {
    if (c->claimed) continue;
    {
      LockGuard text(c->textLock);
      if (c->host != host) continue;
    }
    const S state = StateOf(c.get());
    if (state == S::kConnected) {
      ++c->users;
      return c.get();
    }
    if (pending != nullptr && *pending == nullptr && BeingMadeForItsUsers(state)) *pending = c;
  }
  return nullptr;
}

bool WaitHostConnection(TdevConnection_t* connection, uint64_t end) {
  // Not "moved on from the state seen now": the link may have been made
  // between the caller's look and this one, and nothing would move it again.
  return WaitForState(connection, end,
                      [](S state, uint64_t) { return !BeingMadeForItsUsers(state); });
}

void AddConnectionUser(TdevConnection_t* connection) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return;
  LockGuard guard(g_connectionListLock);
  ++ref->users;
}

int32_t ConnectionUsers(TdevConnection_t* connection) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return 0;
  LockGuard guard(g_connectionListLock);
  return ref->users;
}

int TdevDestroyConnection(TdevConnection_t* connection) {
  if (connection == nullptr) return kClientErrParam;
  ConnectionRef ref;
  {
    LockGuard guard(g_connectionListLock);
    auto& list = Connections();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const ConnectionRef& c) { return c.get() == connection; });
    if (it == list.end()) return kClientErrParam;
    ref = std::move(*it);
    list.erase(it);
    ref->destroyed = true;
    WakeClosingWaitersLocked();
  }
  log_trace(kClientLogTag, kLogTraceInfo, connection, 0, "RemoveHandleList", kLogArgString,
            "Remove handle.", kLogArgEnd);
  EndReconnectWatch(connection);
  // Whoever waits on this connection stops waiting: a connect with 4, opens
  // and closes through their slots.
  TdevOnConnectReply(connection, ConnectionHost(connection).c_str(), 4);
  FailPending(connection);
  {
    // A disconnect, a let-go or a send waiting for the state looks again
    // and finds the connection gone.
    LockGuard guard(connection->sessionLock);
    connection->stateWaiters.SetAll();
  }
  TdevRemoveAllDriverHandleList(connection);
  ClearCommBoxes(connection);
  {
    LockGuard guard(connection->channelLock);
    connection->linksEnded = true;
  }
  TakeChannel(connection);
  return 0;
}

// ---- Connect and disconnect -----------------------------------------------------------

namespace {

// TdevConnect's work; *hostBusy tells a refusal because another connection of
// the host is connected, connecting or reconnecting for its users.
int ConnectRecord(TdevConnection_t* connection, const char* host, int32_t tls, int32_t timeoutMs,
                  bool* hostBusy) {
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
    // The check and the move to connecting are one step under the list
    // lock, so two connects to one host cannot both pass.
    LockGuard guard(g_connectionListLock);
    if (TdevGetCondition(connection) == TDEV_CONDITION_CONNECTED) return 5;
    const HostUse use = HostUseOf(host);
    if (use == HostUse::kBusy) {
      if (hostBusy != nullptr) *hostBusy = true;
      return 5;
    }
    if (use == HostUse::kClosing) {
      if (!closing.Join()) return 12;
      guard.Unlock();
      if (OsTickMs() >= end) return 3;
      closing.Wait(end);
      continue;
    }
    {
      LockGuard session(connection->sessionLock);
      if (!TransitionFrom(connection, S::kClosed, S::kConnecting)) return 5;
      ++connection->session;
      connection->unansweredSince = 0;
      connection->answerOverdue = false;
    }
    connection->claimed = false;
    LockGuard text(connection->textLock);
    connection->host = host;
    connection->port = tls == 1 ? kTlsPort : kPlainPort;
    connection->tls = tls == 1 ? 1 : 0;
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
    {
      LockGuard session(connection->sessionLock);
      TransitionFrom(connection, S::kConnecting, S::kClosed);
    }
    WakeClosingWaiters();
    return TdevChannelResultToResult(code, 0);
  }
  return 0;
}

}  // namespace

int TdevConnect(TdevConnection_t* connection, const char* host, int32_t tls, int32_t timeoutMs) {
  return ConnectRecord(connection, host, tls, timeoutMs, nullptr);
}

int ConnectOrShare(TdevConnection_t* connection, const char* host, int32_t tls, int32_t timeoutMs,
                   bool* hostBusy) {
  return ConnectRecord(connection, host, tls, timeoutMs, hostBusy);
}

int TdevDisconnect(TdevConnection_t* connection) {
  if (connection == nullptr) return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return kClientErrParam;
  // The state decides, not whether a channel is there just now: between a
  // lost link and its new one there is none, and the session still has to
  // be let go.
  enum class Way { kNone, kLetGo, kCleanUp, kSend } way = Way::kNone;
  uint64_t session = 0;
  {
    // The link cannot carry the disconnect now (being re-established, the
    // host silent, or closes owed because the link failed or was full under
    // them): the caller goes on, and a thread of the client tells the
    // service once it can.
    LockGuard guard(connection->sessionLock);
    session = connection->session;
    switch (connection->state) {
      case S::kReconnecting:
      case S::kResuming:
        if (Transition(connection,
                       connection->state == S::kResuming ? S::kLettingGo : S::kLetGoReconnecting)) {
          way = Way::kLetGo;
        }
        break;
      case S::kConnected:
        // A host that let a request go unanswered (a close given up just
        // now, say) is not waited for again: the disconnect's own wait
        // would add its bound to the one already spent.
        if (SilentLocked(connection) || connection->answerOverdue || ClosesOwed(connection)) {
          if (Transition(connection, S::kLettingGo)) way = Way::kLetGo;
        } else if (Transition(connection, S::kDisconnecting)) {
          way = Way::kSend;
        }
        break;
      case S::kConnecting:
        way = Way::kCleanUp;
        break;
      default:
        break;  // going already
    }
  }
  if (way == Way::kNone) return 5;
  if (way == Way::kLetGo) {
    if (LetGo(ref, session)) return 0;
    CleanUp(ref);  // no thread: the link goes now, told if it can carry it
    return 0;
  }
  if (way == Way::kCleanUp) {
    CleanUp(ref);
    return 0;
  }
  const uint64_t end = OsTickMs() + static_cast<uint64_t>(DisconnectBoundMs());
  const int result = SendDisconnect(connection, DisconnectBoundMs());
  if (result == 2) {
    // Another send still holds the link (a socket the service stopped
    // reading): the let-go thread tells the service once the link lets it.
    bool handed = false;
    {
      LockGuard guard(connection->sessionLock);
      handed = TransitionFrom(connection, S::kDisconnecting, S::kLettingGo);
    }
    if (handed && LetGo(ref, session)) return 0;
    CleanUp(ref);
    return 0;
  }
  // The reply runs the clean-up; past the bound it runs here.
  if (result == 0 && !WaitSettled(connection, session, end)) return 0;  // destroyed meanwhile
  // The link lost under it (the write failed, or the reply never came): a
  // let-go says it again once the session is re-established.
  if (DisconnectLostWithLink(connection, session) && LetGo(ref, session)) return 0;
  // Past the bound, or no thread to be had: the link goes now.
  CleanUp(ref, EndKind::kService);
  return result;
}

uint64_t HeardMark(TdevConnection_t* connection) {
  if (connection == nullptr) return 0;
  LockGuard guard(connection->sessionLock);
  return connection->heard;
}

void MarkUnanswered(TdevConnection_t* connection, uint64_t heardAtSend) {
  if (connection == nullptr) return;
  LockGuard guard(connection->sessionLock);
  // Only for a session still under way, and only when nothing was heard
  // from the host since the request went out.
  if (connection->state == S::kClosed || connection->state == S::kCleaningUp) return;
  connection->answerOverdue = true;
  if (connection->heard == heardAtSend) connection->unansweredSince = heardAtSend + 1;
}

void HostAnswered(TdevConnection_t* connection) {
  if (connection == nullptr) return;
  LockGuard guard(connection->sessionLock);
  connection->answerOverdue = false;
}

bool HostSilent(TdevConnection_t* connection) {
  if (connection == nullptr) return false;
  LockGuard guard(connection->sessionLock);
  // A teardown does not take an event for an answer: only a reply ends the
  // overdue answer (HostAnswered).
  return SilentLocked(connection) || (TeardownRunsHere() && connection->answerOverdue);
}

int TdevDisconnectIfUnused(TdcBackendEnv_t*, TdevConnection_t* connection) {
  if (connection == nullptr) return kClientErrParam;
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return 0;  // already gone
  {
    LockGuard guard(g_connectionListLock);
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
  LockGuard guard(connection->sessionLock);
  if (!guard) return TDEV_CONDITION_DISCONNECTED;
  return ConditionOf(connection->state);
}

SessionState TdevGetSessionState(TdevConnection_t* connection) {
  if (connection == nullptr) return S::kClosed;
  return StateOf(connection);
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
  // A service sends again, after a reconnect, what it wrote above the id the
  // reconnect names; what it sends again may follow newer messages, so the
  // last id delivered can be below one delivered before it, and naming that
  // would bring an event (a key, a box message) to the app twice.
  connection->receivedId = std::max(connection->receivedId, dataId);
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
  return connection->ids.Held();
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
  return SessionSend(connection, Outgoing::kRequest, bytes, length, SendTurnWaitMs(-1));
}

int ConnectionSendBuilt(TdevConnection_t* connection, int built, TdevBuffer_t* message,
                        int32_t limitMs) {
  if (connection == nullptr) {
    TdevBufferFree(message);
    return kClientErrParam;
  }
  return SendBuilt(connection, Outgoing::kRequest, built, message, SendTurnWaitMs(limitMs));
}

// ---- Sinks of the connection messages ----------------------------------------------------

namespace {

// Writes "reconnect": the link's new id, the id it names and the last data
// id received. A write that fails leaves the link to its loss.
void SendReconnect(TdevConnection_t* connection, const std::string& link, const std::string& name) {
  TdevBuffer_t* message = nullptr;
  const int built =
      TdevMsgReconnect(link.c_str(), name.c_str(), GetReceivedId(connection), &message);
  SendBuilt(connection, Outgoing::kProtocol, built, message, 0);
}

}  // namespace

void TdevOnConnect(TdevConnection_t* connection, const char* clientId, double protocolVersion) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr || clientId == nullptr) return;
  const S state = StateOf(connection);
  if (state == S::kConnecting) {
    {
      LockGuard guard(connection->textLock);
      connection->ids.Connected(clientId);
      connection->protocolVersion = protocolVersion;
    }
    {
      LockGuard guard(connection->sessionLock);
      if (!TransitionFrom(connection, S::kConnecting, S::kConnected)) return;
    }
    TdevBuffer_t* message = nullptr;
    const int built = TdevMsgAdminInfo(&message);
    SendBuilt(connection, Outgoing::kProtocol, built, message, 0);
    if (ConnectResultCallback slot = ReadSlot(connection, &ConnectionSlots::connectResult)) {
      slot(connection, ConnectionHost(connection).c_str(), 0);
    }
  } else if (state == S::kReconnecting || state == S::kLetGoReconnecting) {
    // The session keeps its id until the service answers this reconnect: a
    // link that dies before the answer may never have had it read, and the
    // next link's reconnect must name the session that holds the devices,
    // not this link's empty one.
    std::string name;
    {
      LockGuard guard(connection->textLock);
      name = connection->ids.NewLink(clientId);
      connection->protocolVersion = protocolVersion;
    }
    SendReconnect(connection, clientId, name);
  }
}

void TdevOnReconnect(TdevConnection_t* connection, int32_t replyCode) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr) return;
  // Only a reconnect under way takes the reply.
  const S state = StateOf(connection);
  if (state != S::kReconnecting && state != S::kLetGoReconnecting) return;
  // A refusal: an earlier link's id may hold the session (its reconnect
  // taken, the answer lost with it). An OK for such an id: it may be the
  // empty session of a link, and the devices under another id.
  std::string name;
  std::string link;
  SessionIds::Step step = SessionIds::Step::kLost;
  {
    LockGuard guard(connection->textLock);
    step = TdevReplyCodeToResult(replyCode) != 0
               ? connection->ids.Refused(replyCode == kReplyClientNotFound, &name)
               : connection->ids.Taken(&name);
    link = connection->ids.LinkId();
  }
  // Nothing holds the devices, or nothing proves where they are: the session
  // ends as any lost one, so the app connects again rather than stay on a
  // session without them. A link that fails under the next reconnect is
  // lost as any other: the next link names what is left.
  if (step == SessionIds::Step::kLost || (step == SessionIds::Step::kName && link.empty())) {
    CleanUpLater(ref);
    return;
  }
  if (step == SessionIds::Step::kUnproven) {
    EndUnprovenLater(ref);
    return;
  }
  if (step == SessionIds::Step::kName) {
    SendReconnect(connection, link, name);
    return;
  }
  EndReconnectWatch(connection);
  {
    // The service took the session back: the closes owed go out before any
    // request (for a let-go, before its "disconnect").
    LockGuard guard(connection->sessionLock);
    if (!TransitionFrom(connection, S::kReconnecting, S::kResuming) &&
        !TransitionFrom(connection, S::kLetGoReconnecting, S::kLettingGo)) {
      return;
    }
  }
  // Devices and boxes let go while the link was down are closed at the
  // service now (the session it resumed still holds them); nothing else can
  // be on this link yet, so the receive thread writes them without waiting
  // for the send lock.
  SendOwedCloses(connection, 0);
  bool serving = false;
  {
    LockGuard guard(connection->sessionLock);
    serving = TransitionFrom(connection, S::kResuming, S::kConnected);
  }
  // The device layer's listeners (and the app's ConnectionChanged behind
  // them) hear of it once the parsing lock is released.
  if (!serving) return;
  if (ConnectionNotifier slot = ReadNotifier(connection, kSlotReconnected)) {
    DeliverToApp([slot, ref, host = ConnectionHost(connection)] { slot(ref.get(), host.c_str()); });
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

namespace {

// Opens a new link for a reconnect under way, within what is left of its
// limit; the connection is given up when none opens.
void Reopen(const ConnectionRef& connection, bool pause) {
  TdevConnection_t* c = connection.get();
  uint64_t end = 0;
  {
    LockGuard guard(c->sessionLock);
    end = c->reconnectEndMs;
  }
  if (pause) OsSleepMs(kReopenPauseMs);
  const uint64_t now = OsTickMs();
  std::string host;
  int32_t port = 0;
  int32_t tls = 0;
  {
    LockGuard guard(c->textLock);
    host = c->host;
    port = c->port;
    tls = c->tls;
  }
  const S state = StateOf(c);
  if (state != S::kReconnecting && state != S::kLetGoReconnecting) return;  // given up meanwhile
  if (now >= end || host.empty() ||
      OpenChannel(c, host, port, tls, static_cast<int32_t>(end - now)) != 0) {
    CleanUp(connection, EndKind::kService);
  }
}

// A link of a reconnect under way failed (it did not open, or was lost
// again before the service took the session back): another one is tried
// while the reconnect's limit lasts. A report of a link that is not the
// connection's own any more changes nothing.
bool RetryReconnect(const ConnectionRef& connection, TdevChannel_t* channel) {
  TdevConnection_t* c = connection.get();
  {
    LockGuard guard(c->sessionLock);
    if (c->state != S::kReconnecting && c->state != S::kLetGoReconnecting) return false;
    if (!IsCurrent(c, channel)) return true;
  }
  Reopen(connection, true);
  return true;
}

}  // namespace

void TdevOnChannelConnectResult(TdevChannel_t* channel, const char*, int32_t code) {
  ConnectionRef connection = OwnerOf(channel);
  if (connection == nullptr) return;
  const int32_t result = TdevChannelResultToResult(code, -1);
  if (result <= 0) return;  // success waits for the service's "connect"; no row does nothing
  if (RetryReconnect(connection, channel)) return;
  FailConnect(connection, result);
}

namespace {

enum class LossThen { kNothing, kReconnect, kRetry, kFailConnect, kBreak };

void* ServingLossThread(void* argument);
void* LetGoLossThread(void* argument);

// The first step of a link's loss, with the state and the channel looked at
// together: a second report of the same loss (a sender's and the receive
// thread's) finds the channel gone and does nothing. A session that served
// (or was letting go, or awaited its "disconnect" reply) starts its
// reconnect: the lost channel is taken away here, so nothing more is written
// on it or read from it.
// A sender (non-null `sender`) holds its turn, so the rest of the reconnect
// (the device layer's slots, a new link) runs on a helper thread started
// here, before the move; when none can start, nothing moves (kBreak): the
// link is to be broken, and its receive thread takes the loss as any other.
LossThen TakeLostLink(TdevConnection_t* c, TdevChannel_t* channel, bool* wasServing,
                      const ConnectionRef* sender = nullptr) {
  std::shared_ptr<ChannelHolder> lost;
  LockGuard guard(c->sessionLock);
  if (!IsCurrent(c, channel)) return LossThen::kNothing;
  switch (c->state) {
    case S::kConnected:
    case S::kResuming:
      *wasServing = true;
      [[fallthrough]];
    case S::kLettingGo:
    // A "disconnect" lost before its reply may have gone unread with the
    // link: the service would keep the session for its reconnect window. It
    // is re-established, and its writer says it again (WaitSettled).
    case S::kDisconnecting:
      // The helper waits for this lock, so it begins once the move is made.
      if (sender != nullptr &&
          !StartConnectionJob(*wasServing ? &ServingLossThread : &LetGoLossThread, *sender, 0)) {
        return LossThen::kBreak;
      }
      if (!Transition(c, *wasServing ? S::kReconnecting : S::kLetGoReconnecting)) {
        return LossThen::kNothing;
      }
      c->reconnectEndMs = OsTickMs() + static_cast<uint64_t>(ReconnectLimitMs());
      {
        LockGuard channelGuard(c->channelLock);
        lost = std::exchange(c->channel, nullptr);
      }
      // Stopped (a sender on it gives up) and closed by its last holder.
      if (lost != nullptr && lost->channel != nullptr) ChannelStop(lost->channel);
      return LossThen::kReconnect;
    case S::kReconnecting:
    case S::kLetGoReconnecting:
      return LossThen::kRetry;
    case S::kConnecting:
      return LossThen::kFailConnect;
    default:
      return LossThen::kNothing;
  }
}

// The rest of a loss that began a reconnect: what waited on the lost link
// ends, the device layer hears of it, and a new link opens.
void ContinueReconnect(const ConnectionRef& connection, bool wasServing) {
  TdevConnection_t* c = connection.get();
  RunEndSteps(c, SessionEnd::kLinkLost);
  if (wasServing) {
    if (ConnectionNotifier slot = ReadNotifier(c, kSlotReconnecting)) {
      slot(c, ConnectionHost(c).c_str());
    }
  }
  StartReconnectWatch(connection);
  Reopen(connection, false);
}

// Started by a sender's TakeLostLink under the session lock: the loss is
// taken once that lock is free.
void ContinueSendersLoss(void* argument, bool wasServing) {
  CountedThread live;
  std::unique_ptr<ConnectionJob> job(static_cast<ConnectionJob*>(argument));
  { LockGuard taken(job->connection->sessionLock); }
  ContinueReconnect(job->connection, wasServing);
}
void* ServingLossThread(void* argument) {
  ContinueSendersLoss(argument, true);
  return nullptr;
}
void* LetGoLossThread(void* argument) {
  ContinueSendersLoss(argument, false);
  return nullptr;
}

}  // namespace

void LinkFailedUnderSend(TdevConnection_t* connection, TdevChannel_t* channel) {
  ConnectionRef ref = RefConnection(connection);
  if (ref == nullptr || channel == nullptr) return;
  bool wasServing = false;
  // Its reconnect runs on a thread of the client, never on this sender (an
  // app thread, maybe under its locks, holding the turn every other sender
  // of the host waits for): the device layer hears of it there.
  switch (TakeLostLink(connection, channel, &wasServing, &ref)) {
    case LossThen::kReconnect:
      return;
    case LossThen::kNothing:
    case LossThen::kRetry:
      return;
    default:
      // The receive thread sees the link fail and handles it (kBreak: its
      // reconnect too, with no helper thread to be had).
      ChannelBreak(channel);
      return;
  }
}

void TdevOnChannelLost(TdevChannel_t* channel, const char*) {
  ConnectionRef connection = OwnerOf(channel);
  if (connection == nullptr) return;
  bool wasServing = false;
  switch (TakeLostLink(connection.get(), channel, &wasServing)) {
    case LossThen::kReconnect:
      ContinueReconnect(connection, wasServing);
      return;
    case LossThen::kRetry:
      RetryReconnect(connection, channel);
      return;
    case LossThen::kFailConnect:
      // Before the service's "connect": the connect fails now rather than
      // waiting for its whole limit.
      FailConnect(connection, 4);
      return;
    case LossThen::kNothing:
    case LossThen::kBreak:
      return;
  }
}

void TdevOnChannelData(TdevChannel_t* channel, const char*, const uint8_t* bytes, int32_t length) {
  auto* context = static_cast<ChannelContextRecord*>(ChannelContext(channel));
  if (context == nullptr || bytes == nullptr || length <= 0) return;
  ConnectionRef connection = OwnerOf(channel);
  if (connection == nullptr) return;
  // Heard before anything of it is handled: a waiter that gives up on a
  // request while its reply is being read never finds the host silent.
  const bool wasSilent = HostSpoke(connection.get());
  context->framer.Feed(bytes, static_cast<size_t>(length), [&](const char* message, size_t size) {
    // A message handled earlier in this read may have given the channel up.
    if (!IsCurrent(connection.get(), channel)) return;
    const int result = DispatchMessage(message, size, connection.get());
    if (result != kDispatchHandled) {
      log_trace(kClientLogTag, kLogTraceInfo, connection.get(), result, "TdevOnChannelData",
                kLogArgString, "Message skipped.", kLogArgEnd);
    }
  });
  // The closes let go while it was silent go out now.
  if (wasSilent) KickOwedCloses(connection.get());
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