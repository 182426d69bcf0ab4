/*
 * Drives the client's frame from the renderer's callbacks: engine_update settles the client state
 * and then runs either the world steps or the waiting steps, and engine_draw draws the matching
 * view, notes half the frame's length and may then hold the thread in throttle. Drawing work goes
 * to a hook of client_draw() where one is bound, otherwise mostly to frame_step under the step's
 * name. The tick given to set_frame_tick is the time that the steps and the frame length work
 * from. Request flags raised by windows are consumed here.
 */
#include "client/core/frame_driver.h"

#include <mutex>

#include "client/core/area_loading.h"
#include "client/core/avatar_step_hooks.h"
#include "client/core/camera_inputs.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/client_window_event.h"
#include "client/core/draw_hooks.h"
#include "client/core/main_window.h"
#include "client/core/media_hooks.h"
#include "client/core/module_reset.h"
#include "client/core/mouse_input.h"
#include "client/core/preferences.h"
#include "client/core/scene_step_hooks.h"
#include "client/core/sky_inputs.h"
#include "client/core/sound_hooks.h"
#include "client/core/webcam_hooks.h"
#include "gui/dialogs.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

// The plain fields have no lock, so they belong to the thread that runs the callbacks; the atomic
// ones can be read from other threads during a frame.
struct frame_state {
  std::atomic<uint32_t> tick{0};
  uint32_t in_world_frames = 0;
  uint32_t previous_tick = 0;
  std::atomic<uint32_t> halved_ms{0};
  bool near_view = false;
  uint32_t outside_frames = 0;
  std::atomic<bool> main_pass{false};
};

frame_state frame;

std::mutex clock_lock;
frame_clock clock_hooks;

uint32_t clock_now() {
  // The hook runs with clock_lock held, so it must not call set_frame_clock: one thread cannot
  // take a std::mutex twice.
  std::lock_guard<std::mutex> hold(clock_lock);
  return clock_hooks.now ? clock_hooks.now() : tick_count_ms();
}

void clock_sleep(uint32_t ms) {
  std::function<void(uint32_t)> sleep;
  {
    // The hook is copied out and called after the lock is released; otherwise set_frame_clock
    // would block for the whole sleep.
    std::lock_guard<std::mutex> hold(clock_lock);
    sleep = clock_hooks.sleep;
  }
  if (sleep)
    sleep(ms);
  else
    sleep_ms(ms);
}

bool in_world_frames() {
  // One read into a local, so that both comparisons judge the same state. DISCONNECTED counts too,
  // so a connection lost after this frame's update still gets its world drawn.
  uint32_t state = client_state;
  return state == WORLD_RUNNING || state == DISCONNECTED;
}

void apply_near_view_mode(bool near_view) {
  frame.near_view = near_view;
  frame_step(near_view ? "apply_near_view_mode(near)" : "apply_near_view_mode(normal)");
}

void pick_with_mouse_ring() {
  int32_t x = 0, y = 0;
  mouse_buttons buttons{};
  // At most one queued event is taken per frame, so clicks that pile up are worked off over
  // several frames, each at its own position.
  if (!pop_mouse_event(x, y, buttons)) {
    x = last_mouse_x;
    y = last_mouse_y;
  }
  if (client_draw().mouse_step)
    client_draw().mouse_step(x, y, buttons.data());
  else
    pick_under_mouse(x, y, buttons.data());
}

// A step of the 3D view: its hook when bound, else its named stand-in.
void view_step(void (*hook)(), const char* stand_in) {
  if (hook)
    hook();
  else
    frame_step(stand_in);
}

void apply_depth_range(bool in_world) {
  if (client_draw().depth_range) client_draw().depth_range(frame.near_view, in_world);
}

bool avatars_drawn() { return upload_override_flag() || profile_state_for_uploads() >= 4; }

