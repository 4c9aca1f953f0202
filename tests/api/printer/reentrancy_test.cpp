// Handlers that call back into their sender: a status query, a send and a
// disconnect from StatusChanged, from the job result and from
// ConnectionChanged, each waited for, end within a deadline: served, or the
// wait refused at once with ErrIllegalState where the handler's thread would
// serve it. A refused wait leaves its operation going: the disconnect ends
// once the handler has returned.
//
// Addresses (io_test::address): 2321-2324.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../../service/service_emulator_support.h"
#include "printer_test_support.h"
#include "service/test_hooks.h"

namespace printer_test {
namespace reentrancy_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kIllegal = ErrorStatus::ErrIllegalState;

// What one handler's calls ended with: 0 or the HRESULT.
struct CallResults {
  int32_t status = -1;
  int32_t send = -1;
  int32_t disconnect = -1;
  IAsyncAction disconnectOperation;  // goes on after a refused wait
  bool connected = false;            // the status the handler read
  std::thread::id thread;
  std::chrono::milliseconds took{0};  // all three calls
};

// Runs the calls once, from the first event that reaches it, and keeps what
// they ended with.
class Reentry {
 public:
  void Run(const std::shared_ptr<Printer>& sender, bool withDisconnect) {
    {
      std::lock_guard lock(mutex_);
      if (started_) return;
      started_ = true;
    }
    CallResults r;
    r.thread = std::this_thread::get_id();
    const auto start = Clock::now();
    std::shared_ptr<const PrinterStatusInfo> info;
    auto query = sender->GetStatusAsync();
    r.status = ResultOf(query);
    if (r.status == 0) r.connected = query.get()->Connection() == Connection::True;
    sender->AddText("from a handler\n");
    r.send = ResultOf(sender->SendDataAsync(-2));
    if (withDisconnect) {
      r.disconnectOperation = sender->DisconnectAsync();
      r.disconnect = ResultOf(r.disconnectOperation);
    }
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::lock_guard lock(mutex_);
    results_ = r;
    done_.notify_all();
  }

  std::optional<CallResults> Wait() {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(20), [&] { return results_.has_value(); });
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool started_ = false;
  std::optional<CallResults> results_;
};

class Reentrancy : public PrinterTest {};

// The first events of StartMonitor, and the changes the monitor sees after.
TEST_F(Reentrancy, StatusChangedHandlerCallsBack) {
  Start(2321);
  auto printer = NewPrinter();
  recorder_.Attach(*printer);
  // Shared with the handlers: an event may come after this scope.
  auto reentry = std::make_shared<Reentry>();
  printer->StatusChanged([reentry](const std::shared_ptr<Printer>& sender,
                                   const std::shared_ptr<const StatusChangedEventArgs>&) {
    reentry->Run(sender, false);
  });
  printer->ConnectAsync(String(target_), -2).get();
  const auto start = Clock::now();
  printer->StartMonitor();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  const auto r = reentry->Wait();
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->thread, std::this_thread::get_id());
  EXPECT_EQ(r->status, 0);
  EXPECT_TRUE(r->connected);
  EXPECT_EQ(r->send, 0);
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  EXPECT_TRUE(Eventually([&] { return Count(PrinterBytes(*emulator_), "from a handler") == 1; }));

  // A change seen by a later cycle reaches a handler that calls back as well,
  // and disconnects: it runs on a thread the close would have to wait for, so
  // the wait is refused and the close ends once the handler has returned.
  auto later = std::make_shared<Reentry>();
  printer->StatusChanged([later](const std::shared_ptr<Printer>& sender,
                                 const std::shared_ptr<const StatusChangedEventArgs>& args) {
    if (args->EventType() == EventType::CoverOpen) later->Run(sender, true);
  });
  emulator_->state().setFaults({.coverOpen = true});
  const auto changed = later->Wait();
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->status, 0);
  EXPECT_EQ(changed->disconnect, kIllegal);
  EXPECT_LT(changed->took, std::chrono::seconds(2));
  emulator_->state().setFaults({});
  // The job the handler sent just before is out until its result comes (its
  // queue may still be busy with the monitor's cycle): the close may be
  // refused for it, and goes through once the job has ended.
  const int32_t closed = ResultOf(changed->disconnectOperation);
  if (closed != 0) {
    EXPECT_EQ(closed, ErrorStatus::ErrProcessing);
    ASSERT_TRUE(recorder_.WaitResults(2));
    EXPECT_TRUE(Eventually([&] { return ResultOf(printer->DisconnectAsync()) == 0; }));
  }
  EXPECT_EQ(printer->GetStatusAsync().get()->Connection(), Connection::False);
}

