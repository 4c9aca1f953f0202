// A second process that holds a printer, as another app on the network would:
// connects a Printer to the target in argv[1], prints "held" once connected,
// keeps the connection until its stdin ends, then disconnects. Exit 0, or 1
// with the error on stderr.

#include <cstdio>
#include <memory>

#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/printer/printer.h"

int main(int argc, char** argv) {
  namespace api = ::Orvik::Tilo::Tilo2;
  namespace prn = ::Orvik::Tilo::Tilo2::Printer;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TARGET\n", argv[0]);
    return 2;
  }
  try {
    const auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
    printer->ConnectAsync(api::String(argv[1]), 10000).get();
    std::puts("held");
    std::fflush(stdout);
    char c = 0;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    printer->DisconnectAsync().get();
  } catch (const api::RuntimeException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
