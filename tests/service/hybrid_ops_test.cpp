// The hybrid printer's operations against the device-service emulator: the
// exact bytes of every request, argument refusals before the status is
// asked, status-based refusals reported through the result slot, the
// service's answers reaching that slot, raw commands, and the two blocking
// requests end to end (answered, never answered, a lost link, a destroyed
// connection).

#include <atomic>
#include <mutex>
#include <optional>

#include "device/service_notifiers.h"
#include "host_test_support.h"
#include "service/hybrid_requests.h"
#include "service/reply_codes.h"
#include "service/request_messages.h"

namespace host_test {
namespace hybrid_ops_test {
namespace {

using service_emulator::Device;
using service_emulator::HttpOverride;
using service_emulator::ReplyOverride;
using service_emulator::StatusAnswer;

// Addresses 1230-1269 belong to these tests.
constexpr const char* kId = "h1";

// Status words the service answers.
constexpr uint32_t kNoPaper = 0x0A000000;       // nothing inserted
// Slip and endorsement prints both accept this word, but a validation print with it alone is
// refused with code 42. A wait or MICR read made while it is set is refused with 44 unless a paper
// selection is under way.
constexpr uint32_t kSlipIn = 0x08000000;        // slip or endorsement paper in place
// Only a validation print accepts this word. An endorsement print with it alone is refused with
// code 42, and a MICR read with it is refused with 44.
constexpr uint32_t kValidationIn = 0x02000000;  // validation paper in place
// While this bit is set, a wait, print, eject, MICR read or cleaning is refused with code 43. A
// cancel or MICR cancel is sent instead of refused. With kWaitingRemoval also set, the wait still
// answers 43, so this bit is checked first.
constexpr uint32_t kWaitingInsertion = 0x10000;
// While this bit is set, a wait, print, eject or MICR read is refused with code 45.
constexpr uint32_t kWaitingRemoval = 0x40000;
// Every status-checked operation is refused with code 20 when this bit is set. The buffer clear
// and the blocking buffer clear ask no status, so they still go out under it.
constexpr uint32_t kNoResponse = 0x1;
// With this bit set, a raw command is sent with force="true". A ready printer gets force="false".
constexpr uint32_t kOffline = 0x8;

// The word as the client keeps it after a status request.
uint32_t Stored(uint32_t status) { return status | 0x10000000; }

// One call of slot 16.
struct Result {
  // The printer whose slot 16 fired, compared with the opened handle.
  TdevPrinterHandle_t* handle;
  // Null for the client's own refusals, and the service's host for its answers; Refusals() filters
  // on this.
  std::optional<std::string> host;
  std::optional<std::string> deviceId;
  int32_t success;
  // The reply code. Status refusals give 42, 43, 44, 45, 5 or 20. The service's answers give 0 on
  // success, or codes such as 39 or 32.
  int32_t code;
  // For a refusal, the word as Stored() gives it; for a service answer, a masked word (see
  // TheServicesAnswersReachTheResultSlot).
  uint32_t status;
  // In the cases below: 0 insertion wait, 1 print, 2 cancel or MICR cancel, 3 eject, 4 MICR read,
  // 5 cleaning.
  int32_t operation;
  // Null on refusals. Otherwise the answer's text, where an empty field arrives as " ".
  std::optional<std::string> data;
};

// A function-local static, because RecordResult is a plain function pointer with no context
// argument. It lives across tests, so SetUp and several loops clear it.
Records<Result>& Results() {
  static Records<Result> results;
  return results;
}

// Keeps a null pointer apart from an empty string, so "no host" and "" compare differently.
std::optional<std::string> Text(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// Has the parameter list that SetHybridResultSlot installs as slot 16. open() puts it on every
// printer it opens.
void RecordResult(TdevPrinterHandle_t* handle, const char* host, const char* deviceId,
                  int32_t success, int32_t code, uint32_t status, int32_t operation,
                  const char* data) {
  // Each call becomes one record, in the order the slot fired.
  Results().add({handle, Text(host), Text(deviceId), success, code, status, operation, Text(data)});
}

// The client's own refusals carry no host (the service's answers always do).
std::vector<Result> Refusals() {
  // Returns a copy, so the result stays fixed while later callbacks add to Results().
  std::vector<Result> out;
  for (const auto& r : Results().all())
    if (!r.host) out.push_back(r);
  return out;
}

// The opening of every device_data request. For example, Head(1, "eject") gives
// "<device_data><sequence>1</sequence><device_id>h1</device_id><data><type>eject</type>", and
// kTail closes it.
std::string Head(int sequence, const std::string& type) {
  return "<device_data><sequence>" + std::to_string(sequence) + "</sequence><device_id>" + kId +
         "</device_id><data><type>" + type + "</type>";
}
const std::string kTail = "</data></device_data>";
// Wraps a document body as the client sends it. PrintData(true, x) yields force="true" inside the
// tilo-print element of kPrintNamespace.
std::string PrintData(bool force, const std::string& body) {
  return std::string("<printdata><tilo-print xmlns=\"") + kPrintNamespace + "\" force=\"" +
         (force ? "true" : "false") + "\">" + body + "</tilo-print></printdata>";
}

// Hybrid printer h1 on one emulator per test. Each test uses its own address number from 1230 up,
// so emulators and hosts never collide.
class HybridServiceOps : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Results() is static and would otherwise carry callbacks over from the previous test.
    Results().clear();
  }
  void TearDown() override {
    // Sets this host's HTTP ports back to 0,0 so no later test reaches a stopped emulator's ports.
    // This is skipped when no host was set up.
    if (!host_.empty()) SetHttpPorts(host(), 0, 0);
    HostTest::TearDown();
  }

