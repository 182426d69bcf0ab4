// client/core/client_state.h: the client state machine's state, one u32
// shared by the window thread (client_window_event), the frame driver, the
// login handlers of the channel threads and the windows. Every move is a
// compare-exchange from the state the mover expects, so a move made on
// stale knowledge does nothing.
//
//   0 CHECK_KEYS --keys valid--------------------------------> 2
//   0 --no keys: wait window, key thread--> 1 MAKING_KEYS --3 ticks--> 2
//   2 CHECK_PROFILE --valid name--> 5 ; --none--> 3 PROFILE_WINDOW_OPEN
//   3 --profile window saved (window)--> 4 PROFILE_DONE --tick--> 5
//   5 WAIT_FOR_SERVERS --servers known--> 6 (wait window open) or 7
//   6 WAIT_FOR_KEYS --keys valid--> 7
//   7 STATE_RESET_DIRECTX_LAYERS --module reset (frame; chat edition: tick)--> 8
//   8 OPEN_CONNECT_WINDOW --tick--> 9 CHOOSING_SERVER
//   9 --login sent (connect window)--> 10 LOGIN_SENT
//  10 --upgrade needed (login)--> 11 UPGRADE_REQUIRED
//  10, 11 --connection closed: connect window notified, it sets--> 9
//  10 --proceed (login)--> 14 IN_WORLD --world set-up--> 15 (chat: 16)
//  15 GAME_INIT_FIRST_FRAME --first frame--> 16 WORLD_RUNNING
//  other --connection closed--> 17 DISCONNECTED --frame (chat: tick)--> 18
//  18 SERVER_DISCONNECTED --clean-up--> 7
// 12 and 13 are never set; the connection-closed handler tests them.
#pragma once
#include <atomic>
#include <cstdint>

namespace tavrin {

enum client_state_value : uint32_t {
  CHECK_KEYS = 0,
  MAKING_KEYS = 1,
  CHECK_PROFILE = 2,
  PROFILE_WINDOW_OPEN = 3,
  PROFILE_DONE = 4,
  WAIT_FOR_SERVERS = 5,
  WAIT_FOR_KEYS = 6,
  STATE_RESET_DIRECTX_LAYERS = 7,
  OPEN_CONNECT_WINDOW = 8,
  CHOOSING_SERVER = 9,
  LOGIN_SENT = 10,
  UPGRADE_REQUIRED = 11,
  IN_WORLD = 14,
  GAME_INIT_FIRST_FRAME = 15,
  WORLD_RUNNING = 16,
  DISCONNECTED = 17,
  SERVER_DISCONNECTED = 18,
  client_state_count = 19,
};

extern std::atomic<uint32_t> client_state;

// Moves from `expected` to `next`; false (nothing changed) when the state
// was not `expected`.
bool move_client_state(uint32_t expected, uint32_t next);
// Sets the state whatever it was. Every change (by either call) writes
// "info: client_state <from> -> <to>" to the trace.
void set_client_state(uint32_t next);

// States 14 to 16.
bool is_in_world();
inline constexpr auto& in_world = is_in_world;

}  // namespace tavrin
