/*
 * Moves a whole object to a requested place, inside its area or into another one, and answers
 * questions about its scheduled moves. The request is applied to a copy of page 0, which the
 * latest scheduled move may then override; the untouched original serves for comparison, rights,
 * quotas and the tombstone. An unchanged place ends the request early. A move inside the area
 * rewrites the row and refreshes the index, while a change of area also needs quota, a new object
 * number and a move of the listeners. In both cases the batch with the events begins only after
 * the rows are written.
 */
#include "server/world/object_move_request.h"

#include <cstring>
#include <limits>

#include "foundation/bytes.h"
#include "foundation/object_rights.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "protocol/jobs_objects.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_area_notif.h"
#include "server/core/tables/layout_object_move.h"
#include "server/world/area_listeners.h"
#include "server/world/area_object_index.h"
#include "server/world/area_quotas.h"
#include "server/world/object_bursts.h"
#include "server/world/object_errors.h"
#include "server/world/object_ids.h"
#include "server/world/object_records.h"
#include "server/world/object_relocation.h"
#include "server/world/object_request_frame.h"
#include "server/world/object_requests.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {


// REQUEST_TYPE_MOVE_OBJECT: id, then x, y and z as area (or level) << 16 |
// millimetres, then the packed rotation.
constexpr uint32_t move_id = request_move_object::object_id, move_x = request_move_object::x,
                   move_y = request_move_object::y, move_z = request_move_object::z,
                   move_rotation = request_move_object::rotation;

// EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA.
constexpr uint32_t new_area_event_size = 31;
// After the 4-byte type come the id at 4, two places of 4 bytes each (area x, area y, 16-bit
// object number) at 8 and 12, and the position block at 16. The block's 15 bytes end the event at
// 31.
constexpr uint32_t new_area_id = 4, new_area_old_place = 8, new_area_new_place = 12,
                   new_area_position = 16;

// The position block of page 0: x, z and y millimetres, rotation, level.
constexpr uint32_t position_size = object_z_level + 1 - object_x_mm;
constexpr uint32_t rotation_size = 8;

// OBJECT_MOVE kinds that hold a position: a step (absolute x, y, z of
// three u32) and a final placement (area and the page-0 position block).
constexpr uint32_t step_x = 0, step_y = 4, step_z = 8;

table_handle objects() { return server_tables[table_object4]; }
table_handle object_moves() { return server_tables[table_object_move]; }

// The OBJECT_MOVE row of the object found from due time `due` with `mode`.
bool find_move(uint32_t id, int64_t due, uint16_t mode, uint8_t row[object_move_row_size]) {
  // The row is cleared and then overwritten by the search, so its old content is lost even when
  // the result is false. The search can land on a neighbouring object's row, which is why the id
  // is compared afterwards.
  std::memset(row, 0, object_move_row_size);
  put_u32le(row + object_move_object, id);
  put_i64le(row + object_move_due, due);
  return find_row(object_moves(), row, object_move_row_size, mode, "id") &&
         get_u32le(row + object_move_object) == id;
}


// A position coordinate: area (or level) << 16 | millimetres.
void put_coordinate(uint32_t value, uint8_t* high, uint8_t* millimetres) {
  *high = uint8_t(value >> 16);
  // The value 0x00051F40 gives 5 in the high byte and 8000 millimetres here. The top eight bits of
  // the value are dropped.
  put_u16le(millimetres, uint16_t(value));
}

// The request's place and rotation written into `record`.
void take_requested_place(const uint8_t* job, uint8_t record[object_row_size]) {
  put_coordinate(get_u32le(job + move_x), &record[object_x], record + object_x_mm);
  put_coordinate(get_u32le(job + move_y), &record[object_y], record + object_y_mm);
  put_coordinate(get_u32le(job + move_z), &record[object_z_level], record + object_z_mm);
  std::memcpy(record + object_rotation, job + move_rotation, rotation_size);
}

// The area and position the move row holds, written into `record`; false
// when the row's kind holds none.
bool take_move_position(const uint8_t move[object_move_row_size],
                        uint8_t record[object_row_size]) {
  const uint32_t kind = get_u32le(move + object_move_kind);
  if (kind == move_kind_placement) {
    record[object_x] = move[object_move_area];
    record[object_y] = move[object_move_area + 1];
    const uint8_t* placement = move + object_move_placement;
    // The copy stops before the rotation, which lies between the millimetres and the level in this
    // block. The rotation has its own mask bit and is handled by take_move_rotation.
    std::memcpy(record + object_x_mm, placement, object_rotation - object_x_mm);
    record[object_z_level] = placement[object_z_level - object_x_mm];
    return true;
  }
  if (kind == move_kind_step) {
    const uint8_t* step = move + object_move_step_position;
    put_coordinate(get_u32le(step + step_x), &record[object_x], record + object_x_mm);
    put_coordinate(get_u32le(step + step_y), &record[object_y], record + object_y_mm);
    put_coordinate(get_u32le(step + step_z), &record[object_z_level], record + object_z_mm);
    return true;
  }
  return false;
}

