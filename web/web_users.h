// web/web_users.h: web users, the visitors of the web pages: one GROUPUSER2
// row per browser cookie, a guest ("Guest_01234") or tied to an account,
// kept 30 days after the last page or picture request. Rows that no forum
// field names wait in GROUP_USER_TO_DEL until their expiry and are then
// deleted, one per request (the purge step).
//
// load_web_user runs one server transaction; the other functions run inside
// the caller's. Database failures other than "no record" end the process.
// Called on the connection threads.
#pragma once
#include <cstdint>

#include "server/core/tables/layout_groupuser2.h"

namespace tavrin {

using web_user_row = uint8_t[web_user_row_size];

// Finds or makes the visitor's row from the handler's state (cookie,
// remote address, proved session, language) and copies it into the state.
void load_web_user(uint32_t handler_index);

// Icon kind, bar exemption, language, active periods, serial, time-zone
// hours and the display name from an account (SIGNATURE2) row.
void fill_web_user_from_account(uint8_t* row, const uint8_t* account);

// reference_count += delta; at 0 the row is queued for deletion at its
// expiry. A count below 0 is a program error.
void add_web_user_references(int32_t delta, uint8_t* row);

// The account row of a signature; false when there is none.
bool read_account_row(const uint8_t signature[16], uint8_t* account);

// The GROUPUSER2 row of a user number; false when there is none.
bool read_web_user(int64_t user, uint8_t* row);

}  // namespace tavrin
