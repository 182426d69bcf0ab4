// server/services/intertavrin_messages.h: short typed messages between the
// servers of the installation (REQUEST_TYPE_INTERTAVRIN_MESSAGE on channel
// 6), addressed to a server id and either to its app service (object 0,
// app_service.h) or to script items there.
//
// Sending keeps a cache of connections to other servers, one per target
// server id, valid for 40 s after its last message; each message takes the
// next number of the target's SERVER_URL2 message counter. A message to the
// own server id is handed at once to the receiving side. A server whose own
// port is 15000 or above sends nothing to others and ignores what others
// send; it still handles what it sends itself.
//
// Receiving accepts a message only from a connection whose address and
// port are those of a SERVER_URL2 row of the sender it names, with the own
// server id as target, a text of at most 1024 units and a size of exactly
// 82 + 2 x length bytes; the same number twice in a row from one sender is
// delivered once.
//
// Everything here runs on the channel-6 thread; sending and the delivery
// steps run inside the caller's transaction, the job handler opens its own.
#pragma once
#include <cstdint>

#include "protocol/jobs_scripts.h"

namespace tavrin {

constexpr uint32_t intertavrin_header_size = request_intertavrin_message::head_size;
constexpr uint16_t intertavrin_max_length = 1024;
// How long a cached connection serves, and its close delays after a
// message was sent and after one was received.
constexpr uint32_t peer_message_lifetime_ms = 40000;
constexpr uint32_t message_sent_close_delay_ms = 50000;
constexpr uint32_t message_received_close_delay_ms = 60000;

// Script events raised by messages.
constexpr uint32_t script_event_tavrin_message_received = 23;
constexpr uint32_t script_event_app_response = 26;
constexpr uint32_t script_event_app_friend = 27;
constexpr uint32_t tavrin_message_event_size = 2094;
constexpr uint32_t app_response_event_size = 60;

// Sends one message; text holds 2 x length bytes (UTF-16 units, little
// endian). 0, or -1 when the target has no row, address or connection (or
// the length is above 1024).
int32_t send_intertavrin_message(const uint8_t user[16], uint32_t object, const uint8_t target[8],
                                 uint32_t kind_or_target, const uint8_t name[32], uint16_t length,
                                 const uint8_t* text);

// The connection cache: the index of a valid entry for the server id (one
// is opened when none is valid), or -1.
int32_t get_peer_connection(const uint8_t server_id[8]);
// The cached connection of an index from get_peer_connection.
uint32_t peer_connection_of(int32_t index);
// The next message number for a server id (its first SERVER_URL2 row in
// index "ID" counts it): 0, or -1 with number 0 when it has no row.
int32_t next_message_number(const uint8_t server_id[8], uint32_t& number);
// A connection was lost: its cache entries go.
void forget_message_connection(uint32_t connection);
// Tests: the cache and the tick counter start afresh.
void reset_message_connections();

// Channel-6 handler of REQUEST_TYPE_INTERTAVRIN_MESSAGE.
int32_t treat_request_intertavrin_message(uint8_t channel, uint32_t session, uint32_t size,
                                          const uint8_t* job);

// The receiving side: object 0 to the app service, else to script items.
void dispatch_intertavrin_message(const uint8_t from[8], uint32_t object, const uint8_t user[16],
                                  uint32_t kind_or_target, const uint8_t name[32],
                                  uint16_t length, const uint8_t* text);

// APP_RESPONSE {user, app, server id, attachment} for every running script
// of the object.
void deliver_message_to_object_item(uint32_t object_id, const uint8_t app[32],
                                    const uint8_t user[16], const uint8_t server[8],
                                    uint32_t attachment);

// The channel-6 tick's step: sends every queued app message and, on every
// eighth call, runs the app wait table's time-outs.
void send_queued_messages_and_timeouts();

}  // namespace tavrin
