/*
 * Reads and writes the reminder as one length-prefixed PARAMETERS record, with the write in a
 * transaction of its own.
 */
#include "inventory/backup_reminder.h"

#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "inventory/inventory_database.h"
#include "inventory/parameters_record.h"

namespace tavrin {

backup_reminder load_backup_reminder() {
  parameters_row_bytes row;
  backup_reminder reminder{};
  if (!read_parameters_record(parameters_backup_reminder, row, "load_backup_reminder")) return reminder;
  // The stored length is capped at 16, so a longer record cannot overrun the array. A shorter one
  // leaves the rest zero: with length 8, next_day and postpone_days are read and reference_key
  // stays 0.
  size_t length = std::min<size_t>(get_u32le(&row[parameters_row::data]), reminder.size());
  std::memcpy(reminder.data(), &row[parameters_row::data + 4], length);
  return reminder;
}

void save_backup_reminder(const backup_reminder& reminder) {
  db_handle db = inventory_tables.database;
  parameters_row_bytes row;
  key_parameters_row(row, parameters_backup_reminder);
  put_u32le(&row[parameters_row::data], uint32_t(reminder.size()));
  std::memcpy(&row[parameters_row::data + 4], reminder.data(), reminder.size());
  // A failure to begin or end the transaction is a program error, so a normal return means the
  // record was committed.
  if (db_begin_transaction(db) != 0) program_error("save_backup_reminder: no transaction");
  write_parameters_record(row, "save_backup_reminder");
  if (db_end_transaction(db) != 0) program_error("save_backup_reminder: transaction failed");
}

}  // namespace tavrin
