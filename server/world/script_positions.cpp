/*
 * Works out places for scripts in 24.8 fixed point and queues chat events for script items. For a
 * seated avatar the seat is turned by the carrier's cached rotation, added to its cached place and
 * written back into the relay's move record, so later readers of that record see it too.
 */
#include "server/world/script_positions.h"

#include <cstring>

#include "database/global_lock_scope.h"
#include "foundation/bytes.h"
#include "platform/sync.h"
#include "server/core/object_events.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_quotas.h"
#include "server/world/object_pages.h"
#include "server/world/relay_records.h"
#include "server/world/seat_positions.h"

namespace tavrin {

void refresh_seated_position(uint32_t session) {
  session_relay_record& relay = relay_record(session);
  uint8_t* move = relay.move;
  const uint32_t carrier = get_u32le(move + move_carrier_id);
  // The cached place and rotation belong to vehicle_id; used for another carrier they would put
  // the avatar in the wrong place.
  if (carrier == 0 || carrier != relay.vehicle_id) return;
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  {
    global_lock_scope lock;
    if (read_object_by_id(parts, record, carrier) != 0) return;
  }
  const uint8_t part = move[move_carrier_part];
  if (part >= record[object_mesh_part_count]) return;
  // No translation here: the seat comes out as an offset from the carrier, whose place is added
  // below in whole 24.8 units.
  const mat4 rotation = placed_rotation(get_u64le(relay.vehicle_head), 0, 0, 0);
  const vec4 seat = seat_on_part(parts + part * object_part_size, rotation,
                                 get_i16le(move + move_seat_x), get_i16le(move + move_seat_y),
                                 get_i16le(move + move_seat_z));
  // Height is the second matrix axis, so seat.y goes to move_z. A negative offset wraps and still
  // subtracts: area 3 at 200 mm with -500 mm gives area 2 at 65236 mm.
  put_u32le(move + move_x, fixed_24_8(0, seat.x) + relay.vehicle_position[0]);
  put_u32le(move + move_y, fixed_24_8(0, seat.z) + relay.vehicle_position[1]);
  put_u32le(move + move_z, fixed_24_8(0, seat.y) + relay.vehicle_position[2]);
}

void get_avatar_position_for_scripts(uint8_t position[14], uint32_t session) {
  section_guard lock(session_lock());
  refresh_seated_position(session);
  std::memcpy(position, relay_record(session).move, 14);
}

// Area x 5 and 1500 mm give 0x0505DC00. A level of -1 becomes the high byte 0xFF.
place_24_8 position_24_8(const uint16_t millimetres[3], int8_t z_level, uint16_t area) {
  return {uint32_t(area_x(area)) << 24 | uint32_t(millimetres[0]) << 8,
          uint32_t(area_y(area)) << 24 | uint32_t(millimetres[2]) << 8,
          uint32_t(int32_t(z_level)) << 24 | uint32_t(millimetres[1]) << 8};
}

void queue_listen_event(const script_key& key, uint32_t event, uint32_t length,
                        const uint8_t* data) {
  static const uint8_t system[16] = {};
  script_event e;
  e.event = event;
  e.length = length;
  e.data = data;
  queue_object_event_in_area(system, key.object_id, key.item, e);
}

}  // namespace tavrin
