// The scripted device-service client's own behaviour, which the layer's
// device-service tests rely on.

#include "service_fake/fake_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "device/client.h"
#include "device/test_hooks.h"

namespace tilo2::fake {
namespace fake_service_test {
namespace {

// Two distinct host strings, so a test can tell one host's connection from another's; the fake
// records the host exactly as passed (see Calls("TdevConnectSync")[0].texts).
constexpr const char* kHost = "127.0.0.450";
constexpr const char* kOtherHost = "127.0.0.451";

// Reset runs before and after each test so recorded calls, scripted results, holds and live
// connections never carry over from one test to the next.
class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  // EXPECT rather than ASSERT, so a failed connect still returns; the caller then gets nullptr and
  // fails its own checks.
  TdevConnection_t* Connect(const char* host) {
    TdevConnection_t* connection = nullptr;
    EXPECT_EQ(FakeClient().ConnectSync(nullptr, host, 0, &connection, 10000), 0);
    return connection;
  }
  // The out-parameter is a plain void*, so the helper casts it to a printer handle; a failed open
  // yields nullptr, as in Connect.
  TdevPrinterHandle_t* Open(TdevConnection_t* connection, const char* id) {
    void* handle = nullptr;
    EXPECT_EQ(FakeClient().OpenDeviceSync(nullptr, connection, id, core::kDevicePrinter, &handle,
                                          core::kReplyBound),
              0);
    return static_cast<TdevPrinterHandle_t*>(handle);
  }
};

// While a host's connection stays connected, Connect hands back the same pointer; a second host
// gets its own.
TEST_F(FakeServiceTest, OneConnectionPerConnectedHostUntilDestroyed) {
  TdevConnection_t* first = Connect(kHost);
  EXPECT_EQ(Connect(kHost), first);
  TdevConnection_t* other = Connect(kOtherHost);
  EXPECT_NE(other, first);
  EXPECT_EQ(LiveConnections(), 2);
  EXPECT_EQ(ConnectionOf(kHost), first);
  EXPECT_EQ(FakeClient().IsConnected(first), 1);

  // A connection that went down is not handed out again.
  SetConnected(first, false);
  EXPECT_EQ(FakeClient().IsConnected(first), 0);
  // first is marked down, so a new connection is made; first, other and fresh are now live, and
  // destroying first and fresh below leaves only other, hence a count of 1.
  TdevConnection_t* fresh = Connect(kHost);
  EXPECT_NE(fresh, first);

  EXPECT_EQ(FakeClient().DestroyConnection(first), 0);
  EXPECT_FALSE(IsLive(first));
  EXPECT_EQ(FakeClient().DestroyConnection(fresh), 0);
  EXPECT_EQ(ConnectionOf(kHost), nullptr);
  EXPECT_EQ(LiveConnections(), 1);
}

// Each call is recorded with its target, its integer and text arguments, the calling thread and
// the result it returned.
TEST_F(FakeServiceTest, CallsAreRecordedWithArgumentsThreadAndResult) {
  TdevConnection_t* connection = Connect(kHost);
  TdevPrinterHandle_t* handle = Open(connection, "local_printer");
  SetResult("TdevPrinterSendData", 2);
  // The call runs on a separate thread so that the recorded thread id can be checked against the
  // test thread.
  std::thread([&] {
    EXPECT_EQ(FakeClient().PrinterSendData(nullptr, handle, 5000, "job7", 1, 0), 2);
  }).join();

  const std::vector<Call> sends = Calls("TdevPrinterSendData");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].target, handle);
  // Integer arguments are kept in argument order (5000, 1, 0), apart from the pointer and the
  // string; "job7" goes into texts.
  EXPECT_EQ(sends[0].ints, (std::vector<int64_t>{5000, 1, 0}));
  EXPECT_EQ(sends[0].texts, (std::vector<std::string>{"job7"}));
  EXPECT_NE(sends[0].thread, std::this_thread::get_id());
  EXPECT_EQ(sends[0].result, 2);
  // CallNames lists every recorded call in order, including those made by the Connect and Open
  // helpers.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"TdevConnectSync", "TdevOpenDeviceSync",
                                                   "TdevPrinterSendData"}));
  EXPECT_EQ(Calls("TdevConnectSync")[0].texts, (std::vector<std::string>{kHost}));
  EXPECT_EQ(Calls("TdevConnectSync")[0].target, connection);
}

