#pragma once
// One device-service host: the connection every device handle and message box
// on that host shares. It owns the current channel, the client id the service
// handed out, the condition, the seven callback slots and the sequence and
// data-id counters. Connections are shared records: the global list holds
// one reference, and every thread that works with a connection (receive,
// close, HTTP and monitor threads, waiters, app calls) holds its own, so
// destruction only makes a connection unreachable; its memory goes with the
// last holder.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/layer_namespaces.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "foundation/waiter_events.h"
#include "service/device_service.h"
#include "service/request_messages.h"
#include "service/session_rules.h"

namespace tilo2::core::service {

struct TdevChannel_t;
struct ChannelHolder;  // a channel and its framing; closed when the last holder goes
struct HandleBase;
struct TdevCommBoxEntry_t;

// One device handle on a connection's list (device_handles.h).
enum TdevDriverHandleState : int32_t {
  kHandleOpening = 0,
  kHandleOpen = 1,
  kHandleClosing = 2,
};
struct TdevDriverHandleEntry_t {
  std::shared_ptr<HandleBase> handle;
  uint32_t type;
  int32_t state;
  // The data id of the reply that opened it (0 none): a close reply the
  // service numbered before it answers an older request of the id.
  int32_t openedAt = 0;
};
// What one device id still owes the service after an open was given up
// (device_handles.cpp): replies to opens nobody waits for any more, closes the
// client sent to release a device such a reply opened (their replies are
// nobody's either), and a release still to send before the next open.
struct LateOpen {
  int32_t unanswered = 0;
  int32_t releasing = 0;
  bool owed = false;
};

// The thread that writes the closes owed on a host (KickOwedCloses), one at a
// time: idle; sending (a pass under way); sending again (closes were let go
// during the pass, which it may have looked past: it makes one more).
enum class OwedSender : int32_t { kIdle, kSending, kSendingAgain };

// Callbacks of the message-box list: (connection, entry or null, host, result, sequence).
using CommBoxResultCallback = void (*)(TdevConnection_t* connection, TdevCommBoxEntry_t* entry,
                                       const char* host, int32_t result, int32_t sequence);
// One node of the message-box list.
struct CommBoxNode {
  std::shared_ptr<TdevCommBoxEntry_t> entry;
  int32_t sequence;  // of its pending request, 0 when none
  int32_t state;     // TdevDriverHandleState: opening, open, closing
};

// Whether a message of the kind that comes now would go out, as the table
// says for the session's present state: the early answer of a caller with
// work to do before its message exists (a status to ask, a record to change).
// A "wait" there is a no: only a message already admitted waits. The send
// itself asks the table again (ConnectionSendAs). False for null.
bool MayGoOut(TdevConnection_t* connection, Outgoing kind);

// The global connection list's lock: the list, and each record's users,
// claimed and destroyed. In the service's lock order it comes after the
// process-wide parsing lock (received_messages.cpp) and before every lock of
// a connection.
extern PlatformMutex_t g_connectionListLock;

// The notifier slots; the other slots have setters of their own.
enum TdevConnectionCallbackIndex : int32_t {
  kSlotDisconnected = 0,
  kSlotReconnecting = 1,
  kSlotReconnected = 2,
};

// Slots 0, 1 and 2.
using ConnectionNotifier = void (*)(TdevConnection_t* connection, const char* host);
// Slot 3.
using ConnectResultCallback = void (*)(TdevConnection_t* connection, const char* host,
                                       int32_t result);
// Slots 4 and 5: handle null when the device did not open (or is gone).
using DeviceResultCallback = void (*)(TdevConnection_t* connection, void* handle, const char* host,
                                      const char* deviceId, int32_t type, int32_t result);

// The seven slots, each read under the callback lock and called after it.
struct ConnectionSlots {
  ConnectionNotifier notifier[3];  // 0 disconnected, 1 reconnecting, 2 reconnected
  ConnectResultCallback connectResult;
  DeviceResultCallback openResult;
  DeviceResultCallback closeResult;
};

using ConnectionRef = std::shared_ptr<TdevConnection_t>;

// The record. Read it through the functions below; the fields are listed so
// the other parts of the client can see what guards what.
struct TdevConnection_t {
  // The service's lock order, each lock after the one it names: the
  // process-wide parsing lock, the list lock, then sendLock, then
  // sessionLock, then the leaves (textLock, channelLock, driverLock, boxLock,
  // callbackLock, counterLock), none of which is held while another lock is
  // taken; the waiter lists, the pending jobs' lock and the handle registry
  // are leaves of their own. A receive thread never waits for sendLock: it
  // writes only the session's own messages, which the state table lets out
  // only where no request can be on that link (LinkRuleOf).

