// server/services/domain_requests.h: the channel-2 requests on land, domains
// and memberships, and the channel-6 task that lifts expired member bans.
//
// Each handler's row admits logged-in sessions only; the handler does its
// database work in one transaction and returns 0, refusals included; only
// RENT_AREA answers a refusal (with its result code). Database failures
// other than "no record" (and, for the inserts, "duplicate key") end the
// process. Handlers: channel-2 thread. expire_member_bans: channel-6 tick,
// inside its transaction.
#pragma once
#include <cstdint>

#include "protocol/jobs_domain_owners.h"

namespace tavrin {

constexpr uint32_t my_domains_reply_size = event_get_my_domains::size;
constexpr uint32_t my_domains_max = 64;
constexpr uint32_t domain_info_reply_size = event_get_domain_info::size;
constexpr uint32_t member_added_reply_size = event_member_added::size;
static_assert(my_domains_reply_size == event_get_my_domains::entries + my_domains_max * my_domain_entry::size);

// EVENT_TYPE_RENT_AREA results.
enum rent_area_result : int32_t {
  rent_area_done = 0,
  rent_area_not_owner = 1,
  rent_area_not_free = 2,
  rent_area_no_more_allowed = 3,
};

int32_t treat_request_get_area_info(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_get_my_domains(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_rent_area(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_get_domain_info(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_put_domain_info(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_change_member_rank(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_add_member(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_delete_member(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_pay_rent(uint8_t channel, uint32_t session, const uint8_t* job);

void expire_member_bans();

}  // namespace tavrin
