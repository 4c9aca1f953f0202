/*
 * Each request here is one unicast exchange through TiloIoKdpxExec with no payload; the printer's
 * result field and reply bytes are reduced to a result code, and the connected check reuses the
 * client-address query.
 */
#include <cstring>

#include "foundation/logger.h"
#include "io/io_types.h"
#include "io/kdpx.h"

namespace tilo2::core::io {

namespace {

constexpr size_t kStatusReplySize = 13;

}  // namespace

int TiloIoKdpxGetClientAddress(const char* target, int* client) {
  if (!target || !client) return kIoParameterError;
  uint8_t reply[4] = {};
  size_t length = sizeof reply;
  int result = 0;
  // A failed exchange and a nonzero printer result both become kIoError, so the caller cannot tell
  // a timeout from a refusal.
  if (TiloIoKdpxExec(target, kKdpxQuery, KDPX_CLIENT_ADDRESS, nullptr, 0, &result, reply,
                     &length) != 0 ||
      result != 0) {
    return kIoError;
  }
  // Bytes a short reply lacks stay 0.
  std::memcpy(client, reply, sizeof reply);
  return kIoSuccess;
}

int TiloIoKdpxGetStatus(const char* target, int* status) {
  if (!target || !status) return kIoParameterError;
  uint8_t reply[kStatusReplySize] = {};
  size_t length = sizeof reply;
  int result = 0;
  if (TiloIoKdpxExec(target, kKdpxQuery, KDPX_INTERFACE_STATUS, nullptr, 0, &result, reply,
                     &length) != 0) {
    return kIoError;
  }
  // A printer result at or above the error floor, or a reply that is not exactly 13 bytes long,
  // still succeeds but sets the status to -1.
  if (result >= kKdpxResultErrorFloor || length != kStatusReplySize) {
    *status = -1;
    return kIoSuccess;
  }
  // Reply bytes 1 to 4 of 01 02 03 04 give 0x04030201.
  const uint32_t value = uint32_t{reply[1]} | (uint32_t{reply[2]} << 8) |
                         (uint32_t{reply[3]} << 16) | (uint32_t{reply[4]} << 24);
  *status = static_cast<int>(value);
  return kIoSuccess;
}

int TiloIoKdpxClearConnectionTimeout(const char* target) {
  if (!target) return kIoParameterError;
  uint8_t reply[1];
  size_t length = sizeof reply;
  int result = 0;
  if (TiloIoKdpxExec(target, kKdpxControl, KDPX_CLEAR_CONNECTION_TIMEOUT, nullptr, 0, &result,
                     reply, &length) != 0 ||
      result != 0) {
    log_error_line("ERROR", __FILE__, __LINE__);
    return kIoFailure;
  }
  return kIoSuccess;
}

int TiloIoKdpxCheckConnected(const char* target) {
  if (!target) return kIoParameterError;
  int client = 0;
  const int rc = TiloIoKdpxGetClientAddress(target, &client);
  if (rc != kIoSuccess) return rc;
  // A client address of 0 means no client holds the data port.
  return client == 0 ? kIoError : kIoSuccess;
}

}  // namespace tilo2::core::io
