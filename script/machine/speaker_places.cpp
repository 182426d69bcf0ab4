/*
 * Packs stored object rows and live avatar positions into one coordinate form, three 32-bit
 * values, so that distances can be taken between either kind.
 */
#include "script/machine/speaker_places.h"

#include "foundation/bytes.h"
#include "server/world/object_pages.h"
#include "server/world/script_positions.h"

namespace tavrin::script {

void object_row_place(const uint8_t record[object_row_size], uint32_t out[3]) {
  // For example, area byte 2 and 500 mm give 2 * 16777216 + 500 * 256 = 33682432.
  out[0] = uint32_t{record[object_x]} << 24 | uint32_t{get_u16le(record + object_x_mm)} << 8;
  out[1] = uint32_t{record[object_y]} << 24 | uint32_t{get_u16le(record + object_y_mm)} << 8;
  out[2] = uint32_t{record[object_z_level]} << 24 | uint32_t{get_u16le(record + object_z_mm)} << 8;
}

bool object_world_place(uint32_t object_id, uint32_t out[3]) {
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  if (static_cast<int32_t>(object_id) < 0 || read_object_by_id(parts, record, object_id) != 0) return false;
  object_row_place(record, out);
  return true;
}

void avatar_place(uint32_t session, uint32_t out[3], int16_t* heading) {
  // Three four-byte coordinates, then the two-byte heading at offset 12.
  uint8_t place[14];
  get_avatar_position_for_scripts(place, session);
  for (int i = 0; i < 3; i++) out[i] = get_u32le(place + 4 * i);
  if (heading) *heading = static_cast<int16_t>(get_u16le(place + 12));
}

}  // namespace tavrin::script
