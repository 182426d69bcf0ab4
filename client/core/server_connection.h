// client/core/server_connection.h: the one server connection of the client.
//
//   server_session   the connection number that net_connect gave for the
//                    server (-1: none yet); every client request goes to it
//                    and the channel threads compare an ending session with it
//   server_address   the address and port that server_session was opened to;
//                    channel 7 opens its second connection to the same place
//   client_io        the transport face the client core uses (the process's
//                    transport; tests put a double in its place)
//
// Threads: the login start (window thread) writes both under the connection
// lock before the login job leaves; the channel threads read them.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/net_address.h"
#include "transport/transport_io.h"

namespace tavrin {

struct server_place {
  net_address address{};
  uint16_t port = 0;
};

extern std::atomic<int32_t> server_session;

// The server connection, when there is one.
std::optional<connection_number> server_connection();
bool is_server_session(uint32_t session);

server_place get_server_address();
void set_server_connection(int32_t session, const server_place& place);

transport_io& client_io();
// null: the process's transport again.
void set_client_io(transport_io* io);

// Sends a job to the server on the channel; nothing while there is no server
// connection.
void put_server_job(uint8_t channel, const uint8_t* job, uint32_t size);

}  // namespace tavrin
