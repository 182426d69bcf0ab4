// server/services/member_roles.h: a member's rank and arrival point in a domain,
// and the one-entry GET_MY_ROLES event that tells a session about a domain
// it belongs to.
//
// Run inside the caller's database transaction; database failures other
// than "no record" end the process. Channel-2 and channel-4 threads.
#pragma once
#include <cstdint>

#include "protocol/jobs_domains.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"

namespace tavrin {

constexpr uint32_t my_roles_header_size = event_get_my_roles::head_size;
constexpr uint32_t my_roles_entry_size = role_entry::size;

// The avatar's rank in the domain; 0 when it is no member or the id is 0.
int8_t is_domain_member(const uint8_t signature[16], uint32_t domain_id);

// The member row of (domain, signature); false when there is none.
bool read_member_row(uint32_t domain_id, const uint8_t signature[16],
                     uint8_t row[member_row_size]);

// Where a member arrives in a domain: its own point when that lies in one
// of the domain's areas, else the domain's point when it does, else the
// centre of the domain's first area. False (out untouched) for a domain
// without any area.
bool member_arrival_point(const uint8_t domain[domain_row_size],
                          const uint8_t member[member_row_size], uint8_t out[14]);

// The role entry of a membership (370 bytes): server id, domain id, rank,
// the option byte at DOMAIN5 offset 398, name, description, picture, the
// member's arrival point and the rent's expiry in UTC five-minute units (a
// day before now when it has run out). False for a domain without any area.
bool fill_role_entry(const uint8_t domain[domain_row_size], const uint8_t member[member_row_size],
                     uint8_t entry[my_roles_entry_size]);

// EVENT_TYPE_GET_MY_ROLES on channel 4 with one entry for the domain: 0;
// 1 without sending when the domain, the membership or an area of the
// domain is missing or the rank is negative.
int32_t send_my_role_entry(uint32_t session, uint32_t domain_id);

// The five-minute units of a UTC FILETIME: days since 1 January 1901 x 288
// + hour x 12 + minute / 5.
uint32_t utc_five_minute_units(uint64_t filetime);

}  // namespace tavrin
