#pragma once
// One printer's device service on a loopback address, for tests and for
// trying the client without hardware: the XML message channel on TCP 8009 and
// TLS 8143, and the HTTP and HTTPS side (SOAP status request, JSON device
// list, system version and port list). A control API lets a test change any
// answer, shape the bytes on the wire and break the link at chosen moments;
// everything that arrives is recorded with its time.
//
// The emulator is an independent peer: it reads and writes the protocol with
// its own code (pugixml for reading) and shares nothing with the client.
// Only loopback addresses (127.0.0.0/8) are accepted.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace service_emulator {

// ---- TLS identity ----------------------------------------------------------
// An EC P-256 key made once per process and a self-signed certificate for the
// address (CN = the address, valid one day), all in memory. The pointers stay
// valid for the life of the process; callers must not free them.
struct TlsIdentity {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  std::string certificatePem;  // the certificate in PEM form
};
const TlsIdentity& tlsIdentity(const std::string& address);
// A new server context with that identity (the caller frees it with
// SSL_CTX_free); null when OpenSSL fails. Every emulator uses one of these for
// both TLS 8143 and HTTPS; a test that needs a bare TLS acceptor can use it too.
SSL_CTX* newServerContext(const std::string& address);

// ---- Options and records ---------------------------------------------------
struct Options {
  std::string address = "127.0.0.10";
  uint16_t plainPort = 8009;  // the client has no other ports
  uint16_t tlsPort = 8143;
  uint16_t httpPort = 0;  // 0: any free port (read it back with httpPort())
  uint16_t httpsPort = 0;
  bool http = true;  // serve HTTP and HTTPS
  // Records kept; older ones are dropped.
  size_t logLimit = 100000;
  // A long-running program keeps no records (it prints them through trace).
  bool keepNoLog = false;
  // Called for every record and fault (the program prints them), under the
  // emulator's lock, mostly on its thread; must not call back into the emulator.
  std::function<void(const std::string& line)> trace;
  // A service with something going on, for trying examples by hand: the demo
  // devices below are offered (besides the others set), every demoPeriod each
  // open keyboard gets a key press and a string, each open scanner a scan and
  // each open message box a message from kDemoMember, and every "sendcommand"
  // to an open simple serial device is echoed as "oncommandreply".
  bool demo = false;
  std::chrono::milliseconds demoPeriod{1000};
  // A service that takes a "reconnect" naming any session it keeps, whatever
  // its received_id (but one below what the replay still keeps): the empty
  // session its own "connect" made for a link that died before its
  // reconnect is taken too (setLenientReconnect).
  bool lenientReconnect = false;
  // A service that sends again what its client missed: a "reconnect" it
  // takes is answered, and followed by the session's messages whose data ids
  // are above the named received_id, in order, before anything new
  // (setReplay). A "reconnect" naming a received_id below what the session
  // still keeps is refused. Off, it keeps and sends nothing again, as a
  // service that does not.
  bool replay = true;
};

// A device the service offers. The type word is the one "open_device" names
// ("type_printer", "type_hybrid_printer", "type_display", "type_keyboard",
// "type_scanner", "type_simple_serial").
struct Device {
  std::string type = "type_printer";
  // Status word of the SOAP reply and of job results: 0x2 is a printer that
  // printed and is online, cover closed, paper present.
  uint32_t status = 0x2;
  int battery = 0;
  std::string model = "TL-M30";  // modelName of the device list
};

enum class Transport { Plain, Tls };

// How long a client's session outlives its link: its devices and message-box
// memberships stay held (a new open of such a device is DEVICE_IN_USE) until
// the client's "reconnect" takes them over, its "disconnect" frees them, or
// this window ends. Kept well beyond the client's own minute of reconnecting.
inline constexpr std::chrono::milliseconds kReconnectWindow{120000};

// The longest message the service reads from a client (without its NUL); a
// longer one is dropped whole. It takes the largest box message a client
// sends, escaped.
inline constexpr size_t kMaxMessage = 32u << 20;

// With the replay on, the messages with a data id that a session keeps for
// its client's reconnect to send again: at most this many, of at most this
// many bytes in all (the oldest go first beyond either; one larger alone is
// not kept). A reconnect's received_id frees those at or below it; one
// naming a received_id below a message no longer kept is refused, as the
// session cannot be resumed from there without a gap.
inline constexpr size_t kReplayKept = 1000;
inline constexpr size_t kReplayKeptBytes = 64u << 20;

