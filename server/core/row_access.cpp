/*
 * Wraps the database calls so that callers see only success or the one expected miss; any other
 * nonzero code goes to row_failure and does not come back.
 */
#include "server/core/row_access.h"

#include <string>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "server/core/database_damage.h"

namespace tavrin {

// Traces the code and notes the failure before program_error, since nothing after that call runs.
[[noreturn]] static void row_failure(const char* call, int32_t rc) {
  write_trace("error: %s returned %d\n", call, rc);
  note_table_failure(rc);
  program_error("a server table operation failed");
}

bool find_row(table_handle table, void* row, size_t size, uint16_t mode, str_desc index) {
  int32_t rc = db_retrieve(table, row, size, mode, index);
  if (rc == 0) return true;
  if (rc == db_error_not_found) return false;
  row_failure("db_retrieve", rc);
}

void insert_row(table_handle table, const void* row, size_t size) {
  int32_t rc = db_insert(table, row, size);
  if (rc != 0) row_failure("db_insert", rc);
}

bool insert_row_unless_present(table_handle table, const void* row, size_t size) {
  int32_t rc = db_insert(table, row, size);
  if (rc == 0) return true;
  if (rc == db_error_duplicate_key) return false;
  row_failure("db_insert", rc);
}

// A missing row counts as a failure here too, so a caller unsure that the row exists must look it
// up first.
void update_row(table_handle table, const void* row, size_t size, str_desc index) {
  int32_t rc = db_update(table, row, size, index);
  if (rc != 0) row_failure("db_update", rc);
}

void delete_row(table_handle table, const void* row, size_t size, str_desc index) {
  int32_t rc = db_delete(table, row, size, index);
  if (rc != 0) row_failure("db_delete", rc);
}

}  // namespace tavrin
