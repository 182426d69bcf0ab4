// database/table_record.h: what an open table keeps in memory.
//
// Copies taken when the table is opened: its name, descriptor block,
// record size and the descriptor of each index slot. They are not
// refreshed while the table stays open; the B-tree roots are read from the
// descriptor block at every operation. Beside them, the position of the
// last ordered retrieve. Guarded by the global database lock.
#pragma once
#include <cstdint>

#include "database/btree.h"
#include "database/key_encoding.h"
#include "database/open_database.h"
#include "database/table_catalog.h"

namespace tavrin {

struct table_record {
  char name[db_name_size];
  int64_t descriptor_block = 0;
  file_lock_record lock{};
  uint16_t record_size = 0;
  bool has_index[db_index_slots] = {};
  index_descriptor indexes[db_index_slots];
  // Where the last ordered retrieve ended, so that the next "greater" one
  // on the same index continues from there. Valid only while nothing has
  // changed: same transaction and no change since (cursor_generation).
  btree_cursor cursor;
  int cursor_slot = -1;
  uint64_t cursor_generation = 0;
  uint8_t cursor_key[db_key_capacity];
};

// The slot of the index with that name, or -223.
int find_index_slot(const table_record& table, str_desc index_name);

}  // namespace tavrin
