// server/core/tables/migration_table_access.h: record access for the migration
// steps, inside the migration's one transaction.
//
// Every database result other than the ones these helpers return is a
// program error: the trace names the call, the table and the code, and the
// process ends before the transaction commits, so a database is never left
// half migrated. Called only by the migration, on the start-up thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "database/database.h"
#include "foundation/str_desc.h"

namespace tavrin {

// The migration's copy of the handles (slots 0..58 of the catalogue).
struct migration_tables {
  db_handle database = -1;
  const table_handle* tables = nullptr;

  table_handle operator[](uint32_t slot) const { return tables[slot]; }
};

// A broken invariant of the migration: traced, then the process ends.
[[noreturn]] void migration_failure(str_desc what, uint32_t slot, int32_t code);

// The first record in the order of `index`; false when the table is empty.
bool read_first_record(const migration_tables& t, uint32_t slot, void* record, size_t size,
                       str_desc index);
// An equal search on the key columns already in `record`; false when absent.
bool read_equal_record(const migration_tables& t, uint32_t slot, void* record, size_t size,
                       str_desc index);
// The record after the key in `record` in the order of `index`; false at the end.
bool read_next_record(const migration_tables& t, uint32_t slot, void* record, size_t size,
                      str_desc index);
void insert_record(const migration_tables& t, uint32_t slot, const void* record, size_t size);
void update_record(const migration_tables& t, uint32_t slot, const void* record, size_t size,
                   str_desc index);
void delete_record(const migration_tables& t, uint32_t slot, const void* record, size_t size,
                   str_desc index);

}  // namespace tavrin
