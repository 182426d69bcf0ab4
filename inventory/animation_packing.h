// inventory/animation_packing.h: the skeletal animation as code works on it
// (animation_record) and its stored form, the version-4 animation blob kept
// as a container of kind 7:
//
//   u32 version 4 | 27-byte header | u32 J | J joint numbers |
//   F x {f32 x, y, z} root positions | u32 K | K x {u64 rotation, u32 hold}
//
// The header is the record's first eight fields packed (duration u32,
// frames u32, priority u8, loop u8, loop in u32, loop out u32, 8 reserved
// bytes, inverse heels u8). Plain value code: any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

namespace animation_blob_field {
constexpr size_t version = 0;
constexpr size_t header = 4;
constexpr size_t header_size = 27;
constexpr size_t joint_count = header + header_size;
constexpr size_t joints = joint_count + 4;
}  // namespace animation_blob_field

constexpr uint32_t animation_blob_version = 4;
constexpr size_t root_position_size = 12;
constexpr size_t rotation_key_size = 12;

struct root_position {
  float x = 0, y = 0, z = 0;
};

struct rotation_key {
  uint64_t rotation = 0;  // a packed rotation
  uint32_t hold = 0;      // frames interpolated after this key
};

struct animation_record {
  uint32_t duration_ms = 0;
  uint32_t frame_count = 0;
  uint8_t priority = 4;
  uint8_t loop = 0;
  uint32_t loop_in = 0;
  uint32_t loop_out = 0;
  std::array<uint8_t, 8> reserved{};
  uint8_t inverse_heels = 0;
  std::vector<uint8_t> joints;               // ascending joint numbers
  std::vector<root_position> root_positions;  // one per frame
  std::vector<rotation_key> rotation_keys;    // grouped by joint
};

// The identity rotation packed (x, y, z 0 and w 1 left out).
constexpr uint64_t packed_identity_rotation = 0;

// The stored form of the record.
std::vector<uint8_t> pack_animation_record(const animation_record& record);
// Releases the three arrays and clears the record.
void free_animation_record(animation_record& record);

// The animation of New > BVH: 125 ms, one frame, the 20 joints of the
// skeleton that an animation moves, each at the identity rotation.
animation_record new_animation_record();

}  // namespace tavrin
