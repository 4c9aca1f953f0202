#pragma once
// The frame every device class stands on: its core device record from
// construction to teardown, the handle check, the synchronous method frame,
// Admin and Location, ConnectionChanged, and the frame in which each core
// callback raises its event.
//
// The frame is generic over a device kind, a struct naming what differs
// between the classes; device_kind.h lists what a kind gives and what the
// frame derives from it.
//
// Lifetime rules the frame keeps:
// - A device object exists only behind a std::shared_ptr made by AdoptDevice.
//   The app's references and the library's (an operation under way, Self())
//   are counted apart: the app's count holds one library reference, and the
//   object ends when the library's count does.
// - A handler of the app is called only while the app holds the object: the
//   raise takes an app's reference to pass as the sender, and once the app's
//   last one is gone no raise can (RunCallback), however long an operation
//   under way still holds the object. A handler running then may finish.
// - The end of an object the app let go of holds the process's exit, from
//   the app's last reference to the end of its destructor, on whatever
//   thread the library's last reference drops (AppOwnership).
// - The record's callbacks get a never-reused id of the process-wide weak
//   table as their user data, not the object's address: a callback reaches
//   the object only while it lives. Once the last reference is gone (the
//   destructor running, or done) a callback raises nothing, so the Disconnect
//   the destructor's own disconnect reports is never delivered.
// - Teardown never runs on a core thread: the callback frame marks its thread,
//   and when the last reference drops there (the callback's own, or a handler
//   dropping the app's last one) the object goes to a pool worker to be
//   destroyed. Its disconnect may have to join the very thread the callback
//   runs on.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/layer_namespaces.h"
#include "foundation/process_exit.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/event.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/string.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/device_kind.h"
#include "runtime/enum_info.h"
#include "runtime/exit_wait.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"
#include "runtime/weak_table.h"

namespace Orvik::Tilo::Tilo2::detail {

struct EventArgsFactory {
  template <class Args, class... A>
  static std::shared_ptr<const Args> Make(A&&... a) {
    return std::shared_ptr<const Args>(new Args(std::forward<A>(a)...));
  }
};

}  // namespace Orvik::Tilo::Tilo2::detail

namespace tilo2::core::runtime {

TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::ConnectionEvent, "Orvik.Tilo.Tilo2.ConnectionEvent",
                       TILO2_CONNECTION_EVENT_LIST);

// {ConnectionEvent, core connection event}: the same three rows in every class.
inline constexpr std::span<const CodePair> ConnectionEventTable =
    PairTable<::Orvik::Tilo::Tilo2::ConnectionEvent>();

// True while this thread runs a core callback's frame.
bool InCoreCallback() noexcept;

// Marks the calling thread as running a core callback for its lifetime; nests.
class CoreCallbackScope {
 public:
  CoreCallbackScope() noexcept;
  ~CoreCallbackScope();
  CoreCallbackScope(const CoreCallbackScope&) = delete;
  CoreCallbackScope& operator=(const CoreCallbackScope&) = delete;

 private:
  // A callback's thread may be one the exit's holds need (a job's result is
  // reported there): neither the exit nor a destructor waits for them on it.
  ExitWaitExemptScope exempt_;
};

// Holds the process's exit while a raise holds an app's reference to its
// object: that reference may be the app's last when the raise ends, and the
// object's end then starts on the raise's thread, after the app's own thread
// has gone on to the exit. Taken before the reference, released after it
// dropped (the object's end holds the exit by then: AppOwnership). A handler
// still running after its bound (kExitTeardownMarginMs, from the exit's
// start for one raised before it) no longer keeps the exit. Every event
// takes it: a brief hold, a count while no exit has begun.
class RaiseExitHold {
 public:
  void Take() noexcept { hold_.Take(kExitTeardownMarginMs); }

 private:
  foundation::BriefExitHold hold_;
};

// Destroys a device object on this thread, or on a pool worker when this thread
// is inside a core callback (holding the process's exit until it is done, for
// the teardown's first stage at most: exit_wait.h), and then releases the
// hold of its end (HoldObjectEndExit). Should no worker be available the
// object is kept: a leak is the lesser harm than a teardown that joins its
// own thread.
void DeleteDevice(const ::Orvik::Tilo::Tilo2::Object* device) noexcept;

