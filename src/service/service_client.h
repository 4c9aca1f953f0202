#pragma once
// The device layer's one way into the device-service client: one typed entry
// per client function, so device tests can hand the layer a scripted client
// while the real one stays linked. The entries are those of
// service/service_client_entries.inc, in its order; each has the signature
// and meaning of the device_service.h function named "Tdev" + its name
// (an own entry's: its name alone).

#include <cstddef>

#include "foundation/layer_namespaces.h"
#include "service/device_service.h"
#include "service/notifier_table.h"

namespace tilo2::core::service {

struct ServiceClient {
#define TILO2_CLIENT_ENTRY(result, name, parameters) result(*name) parameters;
#include "service/service_client_entries.inc"
};

// The list's entries by position; kCount is how many there are.
enum class ServiceClientEntry : size_t {
#define TILO2_CLIENT_ENTRY(result, name, parameters) name,
#include "service/service_client_entries.inc"
  kCount
};

// The table holds the list's entries and nothing else: a member written into
// the struct by hand, outside the list, would be left null by every client
// filled from the list, and stops the build here instead.
static_assert(sizeof(ServiceClient) ==
                  static_cast<size_t>(ServiceClientEntry::kCount) * sizeof(void (*)()),
              "ServiceClient has a member that service_client_entries.inc does not list");

// The real client: each entry is the function of the same name.
extern const ServiceClient kRealServiceClient;

}  // namespace tilo2::core::service
