/*
 * Tests the message reader: DispatchMessage turns one XML message into one call on a slot of a
 * TdevMessageSinks_t table, TdevDispatchMessages handles several NUL-separated messages, and
 * MessageFramer rebuilds NUL-terminated messages from a byte stream cut anywhere. A Recorder
 * travels as the opaque connection pointer, so each recording sink appends one formatted line and
 * a case compares a single expected string. Row tables go through CheckRows, which gives every row
 * a fresh Recorder. Later tests check that sinks never overlap across threads, that calls handed
 * to DeliverToApp run after their sink in order, and the entity, hybrid-operation and
 * printer-reply decoders.
 */
#include "service/received_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/reply_codes.h"

namespace tilo2::core {
namespace received_messages_test {
namespace {

// What the sinks were called with, one line per call. The recorder travels as
// the connection pointer, which the reader never looks into.
struct Recorder {
  // One formatted line per sink call, in the order the calls arrived.
  std::vector<std::string> calls;
  // Decoded bytes of each command reply, kept apart because its line records only the byte count.
  std::vector<std::vector<uint8_t>> replies;
  // Casts this object to the connection type; sinks cast it back through Of, so the Recorder must
  // outlive every dispatch it is passed to.
  TdevConnection_t* Connection() { return reinterpret_cast<TdevConnection_t*>(this); }
};

// Reverses Recorder::Connection and is valid only on pointers made by it; the tests that pass
// nullptr use sinks that never call Of.
Recorder& Of(TdevConnection_t* c) { return *reinterpret_cast<Recorder*>(c); }

// The format attribute makes the compiler check the arguments against the format string, as it
// does for printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf truncates anything past 1023 characters and still ends the buffer with NUL; the
  // cap-sized payload test only counts its calls, so its truncated line is never compared.
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// Renders an item as {sender|receiver|message}; an empty receiver leaves two bars together, as in
// {b||yo <3}.
std::string Item(const TdevCommHistoryItem_t& item) {
  std::string text(1, '{');
  text.append(item.senderId).append("|").append(item.receiverId).append("|");
  return text.append(item.message).append("}");
}

// The entries are filled in by position, so their order must match the field order of
// TdevMessageSinks_t; every entry is captureless, so it reaches its Recorder only through the
// connection pointer.
const TdevMessageSinks_t kRecordingSinks{
    [](TdevConnection_t* c, const char* clientId, double version) {
      // %g drops trailing zeros: version 1.5 prints as 1.5, and a message without protocol_version
      // prints 0.
      Of(c).calls.push_back(Format("connect %s %g", clientId, version));
    },
    [](TdevConnection_t* c, int32_t code) { Of(c).calls.push_back(Format("reconnect %d", code)); },
    [](TdevConnection_t* c, int32_t code) { Of(c).calls.push_back(Format("disconnect %d", code)); },
    [](TdevConnection_t* c, int32_t code, const char* name, const char* location) {
      Of(c).calls.push_back(Format("admin_info %d [%s] [%s]", code, name, location));
    },
    [](TdevConnection_t* c, int32_t code, const char* box, int32_t sequence, int32_t dataId) {
      Of(c).calls.push_back(Format("open_commbox %d %s %d %d", code, box, sequence, dataId));
    },
    [](TdevConnection_t* c, int32_t code, const char* box, int32_t sequence, int32_t dataId) {
      Of(c).calls.push_back(Format("close_commbox %d %s %d %d", code, box, sequence, dataId));
    },
    [](TdevConnection_t* c, int32_t sequence, const char* box, int32_t code,
       TdevCommHistoryItem_t* items, int32_t count, int32_t dataId) {
      // Items follow the count, so "history 6 box 0 2 14" is followed by exactly two braces.
      std::string line = Format("history %d %s %d %d %d", sequence, box, code, count, dataId);
      for (int32_t i = 0; i < count; ++i) {
        line.push_back(' ');
        line.append(Item(items[i]));
      }
      // Marks an empty history that still carries a non-null items pointer, so a row can tell
      // whether empty replies pass null.
      if (count == 0 && items) line += " items-not-null";
      Of(c).calls.push_back(line);
    },
    [](TdevConnection_t* c, int32_t sequence, const char* box, int32_t code, int32_t count,
       int32_t dataId) {
      Of(c).calls.push_back(Format("send %d %s %d %d %d", sequence, box, code, count, dataId));
    },
    [](TdevConnection_t* c, int32_t sequence, const char* box, TdevCommHistoryItem_t* item,
       int32_t dataId) {
      // Dereferences item, so this sink assumes every receive call carries one.
      Of(c).calls.push_back(Format("receive %d %s %d ", sequence, box, dataId).append(Item(*item)));
    },
    [](TdevConnection_t* c, int32_t code, const char* device, int32_t dataId) {
      Of(c).calls.push_back(Format("open_device %d %s %d", code, device, dataId));
    },
    [](TdevConnection_t* c, int32_t code, const char* device, int32_t dataId) {
      Of(c).calls.push_back(Format("close_device %d %s %d", code, device, dataId));
    },
    [](TdevConnection_t* c, int32_t sequence, const char* device, int32_t success, int32_t code,
       uint32_t status, int32_t battery, const char* jobId, int32_t dataId) {
      // Status is printed as 0x plus uppercase hex and jobId in brackets, so leading and trailing
      // spaces stay visible, as in [ J 1 ].
      Of(c).calls.push_back(Format("result %d %s %d %d 0x%X %d [%s] %d", sequence, device, success,
                                   code, status, battery, jobId, dataId));
    },
    [](TdevConnection_t* c, int32_t sequence, const char* device, const char* eventType,
       int32_t eventTypeLength, int32_t success, int32_t code, uint32_t status, const char* data,
       int32_t dataId) {
      // The event type is followed by its separately passed length: slipprint2 prints as
      // slipprint2/10.
      Of(c).calls.push_back(Format("device_receive %d %s %s/%d %d %d 0x%X [%s] %d", sequence,
                                   device, eventType, eventTypeLength, success, code, status, data,
                                   dataId));
    },
    [](TdevConnection_t* c, int32_t sequence, const char* device, int32_t keyCode,
       const char* ascii, int32_t dataId) {
      Of(c).calls.push_back(
          Format("key %d %s %d [%s] %d", sequence, device, keyCode, ascii, dataId));
    },
    [](TdevConnection_t* c, int32_t sequence, const char* device, const char* text, int32_t prefix,
       int32_t dataId) {
      Of(c).calls.push_back(
          Format("string %d %s [%s] %d %d", sequence, device, text, prefix, dataId));
    },
    [](TdevConnection_t* c, int32_t sequence, const char* device, const char* text,
       int32_t dataId) {
      Of(c).calls.push_back(Format("data %d %s [%s] %d", sequence, device, text, dataId));
    },
    [](TdevConnection_t* c, int32_t sequence, const char* device, const uint8_t* bytes,
       int32_t count, int32_t dataId) {
      // Only the count goes into the line; the bytes themselves are checked through replies.
      Of(c).calls.push_back(Format("command_reply %d %s %d %d", sequence, device, count, dataId));
      // Copies count bytes from bytes; with a count of 0 the range is empty and nothing is read.
      Of(c).replies.emplace_back(bytes, bytes + count);
    },
    [](TdevConnection_t* c, int32_t sequence, const char* device, int32_t code, const char* data,
       int32_t dataId) {
      Of(c).calls.push_back(Format("error %d %s %d [%s] %d", sequence, device, code, data, dataId));
    },
};

// Passes the string's size explicitly, so the reader takes the message length from it rather than
// from a terminator.
int Dispatch(Recorder& r, const std::string& text) {
  return DispatchMessage(text.data(), text.size(), r.Connection(), &kRecordingSinks);
}

// One table case: a message, the return code it must give and the one sink line it must produce.
struct MessageRow {
  const char* name;
  std::string message;
  // Return codes used here: 0 for a message handled or skipped, 1 for one that does not parse or
  // is refused, 3 for a payload over kMaxPayload.
  int rc;
  std::string call;  // empty: no sink is called
};

// Each row runs against its own Recorder so calls never leak between rows; a message may produce
// at most one sink call.
void CheckRows(const std::vector<MessageRow>& rows) {
  for (const MessageRow& row : rows) {
    Recorder r;
    EXPECT_EQ(Dispatch(r, row.message), row.rc) << row.name;
    if (row.call.empty()) {
      // On failure, prints the first unexpected call next to the row name.
      EXPECT_TRUE(r.calls.empty()) << row.name << ": " << (r.calls.empty() ? "" : r.calls[0]);
    } else {
      // ASSERT inside this void helper returns from CheckRows, so the rows after a count mismatch
      // are not checked.
      ASSERT_EQ(r.calls.size(), 1u) << row.name;
      EXPECT_EQ(r.calls[0], row.call) << row.name;
    }
  }
}

// ---- Every message of the service, field by field --------------------------------

TEST(ReceivedMessages, EveryRowOfTheHandlerTableReachesItsSink) {
  // One row per message kind: named codes are compared through the reply_codes.h constants and OK
  // prints as 0, absent sequence and data_id read 0, entities decode once (Ann &amp; Bo becomes
  // Ann & Bo), onstring input escaped twice arrives fully decoded as 12&34, and the mixed-case hex
  // 0a1B becomes 2 bytes.
  CheckRows({
      {"connect",
       "<connect><data><client_id>C1</client_id><protocol_version>1.5"
       "</protocol_version></data></connect>",
       0, "connect C1 1.5"},
      {"reconnect", "<reconnect><data><code>CLIENT_NOT_FOUND</code></data></reconnect>", 0,
       Format("reconnect %d", kReplyClientNotFound)},
      {"disconnect", "<disconnect><code>OK</code></disconnect>", 0, "disconnect 0"},
      {"admin_info",
       "<admin_info><data><code>OK</code><admin_name>Ann &amp; Bo</admin_name>"
       "<location>Shop 1</location></data></admin_info>",
       0, "admin_info 0 [Ann & Bo] [Shop 1]"},
      {"open_commbox",
       "<open_commbox><sequence>3</sequence><data_id>9</data_id><data>"
       "<box_id>box</box_id><code>MEMBERID_ALREADY_USED</code></data></open_commbox>",
       0, Format("open_commbox %d box 3 9", kReplyMemberidAlreadyUsed)},
      {"close_commbox",
       "<close_commbox><sequence>4</sequence><data_id>10</data_id><data>"
       "<box_id>box</box_id></data></close_commbox>",
       0, "close_commbox 0 box 4 10"},
      {"open_device",
       "<open_device><device_id>local_printer</device_id><code>DEVICE_IN_USE</code>"
       "<data_id>11</data_id></open_device>",
       0, Format("open_device %d local_printer 11", kReplyDeviceInUse)},
      {"close_device",
       "<close_device><device_id>kbd</device_id><data_id>12</data_id>"
       "</close_device>",
       0, "close_device 0 kbd 12"},
      {"error",
       "<error><sequence>5</sequence><device_id>p</device_id><code>SchemaError</code>"
       "<data>bad</data><data_id>13</data_id></error>",
       0, Format("error 5 p %d [bad] 13", kReplySchemaError)},
      {"getcommhistory",
       "<commbox_data><sequence>6</sequence><data_id>14</data_id><data>"
       "<type>getcommhistory</type><box_id>box</box_id><code>OK</code>"
       "<history_list><senderId>a</senderId><receiverId>b</receiverId>"
       "<message>hi</message></history_list><history_list><senderId>b"
       "</senderId><receiverId></receiverId><message>yo &lt;3</message>"
       "</history_list></data></commbox_data>",
       0, "history 6 box 0 2 14 {a|b|hi} {b||yo <3}"},
      {"send",
       "<commbox_data><sequence>7</sequence><data_id>15</data_id><data><type>send</type>"
       "<box_id>box</box_id><code>OK</code><count>2</count></data></commbox_data>",
       0, "send 7 box 0 2 15"},
      {"commbox receive",
       "<commbox_data><sequence>0</sequence><data_id>16</data_id><data>"
       "<type>onreceive</type><box_id>box</box_id><sender_id>x</sender_id>"
       "<receiver_id>y</receiver_id><message>m</message></data></commbox_data>",
       0, "receive 0 box 16 {x|y|m}"},
      {"onxmlresult",
       "<device_data><sequence>8</sequence><device_id>p</device_id>"
       "<data_id>17</data_id><data><type>onxmlresult</type><resultdata>"
       "<response success=\"true\" code=\"\" status=\"0x810F6F6F\" battery=\"3\"/>"
       "</resultdata><printjobid>J1</printjobid></data></device_data>",
       0, "result 8 p 1 0 0x810F6F6F 3 [J1] 17"},
      {"device onreceive",
       "<device_data><sequence>9</sequence><device_id>h</device_id><data_id>19</data_id><data>"
       "<type>onreceive</type><eventtype>slipprint2</eventtype><success>false"
       "</success><code>TPTR_COVER_OPEN</code><status>16</status><data>x&amp;y"
       "</data></data></device_data>",
       0, Format("device_receive 9 h slipprint2/10 0 %d 0x10 [x&y] 19", kReplyCoverOpen)},
      {"onkeypress",
       "<device_data><sequence>10</sequence><device_id>kbd</device_id><data_id>18"
       "</data_id><data><type>onkeypress</type><keycode>65</keycode><ascii>A</ascii>"
       "</data></device_data>",
       0, "key 10 kbd 65 [A] 18"},
      {"onstring",
       "<device_data><sequence>11</sequence><device_id>scn</device_id><data_id>19"
       "</data_id><data><type>onstring</type><input>12&amp;amp;34</input><prefix>7"
       "</prefix></data></device_data>",
       0, "string 11 scn [12&34] 7 19"},
      {"ondata",
       "<device_data><sequence>12</sequence><device_id>ser</device_id><data_id>20"
       "</data_id><data><type>ondata</type><input>abc</input></data></device_data>",
       0, "data 12 ser [abc] 20"},
      {"oncommandreply",
       "<device_data><sequence>13</sequence><device_id>ser</device_id><data_id>21"
       "</data_id><data><type>oncommandreply</type><data>0a1B</data></data>"
       "</device_data>",
       0, "command_reply 13 ser 2 21"},
  });
}

// Edge cases and the field rules.
TEST(ReceivedMessages, FieldRulesAndEdgeCases) {
  // An unclosed onxmlresult prefix with no data_id, so every row appends its own response and
  // closing tags and ends its line with data id 0.
  const std::string xmlResult =
      "<device_data><sequence>1</sequence><device_id>p</device_id><data><type>onxmlresult</type>";
  // Field rules: success is true only for the exact text true or 1; a failure without code gets
  // 35; job-result status accepts hex; a missing or empty text field reads as one space, but
  // spaces are kept; numbers allow a sign and leading blanks, ignore trailing text and read 0
  // beyond 32 bits; the first matching element at any depth wins; an empty root, unknown root or
  // unknown type calls nothing and returns 0; odd or non-hex command replies and a receive without
  // a nested message return 1.
  CheckRows({
      {"a failure without a code gets code 35",
       xmlResult + "<response success=\"false\" status=\"1\"/></data></device_data>", 0,
       "result 1 p 0 35 0x1 0 [] 0"},
      {"a success in capitals is false",
       xmlResult + "<response success=\"TRUE\" code=\"TPTR_COVER_OPEN\"/></data></device_data>", 0,
       Format("result 1 p 0 %d 0x0 0 [] 0", kReplyCoverOpen)},
      {"success 1 is true", xmlResult + "<response success=\"1\"/></data></device_data>", 0,
       "result 1 p 1 0 0x0 0 [] 0"},
      {"status 0x10 is hexadecimal in a job result",
       xmlResult + "<response success=\"true\" status=\"0x10\" battery=\"0x10\"/></data>"
                   "</device_data>",
       0, "result 1 p 1 0 0x10 0 [] 0"},
      {"no response element: every attribute missing", xmlResult + "</data></device_data>", 0,
       "result 1 p 0 35 0x0 0 [] 0"},
      {"attributes are read only on the response element",
       xmlResult + "<other success=\"true\"/><response/></data></device_data>", 0,
       "result 1 p 0 35 0x0 0 [] 0"},
      {"an empty job id stays empty",
       xmlResult + "<response success=\"true\"/><printjobid></printjobid></data></device_data>", 0,
       "result 1 p 1 0 0x0 0 [] 0"},
      {"a job id keeps its spaces",
       xmlResult + "<response success=\"true\"/><printjobid> J 1 </printjobid></data>"
                   "</device_data>",
       0, "result 1 p 1 0 0x0 0 [ J 1 ] 0"},
      {"a job id of spaces keeps them",
       xmlResult + "<response success=\"true\"/><printjobid>  </printjobid></data></device_data>",
       0, "result 1 p 1 0 0x0 0 [  ] 0"},
      {"a field is the first element of its name anywhere, nested or not",
       "<connect><x><y><client_id>deep</client_id></y></x><client_id>late</client_id></connect>", 0,
       "connect deep 0"},
      {"missing fields read as one space", "<admin_info><code>OK</code></admin_info>", 0,
       "admin_info 0 [ ] [ ]"},
      {"an empty field reads as one space", "<admin_info><admin_name></admin_name></admin_info>", 0,
       "admin_info 0 [ ] [ ]"},
      {"a field of spaces keeps them", "<admin_info><admin_name>   </admin_name></admin_info>", 0,
       "admin_info 0 [   ] [ ]"},
      {"a missing ascii reads one space",
       "<device_data><data><type>onkeypress</type><keycode>13</keycode></data></device_data>", 0,
       "key 0   13 [ ] 0"},
      {"a missing input reads one space",
       "<device_data><data><type>ondata</type></data></device_data>", 0, "data 0   [ ] 0"},
      {"numbers: sign, blanks, trailing text, beyond 32 bits",
       "<close_commbox><sequence> -3</sequence><data_id>99999999999</data_id><box_id>b</box_id>"
       "</close_commbox>",
       0, "close_commbox 0 b -3 0"},
      {"trailing text after digits", "<open_device><data_id>12abc</data_id></open_device>", 0,
       "open_device 0   12"},
      {"character references are decoded",
       "<connect><client_id>&#65;&#x42;&lt;</client_id></connect>", 0, "connect AB< 0"},
      {"CDATA is text", "<connect><client_id><![CDATA[a<b]]></client_id></connect>", 0,
       "connect a<b 0"},
      {"an input escaped twice reaches the callback as a plain less-than sign",
       "<device_data><data><type>ondata</type><input>&amp;lt;</input></data></device_data>", 0,
       "data 0   [<] 0"},
      {"hybrid event: only the nested data element is the payload",
       "<device_data><data><type>onreceive</type><eventtype>eject</eventtype><success>true"
       "</success><status>0x40</status></data></device_data>",
       0, "device_receive 0   eject/5 1 0 0x40 [ ] 0"},
      {"an empty element is nobody's message", "<connect/>", 0, ""},
      {"an empty element with tags is nobody's message", "<connect></connect>", 0, ""},
      {"an unknown root is skipped", "<hello><x>1</x></hello>", 0, ""},
      {"an unknown type is skipped",
       "<device_data><data><type>onsomething</type></data></device_data>", 0, ""},
      {"the type is compared exactly",
       "<commbox_data><data><type>Send</type></data></commbox_data>", 0, ""},
      {"a message that does not parse", "<connect><client_id>C1</connect>", 1, ""},
      {"plain text does not parse", "garbage", 1, ""},
      {"command reply 0a1 has an odd length",
       "<device_data><data><type>oncommandreply</type><data>0a1</data></data></device_data>", 1,
       ""},
      {"command reply with a non-hex digit",
       "<device_data><data><type>oncommandreply</type><data>0g</data></data></device_data>", 1, ""},
      {"command reply without payload is zero bytes",
       "<device_data><data><type>oncommandreply</type></data></device_data>", 0,
       "command_reply 0   0 0"},
      {"message-box receive without its message",
       "<commbox_data><data><type>onreceive</type><sender_id>x</sender_id><receiver_id>y"
       "</receiver_id></data><message>outside</message></commbox_data>",
       1, ""},
  });
}

// A well-formed history reply always answers its request.
TEST(ReceivedMessages, HistoryRepliesAlwaysReachTheirSink) {
  // A well-formed history reply always calls its sink: one item without receiverId turns the whole
  // reply into code 35 with count 0 rather than a partial list, and a reply carrying its own
  // failure code keeps that code with count 0.
  CheckRows({
      {"no items is an empty history",
       "<commbox_data><sequence>2</sequence><data><type>getcommhistory</type><box_id>b</box_id>"
       "<code>OK</code></data></commbox_data>",
       0, "history 2 b 0 0 0"},
      {"an item without its receiver fails the reply without items",
       "<commbox_data><sequence>3</sequence><data><type>getcommhistory</type><box_id>b</box_id>"
       "<history_list><senderId>a</senderId><receiverId>b</receiverId><message>1</message>"
       "</history_list><history_list><senderId>a</senderId><message>2</message></history_list>"
       "</data></commbox_data>",
       0, "history 3 b 35 0 0"},
      {"a failed request keeps its own code",
       "<commbox_data><sequence>4</sequence><data><type>getcommhistory</type><box_id>b</box_id>"
       "<code>BOX_CLIENT_OVER</code><history_list/></data></commbox_data>",
       0, Format("history 4 b %d 0 0", kReplyBoxClientOver)},
  });
}

// No 255-byte limit on payloads; beyond 64 KiB they are dropped.
TEST(ReceivedMessages, PayloadsUpToTheirCapArriveWhole) {
  // One Recorder collects every dispatch in this test, so the final count of 3 proves that neither
  // over-cap message reached a sink.
  Recorder r;
  // 300 characters, more than 255, arrive in one onstring call.
  const std::string input(300, 'k');
  EXPECT_EQ(Dispatch(r, "<device_data><data><type>onstring</type><input>" + input +
                            "</input></data></device_data>"),
            0);
  std::string hex;
  // Builds 600 hex digits where byte i is i & 0xFF, so values wrap after 255: byte 256 is 00 and
  // byte 299 is 2B.
  for (int i = 0; i < 300; ++i) {
    char pair[3];
    // %02X writes two uppercase digits; the three-byte buffer leaves room for the terminating NUL.
    std::snprintf(pair, sizeof pair, "%02X", i & 0xFF);
    hex.append(pair);
  }
  EXPECT_EQ(Dispatch(r, "<device_data><data><type>oncommandreply</type><data>" + hex +
                            "</data></data></device_data>"),
            0);
  ASSERT_EQ(r.calls.size(), 2u);
  // Input and prefix are followed by data id 0; the line stays well inside the 1024-byte Format
  // buffer.
  EXPECT_EQ(r.calls[0], "string 0   [" + input + "] 0 0");
  ASSERT_EQ(r.replies.size(), 1u);
  ASSERT_EQ(r.replies[0].size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(r.replies[0][static_cast<size_t>(i)], i & 0xFF);

  // A payload of exactly kMaxPayload bytes is delivered; one more byte makes the dispatch return 3
  // with no sink call.
  const std::string atCap(kMaxPayload, 'x');
  const std::string overCap(kMaxPayload + 1, 'x');
  EXPECT_EQ(Dispatch(r, "<device_data><data><type>ondata</type><input>" + atCap +
                            "</input></data></device_data>"),
            0);
  EXPECT_EQ(Dispatch(r, "<device_data><data><type>ondata</type><input>" + overCap +
                            "</input></data></device_data>"),
            3);
  // 2 * (kMaxPayload + 1) hex digits decode to one byte over the cap, and that reply is refused
  // with 3 like the text payload.
  const std::string hexOverCap(2 * (kMaxPayload + 1), 'A');
  EXPECT_EQ(Dispatch(r, "<device_data><data><type>oncommandreply</type><data>" + hexOverCap +
                            "</data></data></device_data>"),
            3);
  // The three calls are the onstring line, the 300-byte command reply and the at-cap ondata line.
  EXPECT_EQ(r.calls.size(), 3u);
}

// Documents bring no definitions of their own: a declared entity stays text.
TEST(ReceivedMessages, NoDocumentTypeIsProcessed) {
  // An internal DOCTYPE entity is never expanded, so &e; reaches the sink literally; an XML
  // declaration and comments before the root are skipped.
  CheckRows({
      {"declared entity",
       "<!DOCTYPE connect [<!ENTITY e \"boom\">]><connect><client_id>&e;"
       "</client_id></connect>",
       0, "connect &e; 0"},
      {"comments and a declaration are skipped",
       "<?xml version=\"1.0\"?><!-- hi --><connect><client_id>C1</client_id></connect>", 0,
       "connect C1 0"},
  });
}

// Hostile nesting as deep as a message allows is walked without recursion.
TEST(ReceivedMessages, DeepNestingIsReadWithoutExhaustingTheStack) {
  // 200000 nested elements around the field; the test passes only if parsing completes and still
  // finds client_id at the bottom.
  constexpr int kDepth = 200000;
  std::string message = "<connect>";
  // Each level adds "<a>" and "</a>", 7 bytes, and the connect tags plus the field take 46 bytes,
  // which fits in the 64 added.
  message.reserve(static_cast<size_t>(kDepth) * 7 + 64);
  for (int i = 0; i < kDepth; ++i) message.append("<a>");
  message.append("<client_id>deep</client_id>");
  for (int i = 0; i < kDepth; ++i) message.append("</a>");
  message.append("</connect>");
  Recorder r;
  EXPECT_EQ(Dispatch(r, message), 0);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0], "connect deep 0");
}

TEST(ReceivedMessages, EmptySlotsRefuseTheirMessages) {
  Recorder r;
  // An all-empty sinks table: a message whose slot is empty is refused with 1 instead of being
  // called.
  const TdevMessageSinks_t none{};
  const std::string connect = "<connect><client_id>C1</client_id></connect>";
  EXPECT_EQ(DispatchMessage(connect.data(), connect.size(), r.Connection(), &none), 1);
  // A null text with size 0 is refused with 1 before any sink is looked up.
  EXPECT_EQ(DispatchMessage(nullptr, 0, r.Connection(), &kRecordingSinks), 1);
}

TEST(ReceivedMessages, MessagesSeparatedByNulAreHandledInOrderEachAlone) {
  Recorder r;
  // Three messages with NUL after each, and an extra NUL forming an empty message that is skipped;
  // the middle one is malformed.
  const std::string text = std::string("<disconnect><code>OK</code></disconnect>") + '\0' +
                           "<connect><client_id>bad</connect>" + '\0' + '\0' +
                           "<reconnect><code>PARAM_ERROR</code></reconnect>" + '\0';
  // The result is 1 because of the malformed message, yet the messages before and after it are
  // both delivered, in stream order.
  EXPECT_EQ(TdevDispatchMessages(text.data(), text.size(), r.Connection(), &kRecordingSinks), 1);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0], "disconnect 0");
  EXPECT_EQ(r.calls[1], Format("reconnect %d", kReplyParamError));
}