// How long a destructor waits for its object's teardown at most.
inline constexpr std::chrono::milliseconds kTeardownWait{1000};

// Runs teardown(record) on a pool worker and waits for it kTeardownWait at
// most: a device service that does not answer makes a disconnect wait its
// reply bound, which the destructor's caller must not wait out. What is left
// goes on on the worker. Without a worker it runs on this thread.
void RunTeardown(void (*teardown)(void*), void* record) noexcept;

struct DeviceDeleter {
  void operator()(const ::Orvik::Tilo::Tilo2::Object* device) const noexcept {
    DeleteDevice(device);
  }
};

// The app's last reference to `device` is about to go. The library's may
// outlive it (a handler's raise under way, an operation), and the object then
// ends on that thread, later: its end holds the process's exit from here
// until DeleteDevice is done with it.
void HoldObjectEndExit(const ::Orvik::Tilo::Tilo2::Object* device) noexcept;

// The deleter of the app's count of a device object: it holds one of the
// library's references, which goes when the app's last reference does.
template <class Device>
struct AppOwnership {
  std::shared_ptr<Device> library;
  void operator()(Device* device) noexcept {
    HoldObjectEndExit(device);
    library.reset();
  }
};

// The app's first reference to a newly made device object; every device
// class's Create makes its object through this, never with make_shared.
template <class Device>
std::shared_ptr<Device> AdoptDevice(Device* device) {
  std::shared_ptr<Device> library(device, DeviceDeleter{});
  return std::shared_ptr<Device>(device, AppOwnership<Device>{std::move(library)});
}

// The names of an ...Async method: the member its exceptions name (the error
// scope its work runs in) and the method its log lines name.
struct AsyncMethod {
  const char* member;
  const char* logName;
};

// The names of a connect: the member, the method of its check step's entry
// line and that of its connect step's exit line.
struct ConnectMethod {
  const char* member;
  const char* checkName;
  const char* connectName;
};

template <class Kind>
class DeviceFrame {
 public:
  using Traits = DeviceKindTraits<Kind>;
  using Record = typename Kind::Record;
  using Device = typename Kind::Device;

  // The event sources exist and the record pointer is null; Construct does the rest.
  DeviceFrame() = default;
  DeviceFrame(const DeviceFrame&) = delete;
  DeviceFrame& operator=(const DeviceFrame&) = delete;

  // Writes the destructor's entry line (and no exit line), then disconnects and
  // frees the record, waiting for that one second at most (RunTeardown). A
  // direct connection's jobs still out are drained on a pool worker, and the
  // process's end waits for them (exit_wait.h).
  // Nothing for an object whose construction failed: to the app it never
  // existed. Nothing either in a refused child, for an object it inherited:
  // its record, connection, id and threads are the parent's, and a disconnect
  // from here would write into the parent's stream; the child's copy of them
  // is left as it is, and the destructor waits for nothing.
  ~DeviceFrame() {
    if (!constructed_) return;
    if (foundation::InRefusedChild()) {
      registration_.Abandon();
      record_ = nullptr;
      return;
    }
    CommonUtils::LoggerApiInWith(kLogApiEntry, record_, Traits::kDestructor, NoLogArguments);
    // The Disconnect the teardown reports must find no object; the object has
    // expired already, and its id goes too.
    registration_ = WeakRegistration();
    if (Record* record = std::exchange(record_, nullptr)) {
      // Held before this returns: the process may end right after, and the
      // jobs the app handed over must not end with it.
      if constexpr (Traits::kDrainsJobs) HoldTeardownExit(record);
      RunTeardown([](void* r) { Traits::TearDown(static_cast<Record*>(r)); }, record);
    }
  }