  // The service on address n with the hybrid printer h1 answering status,
  // connected, h1 open and its slot 16 recording.
  TdevPrinterHandle_t* openHybrid(int n, uint32_t status = kNoPaper) {
    // Obtains the emulator at address n; setStatus below writes through emulator_ to the device
    // list.
    auto& e = service(n);
    // Set before connecting, so the first status request already sees the chosen word.
    setStatus(status);
    // The client must know the HTTP ports before any operation, because each checked operation
    // asks the status over HTTP first.
    SetHttpPorts(host(), e.httpPort(), e.httpsPort());
    connection_ = connect();
    // Without a connection no device can be opened, so the caller sees nullptr and its ASSERT_NE
    // stops the test.
    if (connection_ == nullptr) return nullptr;
    return open(kId);
  }
  TdevPrinterHandle_t* open(const char* id) {
    void* handle = nullptr;
    // A nonzero result means the open failed; callers check for nullptr.
    if (TdevOpenDeviceSync(nullptr, connection_, id, kDeviceHybridPrinter, &handle) != 0)
      return nullptr;
    auto* printer = static_cast<TdevPrinterHandle_t*>(handle);
    // Replaces slot 16 with the recorder. After this, every refusal or answer for this printer
    // lands in Results().
    SetHybridResultSlot(printer, &RecordResult);
    return printer;
  }
  void setStatus(uint32_t status, const char* id = kId) {
    // Replaces the whole device entry for id. Each later status request of that printer answers
    // this word.
    emulator_->setDevice(id, Device{"type_hybrid_printer", status, 0, ""});
  }
  // Two hybrid printers of one host whose blocking requests the service
  // never answers: h1 for the buffer clear, h2 (selecting paper) for the
  // insertion wait. The reply bound lies far beyond the test: a 3 would
  // mean the link's end went unnoticed.
  void openSilentPair(int n, TdevPrinterHandle_t** h1, TdevPrinterHandle_t** h2) {
    *h1 = openHybrid(n, kNoPaper);
    // An ASSERT here only leaves this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(*h1, nullptr);
    setStatus(kNoPaper, "h2");
    *h2 = open("h2");
    ASSERT_NE(*h2, nullptr);
    // With selection on, h2 may send its slip insertion wait.
    TdevHybridSetSelectingPaper(*h2, 1);
    // 600000 ms keeps the reply bound from ending either wait during the test. Any result then
    // comes from the link or the connection.
    SetReplyBounds(600000, 0);
    ReplyOverride silent;
    // Dropping the reply means neither blocking request can end by an answer.
    silent.drop = true;
    emulator_->overrideNextReply("clearbuffer", silent);
    emulator_->overrideNextReply("slipwaitinsertion", silent);
  }
  // Both requests of the pair reached the service.
  void awaitSilentPair() {
    // The waits must be in flight before the link is cut or the connection destroyed. Otherwise a
    // request could fail before it was sent and test nothing.
    ASSERT_TRUE(emulator_->waitForReceived("clearbuffer", 1, 10s));
    ASSERT_TRUE(emulator_->waitForReceived("slipwaitinsertion", 1, 10s));
  }
  // Raw device_data requests the service received, in order.
  std::vector<std::string> deviceRequests() const {
    std::vector<std::string> out;
    // The log holds both directions and other roots; only client-sent device_data frames count, as
    // raw bytes.
    for (const auto& m : emulator_->messages())
      if (!m.fromService && m.root == "device_data") out.push_back(m.raw);
    return out;
  }
  bool waitForDeviceRequests(size_t count) const {
    // Sends are asynchronous, so the log is polled until count requests arrived or 10 s passed.
    return emulator_->waitFor(
        [&](const std::vector<service_emulator::Message>& messages) {
          size_t n = 0;
          // Adds 1 for each matching message, using the bool-to-int conversion.
          for (const auto& m : messages) n += !m.fromService && m.root == "device_data";
          return n >= count;
        },
        10s);
  }

