/*
 * Keeps values in a table keyed by an item's inventory key and an index, for jobs that name a worn
 * slot. Beside its values an item has a counter row, keyed with a zero index, whose length field
 * holds the number of values. Both handlers turn the slot into a key first, then do their table
 * work in one transaction. delete_all_data_about_key removes values and counter together and opens
 * no transaction itself.
 */
#include "inventory/script_data_store.h"

#include <array>
#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/layout_script_data.h"
#include "inventory/worn_objects.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t data_channel = 6;

using data_row = std::array<uint8_t, script_data_row::size>;

table_handle store_table() { return inventory_tables.tables[inventory_store_fetch]; }

// The inventory key of the object worn in the slot, or 0 when none is.
int64_t worn_key_of_slot(uint32_t slot) {
  // The slot number comes from a job, so it is checked before it indexes the slots. A key of 0 or
  // below also counts as nothing worn.
  if (slot >= worn_slot_count) return 0;
  const worn_object_slot s = worn_objects().slots[slot];
  return s.used && s.key > 0 ? s.key : 0;
}

void key_row(data_row& row, int64_t ikey, const uint8_t* index) {
  // A null index leaves the index bytes zero, which is the key of the counter row.
  row.fill(0);
  put_i64le(&row[script_data_row::ikey], ikey);
  if (index) std::memcpy(&row[script_data_row::index], index, script_data_row::index_size);
}

// True when found; "not found" is false, anything else a program error.
bool retrieve(data_row& row, uint16_t mode, const char* caller) {
  // The row is both key and result: it goes in with the key and comes back holding the record
  // found.
  const int32_t rc = db_retrieve(store_table(), row.data(), row.size(), mode, "PRIMARY");
  if (rc == db_error_not_found) return false;
  if (rc != 0) inventory_database_failure(caller, "db_retrieve(sf)", rc);
  return true;
}

void write(const data_row& row, bool exists, const char* caller) {
  const int32_t rc = exists ? db_update(store_table(), row.data(), row.size(), "PRIMARY")
                            : db_insert(store_table(), row.data(), row.size());
  if (rc != 0) inventory_database_failure(caller, exists ? "db_update(sf)" : "db_insert(sf)", rc);
}

bool remove(const data_row& row, const char* caller) {
  const int32_t rc = db_delete(store_table(), row.data(), row.size(), "PRIMARY");
  if (rc == db_error_not_found) return false;
  if (rc != 0) inventory_database_failure(caller, "db_delete(sf)", rc);
  return true;
}

// Writes or deletes one value; answers the change of the value count.
int32_t save_value(int64_t ikey, const uint8_t* job, int32_t count) {
  const char* caller = "treat_event_save_data_in_inventory";
  data_row row;
  key_row(row, ikey, job + save_data_event::index);
  const int32_t length = get_i32le(job + save_data_event::length);
  // A length of zero or less deletes the value. Deleting one that does not exist changes no count.
  if (length <= 0) return remove(row, caller) ? -1 : 0;
  const bool exists = retrieve(row, search_equal, caller);
  // The limit stops new values only: at the limit an existing value can still be overwritten. A
  // refused value leaves the table and the count unchanged.
  if (!exists && count >= script_data_value_limit) return 0;
  put_i32le(&row[script_data_row::length], length);
  std::memcpy(&row[script_data_row::data], job + save_data_event::data, script_data_row::data_size);
  write(row, exists, caller);
  return exists ? 0 : 1;
}

}  // namespace

int32_t treat_event_save_data_in_inventory(const uint8_t* job) {
  const int64_t ikey = worn_key_of_slot(get_u32le(job + save_data_event::slot));
  if (ikey == 0) return 0;
  const char* caller = "treat_event_save_data_in_inventory";
  inventory_transaction transaction;
  data_row counter;
  key_row(counter, ikey, nullptr);
  // Remembers whether the counter row exists, which decides below between updating and inserting
  // it.
  const bool counted = retrieve(counter, search_equal, caller);
  const int32_t count = counted ? get_i32le(&counter[script_data_row::length]) : 0;
  const int32_t change = save_value(ikey, job, count);
  // Overwriting a value leaves the counter alone. With 4 values stored, a new one writes 5 and a
  // deletion writes 3.
  if (change != 0) {
    put_i32le(&counter[script_data_row::length], count + change);
    write(counter, counted, caller);
  }
  const int32_t rc = transaction.commit();
  if (rc != 0) inventory_database_failure(caller, "commit", rc);
  return 0;
}

int32_t treat_event_load_data_from_inventory(const uint8_t* job) {
  const int64_t ikey = worn_key_of_slot(get_u32le(job + load_data_event::slot));
  // With nothing worn in the slot no reply is sent. Past this point a reply goes out even when no
  // value is found.
  if (ikey == 0) return 0;
  const char* caller = "treat_event_load_data_from_inventory";
  const int32_t direction = get_i32le(job + load_data_event::direction);
  // A positive direction asks for the next value after the index, a negative one for the value
  // before it, zero for the index itself.
  const uint16_t mode = direction > 0 ? search_greater : direction < 0 ? search_less : search_equal;
  std::array<uint8_t, data_reply::size> reply{};
  put_u32le(reply.data(), REQUEST_TYPE_DATA_FROM_INVENTORY);
  std::memcpy(&reply[data_reply::request], job + load_data_event::request, 8);
  inventory_transaction transaction;
  data_row row;
  key_row(row, ikey, job + load_data_event::index);
  // A search for a neighbour can run past the item's last row into another item's, so the key
  // found is compared before anything is copied.
  if (retrieve(row, mode, caller) && get_i64le(&row[script_data_row::ikey]) == ikey) {
    std::memcpy(&reply[data_reply::index], &row[script_data_row::index], script_data_row::index_size);
    put_u32le(&reply[data_reply::length], uint32_t(get_i32le(&row[script_data_row::length])));
    std::memcpy(&reply[data_reply::data], &row[script_data_row::data], script_data_row::data_size);
  } else if (direction == 0) {
    std::memcpy(&reply[data_reply::index], job + load_data_event::index, script_data_row::index_size);
  }
  client_send_server_job(data_channel, reply.data(), uint32_t(reply.size()));
  const int32_t rc = transaction.commit();
  if (rc != 0) inventory_database_failure(caller, "commit", rc);
  return 0;
}

void delete_all_data_about_key(int64_t ikey) {
  const char* caller = "delete_all_data_about_key";
  data_row row;
  key_row(row, ikey, nullptr);
  // The first search includes the zero index, so the counter row goes too. The deleted row then
  // stays in the buffer as the starting point for the next greater key, and the loop ends at
  // another item's row or the end of the table.
  uint16_t mode = search_greater_or_equal;
  while (retrieve(row, mode, caller) && get_i64le(&row[script_data_row::ikey]) == ikey) {
    // The row was retrieved just before, so its absence now is treated as a database failure.
    if (!remove(row, caller)) inventory_database_failure(caller, "db_delete(sf)", db_error_not_found);
    mode = search_greater;
  }
}

}  // namespace tavrin
