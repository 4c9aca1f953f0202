// Which id a reconnect names, and when an answer proves the devices are on
// the link: sequences of connects, lost links, refusals and takeovers, each
// step with what it must name or decide. No peer: the answers are scripted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/host_connection.h"

namespace session_ids_test {
namespace {

using ::tilo2::core::service::SessionIds;
using Decision = SessionIds::Step;

enum class Op {
  kConnected,  // the service's connect of a new session (id)
  kNewLink,    // the connect on a new link of a reconnect (id): names `name`
  kRefused,    // the named id refused: decides `decision`, naming `name`
  kKept,       // the named id refused by a service that knows it: the same
  kTaken,      // the named id taken: decides `decision`, naming `name`
};

struct Move {
  Op op;
  std::string id;  // for kConnected and kNewLink
  std::string name;
  Decision decision = Decision::kName;
};

Move Connected(std::string id) { return {Op::kConnected, std::move(id), "", Decision::kName}; }
Move NewLink(std::string id, std::string names) {
  return {Op::kNewLink, std::move(id), std::move(names), Decision::kName};
}
Move Refused(Decision decision, std::string names = "") {
  return {Op::kRefused, "", std::move(names), decision};
}
Move Kept(Decision decision, std::string names = "") {
  return {Op::kKept, "", std::move(names), decision};
}
Move Taken(Decision decision, std::string names = "") {
  return {Op::kTaken, "", std::move(names), decision};
}

struct Case {
  const char* what;
  std::vector<Move> moves;
  std::string held;  // Held() after the last move
};

const char* NameOf(Decision d) {
  switch (d) {
    case Decision::kName:
      return "name";
    case Decision::kResumed:
      return "resumed";
    case Decision::kLost:
      return "lost";
    case Decision::kUnproven:
      return "unproven";
  }
  return "?";
}

constexpr Decision kName = Decision::kName;
constexpr Decision kResumed = Decision::kResumed;
constexpr Decision kLost = Decision::kLost;
constexpr Decision kUnproven = Decision::kUnproven;

// Plays the moves, checking each name and decision, then the held id.
void Play(const Case& c) {
  SessionIds ids;
  for (size_t i = 0; i < c.moves.size(); ++i) {
    const Move& m = c.moves[i];
    const std::string at = std::string(c.what) + ", move " + std::to_string(i + 1);
    std::string named;
    Decision decision = Decision::kName;
    switch (m.op) {
      case Op::kConnected:
        ids.Connected(m.id);
        continue;
      case Op::kNewLink:
        named = ids.NewLink(m.id);
        EXPECT_EQ(ids.OnLink(), m.id) << at << ": a disconnect names the link's own id";
        break;
      case Op::kRefused:
      case Op::kKept:
        decision = ids.Refused(m.op == Op::kRefused, &named);
        break;
      case Op::kTaken:
        decision = ids.Taken(&named);
        break;
    }
    EXPECT_EQ(NameOf(decision), std::string(NameOf(m.decision))) << at;
    if (decision == Decision::kName) {
      EXPECT_EQ(named, m.name) << at;
    }
  }
  EXPECT_EQ(ids.Held(), c.held) << c.what;
}

TEST(SessionIds, NamesAndDecidesOnlyWhatTheAnswersProve) {
  const std::vector<Case> cases = {
      {"the held id taken", {Connected("H"), NewLink("L1", "H"), Taken(kResumed)}, "L1"},
      {"the held id taken after a link lost unanswered",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), Taken(kResumed)},
       "L2"},
      {"the only other link that could have taken it",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), Refused(kName, "L1"),
        Taken(kResumed)},
       "L2"},
      // A service that refuses an empty session: the newer link's id is
      // refused before the older one is taken.
      {"the newer link empty and refused",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), NewLink("L3", "H"),
        Refused(kName, "L2"), Refused(kName, "L1"), Taken(kResumed)},
       "L3"},
      // A service that takes an empty session: its OK proves nothing while
      // the older id may still hold the devices, which are taken too.
      {"the newer link empty and taken",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), NewLink("L3", "H"),
        Refused(kName, "L2"), Taken(kName, "L1"), Taken(kResumed)},
       "L3"},
      // The older id unknown after a takeover: it holds nothing, or what it
      // held moved to a link whose id was taken.
      {"an id unknown after a takeover",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), NewLink("L3", "H"),
        Refused(kName, "L2"), Taken(kName, "L1"), Refused(kResumed)},
       "L3"},
      // A service that knows an id and will not give it up: the devices may
      // be under it, whatever was taken before or after.
      {"an id kept after a takeover",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), NewLink("L3", "H"),
        Refused(kName, "L2"), Taken(kName, "L1"), Kept(kUnproven)},
       "H"},
      {"an id kept before a takeover",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), Kept(kName, "L1"),
        Taken(kUnproven)},
       "H"},
      {"the held id kept with no other link",
       {Connected("H"), NewLink("L1", "H"), Kept(kLost)},
       "H"},
      // The doubt outlives the link it came on.
      {"an id kept on a link lost since",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), NewLink("L3", "H"),
        Kept(kName, "L2"), NewLink("L4", "L3"), Refused(kName, "L2"), Refused(kName, "L1"),
        Taken(kUnproven)},
       "H"},
      {"every id refused",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), Refused(kName, "L1"),
        Refused(kLost)},
       "H"},
      // What a link took before it was lost is under its id: the next link
      // names that id first, then what is left.
      {"a link lost after a takeover",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), NewLink("L3", "H"),
        Refused(kName, "L2"), Taken(kName, "L1"), NewLink("L4", "L3"), Taken(kName, "L1"),
        Taken(kResumed)},
       "L4"},
      // A refused id is never named again, on this link or a later one.
      {"a refused id is not named again",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), Refused(kName, "L1"),
        NewLink("L3", "L2"), Refused(kName, "L1"), Refused(kLost)},
       "H"},
      {"the held id refused with no other link",
       {Connected("H"), NewLink("L1", "H"), Refused(kLost)},
       "H"},
      // A new session starts from nothing the old one left.
      {"a new session",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), Connected("G"), NewLink("M1", "G"),
        Refused(kLost)},
       "G"},
      // A resumed session starts its next reconnect from its new id only.
      {"a second reconnect after a resumed one",
       {Connected("H"), NewLink("L1", "H"), NewLink("L2", "H"), Refused(kName, "L1"),
        Taken(kResumed), NewLink("M1", "L2"), Refused(kLost)},
       "L2"},
  };
  for (const Case& c : cases) Play(c);
}

// A storm may leave more unanswered links than are remembered: once one is
// forgotten, taking every remembered one proves nothing, as the forgotten one
// may hold the devices.
TEST(SessionIds, TakingEveryRememberedIdProvesNothingOnceOneWasForgotten) {
  for (const int links : {64, 65}) {
    SessionIds ids;
    ids.Connected("H");
    // links + 1 links in all: every one but the last died unanswered.
    for (int i = 1; i <= links + 1; ++i) {
      ASSERT_EQ(ids.NewLink("L" + std::to_string(i)), "H");
    }
    std::string named;
    ASSERT_EQ(ids.Refused(true, &named), Decision::kName);
    Decision decision = Decision::kName;
    int taken = 0;
    while (decision == Decision::kName) {
      // Newest first.
      EXPECT_EQ(named, "L" + std::to_string(links - taken)) << links << " links";
      decision = ids.Taken(&named);
      ++taken;
    }
    const bool forgot = links > 64;
    EXPECT_EQ(taken, forgot ? 64 : links) << links << " links";
    EXPECT_EQ(NameOf(decision), std::string(NameOf(forgot ? kUnproven : kResumed)))
        << links << " links";
  }
}

}  // namespace
}  // namespace session_ids_test
