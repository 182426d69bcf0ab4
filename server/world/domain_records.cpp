/*
 * Fills the block of domain data given to an entering session, and settles what happens to a
 * domain after it loses an area. The second part decides by the quota table: if a row for the
 * domain remains, its arrival point is checked against the lost area, otherwise the domain and
 * what hangs on it are removed. The lost area's quota row must therefore be deleted or reassigned
 * before domain_lost_area is called, or the domain would still seem to own it.
 */
#include "server/core/server_hooks.h"
#include "server/world/domain_records.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/services/domain_directory.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"
#include "server/world/area_quotas.h"
#include "server/world/container_references.h"

namespace tavrin {

namespace {

constexpr uint32_t option_bytes = 11;
constexpr uint32_t colour_bytes = 167;  // from domain_colour_textures on
// The run is copied in one piece, so it relies on these columns being adjacent in the row. It
// begins with the two 16-byte texture signatures that remove_domain releases.
constexpr uint8_t picture_kind = 11;
constexpr uint8_t texture_kind = 1;

// Offsets of the enter information.
enum : uint32_t {
  // The fields are packed without gaps: 5 + 11 = 16, 16 + 167 = 183, and 183 plus the 64 name
  // bytes gives the 247 of domain_enter_info_bytes.
  enter_domain_id = 0,
  enter_rank = 4,
  enter_options = 5,
  enter_colours = 16,
  enter_name = 183,
};

bool read_domain(uint32_t domain_id, uint8_t row[domain_row_size]) {
  std::memset(row, 0, domain_row_size);
  put_u32le(row + domain_row_id, domain_id);
  return find_row(server_tables[table_domain5], row, domain_row_size, search_equal, "primary");
}

void read_existing_domain(uint32_t domain_id, uint8_t row[domain_row_size]) {
  if (!read_domain(domain_id, row)) program_error("domain_lost_area: the domain row is missing");
}

bool domain_has_land(uint32_t domain_id) {
  uint8_t row[area_quota_size] = {};
  put_u32le(row + area_quota_domain_id, domain_id);
  // The search may land on a later domain's row: for domain 7 without land it can return a row of
  // domain 9, so the id has to be compared.
  return find_row(server_tables[table_area_quotas], row, sizeof row, search_greater_or_equal,
                  "list") &&
         get_u32le(row + area_quota_domain_id) == domain_id;
}

// The area bytes of a 24.8 position axis (area << 24 | mm << 8 | fraction).
uint8_t area_of_axis(const uint8_t* axis) { return uint8_t(get_u32le(axis) >> 24); }

void withdraw_arrival_in(uint16_t area, uint32_t domain_id) {
  uint8_t row[domain_row_size];
  read_existing_domain(domain_id, row);
  const uint8_t* arrival = row + domain_arrival_point;
  // Both axes must match. For lost area (5, 9), an arrival point in (5, 8) stays valid and nothing
  // is written.
  if (area_of_axis(arrival) != area_x(area) || area_of_axis(arrival + 4) != area_y(area)) return;
  row[domain_listed] = 0;
  row[domain_arrival_flag] = 0;
  put_i64le(row + domain_change_time, int64_t(current_utc_filetime()));
  update_row(server_tables[table_domain5], row, sizeof row, "primary");
  // Runs after the update so that the listing is refreshed from the same values the table now
  // holds.
  refresh_listed_domain(row);
}

void release_reference(uint8_t kind, const uint8_t* signature) {
  update_server_container_references(kind, signature, false);
}

// Every pass searches afresh from the start of the domain's key range, so no cursor has to survive
// a deletion. It ends when the table has no further row or the next one belongs to another domain.
void delete_members(uint32_t domain_id) {
  table_handle members = server_tables[table_members2];
  for (;;) {
    uint8_t row[member_row_size] = {};
    put_u32le(row + member_domain_id, domain_id);
    if (!find_row(members, row, sizeof row, search_greater_or_equal, "primary")) return;
    if (get_u32le(row + member_domain_id) != domain_id) return;
    delete_row(members, row, sizeof row, "primary");
  }
}

void remove_domain(uint32_t domain_id) {
  uint8_t row[domain_row_size];
  // The row is read first because it holds the signatures of the references to release; once it is
  // deleted they could no longer be looked up.
  read_existing_domain(domain_id, row);
  release_reference(picture_kind, row + domain_picture);
  release_reference(texture_kind, row + domain_colour_textures);
  release_reference(texture_kind, row + domain_colour_textures + 16);
  release_reference(picture_kind, row + domain_wallpaper);
  delete_row(server_tables[table_domain5], row, sizeof row, "primary");
  remove_directory_entry(server_id.data(), domain_id);
  delete_members(domain_id);
  core_hooks().delete_domain_forum(domain_id);
}

}  // namespace

void build_domain_enter_info(uint8_t out[domain_enter_info_bytes], uint32_t domain_id,
                             uint32_t session) {
  std::memset(out, 0, domain_enter_info_bytes);
  put_u32le(out + enter_domain_id, domain_id);
  uint8_t row[domain_row_size];
  if (!read_domain(domain_id, row)) return;
  out[enter_rank] = uint8_t(is_domain_member(session_of(session).at(session_signature), domain_id));
  std::memcpy(out + enter_options, row + domain_owner_settings, option_bytes);
  std::memcpy(out + enter_colours, row + domain_colour_textures, colour_bytes);
  std::memcpy(out + enter_name, row + domain_name, 64);
}

void domain_lost_area(uint16_t area, uint32_t domain_id) {
  if (domain_has_land(domain_id))
    withdraw_arrival_in(area, domain_id);
  else
    remove_domain(domain_id);
}

}  // namespace tavrin
