/*
 * Runs a removal step once per inventory database, using a parameters record as the proof that it
 * was done. The record, the container conversion and the file deletion share one transaction,
 * which is committed only after the file is gone. If the deletion gives up, cancelling takes the
 * record back and a later call repeats the work.
 */
#include "client/core/old_cache_removal.h"

#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "inventory/object_conversion.h"
#include "inventory/parameters_record.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace tavrin {

namespace {

constexpr int no_such_file = -2;

int delete_with(const old_cache_removal_hooks& hooks, str_desc path) {
  return hooks.delete_file ? hooks.delete_file(path) : file_delete(path);
}

void sleep_with(const old_cache_removal_hooks& hooks, uint32_t milliseconds) {
  if (hooks.sleep_ms)
    hooks.sleep_ms(milliseconds);
  else
    sleep_ms(milliseconds);
}

// True when the file is gone within the allowed tries.
bool delete_cache_file(str_desc path, const old_cache_removal_hooks& hooks) {
  // Tries are counted from 1 and there is no wait after the last one, so 12 tries have 11 waits of
  // 5 s, about 55 s in which the caller is blocked and the transaction stays open.
  for (uint32_t attempt = 1;; ++attempt) {
    int rc = delete_with(hooks, path);
    write_trace("info: delete cache rc=%d\n", rc);
    // A missing file counts as deleted; without this, a start with no cache file would use up
    // every try and fail.
    if (rc == 0 || rc == no_such_file) return true;
    if (attempt == old_cache_delete_tries) return false;
    sleep_with(hooks, old_cache_retry_ms);
  }
}

}  // namespace

bool delete_old_cache_once(str_desc path, const old_cache_removal_hooks& hooks) {
  db_handle db = inventory_tables.database;
  if (db_begin_transaction(db) != 0) program_error("delete_old_cache_once: no transaction");
  parameters_row_bytes row;
  if (read_parameters_record(parameters_old_cache_marker, row, "delete_old_cache_once")) {
    if (db_end_transaction(db) != 0) program_error("delete_old_cache_once: transaction failed");
    return true;
  }
  insert_parameters_record(row, "delete_old_cache_once");
  convert_object_containers_once();
  if (!delete_cache_file(path, hooks)) {
    write_trace("info: %s could not be deleted; the next start tries again\n", path);
    cancel_transaction(db);
    return false;
  }
  // The deletion cannot be rolled back, but should this commit fail, a later run finds no file and
  // still succeeds.
  if (db_end_transaction(db) != 0) program_error("delete_old_cache_once: transaction failed");
  return true;
}

}  // namespace tavrin
