// A till whose Keyboard is a global, linked with the static library: the
// library's statics are made after the app's and so end before its globals,
// and the Keyboard ends after the process's exit step has run. Through the
// public API only.
//
//   global_keyboard_app ADDRESS
//
// Connects the demo service's keyboard at ADDRESS, says "ready", waits for
// its stdin to end, says "returning" and returns from main; the Keyboard
// lets go as the process's statics end. Exit 0, or 1 (the connect failed),
// or 2 (usage).

#include <cstdio>
#include <memory>
#include <string>

#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/keyboard.h"

namespace {

namespace api = ::Orvik::Tilo::Tilo2;

std::shared_ptr<api::Keyboard::Keyboard> keyboard;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ADDRESS\n", argv[0]);
    return 2;
  }
  try {
    keyboard = api::Keyboard::Keyboard::Create();
    keyboard->ConnectAsync(api::String("TCP:" + std::string(argv[1]) + "[local_keyboard]"), 10000)
        .get();
  } catch (const api::RuntimeException& e) {
    std::printf("failed: %s\n", e.what());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  char c = 0;
  while (std::fread(&c, 1, 1, stdin) == 1) {
  }
  std::puts("returning");
  std::fflush(stdout);
  return 0;
}
