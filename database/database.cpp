/*
 * Carries out the handle-based database calls on top of the cache, catalog, record and transaction
 * code. A call takes the global lock, resolves its handle to a slot or table record, checks its
 * arguments and runs work on stored data in in_transaction, which joins the caller's explicit
 * transaction or makes an implicit one. A database handle is the slot number shifted left by 8; a
 * table handle adds the table's number, from 1, in the low byte. The calls share open_slots, and a
 * slot's generation tells table cursors when their remembered position no longer counts.
 */
#include "database/database.h"

#include <cstring>
#include <memory>

#include "database/backup.h"
#include "database/block_cache.h"
#include "database/database_file.h"
#include "database/database_slots.h"
#include "database/db_header.h"
#include "database/file_locks.h"
#include "database/global_lock.h"
#include "database/index_creation.h"
#include "database/records.h"
#include "database/table_catalog.h"
#include "database/table_record.h"
#include "database/transaction.h"
#include "foundation/bytes.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

// Pause between two looks at a running backup while a close waits for it.
constexpr uint32_t backup_wait_ms = 250;
constexpr int32_t min_cache_chunks = 1;
constexpr int32_t max_cache_chunks = 512;

// Lives on the heap behind open_slots, so pointers to its database and generation, as
// find_open_table hands out, hold until the database is closed.
struct database_slot {
  open_database db;
  std::unique_ptr<table_record> tables[db_max_open_tables];
  // Counts the states of the database that table cursors may rely on: a
  // new one at every transaction boundary and every change.
  uint64_t generation = 1;
};

// The open databases, guarded by the global database lock.
std::unique_ptr<database_slot> open_slots[db_max_open_databases];

// Holds the global lock (and counts the caller as a waiter) for one call.
class call_guard {
 public:
  // Callers declare the guard first, so it is destroyed last and the lock still covers the cleanup
  // of their other locals.
  call_guard() { enter_db_call(); }
  ~call_guard() { leave_db_call(); }
  call_guard(const call_guard&) = delete;
  call_guard& operator=(const call_guard&) = delete;
};

// Accepts database handles alone: 0x200 is slot 2, while 0x203, a table handle, gives null because
// its low byte is set. A free slot gives null too.
database_slot* find_database(int32_t handle) {
  if (handle < 0 || (handle & 0xFF) != 0) return nullptr;
  int32_t slot = handle >> 8;
  if (slot >= db_max_open_databases) return nullptr;
  return open_slots[slot].get();
}

// Splits the handle: 0x203 means database 0x200 and entry 2 of its tables. The owner is set even
// when that entry is empty, so callers must test the result and not the owner.
table_record* find_table_handle(int32_t handle, database_slot** owner) {
  if (handle < 0) return nullptr;
  database_slot* slot = find_database(handle & ~0xFF);
  int32_t number = handle & 0xFF;
  if (!slot || number < 1 || number > db_max_open_tables) return nullptr;
  *owner = slot;
  return slot->tables[number - 1].get();
}

// How a body wants its failure judged where the code alone does not say:
// `record` for a failure that means the file cannot be trusted, `expected`
// for one that leaves the stored data as it was.
struct failure_flags {
  bool record = false;
  bool expected = false;
};

// Runs one unit of work inside the caller's explicit transaction or an
// implicit one of its own; a failure spoils an explicit transaction unless
// it is an ordinary one (is_ordinary_failure) or the body says so.
template <typename body_type>
int32_t in_transaction(open_database& db, body_type&& body) {
  // If entering fails, the body does not run and there is nothing to leave.
  int rc = enter_operation(db);
  if (rc < 0) return rc;
  failure_flags flags;
  int result = body(flags);
  // `record` outranks `expected`, and `expected` outranks the judgement by code. With neither set,
  // an ordinary failure keeps the explicit transaction usable and another one spoils it.
  bool spoils = result < 0 && (flags.record || (!flags.expected && !is_ordinary_failure(result)));
  // The caller gets the result of leave_operation, which may differ from the body's, so a body
  // that succeeded does not prove that the whole call did.
  return leave_operation(db, result, spoils);
}

