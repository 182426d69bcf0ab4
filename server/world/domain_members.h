// server/world/domain_members.h: the land and domain windows' requests about
// the members and areas of a domain, the members standing near the
// requester, the requester's own roles, and its personal arrival point.
//
// Channel-4 handlers, each doing its database work in one transaction of
// its own; a session that is not logged in gets -1 (disconnected). The
// lists answer even when empty.
#pragma once
#include <cstdint>

#include "protocol/jobs_domains.h"

namespace tavrin {

constexpr uint32_t members_header_size = event_get_members::head_size;
constexpr uint32_t member_entry_size = member_entry::size;
constexpr uint32_t members_page_max = 200;
constexpr uint32_t domain_areas_header_size = event_get_areas::head_size;
constexpr uint32_t domain_area_entry_size = domain_area_entry::size;
constexpr uint32_t domain_areas_page_max = 200;
constexpr uint32_t nearby_header_size = event_get_nearby_members::head_size;
constexpr uint32_t nearby_entry_size = nearby_entry::size;
constexpr uint32_t nearby_max = 128;
// How far a nearby member may stand, in centimetres (128 m).
constexpr int32_t nearby_range_cm = 12800;
constexpr uint32_t my_roles_max = 1024;

int32_t treat_request_get_members(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_get_areas(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_get_nearby_members(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_get_my_roles(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_set_teleport_position(uint8_t channel, uint32_t session,
                                            const uint8_t* job);

// The session's latest place (16 bytes: x, y, z, heading, 0): its relayed
// move while the relay holds it, else the place its login gave it. Takes
// the session lock.
void current_session_place(uint32_t session, uint8_t out[16]);

}  // namespace tavrin