// Pushed results are used first in first out (3, then 0); after that the standing result from
// SetResult (4) answers every call.
TEST_F(FakeServiceTest, QueuedResultsComeBeforeTheStandingOne) {
  SetResult("TdevStartMonitor", 4);
  PushResult("TdevStartMonitor", 3);
  PushResult("TdevStartMonitor", 0);
  TdevPrinterHandle_t* handle = Open(Connect(kHost), "p");
  EXPECT_EQ(FakeClient().StartMonitor(handle), 3);
  EXPECT_EQ(FakeClient().StartMonitor(handle), 0);
  EXPECT_EQ(FakeClient().StartMonitor(handle), 4);
  EXPECT_EQ(FakeClient().StartMonitor(handle), 4);
}

// A scripted failing result leaves the out-parameter null and counts no live connection.
TEST_F(FakeServiceTest, FailedConnectLeavesNoConnection) {
  PushResult("TdevConnectSync", 255);
  TdevConnection_t* connection = nullptr;
  EXPECT_EQ(FakeClient().ConnectSync(nullptr, kHost, 0, &connection, 1000), 255);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(LiveConnections(), 0);
  // A null host answers 1 without any scripting.
  EXPECT_EQ(FakeClient().ConnectSync(nullptr, nullptr, 0, &connection, 1000), 1);
}

TEST_F(FakeServiceTest, OpeningAnOpenDeviceIdAgainAnswersErrInUse) {
  TdevConnection_t* connection = Connect(kHost);
  TdevPrinterHandle_t* handle = Open(connection, "p");
  void* second = nullptr;
  // Opening an id that is already open answers kClientErrInUse and leaves the out-parameter null.
  EXPECT_EQ(FakeClient().OpenDeviceSync(nullptr, connection, "p", 0, &second, core::kReplyBound),
            core::kClientErrInUse);
  EXPECT_EQ(second, nullptr);
  void* preset = handle;
  // An out-parameter that is already non-null answers 1, even for an id ("q") that was never
  // opened.
  EXPECT_EQ(FakeClient().OpenDeviceSync(nullptr, connection, "q", 0, &preset, core::kReplyBound),
            1);
  EXPECT_EQ(FakeClient().CloseDeviceSync(nullptr, connection, handle), 0);
  EXPECT_NE(Open(connection, "p"), nullptr);
  // HandlesOf counts both handles ever opened on the connection (the closed one and the reopened
  // one), while OpenDevices counts only the one still open.
  EXPECT_EQ(HandlesOf(connection).size(), 2u);
  EXPECT_EQ(OpenDevices(connection), 1);
}