  TdevConnection_t* connection_ = nullptr;
};

// Checks the 16 event setters against slots 0-15 and the 3 reply setters against slots 16-18. Each
// setter refuses a null handle and a closed one with 1.
TEST_F(HybridServiceOps, SettersInstallTheirFixedFunctions) {
  TdevPrinterHandle_t* h = openHybrid(1230);
  ASSERT_NE(h, nullptr);
  using Setter = int (*)(TdevPrinterHandle_t*);
  // The row index is the slot number, so the rows must stay in slot order.
  struct Row {
    Setter setter;
    PrinterEventNotifier expected;
  } rows[] = {
      {TdevHybridSetOnlineCallback, &TdcHybridServiceEventOnline},
      {TdevHybridSetOfflineCallback, &TdcHybridServiceEventOffline},
      {TdevHybridSetPowerOffCallback, &TdcHybridServiceEventPowerOff},
      {TdevHybridSetCoverCloseCallback, &TdcHybridServiceEventCoverClose},
      {TdevHybridSetCoverOpenCallback, &TdcHybridServiceEventCoverOpen},
      {TdevHybridSetPaperOkCallback, &TdcHybridServiceEventPaperOk},
      {TdevHybridSetPaperNearEndCallback, &TdcHybridServiceEventPaperNearEnd},
      {TdevHybridSetPaperEmptyCallback, &TdcHybridServiceEventPaperEmpty},
      {TdevHybridSetDrawerHighCallback, &TdcHybridServiceEventDrawerHigh},
      {TdevHybridSetDrawerLowCallback, &TdcHybridServiceEventDrawerLow},
      {TdevHybridSetInsertionWaitCallback, &TdcHybridServiceEventInsertionWait},
      {TdevHybridSetInsertionWaitNoneCallback, &TdcHybridServiceEventInsertionWaitNone},
      {TdevHybridSetRemovalWaitPaperCallback, &TdcHybridServiceEventRemovalWaitPaper},
      {TdevHybridSetRemovalWaitNoneCallback, &TdcHybridServiceEventRemovalWaitNone},
      {TdevHybridSetSlipPaperOkCallback, &TdcHybridServiceEventSlipPaperOk},
      {TdevHybridSetSlipPaperEmptyCallback, &TdcHybridServiceEventSlipPaperEmpty},
  };
  // Slots 16, 17 and 18, each read through its own getter.
  const struct {
    Setter setter;
    bool (*installed)(TdevPrinterHandle_t*);
  } replyRows[] = {
      {TdevHybridSetReceiveCallback,
       [](TdevPrinterHandle_t* p) { return GetHybridResultSlot(p) == &TdcOnHybridServiceResult; }},
      {TdevHybridSetWaitInsertionReply,
       [](TdevPrinterHandle_t* p) {
         return GetHybridWaitInsertionSlot(p) == &TdevOnWaitInsertionReply;
       }},
      {TdevHybridSetClearBufferReply,
       [](TdevPrinterHandle_t* p) {
         return GetHybridClearBufferSlot(p) == &TdevOnClearBufferReply;
       }},
  };
  // Fails to compile if a slot is added to the client without a row here: 16 + 3 must equal
  // kHybridSlotCount.
  static_assert(std::size(rows) + std::size(replyRows) == kHybridSlotCount);
  for (int32_t slot = 0; slot < static_cast<int32_t>(std::size(rows)); ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(rows[slot].setter(h), 0);
    EXPECT_EQ(GetHybridEventSlot(h, slot), rows[slot].expected);
    // A null handle installs nothing and answers 1.
    EXPECT_EQ(rows[slot].setter(nullptr), 1);
  }
  for (const auto& row : replyRows) {
    // Pointer difference plus 16 labels the rows as slots 16, 17 and 18.
    SCOPED_TRACE(&row - replyRows + 16);
    EXPECT_EQ(row.setter(h), 0);
    EXPECT_TRUE(row.installed(h));
    EXPECT_EQ(row.setter(nullptr), 1);
  }
  // The printer slots are left alone; a closed handle is missing.
  EXPECT_EQ(GetPrinterStatusSlot(h), nullptr);
  for (int32_t slot = 1; slot <= 12; ++slot)
    EXPECT_EQ(GetPrinterEventSlot(h, slot), nullptr) << slot;
  EXPECT_EQ(GetPrinterBatterySlot(h), nullptr);
  EXPECT_EQ(GetPrinterJobResultSlot(h), nullptr);
  // After closing, h must not be used except as a value the setters reject.
  ASSERT_EQ(TdevCloseDeviceSync(nullptr, connection_, h), 0);
  for (const auto& row : rows) EXPECT_EQ(row.setter(h), 1);
  for (const auto& row : replyRows) EXPECT_EQ(row.setter(h), 1);
}

// The status checks pass for every case. Each case sends one request, and the bytes are compared
// in order after all are sent.
TEST_F(HybridServiceOps, EachRequestCarriesItsBytes) {
  TdevPrinterHandle_t* h = openHybrid(1231);
  ASSERT_NE(h, nullptr);
  TdevDocument_t* doc = GetDocument(h);
  ASSERT_NE(doc, nullptr);
  // The form TdevXmlText(doc, "abc") leaves in the document body.
  const std::string text = "<text>abc</text>";
  struct Case {
    const char* name;
    uint32_t status;
    bool selecting;  // a paper-type selection is under way
    bool document;   // the job needs a document body
    std::function<int()> call;
    // Takes the sequence number, since it depends on how many requests went before.
    std::function<std::string(int sequence)> bytes;
  } cases[] = {
      {"slip insertion with defaults", kNoPaper, false, false,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 1, -2, -2, 0); },
       [](int s) {
         // Paper 1 with -2 for wait time and timeout gives the defaults 500 ms and 15000 ms.
         return Head(s, "slipwaitinsertion") + "<timeout>15000</timeout><waittime>500</waittime>" +
                kTail;
       }},
      {"validation insertion at the limits", kNoPaper, false, false,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 3, 0, 600000, 0); },
       [](int s) {
         // Paper 3 with wait time 0 and timeout 600000 is sent unchanged, so both limits are
         // inclusive.
         return Head(s, "validationwaitinsertion") +
                "<timeout>600000</timeout><waittime>0</waittime>" + kTail;
       }},
      {"endorsement insertion while selecting with paper in", kSlipIn, true, false,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 2, 6400, 5000, 0); },
       [](int s) {
         // With slip paper in and a selection under way, the endorsement wait is sent. The same
         // wait without selection is refused with 44.
         return Head(s, "endorsewaitinsertion") +
                "<timeout>5000</timeout><waittime>6400</waittime>" + kTail;
       }},
      {"slip print without forty columns", kSlipIn, false, true,
       [&] { return TdevHybridSendData(nullptr, h, 1, -2, 1, 0, 0); },
       [&](int s) {
         // The forty-column flag (5th argument) is 1 here, yet a slip print emits no is40cplmode
         // element.
         return Head(s, "slipprint2") + PrintData(false, text) + "<timeout>15000</timeout>" + kTail;
       }},
      {"slip print with a removal pending", kSlipIn, false, true,
       [&] { return TdevHybridSendData(nullptr, h, 1, 5000, 0, 1, 0); },
       [&](int s) {
         // A pending removal (6th argument) does not stop a slip print. It does stop receipt and
         // validation prints with 42.
         return Head(s, "slipprint2") + PrintData(false, text) + "<timeout>5000</timeout>" + kTail;
       }},
      {"endorsement print forced, forty columns", kSlipIn, false, true,
       [&] { return TdevHybridSendData(nullptr, h, 2, 600000, 1, 0, 1); },
       [&](int s) {
         // Only the endorsement print carries is40cplmode, placed before printdata. Force 1
         // becomes force="true".
         return Head(s, "endorseprint2") + "<is40cplmode>true</is40cplmode>" +
                PrintData(true, text) + "<timeout>600000</timeout>" + kTail;
       }},
      {"validation print", kValidationIn, false, true,
       [&] { return TdevHybridSendData(nullptr, h, 3, 20000, 0, 0, 0); },
       [&](int s) {
         return Head(s, "validationprint2") + PrintData(false, text) + "<timeout>20000</timeout>" +
                kTail;
       }},
      {"receipt print is a plain job", kNoPaper, false, true,
       [&] { return TdevHybridSendData(nullptr, h, 0, -2, 0, 0, 0); },
       [&](int s) {
         // Paper 0 sends type "print", with the timeout placed before printdata instead of after
         // it.
         return Head(s, "print") + "<timeout>15000</timeout>" + PrintData(false, text) + kTail;
       }},
      {"cancel of an endorsement insertion", kWaitingInsertion | kNoPaper, false, false,
       [&] { return TdevHybridCancelInsertion(nullptr, h, 2); },
       [](int s) { return Head(s, "endorsecancel") + kTail; }},
      {"MICR cancel", kWaitingInsertion | kNoPaper, false, false,
       [&] { return TdevHybridCancelMicr(nullptr, h); },
       [](int s) { return Head(s, "micrcancel") + kTail; }},
      {"eject of inserted paper", kSlipIn, false, false,
       [&] { return TdevHybridEjectPaper(nullptr, h, 7, 0); },
       [](int s) { return Head(s, "eject") + kTail; }},
      {"eject with a removal pending", kNoPaper, false, false,
       [&] { return TdevHybridEjectPaper(nullptr, h, 0, 1); },
       [](int s) { return Head(s, "eject") + kTail; }},
      {"MICR read CMC7 with defaults", kNoPaper, false, false,
       [&] { return TdevHybridReadMicrData(nullptr, h, 1, -2, -2, 0); },
       [](int s) {
         // Font 1 yields MICR_CMC7; wait time -2 and timeout -2 give 500 and 15000.
         return Head(s, "micrread") +
                "<ignoreerror>true</ignoreerror><font>MICR_CMC7</font><timeout>15000</timeout>"
                "<waittime>500</waittime>" +
                kTail;
       }},
      {"MICR read E13B", kNoPaper, false, false,
       [&] { return TdevHybridReadMicrData(nullptr, h, 0, 100, 9000, 0); },
       [](int s) {
         // Font 0 yields MICR_E13B. Both fonts send ignoreerror true.
         return Head(s, "micrread") +
                "<ignoreerror>true</ignoreerror><font>MICR_E13B</font><timeout>9000</timeout>"
                "<waittime>100</waittime>" +
                kTail;
       }},
      {"MICR cleaning", kNoPaper, false, false,
       [&] { return TdevHybridCleanMicrReader(nullptr, h, 100, 20000, 0); },
       [](int s) {
         return Head(s, "micrcleaning") + "<timeout>20000</timeout><waittime>100</waittime>" +
                kTail;
       }},
      {"buffer clear, without asking the status", kNoResponse, false, false,
       [&] { return TdevHybridClearBuffer(nullptr, h); },
       [](int s) { return Head(s, "clearbuffer") + "<timeout>500</timeout>" + kTail; }},
  };
  std::vector<std::string> expected;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    setStatus(k.status);
    // Selection is set per case and cleared after the call, so it never leaks into the next case.
    TdevHybridSetSelectingPaper(h, k.selecting ? 1 : 0);
    if (k.document) {
      ASSERT_EQ(TdevXmlText(doc, "abc"), 0);
    }
    EXPECT_EQ(k.call(), 0);
    TdevHybridSetSelectingPaper(h, 0);
    // Cleared after each call, so a later case does not send the previous body.
    TdevDocClearBody(doc);
    // One sequence number per request sent, counted from 1 on the host.
    expected.push_back(withNul(k.bytes(static_cast<int>(expected.size()) + 1)));
    // Any refusal here means a status check rejected the case's status word.
    EXPECT_TRUE(Refusals().empty());
  }
  ASSERT_TRUE(waitForDeviceRequests(expected.size()));
  const auto sent = deviceRequests();
  ASSERT_EQ(sent.size(), expected.size());
  // Matches by position, so a send reordered or lost shows up against the case name.
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], expected[i]) << cases[i].name;
}

