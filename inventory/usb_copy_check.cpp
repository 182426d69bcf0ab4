/*
 * Judges a copied inventory in two passes: first that each table of the catalogue has a definition
 * in it, then that the file as a whole is sound.
 */
#include "inventory/usb_copy_check.h"

#include "database/database.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_restore.h"

namespace tavrin {

namespace {

bool every_inventory_table_present(db_handle db) {
  for (const inventory_table_entry& entry : inventory_catalogue) {
    table_definition definition{};
    if (db_query_table_definition(db, entry.name, &definition) != 0) return false;
  }
  return true;
}

}  // namespace

int32_t check_inventory_copy(const std::string& path) {
  db_handle db = db_open_database(path);
  if (db < 0) return db;
  bool present = every_inventory_table_present(db);
  // The handle is closed on both outcomes, and before inventory_file_is_sound works on the same
  // path.
  db_close_database(db);
  if (!present) return copy_check_failed;
  return inventory_file_is_sound(path) ? 0 : copy_check_failed;
}

}  // namespace tavrin