// With no listener, the layer's disconnected notifier destroys the connection.
TEST_F(FakeServiceTest, DisconnectIfUnusedWaitsForTheLastDevice) {
  // how picks the notifier delivery mode; notified says whether TdevDestroyConnection should be
  // recorded; otherThread says whether that call should come from a thread other than the test's.
  struct Case {
    DisconnectNotify how;
    bool notified;
    bool otherThread;
  };
  for (const Case& c : {Case{DisconnectNotify::kCallerThread, true, false},
                        Case{DisconnectNotify::kOwnThread, true, true},
                        Case{DisconnectNotify::kNone, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.how));
    Reset();
    SetDisconnectNotify(c.how);
    TdevConnection_t* connection = Connect(kHost);
    ASSERT_EQ(FakeClient().SetDisconnectCallback(connection), 0);
    TdevPrinterHandle_t* a = Open(connection, "a");
    TdevPrinterHandle_t* b = Open(connection, "b");
    ASSERT_EQ(FakeClient().CloseDeviceSync(nullptr, connection, a), 0);
    // Device b is still open, so the call succeeds but the connection stays live and mapped to its
    // host.
    EXPECT_EQ(FakeClient().DisconnectIfUnused(nullptr, connection), 0);
    EXPECT_TRUE(IsLive(connection));
    EXPECT_EQ(ConnectionOf(kHost), connection);

    ASSERT_EQ(FakeClient().CloseDeviceSync(nullptr, connection, b), 0);
    EXPECT_EQ(FakeClient().DisconnectIfUnused(nullptr, connection), 0);
    // Once the last device is closed, the host is unmapped in every mode, even kNone, where no
    // notifier fires.
    EXPECT_EQ(ConnectionOf(kHost), nullptr);
    // Waiting for the fake to go idle lets a notifier running on its own thread finish before the
    // destroy count is read.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(CallCount("TdevDestroyConnection"), c.notified ? 1 : 0);
    if (c.notified) {
      EXPECT_FALSE(IsLive(connection));
      EXPECT_EQ(Calls("TdevDestroyConnection")[0].thread != std::this_thread::get_id(),
                c.otherThread);
    }
  }
}

TEST_F(FakeServiceTest, ScriptedDisconnectFailureKeepsTheConnection) {
  TdevConnection_t* connection = Connect(kHost);
  ASSERT_EQ(FakeClient().SetDisconnectCallback(connection), 0);
  // A scripted non-zero result makes DisconnectIfUnused return it, keep the host mapped and fire
  // no destroy.
  PushResult("TdevDisconnectIfUnused", 4);
  EXPECT_EQ(FakeClient().DisconnectIfUnused(nullptr, connection), 4);
  EXPECT_EQ(ConnectionOf(kHost), connection);
  EXPECT_EQ(CallCount("TdevDestroyConnection"), 0);
}

TEST_F(FakeServiceTest, DocumentKeepsAppendedElementsUntilCleared) {
  TdevPrinterHandle_t* handle = Open(Connect(kHost), "p");
  EXPECT_EQ(FakeClient().PrinterAddText(handle, "Hello"), 0);
  PushResult("TdevPrinterAddCut", 1);  // refused: left out of the document
  EXPECT_EQ(FakeClient().PrinterAddCut(handle, 9), 1);
  EXPECT_EQ(FakeClient().PrinterAddCut(handle, 1), 0);
  const uint8_t bytes[] = {0x1b, 0x40};
  EXPECT_EQ(FakeClient().AddCommand(handle, bytes, 2), 0);

  // Only accepted elements are kept, in order: the text, the cut with argument 1, then the raw
  // command bytes; the refused cut with 9 is absent.
  std::vector<Call> document = Document(handle);
  ASSERT_EQ(document.size(), 3u);
  EXPECT_EQ(document[0].name, "TdevPrinterAddText");
  EXPECT_EQ(document[0].texts[0], "Hello");
  EXPECT_EQ(document[1].ints, (std::vector<int64_t>{1}));
  EXPECT_EQ(document[2].bytes, (std::vector<uint8_t>{0x1b, 0x40}));

  // Sending records a job that snapshots the document, so the job keeps its 3 elements after
  // ClearCommandBuffer empties the handle's live document.
  EXPECT_EQ(FakeClient().PrinterSendData(nullptr, handle, 10000, "", 0, 0), 0);
  EXPECT_EQ(FakeClient().ClearCommandBuffer(handle), 0);
  EXPECT_TRUE(Document(handle).empty());
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].document.size(), 3u);

  EXPECT_EQ(FakeClient().PrinterAddText(handle, "again"), 0);
  // Clearing through the handle's document object empties it as ClearCommandBuffer does.
  EXPECT_EQ(FakeClient().DocClearBody(DocumentOf(handle)), 0);
  EXPECT_TRUE(Document(handle).empty());
  // A null handle answers 1.
  EXPECT_EQ(FakeClient().PrinterAddText(nullptr, "x"), 1);
}

