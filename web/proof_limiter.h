// web/proof_limiter.h: refused proofs of a web login (a "login" session id
// that proves nothing, a wrong login code) counted per address: after 10
// within 10 minutes, proofs from that address are ignored for 10 minutes.
// 256 addresses are tracked; the rest share one count.
//
// Under its own lock; any connection thread.
#pragma once
#include <cstdint>

#include "platform/net_address.h"

namespace tavrin {

constexpr uint32_t proof_failure_limit = 10;
constexpr uint32_t proof_window_ms = 600000;
constexpr uint32_t proof_tracked_addresses = 256;

// False while the address is shut out.
bool proofs_allowed(const net_address& address);
void count_proof_failure(const net_address& address);

// Tests: forgets every count.
void reset_proof_failures();

}  // namespace tavrin
