// inventory/inventory_restore.h: taking in an inventory restored from a USB
// key.
//
// A restore leaves the restored database as "INVENTORY.DB.NEW" next to
// "INVENTORY.DB". Before the inventory is opened at start,
// take_restored_inventory checks the new file (it opens, and every table's
// records and indexes check out):
//   - valid: the current file is kept as "INVENTORY.DB.OLD" (a second name
//     for it, replacing an older .OLD), the new file is renamed over
//     "INVENTORY.DB" in one step, and the folder is flushed. A process that
//     ends at any point leaves an "INVENTORY.DB" that opens, old or new;
//   - invalid: it is renamed to "INVENTORY.DB.NEW.BAD" with a trace line and
//     the current inventory stays (the caller tells the user).
// The current inventory is never deleted before its replacement is in place.
#pragma once
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

// True when the new file took the inventory's place; *set_aside (when
// given) tells whether a damaged new file was set aside.
bool take_restored_inventory(str_desc path, bool* set_aside_damaged = nullptr);

// True when the database file opens and all its tables check out.
bool inventory_file_is_sound(const std::string& path);

}  // namespace tavrin
