// database/db_errors.h: every negative result of the database engine.
//
// One table, generated into named constants and a name lookup. Besides these
// codes, a failed file operation returns the negated system error code.
// The codes -232 .. -237, -239, -241 .. -244 and -248 .. -265 mean that the
// file is damaged (or, for -264, that the cache could not make room); a
// caller that keeps a database it can rebuild may throw such a file away.
// -265 also covers a header whose free ranges reach beyond its block count.
#pragma once
#include <cstdint>

namespace tavrin {

#define TAVRIN_DB_ERRORS(X)                                                                  \
  X(db_error_position, -1, "file position could not be set, or a maintenance step failed")  \
  X(db_error_no_such_file, -2, "no such file")                                               \
  X(db_error_short_write, -28, "short write, or the file would exceed the largest block")    \
  X(db_error_file_in_use, -32, "file in use by another process")                             \
  X(db_error_region_locked, -33, "region locked by another process for 120 s")               \
  X(db_error_short_read, -201, "short read")                                                 \
  X(db_error_too_many_databases, -202, "16 databases already open")                          \
  X(db_error_bad_magic, -203, "header magic wrong")                                          \
  X(db_error_bad_companion_magic, -204, "companion magic wrong")                             \
  X(db_error_companion_stamp, -205, "companion stamp matches neither slot")                  \
  X(db_error_bad_handle, -206, "invalid database or table handle")                           \
  X(db_error_transaction_open, -208, "explicit transaction already open")                    \
  X(db_error_no_transaction, -209, "no explicit transaction open")                           \
  X(db_error_bad_name, -210, "bad name")                                                     \
  X(db_error_column_count, -211, "column count not 1 .. 64")                                 \
  X(db_error_record_size, -212, "record size not 1 .. 65500, or columns beyond it")          \
  X(db_error_column_offset, -213, "column offset overlaps the previous column or too big")   \
  X(db_error_column_size, -214, "column size not 1 .. 65500")                                \
  X(db_error_column_type, -215, "unknown column type")                                       \
  X(db_error_name_used, -216, "name already used")                                           \
  X(db_error_schema_syntax, -217, "size or separator missing or wrong")                      \
  X(db_error_no_such_table, -218, "no such table")                                           \
  X(db_error_index_part_count, -219, "index part count not 1 .. 32")                         \
  X(db_error_index_key_too_long, -220, "index key longer than 116 bytes")                    \
  X(db_error_index_column, -221, "index names an unknown column")                            \
  X(db_error_too_many_indexes, -222, "table already has 16 indexes")                         \
  X(db_error_no_such_index, -223, "no such index")                                           \
  X(db_error_end_of_list, -225, "no table or index with that number")                        \
  X(db_error_index_part_column, -226, "stored index part refers to no column")               \
  X(db_error_definition_differs, -227, "given definition differs from the stored one")       \
  X(db_error_too_many_tables, -228, "64 tables already open")                                \
  X(db_error_record_size_differs, -229, "record size differs from the table's")              \
  X(db_error_no_index, -230, "table has no index")                                           \
  X(db_error_duplicate_key, -231, "duplicate key")                                           \
  X(db_error_undo_key_missing, -232, "index entry missing while undoing an insert")          \
  X(db_error_node_prefix, -233, "node entry prefix and counts longer than the key")          \
  X(db_error_node_bounds, -234, "node entry outside the used bytes")                         \
  X(db_error_delete_other_block, -235, "index entry names another record")                   \
  X(db_error_node_count, -236, "node entry count larger than its part")                      \
  X(db_error_corrupted_block, -237, "corrupted block (checksum)")                            \
  X(db_error_not_found, -238, "record not found")                                            \
  X(db_error_delete_key_missing, -239, "index entry missing while deleting")                 \
  X(db_error_search_mode, -240, "search mode above 6")                                       \
  X(db_error_update_undo_missing, -241, "index entry missing while undoing an update")       \
  X(db_error_update_undo_other, -242, "undone update entry names another record")            \
  X(db_error_update_old_missing, -243, "old index entry missing in an update")               \
  X(db_error_update_old_other, -244, "old index entry names another record")                 \
  X(db_error_companion_log_full, -245, "companion log would exceed 2^31 - 1 bytes")          \
  X(db_error_overflow_reload, -248, "overflow block could not be entered as a free range")   \
  X(db_error_no_free_range, -249, "no free range after reloading the overflow chain")        \
  X(db_error_journal_free, -250, "a freed journal group could not be entered")              \
  X(db_error_rollback_pending, -251, "old journal freed while a rollback is pending")        \
  X(db_error_split_left, -252, "no split point fits")                                        \
  X(db_error_split_right, -253, "no split point fits the left node")                         \
  X(db_error_bad_index_descriptor, -254, "stored index descriptor invalid")                  \
  X(db_error_entry_area, -255, "B-tree node inconsistent: entry does not fit, or keys out of order")                 \
  X(db_error_insert_overflow, -256, "work area overflow on insertion")                       \
  X(db_error_root_entry, -257, "new root entry does not fit")                                \
  X(db_error_merge_overflow, -258, "work area overflow on merging")                          \
  X(db_error_take_smallest, -259, "node overflow when taking out the smallest entry")        \
  X(db_error_saved_header_flag, -260, "journal's saved header still has the rollback flag")  \
  X(db_error_rollback_flag_stays, -261, "rollback flag still set after replay")              \
  X(db_error_bad_block_number, -262, "block number 0 or beyond the block count")             \
  X(db_error_bad_definition_block, -263, "stored table definition unreadable")               \
  X(db_error_cache_exhausted, -264, "block cache full: no buffer could be freed")          \
  X(db_error_file_too_short, -265, "file shorter than its block count")

#define TAVRIN_DB_ERROR_CONSTANT(name, code, text) constexpr int32_t name = code;
TAVRIN_DB_ERRORS(TAVRIN_DB_ERROR_CONSTANT)
#undef TAVRIN_DB_ERROR_CONSTANT

// A node whose keys are not in ascending order, or an index entry whose
// record does not have the entry's key, found by a search or a walk.
constexpr int32_t db_error_key_order = db_error_entry_area;

// The table's text for a code, or nullptr for a code outside it.
const char* db_error_text(int32_t code);

// Whether a code says the file is damaged (the codes named at the top,
// without -264, which says only that the cache could not make room).
bool db_is_damage_code(int32_t code);

}  // namespace tavrin
