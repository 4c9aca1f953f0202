// Reads a POS keyboard through the public Keyboard class: connect to a
// keyboard behind a printer's device service, set '#' as the prefix key, print
// key presses (the KeyPressed event) and strings typed after the prefix (the
// StringRead event) until three presses and a string behind '#' came, and
// disconnect. Exits non-zero with the error's text when anything fails.
//
//     keyboard                               # the demo keyboard of
//                                            # service-emulator --demo on 127.0.0.9
//     keyboard 127.0.0.9                     # the same ("9" is short for it)
//     keyboard "TCP:192.0.2.10[keyboard1]"   # any keyboard, by its device id
#include <orvik/tilo2/keyboard.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "../common/device_example.h"

namespace {

namespace kbd = Orvik::Tilo::Tilo2::Keyboard;

constexpr const char* kProgram = "keyboard";
constexpr int32_t kPrefix = '#';
constexpr int kKeys = 3;

// What arrived so far; guarded by the waiter.
struct Seen {
  int keys = 0;
  bool stringAfterPrefix = false;
};

int Run(const std::string& target) {
  auto keyboard = kbd::Keyboard::Create();
  auto waiter = std::make_shared<device_example::Waiter>();
  auto seen = std::make_shared<Seen>();
  // Both events run on the device service's receive thread: keep them short.
  keyboard->KeyPressed([waiter, seen](const auto&, const auto& args) {
    waiter->Update([&] {
      ++seen->keys;
      std::printf("KeyPressed: KeyCode %d, Ascii \"%s\"\n", args->KeyCode(),
                  args->Ascii().utf8().c_str());
    });
  });
  keyboard->StringRead([waiter, seen](const auto&, const auto& args) {
    waiter->Update([&] {
      // A string typed before the prefix set took effect follows the old one.
      if (args->Prefix() == kPrefix) seen->stringAfterPrefix = true;
      std::printf("StringRead: \"%s\", Prefix %d\n", args->ReadString().utf8().c_str(),
                  args->Prefix());
    });
  });
  device_example::WatchLink(*keyboard, waiter);

  std::printf("connecting to %s\n", target.c_str());
  keyboard->ConnectAsync(target.c_str(), -2).get();
  const int32_t prefix[] = {kPrefix};
  keyboard->SetPrefixAsync(prefix).get();
  std::printf("connected; prefix set to %d\n", keyboard->GetPrefix().at(0));
  const bool read =
      waiter->WaitUntil(kProgram, [&] { return seen->keys >= kKeys && seen->stringAfterPrefix; });
  keyboard->DisconnectAsync().get();
  std::printf("disconnected\n");
  return read ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return device_example::MainWithTarget(argc, argv, kProgram, "local_keyboard",
                                        device_example::Reach::ServiceOnly, Run);
}
