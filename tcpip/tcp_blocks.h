// tcpip/tcp_blocks.h: whole-buffer sends and receives with a deadline, as
// page writers, actions and the HTTP loop use them.
//
//   CS_write          sends the whole buffer within `seconds` (fixed for the
//                     call); writes its failure lines always. While the
//                     handler gathers a hook's reply (begin_reply_buffer),
//                     it appends to that reply instead and succeeds.
//   write_tcpip_block the HTTP loop's twin; its lines need the trace switch
//   read_tcpip_block  receives exactly `length` bytes within `seconds`
//   flush_reply       sends what a hook has gathered so far (a hook that
//                     holds no database transaction may call it)
//
// A raised stop flag ends a send or a receive as a passed deadline does.
//
// Results: 0 or -1 (the callers then abandon the request).
#pragma once
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"
#include "tcpip/tcp_connection.h"

namespace tavrin {

int CS_write(tcp_handler& handler, str_desc data, uint32_t seconds);
int write_tcpip_block(tcp_handler& handler, str_desc data, uint32_t seconds);
int read_tcpip_block(tcp_handler& handler, uint32_t length, uint8_t* buffer, uint32_t seconds);

// The hook's reply: CS_write appends to `reply` until end_reply_buffer.
void begin_reply_buffer(tcp_handler& handler, std::string& reply);
void end_reply_buffer(tcp_handler& handler);
// Sends the gathered bytes (with the waits their writes asked for) and
// empties the buffer; 0 or -1. Does nothing outside a hook's reply.
int flush_reply(tcp_handler& handler);

}  // namespace tavrin
