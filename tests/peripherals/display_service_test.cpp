// The LineDisplay behind a device service, end to end against the
// device-service emulator: display documents and their results, the record
// after a refused reconnect, handlers that call back into their sender, a job
// ended by the app's disconnect, and a display an earlier run left open. What
// the display owes the app through its frame (connection events, Admin and
// Location) is held with every other class in device_contract_test.cpp.
//
// Addresses (io_test::address): 5600-5629, 6110.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../service/service_peer.h"
#include "display_test_support.h"
#include "service/pending_jobs.h"
#include "service/test_hooks.h"

namespace display_test {
namespace display_service_test {
namespace {

using service_emulator::ReplyOverride;
using namespace std::chrono_literals;

// A display document without its sequence number, which each request has its own.
std::string WithoutSequence(std::string raw) {
  const size_t start = raw.find("<sequence>");
  const size_t end = raw.find("</sequence>");
  if (start != std::string::npos && end != std::string::npos) raw.erase(start, end - start);
  return raw;
}

class LineDisplayService : public DisplayTest {};

TEST_F(LineDisplayService, TwoSendsGiveTwoIdenticalDocumentsAndARefusedWindowArrivesAsItsCode) {
  ASSERT_NO_FATAL_FAILURE(StartService(5600));
  auto display = Connected();
  EXPECT_EQ(RecordOf(*display)->mode, ::tilo2::core::TDC_MODE_SERVICE);
  display->AddInitialize();
  display->AddCreateWindow(1, 1, 1, 20, 2, ScrollMode::Overwrite);
  display->AddText("Total 5600", 1, 1);
  display->AddMarqueeText("Thank you", Marquee::Walk, 100, 1000, 2, Lang::EN);

  display->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  EXPECT_NE(recorder_.Results()[0].thread, std::this_thread::get_id());

  // No clear in between: the same document again. The service refuses its
  // window this time, and that arrives as the result's code.
  ReplyOverride invalidWindow;
  invalidWindow.success = false;
  invalidWindow.code = "TDSP_INVALID_WINDOW";
  service_->overrideNextReply("display", invalidWindow);
  display->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(2));
  EXPECT_EQ(recorder_.Results()[1].code, CallbackCode::ErrorInvalidWindow);

  ASSERT_TRUE(service_->waitForReceived("display", 2, kDeadline));
  const auto jobs = service_->received("display");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_NE(jobs[0].raw.find("Total 5600"), std::string::npos) << jobs[0].raw;
  EXPECT_NE(jobs[0].raw.find("Thank you"), std::string::npos) << jobs[0].raw;
  EXPECT_EQ(WithoutSequence(jobs[0].raw), WithoutSequence(jobs[1].raw));

  EXPECT_EQ(display->GetStatusAsync().get()->Connection(), Connection::True);

  // Released while connected: the teardown closes the device and the host's
  // link, which nothing else uses.
  display.reset();
  displays_.clear();
  EXPECT_TRUE(service_->waitForConnected(0, kDeadline));
  EXPECT_EQ(service_->received("close_device").size(), 1u);
}

// The service comes back without the session: once the reconnect is refused
// the display's record holds no backend. (The events and the connect that
// follows are the frame's, in device_contract_test.cpp.)
TEST_F(LineDisplayService, ARefusedReconnectLeavesTheRecordWithoutABackend) {
  ASSERT_NO_FATAL_FAILURE(StartService(5603));
  auto display = Connected();
  service_->restart(200ms);
  ASSERT_TRUE(recorder_.WaitChanges(2));
  EXPECT_EQ(recorder_.Changes(), (std::vector<ConnectionEvent>{ConnectionEvent::Reconnecting,
                                                               ConnectionEvent::Disconnect}));
  EXPECT_EQ(LinkKey(RecordOf(*display)->link), nullptr);
}

// A Received handler on the receive thread calls back into its sender: a
// status query and a send may be waited for there; a wait for a disconnect
// (which needs a reply read on this very thread) is refused at once, and the
// disconnect goes on once the handler has returned. Nothing hangs.
TEST_F(LineDisplayService, AHandlerMayCallBackIntoItsSenderWithoutHanging) {
  ASSERT_NO_FATAL_FAILURE(StartService(5605));
  auto display = Connected();
  // Shared with the handler, which may outlive this scope's other locals.
  struct Seen {
    std::mutex mutex;
    std::vector<int32_t> results;  // status's result, its connection, send's, disconnect's wait
    IAsyncAction disconnect;
    std::atomic<bool> once{false};
  };
  auto seen = std::make_shared<Seen>();
  display->Received([seen](const std::shared_ptr<LineDisplay>& sender,
                           const std::shared_ptr<const ReceivedEventArgs>&) {
    if (seen->once.exchange(true)) return;
    const auto status = sender->GetStatusAsync();
    const int32_t statusResult = ResultOf(status);
    const int32_t send = ResultOf(sender->SendDataAsync());
    IAsyncAction disconnect = sender->DisconnectAsync();
    const int32_t waited = ResultOf(disconnect);
    std::lock_guard lock(seen->mutex);
    seen->results = {statusResult,
                     statusResult == 0 ? static_cast<int32_t>(status.get()->Connection()) : -1,
                     send, waited};
    seen->disconnect = disconnect;
  });
  display->AddText("handler 5605");
  display->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(2)) << "the handler's own send ended too";
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(seen->mutex);
    return !seen->results.empty();
  }));
  IAsyncAction disconnect;
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->results, (std::vector<int32_t>{0, static_cast<int32_t>(Connection::True), 0,
                                                   ErrorStatus::ErrIllegalState}));
    disconnect = seen->disconnect;
  }
  ASSERT_TRUE(disconnect);
  EXPECT_EQ(ResultOf(disconnect), 0);
  EXPECT_NE(RecordOf(*display)->mode, ::tilo2::core::TDC_MODE_SERVICE) << "disconnected";
}

