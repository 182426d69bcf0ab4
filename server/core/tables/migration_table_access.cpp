/*
 * Wraps the database calls so that a migration step sees only success or, for reads, absence;
 * other errors end the process through migration_failure. The three reads share read_record and
 * differ only in their search mode. For the equal and next searches the record buffer is input as
 * well as output: it supplies the key and then receives the record found.
 */
#include "server/core/tables/migration_table_access.h"

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "server/core/tables/server_catalogue.h"

namespace tavrin {
namespace {

bool read_record(const migration_tables& t, uint32_t slot, void* record, size_t size,
                 uint16_t mode, str_desc index) {
  int32_t rc = db_retrieve(t[slot], record, size, mode, index);
  // Absence is tested before the general error check because it is an answer, such as the end of a
  // move loop.
  if (rc == db_error_not_found) return false;
  if (rc < 0) migration_failure("db_retrieve", slot, rc);
  return true;
}

}  // namespace

// The slot indexes the catalogue unchecked to get the table name, so it must lie in 0..61.
void migration_failure(str_desc what, uint32_t slot, int32_t code) {
  write_trace("error: migration: %s(%s) returned %d\n", what, server_table_catalogue[slot].name,
              code);
  program_error("the server database migration failed");
}

// Needs no key in the buffer. A loop over this call ends only if each pass deletes the record it
// read.
bool read_first_record(const migration_tables& t, uint32_t slot, void* record, size_t size,
                       str_desc index) {
  return read_record(t, slot, record, size, search_first, index);
}

bool read_equal_record(const migration_tables& t, uint32_t slot, void* record, size_t size,
                       str_desc index) {
  return read_record(t, slot, record, size, search_equal, index);
}

// Repeated calls on one buffer walk the index, as each record found holds the key for the next
// search.
bool read_next_record(const migration_tables& t, uint32_t slot, void* record, size_t size,
                      str_desc index) {
  return read_record(t, slot, record, size, search_greater, index);
}

void insert_record(const migration_tables& t, uint32_t slot, const void* record, size_t size) {
  int32_t rc = db_insert(t[slot], record, size);
  if (rc < 0) migration_failure("db_insert", slot, rc);
}

void update_record(const migration_tables& t, uint32_t slot, const void* record, size_t size,
                   str_desc index) {
  int32_t rc = db_update(t[slot], record, size, index);
  if (rc < 0) migration_failure("db_update", slot, rc);
}

void delete_record(const migration_tables& t, uint32_t slot, const void* record, size_t size,
                   str_desc index) {
  int32_t rc = db_delete(t[slot], record, size, index);
  if (rc < 0) migration_failure("db_delete", slot, rc);
}

}  // namespace tavrin