// Every case fails its argument check and answers 1. No status is asked, nothing is sent and the
// result slot stays silent.
TEST_F(HybridServiceOps, ArgumentsAreRefusedBeforeTheStatusIsAsked) {
  TdevPrinterHandle_t* h = openHybrid(1232);
  ASSERT_NE(h, nullptr);
  void* plain = nullptr;
  // A plain printer handle, to show that hybrid operations reject handles of another device type.
  emulator_->setDevice("p1", Device{"type_printer", 0, 0, ""});
  ASSERT_EQ(TdevOpenDeviceSync(nullptr, connection_, "p1", kDevicePrinter, &plain), 0);
  auto* printer = static_cast<TdevPrinterHandle_t*>(plain);
  // Two valid bytes, so the raw cases fail only on the argument each one names.
  const uint8_t bytes[] = {0x1B, 0x40};
  struct Case {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"wait: no handle", [&] { return TdevHybridWaitInsertion(nullptr, nullptr, 1, -2, -2, 0); }},
      {"wait: a plain printer",
       [&] { return TdevHybridWaitInsertion(nullptr, printer, 1, -2, -2, 0); }},
      {"wait: paper 4", [&] { return TdevHybridWaitInsertion(nullptr, h, 4, -2, -2, 0); }},
      {"wait: paper -2 has no default",
       [&] { return TdevHybridWaitInsertion(nullptr, h, -2, -2, -2, 0); }},
      {"wait: wait time -1", [&] { return TdevHybridWaitInsertion(nullptr, h, 1, -1, -2, 0); }},
      {"wait: wait time 6401", [&] { return TdevHybridWaitInsertion(nullptr, h, 1, 6401, -2, 0); }},
      {"wait: timeout 4999", [&] { return TdevHybridWaitInsertion(nullptr, h, 1, -2, 4999, 0); }},
      {"wait: timeout 600001",
       [&] { return TdevHybridWaitInsertion(nullptr, h, 1, -2, 600001, 0); }},
      {"print: no handle", [&] { return TdevHybridSendData(nullptr, nullptr, 1, -2, 0, 0, 0); }},
      {"print: paper -1", [&] { return TdevHybridSendData(nullptr, h, -1, -2, 0, 0, 0); }},
      {"print: timeout 0", [&] { return TdevHybridSendData(nullptr, h, 1, 0, 0, 0, 0); }},
      {"print: forty columns 2", [&] { return TdevHybridSendData(nullptr, h, 2, -2, 2, 0, 0); }},
      {"print: force -1", [&] { return TdevHybridSendData(nullptr, h, 1, -2, 0, 0, -1); }},
      {"cancel: paper 4", [&] { return TdevHybridCancelInsertion(nullptr, h, 4); }},
      {"cancel: no handle", [&] { return TdevHybridCancelInsertion(nullptr, nullptr, 1); }},
      {"MICR cancel: no handle", [&] { return TdevHybridCancelMicr(nullptr, nullptr); }},
      {"eject: a plain printer", [&] { return TdevHybridEjectPaper(nullptr, printer, 0, 1); }},
      {"MICR read: font 2", [&] { return TdevHybridReadMicrData(nullptr, h, 2, -2, -2, 0); }},
      {"MICR read: font -2 has no default",
       [&] { return TdevHybridReadMicrData(nullptr, h, -2, -2, -2, 0); }},
      {"MICR read: wait time 6401",
       [&] { return TdevHybridReadMicrData(nullptr, h, 0, 6401, -2, 0); }},
      {"MICR read: timeout 4999",
       [&] { return TdevHybridReadMicrData(nullptr, h, 0, -2, 4999, 0); }},
      {"cleaning: wait time -3", [&] { return TdevHybridCleanMicrReader(nullptr, h, -3, -2, 0); }},
      {"cleaning: timeout 700000",
       [&] { return TdevHybridCleanMicrReader(nullptr, h, -2, 700000, 0); }},
      {"raw: no bytes",
       [&] { return TdevHybridForceCommand(nullptr, h, nullptr, 2, 1, 0, 0, -2); }},
      {"raw: no handle",
       [&] { return TdevHybridForceCommand(nullptr, nullptr, bytes, 2, 1, 0, 0, -2); }},
      {"raw: timeout -1",
       [&] { return TdevHybridForceCommand(nullptr, h, bytes, 2, 1, 0, 0, -1); }},
      {"raw: timeout 600001",
       [&] { return TdevHybridForceCommand(nullptr, h, bytes, 2, 1, 0, 0, 600001); }},
      {"raw: no bytes counted",
       [&] { return TdevHybridForceCommand(nullptr, h, bytes, 0, 1, 0, 0, -2); }},
      {"buffer clear: no handle", [&] { return TdevHybridClearBuffer(nullptr, nullptr); }},
      {"blocking clear: no handle", [&] { return TdevHybridClearBufferSync(nullptr, nullptr); }},
      {"blocking clear: a plain printer",
       [&] { return TdevHybridClearBufferSync(nullptr, printer); }},
      {"blocking wait: no handle",
       [&] { return TdevHybridWaitInsertionSync(nullptr, nullptr, 1, 0, -2); }},
      {"blocking wait: paper 9", [&] { return TdevHybridWaitInsertionSync(nullptr, h, 9, 0, -2); }},
  };
  // Argument refusals return 1 directly and never go through slot 16.
  for (const auto& k : cases) EXPECT_EQ(k.call(), 1) << k.name;
  // Each accepted call would have asked the status over HTTP first, so an empty log proves the
  // checks came earlier.
  EXPECT_TRUE(emulator_->httpRequests().empty()) << "no status was asked";
  EXPECT_TRUE(deviceRequests().empty());
  EXPECT_TRUE(Results().all().empty());
  // None of these cases added body text, so a nonzero length would mean a refused call left
  // something in the document.
  EXPECT_EQ(GetDocument(h)->body->length, 0) << "nothing was left in the document";
}