  // Taken around one request's socket write; a sender waits for it within
  // its operation's limit (SendTurnWaitMs), and checks the state under it,
  // so a close owed and an open of the same id go out in the order they
  // were decided.
  PlatformMutex_t sendLock ACQUIRED_AFTER(g_connectionListLock){};

  // ---- The session, under sessionLock --------------------------------------
  SessionState state GUARDED_BY(sessionLock) = SessionState::kClosed;
  uint64_t session GUARDED_BY(sessionLock) = 0;  // rises with every connect and clean-up
  // Silence is derived from two marks on one count: heard rises with every
  // read from the host (before its messages are handled); a waiter that gives
  // up on a request notes the count it saw when the request went out, and the
  // host is silent while the count still stands there (unansweredSince is
  // that count + 1, 0 for none). A host heard after the request was sent, a
  // reply read just before its waiter gave up included, is never silent.
  uint64_t heard GUARDED_BY(sessionLock) = 0;
  uint64_t unansweredSince GUARDED_BY(sessionLock) = 0;
  // A request of this session went unanswered at its bound and none was
  // answered since. Events do not end it: a service that reads nothing may
  // still send them, and its disconnect's reply would not come either.
  bool answerOverdue GUARDED_BY(sessionLock) = false;
  // The owed-close thread's life (KickOwedCloses, OwedClosesThread).
  OwedSender owedSender GUARDED_BY(sessionLock) = OwedSender::kIdle;
  // A reconnect under way: its generation (its watch ends when it moves on)
  // and the tick by which it must be done.
  uint64_t reconnectGeneration GUARDED_BY(sessionLock) = 0;
  uint64_t reconnectEndMs GUARDED_BY(sessionLock) = 0;
  // Threads waiting for the state to change, one event each; every
  // transition sets them all.
  WaiterEvents stateWaiters GUARDED_BY(sessionLock);
  PlatformMutex_t sessionLock ACQUIRED_AFTER(sendLock){};
  PlatformCond_t reconnectEvent = nullptr;  // ends a reconnect's watch

  // ---- Leaves ---------------------------------------------------------------
  // Host text, client ids, admin name, location, port and tls: under textLock.
  std::string host GUARDED_BY(textLock);
  // The session's client ids (SessionIds).
  SessionIds ids GUARDED_BY(textLock);
  std::string adminName GUARDED_BY(textLock);
  std::string location GUARDED_BY(textLock);
  uint8_t tls GUARDED_BY(textLock) = 0;
  int32_t port GUARDED_BY(textLock) = 0;
  double protocolVersion GUARDED_BY(textLock) = 0.0;
  PlatformMutex_t textLock ACQUIRED_AFTER(sessionLock){};

  // The current channel (null when none), under channelLock. A hand-over
  // takes the reference and leaves null; the channel is joined and freed on a
  // close thread of its own once the last holder (a sender, a hook) lets go,
  // so it is closed exactly once and never under a sender. Once the record is
  // destroyed no channel opens for it any more (linksEnded).
  std::shared_ptr<ChannelHolder> channel GUARDED_BY(channelLock);
  bool linksEnded GUARDED_BY(channelLock) = false;
  PlatformMutex_t channelLock ACQUIRED_AFTER(sessionLock){};

  // Device handles opened on the host, in the order they were opened.
  std::vector<TdevDriverHandleEntry_t> drivers GUARDED_BY(driverLock);
  std::map<std::string, LateOpen, std::less<>> lateOpens GUARDED_BY(driverLock);
  PlatformMutex_t driverLock ACQUIRED_AFTER(sessionLock){};

