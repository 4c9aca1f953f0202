// The device-service emulator: one thread polls every listener and client,
// non-blocking, plain and TLS alike; the control API only changes state under
// the one lock and wakes that thread, so every byte is read and written there.

#include "service_emulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <string_view>
#include <thread>

namespace service_emulator {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMaxHttpRequest = 1 << 20;
constexpr const char* kPrintNamespace = "http://www.orvik.example/schemas/2011/03/tilo-print";
constexpr const char* kSoapNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

std::string xmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string jsonEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string element(const char* name, const std::string& text) {
  std::string out = "<";
  out += name;
  out += '>';
  out += xmlEscape(text);
  out += "</";
  out += name;
  out += '>';
  return out;
}

std::string number(const char* name, long value) {
  std::string out = "<";
  out += name;
  out += '>';
  out += std::to_string(value);
  out += "</";
  out += name;
  out += '>';
  return out;
}

// The code element, or nothing for an empty code.
std::string codeElement(const std::string& code) {
  return code.empty() ? std::string() : element("code", code);
}

// First element of that name anywhere below node, in document order.
pugi::xml_node firstNamed(pugi::xml_node node, const char* name) {
  return node.find_node([name](pugi::xml_node n) {
    return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
  });
}

std::string textOf(pugi::xml_node node, const char* name) {
  const pugi::xml_node found = firstNamed(node, name);
  return found ? std::string(found.child_value()) : std::string();
}

long numberOf(pugi::xml_node node, const char* name) {
  const std::string text = textOf(node, name);
  long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The data id a message of the service carries; 0 when it has none.
int dataIdOf(const std::string& wire) {
  static constexpr std::string_view kOpen = "<data_id>";
  const size_t at = wire.find(kOpen);
  if (at == std::string::npos) return 0;
  int value = 0;
  const char* from = wire.data() + at + kOpen.size();
  std::from_chars(from, wire.data() + wire.size(), value);
  return std::max(value, 0);
}

bool isLoopback(const std::string& address) {
  in_addr a{};
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void resetAndClose(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// One piece of output: a plain send or one TLS write.
struct Piece {
  std::string bytes;
  size_t done = 0;  // plain: bytes already sent
};

// Drop: the process died; the kernel closes without a TLS close_notify.
enum class Close { None, Fin, Rst, Drop };

struct ChannelConn {
  int serial = 0;
  int fd = -1;
  Transport transport = Transport::Plain;
  SSL* ssl = nullptr;
  bool silent = false;
  bool tlsWantsWrite = false;
  std::string clientId;
  std::string in;
  bool skippingToNul = false;
  std::deque<Piece> out;
  bool closeWhenFlushed = false;
  Close closeNow = Close::None;
  std::optional<LinkRace> race;  // what a test scripted for this link
};

struct HttpConn {
  int id = 0;
  int fd = -1;
  bool tls = false;
  SSL* ssl = nullptr;
  bool tlsWantsWrite = false;
  std::string in;
  bool answered = false;  // a request was taken; later bytes are ignored
  std::deque<Piece> out;
  bool closeWhenFlushed = false;
  bool closeNow = false;
  bool dropped = false;  // closed by a kill: no TLS close_notify
};

struct Session {
  std::string id;
  int serial = 0;  // the connection holding it; 0 when its link is gone
  // Counts the link losses; a hold ends only for the loss that started it.
  uint64_t drops = 0;
  int lastDataId = 0;
  std::set<std::string> devices;
  std::map<std::string, std::string> boxes;  // box id -> member id
  // Keyboard id -> the key codes of its last "setprefix", as sent.
  std::map<std::string, std::vector<long>> prefixes;
  // Messages for the session that came while its link was gone, or while
  // the answer to the reconnect that took it is still to go out, in order
  // (each ends with its NUL): they follow that answer, and what it sends
  // again, on the link that holds the session.
  std::vector<std::string> buffered;
  // Answers to reconnects taken on the session's link that wait for their
  // delay: while any does, new messages wait in buffered, so none passes
  // what the client missed.
  int answersOwed = 0;
  // With the replay on, messages with a data id written to the session's
  // links, oldest first, that its client may not have received (each ends
  // with its NUL), keptBytes in all: a reconnect that takes the session
  // frees those at or below its received_id and sends the rest again.
  std::deque<std::pair<int, std::string>> unacknowledged;
  size_t keptBytes = 0;
  // The highest data id written and no longer kept: freed by a received_id,
  // dropped beyond the bound, or written with the replay off. A reconnect
  // naming less would resume with a gap.
  int forgottenThrough = 0;
};

struct HistoryItem {
  std::string sender, receiver, message;
};

// A box's latest messages, bytes their texts in all.
struct BoxHistory {
  std::deque<HistoryItem> items;
  size_t bytes = 0;
};

struct Listener {
  int fd = -1;
  uint16_t port = 0;
  bool tls = false;
  bool http = false;
  AcceptMode mode = AcceptMode::Normal;
  bool refusing = false;
  bool backlogFull = false;
  std::vector<int> fillers;  // our own connects that fill the accept queue
};

}  // namespace

std::string bindFailureText(const std::string& address, uint16_t port, int error) {
  std::string text = address + ":" + std::to_string(port) + ": " + std::strerror(error);
  if (error == EACCES && port != 0 && port < 1024) {
    // The running program's own path, so the command can be copied as it is.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program =
        n > 0 ? std::string(self, static_cast<size_t>(n)) : "service-emulator";
    text +=
        " (a port below 1024 needs a privilege: as root, open them to every user with "
        "\"sysctl net.ipv4.ip_unprivileged_port_start=80\", or to this program with "
        "\"setcap cap_net_bind_service=+ep " +
        program + "\")";
  }
  return text;
}

class ServiceEmulator::Impl {
 public:
  explicit Impl(const Options& options)
      : opt(options), lenientReconnect(options.lenientReconnect), replay(options.replay) {
    devices["local_printer"] = Device{};
    if (opt.demo) {
      for (const DemoDevice& d : kDemoDevices) {
        Device device;
        device.type = d.type;
        device.model = d.model;
        devices[d.id] = device;
      }
    }
  }

  ~Impl() { stop(); }

  bool start(std::string* error) {
    auto fail = [&](const std::string& why) {
      if (error != nullptr) *error = why;
      closeAll();
      return false;
    };
    if (!isLoopback(opt.address)) return fail("not a loopback address: " + opt.address);
    ctx = newServerContext(opt.address);
    if (ctx == nullptr) return fail("no TLS context");
    listeners[0].port = opt.plainPort;
    listeners[1].port = opt.tlsPort;
    listeners[1].tls = true;
    listeners[2].port = opt.httpPort;
    listeners[2].http = true;
    listeners[3].port = opt.httpsPort;
    listeners[3].http = true;
    listeners[3].tls = true;
    const int count = opt.http ? 4 : 2;
    for (int i = 0; i < count; ++i) {
      std::string why;
      if (!openListener(listeners[i], &why)) return fail(why);
    }
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) return fail("no eventfd");
    stopping = false;
    up = true;
    armDemo();
    thread = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    if (thread.joinable()) {
      {
        std::lock_guard lock(mu);
        stopping = true;
      }
      wake();
      thread.join();
    }
    closeAll();
    up = false;
    frozen = false;
  }

  // ---- listeners ----
  bool openListener(Listener& l, std::string* why) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *why = "socket: " + std::string(std::strerror(errno));
      return false;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(l.port);
    inet_pton(AF_INET, opt.address.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
      bindErrno = errno;
      *why = bindFailureText(opt.address, l.port, errno);
      ::close(fd);
      return false;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    l.port = ntohs(a.sin_port);
    setNonBlocking(fd);
    l.fd = fd;
    return true;
  }

  // The links of clients, channel and HTTP.
  void closeLinks() {
    for (auto& [serial, c] : conns) closeConnFd(*c, Close::Fin);
    conns.clear();
    for (auto& h : https) closeHttpFd(*h);
    https.clear();
    for (int fd : silentFds) ::close(fd);
    silentFds.clear();
  }

  void closeAll() {
    closeLinks();
    for (auto& l : listeners) {
      for (int f : l.fillers) ::close(f);
      l.fillers.clear();
      if (l.fd >= 0) ::close(l.fd);
      l.fd = -1;
    }
    if (wakeFd >= 0) ::close(wakeFd);
    wakeFd = -1;
    if (ctx != nullptr) SSL_CTX_free(ctx);
    ctx = nullptr;
  }

  void wake() {
    if (wakeFd >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
  }

  // ---- the loop ----
  void run() {
    // Writes to a vanished peer must fail, not raise SIGPIPE in the host
    // process (the TLS library writes with plain write()). The signal is
    // blocked for this thread only; the process keeps its own disposition.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock lock(mu);
    while (!stopping) {
      std::vector<pollfd> fds;
      std::vector<std::function<void(short)>> handlers;
      fds.push_back({wakeFd, POLLIN, 0});
      handlers.push_back([this](short) {
        uint64_t v;
        while (::read(wakeFd, &v, sizeof v) > 0) {
        }
      });
      // Frozen, only the control API's wake-ups are taken.
      for (auto& l : listeners) {
        if (l.fd >= 0 && !l.refusing && !l.backlogFull && !frozen) {
          fds.push_back({l.fd, POLLIN, 0});
          handlers.push_back([this, &l](short) { acceptOn(l); });
        }
      }
      for (auto& [serial, cp] : conns) {
        ChannelConn& c = *cp;
        if (c.silent || frozen) continue;
        short events = 0;
        const bool handshaking = c.ssl != nullptr && !SSL_is_init_finished(c.ssl);
        if (reading || handshaking) events |= POLLIN;
        if (!c.out.empty() && (c.ssl == nullptr || c.tlsWantsWrite || handshaking))
          events |= POLLOUT;
        if (events == 0) continue;
        fds.push_back({c.fd, events, 0});
        const int s = serial;
        handlers.push_back([this, s](short re) { onChannelEvent(s, re); });
      }
      for (auto& hp : https) {
        if (frozen) break;
        HttpConn* h = hp.get();
        short events = POLLIN;
        if (!h->out.empty()) events |= POLLOUT;
        fds.push_back({h->fd, events, 0});
        handlers.push_back([this, h](short re) { onHttpEvent(h, re); });
      }
      int timeout = -1;
      if (!timers.empty() && !frozen) {
        const auto wait =
            std::chrono::duration_cast<milliseconds>(timers.begin()->first - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60000));
      }
      lock.unlock();
      const int n = ::poll(fds.data(), fds.size(), timeout);
      lock.lock();
      if (stopping) break;
      // A freeze that came during the poll holds from now on: nothing polled
      // before it is read or accepted (the wake-up is always drained).
      if (n > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
          if (fds[i].revents != 0 && (i == 0 || !frozen)) handlers[i](fds[i].revents);
        }
      }
      if (!frozen) {
        runTimers();
        flushAll();
        reap();
      }
      cv.notify_all();
    }
    // Closed here, on the thread that blocks SIGPIPE: a TLS close writes its
    // close_notify, and a peer already gone would end the host process.
    closeLinks();
  }

  void runTimers() {
    const auto now = Clock::now();
    while (!timers.empty() && timers.begin()->first <= now) {
      auto action = std::move(timers.begin()->second);
      timers.erase(timers.begin());
      action();
    }
  }

  void after(milliseconds delay, std::function<void()> action) {
    timers.emplace(Clock::now() + delay, std::move(action));
  }

  // ---- accepting ----
  void acceptOn(Listener& l) {
    // The control API may have closed or filled the listener since the poll.
    if (l.fd < 0 || l.refusing || l.backlogFull) return;
    for (;;) {
      const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (l.mode == AcceptMode::CloseOnAccept) {
        ::close(fd);
        if (!l.http) ++acceptCount;
        continue;
      }
      if (l.mode == AcceptMode::ResetOnAccept) {
        resetAndClose(fd);
        if (!l.http) ++acceptCount;
        continue;
      }
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (l.http) {
        if (l.mode == AcceptMode::Silent) {
          silentFds.push_back(fd);
          continue;
        }
        auto h = std::make_unique<HttpConn>();
        h->id = ++httpSerial;
        h->fd = fd;
        h->tls = l.tls;
        if (l.tls) {
          h->ssl = SSL_new(ctx);
          SSL_set_fd(h->ssl, fd);
          SSL_set_accept_state(h->ssl);
        }
        https.push_back(std::move(h));
        continue;
      }
      auto c = std::make_unique<ChannelConn>();
      c->serial = ++acceptCount;
      c->fd = fd;
      c->transport = l.tls ? Transport::Tls : Transport::Plain;
      c->silent = l.mode == AcceptMode::Silent;
      c->clientId = "C" + std::to_string(c->serial);
      trace("accept " + c->clientId + (l.tls ? " (TLS)" : ""));
      if (l.tls && !c->silent) {
        c->ssl = SSL_new(ctx);
        SSL_set_fd(c->ssl, fd);
        SSL_set_accept_state(c->ssl);
      }
      if (!races.empty()) {
        c->race = races.front();
        races.pop_front();
      }
      ChannelConn& ref = *c;
      conns[c->serial] = std::move(c);
      ++connectedCount;
      if (ref.silent) continue;
      // The service greets every client with its id.
      ReplyOverride ov = takeOverride("connect");
      if (ov.clientId) ref.clientId = *ov.clientId;
      Session& s = sessions[ref.clientId];
      s.id = ref.clientId;
      s.serial = ref.serial;
      const std::string text = "<connect><data>" + element("client_id", ref.clientId) +
                               element("protocol_version", "2.00") + "</data></connect>";
      emit(ref.serial, text, ov);
    }
  }

  // ---- output ----
  // Sends a reply as the override says: dropped, delayed, twice, or followed by a close.
  void emit(int serial, const std::string& text, const ReplyOverride& ov) {
    const std::string wire = (ov.raw ? *ov.raw : text) + std::string(1, '\0');
    auto send = [this, serial, wire, ov] {
      if (!ov.drop) {
        queueMessage(serial, wire);
        if (ov.duplicate) queueMessage(serial, wire);
      }
      if (ov.closeAfter) {
        auto it = conns.find(serial);
        if (it != conns.end()) it->second->closeWhenFlushed = true;
      }
    };
    if (ov.delay.count() > 0) {
      after(ov.delay, send);
    } else {
      send();
    }
  }

  // A new message for a link. One with a data id belongs to the link's
  // session: it waits behind a reconnect answer still to go out, and once
  // written it is kept for the session's next reconnect.
  void queueMessage(int serial, const std::string& wire) {
    auto it = conns.find(serial);
    if (it == conns.end()) return;
    const int id = dataIdOf(wire);
    auto s = id > 0 ? sessions.find(it->second->clientId) : sessions.end();
    if (s != sessions.end() && s->second.answersOwed > 0) {
      s->second.buffered.push_back(wire);
      return;
    }
    writeMessage(*it->second, wire);
    if (s != sessions.end()) keepForReplay(s->second, id, wire);
  }

  void writeMessage(ChannelConn& c, const std::string& wire) {
    c.out.push_back(Piece{wire, 0});
    record(c, wire, true);
  }

  // Whether the client read it, only its next reconnect's received_id says.
  void keepForReplay(Session& s, int id, const std::string& wire) {
    if (!replay) {
      s.forgottenThrough = std::max(s.forgottenThrough, id);
      return;
    }
    s.unacknowledged.emplace_back(id, wire);
    s.keptBytes += wire.size();
    trimKept(s);
  }

  void trimKept(Session& s) {
    while (!s.unacknowledged.empty() &&
           (s.unacknowledged.size() > kReplayKept || s.keptBytes > kReplayKeptBytes)) {
      forgetOldest(s);
    }
  }

  void forgetOldest(Session& s) {
    const auto& [id, wire] = s.unacknowledged.front();
    s.forgottenThrough = std::max(s.forgottenThrough, id);
    s.keptBytes -= wire.size();
    s.unacknowledged.pop_front();
  }

  // Off keeps nothing: what every session kept is forgotten.
  void setReplayLocked(bool on) {
    replay = on;
    if (on) return;
    for (auto& [id, s] : sessions) {
      while (!s.unacknowledged.empty()) forgetOldest(s);
    }
  }

  void queueBytes(int serial, std::string bytes) {
    auto it = conns.find(serial);
    if (it == conns.end()) return;
    it->second->out.push_back(Piece{std::move(bytes), 0});
  }

  // Writes what can go out now. False when the link failed.
  template <typename Conn>
  bool flush(Conn& c) {
    while (!c.out.empty()) {
      Piece& p = c.out.front();
      if (p.bytes.empty()) {  // a TLS write of nothing would read as a failure
        c.out.pop_front();
        continue;
      }
      if (c.ssl != nullptr) {
        ERR_clear_error();
        const int n = SSL_write(c.ssl, p.bytes.data(), static_cast<int>(p.bytes.size()));
        if (n <= 0) {
          const int e = SSL_get_error(c.ssl, n);
          c.tlsWantsWrite = e == SSL_ERROR_WANT_WRITE;
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return true;
          return false;
        }
        c.tlsWantsWrite = false;
        c.out.pop_front();
      } else {
        const ssize_t n =
            ::send(c.fd, p.bytes.data() + p.done, p.bytes.size() - p.done, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
          return false;
        }
        p.done += static_cast<size_t>(n);
        if (p.done == p.bytes.size()) c.out.pop_front();
      }
    }
    return true;
  }

  void flushAll() {
    for (auto& [serial, c] : conns) {
      if (c->closeNow != Close::None || c->silent) continue;
      // What the client wrote is read before anything goes out to it (see
      // onChannelEvent); a write to a client that left fails.
      if (!c->out.empty()) {
        readChannel(*c);
        if (c->closeNow != Close::None) continue;
      }
      if (!flush(*c)) {
        c->closeNow = Close::Fin;
        continue;
      }
      if (c->out.empty() && c->closeWhenFlushed) c->closeNow = Close::Fin;
    }
    for (auto& h : https) {
      if (h->closeNow) continue;
      if (!flush(*h)) {
        h->closeNow = true;
        continue;
      }
      if (h->out.empty() && h->closeWhenFlushed) h->closeNow = true;
    }
  }

  // ---- closing ----
  void closeConnFd(ChannelConn& c, Close how) {
    if (c.fd < 0) return;
    if (c.ssl != nullptr) {
      // Only an orderly close says close_notify; a dead process (Drop) does not.
      if (how == Close::Fin && SSL_is_init_finished(c.ssl)) SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
      c.ssl = nullptr;
    }
    if (how == Close::Rst) {
      resetAndClose(c.fd);
    } else {
      ::close(c.fd);
    }
    c.fd = -1;
  }

  void closeHttpFd(HttpConn& h) {
    if (h.fd < 0) return;
    if (h.ssl != nullptr) {
      if (!h.dropped && SSL_is_init_finished(h.ssl)) SSL_shutdown(h.ssl);
      SSL_free(h.ssl);
      h.ssl = nullptr;
    }
    ::close(h.fd);
    h.fd = -1;
  }

  void reap() {
    for (auto it = conns.begin(); it != conns.end();) {
      ChannelConn& c = *it->second;
      if (c.closeNow == Close::None) {
        ++it;
        continue;
      }
      trace("close " + c.clientId +
            (c.closeNow == Close::Rst    ? " (reset)"
             : c.closeNow == Close::Drop ? " (service down)"
                                         : ""));
      closeConnFd(c, c.closeNow);
      auto s = sessions.find(c.clientId);
      if (s != sessions.end() && s->second.serial == c.serial) holdForReconnect(s->second);
      --connectedCount;
      it = conns.erase(it);
    }
    https.remove_if([this](const std::unique_ptr<HttpConn>& h) {
      if (!h->closeNow) return false;
      closeHttpFd(*h);
      return true;
    });
  }

  // A session whose link went keeps its devices and box memberships for the
  // client's "reconnect" until the window ends; a "disconnect" frees them
  // at once.
  void holdForReconnect(Session& s) {
    s.serial = 0;
    s.answersOwed = 0;  // what waited for them stays buffered for the next reconnect
    const uint64_t drop = ++s.drops;
    const std::string id = s.id;
    auto release = [this, id, drop] {
      auto it = sessions.find(id);
      if (it == sessions.end() || it->second.serial != 0 || it->second.drops != drop) return;
      trace("session " + id + " given up: its devices and boxes are free");
      sessions.erase(it);
    };
    if (reconnectWindow.count() <= 0) {
      release();
    } else {
      after(reconnectWindow, release);
    }
  }

  // ---- channel input ----
  // A service reads what its client wrote before it writes to it, and before
  // it takes the link as gone: a client that wrote its closes and left (its
  // socket reset the link) gets them handled, though the next write fails.
  void onChannelEvent(int serial, short revents) {
    auto it = conns.find(serial);
    if (it == conns.end()) return;
    ChannelConn& c = *it->second;
    if (c.closeNow != Close::None) return;
    if ((revents & POLLIN) != 0 && c.race == LinkRace::DropAfterConnect &&
        (c.ssl == nullptr || SSL_is_init_finished(c.ssl))) {
      // What the client wrote after the connect is lost with the link, unread.
      trace(c.clientId + ": dropped after its connect, nothing read");
      c.closeNow = Close::Rst;
      return;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      readChannel(c);
      if (conns.find(serial) == conns.end() || c.closeNow != Close::None) return;
    }
    if ((revents & POLLOUT) != 0 || (c.ssl != nullptr && !c.out.empty())) {
      if (!flush(c)) c.closeNow = Close::Fin;
    }
  }

  // Reads and handles what is readable now (nothing while reading is stopped,
  // but a TLS handshake goes on); the end of the link sets closeNow.
  void readChannel(ChannelConn& c) {
    const bool handshaking = c.ssl != nullptr && !SSL_is_init_finished(c.ssl);
    if (!reading && !handshaking) return;
    const int serial = c.serial;
    char buf[16384];
    for (;;) {
      ssize_t n;
      if (c.ssl != nullptr) {
        ERR_clear_error();
        const int r = SSL_read(c.ssl, buf, sizeof buf);
        if (r <= 0) {
          const int e = SSL_get_error(c.ssl, r);
          if (e == SSL_ERROR_WANT_READ) break;
          if (e == SSL_ERROR_WANT_WRITE) {
            c.tlsWantsWrite = true;
            break;
          }
          c.closeNow = Close::Fin;
          return;
        }
        n = r;
      } else {
        n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
          c.closeNow = Close::Fin;
          return;
        }
        if (n == 0) {
          c.closeNow = Close::Fin;
          return;
        }
      }
      takeBytes(c, buf, static_cast<size_t>(n));
      if (conns.find(serial) == conns.end() || c.closeNow != Close::None || !reading) return;
    }
  }

