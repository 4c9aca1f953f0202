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
#include "foundation/platform.h"
#include "service/device_service.h"
#include "service/request_messages.h"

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

// Callbacks of the message-box list: (connection, entry or null, host, result, sequence).
using CommBoxResultCallback = void (*)(TdevConnection_t* connection, TdevCommBoxEntry_t* entry,
                                       const char* host, int32_t result, int32_t sequence);
// One node of the message-box list.
struct CommBoxNode {
  std::shared_ptr<TdevCommBoxEntry_t> entry;
  int32_t sequence;  // of its pending request, 0 when none
  int32_t state;     // TdevDriverHandleState: opening, open, closing
};

enum TdevCondition : int32_t {
  TDEV_CONDITION_CONNECTED = 0,
  TDEV_CONDITION_DISCONNECTED = 1,
  TDEV_CONDITION_CONNECTING = 2,
  TDEV_CONDITION_DISCONNECTING = 3,
  TDEV_CONDITION_RECONNECTING = 4,
};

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
  // Host text, client id, admin name, location, port and tls: under textLock.
  std::string host GUARDED_BY(textLock);
  std::string clientId GUARDED_BY(textLock);
  std::string adminName GUARDED_BY(textLock);
  std::string location GUARDED_BY(textLock);
  uint8_t tls GUARDED_BY(textLock) = 0;
  int32_t port GUARDED_BY(textLock) = 0;
  double protocolVersion = 0.0;
  PlatformMutex_t textLock{};

  // The current channel (null when none), under channelLock. A hand-over
  // takes the reference and leaves null; the channel is joined and freed on a
  // close thread of its own once the last holder (a sender, a hook) lets go,
  // so it is closed exactly once and never under a sender.
  std::shared_ptr<ChannelHolder> channel GUARDED_BY(channelLock);
  PlatformMutex_t channelLock{};

  // Device handles opened on the host, in the order they were opened.
  std::vector<TdevDriverHandleEntry_t> drivers GUARDED_BY(driverLock);
  std::map<std::string, LateOpen, std::less<>> lateOpens GUARDED_BY(driverLock);
  PlatformMutex_t driverLock{};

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
  PlatformMutex_t boxLock{};

  // Held while closes owed are sent, and by an open from its look at what is
  // owed to its own send, so a close owed never goes out after a new open of
  // its id (SendOwedCloses, TdevOpenDevice, TdevOpenCommBox).
  PlatformMutex_t owedLock{};

  // Taken around every request send for one socket write; a sender waits
  // for it within its operation's limit (SendLockWaitMs).
  PlatformMutex_t sendLock{};

  int32_t condition GUARDED_BY(conditionLock) = TDEV_CONDITION_DISCONNECTED;
  PlatformMutex_t conditionLock{};

  ConnectionSlots slots GUARDED_BY(callbackLock){};
  PlatformMutex_t callbackLock{};

  int32_t sequence GUARDED_BY(counterLock) = 0;
  int32_t receivedId GUARDED_BY(counterLock) = 0;
  PlatformMutex_t counterLock{};

  // Users handed out by TdevConnectSync and not yet given back through
  // TdevDisconnectIfUnused; and the state of the disconnect clean-up.
  int32_t users = 0;
  bool disconnectWaiting = false;  // a TdevDisconnect call waits for the reply
  bool cleanedUp = false;          // the clean-up of this session started
  bool settled = false;            // ... and has left the connection disconnected
  // The host is silent: a reply of this session did not come within its
  // bound, and nothing arrived from the host since.
  bool unanswered = false;
  // The last user let go while the link could not carry the disconnect: a
  // thread of the client finishes the session (LetGo in host_connection.cpp).
  bool lettingGo = false;
  // A thread sends the closes owed since the host spoke again.
  bool sendingOwed = false;
  uint64_t session = 0;  // rises with every TdevConnect and every clean-up
  PlatformCond_t disconnectEvent = nullptr;
  PlatformMutex_t disconnectLock{};

  // Under the global list lock: destroyed, and claimed by a disconnect of
  // TdevDisconnectIfUnused (no longer handed out).
  bool destroyed = false;
  bool claimed = false;

  // A reconnect under way: its generation and the event that ends its watch.
  uint64_t reconnectGeneration = 0;
  PlatformCond_t reconnectEvent = nullptr;

  // Never the same for two connections of the process, though a new one may
  // get the address of a destroyed one: records that outlive a connection
  // (the pending jobs' late answers) match on it as well.
  const uint64_t serial;

  TdevConnection_t();
  ~TdevConnection_t();
  TdevConnection_t(const TdevConnection_t&) = delete;
  TdevConnection_t& operator=(const TdevConnection_t&) = delete;
};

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
TdevConnection_t* TakeConnectedUser(const char* host);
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
// Sends "disconnect" and waits for the reply within the disconnect bound,
// then cleans up locally. A link being re-established, or a silent host (see
// MarkUnanswered), is not waited for: the call returns kClientOk at once and
// a thread of the client finishes the session within the reconnect limit
// (the reconnect completed, the closes owed and "disconnect" sent, the reply
// awaited), then cleans up; the service is told whenever the link can carry
// it, so it keeps nothing for a reconnect that never comes.
// kClientErrParam null, kClientErrIllegal no channel or already
// disconnecting, kClientErrBusy send lock, a send failure, else kClientOk.
int TdevDisconnect(TdevConnection_t* connection);
// Marks the current session's host silent: a wait for one of its replies was
// given up. Until the host sends anything again, closes on it let go at once
// (their closes owed) rather than wait the reply bound each.
void MarkUnanswered(TdevConnection_t* connection);
// True while the host is silent.
bool HostSilent(TdevConnection_t* connection);

// ---- Fields -----------------------------------------------------------------
int32_t TdevGetCondition(TdevConnection_t* connection);  // 1 for null
void TdevSetCondition(TdevConnection_t* connection, int32_t condition);
// Sets the condition to `to` only while it is `from`: false, and nothing
// changed, when something else (the link's loss) moved it first.
bool SwapCondition(TdevConnection_t* connection, int32_t from, int32_t to);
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

// Sends one request on the connection's channel: the send lock waited for
// within SendLockWaitMs(-1) (kClientErrBusy when another sender still
// holds it then), then the channel's send mapped to a TdevResult.
// kClientErrNotConnected when there is no channel.
int ConnectionSend(TdevConnection_t* connection, const char* bytes, int32_t length);
// As ConnectionSend, but waits for the send lock up to lockWaitMs (a
// sender holding it on a full socket lets go within its own send wait):
// kClientErrBusy when it is still held then. For the closes a disconnect sends.
int ConnectionSendWithin(TdevConnection_t* connection, const char* bytes, int32_t length,
                         int32_t lockWaitMs);
// Sends a message a builder made (its result in built) the same way, the lock
// waited for within SendLockWaitMs(limitMs) (limitMs: the operation's own
// limit, -1 when it has none), and frees the message in every case: a
// builder's failure is translated and nothing is sent.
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
// How long a send waits for the send lock: limitMs (the operation's own
// limit; -1 none), at most one socket write's wait (kChannelSendWaitMs).
int32_t SendLockWaitMs(int32_t limitMs);

}  // namespace tilo2::core::service
