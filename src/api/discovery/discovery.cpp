// The discovery classes: the filter, the found device and its event
// arguments, and Discovery, which drives the discovery engine and turns what
// it finds into Discovered events.

#include "orvik/tilo2/discovery.h"

#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "api/discovery/discovery_internal.h"
#include "device/discovery_engine.h"
#include "foundation/lock_guard.h"
#include "foundation/platform.h"
#include "runtime/activation.h"
#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/device_frame.h"
#include "runtime/enum_info.h"
#include "runtime/result_codes.h"
#include "runtime/utf8_buffer.h"

#define TILO2_DISCOVERY_NAME(member) "Orvik::Tilo::Tilo2::Discovery::Discovery::" member

// EnumInfo is the runtime layer's trait; its specializations live beside it.
namespace tilo2::core::runtime {

TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::Discovery::PortType,
                       "Orvik.Tilo.Tilo2.Discovery.PortType", TILO2_DISCOVERY_PORT_TYPE_LIST);
TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::Discovery::DeviceModel,
                       "Orvik.Tilo.Tilo2.Discovery.DeviceModel", TILO2_DISCOVERY_DEVICE_MODEL_LIST);
TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::Discovery::OrvikFilter,
                       "Orvik.Tilo.Tilo2.Discovery.OrvikFilter", TILO2_DISCOVERY_ORVIK_FILTER_LIST);
TILO2_DEFINE_ENUM_INFO(::Orvik::Tilo::Tilo2::Discovery::DeviceType,
                       "Orvik.Tilo.Tilo2.Discovery.DeviceType", TILO2_DISCOVERY_DEVICE_TYPE_LIST);
}  // namespace tilo2::core::runtime

