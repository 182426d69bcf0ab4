/*
 * Answers two yes-or-no lookups about domains, one from the domain directory and one from the row
 * of an area.
 */
#include "server/services/domain_lookup.h"

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/services/domain_directory.h"
#include "server/services/traffic_decay.h"

namespace tavrin {

bool find_own_listed_domain(bool include_flagged, uint32_t& domain_id) {
  return first_directory_domain_of_server(server_id.data(), include_flagged, domain_id);
}

bool is_area_of_domain(const uint8_t place[16], uint32_t domain_id) {
  uint8_t quota[area_quota_size] = {};
  // Coordinates are stored low byte first: an x of 0x12345678 has 0x12 in place[3], so x >> 24
  // needs no decoding.
  quota[area_quota_x] = place[3];  // the top bytes of the place's x and y
  quota[area_quota_y] = place[7];
  if (!find_row(server_tables[table_area_quotas], quota, sizeof quota, search_equal, "area"))
    return false;
  return get_u32le(quota + area_quota_domain_id) == domain_id;
}

}  // namespace tavrin
