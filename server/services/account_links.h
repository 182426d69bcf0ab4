// server/services/account_links.h: the addresses an account logs in from, and
// the accounts that have been seen on the same address (aliases).
//
// The account keeps its last login address and, for public addresses, the
// lowest and highest IPv4 and IPv6 address seen (byte order comparison).
// Two related-account slots name the accounts met on the same address; a
// new one replaces the slot whose account logged in least recently.
//
// Inside the caller's database transaction (channel-2 thread).
#pragma once
#include <cstdint>

#include "platform/net_address.h"
#include "server/core/sessions.h"

namespace tavrin {


void record_login_address(const net_address& address, account_record& account);

// In the account of the session's signature: keeps `other` among its two
// related accounts (see above); slots whose account is gone are cleared.
void link_related_account(const uint8_t other[16], uint32_t session);

}  // namespace tavrin