  // Splits the stream at NUL; each message is read alone.
  void takeBytes(ChannelConn& c, const char* data, size_t n) {
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
      if (data[i] != '\0') continue;
      if (c.skippingToNul) {
        c.skippingToNul = false;
      } else if (c.in.size() + (i - start) > kMaxMessage) {
        // However the bytes came in, a message beyond the cap is dropped whole.
        trace(c.clientId + ": message beyond " + std::to_string(kMaxMessage) + " bytes dropped");
        c.in.clear();
      } else {
        c.in.append(data + start, i - start + 1);
        std::string message;
        message.swap(c.in);
        onMessage(c.serial, message);
        if (conns.find(c.serial) == conns.end()) return;
      }
      start = i + 1;
    }
    if (c.skippingToNul || start == n) return;
    c.in.append(data + start, n - start);
    if (c.in.size() > kMaxMessage) {
      trace(c.clientId + ": unfinished message beyond " + std::to_string(kMaxMessage) +
            " bytes dropped");
      c.in.clear();
      c.skippingToNul = true;
    }
  }

  void record(const ChannelConn& c, const std::string& raw, bool fromService,
              const pugi::xml_document* parsed = nullptr) {
    if (opt.trace)
      trace(c.clientId + (fromService ? " <- " : " -> ") + raw.substr(0, raw.size() - 1));
    if (opt.keepNoLog) return;  // nor parses what no record keeps
    Message m;
    m.when = Clock::now();
    m.client = c.serial;
    m.fromService = fromService;
    m.transport = c.transport;
    m.raw = raw;
    pugi::xml_document local;
    const pugi::xml_document* doc = parsed;
    if (doc == nullptr) {
      if (local.load_buffer(raw.data(), raw.size() > 0 ? raw.size() - 1 : 0)) doc = &local;
    }
    if (doc != nullptr) {
      m.root = doc->document_element().name();
      m.type = textOf(*doc, "type");
      m.kind = (m.root == "device_data" || m.root == "commbox_data") ? m.type : m.root;
    }
    log.push_back(std::move(m));
    while (log.size() > opt.logLimit) log.pop_front();
  }

  void onMessage(int serial, const std::string& raw) {
    ChannelConn& c = *conns[serial];
    pugi::xml_document doc;
    const bool ok = doc.load_buffer(raw.data(), raw.size() - 1).status == pugi::status_ok;
    record(c, raw, false, ok ? &doc : nullptr);
    if (!ok || !doc.document_element()) return;
    const std::string root = doc.document_element().name();
    Session& s = sessions[c.clientId];
    s.id = c.clientId;
    if (root == "admin_info") {
      ReplyOverride ov = takeOverride(root);
      emit(serial,
           "<admin_info><data>" + codeElement(ov.code.value_or("OK")) +
               element("admin_name", adminName) + element("location", location) +
               "</data></admin_info>",
           ov);
    } else if (root == "open_device") {
      onOpenDevice(c, s, doc);
    } else if (root == "close_device") {
      onCloseDevice(c, s, doc);
    } else if (root == "disconnect") {
      ReplyOverride ov = takeOverride(root);
      const bool known = textOf(doc, "client_id") == c.clientId;
      if (known) sessions.erase(c.clientId);
      if (!ov.drop) ov.closeAfter = true;
      emit(serial,
           "<disconnect><data>" + codeElement(ov.code.value_or(known ? "OK" : "CLIENT_NOT_FOUND")) +
               "</data></disconnect>",
           ov);
    } else if (root == "reconnect") {
      onReconnect(c, doc);
    } else if (root == "open_commbox") {
      onOpenCommBox(c, s, doc);
    } else if (root == "close_commbox") {
      onCloseCommBox(c, s, doc);
    } else if (root == "commbox_data") {
      onCommBoxData(c, s, doc);
    } else if (root == "device_data") {
      onDeviceData(c, s, doc);
    }
  }

  // A device is in use when another session holds it, connected or kept
  // for its client's reconnect.
  bool inUseElsewhere(const std::string& id, const Session& self) const {
    for (const auto& [sid, other] : sessions) {
      if (&other != &self && other.devices.count(id) != 0) return true;
    }
    return false;
  }

  void onOpenDevice(ChannelConn& c, Session& s, const pugi::xml_document& doc) {
    const std::string id = textOf(doc, "device_id");
    const std::string type = textOf(doc, "type");
    std::string code = "OK";
    auto d = devices.find(id);
    if (d == devices.end()) {
      code = "DEVICE_NOT_FOUND";
    } else if (d->second.type != type) {
      code = "DEVICE_TYPE_INVALID";
    } else if (s.devices.count(id) != 0 || inUseElsewhere(id, s)) {
      code = "DEVICE_IN_USE";
    }
    ReplyOverride ov = takeOverride("open_device");
    code = ov.code.value_or(code);
    if (code == "OK") s.devices.insert(id);
    emit(c.serial,
         "<open_device>" + element("device_id", id) + "<data>" + codeElement(code) + "</data>" +
             number("data_id", ++s.lastDataId) + "</open_device>",
         ov);
  }

  void onCloseDevice(ChannelConn& c, Session& s, const pugi::xml_document& doc) {
    const std::string id = textOf(doc, "device_id");
    ReplyOverride ov = takeOverride("close_device");
    const std::string code = ov.code.value_or(s.devices.count(id) != 0 ? "OK" : "DEVICE_NOT_OPEN");
    if (code == "OK") {
      s.devices.erase(id);
      s.prefixes.erase(id);
    }
    emit(c.serial,
         "<close_device>" + element("device_id", id) + "<data>" + codeElement(code) + "</data>" +
             number("data_id", ++s.lastDataId) + "</close_device>",
         ov);
  }

  // A client back after a lost link asks for its old session by the old id
  // and the last data id it received.
  void onReconnect(ChannelConn& c, const pugi::xml_document& doc) {
    const std::string newId = textOf(doc, "new_client_id");
    const std::string oldId = textOf(doc, "old_client_id");
    const long received = numberOf(doc, "received_id");
    ReplyOverride ov = takeOverride("reconnect");
    std::vector<std::pair<int, std::string>> missed;  // to send again after the answer
    auto old = sessions.find(oldId);
    const bool known = newId == c.clientId && oldId != c.clientId && old != sessions.end() &&
                       (lenientReconnect || (received >= 0 && received <= old->second.lastDataId));
    // A service that sends again what its client missed cannot resume from
    // a point older than what it still keeps: it says so rather than leave a
    // gap, and gives the session up (nobody can resume it without one).
    const bool beyondReplay = known && replay && received < old->second.forgottenThrough;
    std::string code = ov.code.value_or(known && !beyondReplay ? "OK" : "CLIENT_NOT_FOUND");
    if (c.race == LinkRace::RefuseThenDrop) code = "CLIENT_NOT_FOUND";
    const bool taken = known && !beyondReplay && code == "OK";
    if (beyondReplay) {
      trace(c.clientId + ": reconnect to " + oldId + " from data id " + std::to_string(received) +
            " refused, the oldest kept is above " + std::to_string(old->second.forgottenThrough) +
            "; the session is given up");
      if (old->second.serial != 0) {
        auto oc = conns.find(old->second.serial);
        if (oc != conns.end()) oc->second->closeNow = Close::Fin;
      }
      sessions.erase(old);
    }
    if (taken) {
      Session moved = std::move(old->second);
      // The old link, if the service still holds it, is gone now.
      if (moved.serial != 0) {
        auto oc = conns.find(moved.serial);
        if (oc != conns.end()) oc->second->closeNow = Close::Fin;
      }
      sessions.erase(old);
      Session& s = sessions[c.clientId];
      s.devices.insert(moved.devices.begin(), moved.devices.end());
      s.boxes.insert(moved.boxes.begin(), moved.boxes.end());
      s.prefixes.insert(moved.prefixes.begin(), moved.prefixes.end());
      s.lastDataId = std::max(s.lastDataId, moved.lastDataId);
      s.buffered.insert(s.buffered.end(), moved.buffered.begin(), moved.buffered.end());
      // What the client named as received is not sent again; the rest stays
      // kept with the session until a later reconnect names it received.
      s.forgottenThrough =
          std::max({s.forgottenThrough, moved.forgottenThrough,
                    static_cast<int>(std::clamp<long>(received, 0, moved.lastDataId))});
      for (auto& m : moved.unacknowledged) {
        if (m.first > received) missed.push_back(m);
      }
      std::deque<std::pair<int, std::string>> kept(missed.begin(), missed.end());
      kept.insert(kept.end(), s.unacknowledged.begin(), s.unacknowledged.end());
      s.unacknowledged.swap(kept);
      s.keptBytes = 0;
      for (const auto& m : s.unacknowledged) s.keptBytes += m.second.size();
      trimKept(s);
    }
    if (c.race == LinkRace::TakeThenDrop || c.race == LinkRace::RefuseThenDrop) {
      // The answer is lost with the link; a session taken stays with it.
      trace(c.clientId + ": reconnect " + (code == "OK" ? "taken" : "refused") +
            ", the link dropped before the answer");
      c.closeNow = Close::Rst;
      return;
    }
    emit(c.serial, "<reconnect><data>" + codeElement(code) + "</data></reconnect>", ov);
    // What the client missed follows the answer, in order, then what came
    // for the session while its link was gone or the answer waited, on the
    // link that took it over. A link that dies first leaves both with the
    // session.
    if (!taken || ov.drop) return;
    if (!missed.empty()) {
      trace(c.clientId + ": reconnect taken, " + std::to_string(missed.size()) +
            " message(s) from data id " + std::to_string(missed.front().first) + " sent again");
    }
    const bool owed = ov.delay.count() > 0;
    if (owed) ++sessions[c.clientId].answersOwed;
    auto deliver = [this, serial = c.serial, id = c.clientId, owed, missed = std::move(missed)] {
      auto it = sessions.find(id);
      auto conn = conns.find(serial);
      if (it == sessions.end() || it->second.serial != serial || conn == conns.end()) return;
      Session& s = it->second;
      for (const auto& m : missed) writeMessage(*conn->second, m.second);  // kept already
      if (owed) s.answersOwed = std::max(s.answersOwed - 1, 0);
      if (s.answersOwed > 0) return;  // the last answer owed lets what waited go
      std::vector<std::string> waiting;
      waiting.swap(s.buffered);
      for (const std::string& wire : waiting) queueMessage(serial, wire);
    };
    if (owed) {
      after(ov.delay, deliver);  // timers of one time run in the order they were set
    } else {
      deliver();
    }
  }

  // Sends a message to a session's link, or keeps it for the session's
  // reconnect while its link is gone.
  void queueToSession(Session& s, const std::string& wire) {
    ChannelConn* c = s.serial == 0 ? nullptr : findConn(s.serial);
    if (c == nullptr) {
      s.buffered.push_back(wire);
      return;
    }
    queueMessage(s.serial, wire);
  }

  // One drop of the storm: every channel link open now ends at once, as a
  // network that failed under them; what they wrote and was not read yet is
  // lost with them.
  void dropLinksNow() {
    for (auto& [serial, c] : conns) {
      if (c->closeNow == Close::None) c->closeNow = Close::Rst;
    }
    ++linkDrops;
    trace("link drop " + std::to_string(linkDrops));
  }

  void onOpenCommBox(ChannelConn& c, Session& s, const pugi::xml_document& doc) {
    const long sequence = numberOf(doc, "sequence");
    const std::string box = textOf(doc, "box_id");
    const std::string member = textOf(doc, "member_id");
    std::string code = "OK";
    if (s.boxes.count(box) != 0) {
      code = "ALREADY_OPENED";
    } else if (opt.demo && member == kDemoMember) {
      code = "MEMBERID_ALREADY_USED";  // the demo sits in every box
    } else {
      for (const auto& [sid, other] : sessions) {
        auto b = other.boxes.find(box);
        if (&other != &s && b != other.boxes.end() && b->second == member) {
          code = "MEMBERID_ALREADY_USED";
        }
      }
    }
    ReplyOverride ov = takeOverride("open_commbox");
    code = ov.code.value_or(code);
    if (code == "OK") s.boxes[box] = member;
    emit(c.serial,
         "<open_commbox>" + number("sequence", sequence) + number("data_id", ++s.lastDataId) +
             "<data>" + element("box_id", box) + codeElement(code) + "</data></open_commbox>",
         ov);
  }

  void onCloseCommBox(ChannelConn& c, Session& s, const pugi::xml_document& doc) {
    const long sequence = numberOf(doc, "sequence");
    const std::string box = textOf(doc, "box_id");
    ReplyOverride ov = takeOverride("close_commbox");
    const std::string code = ov.code.value_or(s.boxes.count(box) != 0 ? "OK" : "NOT_OPENED");
    if (code == "OK") s.boxes.erase(box);
    emit(c.serial,
         "<close_commbox>" + number("sequence", sequence) + number("data_id", ++s.lastDataId) +
             "<data>" + element("box_id", box) + codeElement(code) + "</data></close_commbox>",
         ov);
  }

  void onCommBoxData(ChannelConn& c, Session& s, const pugi::xml_document& doc) {
    const std::string type = textOf(doc, "type");
    const long sequence = numberOf(doc, "sequence");
    const std::string box = textOf(doc, "box_id");
    const bool open = s.boxes.count(box) != 0;
    if (type == "getcommhistory") {
      ReplyOverride ov = takeOverride(type);
      std::string items;
      if (open) {
        for (const HistoryItem& h : history[box].items) {
          items += "<history_list>" + element("senderId", h.sender) +
                   element("receiverId", h.receiver) + element("message", h.message) +
                   "</history_list>";
        }
      }
      emit(c.serial,
           "<commbox_data>" + number("sequence", sequence) + number("data_id", ++s.lastDataId) +
               "<data>" + element("type", type) + element("box_id", box) +
               codeElement(ov.code.value_or(open ? "OK" : "NOT_OPENED")) + items +
               "</data></commbox_data>",
           ov);
    } else if (type == "send") {
      ReplyOverride ov = takeOverride(type);
      const std::string to = textOf(doc, "member_id");
      const std::string message = textOf(doc, "message");
      int count = 0;
      if (open) {
        const std::string from = s.boxes[box];
        addHistory(box, {from, to, message});
        if (opt.demo && (to.empty() || to == kDemoMember)) ++count;
        for (auto& [sid, other] : sessions) {
          auto b = other.boxes.find(box);
          if (&other == &s || other.serial == 0 || b == other.boxes.end()) continue;
          if (!to.empty() && b->second != to) continue;
          ++count;
          const std::string event =
              "<commbox_data>" + number("sequence", 0) + number("data_id", ++other.lastDataId) +
              "<data>" + element("type", "onreceive") + element("box_id", box) + "<data>" +
              element("sender_id", from) + element("receiver_id", to) +
              element("message", message) + "</data></data></commbox_data>";
          queueMessage(other.serial, event + std::string(1, '\0'));
        }
      }
      emit(c.serial,
           "<commbox_data>" + number("sequence", sequence) + number("data_id", ++s.lastDataId) +
               "<data>" + element("type", type) + element("box_id", box) +
               codeElement(ov.code.value_or(open ? "OK" : "NOT_OPENED")) + number("count", count) +
               "</data></commbox_data>",
           ov);
    }
  }

  void onDeviceData(ChannelConn& c, Session& s, const pugi::xml_document& doc) {
    const std::string type = textOf(doc, "type");
    const long sequence = numberOf(doc, "sequence");
    const std::string id = textOf(doc, "device_id");
    const bool open = s.devices.count(id) != 0;
    auto d = devices.find(id);
    const uint32_t status = d != devices.end() ? d->second.status : 0;
    const int battery = d != devices.end() ? d->second.battery : 0;
    if (type == "setprefix") {
      // Kept for the demo's strings; the service answers nothing.
      if (open) {
        std::vector<long>& codes = s.prefixes[id];
        codes.clear();
        pugi::xml_node data = firstNamed(doc, "data");
        for (pugi::xml_node k : data.children("keycodes")) {
          long code = 0;
          const char* text = k.child_value();
          std::from_chars(text, text + std::strlen(text), code);
          codes.push_back(code);
        }
      }
    } else if (type == "sendcommand" && opt.demo && open && d != devices.end() &&
               d->second.type == "type_simple_serial") {
      // The demo's serial device answers every command with its own bytes.
      ReplyOverride ov = takeOverride(type);
      emit(c.serial,
           "<device_data>" + number("sequence", sequence) + element("device_id", id) +
               number("data_id", ++s.lastDataId) + "<data>" + element("type", "oncommandreply") +
               element("data", textOf(doc, "command")) + "</data></device_data>",
           ov);
    } else if (type == "print" || type == "display") {
      ReplyOverride ov = takeOverride(type);
      const bool success = ov.success.value_or(open);
      const std::string code = ov.code.value_or(open ? "" : "DEVICE_NOT_OPEN");
      char response[256];
      std::snprintf(response, sizeof response,
                    "<response success=\"%s\" code=\"%s\" status=\"%u\" battery=\"%d\"/>",
                    success ? "true" : "false", xmlEscape(code).c_str(), ov.status.value_or(status),
                    battery);
      emit(c.serial,
           "<device_data>" + number("sequence", sequence) + element("device_id", id) +
               number("data_id", ++s.lastDataId) + "<data>" + element("type", "onxmlresult") +
               "<resultdata>" + response + "</resultdata>" +
               element("printjobid", textOf(doc, "printjobid")) + "</data></device_data>",
           ov);
      dropAfterResult(c);
    } else if (isHybridOperation(type)) {
      // The hybrid printer's operations end with an "onreceive" event named
      // after them; the emulated paper is always there at once.
      ReplyOverride ov = takeOverride(type);
      const bool success = ov.success.value_or(open);
      emit(c.serial,
           "<device_data>" + number("sequence", sequence) + element("device_id", id) +
               number("data_id", ++s.lastDataId) + "<data>" + element("type", "onreceive") +
               element("eventtype", type) + element("success", success ? "true" : "false") +
               codeElement(ov.code.value_or(open ? "OK" : "DEVICE_NOT_OPEN")) +
               number("status", ov.status.value_or(status)) + "<data><data>" +
               xmlEscape(type == "micrread" ? micrText : std::string()) + "</data></data>" +
               "</data></device_data>",
           ov);
      dropAfterResult(c);
    }
  }

  // A link scripted to fail under a job's result: the result counts as
  // written (kept for the reconnect), and the link is reset before it goes out.
  void dropAfterResult(ChannelConn& c) {
    if (c.race != LinkRace::ResultThenDrop) return;
    trace(c.clientId + ": job result written, the link dropped before it went out");
    c.race.reset();
    c.closeNow = Close::Rst;
  }

  // ---- the demo ----
  // One tick every demoPeriod while the service is up; a kill drops it with
  // every other timer and the revive arms it again.
  void armDemo() {
    if (opt.demo) after(std::max(opt.demoPeriod, milliseconds(1)), [this] { demoTick(); });
  }

  void demoTick() {
    armDemo();
    ++demoCount;
    for (auto& [sid, s] : sessions) {
      auto conn = conns.find(s.serial);
      if (s.serial == 0 || conn == conns.end() || conn->second->closeNow != Close::None ||
          conn->second->silent)
        continue;
      for (const std::string& id : s.devices) {
        auto d = devices.find(id);
        if (d == devices.end()) continue;
        if (d->second.type == "type_scanner") {
          demoEvent(s, id, "ondata", element("input", demoBarcode(demoCount)));
        } else if (d->second.type == "type_keyboard") {
          const char key = static_cast<char>('0' + demoCount % 10);
          demoEvent(s, id, "onkeypress",
                    number("keycode", key) + element("ascii", std::string(1, key)));
          long prefix = kDemoPrefix;
          auto p = s.prefixes.find(id);
          if (p != s.prefixes.end()) {
            for (long code : p->second) {
              // The keyboard keeps no code 0 in its prefix set.
              if ((code & 0xFF) != 0) {
                prefix = code & 0xFF;
                break;
              }
            }
          }
          char text[32];
          std::snprintf(text, sizeof text, "LOT-%05d", demoCount % 100000);
          demoEvent(s, id, "onstring", element("input", text) + number("prefix", prefix));
        }
      }
      for (const auto& [box, member] : s.boxes) {
        const std::string message = "demo message " + std::to_string(demoCount);
        addHistory(box, {kDemoMember, member, message});
        const std::string event =
            "<commbox_data>" + number("sequence", 0) + number("data_id", ++s.lastDataId) +
            "<data>" + element("type", "onreceive") + element("box_id", box) + "<data>" +
            element("sender_id", kDemoMember) + element("receiver_id", member) +
            element("message", message) + "</data></data></commbox_data>";
        queueMessage(s.serial, event + std::string(1, '\0'));
      }
    }
  }

  // A long run must not grow a box's history without end: it keeps the
  // latest kHistoryKept messages of at most kHistoryKeptBytes in all.
  void addHistory(const std::string& box, HistoryItem item) {
    BoxHistory& h = history[box];
    h.bytes += item.message.size();
    h.items.push_back(std::move(item));
    while (h.items.size() > kHistoryKept || h.bytes > kHistoryKeptBytes) {
      h.bytes -= h.items.front().message.size();
      h.items.pop_front();
    }
  }

  void demoEvent(Session& s, const std::string& id, const char* type, const std::string& fields) {
    const std::string text = "<device_data>" + number("sequence", 0) + element("device_id", id) +
                             number("data_id", ++s.lastDataId) + "<data>" + element("type", type) +
                             fields + "</data></device_data>";
    queueMessage(s.serial, text + std::string(1, '\0'));
  }

  // An EAN-13 code with its check digit, a different one each tick.
  static std::string demoBarcode(int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "490123%06d", n % 1000000);
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    digits[12] = static_cast<char>('0' + (10 - sum % 10) % 10);
    digits[13] = '\0';
    return digits;
  }

  static bool isHybridOperation(const std::string& type) {
    static const char* const kTypes[] = {
        "clearbuffer",   "slipwaitinsertion", "endorsewaitinsertion", "validationwaitinsertion",
        "slipprint2",    "endorseprint2",     "validationprint2",     "slipcancel",
        "endorsecancel", "validationcancel",  "micrcancel",           "eject",
        "micrread",      "micrcleaning"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
  }

  ReplyOverride takeOverride(const std::string& kind) {
    auto it = overrides.find(kind);
    if (it == overrides.end() || it->second.empty()) return {};
    ReplyOverride ov = it->second.front();
    it->second.pop_front();
    return ov;
  }

  // ---- HTTP ----
  void onHttpEvent(HttpConn* h, short revents) {
    if (h->closeNow) return;
    if ((revents & POLLOUT) != 0 || (h->ssl != nullptr && !h->out.empty())) {
      if (!flush(*h)) {
        h->closeNow = true;
        return;
      }
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char buf[16384];
    for (;;) {
      ssize_t n;
      if (h->ssl != nullptr) {
        ERR_clear_error();
        const int r = SSL_read(h->ssl, buf, sizeof buf);
        if (r <= 0) {
          const int e = SSL_get_error(h->ssl, r);
          if (e == SSL_ERROR_WANT_READ) break;
          if (e == SSL_ERROR_WANT_WRITE) {
            h->tlsWantsWrite = true;
            break;
          }
          h->closeNow = true;
          return;
        }
        n = r;
      } else {
        n = ::recv(h->fd, buf, sizeof buf, 0);
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
          h->closeNow = true;
          return;
        }
        if (n == 0) {
          h->closeNow = true;
          return;
        }
      }
      if (h->answered) continue;
      h->in.append(buf, static_cast<size_t>(n));
      if (h->in.size() > kMaxHttpRequest) {
        h->closeNow = true;
        return;
      }
      tryHttpRequest(*h);
    }
  }

  void tryHttpRequest(HttpConn& h) {
    const size_t headEnd = h.in.find("\r\n\r\n");
    if (headEnd == std::string::npos) return;
    HttpRequest r;
    r.when = Clock::now();
    r.tls = h.tls;
    size_t pos = 0;
    bool first = true;
    size_t contentLength = 0;
    while (pos < headEnd) {
      size_t eol = h.in.find("\r\n", pos);
      const std::string line = h.in.substr(pos, eol - pos);
      pos = eol + 2;
      if (first) {
        r.requestLine = line;
        first = false;
        continue;
      }
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace_back(line.substr(0, colon), value);
      std::string lower = line.substr(0, colon);
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower == "content-length") contentLength = std::strtoul(value.c_str(), nullptr, 10);
    }
    if (h.in.size() < headEnd + 4 + contentLength) return;
    r.body = h.in.substr(headEnd + 4, contentLength);
    r.raw = h.in.substr(0, headEnd + 4 + contentLength);
    h.answered = true;
    const size_t sp1 = r.requestLine.find(' ');
    const size_t sp2 = r.requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 != std::string::npos) {
      r.method = r.requestLine.substr(0, sp1);
      r.target = r.requestLine.substr(sp1 + 1,
                                      sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    }
    const size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) {
      std::string rest = r.target.substr(q + 1);
      size_t p = 0;
      while (p <= rest.size()) {
        size_t amp = rest.find('&', p);
        if (amp == std::string::npos) amp = rest.size();
        const std::string pair = rest.substr(p, amp - p);
        const size_t eq = pair.find('=');
        if (!pair.empty())
          r.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        p = amp + 1;
      }
    }
    trace(std::string(h.tls ? "HTTPS " : "HTTP ") + r.requestLine);
    answerHttp(h, r);
    if (opt.keepNoLog) return;
    httpLog.push_back(std::move(r));
    while (httpLog.size() > opt.logLimit) httpLog.pop_front();
  }

  std::optional<HttpOverride> takeHttpOverride(const std::string& path) {
    for (auto it = httpOverrides.begin(); it != httpOverrides.end(); ++it) {
      const std::string& suffix = it->first;
      if (path.size() < suffix.size() ||
          path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      HttpOverride ov = it->second;
      if (it->second.count > 0 && --it->second.count == 0) httpOverrides.erase(it);
      return ov;
    }
    return std::nullopt;
  }

  std::string statusBody(const std::string& devid) {
    StatusAnswer a;
    auto queued = statusQueue.find(devid);
    auto d = devices.find(devid);
    if (queued != statusQueue.end() && !queued->second.empty()) {
      a = queued->second.front();
      queued->second.pop_front();
    } else if (d != devices.end()) {
      a.status = d->second.status;
      a.battery = d->second.battery;
    } else {
      a.success = false;
      a.code = "DeviceNotFound";
    }
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"";
    body += kSoapNamespace;
    body += "\"><s:Body>";
    if (!a.omitResponse) {
      char response[512];
      std::snprintf(
          response, sizeof response,
          "<response success=\"%s\" code=\"%s\" status=\"%u\" battery=\"%d\" xmlns=\"%s\"/>",
          a.success ? "true" : "false", xmlEscape(a.code).c_str(), a.status, a.battery,
          kPrintNamespace);
      body += response;
    }
    body += "</s:Body></s:Envelope>";
    return body;
  }

  std::string deviceListBody() const {
    std::string body = "[";
    for (const auto& [id, d] : devices) {
      if (body.size() > 1) body += ',';
      body += "{\"deviceId\":\"" + jsonEscape(id) + "\",\"deviceType\":\"" + jsonEscape(d.type) +
              "\",\"modelName\":\"" + jsonEscape(d.model) + "\"}";
    }
    return body + "]";
  }

  void answerHttp(HttpConn& h, const HttpRequest& r) {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    if (r.path == "/cgi-bin/tilo/service.cgi") {
      auto dev = r.query.find("devid");
      body = statusBody(dev == r.query.end() ? std::string() : dev->second);
      contentType = "text/xml; charset=utf-8";
    } else if (r.path == "/orvik_tilodevice/getDeviceList.cgi") {
      body = deviceListBody();
    } else if (r.path == "/orvik_tilodevice/getSystemVersion.cgi") {
      body = std::string("{\"Services\":[{\"EndorsementUnit\":\"") + (units[0] ? "1" : "0") +
             "\",\"ValidationUnit\":\"" + (units[1] ? "1" : "0") + "\",\"MICRUnit\":\"" +
             (units[2] ? "1" : "0") + "\"}]}";
    } else if (r.path == "/orvik_tilodevice/getSystemPortList.cgi") {
      body = "{\"NativeSocket\":" + std::to_string(listeners[0].port) +
             ",\"SSLNativeSocket\":" + std::to_string(listeners[1].port) + "}";
    } else {
      status = 404;
      body = "not found";
      contentType = "text/plain";
    }
    HttpOverride ov;
    if (auto taken = takeHttpOverride(r.path)) ov = *taken;
    if (ov.silent) return;
    if (ov.closeWithoutReply) {
      h.closeNow = true;
      return;
    }
    std::vector<std::string> pieces;
    if (ov.rawReply) {
      pieces.push_back(*ov.rawReply);
    } else {
      if (ov.status != 200) {
        status = ov.status;
        body = status == 302 ? std::string() : "<html><body>error</body></html>";
        contentType = "text/html";
      }
      if (ov.body) body = *ov.body;
      if (ov.bodySize > 0) body.assign(ov.bodySize, 'x');
      std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                         (status == 200   ? "OK"
                          : status == 302 ? "Found"
                          : status == 404 ? "Not Found"
                                          : "Error") +
                         "\r\n";
      if (status == 302) {
        head += "Location: https://" + opt.address + ":" + std::to_string(listeners[3].port) +
                r.target + "\r\n";
      }
      head += "Content-Type: " + contentType + "\r\nConnection: close\r\n";
      std::string wireBody;
      if (ov.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
        const size_t step = std::max<size_t>(ov.chunkSize, 1);
        for (size_t p = 0; p < body.size(); p += step) {
          const std::string part = body.substr(p, step);
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", part.size());
          wireBody += size + part + "\r\n";
        }
        wireBody += "0\r\n\r\n";
      } else {
        if (!ov.noContentLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        wireBody = body;
      }
      head += "\r\n";
      if (ov.splits.empty()) {
        pieces.push_back(head + wireBody);
      } else {
        // The head goes with the first piece; later pieces wait for the pause.
        size_t from = 0;
        std::string first = head;
        for (size_t cut : ov.splits) {
          cut = std::min(cut, wireBody.size());
          if (cut < from) continue;
          std::string part = wireBody.substr(from, cut - from);
          if (pieces.empty()) {
            pieces.push_back(first + part);
          } else {
            pieces.push_back(part);
          }
          from = cut;
        }
        if (pieces.empty()) pieces.push_back(first);
        pieces.push_back(wireBody.substr(from));
      }
    }
    const int target = h.id;
    milliseconds at = ov.delay;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) at += ov.pause;
      const bool last = i + 1 == pieces.size();
      auto send = [this, target, piece = pieces[i], last] {
        HttpConn* c = httpConn(target);
        if (c == nullptr) return;
        c->out.push_back(Piece{piece, 0});
        if (last) c->closeWhenFlushed = true;
      };
      if (at.count() > 0) {
        after(at, send);
      } else {
        send();
      }
    }
  }

  HttpConn* httpConn(int id) const {
    for (const auto& p : https) {
      if (p->id == id) return p->closeNow ? nullptr : p.get();
    }
    return nullptr;
  }

  // ---- helpers for the control API ----
  // Closes or reopens one listener; while the service is down only the wish
  // is kept, for the revive.
  bool setListenerRefusing(Listener& l, bool refusing) {
    if (refusing == l.refusing) return true;
    if (!up) {
      l.refusing = refusing;
      return true;
    }
    if (refusing) {
      // With no listener the kernel answers connects with a reset. The shutdown
      // stops the listening at once, even while the loop's poll still holds the
      // socket (a close alone would wait for the poll to return).
      if (l.fd >= 0) {
        ::shutdown(l.fd, SHUT_RDWR);
        ::close(l.fd);
      }
      l.fd = -1;
      l.refusing = true;
    } else {
      std::string why;
      if (!openListener(l, &why)) return false;
      l.refusing = false;
    }
    wake();
    return true;
  }

  int listenerCount() const { return opt.http ? 4 : 2; }

  // Everything a dead process held goes: listeners (and the backlog fillers),
  // connections, delayed work, the client table. The loop closes the
  // connections (its poll may hold them); this waits until it has.
  void killLocked(std::unique_lock<std::mutex>& lock) {
    // A stop and a stopped read are the dead process's: the one started
    // again reads what its clients send.
    frozen = false;
    reading = true;
    up = false;
    timers.clear();
    for (int i = 0; i < listenerCount(); ++i) {
      Listener& l = listeners[i];
      for (int f : l.fillers) ::close(f);
      l.fillers.clear();
      l.backlogFull = false;
      if (l.fd >= 0) {
        ::shutdown(l.fd, SHUT_RDWR);
        ::close(l.fd);
      }
      l.fd = -1;
    }
    for (auto& [serial, c] : conns) c->closeNow = Close::Drop;
    for (auto& h : https) {
      h->closeNow = true;
      h->dropped = true;
    }
    for (int fd : silentFds) ::close(fd);
    silentFds.clear();
    sessions.clear();
    history.clear();
    trace("service down");
    if (!thread.joinable()) {
      reap();
      return;
    }
    wake();
    cv.wait(lock, [this] { return stopping || (conns.empty() && https.empty()); });
  }

  bool reviveLocked(std::string* error) {
    if (up || !thread.joinable()) return up;
    for (int i = 0; i < listenerCount(); ++i) {
      Listener& l = listeners[i];
      if (l.refusing) continue;
      std::string why;
      if (!openListener(l, &why)) {
        for (int j = 0; j < i; ++j) {
          if (listeners[j].fd >= 0) ::close(listeners[j].fd);
          listeners[j].fd = -1;
        }
        if (error != nullptr) *error = why;
        return false;
      }
    }
    frozen = false;
    up = true;
    armDemo();
    trace("service up");
    wake();
    return true;
  }

  // The comeback of a restart: another run of the suite may hold a fixed
  // port of the address for a moment, so it tries again until it binds.
  void reviveForRestart() {
    std::string why;
    if (reviveLocked(&why)) return;
    trace("restart: " + why + "; trying again");
    after(milliseconds(50), [this] { reviveForRestart(); });
  }

  // The connection of a serial, or the newest one still open for 0.
  ChannelConn* findConn(int client) {
    if (client == 0) {
      for (auto it = conns.rbegin(); it != conns.rend(); ++it) {
        if (it->second->closeNow == Close::None) return it->second.get();
      }
      return nullptr;
    }
    auto it = conns.find(client);
    return it == conns.end() || it->second->closeNow != Close::None ? nullptr : it->second.get();
  }

  void trace(const std::string& line) {
    if (opt.trace) opt.trace(line);
  }

  Options opt;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::thread thread;
  bool stopping = false;
  bool up = false;      // listening; false between a kill and the revive
  int bindErrno = 0;    // errno of the last failed bind or listen
  bool frozen = false;  // as a stopped process: no accept, read, write or timer
  int wakeFd = -1;
  SSL_CTX* ctx = nullptr;
  Listener listeners[4];
  std::map<int, std::unique_ptr<ChannelConn>> conns;
  std::list<std::unique_ptr<HttpConn>> https;
  std::vector<int> silentFds;
  std::multimap<Clock::time_point, std::function<void()>> timers;
  std::map<std::string, Session> sessions;
  milliseconds reconnectWindow{kReconnectWindow};
  bool lenientReconnect = false;
  bool replay = true;
  std::deque<LinkRace> races;  // for the links accepted next, in order
  std::map<std::string, Device> devices;
  std::map<std::string, BoxHistory> history;
  std::string adminName = "admin";
  std::string location = "counter 1";
  bool units[3] = {false, false, false};
  std::string micrText = "T123456789T 0123456789O";
  std::map<std::string, std::deque<StatusAnswer>> statusQueue;
  std::map<std::string, std::deque<ReplyOverride>> overrides;
  std::vector<std::pair<std::string, HttpOverride>> httpOverrides;
  bool reading = true;
  int linkDrops = 0;  // drops of every link so far (dropLinks)
  int demoCount = 0;  // demo ticks so far
  static constexpr size_t kHistoryKept = 100;
  static constexpr size_t kHistoryKeptBytes = 16u << 20;
  int acceptCount = 0;
  int httpSerial = 0;
  int connectedCount = 0;
  std::deque<Message> log;
  std::deque<HttpRequest> httpLog;
};

