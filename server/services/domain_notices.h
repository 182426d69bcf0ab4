// server/services/domain_notices.h: what the domain and membership handlers of
// channel 2 tell the sessions: area information, changed area and domain
// notices to their listeners, and how long a domain's owners have stayed
// away.
//
// send_area_info opens its own transaction; the others run inside the
// caller's. Database failures other than "no record" end the process.
// Channel-2 thread (and the channel-6 world handlers).
#pragma once
#include <cstdint>

#include "protocol/jobs_land.h"

namespace tavrin {

constexpr uint32_t area_info_size = event_get_area_info::size;
constexpr uint32_t max_changed_areas = 545;

// EVENT_TYPE_GET_AREA_INFO for the area (x low byte, y high byte) on the
// channel; 0. Must not be called inside a transaction.
int32_t send_area_info(uint8_t channel, uint32_t session, uint16_t area);

// Sets the area's owner in the world's area grid; `changed` receives up to
// 545 (x, y) pairs whose owner changed, `count` their number.
void update_area_grid_owner(uint16_t area, uint32_t domain_id, uint8_t changed[2 * 545],
                            uint32_t& count);

// EVENT_TYPE_AREA_SHORT_INFO_CHANGED to every session listening to the area.
void send_area_short_info_changed(uint16_t area);

// After the area's row took its new owner (0: free): the area grid follows,
// and the listeners of the area and of every area whose owner changed in
// the grid get EVENT_TYPE_AREA_SHORT_INFO_CHANGED.
void change_area_owner_and_notify(uint16_t area, uint32_t domain_id);

// EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED to every session listening to the
// domain, or to every valid session of one avatar.
void send_domain_enter_info_changed(uint32_t domain_id);
void send_domain_enter_info_to_avatar(const uint8_t signature[16], uint32_t domain_id);

// 732 when the session is the domain's owner (rank 6); else 366 minus the
// server days since the latest login of its owners, within 0..366.
uint32_t owner_presence_days(uint32_t domain_id, uint32_t session);

}  // namespace tavrin