  // The constructor's steps once `self`, the object's first owner (AdoptDevice),
  // exists: the log's header values, the entry line, the record from
  // createRecord() (which throws ErrParameter for an argument without a row
  // and ErrMemory when it cannot allocate), its registration and callbacks,
  // and the exit line. A failure disposes of the record and reaches the caller;
  // a RuntimeException also writes the exit line with its HRESULT. A local
  // folder of 260 bytes or more fails with ErrFailure before any line, and so
  // does a refused child, with ErrIllegalState (RefuseInForkedChild).
  template <class MakeArgs, class CreateRecord>
  void Construct(const std::shared_ptr<Device>& self, const MakeArgs& makeArgs,
                 CreateRecord&& createRecord) {
    CommonUtils::RefuseInForkedChild(Traits::kConstructor);
    CommonUtils::InitializeLog();
    CommonUtils::LoggerApiInWith(kLogApiEntry, nullptr, Traits::kConstructor, makeArgs);
    Record* record = nullptr;
    try {
      record = createRecord();
      if (record == nullptr) CommonUtils::ThrowIfFailed(kOutOfMemory);
      Traits::RegisterRecord(record);
      record_ = record;
      const auto* ownership = std::get_deleter<AppOwnership<Device>>(self);
      if (ownership == nullptr) {
        throw CommonUtils::MakeException(kErrFailureNumber,
                                         "the object was not made by AdoptDevice");
      }
      app_ = self;
      self_ = ownership->library;
      registration_ = WeakRegistration(ownership->library);
      RegisterCallbacks();
    } catch (const ::Orvik::Tilo::Tilo2::RuntimeException& e) {
      Dispose(record);
      CommonUtils::LoggerApiOutWith(nullptr, Traits::kConstructor, e.HResult(), makeArgs);
      throw;
    } catch (...) {
      Dispose(record);
      throw;
    }
    CommonUtils::LoggerApiOutWith(record_, Traits::kConstructor, 0, makeArgs);
    constructed_ = true;
  }

  // The record, null before construction and after teardown, and in a refused
  // child: there the record is the parent's, and a thread of the parent may
  // have held one of its locks at the fork, so what a method reads of it on
  // the app's thread before it refuses (a job's commands, the serving
  // threads) must not reach it.
  Record* Handle() const noexcept { return foundation::InRefusedChild() ? nullptr : record_; }

  // The handle check: the record, or ErrFailure; in a refused child, whose
  // record is the parent's, ErrIllegalState.
  Record& EnsureHandle() const {
    CommonUtils::RefuseInForkedChild(nullptr);
    return LiveRecord();
  }
  // The same for a method that logs its failed check itself: an entry line and
  // an exit line with ErrFailure, both without arguments, before raising.
  Record& EnsureHandle(const char* method) const {
    CommonUtils::RefuseInForkedChild(method);
    if (record_ == nullptr) {
      CommonUtils::LoggerApiInWith(kLogApiEntry, nullptr, method, NoLogArguments);
      CommonUtils::LoggerApiOutWith(nullptr, method, ::Orvik::Tilo::Tilo2::ErrorStatus::ErrFailure,
                                    NoLogArguments);
      throw CommonUtils::MakeException(kErrFailureNumber);
    }
    return *record_;
  }

  // A synchronous method: work(record) between the entry and exit lines of
  // `method`, after the handle check (see RunApiCall).
  template <class MakeArgs, class Work>
  auto Call(const char* method, const MakeArgs& makeArgs, Work&& work) const {
    return RunApiCall(record_, method, makeArgs, [&] { return work(LiveRecord()); });
  }

  // An ...Async method: on a pool worker, in the error scope of method.member,
  // work(record) between the entry and exit lines of method.logName after the
  // handle check (see RunApiCall), then Tilo2ObserveException. Nothing is
  // checked or logged on the caller's thread. The operation holds the object
  // until the work has ended, so work may use what the object owns, and lets
  // go of it before it completes. With
  // makeExitArgs the successful exit line lists makeExitArgs(result), or
  // makeExitArgs() for a work without a result; a failed one lists makeArgs().
  template <class MakeArgs, class Work, class... MakeExitArgs>
  auto CallAsync(AsyncMethod method, MakeArgs makeArgs, Work work,
                 MakeExitArgs... makeExitArgs) const {
    static_assert(sizeof...(MakeExitArgs) <= 1, "one exit list at most");
    return StartOperation(
        AsyncBody(method, std::move(makeArgs), std::move(work), std::move(makeExitArgs)...));
  }