TEST_F(FakeServiceTest, StatusQueriesAnswerTheScriptedWord) {
  TdevPrinterHandle_t* handle = Open(Connect(kHost), "p");
  uint32_t word = 99;
  int32_t battery = 99;
  EXPECT_EQ(FakeClient().PrinterGetStatus(nullptr, handle, &word, &battery), 0);
  // With nothing scripted, the status word is kStatusOnline.
  EXPECT_EQ(word, kStatusOnline);

  // SetStatus sets the standing answer (word 0x20, battery 0x3106); pushed entries are used first,
  // in order, and the kStatusNeverStarted entry comes back as word 0.
  SetStatus(0, 0x20, 0x3106);
  PushStatus(0, kStatusNoResponse, 0);
  PushStatus(0, kStatusNeverStarted, 0);
  EXPECT_EQ(FakeClient().PrinterGetStatus(nullptr, handle, &word, &battery), 0);
  EXPECT_EQ(word, kStatusNoResponse);
  EXPECT_EQ(FakeClient().PrinterGetStatus(nullptr, handle, &word, &battery), 0);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(FakeClient().PrinterGetStatus(nullptr, handle, &word, &battery), 0);
  EXPECT_EQ(word, 0x20u);
  EXPECT_EQ(battery, 0x3106);

  // A null word pointer makes the query answer 1.
  EXPECT_EQ(FakeClient().PrinterGetStatus(nullptr, handle, nullptr, &battery), 1);
  // A query that cannot start leaves the word 0.
  EXPECT_EQ(FakeClient().PrinterGetStatus(nullptr, nullptr, &word, &battery), 0);
  EXPECT_EQ(word, 0u);
}

TEST_F(FakeServiceTest, HeldCallBlocksUntilReleased) {
  TdevPrinterHandle_t* handle = Open(Connect(kHost), "p");
  Hold("TdevPrinterSendData");
  auto send = std::async(std::launch::async, [&] {
    return FakeClient().PrinterSendData(nullptr, handle, 10000, "", 0, 0);
  });
  // Waiting until the call is actually parked makes the following checks independent of thread
  // timing.
  ASSERT_TRUE(WaitBlocked("TdevPrinterSendData"));
  // Recorded while blocked; other functions go on.
  EXPECT_EQ(CallCount("TdevPrinterSendData"), 1);
  EXPECT_EQ(FakeClient().PrinterAddText(handle, "meanwhile"), 0);
  // A zero-length wait confirms the held send still has not returned.
  EXPECT_EQ(send.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ReleaseHold("TdevPrinterSendData");
  EXPECT_EQ(send.get(), 0);
  // ReleaseHold lifts the hold for good: nothing stays blocked, and the next send below returns at
  // once.
  EXPECT_EQ(BlockedCount("TdevPrinterSendData"), 0);
  // Released for good: later calls pass.
  EXPECT_EQ(FakeClient().PrinterSendData(nullptr, handle, 10000, "", 0, 0), 0);
}

TEST_F(FakeServiceTest, NotifiersFireOnlyWhenInstalledAndOnAFakeThread) {
  TdevConnection_t* connection = Connect(kHost);
  TdevPrinterHandle_t* handle = Open(connection, "p");
  // Each Fire function returns false when the matching notifier has not been installed.
  EXPECT_FALSE(FireStatusEvent(handle, 1));
  EXPECT_FALSE(FirePrintResult(handle, 1, 0, kStatusOnline, 0, ""));
  EXPECT_FALSE(FireReconnected(connection));
  // Installing the online notifier enables kind 1 only; kind 2 stays off, and firing kind 13 still
  // returns false.
  ASSERT_EQ(FakeClient().PrinterSetOnlineCallback(handle), 0);
  EXPECT_TRUE(IsInstalled(handle, 1));
  EXPECT_FALSE(IsInstalled(handle, 2));
  EXPECT_TRUE(FireStatusEvent(handle, 1));
  // Notifiers run on a thread of the fake's own, never on the caller's.
  EXPECT_NE(LastNotifierThread(), std::thread::id());
  EXPECT_NE(LastNotifierThread(), std::this_thread::get_id());
  EXPECT_FALSE(FireStatusEvent(handle, 13));
}

TEST_F(FakeServiceTest, ResetFreesEveryLiveConnection) {
  Open(Connect(kHost), "p");
  Connect(kOtherHost);
  Hold("TdevStopMonitor");
  // Reset frees every live connection, clears the call record and drops holds.
  Reset();
  EXPECT_EQ(LiveConnections(), 0);
  EXPECT_TRUE(Calls().empty());
  // The stop is no longer held, so it returns 1 at once instead of blocking.
  EXPECT_EQ(FakeClient().StopMonitor(nullptr), 1);  // no longer held
}

}  // namespace
}  // namespace fake_service_test
}  // namespace tilo2::fake