// ---- Framing ---------------------------------------------------------------------------

std::vector<std::string> FeedInPieces(const std::string& stream, size_t piece) {
  // A fresh framer per call, so bytes left pending by one run never reach the next.
  MessageFramer framer;
  std::vector<std::string> messages;
  for (size_t at = 0; at < stream.size(); at += piece) {
    // The last piece is shortened to what remains: a 20-byte stream in pieces of 7 is fed as 7, 7
    // and 6 bytes.
    framer.Feed(stream.data() + at, std::min(piece, stream.size() - at),
                [&](const char* m, size_t n) { messages.emplace_back(m, n); });
  }
  return messages;
}

TEST(MessageFramer, EveryCutOfTheStreamGivesTheSameMessagesOnce) {
  const std::string a = "<connect><client_id>C1</client_id></connect>";
  const std::string b(5000, 'b');
  const std::string c = "<admin_info><code>OK</code></admin_info>";
  // The double NUL yields no empty message, b spans several pieces even at 4096, and "<tail" has
  // no NUL, so it is never delivered.
  const std::string stream = a + '\0' + '\0' + b + '\0' + c + '\0' + "<tail";
  const std::vector<std::string> expected{a, b, c};
  // Piece sizes from one byte to the whole stream cut inside tags, inside b and between NULs;
  // every cut must give a, b and c once each.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{100}, size_t{4096}, stream.size()}) {
    EXPECT_EQ(FeedInPieces(stream, piece), expected) << "pieces of " << piece;
  }
  MessageFramer framer;
  framer.Feed(stream.data(), stream.size(), [](const char*, size_t) {});
  EXPECT_EQ(framer.Pending(), 5u);  // "<tail" waits for its NUL
  // Clear drops the bytes still waiting for their NUL.
  framer.Clear();
  EXPECT_EQ(framer.Pending(), 0u);
}

