// The scripted client as a client table: each entry turns the layer's opaque
// pointers into the fake's records and calls the fake's function of that name.

#include "service_fake/fake_client.h"

#include <type_traits>

#include "device/test_hooks.h"
#include "service/service_client.h"

namespace tilo2::fake {

namespace {

template <auto Impl, typename Entry>
struct Bridge;

template <auto Impl, typename R, typename... A>
struct Bridge<Impl, R (*)(A...)> {
  static R Call(A... args) {
    if constexpr (std::is_pointer_v<R>) {
      return reinterpret_cast<R>(Impl(Rec(args)...));
    } else {
      return Impl(Rec(args)...);
    }
  }
};

// Every entry of the list, bridged to the fake's function of the same name:
// an entry the fake has no function for fails the build here.
constinit const core::ServiceClient kFakeClient = {
#define TILO2_CLIENT_ENTRY(result, name, parameters) \
  .name = &Bridge<&client::Tdev##name, decltype(core::ServiceClient::name)>::Call,
#define TILO2_CLIENT_OWN_ENTRY(result, name, parameters) \
  .name = &Bridge<&client::name, decltype(core::ServiceClient::name)>::Call,
#include "service/service_client_entries.inc"
};

// Installed before any test runs, so the layer never reaches the real client
// in a program that links the fake.
[[maybe_unused]] const bool kInstalled = (InstallClient(), true);

}  // namespace

void InstallClient() { core::SetServiceClient(&kFakeClient); }

const core::ServiceClient& FakeClient() { return kFakeClient; }

}  // namespace tilo2::fake
