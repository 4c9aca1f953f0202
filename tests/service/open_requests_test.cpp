// Opens that the client refuses or gives up: a second membership of a message
// box on one host never goes out, and the reply to an open whose wait ended
// changes nothing on the client, while the service is kept from holding a
// device for nobody.

#include <atomic>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"
#include "service/reply_codes.h"

namespace host_test {
namespace open_requests_test {
namespace {

using service_emulator::ReplyOverride;

// Addresses 5500-5549 belong to these tests.

class OpenRequests : public HostTest {
 protected:
  // A message from the service after everything it sent so far; once the
  // client shows it, everything before it was read.
  void readEverything(TdevConnection_t* c) {
    const std::string name = "marker" + std::to_string(++markers_);
    ASSERT_TRUE(emulator_->sendMessage(
        0, "<admin_info><data><admin_name>" + name + "</admin_name></data></admin_info>"));
    ASSERT_TRUE(Eventually([&] {
      std::string seen;
      ConnectionAdminInfo(c, &seen, nullptr);
      return seen == name;
    })) << "the client stopped reading";
  }

  // The data id the service put in its last message of the kind.
  int32_t lastDataId(const std::string& kind) const {
    int32_t id = 0;
    for (const auto& m : emulator_->messages()) {
      const auto at = m.raw.find("<data_id>");
      if (m.fromService && m.kind == kind && at != std::string::npos)
        id = std::atoi(m.raw.c_str() + at + 9);
    }
    return id;
  }

  int markers_ = 0;
};

// ---- Late open_device replies ----------------------------------------------------

struct LateCase {
  const char* name;
  int address;
  std::optional<std::string> code;  // of the late reply; none: OK
  bool reopenAtOnce;                // the next open goes out before the late reply comes
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class LateOpenReply : public OpenRequests, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateOpenReply, ChangesNothingAndTheNextOpenWorks) {
  const LateCase& param = GetParam();
  auto& e = service(param.address);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  const int32_t before = GetReceivedId(c);
  ReplyOverride late;
  late.code = param.code;
  late.delay = 1500ms;
  e.overrideNextReply("open_device", late);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle, 300), 3);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(TdevFindDriverHandle(c, "local_printer"), nullptr);

  if (param.reopenAtOnce) {
    // The service answers this one (in use) before the late one (opened): the
    // open is served by whichever says the device is open.
    ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(waitForSent(e, "open_device", 2, 10s));
    readEverything(c);
    int32_t state = -1;
    EXPECT_NE(TdevFindDriverHandle(c, "local_printer", nullptr, &state), nullptr);
    EXPECT_EQ(state, kHandleOpen);
    EXPECT_TRUE(e.received("close_device").empty());
    EXPECT_EQ(e.openDevices(e.clientId(1)), std::vector<std::string>{"local_printer"});
  } else {
    ASSERT_TRUE(waitForSent(e, "open_device", 1, 10s));
    if (!param.code) {
      // The service opened the device for nobody: the client closes it again.
      ASSERT_TRUE(e.waitForReceived("close_device", 1, 10s));
      ASSERT_TRUE(waitForSent(e, "close_device", 1, 10s));
    }
    readEverything(c);
    EXPECT_EQ(GetReceivedId(c), before) << "a reply nobody waited for stored its data id";
    EXPECT_EQ(TdevFindDriverHandle(c, "local_printer"), nullptr);
    EXPECT_EQ(CountBusyRecords(c), 0);
    EXPECT_TRUE(e.openDevices(e.clientId(1)).empty());

    ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GetReceivedId(c), lastDataId("open_device"));
  }
  EXPECT_EQ(e.received("open_device").size(), 2u);
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0);
  EXPECT_TRUE(e.openDevices(e.clientId(1)).empty());
}

