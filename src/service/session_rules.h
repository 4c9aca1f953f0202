#pragma once
// The session's rules: its states and the moves between them, what each
// state lets out on the link, the condition each shows, and which client id
// names the session at the service. The connection (host_connection.h) keeps
// the state and asks these; nothing here reads a record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tilo2::core::service {

// Which client id names a host's session at the service. It changes only
// when the service answers a "reconnect" OK: until then every reconnect
// names the session that holds the devices, however many links died
// between the service's "connect" and its answer. A link that died with its
// reconnect unanswered may have had it taken (the answer lost with the
// link), so its id may hold the session now: when the service refuses the
// held id, those ids are tried in turn on the same link, the newest first.
//
// An OK proves only that the named id exists: a service may keep the empty
// session its own "connect" made for a link and take a reconnect naming it.
// So after such a takeover every other id that may hold the devices is
// named on the link too, and the session is taken as resumed only when the
// devices are known to be on it: the held id was taken, or every other id
// was taken as well or is unknown to the service (what it held, if
// anything, moved to a link whose id is named too). An id the service
// knows but will not give up may hold them, and so may one forgotten for
// room: the session then ends.
class SessionIds {
 public:
  // What the link does after the service answered its reconnect.
  enum class Step {
    kName,      // name the id given on this link
    kResumed,   // the devices are on this link: the session is its from now on
    kLost,      // every id was refused: the session is gone
    kUnproven,  // the link took sessions, but nothing proves the devices are among them
  };
  // The service's "connect" of a new session.
  void Connected(std::string id);
  // The service's "connect" on a new link of a reconnect: the id its
  // reconnect names first ("" when there is none).
  std::string NewLink(std::string id);
  // The service refused the id named last on this link, as an id it does
  // not know (unknown) or otherwise; *name is the next to name with kName.
  Step Refused(bool unknown, std::string* name);
  // The service took the id named last onto this link; *name is the next to
  // name with kName (another id that may hold the devices).
  Step Taken(std::string* name);
  // The id that holds the session as far as the service answered.
  const std::string& Held() const { return held_; }
  // The current link's id while its reconnect is unanswered ("" none).
  const std::string& LinkId() const { return link_; }
  // The id the service knows the current link by: the session a
  // "disconnect" on it ends (the held one's, if the service took the
  // reconnect whose answer is still to come).
  const std::string& OnLink() const { return link_.empty() ? held_ : link_; }
  void Clear();

 private:
  // Ids of earlier links whose reconnect went unanswered, oldest first; at
  // most kMaybeMost kept (a storm of link drops leaves dozens).
  static constexpr size_t kMaybeMost = 64;
  std::string held_;
  bool heldRefused_ = false;
  // An id that may hold the devices cannot be taken: forgotten for room, or
  // refused by a service that knows it.
  bool outOfReach_ = false;
  // The service took a session onto the current link already.
  bool takenOnLink_ = false;
  std::vector<std::string> maybe_;
  std::string link_;   // the current link's id while its reconnect is unanswered
  std::string named_;  // what the current link's reconnect named last
  std::string Next();
  // Every id was answered: resumed, unless one may still hold the devices.
  Step Answered();
  void Resumed();
};

// The condition the rest of the client and the device layer read
// (TdevGetCondition): a view of the session's state below.
enum TdevCondition : int32_t {
  TDEV_CONDITION_CONNECTED = 0,
  TDEV_CONDITION_DISCONNECTED = 1,
  TDEV_CONDITION_CONNECTING = 2,
  TDEV_CONDITION_DISCONNECTING = 3,
  TDEV_CONDITION_RECONNECTING = 4,
};

// The life of a host's session, one state at a time, changed only by
// Transition (host_connection.cpp) under the connection's session lock and
// only along the rows of kTransitions (session_rules.cpp); docs/internals/service.md draws it.
enum class SessionState : int32_t {
  kClosed,             // no session: a connect may start one
  kConnecting,         // a link opening, the service's "connect" awaited
  kConnected,          // the service took the session: everything goes out
  kReconnecting,       // the link was lost: a new one opening, "reconnect" sent and awaited
  kResuming,           // "reconnect" answered: the closes owed go out before any request
  kLetGoReconnecting,  // the last user let go while the link was being re-established
  kLettingGo,      // the last user let go: the let-go thread sends what is owed, then "disconnect"
  kDisconnecting,  // "disconnect" written (or being written), its reply awaited
  kCleaningUp,     // the session's clean-up runs (once per session)
  kCount,          // how many states there are; never a session's state
};
inline constexpr int kSessionStates = static_cast<int>(SessionState::kCount);

// What a send puts on the link; the state decides whether it goes out, waits
// or is refused (LinkRuleOf).
enum class Outgoing : int32_t {
  kRequest,    // the app's requests: opens, joins, jobs, operations
  kClose,      // the app's close of a device or message box
  kOwedClose,  // a close the client owes the service (a device or box let go here)
  kDisconnect,
  kProtocol,  // the client's side of the session itself: admin_info, reconnect
  kCount,     // how many kinds there are; never a message's kind
};
inline constexpr int kOutgoingKinds = static_cast<int>(Outgoing::kCount);

enum class LinkRule : int32_t {
  kSend,    // written now
  kWait,    // waits, within the sender's own bound, for the state to change
  kRefuse,  // fails at once (kClientErrNotConnected)
};
// The state table's answer for one kind of message.
LinkRule LinkRuleOf(SessionState state, Outgoing kind);
// Whether the state table lets the session go from one state to the other.
bool TransitionAllowed(SessionState from, SessionState to);
// The condition a state shows.
int32_t ConditionOf(SessionState state);
// The state's name, as the trace writes it.
const char* StateName(SessionState state);

}  // namespace tilo2::core::service
