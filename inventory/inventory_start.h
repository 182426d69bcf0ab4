// inventory/inventory_start.h: the inventory's steps of the client start,
// called by the start-up in this order after the database is open:
//   reset_backup_reminder   after a restored inventory was taken in
//   convert_old_containers  old container pages to the current layout
//   create_default_tree     default folders and body parts (default_tree.h)
//   repair_tree_once        the one-time repair of the tree
//
// Each step is one INVENTORY.DB transaction of its own; a failed commit,
// and a database result that the step does not expect, is a program error.
// They run on the window thread before the channel threads start.
#pragma once
#include <cstdint>

#include "inventory/default_tree.h"

namespace tavrin {

// Rewrites the reminder: next reminder on today + 14, not put off, the
// highest item key as the reference.
void reset_backup_reminder(uint32_t today);

// Moves every container of INCONTAINER5 to INCONTAINER6 (counts and
// lengths carried over). A stray later page without its page 0 is deleted
// with a trace line.
void convert_old_containers();

// Unless PARAMETERS record 13 exists: marks what the root reaches, moves
// the rest into the Trash and writes the record.
void repair_tree_once();

// The greatest key of INVENTORY13; an empty table is a program error.
int64_t get_highest_inventory_key();

}  // namespace tavrin
