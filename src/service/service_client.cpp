#include "service/service_client.h"

namespace tilo2::core::service {

// Constant-initialised, so it is complete before any static constructor runs.
constinit const ServiceClient kRealServiceClient = {
#define TILO2_CLIENT_ENTRY(result, name, parameters) .name = &Tdev##name,
#define TILO2_CLIENT_OWN_ENTRY(result, name, parameters) .name = &name,
#include "service/service_client_entries.inc"
};

}  // namespace tilo2::core::service
