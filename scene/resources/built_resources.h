// scene/resources/built_resources.h: the CPU-side forms of the resources the
// download thread builds from containers, and the record that carries one of
// them to the render thread, where the resource cache completes it.
//
// A record owns what it carries; taking it over moves the arrays, dropping
// it frees them. Plain data: any thread.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

struct texture_resource;

using resource_signature = std::array<uint8_t, 16>;

// The two vertex layouts every mesh is drawn with, kept as bytes.
constexpr uint32_t vertex_static_size = 48;
constexpr uint32_t vertex_skinned_size = 64;

// Offsets inside a static vertex (48 bytes).
namespace vertex_static_at {
constexpr uint32_t position = 0;  // 3 x f32
constexpr uint32_t normal = 12;   // 3 x f32
constexpr uint32_t tangent = 24;  // 3 x f32
constexpr uint32_t colour = 36;   // 4 x u8 RGBA
constexpr uint32_t uv = 40;       // 2 x f32
}  // namespace vertex_static_at

// Offsets inside a skinned vertex (64 bytes); position, normal and tangent
// as in the static layout.
namespace vertex_skinned_at {
constexpr uint32_t uv = 36;       // 2 x f32
constexpr uint32_t bones = 44;    // 4 x u8, the first in the lowest byte
constexpr uint32_t weights = 48;  // 4 x f32
}  // namespace vertex_skinned_at

constexpr uint32_t mesh_joint_limit = 160;

// One material group of a built mesh: its vertex range and drawing values.
struct mesh_draw_group {
  int32_t vertex_count = 0;
  int32_t first_vertex = 0;
  texture_resource* textures[3] = {};  // roles 0..2, acquired on completion
  float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float emissive[3] = {};
  int8_t sort_bias = 0;
  uint32_t flags = 0;
  float metallic = 0, smoothness = 0, translucency = 0;
  int32_t texture_scale_exponent = 0;
  float radius = 0;
  float bounds_min[3] = {};
  float bounds_max[3] = {};
};

struct body_joint_record {
  uint32_t joint = 0;
  int32_t parent = -1;
  float matrix[16] = {};
};

// The skeleton of a rigged mesh.
struct mesh_joints {
  uint32_t count = 0;
  std::array<body_joint_record, mesh_joint_limit> joints{};
  std::array<std::array<float, 16>, mesh_joint_limit> matrices{};
};

struct group_textures {
  resource_signature role[3] = {};
};

struct built_mesh {
  uint8_t skinned = 0;
  std::vector<uint8_t> static_vertices;   // vertex_static_size each
  std::vector<uint8_t> skinned_vertices;  // vertex_skinned_size each
  int32_t vertex_count = 0;
  std::vector<mesh_draw_group> groups;
  std::vector<group_textures> texture_signatures;  // one per group
  std::vector<mesh_joints> joints;                 // none or one
  uint8_t header_byte_48 = 0;
};

// Built animation: the 27-byte header (duration ms at 0, frame count K at 4,
// loop start A at 10, loop end B at 14, a player flag at 26), one joint per
// track, K position keys of 12 bytes, n x K packed rotations (frame-major).
namespace animation_header_at {
constexpr uint32_t duration = 0;
constexpr uint32_t frame_count = 4;
constexpr uint32_t loop_start = 10;
constexpr uint32_t loop_end = 14;
constexpr uint32_t special_flag = 26;
constexpr uint32_t size = 27;
}  // namespace animation_header_at

struct built_animation {
  std::array<uint8_t, animation_header_at::size> header{};
  std::vector<uint8_t> joints;
  std::vector<uint8_t> position_keys;  // 12 bytes per frame
  std::vector<uint32_t> rotation_keys;  // index frame x n + track
};

constexpr uint32_t program_header_size = 32;
constexpr uint32_t program_target_count = 33;  // the object, then 32 parts

struct program_block {
  std::array<uint8_t, 6> head{};  // a byte, the loop byte, i32 phase
  int32_t total_duration = 0;
  std::vector<uint8_t> instructions;  // opcode i32 + operand bytes each
};

struct built_program {
  std::array<uint8_t, program_header_size> header{};
  std::vector<program_block> blocks;
  std::array<uint16_t, program_target_count> masks{};
};

// The 680-byte particle definition payload.
constexpr uint32_t particle_payload_size = 680;

// Object queue kinds of the records this module builds.
enum resource_record_kind : uint32_t {
  record_mesh_built = 6,
  record_texture_decoded = 7,
  record_object_program_built = 8,
  record_particle_system_loaded = 9,
  record_sound_decoded = 10,
  record_animation_built = 11,
};

struct resource_record {
  uint32_t kind = 0;
  resource_signature signature{};
  built_mesh mesh;            // mesh_built
  uint8_t level = 0;          // texture_decoded
  int32_t picture_flag_b = 0;
  uint8_t picture_flag_a = 0;
  rgba_image picture;
  built_program program;      // object_program_built
  std::vector<uint8_t> bytes; // particle payload, decoded sound
  built_animation animation;  // animation_built
};

}  // namespace tavrin
