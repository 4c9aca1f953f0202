// service-emulator: one printer's device service on a loopback address, for
// trying the client by hand. Prints every message and HTTP request. Fault
// commands come one a line from stdin and from an optional control port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "service_emulator.h"

namespace {

// Writes to the stream it is given, so --help goes to stdout and misuse to stderr. The demo member
// name and the replay limits come from the emulator's constants, and the MiB figure is the byte
// count shifted right by 20.
void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: service-emulator --address 127.0.0.N [options]\n"
               "  --address A        loopback address to serve on (required)\n"
               "  --http-port N      HTTP port (default 80)\n"
               "  --https-port N     HTTPS port (default 443)\n"
               "  --device ID=TYPE   offer a device (TYPE: type_printer, type_hybrid_printer,\n"
               "                     type_display, type_keyboard, type_scanner,\n"
               "                     type_simple_serial); repeatable; default local_printer\n"
               "  --status N         status word of every device (decimal or 0x hex; default 0x2)\n"
               "  --admin NAME       administrator name of admin_info\n"
               "  --location TEXT    location of admin_info\n"
               "  --control PORT     take fault commands on this TCP port of the address,\n"
               "                     one a line, each answered \"ok\" or \"error <reason>\"\n"
               "                     (0: any free port, printed)\n"
               "  --quiet            print nothing but errors\n"
               "  --demo             offer one device of each kind (below) and keep them busy:\n"
               "                     each second every open keyboard gets a key press and a\n"
               "                     string, every open scanner a scan and every open message\n"
               "                     box a message from member \"%s\"; commands sent to an\n"
               "                     open simple serial device come back as its reply\n"
               "  --lenient-reconnect take a reconnect naming any session kept, whatever its\n"
               "                     received_id (the empty session of a link that died\n"
               "                     before its reconnect too)\n"
               "  --no-replay        keep nothing and send nothing again after a reconnect\n"
               "                     (by default the messages above its received_id go\n"
               "                     again, in order, of the latest %zu and %zu MiB kept;\n"
               "                     a received_id below those kept is refused)\n"
               "TCP 8009 and TLS 8143 are fixed.\n"
               "Fault commands (stdin or the control port):\n"
               "  freeze | thaw          stop answering with the links up (as a stopped\n"
               "                         process: no accept, read or write) | resume\n"
               "  kill | start           close every port and link and stay down | come back\n"
               "                         with a fresh client table\n"
               "  restart [MS]           kill, then start after MS milliseconds (default 0)\n"
               "  refuse-http | allow-http\n"
               "                         close the HTTP and HTTPS ports | open them again\n"
               "  stop-reading | resume-reading\n"
               "                         keep the links but read no channel client | read\n"
               "  drop-links COUNT MS    reset every channel link COUNT times, MS apart (a\n"
               "                         storm); sessions stay for their clients' reconnect\n"
               "  lenient-reconnect on|off\n"
               "                         as --lenient-reconnect, from the next reconnect on\n"
               "  replay on|off          send again, after a reconnect taken, what the client\n"
               "                         missed | send nothing again (as --no-replay)\n"
               "  race WHAT              the next link accepted meets a race of a reconnect:\n"
               "                         drop-after-connect (reset once the client wrote,\n"
               "                         nothing read), take-then-drop or refuse-then-drop\n"
               "                         (its reconnect taken or refused, then reset before\n"
               "                         the answer), result-then-drop (reset under the\n"
               "                         first job result written, before it goes out);\n"
               "                         races queue for later links in turn\n",
               service_emulator::kDemoMember, service_emulator::kReplayKept,
               service_emulator::kReplayKeptBytes >> 20);
  std::fprintf(out, "Devices of --demo (any message box id can be opened):\n");
  for (const service_emulator::DemoDevice& d : service_emulator::kDemoDevices)
    std::fprintf(out, "  %-18s %s\n", d.id, d.type);
}

// This caps a pending command line from stdin or from a control client; beyond it the stdin buffer
// is discarded and a control client is cut off.
constexpr size_t kMaxCommandLine = 4096;