namespace tilo2::core::api {

namespace disc = ::Orvik::Tilo::Tilo2::Discovery;

namespace {

namespace api = ::Orvik::Tilo::Tilo2;

constexpr char kStartName[] = TILO2_DISCOVERY_NAME("StartAsync::Body");
constexpr char kStopName[] = TILO2_DISCOVERY_NAME("StopAsync::Body");
constexpr char kOnDiscoveryName[] = TILO2_DISCOVERY_NAME("OnDiscovery");

constexpr char kDefaultBroadcast[] = "255.255.255.255";

// The engine's "already running" and "failed" results.
constexpr int kIllegalState = 5;
constexpr int kFailure = 255;

// What a StartAsync call took from its filter.
struct FilterValues {
  disc::PortType portType = disc::PortType::All;
  api::String broadcast{kDefaultBroadcast};
  disc::DeviceModel deviceModel = disc::DeviceModel::All;
  disc::OrvikFilter orvikFilter = disc::OrvikFilter::Name;
  disc::DeviceType deviceType = disc::DeviceType::All;
};

// The process-wide state of Discovery. Never destroyed: the engine's notify
// thread may still raise an event while the process exits.
struct DiscoveryState {
  // Serialises the bodies of StartAsync and StopAsync for their whole run.
  PlatformMutex_t classLock = TILO2_MUTEX_STATIC_INITIALIZER;
  // Held around the engine calls; guards storedCallback (taken after classLock).
  PlatformMutex_t engineLock = TILO2_MUTEX_STATIC_INITIALIZER;
  // 1 stopped, 0 started; changed only under classLock.
  int isStopped = 1;
  // The engine's callback while its notify and polling threads run, else null.
  TdcDiscoveryCallback storedCallback = nullptr;
  api::Event<api::Object, disc::DiscoveredEventArgs> discovered;
};

DiscoveryState& State() {
  static DiscoveryState* const state = new DiscoveryState();
  return *state;
}

LogArguments FilterLogArguments(const FilterValues& f) {
  return LogArguments{EnumArgument(f.portType), f.broadcast, EnumArgument(f.deviceModel),
                      EnumArgument(f.orvikFilter), EnumArgument(f.deviceType)};
}

// The engine's value of a filter member; a value without a row is ErrParameter
// without a reason, unlike the runtime's ToCore.
template <class E>
int32_t FilterToCore(E value) {
  return CommonUtils::ConvertToCore(PairTable<E>(), static_cast<int32_t>(value));
}

// Start in the engine's order; each step that fails undoes the earlier ones.
int StartEngine(DiscoveryState& state, const DiscoveryFilter_t& filter) {
  LockGuard engineLock(state.engineLock);
  if (!engineLock) return kFailure;
  if (state.storedCallback != nullptr) return kIllegalState;
  int result = TdcStartDiscovery(nullptr, &filter);
  if (result != 0) return result;
  state.storedCallback = &DiscoveryOnDiscovery;
  result = TdcStartDiscoveryNotify(state.storedCallback, &filter);
  if (result != 0) {
    TdcStopDiscovery();
    state.storedCallback = nullptr;
    return result;
  }
  result = TdcStartDiscoveryPolling();
  if (result != 0) {
    TdcStopDiscoveryNotify();
    TdcStopDiscovery();
    state.storedCallback = nullptr;
  }
  return result;
}

void StartBody(const FilterValues& values) {
  DiscoveryState& state = State();
  RunApiCall(
      nullptr, kStartName, [&] { return FilterLogArguments(values); },
      [&] {
        LockGuard classLock(state.classLock);
        if (!classLock) throw CommonUtils::MakeException(kErrFailureNumber);
        if (state.isStopped == 0) throw CommonUtils::MakeException(kErrIllegalStateNumber);
        DiscoveryFilter_t filter{};
        filter.portType = FilterToCore(values.portType);
        filter.deviceModel = FilterToCore(values.deviceModel);
        filter.nameFilter = FilterToCore(values.orvikFilter);
        filter.deviceType = FilterToCore(values.deviceType);
        const std::shared_ptr<char[]> broadcast = CommonUtils::ToUtf8(values.broadcast);
        filter.broadcast = broadcast.get();
        state.isStopped = 0;
        const int result = StartEngine(state, filter);
        if (result != 0) {
          state.isStopped = 1;
          CommonUtils::ThrowIfFailed(result);
        }
      });
}

void StopBody() {
  DiscoveryState& state = State();
  RunApiCall(nullptr, kStopName, NoLogArguments, [&] {
    LockGuard classLock(state.classLock);
    if (!classLock) throw CommonUtils::MakeException(kErrFailureNumber);
    if (state.isStopped == 1) throw CommonUtils::MakeException(kErrIllegalStateNumber);
    int result = 0;
    {
      LockGuard engineLock(state.engineLock);
      result = engineLock ? TdcStopDiscoveryPolling() : kFailure;
      if (result == 0) {
        TdcStopDiscoveryNotify();
        state.storedCallback = nullptr;
        TdcStopDiscovery();
      }
    }
    // A polling stop that failed leaves the discovery started.
    CommonUtils::ThrowIfFailed(result);
    state.isStopped = 1;
  });
}

disc::DeviceType DeviceTypeOf(const FoundDevice_t& device) {
  // The engine numbers kinds as the enumeration does; an unknown kind (-1)
  // has no member and is handed on as it is.
  return static_cast<disc::DeviceType>(device.deviceType);
}

std::shared_ptr<const disc::DiscoveredEventArgs> MakeDiscoveredEventArgs(
    const FoundDevice_t& device) {
  auto info = api::detail::EventArgsFactory::Make<disc::DeviceInfo>(
      DeviceTypeOf(device), CommonUtils::FromUtf8(device.target),
      CommonUtils::FromUtf8(device.name), CommonUtils::FromUtf8(device.ip),
      CommonUtils::FromUtf8(device.mac), CommonUtils::FromUtf8(device.bdAddress));
  return api::detail::EventArgsFactory::Make<disc::DiscoveredEventArgs>(std::move(info));
}

LogArguments EventLogArguments(const disc::DeviceInfo& info) {
  return LogArguments{api::String("DeviceType->"), EnumArgument(info.DeviceType()),
                      api::String("Target->"),     info.Target(),
                      api::String("DeviceName->"), info.DeviceName(),
                      api::String("IpAddress->"),  info.IpAddress(),
                      api::String("MacAddress->"), info.MacAddress(),
                      api::String("BdAddress->"),  info.BdAddress()};
}

class FilterOptionFactory final : public ActivationFactory {
 public:
  int32_t ActivateInstance(std::shared_ptr<api::Object>* instance) noexcept override {
    return ActivateInto(instance, [] { return std::make_shared<disc::FilterOption>(); });
  }

 private:
  ~FilterOptionFactory() override = default;
};

}  // namespace

void DiscoveryOnDiscovery(int32_t /*reserved*/, FoundDevice_t* device) {
  const auto makeArgs = [device] { return LogArguments{Pointer{device}}; };
  CommonUtils::LoggerApiInWith(kLogApiEntry, nullptr, kOnDiscoveryName, makeArgs);
  int32_t result = 0;
  try {
    if (device == nullptr) throw CommonUtils::MakeException(kErrFailureNumber);
    const auto args = MakeDiscoveredEventArgs(*device);
    CommonUtils::LoggerApiInWith(kLogApiEvent, nullptr, kOnDiscoveryName,
                                 [&] { return EventLogArguments(*args->DeviceInfo()); });
    State().discovered.Raise(nullptr, args);
  } catch (const api::RuntimeException& e) {
    result = e.HResult();
  } catch (...) {
    // Whatever an app's handler throws stays on this side: the engine's notify
    // thread goes on with the next device.
    result = api::ErrorStatus::ErrFailure;
  }
  CommonUtils::LoggerApiOutWith(nullptr, kOnDiscoveryName, result, makeArgs);
}

api::IActivationFactory* MakeDiscoveryFactory() { return new ActivationFactory(); }

api::IActivationFactory* MakeFilterOptionFactory() { return new FilterOptionFactory(); }

}  // namespace tilo2::core::api

