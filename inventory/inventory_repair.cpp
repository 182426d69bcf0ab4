/*
 * Repairs the tree in two passes that share the reachable byte of each row: the first sets it
 * along the links, the second collects the rows where it is still 0. Marking must therefore be
 * complete before the orphans are moved, or sound rows would land in the Trash.
 */
#include "inventory/inventory_repair.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "database/database.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_tree.h"

namespace tavrin {

namespace {

void clear_links(item_row& row) {
  for (size_t link : {item_field::parent, item_field::prev, item_field::next,
                      item_field::first_child})
    set_item_link(row, link, no_item);
}

// The next row in key order after `key` (search mode 4), or from the first
// one when `first`; false at the end.
bool next_row_in_key_order(item_row& row, bool first) {
  int32_t rc = db_retrieve(inventory_tables.tables[inventory_items], row.data(), row.size(),
                           first ? search_first : search_greater, "key");
  if (rc == db_error_not_found) return false;
  if (rc != 0) inventory_database_failure("move_orphans_to_trash", "db_retrieve", rc);
  return true;
}

}  // namespace

void mark_reachable_items(int64_t key) {
  std::unordered_set<int64_t> seen;
  std::vector<int64_t> chains{key};
  while (!chains.empty()) {
    int64_t at = chains.back();
    chains.pop_back();
    // Follows one sibling chain and leaves the child chains for later rounds. The insert fails for
    // a key already seen, which ends a looping chain.
    while (at != no_item && seen.insert(at).second) {
      item_row row = require_item(at, "mark_reachable_items");
      row[item_field::reachable] = 1;
      update_item(row, "mark_reachable_items");
      if (is_folder(row) && item_link(row, item_field::first_child) != no_item)
        chains.push_back(item_link(row, item_field::first_child));
      at = item_link(row, item_field::next);
    }
  }
}

void move_orphans_to_trash() {
  item_row trash = require_item(trash_folder, "move_orphans_to_trash");
  if (trash[item_field::reachable] == 0) {
    clear_links(trash);
    // Without this mark the scan below would take the Trash for an orphan and link it under
    // itself.
    trash[item_field::reachable] = 1;
    update_item(trash, "move_orphans_to_trash");
    link_as_first_child(trash_folder, root_folder);
  }
  item_row row{};
  // The row buffer also holds the scan's position: its key must stay unchanged, as the next search
  // looks for a greater one.
  for (bool first = true; next_row_in_key_order(row, first); first = false) {
    if (row[item_field::reachable] != 0) continue;
    clear_links(row);
    // Clears from extra up to and including the wear_data byte.
    std::memset(&row[item_field::extra], 0, item_field::wear_data + 1 - item_field::extra);
    update_item(row, "move_orphans_to_trash");
    link_as_first_child(item_key(row), trash_folder);
  }
}

}  // namespace tavrin