  // As CallAsync, for a work that waits long once it is done with the object
  // (an answer of the device service): work(record, letGo) calls letGo() once
  // it uses neither the record nor anything the object owns any more. The
  // operation then no longer holds the object, so one the app releases during
  // the wait is torn down at once (on this thread, when this was the last
  // reference) instead of living on for it.
  template <class MakeArgs, class Work, class... MakeExitArgs>
  auto CallAsyncLettingGo(AsyncMethod method, MakeArgs makeArgs, Work work,
                          MakeExitArgs... makeExitArgs) const {
    static_assert(sizeof...(MakeExitArgs) <= 1, "one exit list at most");
    return StartOperation([self = Self(), frame = this, method, makeArgs = std::move(makeArgs),
                           work = std::move(work), makeExitArgs...]() mutable {
      // Let go by the body's end at the latest (see AsyncBody).
      std::shared_ptr<Device> held = std::move(self);
      const CommonUtils::ErrorScope scope(method.member);
      // Read now: the frame may be gone by the exit line.
      Record* const handle = frame->record_;
      return RunApiCall(
          handle, method.logName, makeArgs,
          [&] { return work(frame->EnsureHandle(), [&held] { held.reset(); }); }, makeExitArgs...);
    });
  }

  // The same for a status query, whose outcome passes the filter unchanged
  // (Tilo2ObserveStatusInfoException).
  template <class MakeArgs, class Work, class... MakeExitArgs>
  auto CallStatusAsync(AsyncMethod method, MakeArgs makeArgs, Work work,
                       MakeExitArgs... makeExitArgs) const {
    static_assert(sizeof...(MakeExitArgs) <= 1, "one exit list at most");
    return StartStatusOperation(
        AsyncBody(method, std::move(makeArgs), std::move(work), std::move(makeExitArgs)...));
  }

  // The connect of a device that may be reached over Bluetooth, in the steps of
  // StartConnectOperation. The check step writes the entry line of
  // method.checkName, the handle check and check(record), and no exit line: a
  // refused argument ends the action with the entry line alone. The connect
  // step runs connect(record) after the handle check and writes the exit line
  // of method.connectName, with the HRESULT of a RuntimeException. Both steps
  // run in the error scope of method.member and hold the object.
  template <class MakeArgs, class Check, class Connect>
  ::Orvik::Tilo::Tilo2::IAsyncAction CallConnectAsync(ConnectMethod method,
                                                      const ::Orvik::Tilo::Tilo2::String& target,
                                                      MakeArgs makeArgs, Check check,
                                                      Connect connect) const {
    auto checkStep = [self = Self(), frame = this, method, makeArgs, check = std::move(check)] {
      const CommonUtils::ErrorScope scope(method.member);
      CommonUtils::RefuseInForkedChild(method.member);
      CommonUtils::LoggerApiInWith(kLogApiEntry, frame->record_, method.checkName, makeArgs);
      check(frame->EnsureHandle());
    };
    auto connectStep = [self = Self(), frame = this, method, makeArgs = std::move(makeArgs),
                        connect =
                            std::move(connect)](const ::Orvik::Tilo::Tilo2::IAsyncAction& before) {
      before.get();  // a refused check or pairing never reaches the core
      const CommonUtils::ErrorScope scope(method.member);
      Record* const handle = frame->record_;
      try {
        connect(frame->EnsureHandle());
      } catch (const ::Orvik::Tilo::Tilo2::RuntimeException& e) {
        CommonUtils::LoggerApiOutWith(handle, method.connectName, e.HResult(), makeArgs);
        throw;
      }
      CommonUtils::LoggerApiOutWith(handle, method.connectName, 0, makeArgs);
    };
    return StartConnectOperation(target, std::move(checkStep), std::move(connectStep));
  }

  // A library's reference to the object, for an operation to hold while it
  // runs (it keeps the object, not the app's handlers); null once the object
  // is being destroyed.
  std::shared_ptr<Device> Self() const noexcept { return self_.lock(); }

  // The user data of the record's callbacks.
  void* UserData() const noexcept { return registration_.UserData(); }

  // Never raise: a failure is logged and gives "" (a forked child gets "" unlogged).
  ::Orvik::Tilo::Tilo2::String Admin() const noexcept {
    return ConnectionText(Traits::kAdmin, [](Record& r) { return Traits::AdminName(r); });
  }
  ::Orvik::Tilo::Tilo2::String Location() const noexcept {
    return ConnectionText(Traits::kLocation, [](Record& r) { return Traits::LocationName(r); });
  }

  ::Orvik::Tilo::Tilo2::EventToken AddConnectionChanged(
      ::Orvik::Tilo::Tilo2::ConnectionChangedHandler handler) {
    return connectionChanged_.Add(std::move(handler));
  }
  void RemoveConnectionChanged(::Orvik::Tilo::Tilo2::EventToken token) {
    CommonUtils::RemoveHandler(connectionChanged_, token);
  }

