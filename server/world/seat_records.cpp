/*
 * Keeps one seat record per slot in a static array, so a slot must be below session_count.
 */
#include "server/world/seat_records.h"

#include "server/core/dispatch_io.h"

namespace tavrin {

static seat_record records[session_count];

seat_record& seat_record_of(uint32_t slot) { return records[slot]; }

void release_seat_record(uint32_t slot) { records[slot] = seat_record{}; }

}  // namespace tavrin