// The devices a demo service offers: one of each kind, under fixed ids.
struct DemoDevice {
  const char* id;
  const char* type;
  const char* model;
};
inline constexpr DemoDevice kDemoDevices[] = {
    {"local_printer", "type_printer", "TL-M30"}, {"local_hybrid", "type_hybrid_printer", "TL-H6"},
    {"local_display", "type_display", "TL-D10"}, {"local_keyboard", "type_keyboard", "TL-K1"},
    {"local_scanner", "type_scanner", "TL-S1"},  {"local_serial", "type_simple_serial", "TL-R1"},
};
// The member of every message box that the demo sends from. A client cannot
// join under this id; a message to it counts as delivered.
inline constexpr const char* kDemoMember = "demo_member";
// The prefix key code of the demo keyboard's strings until the client sets a
// prefix of its own (then the first code it set).
inline constexpr int kDemoPrefix = 59;

// What happens to one link the service accepts, so a test meets each race
// of a reconnect on purpose (queueLinkRace).
enum class LinkRace {
  // Reset once the client wrote, before anything is read: its "reconnect"
  // is lost unread.
  DropAfterConnect,
  // Its "reconnect" is taken (the session moves to it when it may), then the
  // link is reset before the answer goes out.
  TakeThenDrop,
  // Its "reconnect" is refused, then the link is reset before the refusal
  // goes out.
  RefuseThenDrop,
  // The first job result written on it (print, display or a hybrid
  // printer's operation) is lost with the link: reset before it goes out,
  // as a link that fails under the service's write.
  ResultThenDrop,
};

// One message on the channel, either way.
struct Message {
  std::chrono::steady_clock::time_point when;
  int client = 0;            // accept serial of the connection: 1, 2, ...
  bool fromService = false;  // sent by the emulator
  Transport transport = Transport::Plain;
  std::string raw;   // the bytes, the terminating NUL included
  std::string root;  // root element; "" when the message did not parse
  std::string type;  // text of the first "type" element, or ""
  std::string kind;  // root, or the type for device_data and commbox_data
};

// One HTTP request as it arrived.
struct HttpRequest {
  std::chrono::steady_clock::time_point when;
  bool tls = false;
  std::string requestLine;  // without CR LF
  std::string method, target, path;
  std::map<std::string, std::string> query;                  // decoded only by splitting at & and =
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  std::string raw;  // head and body exactly as read
};

// ---- Control ---------------------------------------------------------------
// Changes the emulator's next reply of one kind. Kinds are the request's root
// element ("admin_info", "open_device", "close_device", "disconnect",
// "reconnect", "open_commbox", "close_commbox"), the type of a "device_data" or
// "commbox_data" request ("print", "display", "getcommhistory", "send",
// "clearbuffer", "slipwaitinsertion", "eject", "micrread", ..., and the demo's
// serial echo "sendcommand"), or "connect" for the message sent on accept.
// Print and display jobs are answered with "onxmlresult", the hybrid
// printer's operations with an "onreceive" event whose eventtype is the
// request's type (the MICR text nested in micrread's).
struct ReplyOverride {
  std::optional<std::string> code;      // the "code" text; "" leaves the element out
  std::optional<bool> success;          // "success" of job results
  std::optional<uint32_t> status;       // status word of job results
  std::optional<std::string> clientId;  // "connect": this id instead of "C<n>"
  std::optional<std::string> raw;       // the whole reply text (a NUL is added)
  std::chrono::milliseconds delay{0};   // sent this long after the request
  bool drop = false;                    // no reply at all
  bool duplicate = false;               // the reply twice
  // Close the link right after the reply (or instead of it, with drop). A
  // "disconnect" reply always closes after it; a dropped one closes only so.
  bool closeAfter = false;
};

// How a listener treats the connections it accepts.
enum class AcceptMode {
  Normal,
  // Accept, never read or write (on TLS: never handshake). Such a connection
  // counts as connected until the emulator stops; its close goes unnoticed.
  Silent,
  CloseOnAccept,  // accept and close at once
  ResetOnAccept,  // accept and reset at once
};

// The next HTTP reply(ies) for requests whose path ends with pathSuffix (""
// matches every path).
struct HttpOverride {
  int status = 200;                 // 302 carries a Location to the HTTPS port, 500 an error page
  std::optional<std::string> body;  // replaces the normal body
  size_t bodySize = 0;              // > 0: a body of this many 'x' (oversized replies)
  std::chrono::milliseconds delay{0};  // before the head goes out
  bool chunked = false;                // Transfer-Encoding: chunked, chunks of chunkSize
  size_t chunkSize = 16;
  bool noContentLength = false;        // neither Content-Length nor chunks: the close ends it
  std::vector<size_t> splits;          // body written in pieces at these offsets...
  std::chrono::milliseconds pause{0};  // ...with this pause before each piece
  bool silent = false;                 // read the request, never answer, keep the link
  bool closeWithoutReply = false;
  std::optional<std::string> rawReply;  // the whole reply bytes, sent as given
  int count = 1;                        // replies it applies to; -1 for every reply from now on
};

