// database/table_check.h: checking the indexes and records of one stored
// table, and rebuilding an index that does not agree with its records.
//
// The check walks the B-tree of every index of the table, reads every record
// an index names, and compares the indexes with each other: every index must
// name the same set of records, and for each record every index must hold
// the key built from that record, naming that record.
//
// The reference is chosen conservatively: among the indexes that walk
// without error, whose records all read and that find each of their own
// records under its key, the one naming the most records (the first such
// slot on a tie). An index that disagrees with the reference is damaged.
// The records are damaged when there is no reference (no index can be
// trusted to name them all), or when an index that walks cleanly names a
// record the reference does not (a record may be lost or unreadable).
//
// The rebuild gives the named index an empty tree and fills it with the
// keys of the reference's records, as index creation fills a new index. The
// blocks of the old tree are left as they are (a damaged tree cannot be
// walked to free them); defragmenting the file reclaims them.
//
// Both functions are public entry points: they take the global lock, run in
// an implicit transaction (or the caller's explicit one), and refuse with
// -33 while a handle of the table is open, in this process or another.
// Any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "database/database.h"
#include "foundation/str_desc.h"

namespace tavrin {

// Index slots of a table.
constexpr size_t table_check_slots = 16;

struct table_check_result {
  // Slot holds an index; its 32-byte name (zero-padded) when it does.
  bool index_present[table_check_slots];
  char index_names[table_check_slots][db_name_size];
  // The index does not agree with the reference (or has no reference).
  bool index_damaged[table_check_slots];
  // The table's records cannot all be trusted: restore from a backup.
  bool records_damaged;
  // Slot of the reference index, -1 when there is none.
  int32_t reference_slot;
  // Records the reference names.
  uint64_t record_count;
};

// 0 with the findings in *out, or -206, -210, -218, -33 or an error met
// while reading the table's descriptor and definition (the table cannot be
// checked at all; *out is then cleared).
int32_t db_check_table(db_handle db, str_desc table_name, table_check_result* out);

// Rebuilds one index from the reference's records: 0, -206, -210, -218,
// -223 (no such index), -33, -254 (its stored descriptor is invalid), -231
// (two records share a key of this index), -238 (the table has no
// reference to rebuild from), or an error of the file.
int32_t db_rebuild_index(db_handle db, str_desc table_name, str_desc index_name);

// While kept, the threads and the memory that read the file ahead of a
// check stay after it, idle, for the database's next checks (a pass over
// every table starts them once); they end when keeping ends or the database
// is closed. 0 or -206. Any thread.
int32_t db_keep_check_stream(db_handle db, bool kept);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: records taken from the check's stream are placed whole, not
// only the bytes the keys are built from.
void set_table_check_whole_records(bool on);
// Test builds: while refused, the check searches for every record's key
// from the root of the index's tree, keeping no path between searches.
void refuse_table_check_kept_paths(bool refused);
#endif

}  // namespace tavrin
