// server/world/world_bindings.h: what the world plugs into the server core:
// the dispatch rows of the world's requests and the world steps that the
// core calls (server/core/server_hooks.h). The start-up calls both before
// the channel threads run. The world's steps at the end of a session are
// declared beside their state (attachments, move relay, script locks, ...)
// or below, and take their place in the start-up's ordered list
// (app/session_end_steps.h).
#pragma once

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

void bind_world_rows(dispatch_table& table);
void bind_world_hooks(server_hooks& hooks);

// The move relays' 16-ms tick (channel 0): the avatar relay's tasks, then
// the vehicle relay's, in their order.
void relay_send_moves();
// A dropped connection's pending avatar and vehicle move acknowledgements
// go (channel 0).
void drop_avatar_move_acks(uint32_t session);
void drop_vehicle_move_acks(uint32_t session);

}  // namespace tavrin
