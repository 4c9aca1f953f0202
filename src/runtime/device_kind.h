#pragma once
// What a device kind gives the device frame (device_frame.h), and the
// defaults the frame draws from it: a kind writes only what sets it apart.
//
// A kind names its types, its log prefix and its device API:
//
//   struct ScannerKind {
//     using Record = ...;  // the core device record
//     using Device = ...;  // the runtime class, an Object; callbacks resolve to it
//     using Access = ...;  // its detail::...Access; StateOf(device).frame is the frame
//     static constexpr char kLogPrefix[] = "Orvik::Tilo::Tilo2::<Ns>::<Class>::";
//     static constexpr char kClassName[] = "<Class>";
//     static constexpr auto Register = &...;        // (Record*): into its registry; result ignored
//     static constexpr auto Disconnect = &...;      // (env, Record*): the teardown's, env null
//     static constexpr auto Free = &...;            // (Record*): frees it; result not looked at
//     static constexpr auto ReadConnection = &...;  // (Record*): the connection's texts
//     // Binds every handler with the user data into the record's event
//     // sinks (BindSink); the connection's is DeviceFrame<ScannerKind>::ConnectionCallback.
//     static void StoreCallbacks(Record&, void* userData);
//   };
//
// A kind whose direct connection runs jobs adds its wait for them
// (`WaitJobsEnded`, as DrainOps takes it): its teardown then drains them
// before the record goes (drain_teardown.h). One with jobs that hold no exit
// adds `JobsHoldExit` (Record*): the drain holds the exit only while it says
// so (without it, while jobs are out).
//
// The frame derives from that (DeviceKindTraits):
// - the log names "<prefix><Class>", "<prefix>~<Class>", "<prefix>Admin::get",
//   "<prefix>Location::get" and "<prefix>OnConnectionEvent";
// - RegisterRecord: Register; DestroyRecord (a failed construction): Free;
//   TearDown: Disconnect then Free (drained, with WaitJobsEnded);
// - AdminName and LocationName: ReadConnection's adminName and location ("" without
//   a service connection);
// - FrameOf: Access::StateOf(device).frame.
// A kind that does one of these otherwise writes it out under that name, and
// the frame takes its own: all five names (kConstructorName, kDestructorName,
// kAdminName, kLocationName, kOnConnectionEventName) instead of the prefix, or
// any of RegisterRecord(Record*), DestroyRecord(Record*), TearDown(Record*),
// AdminName(Record&), LocationName(Record&), FrameOf(Device&).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/layer_namespaces.h"
#include "runtime/drain_teardown.h"

namespace tilo2::core::runtime {

template <class Kind>
class DeviceFrame;

namespace device_kind_detail {

// The literals one after the other, as one NUL-terminated array.
template <size_t... N>
constexpr std::array<char, (N + ... + 1) - sizeof...(N)> JoinNames(const char (&... parts)[N]) {
  std::array<char, (N + ... + 1) - sizeof...(N)> joined{};
  size_t at = 0;
  const auto append = [&](const char* part, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i) joined[at++] = part[i];
  };
  (append(parts, N), ...);
  return joined;
}
static_assert(std::string_view(JoinNames("Ns::Class::", "~", "Class").data()) ==
              "Ns::Class::~Class");

// Whether the kind gives its log prefix rather than its five log names.
template <class Kind>
concept NamedByPrefix = requires {
  Kind::kLogPrefix;
};

// The log names: those the kind writes out, or those of its prefix.
template <class Kind, bool = NamedByPrefix<Kind>>
struct Names {
  static constexpr const char* kConstructor = Kind::kConstructorName;
  static constexpr const char* kDestructor = Kind::kDestructorName;
  static constexpr const char* kAdmin = Kind::kAdminName;
  static constexpr const char* kLocation = Kind::kLocationName;
  static constexpr const char* kOnConnectionEvent = Kind::kOnConnectionEventName;
};

template <class Kind>
struct Names<Kind, true> {
  static constexpr auto kConstructorText = JoinNames(Kind::kLogPrefix, Kind::kClassName);
  static constexpr auto kDestructorText = JoinNames(Kind::kLogPrefix, "~", Kind::kClassName);
  static constexpr auto kAdminText = JoinNames(Kind::kLogPrefix, "Admin::get");
  static constexpr auto kLocationText = JoinNames(Kind::kLogPrefix, "Location::get");
  static constexpr auto kOnConnectionEventText = JoinNames(Kind::kLogPrefix, "OnConnectionEvent");