void run_world_frame_steps() {
  // Equality makes this fire once, when the count reaches 1800, and not on the frames after it.
  if (++frame.in_world_frames == start_guard_frames) reset_start_counter();
  ++world_frame;  // the area loading's delays count these frames
  media_frame_step();
  // Must come before apply_depth_range, which passes frame.near_view on. If the request flips
  // between the two reads, the mode in force is merely applied again and the next world frame
  // catches the difference.
  if (near_view_requested != frame.near_view) apply_near_view_mode(near_view_requested);
  apply_depth_range(true);
  pick_with_mouse_ring();
  wake_webcam_viewer_step();
  view_step(client_draw().rotate_pick_lists, "begin_render_frame");
  run_update_domains_in_view();
  run_update_objects_in_view();
  frame_step("play_animations");
  run_update_timed_entries(frame.tick);
  run_move_own_avatar();
  run_move_vehicles();
  run_send_own_avatar_move();
  run_update_avatars();
  view_step(client_draw().update_attached_lights, "update_attached_lights");
  run_update_camera();
  view_step(client_draw().recenter_lights, "recentre_lights");
  update_frame_time_average(frame.tick);
  frame_step("tick_people_window");
  run_update_sky();
  set_shadow_map_count_step(int32_t(preference_u32(preference::shadow_level)));
  frame_step("compute_shadow_matrices");
  frame_step("gfx_set_shadow_matrices");
}

void run_waiting_frame_steps() {
  // Leaving the world in near view drops the request as well, or the next world frame would switch
  // back to it. A request raised while the view is normal stays and takes effect in the next world
  // frame.
  if (frame.near_view) {
    near_view_requested = false;
    apply_near_view_mode(false);
  }
  apply_depth_range(false);
  set_shadow_map_count_step(0);
  run_update_waiting_view();
}

void prepare_uploads_when_allowed() {
  if (avatars_drawn()) view_step(client_draw().prepare_gpu_uploads, "prepare_gpu_uploads");
}

void passes(int count) {
  for (int i = 0; i < count; ++i) frame_step("pass");
}

void answer_statistics_requests() {
  // In the first two blocks the flag falls after the passes, so a request that arrives during them
  // is covered by the same notice. In the last two it falls first, so such a request leads to
  // another round in the next frame.
  if (texture_memory_request) {
    passes(2);
    texture_memory_request = false;
    notify_dialog(27, 100);
  }
  if (active_lights_request) {
    passes(2);
    active_lights_request = false;
    notify_dialog(32, 100);
  }
  if (particles_request) {
    particles_request = false;
    passes(1);
    notify_dialog(35, 100);
  }
  if (sounds_request) {
    sounds_request = false;
    passes(1);
    notify_dialog(36, 100);
  }
}

void draw_world() {
  frame.main_pass = true;
  if (client_draw().draw) {
    if (client_draw().prepare_gpu_uploads && avatars_drawn()) client_draw().prepare_gpu_uploads();
    client_draw().draw(true, avatars_drawn());
    answer_statistics_requests();
    return;
  }
  frame_step("gfx_set_shadow_matrices(start)");
  passes(2);
  frame_step("depth_passes");
  frame_step("gfx_set_shadow_matrices(frame)");
  passes(1);
  frame_step("prepare_area_tiles");
  prepare_uploads_when_allowed();
  passes(1);
  frame_step("render_shadow_maps");
  passes(1);
  frame_step("render_pass_object_lists(1)");
  run_update_3d_sounds(frame.tick);
  passes(2);
  answer_statistics_requests();
  frame_step("media_surface_pass");
  frame_step("webcam_pass");
  frame_step("meshed_frame_step");
  // The exchange reads and clears in one step, so a request raised at the same moment is either
  // served now or kept for the next frame.
  if (lights_list_request.exchange(false)) frame_step("lights_list_pass");
}

void draw_waiting_view() {
  if (client_draw().draw)
    client_draw().draw(false, avatars_drawn());
  else
    frame_step("loading_view_pass");
  if (++frame.outside_frames == 2) set_background_brush(2);
  frame_step("meshed_frame_step");
}

bool throttled() {
  // Losing the foreground matters only while the world runs; in other states the client is held
  // back only when minimised.
  return minimised_flag || (client_state == WORLD_RUNNING && !foreground_flag);
}

