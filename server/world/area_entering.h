// server/world/area_entering.h: a client entering areas. It names the areas
// it wants with the stamp of the copy it holds (0: none); the entries are
// queued in the session's pending area list (server/services/listeners.h) and
// served in turns, one per READY_TO_SEND of the session's channel: for each
// area EVENT_TYPE_AREA_OPEN, the runs of objects deleted since the stamp,
// the area's objects changed since the stamp, and the session becomes a
// listener of the area; at the end of the turn EVENT_TYPE_AREAS_ENTERED.
//
// A turn holds one transaction and stops before an area when the channel's
// output could no longer take a job of the channel's largest size, when the
// turn has sent more than 262,144 bytes of object events, or after 1300
// areas (the capacity of one AREAS_ENTERED).
//
// Threads: the channel-6 thread only (handlers, turns and release).
#pragma once
#include <cstdint>

#include "protocol/jobs_areas.h"

namespace tavrin {

constexpr uint32_t area_entry_size = area_enter_entry::size;  // u16 area, i64 since
constexpr uint32_t enter_request_entry_limit = 2500;   // entries of one request
constexpr uint32_t areas_entered_limit = 1300;         // areas of one turn
constexpr uint32_t turn_event_bytes = 262144;          // object event bytes of one turn
constexpr uint32_t delete_runs_per_event = 4500;

// REQUEST_TYPE_ENTER_AREA is no longer served: always -1 (disconnect).
int32_t treat_request_enter_area(uint8_t channel, uint32_t session, const uint8_t* job);

// REQUEST_TYPE_ENTER_MULTIPLE_AREAS {u32 type, u32 count, count entries}:
// appends the entries to the session's list and asks for output room. -1
// for a size other than 8 + 10 x count or more than 2500 entries.
int32_t treat_request_enter_multiple_areas(uint8_t channel, uint32_t session, uint32_t size,
                                           const uint8_t* job);

// One turn for the session on `channel`; more: entries remain. Always 0.
int32_t reply_enter_multiple_areas(uint8_t channel, uint32_t session, bool& more);

// REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES {u32 type, u16 area, i64
// since}: the attribute blocks of the area's objects changed since the
// stamp, then EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED; EVENT_TYPE_OBJECT_ERROR
// code 3 when the session does not listen to the area or its domain is
// blocked. Always 0.
int32_t treat_request_get_area_all_object_attributes(uint8_t channel, uint32_t session,
                                                     const uint8_t* job);

// The session's connection ended: its pending areas are dropped.
void release_pending_areas(uint32_t session);

}  // namespace tavrin
