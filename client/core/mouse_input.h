// client/core/mouse_input.h: mouse input handed from the window thread to
// the render thread.
//
//   mouse ring      31 button changes with their positions; the window thread
//                   pushes (push_mouse_event), the frame pops one a frame
//                   (pop_mouse_event); a push into a full ring clears it and
//                   is lost. Buttons: 0 left, 1 middle, 2 right, 3 an
//                   inventory item released over the world, 4 a dropped picture.
//   raw mouse       the combat mode's mouse: the host's relative mode; its
//                   reports become events 19 (motion), 20 (left), 21 (right)
//                   and 12 (wheel) through treat_raw_mouse_report
//   camera drag     the middle-button drag that the picking starts and ends;
//                   drag_camera_with_mouse turns, tilts, zooms or pans the
//                   camera_inputs record that the camera reads
//   frame time      the average milliseconds of a frame (33..1000 a frame)
//   joystick        the host's joystick reader, none when the host has none
//
// Threads: the ring and the camera drag are under their own locks; the
// raw-mouse flag is an atomic; update_frame_time_average runs on the render
// thread (or the chat edition's window thread) and the average is atomic.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

namespace tavrin {

constexpr uint32_t mouse_ring_size = 32;  // holds at most 31 entries
constexpr int32_t mouse_button_count = 5;
using mouse_buttons = std::array<uint8_t, mouse_button_count>;

void push_mouse_event(int32_t x, int32_t y, int32_t button, int32_t pressed);
// The oldest entry; false when the ring is empty (x = y = 0 and the current
// button states).
bool pop_mouse_event(int32_t& x, int32_t& y, mouse_buttons& buttons);
void clear_mouse_ring();

// Raw mouse: 0 on success (or nothing to change), -1 when the host refuses.
int32_t set_raw_mouse(int32_t on);
bool raw_mouse_is_on();

// One report of the raw mouse, as a device gives it.
constexpr uint16_t raw_move_absolute = 0x0001;
constexpr uint16_t raw_left_down = 0x0001, raw_right_down = 0x0004, raw_wheel = 0x0400;
struct raw_mouse_report {
  uint16_t flags = 0;         // raw_move_absolute
  uint16_t button_flags = 0;  // raw_left_down, raw_right_down, raw_wheel
  int16_t button_data = 0;    // wheel: 120 a notch, up positive
  int32_t last_x = 0, last_y = 0;
};
// Sends the main window's events of one report (19, 20, 21, 12).
void treat_raw_mouse_report(const raw_mouse_report& report);

// What the camera reads of the mouse (Part of the scene's camera inputs).
struct camera_inputs_record {
  float yaw = 0, pitch = 0;  // radians; yaw relative to the avatar's heading
  float zoom = 0;            // 0..23000
  int32_t pan_x = 0, pan_y = 0;
  bool pan_changed = false;
};
constexpr float camera_zoom_limit = 23000.0f;

// The camera drag, started and ended by the picking.
struct camera_drag_start {
  int32_t x0 = 0, y0 = 0;
  uint32_t modifiers = 0;  // key_code_shift / key_code_ctrl held at the start
  int32_t anchor_x = 0, anchor_y = 0;  // the pointer's place, kept during the drag
};
void start_camera_drag(const camera_drag_start& start);
void end_camera_drag();
bool camera_drag_active();
void drag_camera_with_mouse(int32_t x, int32_t y);
// The record under the drag lock; take_camera_pan takes the pan and zeroes
// it, clearing pan_changed.
camera_inputs_record copy_camera_inputs();
void set_camera_zoom(float zoom);  // clamped to 0..23000
void set_camera_angles(float yaw, float pitch);
bool take_camera_pan(int32_t& pan_x, int32_t& pan_y);

// Frame time average: `now` is the frame's tick.
void update_frame_time_average(uint32_t now);
uint32_t frame_time_average();

// The joystick position reader of the host; null when there is none.
struct joystick_position {
  uint32_t x = 0, y = 0, z = 0, buttons = 0;
};
using joystick_reader = bool (*)(uint32_t joystick, joystick_position& position);
joystick_reader load_joystick_function();

// Everything back to a first start (tests).
void reset_mouse_input();

}  // namespace tavrin
