// server/core/dispatch_io.h: what the channel threads and the handlers of
// the server core need from the world around them: the transport's calls
// and its millisecond tick count, through the one transport face
// (transport/transport_io.h).
//
// The process uses its transport (process_transport_io()); tests install a
// test double with set_server_io before they run a loop or a handler, so
// that jobs, results and time are under their control. set_server_io is
// called before the channel threads start; after that every thread may
// call server_io().
#pragma once
#include <cstdint>

#include "transport/transport_io.h"

namespace tavrin {

constexpr uint32_t session_count = 1024;

transport_io& server_io();
// nullptr restores the process's transport.
void set_server_io(transport_io* io);

}  // namespace tavrin
