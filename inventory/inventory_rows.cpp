/*
 * Wraps the database engine's calls for the item and container tables in helpers that share one
 * pattern: fill a row buffer, hand it to the engine and sort the result code. Codes a helper
 * expects become its return value; other failures end the process through
 * inventory_database_failure. The row helpers open no transaction themselves, so changes need an
 * inventory_transaction around them. They reach the engine through the shared inventory_tables
 * handles, which must be open first.
 */
#include "inventory/inventory_rows.h"

#include <cstring>

#include "database/database.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"

namespace tavrin {

namespace {

table_handle items_table() { return inventory_tables.tables[inventory_items]; }
table_handle pages_table() { return inventory_tables.tables[inventory_containers]; }

// Zeroes the whole row before setting the key, so whatever the caller had in it is lost, even when
// find_item then returns false.
void key_item(item_row& row, int64_t key) {
  row.fill(0);
  set_item_link(row, item_field::key, key);
}

}  // namespace

void inventory_database_failure(const char* caller, const char* call, int32_t rc) {
  write_trace("error: %s() : %s returned %d\n", caller, call, rc);
  program_error("an INVENTORY.DB operation failed");
}

inventory_transaction::inventory_transaction() {
  int32_t rc = db_begin_transaction(inventory_tables.database);
  if (rc != 0) inventory_database_failure("inventory_transaction", "db_begin_transaction", rc);
  open_ = true;
}

inventory_transaction::~inventory_transaction() {
  if (open_) cancel_transaction(inventory_tables.database);
}

int32_t inventory_transaction::commit() {
  // Cleared before the engine is called: a commit that fails has already been rolled back, and the
  // destructor must not cancel a transaction that has ended.
  open_ = false;
  int32_t rc = db_end_transaction(inventory_tables.database);
  if (rc != 0) write_trace("error: inventory transaction : db_end_transaction returned %d\n", rc);
  return rc;
}

// For callers that cannot go on after a failed commit; save_inventory_script calls commit() itself
// and returns the code instead.
void commit_or_fail(inventory_transaction& transaction, const char* caller) {
  int32_t rc = transaction.commit();
  if (rc != 0) inventory_database_failure(caller, "db_end_transaction", rc);
}

bool find_item(int64_t key, item_row& row) {
  key_item(row, key);
  int32_t rc = db_retrieve(items_table(), row.data(), row.size(), search_equal, "key");
  if (rc == db_error_not_found) return false;
  if (rc != 0) inventory_database_failure("find_item", "db_retrieve", rc);
  return true;
}

item_row require_item(int64_t key, const char* caller) {
  item_row row;
  if (!find_item(key, row)) {
    write_trace("error: %s() : inventory row %d is missing\n", caller, key);
    program_error("an inventory row that must exist is missing");
  }
  return row;
}

void update_item(const item_row& row, const char* caller) {
  int32_t rc = db_update(items_table(), row.data(), row.size(), "key");
  if (rc != 0) inventory_database_failure(caller, "db_update", rc);
}

int32_t insert_item(const item_row& row, const char* caller, bool duplicate_allowed) {
  int32_t rc = db_insert(items_table(), row.data(), row.size());
  // A duplicate is handed back only on request; otherwise it falls through to the failure below
  // like other nonzero codes.
  if (rc == db_error_duplicate_key && duplicate_allowed) return rc;
  if (rc != 0) inventory_database_failure(caller, "db_insert", rc);
  return 0;
}

// The row must exist: unlike delete_page, a key that is not found is a program error here.
void delete_item(int64_t key, const char* caller) {
  item_row row;
  key_item(row, key);
  int32_t rc = db_delete(items_table(), row.data(), row.size(), "key");
  if (rc != 0) inventory_database_failure(caller, "db_delete", rc);
}

int64_t greatest_item_key() {
  item_row row{};
  int32_t rc = db_retrieve(items_table(), row.data(), row.size(), search_last, "key");
  // An empty table gives -1, so new_item_key computes -1 + 1 = 0 and raises that to
  // first_user_key.
  if (rc == db_error_not_found) return -1;
  if (rc != 0) inventory_database_failure("greatest_item_key", "db_retrieve", rc);
  return item_key(row);
}

void key_page(page_row& row, uint8_t typ, const uint8_t sign[16], uint16_t page) {
  row.fill(0);
  row[container_field::typ] = typ;
  std::memcpy(&row[container_field::sign], sign, 16);
  // The page number is stored little-endian: page 258 becomes the bytes 02 01.
  put_u16le(&row[container_field::page], page);
}

bool find_page(uint8_t typ, const uint8_t sign[16], uint16_t page, page_row& row) {
  key_page(row, typ, sign, page);
  int32_t rc = db_retrieve(pages_table(), row.data(), row.size(), search_equal, "PRIMARY");
  if (rc == db_error_not_found) return false;
  if (rc != 0) inventory_database_failure("find_page", "db_retrieve", rc);
  return true;
}

void update_page(const page_row& row, const char* caller) {
  int32_t rc = db_update(pages_table(), row.data(), row.size(), "PRIMARY");
  if (rc != 0) inventory_database_failure(caller, "db_update", rc);
}

int32_t insert_page(const page_row& row, const char* caller, bool duplicate_allowed) {
  int32_t rc = db_insert(pages_table(), row.data(), row.size());
  if (rc == db_error_duplicate_key && duplicate_allowed) return rc;
  if (rc != 0) inventory_database_failure(caller, "db_insert", rc);
  return 0;
}

bool delete_page(uint8_t typ, const uint8_t sign[16], uint16_t page, const char* caller) {
  page_row row;
  key_page(row, typ, sign, page);
  int32_t rc = db_delete(pages_table(), row.data(), row.size(), "PRIMARY");
  if (rc == db_error_not_found) return false;
  if (rc != 0) inventory_database_failure(caller, "db_delete", rc);
  return true;
}

}  // namespace tavrin
