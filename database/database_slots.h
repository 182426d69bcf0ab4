// database/database_slots.h: the open_database record behind a db_handle,
// for the maintenance code (backup) that works beside the public functions.
//
// The record lives until db_close_database frees its slot; the caller holds
// the global database lock while it looks the record up and while it uses
// fields that transactions change.
#pragma once
#include <cstdint>

#include "database/open_database.h"

namespace tavrin {

// The record of an open database, or nullptr for a bad or empty handle.
open_database* find_open_database(int32_t handle);
// True when a table handle of that database names the table whose
// descriptor is at `descriptor_block`.
bool table_open_through(int32_t handle, int64_t descriptor_block);

}  // namespace tavrin
