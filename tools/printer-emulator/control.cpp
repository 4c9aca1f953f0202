/*
 * Turns a person's text commands into switches on a running emulator, and serves them on a
 * loopback TCP socket. ControlCommands::execute splits a line into words, takes its own mutex,
 * changes the emulator's faults, power, TCP mode or hybrid sheet, and returns one answer line.
 * ControlPort::start binds the socket and an eventfd and starts a thread. That thread accepts one
 * session at a time and hands each complete line to the handler it was built with. stop() sets
 * stopping_ and writes to the eventfd so that the thread's poll returns; both the accept loop and
 * the session loop check stopping_ after every poll.
 */
#include "control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "foundation/poll_wait.h"

namespace printer_emulator {

namespace {

// The most bytes a session may hold without a newline. A client that sends 5000 bytes with no
// newline gets "error: line too long", and its session is closed.
constexpr size_t kLineLimit = 4096;
// A session that reads no answers is dropped rather than holding the port.
constexpr int kSendLimitMs = 5000;

// One line on purpose: every command gets exactly one answer line, help included.
const char kHelp[] =
    "commands: cover open|close, paper end|near|ok, power off|on, offline [on|off], online, "
    "silent [on|off], sheet remove, sheet insert [slip|validation], status, help";

// Splits on whitespace with operator>>, so runs of blanks, tabs and a trailing CR disappear: "
// cover   open\r" gives {"cover", "open"}.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Reads errno when it is called, so it must come straight after the failing call.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Takes a faults snapshot first and then reads the model. A paper end is tested before a near end,
// so "paper=end" shows when both flags are set.
std::string ControlCommands::status() const {
  const Faults f = emulator_.state().faults();
  std::string s = emulator_.poweredOff() ? "power=off" : "power=on";
  s += f.coverOpen ? " cover=open" : " cover=closed";
  s += f.paperEnd ? " paper=end" : f.nearEnd ? " paper=near" : " paper=ok";
  s += f.offline ? " offline=yes" : " offline=no";
  s += emulator_.tcpMode() == TcpMode::Silent ? " silent=yes" : " silent=no";
  s += emulator_.clientConnected() ? " client=connected" : " client=none";
  bool hybridProfile = false;
  HybridStatus h;
  emulator_.state().withModel([&](PrinterModel& m) {
    hybridProfile = m.profile() == Profile::Hybrid;
    h = m.hybrid();
  });
  if (hybridProfile) {
    // An ejected sheet is tested first, so "sheet=ejected" shows even while a path flag is still
    // set.
    s += h.removalWaiting    ? " sheet=ejected"
         : h.slipSheet       ? " sheet=slip"
         : h.validationSheet ? " sheet=validation"
                             : " sheet=none";
  }
  return s;
}

// The person at a hybrid printer: an ejected sheet taken out, a sheet put in.
// Read and done in one go on the model; a refusal says why, so a person sees
// what to do first.
std::string ControlCommands::sheet(const std::vector<std::string>& w, const std::string& given) {
  // A third word is allowed only for insert: "sheet remove slip" is refused, and a bare "sheet
  // insert" means the slip path.
  const std::string arg = w.size() > 1 ? w[1] : "";
  const std::string path = w.size() > 2 ? w[2] : "";
  const bool remove = arg == "remove" && path.empty();
  const bool insert = arg == "insert" && (path.empty() || path == "slip" || path == "validation");
  if (!remove && !insert)
    return "error: sheet takes remove, or insert [slip|validation]: \"" + given + "\"";
  const SheetPath into = path == "validation" ? SheetPath::Validation : SheetPath::Slip;
  // The emulator's power switch is read outside the model, and the model's own power flag inside
  // it; either one refuses.
  const bool switchedOff = emulator_.poweredOff();
  const char* refused = nullptr;
  // The tests run in order and only the first failing one sets refused: profile, power, then
  // remove, then a waiting ejected sheet, then the insertion itself.
  emulator_.state().withModel([&](PrinterModel& m) {
    const HybridStatus h = m.hybrid();
    if (m.profile() != Profile::Hybrid) {
      refused = "not a hybrid printer (--profile hybrid)";
    } else if (switchedOff || m.powerOff()) {
      refused = "the printer is off";
    } else if (remove) {
      if (!m.removeSheet()) refused = "no sheet in the printer";
    } else if (h.removalWaiting) {
      refused = "an ejected sheet waits to be taken (sheet remove)";
    } else if (!m.insertSheet(into)) {
      // h was read before insertSheet ran, so the cleaning wait is judged on the state the refused
      // insertion saw.
      refused = h.wait == HybridStatus::Wait::Cleaning ? "the printer waits for its cleaning sheet"
                                                       : "a sheet is in that path already";
    }
  });
  // For example, "sheet remove" with no sheet in the printer answers "error: sheet remove: no
  // sheet in the printer".
  return refused == nullptr ? "ok" : "error: " + given + ": " + refused;
}

// A blank line returns "" before the lock is taken. given rebuilds the command with single spaces,
// so error lines show it in that normalised form.
std::string ControlCommands::execute(const std::string& line) {
  const auto w = words(line);
  if (w.empty()) return {};
  // The command as given, for the error lines.
  std::string given = w[0];
  for (size_t i = 1; i < w.size(); ++i) given += " " + w[i];
  std::lock_guard lock(mutex_);
  const std::string& verb = w[0];
  const std::string arg = w.size() > 1 ? w[1] : "";
  const auto bad = [&](const char* takes) {
    return "error: " + verb + " takes " + takes + ": \"" + given + "\"";
  };
  // "sheet insert validation" is the one command of three words.
  if (w.size() > (verb == "sheet" ? 3u : 2u)) return "error: too many words: \"" + given + "\"";
  auto& state = emulator_.state();
  if (verb == "cover") {
    if (arg != "open" && arg != "close") return bad("open or close");
    // Copies the whole Faults and writes it back, so the other fault flags keep their values.
    Faults f = state.faults();
    f.coverOpen = arg == "open";
    state.setFaults(f);
    return "ok";
  }
  if (verb == "paper") {
    if (arg != "end" && arg != "near" && arg != "ok") return bad("end, near or ok");
    Faults f = state.faults();
    // Both flags are always written: "paper ok" clears the end and the near end together.
    f.paperEnd = arg == "end";
    f.nearEnd = arg == "near";
    state.setFaults(f);
    return "ok";
  }
  if (verb == "power") {
    if (arg == "off") return emulator_.powerOff() ? "ok" : "error: power off: not running";
    if (arg == "on") {
      std::string why;
      return emulator_.powerOn(&why) ? "ok" : "error: power on: " + why;
    }
    return bad("off or on");
  }
  if (verb == "offline" || verb == "silent") {
    if (!arg.empty() && arg != "on" && arg != "off") return bad("nothing, on or off");
    // No argument means on: a bare "offline" goes offline, and "silent off" returns the TCP mode
    // to Normal.
    const bool on = arg != "off";
    if (verb == "offline") {
      state.setOffline(on);
    } else {
      emulator_.setTcpMode(on ? TcpMode::Silent : TcpMode::Normal);
    }
    return "ok";
  }
  // The same as "offline off".
  if (verb == "online" && arg.empty()) {
    state.setOffline(false);
    return "ok";
  }
  if (verb == "sheet") return sheet(w, given);
  if (verb == "status" && arg.empty()) return status();
  if (verb == "help" && arg.empty()) return kHelp;
  // Reached only when one of these verbs comes with an argument: "status now" gives "error: status
  // takes nothing: ...".
  if (verb == "online" || verb == "status" || verb == "help") return bad("nothing");
  return "error: unknown command \"" + given + "\" (try help)";
}

bool ControlPort::start(const std::string& address, uint16_t port, std::string* error) {
  const auto ip = parseIpv4(address);
  // 127.0.0.0/8 only, as the emulator itself.
  if (!ip || (ntohl(*ip) >> 24) != 127) {
    if (error) *error = "not a loopback IPv4 address: " + address;
    return false;
  }
  // A second start while the thread still runs is refused; after stop() the port can be started
  // again.
  if (thread_.joinable()) {
    if (error) *error = "already started";
    return false;
  }
  // Each early return below closes this descriptor through OwnedFd.
  tilo2::core::OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    if (error) *error = errnoText("socket");
    return false;
  }
  // Lets a restart bind the same port while old connections linger; a failure here is ignored.
  const int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = *ip;
  at.sin_port = htons(port);
  // getsockname reads back the port the kernel picked when port 0 was asked for.
  socklen_t len = sizeof at;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(fd.Get(), 8) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    if (error) *error = errnoText("control port bind/listen");
    return false;
  }
  // The eventfd is made before any member is assigned, so a failure leaves the object as it was.
  tilo2::core::OwnedFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) {
    if (error) *error = errnoText("eventfd");
    return false;
  }
  // The members are set before the thread starts, so run() sees them. stopping_ is cleared so that
  // a restart after stop() serves again.
  listen_ = std::move(fd);
  wake_ = std::move(wake);
  port_ = ntohs(at.sin_port);
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

