/*
 * Holds mouse state that passes between threads: a ring of button changes and a camera drag, with
 * raw-mouse reports passed on as window events and a frame-time average beside them. A drag begins
 * by saving the camera's current values, and each later move works out angles and zoom from those
 * rather than from the last result. The camera gets copies, except that taking the pan also
 * empties it. Ring and drag have a lock each, and no function holds both.
 */
#include "client/core/mouse_input.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "client/core/main_window.h"
#include "client/core/preferences.h"
#include "client/core/window_event.h"
#include "foundation/program_error.h"

namespace tavrin {

namespace {

struct mouse_ring_entry {
  int32_t x = 0, y = 0;
  mouse_buttons buttons{};
};

// head is the next slot to write and tail the oldest entry; equal means empty, so one slot stays
// free to tell full from empty. current outlives the entries and is copied into each.
struct mouse_ring {
  std::mutex lock;
  std::array<mouse_ring_entry, mouse_ring_size> entries{};
  uint32_t head = 0, tail = 0;
  mouse_buttons current{};
};

mouse_ring ring;

void clear_ring_locked() {
  ring.head = ring.tail = 0;
  ring.current.fill(0);
}

struct camera_drag_state {
  std::mutex lock;
  bool active = false;
  camera_drag_start start;
  int32_t last_dx = 0, last_dy = 0;
  float yaw0 = 0, pitch0 = 0, zoom0 = 0;
  camera_inputs_record inputs;
};

camera_drag_state drag;

std::atomic<bool> raw_mouse{false};
std::atomic<uint32_t> average_ms{0};
uint32_t previous_frame_tick = 0;
bool frame_tick_seen = false;

// Outputs that the host's relative mode needs no longer: the absolute
// position of a device that reports one.
int32_t last_absolute_x = 0, last_absolute_y = 0;

void send_main_event(uint32_t kind, int32_t x, int32_t y) {
  window_event event;
  event.kind = kind;
  event.x = x;
  event.y = y;
  send_main_window_event(event);
}

float clamp_zoom(float zoom) { return std::clamp(zoom, 0.0f, camera_zoom_limit); }

// The zoom follows the vertical move: the start row is first pulled into the
// band that keeps the zoom within 0..23000, so a reversed move acts at once.
void zoom_with_drag(int32_t y) {
  int32_t height = int32_t(preference_u32(preference::window_height));
  if (height <= 0) return;
  float pixels_per_unit = float(height) / camera_zoom_limit;
  // With height 1150 and zoom0 11500 a pixel is worth 20 units; at y 500 the band is about -75 to
  // 1075, whose ends give zoom 23000 and 0. A start row of 400 lies inside and gives 11500 + 100 *
  // 20 = 13500.
  int32_t low = int32_t(float(y) + pixels_per_unit * (drag.zoom0 - camera_zoom_limit));
  int32_t high = int32_t(float(y) + pixels_per_unit * drag.zoom0);
  drag.start.y0 = std::clamp(drag.start.y0, low, high);
  drag.inputs.zoom = clamp_zoom(drag.zoom0 + float(y - drag.start.y0) * camera_zoom_limit / float(height));
}

void pan_with_drag(int32_t x, int32_t y) {
  int32_t dx = x - drag.start.x0, dy = y - drag.start.y0;
  // Only the change since the last move is added, because the pan gathers until take_camera_pan
  // empties it: totals of 10 and then 15 take 10 and then 5 from pan_x.
  drag.inputs.pan_x -= dx - drag.last_dx;
  drag.inputs.pan_y += dy - drag.last_dy;
  drag.inputs.pan_changed = true;
  drag.last_dx = dx;
  drag.last_dy = dy;
}

// Shifts the start point by as much as the pointer is moved back, so the distance dragged survives
// the warp: with start and anchor at 100, a pointer at 110 makes the start 90, and 100 - 90 is
// still 10. The host call runs under drag.lock, so it must not lead back into a function here that
// takes that lock.
void keep_pointer_at_anchor(int32_t x, int32_t y) {
  drag.start.x0 -= x - drag.start.anchor_x;
  drag.start.y0 -= y - drag.start.anchor_y;
  window_system* system = main_window_system();
  if (system) system->host().warp_pointer(drag.start.anchor_x, drag.start.anchor_y);
}

}  // namespace

void push_mouse_event(int32_t x, int32_t y, int32_t button, int32_t pressed) {
  if (button < 0 || button >= mouse_button_count) program_error("push_mouse_event() : bad button");
  std::lock_guard<std::mutex> hold(ring.lock);
  ring.current[size_t(button)] = uint8_t(pressed != 0);
  // Full when the next head would meet tail, as with head 31 and tail 0. The clear also drops the
  // button state just set, so each button reads as released until it is pushed again.
  if ((ring.head + 1) % mouse_ring_size == ring.tail) {
    clear_ring_locked();
    return;
  }
  ring.entries[ring.head] = {x, y, ring.current};
  ring.head = (ring.head + 1) % mouse_ring_size;
}

bool pop_mouse_event(int32_t& x, int32_t& y, mouse_buttons& buttons) {
  std::lock_guard<std::mutex> hold(ring.lock);
  if (ring.head == ring.tail) {
    x = y = 0;
    buttons = ring.current;
    return false;
  }
  const mouse_ring_entry& entry = ring.entries[ring.tail];
  x = entry.x;
  y = entry.y;
  buttons = entry.buttons;
  ring.tail = (ring.tail + 1) % mouse_ring_size;
  return true;
}

void clear_mouse_ring() {
  std::lock_guard<std::mutex> hold(ring.lock);
  clear_ring_locked();
}

int32_t set_raw_mouse(int32_t on) {
  bool wanted = on != 0;
  if (raw_mouse == wanted) return 0;
  window_system* system = main_window_system();
  // A refusal leaves flag and cursor as they were; with no window system the flag still changes.
  if (system && !system->host().set_relative_mode(wanted)) return -1;
  raw_mouse = wanted;
  set_raw_mouse_cursor(wanted);
  return 0;
}

bool raw_mouse_is_on() { return raw_mouse; }

void treat_raw_mouse_report(const raw_mouse_report& report) {
  int32_t dx = report.last_x, dy = report.last_y;
  if (report.flags & raw_move_absolute) {
    dx = report.last_x - last_absolute_x;
    dy = report.last_y - last_absolute_y;
    last_absolute_x = report.last_x;
    last_absolute_y = report.last_y;
  }
  if (dx != 0 || dy != 0) send_main_event(event_raw_motion, dx, dy);
  if (report.button_flags & raw_left_down) send_main_event(event_raw_left_button, 0, 0);
  if (report.button_flags & raw_right_down) send_main_event(event_raw_right_button, 0, 0);
  if (report.button_flags & raw_wheel) send_main_event(event_wheel, 0, report.button_data / 120);
}

void start_camera_drag(const camera_drag_start& start) {
  std::lock_guard<std::mutex> hold(drag.lock);
  drag.active = true;
  drag.start = start;
  drag.last_dx = drag.last_dy = 0;
  drag.yaw0 = drag.inputs.yaw;
  drag.pitch0 = drag.inputs.pitch;
  drag.zoom0 = drag.inputs.zoom;
}

void end_camera_drag() {
  std::lock_guard<std::mutex> hold(drag.lock);
  drag.active = false;
}

bool camera_drag_active() {
  std::lock_guard<std::mutex> hold(drag.lock);
  return drag.active;
}

void drag_camera_with_mouse(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> hold(drag.lock);
  if (!drag.active) return;
  // The modifiers are those saved at the start, so a key pressed during the drag changes nothing;
  // shift wins over ctrl.
  if (drag.start.modifiers & key_code_shift) {
    pan_with_drag(x, y);
  } else {
    // Half a degree a pixel, so 180 pixels turn the camera by 90 degrees.
    constexpr float radians_per_pixel = float(std::numbers::pi / 360.0);
    drag.inputs.yaw = drag.yaw0 + float(x - drag.start.x0) * radians_per_pixel;
    if (drag.start.modifiers & key_code_ctrl)
      drag.inputs.pitch = drag.pitch0 + float(y - drag.start.y0) * radians_per_pixel;
    else
      zoom_with_drag(y);
  }
  keep_pointer_at_anchor(x, y);
}

camera_inputs_record copy_camera_inputs() {
  std::lock_guard<std::mutex> hold(drag.lock);
  return drag.inputs;
}

void set_camera_zoom(float zoom) {
  std::lock_guard<std::mutex> hold(drag.lock);
  drag.inputs.zoom = clamp_zoom(zoom);
}

void set_camera_angles(float yaw, float pitch) {
  std::lock_guard<std::mutex> hold(drag.lock);
  drag.inputs.yaw = yaw;
  drag.inputs.pitch = pitch;
}

bool take_camera_pan(int32_t& pan_x, int32_t& pan_y) {
  // Reading and zeroing under one lock loses no pan that a move might add in between.
  std::lock_guard<std::mutex> hold(drag.lock);
  pan_x = drag.inputs.pan_x;
  pan_y = drag.inputs.pan_y;
  bool changed = drag.inputs.pan_changed;
  drag.inputs.pan_changed = false;
  drag.inputs.pan_x = drag.inputs.pan_y = 0;
  return changed;
}

void update_frame_time_average(uint32_t now) {
  if (!frame_tick_seen) {
    frame_tick_seen = true;
    previous_frame_tick = now;
  }
  // The unsigned difference holds when the tick wraps: previous 0xFFFFFFFB and now 5 give 10,
  // raised to 33. The first call has difference 0 and also counts as 33.
  uint32_t elapsed = std::clamp(now - previous_frame_tick, 33u, 1000u);
  previous_frame_tick = now;
  // A new frame weighs one quarter: average 100 and a frame of 200 give 125.
  average_ms = (3 * average_ms + elapsed) / 4;
}

uint32_t frame_time_average() { return average_ms; }

joystick_reader load_joystick_function() {
  // The hosts give no joystick yet: the vehicle step then reads the keys only.
  return nullptr;
}

void reset_mouse_input() {
  clear_mouse_ring();
  {
    std::lock_guard<std::mutex> hold(drag.lock);
    drag.active = false;
    drag.start = {};
    drag.last_dx = drag.last_dy = 0;
    drag.yaw0 = drag.pitch0 = drag.zoom0 = 0;
    drag.inputs = {};
  }
  raw_mouse = false;
  average_ms = 0;
  previous_frame_tick = 0;
  frame_tick_seen = false;
  last_absolute_x = last_absolute_y = 0;
}

}  // namespace tavrin
