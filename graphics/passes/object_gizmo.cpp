/*
 * Runs a drag state machine on a gizmo slot and draws the slot's mesh. Each frame
 * draw_object_gizmo turns cell and position into a camera-relative point, lets
 * draw_editor_geometry slide it along the grabbed axis, then converts it back and carries whole
 * cells into the area and level bytes. The distance moved starts two countdowns whose ends are
 * reported to the dialog.
 */
#include "graphics/passes/object_gizmo.h"

#include <cmath>

#include "geometry/ray_triangle.h"
#include "graphics/passes/builtin_geometry.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/pass_calls.h"

namespace tavrin {

namespace {

constexpr float area_span = 65536.0f;
constexpr uint32_t no_pick = 0xFFFFFF;

gizmo_sources sources;

// The mesh editor's services until it exists: no arrow is hit, and the
// vertices keep what they hold.
int32_t gizmo_hit_test_stand_in(int32_t) { return -1; }
void gizmo_drag_axis_stand_in(int32_t, const vec3& position, const quat&, vec3& origin, vec3& direction) {
  origin = position;
  direction = {1, 0, 0};
}
void gizmo_vertex_rebuild_stand_in(int32_t, const vec3&, const quat&) {}

// Fills the empty members, so the drawing code can call each service without a null test.
gizmo_services with_stand_ins(gizmo_services s) {
  if (!s.hit_test) s.hit_test = gizmo_hit_test_stand_in;
  if (!s.drag_axis) s.drag_axis = gizmo_drag_axis_stand_in;
  if (!s.vertex_rebuild) s.vertex_rebuild = gizmo_vertex_rebuild_stand_in;
  return s;
}
gizmo_services services = with_stand_ins({});

bool left_button() { return sources.left_button && sources.left_button(); }

screen_ray pick_ray() {
  screen_ray ray;
  if (sources.pick_ray) sources.pick_ray(ray);
  return ray;
}

void notify(int32_t value) {
  if (sources.notify_dialog) sources.notify_dialog(object_editor_dialog, value);
}

// The area difference wraps to a signed byte and so takes the short way round the 256 cells: area
// 2 seen from camera area 254 gives +4 cells, or 262144. The level difference does not wrap.
vec3 cell_offset(const object_gizmo_state& g, const uint8_t camera_area[2], int8_t camera_level) {
  return {float(int8_t(uint8_t(g.area_x - camera_area[0]))) * area_span, float(int32_t(g.level) - camera_level) * area_span,
          float(int8_t(uint8_t(g.area_y - camera_area[1]))) * area_span};
}

// The point of the slot's drag axis nearest to the pick ray.
bool nearest_on_axis(const gizmo_slot& s, vec3& out) {
  const screen_ray ray = pick_ray();
  const vec3 origin{s.drag_origin[0], s.drag_origin[1], s.drag_origin[2]};
  const vec3 direction{s.drag_direction[0], s.drag_direction[1], s.drag_direction[2]};
  return line_nearest_point(out, ray.start, ray.end, origin, direction);
}

void set_lighting() {
  gpu().set_ambient_light({1, 1, 1});
  gpu().set_sun_light({0, 0, 0}, {1, 0, 0});
  material_record material{};
  for (float& c : material.colour) c = 1.0f;
  material.ambient_on = 1;
  gpu().set_material(material);
}

// Zero means idle, so the note goes out once per start, on the step from 1 to 0.
void count_down(int32_t& countdown, int32_t note) {
  if (countdown <= 0) return;
  if (--countdown == 0) notify(note);
}

// Floor, not truncation, makes negative values borrow a cell: -100 gives cells = -1, a coordinate
// of 65436 and a cell one lower. Non-finite values are left alone, since converting them to an
// integer is undefined.
void normalize(float& c, int32_t& cell) {
  if (!std::isfinite(c)) return;
  if (c >= area_span || c < 0) {
    const double cells = std::floor(double(c) / area_span);
    c = float(double(c) - cells * area_span);
    cell += int32_t(cells);
  }
  // For example -0.001 + 65536 rounds to 65536 as a float; setting it to 0 and adding a cell
  // cancels the borrow made above.
  if (c >= area_span) {  // a tiny negative value rounded up
    c = 0;
    cell += 1;
  }
}

}  // namespace

object_gizmo_state& object_gizmo() {
  static object_gizmo_state state;
  return state;
}

void set_gizmo_sources(const gizmo_sources& s) { sources = s; }
void set_gizmo_services(const gizmo_services& s) { services = with_stand_ins(s); }

void normalize_area_coordinate(float& coordinate, uint8_t& area) {
  int32_t cell = area;
  normalize(coordinate, cell);
  // Keeping the low byte wraps the cells: 255 plus one becomes 0.
  area = uint8_t(cell & 0xFF);
}

void normalize_level_coordinate(float& coordinate, int8_t& level) {
  int32_t cell = level;
  normalize(coordinate, cell);
  level = int8_t(uint8_t(cell & 0xFF));
}

void render_reset_marker(int32_t slot) {
  builtin().move_gizmo.slots[slot].state = 0;
  object_gizmo().dragging[slot] = 0;
}

// p is both input and output. selected receives the arrow's handle only on frames in which a drag
// placed p, and is -1 otherwise.
void draw_editor_geometry(int32_t slot, vec3& p, const quat& orientation, const vec3& centre, int32_t& selected) {
  gizmo_slot& s = builtin().move_gizmo.slots[slot];
  uint8_t& dragging = object_gizmo().dragging[slot];
  selected = -1;
  const bool held = left_button();
  // The slot arms only once the button is seen up, so a press already held at a reset cannot grab
  // an arrow.
  if (s.state == 0 && !held) s.state = 1;
  if (s.state == 1) {
    if (held && !dragging) {
      s.selected_handle = services.hit_test(slot);
      if (s.selected_handle >= 0) {
        vec3 origin, direction, grab;
        services.drag_axis(s.selected_handle, p, orientation, origin, direction);
        // The axis is stored at the grab, so later frames measure along the same line although p
        // moves.
        s.drag_origin[0] = origin.x, s.drag_origin[1] = origin.y, s.drag_origin[2] = origin.z;
        s.drag_direction[0] = direction.x, s.drag_direction[1] = direction.y, s.drag_direction[2] = direction.z;
        if (nearest_on_axis(s, grab)) {
          // Keeping the distance from p to the grabbed point stops p from jumping: a grab at x 130
          // with p at 100 stores 30, and a later nearest point at 150 puts p at 120.
          s.drag_offset[0] = grab.x - p.x, s.drag_offset[1] = grab.y - p.y, s.drag_offset[2] = grab.z - p.z;
          dragging = 1;
        }
      }
    }
    if (held && dragging) {
      vec3 h;
      // Without a nearest point p stays put for this frame, and the drag goes on.
      if (nearest_on_axis(s, h)) {
        p = {h.x - s.drag_offset[0], h.y - s.drag_offset[1], h.z - s.drag_offset[2]};
        selected = s.selected_handle;
      }
    }
    if (!held) dragging = 0;
  }
  services.vertex_rebuild(slot, centre, orientation);
  const auto& gizmo = builtin().move_gizmo;
  gpu().draw_indexed(s.vertices, 0, gizmo.indices, 0, gizmo_index_count, texture_set{}, no_pick);
}

void draw_object_gizmo() {
  object_gizmo_state& g = object_gizmo();
  if (!g.enabled.load()) return;
  set_lighting();
  const frame_inputs inputs = read_frame_inputs();
  {
    std::lock_guard<std::mutex> lock(g.lock);
    if (g.reset_request) {
      render_reset_marker(0);
      g.reset_request = 0;
    }
    const vec3 o = cell_offset(g, inputs.camera_area, inputs.camera_level);
    const float before[3] = {g.position[0], g.position[1], g.position[2]};
    vec3 p{g.position[0] + o.x, g.position[1] + o.y, g.position[2] + o.z};
    gpu().set_depth_state(false, false);
    mat4 identity;
    mat4_identity(identity);
    gpu().set_world_matrix(identity.m);
    if (g.clear_drag_request) {
      g.dragging[0] = 0;
      g.clear_drag_request = 0;
    }
    int32_t selected = -1;
    // Copied before the drag changes p, so the arrows are rebuilt at the frame's starting place
    // and follow a drag one frame later.
    const vec3 centre = p;
    draw_editor_geometry(0, p, quat{0, 0, 0, 1}, centre, selected);
    gpu().set_depth_state(true, true);
    g.position[0] = p.x - o.x;
    g.position[1] = p.y - o.y;
    g.position[2] = p.z - o.z;
    normalize_area_coordinate(g.position[0], g.area_x);
    normalize_level_coordinate(g.position[1], g.level);
    normalize_area_coordinate(g.position[2], g.area_y);
    const float moved = std::fabs(g.position[0] - before[0]) + std::fabs(g.position[1] - before[1]) +
                        std::fabs(g.position[2] - before[2]);
    if (moved > gizmo_still_limit) {
      g.last_move_time.store(gpu().frame_clock ? gpu().frame_clock() : 0);
      // Each moving frame restarts the settle wait, while a first-move countdown already running
      // is left to finish. Both take their first step in this same frame.
      g.settle_countdown = gizmo_settle_frames;
      if (g.first_move_countdown == 0) g.first_move_countdown = gizmo_first_move_frames;
    }
  }
  // The countdowns can call the dialog, so they run after the lock is released; a callback that
  // took the same lock would otherwise deadlock.
  count_down(g.first_move_countdown, gizmo_first_move_note);
  count_down(g.settle_countdown, gizmo_settled_note);
}

// Takes the state's lock, which is not recursive, so the caller must not hold it.
vec3 gizmo_placement_offset(const uint8_t camera_area[2], int8_t camera_level, const vec3& object_offset) {
  object_gizmo_state& g = object_gizmo();
  std::lock_guard<std::mutex> lock(g.lock);
  const vec3 o = cell_offset(g, camera_area, camera_level);
  return {o.x + g.position[0] - object_offset.x, o.y + g.position[1] - object_offset.y,
          o.z + g.position[2] - object_offset.z};
}

void reset_object_gizmo() {
  object_gizmo_state& g = object_gizmo();
  g.enabled.store(0);
  {
    std::lock_guard<std::mutex> lock(g.lock);
    g.reset_request = 0;
    g.area_x = g.area_y = 0;
    g.level = 0;
    g.position[0] = g.position[1] = g.position[2] = 0;
    g.clear_drag_request = 0;
    g.first_move_countdown = g.settle_countdown = 0;
  }
  g.dragging[0] = g.dragging[1] = 0;
  g.last_move_time.store(0);
}

}  // namespace tavrin