// The app disconnects while a display job waits for its result (the service
// drops it): the job ends with ErrorPort before that disconnect's Disconnect,
// both before the operation completes, and nothing follows.
TEST_F(LineDisplayService, AnAppsDisconnectEndsAWaitingJobWithErrorPortBeforeDisconnect) {
  ASSERT_NO_FATAL_FAILURE(StartService(6110));
  auto display = Connected();
  std::mutex mutex;
  std::vector<std::string> order;
  io_test::HandlerGate gate;
  display->Received(gate.Wrap(
      [&](const std::shared_ptr<LineDisplay>&, const std::shared_ptr<const ReceivedEventArgs>& a) {
        std::lock_guard lock(mutex);
        order.push_back(a->Code() == CallbackCode::ErrorPort ? "ErrorPort" : "other result");
      }));
  display->ConnectionChanged(
      gate.Wrap([&](const std::shared_ptr<Object>&,
                    const std::shared_ptr<const ConnectionChangedEventArgs>& a) {
        std::lock_guard lock(mutex);
        order.push_back(a->EventType() == ConnectionEvent::Disconnect ? "Disconnect"
                                                                      : "other event");
      }));
  ReplyOverride held;
  held.drop = true;
  service_->overrideNextReply("display", held);
  display->AddText("held 6110");
  display->SendDataAsync().get();
  ASSERT_TRUE(service_->waitForReceived("display", 1, kDeadline));

  display->DisconnectAsync().get();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"ErrorPort", "Disconnect"}));
  }
  EXPECT_EQ(recorder_.Results().size(), 1u);
  EXPECT_EQ(::tilo2::core::PendingJobCount(), 0);
}

// No object of this process holds the display: a connection of its own that
// opened it and dropped without a "disconnect" does, as an earlier run that
// ended without letting go. The service keeps it for that connection's
// reconnect (the emulator's two minutes, well past the test), and the refusal
// says so and that the hold ends by itself.
TEST_F(LineDisplayService, ADisplayAnEarlierRunLeftOpenIsRefusedSayingTheHoldEndsByItself) {
  ASSERT_NO_FATAL_FAILURE(StartService(5606));
  {
    service_test::Peer earlier(io_test::address(5606), 8009, false);
    ASSERT_TRUE(earlier.ok());
    ASSERT_NE(earlier.next().value_or("").find("<connect>"), std::string::npos);
    ASSERT_TRUE(earlier.send("<open_device><device_id>" + std::string(kDisplayId) +
                             "</device_id><data><buffer>false</buffer><type>type_display</type>"
                             "</data></open_device>"));
    ASSERT_NE(earlier.next().value_or("").find("<code>OK</code>"), std::string::npos);
  }  // dropped without a "disconnect"
  ASSERT_TRUE(service_->waitForConnected(0, 30s));

  auto display = NewDisplay();
  auto connect = display->ConnectAsync(String(target_), 10000);
  try {
    connect.get();
    ADD_FAILURE() << "the connect succeeded";
  } catch (const RuntimeException& error) {
    EXPECT_EQ(error.HResult(), ErrorStatus::ErrInUse) << error.what();
    const std::string text = error.what();
    EXPECT_NE(
        text.find(target_ + " is in use by another connection to the device service; if that is an "
                            "earlier connection from this machine (a run that ended without "
                            "disconnecting), the service frees the device by itself within its "
                            "reconnect window"),
        std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace display_service_test
}  // namespace display_test
