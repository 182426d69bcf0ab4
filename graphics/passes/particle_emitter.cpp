// graphics/passes/particle_emitter.cpp: emitter start, bursts, particle
// stages, ageing and the rope.
#include "graphics/passes/particle_emitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/passes/particle_random.h"

namespace tavrin {
namespace {

// Runs an emitter from its start to its last particle. Starting decodes the definition and works
// out how many bursts are left; each due burst then adds particles or rebuilds the rope, and
// ageing moves particles to their next stage or removes them. Stages are stored as polynomial
// coefficients, so nothing is integrated per frame. All of it reads one shared frame clock, which
// must be set before any of these calls, and reaches the scene through hooks that may be unset.
particle_scene_hooks scene_hooks;
particle_clock frame_clock;
bool records_released = false;

constexpr double degrees = 3.14159265358979323846 / 180.0;
constexpr int32_t first_particle_room = 16;

vec3 add(const vec3& a, const vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 sub(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 scale(const vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// The unsigned difference keeps this right when the tick wraps: now 5 and at 4294967290 differ by
// 11, so the burst is due. A time 1 ms ahead gives 4294967295, which is outside the window.
bool due(uint32_t now, uint32_t at) { return uint32_t(now - at) <= particle_time_window; }

// The launch direction for heading phi and elevation h (degrees).
vec3 launch_direction(float phi, float h) {
  const double p = double(phi) * degrees, e = double(h) * degrees;
  return {float(std::cos(e) * std::cos(p)), float(std::sin(e)), float(-std::cos(e) * std::sin(p))};
}

// The offset and rotation of the current placement from the first one.
void relative_motion(const particle_emitter& e, vec3& offset, mat3& rotation) {
  vec3 areas;
  byte_deltas_to_vec3(e.current.area, e.first.area, e.current.level, e.first.level, areas);
  offset = add(areas, sub(e.current.translation, e.first.translation));
  double h0, p0, r0, h1, p1, r1;
  quat_to_angles(e.first.orientation, h0, p0, r0);
  quat_to_angles(e.current.orientation, h1, p1, r1);
  quat q;
  quat_from_angles(h1 - h0, p1 - p0, r1 - r0, q);
  quat_to_mat3(q, rotation);
}

void emit_one(particle_emitter& e, bool follow_offset, const vec3& offset, const mat3& rotation) {
  const particle_definition& d = e.definition;
  e.particles.emplace_back();
  particle_record& p = e.particles.back();
  if (!d.box_zero)
    p.start = {uniform_between(d.box.min.x, d.box.max.x), uniform_between(d.box.min.y, d.box.max.y),
               uniform_between(d.box.min.z, d.box.max.z)};
  p.direction = {0, 0, 1};
  if (!d.angles_zero) {
    const float phi = uniform_between(d.direction_angle.min, d.direction_angle.max);
    const float h = uniform_between(d.height_angle.min, d.height_angle.max);
    p.direction = launch_direction(phi, h);
  }
  // The radius moves the start along the direction before it is turned; the turned direction only
  // affects the speeds drawn below. It must be final before start_particle_stage, which scales
  // those speeds along it.
  p.start = add(p.start, scale(p.direction, d.radius));
  if (follow_offset) {
    p.offset = offset;
    vec3 turned;
    vec3_mul_mat3(p.direction, rotation, turned);
    p.direction = turned;
  }
  start_particle_stage(d.life[0], p, 0, e);
}

void drop_particles(particle_emitter& e) { e.particles.clear(); }

}  // namespace

// A bitwise test, so the smallest change counts as a move and 0.0 differs from -0.0.
bool same_placement(const particle_placement& a, const particle_placement& b) {
  return std::memcmp(&a.translation, &b.translation, sizeof(vec3)) == 0 &&
         std::memcmp(&a.orientation, &b.orientation, sizeof(quat)) == 0 &&
         std::memcmp(&a.rotation, &b.rotation, sizeof(mat3)) == 0 && a.area[0] == b.area[0] &&
         a.area[1] == b.area[1] && a.level == b.level;
}

local_position placement_position(const particle_placement& p) {
  return {p.translation.x, p.translation.y, p.translation.z, p.area[0], p.area[1], p.level};
}

particle_clock& particle_time() { return frame_clock; }
void set_particle_scene_hooks(const particle_scene_hooks& hooks) { scene_hooks = hooks; }
const particle_scene_hooks& particle_hooks() { return scene_hooks; }
bool& particle_records_released() { return records_released; }

// For example, 0x80012345 gives 0x123. The result lies in 0..65535 and so never equals the -1 of
// an unknown own avatar.
int32_t worn_avatar_key(int32_t id) { return int32_t(((uint32_t(id) - 0x80000000u) >> 8) & 0xFFFF); }

// The next burst moves almost a full window ahead, where due() rejects it. Free particles live on
// until they age out, but a rope is dropped at once, since no later burst would rebuild it.
void finish_particle_emitter(particle_emitter& e) {
  e.next_burst = frame_clock.now + 1999999999u;
  e.finished = true;
  if (e.leash_id != 0) drop_particles(e);
  records_released = true;
}

// The object id must be set before this call, because the leash test reads it. A null pointer or
// an old version leaves the emitter untouched and not started, so a later call can still start it.
int32_t start_particle_emitter(particle_emitter& e, const uint8_t* bytes) {
  if (e.started || !bytes) return 0;
  uint32_t version;
  std::memcpy(&version, bytes, 4);
  if (version < 2) return 0;
  const int32_t not_finite = read_particle_definition(bytes, e.definition);
  particle_definition& d = e.definition;
  e.next_burst = frame_clock.now;
  e.remaining_bursts = d.nb_bursts;
  e.finished = d.nb_particles == 0;
  e.particles.clear();
  e.particles.reserve(first_particle_room);
  // The floor of 0.001 keeps the width from being 0 when build_rope divides by it. Only stage 0
  // sizes count.
  e.largest_size = e.largest_width = 0.001f;
  for (const value_range<vec2>* r : {&d.life[0].begin_size, &d.life[0].end_size})
    for (const vec2& v : {r->min, r->max}) {
      e.largest_size = std::max({e.largest_size, v.x, v.y});
      e.largest_width = std::max(e.largest_width, v.x);
    }
  e.animation = d.mode_uv;
  e.front = d.front;
  e.leash_id = d.leash_id;
  if (e.leash_id != 0) {
    e.leash_part = d.leash_mesh_nr - 1;
    e.leash_length = d.leash_length;
    const int32_t own = scene_hooks.own_avatar_key ? scene_hooks.own_avatar_key() : -1;
    // Physics needs a leash worn by the own avatar whose other end is not on that same avatar.
    e.leash_physics = d.leash_physics != 0 && e.object_id < 0 && worn_avatar_key(e.object_id) == own &&
                      worn_avatar_key(d.leash_id) != worn_avatar_key(e.object_id);
    e.finished = false;
    e.remaining_bursts = 0;
    make_rope_definition(d);
  }
  if (e.remaining_bursts >= 2) {
    const int64_t elapsed = frame_clock.server_time - d.start_time;
    if (elapsed > 0 && d.pause > 0) {
      // One millisecond is 10000 server units. With a pause of 100 ms and 10 bursts, a start 350
      // ms late skips 3 and leaves 7; a start 1200 ms late skips all 10 and finishes the emitter.
      // A count of 0 (endless) or 1 never gets here.
      const int64_t skipped = std::min<int64_t>(elapsed / (int64_t(d.pause) * 10000), e.remaining_bursts);
      e.remaining_bursts -= int32_t(skipped);
      if (e.remaining_bursts == 0) finish_particle_emitter(e);
    }
  }
  e.started = true;
  return not_finite;
}

void start_particle_stage(const particle_stage& s, particle_record& p, int32_t time_offset,
                          const particle_emitter& e) {
  const uint32_t drawn = random_between(s.durations.min, s.durations.max);
  // At least 1 ms, so that the rate below never divides by 0.
  p.lifetime = int32_t(std::clamp<uint32_t>(drawn, 1u, 0x7FFFFFFFu));
  p.rate = 1000.0f / float(p.lifetime);
  p.death = frame_clock.now + uint32_t(p.lifetime) + uint32_t(time_offset);
  const float sb = uniform_between(s.begin_speed.min, s.begin_speed.max);
  // When the ranges are equal the begin value is reused; a second draw from the same range would
  // make the speed drift over the stage.
  const float se = s.same_speed ? sb : uniform_between(s.end_speed.min, s.end_speed.max);
  vec3 vb = random_on_segment_vec3(s.begin_velocity.min, s.begin_velocity.max);
  vec3 ve = s.same_velocity ? vb : random_on_segment_vec3(s.end_velocity.min, s.end_velocity.max);
  vb = add(vb, scale(p.direction, sb));
  ve = add(ve, scale(p.direction, se));
  const vec3 fb = random_on_segment_vec3(s.begin_acceleration.min, s.begin_acceleration.max);
  const vec3 fe =
      s.same_acceleration ? fb : random_on_segment_vec3(s.end_acceleration.min, s.end_acceleration.max);
  p.start_velocity = vb;
  // The slope carries the velocity from begin to end over the lifetime. From 0 to 1000 mm/s in
  // 2000 ms without acceleration, the rate is 0.5 and the slope 500, so the particle has moved 500
  // * 4 / 2 = 1000 mm at the end.
  p.slope = scale(add(fb, sub(ve, vb)), p.rate);
  p.curve = scale(sub(fe, fb), p.rate * p.rate);
  p.begin_size = random_on_segment_vec2(s.begin_size.min, s.begin_size.max);
  p.end_size = s.same_size ? p.begin_size : random_on_segment_vec2(s.end_size.min, s.end_size.max);
  p.begin_colour = random_colour_between(s.begin_color.min, s.begin_color.max);
  p.end_colour = random_colour_between(s.end_color.min, s.end_color.max);
  for (int k = 0; k < 4; ++k) {
    const uint32_t mask = 0xFFu << (8 * k);
    // A colour byte whose limits match in both ranges keeps its begin value: if begin draws 0x90
    // and end draws 0xC0, the end becomes 0x90 and that byte stays constant.
    if ((s.begin_color.min & mask) == (s.end_color.min & mask) && (s.begin_color.max & mask) == (s.end_color.max & mask))
      p.end_colour = (p.end_colour & ~mask) | (p.begin_colour & mask);
  }
  p.orientation = e.current.orientation;
}

void age_particles(particle_emitter& e) {
  const uint32_t now = frame_clock.now;
  size_t i = 0;
  while (i < e.particles.size()) {
    particle_record& p = e.particles[i];
    if (uint32_t(p.death - now) < particle_time_window) {
      ++i;
      continue;
    }
    ++p.stage;
    if (p.stage >= particle_stage_count || e.definition.life[size_t(p.stage)].durations.max == 0) {
      // The last particle fills the gap, so order is not kept, and the index stays put to examine
      // the one moved in.
      p = e.particles.back();
      e.particles.pop_back();
      continue;
    }
    // The end position must be taken before the new stage overwrites the velocity and lifetime.
    // The negative offset passed on is the lateness: a stage that ended at 1000, seen at 1030,
    // followed by one of 500 ms, dies at 1500. The index does not advance, so a stage already over
    // is passed in the same call.
    p.start = particle_position_at(p, float(p.lifetime) / 1000.0f);
    start_particle_stage(e.definition.life[size_t(p.stage)], p, int32_t(p.death - now), e);
  }
}

bool emit_particles(particle_emitter& e, float maximum_distance) {
  const particle_definition& d = e.definition;
  if (e.finished || !due(frame_clock.now, e.next_burst)) return false;
  // Advancing from the planned time, not from now, lets repeated calls catch up: with a pause of
  // 100, next burst 1000 and now 1250, three calls emit and the fourth returns false. Bursts
  // beyond the distance limit are used up without particles.
  e.next_burst += uint32_t(d.pause);
  if (e.camera_distance > maximum_distance) {
    if (e.leash_id != 0) drop_particles(e);
  } else if (e.leash_id != 0) {
    build_rope(e);
    e.next_burst = frame_clock.now + 1;
  } else {
    const int32_t room = particle_emitter_limit - int32_t(e.particles.size());
    const int32_t n = std::clamp(d.nb_particles, 0, std::max(room, 0));
    vec3 offset;
    mat3 rotation;
    if (d.dont_follow_emitter) relative_motion(e, offset, rotation);
    for (int32_t k = 0; k < n; ++k) emit_one(e, d.dont_follow_emitter != 0, offset, rotation);
  }
  // Tested before the decrement, so 0 stays endless while a count that drops from 1 to 0 finishes
  // the emitter.
  if (e.remaining_bursts != 0) {
    --e.remaining_bursts;
    if (e.remaining_bursts == 0) finish_particle_emitter(e);
  }
  return true;
}

vec3 position_delta(const local_position& from, const local_position& to) {
  const uint8_t a[2] = {to.area_x, to.area_z}, b[2] = {from.area_x, from.area_z};
  vec3 areas;
  byte_deltas_to_vec3(a, b, to.level, from.level, areas);
  return {areas.x + (to.x - from.x), areas.y + (to.y - from.y), areas.z + (to.z - from.z)};
}

namespace {

bool find_leash_target(const particle_emitter& e, local_position& target) {
  return scene_hooks.leash_target && scene_hooks.leash_target(e.leash_id, e.leash_part, target);
}

}  // namespace

// The old rope goes first, so a missing target or a length of 0 leaves none. Distances are in
// metres here, but the steps and the sag are in millimetres.
void build_rope(particle_emitter& e) {
  drop_particles(e);
  local_position target;
  if (!find_leash_target(e, target) || !(e.leash_length > 0)) return;
  const vec3 D = position_delta(placement_position(e.current), target);
  const double d = double(vec3_length(D)) * 0.001, L = e.leash_length;
  // Slack as an angle: 0 for a taut rope, 90 degrees when both ends meet.
  const double theta = d <= L ? (L - d) / L * 1.5707963267948966 : 0.0;
  const double c = std::cos(theta);
  double wanted = std::max(d, L) * 1000.0 * (1.0 + double(e.definition.leash_stretch)) / double(e.largest_width);
  if (!(wanted >= 1.0)) wanted = 1.0;
  // Limited before the cast, as a double too large for an int32_t must not be converted. A very
  // slack rope then uses half as many particles.
  int32_t count = int32_t(std::min(wanted, 8192.0));
  if (c < 0.6) count >>= 1;
  count = std::clamp(count, 1, particle_emitter_limit);
  const vec3 step = scale(D, 1.0f / float(count));
  const int32_t half = std::max(1, count >> 1);
  const double delta = theta / half;
  e.particles.resize(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    particle_record& p = e.particles[size_t(i)];
    p = particle_record{};
    p.start = scale(step, float(i) + 0.5f);
    // The sag is 0 at the first particle and deepest at index half. For a 2 m rope spanning 1 m,
    // theta is 0.785 and c is 0.707, so the middle hangs about 220 mm down.
    p.start.y += float((c - std::cos(double(i - half) * delta)) * 750.0);
    start_particle_stage(e.definition.life[0], p, 0, e);
    // Set after the stage start, which would overwrite it. It holds the step from the previous
    // particle, so the motion direction follows the rope; the first particle borrows the second's.
    if (i > 0) p.start_velocity = sub(p.start, e.particles[size_t(i - 1)].start);
  }
  if (count >= 2) e.particles[0].start_velocity = e.particles[1].start_velocity;
}

void follow_emitter_owner(particle_emitter& e) {
  local_position target;
  if (!find_leash_target(e, target)) return;
  int32_t contact = 0;
  vec3 push;
  bool teleport = false;
  local_position place = target;
  const vec3 D = position_delta(placement_position(e.current), target);
  const float d = vec3_length(D) * 0.001f, L = e.leash_length;
  if (d > L) {
    if (d > L + 8.0f) {
      teleport = true;
      // The place lies 0.8 of the leash length from the target towards the emitter, moved only in
      // x and z. With a length of 5 and a distance of 20, k is 0.2 and the place is 4 m away when
      // both are level.
      const float k = 0.8f * L / d;
      place.x -= D.x * k;
      place.z -= D.z * k;
      wrap_world_position_from_origin(place);
    } else {
      // The push grows with the overstretch: 1 m too far gives a vector of 4000 mm towards the
      // target.
      push = scale(D, 4.0f * (d - L) / d);
      contact = 1;
    }
  }
  if (e.leash_id < 0) {
    const int32_t state =
        scene_hooks.avatar_motion_state ? scene_hooks.avatar_motion_state(worn_avatar_key(e.leash_id)) : 0;
    if (state == 2 || state == 3) contact = state;
  }
  // Called for a slack leash as well, with contact 0 unless the motion state of the avatar holding
  // the other end replaced it.
  if (scene_hooks.leash_pull) scene_hooks.leash_pull(contact, push, teleport, place);
}

}  // namespace tavrin
