#pragma once
// The scripted client's own records and helpers, shared by its source files
// (fake_service.cpp and one file per device family). Tests use fake_service.h.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service_fake/fake_service.h"

namespace tilo2::fake {

using namespace tilo2::core;

// The fake's records behind the client's opaque types: its own types, so the
// real client's records may share the test program. Fields that change
// after creation are read and written under the fake's mutex only.

struct FakeDocument {
  std::vector<fake::Call> elements;
};

struct FakeHandle;
struct FakeBox;

struct FakeConnection {
  uint32_t magic;
  std::string host;
  bool connected;
  bool notifier[3];  // 0 disconnected, 1 reconnecting, 2 reconnected
  std::vector<FakeHandle*> handles;
  std::vector<FakeBox*> boxes;  // freed with the connection
};

// Every kind of device handle is this record in the fake.
struct FakeHandle {
  uint32_t magic;
  FakeConnection* connection;
  std::string deviceId;
  int32_t type;
  bool open;
  bool slots[20];  // printer slots 0..14, hybrid slots 0..18, notifiers of other kinds
  FakeDocument document;
  std::string prefix;  // keyboards: the prefix set
};

struct FakeBox {
  uint32_t magic;
  FakeConnection* connection;
  std::string boxId;
  std::string memberId;
  bool open;
  bool receiveInstalled;
};

// A client pointer the layer holds is the address of one of the fake's
// records; these turn one into the other at the table's edge.
inline FakeConnection* Rec(TdevConnection_t* p) { return reinterpret_cast<FakeConnection*>(p); }
inline FakeConnection** Rec(TdevConnection_t** p) { return reinterpret_cast<FakeConnection**>(p); }
inline const FakeConnection* Rec(const TdevConnection_t* p) {
  return reinterpret_cast<const FakeConnection*>(p);
}
inline FakeHandle* Rec(TdevPrinterHandle_t* p) { return reinterpret_cast<FakeHandle*>(p); }
inline FakeHandle* Rec(TdevDisplayHandle_t* p) { return reinterpret_cast<FakeHandle*>(p); }
inline FakeHandle* Rec(TdevKeyboardHandle_t* p) { return reinterpret_cast<FakeHandle*>(p); }
inline FakeHandle* Rec(TdevDeviceHandle_t* p) { return reinterpret_cast<FakeHandle*>(p); }
inline FakeBox* Rec(TdevCommBoxEntry_t* p) { return reinterpret_cast<FakeBox*>(p); }
inline FakeBox** Rec(TdevCommBoxEntry_t** p) { return reinterpret_cast<FakeBox**>(p); }
inline const FakeBox* Rec(const TdevCommBoxEntry_t* p) {
  return reinterpret_cast<const FakeBox*>(p);
}
inline FakeDocument* Rec(TdevDocument_t* p) { return reinterpret_cast<FakeDocument*>(p); }
// Every other argument passes as it is.
template <typename T>
T Rec(T value) {
  return value;
}

inline TdevConnection_t* Opaque(FakeConnection* p) {
  return reinterpret_cast<TdevConnection_t*>(p);
}
inline TdevPrinterHandle_t* Opaque(FakeHandle* p) {
  return reinterpret_cast<TdevPrinterHandle_t*>(p);
}
inline TdevCommBoxEntry_t* Opaque(FakeBox* p) { return reinterpret_cast<TdevCommBoxEntry_t*>(p); }
inline TdevDocument_t* Opaque(FakeDocument* p) { return reinterpret_cast<TdevDocument_t*>(p); }

constexpr uint32_t kConnectionMagic = 0xC0AA11EC;
constexpr uint32_t kHandleMagic = 0x4A4D17E5;
constexpr uint32_t kBoxMagic = 0xB0C5E27A;

struct Status {
  int result;
  uint32_t word;
  int32_t battery;
};

struct AutoResult {
  bool on = false;
  int32_t success = 1;
  int32_t code = 0;
  uint32_t status = kStatusOnline;
  int32_t battery = 0;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Call> calls;
  std::map<std::string, int> results;
  std::map<std::string, std::deque<int>> queued;
  Status status{0, kStatusOnline, 0};
  std::deque<Status> queuedStatus;
  std::set<std::string> holds;
  std::map<std::string, uint64_t> holdGeneration;
  std::map<std::string, int> blocked;
  int activeCalls = 0;
  std::set<FakeConnection*> live;
  std::map<std::string, FakeConnection*> hostConnection;
  std::vector<Job> jobs;
  DisconnectNotify disconnectNotify = DisconnectNotify::kCallerThread;
  AutoResult autoResult;
  std::vector<std::thread> threads;
  int runningNotifiers = 0;
  std::thread::id lastNotifierThread;

  ~State() {
    // Threads left by a test without Reset must be joined before exit.
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

State& S();

std::string Text(const char* text);
// Records a call, then blocks while its function is held. Returns the index
// of the call in the log; *scripted gets a scripted code when there is one.
size_t Begin(Call call, bool* hasScript, int* scripted);
// Finish with the fake's mutex already held.
int FinishLocked(size_t index, int result);
int Finish(size_t index, int result);
Call MakeCall(const char* name, const void* target, std::vector<int64_t> ints = {},
              std::vector<std::string> texts = {});
// Touches a connection or handle the way the real client does, so a freed
// one shows under AddressSanitizer at the call that used it.
bool Alive(const FakeConnection* connection);
bool Alive(const FakeHandle* handle);
// Runs fn on a thread of the fake; waits for it when wait is true.
void RunNotifier(std::function<void()> fn, bool wait);
// A document element: the call that appended it, if the answer was 0.
int Append(Call call, FakeHandle* handle);
void FreeConnection(FakeConnection* connection);
// The live handle at this address, under the fake's mutex; null for none.
FakeHandle* FindHandleLocked(const void* handle);

}  // namespace tilo2::fake