// Each call passes its argument checks, asks the status once, and is refused by that word. It
// returns 0 and reports once through slot 16 with no host.
TEST_F(HybridServiceOps, StatusRefusalsAreReportedThroughTheResultSlot) {
  TdevPrinterHandle_t* h = openHybrid(1233);
  ASSERT_NE(h, nullptr);
  struct Case {
    const char* name;
    uint32_t status;
    bool selecting;
    std::function<int()> call;
    int32_t code;
    int32_t operation;
  } cases[] = {
      {"wait on receipt paper", kNoPaper, false,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 0, -2, -2, 0); }, 42, 0},
      {"wait while an insertion is awaited", kWaitingInsertion | kNoPaper, false,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 1, -2, -2, 0); }, 43, 0},
      {"wait: the awaited insertion is tested before the removal",
       kWaitingInsertion | kWaitingRemoval | kNoPaper, false,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 1, -2, -2, 0); }, 43, 0},
      {"wait while paper waits for removal", kWaitingRemoval | kNoPaper, false,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 1, -2, -2, 0); }, 45, 0},
      {"wait with paper in", kSlipIn, false,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 1, -2, -2, 0); }, 44, 0},
      {"wait with a removal pending", kNoPaper, false,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 3, -2, -2, 1); }, 44, 0},
      {"wait with a removal pending while selecting", kNoPaper, true,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 1, -2, -2, 1); }, 44, 0},
      {"wait on a printer that does not answer", kNoResponse | kNoPaper, false,
       [&] { return TdevHybridWaitInsertion(nullptr, h, 1, -2, -2, 0); }, 20, 0},
      {"validation print with a removal pending", kValidationIn, false,
       [&] { return TdevHybridSendData(nullptr, h, 3, -2, 0, 1, 0); }, 42, 1},
      {"receipt print with a removal pending", kNoPaper, false,
       [&] { return TdevHybridSendData(nullptr, h, 0, -2, 0, 1, 0); }, 42, 1},
      {"print while an insertion is awaited", kWaitingInsertion | kSlipIn, false,
       [&] { return TdevHybridSendData(nullptr, h, 1, -2, 0, 0, 0); }, 43, 1},
      {"print while paper waits for removal", kWaitingRemoval | kSlipIn, false,
       [&] { return TdevHybridSendData(nullptr, h, 1, -2, 0, 0, 0); }, 45, 1},
      {"receipt print with paper in", kSlipIn, false,
       [&] { return TdevHybridSendData(nullptr, h, 0, -2, 0, 0, 0); }, 42, 1},
      {"slip print without slip paper", kNoPaper, false,
       [&] { return TdevHybridSendData(nullptr, h, 1, -2, 0, 0, 0); }, 42, 1},
      {"endorsement print with validation paper only", kValidationIn, false,
       [&] { return TdevHybridSendData(nullptr, h, 2, -2, 0, 0, 0); }, 42, 1},
      {"validation print with slip paper only", kSlipIn, false,
       [&] { return TdevHybridSendData(nullptr, h, 3, -2, 0, 0, 0); }, 42, 1},
      {"print on a printer that does not answer", kNoResponse, false,
       [&] { return TdevHybridSendData(nullptr, h, 1, -2, 0, 0, 0); }, 20, 1},
      {"cancel with no insertion awaited", kNoPaper, false,
       [&] { return TdevHybridCancelInsertion(nullptr, h, 1); }, 5, 2},
      {"MICR cancel with no insertion awaited", kSlipIn, false,
       [&] { return TdevHybridCancelMicr(nullptr, h); }, 5, 2},
      {"MICR cancel on a printer that does not answer", kNoResponse | kWaitingInsertion, false,
       [&] { return TdevHybridCancelMicr(nullptr, h); }, 20, 2},
      {"eject with no paper and no removal pending", kNoPaper, false,
       [&] { return TdevHybridEjectPaper(nullptr, h, 0, 0); }, 5, 3},
      {"eject while an insertion is awaited", kWaitingInsertion | kSlipIn, false,
       [&] { return TdevHybridEjectPaper(nullptr, h, 0, 1); }, 43, 3},
      {"eject while paper waits for removal", kWaitingRemoval | kSlipIn, false,
       [&] { return TdevHybridEjectPaper(nullptr, h, 0, 0); }, 45, 3},
      {"MICR read while an insertion is awaited", kWaitingInsertion | kNoPaper, false,
       [&] { return TdevHybridReadMicrData(nullptr, h, 0, -2, -2, 0); }, 43, 4},
      {"MICR read with paper in", kValidationIn, false,
       [&] { return TdevHybridReadMicrData(nullptr, h, 0, -2, -2, 0); }, 44, 4},
      {"MICR read with a removal pending", kNoPaper, false,
       [&] { return TdevHybridReadMicrData(nullptr, h, 1, -2, -2, 1); }, 44, 4},
      {"MICR read while paper waits for removal", kWaitingRemoval | kNoPaper, false,
       [&] { return TdevHybridReadMicrData(nullptr, h, 1, -2, -2, 0); }, 45, 4},
      {"cleaning with paper in", kSlipIn, false,
       [&] { return TdevHybridCleanMicrReader(nullptr, h, -2, -2, 0); }, 44, 5},
      {"cleaning while an insertion is awaited", kWaitingInsertion | kNoPaper, false,
       [&] { return TdevHybridCleanMicrReader(nullptr, h, -2, -2, 0); }, 43, 5},
      {"cleaning on a printer that does not answer", kNoResponse | kNoPaper, false,
       [&] { return TdevHybridCleanMicrReader(nullptr, h, -2, -2, 0); }, 20, 5},
  };
  // Cleared per case so exactly one record belongs to the call.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Results().clear();
    setStatus(k.status);
    TdevHybridSetSelectingPaper(h, k.selecting ? 1 : 0);
    // The call itself reports success; the refusal shows only in the slot.
    EXPECT_EQ(k.call(), 0);
    TdevHybridSetSelectingPaper(h, 0);
    const auto results = Results().all();
    ASSERT_EQ(results.size(), 1u);
    const Result& r = results[0];
    EXPECT_EQ(r.handle, h);
    EXPECT_EQ(r.host, std::nullopt);
    EXPECT_EQ(r.deviceId, std::nullopt);
    EXPECT_EQ(r.success, 1);
    EXPECT_EQ(r.code, k.code);
    // The refusal carries the word just read, with 0x10000000 added: kNoPaper gives 0x1A000000.
    EXPECT_EQ(r.status, Stored(k.status)) << "the word just read";
    EXPECT_EQ(r.operation, k.operation);
    EXPECT_EQ(r.data, std::nullopt);
  }
  EXPECT_TRUE(deviceRequests().empty()) << "a refusal sends nothing";
  // One HTTP status request per case, and no retries, since every answer succeeded.
  EXPECT_EQ(emulator_->httpRequests().size(), std::size(cases)) << "one status request each";
}

// With slot 16 emptied, a status refusal has nowhere to go, so the call itself returns
// kClientErrFailure. This holds for the blocking wait too.
TEST_F(HybridServiceOps, ARefusalNobodyHearsAnswersErrFailure) {
  TdevPrinterHandle_t* h = openHybrid(1234, kNoPaper);
  ASSERT_NE(h, nullptr);
  // Setting slot 16 to null is accepted and returns 0.
  ASSERT_EQ(SetHybridResultSlot(h, nullptr), 0);
  EXPECT_EQ(TdevHybridWaitInsertion(nullptr, h, 0, -2, -2, 0), kClientErrFailure);
  EXPECT_EQ(TdevHybridCancelInsertion(nullptr, h, 1), kClientErrFailure);
  EXPECT_EQ(TdevHybridEjectPaper(nullptr, h, 0, 0), kClientErrFailure);
  EXPECT_EQ(TdevHybridWaitInsertionSync(nullptr, h, 0, 0, -2), kClientErrFailure);
  EXPECT_TRUE(deviceRequests().empty());
  // The blocking wait was refused before it registered a waiter, so none is left behind.
  EXPECT_EQ(PendingWaiters(), 0);
}

