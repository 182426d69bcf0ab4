/*
 * Resolves a seat on a carrier to a place in the world. The seat offset goes through the matrix of
 * its mesh part, then that of the carrier, and the result is joined to the carrier's area bytes in
 * 24.8 fixed point. The matrix and rounding steps are shared with the script positions, which use
 * a cached carrier place instead of the stored one.
 */
#include "server/world/seat_positions.h"

#include <cmath>
#include <cstring>

#include "database/global_lock_scope.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "geometry/math3d.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_quotas.h"
#include "server/world/object_ids.h"
#include "server/world/object_pages.h"

namespace tavrin {

namespace {

constexpr uint8_t unresolved_carrier_flags = 0x06;

// Page 0 and the mesh parts of the carrier: false when it is missing or a
// tombstone.
bool read_carrier(uint32_t id, uint8_t record[object_row_size], uint8_t parts[object_parts_size]) {
  std::memset(record, 0, object_row_size);
  put_u32le(record + object_row_id, id);
  const int32_t rc =
      db_retrieve(server_tables[table_object4], record, object_row_size, search_equal, "id");
  // A missing carrier is an ordinary answer; other failures of the read are traced and treated as
  // a program error.
  if (rc == db_error_not_found) return false;
  if (rc != 0) {
    write_trace("error: compute_absolute_move() : db_retrieve() returned %d\n", rc);
    program_error("compute_absolute_move: the carrier could not be read");
  }
  if (record[object_exists] == 0) return false;
  read_object_record(parts, record);
  return true;
}

}  // namespace

// The translation sits in elements 12 to 14, so points are row vectors and the left matrix of a
// product applies first.
mat4 placed_rotation(uint64_t packed, float tx, float ty, float tz) {
  quat q;
  unpack_rotation(packed, q);
  mat4 m;
  quat_to_mat4(q, m);
  m.m[12] = tx;
  m.m[13] = ty;
  m.m[14] = tz;
  return m;
}

vec4 seat_on_part(const uint8_t* part, const mat4& carrier, int16_t seat_x, int16_t seat_y,
                  int16_t seat_z) {
  const mat4 part_matrix =
      placed_rotation(get_u64le(part + part_position + 6), get_i16le(part + part_position),
                      get_i16le(part + part_position + 2), get_i16le(part + part_position + 4));
  mat4 seat_to_carrier;
  mat4_mul(part_matrix, carrier, seat_to_carrier);
  // Seats are stored with height last, while the matrices have it second, hence the swap of y and
  // z.
  vec4 seat{float(seat_x), float(seat_z), float(seat_y), 1.0f};
  vec4_mul_mat4(seat, seat_to_carrier, seat);
  return seat;
}

// Fractions of a millimetre are cut toward zero. The sum, unlike an OR, lets a negative value
// borrow from the high byte: 3 and -1 mm give 0x02FFFF00, area 2 at 65535 mm.
uint32_t fixed_24_8(uint32_t high, float millimetres) {
  return (high << 24) + (uint32_t(int32_t(std::trunc(millimetres))) << 8);
}

// One unit is a millimetre, with the area or level in the upper half; the stored height,
// offsets[1], goes last.
absolute_object_position absolute_position(uint16_t area, int8_t level, const uint16_t offsets[3]) {
  return {uint32_t(area_x(area)) << 16 | offsets[0], uint32_t(area_y(area)) << 16 | offsets[2],
          uint32_t(int32_t(level) * 65536) | offsets[1]};
}

uint16_t absolute_position_area(const absolute_object_position& position) {
  return make_area(uint8_t(position[0] >> 16), uint8_t(position[1] >> 16));
}

int8_t absolute_position_level(const absolute_object_position& position) {
  return int8_t(uint8_t(position[2] >> 16));
}

// Returns 0 when the avatar sits on nothing or the seat was resolved, and -1 otherwise. The place
// is written only at the end, so a failure leaves the move as it was.
int32_t compute_absolute_move(seated_move& move) {
  if (move.carrier_id == 0) return 0;
  if ((move.carrier_flags & unresolved_carrier_flags) || (move.carrier_id & attachment_id_bit))
    return -1;
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  {
    global_lock_scope lock;
    if (!read_carrier(move.carrier_id, record, parts)) return -1;
  }
  // Checked before the part number is used as an index into the parts.
  if (move.carrier_part >= record[object_mesh_part_count]) return -1;

  const mat4 object_matrix =
      placed_rotation(get_u64le(record + object_rotation), get_u16le(record + object_x_mm),
                      get_u16le(record + object_z_mm), get_u16le(record + object_y_mm));
  const vec4 seat = seat_on_part(parts + move.carrier_part * object_part_size, object_matrix,
                                 move.seat_x, move.seat_y, move.seat_z);

  // A seat past the area's edge carries into the next one: area 3 with 66000 mm becomes area 4 at
  // 464 mm.
  move.x = fixed_24_8(record[object_x], seat.x);
  move.y = fixed_24_8(record[object_y], seat.z);
  move.z = int32_t(fixed_24_8(uint8_t(record[object_z_level]), seat.y));
  return 0;
}

}  // namespace tavrin