// The rotation the move row holds; false when its kind holds none.
bool take_move_rotation(const uint8_t move[object_move_row_size],
                        uint8_t record[object_row_size]) {
  if (get_u32le(move + object_move_kind) != move_kind_placement) return false;
  std::memcpy(record + object_rotation,
              move + object_move_placement + (object_rotation - object_x_mm), rotation_size);
  return true;
}

void put_back_position(const uint8_t stored[object_row_size], uint8_t record[object_row_size]) {
  record[object_x] = stored[object_x];
  record[object_y] = stored[object_y];
  std::memcpy(record + object_x_mm, stored + object_x_mm, object_rotation - object_x_mm);
  record[object_z_level] = stored[object_z_level];
}

void put_back_rotation(const uint8_t stored[object_row_size], uint8_t record[object_row_size]) {
  std::memcpy(record + object_rotation, stored + object_rotation, rotation_size);
}

// While the object has scripted moves, its latest move decides the position
// and the rotation: taken from that move when its mask says it sets them,
// else the stored ones.
void apply_scripted_moves(uint32_t id, const uint8_t stored[object_row_size],
                          uint8_t record[object_row_size]) {
  // Without moves the requested place stands. With moves neither half of the request is kept: each
  // comes from the latest move or from the stored row. If that move is a step and its mask is
  // 0x0002, bit 0 is clear and the position comes from the step, while bit 1 is set and the stored
  // rotation returns.
  if (!object_has_moves(id)) return;
  uint8_t move[object_move_row_size];
  const bool have_latest = read_latest_move(id, move);
  if (!(have_latest && latest_move_sets(id, 0) && take_move_position(move, record)))
    put_back_position(stored, record);
  if (!(have_latest && latest_move_sets(id, 1) && take_move_rotation(move, record)))
    put_back_rotation(stored, record);
}

// The block covers millimetres, rotation and level but not the position stamp. move_object has
// already renewed that stamp in the copy, so comparing it would make every request look like a
// change.
bool same_place(const uint8_t a[object_row_size], const uint8_t b[object_row_size]) {
  return a[object_x] == b[object_x] && a[object_y] == b[object_y] &&
         std::memcmp(a + object_x_mm, b + object_x_mm, position_size) == 0;
}

// Whether some session listens to `area` but not to `other`.
bool has_listener_not_of(uint16_t area, uint16_t other) {
  uint8_t row[area_notif_record_size] = {};
  row[area_notif_x] = area_x(area);
  row[area_notif_y] = area_y(area);
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_area_notif], row, sizeof row, mode, "area") &&
         row[area_notif_x] == area_x(area) && row[area_notif_y] == area_y(area)) {
    if (!find_area_listener(uint32_t(get_i32le(row + area_notif_session)), other)) return true;
    // The first search may accept the starting key itself; from here on the search must go past
    // the row just seen, or it would find the same one again.
    mode = search_greater;
  }
  return false;
}

// Tells the listeners of the old area where the object went. The new record must already carry the
// number allocated in the target area, since that goes into the event beside the old one.
void send_move_to_new_area(uint8_t channel, const uint8_t old_record[object_row_size],
                           const uint8_t new_record[object_row_size]) {
  uint8_t event[new_area_event_size];
  put_u32le(event, EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA);
  std::memcpy(event + new_area_id, new_record + object_row_id, 4);
  for (auto [at, record] : {std::pair{new_area_old_place, old_record},
                            std::pair{new_area_new_place, new_record}}) {
    event[at] = record[object_x];
    event[at + 1] = record[object_y];
    std::memcpy(event + at + 2, record + object_nr, 2);
  }
  std::memcpy(event + new_area_position, new_record + object_x_mm, position_size);
  send_to_area_listeners(channel, object_area(old_record), sizeof event, event);
}

void move_inside_area(object_request_frame& frame, uint8_t channel, time_stamp since,
                      uint8_t record[object_row_size]) {
  // The index is refreshed from the same record that was just written, so the row and the index
  // agree before the events are sent.
  update_row(objects(), record, object_row_size, "id");
  refresh_object_in_area_index(record);
  frame.begin_batch();
  send_area_objects(channel, record, since);
}

