#include "service/session_rules.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tilo2::core::service {

namespace {

using S = SessionState;
constexpr int StateRow(S state) { return static_cast<int>(state); }

// Which state may follow which (rows: from, columns: to). Every change of a
// session's state goes through Transition, which checks this table.
constexpr std::array kTransitions{
    // Columns in the enum's order: closed, connecting, connected, reconnecting, resuming,
    // let go reconnecting, letting go, disconnecting, cleaning up.
    /* Closed        */ std::array{false, true, false, false, false, false, false, false, false},
    /* Connecting    */ std::array{true, false, true, false, false, false, false, false, true},
    /* Connected     */ std::array{false, false, false, true, false, false, true, true, true},
    /* Reconnecting  */ std::array{false, false, false, false, true, true, false, false, true},
    /* Resuming      */ std::array{false, false, true, true, false, false, true, false, false},
    /* LetGoRec      */ std::array{false, false, false, false, false, false, true, false, true},
    /* LettingGo     */ std::array{false, false, false, false, false, true, false, true, true},
    /* Disconnecting */ std::array{false, false, false, false, false, true, true, false, true},
    /* CleaningUp    */ std::array{true, false, false, false, false, false, false, false, false},
};

constexpr LinkRule kSend = LinkRule::kSend;
constexpr LinkRule kWait = LinkRule::kWait;
constexpr LinkRule kNo = LinkRule::kRefuse;

// What may go out on the link in each state (rows: state, columns: the kind
// of message), and what waits for the state to change. A request already
// waiting its turn when the link went waits while the session is being
// re-established (one that comes meanwhile fails at once): a link the
// service has not taken back holds none of the session's devices, and a
// request written on it would be refused or lost. While a session is being
// made no request of it can be waiting yet, so one that comes fails at once.
// A close does not wait: it lets go at once and is owed. The closes owed go
// out when the reconnect is answered, before any request.
constexpr std::array kLinkRules{
    // Columns: request, close, close owed, disconnect, protocol.
    /* Closed        */ std::array{kNo, kNo, kNo, kNo, kNo},
    /* Connecting    */ std::array{kNo, kNo, kNo, kNo, kSend},
    /* Connected     */ std::array{kSend, kSend, kSend, kSend, kSend},
    /* Reconnecting  */ std::array{kWait, kNo, kNo, kNo, kSend},
    /* Resuming      */ std::array{kWait, kNo, kSend, kNo, kSend},
    /* LetGoRec      */ std::array{kNo, kNo, kNo, kNo, kSend},
    /* LettingGo     */ std::array{kNo, kNo, kSend, kSend, kNo},
    /* Disconnecting */ std::array{kNo, kNo, kNo, kSend, kNo},
    /* CleaningUp    */ std::array{kNo, kNo, kNo, kSend, kNo},
};

constexpr std::array kStateNames{"closed",       "connecting",    "connected",
                                 "reconnecting", "resuming",      "let go, reconnecting",
                                 "letting go",   "disconnecting", "cleaning up"};

// Every state has a row, a column and a name, and every kind of message a
// column: a state or kind added to its enum alone (before its count) does not
// compile.
static_assert(kTransitions.size() == kSessionStates && kTransitions[0].size() == kSessionStates);
static_assert(kLinkRules.size() == kSessionStates && kLinkRules[0].size() == kOutgoingKinds);
static_assert(kStateNames.size() == kSessionStates);

}  // namespace

LinkRule LinkRuleOf(SessionState state, Outgoing kind) {
  return kLinkRules[StateRow(state)][static_cast<int>(kind)];
}

bool TransitionAllowed(SessionState from, SessionState to) {
  return kTransitions[StateRow(from)][StateRow(to)];
}

const char* StateName(SessionState state) { return kStateNames[StateRow(state)]; }

int32_t ConditionOf(SessionState state) {
  switch (state) {
    case S::kConnecting:
      return TDEV_CONDITION_CONNECTING;
    case S::kConnected:
      return TDEV_CONDITION_CONNECTED;
    case S::kReconnecting:
    case S::kResuming:
    case S::kLetGoReconnecting:
      return TDEV_CONDITION_RECONNECTING;
    case S::kLettingGo:
    case S::kDisconnecting:
      return TDEV_CONDITION_DISCONNECTING;
    case S::kClosed:
    case S::kCleaningUp:
    case S::kCount:
      break;
  }
  return TDEV_CONDITION_DISCONNECTED;
}

// ---- Session ids --------------------------------------------------------------------------

void SessionIds::Connected(std::string id) {
  Clear();
  held_ = std::move(id);
}

std::string SessionIds::NewLink(std::string id) {
  // The link before this one died with its reconnect unanswered: whatever it
  // took is under its id now.
  if (!link_.empty()) {
    maybe_.erase(std::remove(maybe_.begin(), maybe_.end(), link_), maybe_.end());
    maybe_.push_back(std::move(link_));
    if (maybe_.size() > kMaybeMost) {
      maybe_.erase(maybe_.begin());
      outOfReach_ = true;
    }
  }
  link_ = std::move(id);
  takenOnLink_ = false;
  return Next();
}

SessionIds::Step SessionIds::Refused(bool unknown, std::string* name) {
  // Unknown to the service: that id holds nothing. Known but not given up:
  // it may hold the devices.
  if (!unknown) outOfReach_ = true;
  if (named_ == held_) {
    heldRefused_ = true;
  } else {
    maybe_.erase(std::remove(maybe_.begin(), maybe_.end(), named_), maybe_.end());
  }
  *name = Next();
  if (!name->empty()) return Step::kName;
  return takenOnLink_ ? Answered() : Step::kLost;
}

SessionIds::Step SessionIds::Taken(std::string* name) {
  if (link_.empty()) return Step::kLost;
  if (named_ == held_ && !heldRefused_) {
    Resumed();
    return Step::kResumed;
  }
  // Another link's id: it may be the empty session of a link whose
  // reconnect was never read. The others that may hold the devices are
  // taken onto this link too.
  maybe_.erase(std::remove(maybe_.begin(), maybe_.end(), named_), maybe_.end());
  takenOnLink_ = true;
  *name = Next();
  if (!name->empty()) return Step::kName;
  return Answered();
}

SessionIds::Step SessionIds::Answered() {
  if (outOfReach_) return Step::kUnproven;
  Resumed();
  return Step::kResumed;
}

std::string SessionIds::Next() {
  if (!heldRefused_ && !held_.empty()) {
    named_ = held_;
  } else if (!maybe_.empty()) {
    named_ = maybe_.back();
  } else {
    named_.clear();
  }
  return named_;
}

void SessionIds::Resumed() {
  held_ = std::move(link_);
  link_.clear();
  heldRefused_ = false;
  outOfReach_ = false;
  takenOnLink_ = false;
  maybe_.clear();
  named_.clear();
}

void SessionIds::Clear() {
  held_.clear();
  heldRefused_ = false;
  outOfReach_ = false;
  takenOnLink_ = false;
  maybe_.clear();
  link_.clear();
  named_.clear();
}

}  // namespace tilo2::core::service
