// inventory/script_data_store.h: the values that scripts of worn objects
// keep in the wearer's inventory (STORE_FETCH, inventory/layout_script_data.h).
//
// The two channel-6 handlers find the item through the worn object slot the
// server names; a slot outside 0..31 or without a worn object changes
// nothing and answers nothing. A key holds at most 10000 values: a new
// index past that is dropped, while existing values can still change.
//
// Threads: the handlers run on the channel-6 thread, each in its own
// INVENTORY.DB transaction; delete_all_data_about_key runs inside the
// caller's (an item purged for good). Database failures other than "not
// found" are program errors.
#pragma once
#include <cstdint>

namespace tavrin {

// Each answers 0 to the channel thread. The job has its fixed size.
int32_t treat_event_save_data_in_inventory(const uint8_t* job);
int32_t treat_event_load_data_from_inventory(const uint8_t* job);

// Deletes every row of the key, the counter row included.
void delete_all_data_about_key(int64_t ikey);

}  // namespace tavrin
