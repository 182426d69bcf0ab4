/*
 * Keeps the chosen animation overrides in memory in step with their database rows, the inventory's
 * reference counts and the client. Loading fills the tables from the rows; a setter changes the
 * tables alone, and apply_animation_overrides then compares every row with them and carries out
 * the differences. tables_lock guards the tables in memory. Applying opens no transaction itself,
 * which is what apply_overrides_in_transaction adds, while the loading and sending functions open
 * their own.
 */
#include "inventory/animation_overrides.h"

#include <cstring>
#include <mutex>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "inventory/appearance_senders.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "protocol/jobs_appearance.h"

namespace tavrin {

namespace {

// ANIMATIONS ("byte2 key byte348 filler").
namespace animation_row {
// Each entry is a 16-byte signature and a 32-byte name, so the second starts at 2 + 48 = 50. Bytes
// from 98 on belong to neither entry and are written back as they were read.
constexpr size_t key = 0;      // byte 0 category, byte 1 index
constexpr size_t first = 2;    // override_entry
constexpr size_t second = 50;  // override_entry, category 6 only
constexpr size_t size = 350;
}  // namespace animation_row
constexpr size_t entry_size = 48;

// The position here is the slot number used in tables.standard and in the jobs to the client, so
// the order must not change: slot 4 is category 7, index 0, and slot 6 is category 0, index 1.
constexpr std::array<std::array<uint8_t, 2>, standard_override_count> standard_keys{{
    {1, 0}, {2, 0}, {3, 0}, {4, 0}, {7, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 3}}};
constexpr uint8_t single_category = 5;
constexpr uint8_t couple_category = 6;

using row_bytes = std::array<uint8_t, animation_row::size>;

std::mutex tables_lock;
override_tables tables;  // guarded by tables_lock

table_handle animations_table() { return inventory_tables.tables[inventory_animations]; }

override_entry entry_at(const row_bytes& row, size_t offset) {
  override_entry e;
  std::memcpy(e.signature.data(), &row[offset], 16);
  std::memcpy(e.name.data(), &row[offset + 16], 32);
  return e;
}

void put_entry(row_bytes& row, size_t offset, const override_entry& e) {
  std::memcpy(&row[offset], e.signature.data(), 16);
  std::memcpy(&row[offset + 16], e.name.data(), 32);
}

// An all-zero signature means that no animation is chosen.
bool is_none(const std::array<uint8_t, 16>& signature) {
  for (uint8_t b : signature)
    if (b) return false;
  return true;
}

// The row of a key: true when stored, false when missing (a zero row).
bool read_row(std::array<uint8_t, 2> key, row_bytes& row, const char* caller) {
  row.fill(0);
  row[0] = key[0];
  row[1] = key[1];
  const int32_t rc = db_retrieve(animations_table(), row.data(), row.size(), search_equal, "PRIMARY");
  if (rc == db_error_not_found) {
    // A missing row is handed on as its key and zeros, so its entries read as empty and write_row
    // can insert it once they are filled.
    row.fill(0);
    row[0] = key[0];
    row[1] = key[1];
    return false;
  }
  if (rc != 0) inventory_database_failure(caller, "db_retrieve", rc);
  return true;
}

void write_row(const row_bytes& row, bool stored, const char* caller) {
  const int32_t rc = stored ? db_update(animations_table(), row.data(), row.size(), "PRIMARY")
                            : db_insert(animations_table(), row.data(), row.size());
  if (rc != 0) inventory_database_failure(caller, stored ? "db_update" : "db_insert", rc);
}

void send_override(uint32_t index, const std::array<uint8_t, 16>& signature) {
  std::array<uint8_t, request_set_animation_override::size> job{};
  put_u32le(job.data(), request_set_animation_override::code);
  put_u32le(&job[request_set_animation_override::slot], index);
  std::memcpy(&job[request_set_animation_override::signature], signature.data(), 16);
  client_send_server_job(appearance_channel, job.data(), uint32_t(job.size()));
}

// One row of the tables: its key, its entries now, and where in the tables
// to put the stored entries back when a choice is refused.
struct table_row {
  std::array<uint8_t, 2> key;
  size_t entries;            // 1 or 2
  // These point into the tables given to rows_of, which must outlive the rows; writing through
  // them changes those tables.
  override_entry* wanted[2]; // inside a copy of the tables
  int32_t standard_index;    // -1: not table 1
};

std::vector<table_row> rows_of(override_tables& t) {
  std::vector<table_row> rows;
  for (size_t i = 0; i < standard_override_count; ++i)
    rows.push_back({standard_keys[i], 1, {&t.standard[i], nullptr}, int32_t(i)});
  for (size_t i = 0; i < single_animation_count; ++i)
    rows.push_back({{single_category, uint8_t(i)}, 1, {&t.single[i], nullptr}, -1});
  for (size_t i = 0; i < couple_animation_count; ++i)
    rows.push_back({{couple_category, uint8_t(i)}, 2, {&t.couple[i][0], &t.couple[i][1]}, -1});
  return rows;
}

// Moves the references from the stored entry to the wanted one; false when
// the wanted animation is not held (nothing changed).
bool move_reference(const override_entry& stored, const override_entry& wanted) {
  // With equal signatures only the name can differ, so the reference count stays as it is.
  if (stored.signature == wanted.signature) return true;
  if (!is_none(wanted.signature)) {
    if (!inventory_container_exists(animation_kind, wanted.signature.data())) {
      write_trace("warning: apply_animation_overrides() : the chosen animation is not in the inventory\n");
      return false;
    }
    // The new reference is taken before the old one is released, and only after the existence
    // check, so a refusal leaves both counts untouched.
    add_container_reference(animation_kind, wanted.signature.data());
  }
  if (!is_none(stored.signature)) release_inventory_container(animation_kind, stored.signature.data());
  return true;
}

// Handles each entry on its own: in a couple row one choice can be refused and reset to the stored
// entry while the other is accepted, and the row is written once at the end. A changed name alone
// is stored but not sent to the client. An empty choice without a stored row equals the zero row,
// so no row is inserted.
void apply_row(table_row& r) {
  const char* caller = "apply_animation_overrides";
  row_bytes row;
  const bool stored = read_row(r.key, row, caller);
  const size_t offsets[2] = {animation_row::first, animation_row::second};
  bool changed = false;
  for (size_t e = 0; e < r.entries; ++e) {
    const override_entry old = entry_at(row, offsets[e]);
    if (old == *r.wanted[e]) continue;
    if (!move_reference(old, *r.wanted[e])) {
      *r.wanted[e] = old;
      continue;
    }
    if (r.standard_index >= 0 && old.signature != r.wanted[e]->signature)
      send_override(uint32_t(r.standard_index), r.wanted[e]->signature);
    put_entry(row, offsets[e], *r.wanted[e]);
    changed = true;
  }
  if (changed) write_row(row, stored, caller);
}

}  // namespace

// Returns a copy, so edits to it take effect only through set_animation_override_tables.
override_tables animation_override_tables() {
  std::lock_guard<std::mutex> hold(tables_lock);
  return tables;
}

// Changes memory only; rows, references and client follow at the next apply_animation_overrides.
void set_animation_override_tables(const override_tables& replaced) {
  std::lock_guard<std::mutex> hold(tables_lock);
  tables = replaced;
}

namespace {

struct standard_animation {
  override_entry entry;
  std::vector<uint8_t> content;
};

// The entry of a standard row and its animation, in its own transaction.
std::optional<standard_animation> read_standard_animation(size_t index) {
  if (index >= standard_override_count) return std::nullopt;
  std::optional<standard_animation> found;
  inventory_transaction transaction;
  row_bytes row;
  if (read_row(standard_keys[index], row, "read_override_animation")) {
    standard_animation a{entry_at(row, animation_row::first), {}};
    // A stored signature is not enough: the animation must still be in the inventory and its
    // content readable, otherwise the result is empty.
    if (!is_none(a.entry.signature) && inventory_container_exists(animation_kind, a.entry.signature.data()) &&
        read_inventory_container(animation_kind, a.entry.signature.data(), a.content))
      found = std::move(a);
  }
  transaction.commit();
  return found;
}

}  // namespace

// index is a slot of standard_keys, not a category: 4 reads the row of category 7. A slot out of
// range gives no value.
std::optional<std::vector<uint8_t>> read_override_animation(size_t index) {
  std::optional<standard_animation> found = read_standard_animation(index);
  if (!found) return std::nullopt;
  return std::move(found->content);
}

void cache_override_animations() {
  for (size_t i = 0; i < standard_override_count; ++i) {
    const std::optional<standard_animation> found = read_standard_animation(i);
    if (found)
      client_cache_container(animation_kind, found->entry.signature.data(), found->content.data(),
                             uint32_t(found->content.size()));
  }
}

// Missing rows load as empty entries. The rows are collected in a local copy without holding
// tables_lock and replace the shared tables in one step, so a concurrent reader gets the old set
// or the new one, never a mixture. Choices set but not yet applied are lost.
void load_animation_overrides() {
  cache_override_animations();
  override_tables loaded;
  {
    inventory_transaction transaction;
    for (table_row& r : rows_of(loaded)) {
      row_bytes row;
      read_row(r.key, row, "load_animation_overrides");
      *r.wanted[0] = entry_at(row, animation_row::first);
      if (r.entries == 2) *r.wanted[1] = entry_at(row, animation_row::second);
    }
    transaction.commit();
  }
  set_animation_override_tables(loaded);
}

// The lock is held throughout because apply_row writes refused entries back into the shared
// tables.
void apply_animation_overrides() {
  std::lock_guard<std::mutex> hold(tables_lock);
  for (table_row& r : rows_of(tables)) apply_row(r);
}

// Goes by the stored rows, not the tables in memory, so unapplied choices are not sent. The
// clothes step is marked done even when no slot has an override to send.
void send_animation_overrides() {
  {
    inventory_transaction transaction;
    for (size_t i = 0; i < standard_override_count; ++i) {
      row_bytes row;
      if (!read_row(standard_keys[i], row, "send_animation_overrides")) continue;
      const override_entry e = entry_at(row, animation_row::first);
      if (!is_none(e.signature)) send_override(uint32_t(i), e.signature);
    }
    transaction.commit();
  }
  mark_clothes_step_done(clothes_step_overrides);
}

// The inner block must release tables_lock before applying, which locks the same non-recursive
// mutex. Applying covers all rows, so other pending choices are carried out too; if this animation
// is not held, the slot returns to its stored entry.
void store_standard_override(uint32_t slot, const uint8_t signature[16], const uint8_t name[32]) {
  if (slot >= standard_override_count) return;
  {
    std::lock_guard<std::mutex> hold(tables_lock);
    std::memcpy(tables.standard[slot].signature.data(), signature, 16);
    std::memcpy(tables.standard[slot].name.data(), name, 32);
  }
  apply_animation_overrides();
}

// The commit comes after apply_animation_overrides has released tables_lock and queued its changes
// in the transaction; a failing commit is reported with its code.
void apply_overrides_in_transaction() {
  inventory_transaction transaction;
  apply_animation_overrides();
  const int32_t rc = transaction.commit();
  if (rc != 0) inventory_database_failure("apply_overrides_in_transaction", "commit", rc);
}

}  // namespace tavrin
