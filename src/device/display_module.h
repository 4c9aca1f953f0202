#pragma once
// The line display module: the record a line-display object owns, its typed
// command list with the two operation tables it replays through, connect,
// send, status, disconnect and destroy on either backend, the registry, and
// the callbacks through which both backends report results and connection
// events.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "device/device_types.h"
#include "device/serving_threads.h"
#include "engine/print_handle.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::engine {
struct DisplayBuilder_t;
}  // namespace tilo2::core::engine

namespace tilo2::core::service {
struct TdevDisplayHandle_t;
}  // namespace tilo2::core::service

namespace tilo2::core::device {

enum TdcLineDisplayCommandKind : int32_t {
  TDC_DSP_INITIALIZE = 0,
  TDC_DSP_CREATE_WINDOW = 1,
  TDC_DSP_DESTROY_WINDOW = 2,
  TDC_DSP_SET_CURRENT_WINDOW = 3,
  TDC_DSP_CLEAR_CURRENT_WINDOW = 4,
  TDC_DSP_SET_CURSOR_POSITION = 5,
  TDC_DSP_MOVE_CURSOR_POSITION = 6,
  TDC_DSP_SET_CURSOR_TYPE = 7,
  TDC_DSP_TEXT = 8,
  TDC_DSP_REVERSE_TEXT = 9,
  TDC_DSP_MARQUEE_TEXT = 10,
  TDC_DSP_SET_BLINK = 11,
  TDC_DSP_SET_BRIGHTNESS = 12,
  TDC_DSP_SHOW_CLOCK = 13,
  TDC_DSP_COMMAND = 14,
};
inline constexpr int kLineDisplayCommandKinds = 15;

// Argument blocks. Kinds 2, 3, 6, 7, 11 and 12 keep one int32_t, kind 5 two
// (x, y), kind 1 six (number, x, y, width, height, scroll mode).
struct DisplayTextArgs {  // kinds 8 and 9
  char* text;             // own copy
  int32_t x;              // -1 with y -1: no position
  int32_t y;
  int32_t lang;
};

struct MarqueeArgs {  // kind 10
  char* text;         // own copy
  int32_t format;
  int32_t unitWait;
  int32_t repeatWait;
  int32_t repeatCount;
  int32_t lang;
};

struct DisplayDataArgs {  // kind 14
  uint8_t* bytes;         // own copy
  int32_t length;
};

// One backend's line-display operations, member k executing kind k. Each
// takes the record's builder typed as the backend's own (B), then the kind's
// values mapped into that backend's numbering; the raw command takes
// CommandB (the device service takes any handle carrying a document there).
template <typename B, typename CommandB>
struct LineDisplayOpsOf {
  using Builder = B;
  int (*initialize)(B*);
  int (*createWindow)(B*, int32_t number, int32_t x, int32_t y, int32_t width, int32_t height,
                      int32_t scrollMode);
  int (*destroyWindow)(B*, int32_t number);
  int (*setCurrentWindow)(B*, int32_t number);
  int (*clearCurrentWindow)(B*);
  int (*setCursorPosition)(B*, int32_t x, int32_t y);
  int (*moveCursorPosition)(B*, int32_t move);
  int (*setCursorType)(B*, int32_t type);
  int (*text)(B*, const char* text, int32_t x, int32_t y, int32_t lang);
  int (*reverseText)(B*, const char* text, int32_t x, int32_t y, int32_t lang);
  int (*marqueeText)(B*, const char* text, int32_t format, int32_t unitWait, int32_t repeatWait,
                     int32_t repeatCount, int32_t lang);
  int (*setBlink)(B*, int32_t intervalMs);
  int (*setBrightness)(B*, int32_t level);
  int (*showClock)(B*);
  int (*command)(CommandB*, const uint8_t* bytes, int32_t length);
};

using LineDisplayDirectOps = LineDisplayOpsOf<DisplayBuilder_t, DisplayBuilder_t>;
using LineDisplayServiceOps = LineDisplayOpsOf<TdevDisplayHandle_t, void>;

// A record's operations: the connected backend's half is filled, the other
// stays null, so a replay in the wrong mode reaches nothing.
struct TdcLineDisplayOps_t {
  LineDisplayDirectOps direct;
  LineDisplayServiceOps service;
};

// Calls visit(kind, slot) for every member of a line-display operation
// table, in kind order, the kind as a std::integral_constant.
template <typename Ops, typename Visit>
constexpr void ForEachLineDisplaySlot(Ops& ops, Visit&& visit) {
  visit(std::integral_constant<int32_t, TDC_DSP_INITIALIZE>{}, ops.initialize);
  visit(std::integral_constant<int32_t, TDC_DSP_CREATE_WINDOW>{}, ops.createWindow);
  visit(std::integral_constant<int32_t, TDC_DSP_DESTROY_WINDOW>{}, ops.destroyWindow);
  visit(std::integral_constant<int32_t, TDC_DSP_SET_CURRENT_WINDOW>{}, ops.setCurrentWindow);
  visit(std::integral_constant<int32_t, TDC_DSP_CLEAR_CURRENT_WINDOW>{}, ops.clearCurrentWindow);
  visit(std::integral_constant<int32_t, TDC_DSP_SET_CURSOR_POSITION>{}, ops.setCursorPosition);
  visit(std::integral_constant<int32_t, TDC_DSP_MOVE_CURSOR_POSITION>{}, ops.moveCursorPosition);
  visit(std::integral_constant<int32_t, TDC_DSP_SET_CURSOR_TYPE>{}, ops.setCursorType);
  visit(std::integral_constant<int32_t, TDC_DSP_TEXT>{}, ops.text);
  visit(std::integral_constant<int32_t, TDC_DSP_REVERSE_TEXT>{}, ops.reverseText);
  visit(std::integral_constant<int32_t, TDC_DSP_MARQUEE_TEXT>{}, ops.marqueeText);
  visit(std::integral_constant<int32_t, TDC_DSP_SET_BLINK>{}, ops.setBlink);
  visit(std::integral_constant<int32_t, TDC_DSP_SET_BRIGHTNESS>{}, ops.setBrightness);
  visit(std::integral_constant<int32_t, TDC_DSP_SHOW_CLOCK>{}, ops.showClock);
  visit(std::integral_constant<int32_t, TDC_DSP_COMMAND>{}, ops.command);
}

using TdcDisplayResultCallback = void (*)(void* record, int32_t code, void* user);

// What a line-display record tells its owner: each job's result code and
// the device-service connection's events.
struct DisplayEvents {
  std::function<void(void* record, int32_t code)> receive;
  ConnectionSink connection;
};

// What a line-display record holds of its backend, typed per backend: the
// print engine's handle, or the device-service handle whose document takes
// the commands. None while closed and while a device-service close is under way.
struct DisplayDirectLink {
  PrintHandle_t* handle = nullptr;
};
struct DisplayServiceLink {
  TdevDisplayHandle_t* device = nullptr;
};
using DisplayLink = std::variant<std::monostate, DisplayDirectLink, DisplayServiceLink>;

// Guards every display record's command list (a leaf: only the allocator is
// called under it), so no Add or clear falls into a job's copy or replay.
extern PlatformMutex_t displayCommandListLock;

// The device record of one line display, made by its owner with new, which
// sets the series and the event sinks; deleted by
// TdcDestroyLineDisplay. The field order is fixed.
struct TdcLineDisplay_t {
  TdcLineDisplay_t();
  ~TdcLineDisplay_t();
  TdcLineDisplay_t(const TdcLineDisplay_t&) = delete;
  TdcLineDisplay_t& operator=(const TdcLineDisplay_t&) = delete;

