// client/core/area_events.h: the channel-6 events about areas and domains.
//
//   AREA_OPEN (17)             an area of the table gets its short
//                              information and object count; the first
//                              one enters it into the short-info table
//   AREAS_ENTERED (variable)   each area's AREA_CHANGES row is stamped
//                              (inserted when missing), and an area of the
//                              table within reach is handed to the scene
//                              and counted as entered; held by the event
//                              cache; more than 1300 areas, or a size that
//                              differs from the count, is refused (< 0)
//   AREA_SHORT_INFO_CHANGED (15)  the full client updates an entered area;
//                              the chat edition follows its current area's
//                              domain (leave the old, enter the new)
//   DOMAIN_ENTER_INFO_CHANGED (251)  a known domain's information: rank sign
//                              changes note the people window, bytes 14 and
//                              15 go to the scene, land windows refresh
//
// Threads: the channel-6 thread.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t entered_areas_limit = 1300;

int32_t treat_event_area_open(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_areas_entered(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_area_short_info_changed(uint32_t session, const uint8_t* job, uint32_t size,
                                            bool in_transaction);
int32_t treat_event_domain_enter_info_changed(uint32_t session, const uint8_t* job, uint32_t size,
                                              bool in_transaction);

// Module reset: the chat edition's current domain is forgotten.
void reset_chat_area_domain();

}  // namespace tavrin
