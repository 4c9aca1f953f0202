// The CommBox against the device-service emulator: joining, the send and
// history requests matched to their answers by sequence number (early,
// reordered, unknown, failed, missing answers), one membership per box and
// host, received messages, and a release with requests pending. The frame's
// connection events, Admin and Location: device_contract_test.cpp.
//
// Addresses (io_test::address): 6700-6799, 11048-11049 (127.0.43.40-41).

#include "orvik/tilo2/commbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../support/time_margin.h"
#include "api/commbox/commbox_internal.h"
#include "device_kinds.h"
#include "input_test_support.h"
#include "service/received_messages.h"
#include "service/test_hooks.h"

namespace input_test {
namespace commbox_test {
namespace {

namespace cb = ::Orvik::Tilo::Tilo2::CommBox;
using Access = ::Orvik::Tilo::Tilo2::detail::CommBoxAccess;
using service_emulator::ReplyOverride;

constexpr const char* kBox = "box1";
constexpr const char* kMember = "till7";

String BoxTarget(int n, const char* box = kBox) {
  return String("TCP:" + io_test::address(n) + "[" + box + "]");
}

std::shared_ptr<cb::CommBox> Joined(int n, const char* member = kMember) {
  auto box = cb::CommBox::Create();
  EXPECT_EQ(ResultOf(box->ConnectAsync(BoxTarget(n), 10000, member)), 0);
  return box;
}

// The text of the first `element` of a raw message.
std::string Field(const std::string& raw, const std::string& element) {
  std::smatch match;
  const std::regex pattern("<" + element + ">([^<]*)</" + element + ">");
  return std::regex_search(raw, match, pattern) ? match[1].str() : std::string();
}

// The sequence number of the index-th request of a kind the service got.
int SequenceOf(const service_emulator::ServiceEmulator& e, const std::string& kind, size_t index) {
  const auto requests = e.received(kind);
  return index < requests.size() ? std::stoi(Field(requests[index].raw, "sequence")) : -1;
}

// The service's answer to a send, built by the test.
bool AnswerSend(service_emulator::ServiceEmulator& e, int sequence, int count,
                const std::string& code = "OK") {
  const int dataId = e.takeDataId(0);
  return e.sendMessage(0, "<commbox_data><sequence>" + std::to_string(sequence) +
                              "</sequence><data_id>" + std::to_string(dataId) +
                              "</data_id><data><type>send</type><box_id>" + kBox +
                              "</box_id><code>" + code + "</code><count>" + std::to_string(count) +
                              "</count></data></commbox_data>");
}

// A message from another member of the box, as the service delivers it.
bool Deliver(service_emulator::ServiceEmulator& e, const std::string& sender,
             const std::string& receiver, const std::string& message) {
  return device_kinds::DeliverToBox(e, kBox, sender, receiver, message);
}

ReplyOverride Dropped() {
  ReplyOverride drop;
  drop.drop = true;
  return drop;
}

// The service's refusals of a join, each followed by a join that works: a
// refusal leaves the object usable. (The argument checks before the service
// is asked are the frame's, in device_contract_test.cpp.)
TEST(CommBox, ConnectRefusals) {
  const int n = 6700;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = cb::CommBox::Create();
  struct ServiceCase {
    const char* code;
    int32_t expected;
  };
  const ServiceCase refusals[] = {
      {"ALREADY_OPENED", ErrorStatus::ErrAlreadyOpened},
      {"MEMBERID_ALREADY_USED", ErrorStatus::ErrAlreadyUsed},
      {"BOX_COUNT_OVER", ErrorStatus::ErrBoxCountOver},
      {"BOX_CLIENT_OVER", ErrorStatus::ErrBoxClientOver},
      {"MEMBER_NOT_FOUND", ErrorStatus::ErrNotFound},
      {"CLIENT_NOT_FOUND", ErrorStatus::ErrNotFound},
  };
  for (const ServiceCase& c : refusals) {
    SCOPED_TRACE(c.code);
    ReplyOverride refuse;
    refuse.code = c.code;
    e->overrideNextReply("open_commbox", refuse);
    EXPECT_EQ(ResultOf(box->ConnectAsync(BoxTarget(n), 10000, kMember)), c.expected);
    EXPECT_EQ(box->GetStatusAsync().get()->Connection(), cb::Connection::False);
  }
  ASSERT_EQ(ResultOf(box->ConnectAsync(BoxTarget(n), -2, "")), 0);
  EXPECT_EQ(box->GetStatusAsync().get()->Connection(), cb::Connection::True);
  EXPECT_EQ(ResultOf(box->ConnectAsync(BoxTarget(n), -2, kMember)), ErrorStatus::ErrIllegalState);
  ASSERT_EQ(ResultOf(box->DisconnectAsync()), 0);
  EXPECT_EQ(box->GetStatusAsync().get()->Connection(), cb::Connection::False);
  EXPECT_EQ(ResultOf(box->DisconnectAsync()), ErrorStatus::ErrIllegalState);
}

// Requests refused before anything is sent.
TEST(CommBox, RequestsRefusedBeforeSending) {
  const int n = 6701;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = cb::CommBox::Create();
  EXPECT_EQ(ResultOf(box->SendMessageAsync("hello", "m2")), ErrorStatus::ErrIllegalState);
  EXPECT_EQ(ResultOf(box->GetCommHistoryAsync()), ErrorStatus::ErrIllegalState);
  ASSERT_EQ(ResultOf(box->ConnectAsync(BoxTarget(n), 10000, kMember)), 0);
  EXPECT_EQ(ResultOf(box->SendMessageAsync("", "m2")), ErrorStatus::ErrParameter);
  EXPECT_TRUE(e->received("send").empty());
  // An empty member id is passed on as an empty element.
  auto sent = box->SendMessageAsync("to whom it may concern", "");
  ASSERT_EQ(ResultOf(sent), 0);
  ASSERT_EQ(e->received("send").size(), 1u);
  EXPECT_NE(e->received("send")[0].raw.find("<member_id></member_id>"), std::string::npos)
      << e->received("send")[0].raw;
}

// A NUL inside a member id or a message would cut it there: the join would
// take "ab" for "ab\0cd", a send deliver "hello" of "hello\0secret" or go to
// member "m2" for "m2\0zz". Each is refused with ErrParameter and nothing
// reaches the service.
TEST(CommBox, ANulInsideATextIsRefused) {
  const int n = 43 * 256 + 40;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  const auto withNul = [](const char* head, const char* tail) {
    return String(std::string(head) + std::string(1, '\0') + tail);
  };
  auto box = cb::CommBox::Create();
  EXPECT_EQ(ResultOf(box->ConnectAsync(BoxTarget(n), 10000, withNul("ab", "cd"))),
            ErrorStatus::ErrParameter);
  EXPECT_TRUE(e->received("open_commbox").empty());
  ASSERT_EQ(ResultOf(box->ConnectAsync(BoxTarget(n), 10000, kMember)), 0);
  struct Case {
    const char* what;
    String message;
    String member;
  };
  const Case cases[] = {
      {"message", withNul("hello", "secret"), String("m2")},
      {"member id", String("hello"), withNul("m2", "zz")},
      {"both", withNul("", "x"), withNul("", "m2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto send = box->SendMessageAsync(c.message, c.member);
    EXPECT_EQ(ResultOf(send), ErrorStatus::ErrParameter);
    try {
      send.get();
    } catch (const RuntimeException& error) {
      EXPECT_NE(std::string(error.what()).find("NUL at character"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_TRUE(e->received("send").empty());
  ASSERT_EQ(ResultOf(box->SendMessageAsync("whole", "m2")), 0);
  ASSERT_EQ(e->received("send").size(), 1u);
}

// An answer that arrives before its request is entered in its table (the
// worker is held between the send and the entry until the answer is in)
// still completes that request, for a send and for a history request.
TEST(CommBox, AnAnswerBeforeItsEntryCompletesItsRequest) {
  const int n = 6702;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = Joined(n);
  auto& state = Access::StateOf(*box);
  std::atomic<int> held{0};
  state.afterSend = [&](int32_t sequence) {
    const bool early = Eventually(
        [&] { return state.sends.HasEarly(sequence) || state.history.HasEarly(sequence); });
    if (early) held.fetch_add(1);
  };
  auto sent = box->SendMessageAsync("early", "m2");
  ASSERT_EQ(ResultOf(sent), 0);
  EXPECT_EQ(sent.get()->Count(), 0);
  auto history = box->GetCommHistoryAsync();
  ASSERT_EQ(ResultOf(history), 0);
  ASSERT_EQ(history.get()->HistoryList().size(), 1u);
  EXPECT_EQ(held.load(), 2) << "both answers came before their entries";
  EXPECT_EQ(state.sends.Waiting(), 0u);
  EXPECT_EQ(state.history.Waiting(), 0u);
  state.afterSend = nullptr;
}

// Two sends waiting at once, answered in reverse order, each get the count
// of their own answer; an answer with a number no request waits for, or a
// second one for a number already answered, changes nothing.
TEST(CommBox, AnswersFindTheirRequestsBySequenceNumber) {
  const int n = 6703;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = Joined(n);
  e->overrideNextReply("send", Dropped());
  e->overrideNextReply("send", Dropped());
  e->overrideNextReply("send", Dropped());
  auto first = box->SendMessageAsync("first", "m2");
  ASSERT_TRUE(e->waitForReceived("send", 1, kDeadline));
  auto second = box->SendMessageAsync("second", "m3");
  ASSERT_TRUE(e->waitForReceived("send", 2, kDeadline));
  const int firstSequence = SequenceOf(*e, "send", 0);
  const int secondSequence = SequenceOf(*e, "send", 1);
  ASSERT_NE(firstSequence, secondSequence);
  ASSERT_EQ(Field(e->received("send")[1].raw, "message"), "second");

  ASSERT_TRUE(AnswerSend(*e, 999999, 99));
  ASSERT_TRUE(AnswerSend(*e, secondSequence, 7));
  ASSERT_EQ(ResultOf(second), 0);
  EXPECT_EQ(second.get()->Count(), 7);
  // Answered on one link in order: the unknown number was handled first.
  EXPECT_EQ(first.Status(), AsyncStatus::Started);
  EXPECT_EQ(Access::StateOf(*box).sends.Waiting(), 1u);

  ASSERT_TRUE(AnswerSend(*e, firstSequence, 3));
  ASSERT_EQ(ResultOf(first), 0);
  EXPECT_EQ(first.get()->Count(), 3);

  // A late duplicate of an answered number reaches nothing: the next send
  // waits for its own answer.
  auto third = box->SendMessageAsync("third", "m4");
  ASSERT_TRUE(e->waitForReceived("send", 3, kDeadline));
  ASSERT_TRUE(AnswerSend(*e, firstSequence, 42));
  ASSERT_TRUE(AnswerSend(*e, SequenceOf(*e, "send", 2), 5));
  ASSERT_EQ(ResultOf(third), 0);
  EXPECT_EQ(third.get()->Count(), 5);
  EXPECT_EQ(first.get()->Count(), 3);
  EXPECT_EQ(Access::StateOf(*box).sends.Waiting(), 0u);
}

// The service's failure codes: only a send reports a member not found; a
// history request turns every failure into ErrFailure.
TEST(CommBox, FailedAnswers) {
  const int n = 6704;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = Joined(n);
  struct Case {
    const char* kind;
    const char* code;
    int32_t expected;
  };
  const Case cases[] = {
      {"send", "MEMBER_NOT_FOUND", ErrorStatus::ErrNotFound},
      {"send", "NOT_OPENED", ErrorStatus::ErrFailure},
      {"send", "SYSTEM_ERROR", ErrorStatus::ErrFailure},
      {"getcommhistory", "MEMBER_NOT_FOUND", ErrorStatus::ErrFailure},
      {"getcommhistory", "NOT_OPENED", ErrorStatus::ErrFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.code);
    ReplyOverride fail;
    fail.code = c.code;
    e->overrideNextReply(c.kind, fail);
    const int32_t result = std::string(c.kind) == "send"
                               ? ResultOf(box->SendMessageAsync("hello", "nobody"))
                               : ResultOf(box->GetCommHistoryAsync());
    EXPECT_EQ(result, c.expected);
  }
  // Each failure ended its own request only.
  auto ok = box->SendMessageAsync("hello", "m2");
  ASSERT_EQ(ResultOf(ok), 0);
  EXPECT_EQ(ok.get()->Count(), 0);
}

// A history without entries is an empty list; otherwise each entry has
// exactly the three keys, in the service's order, texts intact.
TEST(CommBox, HistoryEntries) {
  const int n = 6705;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = Joined(n);
  auto empty = box->GetCommHistoryAsync();
  ASSERT_EQ(ResultOf(empty), 0);
  EXPECT_TRUE(empty.get()->HistoryList().empty());

  struct Sent {
    std::string message;
    std::string to;
  };
  const Sent sent[] = {{"Gr\xC3\xBC\xC3\x9F"
                        "e aus Kasse 7",
                        "m2"},
                       {"a & b < c", ""}};
  for (const Sent& s : sent) ASSERT_EQ(ResultOf(box->SendMessageAsync(s.message, s.to)), 0);
  auto history = box->GetCommHistoryAsync();
  ASSERT_EQ(ResultOf(history), 0);
  const auto& list = history.get()->HistoryList();
  ASSERT_EQ(list.size(), 2u);
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    const cb::CommHistory::Entry expected{{"receiverId", String(sent[i].to)},
                                          {"senderId", String(kMember)},
                                          {"message", String(sent[i].message)}};
    EXPECT_EQ(list[i], expected);
  }
}

// The failure text of an operation that failed ("" when it succeeded).
template <class Op>
std::string FailureOf(const Op& op) {
  try {
    op.get();
  } catch (const ::Orvik::Tilo::Tilo2::RuntimeException& e) {
    return e.what();
  }
  return "";
}

// Messages beyond the old 1 MiB cap: one just over it reaches Received whole,
// the longest a send may be and another of a MiB with escapes come back in a
// history of several MiB, one byte more is refused before anything is sent,
// and a history answer longer than the library reads fails its request when
// it arrives, not at its reply bound, on a link that goes on.
TEST(CommBox, MessageSizes) {
  const int n = 6715;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = Joined(n);
  // The requests' reply bound is far off: on a loaded machine (a sanitized
  // build most) answers of several MiB take longer than 30 s to read, and the
  // too large one must be seen to fail for its size, not at the bound.
  constexpr auto kFarBound = 120s;
  Access::StateOf(*box).replyWaitMs = static_cast<int32_t>(kFarBound / 1ms);
  // Shared with the handler, which may run until the box is gone.
  auto seen = std::make_shared<Recorder<std::string>>();
  box->Received([seen](const auto&, const std::shared_ptr<const cb::ReceivedEventArgs>& args) {
    seen->Add(args->Message().utf8());
  });
  std::string overOneMiB((1u << 20) + 1, 'r');
  overOneMiB.replace(overOneMiB.size() - 5, 5, "&lt;&gt;");
  ASSERT_TRUE(Deliver(*e, "m2", kMember, overOneMiB));
  ASSERT_TRUE(seen->WaitFor(1));
  const std::string expected = std::string((1u << 20) + 1 - 5, 'r') + "<>";
  EXPECT_TRUE(seen->All()[0] == expected) << "received " << seen->All()[0].size() << " bytes";

  const std::string longest(cb::CommBox::kMaxMessageBytes, 'x');
  std::string escaped(1u << 20, 'y');
  for (size_t i = 0; i < escaped.size(); i += 1000) escaped[i] = "<&>\"'"[i / 1000 % 5];
  ASSERT_EQ(ResultOf(box->SendMessageAsync(longest, "m2")), 0);
  ASSERT_EQ(ResultOf(box->SendMessageAsync(escaped, "m2")), 0);
  auto history = box->GetCommHistoryAsync();
  ASSERT_EQ(ResultOf(history), 0) << FailureOf(history);
  const auto& list = history.get()->HistoryList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].at("message").utf8() == longest);
  EXPECT_TRUE(list[1].at("message").utf8() == escaped);

  const auto refusedAt = std::chrono::steady_clock::now();
  auto tooLong = box->SendMessageAsync(std::string(cb::CommBox::kMaxMessageBytes + 1, 'z'), "m2");
  EXPECT_EQ(ResultOf(tooLong), ErrorStatus::ErrParameter);
  // Refused for its size, not after a wait for an answer.
  EXPECT_LT(std::chrono::steady_clock::now() - refusedAt, kFarBound);
  EXPECT_NE(FailureOf(tooLong).find("ErrParameter"), std::string::npos) << FailureOf(tooLong);
  EXPECT_NE(FailureOf(tooLong).find("4194305 bytes"), std::string::npos) << FailureOf(tooLong);
  EXPECT_EQ(e->received("send").size(), 2u);

  // The service's answer, built by the test one byte longer than the library
  // reads, in place of the emulator's own.
  e->overrideNextReply("getcommhistory", Dropped());
  auto tooLarge = box->GetCommHistoryAsync();
  ASSERT_TRUE(e->waitForReceived("getcommhistory", 2, kDeadline));
  const std::string head = "<commbox_data><sequence>" +
                           std::to_string(SequenceOf(*e, "getcommhistory", 1)) +
                           "</sequence><data_id>" + std::to_string(e->takeDataId(0)) +
                           "</data_id><data><type>getcommhistory</type><box_id>" + kBox +
                           "</box_id><code>OK</code><history_list><senderId>m2</senderId>"
                           "<receiverId>till7</receiverId><message>";
  const std::string tail = "</message></history_list></data></commbox_data>";
  const size_t limit = ::tilo2::core::service::MessageFramer::kMaxPending;
  const auto answeredAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      e->sendMessage(0, head + std::string(limit + 1 - head.size() - tail.size(), 'h') + tail));
  EXPECT_EQ(ResultOf(tooLarge), ErrorStatus::ErrFailure);
  const auto failedAfter = std::chrono::steady_clock::now() - answeredAt;
  EXPECT_LT(failedAfter, kFarBound) << "failed when it arrived, not at the bound";
  EXPECT_NE(FailureOf(tooLarge).find("too large"), std::string::npos) << FailureOf(tooLarge);
  EXPECT_EQ(FailureOf(tooLarge).find("no history came"), std::string::npos) << FailureOf(tooLarge);
  std::printf("[ measured ] a history answer over the limit failed %lld ms after it was sent\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(failedAfter).count()));
  // The link was kept: the next request is answered.
  auto after = box->GetCommHistoryAsync();
  EXPECT_EQ(ResultOf(after), 0) << FailureOf(after);
  EXPECT_EQ(e->accepted(), 1);
  Access::StateOf(*box).replyWaitMs = ::tilo2::core::kCommBoxReplyWaitMs;
}

// A send still waiting ends with ErrFailure, well before the 30 s bound,
// when the app leaves the box and when the link is lost for good; and a
// service that never answers ends it at the bound.
TEST(CommBox, WaitingSendsEndWhenNoAnswerCanCome) {
  const int n = 6706;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = Joined(n);
  const auto events = RecordConnectionEvents(*box);

  // The app leaves.
  e->overrideNextReply("send", Dropped());
  e->overrideNextReply("getcommhistory", Dropped());
  auto send = box->SendMessageAsync("never answered", "m2");
  auto history = box->GetCommHistoryAsync();
  ASSERT_TRUE(e->waitForReceived("send", 1, kDeadline));
  ASSERT_TRUE(e->waitForReceived("getcommhistory", 1, kDeadline));
  ASSERT_TRUE(Eventually([&] {
    return Access::StateOf(*box).sends.Waiting() == 1 &&
           Access::StateOf(*box).history.Waiting() == 1;
  }));
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ResultOf(box->DisconnectAsync()), 0);
  EXPECT_EQ(ResultOf(send), ErrorStatus::ErrFailure);
  EXPECT_EQ(ResultOf(history), ErrorStatus::ErrFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::MarginBefore(10s, 30s));

  // The link is lost and never comes back.
  ::tilo2::core::SetReconnectLimit(1500);
  ASSERT_EQ(ResultOf(box->ConnectAsync(BoxTarget(n), 10000, kMember)), 0);
  events->Clear();
  e->overrideNextReply("send", Dropped());
  send = box->SendMessageAsync("never answered", "m2");
  ASSERT_TRUE(e->waitForReceived("send", 2, kDeadline));
  ASSERT_TRUE(Eventually([&] { return Access::StateOf(*box).sends.Waiting() == 1; }));
  start = std::chrono::steady_clock::now();
  e->kill();
  EXPECT_EQ(ResultOf(send), ErrorStatus::ErrFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::MarginBefore(20s, 30s));
  ASSERT_TRUE(events->WaitFor(2));
  EXPECT_EQ(events->All(), (std::vector<ConnectionEvent>{ConnectionEvent::Reconnecting,
                                                         ConnectionEvent::Disconnect}));
  ::tilo2::core::SetReconnectLimit(0);

  // The service never answers: the wait's bound (shortened here) ends it,
  // and the late answer changes nothing.
  ASSERT_TRUE(e->revive());
  ASSERT_EQ(ResultOf(box->ConnectAsync(BoxTarget(n), 10000, kMember)), 0);
  Access::StateOf(*box).replyWaitMs = 1500;
  e->overrideNextReply("send", Dropped());
  start = std::chrono::steady_clock::now();
  send = box->SendMessageAsync("never answered", "m2");
  EXPECT_EQ(ResultOf(send), ErrorStatus::ErrFailure);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, test_support::MarginBefore(10s, 30s)) << "the shortened bound, not the default";
  ASSERT_TRUE(AnswerSend(*e, std::stoi(Field(e->received("send").back().raw, "sequence")), 9));
  Access::StateOf(*box).replyWaitMs = ::tilo2::core::kCommBoxReplyWaitMs;
  auto next = box->SendMessageAsync("answered", "m2");
  ASSERT_EQ(ResultOf(next), 0);
  EXPECT_EQ(next.get()->Count(), 0);
  EXPECT_EQ(Access::StateOf(*box).sends.Waiting(), 0u);
}

// A send started while a disconnect waits for its close answer waits for
// the record behind it; an answer to an earlier send arriving meanwhile must
// not wait for that send, or the close answer behind it on the link would
// not be read until the disconnect's own bound.
TEST(CommBox, AnAnswerDoesNotWaitForASendBehindADisconnect) {
  const int n = 6714;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = Joined(n);
  e->overrideNextReply("send", Dropped());
  auto first = box->SendMessageAsync("answered late", "m2");
  ASSERT_TRUE(e->waitForReceived("send", 1, kDeadline));
  ReplyOverride slowClose;
  slowClose.delay = 1000ms;
  e->overrideNextReply("close_commbox", slowClose);
  const auto start = std::chrono::steady_clock::now();
  auto leave = box->DisconnectAsync();
  ASSERT_TRUE(e->waitForReceived("close_commbox", 1, kDeadline));
  auto second = box->SendMessageAsync("behind the disconnect", "m2");
  ASSERT_TRUE(AnswerSend(*e, SequenceOf(*e, "send", 0), 4));
  EXPECT_EQ(ResultOf(leave), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::MarginBefore(8s, 15s))
      << "long before the disconnect's own bound";
  // The answer came before the box was left, or the leaving ended the send.
  const int32_t firstResult = ResultOf(first);
  EXPECT_TRUE(firstResult == 0 || firstResult == ErrorStatus::ErrFailure)
      << std::hex << firstResult;
  if (firstResult == 0) {
    EXPECT_EQ(first.get()->Count(), 4);
  }
  EXPECT_EQ(ResultOf(second), ErrorStatus::ErrIllegalState);
}

// One membership per box and host: a second one is refused before anything
// is sent, even when the service would take it; the first still gets its
// answers and messages. Two joins at once: exactly one gets in.
TEST(CommBox, ASecondMembershipOfABoxIsRefused) {
  const int n = 6707;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto first = Joined(n, "m1");
  ReplyOverride ok;
  ok.code = "OK";
  e->overrideNextReply("open_commbox", ok);
  auto second = cb::CommBox::Create();
  EXPECT_EQ(ResultOf(second->ConnectAsync(BoxTarget(n), 10000, "m2")),
            ErrorStatus::ErrAlreadyOpened);
  EXPECT_EQ(e->received("open_commbox").size(), 1u);
  e->clearOverrides();

  Recorder<std::string> messages;
  io_test::HandlerGate gate;
  first->Received(
      gate.Wrap([&](const auto&, const std::shared_ptr<const cb::ReceivedEventArgs>& args) {
        messages.Add(args->Message().utf8());
      }));
  auto sent = first->SendMessageAsync("still here", "m3");
  ASSERT_EQ(ResultOf(sent), 0);
  EXPECT_EQ(sent.get()->Count(), 0);
  ASSERT_TRUE(Deliver(*e, "m3", "m1", "for m1"));
  ASSERT_TRUE(messages.WaitFor(1));
  EXPECT_EQ(messages.All(), std::vector<std::string>{"for m1"});
  // Another box on the same host is fine.
  EXPECT_EQ(ResultOf(second->ConnectAsync(BoxTarget(n, "box2"), 10000, "m2")), 0);

  auto a = cb::CommBox::Create();
  auto b = cb::CommBox::Create();
  auto joinA = a->ConnectAsync(BoxTarget(n, "box3"), 10000, "a");
  auto joinB = b->ConnectAsync(BoxTarget(n, "box3"), 10000, "b");
  const int32_t results[] = {ResultOf(joinA), ResultOf(joinB)};
  EXPECT_TRUE((results[0] == 0 && results[1] == ErrorStatus::ErrAlreadyOpened) ||
              (results[1] == 0 && results[0] == ErrorStatus::ErrAlreadyOpened))
      << std::hex << results[0] << " " << results[1];
}

// Messages of other members reach Received whole, on the receive thread; a
// handler may start a send of its own from there.
TEST(CommBox, OtherMembersMessagesReachReceived) {
  const int n = 6708;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = Joined(n, "m1");
  struct Seen {
    std::string sender, receiver, message;
    bool operator==(const Seen&) const = default;
  };
  Recorder<Seen> seen;
  Recorder<int32_t> replies;
  io_test::HandlerGate gate;
  box->Received(gate.Wrap([&](const std::shared_ptr<cb::CommBox>& sender,
                              const std::shared_ptr<const cb::ReceivedEventArgs>& args) {
    EXPECT_EQ(sender, box);
    seen.Add({args->SenderId().utf8(), args->ReceiverId().utf8(), args->Message().utf8()});
    if (args->Message().utf8() == "ping") {
      sender->SendMessageAsync("pong", args->SenderId()).then(gate.Wrap([&](const auto& op) {
        replies.Add(ResultOf(op));
      }));
    }
  }));
  struct Case {
    std::string wireMessage;
    Seen expected;
  };
  const Case cases[] = {
      {"hello", {"m2", "m1", "hello"}},
      {"a &amp; b", {"m2", "", "a & b"}},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       {"m3", "m1",
        "Gr\xC3\xBC\xC3\x9F"
        "e"}},
      {"ping", {"m2", "m1", "ping"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Deliver(*e, c.expected.sender, c.expected.receiver, c.wireMessage));
  }
  ASSERT_TRUE(seen.WaitFor(4));
  std::vector<Seen> expected;
  for (const Case& c : cases) expected.push_back(c.expected);
  EXPECT_EQ(seen.All(), expected);
  ASSERT_TRUE(replies.WaitFor(1));
  EXPECT_EQ(replies.All(), std::vector<int32_t>{0});
}

// The demo service's own member writes to every box: its messages arrive.
TEST(CommBox, TheDemoMembersMessagesArrive) {
  service_emulator::Options options;
  options.demo = true;
  options.demoPeriod = 100ms;
  auto e = service_test::startServiceEmulator(6709, options);
  ASSERT_NE(e, nullptr);
  Recorder<std::string> senders;
  io_test::HandlerGate gate;
  auto box = cb::CommBox::Create();
  box->Received(
      gate.Wrap([&](const auto&, const std::shared_ptr<const cb::ReceivedEventArgs>& args) {
        senders.Add(args->SenderId().utf8() + ">" + args->ReceiverId().utf8());
      }));
  EXPECT_EQ(ResultOf(box->ConnectAsync(BoxTarget(6709), 10000, service_emulator::kDemoMember)),
            ErrorStatus::ErrAlreadyUsed);
  ASSERT_EQ(ResultOf(box->ConnectAsync(BoxTarget(6709), 10000, kMember)), 0);
  ASSERT_TRUE(senders.WaitFor(2));
  EXPECT_EQ(senders.All()[0], std::string(service_emulator::kDemoMember) + ">" + kMember);
  auto sent = box->SendMessageAsync("hello demo", service_emulator::kDemoMember);
  ASSERT_EQ(ResultOf(sent), 0);
  EXPECT_EQ(sent.get()->Count(), 1);
}

// Released while a send and a history request wait for their answers: the
// box is left at once (the requests do not keep the object), both end with
// ErrFailure well before their 30 s bound, and no handler of the released
// object is called any more. They used to keep it, joined and raising its
// events (a dropped link's Reconnecting and Disconnect), until their bound.
TEST(CommBox, ReleasedWithRequestsPendingLeavesAtOnceAndRaisesNothing) {
  const int n = 43 * 256 + 41;
  auto e = service_test::startServiceEmulator(n);
  ASSERT_NE(e, nullptr);
  auto box = Joined(n);
  auto events = RecordConnectionEvents(*box);
  auto messages = std::make_shared<std::atomic<int>>(0);
  box->Received([messages](const auto&, const auto&) { messages->fetch_add(1); });
  e->overrideNextReply("send", Dropped());
  e->overrideNextReply("getcommhistory", Dropped());
  auto send = box->SendMessageAsync("never answered", "m2");
  auto history = box->GetCommHistoryAsync();
  ASSERT_TRUE(Eventually([&] {
    return Access::StateOf(*box).sends.Waiting() == 1 &&
           Access::StateOf(*box).history.Waiting() == 1;
  }));
  std::weak_ptr<cb::CommBox> weak = box;
  const auto start = std::chrono::steady_clock::now();
  box.reset();
  // The requests let go of it once sent (a few steps after their entry).
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
  EXPECT_TRUE(e->waitForReceived("close_commbox", 1, kDeadline));
  EXPECT_EQ(ResultOf(send), ErrorStatus::ErrFailure);
  EXPECT_EQ(ResultOf(history), ErrorStatus::ErrFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::MarginBefore(10s, 30s));
  // The host's connection, which nothing else used, is closed too.
  EXPECT_TRUE(e->waitForConnected(0, kDeadline));
  EXPECT_EQ(events->All(), std::vector<ConnectionEvent>{});
  EXPECT_EQ(messages->load(), 0);
}

}  // namespace
}  // namespace commbox_test
}  // namespace input_test
