// server/services/listeners.h: which sessions listen to which areas and which
// sessions are inside which domains.
//
// AREA_NOTIF rows (x byte, y byte, session i32, 200 zero bytes; indexes
// "area" (x, y, session) and "session" (session, x, y)) and DOMAIN_NOTIF rows
// (domain id u32, session i32, 194 zero bytes; indexes "domain" and
// "session"). Session numbers mean nothing after a restart, so both tables
// are emptied at start; a released connection's rows are deleted.
//
// Also the per-session list of areas still to be sent (10-byte entries
// whose first two bytes are the area), which LEAVE_AREAS shortens.
//
// Threads: the clear functions at start before the channel threads; the
// handlers, the forget functions and the area lists on the channel-6 thread.
// Database results other than success, "not found" (and "duplicate" for the
// domain insert) are program errors.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "protocol/jobs_domain_owners.h"
#include "server/core/tables/layout_area_notif.h"
#include "server/core/tables/layout_domain_notif.h"

namespace tavrin {

constexpr uint32_t leave_areas_max = 4096;
constexpr uint32_t domain_enter_info_size = domain_enter_info::size;

void clear_area_listeners();
void clear_domain_listeners();
// Mesh locks do not survive a restart either: empties LOCKED_MESHES.
void clear_locked_meshes();

// REQUEST_TYPE_LEAVE_AREAS: type, then (x, y) byte pairs; an odd last byte
// is ignored; more than 4096 areas is refused (-1).
int32_t treat_request_leave_areas(uint8_t channel, uint32_t session, uint32_t size,
                                  const uint8_t* job);
// REQUEST_TYPE_ENTER_DOMAIN / LEAVE_DOMAIN: type, domain id u32 at 4.
int32_t treat_request_enter_domain(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_leave_domain(uint8_t channel, uint32_t session, const uint8_t* job);

void forget_session_area_listeners(uint32_t session);
void forget_session_domain_listeners(uint32_t session);

// The session's list of areas still to be sent.
using pending_area_entry = std::array<uint8_t, 10>;
std::vector<pending_area_entry>& pending_area_list(uint32_t session);

}  // namespace tavrin
