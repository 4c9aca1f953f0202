// The CommBox: construction and teardown of its device record, joining and
// leaving a box, status, the send and history requests matched to their
// answers, the received-message callback, and its activation factory.

#include "orvik/tilo2/commbox.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/commbox/commbox_internal.h"
#include "api/service_device.h"
#include "runtime/activation.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/env_data.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"
#include "runtime/weak_table.h"
#include "service/received_messages.h"

namespace Orvik::Tilo::Tilo2::CommBox {

// Holds the connection state GetStatusAsync reads from the record; built through
// EventArgsFactory::Make.
CommBoxStatusInfo::CommBoxStatusInfo(::Orvik::Tilo::Tilo2::CommBox::Connection connection)
    : connection_(connection) {}

CommBoxStatusInfo::~CommBoxStatusInfo() = default;

String CommBoxStatusInfo::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.CommBox.CommBoxStatusInfo";
}

// The three texts come from the record's UTF-8 fields, converted by CommBoxOnReceiveEvent; they
// are moved in, not copied.
ReceivedEventArgs::ReceivedEventArgs(String senderId, String receiverId, String message)
    : senderId_(std::move(senderId)),
      receiverId_(std::move(receiverId)),
      message_(std::move(message)) {}

ReceivedEventArgs::~ReceivedEventArgs() = default;

String ReceivedEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.CommBox.ReceivedEventArgs";
}

// Takes the list built by CommBoxOnCommHistory by value and moves it, so the callback's vector is
// not copied a second time.
CommHistory::CommHistory(std::vector<Entry> historyList) : historyList_(std::move(historyList)) {}

CommHistory::~CommHistory() = default;

String CommHistory::GetRuntimeClassName() const { return "Orvik.Tilo.Tilo2.CommBox.CommHistory"; }

// The count the service reports for a send, as CommBoxOnSendMessage receives it.
SendMessageResult::SendMessageResult(int32_t count) : count_(count) {}

SendMessageResult::~SendMessageResult() = default;

String SendMessageResult::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.CommBox.SendMessageResult";
}

}  // namespace Orvik::Tilo::Tilo2::CommBox

