// inventory/inventory_start.h: the inventory's steps of the client start,
// called by the start-up in this order after the database is open:
//   reset_backup_reminder   after a restored inventory was taken in
//   convert_old_containers  old container pages to the current layout
//   create_default_tree     default folders, items and body parts
//   repair_tree_once        the one-time repair of the tree
//
// These are stand-ins until the inventory tree and its containers are
// built: each one does nothing yet.
#pragma once

namespace tavrin {

void reset_backup_reminder();
void convert_old_containers();
void create_default_tree();
void repair_tree_once();

}  // namespace tavrin
