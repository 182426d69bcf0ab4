// inventory/inventory_repair.h: the reachability repair of the tree. Rows
// that cannot be reached from the root are moved into the Trash.
//
// Both run inside the caller's INVENTORY.DB transaction. The walks keep
// their own stack, so any depth of folders is walked; a row met twice (a
// loop of links) is walked once.
#pragma once
#include <cstdint>

namespace tavrin {

// Marks every row along the next links from key, and everything below the
// folders among them, as reachable.
void mark_reachable_items(int64_t key);

// Every row not marked: its links and its wearing bytes cleared, then
// linked as the first child of the Trash (a Trash that is itself not
// reachable is first linked under the root).
void move_orphans_to_trash();

}  // namespace tavrin
