// server/services/domain_export.h: the listed domains that servers give each
// other.
//
// A polled server answers OBTAIN_EXPORT_DOMAIN_LIST with its exported
// domains (listed in both listed bytes, not blocked by the administrator),
// with names, descriptions and photos only for domains changed since the
// asker's stamp, unless the asker holds another id for it. The asking
// server merges the list into its EXT2_DOM rows of that server id, keeps
// the domain directory in step, copies the busiest domain into the peer's
// SERVER_URL2 row, asks for missing photos and then sends the peer its
// other requests. Rows of servers that are gone, changed id, or did not
// answer in the current or the previous export cycle expire one server per
// poll step.
//
// Channel-7 thread; every table change inside a transaction of its own.
#pragma once
#include <cstdint>

#include "protocol/jobs_federation.h"

namespace tavrin {

constexpr uint32_t export_entry_size = export_entry::size;
constexpr uint32_t export_header_size = event_obtain_export_domain_list::head_size;
constexpr uint32_t export_max_entries = 4096;
constexpr uint32_t export_list_close_delay_ms = 60000;

// Channel-7 handlers; any connection may ask for the list, only the peer
// connection of the export cycle may answer one.
int32_t treat_request_obtain_export_domain_list(uint8_t channel, uint32_t session,
                                                const uint8_t* job);
int32_t treat_event_obtain_export_domain_list(uint8_t channel, uint32_t session, uint32_t size,
                                              const uint8_t* job);

// Whether an own DOMAIN5 row is exported.
bool is_exported_domain(const uint8_t* domain_row);

// The next EXT2_DOM row after the cursor row; when there is none or it has
// another server id, the cursor keeps its server id and gets domain id
// 0xFFFFFFFF. Inside the caller's transaction.
void next_imported_domain(uint8_t* cursor_row);

// One expiry step (its own transaction), before each export poll.
void expire_imported_domains();

// Tests: the expiry cursor starts again at zero.
void reset_domain_export();

}  // namespace tavrin
