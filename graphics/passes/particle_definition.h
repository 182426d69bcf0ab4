// graphics/passes/particle_definition.h: the 680-byte particle system
// definition as it arrives in a container of kind 10, its fields through
// named offsets, and the decoded form the emitters run from.
//
// Units: millimetres, millimetres per second, milliseconds and degrees, in
// the renderer's axes (x, up, z). Floats that are not finite come from
// content and are read as 0; durations are limited to 2^31 - 1 ms.
//
// Plain data: any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "geometry/math3d.h"
#include "graphics/passes/texture_animation.h"

namespace tavrin {

constexpr size_t particle_definition_size = 680;
constexpr size_t particle_stage_size = 172;
constexpr int32_t particle_stage_count = 3;

namespace particle_at {
constexpr size_t version = 0;                 // u32, 2 or more to start
constexpr size_t texture = 8;                 // 16-byte signature
constexpr size_t smooth = 24;                 // f32
constexpr size_t metal = 28;                  // f32
constexpr size_t nb_particles = 32;           // i32
constexpr size_t pause = 36;                  // i32, ms
constexpr size_t nb_bursts = 40;              // i32, 0 endless
constexpr size_t start_time = 44;             // i64, 100 ns units
constexpr size_t box = 52;                    // 2 x vec3
constexpr size_t direction_angle = 76;        // 2 x f32
constexpr size_t height_angle = 84;           // 2 x f32
constexpr size_t radius = 92;                 // f32
constexpr size_t dont_follow_emitter = 96;    // byte
constexpr size_t ambiant = 97;                // byte
constexpr size_t sunlight = 98;               // byte
constexpr size_t material_preset = 99;        // byte
constexpr size_t emissive_color = 100;        // u32
constexpr size_t mode_uv = 104;               // 9 bytes
constexpr size_t sort = 113;                  // byte
constexpr size_t life = 116;                  // 3 x 172 bytes
constexpr size_t leash_id = 632;              // i32
constexpr size_t leash_mesh_nr = 636;         // i32, from 1
constexpr size_t leash_length = 640;          // f32, metres
constexpr size_t leash_stretch = 644;         // f32
constexpr size_t leash_physics = 648;         // byte
constexpr size_t front = 651;                 // byte
constexpr size_t translucid = 652;            // f32
}  // namespace particle_at

// Offsets inside one 172-byte stage.
namespace particle_stage_at {
constexpr size_t durations = 0;            // 2 x i32
constexpr size_t begin_speed = 8;          // 2 x f32
constexpr size_t end_speed = 16;           // 2 x f32
constexpr size_t begin_velocity = 24;      // 2 x vec3
constexpr size_t end_velocity = 48;
constexpr size_t begin_acceleration = 72;
constexpr size_t end_acceleration = 96;
constexpr size_t begin_size = 120;         // 2 x vec2
constexpr size_t end_size = 136;
constexpr size_t begin_color = 152;        // 2 x u32
constexpr size_t end_color = 160;
constexpr size_t orientation = 168;        // i32
}  // namespace particle_stage_at

template <typename T>
struct value_range {
  T min{}, max{};
};

struct particle_stage {
  value_range<uint32_t> durations;  // 0 .. 2^31 - 1
  value_range<float> begin_speed, end_speed;
  value_range<vec3> begin_velocity, end_velocity;
  value_range<vec3> begin_acceleration, end_acceleration;
  value_range<vec2> begin_size, end_size;
  value_range<uint32_t> begin_color, end_color;
  int32_t orientation = 0;
  // Byte-equal pairs of ranges, taken when read.
  bool same_speed = false, same_velocity = false, same_acceleration = false, same_size = false;
};

struct particle_definition {
  uint32_t version = 0;
  std::array<uint8_t, 16> texture{};
  float smooth = 0, metal = 0;
  int32_t nb_particles = 0, pause = 0, nb_bursts = 0;
  int64_t start_time = 0;
  value_range<vec3> box;
  bool box_zero = true;     // the 24 bytes of the box are all zero
  value_range<float> direction_angle, height_angle;
  bool angles_zero = true;  // the 16 bytes of both angle ranges are all zero
  float radius = 0;
  uint8_t dont_follow_emitter = 0, ambiant = 0, sunlight = 0, material_preset = 0;
  uint32_t emissive_color = 0;
  texture_animation mode_uv;
  uint8_t sort = 0;
  std::array<particle_stage, particle_stage_count> life{};
  int32_t leash_id = 0, leash_mesh_nr = 0;
  float leash_length = 0, leash_stretch = 0;
  uint8_t leash_physics = 0, front = 0;
  float translucid = 0;
};

// Decodes the 680 bytes; returns how many floats were not finite (read as 0).
int32_t read_particle_definition(const uint8_t* bytes, particle_definition& out);
// The rope form of a definition with a leash: one particle per burst, a
// burst every millisecond, no spawn box, angles, radius, motion or later
// stages, and stage 0 lasting 60 s (sizes and colours stay).
void make_rope_definition(particle_definition& d);

}  // namespace tavrin
