// The LineDisplay behind a device service, end to end against the
// device-service emulator: display documents and their results, the
// connection events of a link that drops, comes back or is refused, the
// Disconnect of DisconnectAsync, handlers that throw, and Admin and Location
// read while the link comes and goes.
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

#include "display_test_support.h"
#include "service/pending_jobs.h"
#include "service/test_hooks.h"

namespace display_test {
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

// The Disconnect of a service DisconnectAsync is raised on the operation's
// worker before the operation completes; the display may connect again.
TEST_F(LineDisplayService, DisconnectAsyncRaisesDisconnectBeforeItCompletes) {
  ASSERT_NO_FATAL_FAILURE(StartService(5601));
  auto display = Connected();
  display->DisconnectAsync().get();
  // Read without waiting: the event came before get() returned.
  const auto changes = recorder_.ChangeRecords();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].event, ConnectionEvent::Disconnect);
  EXPECT_NE(changes[0].thread, std::this_thread::get_id());
  EXPECT_EQ(display->GetStatusAsync().get()->Connection(), Connection::False);
  EXPECT_EQ(ResultOf(display->SendDataAsync()), ErrorStatus::ErrIllegalState);
  EXPECT_EQ(ResultOf(display->DisconnectAsync()), ErrorStatus::ErrIllegalState);

  display->ConnectAsync(String(target_), 10000).get();
  EXPECT_EQ(ResultOf(display->ConnectAsync(String(target_), 10000)), ErrorStatus::ErrIllegalState);
  display->DisconnectAsync().get();
  EXPECT_EQ(recorder_.Changes(), (std::vector<ConnectionEvent>{ConnectionEvent::Disconnect,
                                                               ConnectionEvent::Disconnect}));
}

// A link reset under the display: Reconnecting, then Reconnect, and jobs go
// on. Handlers added after the recorder throw on every event: each throw ends
// only its own raise, every later event still reaches the recorder.
TEST_F(LineDisplayService, ADroppedLinkRaisesReconnectingThenReconnectPastThrowingHandlers) {
  ASSERT_NO_FATAL_FAILURE(StartService(5602));
  auto display = Connected();
  std::atomic<int> thrown{0};
  io_test::HandlerGate gate;
  display->ConnectionChanged(
      gate.Wrap([&](const std::shared_ptr<Object>&,
                    const std::shared_ptr<const ConnectionChangedEventArgs>&) {
        ++thrown;
        throw RuntimeException(ErrorStatus::ErrFailure, "handler 5602");
      }));
  display->Received(gate.Wrap(
      [&](const std::shared_ptr<LineDisplay>&, const std::shared_ptr<const ReceivedEventArgs>&) {
        ++thrown;
        throw std::runtime_error("handler 5602");
      }));
  display->AddText("before 5602");
  display->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(1));

  ASSERT_TRUE(service_->resetClient(service_->newestClient()));
  ASSERT_TRUE(recorder_.WaitChanges(2));
  EXPECT_EQ(recorder_.Changes(), (std::vector<ConnectionEvent>{ConnectionEvent::Reconnecting,
                                                               ConnectionEvent::Reconnect}));

  display->ClearCommandBuffer();
  display->AddText("after 5602");
  display->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(2));
  EXPECT_EQ(recorder_.Results()[1].code, CallbackCode::Success);
  EXPECT_TRUE(Eventually([&] { return thrown.load() == 4; }));
  EXPECT_EQ(display->GetStatusAsync().get()->Connection(), Connection::True);
  display->DisconnectAsync().get();
}

// The service comes back without the session: the reconnect is refused,
// Disconnect is raised once, and the display connects again as new.
TEST_F(LineDisplayService, ARefusedReconnectRaisesDisconnectOnceAndTheDisplayConnectsAgain) {
  ASSERT_NO_FATAL_FAILURE(StartService(5603));
  auto display = Connected();
  service_->restart(200ms);
  ASSERT_TRUE(recorder_.WaitChanges(2));
  EXPECT_EQ(recorder_.Changes(), (std::vector<ConnectionEvent>{ConnectionEvent::Reconnecting,
                                                               ConnectionEvent::Disconnect}));
  EXPECT_EQ(RecordOf(*display)->handle, nullptr);
  EXPECT_EQ(display->GetStatusAsync().get()->Connection(), Connection::False);
  EXPECT_EQ(ResultOf(display->DisconnectAsync()), ErrorStatus::ErrIllegalState);

  ASSERT_TRUE(
      Eventually([&] { return ResultOf(display->ConnectAsync(String(target_), 10000)) == 0; }));
  display->AddShowClock();
  display->SendDataAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  EXPECT_EQ(recorder_.Changes(), (std::vector<ConnectionEvent>{ConnectionEvent::Reconnecting,
                                                               ConnectionEvent::Disconnect}))
      << "one Disconnect for the refused reconnect";
  display->DisconnectAsync().get();
}

// Admin and Location are the host's admin_info texts; read from other threads
// together with the status while the link drops and comes back, each read is
// whole (the texts or, while the display is between links, "") and none waits.
TEST_F(LineDisplayService, AdminAndLocationHoldWhileTheLinkDropsAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(StartService(5604));
  service_->setAdmin("Admin 5604", "Counter 4");
  auto display = Connected();
  ASSERT_TRUE(Eventually([&] { return display->Admin().utf8() == "Admin 5604"; }));
  EXPECT_EQ(display->Location().utf8(), "Counter 4");

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string admin = display->Admin().utf8();
        const std::string location = display->Location().utf8();
        if ((admin != "" && admin != "Admin 5604") || (location != "" && location != "Counter 4")) {
          ++torn;
        }
        const auto status = display->GetStatusAsync();
        if (ResultOf(status) != 0) ++torn;
        ++reads;
      }
    });
  }
  for (int round = 0; round < 3; ++round) {
    const size_t before = recorder_.Changes().size();
    ASSERT_TRUE(service_->resetClient(service_->newestClient()));
    ASSERT_TRUE(recorder_.WaitChanges(before + 2));
    EXPECT_EQ(recorder_.Changes().back(), ConnectionEvent::Reconnect);
  }
  EXPECT_TRUE(Eventually([&] { return reads.load() > 10; }));
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(display->Admin().utf8(), "Admin 5604");
  EXPECT_EQ(display->Location().utf8(), "Counter 4");
  display->DisconnectAsync().get();
  EXPECT_EQ(display->Admin().utf8(), "");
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
  EXPECT_EQ(::tilo2::core::TdevPendingJobCount(), 0);
}

}  // namespace
}  // namespace display_test