// A status answer with code EX_KDPX_TIMEOUT makes the client ask again, at most three times in
// all, and the last word read decides.
TEST_F(HybridServiceOps, TheStatusIsAskedAgainWhileTheServiceTimesOut) {
  TdevPrinterHandle_t* h = openHybrid(1235, kNoPaper);
  ASSERT_NE(h, nullptr);
  auto& e = *emulator_;
  StatusAnswer timedOut;
  timedOut.success = false;
  timedOut.code = "EX_KDPX_TIMEOUT";

  // Two time-outs, then an answer: the third request decides.
  timedOut.status = kWaitingInsertion | kNoPaper;
  e.queueStatus(kId, timedOut);
  e.queueStatus(kId, timedOut);
  e.queueStatus(kId, StatusAnswer{kSlipIn, "", true, 0, false});
  // Two time-outs, then kSlipIn: the third request lets the eject go out.
  EXPECT_EQ(TdevHybridEjectPaper(nullptr, h, 0, 0), 0);
  EXPECT_EQ(e.httpRequests().size(), 3u);
  EXPECT_TRUE(Refusals().empty());
  ASSERT_TRUE(waitForDeviceRequests(1));
  // The first request sent on this host, hence sequence 1.
  EXPECT_EQ(deviceRequests()[0], withNul(Head(1, "eject") + kTail));

  // Three time-outs end the asking; the last word counts. The fourth answer
  // stays queued.
  e.clearLog();
  // Three time-outs use up the attempts. The fourth, succeeding answer is never asked for.
  for (int i = 0; i < 3; ++i) e.queueStatus(kId, timedOut);
  e.queueStatus(kId, StatusAnswer{kSlipIn, "", true, 0, false});
  EXPECT_EQ(TdevHybridEjectPaper(nullptr, h, 0, 0), 0);
  EXPECT_EQ(e.httpRequests().size(), 3u);
  auto refusals = Refusals();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].code, 43);
  // The word of the last time-out decides: kWaitingInsertion refuses the eject with 43.
  EXPECT_EQ(refusals[0].status, Stored(kWaitingInsertion | kNoPaper));

  // A service that cannot answer: the printer does not respond.
  Results().clear();
  e.clearLog();
  HttpOverride broken;
  broken.status = 500;
  // Every status request now fails with HTTP 500.
  e.overrideHttp("", broken);
  EXPECT_EQ(TdevHybridCancelMicr(nullptr, h), 0);
  refusals = Refusals();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].code, 20);
  EXPECT_EQ(refusals[0].operation, 2);
  // After a failed HTTP request the stored word is kNoResponse itself, 0x1, not
  // Stored(kNoResponse), which would be 0x10000001.
  EXPECT_EQ(refusals[0].status, kNoResponse);
  EXPECT_TRUE(deviceRequests().empty());
}

TEST_F(HybridServiceOps, ABusySendLockGivesErrBusyAndSendsNothing) {
  TdevPrinterHandle_t* h = openHybrid(1236, kSlipIn);
  ASSERT_NE(h, nullptr);
  // Holds the connection's send lock, so both sends below find it taken.
  SendLockHolder busy(connection_);
  ASSERT_TRUE(busy.held());
  EXPECT_EQ(TdevHybridEjectPaper(nullptr, h, 0, 0), kClientErrBusy);
  // The buffer clear takes the same lock and is also refused, even though it asks no status.
  EXPECT_EQ(TdevHybridClearBuffer(nullptr, h), kClientErrBusy);
  busy.release();
  EXPECT_TRUE(deviceRequests().empty());
  // A busy send is not reported through slot 16.
  EXPECT_TRUE(Refusals().empty());
  // The sequence numbers taken by the busy sends are gone; the next send works.
  EXPECT_EQ(TdevHybridEjectPaper(nullptr, h, 0, 0), 0);
  ASSERT_TRUE(waitForDeviceRequests(1));
  // The two busy sends used sequences 1 and 2, so the first request that really goes out is 3.
  EXPECT_EQ(deviceRequests()[0], withNul(Head(3, "eject") + kTail));
}

// Four service answers arrive in call order: MICR read, cleaning, slip print, receipt print. Each
// carries this host, h1 and the service's own code and data.
TEST_F(HybridServiceOps, TheServicesAnswersReachTheResultSlot) {
  TdevPrinterHandle_t* h = openHybrid(1237, kNoPaper);
  ASSERT_NE(h, nullptr);
  TdevDocument_t* doc = GetDocument(h);
  auto& e = *emulator_;
  ReplyOverride jam;
  jam.success = false;
  jam.code = "TMICR_PAPER_JAM";
  // Only the cleaning is answered with a failure; the read and prints get the emulator's usual
  // answers.
  e.overrideNextReply("micrcleaning", jam);

  EXPECT_EQ(TdevHybridReadMicrData(nullptr, h, 0, -2, -2, 0), 0);
  EXPECT_EQ(TdevHybridCleanMicrReader(nullptr, h, -2, -2, 0), 0);
  setStatus(kSlipIn);
  ASSERT_EQ(TdevXmlText(doc, "slip"), 0);
  EXPECT_EQ(TdevHybridSendData(nullptr, h, 1, -2, 0, 0, 0), 0);
  TdevDocClearBody(doc);
  setStatus(kNoPaper);
  ASSERT_EQ(TdevXmlText(doc, "receipt"), 0);
  EXPECT_EQ(TdevHybridSendData(nullptr, h, 0, -2, 0, 0, 0), 0);
  TdevDocClearBody(doc);

  // Answers come in asynchronously, so the check waits for all four before comparing.
  ASSERT_TRUE(Eventually([] { return Results().all().size() == 4; }, 10s));
  struct Expected {
    int32_t success;
    int32_t code;
    uint32_t status;
    int32_t operation;
    const char* data;
  } expected[] = {
      // The service's words: an "onreceive" event keeps 0x910F6F6F of the
      // adjusted word, a job result 0x810F6F6F of the word as sent.
      {1, 0, Stored(kNoPaper) & 0x910F6F6F, 4, "T123456789T 0123456789O"},
      {0, 39, Stored(kNoPaper) & 0x910F6F6F, 5, " "},  // an empty field reads as " "
      {1, 0, Stored(kSlipIn) & 0x910F6F6F, 1, " "},
      {1, 0, kNoPaper & 0x810F6F6F, 1, ""},
  };
  const auto results = Results().all();
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].handle, h);
    EXPECT_EQ(results[i].host, std::optional<std::string>(host()));
    EXPECT_EQ(results[i].deviceId, std::optional<std::string>(kId));
    EXPECT_EQ(results[i].success, expected[i].success);
    EXPECT_EQ(results[i].code, expected[i].code);
    EXPECT_EQ(results[i].status, expected[i].status);
    EXPECT_EQ(results[i].operation, expected[i].operation);
    EXPECT_EQ(results[i].data, std::optional<std::string>(expected[i].data));
  }
}

