// The HybridPrinter behind a device service, end to end against the
// device-service emulator: a slip from selection to eject, MICR text, refusals
// that arrive as result codes, the raw command, the status monitor, handlers
// that call back into their sender, and a reconnect that names the last
// result read. The frame's connection events, Admin and Location:
// device_contract_test.cpp.
//
// Addresses (io_test::address): 6500-6539.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../support/time_margin.h"
#include "hybrid_test_support.h"

namespace hybrid_test {
namespace hybrid_service_test {
namespace {

using service_emulator::ReplyOverride;
using namespace std::chrono_literals;

class HybridService : public HybridTest {};

// Select, wait, print, eject: each operation's end arrives as Received with
// its own method and code, the slip job goes out as slipprint2.
TEST_F(HybridService, ASlipFromSelectionToEjectEndsEachStepInItsReceived) {
  ASSERT_NO_FATAL_FAILURE(StartService(6500));
  auto printer = Connected();
  EXPECT_EQ(printer->PaperType(), PaperType::Receipt);

  printer->SelectPaperTypeAsync(PaperType::Slip).get();
  EXPECT_EQ(printer->PaperType(), PaperType::Slip);

  ReplyOverride inserted;
  inserted.status = kSlipIn;
  service_->overrideNextReply("slipwaitinsertion", inserted);
  printer->WaitInsertionAsync(-2).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  SetServiceStatus(kSlipIn);

  printer->AddText("Pay 6500\n");
  printer->SendDataAsync(20000).get();
  ASSERT_TRUE(recorder_.WaitResults(2));
  printer->EjectPaperAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(3));

  const auto results = recorder_.Results();
  ASSERT_EQ(results.size(), 3u);
  const Method methods[] = {Method::WaitInsertionAsync, Method::SendDataAsync,
                            Method::EjectPaperAsync};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].method, methods[i]) << i;
    EXPECT_EQ(results[i].code, CallbackCode::Success) << i;
    EXPECT_EQ(results[i].status->Connection(), Connection::True) << i;
    EXPECT_NE(results[i].thread, std::this_thread::get_id()) << i;
  }
  // A result without text reads " " through the service.
  EXPECT_EQ(results[0].data, " ");
  EXPECT_EQ(results[2].data, " ");

  const auto slips = service_->received("slipprint2");
  ASSERT_EQ(slips.size(), 1u);
  EXPECT_NE(slips[0].raw.find("Pay 6500"), std::string::npos) << slips[0].raw;
  EXPECT_EQ(service_->received("eject").size(), 1u);
  printer->DisconnectAsync().get();
  EXPECT_EQ(printer->PaperType(), PaperType::Slip) << "kept past the disconnect";
}

// The characters of the MICR line reach Data unchanged; the read's font and
// WaitTime travel with it.
TEST_F(HybridService, MicrTextReachesDataUnchanged) {
  ASSERT_NO_FATAL_FAILURE(StartService(6501));
  auto printer = Connected();
  printer->WaitTime(0);
  printer->ReadMicrDataAsync(MicrFont::CMC7, 9000).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  const auto result = recorder_.Results()[0];
  EXPECT_EQ(result.method, Method::ReadMicrDataAsync);
  EXPECT_EQ(result.code, CallbackCode::Success);
  EXPECT_EQ(result.data, "T123456789T 0123456789O");
  const auto reads = service_->received("micrread");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_NE(reads[0].raw.find("<font>MICR_CMC7</font>"), std::string::npos) << reads[0].raw;
  EXPECT_NE(reads[0].raw.find("<waittime>0</waittime>"), std::string::npos) << reads[0].raw;
}