// ---- the public face --------------------------------------------------------

ServiceEmulator::ServiceEmulator(Options options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>(options_)) {}

ServiceEmulator::~ServiceEmulator() { stop(); }

bool ServiceEmulator::start(std::string* error) { return impl_->start(error); }

void ServiceEmulator::stop() { impl_->stop(); }

uint16_t ServiceEmulator::httpPort() const { return impl_->listeners[2].port; }
uint16_t ServiceEmulator::httpsPort() const { return impl_->listeners[3].port; }

void ServiceEmulator::setDevice(const std::string& id, Device device) {
  std::lock_guard lock(impl_->mu);
  impl_->devices[id] = std::move(device);
}

void ServiceEmulator::removeDevice(const std::string& id) {
  std::lock_guard lock(impl_->mu);
  impl_->devices.erase(id);
}

void ServiceEmulator::setAdmin(const std::string& name, const std::string& location) {
  std::lock_guard lock(impl_->mu);
  impl_->adminName = name;
  impl_->location = location;
}

void ServiceEmulator::setUnits(bool endorsement, bool validation, bool micr) {
  std::lock_guard lock(impl_->mu);
  impl_->units[0] = endorsement;
  impl_->units[1] = validation;
  impl_->units[2] = micr;
}

void ServiceEmulator::queueStatus(const std::string& deviceId, StatusAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->statusQueue[deviceId].push_back(std::move(answer));
}

