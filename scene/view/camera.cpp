/*
 * Works out once a frame where the camera stands and how it is turned, and hands the result to the
 * view hook and to other readers. The eye is a pivot plus a distance along yaw and pitch, all in a
 * reference frame taken from the avatar's heading or its seat; commands, drags, earthquakes and
 * target following change the pivot or the angles before update_camera combines them. The working
 * state is used without a lock, while a copy for other threads is published under camera_lock.
 * Angles also go back to the shared camera inputs, so that a drag and the frame step continue from
 * the same values.
 */
#include "scene/view/camera.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "client/core/camera_inputs.h"
#include "client/core/channel3_events.h"
#include "client/core/client_window_event.h"
#include "client/core/mouse_input.h"
#include "client/core/own_situation.h"
#include "geometry/packed_angles.h"
#include "geometry/world_position.h"
#include "scene/movement/blockings.h"
#include "scene/movement/own_movement_state.h"
#include "scene/movement/part_transforms.h"
#include "scene/view/camera_boxes.h"

namespace tavrin {

namespace {

constexpr double pi = 3.141592653589793;
constexpr float full_turn = 6.2831855f;
constexpr float angle_step = 0.03f;          // radians a frame unit, commands 3 to 6
// One frame unit is about 30 ms, so an angle command turns close to 1 radian a second.
constexpr float dt_per_ms = 0.033f;
constexpr float mouse_pitch_unit = 2.1815972e-06f;
constexpr float normal_pitch = 0.17453294f;  // 10 degrees
// Once the pivot has been moved further than this from the followed avatar, in millimetres,
// following ends.
constexpr float pivot_release_distance = 2000.0f;

struct earthquake_motion {
  bool on = false;
  uint32_t end = 0;
  float amplitude = 0, maximum = 0, phase = 0;
  // Tells a newly started earthquake from the one already being played.
  uint32_t serial = 0;
};

struct camera_state {
  uint16_t target = no_camera_target;
  // The point the eye turns about, in the reference frame, measured from the own avatar or from
  // the followed target.
  vec3 pivot;
  quat reference{0, 0, 0, 1};
  mat3 reference_matrix{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  // From the own avatar to the target in world axes; it keeps its last value when the target can
  // no longer be found.
  vec3 target_vector;
  uint32_t last_tick = 0;
  float yaw = 0, pitch = 0;
  bool easing = false;
  uint32_t easing_tick = 0;
  // Added to the view's orientation alone, never to the eye's place, so easing turns the view
  // without moving it.
  float yaw_offset = 0, pitch_offset = 0;
  // Sum of the shake steps already put into the pivot, kept so that they can be taken out again.
  float shake[2] = {};
  vec3 world_eye_offset;
  float heading = 0, absolute_yaw = 0, absolute_pitch = 0;
  position_record record;
  earthquake_motion quake;
  uint32_t waiting_last = 0;
  float waiting_angle = 0;
};

camera_state camera;
camera_hooks hooks;
std::atomic<bool> release_request{false};

std::mutex camera_lock;
camera_view published;  // guarded by camera_lock
// Also guarded by camera_lock.
bool published_once = false;

// ---- What the camera reads ------------------------------------------------

uint32_t tick_now() { return hooks.tick_ms ? hooks.tick_ms() : 0; }
uint32_t clock_now() { return hooks.now_ms ? hooks.now_ms() : 0; }

position_record own_place() {
  position_record place = own_movement().place;
  if (hooks.own_place) hooks.own_place(place);
  return place;
}

float own_size_factor() { return hooks.own_size_factor ? hooks.own_size_factor() : 1.0f; }
camera_limits current_limits() { return hooks.limits ? hooks.limits() : camera_limits{}; }
bool shooting_mode() { return hooks.shooting_mode && hooks.shooting_mode(); }
int32_t mouse_sensitivity() { return hooks.mouse_sensitivity ? hooks.mouse_sensitivity() : 1000; }
bool passive_session() { return hooks.passive_session && hooks.passive_session(); }

float camera_distance() {
  const float z = copy_camera_inputs().zoom / camera_zoom_limit;
  // The cube gives fine steps close up: half the zoom limit is one eighth of the full distance.
  // zoom_for_distance is the inverse.
  return camera_view_factor() * z * z * z;
}

// ---- Small vector helpers --------------------------------------------------

vec3 add(const vec3& a, const vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 sub(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 scaled(const vec3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

vec3 rotated(const vec3& v, const mat3& m) {
  vec3 out;
  vec3_mul_mat3(v, m, out);
  return out;
}

// v times the transpose of m: the inverse of a rotation.
vec3 rotated_back(const vec3& v, const mat3& m) {
  const float* r = m.m;
  return {float(double(v.x) * r[0] + double(v.y) * r[1] + double(v.z) * r[2]),
          float(double(v.x) * r[3] + double(v.y) * r[4] + double(v.z) * r[5]),
          float(double(v.x) * r[6] + double(v.y) * r[7] + double(v.z) * r[8])};
}

// Millimetres from area `from` to area `to` (area bytes and level).
vec3 area_offset(const position_record& to, const position_record& from) {
  const uint8_t a[2] = {to.area_x, to.area_y}, b[2] = {from.area_x, from.area_y};
  vec3 out;
  byte_deltas_to_vec3(a, b, to.area_z, from.area_z, out);
  return out;
}

// The world difference a - b in millimetres, scene axes.
vec3 world_difference(const position_record& a, const position_record& b) {
  return add(sub(a.position, b.position), area_offset(a, b));
}

// Corrects by one turn at most, enough for the difference of two wrapped angles: 4.0 becomes about
// -2.28.
float wrap_angle(float a) {
  if (a <= -float(pi)) return a + full_turn;
  if (a >= float(pi)) return a - full_turn;
  return a;
}

float clamp_pitch(float p) { return std::clamp(p, -camera_pitch_limit, camera_pitch_limit); }

struct angle_terms {
  float sp = 0, cp = 1, sy = 0, cy = 1;
};

angle_terms terms_of(float yaw, float pitch) {
  return {std::sin(pitch), std::cos(pitch), std::sin(yaw), std::cos(yaw)};
}

// The eye's offset from the pivot at distance d.
vec3 eye_from_pivot(const angle_terms& t, float d) { return {-d * t.cp * t.sy, d * t.sp, -d * t.cp * t.cy}; }
// Pitch plays no part, so moving sideways stays level; at yaw 0 this is +x.
vec3 right_of(const angle_terms& t, float v) { return {v * t.cy, 0, -v * t.sy}; }
// At right angles to the line of sight, so it leans with the pitch; at yaw and pitch 0 it is +y.
vec3 up_of(const angle_terms& t, float v) { return {v * t.sp * t.sy, v * t.cp, v * t.sp * t.cy}; }

// ---- The steps of update_camera ---------------------------------------------

bool update_camera_target(uint16_t session) {
  position_record target;
  float size_factor = 1.0f;
  if (!hooks.avatar_place || !hooks.avatar_place(session, target, size_factor)) return false;
  // A passive session takes its own avatar along to the target, with movement and gravity switched
  // off. This precedes the difference below, which reads the own place again.
  if (passive_session()) {
    own_movement_state& state = own_movement();
    set_place(state.place, local_of(target));
    state.anchor.anchored = false;
    state.airborne = true;
    state.gravity = false;
    state.jumping = false;
    publish_own_avatar_position();
  }
  camera.target_vector = world_difference(target, own_place());
  // Positions lie 900 mm above the feet, so at size factor 1 the camera turns about a point 540 mm
  // above the target's position.
  camera.target_vector.y += size_factor * 1440.0f - 900.0f;
  return true;
}

void follow_target() {
  const uint16_t pending = take_camera_view_target();
  if (pending != no_camera_target) {
    camera.target = pending;
    // A new target starts centred; a pivot left over from before could exceed the release distance
    // at once.
    camera.pivot = {};
  }
  if (camera.target == no_camera_target) return;
  if (vec3_length(camera.pivot) <= pivot_release_distance && !release_request.load() &&
      update_camera_target(camera.target))
    return;
  // Folding the last target vector into the pivot leaves the eye where it was when following ends.
  // The reference matrix is still last frame's, the one that eye was built with.
  camera.pivot = add(camera.pivot, rotated_back(camera.target_vector, camera.reference_matrix));
  camera.target = no_camera_target;
  release_request = false;
}

float frame_time_step(uint32_t tick) {
  // The tick below moves on even in a frozen frame, so the skipped time is not made up in the next
  // one.
  const float dt = take_camera_freeze_frame() ? 0.0f : float(tick - camera.last_tick) * dt_per_ms;
  camera.last_tick = tick;
  return dt;
}

void update_reference(const position_record& own) {
  const own_situation_record seat = copy_own_situation();
  quat q;
  object_part_frame part;
  // Stability above 0 ties the view to the seat: 1 drops the roll, higher values keep the whole
  // rotation. Standing, or with the seat's part not found, the view follows the avatar's heading
  // alone.
  if (seat.camera_stability > 0 && seat.seated &&
      object_part_transform(seat.seat_object_id, seat.seat_mesh_index, part) == 0) {
    quat seat_rotation;
    packed_angles_to_quat(seat.seat_orientation.data(), seat_rotation);
    quat_mul(part.rotation, seat_rotation, q);
    if (seat.camera_stability == 1) {
      double heading = 0, pitch = 0, roll = 0;
      quat_to_angles(q, heading, pitch, roll);
      quat_from_angles(heading, pitch, 0, q);
    }
  } else {
    quat_from_heading(quat_to_heading(own.rotation), q);
  }
  camera.reference = q;
  quat_to_mat3(q, camera.reference_matrix);
}

void reset_view(const camera_limits& limits) {
  set_camera_fine_mode(false);
  // The reset runs once; left in place it would undo the user's changes every frame.
  clear_camera_command(camera_command_reset);
  const bool first_person = (limits.worn_options & worn_first_person) != 0;
  const bool shooting = shooting_mode();
  set_camera_zoom(first_person ? 0.0f : camera_default_zoom(shooting));
  camera.pivot = {};
  camera.yaw = 0;
  camera.pitch = 0;
  // In first person the head supplies the eye's height, so the pivot stays at zero. Otherwise at
  // size factor 1 it rises 675 mm, or 1350 mm in shooting mode.
  if (!first_person) {
    camera.pivot.y = (shooting ? 2250.0f : 1575.0f) * own_size_factor() - 900.0f;
    if (!shooting) camera.pitch = normal_pitch;
  }
  camera.target = no_camera_target;
}

void glide_zoom() {
  const float zoom = copy_camera_inputs().zoom;
  // Truncation ends the glide once less than one unit is left. With 100 units to go, the calls
  // move 40, 40 and 20, and the fourth clears the command. The step is per call, not per elapsed
  // time.
  const float d = std::trunc(camera_zoom_target() - zoom);
  if (d == 0) {
    clear_camera_command(camera_command_zoom_glide);
    return;
  }
  set_camera_zoom(std::clamp(zoom + std::clamp(d, -40.0f, 40.0f), 0.0f, camera_zoom_limit));
}

void apply_angle_command(int32_t command, const camera_limits& limits, float dt) {
  switch (command) {
    case camera_command_reset: reset_view(limits); break;
    case 3:
      camera.yaw += angle_step * dt;
      // Yaw wraps round, while pitch below stops at its limit.
      if (camera.yaw > float(pi)) camera.yaw -= full_turn;
      break;
    case 4:
      camera.yaw -= angle_step * dt;
      if (camera.yaw < -float(pi)) camera.yaw += full_turn;
      break;
    case 5: camera.pitch = std::min(camera.pitch + angle_step * dt, camera_pitch_limit); break;
    case 6: camera.pitch = std::max(camera.pitch - angle_step * dt, -camera_pitch_limit); break;
    case camera_command_zoom_glide: glide_zoom(); break;
    default: break;
  }
}

void apply_angle_limits(const camera_limits& limits) {
  if (limits.worn_options & worn_camera_angle) {
    // The worn angle is the full opening in degrees: 90 allows 45 to either side.
    const float half = limits.camera_angle * 0.5f * float(pi) / 180.0f;
    camera.yaw = std::clamp(camera.yaw, -half, half);
    camera.pitch = std::clamp(camera.pitch, -half, half);
  }
  // Taking and zeroing the motion in one step uses each bit of it once, even if more arrives
  // meanwhile.
  const int32_t w = raw_motion_y.exchange(0);
  if (w != 0) camera.pitch = clamp_pitch(camera.pitch + float(w) * float(mouse_sensitivity()) * mouse_pitch_unit);
}

float pivot_speed(float d, float scale) {
  // The further the eye, the faster the pivot moves: at 2000 mm and scale 1 the result is 100, or
  // 6 in fine mode. Commands pass the frame time as scale, the focus drag a fixed 0.1.
  const float v = (d * 0.025f + 50.0f) * scale;
  return camera_fine_mode() ? v * 0.06f : v;
}

void apply_move_command(int32_t command, const angle_terms& t, float v) {
  switch (command) {
    case 7: camera.pivot = sub(camera.pivot, right_of(t, v)); break;
    case 8: camera.pivot = add(camera.pivot, right_of(t, v)); break;
    case 9: camera.pivot = add(camera.pivot, up_of(t, v)); break;
    case 10: camera.pivot = sub(camera.pivot, up_of(t, v)); break;
    default: break;
  }
}

void shake_with_earthquake(uint32_t tick, const angle_terms& t) {
  const earthquake_state started = copy_earthquake();
  earthquake_motion& q = camera.quake;
  // The shared state may stay active over many frames; the serial keeps the motion from starting
  // over in each.
  if (started.active && started.serial != q.serial) {
    q = {true, started.end_ms, 0.0f, started.strength, 0.0f, started.serial};
  }
  // Past the end the unsigned difference wraps to a huge value, so the test also holds when the
  // tick counter wraps.
  const bool before_end = q.end - tick < 2000000000u;
  if (q.on) {
    if (before_end) {
      if (q.amplitude < q.maximum) q.amplitude += 0.1f;
    } else {
      q.amplitude -= 0.1f;
      if (q.amplitude <= 0) q.on = false;
    }
  }
  float sx = 0, sy = 0;
  if (q.on) {
    sx = q.amplitude * std::sin(q.phase);
    sy = q.amplitude * std::cos(1.4f * q.phase);
    if (!before_end) {
      // After the end, 4 percent of the collected shake is taken back each frame while the
      // amplitude fades.
      sx -= 0.04f * camera.shake[0];
      sy -= 0.04f * camera.shake[1];
    }
    q.phase += 0.6f;
    camera.shake[0] += sx;
    camera.shake[1] += sy;
  } else {
    // With no earthquake running the remaining sum comes out in one step, so the pivot does not
    // stay displaced; after that the steps are zero.
    sx = -camera.shake[0];
    sy = -camera.shake[1];
    camera.shake[0] = camera.shake[1] = 0;
  }
  camera.pivot = add(camera.pivot, add(right_of(t, sx), up_of(t, sy)));
}

void pan_with_focus_drag(const angle_terms& t, float d) {
  int32_t dx = 0, dy = 0;
  if (!take_camera_pan(dx, dy)) return;
  const float s = pivot_speed(d, 0.1f);
  const float a = float(dx) * s, b = float(dy) * s;
  // right_of with a plus up_of with b, written out. At a distance of 2000 mm one unit of drag
  // moves the pivot 10 mm.
  camera.pivot = add(camera.pivot, {a * t.cy + b * t.sp * t.sy, b * t.cp, b * t.sp * t.cy - a * t.sy});
}

void absorb_zoom_compensation(const angle_terms& t) {
  const float z = take_camera_zoom_compensation();
  if (z == 0) return;
  // The reverse of eye_from_pivot at distance z: the pivot moves forward along the line of sight,
  // so an eye that has backed off by z stays in place.
  camera.pivot = add(camera.pivot, {z * t.cp * t.sy, -z * t.sp, z * t.cp * t.cy});
}

// The head's rotation and place; without a skeleton, the avatar's own
// rotation and a head 1575 mm above its feet.
void own_head(const position_record& own, mat3& rotation, vec3& relative) {
  if (hooks.own_head && hooks.own_head(rotation, relative)) return;
  rotation = own.matrix;
  relative = {0, 1575.0f * own_size_factor() - 900.0f, 0};
}

void keep_inside_camera_boxes(const position_record& own, vec3& e) {
  const own_movement_hooks& movement = movement_hooks();
  if (!movement.copy_blockings) return;
  blocking_entry blockings[blocking_copy_limit];
  // The count returned may exceed the room in the array, so it is capped before it is used as an
  // index.
  const uint32_t count = std::min(movement.copy_blockings(blockings, blocking_copy_limit), blocking_copy_limit);
  for (uint32_t i = count; i-- > 0;) {
    const blocking_entry& box = blockings[i];
    if (!(box.options & blocking_keeps_camera)) continue;
    position_record eye = own;
    eye.position = add(own.position, e);
    // A box holds the camera only while the avatar is inside it and the eye is not. Boxes tested
    // later see an eye already pulled in by earlier ones.
    if (!inside_blocking(own, box) || inside_blocking(eye, box)) continue;
    float t = 1;
    if (!fraction_inside_box(own, eye, box, t)) continue;
    const float y0 = e.y;
    e = scaled(e, t);
    // Scaling would also pull the eye down to the avatar's middle. Its height is restored up to
    // 675 mm: from 1000 mm at a fraction of 0.3 it gets 675 instead of 300, while an eye that
    // began at 400 returns to 400. Below the middle it works in mirror image.
    e.y = y0 > 0 ? std::max(e.y, std::min(y0, 675.0f)) : std::min(e.y, std::max(y0, -675.0f));
  }
}

void ease_angles(uint32_t tick) {
  if (!camera.easing) return;
  const float s = float(tick - camera.easing_tick) * 0.001f;
  const float r = std::sqrt(camera.yaw_offset * camera.yaw_offset + camera.pitch_offset * camera.pitch_offset);
  // The offset shrinks by 1 radian a second, both parts by the same factor: 0.5 radians after 100
  // ms is scaled by 0.8 to 0.4. The test also keeps a zero offset from being divided by.
  if (s < r) {
    camera.yaw_offset *= 1 - s / r;
    camera.pitch_offset *= 1 - s / r;
  } else {
    camera.yaw_offset = camera.pitch_offset = 0;
    camera.easing = false;
  }
  camera.easing_tick = tick;
}

void publish() {
  std::lock_guard<std::mutex> hold(camera_lock);
  published.record = camera.record;
  published.world_eye_offset = camera.world_eye_offset;
  published.heading = camera.heading;
  published.absolute_yaw = camera.absolute_yaw;
  published.absolute_pitch = camera.absolute_pitch;
  published_once = true;
}

// The drag of the middle button turns the camera from the window thread.
void adopt_drag_angles() {
  if (!camera_drag_active()) return;
  const camera_inputs_record inputs = copy_camera_inputs();
  camera.yaw = inputs.yaw;
  camera.pitch = clamp_pitch(inputs.pitch);
}

}  // namespace

void set_camera_hooks(const camera_hooks& given) { hooks = given; }

void copy_camera_view(camera_view& out) {
  std::lock_guard<std::mutex> hold(camera_lock);
  out = published;
}

bool copy_camera_record(position_record& out) {
  std::lock_guard<std::mutex> hold(camera_lock);
  // Filled in even when the result is false, which means nothing has been published since the last
  // reset.
  out = published.record;
  return published_once;
}

void limit_camera_offset(vec3& e) {
  const camera_limits limits = current_limits();
  if (limits.unlimited) return;
  float max = camera_eye_limit;
  // The worn distance is in metres and can only tighten the general limit.
  if (limits.worn_options & worn_camera_distance) max = std::min(camera_eye_limit, limits.camera_distance * 1000.0f);
  const float length = vec3_length(e);
  if (length > max) e = scaled(e, max / length);
}

void update_camera() {
  const uint32_t tick = tick_now();
  follow_target();
  const float dt = frame_time_step(tick);
  // Read after follow_target, which may have moved the own avatar to the target.
  const position_record own = own_place();
  update_reference(own);
  // Before the commands, so that a turn command adds to the dragged angles instead of being
  // overwritten.
  adopt_drag_angles();

  const camera_limits limits = current_limits();
  const int32_t command = camera_command();
  apply_angle_command(command, limits, dt);
  apply_angle_limits(limits);

  const float d = camera_distance();
  // The angles are final for this frame from here on; the pivot steps and the eye share these
  // terms.
  const angle_terms t = terms_of(camera.yaw, camera.pitch);
  apply_move_command(command, t, pivot_speed(d, dt));
  shake_with_earthquake(tick, t);
  pan_with_focus_drag(t, d);
  absorb_zoom_compensation(t);

  vec3 e = add(camera.pivot, eye_from_pivot(t, d));
  camera.world_eye_offset = rotated(e, camera.reference_matrix);
  const bool first_person = (limits.worn_options & worn_first_person) != 0;
  mat3 head_rotation;
  if (first_person) {
    // In first person the limit is measured from the head, so it is applied before the head's
    // place is added. In the other branch it comes last and covers the target vector too.
    limit_camera_offset(e);
    vec3 head_place;
    own_head(own, head_rotation, head_place);
    e = add(rotated(e, head_rotation), head_place);
    camera.target = no_camera_target;
  } else {
    e = rotated(e, camera.reference_matrix);
    if (camera.target != no_camera_target) e = add(e, camera.target_vector);
    limit_camera_offset(e);
  }
  keep_inside_camera_boxes(own, e);

  // Starting from the own record keeps its area and level, to which the eye's position is
  // relative.
  camera.record = own;
  camera.record.position = add(own.position, e);

  // Runs after the eye is placed, since the easing offsets are for the orientation only.
  ease_angles(tick);
  const float yaw_offset = camera.easing ? camera.yaw_offset : 0.0f;
  const float pitch_offset = camera.easing ? camera.pitch_offset : 0.0f;
  quat q, turned;
  quat_from_angles(camera.yaw + yaw_offset, camera.pitch + pitch_offset, 0, q);
  if (first_person) {
    quat head;
    mat3_to_quat(head_rotation, head);
    quat_mul(head, q, turned);
  } else {
    quat_mul(camera.reference, q, turned);
  }
  camera.record.rotation = turned;
  quat_to_mat3(turned, camera.record.matrix);
  // The eye can lie beyond the edge of the own avatar's area; the record is rewritten when the
  // wrap reports true.
  local_position local = local_of(camera.record);
  if (wrap_world_position_from_origin(local)) set_place(camera.record, local);

  if (hooks.set_view) {
    const position_record origin;
    hooks.set_view(camera.record.position, turned, area_offset(camera.record, origin));
  }
  camera.heading = float(quat_to_heading(own.rotation));
  camera.absolute_yaw = camera.heading + camera.yaw;
  camera.absolute_pitch = camera.pitch;
  publish();
  // Gives the next drag this frame's angles to start from.
  set_camera_angles(camera.yaw, camera.pitch);
}

void update_waiting_view() {
  const uint32_t now = clock_now();
  float dt = float(int32_t(now - camera.waiting_last)) * dt_per_ms;
  // A step backwards or of more than 120 units, about 3.6 seconds, counts as one unit, so a pause
  // does not make the view jump.
  if (dt < 0 || dt > 120) dt = 1;
  camera.waiting_last = now;
  camera.waiting_angle += 0.06f * dt;
  // One subtraction is enough, as a step is at most 7.2 degrees. A full turn takes about three
  // minutes.
  if (camera.waiting_angle >= 360.0f) camera.waiting_angle -= 360.0f;
  const double a = double(camera.waiting_angle) * pi / 180.0;
  quat orientation;
  quat_from_angles(a, 0, 0, orientation);
  // The eye circles 200 mm behind the centre and faces it.
  const vec3 eye{float(-200.0 * std::sin(a)), 0, float(-200.0 * std::cos(a))};
  // The view stands at the eye (the renderer places the view by its
  // position alone); the eye is also the frame's camera offset.
  if (hooks.set_view) hooks.set_view(eye, orientation, eye);
  uint8_t block[48] = {};
  block[32] = 0xFF;
  block[33] = 0xFF;
  block[34] = 0xFF;
  if (hooks.set_renderer_block) hooks.set_renderer_block(block);
}

void reset_camera_state() {
  // The first frame after the reset then measures its time from here. Yaw, pitch and pivot are
  // left as they are.
  camera.last_tick = tick_now();
  camera.target = no_camera_target;
  // Discards a request made before the reset, which the next frame would otherwise follow.
  take_camera_view_target();
  camera.quake = {};
  release_request = false;
  {
    std::lock_guard<std::mutex> hold(camera_lock);
    published_once = false;
  }
  if (hooks.clear_over_sea) hooks.clear_over_sea();
}

void aim_camera_at(const vec3& v) {
  // v runs from the point to the avatar; the pivot goes to the point.
  const vec3 w = rotated_back(scaled(v, -1.0f), camera.reference_matrix);
  const float d = camera_distance();
  const angle_terms t = terms_of(camera.yaw, camera.pitch);
  const vec3 eye = add(camera.pivot, eye_from_pivot(t, d));
  // Both directions are taken from the present eye; their difference is the turn needed to face
  // the point.
  const vec3 to_point = sub(w, eye), to_pivot = sub(camera.pivot, eye);
  auto yaw_of = [](const vec3& u) { return float(std::atan2(u.x, u.z)); };
  auto pitch_of = [](const vec3& u) { return float(std::atan2(u.y, std::sqrt(u.x * u.x + u.z * u.z))); };
  const float dyaw = wrap_angle(yaw_of(to_point) - yaw_of(to_pivot));
  camera.yaw += dyaw;
  // The opposite offset makes the view start from its old direction, and ease_angles then turns it
  // to the new one.
  camera.yaw_offset -= dyaw;
  // The distance from the eye to the point becomes the camera distance, so with the pivot moved to
  // the point the eye stays put, within the zoom and pitch limits.
  zoom_for_distance(vec3_length(to_point));
  // A positive pitch looks down: the eye's pitch is minus the elevation of
  // the line from the eye.
  const float dpitch = wrap_angle(pitch_of(to_pivot) - pitch_of(to_point));
  camera.pitch = clamp_pitch(camera.pitch + dpitch);
  camera.pitch_offset -= dpitch;
  camera.pivot = w;
  camera.absolute_yaw = camera.heading + camera.yaw;
  camera.absolute_pitch = camera.pitch;
  camera.easing = true;
  camera.easing_tick = tick_now();
  // A drag that starts now (the focus) must start from the new angles.
  set_camera_angles(camera.yaw, camera.pitch);
}

void zoom_for_distance(float d) {
  const float factor = camera_view_factor();
  // The negated tests also stop NaN, leaving the zoom unchanged.
  if (!(factor > 0) || !(d >= 0)) return;
  // Inverse of the cube in camera_distance: an eighth of the view factor gives half the zoom
  // limit.
  set_camera_zoom(camera_zoom_limit * float(std::cbrt(double(d) / double(factor))));
}

float take_camera_heading_offset() {
  // The yaw is handed over once and then cleared, in the shared angles as well, so that a drag
  // does not bring it back.
  const float offset = camera.yaw;
  camera.yaw = 0;
  set_camera_angles(camera.yaw, camera.pitch);
  return offset;
}

// Only leaves a request; follow_target carries it out in the next update, moving the target's
// vector into the pivot.
void release_camera_target() { release_request = true; }

// Reads the working record without the lock, unlike copy_camera_record.
void camera_eye(position_record& out) { out = camera.record; }

void keep_camera_eye(const position_record& eye, double old_heading, const position_record& own) {
  const double new_heading = quat_to_heading(own.rotation);
  // The yaw takes up the avatar's turn: a heading that goes from 1.0 to 1.5 lowers it by 0.5, so
  // the view keeps its world direction.
  camera.yaw = wrap_angle(camera.yaw + float(old_heading - new_heading));
  const vec3 from_own = rotated_back(world_difference(eye, own), own.matrix);
  const angle_terms t = terms_of(camera.yaw, camera.pitch);
  // Solves the eye equation for the pivot: with these angles and this distance, the eye comes out
  // at the given place.
  camera.pivot = sub(from_own, eye_from_pivot(t, camera_distance()));
  camera.target = no_camera_target;
  set_camera_angles(camera.yaw, camera.pitch);
}

void shift_camera_pivot(const vec3& world_delta) {
  // The pivot lives in the reference frame, so a world shift must be turned back into it first.
  camera.pivot = add(camera.pivot, rotated_back(world_delta, camera.reference_matrix));
}

void camera_yaw_and_pitch(float& yaw, float& pitch) {
  yaw = camera.yaw;
  pitch = camera.pitch;
}

camera_angles current_camera_angles() {
  camera_angles out;
  out.yaw = camera.yaw;
  out.pitch = camera.pitch;
  out.pivot = camera.pivot;
  out.target = camera.target;
  out.shake[0] = camera.shake[0];
  out.shake[1] = camera.shake[1];
  out.earthquake = camera.quake.on;
  out.amplitude = camera.quake.amplitude;
  out.waiting_angle = camera.waiting_angle;
  return out;
}

}  // namespace tavrin
