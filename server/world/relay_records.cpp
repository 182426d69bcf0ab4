/*
 * One static record for each session slot; the index is not checked, so callers keep slots within
 * the array.
 */
#include "server/world/relay_records.h"

#include "server/core/sessions.h"

namespace tavrin {

static session_relay_record records[session_count];

session_relay_record& relay_record(uint32_t slot) { return records[slot]; }

bool is_session_hidden(uint32_t slot) { return session_of(slot).admin_flag(admin_flag_hidden); }

}  // namespace tavrin
