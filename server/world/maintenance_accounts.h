// server/world/maintenance_accounts.h: the maintenance pass over accounts
// nobody has used for a year (server/world/maintenance.h).
//
// An account goes when its last login is 366 server days old (server days
// count only the days on which the server ran). With it go its profile
// photo's reference, its installation row when no other account shares the
// installation, its blockings and its memberships; a domain left without
// an owner loses its land and disappears. Once the memberships are gone,
// the money transactions in which no party has an account any more are
// deleted and taken out of the parties' period summaries.
//
// Runs inside the channel-6 tick's transaction and job batch; database
// failures other than "no record" end the process.
#pragma once
#include <cstdint>

namespace tavrin {

// An account unused for this many server days is deleted.
constexpr uint32_t account_unused_days = 366;

// Deletes the account used least recently when its last login is at least
// 366 server days before `today`: whether it deleted one.
bool delete_next_unused_account(uint32_t today);

// Deletes every SRV_TRANS row of the account (as payer, then as payee)
// whose other party has no account either (an all-zero party is nobody),
// taking it out of both parties' period summaries. The account's own row
// must be gone already.
void prune_account_transactions(const uint8_t signature[16]);

}  // namespace tavrin
