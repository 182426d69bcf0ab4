/*
 * Binds the general catalogue functions to the inventory's own table list and keeps the resulting
 * handles in one shared structure, which is filled by opening and reset by closing.
 */
#include "inventory/inventory_database.h"

#include "foundation/program_error.h"
#include "foundation/trace.h"

namespace tavrin {

inventory_handles inventory_tables;

namespace {

void forget_handles() { inventory_tables = inventory_handles{}; }

constexpr catalogue_rules inventory_rules{};
constexpr auto inventory_views = catalogue_views(inventory_catalogue);

}  // namespace

int32_t open_inventory_database(str_desc path) {
  if (inventory_tables.database >= 0) program_error("open_inventory_database: already open");
  db_handle db = open_catalogue_database(path, inventory_views, inventory_tables.tables,
                                         inventory_rules);
  // Resets the table handles too, since the failed call was given that array to fill.
  if (db < 0) {
    forget_handles();
    return db;
  }
  inventory_tables.database = db;
  return 0;
}

int32_t create_inventory_database(str_desc path) {
  return create_catalogue_database(path, inventory_views, inventory_rules);
}

// Needs the open database; position is an index into inventory_views.
int32_t create_inventory_table_and_index(uint32_t position) {
  return create_catalogue_table(inventory_tables.database, inventory_views[position],
                                inventory_rules);
}

void close_inventory_database() {
  if (inventory_tables.database < 0) return;
  // Tables are closed before their database. A handle of 0 is the initial value and means no open
  // table.
  for (table_handle table : inventory_tables.tables)
    if (table > 0) db_close_table(table);
  db_close_database(inventory_tables.database);
  forget_handles();
}

}  // namespace tavrin