  int32_t mode GUARDED_BY(stateLock) = TDC_MODE_NEVER_CONNECTED;  // TdcBackendMode
  int32_t portType GUARDED_BY(opLock) = 0;  // TdcPortType of the last successful connect
  int32_t series = 0;                       // 0 "CD-A2", 1 "CD-A4", 2 "CD-A1"
  TdevConnection_t* connection GUARDED_BY(stateLock) = nullptr;  // device service only
  // The backend's handle, of the alternative that matches mode; the registry key
  DisplayLink link GUARDED_BY(stateLock);
  // The direct backend's builder: made by the first direct connect, kept
  // across disconnects and reconnects through either backend until the record goes
  DisplayBuilder_t* directBuilder GUARDED_BY(stateLock) = nullptr;
  TdcCommand_t* commands GUARDED_BY(displayCommandListLock) = nullptr;
  TdcLineDisplayOps_t* ops GUARDED_BY(opLock) = nullptr;  // from connect to disconnect
  // Stored by the owner before it connects, read-only after.
  DisplayEvents events;

  // Our own: opLock serialises the record's operations; stateLock, a leaf
  // never held across a backend call, guards the backend state.
  PlatformMutex_t opLock{};
  PlatformMutex_t stateLock ACQUIRED_AFTER(opLock){};
};

// ---- Command list -----------------------------------------------------------------
// Typed appends, one per kind that carries values, each appending one node
// at the tail with its own copy of any text or bytes: TDC_SUCCESS;
// TDC_ERR_PARAM for a null list pointer, a null text or bytes, or a value
// outside the kind's range; TDC_ERR_MEMORY when out of memory. Nothing is
// appended on a failure.
// x 1..20 and width 1..20 with x + width <= 21; y 1..2 and height 1..2 with
// y + height <= 3; number 1..4.
int AddDisplayCreateWindow(TdcCommand_t** list, int32_t number, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t scrollMode);
int AddDisplayDestroyWindow(TdcCommand_t** list, int32_t number);     // 1..4
int AddDisplaySetCurrentWindow(TdcCommand_t** list, int32_t number);  // 1..4
int AddDisplaySetCursorPosition(TdcCommand_t** list, int32_t x, int32_t y);
int AddDisplayMoveCursorPosition(TdcCommand_t** list, int32_t move);
int AddDisplaySetCursorType(TdcCommand_t** list, int32_t type);
// x and y -1: no position given.
int AddDisplayText(TdcCommand_t** list, const char* text, int32_t x, int32_t y, int32_t lang);
int AddDisplayReverseText(TdcCommand_t** list, const char* text, int32_t x, int32_t y,
                          int32_t lang);
// Stored as given (waits 1..2000, count 0..127, language -2, 0 or 1).
int AddDisplayMarqueeText(TdcCommand_t** list, const char* text, int32_t format, int32_t unitWait,
                          int32_t repeatWait, int32_t repeatCount, int32_t lang);
int AddDisplaySetBlink(TdcCommand_t** list, int32_t intervalMs);  // -2 or 0..12700
int AddDisplaySetBrightness(TdcCommand_t** list, int32_t level);
int AddDisplayCommand(TdcCommand_t** list, const uint8_t* bytes, int32_t length);
// A kind without values (initialize, clear current window, show clock) as a
// node alone; an unknown kind too, which the replay skips. TDC_ERR_PARAM for
// a kind that carries values: its own append above takes them.
int TdcAddLineDisplayCommand(TdcCommand_t** list, int32_t kind);
// Frees every node with its block and copies; the head becomes null.
// TDC_ERR_PARAM for null.
int TdcClearLineDisplayCommands(TdcCommand_t** list);
// The record's list; TDC_ERR_PARAM also for a null record.
int TdcAddCreateWindow(TdcLineDisplay_t* record, int32_t number, int32_t x, int32_t y,
                       int32_t width, int32_t height, int32_t scrollMode);
// A repeat wait below 100 is stored as 100.
int TdcAddMarqueeText(TdcLineDisplay_t* record, const char* text, int32_t format, int32_t unitWait,
                      int32_t repeatWait, int32_t repeatCount, int32_t lang);

void TdcInitLineDisplayDirectOps(TdcLineDisplayOps_t* ops);
void TdcInitLineDisplayServiceOps(TdcLineDisplayOps_t* ops);
int TdcLineDisplayDirectAddCommand(DisplayBuilder_t* builder, const uint8_t* bytes, int32_t length);

// The list is named by its head's address: the head is read under the list's
// lock, so a clear on another thread cannot free it under the replay.
struct LineDisplayCommandSet {
  TdcCommand_t* const* commands;
  const TdcLineDisplayOps_t* ops;
};
// A display job's commands: a copy of the list as it stood when it was taken,
// owned by the job, so that an Add or a clear on the app's thread afterwards
// changes nothing in it. Moves only; its nodes go with it.
class LineDisplayJob {
 public:
  LineDisplayJob() = default;
  ~LineDisplayJob();
  LineDisplayJob(LineDisplayJob&& other) noexcept;
  LineDisplayJob& operator=(LineDisplayJob&& other) noexcept;
  LineDisplayJob(const LineDisplayJob&) = delete;
  LineDisplayJob& operator=(const LineDisplayJob&) = delete;