  static constexpr const char* kConstructor = kConstructorText.data();
  static constexpr const char* kDestructor = kDestructorText.data();
  static constexpr const char* kAdmin = kAdminText.data();
  static constexpr const char* kLocation = kLocationText.data();
  static constexpr const char* kOnConnectionEvent = kOnConnectionEventText.data();
};

}  // namespace device_kind_detail

// The kind as the frame uses it: what it writes out, else the default.
template <class Kind>
struct DeviceKindTraits : device_kind_detail::Names<Kind> {
  using Record = typename Kind::Record;
  using Device = typename Kind::Device;

  // Whether the teardown drains the jobs of a direct connection: it holds the
  // process's exit then (exit_wait.h).
  static constexpr bool kDrainsJobs = !requires(Record * r) { Kind::TearDown(r); }
  &&requires { Kind::WaitJobsEnded; };

  static void RegisterRecord(Record* record) {
    if constexpr (requires(Record * r) { Kind::RegisterRecord(r); }) {
      Kind::RegisterRecord(record);
    } else {
      Kind::Register(record);
    }
  }

  static void StoreCallbacks(Record& record, void* userData) {
    Kind::StoreCallbacks(record, userData);
  }

  static void DestroyRecord(Record* record) noexcept {
    if constexpr (requires(Record * r) { Kind::DestroyRecord(r); }) {
      Kind::DestroyRecord(record);
    } else {
      Kind::Free(record);
    }
  }

  static constexpr bool (*JobsHoldExit())(Record*) {
    if constexpr (requires { Kind::JobsHoldExit; }) {
      return Kind::JobsHoldExit;
    } else {
      return nullptr;
    }
  }

  static void TearDown(Record* record) noexcept {
    if constexpr (requires(Record * r) { Kind::TearDown(r); }) {
      Kind::TearDown(record);
    } else if constexpr (requires { Kind::WaitJobsEnded; }) {
      // A closed device answers 5 and stays as it is. A direct connection
      // with jobs still out refuses (2): a pool worker waits for the jobs to
      // end and disconnects then, so the shared connection is closed rather
      // than kept for the life of the process; the process's end waits for
      // that (exit_wait.h).
      DisconnectAndFree(
          record,
          DrainOps<Record>{[](Record* r) { return Kind::Disconnect(nullptr, r); },
                           Kind::WaitJobsEnded, [](Record* r) { Kind::Free(r); }, JobsHoldExit()});
    } else {
      // A closed device answers 5; either way the record goes. The free waits
      // for a callback still running on it and clears its pairs first.
      Kind::Disconnect(nullptr, record);
      Kind::Free(record);
    }
  }

  static std::string AdminName(Record& record) {
    if constexpr (requires(Record & r) { Kind::AdminName(r); }) {
      return Kind::AdminName(record);
    } else {
      return Kind::ReadConnection(&record).adminName;
    }
  }

  static std::string LocationName(Record& record) {
    if constexpr (requires(Record & r) { Kind::LocationName(r); }) {
      return Kind::LocationName(record);
    } else {
      return Kind::ReadConnection(&record).location;
    }
  }

  static DeviceFrame<Kind>& FrameOf(Device& device) {
    if constexpr (requires(Device & d) { Kind::FrameOf(d); }) {
      return Kind::FrameOf(device);
    } else {
      return Kind::Access::StateOf(device).frame;
    }
  }
};

}  // namespace tilo2::core::runtime
