/*
 * Turns each mouse step into the action that fits what lies under the cursor: a touch, a shot, an
 * avatar click, a camera focus, a drop or a menu command. mouse_step stores the cursor, buttons
 * and ray, and the handlers resolve the pick from them, refine it with a mesh or floor hit and
 * send a job or post a window command. What the windows need is put into results before the
 * command is posted. The mouse state has no lock and belongs to the thread that runs mouse_step;
 * results and focus are shared under a lock each and handed out as copies.
 */
#include "scene/view/mouse_picking.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "geometry/world_position.h"
#include "protocol/jobs_avatars.h"
#include "protocol/jobs_scripts.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"
#include "scene/view/mouse_picking_hooks.h"

namespace tavrin {

namespace {

constexpr float default_arm_range = 1024.0f;
constexpr float area_span = 65536.0f;
constexpr uint8_t touch_channel = 2, shot_channel = 6;
constexpr int32_t first_screen_point = 159;

// The previous values tell a fresh press from a held button. pick keeps the last resolved answer,
// and the focus and touch helpers work from it instead of reading the screen again.
struct mouse_state {
  int32_t x = 0, y = 0;
  uint8_t left = 0, previous_left = 0;
  uint8_t middle = 0, previous_middle = 0;
  uint8_t right_click = 0;
  screen_ray ray;
  pick_bytes pick{};
};

mouse_state mouse;

std::mutex results_lock;
window_results results;

std::mutex focus_lock;
camera_focus_record focus;

// Byte 0 is the kind: 1 floor, 3 object part, 4 avatar, 5 own screen attachment. Byte 1 is the
// part index. Bytes 4-5 hold the area for an object or the session for an avatar, and bytes 6-7
// the slot.
uint8_t pick_kind_of(const pick_bytes& pick) { return pick[0]; }

// ---- Hook answers with the defaults of an unset hook ----------------------

void post(uint32_t command) {
  if (picking_hooks().notify_main_window) picking_hooks().notify_main_window(command);
}
void put_job(uint8_t channel, const uint8_t* job, uint32_t size) {
  if (picking_hooks().put_job) picking_hooks().put_job(channel, job, size);
}
uint32_t modifiers() { return picking_hooks().modifiers ? picking_hooks().modifiers() : 0; }
// An unset hook counts as false here, whereas picking_available below counts an unset hook as
// true.
bool flag(bool (*hook)()) { return hook && hook(); }
bool picking_available() { return !picking_hooks().picking_available || picking_hooks().picking_available(); }
touch_restrictions restrictions() {
  return picking_hooks().restrictions ? picking_hooks().restrictions() : touch_restrictions{};
}
uint16_t own_session() { return picking_hooks().own_session ? picking_hooks().own_session() : 0; }
position_record own_place() {
  position_record place;
  if (picking_hooks().own_place) picking_hooks().own_place(place);
  return place;
}
position_record camera_place() {
  position_record place;
  if (picking_hooks().camera_place) picking_hooks().camera_place(place);
  return place;
}
float arm_range() { return picking_hooks().arm_range ? picking_hooks().arm_range() : default_arm_range; }

// ---- Jobs -------------------------------------------------------------------

struct touch_job {
  uint8_t bytes[request_event_touch::size] = {};
};

touch_job touch_head(uint32_t object_id, uint8_t part_index) {
  touch_job job;
  put_u32le(job.bytes, request_event_touch::code);
  put_u32le(job.bytes + request_event_touch::object_id, object_id);
  job.bytes[request_event_touch::touch_kind] = part_index;
  return job;
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. Callers cast the result to
// uint32_t, which keeps negative coordinates as two's complement.
int32_t rounded(float v) { return int32_t(std::lround(double(v))); }

// The mesh point follows the 12 bytes of the world point within the positions field.
void put_mesh_point(touch_job& job, const vec3& mesh_point) {
  uint8_t* at = job.bytes + request_event_touch::positions + 12;
  put_u32le(at, uint32_t(rounded(mesh_point.x)));
  put_u32le(at + 4, uint32_t(rounded(mesh_point.y)));
  put_u32le(at + 8, uint32_t(rounded(mesh_point.z)));
}

// East, north, up in 24.8 fixed point.
void world_fixed(const position_record& place, uint32_t out[3]) { encode_world_position(local_of(place), out); }

// The job wants east, up, north while world_fixed gives east, north, up, hence the swapped indices
// 2 and 1.
void put_world_point(touch_job& job, const uint32_t world[3]) {
  uint8_t* at = job.bytes + request_event_touch::positions;
  put_u32le(at, world[0]);
  put_u32le(at + 4, world[2]);
  put_u32le(at + 8, world[1]);
}

void send_touch(const touch_job& job) {
#ifdef TAVRIN_TEST_HOOKS
  write_trace("info: touch %u part %u\n", get_u32le(job.bytes + request_event_touch::object_id),
              unsigned(job.bytes[request_event_touch::touch_kind]));
#endif
  put_job(touch_channel, job.bytes, sizeof job.bytes);
}

void send_shot(bool hit, uint16_t session) {
  uint8_t job[request_shot::size] = {};
  put_u32le(job, request_shot::code);
  job[request_shot::hit] = hit ? 1 : 0;
  put_u16le(job + request_shot::session_id, session);
  put_job(shot_channel, job, sizeof job);
}

void send_click_avatar(uint16_t session) {
  uint8_t job[request_event_click_avatar::size] = {};
  put_u32le(job, request_event_click_avatar::code);
  put_u16le(job + request_event_click_avatar::session_id, session);
  put_job(touch_channel, job, sizeof job);
}

// ---- Places -------------------------------------------------------------------

// Metres between two places.
float metres_between(const position_record& a, const position_record& b) {
  return local_position_distance(local_of(a), local_of(b));
}

// Millimetres from cell b to cell a.
vec3 cell_delta(const position_record& a, const position_record& b) {
  // The area difference is taken in 8 bits and read as signed, which gives the short way around
  // the edge of the map: area 2 against area 250 is -248, wraps to 8 and yields +8 areas. The
  // level does not wrap and is subtracted as a plain number.
  return {float(int8_t(uint8_t(a.area_x - b.area_x))) * area_span, float(int32_t(a.area_z) - b.area_z) * area_span,
          float(int8_t(uint8_t(a.area_y - b.area_y))) * area_span};
}

// The pick was drawn from an earlier state of the scene, so the area, the slot or the part may
// have gone since; each is checked before use. The returned pointer points into the area's slots
// and must not be kept once those can change.
const object_slot* picked_slot(const pick_bytes& pick, area_in_view*& area) {
  area = find_area_in_view(get_u16le(&pick[4]));
  if (!area) return nullptr;
  const uint16_t number = get_u16le(&pick[6]);
  if (number >= area->slots.size()) return nullptr;
  const object_slot& slot = area->slots[number];
  if (slot.object_id == 0 || pick[1] >= slot.parts.size()) return nullptr;
  return &slot;
}

// The mesh hit of the picked object part; false with zero coordinates when
// the mesh is not cached or missed.
bool object_part_hit(const screen_ray& ray, const pick_bytes& pick, bool& skinned, position_record& world,
                     vec3& mesh_point, uint32_t& object_id) {
  // Callers tell the failures apart by the outputs: object_id 0 means the object is gone, while an
  // id with a false result means no usable hit. skinned is filled in even on a miss, since a
  // skinned part may be touched without a point.
  skinned = false;
  object_id = 0;
  area_in_view* area = nullptr;
  const object_slot* slot = picked_slot(pick, area);
  if (!slot) return false;
  object_id = slot->object_id;
  const object_part& part = slot->parts[pick[1]];
  if (!part.mesh) return false;
  // The area number holds one coordinate in each byte: 0x0A05 splits into 5 and 10.
  const pick_cell cell{uint8_t(area->area & 0xFF), uint8_t(area->area >> 8), slot->level};
  mat4 object_placement;
  mat4_identity(object_placement);  // the part's placement is already in the area's space
  mesh_hit hit;
  const int32_t result = ray_mesh_hit(ray, camera_place(), cell, object_placement, part.placement,
                                      part.mesh->signature.data(), hit, 1.0f, 1.0f);
  skinned = hit.skinned;
  if (result != 0) return false;
  world = hit.world;
  mesh_point = hit.mesh_point;
  return true;
}

void refresh_floor_hit() {
  position_record hit;
  // The ray is cast before the lock is taken, so readers of the results wait only for the copy. On
  // a miss the old floor_hit stays in place and the flag alone marks it as unusable.
  const bool set = ray_floor_hit(mouse.ray, camera_place(), hit);
  std::lock_guard<std::mutex> lock(results_lock);
  results.floor_hit_set = set;
  if (set) results.floor_hit = hit;
}

void publish_pick() {
  std::lock_guard<std::mutex> lock(results_lock);
  results.pick = mouse.pick;
}

// ---- Left press -------------------------------------------------------------

void touch_object_part() {
  bool skinned = false;
  position_record world;
  vec3 mesh_point;
  uint32_t object_id = 0;
  const bool hit = object_part_hit(mouse.ray, mouse.pick, skinned, world, mesh_point, object_id);
  if (object_id == 0) return;  // the object has left the scene
  // A miss is dropped for a rigid part, but a skinned one is still touched, with both points left
  // at zero.
  if (!hit && !skinned) return;
  const touch_restrictions limits = restrictions();
  // The distance limit needs the world point of a hit. Written as a negated <=, the test also
  // refuses a distance that is not a number.
  if (hit && (limits.worn_options & option_touch_distance) &&
      !(metres_between(own_place(), world) <= limits.touch_distance))
    return;
  touch_job job = touch_head(object_id, mouse.pick[1]);
  if (hit) {
    uint32_t fixed[3];
    world_fixed(world, fixed);
    if (touch_allowed_by_blockings(fixed)) return;
    put_world_point(job, fixed);
    put_mesh_point(job, mesh_point);
  }
  send_touch(job);
}

// The checks run in order of precedence: the touch distance limit, shooting mode, a worn object,
// the seated click, and last the avatar menu. The limit is measured to the avatar even when a worn
// object was picked.
void click_avatar() {
  const uint16_t session = get_u16le(&mouse.pick[4]);
  const int16_t slot = int16_t(get_u16le(&mouse.pick[6]));
  position_record avatar;
  const bool known = find_avatar(session, avatar);
  const float distance = known ? metres_between(own_place(), avatar) : 0.0f;
  const touch_restrictions limits = restrictions();
  // An unknown avatar has distance 0, which would pass the limit, so known is required as well.
  if ((limits.worn_options & option_touch_distance) && !(known && distance <= limits.touch_distance)) return;
  // Shooting mode ends the click whether or not a shot is sent: aiming at oneself, at an unknown
  // avatar or beyond arm's range does nothing.
  if (flag(picking_hooks().shooting_mode)) {
    if (session != own_session() && known && distance <= arm_range()) send_shot(true, session);
    return;
  }
  // Slot -1, stored as 0xFFFF, means the avatar's body; other values name the worn object that was
  // hit.
  if (slot != -1) {
    const uint32_t id = picking_hooks().attachment_id ? picking_hooks().attachment_id(session, slot) : 0;
    send_touch(touch_head(id, mouse.pick[1]));
    return;
  }
  if (flag(picking_hooks().own_seated) && !flag(picking_hooks().stop_menu)) {
    send_click_avatar(session);
    return;
  }
  if (!known) return;
  {
    std::lock_guard<std::mutex> lock(results_lock);
    // Whole metres, cut off rather than rounded: 3.9 is stored as 3. It is stored before the
    // command is posted so that the menu finds it.
    results.avatar_distance = int32_t(distance);
  }
  post(command_avatar_menu);
}

void touch_screen_attachment() {
  const mouse_picking_hooks& hooks = picking_hooks();
  const int16_t slot = int16_t(get_u16le(&mouse.pick[6]));
  screen_worn_part part;
  if (!hooks.own_worn_part || !hooks.own_worn_part(slot, mouse.pick[1], part)) return;
  if (part.attachment_point < first_screen_point) return;
  int32_t width = 1, height = 1;
  if (hooks.client_size) hooks.client_size(width, height);
  // Both sizes are divisors below.
  if (width <= 0 || height <= 0) return;
  screen_ray ray;
  hooks.view_ray_at(mouse.x, mouse.y, ray);
  // The ray's x is squeezed to the window's shape, and its direction must then be rebuilt from the
  // scaled ends. In a 1600 by 900 window aspect is 0.5625, so an x of 800 becomes 450.
  const float aspect = float(height) / float(width);
  ray.start.x *= aspect;
  ray.end.x *= aspect;
  ray.direction = {ray.end.x - ray.start.x, ray.end.y - ray.start.y, ray.end.z - ray.start.z};
  vec3_normalize(ray.direction);
  // Point 159 keeps both scales at 1, point 160 scales y by height over width, and higher points
  // scale x by width over height: 0.5625 and about 1.78 in a 1600 by 900 window.
  float x_scale = 1, y_scale = 1;
  if (part.attachment_point == first_screen_point + 1)
    y_scale = aspect;
  else if (part.attachment_point > first_screen_point + 1)
    x_scale = float(width) / float(height);
  mat4 object_placement;
  mat4_identity(object_placement);
  mesh_hit hit;
  // Camera and cell are both default values, so no world offset enters: the part is tested in
  // screen space. Only the mesh point is sent, and the world point stays zero.
  if (ray_mesh_hit(ray, position_record{}, pick_cell{}, object_placement, part.placement, part.signature, hit,
                   x_scale, y_scale) != 0)
    return;
  const uint32_t id = hooks.attachment_id ? hooks.attachment_id(own_session(), slot) : 0;
  touch_job job = touch_head(id, mouse.pick[1]);
  put_mesh_point(job, hit.mesh_point);
  send_touch(job);
}

// An avatar picked while the mesh editor is open falls through to the last branch, like the floor
// or an empty pick: in shooting mode it sends a shot that hit nothing, otherwise it does nothing.
void act_on_fresh_press() {
  const uint8_t kind = pick_kind_of(mouse.pick);
  if (kind == 3) {
    touch_object_part();
  } else if (kind == 4 && !flag(picking_hooks().mesh_editor_open)) {
    click_avatar();
  } else if (kind == 5) {
    touch_screen_attachment();
  } else if (flag(picking_hooks().shooting_mode)) {
    send_shot(false, 0);
  }
}

void press_buttons() {
  if (!picking_available()) return;
  // Resolved on every step with a button down, not just on the press, so a focus restarted during
  // a drag uses what is under the cursor now.
  resolve_pick_under_cursor(mouse.pick);
  publish_pick();
  const bool alt = (modifiers() & focus_key_alt) != 0;
  // Lets one press act once: with left reading 0, 1, 1, 0 over four steps, only the second step
  // touches anything. A left press while middle was already down does not count as fresh either.
  const bool held_before = mouse.previous_left || mouse.previous_middle;
  if (alt || flag(picking_hooks().editor_drag) || mouse.middle || held_before) {
    if ((alt || mouse.middle) && !held_before) start_camera_focus();
    return;
  }
  act_on_fresh_press();
}

// ---- Camera focus -------------------------------------------------------------

// The focus point of the current pick, in its own cell.
bool focus_point(position_record& out) {
  const uint8_t kind = pick_kind_of(mouse.pick);
  if (kind == 4) {
    position_record avatar;
    if (!find_avatar(get_u16le(&mouse.pick[4]), avatar)) return false;
    const position_record camera = camera_place();
    const vec3 shift = cell_delta(avatar, camera);
    const vec3 at{avatar.position.x + shift.x, avatar.position.y + shift.y, avatar.position.z + shift.z};
    const vec3 from_start{at.x - mouse.ray.start.x, at.y - mouse.ray.start.y, at.z - mouse.ray.start.z};
    // The point stands at the avatar's x and z, but its height is that of the ray at the avatar's
    // distance, so the camera turns about the clicked height. From a start height of 1600 with
    // direction y -0.1 and a distance of 5000, the height is 1600 - 500 = 1100.
    local_position place{at.x, mouse.ray.start.y + vec3_length(from_start) * mouse.ray.direction.y, at.z,
                         camera.area_x, camera.area_y, camera.area_z};
    // The sum may lie outside the camera's cell; wrapping moves it into the cell it belongs to,
    // and a failure there means no focus.
    if (!wrap_world_position_from_origin(place)) return false;
    out = position_record{};
    set_place(out, place);
    return true;
  }
  if (kind == 3) {
    bool skinned = false;
    uint32_t object_id = 0;
    return pick_touch_point(mouse.ray, skinned, out, object_id);
  }
  if (kind == 1) return ray_floor_hit(mouse.ray, camera_place(), out);
  return false;
}

void end_camera_focus() {
  int32_t centre[2];
  {
    // The centre is copied out and the lock released before the hooks run, so a hook may call
    // copy_camera_focus without deadlock.
    std::lock_guard<std::mutex> lock(focus_lock);
    centre[0] = focus.centre[0];
    centre[1] = focus.centre[1];
    focus.active = false;
  }
  if (picking_hooks().focus_ended) picking_hooks().focus_ended();
  if (picking_hooks().warp_cursor) picking_hooks().warp_cursor(centre[0], centre[1]);
  post(command_normal_cursor);
}

bool focus_active() {
  std::lock_guard<std::mutex> lock(focus_lock);
  return focus.active;
}

// A change of modifier keys or of the middle button during a focus starts it anew with fresh
// angles and offsets. If that start finds no focus point the record stays as it was, so the change
// is seen again on the next step.
bool focus_inputs_changed() {
  const uint32_t held = modifiers();
  std::lock_guard<std::mutex> lock(focus_lock);
  return focus.active && (held != focus.modifiers || mouse.middle != focus.middle);
}

// ---- Drops --------------------------------------------------------------------

void drop_item() {
  // Has to come first: for a pick other than an object part, pick_touch_point answers with the
  // stored floor hit, which would otherwise be that of an earlier ray.
  refresh_floor_hit();
  if (resolve_pick_under_cursor(mouse.pick) != 0) return;
  publish_pick();
  bool skinned = false;
  uint32_t object_id = 0;
  position_record point;
  if (!pick_touch_point(mouse.ray, skinned, point, object_id)) return;
  {
    std::lock_guard<std::mutex> lock(results_lock);
    results.drop_point = point;
  }
  // The pick kind is added to the base command, so each kind has its own: an object part posts
  // command_drop_on + 3.
  post(command_drop_on + pick_kind_of(mouse.pick));
}

void drop_file() {
  if (resolve_pick_under_cursor(mouse.pick) != 0 || pick_kind_of(mouse.pick) != 3) return;
  bool skinned = false;
  position_record world;
  vec3 mesh_point;
  uint32_t object_id = 0;
  // Unlike a touch, a file drop needs a real mesh hit; a skinned part that was missed is refused
  // too.
  if (!object_part_hit(mouse.ray, mouse.pick, skinned, world, mesh_point, object_id)) return;
  const mouse_picking_hooks& hooks = picking_hooks();
  if (!hooks.fill_file_drop) return;
  file_drop_target target;
  target.object_id = object_id;
  target.part_index = mouse.pick[1];
  uint32_t fixed[3];
  world_fixed(world, fixed);
  // Kept in the order east, north, up, without the swap that the touch job makes.
  for (int i = 0; i < 3; ++i) target.world[i] = int32_t(fixed[i]);
  target.mesh[0] = rounded(mesh_point.x);
  target.mesh[1] = rounded(mesh_point.y);
  target.mesh[2] = rounded(mesh_point.z);
  bool uploaded = false;
  int32_t slot = -1;
  // The image is sent at once only if the hook succeeded and reports it as already uploaded; slot
  // is meaningful only then.
  if (hooks.fill_file_drop(mouse.x, mouse.y, target, uploaded, slot) && uploaded && hooks.send_drop_image)
    hooks.send_drop_image(slot);
}

void right_click() {
  if (!picking_available()) return;
  {
    std::lock_guard<std::mutex> lock(results_lock);
    results.saved_ray = mouse.ray;
  }
  refresh_floor_hit();
  // A failed resolve is not an early exit: it leaves the pick zeroed, so the menu command for kind
  // 0 is posted.
  resolve_pick_under_cursor(mouse.pick);
  publish_pick();
  post(command_menu_on + pick_kind_of(mouse.pick));
}

}  // namespace

int32_t resolve_pick_under_cursor(pick_bytes& out) {
  // Cleared before anything can fail, so after a -1 the caller holds kind 0 and not the previous
  // pick.
  out = {};
  const mouse_picking_hooks& hooks = picking_hooks();
  const uint32_t id = hooks.read_object_id(mouse.x, mouse.y);
  if (id == 0xFFFFFF) return -1;
  uint8_t entry[8];
  if (!hooks.resolve_pick_id(id, entry)) return -1;
  std::memcpy(out.data(), entry, 8);
  return 0;
}

// Works from the last resolved pick, so resolve_pick_under_cursor must have run for this cursor
// position. For kinds other than 3 the ray is ignored and the last refreshed floor hit is
// returned.
bool pick_touch_point(const screen_ray& ray, bool& skinned, position_record& world, uint32_t& object_id) {
  skinned = false;
  object_id = 0;
  if (pick_kind_of(mouse.pick) == 3) {
    vec3 mesh_point;
    return object_part_hit(ray, mouse.pick, skinned, world, mesh_point, object_id);
  }
  std::lock_guard<std::mutex> lock(results_lock);
  if (!results.floor_hit_set) return false;
  world = results.floor_hit;
  return true;
}

void start_camera_focus() {
  position_record point;
  if (!focus_point(point)) return;
  const position_record own = own_place();
  const vec3 shift = cell_delta(own, point);
  // The avatar's place relative to the focus point, in millimetres, with the avatar first brought
  // into the point's cell. Avatar at x 1000 one area east of a point at x 65000: 1000 + 65536 -
  // 65000 = 1536.
  const vec3 v{own.position.x + shift.x - point.position.x, own.position.y + shift.y - point.position.y,
               own.position.z + shift.z - point.position.z};
  const mouse_picking_hooks& hooks = picking_hooks();
  if (hooks.aim_camera_at) hooks.aim_camera_at(v);
  window_frame frame;
  if (hooks.main_window_frame) hooks.main_window_frame(frame);
  int32_t centre[2];
  uint32_t held = 0;
  {
    // The angle, zoom and modifier hooks run while this lock is held, so they must not call
    // copy_camera_focus. The window frame is read beforehand.
    std::lock_guard<std::mutex> lock(focus_lock);
    focus.yaw = focus.pitch = 0;
    if (hooks.camera_angles) hooks.camera_angles(focus.yaw, focus.pitch);
    focus.last_offset[0] = focus.last_offset[1] = 0;
    focus.zoom = hooks.camera_zoom ? hooks.camera_zoom() : 0.0f;
    // The middle of the area inside the borders, in whole pixels: left 100, border 8 and client
    // width 1016 give 100 + 8 + 1000 / 2 = 608.
    focus.centre[0] = frame.left + frame.border_x + (frame.client_width - 2 * frame.border_x) / 2;
    focus.centre[1] = frame.top + frame.border_y + (frame.client_height - 2 * frame.border_y) / 2;
    focus.half_size[0] = frame.client_width / 2;
    focus.half_size[1] = frame.client_height / 2;
    focus.modifiers = modifiers();
    focus.middle = mouse.middle;
    focus.active = true;
    centre[0] = focus.centre[0];
    centre[1] = focus.centre[1];
    held = focus.modifiers;
  }
  // Uses the copies made under the lock; the cursor hooks run after its release and may read the
  // new record.
  post(command_focus_cursor);
  if (hooks.warp_cursor) hooks.warp_cursor(centre[0], centre[1]);
  if (hooks.focus_started) hooks.focus_started(centre[0], centre[1], held);
}

void mouse_step(int32_t x, int32_t y, const uint8_t buttons[5]) {
  mouse.x = x;
  mouse.y = y;
  // The old button values must be saved before the new ones overwrite them, or no press would ever
  // look fresh.
  mouse.previous_left = mouse.left;
  mouse.previous_middle = mouse.middle;
  mouse.left = buttons[0];
  mouse.middle = buttons[1];
  mouse.right_click = buttons[2];
  // Called without a test, as are read_object_id, resolve_pick_id and view_ray_at where they are
  // used, so these hooks must be set before the first step.
  picking_hooks().ray_at(x, y, mouse.ray);

  if (mouse.left || mouse.middle) press_buttons();
  // Outside press_buttons on purpose: a focus has to end when both buttons are up, even if picking
  // has become unavailable meanwhile.
  if (!mouse.left && !mouse.middle && focus_active()) end_camera_focus();
  if (focus_inputs_changed()) start_camera_focus();
  // These three have no press detection of their own: each acts on every step in which its byte is
  // nonzero.
  if (buttons[3]) drop_item();
  if (buttons[4]) drop_file();
  if (mouse.right_click) right_click();
}

bool mouse_left_held() { return mouse.left != 0; }
screen_ray current_pick_ray() { return mouse.ray; }

window_results copy_window_results() {
  std::lock_guard<std::mutex> lock(results_lock);
  return results;
}

camera_focus_record copy_camera_focus() {
  std::lock_guard<std::mutex> lock(focus_lock);
  return focus;
}

// The results lock is released before the focus lock is taken, so the two are not held together
// and need no locking order.
void reset_mouse_picking() {
  mouse = mouse_state{};
  {
    std::lock_guard<std::mutex> lock(results_lock);
    results = window_results{};
  }
  std::lock_guard<std::mutex> lock(focus_lock);
  focus = camera_focus_record{};
}

}  // namespace tavrin