namespace tilo2::fake {
namespace fake_service_test {
namespace {

// A table entry left out of an initializer is null and only fails when the
// layer first calls it; every entry is a pointer of the same size.
bool EveryEntrySet(const core::ServiceClient& table) {
  // The table is treated as an array of equal-sized function pointers, and the entry count is its
  // size divided by one pointer's size.
  constexpr size_t kEntries = sizeof(core::ServiceClient) / sizeof(void (*)());
  // This fails the build if the table ever gains a member that is not pointer-sized, or any
  // padding.
  static_assert(kEntries * sizeof(void (*)()) == sizeof(core::ServiceClient));
  void (*entries[kEntries])();
  // The bytes are copied into a real pointer array rather than reading the struct through a cast.
  std::memcpy(entries, &table, sizeof(table));
  return std::all_of(entries, entries + kEntries, [](void (*entry)()) { return entry != nullptr; });
}

TEST(ServiceClientTable, RealAndFakeTablesHaveEveryEntry) {
  EXPECT_TRUE(EveryEntrySet(core::kRealServiceClient));
  EXPECT_TRUE(EveryEntrySet(FakeClient()));
}

TEST(ServiceClientTable, TheLayerCallsTheInstalledTableUntilRestored) {
  // Reset installs the fake table, and per the check below it is already in force before any test
  // runs.
  Reset();
  // The fake is in force before any test ran.
  EXPECT_EQ(&core::Client(), &FakeClient());

  // A copy of the fake table with only ConnectSync replaced; the capture-less lambda converts to a
  // plain function pointer.
  core::ServiceClient refusing = FakeClient();
  refusing.ConnectSync = [](core::TdcBackendEnv_t*, const char*, int32_t, core::TdevConnection_t**,
                            int32_t) { return 3; };
  // SetServiceClient returns the table it replaces.
  EXPECT_EQ(core::SetServiceClient(&refusing), &FakeClient());
  // Calls through Client() now reach the refusing table, not the fake.
  core::TdevConnection_t* connection = nullptr;
  EXPECT_EQ(core::Client().ConnectSync(nullptr, "127.0.0.452", 0, &connection, 1000), 3);
  // The refusing entry never reaches the fake, so no connect is recorded.
  EXPECT_EQ(CallCount("TdevConnectSync"), 0);

  // Null puts the real client back; the fake's Reset installs the fake again.
  EXPECT_EQ(core::SetServiceClient(nullptr), &refusing);
  EXPECT_EQ(&core::Client(), &core::kRealServiceClient);
  Reset();
  EXPECT_EQ(&core::Client(), &FakeClient());
  EXPECT_EQ(core::Client().ConnectSync(nullptr, "127.0.0.452", 0, &connection, 1000), 0);
  EXPECT_EQ(CallCount("TdevConnectSync"), 1);
  // This final Reset leaves the fake installed and its record empty for later tests.
  Reset();
}

}  // namespace
}  // namespace fake_service_test
}  // namespace tilo2::fake