  // The message-box list: its nodes and its two result callbacks (0 open,
  // 1 close). Entries live while a node or a caller holds them.
  std::vector<CommBoxNode> boxes GUARDED_BY(boxLock);
  // Box ids let go here whose close never reached the service: it is sent
  // once the link serves again, or before the next join of the id.
  std::vector<std::string> owedBoxCloses GUARDED_BY(boxLock);
  // Joins given up (their waiters expired) whose reply is still to come, by
  // sequence and box id: only such a reply is a late join.
  std::vector<std::pair<int32_t, std::string>> givenUpJoins GUARDED_BY(boxLock);
  CommBoxResultCallback boxCallbacks[2] GUARDED_BY(callbackLock){};
  PlatformMutex_t boxLock ACQUIRED_AFTER(sessionLock){};

  ConnectionSlots slots GUARDED_BY(callbackLock){};
  PlatformMutex_t callbackLock ACQUIRED_AFTER(sessionLock){};

  int32_t sequence GUARDED_BY(counterLock) = 0;
  int32_t receivedId GUARDED_BY(counterLock) = 0;
  PlatformMutex_t counterLock ACQUIRED_AFTER(sessionLock){};

  // ---- Under the list lock ---------------------------------------------------
  // Users handed out by TdevConnectSync and not yet given back through
  // TdevDisconnectIfUnused; destroyed; claimed by the last user's disconnect
  // (no longer handed out).
  int32_t users GUARDED_BY(g_connectionListLock) = 0;
  bool destroyed GUARDED_BY(g_connectionListLock) = false;
  bool claimed GUARDED_BY(g_connectionListLock) = false;

  // Never the same for two connections of the process, though a new one may
  // get the address of a destroyed one: records that outlive a connection
  // (the pending jobs' late answers) match on it as well.
  const uint64_t serial;