void ServiceEmulator::overrideNextReply(const std::string& kind, ReplyOverride override) {
  std::lock_guard lock(impl_->mu);
  impl_->overrides[kind].push_back(std::move(override));
}

void ServiceEmulator::clearOverrides() {
  std::lock_guard lock(impl_->mu);
  impl_->overrides.clear();
  impl_->httpOverrides.clear();
}

void ServiceEmulator::setAcceptMode(Transport transport, AcceptMode mode) {
  std::lock_guard lock(impl_->mu);
  impl_->listeners[transport == Transport::Tls ? 1 : 0].mode = mode;
}

bool ServiceEmulator::setRefusing(Transport transport, bool refusing) {
  std::lock_guard lock(impl_->mu);
  return impl_->setListenerRefusing(impl_->listeners[transport == Transport::Tls ? 1 : 0],
                                    refusing);
}

bool ServiceEmulator::setHttpRefusing(bool refusing) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->opt.http) return false;
  // Both or neither: a failed reopen of the second undoes the first.
  if (!impl_->setListenerRefusing(impl_->listeners[2], refusing)) return false;
  if (!impl_->setListenerRefusing(impl_->listeners[3], refusing)) {
    impl_->setListenerRefusing(impl_->listeners[2], !refusing);
    return false;
  }
  return true;
}

