/*
 * Keeps the backup reminder in one PARAMETERS record of the inventory database, as a 4-byte length
 * followed by the bytes. Loading and saving both find the record through key_row, which also
 * zeroes the rest of the row.
 */
#include "client/core/backup_reminder.h"

#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "inventory/inventory_database.h"
#include "inventory/layout_parameters.h"

namespace tavrin {

namespace {

table_handle parameters_table() { return inventory_tables.tables[inventory_parameters]; }

void key_row(uint8_t (&row)[parameters_row::size]) {
  std::memset(row, 0, sizeof row);
  put_u32le(&row[parameters_row::nr], parameters_backup_reminder);
}

}  // namespace

backup_reminder load_backup_reminder() {
  uint8_t row[parameters_row::size];
  key_row(row);
  backup_reminder reminder{};
  int32_t rc = db_retrieve(parameters_table(), row, sizeof row, search_equal, "PRIMARY");
  if (rc == db_error_not_found) return reminder;
  if (rc != 0) program_error("load_backup_reminder: PARAMETERS record 14 unreadable");
  // The stored length is capped at the reminder's size: a longer record is cut, a shorter one
  // leaves the remaining bytes zero.
  size_t length = std::min<size_t>(get_u32le(&row[parameters_row::data]), reminder.size());
  std::memcpy(reminder.data(), &row[parameters_row::data + 4], length);
  return reminder;
}

// Update comes first and insert only when the record does not exist yet, both in one transaction.
// A failure at any step ends in program_error, so callers get no result to check.
void save_backup_reminder(const backup_reminder& reminder) {
  db_handle db = inventory_tables.database;
  uint8_t row[parameters_row::size];
  key_row(row);
  put_u32le(&row[parameters_row::data], uint32_t(reminder.size()));
  std::memcpy(&row[parameters_row::data + 4], reminder.data(), reminder.size());
  if (db_begin_transaction(db) != 0) program_error("save_backup_reminder: no transaction");
  int32_t rc = db_update(parameters_table(), row, sizeof row, "PRIMARY");
  if (rc == db_error_not_found) rc = db_insert(parameters_table(), row, sizeof row);
  if (rc != 0) program_error("save_backup_reminder: PARAMETERS record 14 not written");
  if (db_end_transaction(db) != 0) program_error("save_backup_reminder: transaction failed");
}

}  // namespace tavrin