  // The record's connection handler as a sink binds it, with the record
  // untyped.
  static void ConnectionCallback(void* record, int32_t event, void* userData) noexcept {
    OnConnectionEvent(static_cast<Record*>(record), event, userData);
  }

  // The record's connection callback, (record, core connection event, user
  // data), called on a core thread: raises ConnectionChanged.
  static void OnConnectionEvent(Record* record, int32_t event, void* userData) noexcept {
    using ::Orvik::Tilo::Tilo2::ConnectionChangedEventArgs;
    using ::Orvik::Tilo::Tilo2::ConnectionEvent;
    RunCallback(
        record, Traits::kOnConnectionEvent, userData, true,
        [&] {
          return LogArguments{event, Pointer{userData}};
        },
        [&] {
          const int32_t value = CommonUtils::ConvertFromCore(ConnectionEventTable, event);
          return ::Orvik::Tilo::Tilo2::detail::EventArgsFactory::Make<ConnectionChangedEventArgs>(
              static_cast<ConnectionEvent>(value));
        },
        [](const ConnectionChangedEventArgs& args) {
          return LogArguments{::Orvik::Tilo::Tilo2::String("EventType->"),
                              EnumArgument(args.EventType())};
        },
        [](Device& device, const std::shared_ptr<Device>& sender,
           const std::shared_ptr<const ConnectionChangedEventArgs>& args) {
          Traits::FrameOf(device).connectionChanged_.Raise(sender, args);
        });
  }

  // The frame of every callback that raises an event of the app, on the
  // core's thread: the entry line with makeArgs(); unless the record, the user
  // data and the callback's data (`dataPresent`) are all there, the user data
  // still resolves to a live Device and the app still holds it, only an exit
  // line with ErrFailure. Otherwise build() translates the report into the
  // event's arguments (a failure: exit line with ErrFailure, no event), the
  // event line lists eventLog(args), raise(device, sender, args) raises the
  // event with an app's reference as the sender, and the exit line follows.
  // Whatever a handler throws ends that raise only; the exit line then carries
  // the exception's HRESULT (ErrFailure for one without) and the callback
  // still returns normally to the core.
  template <class MakeArgs, class Build, class EventLog, class Raise>
  static void RunCallback(const void* record, const char* method, const void* userData,
                          bool dataPresent, const MakeArgs& makeArgs, const Build& build,
                          const EventLog& eventLog, const Raise& raise) noexcept {
    RunFrame<true>(record, method, userData, dataPresent, makeArgs, build, eventLog, raise);
  }

  // The same frame for a callback that answers a request of the object's own
  // (a reply a pending operation waits for) rather than calling a handler: it
  // runs while the object lives, whether or not the app still holds it, and
  // the sender it passes is the library's reference.
  template <class MakeArgs, class Build, class EventLog, class Answer>
  static void RunAnswerCallback(const void* record, const char* method, const void* userData,
                                bool dataPresent, const MakeArgs& makeArgs, const Build& build,
                                const EventLog& eventLog, const Answer& answer) noexcept {
    RunFrame<false>(record, method, userData, dataPresent, makeArgs, build, eventLog, answer);
  }

