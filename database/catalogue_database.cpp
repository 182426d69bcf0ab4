/*
 * Opens a database together with a fixed list of tables, building whatever is absent on the way.
 * Opening tries the existing database first, creates it with its tables and indexes if there is
 * none, then opens the tables in list order and fills the caller's handle array. Each table's
 * schema and index columns are turned into definitions just before use. Errors are negative codes,
 * traced where they occur and passed up unchanged, so one failure can leave several trace lines.
 * Nothing created before a failure is removed here.
 */
#include "database/catalogue_database.h"

#include "foundation/trace.h"

namespace tavrin {

namespace {

int32_t construct_definition(const catalogue_table& table, table_definition& definition) {
  int32_t rc = db_construct_table_definition(definition, table.schema);
  if (rc < 0) write_trace("error: db_construct_table_definition(%s) returned %d\n", table.name, rc);
  return rc;
}

int32_t construct_index(const catalogue_table& table, const catalogue_index_entry& index,
                        index_definition& definition) {
  int32_t rc = db_construct_index_definition(definition, index.columns);
  if (rc < 0)
    write_trace("error: db_construct_index_definition(%s,%s) returned %d\n", table.name,
                index.name, rc);
  return rc;
}

// Closes the positive handles and sets every slot to 0, so the caller is left with no handle that
// could be closed twice. The tables are closed before the database they belong to.
void close_tables(db_handle db, std::span<table_handle> handles) {
  for (table_handle& table : handles) {
    if (table > 0) db_close_table(table);
    table = 0;
  }
  db_close_database(db);
}

}  // namespace

int32_t create_catalogue_table(db_handle db, const catalogue_table& table,
                               const catalogue_rules& rules) {
  table_definition definition;
  int32_t rc = construct_definition(table, definition);
  if (rc < 0) return rc;
  rc = db_create_table(db, table.name, definition);
  if (rc < 0) {
    write_trace("error: db_create_table(%s) returned %d\n", table.name, rc);
    return rc;
  }
  for (const catalogue_index_entry& index : table.indexes) {
    index_definition columns;
    rc = construct_index(table, index, columns);
    if (rc < 0) return rc;
    rc = db_create_index(db, table.name, index.name, columns);
    if (rc < 0) {
      write_trace(rules.blank_line_after_index_failure
                      ? "error: db_create_index(%s,%s) returned %d\n\n"
                      : "error: db_create_index(%s,%s) returned %d\n",
                  table.name, index.name, rc);
      return rc;
    }
  }
  return 0;
}

// An index is looked up by name alone: one that exists is accepted without comparing its stored
// columns to the catalogue's. Only db_error_no_such_index leads to creation; any other nonzero
// result ends the loop and is returned.
int32_t create_missing_catalogue_indexes(db_handle db, const catalogue_table& table) {
  for (const catalogue_index_entry& index : table.indexes) {
    index_definition columns;
    int32_t rc = construct_index(table, index, columns);
    if (rc < 0) return rc;
    index_definition stored;
    rc = db_query_index_definition(db, table.name, index.name, &stored);
    if (rc == 0) continue;
    if (rc != db_error_no_such_index) {
      write_trace("error: db_query_index_definition(%s,%s) returned %d\n", table.name, index.name,
                  rc);
      return rc;
    }
    rc = db_create_index(db, table.name, index.name, columns);
    if (rc < 0) {
      write_trace("error: db_create_index(%s,%s) returned %d\n", table.name, index.name, rc);
      return rc;
    }
  }
  return 0;
}

table_handle open_catalogue_table(db_handle db, const catalogue_table& table,
                                  const catalogue_rules& rules) {
  table_definition definition;
  int32_t rc = construct_definition(table, definition);
  if (rc < 0) return rc;
  if (rules.complete_indexes_on_open) {
    table_definition stored;
    // A failed query is not an error here. The open below meets a missing table itself and creates
    // it with all its indexes.
    if (db_query_table_definition(db, table.name, &stored) == 0) {
      rc = create_missing_catalogue_indexes(db, table);
      if (rc != 0) return rc;
    }
  }
  table_handle handle = db_open_table(db, table.name, &definition);
  if (handle == db_error_no_such_table) {
    rc = create_catalogue_table(db, table, rules);
    if (rc < 0) {
      write_trace("error: create_table_and_index(%s) returned %d\n", table.name, rc);
      return rc;
    }
    // Tried once more only; a second failure is traced below and returned in place of a handle.
    handle = db_open_table(db, table.name, &definition);
  }
  if (handle < 0) write_trace("error: db_open_table(%s) returned %d\n", table.name, handle);
  return handle;
}

int32_t create_catalogue_database(str_desc path, std::span<const catalogue_table> tables,
                                  const catalogue_rules& rules) {
  int32_t rc = db_create_database(path);
  if (rc < 0) {
    write_trace("error: db_create_database(%s) returned %d\n", path, rc);
    return rc;
  }
  db_handle db = db_open_database(path);
  if (db < 0) {
    write_trace("error: db_open_database(%s) returned %d\n", path, db);
    return db;
  }
  for (size_t position = 0; position < tables.size(); ++position) {
    rc = create_catalogue_table(db, tables[position], rules);
    if (rc < 0) {
      // Gives the position in the list, counted from 0: a failure in the third table prints 2.
      write_trace("error: create_table_and_index(%d) returned %d\n", int32_t(position), rc);
      // The result of this close is dropped so that the caller gets the error that stopped the
      // creation.
      db_close_database(db);
      return rc;
    }
  }
  rc = db_close_database(db);
  if (rc < 0) {
    write_trace("error: db_close_database(%s) returned %d\n", path, rc);
    return rc;
  }
  return 0;
}

// `handles` needs at least as many slots as `tables` and must hold no positive value on entry,
// because a failed table open closes every positive slot, including those not yet filled. If the
// database itself cannot be opened or created, the slots stay untouched.
db_handle open_catalogue_database(str_desc path, std::span<const catalogue_table> tables,
                                  std::span<table_handle> handles, const catalogue_rules& rules) {
  db_handle db = db_open_database(path);
  if (db == db_error_no_such_file) {
    write_trace("info: creating new database '%s'\n", path);
    int32_t rc = create_catalogue_database(path, tables, rules);
    if (rc < 0) return rc;
    // Creation closes its own handle, so the new database is opened afresh; the check below covers
    // both opens.
    db = db_open_database(path);
  }
  if (db < 0) {
    write_trace("error: db_open_database(%s) returned %d\n", path, db);
    return db;
  }
  for (size_t position = 0; position < tables.size(); ++position) {
    table_handle table = open_catalogue_table(db, tables[position], rules);
    if (table < 0) {
      close_tables(db, handles);
      return table;
    }
    handles[position] = table;
  }
  return db;
}

}  // namespace tavrin