// A hidden client keeps the world moving about 30 times a second, without drawing.
void throttle() {
  // At most 30 sleeps of 33 ms, about 990 ms, then the renderer gets its thread back. The
  // condition is tested before each step, so a restored window resumes after the current one.
  for (uint32_t step = 0; step < throttle_steps && throttled(); ++step) {
    // Replaces the value engine_draw has just computed.
    frame.halved_ms = throttled_halved_frame_ms;
    clock_sleep(throttle_sleep_ms);
    // Minimised outside the world, the loop only sleeps.
    if (client_state != WORLD_RUNNING) continue;
    // The renderer sets no tick during this loop, so it is taken from the clock. previous_tick
    // stays put, so the next frame's length covers the whole hold: from 5000 to 6000 it gives 500.
    frame.tick = clock_now();
    ++world_frame;
    run_update_3d_sounds(frame.tick);
    run_update_domains_in_view();
    run_update_objects_in_view();
    frame_step("play_animations");
    run_update_timed_entries(frame.tick);
    run_move_own_avatar();
    run_move_vehicles();
    run_send_own_avatar_move();
    frame_step("update_avatars");
    run_update_camera();
    frame_step("renderer_step");
    view_step(client_draw().hidden_round, "render_pass_object_lists(0)");
  }
}

// Filled by position, so the order must stay that of the fields in engine_callbacks; the nullptr
// is the overlay.
const engine_callbacks callbacks{engine_init,          engine_update, engine_shadow_draw, engine_draw, nullptr,
                                 engine_mouse_position, engine_release};

}  // namespace

std::atomic<bool> texture_memory_request{false}, active_lights_request{false}, particles_request{false},
    sounds_request{false}, lights_list_request{false};
std::atomic<bool> near_view_requested{false};

const engine_callbacks& client_engine_callbacks() { return callbacks; }

void engine_init() {
  frame_step("set_hdr_output");
  frame_step("set_renderer_start_flag");
  view_step(client_draw().init, "renderer_setup_steps");
}

void engine_update() {
  if (client_state == STATE_RESET_DIRECTX_LAYERS) {
    // The state moves on only after the reset, so whoever waits for the connect window's state
    // finds the modules already reset.
    reset_client_modules();
    move_client_state(STATE_RESET_DIRECTX_LAYERS, OPEN_CONNECT_WINDOW);
  }
  // At most one of the two moves is made per update. After the first, the world steps already run
  // in this same update; after the second, the waiting steps do.
  if (!move_client_state(GAME_INIT_FIRST_FRAME, WORLD_RUNNING)) move_client_state(DISCONNECTED, SERVER_DISCONNECTED);
  if (client_state == WORLD_RUNNING)
    run_world_frame_steps();
  else
    run_waiting_frame_steps();
}

void engine_shadow_draw() {
  if (!in_world_frames()) return;
  frame.main_pass = false;
  if (client_draw().shadow_draw) {
    client_draw().shadow_draw(true, avatars_drawn());
    return;
  }
  frame_step("prepare_area_tiles");
  prepare_uploads_when_allowed();
  frame_step("render_shadow_maps");
}

void engine_draw() {
  frame_step("renderer_step");
  if (in_world_frames())
    draw_world();
  else
    draw_waiting_view();
  frame_step("render_flush_pending");
  frame_step("render_timed_notify");
  frame_step("end_of_frame");
  uint32_t tick = frame.tick;
  // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 is 32 ms, halved
  // 16. This must precede throttle, which overwrites halved_ms.
  frame.halved_ms = (tick - frame.previous_tick) / 2;
  frame.previous_tick = tick;
  throttle();
}

void engine_mouse_position(int32_t& x, int32_t& y) {
  x = last_mouse_x;
  y = last_mouse_y;
}

void engine_release() {
  if (client_draw().release) {
    client_draw().release();
    return;
  }
  frame_step("renderer_release_steps");
}

void set_frame_tick(uint32_t tick) { frame.tick = tick; }
uint32_t frame_tick() { return frame.tick; }
uint32_t in_world_frame_count() { return frame.in_world_frames; }
uint32_t halved_frame_time() { return frame.halved_ms; }
bool main_pass() { return frame.main_pass; }
bool near_view_in_force() { return frame.near_view; }

void set_frame_clock(frame_clock clock) {
  std::lock_guard<std::mutex> hold(clock_lock);
  clock_hooks = std::move(clock);
}

// Leaves the clock hooks and world_frame as they are.
void reset_frame_driver() {
  frame.tick = 0;
  frame.in_world_frames = 0;
  frame.previous_tick = 0;
  frame.halved_ms = 0;
  frame.near_view = false;
  frame.outside_frames = 0;
  frame.main_pass = false;
  near_view_requested = false;
  texture_memory_request = active_lights_request = particles_request = sounds_request = lights_list_request = false;
}

}  // namespace tavrin