bool ServiceEmulator::setBacklogFull(Transport transport, bool full) {
  std::lock_guard lock(impl_->mu);
  Listener& l = impl_->listeners[transport == Transport::Tls ? 1 : 0];
  if (l.fd < 0 || full == l.backlogFull) return l.fd >= 0;
  if (full) {
    // A queue of one: the first of our own connects fills it, the kernel drops
    // every later SYN, and nobody accepts while full.
    ::listen(l.fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(l.port);
    inet_pton(AF_INET, impl_->opt.address.c_str(), &a.sin_addr);
    for (int i = 0; i < 2; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      l.fillers.push_back(fd);
    }
    l.backlogFull = true;
    // Wait (bounded) until the first filler sits in the queue.
    pollfd p{l.fillers.empty() ? -1 : l.fillers[0], POLLOUT, 0};
    ::poll(&p, 1, 2000);
  } else {
    for (int f : l.fillers) ::close(f);
    l.fillers.clear();
    for (;;) {
      const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      ::close(fd);
    }
    ::listen(l.fd, 64);
    l.backlogFull = false;
  }
  impl_->wake();
  return true;
}

void ServiceEmulator::setReading(bool reading) {
  std::lock_guard lock(impl_->mu);
  impl_->reading = reading;
  impl_->wake();
}

void ServiceEmulator::overrideHttp(const std::string& pathSuffix, HttpOverride override) {
  std::lock_guard lock(impl_->mu);
  impl_->httpOverrides.emplace_back(pathSuffix, std::move(override));
}

bool ServiceEmulator::freeze() {
  std::lock_guard lock(impl_->mu);
  // A service that is down has no process to stop (and a frozen loop would
  // hold a restart's revive back).
  if (!impl_->up) return false;
  if (impl_->frozen) return true;
  impl_->frozen = true;
  impl_->trace("frozen");
  impl_->wake();
  return true;
}

void ServiceEmulator::thaw() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->frozen) return;
  impl_->frozen = false;
  impl_->trace("thawed");
  impl_->wake();
}

