// server/world/area_listeners.h: the sessions that listen to an area (the
// AREA_NOTIF rows that entering and leaving areas keep) and the small object
// events that go to them or to one session.
//
// Everything runs on the world thread inside the caller's transaction; the
// callers hold a job batch open so that the jobs leave after the commit.
// Database results other than found / not found end the process.
#pragma once
#include <cstdint>
#include <vector>

#include "protocol/jobs_areas.h"
#include "server/core/tables/layout_object4.h"

namespace tavrin {

constexpr uint32_t object_attributes_event_size =
    event_update_object_attributes::head_size + object_attributes_entry::size;
constexpr uint32_t edit_object_event_size = event_edit_object::size;
constexpr uint32_t delete_one_object_event_size = event_delete_objects::head_size + deleted_run::size;

// Whether the session listens to the area (x in the low byte).
bool find_area_listener(uint32_t session, uint16_t area);

// The sessions listening to the area, in session order.
std::vector<uint32_t> area_listener_sessions(uint16_t area);

// Puts the job once to every session listening to the area.
void send_to_area_listeners(uint8_t channel, uint16_t area, uint32_t size, const uint8_t* job);

// EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES of the record: to every listener of
// its area, or to one session.
void send_update_object_attributes(const uint8_t record[object_row_size], uint8_t channel);
void send_object_attributes_to_session(const uint8_t record[object_row_size], uint32_t session,
                                       uint8_t channel);

// EVENT_TYPE_DELETE_OBJECTS of the record's area with the one run
// {the record's number, 1}.
void build_delete_one_object(uint8_t event[delete_one_object_event_size],
                             const uint8_t record[object_row_size]);
// EVENT_TYPE_EDIT_OBJECT of the record to one session.
void send_edit_object(const uint8_t record[object_row_size], uint32_t session, uint8_t channel);

}  // namespace tavrin
