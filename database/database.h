// database/database.h: the public interface of the database engine.
//
// The engine is the program's own embedded record store: a file of 512-byte
// blocks holding tables of fixed-size records, each table reached through
// B-tree indexes with seven search modes. Every other subsystem uses only
// these functions.
//
// Handles: a db_handle is the slot of an open database (0..15) shifted left
// by 8; a table_handle adds the table's slot in that database (1..64).
// Results: 0 (or a handle, or a count) on success, a negative code of
// database/db_errors.h (or a negated system error) on failure. A function
// that fills an output zero-fills it first. Texts end at their first zero
// byte or at their length.
//
// Calling rules:
// - Every function except the two construct functions and db_lock_waiters
//   holds the process's one recursive database lock for its whole run; its
//   waiter count says how many threads are inside or waiting.
// - Every function that reads or changes stored data runs in a transaction:
//   the caller's explicit one (db_begin_transaction .. db_end_transaction,
//   which keeps the lock to its end) or an implicit one of its own, committed
//   on success and rolled back on failure.
// - Inside an explicit transaction an error that means the file cannot be
//   trusted (I/O, lock, corruption, inconsistency) is recorded: every later
//   call on that database returns it, and db_end_transaction rolls back and
//   returns it. Expected failures (bad names, unknown table or index, record
//   not found, duplicate key, bad definition) are returned, not recorded.
// - Against other processes a transaction holds the lock on the header
//   block (waited for up to 120 s, then -33); an open table marks itself with
//   one byte of its lock block, and an index can be created only while no
//   handle of its table is open anywhere.
//
// Any thread may call any function.
//
// This header is the whole interface: it names no internal record of the
// engine (open databases, block cache, backup tracker) and no platform type.
#pragma once
#include <cstddef>
#include <cstdint>

#include "database/db_errors.h"
#include "database/schema.h"
#include "database/search_mode.h"
#include "foundation/str_desc.h"

namespace tavrin {

using db_handle = int32_t;
using table_handle = int32_t;

constexpr int db_max_open_databases = 16;
constexpr int db_max_open_tables = 64;

// Refuses a file shorter than its header's block count with -265.
db_handle db_open_database(str_desc path);
int32_t db_create_database(str_desc path);
int32_t db_close_database(db_handle db);
int32_t db_set_cache_size(db_handle db, int32_t chunks);

int32_t db_begin_transaction(db_handle db);
int32_t db_end_transaction(db_handle db);
// Takes a db_handle or a table_handle.
int32_t cancel_transaction(int32_t handle);
int32_t db_query_transaction_count(db_handle db, int64_t* count);

int32_t db_query_table_definition(db_handle db, str_desc table_name, table_definition* out);
int32_t db_create_table(db_handle db, str_desc table_name, const table_definition& definition);
// With a definition, it must equal the stored one (else -227).
table_handle db_open_table(db_handle db, str_desc table_name, const table_definition* definition);
int32_t db_close_table(table_handle table);
// n from 0, newest table first; `name` receives 32 zero-padded bytes.
int32_t db_query_table_name(db_handle db, uint32_t n, char* name);

int32_t db_query_index_definition(db_handle db, str_desc table_name, str_desc index_name,
                                  index_definition* out);
int32_t db_query_index_name(db_handle db, str_desc table_name, uint32_t n, char* name);
int32_t db_create_index(db_handle db, str_desc table_name, str_desc index_name,
                        const index_definition& definition);

// The buffer's key columns give the search key; on success the whole
// record is copied into it. -238 when no record qualifies.
int32_t db_retrieve(table_handle table, void* record, size_t size, uint16_t mode,
                    str_desc index_name);
int32_t db_insert(table_handle table, const void* record, size_t size);
int32_t db_update(table_handle table, const void* record, size_t size, str_desc index_name);
int32_t db_delete(table_handle table, const void* record, size_t size, str_desc index_name);

// Threads inside or waiting for a public database function; takes no lock.
int32_t db_lock_waiters();

// Maintenance (defragment.h, delete_database.h, backup.h, copy_database.h
// tell how each works).
// Rebuilds the closed database at `path` in a new file: 0 or -1.
int32_t db_defragment(str_desc path);
// Deletes the database file and the companion file its header names.
int32_t db_delete_database(str_desc path);
// Writes a consistent copy of an open database while it stays in use; the
// progress procedure gets the percent done.
using backup_progress_procedure = void (*)(db_handle database, float percent);
int32_t db_backup_database(db_handle database, str_desc backup_path,
                           backup_progress_procedure progress);
// Copies every table, index and record of `source` into `destination`: the
// objects alone, or the whole copy as defragment runs it. 0 or -1.
int32_t copy_db_objects(db_handle source, db_handle destination);
int32_t copy_database_contents(db_handle source, db_handle destination);

}  // namespace tavrin
