// server/world/domain_information.h: the full information of a domain of
// this or another server as the domain window shows it (where a visit or a
// teleport lands and whether it is allowed), and the address of another
// server for an action there.
//
// Channel-4 handlers that answer any session, each in one transaction of
// its own; an unknown domain or server gets no answer.
#pragma once
#include <cstdint>

#include "protocol/jobs_domains.h"

namespace tavrin {

constexpr uint32_t domain_information_event_size = event_get_domain_information::size;
constexpr uint32_t domain_information_size =
    event_get_domain_information::size - event_get_domain_information::information;
constexpr uint32_t extern_action_event_size = event_extern_action::size;
// REQUEST_TYPE_GET_DOMAIN_INFORMATION kind: a teleport to the arrival point.
constexpr uint32_t information_for_teleport = 1;

// The 388 bytes of an own domain for the signature's holder; false when the
// domain does not exist. Inside the caller's transaction.
bool own_domain_information(uint32_t kind, uint32_t domain_id, const uint8_t signature[16],
                            uint8_t out[domain_information_size]);

int32_t treat_request_get_domain_information(uint8_t channel, uint32_t session,
                                             const uint8_t* job);
int32_t treat_request_extern_action(uint8_t channel, uint32_t session, const uint8_t* job);

}  // namespace tavrin