// A raw command asks readiness first, then goes through the print step with its own status check.
// Force is set only when readiness shows kOffline, and the document is emptied after every call.
TEST_F(HybridServiceOps, ARawCommandIsForcedOnlyWhenThePrinterIsNotReady) {
  TdevPrinterHandle_t* h = openHybrid(1238, kSlipIn);
  ASSERT_NE(h, nullptr);
  TdevDocument_t* doc = GetDocument(h);
  // Sent hex-encoded in a command element: 1B 40 FF become "1B40FF".
  const uint8_t bytes[] = {0x1B, 0x40, 0xFF};
  const std::string command = "<command>1B40FF</command>";
  struct Case {
    const char* name;
    uint32_t status;
    int32_t paper;
    int32_t timeoutMs;
    int result;
    // The type followed by the rest of the data element. The type is split off at the first '<'.
    std::optional<std::string> sent;  // the request's type, force and timeout
    std::optional<int32_t> refusal;
  } cases[] = {
      {"ready: not forced, default timeout", kSlipIn, 1, -2, 0,
       "slipprint2" + PrintData(false, command) + "<timeout>10000</timeout>", std::nullopt},
      {"offline: forced", kSlipIn | kOffline, 1, 30000, 0,
       "slipprint2" + PrintData(true, command) + "<timeout>30000</timeout>", std::nullopt},
      {"a timeout the print step refuses", kSlipIn, 1, 3000, 1, std::nullopt, std::nullopt},
      {"a paper the print step refuses", kSlipIn, 4, -2, 1, std::nullopt, std::nullopt},
      {"receipt with paper in: refused by report", kSlipIn, 0, -2, 0, std::nullopt, 42},
  };
  // Counts only sends, which the first two cases are, so the sequences are 1 and 2.
  int sequence = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Results().clear();
    emulator_->clearLog();
    setStatus(k.status);
    // Arguments: bytes, count 3, paper, two zero flags, timeout (-2 for the default).
    EXPECT_EQ(TdevHybridForceCommand(nullptr, h, bytes, 3, k.paper, 0, 0, k.timeoutMs), k.result);
    // Checked also for the refused cases: the document is emptied either way.
    EXPECT_EQ(doc->body->length, 0) << "the document is emptied";
    if (k.sent) {
      ASSERT_TRUE(waitForDeviceRequests(1));
      const std::string type = k.sent->substr(0, k.sent->find('<'));
      EXPECT_EQ(deviceRequests(),
                std::vector<std::string>{
                    withNul(Head(++sequence, type) + k.sent->substr(type.size()) + kTail)});
      // The raw command asks two statuses: one for readiness, one in the print step.
      EXPECT_EQ(emulator_->httpRequests().size(), 2u) << "readiness, then the print step";
    } else {
      EXPECT_TRUE(deviceRequests().empty());
    }
    const auto refusals = Refusals();
    // A timeout of 3000 or paper 4 is refused with 1 and no report. Receipt with paper in is
    // refused by report, with 42.
    ASSERT_EQ(refusals.size(), k.refusal ? 1u : 0u);
    if (k.refusal) {
      EXPECT_EQ(refusals[0].code, *k.refusal);
    }
  }
}

// While the host is disconnected the raw command stops before asking any status and leaves the
// document as it was.
TEST_F(HybridServiceOps,
       ARawCommandWhileTheHostIsNotConnectedGivesErrNotConnectedAndLeavesTheDocument) {
  TdevPrinterHandle_t* h = openHybrid(1244, kSlipIn);
  ASSERT_NE(h, nullptr);
  auto& e = *emulator_;
  // The link drops and the reconnect hangs: the host is not connected.
  e.setAcceptMode(service_emulator::Transport::Plain, service_emulator::AcceptMode::Silent);
  ASSERT_TRUE(e.resetClient(0));
  ASSERT_TRUE(Eventually(
      [&] { return TdevGetCondition(connection_) == TDEV_CONDITION_RECONNECTING; }, 10s));
  TdevDocument_t* doc = GetDocument(h);
  ASSERT_EQ(TdevXmlText(doc, "kept"), 0);
  const int32_t length = doc->body->length;
  const uint8_t bytes[] = {0x1B, 0x40};
  EXPECT_EQ(TdevHybridForceCommand(nullptr, h, bytes, 2, 1, 0, 0, -2), kClientErrNotConnected);
  // The body length is unchanged, unlike the ready cases, where it drops to 0.
  EXPECT_EQ(doc->body->length, length);
  EXPECT_TRUE(e.httpRequests().empty()) << "no status was asked";
  EXPECT_TRUE(Results().all().empty());
}

// ---- The blocking requests, end to end ---------------------------------------------------

TEST_F(HybridServiceOps, BlockingBufferClearEndsWithTheServicesAnswer) {
  // kNoResponse would refuse any status-checked operation; the blocking clear still succeeds,
  // showing it asks none.
  TdevPrinterHandle_t* h = openHybrid(1239, kNoResponse);
  ASSERT_NE(h, nullptr);
  struct Case {
    const char* code;  // null: the service's own answer
    int expected;
  } cases[] = {{nullptr, 0}, {"ERROR_DEVICE_BUSY", 46}, {"ERROR_COVER_OPEN", 14}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code != nullptr ? k.code : "OK");
    if (k.code != nullptr) {
      ReplyOverride reply;
      reply.success = false;
      reply.code = k.code;
      emulator_->overrideNextReply("clearbuffer", reply);
    }
    // Blocks until the reply arrives through slot 18 and returns its mapped code.
    EXPECT_EQ(TdevHybridClearBufferSync(nullptr, h), k.expected);
  }
  // open() installs only slot 16, so slot 18 still holds the client's reply function.
  EXPECT_EQ(GetHybridClearBufferSlot(h), &TdevOnClearBufferReply);
  EXPECT_EQ(receivedRaw(*emulator_, "clearbuffer").back(),
            withNul(Head(3, "clearbuffer") + "<timeout>500</timeout>" + kTail));
  EXPECT_TRUE(emulator_->httpRequests().empty()) << "no status is asked";
  EXPECT_TRUE(Results().all().empty()) << "the answers go to slot 18 only";
}

// A blocking insertion wait returns the code of the answer it receives. A success stays out of
// slot 16, a failure is reported there too, and a status refusal returns at once.
TEST_F(HybridServiceOps, BlockingInsertionWaitEndsWithTheInsertion) {
  TdevPrinterHandle_t* h = openHybrid(1240, kNoPaper);
  ASSERT_NE(h, nullptr);
  auto& e = *emulator_;
  // Selection is kept for the whole test so that the waits pass the status check.
  TdevHybridSetSelectingPaper(h, 1);

  // The paper comes: the result, and the word the event carried is kept.
  ReplyOverride inserted;
  inserted.status = kSlipIn;
  e.overrideNextReply("endorsewaitinsertion", inserted);
  // The request still carries waittime 500, as the expected bytes show, and the given timeout
  // 30000.
  EXPECT_EQ(TdevHybridWaitInsertionSync(nullptr, h, 2, 0, 30000), 0);
  EXPECT_EQ(receivedRaw(e, "endorsewaitinsertion"),
            std::vector<std::string>{withNul(Head(1, "endorsewaitinsertion") +
                                             "<timeout>30000</timeout><waittime>500</waittime>" +
                                             kTail)});
  // The word the reply carried is stored with 0x10000000 added: kSlipIn gives 0x18000000.
  EXPECT_EQ(TdevGetPrinterStatus(h), Stored(kSlipIn));
  EXPECT_TRUE(Results().all().empty());

  // The service gives up: its code is the result, and the result slot hears it.
  ReplyOverride cancelled;
  cancelled.success = false;
  cancelled.code = "CANCEL";
  cancelled.status = kNoPaper;
  e.overrideNextReply("slipwaitinsertion", cancelled);
  // The CANCEL code is returned as 32.
  EXPECT_EQ(TdevHybridWaitInsertionSync(nullptr, h, 1, 0, -2), 32);
  auto results = Results().all();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, 32);
  EXPECT_EQ(results[0].success, 0);
  // The slot gets the masked word 0x10000000, while the printer keeps the full 0x1A000000.
  EXPECT_EQ(results[0].status, Stored(kNoPaper) & 0x910F6F6F);
  EXPECT_EQ(TdevGetPrinterStatus(h), Stored(kNoPaper));

  // A wait the printer refuses answers the refusal at once: nothing was
  // sent, so no reply could ever end the wait.
  Results().clear();
  setStatus(kWaitingInsertion | kNoPaper);
  // The wait is refused with 43 before anything is sent, so no waiter is left that no reply could
  // end.
  EXPECT_EQ(TdevHybridWaitInsertionSync(nullptr, h, 3, 0, -2), 43);
  results = Results().all();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, 43);
  EXPECT_EQ(results[0].operation, 0);
  EXPECT_EQ(PendingWaiters(), 0);
  // Only the two earlier waits reached the service.
  EXPECT_EQ(deviceRequests().size(), 2u);
  TdevHybridSetSelectingPaper(h, 0);
}

