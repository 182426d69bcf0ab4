// server/core/activity_credit.h: what the activity pass does for each
// active session (see run_activity_pass in sessions.h).
//
// The activity mask collects what a session did since the last pass; its
// highest group of bits gives points: 24 from bit 24, 12 from bit 16, 6 from
// bit 8, else 3. Twelve points make one unit of experience. The installation
// (NLQ row of the serial) earns a credit for busy passes and, once a server
// day, trades 6 credits for more areas to rent.
//
// Inside the pass's transaction on the channel-2 thread; missing account or
// installation rows end the process.
#pragma once
#include <cstdint>

#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_nlq.h"

namespace tavrin {

uint32_t activity_points(uint32_t mask);

uint32_t get_server_day();

void credit_session_activity(uint32_t session, uint32_t server_day, uint32_t mask);

// EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE with the current UTC time, channel 4.
void send_add_experience(uint32_t session);

// Clears the session's ban flags when its installation's ban has expired.
void recheck_session_ban(uint32_t session);

}  // namespace tavrin
