#pragma once
// Where tests reach into the device-service client. Product code never calls
// these.

#include <cstdint>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::service {

// The HTTP and HTTPS ports of a host text (default 80 and 443); a port of 0
// restores the default. A null host forgets every override.
void SetHttpPorts(const char* host, int32_t httpPort, int32_t httpsPort);

// How long a reconnect may take before the connection is given up (0 restores
// 60000 ms).
void SetReconnectLimit(int32_t ms);

// How long a reply is waited for beyond the request's own timeout (0 restores
// 30000 ms), and how long a disconnect waits for its reply (0 restores 15000 ms).
void SetReplyBounds(int32_t replyMs, int32_t disconnectMs);

// The longest a send waits for the host's send lock (0 restores 15000 ms).
void SetSendLockWait(int32_t ms);

struct TdevConnection_t;
enum class SessionState : int32_t;
// Called with every move of a session's state, on the thread that made it,
// under the connection's session lock: it must not call into the client.
// Null stops it.
using TransitionObserver = void (*)(TdevConnection_t* connection, SessionState from,
                                    SessionState to);
void SetTransitionObserver(TransitionObserver observer);
// Called with every move the table refuses, in place of the debug build's
// assertion, under the same terms. Null stops it.
void SetRefusedMoveObserver(TransitionObserver observer);
// Runs the session's clean-up as the client's own code asks it.
void CleanUpSession(TdevConnection_t* connection);
// While set, no helper thread of the client starts (as when the system has
// none to give).
void SetHelperThreadsRefused(bool refused);

// The timeout of a status request and the least of a monitor's (0 restores
// 10000 ms).
void SetStatusTimeout(int32_t ms);

// Senders waiting now for their turn on a host's link or for its session
// to be re-established.
int32_t SendersWaiting();

// Threads of the client that are running now (receive, close, HTTP, monitor).
int32_t LiveThreadCount();

// Waits up to limitMs until no let-go thread owes a write any more, as the
// end of the process does in its second step.
void LetGoDrain(int32_t limitMs);
// Let-go threads that still owe the service a write.
int32_t OwingLetGos();

}  // namespace tilo2::core::service