// Carries the object into the area of `moved`; false (nothing kept) when
// the target area cannot take it.
bool move_to_other_area(object_request_frame& frame, uint8_t channel, uint32_t session,
                        time_stamp since, const uint8_t record[object_row_size],
                        uint8_t moved[object_row_size]) {
  if (!may_move_object_to_area(session, record, moved)) return frame.refuse(object_error_no_right), false;
  // The target area is charged first, as this is the step that can fail for lack of quota; the old
  // area is credited afterwards. Both changes are already made when the number allocation can
  // still fail, so that path depends on frame.drop() to discard them.
  if (adjust_area_quota(true, moved) < 0) return frame.drop(), false;
  adjust_area_quota(false, record);
  const time_stamp restamp = new_time_stamp();
  uint16_t nr = 0;
  // A target area whose numbers are used up counts as full.
  if (!allocate_object_number(object_area(moved), nr)) return frame.drop(), false;
  put_u16le(moved + object_nr, nr);
  // The new number must be in the record before it is rewritten. The old record is const and still
  // holds the former place, number and id, which the tombstone, the listener move and the event
  // all take from it.
  restamp_and_rewrite_object(restamp, moved);
  leave_tombstone(record);
  move_object_listeners(moved, get_u32le(record + object_row_id));
  frame.begin_batch();
  send_move_to_new_area(channel, record, moved);
  // Listeners of the old area have been told by the event above. The object itself is sent to the
  // target area only if some session there does not listen to the old area and so has not heard of
  // it.
  if (has_listener_not_of(object_area(moved), object_area(record)))
    send_area_objects(channel, moved, since);
  return true;
}

bool move_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  object_request_frame frame(channel, session, REQUEST_TYPE_MOVE_OBJECT);
  const uint32_t id = get_u32le(job + move_id);
  uint8_t record[object_row_size];
  switch (look_up_object(id, record)) {
    case object_lookup::missing:
      write_trace("warning: treat_request_move_object() : object %u was not found\n", id);
      return frame.refuse(object_error_not_found), false;
    case object_lookup::deleted:
      write_trace("warning: treat_request_move_object() : object %u was deleted\n", id);
      return frame.refuse(object_error_deleted), false;
    case object_lookup::live: break;
  }
  // A session that does not listen to the object's area is dropped without an error code, and this
  // comes before the check of its rights.
  if (!find_area_listener(session, object_area(record))) return frame.drop(), false;
  if (!may_move_object(record, session)) return frame.refuse(object_error_no_right), false;
  // Taken before the new position stamp is made, so that the change falls after the time handed to
  // send_area_objects.
  const time_stamp since = new_time_stamp();
  uint8_t moved[object_row_size];
  std::memcpy(moved, record, sizeof moved);
  put_i64le(moved + object_position_stamp, new_time_stamp());
  take_requested_place(job, moved);
  apply_scripted_moves(id, record, moved);
  // The comparison follows apply_scripted_moves, so a request whose effect the scheduled moves
  // cancel out is dropped as well.
  if (same_place(moved, record)) return frame.drop(), false;
  if (object_area(moved) == object_area(record)) {
    move_inside_area(frame, channel, since, moved);
    return true;
  }
  return move_to_other_area(frame, channel, session, since, record, moved);
}

}  // namespace

// Searches backwards from the largest possible due time, which gives the object's row with the
// latest due time. An object without moves gives false, and the row then holds nothing usable.
bool read_latest_move(uint32_t id, uint8_t row[object_move_row_size]) {
  return find_move(id, std::numeric_limits<int64_t>::max(), search_less_or_equal, row);
}

// The user needs the right to move the object as it stands in both areas, the right to remove it
// from the old one, and a rank other than 0 in the new one. The rank is looked up per area, so
// rights in one do not carry over to the other.
bool may_move_object_to_area(uint32_t session, const uint8_t old_record[object_row_size],
                             const uint8_t new_record[object_row_size]) {
  const uint8_t* user = session_of(session).at(session_signature);
  const int8_t rank_old = session_rank_in_area(object_area(old_record), session);
  const int8_t rank_new = session_rank_in_area(object_area(new_record), session);
  const auto may = [user](object_action action, const uint8_t* record, int8_t rank) {
    return check_object_right(action, record + object_owner,
                              get_u16le(record + object_attribute_bits), rank, user);
  };
  return may(object_action::move, old_record, rank_old) &&
         may(object_action::move, new_record, rank_new) &&
         may(object_action::remove, old_record, rank_old) && rank_new != 0;
}

bool object_has_moves(uint32_t id) {
  // Starting from the smallest due time, the search meets the object's earliest row if it has one;
  // the row itself is not used.
  uint8_t row[object_move_row_size];
  return find_move(id, std::numeric_limits<int64_t>::min(), search_greater_or_equal, row);
}

bool latest_move_sets(uint32_t id, uint32_t bit) {
  uint8_t row[object_move_row_size];
  if (!read_latest_move(id, row)) return false;
  // A clear bit means that the move sets the field, a set bit that it does not: mask 0x0002 gives
  // true for bit 0 and false for bit 1. This is the first mask word, the object's own; the words
  // of the parts follow it.
  return (get_u16le(row + object_move_property_masks) >> bit & 1) == 0;
}

int32_t treat_request_move_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  if (session_of(session).admin_flag(admin_flag_hidden)) return 0;
  // The frame is local to move_object and has ended by now, so activity is noted only for a move
  // that went through. Refused and dropped requests leave no mark, and the result is 0 either way.
  if (move_object(channel, session, job))
    note_object_activity(session, activity_object_moved_or_deleted);
  return 0;
}

}  // namespace tavrin