namespace Orvik::Tilo::Tilo2::Discovery {

namespace core = ::tilo2::core;

// The values sit behind a lock: an app may set them while a StartAsync call
// reads them on another thread.
struct FilterOption::State {
  mutable std::mutex mutex;
  ::Orvik::Tilo::Tilo2::Discovery::PortType portType = PortType::All;
  String broadcast{core::kDefaultBroadcast};
  ::Orvik::Tilo::Tilo2::Discovery::DeviceModel deviceModel = DeviceModel::All;
  ::Orvik::Tilo::Tilo2::Discovery::OrvikFilter orvikFilter = OrvikFilter::Name;
  ::Orvik::Tilo::Tilo2::Discovery::DeviceType deviceType = DeviceType::All;
};

FilterOption::FilterOption() : state_(std::make_unique<State>()) {}
FilterOption::~FilterOption() = default;

PortType FilterOption::PortType() const {
  std::lock_guard lock(state_->mutex);
  return state_->portType;
}
void FilterOption::PortType(::Orvik::Tilo::Tilo2::Discovery::PortType value) {
  std::lock_guard lock(state_->mutex);
  state_->portType = value;
}
String FilterOption::Broadcast() const {
  std::lock_guard lock(state_->mutex);
  return state_->broadcast;
}
void FilterOption::Broadcast(const String& value) {
  std::lock_guard lock(state_->mutex);
  state_->broadcast = value;
}
DeviceModel FilterOption::DeviceModel() const {
  std::lock_guard lock(state_->mutex);
  return state_->deviceModel;
}
void FilterOption::DeviceModel(::Orvik::Tilo::Tilo2::Discovery::DeviceModel value) {
  std::lock_guard lock(state_->mutex);
  state_->deviceModel = value;
}
OrvikFilter FilterOption::OrvikFilter() const {
  std::lock_guard lock(state_->mutex);
  return state_->orvikFilter;
}
void FilterOption::OrvikFilter(::Orvik::Tilo::Tilo2::Discovery::OrvikFilter value) {
  std::lock_guard lock(state_->mutex);
  state_->orvikFilter = value;
}
DeviceType FilterOption::DeviceType() const {
  std::lock_guard lock(state_->mutex);
  return state_->deviceType;
}
void FilterOption::DeviceType(::Orvik::Tilo::Tilo2::Discovery::DeviceType value) {
  std::lock_guard lock(state_->mutex);
  state_->deviceType = value;
}

String FilterOption::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Discovery.FilterOption";
}

DeviceInfo::DeviceInfo(::Orvik::Tilo::Tilo2::Discovery::DeviceType deviceType, String target,
                       String deviceName, String ipAddress, String macAddress, String bdAddress)
    : deviceType_(deviceType),
      target_(std::move(target)),
      deviceName_(std::move(deviceName)),
      ipAddress_(std::move(ipAddress)),
      macAddress_(std::move(macAddress)),
      bdAddress_(std::move(bdAddress)) {}

DeviceInfo::~DeviceInfo() = default;

String DeviceInfo::GetRuntimeClassName() const { return "Orvik.Tilo.Tilo2.Discovery.DeviceInfo"; }

DiscoveredEventArgs::DiscoveredEventArgs(
    std::shared_ptr<const ::Orvik::Tilo::Tilo2::Discovery::DeviceInfo> deviceInfo)
    : deviceInfo_(std::move(deviceInfo)) {}

DiscoveredEventArgs::~DiscoveredEventArgs() = default;

String DiscoveredEventArgs::GetRuntimeClassName() const {
  return "Orvik.Tilo.Tilo2.Discovery.DiscoveredEventArgs";
}

IAsyncAction Discovery::StartAsync(std::shared_ptr<FilterOption> filter) {
  // The values are taken now, on the caller's thread: a later change of the
  // filter does not reach a start already under way.
  core::FilterValues values;
  if (filter) {
    values.portType = filter->PortType();
    values.broadcast = filter->Broadcast();
    values.deviceModel = filter->DeviceModel();
    values.orvikFilter = filter->OrvikFilter();
    values.deviceType = filter->DeviceType();
  }
  return core::StartOperation([values = std::move(values)] { core::StartBody(values); });
}

IAsyncAction Discovery::StopAsync() {
  return core::StartOperation([] { core::StopBody(); });
}

EventToken Discovery::Discovered(DiscoveredHandler handler) {
  core::CommonUtils::CheckHandler(handler, "Discovered");
  return core::State().discovered.Add(
      [handler = std::move(handler)](const std::shared_ptr<Object>&,
                                     const std::shared_ptr<const DiscoveredEventArgs>& args) {
        handler(args);
      });
}

void Discovery::Discovered(EventToken token) {
  core::CommonUtils::RemoveHandler(core::State().discovered, token);
}

}  // namespace Orvik::Tilo::Tilo2::Discovery
