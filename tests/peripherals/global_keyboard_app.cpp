// A till whose Keyboard is a global, linked with the static library: the
// library's statics are made after the app's and so end before its globals,
// and the Keyboard ends after the process's exit step has run. Through the
// public API only.
//
//   global_keyboard_app ADDRESS [commbox] [handler]
//
// Connects the demo service's keyboard at ADDRESS (with "commbox" also a
// global CommBox, which joins a message box there; with "handler" a
// KeyPressed handler that says "in handler", takes 500 ms and says "handler
// done"), says "ready", waits for its stdin to end, says "returning" and
// returns from main; the globals let go as the process's statics end. Exit 0,
// or 1 (a connect failed), or 2 (usage).

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "orvik/tilo2/commbox.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/keyboard.h"

namespace {

namespace api = ::Orvik::Tilo::Tilo2;

std::shared_ptr<api::Keyboard::Keyboard> keyboard;
std::shared_ptr<api::CommBox::CommBox> box;

}  // namespace

int main(int argc, char** argv) {
  bool withBox = false;
  bool withHandler = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "commbox") == 0) {
      withBox = true;
    } else if (std::strcmp(argv[i], "handler") == 0) {
      withHandler = true;
    } else {
      argc = 0;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ADDRESS [commbox] [handler]\n", argv[0]);
    return 2;
  }
  const std::string host = "TCP:" + std::string(argv[1]);
  try {
    keyboard = api::Keyboard::Keyboard::Create();
    if (withHandler) {
      // Holds its sender, the app's reference, for a while.
      keyboard->KeyPressed([](const auto&, const auto&) {
        std::puts("in handler");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::puts("handler done");
        std::fflush(stdout);
      });
    }
    keyboard->ConnectAsync(api::String(host + "[local_keyboard]"), 10000).get();
    if (withBox) {
      box = api::CommBox::CommBox::Create();
      box->ConnectAsync(api::String(host + "[till_box]"), 10000, api::String("till")).get();
    }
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
