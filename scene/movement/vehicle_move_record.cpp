/*
 * Builds and reads the fixed-size byte record of a vehicle's place and rotations. On the way out,
 * the mesh list is laid behind the body's rotation and packed into a zeroed record, from which the
 * sent size and checksum are taken. On the way in, check_received_vehicle_move should pass first,
 * because the readers take the count and the element index as given.
 */
#include "scene/movement/vehicle_move_record.h"

#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "foundation/program_error.h"

namespace tavrin {

namespace {

// Element 2 starts at 14 + 2 x 8 = 30; the last, element 31, starts at 262 and ends at the
// record's 270 bytes.
size_t rotation_at(uint32_t k) { return vehicle_move_at::rotations + size_t(k) * vehicle_move_at::rotation_size; }

uint64_t packed_rotation(const quat& q) {
  uint64_t packed = 0;
  pack_rotation(q, packed);
  // The top bit is cleared so that it can carry the marker flag alone.
  return packed & ~vehicle_marker_bit;
}

bool finite_rotation(const quat& q) {
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) return false;
  // A quaternion of four zeros is finite but has no direction, so it cannot stand for a rotation.
  return q.x != 0 || q.y != 0 || q.z != 0 || q.w != 0;
}

}  // namespace

bool is_marker_mesh_type(int32_t type) { return (type >= 32 && type <= 35) || (type >= -35 && type <= -32); }

vehicle_move_record build_vehicle_move_record(const local_position& place, uint8_t state, const quat& body,
                                              std::span<const vehicle_mesh_rotation> meshes) {
  // Tested before the copy, because the arrays below hold 32 elements and the body takes the
  // first.
  if (meshes.size() + 1 > vehicle_record_rotation_limit) program_error("a vehicle record of more than 32 rotations");
  uint32_t position[3];
  encode_world_position(place, position);
  quat rotations[vehicle_record_rotation_limit];
  bool markers[vehicle_record_rotation_limit] = {};
  rotations[0] = body;
  for (size_t k = 0; k < meshes.size(); ++k) {
    // Mesh k of the list becomes element k + 1; element 0 keeps its false marker.
    rotations[k + 1] = meshes[k].rotation;
    markers[k + 1] = meshes[k].marker;
  }
  return build_vehicle_move_record(position, state, uint32_t(meshes.size() + 1), rotations, markers);
}

vehicle_move_record build_vehicle_move_record(const uint32_t world_position[3], uint8_t state, uint32_t count,
                                              const quat* rotations, const bool* markers) {
  if (count > vehicle_record_rotation_limit) program_error("a vehicle record of more than 32 rotations");
  // Starts as zeros, so the bytes after the last rotation are the same for sender and receiver and
  // the checksum over the full record agrees.
  vehicle_move_record record{};
  // Leaves before the position and state are written, so an empty record carries neither.
  if (count == 0) return record;
  for (size_t i = 0; i < 3; ++i) put_u32le(&record[vehicle_move_at::position + 4 * i], world_position[i]);
  record[vehicle_move_at::state] = state;
  record[vehicle_move_at::count] = uint8_t(count);
  for (uint32_t k = 0; k < count; ++k) {
    uint64_t packed = packed_rotation(rotations[k]);
    // A marker given for the body is ignored.
    if (k > 0 && markers[k]) packed |= vehicle_marker_bit;
    put_u64le(&record[rotation_at(k)], packed);
  }
  return record;
}

uint32_t vehicle_move_rotation_count(const uint8_t* record) { return record[vehicle_move_at::count]; }

// Three rotations give 14 + 8 x 3 = 38 bytes. The result stays within the record only while the
// count is at most 32.
uint32_t vehicle_move_sent_size(const uint8_t* record) {
  return uint32_t(vehicle_move_at::rotations + vehicle_move_at::rotation_size * vehicle_move_rotation_count(record));
}

uint32_t vehicle_move_checksum(const uint8_t* record) {
  uint32_t sum = adler32_start;
  adler32_update(sum, record, vehicle_move_at::size);
  return sum;
}

bool check_received_vehicle_move(const uint8_t* record, size_t length) {
  // Expects the full record, not the sent size, so received bytes have to be laid into a
  // zero-filled record first. The test comes before the count is read from it.
  if (length != vehicle_move_at::size) return false;
  const uint32_t n = vehicle_move_rotation_count(record);
  if (n > vehicle_record_rotation_limit) return false;
  quat unused;
  // An empty record has no rotation to test and is accepted.
  for (uint32_t k = 0; k < n; ++k)
    if (!vehicle_move_rotation(record, k, unused)) return false;
  return true;
}

bool vehicle_move_rotation(const uint8_t* record, uint32_t k, quat& out) {
  quat q;
  // The marker bit is not part of the rotation and has to go before unpacking. The index is not
  // compared with the count, so the caller keeps it in range.
  unpack_rotation(get_u64le(record + rotation_at(k)) & ~vehicle_marker_bit, q);
  if (!finite_rotation(q)) return false;
  out = q;
  return true;
}

bool vehicle_move_marker(const uint8_t* record, uint32_t k) {
  return (get_u64le(record + rotation_at(k)) & vehicle_marker_bit) != 0;
}

void vehicle_move_position(const uint8_t* record, uint32_t out[3]) {
  for (size_t i = 0; i < 3; ++i) out[i] = get_u32le(record + vehicle_move_at::position + 4 * i);
}

local_position vehicle_move_place(const uint8_t* record) {
  uint32_t position[3];
  vehicle_move_position(record, position);
  local_position place;
  // Reverses encode_world_position, giving back the form that the first build function takes.
  fixed24_8_to_vec3(position, place);
  return place;
}

}  // namespace tavrin
