/*
 * Carries chat lines to listening scripts as listen events. treat_listen_lines takes the waiting
 * lines and sends each down one of two paths: to the listeners of the recipients' sessions, or to
 * the land listeners in the areas around the speaker. Both paths end in deliver_listen_line, which
 * applies range, filter and rank before queueing the event. The paths rely on how
 * add_default_listener files a row: a worn object under area 0 and its session, a placed object
 * under its area and land_listener_session.
 */
#include "script/machine/listeners.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "foundation/wildcard_match.h"
#include "geometry/world_position.h"
#include "server/core/attachment_ids.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/session_places.h"
#include "server/core/sessions.h"
#include "server/services/chat_relay.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/object_records.h"
#include "server/world/seat_positions.h"

namespace tavrin {
namespace {

// 16 bytes of speaker and 2 of length leave 2048 bytes, which is 1024 UTF-16 units of text.
constexpr uint32_t listen_parameters_size = 2066;

table_handle listeners_table() { return server_tables[table_listeners2]; }

// Clears the whole row, not just the key: add_default_listener inserts it, and counts on the zeros
// for area 0 of a worn object and for the end of the filter.
void listener_key(uint8_t row[listeners2_row_size], uint32_t object_id, uint32_t item) {
  std::memset(row, 0, listeners2_row_size);
  put_u32le(row + listener_object, object_id);
  put_u32le(row + listener_item, item);
}

// x is the low byte: x = 3, y = 2 gives 0x0203. In little-endian form this matches the two bytes
// add_default_listener writes one by one.
uint16_t area_code(uint8_t x, uint8_t y) { return uint16_t(x | (uint16_t(y) << 8)); }

// Where the listener hears from (24.8, horizontal axes first, then up) and
// its area; false when its object is gone.
bool listener_place(const uint8_t listener[listeners2_row_size], uint32_t out[3],
                    uint16_t& area) {
  const uint32_t object_id = get_u32le(listener + listener_object);
  // A worn object has no place of its own here: it hears from where its wearer's session is.
  if (object_id & attachment_id_bit) {
    uint8_t place[place_size];
    get_session_position(attachment_session_of_id(object_id), place);
    for (int i = 0; i < 3; ++i) out[i] = get_u32le(place + 4 * i);
    area = area_of_place(place);
    return true;
  }
  uint8_t object[object_row_size];
  if (!find_object_row(object_id, object)) return false;
  area = area_code(object[object_x], object[object_y]);
  // The row's z is the second horizontal axis and y is the height, hence the order x, z, y.
  const uint16_t offsets[3] = {get_u16le(object + object_x_mm), get_u16le(object + object_z_mm),
                               get_u16le(object + object_y_mm)};
  const absolute_object_position absolute =
      absolute_position(area, int8_t(object[object_z_level]), offsets);
  // Back to 24.8, the form of the chat line's position: 5 becomes 0x500.
  for (int i = 0; i < 3; ++i) out[i] = absolute[size_t(i)] << 8;
  return true;
}

// The view points into `units`, so the caller's array must outlive it. A filter that fills all its
// units has no closing zero, and the count ends it.
std::u16string_view listener_filter(const uint8_t listener[listeners2_row_size],
                                    char16_t units[listener_filter_units]) {
  uint32_t n = 0;
  while (n < listener_filter_units) {
    units[n] = char16_t(get_u16le(listener + listener_filter_offset + 2 * n));
    if (units[n] == 0) break;
    ++n;
  }
  return {units, n};
}

// Walks the listeners of (area, session) by "area_session".
template <class Body>
void for_each_listener(uint16_t area, int32_t session, Body body) {
  // The row is both key and cursor: the first search accepts an equal key, the later ones start
  // after the row last found. `body` must therefore leave the row unchanged.
  uint8_t row[listeners2_row_size] = {};
  put_u16le(row + listener_area, area);
  put_i32le(row + listener_session, session);
  uint16_t mode = search_greater_or_equal;
  while (find_row(listeners_table(), row, sizeof row, mode, "area_session")) {
    // Rows come in index order, so the first one of another area or session ends the walk.
    if (get_u16le(row + listener_area) != area || get_i32le(row + listener_session) != session)
      return;
    body(row);
    mode = search_greater;
  }
}

void position_words(const script_chat_line& line, uint32_t out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = get_u32le(line.position + 4 * i);
}

void listen_in_nearby_areas(const script_chat_line& line) {
  uint32_t position[3];
  position_words(line, position);
  // The top byte of a 24.8 coordinate is the area number: 0x05123400 lies in area 5.
  const uint8_t x = uint8_t(position[0] >> 24), y = uint8_t(position[1] >> 24);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // Nine areas are searched, so a listener just across a border is found too. The casts keep
      // each coordinate in a byte: 255 + 1 becomes 0 and 0 - 1 becomes 255.
      const uint16_t area = area_code(uint8_t(x + dx), uint8_t(y + dy));
      for_each_listener(area, land_listener_session, [&](const uint8_t* listener) {
        deliver_listen_line(listener, line.signature, position, line.range, line.text, false);
      });
    }
}

// The validity test stands first so that the session's data is read only for a valid session.
bool session_left_out(uint32_t session) {
  return !is_session_valid(int32_t(session)) ||
         session_of(session).u8(session_left_on_request) != 0;
}

void listen_in_sessions(const script_chat_line& line) {
  uint32_t position[3];
  position_words(line, position);
  for (size_t i = 0; i < line.recipients.size(); ++i) {
    const uint32_t session = line.recipients[i];
    if (session_left_out(session)) continue;
    // The last recipient counts as own, and its listeners skip the distance test: of three
    // recipients, that is index 2. The index runs over the full list, so sessions left out do not
    // shift it.
    const bool own = i + 1 == line.recipients.size();
    for_each_listener(0, int32_t(session), [&](const uint8_t* listener) {
      deliver_listen_line(listener, line.signature, position, line.range, line.text, own);
    });
  }
}

}  // namespace

