// scene/view/mouse_picking_hooks.h: what the mouse picking needs of the
// layers around it (the client core's cache, jobs, window and inputs, the
// camera, the avatars), plugged in by the program's assembly. The graphics
// hooks start out as the front end's own operations and the pick lists';
// every other unset hook answers as an offline client with no window:
// nothing cached, jobs and commands dropped, no modifier, no restriction,
// picking available, no avatar known.
//
// Render thread only (the hooks take the locks they need).
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/gl/view_tests.h"
#include "scene/movement/position_record.h"

namespace tavrin {

// The main window's place on the screen, for the cursor's return.
struct window_frame {
  int32_t left = 0, top = 0;                    // screen pixels
  int32_t border_x = 0, border_y = 0;           // frame border
  int32_t client_width = 1, client_height = 1;  // client area
};

// The worn restrictions of touches: the options word and, with bit
// 0x400, the greatest touch distance in metres.
struct touch_restrictions {
  uint32_t worn_options = 0;
  float touch_distance = 0;
};
constexpr uint32_t option_touch_distance = 0x400;

// A part of a worn object of the own avatar drawn on the screen.
struct screen_worn_part {
  mat4 placement;
  uint8_t signature[16]{};
  int32_t attachment_point = 0;  // 159 and above: a screen point
};

// What a file dropped at (x, y) learns of the point it landed on.
struct file_drop_target {
  uint32_t object_id = 0;
  uint8_t part_index = 0;
  int32_t world[3]{};  // 24.8 fixed point, east, north, up
  int32_t mesh[3]{};   // rounded mesh point
};

struct mouse_picking_hooks {
  // Graphics (defaults: the front end and the pick lists).
  uint32_t (*read_object_id)(int32_t x, int32_t y) = nullptr;
  bool (*resolve_pick_id)(uint32_t id, uint8_t entry[8]) = nullptr;
  void (*ray_at)(int32_t x, int32_t y, screen_ray& out) = nullptr;
  void (*view_ray_at)(int32_t x, int32_t y, screen_ray& out) = nullptr;
  void (*client_size)(int32_t& width, int32_t& height) = nullptr;

  // The client cache: the mesh container of a signature, read inside one
  // transaction; false when it is not cached.
  bool (*read_mesh_blob)(const uint8_t signature[16], std::vector<uint8_t>& out) = nullptr;
  // The server connection and the main window.
  void (*put_job)(uint8_t channel, const uint8_t* job, uint32_t size) = nullptr;
  void (*notify_main_window)(uint32_t command) = nullptr;
  void (*warp_cursor)(int32_t x, int32_t y) = nullptr;
  void (*main_window_frame)(window_frame& out) = nullptr;

  // Inputs and states of the client core and the windows.
  uint32_t (*modifiers)() = nullptr;  // 0x10000 Shift, 0x20000 Ctrl, 0x40000 Alt
  bool (*shooting_mode)() = nullptr;
  float (*arm_range)() = nullptr;  // metres; 1024 unset
  bool (*stop_menu)() = nullptr;
  bool (*editor_drag)() = nullptr;
  bool (*mesh_editor_open)() = nullptr;
  // Object picking: graphics level 2 or more, or the object-contact flag.
  bool (*picking_available)() = nullptr;
  touch_restrictions (*restrictions)() = nullptr;
  uint16_t (*own_session)() = nullptr;
  bool (*own_seated)() = nullptr;
  void (*own_place)(position_record& out) = nullptr;
  // The camera's place, the reference of every pick ray.
  void (*camera_place)(position_record& out) = nullptr;
  // The attachment id of a worn object slot of an avatar.
  uint32_t (*attachment_id)(uint16_t session, int16_t slot) = nullptr;
  // A part of the own avatar's worn object in `slot`; false when missing.
  bool (*own_worn_part)(int16_t slot, uint8_t part_index, screen_worn_part& out) = nullptr;
  // The file-drop slot whose cursor position is (x, y) takes the target;
  // false when no slot waits there. `uploaded`: its picture is on the server.
  bool (*fill_file_drop)(int32_t x, int32_t y, const file_drop_target& target, bool& uploaded,
                         int32_t& slot) = nullptr;
  void (*send_drop_image)(int32_t slot) = nullptr;

  // The camera's side of the focus: its yaw and pitch, its zoom, and
  // turning it to look along `v` (from the point to the own avatar).
  void (*camera_angles)(float& yaw, float& pitch) = nullptr;
  float (*camera_zoom)() = nullptr;
  void (*aim_camera_at)(const vec3& v) = nullptr;
  // The client core's drag accumulator: started with the window centre the
  // cursor was put at and the modifiers held, ended at the release.
  void (*focus_started)(int32_t centre_x, int32_t centre_y, uint32_t modifiers) = nullptr;
  void (*focus_ended)() = nullptr;
};

void set_mouse_picking_hooks(const mouse_picking_hooks& hooks);
// The hooks with every unset graphics hook filled with the front end's.
const mouse_picking_hooks& picking_hooks();

// An avatar of the scene by session: its place; false when absent. A
// stand-in until the avatars are built: no avatar is ever found.
bool find_avatar(uint16_t session, position_record& out);

#ifdef TAVRIN_TEST_HOOKS
// Tests: the avatars find_avatar answers with (nullptr: none).
void set_avatar_finder_for_tests(bool (*finder)(uint16_t session, position_record& out));
#endif

}  // namespace tavrin
