// winsys/messages.h: the numbers and records of the window messages.
//
// A message is (window, message number, wparam, lparam). Mouse positions in
// lparam are two signed 16-bit halves (x low, y high): window-relative for
// client messages, screen (OS client area) for non-client ones and the
// wheel. Key messages carry the virtual key in wparam and in lparam the
// repeat count (bits 0..15), the set-1 scan code (16..23), Alt held (29),
// key already down (30) and key being released (31).
#pragma once
#include <cstdint>

namespace tavrin {

using window_handle = uint64_t;  // 0: no window

enum window_message : uint32_t {
  msg_null = 0x0000,
  msg_create = 0x0001,          // lparam: 0; result -1 refuses the window
  msg_destroy = 0x0002,
  msg_move = 0x0003,            // to the main window: lparam the OS window's client area's desktop position
  msg_size = 0x0005,            // lparam: new width, height
  msg_activate = 0x0006,        // wparam: activation_state; lparam: the other window (or 0)
  msg_set_focus = 0x0007,       // wparam: the window that lost the focus (or 0)
  msg_kill_focus = 0x0008,      // wparam: the window that gets the focus (or 0)
  msg_paint = 0x000F,
  msg_close = 0x0010,
  msg_quit = 0x0012,
  msg_erase_background = 0x0014,
  msg_set_cursor = 0x0020,      // lparam: hit code (low 16 bits), mouse message (high 16 bits)
  msg_window_pos_changing = 0x0046,  // lparam: window_placement*, to be edited by the procedure
  msg_window_pos_changed = 0x0047,   // lparam: const window_placement*
  msg_nc_destroy = 0x0082,
  msg_nc_hit_test = 0x0084,     // lparam: screen point; result: hit_code
  msg_nc_activate = 0x0086,     // wparam: 1 active, 0 inactive; lparam: the other window
  msg_nc_lbutton_down = 0x00A1, // wparam: hit code; lparam: screen point
  msg_nc_lbutton_up = 0x00A2,
  msg_input = 0x00FF,           // relative motion: wparam: dx, lparam: dy (signed)
  msg_key_down = 0x0100,
  msg_key_up = 0x0101,
  msg_char = 0x0102,            // wparam: UTF-16 unit
  msg_sys_key_down = 0x0104,
  msg_sys_key_up = 0x0105,
  msg_command = 0x0111,
  msg_sys_command = 0x0112,     // wparam: system_command_close...
  msg_timer = 0x0113,           // wparam: timer id
  msg_mouse_move = 0x0200,      // wparam: mouse_key_flags
  msg_lbutton_down = 0x0201,
  msg_lbutton_up = 0x0202,
  msg_lbutton_double_click = 0x0203,
  msg_rbutton_down = 0x0204,
  msg_rbutton_up = 0x0205,
  msg_rbutton_double_click = 0x0206,
  msg_mbutton_down = 0x0207,
  msg_mbutton_up = 0x0208,
  msg_mbutton_double_click = 0x0209,
  msg_mouse_wheel = 0x020A,     // wparam: delta (signed, high 16 bits) and key flags; lparam: screen point
  msg_device_change = 0x0219,   // wparam: device_nodes_changed when displays change
  msg_drop_files = 0x0233,      // to the main window; lparam: screen point of the drop; take_dropped_file gives the path
  msg_mouse_leave = 0x02A3,
  msg_user = 0x0400,
};

enum activation_state : uint64_t { activation_inactive = 0, activation_active = 1, activation_click = 2 };

enum hit_code : int64_t {
  hit_nowhere = 0,
  hit_client = 1,
  hit_caption = 2,
  hit_left = 10,
  hit_right = 11,
  hit_top = 12,
  hit_top_left = 13,
  hit_top_right = 14,
  hit_bottom = 15,
  hit_bottom_left = 16,
  hit_bottom_right = 17,
};

enum mouse_key_flags : uint64_t {
  mouse_key_left = 0x01,
  mouse_key_right = 0x02,
  mouse_key_shift = 0x04,
  mouse_key_control = 0x08,
  mouse_key_middle = 0x10,
};

constexpr uint64_t system_command_close = 0xF060;
constexpr uint64_t device_nodes_changed = 7;

// Flags of window_placement.
enum placement_flags : uint32_t {
  placement_no_size = 0x0001,
  placement_no_move = 0x0002,
  placement_no_z_order = 0x0004,
  placement_no_activate = 0x0010,
  placement_show = 0x0040,
  placement_hide = 0x0080,
};

// A position change offered to a window's procedure; what the procedure
// leaves in it is applied.
struct window_placement {
  window_handle window = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t flags = 0;
};

struct window_rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const window_rect&) const = default;
};

inline int64_t point_lparam(int32_t x, int32_t y) {
  return int64_t(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}
inline int32_t lparam_x(int64_t lparam) { return int16_t(uint16_t(uint64_t(lparam) & 0xFFFF)); }
inline int32_t lparam_y(int64_t lparam) { return int16_t(uint16_t((uint64_t(lparam) >> 16) & 0xFFFF)); }

}  // namespace tavrin
