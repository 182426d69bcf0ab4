// server/world/domain_records.h: what a domain shows to the sessions that
// enter it, and what becomes of a domain that loses land.
//
// Both run inside the caller's database transaction; a missing domain row
// where one must exist, and any unexpected database result, end the
// process. (A member's rank: server/services/member_roles.h; the traffic as
// shown to clients: server/services/traffic_decay.h.)
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t domain_enter_info_bytes = 247;

// The domain's id, the session's rank in it, its 11 option bytes, its 167
// colour bytes and its name; everything after the id is zero when the
// domain has no row.
void build_domain_enter_info(uint8_t out[domain_enter_info_bytes], uint32_t domain_id,
                             uint32_t session);

// Called after one of the domain's areas was freed or given to another
// domain. While the domain keeps land, an arrival point in the lost area is
// withdrawn (the domain stops being listed); after its last area the domain
// is removed with its members, its container references and its forum.
void domain_lost_area(uint16_t area, uint32_t domain_id);

}  // namespace tavrin