  // The copy's head, in the form a replay names a list by.
  TdcCommand_t* const* Commands() const noexcept { return &head_; }
  bool Empty() const noexcept { return head_ == nullptr; }
  // Frees the copy; empty again.
  void Reset() noexcept;

 private:
  friend int TakeLineDisplayCommands(TdcCommand_t* const* list, LineDisplayJob* out);
  TdcCommand_t* head_ = nullptr;
};

// Copies the list as it stands, under its lock, into *out (its former content
// freed): TDC_SUCCESS; TDC_ERR_PARAM null argument; TDC_ERR_FAILURE the lock
// failed; TDC_ERR_MEMORY out of memory (*out empty).
int TakeLineDisplayCommands(TdcCommand_t* const* list, LineDisplayJob* out);

// TDC_ERR_PARAM null builder; TDC_ERR_ILLEGAL empty or null list or null ops;
// the first node result above TDC_ERR_PARAM, unchanged; else TDC_SUCCESS (a
// node answering TDC_ERR_PARAM is skipped).
int TdcReplayLineDisplayCommands(int32_t mode, void* builder, LineDisplayCommandSet set);
// The same into one backend's builder: the direct builder, or the document of
// the device-service handle.
int ReplayLineDisplayDirect(DisplayBuilder_t* builder, LineDisplayCommandSet set);
int ReplayLineDisplayService(TdevDisplayHandle_t* device, LineDisplayCommandSet set);

// ---- Record life and registry -----------------------------------------------------
// reserved is never read. 0, also when the record could not be registered.
int TdcRegisterLineDisplay(void* reserved, TdcLineDisplay_t* record);
void TdcUnregisterLineDisplay(void* reserved, TdcLineDisplay_t* record);
// The registered record whose handle is the given non-null one, held until
// ReleaseLineDisplay; null when none.
TdcLineDisplay_t* TdcFindLineDisplay(const void* handle);
void ReleaseLineDisplay(TdcLineDisplay_t* record);
// Waits for the callbacks other threads are running on the record, then
// frees it (from inside one of its own callbacks: once that returned).
// TDC_ERR_PARAM for null.
int TdcDestroyLineDisplay(TdcLineDisplay_t* record);

// ---- Operations ---------------------------------------------------------------------
// timeoutMs -2 or 1000..300000.
int TdcConnectLineDisplay(TdcEnvData_t* env, TdcLineDisplay_t* record, const char* target,
                          int32_t timeoutMs);
int TdcDisconnectLineDisplay(TdcEnvData_t* env, TdcLineDisplay_t* record);
// Sends the list as it stands now (a job taken here).
int TdcSendLineDisplayData(TdcEnvData_t* env, TdcLineDisplay_t* record);
// Why a send was refused with TDC_ERR_ILLEGAL.
enum class DisplaySendRefusal {
  kNone,
  kNotConnected,
  kNothingToSend,
  kPrintJobsOut,  // the printer's jobs must end first (a display behind a printer)
};
// Sends a job taken earlier: TDC_ERR_PARAM null record; TDC_ERR_ILLEGAL not
// connected, an empty job or print jobs still out (*refusal says which); a
// replay's failure (nothing sent); else the backend's send result.
int SendLineDisplayJob(TdcEnvData_t* env, TdcLineDisplay_t* record, const LineDisplayJob& job,
                       DisplaySendRefusal* refusal = nullptr);
// 1 online, 0 not; none when a handle is set in no backend mode.
std::optional<int32_t> TdcGetLineDisplayStatus(TdcEnvData_t* env, TdcLineDisplay_t* record);
// The record's mode and, on a device-service connection, whether it is up
// and the host's admin_info texts, without waiting behind an operation
// (ReadRecordConnection). Every status, Admin and Location read goes through it.
ConnectionRead ReadLineDisplayConnection(TdcLineDisplay_t* record);
// Where a call on the record is made: 1 on a thread of its direct
// connection, 2 on a device-service receive thread (where a wait for a
// reply would wait for itself), else 0. Read under the leaf lock only.
int LineDisplayCallerThread(TdcLineDisplay_t* record);
// The threads a wait for an operation of the record would need, as it is
// connected now (ServingThreadsOf). Read under the leaf lock only.
ServingThreadSet LineDisplayServingThreads(TdcLineDisplay_t* record);
// Waits up to timeoutMs for the jobs of the record's direct connection to
// end (with nextChange: and for the next change of its job list even when
// none is out); true at once for a record not connected directly.
bool WaitLineDisplayJobsEnded(TdcLineDisplay_t* record, int32_t timeoutMs, bool nextChange = false);

// ---- Backend callbacks ---------------------------------------------------------------
// The print engine's display result slot (DisplayResultCallback).
void TdcOnLineDisplayDirectResult(PrintHandle_t* handle, const char* address, int32_t code);
// TdcOnLineDisplayServiceResult is in service_notifiers.h.
// The connection listener of display records.
void TdcOnLineDisplayConnectionEvent(void* record, int32_t event);

// Tests only: every allocation of the command list goes through alloc; null restores malloc.
void SetLineDisplayAllocator(void* (*alloc)(size_t size));

}  // namespace tilo2::core::device
