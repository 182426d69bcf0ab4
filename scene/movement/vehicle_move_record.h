// scene/movement/vehicle_move_record.h: the 270-byte record that carries a
// driven vehicle's place: its world position, a state byte for sounds and
// effects, and the packed rotations of its body and of its rotating meshes.
//
//   offset  size    field
//    0      12      world position, three u32 in the 24.8 form (x, z, up)
//   12       1      state byte (engine forward / back, steering left / right)
//   13       1      n: rotating meshes + 1 (1..32); 0 is the empty record,
//                   the vehicle stops
//   14      8 x 32  n packed rotations (pack_rotation): element 0 the body,
//                   element k >= 1 rotating mesh k (it turns mesh part k);
//                   bit 63 set for a marker mesh; unused elements are 0
//
// Only the first 14 + 8 x n bytes travel; the checksum (Adler-32, start 1)
// covers all 270 bytes, the unused ones being 0.
//
// Plain value arithmetic: any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "geometry/math3d.h"
#include "geometry/world_position.h"

namespace tavrin {

namespace vehicle_move_at {
constexpr size_t position = 0;   // 3 x u32
constexpr size_t state = 12;     // byte
constexpr size_t count = 13;     // byte n
constexpr size_t rotations = 14;  // n x u64
constexpr size_t rotation_size = 8;
constexpr size_t size = 270;
}  // namespace vehicle_move_at

constexpr uint32_t vehicle_record_rotation_limit = 32;
constexpr uint64_t vehicle_marker_bit = uint64_t(1) << 63;

using vehicle_move_record = std::array<uint8_t, vehicle_move_at::size>;

// One rotating mesh of the record: its current rotation and whether its
// type is a marker.
struct vehicle_mesh_rotation {
  quat rotation{0, 0, 0, 1};
  bool marker = false;
};

// Rotating mesh types 32 to 35 and -35 to -32 are markers.
bool is_marker_mesh_type(int32_t type);

// The record of a place, a state byte, the body's rotation and the
// rotating meshes' (at most 31: more is a program error).
vehicle_move_record build_vehicle_move_record(const local_position& place, uint8_t state, const quat& body,
                                              std::span<const vehicle_mesh_rotation> meshes);

// The same from a world position already in the 24.8 form and `count`
// rotations (0 the body, k rotating mesh k) with their marker flags; a count
// of 0 gives the empty record (270 zero bytes), above 32 a program error.
vehicle_move_record build_vehicle_move_record(const uint32_t world_position[3], uint8_t state, uint32_t count,
                                              const quat* rotations, const bool* markers);

// n of the record, and the bytes of it that travel: 14 + 8 x n.
uint32_t vehicle_move_rotation_count(const uint8_t* record);
uint32_t vehicle_move_sent_size(const uint8_t* record);
// Adler-32 (start 1) over all 270 bytes.
uint32_t vehicle_move_checksum(const uint8_t* record);

// A received record may be applied: 270 bytes with n at most 32 and every
// one of its n rotations unpacking to a finite quaternion.
bool check_received_vehicle_move(const uint8_t* record, size_t length);

// Element k's rotation without the marker bit, unpacked; false when it is
// not a finite quaternion of non-zero length (`out` then unchanged).
bool vehicle_move_rotation(const uint8_t* record, uint32_t k, quat& out);
bool vehicle_move_marker(const uint8_t* record, uint32_t k);
// The record's world position (24.8, x, z, up) and its local form.
void vehicle_move_position(const uint8_t* record, uint32_t out[3]);
local_position vehicle_move_place(const uint8_t* record);

}  // namespace tavrin