TEST(MessageFramer, AnOversizedMessageIsDroppedAndReadingResumesAfterItsNul) {
  // big exceeds kMaxPending by one byte while justFits equals it, so the limit is inclusive:
  // justFits must still be delivered.
  const std::string big(MessageFramer::kMaxPending + 1, 'x');
  const std::string justFits(MessageFramer::kMaxPending, 'y');
  const std::string stream =
      "first" + std::string(1, '\0') + big + '\0' + justFits + '\0' + "last" + '\0';
  // Each cut must drop big whole and keep the messages on both sides of it.
  for (size_t piece : {size_t{65536}, size_t{300000}, stream.size()}) {
    const std::vector<std::string> messages = FeedInPieces(stream, piece);
    ASSERT_EQ(messages.size(), 3u) << piece;
    EXPECT_EQ(messages[0], "first");
    EXPECT_EQ(messages[1].size(), justFits.size());
    EXPECT_EQ(messages[2], "last");
  }
  // The dropped bytes are not held while the rest of the message streams in.
  MessageFramer framer;
  int delivered = 0;
  const auto count = [&](const char*, size_t) { ++delivered; };
  // Three feeds of justFits bring 3 * kMaxPending bytes without a NUL; once past the cap the
  // framer discards and keeps nothing pending.
  for (int i = 0; i < 3; ++i) framer.Feed(justFits.data(), justFits.size(), count);
  EXPECT_TRUE(framer.Discarding());
  EXPECT_EQ(framer.Pending(), 0u);
  // zz is the end of the discarded message; its NUL ends discarding, so only ok is delivered.
  const std::string end = std::string("zz") + '\0' + "ok" + '\0';
  framer.Feed(end.data(), end.size(), count);
  EXPECT_EQ(delivered, 1);
  EXPECT_FALSE(framer.Discarding());
}