INSTANTIATE_TEST_SUITE_P(Replies, LateOpenReply,
                         ::testing::Values(LateCase{"Opened", 5500, std::nullopt, false},
                                           LateCase{"Failed", 5501,
                                                    std::string("DEVICE_OPEN_ERROR"), false},
                                           LateCase{"AfterTheNextOpen", 5502, std::nullopt, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The service answers in order: with one open given up and another waiting,
// the first success serves the waiting open, and the reply after it is the
// one nobody waits for; it neither touches the open handle nor releases the
// device that handle holds.
TEST_F(OpenRequests, RepliesAfterAGivenUpOpenAreCountedInOrder) {
  auto& e = service(5503);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  ReplyOverride silent;
  silent.drop = true;
  e.overrideNextReply("open_device", silent);
  void* handle = nullptr;
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle, 300), 3);
  e.overrideNextReply("open_device", silent);
  std::atomic<int> result{-1};
  std::thread opener(
      [&] { result = TdevOpenDeviceSync(nullptr, c, "local_printer", kDevicePrinter, &handle); });
  ASSERT_TRUE(e.waitForReceived("open_device", 2, 10s));
  const std::string opened =
      "<open_device><device_id>local_printer</device_id><data><code>OK</code></data>"
      "<data_id>90</data_id></open_device>";
  const std::string again =
      "<open_device><device_id>local_printer</device_id><data><code>OK</code></data>"
      "<data_id>91</data_id></open_device>";
  ASSERT_TRUE(e.sendMessage(0, opened));
  opener.join();
  ASSERT_EQ(result.load(), 0);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(e.sendMessage(0, again));
  readEverything(c);
  int32_t state = -1;
  EXPECT_EQ(TdevFindDriverHandle(c, "local_printer", nullptr, &state).get(), handle);
  EXPECT_EQ(state, kHandleOpen);
  EXPECT_EQ(GetReceivedId(c), 90) << "the reply nobody waited for stored its data id";
  EXPECT_TRUE(e.received("close_device").empty()) << "the open handle's device was released";
  EXPECT_EQ(TdevCloseDeviceSync(nullptr, c, handle), 0);
}

// ---- One membership of a box per host -------------------------------------------------

Records<std::string> g_received;

void OnReceive(TdevCommBoxEntry_t* entry, const char*, const TdevCommHistoryItem_t* item) {
  g_received.add(entry->memberId + ":" + item->message);
}

TEST_F(OpenRequests, SecondMembershipOfABoxIsRefusedBeforeSending) {
  auto& e = service(5510);
  TdevConnection_t* c = connect();
  ASSERT_NE(c, nullptr);
  auto openBox = [&](const char* member) {
    TdevCommBoxEntry_t* entry = nullptr;
    const int result = TdevOpenCommBoxSync(nullptr, c, "b1", member, &entry);
    EXPECT_EQ(entry == nullptr, result != 0);
    return result;
  };
  // Refused with the service's own answer, and nothing goes out.
  auto expectRefused = [&](const char* when) {
    const size_t sent = e.received().size();
    for (const char* member : {"me", "you"}) {
      EXPECT_EQ(openBox(member), kClientErrAlreadyOpened) << when << ", member " << member;
    }
    EXPECT_EQ(e.received().size(), sent) << when;
    EXPECT_EQ(CountBusyRecords(c), 1) << when;
  };

  ReplyOverride slow;
  slow.delay = 1000ms;
  e.overrideNextReply("open_commbox", slow);
  std::atomic<int> firstResult{-1};
  TdevCommBoxEntry_t* first = nullptr;
  std::thread opener([&] { firstResult = TdevOpenCommBoxSync(nullptr, c, "b1", "me", &first); });
  ASSERT_TRUE(e.waitForReceived("open_commbox", 1, 10s));
  expectRefused("while opening");
  opener.join();
  ASSERT_EQ(firstResult.load(), 0);
  ASSERT_NE(first, nullptr);
  expectRefused("while open");

  // The first membership still hears its box.
  g_received.clear();
  {
    LockGuard guard(first->callbackLock);
    first->receive = &OnReceive;
  }
  ASSERT_TRUE(e.sendMessage(0,
                            "<commbox_data><sequence>0</sequence><data><type>onreceive</type>"
                            "<box_id>b1</box_id><data><sender_id>other</sender_id><receiver_id>"
                            "me</receiver_id><message>still here</message></data></data>"
                            "</commbox_data>"));
  ASSERT_TRUE(g_received.waitFor(1, 10s));
  EXPECT_EQ(g_received.all(), std::vector<std::string>{"me:still here"});

  // While its close is awaited the box is still held.
  e.overrideNextReply("close_commbox", slow);
  std::atomic<int> closeResult{-1};
  std::thread closer([&] { closeResult = TdevCloseCommBoxSync(nullptr, c, first); });
  ASSERT_TRUE(e.waitForReceived("close_commbox", 1, 10s));
  expectRefused("while closing");
  closer.join();
  ASSERT_EQ(closeResult.load(), 0);

  // Closed: the box can be opened again, by any member.
  TdevCommBoxEntry_t* second = nullptr;
  ASSERT_EQ(TdevOpenCommBoxSync(nullptr, c, "b1", "you", &second), 0);
  EXPECT_EQ(e.received("open_commbox").size(), 2u);
  EXPECT_EQ(e.openBoxes(e.clientId(1)), std::vector<std::string>{"b1"});
  // Another box is another membership.
  TdevCommBoxEntry_t* other = nullptr;
  EXPECT_EQ(TdevOpenCommBoxSync(nullptr, c, "b2", "you", &other), 0);
  EXPECT_EQ(TdevCloseCommBoxSync(nullptr, c, other), 0);
  EXPECT_EQ(TdevCloseCommBoxSync(nullptr, c, second), 0);
}

}  // namespace
}  // namespace open_requests_test
}  // namespace host_test