// A job result the test sends to know that what the service sent before it was read.
const std::string kMarker =
    "<resultdata><response success=\"true\" code=\"\" status=\"0\" battery=\"0\"/>"
    "</resultdata><printjobid></printjobid>";

// With the reply bound at 800 ms, a blocking request with no reply returns 3 after the bound plus
// its own timeout. The late reply later finds no waiter and goes nowhere.
TEST_F(HybridServiceOps, AReplyThatNeverComesEndsAtTheBoundAndALateOneFindsNothing) {
  TdevPrinterHandle_t* h = openHybrid(1241, kNoPaper);
  ASSERT_NE(h, nullptr);
  auto& e = *emulator_;
  // 800 ms, added to each request's own timeout.
  SetReplyBounds(800, 0);
  TdevHybridSetSelectingPaper(h, 1);
  struct Case {
    const char* kind;
    std::function<int()> call;
    // For the buffer clear, 800 + 500 = 1300 ms; for the wait, 800 + 5000 = 5800 ms.
    int64_t boundMs;  // the reply bound plus the request's own timeout
  } cases[] = {
      {"clearbuffer", [&] { return TdevHybridClearBufferSync(nullptr, h); }, 800 + 500},
      {"slipwaitinsertion", [&] { return TdevHybridWaitInsertionSync(nullptr, h, 1, 0, 5000); },
       800 + 5000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind);
    ReplyOverride late;
    // For example, 1300 + 3000 = 4300 ms for the buffer clear: well past the bound, so the request
    // has already given up.
    late.delay = std::chrono::milliseconds(k.boundMs + 3000);
    e.overrideNextReply(k.kind, late);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(k.call(), 3);
    // The call must not return before its bound.
    EXPECT_GE(io_test::msSince(start), k.boundMs);
    EXPECT_EQ(PendingWaiters(), 0);
    // The late reply is read and finds nobody: a job result sent after it
    // reaches the result slot only once the late reply was handled.
    ASSERT_TRUE(waitForSent(e, "onreceive", 1, 20s));
    // Events of one link are read in order, so once the marker is recorded the late reply was
    // handled.
    ASSERT_GT(e.sendDeviceEvent(0, kId, "onxmlresult", kMarker), 0);
    ASSERT_TRUE(Eventually([&] { return Results().all().size() == 1; }, 10s));
    EXPECT_EQ(PendingWaiters(), 0);
    const auto results = Results().all();
    // A record with operation 1 and empty data is the marker. A late reply reaching the slot would
    // have made a second record first.
    EXPECT_EQ(results[0].operation, 1) << "only the marker reached the result slot";
    EXPECT_EQ(results[0].data, std::optional<std::string>(""));
    Results().clear();
    e.clearLog();
  }
  // The next request gets its own answer.
  EXPECT_EQ(TdevHybridClearBufferSync(nullptr, h), 0);
  TdevHybridSetSelectingPaper(h, 0);
}

// Both blocking requests waiting at once on two hybrid printers of one host,
// each on a thread of its own; the answers never come.
class TwoWaits {
 public:
  // Each thread blocks in one request; its result is written only when the request returns.
  TwoWaits(TdevPrinterHandle_t* first, TdevPrinterHandle_t* second) {
    clear_ =
        std::thread([this, first] { clearResult_ = TdevHybridClearBufferSync(nullptr, first); });
    insertion_ = std::thread([this, second] {
      insertionResult_ = TdevHybridWaitInsertionSync(nullptr, second, 1, 0, -2);
    });
  }
  // Joins before destruction, since destroying a joinable std::thread calls std::terminate. This
  // matters when an ASSERT leaves the scope early.
  ~TwoWaits() { join(); }
  void join() {
    if (clear_.joinable()) clear_.join();
    if (insertion_.joinable()) insertion_.join();
  }
  int clearResult() const { return clearResult_; }
  int insertionResult() const { return insertionResult_; }

 private:
  // -1 until the request returns. The threads write these values while the test thread reads them.
  std::atomic<int> clearResult_{-1};
  std::atomic<int> insertionResult_{-1};
  std::thread clear_;
  std::thread insertion_;
};

// Dropping the link ends both waits with kClientErrNotConnected. The host then reconnects and h1
// works again.
TEST_F(HybridServiceOps, ALostLinkEndsTheBlockingRequestsWithErrNotConnected) {
  TdevPrinterHandle_t* h1 = nullptr;
  TdevPrinterHandle_t* h2 = nullptr;
  ASSERT_NO_FATAL_FAILURE(openSilentPair(1242, &h1, &h2));
  {
    TwoWaits waits(h1, h2);
    // Both requests must be waiting before the reset, or the test would not exercise ending a wait
    // in flight.
    ASSERT_NO_FATAL_FAILURE(awaitSilentPair());
    // Drops client 0's link.
    ASSERT_TRUE(emulator_->resetClient(0));
    // join() returns only after both blocking requests gave up on the lost link.
    waits.join();
    EXPECT_EQ(waits.clearResult(), kClientErrNotConnected);
    EXPECT_EQ(waits.insertionResult(), kClientErrNotConnected);
  }
  // The waiters must be gone once both requests returned.
  EXPECT_EQ(PendingWaiters(), 0);
  // The host reconnects and the printers work on.
  ASSERT_TRUE(Eventually([&] { return TdevIsConnected(connection_) == 1; }));
  // The buffer clear still works on h1 once the link is back.
  EXPECT_EQ(TdevHybridClearBufferSync(nullptr, h1), 0);
  // Clears the selection the helper set on h2.
  TdevHybridSetSelectingPaper(h2, 0);
}

// Destroying the connection ends both waits at once with 4, and any later operation on their
// handles returns 5.
TEST_F(HybridServiceOps, DestroyingTheConnectionEndsTheBlockingRequestsAtOnce) {
  TdevPrinterHandle_t* h1 = nullptr;
  TdevPrinterHandle_t* h2 = nullptr;
  ASSERT_NO_FATAL_FAILURE(openSilentPair(1243, &h1, &h2));
  // Not scoped like the previous test. The threads are joined below, or by the destructor if an
  // ASSERT returns first.
  TwoWaits waits(h1, h2);
  ASSERT_NO_FATAL_FAILURE(awaitSilentPair());
  // The 600000 ms bound cannot have ended the waits, so 4 comes from the destruction.
  EXPECT_EQ(TdevDestroyConnection(connection_), 0);
  waits.join();
  EXPECT_EQ(waits.clearResult(), 4);
  EXPECT_EQ(waits.insertionResult(), 4);
  EXPECT_EQ(PendingWaiters(), 0);
  // Gone with the connection: the handles are no longer connected.
  EXPECT_EQ(TdevHybridClearBufferSync(nullptr, h1), 5);
  EXPECT_EQ(TdevHybridEjectPaper(nullptr, h2, 0, 1), 5);
}

}  // namespace
}  // namespace hybrid_ops_test
}  // namespace host_test