// An oversized reply a request waits for is replaced by a stand-in that ends
// the request with RequestEntityTooLarge, however the stream was cut; an
// oversized event, or a reply whose first bytes do not name its request, is
// only dropped. The stand-in goes through the parser to the sink like any
// reply.
TEST(MessageFramer, AnOversizedReplyIsReplacedByItsStandIn) {
  // Appending kMaxPending bytes after any head pushes every case past the cap.
  const std::string filler(MessageFramer::kMaxPending, 'h');
  struct Case {
    const char* name;
    std::string head;
    // The exact message expected in place of the oversized one.
    std::string standIn;  // "" when nothing stands in
  };
  // History and send heads name sequence, data_id, type and box_id before the cut, so the
  // replacement keeps them with code RequestEntityTooLarge, send adding a count of 0; box_id keeps
  // its escape b&amp;1 and the XML declaration is dropped. An onreceive event, a head cut inside
  // box_id and a device message yield nothing.
  const Case cases[] = {
      {"history",
       "<?xml version=\"1.0\"?><commbox_data><sequence>7</sequence><data_id>12</data_id><data>"
       "<type>getcommhistory</type><box_id>b&amp;1</box_id><code>OK</code><history_list>"
       "<message>",
       "<commbox_data><sequence>7</sequence><data_id>12</data_id><data><type>getcommhistory"
       "</type><box_id>b&amp;1</box_id><code>RequestEntityTooLarge</code></data></commbox_data>"},
      {"send",
       "<commbox_data><sequence>3</sequence><data_id>4</data_id><data><type>send</type>"
       "<box_id>b</box_id><code>OK</code><count>",
       "<commbox_data><sequence>3</sequence><data_id>4</data_id><data><type>send</type>"
       "<box_id>b</box_id><code>RequestEntityTooLarge</code><count>0</count></data>"
       "</commbox_data>"},
      {"event",
       "<commbox_data><sequence>0</sequence><data_id>5</data_id><data><type>onreceive</type>"
       "<box_id>b</box_id><data><message>",
       ""},
      {"box cut off", "<commbox_data><sequence>3</sequence><data><type>send</type><box_id>b", ""},
      {"device", "<device_data><sequence>1</sequence><data><type>oncommandreply</type><data>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The oversized message is followed by a NUL and a short message that must still arrive after
    // it.
    const std::string stream = c.head + filler + '\0' + "next" + '\0';
    std::vector<std::string> expected;
    if (!c.standIn.empty()) expected.push_back(c.standIn);
    expected.push_back("next");
    // Each cut costs a pass over 32 MiB: the cuts that differ are tried once.
    const bool first = &c == &cases[0];
    for (size_t piece : {size_t{3}, size_t{1} << 20, stream.size()}) {
      if (!first && piece != stream.size()) continue;
      if (piece == 3) {
        // Byte by byte through the head, then the rest in one.
        MessageFramer framer;
        std::vector<std::string> messages;
        const auto take = [&](const char* m, size_t n) { messages.emplace_back(m, n); };
        // The head arrives one byte per Feed before the cap is passed, so the fields must be
        // recognised from pieces as small as one byte.
        for (size_t i = 0; i < c.head.size(); ++i) framer.Feed(&stream[i], 1, take);
        framer.Feed(stream.data() + c.head.size(), stream.size() - c.head.size(), take);
        EXPECT_EQ(messages, expected) << "byte by byte";
        continue;
      }
      EXPECT_EQ(FeedInPieces(stream, piece), expected) << "pieces of " << piece;
    }
  }

  // The history's stand-in reaches its sink as a failed reply of its box.
  struct Seen {
    // Defaults of -1 show when the sink was never called.
    int32_t sequence = -1, code = -1, count = -1, dataId = -1;
    std::string box;
  };
  // Static, because the captureless sink below can reach only storage it does not capture.
  static Seen seen;
  TdevMessageSinks_t sinks{};
  sinks.onCommHistory = [](TdevConnection_t*, int32_t sequence, const char* boxId, int32_t code,
                           TdevCommHistoryItem_t*, int32_t count, int32_t dataId) {
    seen = {sequence, code, count, dataId, boxId};
  };
  MessageFramer framer;
  const std::string stream = cases[0].head + filler + '\0';
  // This Feed overload dispatches each framed message straight to the sinks; the null connection
  // is never read by this sink.
  framer.Feed(stream.data(), stream.size(), nullptr, &sinks);
  EXPECT_EQ(seen.sequence, 7);
  EXPECT_EQ(seen.code, kReplyEntityTooLarge);
  EXPECT_EQ(seen.count, 0);
  EXPECT_EQ(seen.dataId, 12);
  // The replacement kept b&amp;1 as written, so the parser decodes it once and the sink sees b&1.
  EXPECT_EQ(seen.box, "b&1");
}

// A bad hex payload between two good messages leaves both good ones
// delivered once, however the bytes are cut.
TEST(MessageFramer, ARefusedMessageBetweenGoodOnesIsSkipped) {
  // Payload 0102 is two bytes and 03 is one, which is where the counts 2 and 1 in the expected
  // lines come from.
  const std::string good1 =
      "<device_data><sequence>1</sequence><device_id>s</device_id><data>"
      "<type>oncommandreply</type><data>0102</data></data></device_data>";
  const std::string bad =
      "<device_data><sequence>2</sequence><device_id>s</device_id><data>"
      "<type>oncommandreply</type><data>0Z</data></data></device_data>";
  const std::string good2 =
      "<device_data><sequence>3</sequence><device_id>s</device_id><data>"
      "<type>oncommandreply</type><data>03</data></data></device_data>";
  const std::string stream = good1 + '\0' + bad + '\0' + good2 + '\0';
  // At every cut, the refused message between them must not stop the framer: both good replies
  // arrive once and nothing stays pending after the last NUL.
  for (size_t piece : {size_t{1}, size_t{100}, size_t{4096}}) {
    Recorder r;
    MessageFramer framer;
    for (size_t at = 0; at < stream.size(); at += piece)
      framer.Feed(stream.data() + at, std::min(piece, stream.size() - at), r.Connection(),
                  &kRecordingSinks);
    ASSERT_EQ(r.calls.size(), 2u) << piece;
    EXPECT_EQ(r.calls[0], "command_reply 1 s 2 0");
    EXPECT_EQ(r.calls[1], "command_reply 3 s 1 0");
    EXPECT_EQ(framer.Pending(), 0u);
  }
}

// ---- Lock ------------------------------------------------------------------------------

std::atomic<int> g_inside{0};
// Highest number of sinks seen running at the same moment.
std::atomic<int> g_most{0};
// Total sink calls; globals because the sink lambda captures nothing.
std::atomic<int> g_seen{0};

// Two receive threads dispatch at once; the sinks never overlap.
TEST(ReceivedMessages, OneDispatchAtATimeAcrossThreads) {
  TdevMessageSinks_t sinks{};
  sinks.onDisconnect = [](TdevConnection_t*, int32_t) {
    // now counts this call plus any other sink running at the same moment.
    const int now = g_inside.fetch_add(1) + 1;
    int most = g_most.load();
    // Raises g_most to now only if now is larger; a failed compare_exchange_weak, spurious or not,
    // reloads most and the loop retries.
    while (now > most && !g_most.compare_exchange_weak(most, now)) {
    }
    // Yielding widens the window in which an overlapping call from the other thread would push
    // g_most to 2.
    std::this_thread::yield();
    g_seen.fetch_add(1);
    g_inside.fetch_sub(1);
  };
  const std::string message = "<disconnect><code>OK</code></disconnect>";
  constexpr int kEach = 400;
  auto run = [&] {
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(DispatchMessage(message.data(), message.size(), nullptr, &sinks), 0);
  };
  std::thread a(run);
  std::thread b(run);
  a.join();
  b.join();
  EXPECT_EQ(g_seen.load(), 2 * kEach);
  // 800 calls with a maximum of 1 means no two sinks ever ran together.
  EXPECT_EQ(g_most.load(), 1);
}

// A sink's outward calls, handed on (DeliverToApp), run after it once the
// parsing lock is released: in the order handed on, before the next element's
// sink; one handed on while a call is delivered runs at once, as does one
// outside any dispatch.
TEST(ReceivedMessages, CallsHandedOnRunAfterTheirSinkInOrder) {
  // Each connect sink hands on two calls and the first hands on a third from inside its delivery,
  // which runs at once, so nested A comes before second A.
  TdevMessageSinks_t sinks{};
  sinks.onConnect = [](TdevConnection_t* c, const char* id, double) {
    const std::string name = id;
    Of(c).calls.push_back("sink " + name);
    DeliverToApp([c, name] {
      Of(c).calls.push_back("first " + name);
      DeliverToApp([c, name] { Of(c).calls.push_back("nested " + name); });
    });
    DeliverToApp([c, name] { Of(c).calls.push_back("second " + name); });
  };
  Recorder r;
  const std::string message =
      "<connect><client_id>A</client_id></connect><connect><client_id>B</client_id></connect>";
  EXPECT_EQ(DispatchMessage(message.data(), message.size(), r.Connection(), &sinks), 0);
  const std::vector<std::string> expected = {"sink A", "first A", "nested A", "second A",
                                             "sink B", "first B", "nested B", "second B"};
  EXPECT_EQ(r.calls, expected);

  bool ran = false;
  // Outside any dispatch the call runs at once, so ran is true right after DeliverToApp returns.
  DeliverToApp([&ran] { ran = true; });
  EXPECT_TRUE(ran);
}

// Shared by both sinks' calls and the test thread; the two flags are read and written only with
// g_heldMutex locked.
std::mutex g_heldMutex;
std::condition_variable g_heldChanged;
bool g_heldEntered = false;
bool g_heldOpen = false;
// Atomic because the two sinks run on different threads.
std::atomic<int> g_sinksRun{0};

// A call handed on that blocks holds up its own thread only: another thread's
// message is handled meanwhile, its sink and its calls included.
TEST(ReceivedMessages, AHeldCallKeepsNoOtherThreadsMessageWaiting) {
  TdevMessageSinks_t sinks{};
  sinks.onReconnect = [](TdevConnection_t*, int32_t) {
    g_sinksRun.fetch_add(1);
    // Announces that the held call has started, then blocks for up to 30 seconds until the test
    // thread sets g_heldOpen.
    DeliverToApp([] {
      std::unique_lock lock(g_heldMutex);
      g_heldEntered = true;
      g_heldChanged.notify_all();
      g_heldChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_heldOpen; });
    });
  };
  sinks.onDisconnect = [](TdevConnection_t*, int32_t) {
    g_sinksRun.fetch_add(1);
    // Notifies under the mutex so a waiter on g_heldChanged re-checks its predicate.
    DeliverToApp([] {
      std::lock_guard lock(g_heldMutex);
      g_heldChanged.notify_all();
    });
  };
  const std::string held = "<reconnect><code>OK</code></reconnect>";
  const std::string other = "<disconnect><code>OK</code></disconnect>";
  std::thread holder(
      [&] { EXPECT_EQ(DispatchMessage(held.data(), held.size(), nullptr, &sinks), 0); });
  {
    // Waits until the held call is running, so the holder thread is inside its delivered call when
    // the other message is dispatched.
    std::unique_lock lock(g_heldMutex);
    ASSERT_TRUE(
        g_heldChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_heldEntered; }));
  }
  // Dispatched on a thread of its own, so a dispatch that waited for the
  // held one would fail the deadline below rather than hang the test.
  std::atomic<bool> handled{false};
  std::thread another([&] {
    EXPECT_EQ(DispatchMessage(other.data(), other.size(), nullptr, &sinks), 0);
    // handled is set under the mutex, so the waiting predicate cannot miss the change between its
    // check and its wait.
    std::lock_guard lock(g_heldMutex);
    handled = true;
    g_heldChanged.notify_all();
  });
  bool otherDone = false;
  {
    std::unique_lock lock(g_heldMutex);
    // otherDone is false if the other dispatch did not finish within 30 seconds.
    otherDone =
        g_heldChanged.wait_for(lock, std::chrono::seconds(30), [&] { return handled.load(); });
    // Set even after a timeout, so the held call ends and both threads can be joined.
    g_heldOpen = true;
    g_heldChanged.notify_all();
  }
  holder.join();
  another.join();
  EXPECT_TRUE(otherDone) << "the other thread's message waited for the held call";
  EXPECT_EQ(g_sinksRun.load(), 2);
}

