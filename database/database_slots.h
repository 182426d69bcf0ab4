// database/database_slots.h: the open_database record behind a db_handle,
// for the maintenance code (backup, defragment) that works beside the public
// functions, and the opening procedure itself.
//
// The record lives until db_close_database frees its slot; the caller holds
// the global database lock while it looks the record up and while it uses
// fields that transactions change.
#pragma once
#include <cstdint>

#include "database/open_database.h"
#include "foundation/str_desc.h"

namespace tavrin {

// The opening procedure of db_open_database: shared or exclusive access,
// with or without the companion file the header names (defragment opens
// exclusively and without it). A db_handle or an error.
int32_t intern_db_open_database(str_desc path, bool exclusive, bool with_companion);

// The record of an open database, or nullptr for a bad or empty handle.
open_database* find_open_database(int32_t handle);
// True when a table handle of that database names the table whose
// descriptor is at `descriptor_block`.
bool table_open_through(int32_t handle, int64_t descriptor_block);

// The open table behind a table handle, for the public functions kept in
// their own files: its database, its record and the database's count of
// states that table cursors rely on (it moves at every transaction boundary
// and every change). False for a bad handle.
struct table_record;
struct open_table_slot {
  open_database* db = nullptr;
  table_record* table = nullptr;
  const uint64_t* generation = nullptr;
};
bool find_open_table(int32_t handle, open_table_slot& out);

}  // namespace tavrin
