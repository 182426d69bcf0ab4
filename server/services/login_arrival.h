// server/services/login_arrival.h: where a logging-in avatar arrives.
//
// The arrival path of the address the user opened may move the arrival
// place away from the account's saved place: "/domain<id>" to the domain's
// arrival point, "/role<id>" to the member's own point in a domain it
// belongs to, "/invite<n>" beside the inviting avatar. Places are 16 bytes:
// x, y, z (u32, area << 24 | millimetres << 8), heading u16, u16 0.
//
// Inside the login's transaction on the channel-2 thread.
#pragma once
#include <cstdint>
#include <optional>

#include "server/services/teleport_invites.h"
#include "server/core/tables/layout_domain5.h"

namespace tavrin {

enum class arrival_kind { none, root, domain, role, invite };

struct arrival_path {
  arrival_kind kind = arrival_kind::none;
  int64_t number = 0;
};

// Reads the 16-byte path field: "/domain%u", "/role%u", "/invite%d", "/".
arrival_path parse_arrival_path(const uint8_t field[16]);

// The place beside and in front of an inviter at p facing it, for the
// invitation's use count.
void invitation_arrival(const invitation_place& p, uint32_t uses, uint8_t out[16]);

// Applies the path's rule to `place` for the session (its signature and
// blockings).
void apply_arrival_path(const arrival_path& path, uint32_t session, uint8_t place[16]);

// Reads the DOMAIN5 row; true when found.
bool read_domain_row(uint32_t domain_id, uint8_t row[domain_row_size]);
// Both arrival bytes set.
bool domain_has_arrival(const uint8_t row[domain_row_size]);
// The domain's 14-byte arrival point as a 16-byte place.
void domain_arrival_place(const uint8_t row[domain_row_size], uint8_t out[16]);

}  // namespace tavrin