TEST_F(Reentrancy, JobResultHandlerCallsBack) {
  Start(2322);
  auto printer = NewPrinter();
  auto reentry = std::make_shared<Reentry>();
  printer->Received(
      [reentry](const std::shared_ptr<Printer>& sender,
                const std::shared_ptr<const ReceivedEventArgs>&) { reentry->Run(sender, true); });
  printer->ConnectAsync(String(target_), -2).get();
  printer->AddText("first job\n");
  printer->SendDataAsync(-2).get();
  const auto r = reentry->Wait();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 0);
  EXPECT_TRUE(r->connected);
  EXPECT_EQ(r->send, 0);
  EXPECT_EQ(r->disconnect, kIllegal);
  EXPECT_LT(r->took, std::chrono::seconds(2));
  // The refused wait left the close going: it ends on its own, closed, or
  // refused while the handler's job is still out (the printer stays).
  const int32_t closed = ResultOf(r->disconnectOperation);
  EXPECT_TRUE(closed == 0 || closed == ErrorStatus::ErrProcessing) << std::hex << closed;
  EXPECT_TRUE(Eventually([&] { return Count(PrinterBytes(*emulator_), "from a handler") == 1; }));
  if (closed != 0) {
    EXPECT_TRUE(Eventually([&] { return ResultOf(printer->DisconnectAsync()) == 0; }));
  }
  EXPECT_EQ(printer->GetStatusAsync().get()->Connection(), Connection::False);
}

// ConnectionChanged of a printer behind a device service: raised on the
// disconnecting thread by the app's own disconnect (the record is closed by
// then), and on the client's receive thread when the service closes the link:
// there a wait for the disconnect, which needs a reply read on that very
// thread, is refused at once and the disconnect goes on once the handler has
// returned; the status (asked over HTTP) and the send (only written) need no
// receive thread and end at once: the send with ErrConnect while the link is
// down.
TEST_F(Reentrancy, ConnectionChangedHandlerCallsBack) {
  struct Case {
    const char* name;
    int address;
    bool serviceCloses;
    int32_t status;
    int32_t send;
  };
  const Case cases[] = {
      {"app disconnects", 2323, false, 0, kIllegal},
      {"service closes", 2324, true, 0, ErrorStatus::ErrConnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = service_test::startServiceEmulator(c.address);
    ASSERT_NE(service, nullptr);
    ::tilo2::core::SetHttpPorts(io_test::address(c.address).c_str(), service->httpPort(),
                                service->httpsPort());
    auto printer = NewPrinter();
    auto reentry = std::make_shared<Reentry>();
    printer->ConnectionChanged([reentry](const std::shared_ptr<Object>& sender,
                                         const std::shared_ptr<const ConnectionChangedEventArgs>&) {
      reentry->Run(std::dynamic_pointer_cast<Printer>(sender), true);
    });
    printer->ConnectAsync(String("TCP:" + io_test::address(c.address) + "[local_printer]"), -2)
        .get();
    if (c.serviceCloses) {
      ASSERT_TRUE(service->closeClient(0));
    } else {
      EXPECT_EQ(ResultOf(printer->DisconnectAsync()), 0);
    }
    const auto r = reentry->Wait();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, c.status);
    if (!c.serviceCloses) {
      EXPECT_FALSE(r->connected) << "the record is closed";
    }
    EXPECT_EQ(r->send, c.send);
    // Refused, unless it had already ended by itself (a link being given up
    // cannot be closed): a finished operation needs no thread.
    EXPECT_TRUE(r->disconnect == kIllegal ||
                (c.serviceCloses && r->disconnect == ErrorStatus::ErrDisconnect))
        << std::hex << r->disconnect;
    EXPECT_LT(r->took, std::chrono::seconds(2));
    // The disconnect the handler started ends on its own, whatever its outcome
    // (the record already closed, or a link being given up).
    const auto waited = std::chrono::steady_clock::now();
    r->disconnectOperation.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - waited, std::chrono::seconds(10));
    printers_.clear();
    service->stop();
    ::tilo2::core::SetHttpPorts(io_test::address(c.address).c_str(), 0, 0);
  }
}

}  // namespace
}  // namespace reentrancy_test
}  // namespace printer_test
