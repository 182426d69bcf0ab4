// inventory/inventory_tree.h: the tree of folders and items in INVENTORY13
// (inventory/layout_inventory_item.h): adding rows, linking and unlinking
// them among their siblings, moving, purging, and saving a script item.
//
// Every row is one node linked by parent, prev, next and first_child keys;
// the root (key 0) has parent -1. Folders have type 3; an item's content
// lives in the containers (inventory/inventory_containers.h) under its type
// and signature.
//
// Every call runs inside the caller's INVENTORY.DB transaction
// (inventory_transaction), except save_inventory_script, which is one
// transaction of its own. A row that must exist and does not, and any
// database failure other than those named, is a program error. Changes
// that an open inventory window shows are pushed as notices
// (inventory/inventory_notices.h).
#pragma once
#include <cstdint>
#include <string_view>

#include "inventory/inventory_rows.h"

namespace tavrin {

bool item_exists(int64_t key);

// Creates a row as the first child of parent and returns its key. Key -1
// takes the greatest key plus one, at least 1024. An empty name is stored
// as "no_name", a longer one cut to 32 characters. wear_data may be null
// (20 zero bytes).
int64_t add_inventory_item(uint8_t type, const uint8_t sign[16], std::string_view name,
                           uint32_t extra, int64_t parent, const uint8_t* wear_data,
                           uint8_t origin, int64_t key, uint8_t temporary);

// Inserts a prepared row (its key, type, name ...) directly after the
// sibling, in the sibling's folder.
void insert_after_sibling(int64_t sibling, item_row& row);

// Links an unlinked row as the first child of folder.
void link_as_first_child(int64_t key, int64_t folder);

// Takes the row out of its sibling chain and its parent's first-child
// link; the row itself is not rewritten.
void unlink_item(const item_row& row);

// True when folder is key itself or lies anywhere below key.
bool is_inside(int64_t folder, int64_t key);

// Moves key to the front of folder, unless that would put a folder inside
// itself (then nothing changes).
void move_item(int64_t key, int64_t folder);
// Moves `moved` just before `target`, in the target's folder, unless the
// target is the moved row or lies inside it (then nothing changes).
void place_item_before(int64_t moved, int64_t target);

// Deletes a detached chain of siblings from first and everything below it:
// folders go, worn items stay as first children of the Trash, every other
// item releases its content and its stored data and goes.
void purge_items(int64_t first);

// Writes the edited name and text of a script item in its own transaction
// (when changed, the old content is released and the text stored under its
// signature). Any other key changes nothing. Returns 0 or the failed
// commit's code.
int32_t save_inventory_script(int64_t key, std::string_view name, const uint8_t* text,
                              uint32_t length, bool changed);

}  // namespace tavrin
