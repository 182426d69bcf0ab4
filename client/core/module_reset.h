// client/core/module_reset.h: every module's world data emptied between two
// connections, and the goodbye to the server.
//
//   reset_client_modules  in state 7 (the render thread between two frames,
//                         the chat edition's window thread): the set-ups made
//                         once per run, then the 44 steps in their fixed
//                         order, each the reset of the module that owns it
//   prepare_own_shape     step 37: the worn shape as a kind-9 container whose
//                         signature the shape sender announces
//   send_client_disconnects_now  REQUEST_TYPE_CLIENT_DISCONNECTS_NOW (flag 0
//                         closing, 1 leaving for another place), the area
//                         loading stopped, then after a one-second pause the
//                         connection closed
//
// Threads: the reset runs where state 7 is handled; every step takes its
// module's lock. send_client_disconnects_now blocks its caller for the pause.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

namespace tavrin {

constexpr uint32_t disconnect_pause_ms = 1000;
constexpr float chat_edition_shape_scale = 0.05f;

void reset_client_modules();
void send_client_disconnects_now(int32_t flag);
// Returns the shape's signature (also remembered for the shape sender).
std::array<uint8_t, 16> prepare_own_shape();
std::array<uint8_t, 16> own_shape_signature();
float own_avatar_scale();

// The graphics preferences brought into their ranges (once per run), and
// the far distances the renderer takes from the viewing distance.
struct renderer_start_values {
  float far_mm = 0, far_mm_squared = 0;
  uint32_t far_areas = 0;  // metres / 64
  bool vertical_sync = false;
};
renderer_start_values renderer_values();

// The pause of send_client_disconnects_now (tests count it instead of sleeping).
void set_disconnect_sleep(std::function<void(uint32_t)> sleep);
// The once-per-run set-ups may run again (tests of a second run).
void forget_once_per_run_setups();

}  // namespace tavrin