// One SOAP status answer queued for a device id.
struct StatusAnswer {
  uint32_t status = 0;
  std::string code;  // "" leaves the attribute empty
  bool success = true;
  int battery = 0;
  bool omitResponse = false;  // a well-formed envelope without a "response" element
};

// Why a port of `address` could not be bound: "ADDRESS:PORT: <errno text>";
// for a port below 1024 refused to a user without the privilege (EACCES),
// also how to grant it (the client's HTTP ports are fixed at 80 and 443).
std::string bindFailureText(const std::string& address, uint16_t port, int error);

class ServiceEmulator {
 public:
  explicit ServiceEmulator(Options options = {});
  ~ServiceEmulator();
  ServiceEmulator(const ServiceEmulator&) = delete;
  ServiceEmulator& operator=(const ServiceEmulator&) = delete;

  // Binds every port and starts the emulator's thread; false (with a reason)
  // when the address is not loopback or a port cannot be bound.
  bool start(std::string* error = nullptr);
  void stop();

  const Options& options() const { return options_; }
  uint16_t httpPort() const;   // the bound HTTP port
  uint16_t httpsPort() const;  // the bound HTTPS port

  // ---- Configuration (any time) ----
  // Devices by id; the default is one printer "local_printer".
  void setDevice(const std::string& id, Device device);
  void removeDevice(const std::string& id);
  void setAdmin(const std::string& name, const std::string& location);
  // Units of getSystemVersion ("1" or "0" each).
  void setUnits(bool endorsement, bool validation, bool micr);
  // Queues SOAP status answers for a device id; each request takes the next,
  // then the device's own status is answered.
  void queueStatus(const std::string& deviceId, StatusAnswer answer);
  void overrideNextReply(const std::string& kind, ReplyOverride override);
  void clearOverrides();
  void setAcceptMode(Transport transport, AcceptMode mode);
  // Closes (refuse) or reopens the listener of a transport: while refused,
  // connects are answered with a reset.
  bool setRefusing(Transport transport, bool refusing);
  // Fills the listener's accept queue and stops accepting, so that new
  // connects never complete; false restores it.
  bool setBacklogFull(Transport transport, bool full);
  // Closes (refuse) or reopens the HTTP and HTTPS listeners together, as when
  // the service's web side is down; false when the emulator serves no HTTP.
  bool setHttpRefusing(bool refusing);
  // The reconnect window of sessions whose link goes from now on (0: freed
  // at once, as a service that keeps nothing for a reconnect).
  void setReconnectWindow(std::chrono::milliseconds window);
  // Stop (or resume) reading every channel client, so that their sends back
  // up; a kill resumes it (the service started again reads).
  void setReading(bool reading);
  // Options::lenientReconnect, from the next "reconnect" on.
  void setLenientReconnect(bool lenient);
  // Options::replay, from the next "reconnect" on; off frees what every
  // session keeps.
  void setReplay(bool replay);
  // The next channel link accepted (plain or TLS) meets this race; races
  // queued one after another go to the links in the order they come.
  void queueLinkRace(LinkRace race);
  void overrideHttp(const std::string& pathSuffix, HttpOverride override);

  // ---- The service going away ----
  // Freeze: as a stopped process, the emulator neither accepts, reads, writes
  // nor runs its delayed replies; links stay up and the kernel still completes
  // connects into the accept queue. Thaw resumes where it stopped. False
  // while the service is down (killed, or restarting).
  bool freeze();
  void thaw();
  // Kill: as a process that died, every listener and connection closes at once
  // (no TLS close_notify), delayed replies are forgotten and the client table
  // and message-box histories are gone; connects are refused until revive().
  // Returns when every connection is closed.
  void kill();
  // Opens the listeners again (those refused stay closed) with a fresh client
  // table; client ids keep counting, so an old id names no session. A port
  // still held by a killed connection the client has not closed yet is tried
  // again for up to 10 s. False (with a reason) when a port cannot be bound;
  // true when already up.
  bool revive(std::string* error = nullptr);
  // Kill, then revive after downFor (retrying while a port is still taken).
  // A kill or revive in between takes over.
  void restart(std::chrono::milliseconds downFor);
  // A storm of link drops: count times, period apart (the first now), every
  // channel link open at that moment is reset, as a network failing under
  // the client; what the client wrote and the service had not read yet is
  // lost with it. Each session is kept for its client's reconnect as after
  // any lost link. A kill ends the storm.
  void dropLinks(int count, std::chrono::milliseconds period);
  // Waits (at most limit) until count drops of dropLinks happened in all.
  bool waitForLinkDrops(int count, std::chrono::milliseconds limit) const;
  // False between a kill and the revive.
  bool serving() const;
  // Everything else a test set (devices, accept modes, refusals, overrides,
  // queued statuses) outlives a kill and a restart; a freeze, a stop of
  // reading (the old process's) and a full backlog (the old socket's queue)
  // end with them.