// The reconnect after a lost link names the data id of the last event the
// client read (the MICR read's result), so a service that sends again what
// its client missed sends none of what was read.
TEST_F(HybridService, AReconnectNamesTheLastResultReadSoNoneComesAgain) {
  ASSERT_NO_FATAL_FAILURE(StartService(6513));
  auto printer = Connected();
  printer->WaitTime(0);
  printer->ReadMicrDataAsync(MicrFont::CMC7, 9000).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  // The data ids of the device's events the service wrote, in order.
  auto written = [&] {
    std::vector<std::string> ids;
    for (const auto& m : service_->messages()) {
      const size_t at = m.raw.find("<data_id>");
      if (!m.fromService || m.kind != "onreceive" || at == std::string::npos) continue;
      ids.push_back(m.raw.substr(at + 9, m.raw.find('<', at + 9) - at - 9));
    }
    return ids;
  };
  const auto before = written();
  ASSERT_FALSE(before.empty());

  ASSERT_TRUE(service_->resetClient(0));
  ASSERT_TRUE(Eventually([&] {
    const auto changes = recorder_.Changes();
    return std::count(changes.begin(), changes.end(), ConnectionEvent::Reconnect) == 1;
  }));
  const auto reconnects = service_->received("reconnect");
  ASSERT_EQ(reconnects.size(), 1u);
  EXPECT_NE(reconnects[0].raw.find("<received_id>" + before.back() + "</received_id>"),
            std::string::npos)
      << reconnects[0].raw;
  // A receipt after it (refused for the paper the read left; only its
  // order counts): its result comes after anything sent again.
  printer->AddText("after the reconnect\n");
  printer->SendDataAsync(20000).get();
  ASSERT_TRUE(recorder_.WaitResults(2));
  EXPECT_EQ(written(), before) << "an event read was sent again";
  const auto received = recorder_.Results();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, Method::ReadMicrDataAsync);
  EXPECT_EQ(received[1].method, Method::SendDataAsync);
  EXPECT_EQ(received[0].code, CallbackCode::Success);
}

// What the printer's state does not allow is no exception: the operation
// completes and the refusal arrives as the Code of its Received.
TEST_F(HybridService, ARefusedOperationArrivesAsItsReceivedCode) {
  ASSERT_NO_FATAL_FAILURE(StartService(6502));
  constexpr uint32_t kWaitingInsertion = 0x10000;
  constexpr uint32_t kWaitingRemoval = 0x40000;
  struct Case {
    const char* what;
    uint32_t status;
    Method method;
    CallbackCode code;
  };
  const Case cases[] = {
      {"cancel with nothing awaited", kNoPaper, Method::CancelInsertionAsync,
       CallbackCode::ErrorIllegal},
      {"MICR read with a slip in", kSlipIn, Method::ReadMicrDataAsync, CallbackCode::ErrorInserted},
      {"cleaning while an insertion is awaited", kNoPaper | kWaitingInsertion,
       Method::CleanMicrReaderAsync, CallbackCode::ErrorWaitInsertion},
      {"MICR read while paper waits to be taken", kNoPaper | kWaitingRemoval,
       Method::ReadMicrDataAsync, CallbackCode::ErrorWaitRemoval},
  };
  auto printer = Connected();
  size_t seen = 0;
  for (const Case& c : cases) {
    SetServiceStatus(c.status);
    IAsyncAction operation =
        c.method == Method::CancelInsertionAsync ? printer->CancelInsertionAsync()
        : c.method == Method::ReadMicrDataAsync  ? printer->ReadMicrDataAsync(MicrFont::Default, -2)
                                                 : printer->CleanMicrReaderAsync(-2);
    EXPECT_EQ(ResultOf(operation), 0) << c.what;
    ASSERT_TRUE(recorder_.WaitResults(++seen)) << c.what;
    const auto result = recorder_.Results().back();
    EXPECT_EQ(result.method, c.method) << c.what;
    EXPECT_EQ(result.code, c.code) << c.what;
  }
  EXPECT_TRUE(service_->received("micrread").empty()) << "a refusal sends nothing";
}

// The raw command travels as a print job and ends like SendDataAsync; the
// runtime's checks and the service's own come before anything is sent.
TEST_F(HybridService, ForceCommandCases) {
  ASSERT_NO_FATAL_FAILURE(StartService(6503));
  auto printer = Connected();
  const uint8_t bytes[] = {0x1B, 0x40, 0x00, 0x41};
  struct Case {
    std::span<const uint8_t> data;
    int32_t timeout;
    int32_t result;
  };
  const Case refused[] = {
      {{}, 10000, ErrorStatus::ErrParameter},
      {bytes, 600001, ErrorStatus::ErrParameter},
      {bytes, -1, ErrorStatus::ErrParameter},
      {bytes, 0, ErrorStatus::ErrParameter},     // the runtime takes it, the service not
      {bytes, 4999, ErrorStatus::ErrParameter},  // below the service's 5000
  };
  for (const Case& c : refused) {
    EXPECT_EQ(ResultOf(printer->ForceCommandAsync(c.data, c.timeout)), c.result) << c.timeout;
  }
  EXPECT_TRUE(recorder_.Results().empty());

  printer->ForceCommandAsync(bytes, -2).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].method, Method::SendDataAsync);
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  EXPECT_EQ(service_->received("print").size() + service_->received("slipprint2").size() +
                service_->received("print2").size(),
            1u);
}

