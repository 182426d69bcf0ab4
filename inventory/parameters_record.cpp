/*
 * Reads and writes PARAMETERS records through one caller-owned row buffer, which is both search
 * key and result. The writing calls take the record number from the row itself, so a row must be
 * keyed before it is filled.
 */
#include "inventory/parameters_record.h"

#include <cstdio>
#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "inventory/inventory_database.h"

namespace tavrin {

namespace {

table_handle parameters_table() { return inventory_tables.tables[inventory_parameters]; }

[[noreturn]] void record_failed(const char* caller, uint32_t nr, const char* what) {
  char text[160];
  std::snprintf(text, sizeof text, "%s: PARAMETERS record %u %s", caller, nr, what);
  program_error(text);
}

}  // namespace

void key_parameters_row(parameters_row_bytes& row, uint32_t nr) {
  std::memset(row, 0, sizeof row);
  put_u32le(&row[parameters_row::nr], nr);
}

bool read_parameters_record(uint32_t nr, parameters_row_bytes& row, const char* caller) {
  key_parameters_row(row, nr);
  const int32_t rc = db_retrieve(parameters_table(), row, sizeof row, search_equal, "PRIMARY");
  if (rc == db_error_not_found) {
    // Cleared and keyed again, so that after a miss the caller holds an empty row ready to be
    // filled and written.
    key_parameters_row(row, nr);
    return false;
  }
  if (rc != 0) record_failed(caller, nr, "unreadable");
  return true;
}

void insert_parameters_record(const parameters_row_bytes& row, const char* caller) {
  if (db_insert(parameters_table(), row, sizeof row) != 0) {
    record_failed(caller, get_u32le(&row[parameters_row::nr]), "could not be inserted");
  }
}

void write_parameters_record(const parameters_row_bytes& row, const char* caller) {
  int32_t rc = db_update(parameters_table(), row, sizeof row, "PRIMARY");
  // The insert replaces rc, so one test below covers a failed update and a failed insert alike.
  if (rc == db_error_not_found) rc = db_insert(parameters_table(), row, sizeof row);
  if (rc != 0) record_failed(caller, get_u32le(&row[parameters_row::nr]), "could not be written");
}

}  // namespace tavrin
