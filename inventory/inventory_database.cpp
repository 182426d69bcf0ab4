#include "inventory/inventory_database.h"

#include "foundation/program_error.h"
#include "foundation/trace.h"

namespace tavrin {

inventory_handles inventory_tables;

namespace {

void forget_handles() { inventory_tables = inventory_handles{}; }

int32_t construct_definition(const inventory_table_entry& table, table_definition& definition) {
  int32_t rc = db_construct_table_definition(definition, table.schema);
  if (rc < 0) write_trace("error: db_construct_table_definition(%s) returned %d\n", table.name, rc);
  return rc;
}

int32_t open_catalogue_table(uint32_t position) {
  const inventory_table_entry& table = inventory_catalogue[position];
  table_definition definition;
  int32_t rc = construct_definition(table, definition);
  if (rc < 0) return rc;
  table_handle handle = db_open_table(inventory_tables.database, table.name, &definition);
  if (handle == db_error_no_such_table) {
    rc = create_inventory_table_and_index(position);
    if (rc < 0) {
      write_trace("error: create_table_and_index(%s) returned %d\n", table.name, rc);
      return rc;
    }
    handle = db_open_table(inventory_tables.database, table.name, &definition);
  }
  if (handle < 0) {
    write_trace("error: db_open_table(%s) returned %d\n", table.name, handle);
    return handle;
  }
  inventory_tables.tables[position] = handle;
  return 0;
}

}  // namespace

int32_t open_inventory_database(str_desc path) {
  if (inventory_tables.database >= 0) program_error("open_inventory_database: already open");
  db_handle db = db_open_database(path);
  if (db == db_error_no_such_file) {
    write_trace("info: creating new database '%s'\n", path);
    int32_t rc = create_inventory_database(path);
    if (rc < 0) return rc;
    db = db_open_database(path);
  }
  if (db < 0) {
    write_trace("error: db_open_database(%s) returned %d\n", path, db);
    return db;
  }
  inventory_tables.database = db;
  for (uint32_t position = 0; position < inventory_table_count; ++position) {
    int32_t rc = open_catalogue_table(position);
    if (rc < 0) {
      close_inventory_database();
      return rc;
    }
  }
  return 0;
}

int32_t create_inventory_database(str_desc path) {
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
  inventory_tables.database = db;
  for (uint32_t position = 0; position < inventory_table_count; ++position) {
    rc = create_inventory_table_and_index(position);
    if (rc < 0) {
      write_trace("error: create_table_and_index(%d) returned %d\n", int32_t(position), rc);
      db_close_database(db);
      forget_handles();
      return rc;
    }
  }
  rc = db_close_database(db);
  forget_handles();
  if (rc < 0) {
    write_trace("error: db_close_database(%s) returned %d\n", path, rc);
    return rc;
  }
  return 0;
}

int32_t create_inventory_table_and_index(uint32_t position) {
  const inventory_table_entry& table = inventory_catalogue[position];
  table_definition definition;
  int32_t rc = construct_definition(table, definition);
  if (rc < 0) return rc;
  rc = db_create_table(inventory_tables.database, table.name, definition);
  if (rc < 0) {
    write_trace("error: db_create_table(%s) returned %d\n", table.name, rc);
    return rc;
  }
  for (size_t i = 0; i < table.index_count(); ++i) {
    const inventory_index_entry& index = table.indexes[i];
    index_definition columns;
    rc = db_construct_index_definition(columns, index.columns);
    if (rc < 0) {
      write_trace("error: db_construct_index_definition(%s,%s) returned %d\n", table.name,
                  index.name, rc);
      return rc;
    }
    rc = db_create_index(inventory_tables.database, table.name, index.name, columns);
    if (rc < 0) {
      write_trace("error: db_create_index(%s,%s) returned %d\n", table.name, index.name, rc);
      return rc;
    }
  }
  return 0;
}

void close_inventory_database() {
  if (inventory_tables.database < 0) return;
  for (table_handle table : inventory_tables.tables)
    if (table > 0) db_close_table(table);
  db_close_database(inventory_tables.database);
  forget_handles();
}

}  // namespace tavrin