// An opener's byte stays locked while any table handle of this database
// holds the same byte: byte locks of one file handle do not exclude each
// other, so two openers here may have been given the same byte.
void release_table_lock(database_slot& slot, table_record& table) {
  for (const auto& other : slot.tables)
    if (other && other.get() != &table && other->lock.length != 0 &&
        other->lock.offset == table.lock.offset) {
      // Gives up this table's claim without unlocking. If tables 1 and 3 share a byte, closing
      // table 1 just clears its record, and closing table 3 later finds no other holder and
      // unlocks.
      table.lock = file_lock_record{};
      return;
    }
  unlock_file_lock(table.lock);
}

// Fills the same slot numbers in the table record as in the stored descriptor, where block 0 marks
// an unused slot and gaps are allowed. After a failure the earlier slots stay filled, so the
// caller must discard the record.
int read_index_descriptors(open_database& db, const uint8_t* descriptor, table_record& table) {
  for (size_t slot = 0; slot < db_index_slots; ++slot) {
    int64_t block = table_index_block(descriptor, slot);
    if (block == 0) continue;
    block_buffer* buffer = nullptr;
    int rc = cache_get_block(db, block, false, &buffer);
    if (rc < 0) return rc;
    load_index_descriptor(buffer->data, table.indexes[slot]);
    // The data has been copied out, so the buffer goes back before the check and the error return
    // below holds nothing.
    cache_release_block(db, buffer);
    if (check_index_descriptor(table.indexes[slot], table.record_size) < 0)
      return db_error_bad_index_descriptor;
    table.has_index[slot] = true;
  }
  return 0;
}

// The body of db_open_table: finds and checks the table, takes its byte
// lock and copies its index descriptors.
int open_table_record(database_slot& slot, str_desc name, const table_definition* definition,
                      std::unique_ptr<table_record>& out, failure_flags& flags) {
  open_database& db = slot.db;
  int rc = check_db_name(name);
  if (rc < 0) return rc;
  int64_t block = 0;
  block_buffer* descriptor = nullptr;
  rc = find_table(db, name, &block, &descriptor);
  if (rc < 0) return rc;
  if (block == 0) return db_error_no_such_table;
  // From here on, every return gives back the descriptor's buffer, which is needed until the
  // indexes have been read.
  struct release_on_exit {
    open_database& db;
    block_buffer* buffer;
    ~release_on_exit() { cache_release_block(db, buffer); }
  } guard{db, descriptor};
  // A null definition skips the comparison. A definition that differs is a refusal judged by its
  // code, whereas one that cannot be read is flagged as a failure of the file.
  if (definition) {
    table_definition stored;
    rc = read_table_definition(db, block, stored);
    if (rc < 0) {
      flags.record = true;
      return rc;
    }
    if (!table_definitions_equal(stored, *definition)) return db_error_definition_differs;
  }
  // Tested before the byte lock is taken, so a full handle list leaves no lock to undo.
  bool free_slot = false;
  for (const auto& table : slot.tables)
    if (!table) free_slot = true;
  if (!free_slot) return db_error_too_many_tables;
  auto table = std::make_unique<table_record>();
  copy_db_name(table->name, name);
  table->descriptor_block = block;
  table->record_size = get_u16le(descriptor->data + table_record_size_offset);
  int64_t lock_block = get_i64le(descriptor->data + table_lock_block_offset);
  // A running backup takes the lock block before a byte of it is locked.
  if (db.backup) backup_copy_before_write(db.backup, db.file, lock_block);
  rc = lock_shared_byte(db.file, lock_block, table->lock);
  if (rc < 0) return rc;
  rc = read_index_descriptors(db, descriptor->data, *table);
  if (rc < 0) {
    // The record is dropped at the return below, so its byte has to be released now.
    release_table_lock(slot, *table);
    flags.record = true;
    return rc;
  }
  // Handed over after the last step that can fail; on an error the caller's pointer stays null.
  out = std::move(table);
  return 0;
}

}  // namespace