  TdevConnection_t();
  ~TdevConnection_t();
  TdevConnection_t(const TdevConnection_t&) = delete;
  TdevConnection_t& operator=(const TdevConnection_t&) = delete;
};

// One of the connection's slots, read under its callback lock.
template <class Callback>
Callback ReadSlot(TdevConnection_t* connection, Callback ConnectionSlots::*slot) {
  LockGuard guard(connection->callbackLock);
  return connection->slots.*slot;
}

// ---- Life -------------------------------------------------------------------
// A new connection in condition 1 on the global list. kClientErrParam null out,
// kClientErrMemory no memory.
int TdevCreateConnection(TdevConnection_t** out);
// The live connection behind a pointer the device layer holds, or null when it
// was destroyed (or never was one).
ConnectionRef RefConnection(const TdevConnection_t* connection);
// The first live connection whose host text equals host, byte for byte.
ConnectionRef TdevFindConnection(const char* host);
// The connected connection of the host, with one more user counted, or null.
// With pending, a connection of the host being connected or re-established
// for its users is handed back there (no user counted): a connect may wait
// for it (WaitHostConnection) and then try again.
TdevConnection_t* TakeConnectedUser(const char* host, ConnectionRef* pending = nullptr);
// Waits until the connection is no longer being made or re-established for
// its users (at once when it already is not), or end (an OsTickMs tick); false
// when end passed first or it was destroyed.
bool WaitHostConnection(TdevConnection_t* connection, uint64_t end);
void AddConnectionUser(TdevConnection_t* connection);

// ---- Connect and disconnect -------------------------------------------------
// Opens the channel (TLS on 8143, else 8009); the outcome reaches slot 3.
// A connection of the host that is closing (claimed by its last user's
// disconnect, or disconnecting) is waited for first, within timeoutMs; the
// channel's open gets what is left. kClientErrParam null or a timeout outside
// 1000..300000 other than -2; kClientErrIllegal connected or the host has a
// connection that is in use (connected, connecting, reconnecting);
// kClientErrTimeout the closing one was not done within timeoutMs;
// kClientErrMemory no event for that wait; else kClientOk or the channel's
// failure.
int TdevConnect(TdevConnection_t* connection, const char* host, int32_t tls, int32_t timeoutMs);
// As TdevConnect; *hostBusy is set when the refusal (kClientErrIllegal) is
// because another connection of the host is connected, connecting or
// reconnecting, which a connect may share instead (TdevConnectSync).
int ConnectOrShare(TdevConnection_t* connection, const char* host, int32_t tls, int32_t timeoutMs,
                   bool* hostBusy);
// Sends "disconnect" and waits for the reply within the disconnect bound,
// then cleans up locally. A link being re-established, a silent host (see
// MarkUnanswered) or one that left a request unanswered since its last
// answer, is not waited for: the call returns kClientOk at once and
// a let-go thread finishes the session within the reconnect limit (the
// reconnect completed, the closes owed and "disconnect" sent, the reply
// awaited), then cleans up; the service is told whenever the link can carry
// it, so it keeps nothing for a reconnect that never comes.
// A "disconnect" that cannot have its turn within the disconnect bound
// (another send holds the link) is left to the let-go thread likewise.
// kClientErrParam null, kClientErrIllegal no session (closed) or already
// disconnecting, a send failure, else kClientOk.
int TdevDisconnect(TdevConnection_t* connection);
// What has been heard from the host so far: taken before a request is sent.
uint64_t HeardMark(TdevConnection_t* connection);
// A wait for a reply to a request sent when HeardMark was heardAtSend was
// given up. The host counts as silent until it sends anything again, unless
// it already spoke since the request went out; while it is silent, closes on
// it let go at once (their closes owed) rather than wait the reply bound
// each.
void MarkUnanswered(TdevConnection_t* connection, uint64_t heardAtSend);
// True while the host is silent. For an object's teardown (bounded by its
// destructor's wait, the process's end among them) also while a request of
// the session went unanswered at its bound and none was answered since: a
// service that stopped reading still sends its events, and each teardown
// after the first would wait its bound again.
bool HostSilent(TdevConnection_t* connection);
// A waiter had its reply: the host answers requests (again).
void HostAnswered(TdevConnection_t* connection);
// Starts a thread that sends the closes owed, when some are owed and the
// session is connected (none when a let-go runs; one that runs already makes
// another pass). It owes the process's end its writes, as a let-go does, so
// the closes of objects let go beside one that lives on are written at exit.
void KickOwedCloses(TdevConnection_t* connection);

// ---- What the end of a link or a session does to other records ------------
// A lost link ends the waits for replies it can no longer carry; the end of
// the session ends the session's jobs as well. Each kind of record says
// once, in its own file, what either end does to it, and the connection runs
// those steps in the order below without knowing the records.
enum class SessionEnd : int32_t {
  kLinkLost,      // a reconnect begins
  kSessionEnded,  // the session's clean-up, or the record destroyed
};
enum class EndStep : int32_t {
  kDeviceWaits,  // opens and closes of devices and message boxes (device_handles.cpp)
  kHybridWaits,  // hybrid printers' clear-buffer and insertion waits (hybrid_requests.cpp)
  kPendingJobs,  // jobs awaiting their result (pending_jobs.cpp)
  kCount,        // how many steps there are; never a step
};
inline constexpr int kEndSteps = static_cast<int>(EndStep::kCount);
using SessionEndStep = void (*)(TdevConnection_t* connection, SessionEnd end);
// Registers a record kind's step (during static initialisation: the table is
// a function-local static, so the order of files does not matter). True, so
// a file can keep the registration in a constant.
bool OnSessionEnd(EndStep step, SessionEndStep function);

// ---- Fields -----------------------------------------------------------------
int32_t TdevGetCondition(TdevConnection_t* connection);          // 1 for null
SessionState TdevGetSessionState(TdevConnection_t* connection);  // kClosed for null
// Slot setters, each storing under the callback lock: 0, 5 null connection,
// 255 an index outside 0..2 (notifiers) or the lock failed.
int SetConnectionNotifierSlot(TdevConnection_t* connection, int32_t index,
                              ConnectionNotifier function);
int SetConnectResultSlot(TdevConnection_t* connection, ConnectResultCallback function);
int SetOpenDeviceResultSlot(TdevConnection_t* connection, DeviceResultCallback function);
int SetCloseDeviceResultSlot(TdevConnection_t* connection, DeviceResultCallback function);
// 1, 2, ... 0x7FFFFFFE, then 1 again; 0 for null.
int32_t TdevNextSequence(TdevConnection_t* connection);
void TdevSetReceivedId(TdevConnection_t* connection, int32_t dataId);
int32_t GetReceivedId(TdevConnection_t* connection);
// Copies of the texts (empty when unset or the connection is null).
std::string ConnectionHost(TdevConnection_t* connection);
std::string ConnectionClientId(TdevConnection_t* connection);
uint8_t ConnectionTls(TdevConnection_t* connection);
// The current channel, kept open while *keep holds it (tests use it to
// play a channel that is no longer the connection's own).
TdevChannel_t* ConnectionChannel(TdevConnection_t* connection,
                                 std::shared_ptr<ChannelHolder>* keep);
// Users handed out by TdevConnectSync still held.
int32_t ConnectionUsers(TdevConnection_t* connection);

// Sends one message of a kind on the session's link, as the state table
// says (LinkRuleOf): written on the link of an established session only;
// while the session is being made or re-established a request waits for it
// within waitMs and then fails with the link's error (kClientErrNotConnected);
// a state that does not let the kind out refuses it at once (the same). Its
// turn (the send lock) is waited for within waitMs: kClientErrBusy when
// another sender still holds it then (a sender stuck on a full socket). Else
// the channel's send mapped to a TdevResult; a send that timed out leaves the
// link broken (a part of the message may be on it), and its loss is handled
// as any other.
int ConnectionSendAs(TdevConnection_t* connection, Outgoing kind, const char* bytes, int32_t length,
                     int32_t waitMs);
// A request, waiting within SendTurnWaitMs(-1).
int ConnectionSend(TdevConnection_t* connection, const char* bytes, int32_t length);
// Sends a request a builder made (its result in built) the same way, waiting
// within SendTurnWaitMs(limitMs) (limitMs: the operation's own limit, -1 when
// it has none), and frees the message in every case: a builder's failure is
// translated and nothing is sent.
int ConnectionSendBuilt(TdevConnection_t* connection, int built, TdevBuffer_t* message,
                        int32_t limitMs = -1);

// ---- Sinks of the service's connection messages (received_messages) --------
void TdevOnConnect(TdevConnection_t* connection, const char* clientId, double protocolVersion);
void TdevOnReconnect(TdevConnection_t* connection, int32_t replyCode);
void TdevOnDisconnect(TdevConnection_t* connection, int32_t replyCode);
void TdevOnAdminInfo(TdevConnection_t* connection, int32_t replyCode, const char* adminName,
                     const char* location);

// ---- Channel hooks and receive callback (each names its channel) ------------
// A report from a channel that is no longer its connection's own is ignored.
void TdevOnChannelConnectResult(TdevChannel_t* channel, const char* host, int32_t code);
void TdevOnChannelLost(TdevChannel_t* channel, const char* host);
// A write on the connection's current channel failed or timed out: the link
// is taken as lost (a part of the message may be on it) before the sender
// lets go of its turn, and its reconnect runs on a thread of the client.
void LinkFailedUnderSend(TdevConnection_t* connection, TdevChannel_t* channel);
void TdevOnChannelData(TdevChannel_t* channel, const char* host, const uint8_t* bytes,
                       int32_t length);

// Hands a channel to a short-lived close thread that joins and frees it
// (and then calls done(context) when given). kClientOk, or kClientErrMemory when no
// thread starts
// (the channel is then joined and freed here unless this is its own receive
// thread, which leaves it to leak rather than free it under itself).
int TdevCloseChannelAsync(TdevChannel_t* channel, void (*done)(void*) = nullptr,
                          void* context = nullptr);

// ---- Bounds (test hooks in test_hooks.h set them) ---------------------------
int32_t ReconnectLimitMs();
int32_t ReplyBoundMs();
int32_t DisconnectBoundMs();
// How long a send waits for its turn and its session: limitMs (the
// operation's own limit; -1 none), at most kSendTurnWaitMs, which is shorter
// than one socket write's wait (kChannelSendWaitMs): a sender waiting behind
// one stuck on a full socket ends first, with kClientErrBusy.
inline constexpr int32_t kSendTurnWaitMs = 15000;
int32_t SendTurnWaitMs(int32_t limitMs);

// ---- The end of the process -------------------------------------------------
// At most this long in all, the end of the process waits for let-go threads
// that still owe the service a write (closes owed, "disconnect"), once the
// jobs' holds are over (foundation/process_exit.h).
inline constexpr int32_t kLetGoExitWaitMs = 3000;

}  // namespace tilo2::core::service