  // One fault command, as the program takes them from stdin and its control
  // port: "freeze", "thaw", "kill", "start", "restart [MS]", "refuse-http",
  // "allow-http", "stop-reading", "resume-reading", "drop-links COUNT MS",
  // "lenient-reconnect on|off", "replay on|off",
  // "race drop-after-connect|take-then-drop|refuse-then-drop|result-then-drop".
  // Answers "ok" or "error <reason>".
  std::string command(const std::string& line);

  // ---- Acting on a connected client (0: the newest one still connected) ----
  // Sends bytes as given (no NUL added), in pieces ending at the given offsets
  // with a pause before each later piece. On TLS each piece is one write of
  // the library, so a piece up to 16 KiB is one record.
  bool sendRaw(int client, std::string bytes, std::vector<size_t> splits = {},
               std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  // Sends one message: the text plus one NUL.
  bool sendMessage(int client, const std::string& text);
  // Takes the next data id of the client's session (the counter moves on), for
  // an event the test builds itself; 0 when no such client is connected.
  int takeDataId(int client);
  // Sends a device event with the session's next data id:
  // "<device_data><sequence>S</sequence><device_id>ID</device_id><data_id>N</data_id>
  //  <data><type>TYPE</type>" + fields + "</data></device_data>" plus a NUL.
  // fields is XML the test writes (escaped by the test). Returns the data id,
  // 0 when no such client is connected.
  int sendDeviceEvent(int client, const std::string& deviceId, const std::string& type,
                      const std::string& fields, int sequence = 0);
  // The same event from the device itself: it goes to the session that holds
  // the device, whichever link that session has now; while its link is gone
  // the event is kept and follows the reply to the "reconnect" that takes
  // the session over. Returns the data id, 0 when no session holds the device.
  int sendHeldDeviceEvent(const std::string& deviceId, const std::string& type,
                          const std::string& fields);
  // The accept serial of the newest connected client, 0 when none.
  int newestClient() const;
  bool closeClient(int client);  // orderly close (FIN)
  bool resetClient(int client);  // abortive close (RST)

  // ---- What happened ----
  std::vector<Message> messages() const;  // both directions, in order
  // Messages from clients whose kind is the given one ("" all).
  std::vector<Message> received(const std::string& kind = "") const;
  std::vector<HttpRequest> httpRequests() const;
  int accepted() const;          // channel connections accepted so far
  int connectedClients() const;  // channel connections still open
  // The client id given to the accept with that serial ("C1", ...).
  std::string clientId(int client) const;
  // Device ids open in the session of that client id, and its message boxes.
  std::vector<std::string> openDevices(const std::string& clientId) const;
  std::vector<std::string> openBoxes(const std::string& clientId) const;
  // Every device id held by any session, connected or kept for a reconnect
  // (an id twice when two hold it), and every membership as "box/member".
  std::vector<std::string> heldDevices() const;
  std::vector<std::string> heldMembers() const;
  // What the session of that client id keeps for its client's reconnect to
  // send again (see kReplayKept).
  struct ReplayKept {
    size_t messages = 0;
    size_t bytes = 0;
  };
  ReplayKept replayKept(const std::string& clientId) const;
  void clearLog();

  // Waits (at most limit) until count messages of the kind arrived from
  // clients, count accepts happened, exactly count clients are connected, or
  // count HTTP requests arrived.
  bool waitForReceived(const std::string& kind, size_t count,
                       std::chrono::milliseconds limit) const;
  bool waitForAccepted(int count, std::chrono::milliseconds limit) const;
  bool waitForConnected(int count, std::chrono::milliseconds limit) const;
  bool waitForHttpRequests(size_t count, std::chrono::milliseconds limit) const;
  // Waits until test (called under the emulator's lock with a snapshot of the
  // messages) holds.
  bool waitFor(const std::function<bool(const std::vector<Message>&)>& test,
               std::chrono::milliseconds limit) const;

  class Impl;

 private:
  Options options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace service_emulator