// ---- Decoders ----------------------------------------------------------------------------

TEST(TdevXmlUnescape, DecodesTheFivePredefinedEntitiesOnce) {
  struct Row {
    const char* in;
    const char* out;
  };
  // Exactly the five predefined entities decode, one level only; numeric references, unknown names
  // and a lone & pass through unchanged.
  const Row rows[] = {
      {"&amp;&gt;&lt;&quot;&apos;", "&><\"'"},
      {"&amp;lt;", "&lt;"},  // one level only
      {"a & b", "a & b"},
      {"&#65;&copy;&", "&#65;&copy;&"},
      {"", ""},
  };
  for (const Row& row : rows) {
    char out[64];
    // n is the output length without its terminating NUL.
    const int32_t n = TdevXmlUnescape(row.in, out, sizeof out);
    EXPECT_STREQ(out, row.out) << row.in;
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(row.out)));
  }
  char small[4];
  // A four-byte buffer holds three characters and the NUL; a fourth character makes the call
  // return -1.
  EXPECT_EQ(TdevXmlUnescape("abc", small, 4), 3);
  EXPECT_EQ(TdevXmlUnescape("abcd", small, 4), -1);
  // The limit applies to decoded text: fifteen input characters decode to "&&&", which fits.
  EXPECT_EQ(TdevXmlUnescape("&amp;&amp;&amp;", small, 4), 3);
  EXPECT_EQ(TdevXmlUnescape(nullptr, small, 4), -1);
}

