// server/services/lag_report.h: which scripts load the server around a place.
//
// REQUEST_TYPE_GET_LAG_INFO names an area and whether the whole world is
// wanted. The reply lists one entry per object (or worn attachment) with
// running or stopped script items: its name, area, owner's name and the
// scripts' activity (the decaying event counter of each running item,
// summed over the object's items read one after another; -1.0 for a
// stopped item). Without "all" the objects are those of the area's domain,
// or of the area alone when it is not rented, and the attachments worn
// there; with "all" every world object whose summed activity is at least
// 1.0 or that has a stopped item, and every attachment. Attachments of
// sessions with administrator flag 3 are never listed. At most 100000
// entries.
//
// The report runs on the channel-7 thread inside one transaction that is
// ended and begun again between items whenever other threads wait for the
// database lock (yield_database_lock).
#pragma once
#include <cstdint>

#include "protocol/jobs_operations.h"
#include "server/core/attachment_ids.h"

namespace tavrin {

constexpr uint32_t lag_entry_size = lag_entry::size;
constexpr uint32_t lag_entries_max = 100000;

int32_t treat_request_get_lag_info(uint8_t channel, uint32_t session, const uint8_t* job);

// The 32-byte name of the attachment in its wearer's attachment slot, as
// the world keeps it (the hook find_attachment_record); zeros when the
// wearer's session is not valid.
void find_attachment_record(uint32_t attachment_id, uint8_t out[32]);

// Ends the running transaction for 10 ms when other threads wait for the
// database lock, then begins a new one.
void yield_database_lock();

}  // namespace tavrin
