// client/core/window_event.h: the record that the main window procedure
// (main_window.h) hands to the main event handler for every event, and the
// 32-bit key code shared by the main window and the dialogs.
//
// Kinds and what makes them (positions are client coordinates unless said):
//    0 start            run_main_window, once, before the message loop
//    1 moved            placement offer (main_window_placement.h): x, y outer position
//    2 resized          placement offer: width, height outer size
//    3 minimised        placement offer of a minimisation
//    4 activation       a = 1 active, 0 inactive; none between the main window and its dialogs
//    5 key              a = key_code, b = scan code; one per unit of the repeat count;
//                       all fields 0 when another program takes the activation
//    6 mouse moved      x, y; only on a new position, left button up
//    7 left down        a = 1 press, 2 double click; x, y
//    8 mouse dragged    x, y; only on a new position, left button down
//    9 left up          x, y
//   10 drag over frame  x, y screen position, while a dialog item is dragged
//   11 mouse left
//   12 wheel            y = delta / 120, truncated toward zero
//   13 middle button    a = 1 down, 0 up; only when the state changes
//   14 right up         x, y
//   15 timer
//   16 command          code = command id (below 32768), or the low 16 bits of a notify_main_window
//   17 close request
//   18 destroy
//   19 raw motion       x = dx, y = dy (non-zero)
//   20 raw left button
//   21 raw right button
#pragma once
#include <cstdint>

namespace tavrin {

enum window_event_kind : uint32_t {
  event_start = 0,
  event_moved = 1,
  event_resized = 2,
  event_minimised = 3,
  event_activation = 4,
  event_key = 5,
  event_mouse_moved = 6,
  event_left_down = 7,
  event_mouse_dragged = 8,
  event_left_up = 9,
  event_drag_over_frame = 10,
  event_mouse_left = 11,
  event_wheel = 12,
  event_middle_button = 13,
  event_right_up = 14,
  event_timer = 15,
  event_command = 16,
  event_close_request = 17,
  event_destroy = 18,
  event_raw_motion = 19,
  event_raw_left_button = 20,
  event_raw_right_button = 21,
  window_event_kind_count = 22,
};

struct window_event {
  uint32_t kind = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  uint16_t code = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

using main_event_handler = void (*)(const window_event& event);

// key_code bits: a character is its UTF-16 unit; a key is key_code_key + the
// virtual key, with the bits of the key's release and the modifiers held.
constexpr uint32_t key_code_shift = 0x10000;
constexpr uint32_t key_code_ctrl = 0x20000;
constexpr uint32_t key_code_alt = 0x40000;
constexpr uint32_t key_code_key = 0x80000;
constexpr uint32_t key_code_up = 0x100000;

// The key code of a key or character message (0 for any other message);
// `modifiers` are the modifier_bits held at that moment.
uint32_t make_key_code(uint32_t message, uint64_t wparam, uint8_t modifiers);

}  // namespace tavrin
