/*
 * Lays an animation record out as the byte blob its container stores, and builds the one-frame
 * record a new animation starts from. Packing is one forward pass: the size is worked out first,
 * then a single write position moves through the sections in stored order, so the size sum and the
 * writes must change together.
 */
#include "inventory/animation_packing.h"

#include <cstring>

#include "foundation/bytes.h"

namespace tavrin {

namespace {

constexpr uint8_t new_animation_joints[] = {0,  5,  12, 17,  19,  21,  70,  72,  74,  76,
                                            93, 95, 97, 99, 127, 129, 131, 135, 137, 139};
constexpr uint32_t new_animation_frame_ms = 125;

void put_f32(uint8_t* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  put_u32le(at, bits);
}

// The fields lie without padding, loop_in at 10 and loop_out at 14, so they are written one by one
// at fixed offsets.
void put_header(uint8_t* at, const animation_record& r) {
  put_u32le(at + 0, r.duration_ms);
  put_u32le(at + 4, r.frame_count);
  at[8] = r.priority;
  at[9] = r.loop;
  put_u32le(at + 10, r.loop_in);
  put_u32le(at + 14, r.loop_out);
  std::memcpy(at + 18, r.reserved.data(), r.reserved.size());
  at[26] = r.inverse_heels;
}

}  // namespace

std::vector<uint8_t> pack_animation_record(const animation_record& r) {
  // The fixed part is 4 + 27 + 4 = 35 bytes; the record from new_animation_record takes 35 + 20 +
  // 12 + 4 + 20 x 12 = 311.
  const size_t size = animation_blob_field::joints + r.joints.size() + root_position_size * r.root_positions.size() +
                      4 + rotation_key_size * r.rotation_keys.size();
  std::vector<uint8_t> blob(size);
  uint8_t* at = blob.data();
  put_u32le(at + animation_blob_field::version, animation_blob_version);
  put_header(at + animation_blob_field::header, r);
  put_u32le(at + animation_blob_field::joint_count, uint32_t(r.joints.size()));
  at += animation_blob_field::joints;
  if (!r.joints.empty()) std::memcpy(at, r.joints.data(), r.joints.size());
  at += r.joints.size();
  // The blob has no separate count of root positions; the header's frame count stands for it, so
  // root_positions must hold frame_count entries.
  for (const root_position& p : r.root_positions) {
    put_f32(at, p.x);
    put_f32(at + 4, p.y);
    put_f32(at + 8, p.z);
    at += root_position_size;
  }
  put_u32le(at, uint32_t(r.rotation_keys.size()));
  at += 4;
  for (const rotation_key& k : r.rotation_keys) {
    put_u64le(at, k.rotation);
    put_u32le(at + 8, k.hold);
    at += rotation_key_size;
  }
  return blob;
}

void free_animation_record(animation_record& record) { record = animation_record{}; }

animation_record new_animation_record() {
  animation_record r;
  r.duration_ms = new_animation_frame_ms;
  r.frame_count = 1;
  r.loop_out = 1;
  r.joints.assign(std::begin(new_animation_joints), std::end(new_animation_joints));
  r.root_positions.resize(1);
  // One key for each joint, in the order of joints; hold is 0 because a single frame leaves
  // nothing to interpolate.
  r.rotation_keys.assign(r.joints.size(), rotation_key{packed_identity_rotation, 0});
  return r;
}

}  // namespace tavrin