namespace tilo2::core::api {

namespace {

namespace api = ::Orvik::Tilo::Tilo2;
namespace box = ::Orvik::Tilo::Tilo2::CommBox;
using api::CallbackCode;

// Each AsyncMethod pairs the short name with the full log name from TILO2_COMMBOX_NAME; the three
// char constants name the callbacks the same way.
constexpr AsyncMethod kCommBoxConnect{"ConnectAsync", TILO2_COMMBOX_NAME("ConnectAsync")};
constexpr AsyncMethod kCommBoxDisconnect{"DisconnectAsync", TILO2_COMMBOX_NAME("DisconnectAsync")};
constexpr AsyncMethod kCommBoxGetStatus{"GetStatusAsync", TILO2_COMMBOX_NAME("GetStatusAsync")};
constexpr AsyncMethod kGetCommHistory{"GetCommHistoryAsync",
                                      TILO2_COMMBOX_NAME("GetCommHistoryAsync")};
constexpr AsyncMethod kSendMessage{"SendMessageAsync", TILO2_COMMBOX_NAME("SendMessageAsync")};
constexpr char kCommBoxOnReceiveEventName[] = TILO2_COMMBOX_NAME("OnReceiveEvent");
constexpr char kOnCommHistoryName[] = TILO2_COMMBOX_NAME("OnCommHistory");
constexpr char kOnSendMessageName[] = TILO2_COMMBOX_NAME("OnSendMessage");

// Error numbers of the box's own refusals.
constexpr ErrorNumber kErrNotFound = 7;
// These numbers pick the messages in ConnectFailure below; kErrNotFound also marks a send to an
// unknown member.
constexpr ErrorNumber kErrAlreadyOpened = 11;
constexpr ErrorNumber kErrAlreadyUsed = 12;
constexpr ErrorNumber kErrBoxCountOver = 13;
constexpr ErrorNumber kErrBoxClientOver = 14;

// A code the table has no row for still ends its request, as a failure.
CallbackCode CodeOf(int32_t core) {
  // ToCallbackCode throws RuntimeException for a code with no row; mapping that to ErrorFailure
  // still lets the answer reach its waiting request instead of leaving it to time out.
  try {
    return CommonUtils::ToCallbackCode(core);
  } catch (const api::RuntimeException&) {
    return CallbackCode::ErrorFailure;
  }
}

// Event 2 (the box left, by the app or a link given up) ends every request
// still waiting before the event is raised: no answer reaches them any more.
void ConnectionCallback(void* record, int32_t event, void* userData) noexcept {
  // Only a disconnect with both pointers set fails the waiting sends and history requests; every
  // event, this one too, still reaches the frame below.
  if (event == TDC_EVENT_DISCONNECTED && record != nullptr && userData != nullptr) {
    // The reference below may be the last one: its teardown goes to a worker.
    const CoreCallbackScope scope;
    try {
      if (auto device = ResolveUserData<box::CommBox>(userData)) {
        auto& state = api::detail::CommBoxAccess::StateOf(*device);
        // Both tables are failed, so a send and a history request waiting at the same time both
        // wake.
        state.sends.FailAll();
        state.history.FailAll();
      }
    } catch (...) {
      // Resolving allocates nothing it can fail on; the event goes on regardless.
    }
  }
  // Forwarded for every event, whether or not the device still resolved, so the frame sees each
  // connection change.
  CommBoxFrame::OnConnectionEvent(static_cast<TdcCommBox_t*>(record), event, userData);
}

// A text the device layer carries as a C string: a NUL inside would cut it
// there (a member id "m2\0x" would name "m2"). ErrParameter.
void CheckNoNul(const api::String& text, const char* name) {
  // For memberId "m2\0x" find gives 2, and the error reads "memberId holds a NUL at character 2,
  // which would cut it there".
  if (const size_t nul = text.u16().find(u'\0'); nul != std::u16string_view::npos) {
    throw CommonUtils::MakeException(service_device::kErrParameter,
                                     std::string(name) + " holds a NUL at character " +
                                         std::to_string(nul) + ", which would cut it there");
  }
}

// The largest message, escaped at worst six bytes for one, reaches another
// member whole (a received message is read up to the framer's cap).
constexpr size_t kMaxReceived = ::tilo2::core::service::MessageFramer::kMaxPending;
// Fails the build if kMaxMessageBytes grows so far that a worst-case escaped message plus 4096
// bytes of room no longer fits the framer's kMaxPending.
static_assert(6 * static_cast<size_t>(box::CommBox::kMaxMessageBytes) + 4096 <= kMaxReceived);

// A message longer than a box carries: the receiving member (and the
// history) could not read it. ErrParameter, nothing sent.
void CheckMessageSize(size_t bytes) {
  // Only a length strictly above kMaxMessageBytes is refused; a message of exactly that many UTF-8
  // bytes passes.
  if (bytes > static_cast<size_t>(box::CommBox::kMaxMessageBytes)) {
    throw CommonUtils::MakeException(service_device::kErrParameter,
                                     "the message is " + std::to_string(bytes) +
                                         " bytes in UTF-8, beyond the " +
                                         std::to_string(box::CommBox::kMaxMessageBytes) +
                                         " a box message may be (CommBox::kMaxMessageBytes)");
  }
}

// Why a join of `target` failed, in the app's words.
std::string ConnectFailure(ErrorNumber number, const std::string& target, int32_t timeout) {
  // The box's own refusals get box-specific wording with the target in it; every other number
  // falls to the shared service_device wording under the label "message box".
  switch (number) {
    case 7:
      return "the device service at " + target + " knows no such client or member";
    case 9:
      return "a message box is reached only through a device service: name its box id in "
             "brackets on a TCP: or TCPS: target, not \"" +
             target + "\"";
    case kErrAlreadyOpened:
      return "box " + target + " is already open on that host's connection";
    case kErrAlreadyUsed:
      return "another member of box " + target + " uses this member id";
    case kErrBoxCountOver:
      return "the device service at " + target + " holds as many boxes as it can";
    case kErrBoxClientOver:
      return "box " + target + " holds as many members as it can";
    default:
      return service_device::ConnectFailure(number, "message box", target, timeout);
  }
}

// The request of one kind: send it through `send(sequence*)` (a device-API
// result), let go of the object (letGo(): nothing of it is used after), then
// wait for its answer in `table`, which `tables` keeps, and hand back its code
// and result.
template <class Result, class Tables, class State, class Send, class LetGo>
std::pair<CallbackCode, std::shared_ptr<const Result>> Request(
    const std::shared_ptr<Tables>& tables, CommBoxRequestTable<Result>& table, const State& state,
    const Send& send, const LetGo& letGo, const char* what) {
  // Each request gets its own pending; if its event was not made, the request ends with an error
  // before anything is sent.
  auto pending = std::make_shared<CommBoxPending<Result>>();
  if (pending->event == nullptr) CommonUtils::ThrowIfFailed(10);
  // The wait is read once, before sending, so a change to replyWaitMs during the request does not
  // alter this request's wait.
  const int32_t waitMs = state.replyWaitMs.load();
  int32_t sequence = 0;
  // Every BeginSend is closed by exactly one EndSend: in the catch with no success and sequence 0
  // before rethrowing, or after the send with its result and sequence.
  const uint64_t generation = table.BeginSend();
  int result = TDC_ERR_FAILURE;
  try {
    result = send(&sequence);
    // afterSend runs only for a send the device layer accepted, and gets the sequence the answer
    // will carry.
    if (result == TDC_SUCCESS && state.afterSend) state.afterSend(sequence);
  } catch (...) {
    table.EndSend(generation, false, 0, pending);
    throw;
  }
  table.EndSend(generation, result == TDC_SUCCESS, sequence, pending);
  // TDC_ERR_ILLEGAL is checked before the general send check, so a request on a box not joined
  // reads "not connected to a box" as an illegal state.
  if (result == TDC_ERR_ILLEGAL) {
    throw CommonUtils::MakeException(service_device::kErrIllegalState, "not connected to a box");
  }
  service_device::ThrowIfSendFailed(result, what);
  // From here only the tables are used: a box released meanwhile is left,
  // which ends this request.
  const std::shared_ptr<Tables> kept = tables;
  letGo();
  // Waits up to waitMs for the answer matching sequence and returns its code with the result, as
  // the answer callback stored them.
  return table.Wait(sequence, pending, waitMs);
}

}  // namespace

// Only the receive and connection sinks are bound here; the history and send sinks are passed with
// each request's device call.
void CommBoxKind::StoreCallbacks(TdcCommBox_t& record, void* userData) {
  // Not connected yet: no notifier reads the sinks meanwhile. The reply sinks
  // are stored by each request.
  BindSink(record.events.receive, &CommBoxOnReceiveEvent, userData);
  BindSink(record.events.connection, &ConnectionCallback, userData);
}

// Builds the event args from the message's three UTF-8 fields; the flag message != nullptr tells
// RunCallback whether that build may read them.
void CommBoxOnReceiveEvent(void* record, TdcCommBoxMessage_t* message, void* userData) noexcept {
  CommBoxFrame::RunCallback(
      record, kCommBoxOnReceiveEventName, userData, message != nullptr,
      [&] {
        return LogArguments{Pointer{message}, Pointer{userData}};
      },
      [&] {
        return api::detail::EventArgsFactory::Make<box::ReceivedEventArgs>(
            CommonUtils::FromUtf8(message->senderId), CommonUtils::FromUtf8(message->receiverId),
            CommonUtils::FromUtf8(message->message));
      },
      [](const box::ReceivedEventArgs& args) {
        return LogArguments{api::String("SenderId->"),   args.SenderId(),
                            api::String("ReceiverId->"), args.ReceiverId(),
                            api::String("Message->"),    args.Message()};
      },
      [](box::CommBox& device, const std::shared_ptr<box::CommBox>& sender,
         const std::shared_ptr<const box::ReceivedEventArgs>& args) {
        api::detail::CommBoxAccess::StateOf(device).received.Raise(sender, args);
      });
}

// The code is translated once, before the frame runs its steps, so the log and the stored answer
// use the same value; pending is filled by the build step and signalled by the last.
void CommBoxOnCommHistory(void* record, int32_t code, TdcCommBoxMessage_t* messages, int32_t count,
                          int32_t sequence, void* userData) noexcept {
  const CallbackCode translated = CodeOf(code);
  std::shared_ptr<CommBoxPending<box::CommHistory>> pending;
  CommBoxFrame::RunAnswerCallback(
      record, kOnCommHistoryName, userData, true,
      [&] {
        return LogArguments{code, Pointer{messages}, count, sequence, Pointer{userData}};
      },
      [&]() -> std::shared_ptr<const box::CommHistory> {
        std::vector<box::CommHistory::Entry> list;
        // A null list or a count of zero or less gives an empty history; count 3 gives three
        // entries, each keyed "receiverId", "senderId" and "message".
        if (messages != nullptr && count > 0) {
          list.reserve(static_cast<size_t>(count));
          for (int32_t i = 0; i < count; ++i) {
            list.push_back({{"receiverId", CommonUtils::FromUtf8(messages[i].receiverId)},
                            {"senderId", CommonUtils::FromUtf8(messages[i].senderId)},
                            {"message", CommonUtils::FromUtf8(messages[i].message)}});
          }
        }
        // The history is built before the device is resolved; if the device is gone or no request
        // waits for this sequence, the step returns null.
        auto history = api::detail::EventArgsFactory::Make<box::CommHistory>(std::move(list));
        auto device = ResolveUserData<box::CommBox>(userData);
        if (!device) return nullptr;
        // No request waits for this number: the answer is dropped.
        pending = api::detail::CommBoxAccess::StateOf(*device).history.Answer(sequence, translated,
                                                                              history);
        return pending ? history : nullptr;
      },
      [&](const box::CommHistory& history) {
        // Logs the list's address and its size, not its entries.
        return LogArguments{
            api::String("Code->"),        EnumArgument(translated),
            api::String("HistoryList->"), Pointer{&history.HistoryList()},
            api::String("Count->"),       static_cast<int32_t>(history.HistoryList().size())};
      },
      [&](box::CommBox&, const std::shared_ptr<box::CommBox>&,
          const std::shared_ptr<const box::CommHistory>&) { OsCondSignal(&pending->event); });
}

// Same path as the history answer: translate the code, build the result, hand it to the waiting
// send by sequence, then signal that request's event.
void CommBoxOnSendMessage(void* record, int32_t code, int32_t count, int32_t sequence,
                          void* userData) noexcept {
  const CallbackCode translated = CodeOf(code);
  std::shared_ptr<CommBoxPending<box::SendMessageResult>> pending;
  CommBoxFrame::RunAnswerCallback(
      record, kOnSendMessageName, userData, true,
      [&] {
        return LogArguments{code, count, sequence, Pointer{userData}};
      },
      [&]() -> std::shared_ptr<const box::SendMessageResult> {
        // Made from the count the service reported, before looking up whether any request still
        // waits for it.
        auto result = api::detail::EventArgsFactory::Make<box::SendMessageResult>(count);
        auto device = ResolveUserData<box::CommBox>(userData);
        if (!device) return nullptr;
        pending =
            api::detail::CommBoxAccess::StateOf(*device).sends.Answer(sequence, translated, result);
        return pending ? result : nullptr;
      },
      [&](const box::SendMessageResult& result) {
        return LogArguments{api::String("Code->"), EnumArgument(translated), api::String("Count->"),
                            result.Count()};
      },
      [&](box::CommBox&, const std::shared_ptr<box::CommBox>&,
          const std::shared_ptr<const box::SendMessageResult>&) { OsCondSignal(&pending->event); });
}

// Allocated with new for the activation table; DllGetActivationFactory turns a bad_alloc here into
// kEOutOfMemory.
api::IActivationFactory* MakeCommBoxFactory() { return new CreateFactory<box::CommBox>(); }

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::CommBox {

namespace core = ::tilo2::core;
using core::LogArguments;

// The State holds the event source, the frame and the request tables that the requests and
// callbacks above reach through CommBoxAccess.
CommBox::CommBox() : state_(std::make_unique<State>()) {}

CommBox::~CommBox() = default;

// The device is shared by AdoptDevice before Construct is given it and a maker of a fresh record;
// errors inside are named under "Create".
std::shared_ptr<CommBox> CommBox::Create() {
  const core::CommonUtils::ErrorScope scope("Create");
  std::shared_ptr<CommBox> device = core::AdoptDevice(new CommBox());
  device->state_->frame.Construct(device, core::NoLogArguments, [] {
    return core::service_device::NewRecord<core::TdcCommBox_t>();
  });
  return device;
}

String CommBox::GetRuntimeClassName() const { return "Orvik.Tilo.Tilo2.CommBox.CommBox"; }

// An empty handler is refused by CheckHandler; the returned token is what the overload below
// removes.
EventToken CommBox::Received(ReceivedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "Received");
  return state_->received.Add(std::move(handler));
}
void CommBox::Received(EventToken token) {
  core::CommonUtils::RemoveHandler(state_->received, token);
}

// ConnectionChanged handlers are kept by the frame, which raises them from OnConnectionEvent.
EventToken CommBox::ConnectionChanged(ConnectionChangedHandler handler) {
  core::CommonUtils::CheckHandler(handler, "ConnectionChanged");
  return state_->frame.AddConnectionChanged(std::move(handler));
}
void CommBox::ConnectionChanged(EventToken token) { state_->frame.RemoveConnectionChanged(token); }

String CommBox::Admin() const { return state_->frame.Admin(); }
String CommBox::Location() const { return state_->frame.Location(); }

// Every check runs inside the work step, so a bad target, timeout or member id fails the returned
// action rather than throwing from this call; the order is length, target, timeout, then NUL in
// memberId.
IAsyncAction CommBox::ConnectAsync(const String& target, int32_t timeout, const String& memberId) {
  const String carried = core::CarriedTarget(target);
  return core::service_device::AwaitsReply(state_->frame.CallAsync(
      core::kCommBoxConnect,
      [carried, timeout, memberId] {
        return LogArguments{carried, timeout, memberId};
      },
      [target = carried, length = target.size(), timeout, memberId](core::TdcCommBox_t& record) {
        core::CheckTargetLength(length);
        core::service_device::CheckTarget(target);
        core::service_device::CheckConnectTimeout(timeout);
        core::CheckNoNul(memberId, "memberId");
        const auto utf8Target = core::CommonUtils::ToUtf8(target);
        const auto utf8Member = core::CommonUtils::ToUtf8(memberId);
        // Each call makes its own env data for the device call and releases it when the step ends.
        const auto env = core::CommonUtils::CreateEnvData();
        const int result = core::TdcConnectCommBox(env.get(), &record, utf8Target.get(),
                                                   utf8Member.get(), timeout);
        // Zero is success; any other result is mapped to an error number and worded by
        // ConnectFailure with the target as the app gave it, in UTF-8.
        if (result == 0) return;
        const core::ErrorNumber number = core::CommonUtils::ErrorNumberOf(result);
        throw core::CommonUtils::MakeException(
            number, core::ConnectFailure(number, target.utf8(), timeout));
      }));
}

// The raw state pointer is enough here because the frame runs this step while the device's state
// is alive.
IAsyncAction CommBox::DisconnectAsync() {
  return core::service_device::AwaitsReply(state_->frame.CallAsync(
      core::kCommBoxDisconnect, core::NoLogArguments,
      [state = state_.get()](core::TdcCommBox_t& record) {
        core::service_device::Disconnect(record, &core::TdcDisconnectCommBox);
        // The Disconnect report has ended them already; should a handler's
        // raise have been skipped, nothing may still wait for a closed box.
        state->sends.FailAll();
        state->history.FailAll();
      }));
}

IAsyncOperation<std::shared_ptr<const CommBoxStatusInfo>> CommBox::GetStatusAsync() {
  return state_->frame.CallStatusAsync(
      core::kCommBoxGetStatus, core::NoLogArguments,
      [](core::TdcCommBox_t& record) -> std::shared_ptr<const CommBoxStatusInfo> {
        const int32_t state = core::ReadCommBoxConnection(&record).connected;
        return detail::EventArgsFactory::Make<CommBoxStatusInfo>(
            core::service_device::ConnectionFromCore<Connection>(state));
      },
      [](const std::shared_ptr<const CommBoxStatusInfo>& info) {
        return core::service_device::StatusLogArguments(info->Connection());
      });
}

// The work gets letGo so that Request can release the device while it waits; state->requests are
// the kept tables, state->history the table that matches the answer.
IAsyncOperation<std::shared_ptr<const CommHistory>> CommBox::GetCommHistoryAsync() {
  return core::service_device::AwaitsReply(state_->frame.CallAsyncLettingGo(
      core::kGetCommHistory, core::NoLogArguments,
      [state = state_.get()](core::TdcCommBox_t& record,
                             const auto& letGo) -> std::shared_ptr<const CommHistory> {
        // This user data goes with the request, so CommBoxOnCommHistory can resolve the answer
        // back to this device.
        void* const user = state->frame.UserData();
        const auto env = core::CommonUtils::CreateEnvData();
        const auto [code, history] = core::Request(
            state->requests, state->history, *state,
            [&](int32_t* sequence) {
              return core::TdcGetCommHistory(env.get(), &record, sequence,
                                             &core::CommBoxOnCommHistory, user);
            },
            letGo, "the history request");
        // A success with no history is treated as a failure too; the message is chosen by code:
        // too large, failure (no answer, refused or box left), or any other code named by
        // EnumText.
        if (code != CallbackCode::Success || !history) {
          throw core::CommonUtils::MakeException(
              core::kErrFailureNumber,
              code == CallbackCode::ErrorRequestEntityTooLarge
                  ? "the history is too large: its answer is longer than the " +
                        std::to_string(core::kMaxReceived) +
                        " bytes the library reads (or the service refused it as too large)"
              : code == CallbackCode::ErrorFailure
                  ? "no history came: the service failed it, gave no answer within 30000 ms, "
                    "or the box was left"
                  : "the service failed the history request (" + std::string(core::EnumText(code)) +
                        ")");
        }
        return history;
      }));
}

// Returns the count the service reports; the message and member id are checked inside the work
// step, so their errors arrive through the returned operation.
IAsyncOperation<std::shared_ptr<const SendMessageResult>> CommBox::SendMessageAsync(
    const String& message, const String& memberId) {
  // One copy that every step of the call shares: a message may be megabytes,
  // and the steps' closures are moved and copied on their way to the pool.
  auto text = std::make_shared<const String>(message);
  return core::service_device::AwaitsReply(state_->frame.CallAsyncLettingGo(
      core::kSendMessage,
      [text, memberId] {
        return LogArguments{*text, memberId};
      },
      [state = state_.get(), text, memberId](core::TdcCommBox_t& record, const auto& letGo)
          -> std::shared_ptr<const SendMessageResult> {
        const String& sent = *text;
        // A null and an empty String are the same value, so both are refused here before anything
        // is converted.
        if (sent.empty()) {
          throw core::CommonUtils::MakeException(core::service_device::kErrParameter,
                                                 "the message is empty");
        }
        core::CheckNoNul(sent, "message");
        core::CheckNoNul(memberId, "memberId");
        const auto utf8Message = core::CommonUtils::ToUtf8(sent);
        // The NUL check before ensures strlen sees the whole message; the size is counted in UTF-8
        // bytes, so "é" counts 2 though its String size is 1.
        core::CheckMessageSize(std::strlen(utf8Message.get()));
        const auto utf8Member = core::CommonUtils::ToUtf8(memberId);
        void* const user = state->frame.UserData();
        const auto env = core::CommonUtils::CreateEnvData();
        const auto [code, result] = core::Request(
            state->requests, state->sends, *state,
            [&](int32_t* sequence) {
              return core::TdcSendCommBoxMessage(env.get(), &record, utf8Member.get(),
                                                 utf8Message.get(), sequence,
                                                 &core::CommBoxOnSendMessage, user);
            },
            letGo, "the message");
        // Only a success with a result is returned; ErrorNotFound becomes kErrNotFound naming the
        // member, any other code a failure worded by code.
        if (code == CallbackCode::Success && result) return result;
        if (code == CallbackCode::ErrorNotFound) {
          throw core::CommonUtils::MakeException(
              core::kErrNotFound, "the service knows no member \"" + memberId.utf8() + "\"");
        }
        throw core::CommonUtils::MakeException(
            core::kErrFailureNumber,
            code == CallbackCode::ErrorFailure
                ? "no count came: the service failed the send, gave no answer within 30000 ms, "
                  "or the box was left"
                : "the service failed the send (" + std::string(core::EnumText(code)) + ")");
      },
      [text, memberId](const std::shared_ptr<const SendMessageResult>&) {
        // The completion log repeats the message and member id rather than the count.
        return LogArguments{*text, memberId};
      }));
}

}  // namespace Orvik::Tilo::Tilo2::CommBox
