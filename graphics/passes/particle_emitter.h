// graphics/passes/particle_emitter.h: one particle emitter as the particle
// pass runs it, and the emission law: the start from a definition (with the
// late start of timed bursts), the bursts, the particle stages, their
// closed-form motion, the ageing and the rope of a leash.
//
// Times are the frame tick in milliseconds (`particle_clock`), compared
// with unsigned 32-bit differences: a burst is due while (now - next burst)
// is at most 2,000,000,000, a particle alive while (death - now) is below.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "geometry/world_position.h"
#include "graphics/front_end.h"
#include "graphics/passes/particle_definition.h"

namespace tavrin {

constexpr int32_t particle_emitter_limit = 4096;  // particles per emitter
constexpr uint32_t particle_time_window = 2000000000u;

// A placement of the emitter: translation (mm in its area), orientation,
// rotation rows, area bytes (x, z) and level.
struct particle_placement {
  vec3 translation;
  quat orientation{0, 0, 0, 1};
  mat3 rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  uint8_t area[2]{};
  int8_t level = 0;
};
bool same_placement(const particle_placement& a, const particle_placement& b);
local_position placement_position(const particle_placement& p);

struct particle_record {
  int32_t stage = 0;
  int32_t lifetime = 1;  // ms, the current stage's
  float rate = 1000;     // 1000 / lifetime
  uint32_t death = 0;    // tick ms
  vec3 start;            // position at the stage start
  vec3 direction;        // launch direction (unit), zero for rope particles
  quat orientation{0, 0, 0, 1};
  vec3 start_velocity, slope, curve;
  vec3 offset;           // relative offset (dont_follow_emitter)
  vec2 begin_size, end_size;
  uint32_t begin_colour = 0, end_colour = 0;
};
static_assert(sizeof(particle_record) == 128);

struct particle_emitter {
  // Owner.
  int32_t object_id = 0;
  int32_t part_index = 0;
  particle_placement first, current;
  float camera_distance = 1.0e13f;  // metres once started

  // The definition, decoded when the emitter starts (the rope form for a leash).
  particle_definition definition;
  bool started = false;
  bool finished = false;
  uint32_t next_burst = 0;
  int32_t remaining_bursts = 0;
  std::vector<particle_record> particles;
  float largest_size = 0.001f, largest_width = 0.001f;

  gpu_handle texture = 0;
  texture_animation animation;
  uint8_t front = 0;

  int32_t leash_id = 0, leash_part = 0;
  float leash_length = 0;
  bool leash_physics = false;
};

// The frame clock the emission reads: the tick (ms) and the server time
// (100 ns units: local UTC time + clock offset).
struct particle_clock {
  uint32_t now = 0;
  int64_t server_time = 0;
};
particle_clock& particle_time();

// What emission needs of the scene: where a leash ends, whose avatar is the
// user's, and the pull on the own avatar. Unset, no leash target exists.
struct particle_scene_hooks {
  // The world place of part `part` of object `id` (negative: a worn object
  // of an avatar); false when it is not in view this frame.
  bool (*leash_target)(int32_t id, int32_t part, local_position& out) = nullptr;
  // The own avatar's key (-1 when unknown).
  int32_t (*own_avatar_key)() = nullptr;
  // The own avatar held by a rope: carried flag and contact kind set,
  // carrier push grown by `push` (mm), teleport requested when `teleport`.
  void (*leash_pull)(int32_t contact_kind, const vec3& push, bool teleport, const local_position& place) = nullptr;
  // The motion state of the avatar with that key (0 when missing or not shown).
  int32_t (*avatar_motion_state)(int32_t avatar_key) = nullptr;
};
void set_particle_scene_hooks(const particle_scene_hooks& hooks);
const particle_scene_hooks& particle_hooks();

// Set when an emitter finishes, so that the pass's removal step runs.
bool& particle_records_released();

// The avatar key of a worn object's id: bits 8..23 of (id - 2^31).
int32_t worn_avatar_key(int32_t id);

// Starts the emitter from the 680 definition bytes; nothing when started
// already or when the version is below 2. Returns the count of floats of
// the definition that were not finite (taken as 0).
int32_t start_particle_emitter(particle_emitter& e, const uint8_t* definition_bytes);
// One burst when due; true while there may be more due bursts.
bool emit_particles(particle_emitter& e, float maximum_distance);
void start_particle_stage(const particle_stage& stage, particle_record& p, int32_t time_offset,
                          const particle_emitter& e);
void age_particles(particle_emitter& e);
void finish_particle_emitter(particle_emitter& e);

// Seconds into the particle's stage at `now`.
// p(t) = start + v t + slope t^2 / 2 + curve t^3 / 6.
// The motion direction: v + slope t + curve t^2.
inline float particle_stage_time(const particle_record& p, uint32_t now) {
  const int32_t left = int32_t(p.death - now);
  return float(int64_t(p.lifetime) - left) / 1000.0f;
}

inline vec3 particle_position_at(const particle_record& p, float t) {
  const float a = t * t / 2, b = t * t * t / 6;
  return {p.start.x + p.start_velocity.x * t + p.slope.x * a + p.curve.x * b,
          p.start.y + p.start_velocity.y * t + p.slope.y * a + p.curve.y * b,
          p.start.z + p.start_velocity.z * t + p.slope.z * a + p.curve.z * b};
}

inline vec3 particle_motion_at(const particle_record& p, float t) {
  const float t2 = t * t;
  return {p.start_velocity.x + p.slope.x * t + p.curve.x * t2, p.start_velocity.y + p.slope.y * t + p.curve.y * t2,
          p.start_velocity.z + p.slope.z * t + p.curve.z * t2};
}


// Millimetres from `from` to `to`.
vec3 position_delta(const local_position& from, const local_position& to);
// The rope between the emitter and its target, rebuilt (empty without a target).
void build_rope(particle_emitter& e);
// The leash's pull on the own avatar.
void follow_emitter_owner(particle_emitter& e);

}  // namespace tavrin
