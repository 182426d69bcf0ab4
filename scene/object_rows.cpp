/*
 * Decodes little-endian fields of object rows and part records into the scene's vectors,
 * signatures, materials and matrices. The functions keep no state and check no lengths, so the
 * caller must pass a complete row or part.
 */
#include "scene/object_rows.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "geometry/world_position.h"

namespace tavrin {

uint16_t row_area(const uint8_t* row) {
  // The low byte is the x area and the high byte the z area: bytes 3 and 2 give 515.
  return uint16_t(row[object_row_at::area] | (row[object_row_at::area + 1] << 8));
}

vec3 row_offsets(const uint8_t* row) {
  const uint8_t* at = row + object_row_at::offsets;
  // Offsets are unsigned, from 0 to 65535.
  return vec3{float(get_u16le(at)), float(get_u16le(at + 2)), float(get_u16le(at + 4))};
}

std::array<int32_t, 3> row_world_position(const uint8_t* row) {
  const vec3 offsets = row_offsets(row);
  local_position local;
  local.x = offsets.x;
  local.y = offsets.y;
  local.z = offsets.z;
  local.area_x = row[object_row_at::area];
  local.area_z = row[object_row_at::area + 1];
  local.level = int8_t(row[object_row_at::level]);
  uint32_t encoded[3];
  encode_world_position(local, encoded);
  return {int32_t(encoded[0]), int32_t(encoded[1]), int32_t(encoded[2])};
}

vec3 part_position(const uint8_t* part) {
  const uint8_t* at = part + part_record_at::position;
  // Unlike the row's offsets these are signed, as a part may lie on either side of the object's
  // origin: bytes FF FF mean -1.
  return vec3{float(int16_t(get_u16le(at))), float(int16_t(get_u16le(at + 2))), float(int16_t(get_u16le(at + 4)))};
}

bool zero_signature(const uint8_t* signature) {
  return std::all_of(signature, signature + 16, [](uint8_t b) { return b == 0; });
}

resource_signature signature_at(const uint8_t* bytes) {
  resource_signature signature;
  std::copy(bytes, bytes + 16, signature.begin());
  return signature;
}

material_block adjusted_material(const uint8_t* part) {
  material_block material;
  std::copy(part + part_record_at::material, part + part_record_at::material + material_size, material.begin());
  material[material_at::alpha] ^= 0xFF;
  const uint8_t* light = &material[material_at::light_colour];
  if (light[0] == 0 && light[1] == 0 && light[2] == 0) {
    material[material_at::light_value] = 0;
    material[material_at::light_value + 1] = 0;
  }
  return material;
}

mat4 placement_matrix(uint64_t packed_rotation, const vec3& translation) {
  quat q;
  unpack_rotation(packed_rotation, q);
  mat4 m;
  quat_to_mat4(q, m);
  // Only the translation elements are written, so the rotation stays as unpacked.
  m.m[12] = translation.x;
  m.m[13] = translation.y;
  m.m[14] = translation.z;
  return m;
}

}  // namespace tavrin