// Takes the lowest free slot, but stores the database there after the open succeeded, so a failed
// open leaves the slot free. Slot 3 gives the handle 768, which is 0x300.
db_handle intern_db_open_database(str_desc path, bool exclusive, bool with_companion) {
  call_guard guard;
  int free_slot = -1;
  for (int i = 0; i < db_max_open_databases && free_slot < 0; ++i)
    if (!open_slots[i]) free_slot = i;
  if (free_slot < 0) return db_error_too_many_databases;
  auto slot = std::make_unique<database_slot>();
  int rc = open_db_file(slot->db, db_text(path), exclusive, with_companion);
  if (rc < 0) return rc;
  open_slots[free_slot] = std::move(slot);
  return free_slot << 8;
}

// Ordinary callers open the file shared and with its companion file, if the header names one.
db_handle db_open_database(str_desc path) { return intern_db_open_database(path, false, true); }

int32_t db_create_database(str_desc path) {
  call_guard guard;
  return create_db_file(db_text(path));
}

int32_t db_close_database(db_handle handle) {
  call_guard guard;
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  // The global lock is dropped while sleeping; keeping it would shut out the other database calls
  // for as long as the backup runs.
  while (slot->db.backup != nullptr) {
    drop_db_global_lock();
    sleep_ms(backup_wait_ms);
    take_db_global_lock();
  }
  // The byte locks go while the file is still open, as unlocking works through that file.
  for (auto& table : slot->tables) {
    if (!table) continue;
    release_table_lock(*slot, *table);
    table.reset();
  }
  int rc = close_db_file(slot->db);
  // The slot is freed even when closing the file reported an error, so the handle is dead either
  // way and must not be closed again.
  open_slots[handle >> 8].reset();
  return rc;
}

int32_t db_set_cache_size(db_handle handle, int32_t chunks) {
  call_guard guard;
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  // Out-of-range sizes are adjusted, not refused: 0 or -5 becomes 1 and 1000 becomes 512. This
  // also makes the unsigned cast below lossless.
  if (chunks < min_cache_chunks) chunks = min_cache_chunks;
  if (chunks > max_cache_chunks) chunks = max_cache_chunks;
  slot->db.cache_size = uint32_t(chunks);
  return 0;
}

int32_t db_begin_transaction(db_handle handle) {
  call_guard guard;
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  // Raised before the attempt, so cursors from before this call are dropped even if the
  // transaction does not start.
  ++slot->generation;
  return begin_explicit_transaction(slot->db);
}

int32_t db_end_transaction(db_handle handle) {
  call_guard guard;
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  ++slot->generation;
  return end_explicit_transaction(slot->db);
}

int32_t cancel_transaction(int32_t handle) {
  call_guard guard;
  database_slot* slot = nullptr;
  // Takes a database handle or a handle of one of its tables: 0x102 cancels the transaction of
  // database 0x100, provided that table 2 is open. Either way the whole database's transaction is
  // cancelled, not the work on one table.
  if (handle >= 0 && (handle & 0xFF) != 0) {
    if (!find_table_handle(handle, &slot)) return db_error_bad_handle;
  } else {
    slot = find_database(handle);
    if (!slot) return db_error_bad_handle;
  }
  ++slot->generation;
  return cancel_explicit_transaction(slot->db);
}

int32_t db_query_transaction_count(db_handle handle, int64_t* count) {
  call_guard guard;
  *count = 0;
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  // Read inside a transaction because, without one, another process may change the file at any
  // moment.
  return in_transaction(slot->db, [&](failure_flags&) {
    *count = int64_t(header_commit_counter(slot->db.header));
    return 0;
  });
}