 private:
  // RunCallback, or RunAnswerCallback without kForApp.
  template <bool kForApp, class MakeArgs, class Build, class EventLog, class Raise>
  static void RunFrame(const void* record, const char* method, const void* userData,
                       bool dataPresent, const MakeArgs& makeArgs, const Build& build,
                       const EventLog& eventLog, const Raise& raise) noexcept {
    using ::Orvik::Tilo::Tilo2::ErrorStatus;
    using ::Orvik::Tilo::Tilo2::RuntimeException;
    // Made first so it ends last: the strong references below, maybe the last
    // ones, drop while the thread is still marked.
    const CoreCallbackScope scope;
    // Made before the references below, so it ends after they drop.
    RaiseExitHold raising;
    CommonUtils::LoggerApiInWith(kLogApiEntry, record, method, makeArgs);
    std::shared_ptr<Device> device;
    std::shared_ptr<Device> sender;
    std::invoke_result_t<const Build&> args;
    try {
      if (record != nullptr && userData != nullptr && dataPresent) {
        device = ResolveUserData<Device>(userData);
        if (device) {
          // Held until the handlers have returned: the app's last reference
          // cannot go while they run, and none is called once it has gone.
          if constexpr (kForApp) {
            raising.Take();
            sender = Traits::FrameOf(*device).app_.lock();
          } else {
            sender = device;
          }
        }
        if (sender) args = build();
      }
    } catch (...) {
      args = nullptr;  // a report that cannot be translated raises nothing
    }
    if (!sender || !args) {
      CommonUtils::LoggerApiOutWith(record, method, ErrorStatus::ErrFailure, makeArgs);
      return;
    }
    CommonUtils::LoggerApiInWith(kLogApiEvent, record, method, [&] { return eventLog(*args); });
    int32_t result = 0;
    try {
      raise(*device, sender, args);
    } catch (const RuntimeException& e) {
      result = e.HResult();
    } catch (...) {
      result = ErrorStatus::ErrFailure;
    }
    CommonUtils::LoggerApiOutWith(record, method, result, makeArgs);
  }

  // What the device API answers when it cannot allocate.
  static constexpr int32_t kOutOfMemory = 10;

  // The pool body of an ...Async method (CallAsync).
  template <class MakeArgs, class Work, class... MakeExitArgs>
  auto AsyncBody(AsyncMethod method, MakeArgs makeArgs, Work work,
                 MakeExitArgs... makeExitArgs) const {
    return [self = Self(), frame = this, method, makeArgs = std::move(makeArgs),
            work = std::move(work), makeExitArgs...]() mutable {
      // Let go when the body returns, before its operation completes: an app
      // that drops the object once the operation is done (and returns from
      // main) finds the object's end under way, its jobs held for
      // (exit_wait.h), rather than left to a pool worker's later release.
      const std::shared_ptr<Device> held = std::move(self);
      const CommonUtils::ErrorScope scope(method.member);
      return RunApiCall(
          frame->record_, method.logName, makeArgs, [&] { return work(frame->EnsureHandle()); },
          makeExitArgs...);
    };
  }

  // The record, or ErrFailure; for a caller that refused a forked child already.
  Record& LiveRecord() const {
    if (record_ == nullptr) throw CommonUtils::MakeException(kErrFailureNumber);
    return *record_;
  }

  void RegisterCallbacks() { Traits::StoreCallbacks(EnsureHandle(), registration_.UserData()); }

  // Undoes what a failed construction made.
  void Dispose(Record* record) noexcept {
    registration_ = WeakRegistration();
    self_.reset();
    app_.reset();
    record_ = nullptr;
    if (record != nullptr) Traits::DestroyRecord(record);
  }

  template <class Read>
  ::Orvik::Tilo::Tilo2::String ConnectionText(const char* method, const Read& read) const noexcept {
    using ::Orvik::Tilo::Tilo2::String;
    if (foundation::InRefusedChild()) return String();  // the record is the parent's
    const void* handle = record_;
    CommonUtils::LoggerApiInWith(kLogApiEntry, handle, method, NoLogArguments);
    int32_t result = 0;
    String value;
    try {
      value = CommonUtils::FromUtf8(read(EnsureHandle()).c_str());
    } catch (const ::Orvik::Tilo::Tilo2::RuntimeException& e) {
      result = e.HResult();
    } catch (...) {
      result = ::Orvik::Tilo::Tilo2::ErrorStatus::ErrFailure;
    }
    if (result != 0) {
      CommonUtils::LoggerApiOutWith(handle, method, result, NoLogArguments);
      return String();
    }
    CommonUtils::LoggerApiOutWith(handle, method, 0, [&] { return LogArguments{value}; });
    return value;
  }

  ::Orvik::Tilo::Tilo2::Event<::Orvik::Tilo::Tilo2::Object,
                              ::Orvik::Tilo::Tilo2::ConnectionChangedEventArgs>
      connectionChanged_;
  Record* record_ = nullptr;
  // The library's count of the object (Self()) and the app's (the senders of
  // its events); written only by Construct, before any callback can come.
  std::weak_ptr<Device> self_;
  std::weak_ptr<Device> app_;
  WeakRegistration registration_;
  bool constructed_ = false;
};

}  // namespace tilo2::core::runtime
