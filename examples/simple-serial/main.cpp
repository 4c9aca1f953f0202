// Talks to a simple serial device through the public SimpleSerial class:
// connect to the device behind a printer's device service, send it one
// command, print the reply (the Received event), and disconnect. Exits
// non-zero with the error's text when anything fails or no reply comes.
//
//     simple-serial                             # the demo device of
//                                               # service-emulator --demo on 127.0.0.9
//                                               # (it answers with the command's bytes)
//     simple-serial 127.0.0.9                   # the same ("9" is short for it)
//     simple-serial "TCP:192.0.2.10[serial1]"   # any device, by its device id
#include <orvik/tilo2/simple_serial.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "../common/device_example.h"

namespace {

namespace serial = Orvik::Tilo::Tilo2::SimpleSerial;

constexpr const char* kProgram = "simple-serial";
// A weighing scale's "send the weight" request: 'W' and a carriage return.
constexpr uint8_t kCommand[] = {0x57, 0x0D};

std::string Hex(const uint8_t* data, size_t size) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", data[i]);
    text += byte;
  }
  return text;
}

int Run(const std::string& target) {
  auto device = serial::SimpleSerial::Create();
  auto waiter = std::make_shared<device_example::Waiter>();
  auto replied = std::make_shared<bool>(false);  // guarded by the waiter
  // Received runs on the device service's receive thread: keep it short.
  device->Received([waiter, replied](const auto&, const auto& args) {
    waiter->Update([&] {
      *replied = true;
      std::printf("Received: %s\n", Hex(args->Data().data(), args->Data().size()).c_str());
    });
  });
  device_example::WatchLink(*device, waiter);

  std::printf("connecting to %s\n", target.c_str());
  device->ConnectAsync(target.c_str(), -2).get();
  // Printed first: the reply may come before the send's completion does.
  std::printf("Sending: %s\n", Hex(kCommand, sizeof kCommand).c_str());
  device->SendCommandAsync(kCommand).get();
  const bool answered = waiter->WaitUntil(kProgram, [&] { return *replied; });
  device->DisconnectAsync().get();
  std::printf("disconnected\n");
  return answered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return device_example::MainWithTarget(argc, argv, kProgram, "local_serial",
                                        device_example::Reach::ServiceOnly, Run);
}