TEST(TdevHybridOperationKind, LeadingPartsMatchInTableOrder) {
  struct Row {
    const char* type;
    int rc;
    int32_t operation;
  };
  // A type matches when it is a leading part of an entry name, and the first entry in table order
  // wins: micr gives 2 as for micrcancel, not micrread's 4. Matching is case sensitive, longer
  // text such as ejectx and the empty type give 255.
  const Row rows[] = {
      {"slipwaitinsertion", 0, 0},
      {"validationwaitinsertion", 0, 0},
      {"endorseprint2", 0, 1},
      {"print", 0, 1},
      {"micrcancel", 0, 2},
      {"eject", 0, 3},
      {"micrread", 0, 4},
      {"micrcleaning", 0, 5},
      {"slip", 0, 0},
      {"micr", 0, 2},
      {"p", 0, 1},
      {"ejectx", 255, -1},
      {"clearbuffer", 255, -1},
      {"Eject", 255, -1},
      {"", 255, -1},
  };
  for (const Row& row : rows) {
    // Starts at -1, so the rows expecting -1 hold whether a failed lookup writes -1 or leaves the
    // value alone.
    int32_t operation = -1;
    EXPECT_EQ(
        TdevHybridOperationKind(row.type, static_cast<int32_t>(std::strlen(row.type)), &operation),
        row.rc)
        << row.type;
    EXPECT_EQ(operation, row.operation) << row.type;
  }
}

