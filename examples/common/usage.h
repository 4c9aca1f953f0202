// How every example answers options: -h and --help print the usage on stdout
// and end with 0; any other argument that starts with '-' is an option no
// example has, and gets the usage on stderr and 2. Without that an option
// would be taken for an address ("--help" as a host name).
#pragma once

#include <cstdio>
#include <string>

namespace example_usage {

// The exit status when the options were answered; -1 when the arguments are
// the example's to read.
inline int AnswerOptions(int argc, char** argv, const char* program, const std::string& usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage.c_str(), stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "%s: unknown option %s\n%s", program, argv[i], usage.c_str());
      return 2;
    }
  }
  return -1;
}

}  // namespace example_usage
