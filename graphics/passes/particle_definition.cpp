// graphics/passes/particle_definition.cpp: decoding the 680-byte particle
// definition.
#include "graphics/passes/particle_definition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {
namespace {

// Turns the raw bytes of a definition into the decoded struct, and reshapes a decoded definition
// for a rope. One reader picks the fields from fixed offsets and counts the floats that were not
// finite, so its total covers the stages as well as the top-level fields. Each stage also notes
// which begin and end ranges are equal, which lets the emission draw one value for both. The rope
// form overwrites motion and timing in an already decoded definition, so decoding has to come
// first.
struct field_reader {
  const uint8_t* bytes;
  int32_t not_finite = 0;

  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  }
  int32_t i32(size_t at) const { return int32_t(u32(at)); }
  float f32(size_t at) {
    float v;
    std::memcpy(&v, bytes + at, 4);
    if (!std::isfinite(v)) {
      ++not_finite;
      return 0.0f;
    }
    return v;
  }
  vec2 v2(size_t at) { return {f32(at), f32(at + 4)}; }
  vec3 v3(size_t at) { return {f32(at), f32(at + 4), f32(at + 8)}; }
  value_range<float> f32_range(size_t at) { return {f32(at), f32(at + 4)}; }
  value_range<vec2> v2_range(size_t at) { return {v2(at), v2(at + 8)}; }
  value_range<vec3> v3_range(size_t at) { return {v3(at), v3(at + 12)}; }
  // Tests the raw bytes, not the decoded floats: a box of NaNs decodes to zeros but is not "all
  // zero", and neither is one holding -0.0, whose sign bit is set.
  bool all_zero(size_t at, size_t n) const {
    for (size_t i = 0; i < n; ++i)
      if (bytes[at + i] != 0) return false;
    return true;
  }
};

// Compares decoded values bit for bit: 0.0 and -0.0 differ, while two floats that were not finite
// match, since both were replaced by 0.
template <typename T>
bool same_bytes(const value_range<T>& a, const value_range<T>& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// A negative stored duration becomes the longest one, so -1 gives 2147483647 ms. The result still
// fits an int32_t, and as it is not 0, a later stage stored this way counts as present in
// age_particles.
uint32_t duration_of(int32_t stored) { return stored < 0 ? 0x7FFFFFFFu : uint32_t(stored); }

particle_stage read_stage(field_reader& r, size_t at) {
  particle_stage s;
  s.durations = {duration_of(r.i32(at + particle_stage_at::durations)),
                 duration_of(r.i32(at + particle_stage_at::durations + 4))};
  s.begin_speed = r.f32_range(at + particle_stage_at::begin_speed);
  s.end_speed = r.f32_range(at + particle_stage_at::end_speed);
  s.begin_velocity = r.v3_range(at + particle_stage_at::begin_velocity);
  s.end_velocity = r.v3_range(at + particle_stage_at::end_velocity);
  s.begin_acceleration = r.v3_range(at + particle_stage_at::begin_acceleration);
  s.end_acceleration = r.v3_range(at + particle_stage_at::end_acceleration);
  s.begin_size = r.v2_range(at + particle_stage_at::begin_size);
  s.end_size = r.v2_range(at + particle_stage_at::end_size);
  s.begin_color = {r.u32(at + particle_stage_at::begin_color), r.u32(at + particle_stage_at::begin_color + 4)};
  s.end_color = {r.u32(at + particle_stage_at::end_color), r.u32(at + particle_stage_at::end_color + 4)};
  s.orientation = r.i32(at + particle_stage_at::orientation);
  s.same_speed = same_bytes(s.begin_speed, s.end_speed);
  s.same_velocity = same_bytes(s.begin_velocity, s.end_velocity);
  s.same_acceleration = same_bytes(s.begin_acceleration, s.end_acceleration);
  s.same_size = same_bytes(s.begin_size, s.end_size);
  return s;
}

}  // namespace

// Expects the whole definition to be readable and does not look at the version itself;
// start_particle_emitter tests both pointer and version before calling. The output is reset first,
// so nothing of an earlier definition survives.
int32_t read_particle_definition(const uint8_t* bytes, particle_definition& d) {
  field_reader r{bytes};
  d = particle_definition{};
  d.version = r.u32(particle_at::version);
  std::memcpy(d.texture.data(), bytes + particle_at::texture, 16);
  d.smooth = r.f32(particle_at::smooth);
  d.metal = r.f32(particle_at::metal);
  d.nb_particles = r.i32(particle_at::nb_particles);
  // At least 66 ms between bursts, as the writer and the cache keep it: the
  // catch-up of due bursts always ends.
  d.pause = std::max(r.i32(particle_at::pause), 66);
  d.nb_bursts = r.i32(particle_at::nb_bursts);
  // Offset 44 is not a multiple of 8, so the 64-bit time is copied instead of read through a
  // pointer.
  std::memcpy(&d.start_time, bytes + particle_at::start_time, 8);
  d.box_zero = r.all_zero(particle_at::box, 24);
  d.box = r.v3_range(particle_at::box);
  d.angles_zero = r.all_zero(particle_at::direction_angle, 16);
  d.direction_angle = r.f32_range(particle_at::direction_angle);
  d.height_angle = r.f32_range(particle_at::height_angle);
  d.radius = r.f32(particle_at::radius);
  d.dont_follow_emitter = bytes[particle_at::dont_follow_emitter];
  d.ambiant = bytes[particle_at::ambiant];
  d.sunlight = bytes[particle_at::sunlight];
  d.material_preset = bytes[particle_at::material_preset];
  d.emissive_color = r.u32(particle_at::emissive_color);
  d.mode_uv.p0 = r.f32(particle_at::mode_uv);
  d.mode_uv.p1 = r.f32(particle_at::mode_uv + 4);
  // Clears bits 4 and 5 of the mode and keeps the others: 0x35 becomes 0x05.
  d.mode_uv.mode = bytes[particle_at::mode_uv + 8] & uint8_t(~0x30);
  d.sort = bytes[particle_at::sort];
  // The stages begin at 116, 288 and 460; the last ends at 632, where the leash id starts.
  for (int32_t k = 0; k < particle_stage_count; ++k)
    d.life[size_t(k)] = read_stage(r, particle_at::life + size_t(k) * particle_stage_size);
  d.leash_id = r.i32(particle_at::leash_id);
  d.leash_mesh_nr = r.i32(particle_at::leash_mesh_nr);
  d.leash_length = r.f32(particle_at::leash_length);
  d.leash_stretch = r.f32(particle_at::leash_stretch);
  d.leash_physics = bytes[particle_at::leash_physics];
  d.front = bytes[particle_at::front];
  d.translucid = r.f32(particle_at::translucid);
  return r.not_finite;
}

void make_rope_definition(particle_definition& d) {
  d.nb_particles = 1;
  d.pause = 1;
  d.box = {};
  d.box_zero = true;
  d.direction_angle = {};
  d.height_angle = {};
  d.angles_zero = true;
  d.radius = 0;
  d.dont_follow_emitter = 0;
  particle_stage& s = d.life[0];
  s.begin_speed = s.end_speed = {};
  s.begin_velocity = s.end_velocity = {};
  s.begin_acceleration = s.end_acceleration = {};
  // The flags must agree with the ranges cleared above; same_size stays as read because the sizes
  // stay.
  s.same_speed = s.same_velocity = s.same_acceleration = true;
  s.durations = {60000, 60000};
  // An empty stage has a maximum duration of 0, which age_particles takes as "no further stage".
  d.life[1] = particle_stage{};
  d.life[2] = particle_stage{};
}

}  // namespace tavrin
