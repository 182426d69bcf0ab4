// inventory/inventory_rows.h: reading and writing INVENTORY13 rows and
// INCONTAINER6 pages by key, and the transaction scope of INVENTORY.DB.
//
// Every change of INVENTORY.DB runs inside one transaction opened by the
// outermost caller (inventory_transaction); the helpers here run inside it.
// A database result other than success, or "not found" / "duplicate key"
// where a helper says so, is a program error: its trace line names the
// caller and the code, then the process ends.
//
// Threads: whichever thread holds the transaction; the engine's global lock
// serialises them.
#pragma once
#include <array>
#include <cstdint>

#include "foundation/bytes.h"
#include "inventory/layout_inventory_container.h"
#include "inventory/layout_inventory_item.h"

namespace tavrin {

// One INVENTORY.DB transaction, begun by the constructor. commit() ends it
// and returns the engine's result (0, or the code of a commit that failed
// and was rolled back); a scope left without commit() cancels it. A begin
// that fails is a program error.
class inventory_transaction {
 public:
  inventory_transaction();
  ~inventory_transaction();
  inventory_transaction(const inventory_transaction&) = delete;
  inventory_transaction& operator=(const inventory_transaction&) = delete;
  int32_t commit();

 private:
  bool open_ = false;
};

// The same for the start steps: a commit that fails is a program error.
void commit_or_fail(inventory_transaction& transaction, const char* caller);

using item_row = std::array<uint8_t, item_field::size>;
using page_row = std::array<uint8_t, container_field::size>;

inline int64_t item_link(const item_row& row, size_t field) { return get_i64le(&row[field]); }
inline void set_item_link(item_row& row, size_t field, int64_t key) { put_i64le(&row[field], key); }
inline int64_t item_key(const item_row& row) { return item_link(row, item_field::key); }
inline bool is_folder(const item_row& row) { return row[item_field::type] == item_folder; }

// False when there is no row with the key.
bool find_item(int64_t key, item_row& row);
// The row, which must exist.
item_row require_item(int64_t key, const char* caller);
void update_item(const item_row& row, const char* caller);
// 0, or -231 when the key exists (only when duplicate_allowed).
int32_t insert_item(const item_row& row, const char* caller, bool duplicate_allowed = false);
void delete_item(int64_t key, const char* caller);
// The greatest key, or -1 when the table is empty.
int64_t greatest_item_key();

// Clears the page and writes its key.
void key_page(page_row& row, uint8_t typ, const uint8_t sign[16], uint16_t page);
// False when the page is not stored.
bool find_page(uint8_t typ, const uint8_t sign[16], uint16_t page, page_row& row);
void update_page(const page_row& row, const char* caller);
// 0, or -231 when the page exists (only when duplicate_allowed).
int32_t insert_page(const page_row& row, const char* caller, bool duplicate_allowed = false);
// False when the page was not stored.
bool delete_page(uint8_t typ, const uint8_t sign[16], uint16_t page, const char* caller);

// The end of the process after "error: <caller> : <call> returned <rc>".
[[noreturn]] void inventory_database_failure(const char* caller, const char* call, int32_t rc);

}  // namespace tavrin