// While the service is down its only timer is a restart's pending revive.
void ServiceEmulator::kill() {
  std::unique_lock lock(impl_->mu);
  if (impl_->up) impl_->killLocked(lock);
  impl_->timers.clear();
  impl_->frozen = false;
}

bool ServiceEmulator::revive(std::string* error) {
  // A killed connection's port stays taken until the client closes its end
  // (a dead process's close is a FIN), and a listen on it fails meanwhile:
  // as a restart does, try again for a while before calling the port taken.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::unique_lock lock(impl_->mu);
  if (!impl_->up) impl_->timers.clear();
  for (;;) {
    std::string why;
    impl_->bindErrno = 0;
    if (impl_->reviveLocked(&why)) return true;
    if (impl_->bindErrno != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) {
      if (why.empty()) why = "the emulator is not started";
      if (error != nullptr) *error = why;
      return false;
    }
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
    if (impl_->up) return true;
  }
}

void ServiceEmulator::restart(std::chrono::milliseconds downFor) {
  std::unique_lock lock(impl_->mu);
  if (!impl_->thread.joinable()) return;
  if (impl_->up) impl_->killLocked(lock);
  impl_->timers.clear();
  impl_->frozen = false;  // a frozen loop would run no timer
  impl_->after(downFor, [impl = impl_.get()] { impl->reviveForRestart(); });
  impl_->wake();
}

