/*
 * Allocates and frees the TCP connection record, which owns only its strdup'd address copy.
 */
#include "io/tcp_record.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tilo2::core::io {

TiloIoConnection_t* NewTcpRecord(const char* target) {
  auto* connection = new (std::nothrow) TiloIoConnection_t{};
  if (!connection) return nullptr;
  connection->type = kIoTypeTcp;
  connection->socket = -1;
  // A failed copy frees the record again, so a non-null result always holds an address.
  connection->address = strdup(target);
  if (!connection->address) {
    delete connection;
    return nullptr;
  }
  return connection;
}

void FreeTcpRecord(TiloIoConnection_t* connection) {
  if (!connection) return;
  std::free(connection->address);
  delete connection;
}

}  // namespace tilo2::core::io
