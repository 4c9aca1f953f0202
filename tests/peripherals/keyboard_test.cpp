// The Keyboard against the device-service emulator: the prefix set as it goes
// out and reads back, key presses and strings as events.
//
// Addresses (io_test::address): 5800-5829.

#include "orvik/tilo2/keyboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "input_test_support.h"

namespace input_test {
namespace keyboard_test {
namespace {

namespace kbd = ::Orvik::Tilo::Tilo2::Keyboard;
using kbd::Keyboard;

// The "setprefix" messages the emulator took, and the key codes each named.
std::vector<std::vector<std::string>> PrefixMessages(service_emulator::ServiceEmulator& e) {
  // Scans each received setprefix message's raw text for every <keycodes…> element and takes the
  // text between its '>' and the next "</keycodes>" as one code, so a message carrying 10 and 13
  // yields {"10", "13"} and one without such an element yields an empty list.
  std::vector<std::vector<std::string>> out;
  for (const auto& m : e.received("setprefix")) {
    std::vector<std::string> codes;
    size_t at = 0;
    while ((at = m.raw.find("<keycodes", at)) != std::string::npos) {
      const size_t open = m.raw.find('>', at) + 1;
      const size_t close = m.raw.find("</keycodes>", open);
      codes.push_back(m.raw.substr(open, close - open));
      // The next search starts at the closing tag, so each element is read once.
      at = close;
    }
    out.push_back(codes);
  }
  return out;
}

TEST(KeyboardTest, PrefixSetGoesOutAndReadsBack) {
  auto keyboard = Keyboard::Create();
  // With no connection, both the prefix read and the prefix write fail with ErrFailure.
  EXPECT_EQ(HResultOf([&] { keyboard->GetPrefix(); }), ErrorStatus::ErrFailure) << "not connected";
  const int32_t one[] = {10};
  EXPECT_EQ(ResultOf(keyboard->SetPrefixAsync(one)), ErrorStatus::ErrFailure) << "not connected";

  const int n = 5800;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ResultOf(keyboard->ConnectAsync(Target(n, "k1"), -2)), 0);
  // A connection starts with an empty prefix set.
  EXPECT_EQ(keyboard->GetPrefix(), std::vector<int32_t>{});

  struct Case {
    const char* what;
    std::vector<int32_t> prefix;
    std::vector<std::string> sent;  // the key codes of the message
    std::vector<int32_t> kept;
  };
  // The sent codes follow the request as given, while the kept set drops repeats ({10, 10, 13}
  // keeps {10, 13}) and code 0. 266 goes out as its low byte, since 266 = 256 + 10 gives "10", and
  // an empty request clears the set.
  const Case cases[] = {
      {"repeats", {10, 10, 13}, {"10", "10", "13"}, {10, 13}},
      {"the low byte of each code", {266}, {"10"}, {10}},
      {"high codes", {255, 128, 0}, {"255", "128", "0"}, {255, 128}},
      {"none clears the set", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the log lets each case count from zero, so the wait below sees only this case's
    // message.
    e->clearLog();
    ASSERT_EQ(ResultOf(keyboard->SetPrefixAsync(c.prefix)), 0);
    ASSERT_TRUE(e->waitForReceived("setprefix", 1, kDeadline));
    // Exactly one setprefix message is expected per call.
    EXPECT_EQ(PrefixMessages(*e), std::vector<std::vector<std::string>>{c.sent});
    EXPECT_EQ(keyboard->GetPrefix(), c.kept);
  }

  // A new connection starts with an empty set again.
  const int32_t set[] = {27};
  ASSERT_EQ(ResultOf(keyboard->SetPrefixAsync(set)), 0);
  ASSERT_EQ(ResultOf(keyboard->DisconnectAsync()), 0);
  // Disconnecting makes GetPrefix fail again, as before the first connect.
  EXPECT_EQ(HResultOf([&] { keyboard->GetPrefix(); }), ErrorStatus::ErrFailure);
  ASSERT_EQ(ResultOf(keyboard->ConnectAsync(Target(n, "k1"), -2)), 0);
  // The {27} set before the disconnect does not carry over.
  EXPECT_EQ(keyboard->GetPrefix(), std::vector<int32_t>{});
}

TEST(KeyboardTest, KeyPressesAndStringsRaiseTheirEvents) {
  const int n = 5801;
  auto e = StartService(n);
  ASSERT_NE(e, nullptr);
  auto keyboard = Keyboard::Create();
  // One raised event reduced to its kind, code and text, so that key presses and strings can be
  // checked in a single ordered list.
  struct Seen {
    std::string event;
    int32_t code;
    std::string text;
    bool operator==(const Seen&) const = default;
  };
  Recorder<Seen> seen;
  io_test::HandlerGate gate;
  keyboard->KeyPressed(gate.Wrap([&](const std::shared_ptr<Keyboard>& sender,
                                     const std::shared_ptr<const kbd::KeyPressedEventArgs>& args) {
    // Each handler is expected to get the keyboard itself as its sender.
    EXPECT_EQ(sender, keyboard);
    seen.Add({"key", args->KeyCode(), args->Ascii().utf8()});
  }));
  keyboard->StringRead(gate.Wrap([&](const std::shared_ptr<Keyboard>& sender,
                                     const std::shared_ptr<const kbd::ReadStringEventArgs>& args) {
    EXPECT_EQ(sender, keyboard);
    // For a string event the code field holds the prefix the service reported.
    seen.Add({"string", args->Prefix(), args->ReadString().utf8()});
  }));
  ASSERT_EQ(ResultOf(keyboard->ConnectAsync(Target(n, "k1"), -2)), 0);

  struct Input {
    const char* type;
    const char* fields;
    Seen expected;
  };
  // A key press without <ascii> is expected to report " ". A two-byte UTF-8 character passes
  // through unchanged, and "&amp;" arrives as "&".
  const Input inputs[] = {
      {"onkeypress", "<keycode>65</keycode><ascii>A</ascii>", {"key", 65, "A"}},
      {"onkeypress", "<keycode>65</keycode>", {"key", 65, " "}},
      {"onkeypress", "<keycode>196</keycode><ascii>\xC3\x84</ascii>", {"key", 196, "\xC3\x84"}},
      {"onstring", "<input>123</input><prefix>10</prefix>", {"string", 10, "123"}},
      {"onstring", "<input>a&amp;b</input><prefix>13</prefix>", {"string", 13, "a&b"}},
  };
  std::vector<Seen> expected;
  for (const Input& in : inputs) {
    ASSERT_NE(e->sendDeviceEvent(0, "k1", in.type, in.fields), 0) << in.fields;
    expected.push_back(in.expected);
  }
  // The events are awaited until there are as many as inputs. They are then compared in sending
  // order, one field at a time, so that a failure names its input.
  ASSERT_TRUE(seen.WaitFor(expected.size()));
  const auto all = seen.All();
  ASSERT_EQ(all.size(), expected.size());
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(inputs[i].fields);
    EXPECT_EQ(all[i].event, expected[i].event);
    EXPECT_EQ(all[i].code, expected[i].code);
    EXPECT_EQ(all[i].text, expected[i].text);
  }
}

}  // namespace
}  // namespace keyboard_test
}  // namespace input_test
