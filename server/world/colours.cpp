/*
 * Stores and hands out the colour sets of the world and of the domains, and keeps the reference
 * counts of the pictures they name in step. A read packs the stored row, or for the world the
 * built-in default, into an event for the asker. A write checks the new pictures, releases the old
 * set's references, takes the new ones and stores the row, all in one transaction. A change to the
 * world's set is then sent to every valid session, a domain's through
 * send_domain_enter_info_changed. The web settings switch shares none of this and merely passes a
 * byte on.
 */
#include "server/core/server_hooks.h"
#include "server/world/colours.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_colours.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/admin_tool_access.h"
#include "server/services/channel4_operations.h"
#include "server/services/domain_notices.h"
#include "server/services/login_arrival.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"
#include "server/core/tables/layout_parameter.h"
#include "server/world/container_references.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t texture_kind = 1;
// The two 16-byte signatures fill bytes 0 to 31, so the mode sits at 32 and the values start at
// 36. 36 + 32 * 4 = 164, which is world_colours_size.
constexpr uint32_t colours_mode = 32;    // u32 in a colour set
constexpr uint32_t colours_values = 36;  // 32 x f32 in a colour set
constexpr uint32_t activity_domain_colours_read = 0x20;
constexpr int8_t colour_setter_rank = 5;

// Entry i is stored at byte 36 + 4 * i of the set, so the order is part of the format. The last
// entry, 9.0, shows that values are not confined to 0..1.
constexpr float default_values[32] = {
    1.0f,          1.0f,          1.0f,          200.0f / 255, 200.0f / 255, 200.0f / 255,
    32.0f / 255,   32.0f / 255,   96.0f / 255,   170.0f / 255, 220.0f / 255, 1.0f,
    1.0f,          1.0f,          1.0f,          250.0f / 255, 250.0f / 255, 250.0f / 255,
    160.0f / 255,  160.0f / 255,  160.0f / 255,  0.0f,         1.0f,         1.0f,
    0.0f,          0.0f,          0.0f,          160.0f / 255, 180.0f / 255, 0.0f,
    0.9f,          9.0f};

// The two picture signatures at the start of a colour set.
const uint8_t* first_picture(const uint8_t* colours) { return colours; }
const uint8_t* second_picture(const uint8_t* colours) { return colours + 16; }

// Whether a set names only stored pictures (or none): references are
// counted only on stored containers.
bool pictures_stored(const uint8_t* colours, const char* request) {
  for (const uint8_t* picture : {first_picture(colours), second_picture(colours)}) {
    // A null signature means no picture and passes. The first missing picture ends the check, so
    // the trace names just that one, by the first three bytes of its signature.
    if (is_null_signature(picture) || container_exists(texture_kind, picture)) continue;
    write_trace("warning: %s : picture %02x%02x%02x is not stored\n", request,
                uint32_t(picture[0]), uint32_t(picture[1]), uint32_t(picture[2]));
    return false;
  }
  return true;
}

// Every stored set must be added once and released once. A set that names one picture twice makes
// two calls in either direction, which keeps the two symmetrical.
void reference_pictures(const uint8_t* colours, bool add) {
  update_server_container_references(texture_kind, first_picture(colours), add);
  update_server_container_references(texture_kind, second_picture(colours), add);
}

bool read_world_colours_row(uint8_t row[parameter_record_size]) {
  // The row is zeroed and given its kind before the search because treat_request_put_tavrin_colors
  // inserts this same buffer when no row was found.
  std::memset(row, 0, parameter_record_size);
  put_u32le(row + parameter_kind, parameter_kind_world_colours);
  return find_row(server_tables[table_parameter], row, parameter_record_size, search_equal,
                  "PRIMARY");
}

void world_colours_event(const uint8_t colours[world_colours_size],
                         uint8_t out[world_colours_event_size]) {
  put_u32le(out, EVENT_TYPE_GET_TAVRIN_COLORS);
  std::memcpy(out + event_get_tavrin_colors::colours, colours, world_colours_size);
}

void send_to_every_session(const uint8_t* job, uint32_t size) {
  uint32_t bound = std::min<uint32_t>(server_io().used_connection_count(), session_count);
  for (uint32_t s = 0; s < bound; ++s)
    if (is_session_valid(int32_t(s)))
      server_io().put_job(channel_number{6}, connection_number{s}, job, size);
}

bool is_server_administrator(uint32_t session) {
  return is_session_valid(int32_t(session)) &&
         session_of(session).admin_flag(admin_flag_server_admin);
}

}  // namespace

void default_world_colours(uint8_t out[world_colours_size]) {
  // Clearing the set leaves both signatures null, so the default names no pictures and needs no
  // references.
  std::memset(out, 0, world_colours_size);
  put_u32le(out + colours_mode, 2);
  for (uint32_t i = 0; i < 32; ++i) put_f32le(out + colours_values + 4 * i, default_values[i]);
}

void build_world_colours_event(uint8_t out[world_colours_event_size]) {
  uint8_t row[parameter_record_size];
  uint8_t colours[world_colours_size];
  if (read_world_colours_row(row))
    std::memcpy(colours, row + world_colours_block, world_colours_size);
  else
    default_world_colours(colours);
  world_colours_event(colours, out);
}

