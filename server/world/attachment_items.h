// server/world/attachment_items.h: what a worn object keeps in the
// database: its object container (kind 2) read for its header and item
// entries, the OBJECT_ITEM2 rows of its items, which exist exactly while
// it is worn, and its PARTICLE rows.
//
// Item rows of a worn object carry its attachment id as object id; each
// row is started or stopped through the script machine (the hooks
// start_script_item and stop_and_deallocate_object_item).
//
// Threads: the channel-6 thread. read_attachment_object and the item calls
// open their own transactions (the caller holds neither a transaction nor
// the session lock); delete_attachment_particles runs inside the caller's.
#pragma once
#include <cstdint>
#include <vector>

#include "server/world/avatar_appearance.h"

namespace tavrin {

// The fields of a worn object that its container gives.
struct attachment_object {
  uint16_t owner_day = 0;
  uint32_t part_count = 0;
  uint16_t attributes = 0;
  // One entry per mesh part when an item is a script, else empty.
  std::vector<attachment_part_change> changes;
};

// Reads the stored object container: false, with a trace line, when it is
// not stored, shorter than its 2640-byte header or has more than 32 mesh
// parts (such an object cannot be worn). The changes start from each mesh
// part's second position record and option bytes.
bool read_attachment_object(const uint8_t object[16], attachment_object& out);

// One OBJECT_ITEM2 row per item entry of the object, in order, each handed
// to the script machine before it is stored. An entry whose item number or
// name is taken already is stopped again and left out (traced).
void start_attachment_items(uint32_t slot, uint32_t k, const uint8_t object[16]);

// Stops and deletes the row of each item entry of the object; an entry
// without a row is traced and skipped.
void stop_attachment_items(uint32_t slot, uint32_t k, const uint8_t object[16]);

// Deletes every PARTICLE row of the attachment id (caller's transaction).
void delete_attachment_particles(uint32_t id);

}  // namespace tavrin