void ServiceEmulator::dropLinks(int count, std::chrono::milliseconds period) {
  std::lock_guard lock(impl_->mu);
  for (int i = 0; i < count; ++i) {
    impl_->after(period * i, [impl = impl_.get()] { impl->dropLinksNow(); });
  }
  impl_->wake();
}

bool ServiceEmulator::waitForLinkDrops(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->linkDrops >= count; });
}

bool ServiceEmulator::serving() const {
  std::lock_guard lock(impl_->mu);
  return impl_->up;
}

std::string ServiceEmulator::command(const std::string& line) {
  std::vector<std::string> words;
  for (size_t p = 0; p < line.size();) {
    const size_t start = line.find_first_not_of(" \t\r\n", p);
    if (start == std::string::npos) break;
    const size_t end = line.find_first_of(" \t\r\n", start);
    words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    p = end == std::string::npos ? line.size() : end;
  }
  if (words.empty()) return "error empty command";
  const std::string& verb = words[0];
  const bool restartVerb = verb == "restart";
  const bool dropVerb = verb == "drop-links";
  const bool oneWordVerb = verb == "lenient-reconnect" || verb == "replay" || verb == "race";
  if (words.size() > (restartVerb || oneWordVerb ? 2u : dropVerb ? 3u : 1u)) {
    return "error too many arguments for " + verb;
  }
  // A whole number within [0, most]; false when the word is not one.
  auto wholeNumber = [](const std::string& text, long most, long* out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size() && *out >= 0 && *out <= most;
  };
  if (verb == "freeze") {
    if (!freeze()) return "error the service is down";
  } else if (verb == "thaw") {
    thaw();
  } else if (verb == "kill") {
    kill();
  } else if (verb == "start") {
    std::string why;
    if (!revive(&why)) return "error " + why;
  } else if (restartVerb) {
    long ms = 0;
    if (words.size() == 2 && !wholeNumber(words[1], 86400000, &ms))
      return "error restart wants a delay in milliseconds (0 to 86400000)";
    restart(milliseconds(ms));
  } else if (dropVerb) {
    long count = 0;
    long ms = 0;
    if (words.size() != 3 || !wholeNumber(words[1], 100000, &count) || count < 1 ||
        !wholeNumber(words[2], 3600000, &ms)) {
      return "error drop-links wants a count (1 to 100000) and a period in milliseconds "
             "(0 to 3600000)";
    }
    dropLinks(static_cast<int>(count), milliseconds(ms));
  } else if (verb == "refuse-http" || verb == "allow-http") {
    if (!setHttpRefusing(verb == "refuse-http")) return "error no HTTP port to change";
  } else if (verb == "stop-reading" || verb == "resume-reading") {
    setReading(verb == "resume-reading");
  } else if (verb == "lenient-reconnect") {
    if (words.size() != 2 || (words[1] != "on" && words[1] != "off"))
      return "error lenient-reconnect wants on or off";
    setLenientReconnect(words[1] == "on");
  } else if (verb == "replay") {
    if (words.size() != 2 || (words[1] != "on" && words[1] != "off"))
      return "error replay wants on or off";
    setReplay(words[1] == "on");
  } else if (verb == "race") {
    const std::string what = words.size() == 2 ? words[1] : "";
    if (what == "drop-after-connect") {
      queueLinkRace(LinkRace::DropAfterConnect);
    } else if (what == "take-then-drop") {
      queueLinkRace(LinkRace::TakeThenDrop);
    } else if (what == "refuse-then-drop") {
      queueLinkRace(LinkRace::RefuseThenDrop);
    } else if (what == "result-then-drop") {
      queueLinkRace(LinkRace::ResultThenDrop);
    } else {
      return "error race wants drop-after-connect, take-then-drop, refuse-then-drop or "
             "result-then-drop";
    }
  } else {
    return "error unknown command " + verb;
  }
  return "ok";
}