// A listening socket on the emulator's address; -1 with a reason on failure.
int openControl(const std::string& address, uint16_t* port, std::string* why) {
  // The socket is nonblocking so that accept in the loop returns at once when the readiness poll
  // reported has gone stale; close-on-exec keeps it out of child processes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  // SO_REUSEADDR lets a quick restart bind the same port while old connections are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(*port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    *why = service_emulator::bindFailureText(address, *port, errno);
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  // Reading back the bound address is how a request for port 0 learns the port the system picked.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Takes the complete lines out of buffer, without their CR LF or LF.
std::vector<std::string> takeLines(std::string* buffer) {
  std::vector<std::string> lines;
  size_t eol;
  // A trailing partial line stays in buffer for the next read; e.g. "thaw\r\nfre" yields "thaw"
  // and leaves "fre".
  while ((eol = buffer->find('\n')) != std::string::npos) {
    std::string line = buffer->substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    buffer->erase(0, eol + 1);
  }
  return lines;
}

// Only a whole decimal string is accepted: "", "80x", "-1" and "65536" are refused. 0 passes,
// which --control takes to mean any free port.
bool parsePort(const char* text, uint16_t* port) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  service_emulator::Options options;
  // Clearing the address makes the required-option check below catch a missing --address, whatever
  // Options holds by default.
  options.address.clear();
  options.httpPort = 80;
  options.httpsPort = 443;
  options.keepNoLog = true;
  std::vector<std::pair<std::string, std::string>> devices;
  std::string admin, location;
  bool haveAdmin = false, haveLocation = false, quiet = false;
  bool control = false;
  uint16_t controlPort = 0;
  uint32_t status = 0x2;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it; a missing value exits
    // with status 2, like the other usage errors.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg == "--address") {
      options.address = value("--address");
    } else if (arg == "--http-port") {
      if (!parsePort(value("--http-port"), &options.httpPort)) return 2;
    } else if (arg == "--https-port") {
      if (!parsePort(value("--https-port"), &options.httpsPort)) return 2;
    } else if (arg == "--device") {
      const std::string d = value("--device");
      const size_t eq = d.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "--device wants ID=TYPE\n");
        return 2;
      }
      devices.emplace_back(d.substr(0, eq), d.substr(eq + 1));
    } else if (arg == "--status") {
      // Base 0 takes decimal, 0x hex, or octal with a leading zero.
      status = static_cast<uint32_t>(std::strtoul(value("--status"), nullptr, 0));
    } else if (arg == "--admin") {
      admin = value("--admin");
      haveAdmin = true;
    } else if (arg == "--location") {
      location = value("--location");
      haveLocation = true;
    } else if (arg == "--control") {
      if (!parsePort(value("--control"), &controlPort)) return 2;
      control = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--lenient-reconnect") {
      options.lenientReconnect = true;
    } else if (arg == "--no-replay") {
      options.replay = false;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }
  // --address is the only option that must be given.
  if (options.address.empty()) {
    usage(stderr);
    return 2;
  }
  // One mutex serializes every print, both from the trace callback on the emulator's thread and
  // from this loop, so lines never interleave. It is static so the capture-free lambda below can
  // use it.
  static std::mutex printMutex;
  if (!quiet) {
    options.trace = [](const std::string& line) {
      std::lock_guard lock(printMutex);
      std::cout << line << std::endl;
    };
  }
  // SIGINT and SIGTERM end the program; they are read from a signalfd in the
  // loop below. Blocked before the emulator's thread starts, so it inherits
  // the mask and the signals wait for the loop.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::fprintf(stderr, "service-emulator: signalfd: %s\n", std::strerror(errno));
    return 1;
  }

  service_emulator::ServiceEmulator emulator(options);
  // The demo's printer stays beside the devices given.
  if (!devices.empty() && !options.demo) emulator.removeDevice("local_printer");
  // Each demo device takes its type and model from kDemoDevices and the --status word shared by
  // all devices.
  if (options.demo) {
    for (const service_emulator::DemoDevice& dd : service_emulator::kDemoDevices) {
      service_emulator::Device d;
      d.type = dd.type;
      d.model = dd.model;
      d.status = status;
      emulator.setDevice(dd.id, d);
    }
  }
  // Devices given with --device get only a type and the status; every other Device field keeps its
  // default.
  for (const auto& [id, type] : devices) {
    service_emulator::Device d;
    d.type = type;
    d.status = status;
    emulator.setDevice(id, d);
  }
  // With no --device, local_printer is set with the default type so that it too carries the
  // --status word; with --demo it is offered alongside the demo devices.
  if (devices.empty()) {
    service_emulator::Device d;
    d.status = status;
    emulator.setDevice("local_printer", d);
  }
  // admin_info is set only when either option was given; the one left out goes as an empty string.
  if (haveAdmin || haveLocation) emulator.setAdmin(admin, location);
  std::string error;
  if (!emulator.start(&error)) {
    std::fprintf(stderr, "service-emulator: %s\n", error.c_str());
    return 1;
  }
  if (!quiet) {
    std::lock_guard lock(printMutex);
    std::cout << "serving on " << options.address << ": TCP 8009, TLS 8143, HTTP "
              << emulator.httpPort() << ", HTTPS " << emulator.httpsPort() << std::endl;
  }
  int controlFd = -1;
  if (control) {
    // This is decided before openControl overwrites controlPort with the port actually bound.
    const bool anyPort = controlPort == 0;
    controlFd = openControl(options.address, &controlPort, &error);
    if (controlFd < 0) {
      std::fprintf(stderr, "service-emulator: control port %s\n", error.c_str());
      return 1;
    }
    // A port the system chose is printed even when quiet: nobody could use it otherwise.
    if (!quiet || anyPort) {
      std::lock_guard lock(printMutex);
      std::cout << "control on " << options.address << ":" << controlPort << std::endl;
    }
  }

  // in holds bytes received from this client that no newline has ended yet.
  struct ControlClient {
    int fd;
    std::string in;
  };
  // A std::list keeps the other clients in place when one is erased, and its order matches the
  // pollfd entries from index 3 on.
  std::list<ControlClient> clients;
  bool stdinOpen = true;
  std::string stdinLine;
  // The program's person: every answer shows, except "ok" when quiet.
  auto answerStdin = [&](const std::string& line) {
    // Lines that are blank or hold only spaces and tabs are ignored.
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    const std::string reply = emulator.command(line);
    std::lock_guard lock(printMutex);
    // A reply that starts with "error" goes to stderr even when quiet.
    if (reply.rfind("error", 0) == 0) {
      std::cerr << reply << std::endl;
    } else if (!quiet) {
      std::cout << reply << std::endl;
    }
  };
  // fds is rebuilt every round in a fixed order: the signalfd at 0, stdin at 1, the control
  // listener at 2, then clients in list order from 3, which index i below relies on.
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({signalFd, POLLIN, 0});
    // poll ignores a negative fd, so a closed stdin, or controlFd -1 without --control, keeps the
    // indices fixed.
    fds.push_back({stdinOpen ? 0 : -1, POLLIN, 0});
    fds.push_back({controlFd, POLLIN, 0});
    for (const ControlClient& c : clients) fds.push_back({c.fd, POLLIN, 0});
    // There is no timeout: the loop wakes only for a signal, typed input or control traffic.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "service-emulator: poll: %s\n", std::strerror(errno));
      break;
    }
    // Any event on the signalfd ends the loop without reading the signal, so the cleanup after the
    // loop runs.
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      char buf[4096];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n > 0) {
        stdinLine.append(buf, static_cast<size_t>(n));
        for (const std::string& line : takeLines(&stdinLine)) answerStdin(line);
        // A line longer than the cap and still without a newline is thrown away; bytes up to the
        // next newline then arrive as a new line.
        if (stdinLine.size() > kMaxCommandLine) stdinLine.clear();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // No more typing (or no terminal at all): serve on without it.
        answerStdin(stdinLine);
        // From the next round on, stdin's slot holds -1.
        stdinOpen = false;
      }
    }
    if (fds[2].revents != 0) {
      // A failed accept is ignored, and the listener is polled again next round.
      const int fd = ::accept4(controlFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) clients.push_back({fd, {}});
    }
    // i follows the pollfd entry of the client it points to; the for header advances it on every
    // pass, erased or not.
    size_t i = 3;
    for (auto it = clients.begin(); it != clients.end(); ++i) {
      // Clients accepted in this round were not polled yet.
      if (i >= fds.size() || fds[i].revents == 0) {
        ++it;
        continue;
      }
      char buf[4096];
      const ssize_t n = ::recv(it->fd, buf, sizeof buf, 0);
      // Zero bytes means the peer closed; any error other than EAGAIN and EINTR also ends the
      // client.
      bool drop = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      if (n > 0) {
        it->in.append(buf, static_cast<size_t>(n));
        std::string replies;
        // Each complete line gets exactly one reply line, in order; unlike stdin, empty lines are
        // passed to command as well.
        for (const std::string& line : takeLines(&it->in)) {
          if (line.size() > kMaxCommandLine) {
            drop = true;
            break;
          }
          replies += emulator.command(line) + "\n";
        }
        // A line beyond the cap is no command: the client is cut off.
        if (drop || it->in.size() > kMaxCommandLine) {
          replies += "error line too long\n";
          drop = true;
        }
        // Replies are a few bytes; the socket's buffer takes them whole.
        if (!replies.empty()) ::send(it->fd, replies.data(), replies.size(), MSG_NOSIGNAL);
      }
      // erase returns the next element, which takes the place of ++it.
      if (drop) {
        ::close(it->fd);
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Leaving the loop, after a signal or a poll failure, closes the control links and the listener
  // before the emulator is stopped.
  for (const ControlClient& c : clients) ::close(c.fd);
  if (controlFd >= 0) ::close(controlFd);
  ::close(signalFd);
  emulator.stop();
  return 0;
}
