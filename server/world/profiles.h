// server/world/profiles.h: the channel-4 requests that show people to each
// other: the identity of an avatar in the world or of any account, the
// public profile a user writes and others read, and the activity that the
// client reports.
//
// The profile lives in the user's account row (SIGNATURE2,
// server/core/tables/layout_signature2.h); its photo is a container of kind 11
// that the row references. Each handler returns 0, or -1 to have the
// session disconnected (a session that is not logged in where the request
// needs one). Channel-4 thread; the database work of one request is one
// transaction, and the replies go out after it.
#pragma once
#include <cstdint>

#include "protocol/jobs_profiles.h"

namespace tavrin {

// Bits of the session's activity mask.
constexpr uint32_t activity_profile = 0x08;

// Reply sizes.
constexpr uint32_t avatar_basic_info_size = reply_avatar_basic_info::size;
constexpr uint32_t user_basic_info_size = reply_user_basic_info::size;
constexpr uint32_t display_profile_size = event_get_display_profile::size;

// The identity (names, signature, gender) of the avatar of a session id;
// nothing when the id names no logged-in session or the requester is not
// logged in.
int32_t treat_request_get_avatar_basic_info(uint8_t channel, uint32_t session, const uint8_t* job);
// The names of an account; "(unknown)" when there is none.
int32_t treat_request_get_user_basic_info(uint8_t channel, uint32_t session, const uint8_t* job);
// Stores the user's own profile fields. A new photo gains a reference and
// the old one loses its own; a photo the server does not hold leaves the
// previous photo in place.
int32_t treat_request_put_profile_info(uint8_t channel, uint32_t session, const uint8_t* job);
// An account's profile with its installation's rentable areas and ban;
// nothing when the account is unknown.
int32_t treat_request_get_display_profile(uint8_t channel, uint32_t session, const uint8_t* job);
// ORs the reported bits into the session's activity mask; no reply.
int32_t treat_request_client_activity(uint8_t channel, uint32_t session, const uint8_t* job);

// Whole days left of a ban ending at `end` (FILETIME), rounded up; 0 once
// it has ended.
uint32_t remaining_ban_days(int64_t end, uint64_t now);

}  // namespace tavrin