// Endorsement and validation need their units; a refusal keeps PaperType.
TEST_F(HybridService, APaperWithoutItsUnitIsUnsupportedAndKeepsTheSelection) {
  ASSERT_NO_FATAL_FAILURE(StartService(6504));
  service_->setUnits(false, false, false);
  auto printer = Connected();
  printer->SelectPaperTypeAsync(PaperType::Slip).get();
  const PaperType refused[] = {PaperType::Endorse, PaperType::Validation};
  for (PaperType type : refused) {
    EXPECT_EQ(ResultOf(printer->SelectPaperTypeAsync(type)), ErrorStatus::ErrUnsupported);
    EXPECT_EQ(printer->PaperType(), PaperType::Slip);
  }
  EXPECT_EQ(ResultOf(printer->ReadMicrDataAsync(MicrFont::E13B, -2)), ErrorStatus::ErrUnsupported);
  EXPECT_EQ(ResultOf(printer->CleanMicrReaderAsync(-2)), ErrorStatus::ErrUnsupported);
  printer->SelectPaperTypeAsync(PaperType::Default).get();
  EXPECT_EQ(printer->PaperType(), PaperType::Default);
  // Default prints on the receipt roll.
  printer->AddText("receipt 6504\n");
  printer->SendDataAsync(-2).get();
  ASSERT_TRUE(recorder_.WaitResults(1));
  EXPECT_EQ(recorder_.Results()[0].code, CallbackCode::Success);
  EXPECT_EQ(service_->received("print").size(), 1u);
  EXPECT_TRUE(service_->received("slipprint2").empty());
}

// The device's status monitor reports the hybrid's own changes: an
// insertion wait named by the selected paper, a sheet waiting to be taken.
TEST_F(HybridService, StatusChangedComesFromTheStatusMonitor) {
  ASSERT_NO_FATAL_FAILURE(StartService(6509));
  constexpr uint32_t kWaitingInsertion = 0x10000;
  constexpr uint32_t kWaitingRemoval = 0x40000;
  auto printer = Connected();
  printer->SelectPaperTypeAsync(PaperType::Validation).get();
  printer->Interval(1000);
  printer->StartMonitor();
  SetServiceStatus(kNoPaper | kWaitingInsertion);
  ASSERT_TRUE(recorder_.WaitStatus(EventType::InsertionWaitValidation));
  SetServiceStatus(kNoPaper | kWaitingRemoval);
  ASSERT_TRUE(recorder_.WaitStatus(EventType::RemovalWaitPaper));
  ASSERT_TRUE(recorder_.WaitStatus(EventType::InsertionWaitNone));
  printer->StopMonitor();
  printer->DisconnectAsync().get();
}

// A Received handler on the receive thread calls back into its sender: the
// status (asked over HTTP) and a send may be waited for there, an operation
// started again is taken, and nothing hangs. A wait for a disconnect (in the
// handler of that eject's result), whose close needs a reply this very thread
// would read, is refused at once; the disconnect goes on once the handler has
// returned.
TEST_F(HybridService, AHandlerMayCallBackIntoItsSenderWithoutHanging) {
  ASSERT_NO_FATAL_FAILURE(StartService(6510));
  auto printer = Connected();
  SetServiceStatus(kSlipIn);  // so the ejects go to the service and come back
  struct Seen {
    std::vector<int32_t> results;  // status, send (nothing added); or the disconnect
    IAsyncAction disconnect;
    std::chrono::milliseconds took{0};
  };
  auto seen = std::make_shared<std::vector<Seen>>();
  auto mutex = std::make_shared<std::mutex>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  printer->Received([seen, mutex, calls](const std::shared_ptr<HybridPrinter>& sender,
                                         const std::shared_ptr<const HybdReceivedEventArgs>& args) {
    if (args->Method() != Method::EjectPaperAsync) return;
    const int call = calls->fetch_add(1);
    const auto start = std::chrono::steady_clock::now();
    Seen s;
    if (call == 0) {
      s.results = {ResultOf(sender->GetStatusAsync()), ResultOf(sender->SendDataAsync(-2))};
      // Not waited for: its reply is read by this thread once the handler returns.
      sender->EjectPaperAsync();
    } else if (call == 1) {
      s.disconnect = sender->DisconnectAsync();
      s.results = {ResultOf(s.disconnect)};
    } else {
      return;
    }
    s.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::lock_guard lock(*mutex);
    seen->push_back(s);
  });
  printer->EjectPaperAsync().get();
  ASSERT_TRUE(recorder_.WaitResults(2)) << "the handler's own eject ended too";
  EXPECT_EQ(recorder_.Results()[1].method, Method::EjectPaperAsync);
  EXPECT_EQ(recorder_.Results()[1].code, CallbackCode::Success);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(*mutex);
    return seen->size() == 2;
  }));
  IAsyncAction disconnect;
  {
    std::lock_guard lock(*mutex);
    EXPECT_EQ((*seen)[0].results,
              (std::vector<int32_t>{0, ErrorStatus::ErrIllegalState}))  // nothing was added
        << "the status and the send ended on their own";
    EXPECT_LT((*seen)[0].took, test_support::MarginBefore(std::chrono::seconds(2), 30s));
    // The handler of its own eject's result disconnects and waits.
    EXPECT_EQ((*seen)[1].results, std::vector<int32_t>{ErrorStatus::ErrIllegalState});
    EXPECT_LT((*seen)[1].took, test_support::MarginBefore(std::chrono::seconds(2), 30s));
    disconnect = (*seen)[1].disconnect;
  }
  EXPECT_EQ(ResultOf(disconnect), 0);
  EXPECT_EQ(printer->GetStatusAsync().get()->Connection(), Connection::False);
}

