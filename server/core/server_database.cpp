#include "server/core/server_database.h"

#include "foundation/program_error.h"
#include "foundation/server_settings.h"
#include "foundation/settings.h"
#include "foundation/trace.h"
#include "platform/system_info.h"

namespace tavrin {

db_handle server_database = -1;
std::array<table_handle, server_table_count> server_tables{};

namespace {

constexpr size_t computer_name_limit = 32;

void forget_handles() {
  server_database = -1;
  server_tables.fill(0);
}

// Builds the definition of one catalogue index; traces a failure.
int32_t build_index_definition(const server_table_entry& table, const server_index_entry& index,
                               index_definition& definition) {
  int32_t rc = db_construct_index_definition(definition, index.key_columns);
  if (rc < 0)
    write_trace("error: db_construct_index_definition(%s,%s) returned %d\n", table.name,
                index.name, rc);
  return rc;
}

// Builds a catalogue table's definition from its schema text; a failure is
// traced with the table's name.
int32_t construct_catalogue_definition(const server_table_entry& table,
                                       table_definition& definition) {
  int32_t rc = db_construct_table_definition(definition, table.schema);
  if (rc < 0) write_trace("error: db_construct_table_definition(%s) returned %d\n", table.name, rc);
  return rc;
}

// Opens one catalogue table into its slot, creating what is missing.
int32_t open_catalogue_table(uint32_t slot) {
  const server_table_entry& table = server_table_catalogue[slot];
  table_definition definition;
  int32_t rc = construct_catalogue_definition(table, definition);
  if (rc < 0) return rc;
  table_definition stored;
  if (db_query_table_definition(server_database, table.name, &stored) == 0) {
    rc = create_missing_indexes(slot);
    if (rc != 0) return rc;
  }
  table_handle handle = db_open_table(server_database, table.name, &definition);
  if (handle == db_error_no_such_table) {
    rc = create_table_and_index(slot);
    if (rc < 0) {
      write_trace("error: create_table_and_index(%s) returned %d\n", table.name, rc);
      return rc;
    }
    handle = db_open_table(server_database, table.name, &definition);
  }
  if (handle < 0) {
    write_trace("error: db_open_table(%s) returned %d\n", table.name, handle);
    return handle;
  }
  server_tables[slot] = handle;
  return 0;
}

}  // namespace

int32_t open_server_database(str_desc path) {
  if (server_database >= 0) program_error("open_server_database: a server database is open");
  db_handle db = db_open_database(path);
  if (db == db_error_no_such_file) {
    write_trace("info: creating new database '%s'\n", path);
    int32_t rc = create_server_database(path);
    if (rc < 0) return rc;
    db = db_open_database(path);
  }
  if (db < 0) {
    write_trace("error: db_open_database(%s) returned %d\n", path, db);
    return db;
  }
  server_database = db;
  for (uint32_t slot = 0; slot < server_table_count; ++slot) {
    int32_t rc = open_catalogue_table(slot);
    if (rc < 0) {
      close_server_database();
      return rc;
    }
  }
  return 0;
}

int32_t create_server_database(str_desc path) {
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
  server_database = db;
  for (uint32_t slot = 0; slot < server_table_count; ++slot) {
    rc = create_table_and_index(slot);
    if (rc < 0) {
      write_trace("error: create_table_and_index(%d) returned %d\n", int32_t(slot), rc);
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

int32_t create_table_and_index(uint32_t slot) {
  const server_table_entry& table = server_table_catalogue[slot];
  table_definition definition;
  int32_t rc = construct_catalogue_definition(table, definition);
  if (rc < 0) return rc;
  rc = db_create_table(server_database, table.name, definition);
  if (rc < 0) {
    write_trace("error: db_create_table(%s) returned %d\n", table.name, rc);
    return rc;
  }
  for (size_t i = 0; i < table.index_count(); ++i) {
    const server_index_entry& index = table.indexes[i];
    index_definition columns;
    rc = build_index_definition(table, index, columns);
    if (rc < 0) return rc;
    rc = db_create_index(server_database, table.name, index.name, columns);
    if (rc < 0) {
      write_trace("error: db_create_index(%s,%s) returned %d\n\n", table.name, index.name, rc);
      return rc;
    }
  }
  return 0;
}

int32_t create_missing_indexes(uint32_t slot) {
  const server_table_entry& table = server_table_catalogue[slot];
  for (size_t i = 0; i < table.index_count(); ++i) {
    const server_index_entry& index = table.indexes[i];
    index_definition columns;
    int32_t rc = build_index_definition(table, index, columns);
    if (rc < 0) return rc;
    index_definition stored;
    rc = db_query_index_definition(server_database, table.name, index.name, &stored);
    if (rc == 0) continue;
    if (rc != db_error_no_such_index) {
      write_trace("error: db_query_index_definition(%s,%s) returned %d\n", table.name, index.name,
                  rc);
      return rc;
    }
    rc = db_create_index(server_database, table.name, index.name, columns);
    if (rc < 0) {
      write_trace("error: db_create_index(%s,%s) returned %d\n", table.name, index.name, rc);
      return rc;
    }
  }
  return 0;
}

int64_t get_transaction_count() {
  int64_t count = 0;
  int32_t rc = db_query_transaction_count(server_database, &count);
  return rc < 0 ? rc : count;
}

int32_t close_server_database() {
  int32_t rc = db_close_database(server_database);
  forget_handles();
  return rc;
}

bool defragment_due(int64_t transaction_count, str_desc computer, str_desc excluded_computer) {
  if (transaction_count <= defragment_threshold) return false;
  if (computer.size() > computer_name_limit) computer = computer.substr(0, computer_name_limit);
  return !equal_folded(computer, excluded_computer);
}

bool defragment_due_at_start(int64_t transaction_count) {
  ini_text excluded = read_ini_text(server_settings_file, "settings", "no_defrag_computer",
                                    default_no_defrag_computer, 64);
  std::string computer = computer_name();
  return defragment_due(transaction_count, computer, excluded.value);
}

}  // namespace tavrin