int32_t db_query_table_definition(db_handle handle, str_desc table_name, table_definition* out) {
  call_guard guard;
  std::memset(out, 0, sizeof *out);
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  return in_transaction(slot->db, [&](failure_flags& flags) {
    int rc = check_db_name(table_name);
    if (rc < 0) return rc;
    int64_t block = 0;
    // No buffer is asked for, just the block number, so there is nothing to release on the way
    // out.
    rc = find_table(slot->db, table_name, &block, nullptr);
    if (rc < 0) return rc;
    if (block == 0) return db_error_no_such_table;
    rc = read_table_definition(slot->db, block, *out);
    if (rc < 0) {
      flags.record = true;
      // A failed read may have filled part of the result; clearing it keeps half a definition from
      // the caller.
      std::memset(out, 0, sizeof *out);
    }
    return rc;
  });
}

int32_t db_create_table(db_handle handle, str_desc table_name, const table_definition& definition) {
  call_guard guard;
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  // Counted before the checks, so a refused create also ends the cursors; that costs a new search
  // and no data.
  ++slot->generation;
  return in_transaction(slot->db, [&](failure_flags&) {
    int rc = check_db_name(table_name);
    if (rc == 0) rc = check_table_definition(definition);
    if (rc < 0) return rc;
    int64_t block = 0;
    rc = find_table(slot->db, table_name, &block, nullptr);
    if (rc < 0) return rc;
    // Looked up in the same transaction as the store that follows, so the name cannot be taken in
    // between.
    if (block != 0) return db_error_name_used;
    return store_new_table(slot->db, table_name, definition);
  });
}

table_handle db_open_table(db_handle handle, str_desc table_name,
                           const table_definition* definition) {
  call_guard guard;
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  std::unique_ptr<table_record> table;
  int rc = in_transaction(slot->db, [&](failure_flags& flags) {
    return open_table_record(*slot, table_name, definition, table, flags);
  });
  // The body may have succeeded and leaving the transaction failed. The table record then exists
  // with its byte locked, and no handle will be given out for it.
  if (rc < 0) {
    if (table) release_table_lock(*slot, *table);
    return rc;
  }
  for (int i = 0; i < db_max_open_tables; ++i) {
    if (slot->tables[i]) continue;
    slot->tables[i] = std::move(table);
    // The first free entry decides the handle: entry 0 of database 0x100 gives 0x101.
    return handle + i + 1;
  }
  // The body has already found a free entry under the same global lock, so this is a fallback that
  // still gives the byte back.
  release_table_lock(*slot, *table);
  return db_error_too_many_tables;
}

int32_t db_close_table(table_handle handle) {
  call_guard guard;
  database_slot* slot = nullptr;
  table_record* table = find_table_handle(handle, &slot);
  if (!table) return db_error_bad_handle;
  // Must come before the reset, because the record holds the lock's position that is compared with
  // the other tables.
  release_table_lock(*slot, *table);
  slot->tables[(handle & 0xFF) - 1].reset();
  return 0;
}

int32_t db_query_table_name(db_handle handle, uint32_t n, char* name) {
  call_guard guard;
  // The caller's field must have room for db_name_size bytes; it is zeroed before the handle is
  // checked.
  std::memset(name, 0, db_name_size);
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  return in_transaction(slot->db, [&](failure_flags&) { return table_name_at(slot->db, n, name); });
}