// ---- Status replies --------------------------------------------------------------------

struct ResponseCall {
  // Number of callback calls and the line of the last one.
  int calls = 0;
  std::string line;
};

// Matches the printer-response callback; handle is the ResponseCall passed as the last argument of
// TdevParsePrinterResponse.
void OnResponse(void* handle, int32_t sequence, const char* deviceId, int32_t success, int32_t code,
                uint32_t status, int32_t battery, int32_t dataId) {
  auto* call = static_cast<ResponseCall*>(handle);
  ++call->calls;
  call->line =
      Format("%d %s %d %d 0x%X %d %d", sequence, deviceId, success, code, status, battery, dataId);
}

TEST(TdevParsePrinterResponse, ReadsTheResponseElementOfASoapReply) {
  struct Row {
    const char* name;
    std::string body;
    int rc;
    const char* line;
  };
  // The response element sits inside a namespaced SOAP Body and is still found.
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/"
      "soap/envelope/\"><s:Body>";
  // A decimal status above 2^31 is read as unsigned 32 bits, hex status text reads 0 in this reply
  // unlike a job result, and absent sequence and device_id read as 0 and one space; no response
  // element returns 2, unparseable or empty text returns 1.
  const std::vector<Row> rows = {
      {"full",
       envelope + "<response success=\"true\" code=\"\" status=\"251854870\" "
                  "battery=\"12\"/></s:Body></s:Envelope>",
       0, "0   1 0 0xF030016 12 0"},
      {"status above 2^31",
       envelope + "<response success=\"1\" status=\"2165272431\"/>"
                  "</s:Body></s:Envelope>",
       0, "0   1 0 0x810F6F6F 0 0"},
      {"hexadecimal status reads 0 here",
       envelope + "<response success=\"true\" status=\"0x10\"/></s:Body></s:Envelope>", 0,
       "0   1 0 0x0 0 0"},
      {"code and element fields",
       envelope + "<response success=\"false\" code=\"EX_TIMEOUT\" status=\"1\"><sequence>4"
                  "</sequence><device_id>p</device_id></response></s:Body></s:Envelope>",
       0, nullptr},
      {"no response element", envelope + "<fault/></s:Body></s:Envelope>", 2, nullptr},
      {"does not parse", "<s:Envelope><s:Body>", 1, nullptr},
      {"empty", "", 1, nullptr},
  };
  for (const Row& row : rows) {
    ResponseCall call;
    EXPECT_EQ(TdevParsePrinterResponse(row.body.data(), row.body.size(), OnResponse, &call), row.rc)
        << row.name;
    // The callback runs exactly once when the result is 0 and never otherwise.
    EXPECT_EQ(call.calls, row.rc == 0 ? 1 : 0) << row.name;
    if (row.line) {
      EXPECT_EQ(call.line, row.line) << row.name;
    }
    // The code is compared through TdevReplyCodeFromString, and sequence 4 and device p come from
    // child elements of response.
    if (std::string(row.name) == "code and element fields") {
      EXPECT_EQ(call.line, Format("4 p 0 %d 0x1 0 0", TdevReplyCodeFromString("EX_TIMEOUT")));
    }
  }
  const std::string body = envelope + "<response/></s:Body></s:Envelope>";
  // A missing callback returns 1 even for a reply that parses.
  EXPECT_EQ(TdevParsePrinterResponse(body.data(), body.size(), nullptr, nullptr), 1);
}

}  // namespace
}  // namespace received_messages_test
}  // namespace tilo2::core
