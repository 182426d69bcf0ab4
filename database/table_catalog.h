// database/table_catalog.h: tables stored in the file, and their lookup.
//
// Each table has a table_descriptor block; the descriptors form a list from
// the header's table list, newest table first. A descriptor holds the table
// name, 16 index slots (the block of each index's descriptor and the root
// of its B-tree), the record size, the lock block whose bytes mark the
// table's openers, and the packed columns, continued in a chain of column
// blocks when they pass the descriptor's room.
//
// Needs an open transaction (cache and block allocation); called by the
// thread that holds it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "database/block_cache.h"
#include "database/open_database.h"
#include "database/schema.h"
#include "foundation/str_desc.h"

namespace tavrin {

constexpr size_t db_index_slots = 16;

// Layout of a table_descriptor block.
constexpr size_t table_next_offset = 0;
constexpr size_t table_name_offset = 8;
constexpr size_t table_index_blocks_offset = 40;
constexpr size_t table_index_roots_offset = 168;
constexpr size_t table_record_size_offset = 296;
constexpr size_t table_lock_block_offset = 304;
constexpr size_t table_columns_link_offset = 312;
constexpr size_t table_column_count_offset = 320;
constexpr size_t table_columns_offset = 322;
constexpr size_t table_columns_room = 186;

// Layout of a column continuation block.
constexpr size_t column_block_next_offset = 0;
constexpr size_t column_block_count_offset = 8;
constexpr size_t column_block_columns_offset = 10;
constexpr size_t column_block_room = 498;

int64_t table_index_block(const uint8_t* descriptor, size_t slot);
int64_t table_index_root(const uint8_t* descriptor, size_t slot);
void set_table_index_block(uint8_t* descriptor, size_t slot, int64_t block);
void set_table_index_root(uint8_t* descriptor, size_t slot, int64_t root);

// Finds a table by name: 0 with *block set (0 when absent); when found and
// `held` is given, the descriptor's buffer stays locked for the caller.
int find_table(open_database& db, str_desc name, int64_t* block, block_buffer** held);

// Reads the definition stored from descriptor block `block`: 0, -263 or
// the definition check's error.
int read_table_definition(open_database& db, int64_t block, table_definition& out);

// Creates the descriptor, lock block and column blocks of a new table whose
// name and definition were checked, and logs it. 0 or an error.
int store_new_table(open_database& db, str_desc name, const table_definition& definition);

// The n-th table of the list (from 0): 0 and its 32-byte name, or -225.
int table_name_at(open_database& db, uint32_t n, char* name);

}  // namespace tavrin