int32_t db_query_index_definition(db_handle handle, str_desc table_name, str_desc index_name,
                                  index_definition* out) {
  call_guard guard;
  std::memset(out, 0, sizeof *out);
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  open_database& db = slot->db;
  int result = in_transaction(db, [&](failure_flags& flags) {
    int rc = check_db_name(table_name);
    if (rc == 0) rc = check_db_name(index_name);
    if (rc < 0) return rc;
    int64_t block = 0;
    block_buffer* descriptor = nullptr;
    // The descriptor's buffer stays held through the search below, so each way out after the table
    // is found has to release it.
    rc = find_table(db, table_name, &block, &descriptor);
    if (rc < 0) return rc;
    if (block == 0) return db_error_no_such_table;
    table_definition table;
    rc = read_table_definition(db, block, table);
    if (rc < 0) {
      cache_release_block(db, descriptor);
      flags.record = true;
      return rc;
    }
    // Doubles as the sign to keep looking: the loop runs on while rc has this value, and a match
    // or another error ends it.
    rc = db_error_no_such_index;
    for (size_t s = 0; s < db_index_slots && rc == db_error_no_such_index; ++s) {
      int64_t index_block = table_index_block(descriptor->data, s);
      if (index_block == 0) continue;
      block_buffer* buffer = nullptr;
      int got = cache_get_block(db, index_block, false, &buffer);
      if (got < 0) {
        rc = got;
        break;
      }
      index_descriptor d;
      load_index_descriptor(buffer->data, d);
      cache_release_block(db, buffer);
      if (!db_name_equals(d.name, index_name)) continue;
      // Checked before the parts are used, since the count comes from the file and indexes
      // fixed-size arrays.
      if (d.part_count > db_max_index_parts) {
        rc = db_error_bad_index_descriptor;
        break;
      }
      out->part_count = d.part_count;
      rc = 0;
      // The file describes a part by its offset in the record, while the caller wants column
      // names. A part at offset 8 gets the name of the column that starts at 8; if no column
      // starts there, the call fails.
      for (size_t p = 0; p < d.part_count; ++p) {
        const column_definition* column = nullptr;
        for (uint32_t c = 0; c < table.column_count && !column; ++c)
          if (table.columns[c].offset == d.parts[p].offset) column = &table.columns[c];
        if (!column) {
          rc = db_error_index_part_column;
          break;
        }
        std::memcpy(out->names[p], column->name, db_name_size);
      }
    }
    cache_release_block(db, descriptor);
    return rc;
  });
  // Judged by the final result, so names already filled in are cleared when a later part, or
  // leaving the transaction, fails.
  if (result < 0) std::memset(out, 0, sizeof *out);
  return result;
}

int32_t db_query_index_name(db_handle handle, str_desc table_name, uint32_t n, char* name) {
  call_guard guard;
  std::memset(name, 0, db_name_size);
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  open_database& db = slot->db;
  return in_transaction(db, [&](failure_flags&) {
    int rc = check_db_name(table_name);
    if (rc < 0) return rc;
    int64_t block = 0;
    block_buffer* descriptor = nullptr;
    rc = find_table(db, table_name, &block, &descriptor);
    if (rc < 0) return rc;
    if (block == 0) return db_error_no_such_table;
    // The answer when fewer than n + 1 slots are in use.
    rc = db_error_end_of_list;
    uint32_t seen = 0;
    for (size_t s = 0; s < db_index_slots; ++s) {
      int64_t index_block = table_index_block(descriptor->data, s);
      // The counter moves for used slots alone, because the first test skips the second. With
      // slots 0 and 3 in use, n = 1 gives slot 3.
      if (index_block == 0 || seen++ != n) continue;
      block_buffer* buffer = nullptr;
      rc = cache_get_block(db, index_block, false, &buffer);
      if (rc == 0) {
        // The name field is at the very start of an index block.
        std::memcpy(name, buffer->data, db_name_size);
        cache_release_block(db, buffer);
      }
      break;
    }
    cache_release_block(db, descriptor);
    return rc;
  });
}

int32_t db_create_index(db_handle handle, str_desc table_name, str_desc index_name,
                        const index_definition& definition) {
  call_guard guard;
  database_slot* slot = find_database(handle);
  if (!slot) return db_error_bad_handle;
  // Lets create_index ask whether this handle has the table open; tables are compared by
  // descriptor block, not by name.
  auto open_here = [slot](int64_t descriptor_block) {
    for (const auto& table : slot->tables)
      if (table && table->descriptor_block == descriptor_block) return true;
    return false;
  };
  ++slot->generation;
  return in_transaction(slot->db, [&](failure_flags& flags) {
    int rc = create_index(slot->db, table_name, index_name, definition, open_here, flags.record);
    // This refusal leaves the stored data as it was, so an explicit transaction can go on after
    // it.
    flags.expected = rc == db_error_region_locked;  // a handle of the table is open
    return rc;
  });
}

