// server/core/proven_peer.h: requests the dispatcher handles only from a
// peer that has proven its address, and jobs that never establish their
// connection.
//
// A datagram's source address can be forged. The requests below are
// trusted because of where they come from (an administration tool's
// address, a listed server's address and port), so they are handled only
// once the connection's peer has proven that it receives at its address
// (transport/peer_proof.h); until then the dispatcher holds them
// (server/core/held_jobs.h) and the connection's later jobs go on.
//
// STATISTICS_KEEP_ALIVE is handled at once, but its sender closes at once
// and never answers: it never makes its connection established.
//
// Constant data, any thread.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "transport/job_types.h"

namespace tavrin {

inline constexpr uint32_t proven_address_job_types[] = {
    REQUEST_TYPE_CHANGE_SETTINGS,
    REQUEST_TYPE_INTERTAVRIN_MESSAGE,
    REQUEST_TYPE_PUT_WEBSITE_PAGE,
    REQUEST_TYPE_SEND_BAN_LIST,
};

inline constexpr uint32_t never_establishing_job_types[] = {
    REQUEST_TYPE_STATISTICS_KEEP_ALIVE,
};

constexpr bool needs_proven_address(uint32_t type) {
  return std::find(std::begin(proven_address_job_types), std::end(proven_address_job_types),
                   type) != std::end(proven_address_job_types);
}

constexpr bool establishes_connection(uint32_t type) {
  return std::find(std::begin(never_establishing_job_types),
                   std::end(never_establishing_job_types),
                   type) == std::end(never_establishing_job_types);
}

}  // namespace tavrin
