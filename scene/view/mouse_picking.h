// scene/view/mouse_picking.h: the mouse in the 3D view, once a frame. The
// frame's mouse event (the oldest of the client core's mouse ring, or the
// cursor with the current buttons) finds what lies under the cursor: the
// id drawn into the object-id target, resolved through the pick lists, then
// refined on the mesh. A fresh left press touches an object part, clicks an
// avatar or shoots; Alt or the middle button starts the camera focus on a
// point; a dropped item or picture lands where the pointer is; a right
// click prepares the main window's menu of what is under it.
//
// Mouse event bytes: 0 left held, 1 middle held, 2 right click (a pulse at
// the release), 3 item dropped, 4 file dropped.
//
// Commands posted to the main window: 202 / 203 cursor in its focus form
// and back, 31000 + kind a drop on that kind, 32000 + kind a right click on
// that kind (0 nothing), 31504 the avatar menu (distance in window_results).
//
// Threads: the render thread runs the step; the focus record is under its
// lock; window_results are written before their command is posted and read
// by the window thread when it handles it (copied under a lock).
#pragma once
#include <array>
#include <cstdint>

#include "scene/view/pick_hits.h"

namespace tavrin {

constexpr uint32_t command_focus_cursor = 202, command_normal_cursor = 203;
constexpr uint32_t command_drop_on = 31000, command_menu_on = 32000, command_avatar_menu = 31504;
constexpr uint32_t focus_key_shift = 0x10000, focus_key_ctrl = 0x20000, focus_key_alt = 0x40000;

// The 8-byte pick entry: byte 0 the kind (1 land, 2 sky, 3 area object
// part, 4 avatar, 5 worn object on the screen), byte 1 the part index;
// kind 3: area u16 at 4, object number u16 at 6; kind 4: session u16 at 4,
// worn slot i16 at 6 (-1 the body); kind 5: worn slot i16 at 6.
using pick_bytes = std::array<uint8_t, 8>;

void mouse_step(int32_t x, int32_t y, const uint8_t buttons[5]);

// 0 with the entry under the cursor; -1 with a zero entry when nothing is
// there or the id has left the pick lists.
int32_t resolve_pick_under_cursor(pick_bytes& out);

// The touched point of the current pick: kind 3 the object's id and the mesh
// hit; other kinds the floor hit when it is set.
bool pick_touch_point(const screen_ray& ray, bool& skinned, position_record& world, uint32_t& object_id);

// The camera focus on the point under the cursor.
void start_camera_focus();

// What the main window reads when it handles a command of the step.
struct window_results {
  pick_bytes pick{};
  position_record floor_hit;
  bool floor_hit_set = false;
  position_record drop_point;
  screen_ray saved_ray;
  int32_t avatar_distance = 0;  // metres
};
window_results copy_window_results();

// The frame's left button and pick ray (the move gizmo reads them).
bool mouse_left_held();
screen_ray current_pick_ray();

// The camera focus, shared with the camera under its lock.
struct camera_focus_record {
  bool active = false;
  float yaw = 0, pitch = 0, zoom = 0;  // the camera's at the start
  int32_t last_offset[2]{};            // the cursor's from the window centre
  int32_t centre[2]{};                 // window centre, screen pixels
  int32_t half_size[2]{};              // half the client size
  uint32_t modifiers = 0;              // held at the start
  uint8_t middle = 0;                  // middle button at the start
};
camera_focus_record copy_camera_focus();

// Everything back to its first state (module reset, tests).
void reset_mouse_picking();

}  // namespace tavrin