int32_t set_domain_colours(const uint8_t options[domain_options_size],
                           const uint8_t colours[domain_colours_size], uint32_t domain_id) {
  uint8_t row[domain_row_size];
  if (!read_domain_row(domain_id, row)) return 1;
  // Checked before anything is touched, so a result of 2 leaves the row and all reference counts
  // as they were.
  if (!pictures_stored(colours, "set_domain_colours()")) return 2;
  // The old references must be released before the memcpy below, which overwrites the old
  // signatures in this same buffer.
  reference_pictures(row + domain_colour_textures, false);
  std::memcpy(row + domain_colour_textures, colours, domain_colours_size);
  std::memcpy(row + domain_owner_settings, options, domain_options_size);
  reference_pictures(row + domain_colour_textures, true);
  update_row(server_tables[table_domain5], row, sizeof row, "primary");
  send_domain_enter_info_changed(domain_id);
  return 0;
}

int32_t treat_request_get_tavrin_colors(uint8_t, uint32_t session, const uint8_t*) {
  uint8_t event[world_colours_event_size];
  {
    // Only building the event needs the database; the scope ends the transaction before the event
    // is queued.
    server_transaction transaction;
    build_world_colours_event(event);
  }
  server_io().put_job(channel_number{6}, connection_number{session}, event, sizeof event);
  return 0;
}

int32_t treat_request_put_tavrin_colors(uint8_t, uint32_t session, const uint8_t* job) {
  // Refusals, here and for a missing picture, return 0 without a reply. Success shows in the
  // broadcast, which goes to the sender as well.
  if (!is_server_administrator(session)) return 0;
  const uint8_t* colours = job + request_put_tavrin_colors::colours;
  server_transaction transaction;
  if (!pictures_stored(colours, "treat_request_put_tavrin_colors()")) return 0;
  uint8_t row[parameter_record_size];
  bool existed = read_world_colours_row(row);
  // A world without a row is on the default set and holds no references, so there is nothing to
  // release.
  if (existed) reference_pictures(row + world_colours_block, false);
  reference_pictures(colours, true);
  // Clears the data part only; the kind set by read_world_colours_row must survive for the update
  // or insert. Bytes beyond the 164 of the set end up zero.
  std::memset(row + parameter_data_offset, 0, uint32_t(parameter_record_size) - uint32_t(parameter_data_offset));
  std::memcpy(row + world_colours_block, colours, world_colours_size);
  if (existed)
    update_row(server_tables[table_parameter], row, sizeof row, "PRIMARY");
  else
    insert_row(server_tables[table_parameter], row, sizeof row);
  uint8_t event[world_colours_event_size];
  world_colours_event(colours, event);
  send_to_every_session(event, sizeof event);
  return 0;
}

int32_t treat_request_get_domain_colors(uint8_t, uint32_t session, const uint8_t* job) {
  uint32_t domain_id = get_u32le(job + request_get_domain_colors::domain_id);
  uint8_t row[domain_row_size];
  bool found;
  {
    server_transaction transaction;
    found = read_domain_row(domain_id, row);
  }
  if (found) {
    // Type, domain id and tag take 4 bytes each, which with the 167 of the set makes 179. The tag
    // is the request's own, handed back. An unknown domain gets no reply at all.
    uint8_t event[domain_colours_event_size];
    put_u32le(event, EVENT_TYPE_GET_DOMAIN_COLORS);
    using event_layout = event_get_domain_colors;
    put_u32le(event + event_layout::domain_id, domain_id);
    std::memcpy(event + event_layout::colours, row + domain_colour_textures, domain_colours_size);
    std::memcpy(event + event_layout::tag, job + request_get_domain_colors::tag, 4);
    server_io().put_job(channel_number{6}, connection_number{session}, event, sizeof event);
  }
  session_state& s = session_of(session);
  // The bit is set even when the domain was not found; the OR preserves the other activity bits.
  s.set_u32(session_activity_mask, s.u32(session_activity_mask) | activity_domain_colours_read);
  return 0;
}

int32_t treat_request_put_domain_colors(uint8_t, uint32_t session, const uint8_t* job) {
  uint32_t domain_id = get_u32le(job + request_put_domain_colors::domain_id);
  server_transaction transaction;
  uint8_t domain[domain_row_size];
  uint8_t member[member_row_size];
  // The order matters: member is filled only by a successful read_member_row, so the rank has to
  // be tested last. It is compared as a signed byte: 5 passes, 4 fails, and 0xFF counts as -1 and
  // fails too.
  if (!read_domain_row(domain_id, domain) ||
      !read_member_row(domain_id, session_of(session).at(session_signature), member) ||
      int8_t(member[member_rank]) < colour_setter_rank)
    return 0;
  // set_domain_colours replaces options and colours together, so the current options are passed
  // back in to keep them unchanged.
  uint8_t options[domain_options_size];
  std::memcpy(options, domain + domain_owner_settings, domain_options_size);
  // The result is not reported: a set with a missing picture changes nothing, and the session
  // still gets 0.
  set_domain_colours(options, job + request_put_domain_colors::colours, domain_id);
  return 0;
}

int32_t treat_request_change_settings(uint8_t channel, uint32_t session, const uint8_t* job) {
  if (!is_admin_request(session)) {
    write_trace("channel=%u  session=%d : settings change refused: not an administrator\n",
                uint32_t(channel), int32_t(session));
    return 0;
  }
  // The byte is handed over as received; this handler gives it no meaning or range of its own.
  core_hooks().store_web_settings_byte(job[request_change_settings::setting]);
  return 0;
}

}  // namespace tavrin
