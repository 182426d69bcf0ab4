// inventory/inventory_database.h: INVENTORY.DB, the client's own database
// (installation keys, preferences, profile, items, containers, servers,
// money records, animation overrides).
//
// open_inventory_database opens the file, creating it with every catalogue
// table when it is missing and adding any catalogue table (with its
// indexes) that an existing file lacks. Results: 0, or the failing engine
// call's negative code (-32 and -33: another process holds the file), each
// failure traced with the call's name; a failed open leaves the database
// closed. The file and its work files are created with mode 0600 (they hold
// the user's key pair).
//
// Threads: opened and closed by the window thread at start; the handles are
// read by every thread afterwards.
#pragma once
#include <array>
#include <cstdint>

#include "database/database.h"
#include "foundation/str_desc.h"
#include "inventory/inventory_catalogue.h"

namespace tavrin {

constexpr str_desc inventory_file = "INVENTORY.DB";

// The open database (-1 while none is open) and its tables in catalogue order.
struct inventory_handles {
  db_handle database = -1;
  std::array<table_handle, inventory_table_count> tables{};
};
extern inventory_handles inventory_tables;

int32_t open_inventory_database(str_desc path);
// Creates the file with the empty tables and their indexes and closes it.
int32_t create_inventory_database(str_desc path);
// Creates one catalogue table and its indexes in the open database.
int32_t create_inventory_table_and_index(uint32_t position);
// Closes the database (before a defragmentation, and at the end).
void close_inventory_database();

}  // namespace tavrin
