// client/core/frame_driver.h: the callbacks that the renderer calls on its
// thread (engine_callbacks): init once, then every frame update, shadow
// draw and draw, the mouse position when it needs it, and release at the
// end. The update makes the frame's state moves (7 -> 8 after the module
// reset, 15 -> 16, 17 -> 18) and runs the per-frame steps in their order;
// the draw throttles a minimised or hidden client to about 30 world steps a
// second without drawing.
//
// Threads: the render thread runs the callbacks; the request flags of the
// statistics windows and the near-view request are atomics set by windows.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace tavrin {

struct engine_callbacks {
  void (*init)();
  void (*update)();
  void (*shadow_draw)();
  void (*draw)();
  void (*overlay)();  // none in this client
  void (*mouse_position)(int32_t& x, int32_t& y);
  void (*release)();
};

const engine_callbacks& client_engine_callbacks();

void engine_init();
void engine_update();
void engine_shadow_draw();
void engine_draw();
void engine_mouse_position(int32_t& x, int32_t& y);
void engine_release();

constexpr uint32_t start_guard_frames = 1800;
constexpr uint32_t throttle_sleep_ms = 33, throttle_steps = 30, throttled_halved_frame_ms = 1000;

// Set by the renderer before each frame; read by every step.
void set_frame_tick(uint32_t tick);
uint32_t frame_tick();
uint32_t in_world_frame_count();
uint32_t halved_frame_time();
bool main_pass();

// Requests of the statistics windows and the camera window.
extern std::atomic<bool> texture_memory_request, active_lights_request, particles_request, sounds_request,
    lights_list_request;
extern std::atomic<bool> near_view_requested;
bool near_view_in_force();

// The clock and the sleep of the throttle (tests put fakes in their place).
struct frame_clock {
  std::function<uint32_t()> now;
  std::function<void(uint32_t)> sleep;
};
void set_frame_clock(frame_clock clock);

// The frame state back to a first start (tests).
void reset_frame_driver();

}  // namespace tavrin