// The record serves as input and output: a search such as search_greater starts from the key in
// it, and the record found replaces it. Outside an explicit transaction generation 0 is passed,
// which no slot has, as they count from 1.
int32_t db_retrieve(table_handle handle, void* record, size_t size, uint16_t mode,
                    str_desc index_name) {
  call_guard guard;
  database_slot* slot = nullptr;
  table_record* table = find_table_handle(handle, &slot);
  if (!table) return db_error_bad_handle;
  if (size != table->record_size) return db_error_record_size_differs;
  if (mode >= search_mode_count) return db_error_search_mode;
  int index = find_index_slot(*table, index_name);
  if (index < 0) return index;
  // Outside an explicit transaction another process may change the file
  // before the next call: no cursor lasts.
  uint64_t generation = slot->db.explicit_transaction ? slot->generation : 0;
  return in_transaction(slot->db, [&](failure_flags&) {
    return retrieve_record(slot->db, *table, static_cast<uint8_t*>(record), mode, size_t(index),
                           generation);
  });
}

int32_t db_insert(table_handle handle, const void* record, size_t size) {
  call_guard guard;
  database_slot* slot = nullptr;
  table_record* table = find_table_handle(handle, &slot);
  if (!table) return db_error_bad_handle;
  if (size != table->record_size) return db_error_record_size_differs;
  // Records are reached through indexes, so one stored without an index could not be found again.
  bool any_index = false;
  for (bool present : table->has_index) any_index = any_index || present;
  if (!any_index) return db_error_no_index;
  ++slot->generation;
  return in_transaction(slot->db, [&](failure_flags&) {
    return insert_record(slot->db, *table, static_cast<const uint8_t*>(record));
  });
}

// The checks and the transaction that update and delete share: the record's
// size, the index by name, then the change inside a transaction.
template <class Change>
static int32_t change_through_index(table_handle handle, size_t size, str_desc index_name,
                                    Change change) {
  call_guard guard;
  database_slot* slot = nullptr;
  table_record* table = find_table_handle(handle, &slot);
  if (!table) return db_error_bad_handle;
  if (size != table->record_size) return db_error_record_size_differs;
  int index = find_index_slot(*table, index_name);
  if (index < 0) return index;
  // Raised after the handle, size and index checks, so a call refused by them leaves the cursors
  // valid.
  ++slot->generation;
  return in_transaction(slot->db,
                        [&](failure_flags&) { return change(slot->db, *table, size_t(index)); });
}

// The named index picks out the stored record to change, by the key that the new record holds.
int32_t db_update(table_handle handle, const void* record, size_t size, str_desc index_name) {
  auto bytes = static_cast<const uint8_t*>(record);
  return change_through_index(handle, size, index_name,
                              [&](open_database& db, table_record& table, size_t index) {
                                return update_record(db, table, bytes, index);
                              });
}

// Takes a full-size record, though it serves to find the one to remove.
int32_t db_delete(table_handle handle, const void* record, size_t size, str_desc index_name) {
  auto bytes = static_cast<const uint8_t*>(record);
  return change_through_index(handle, size, index_name,
                              [&](open_database& db, table_record& table, size_t index) {
                                return delete_record(db, table, bytes, index);
                              });
}

// Takes no lock itself: the caller must hold the global lock for the lookup and for as long as it
// uses the pointer.
open_database* find_open_database(int32_t handle) {
  database_slot* slot = find_database(handle);
  return slot ? &slot->db : nullptr;
}

// The pointers handed out belong to the slot and end with the closing of the table or database. As
// with find_open_database, the caller holds the global lock.
bool find_open_table(int32_t handle, open_table_slot& out) {
  database_slot* slot = nullptr;
  table_record* table = find_table_handle(handle, &slot);
  if (!table) return false;
  out = open_table_slot{&slot->db, table, &slot->generation};
  return true;
}

// Expects a database handle; a table handle gives false, even if that table is the one asked
// about.
bool table_open_through(int32_t handle, int64_t descriptor_block) {
  database_slot* slot = find_database(handle);
  if (!slot) return false;
  for (const auto& table : slot->tables)
    if (table && table->descriptor_block == descriptor_block) return true;
  return false;
}

}  // namespace tavrin
