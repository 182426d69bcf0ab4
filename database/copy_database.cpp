/*
 * Copies a database through the handle-based calls, so the destination goes through the same
 * checks and index upkeep as in ordinary use. copy_database_contents prepares caches and
 * transactions, copy_db_objects steps through the tables, and copy_table handles one of them with
 * the help of copy_records and copy_later_indexes. The tables share one record buffer. A helper
 * traces the call that failed and returns -1, which ends the whole copy and leads to the
 * cancelling of both transactions.
 */
#include "database/copy_database.h"

#include <cstring>
#include <vector>

#include "database/search_mode.h"
#include "foundation/trace.h"

namespace tavrin {

namespace {

// db_open_table reads the record size from a 16-bit field, so the largest possible record, 65535
// bytes, fits.
constexpr size_t record_buffer_size = 65536;
// Equal to the upper limit that db_set_cache_size clamps to.
constexpr int32_t copy_cache_chunks = 512;

str_desc name_text(const char* field) { return str_desc(field, db_name_length(field)); }

// The tables of one table copy that are open, closed on every way out.
struct open_tables {
  // A negative value means not open, so a failed db_open_table result can be stored here and
  // close_both skips it.
  table_handle source = -1;
  table_handle destination = -1;
  ~open_tables() { close_both(); }
  // 0, or the trace line of the first close that failed has been written.
  int close_both() {
    int result = 0;
    if (source >= 0) {
      int32_t rc = db_close_table(source);
      // Cleared before the result is judged, so the destructor does not close the same handle
      // again after a failure.
      source = -1;
      if (rc < 0) {
        write_trace("error: copy_db_objects() : db_close_table(1) returned %d\n", rc);
        result = -1;
      }
    }
    if (destination >= 0) {
      int32_t rc = db_close_table(destination);
      destination = -1;
      // The destination is closed even when closing the source failed, but its own failure is then
      // not traced.
      if (rc < 0 && result == 0) {
        write_trace("error: copy_db_objects() : db_close_table(2) returned %d\n", rc);
        result = -1;
      }
    }
    return result;
  }
};

// Copies the records through index 0 (already created in the destination),
// counting them.
int copy_records(db_handle source, db_handle destination, str_desc table,
                 const table_definition& definition, str_desc index, uint8_t* buffer,
                 uint32_t* count) {
  open_tables tables;
  // Passing the definition makes the open fail if the stored one differs from it.
  tables.source = db_open_table(source, table, &definition);
  if (tables.source < 0) {
    write_trace("error: copy_db_objects() : db_open_table(1) returned %d\n", tables.source);
    return -1;
  }
  tables.destination = db_open_table(destination, table, &definition);
  if (tables.destination < 0) {
    write_trace("error: copy_db_objects() : db_open_table(2) returned %d\n", tables.destination);
    return -1;
  }
  const size_t size = definition.record_size;
  // Clears what the previous table's records left in the shared buffer.
  std::memset(buffer, 0, size);
  int32_t rc = db_retrieve(tables.source, buffer, size, search_first, index);
  while (rc == 0) {
    int32_t inserted = db_insert(tables.destination, buffer, size);
    if (inserted < 0) {
      write_trace("error: copy_db_objects() : db_insert() returned %d\n", inserted);
      return -1;
    }
    ++*count;
    // The buffer still holds the record just copied, and the search goes on from that record's
    // key, so nothing may alter the buffer between the two calls.
    rc = db_retrieve(tables.source, buffer, size, search_greater, index);
  }
  // Running out of greater records is the normal end of the loop; another code is a real failure.
  if (rc != db_error_not_found) {
    write_trace("error: copy_db_objects() : db_retrieve() returned %d\n", rc);
    return -1;
  }
  // Closed here and not left to the destructor, so that a failed close fails the copy. The
  // destination table must also be closed before copy_later_indexes runs, because db_create_index
  // checks for open handles of the table.
  return tables.close_both();
}

// Creates index number n (from 1) of the table in the destination.
int copy_later_indexes(db_handle source, db_handle destination, str_desc table) {
  // The number counts existing indexes, not slots: with slots 0, 2 and 5 in use, n = 1 gives slot
  // 2, n = 2 gives slot 5 and n = 3 ends the list.
  for (uint32_t n = 1;; ++n) {
    char index[db_name_size];
    int32_t rc = db_query_index_name(source, table, n, index);
    if (rc == db_error_end_of_list) return 0;
    if (rc < 0) {
      write_trace("error: copy_db_objects() : db_query_index_name() returned %d\n", rc);
      return -1;
    }
    index_definition definition;
    rc = db_query_index_definition(source, table, name_text(index), &definition);
    if (rc < 0) {
      write_trace("error: copy_db_objects() : db_query_index_definition() returned %d\n", rc);
      return -1;
    }
    rc = db_create_index(destination, table, name_text(index), definition);
    if (rc < 0) {
      write_trace("error: copy_db_objects() : db_create_index() returned %d\n", rc);
      return -1;
    }
  }
}

int copy_table(db_handle source, db_handle destination, str_desc table, uint8_t* buffer) {
  write_trace("info: TABLE %s\n", table);
  table_definition definition;
  int32_t rc = db_query_table_definition(source, table, &definition);
  if (rc < 0) {
    write_trace("error: copy_db_objects() : db_query_table_definition() returned %d\n", rc);
    return -1;
  }
  rc = db_create_table(destination, table, definition);
  if (rc < 0) {
    write_trace("error: copy_db_objects() : db_create_table() returned %d\n", rc);
    return -1;
  }
  char first_index[db_name_size];
  rc = db_query_index_name(source, table, 0, first_index);
  if (rc == db_error_end_of_list) {
    write_trace("warning: copy_db_objects() : no index 0\n");
    return 0;
  }
  if (rc < 0) {
    write_trace("error: copy_db_objects() : db_query_index_name(0) returned %d\n", rc);
    return -1;
  }
  index_definition first_definition;
  rc = db_query_index_definition(source, table, name_text(first_index), &first_definition);
  if (rc < 0) {
    write_trace("error: copy_db_objects() : db_query_index_definition(0) returned %d\n", rc);
    return -1;
  }
  // Must come before the records, since db_insert refuses a table that has no index.
  rc = db_create_index(destination, table, name_text(first_index), first_definition);
  if (rc < 0) {
    write_trace("error: copy_db_objects() : db_create_index(0) returned %d\n", rc);
    return -1;
  }
  uint32_t count = 0;
  if (copy_records(source, destination, table, definition, name_text(first_index), buffer,
                   &count) < 0)
    return -1;
  if (copy_later_indexes(source, destination, table) < 0) return -1;
  write_trace("info: %u records copied\n", count);
  return 0;
}

}  // namespace

int32_t copy_db_objects(db_handle source, db_handle destination) {
  std::vector<uint8_t> buffer(record_buffer_size);
  // Tables are found by position, so one created or removed in the source during the walk would
  // shift the rest. The transaction that copy_database_contents holds on the source covers the
  // whole walk.
  for (uint32_t t = 0;; ++t) {
    char table[db_name_size];
    int32_t rc = db_query_table_name(source, t, table);
    if (rc == db_error_end_of_list) return 0;
    if (rc < 0) {
      write_trace("error: copy_db_objects() : db_query_table_name() returned %d\n", rc);
      return -1;
    }
    if (copy_table(source, destination, name_text(table), buffer.data()) < 0) return -1;
  }
}

int32_t copy_database_contents(db_handle source, db_handle destination) {
  // Sizes out of range are clamped, not refused, so a failure here means a bad handle.
  if (db_set_cache_size(source, copy_cache_chunks) < 0 ||
      db_set_cache_size(destination, copy_cache_chunks) < 0) {
    write_trace("error: db_set_cache_size() failed\n");
    return -1;
  }
  int32_t rc = db_begin_transaction(source);
  if (rc < 0) {
    write_trace("error: db_defragment() : db_begin_transaction(1) returned %d\n", rc);
    return -1;
  }
  rc = db_begin_transaction(destination);
  if (rc < 0) {
    write_trace("error: db_defragment() : db_begin_transaction(2) returned %d\n", rc);
    cancel_transaction(source);
    return -1;
  }
  if (copy_db_objects(source, destination) < 0) {
    write_trace("error: db_defragment() : copy_db_objects() failed\n");
    cancel_transaction(destination);
    cancel_transaction(source);
    return -1;
  }
  // The source ends first: while that can still fail, the destination is uncommitted and can be
  // cancelled.
  rc = db_end_transaction(source);
  if (rc < 0) {
    write_trace("error: db_defragment() : db_end_transaction(1) returned %d\n", rc);
    cancel_transaction(destination);
    return -1;
  }
  rc = db_end_transaction(destination);
  if (rc < 0) {
    write_trace("error: db_defragment() : db_end_transaction(2) returned %d\n", rc);
    return -1;
  }
  return 0;
}

}  // namespace tavrin