// A refusal is reported on the worker of the refused operation, which holds
// the printer's operation lock while the device layer runs: the event is
// raised once that call has returned, still before the operation completes,
// so its handler may wait for other operations of the printer.
TEST_F(HybridService, ARefusalsHandlerMayWaitForThePrinter) {
  ASSERT_NO_FATAL_FAILURE(StartService(6512));
  auto printer = Connected();
  std::vector<int32_t> seen;  // written by the handler before the eject completes
  io_test::HandlerGate gate;
  printer->Received(gate.Wrap([&](const std::shared_ptr<HybridPrinter>& sender,
                                  const std::shared_ptr<const HybdReceivedEventArgs>& args) {
    if (args->Method() != Method::EjectPaperAsync) return;
    // Bounded: a wait for the lock this thread holds would never end.
    seen.push_back(ResultWithin(sender->GetStatusAsync(), std::chrono::seconds(10)));
    seen.push_back(
        ResultWithin(sender->SelectPaperTypeAsync(PaperType::Slip), std::chrono::seconds(10)));
  }));
  printer->EjectPaperAsync().get();  // nothing in the slip station: refused
  const auto results = recorder_.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].method, Method::EjectPaperAsync);
  EXPECT_EQ(results[0].code, CallbackCode::ErrorIllegal);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(printer->PaperType(), PaperType::Slip);
  printer->DisconnectAsync().get();
}

// A wait for a sheet that the service still runs for a printer the app lets
// go (its answer has not come: no sheet yet): the close cancels it on the
// service first, each wait with its own cancel, so that the service keeps no
// printer waiting for a sheet nobody wants.
TEST_F(HybridService, APrinterLetGoCancelsItsSheetWaitBeforeItsClose) {
  struct Case {
    const char* wait;    // the request the service holds
    const char* cancel;  // what ends it there
  };
  const Case cases[] = {
      {"micrread", "micrcancel"},
      {"micrcleaning", "micrcancel"},
      {"slipwaitinsertion", "slipcancel"},
  };
  ASSERT_NO_FATAL_FAILURE(StartService(6514));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    service_->clearLog();
    ReplyOverride held;
    held.drop = true;
    service_->overrideNextReply(c.wait, held);
    {
      auto printer = Connected();
      const std::string wait = c.wait;
      if (wait == "micrread") {
        printer->ReadMicrDataAsync(MicrFont::E13B, 300000).get();
      } else if (wait == "micrcleaning") {
        printer->CleanMicrReaderAsync(300000).get();
      } else {
        printer->SelectPaperTypeAsync(PaperType::Slip).get();
        printer->WaitInsertionAsync(300000).get();
      }
      ASSERT_TRUE(service_->waitForReceived(c.wait, 1, 10s));
      printers_.clear();  // the app's last reference is the local's
    }
    ASSERT_TRUE(service_->waitForReceived("disconnect", 1, 10s));
    std::vector<std::string> kinds;
    for (const auto& message : service_->received()) kinds.push_back(message.kind);
    const auto at = [&](const std::string& kind) {
      return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin();
    };
    EXPECT_LT(at(c.wait), at(c.cancel));
    EXPECT_LT(at(c.cancel), at("close_device"));
    EXPECT_LT(at("close_device"), static_cast<long>(kinds.size()));
  }
}

}  // namespace
}  // namespace hybrid_service_test
}  // namespace hybrid_test