bool ServiceEmulator::sendRaw(int client, std::string bytes, std::vector<size_t> splits,
                              std::chrono::milliseconds pause) {
  std::lock_guard lock(impl_->mu);
  ChannelConn* c = impl_->findConn(client);
  if (c == nullptr) return false;
  const int serial = c->serial;
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t cut : splits) {
    cut = std::min(cut, bytes.size());
    if (cut <= from) continue;
    pieces.push_back(bytes.substr(from, cut - from));
    from = cut;
  }
  if (from < bytes.size()) pieces.push_back(bytes.substr(from));
  std::chrono::milliseconds at{0};
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) at += pause;
    if (at.count() == 0) {
      impl_->queueBytes(serial, std::move(pieces[i]));
    } else {
      impl_->after(
          at, [this, serial, piece = std::move(pieces[i])] { impl_->queueBytes(serial, piece); });
    }
  }
  impl_->wake();
  return true;
}

bool ServiceEmulator::sendMessage(int client, const std::string& text) {
  std::lock_guard lock(impl_->mu);
  ChannelConn* c = impl_->findConn(client);
  if (c == nullptr) return false;
  impl_->queueMessage(c->serial, text + std::string(1, '\0'));
  impl_->wake();
  return true;
}

int ServiceEmulator::takeDataId(int client) {
  std::lock_guard lock(impl_->mu);
  ChannelConn* c = impl_->findConn(client);
  if (c == nullptr) return 0;
  return ++impl_->sessions[c->clientId].lastDataId;
}

int ServiceEmulator::sendDeviceEvent(int client, const std::string& deviceId,
                                     const std::string& type, const std::string& fields,
                                     int sequence) {
  std::lock_guard lock(impl_->mu);
  ChannelConn* c = impl_->findConn(client);
  if (c == nullptr) return 0;
  const int dataId = ++impl_->sessions[c->clientId].lastDataId;
  const std::string text = "<device_data>" + number("sequence", sequence) +
                           element("device_id", deviceId) + number("data_id", dataId) + "<data>" +
                           element("type", type) + fields + "</data></device_data>";
  impl_->queueMessage(c->serial, text + std::string(1, '\0'));
  impl_->wake();
  return dataId;
}

int ServiceEmulator::sendHeldDeviceEvent(const std::string& deviceId, const std::string& type,
                                         const std::string& fields) {
  std::lock_guard lock(impl_->mu);
  for (auto& [id, s] : impl_->sessions) {
    if (s.devices.count(deviceId) == 0) continue;
    const int dataId = ++s.lastDataId;
    const std::string text = "<device_data>" + number("sequence", 0) +
                             element("device_id", deviceId) + number("data_id", dataId) + "<data>" +
                             element("type", type) + fields + "</data></device_data>";
    impl_->queueToSession(s, text + std::string(1, '\0'));
    impl_->wake();
    return dataId;
  }
  return 0;
}

int ServiceEmulator::newestClient() const {
  std::lock_guard lock(impl_->mu);
  ChannelConn* c = impl_->findConn(0);
  return c == nullptr ? 0 : c->serial;
}

bool ServiceEmulator::closeClient(int client) {
  std::lock_guard lock(impl_->mu);
  ChannelConn* c = impl_->findConn(client);
  if (c == nullptr) return false;
  c->closeNow = Close::Fin;
  impl_->wake();
  return true;
}

bool ServiceEmulator::resetClient(int client) {
  std::lock_guard lock(impl_->mu);
  ChannelConn* c = impl_->findConn(client);
  if (c == nullptr) return false;
  c->closeNow = Close::Rst;
  impl_->wake();
  return true;
}

std::vector<Message> ServiceEmulator::messages() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

std::vector<Message> ServiceEmulator::received(const std::string& kind) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Message> out;
  for (const Message& m : impl_->log) {
    if (!m.fromService && (kind.empty() || m.kind == kind)) out.push_back(m);
  }
  return out;
}

std::vector<HttpRequest> ServiceEmulator::httpRequests() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->httpLog.begin(), impl_->httpLog.end()};
}

int ServiceEmulator::accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->acceptCount;
}

int ServiceEmulator::connectedClients() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connectedCount;
}

std::string ServiceEmulator::clientId(int client) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->conns.find(client);
  if (it != impl_->conns.end()) return it->second->clientId;
  return "C" + std::to_string(client);
}

std::vector<std::string> ServiceEmulator::openDevices(const std::string& clientId) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->sessions.find(clientId);
  if (it == impl_->sessions.end()) return {};
  return {it->second.devices.begin(), it->second.devices.end()};
}

std::vector<std::string> ServiceEmulator::openBoxes(const std::string& clientId) const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  auto it = impl_->sessions.find(clientId);
  if (it == impl_->sessions.end()) return out;
  for (const auto& [box, member] : it->second.boxes) out.push_back(box);
  return out;
}

std::vector<std::string> ServiceEmulator::heldDevices() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [id, s] : impl_->sessions)
    out.insert(out.end(), s.devices.begin(), s.devices.end());
  return out;
}

std::vector<std::string> ServiceEmulator::heldMembers() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [id, s] : impl_->sessions) {
    for (const auto& [box, member] : s.boxes) out.push_back(box + "/" + member);
  }
  return out;
}

void ServiceEmulator::setLenientReconnect(bool lenient) {
  std::lock_guard lock(impl_->mu);
  impl_->lenientReconnect = lenient;
}

void ServiceEmulator::setReplay(bool replay) {
  std::lock_guard lock(impl_->mu);
  impl_->setReplayLocked(replay);
}

ServiceEmulator::ReplayKept ServiceEmulator::replayKept(const std::string& clientId) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->sessions.find(clientId);
  if (it == impl_->sessions.end()) return {};
  return {it->second.unacknowledged.size(), it->second.keptBytes};
}

void ServiceEmulator::queueLinkRace(LinkRace race) {
  std::lock_guard lock(impl_->mu);
  impl_->races.push_back(race);
}

void ServiceEmulator::setReconnectWindow(std::chrono::milliseconds window) {
  std::lock_guard lock(impl_->mu);
  impl_->reconnectWindow = window;
}

void ServiceEmulator::clearLog() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
  impl_->httpLog.clear();
}

bool ServiceEmulator::waitFor(const std::function<bool(const std::vector<Message>&)>& test,
                              std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] {
    const std::vector<Message> snapshot(impl_->log.begin(), impl_->log.end());
    return test(snapshot);
  });
}

bool ServiceEmulator::waitForReceived(const std::string& kind, size_t count,
                                      std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] {
    size_t n = 0;
    for (const Message& m : impl_->log) {
      if (!m.fromService && (kind.empty() || m.kind == kind)) ++n;
    }
    return n >= count;
  });
}

bool ServiceEmulator::waitForAccepted(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->acceptCount >= count; });
}

bool ServiceEmulator::waitForConnected(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->connectedCount == count; });
}

bool ServiceEmulator::waitForHttpRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->httpLog.size() >= count; });
}

}  // namespace service_emulator