void add_default_listener(const uint8_t* item_row) {
  const uint32_t object_id = get_u32le(item_row + item_object_id);
  uint8_t row[listeners2_row_size];
  listener_key(row, object_id, get_u32le(item_row + item_number));
  put_f32le(row + listener_range_offset, 256.0f);
  // One unit is enough, as the rest of the filter is already zero; "*" lets any text through.
  put_u16le(row + listener_filter_offset, u'*');
  if (object_id & attachment_id_bit) {
    put_i32le(row + listener_session, int32_t(attachment_session_of_id(object_id)));
  } else {
    uint8_t object[object_row_size];
    // Without the object there is no area to file the row under, so this is treated as a program
    // error.
    if (!find_object_row(object_id, object) || !object[object_exists])
      program_error("add_default_listener: the object of a script is missing");
    row[listener_area] = object[object_x];
    row[listener_area + 1] = object[object_y];
    put_i32le(row + listener_session, land_listener_session);
  }
  insert_row(listeners_table(), row, sizeof row);
}

void delete_listener(const uint8_t* item_row) {
  uint8_t row[listeners2_row_size];
  listener_key(row, get_u32le(item_row + item_object_id), get_u32le(item_row + item_number));
  // Looking first makes this do nothing for a script that has no listener row.
  if (find_row(listeners_table(), row, sizeof row, search_equal, "pid"))
    delete_row(listeners_table(), row, sizeof row, "pid");
}

void deliver_listen_line(const uint8_t listener[listeners2_row_size], const uint8_t speaker[16],
                         const uint32_t position[3], float range, std::u16string_view text,
                         bool skip_distance_test) {
  const float listener_range = get_f32le(listener + listener_range_offset);
  // Written as a negation so that NaN is turned away as well. It also holds when the distance test
  // is skipped, so a range of 0 silences a listener completely.
  if (!(listener_range > 0)) return;
  uint32_t place[3];
  uint16_t area = 0;
  if (!listener_place(listener, place, area)) return;
  if (!skip_distance_test) {
    const float d = fixed_position_distance(position, place);
    // The distance must be within both ranges: at 30 away, a listener range of 256 does not help
    // when the line carries 20.
    if (listener_range < d || range < d) return;
  }
  char16_t units[listener_filter_units];
  if (!wildcard_match(text, listener_filter(listener, units), u'*', u'?')) return;
  // The speaker is ranked in the listener's area, not in the one spoken from; a negative rank
  // drops the line.
  if (rank_in_area_domain(area, speaker) < 0) return;
  // Must come before the copy into the fixed-size buffer. Coming after the filter, it traces a
  // long line only for listeners that would have received it.
  if (text.size() > listen_text_max_units) {
    write_trace("error: deliver_listen_line() : a line of %u units dropped\n",
                uint32_t(text.size()));
    return;
  }
  // The event has its full size whatever the text: "hi" puts 2 at offset 16 and its units at 18
  // and 20, and the rest stays zero.
  uint8_t parameters[listen_parameters_size] = {};
  std::memcpy(parameters, speaker, 16);
  put_u16le(parameters + 16, uint16_t(text.size()));
  for (size_t i = 0; i < text.size(); ++i) put_u16le(parameters + 18 + 2 * i, text[i]);
  uint8_t item[item_row_size] = {};
  put_u32le(item + item_object_id, get_u32le(listener + listener_object));
  put_u32le(item + item_number, get_u32le(listener + listener_item));
  // The event is queued with the full item row, so a listener whose item is gone gets nothing.
  if (!find_row(server_tables[table_object_item2], item, sizeof item, search_equal, "key1"))
    return;
  script_event e;
  e.event = uint32_t(script_event_listen);
  e.length = sizeof parameters;
  e.data = parameters;
  queue_for_item(item, e);
}

void treat_listen_lines() {
  const uint32_t dropped = take_dropped_script_chat_lines();
  if (dropped)
    write_trace("warning: treat_listen_lines() : %u chat lines for scripts dropped\n", dropped);
  for (const script_chat_line& line : take_script_chat_lines()) {
    // The flag decides, not the list: a line marked as having recipients but with an empty list
    // reaches nobody, rather than falling back to the nearby areas.
    if (line.has_recipients)
      listen_in_sessions(line);
    else
      listen_in_nearby_areas(line);
  }
}

}  // namespace tavrin
