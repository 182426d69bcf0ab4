// graphics/passes/object_gizmo.h: the object editor's move gizmo. While the
// editor window shows it, three arrows are drawn over the scene at the
// edited object's place (no depth test, never picked) and a left-button
// drag along an arrow moves that place. The window and the render thread
// share object_gizmo_state: the window places the gizmo (cell and position,
// reset request) and asks to end a drag; the render thread moves the
// position, keeps it inside its cell, and tells the window through two
// countdowns: dialog 7 hears 1300 thirty frames after a drag starts to move
// the object and 1310 once it has not moved for 360 frames.
//
// Slot 0 of the built-in gizmo slots is the object editor's; the mesh
// editor runs the same interaction (render_reset_marker,
// draw_editor_geometry) on the same slot.
//
// The arrows' hit test, drag axis and vertex rebuild are the mesh editor's
// services; until it exists they are named stand-ins (no arrow is ever
// hit, the vertices stay as they are), replaceable through gizmo_services.
//
// Threads: the window thread writes the requests, the cell and the
// position under the state's lock and the enabled byte without it; the
// render thread runs everything else.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "geometry/math3d.h"
#include "graphics/gl/view_tests.h"

namespace tavrin {

constexpr int32_t object_editor_dialog = 7;
constexpr int32_t gizmo_first_move_note = 1300, gizmo_settled_note = 1310;
constexpr int32_t gizmo_first_move_frames = 30, gizmo_settle_frames = 360;
constexpr float gizmo_still_limit = 0.005f;

struct object_gizmo_state {
  std::atomic<uint8_t> enabled{0};
  // Under `lock`:
  uint8_t reset_request = 0;
  uint8_t area_x = 0, area_y = 0;
  int8_t level = 0;
  float position[3]{};  // within the cell, 0 to below 65536 on x and z
  uint8_t clear_drag_request = 0;
  int32_t first_move_countdown = 0;
  int32_t settle_countdown = 0;
  std::mutex lock;
  // Render thread:
  uint8_t dragging[2]{};
  std::atomic<uint32_t> last_move_time{0};  // frame clock of the last move
};
object_gizmo_state& object_gizmo();

// What the gizmo reads of the world around it, plugged in by the program's
// assembly; unset: the left button is up, the ray empty, notes dropped.
struct gizmo_sources {
  bool (*left_button)() = nullptr;
  void (*pick_ray)(screen_ray& out) = nullptr;
  void (*notify_dialog)(int32_t dialog, int32_t value) = nullptr;
};
void set_gizmo_sources(const gizmo_sources& sources);

// The mesh editor's services on a gizmo slot.
struct gizmo_services {
  int32_t (*hit_test)(int32_t slot) = nullptr;  // the arrow hit nearest, -1 none
  void (*drag_axis)(int32_t handle, const vec3& position, const quat& orientation, vec3& origin,
                    vec3& direction) = nullptr;
  void (*vertex_rebuild)(int32_t slot, const vec3& centre, const quat& orientation) = nullptr;
};
// Unset members take the stand-ins.
void set_gizmo_services(const gizmo_services& services);

// The draw step; nothing while the gizmo is off.
void draw_object_gizmo();
// Re-arms a slot: it waits for the button's release and drags nothing.
void render_reset_marker(int32_t slot);
// One frame of interaction and drawing of a slot at p (moved by a drag).
void draw_editor_geometry(int32_t slot, vec3& p, const quat& orientation, const vec3& centre, int32_t& selected);

// Keep a coordinate in [0, 65536), carrying whole cells into the byte.
void normalize_area_coordinate(float& coordinate, uint8_t& area);
void normalize_level_coordinate(float& coordinate, int8_t& level);

// Where the parts of the object open in the editor are drawn from, added
// to their placements: the gizmo's cell relative to the camera's, plus the
// gizmo's position, minus the object's own offset within its area (mm).
vec3 gizmo_placement_offset(const uint8_t camera_area[2], int8_t camera_level, const vec3& object_offset);

// Everything back to off (tests, module reset).
void reset_object_gizmo();

}  // namespace tavrin
