// server/world/area_notification.h: the 9-byte short information of an area
// as one session sees it, and the request that asks for it again.
#pragma once
#include <cstdint>

#include "protocol/jobs_areas.h"

namespace tavrin {

constexpr uint32_t area_short_info_size = area_short_info::size;

// {u32 renting domain, u32 territory domain, u8 kind}: a rented area gives
// its domain twice; a free area or one without a row gives 0 and the
// territory domain resolved for the session. Inside the caller's
// transaction.
void get_area_notification_info(uint32_t session, uint16_t area,
                                uint8_t out[area_short_info_size]);

// REQUEST_TYPE_AREA_SHORT_INFO_CHANGED {u32 type, x, y}: answers with
// EVENT_TYPE_AREA_SHORT_INFO_CHANGED on the channel; -1 when the session is
// not logged in.
int32_t treat_request_area_short_info_changed(uint8_t channel, uint32_t session,
                                              const uint8_t* job);

}  // namespace tavrin