// Does nothing when the port was never started. The eventfd is never read, so it stays readable
// and every later poll in the thread returns at once, until Reset.
void ControlPort::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.Get(), &one, sizeof one);
  thread_.join();
  // The descriptors are closed only after the join, since the thread polls them.
  listen_.Reset();
  wake_.Reset();
}

// While serve() runs, the loop accepts nothing, so further clients wait in the listen backlog of
// 8. A poll error ends the thread.
void ControlPort::run() {
  while (!stopping_) {
    pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {listen_.Get(), POLLIN, 0}};
    if (tilo2::core::PollWaitAny(fds, 2, 1000) < 0) return;
    if (stopping_) return;
    // A timeout or a wake-only event loops back to check stopping_.
    if (!(fds[1].revents & POLLIN)) continue;
    // A failed accept, for example a client that already left, gives an empty session and the loop
    // goes on.
    tilo2::core::OwnedFd session(
        ::accept4(listen_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (session) serve(session.Get());
  }
}

// The socket is non-blocking: a partial send resumes at done, and EAGAIN waits up to kSendLimitMs
// for room. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
bool ControlPort::sendLine(int session, const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(session, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A timeout or poll error gives up the whole line.
      if (tilo2::core::PollWait(session, POLLOUT, kSendLimitMs) != 1) return false;
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

// pending collects bytes across recv calls. An empty reply counts as sent. A failed send ends the
// session.
void ControlPort::serve(int session) {
  std::string pending;
  const auto answer = [&](const std::string& line) {
    const std::string reply = handler_(line);
    return reply.empty() || sendLine(session, reply);
  };
  while (!stopping_) {
    pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {session, POLLIN, 0}};
    if (tilo2::core::PollWaitAny(fds, 2, 1000) < 0) return;
    if (stopping_) return;
    // POLLHUP and POLLERR lead to the recv, whose 0 or error then ends the session.
    if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[1024];
    const ssize_t n = ::recv(session, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      // A last line without its newline still counts.
      if (!pending.empty()) answer(pending);
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    // Several lines in one read are answered in order: "status\nhelp\n" gives two answer lines.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!answer(line)) return;
    }
    // Checked after the complete lines are taken out, so only an unterminated remainder counts
    // against the limit.
    if (pending.size() > kLineLimit) {
      sendLine(session, "error: line too long");
      return;
    }
  }
}

}  // namespace printer_emulator
