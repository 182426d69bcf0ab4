/*
 * Keeps the inventory tree consistent while rows are added, moved, purged and edited. Siblings
 * form a doubly linked chain whose front is named by the parent's first_child, so one change may
 * have to rewrite the row, its parent and both neighbours. Rows are handled as copies read from
 * the database, and a copy goes stale as soon as another helper writes the same row, which is why
 * reads and writes follow a strict order. Moves first unlink, then link again; add_inventory_item,
 * the moves and the script save also tell the inventory window.
 */
#include "inventory/inventory_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_notices.h"
#include "inventory/script_data_store.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

void stamp_created_now(item_row& row) {
  calendar_time now = utc_time();
  char text[32];
  // Zero-padded UTC digits from year down to second, so with four-digit years the stored stamps
  // sort by time when compared as text.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", int(now.year), int(now.month),
                int(now.day), int(now.hour), int(now.minute), int(now.second));
  std::memcpy(&row[item_field::created], text, item_field::created_size);
}

void put_name(item_row& row, std::string_view name) {
  if (name.empty()) name = "no_name";
  std::memset(&row[item_field::name], 0, item_field::name_size);
  // A name that fills the field has no zero after it, so readers must stop at name_size.
  std::memcpy(&row[item_field::name], name.data(), std::min(name.size(), item_field::name_size));
}

// One link of a stored row (the row `key`) set to `value`.
void set_stored_link(int64_t key, size_t field, int64_t value, const char* caller) {
  // Reads the stored row afresh and writes all of it back, so other links changed a moment ago
  // survive. A copy of this row that the caller holds is out of date afterwards.
  item_row row = require_item(key, caller);
  set_item_link(row, field, value);
  update_item(row, caller);
}

// With a greatest key of 1500 the new key is 1501; with 7, or an empty table, it is first_user_key
// (1024).
int64_t new_item_key() { return std::max<int64_t>(greatest_item_key() + 1, first_user_key); }

}  // namespace

bool item_exists(int64_t key) {
  item_row row;
  return find_item(key, row);
}

int64_t add_inventory_item(uint8_t type, const uint8_t sign[16], std::string_view name,
                           uint32_t extra, int64_t parent, const uint8_t* wear_data,
                           uint8_t origin, int64_t key, uint8_t temporary) {
  item_row folder = require_item(parent, "add_inventory_item");
  if (key == no_item) key = new_item_key();
  // Taken before the folder's link is overwritten below; the new row needs it as next, and that
  // old first row needs its prev set.
  int64_t old_first = item_link(folder, item_field::first_child);
  item_row row{};
  set_item_link(row, item_field::key, key);
  stamp_created_now(row);
  row[item_field::added] = 1;
  row[item_field::type] = type;
  if (sign) std::memcpy(&row[item_field::sign], sign, 16);
  set_item_link(row, item_field::parent, parent);
  set_item_link(row, item_field::prev, no_item);
  set_item_link(row, item_field::next, old_first);
  set_item_link(row, item_field::first_child, no_item);
  put_name(row, name);
  row[item_field::origin] = origin;
  put_u32le(&row[item_field::extra], extra);
  if (wear_data) std::memcpy(&row[item_field::wear_data], wear_data, item_field::wear_data_size);
  row[item_field::temporary] = temporary;
  // No duplicate is allowed here, so a caller that passes a fixed key must know it is free.
  insert_item(row, "add_inventory_item");
  set_item_link(folder, item_field::first_child, key);
  update_item(folder, "add_inventory_item");
  // The insert notice names the line to insert before, so it is sent only when the folder already
  // had a child.
  if (old_first != no_item) {
    set_stored_link(old_first, item_field::prev, key, "add_inventory_item");
    push_inventory_notice({notice_insert_line, key, old_first});
  }
  notify_inventory_window();
  return key;
}

// The new row never becomes the first child, so the folder row needs no change. Inserting 12 after
// 10 in the chain 10, 11 gives 10, 12, 11: 12 gets prev 10 and next 11, then 10's next and 11's
// prev become 12. The caller's row is returned with these links filled in.
void insert_after_sibling(int64_t sibling, item_row& row) {
  item_row before = require_item(sibling, "insert_after_sibling");
  int64_t key = item_key(row);
  int64_t after = item_link(before, item_field::next);
  set_item_link(row, item_field::parent, item_link(before, item_field::parent));
  set_item_link(row, item_field::prev, sibling);
  set_item_link(row, item_field::next, after);
  set_item_link(row, item_field::first_child, no_item);
  insert_item(row, "insert_after_sibling");
  set_item_link(before, item_field::next, key);
  update_item(before, "insert_after_sibling");
  if (after != no_item) set_stored_link(after, item_field::prev, key, "insert_after_sibling");
}

// The row must be unlinked already, or its old neighbours would go on pointing at it. Its
// first_child is kept, so a folder moves with everything below it.
void link_as_first_child(int64_t key, int64_t folder) {
  item_row row = require_item(key, "link_as_first_child");
  item_row parent = require_item(folder, "link_as_first_child");
  int64_t old_first = item_link(parent, item_field::first_child);
  set_item_link(row, item_field::parent, folder);
  set_item_link(row, item_field::prev, no_item);
  set_item_link(row, item_field::next, old_first);
  update_item(row, "link_as_first_child");
  set_item_link(parent, item_field::first_child, key);
  update_item(parent, "link_as_first_child");
  if (old_first != no_item) set_stored_link(old_first, item_field::prev, key, "link_as_first_child");
}

// Works from the links in the passed copy, which must match the stored row. Removing 12 from 10,
// 12, 11 sets 10's next to 11 and 11's prev to 10; the parent changes only when the row was its
// first child. The stored row keeps its old links until the caller rewrites or deletes it.
void unlink_item(const item_row& row) {
  int64_t key = item_key(row);
  int64_t prev = item_link(row, item_field::prev);
  int64_t next = item_link(row, item_field::next);
  int64_t parent_key = item_link(row, item_field::parent);
  if (parent_key != no_item) {
    item_row parent = require_item(parent_key, "unlink_item");
    if (item_link(parent, item_field::first_child) == key) {
      set_item_link(parent, item_field::first_child, next);
      update_item(parent, "unlink_item");
    }
  }
  if (prev != no_item) set_stored_link(prev, item_field::next, next, "unlink_item");
  if (next != no_item) set_stored_link(next, item_field::prev, prev, "unlink_item");
  push_inventory_notice({notice_remove_line, key, no_item});
}

bool is_inside(int64_t folder, int64_t key) {
  if (folder == key) return true;
  // Only folders have anything below them, so for other items the walk up the parents is spared.
  if (!is_folder(require_item(key, "is_inside"))) return false;
  std::unordered_set<int64_t> seen;
  for (int64_t at = folder; at != no_item;) {
    if (at == key) return true;
    // Damaged parent links could lead round in a circle for ever; a key met twice ends the walk as
    // a program error.
    if (!seen.insert(at).second) program_error("is_inside: the parent links make a loop");
    at = item_link(require_item(at, "is_inside"), item_field::parent);
  }
  return false;
}

void move_item(int64_t key, int64_t folder) {
  if (is_inside(folder, key)) return;
  item_row row = require_item(key, "move_item");
  unlink_item(row);
  link_as_first_child(key, folder);
  // Read again because the copy in row still holds the links from before the move.
  int64_t next = item_link(require_item(key, "move_item"), item_field::next);
  if (next != no_item) push_inventory_notice({notice_insert_line, key, next});
  notify_inventory_window();
}

void place_item_before(int64_t moved, int64_t target) {
  if (is_inside(target, moved)) return;
  item_row row = require_item(moved, "place_item_before");
  unlink_item(row);
  row = require_item(moved, "place_item_before");
  // The target must be read after the unlinking, which may have changed its prev. Moving 11 before
  // 12 in 10, 11, 12 first makes 12's prev 10, so 11 returns between them; an earlier copy would
  // give prev 11 and link the row to itself.
  item_row before = require_item(target, "place_item_before");
  const int64_t parent = item_link(before, item_field::parent);
  const int64_t prev = item_link(before, item_field::prev);
  set_item_link(row, item_field::parent, parent);
  set_item_link(row, item_field::prev, prev);
  set_item_link(row, item_field::next, target);
  update_item(row, "place_item_before");
  if (parent != no_item) {
    item_row folder = require_item(parent, "place_item_before");
    // When the target was the first child, the moved row takes over that place in the folder;
    // otherwise the row before the target is relinked below.
    if (item_link(folder, item_field::first_child) == target) {
      set_item_link(folder, item_field::first_child, moved);
      update_item(folder, "place_item_before");
    }
  }
  if (prev != no_item) set_stored_link(prev, item_field::next, moved, "place_item_before");
  set_stored_link(target, item_field::prev, moved, "place_item_before");
  push_inventory_notice({notice_insert_line, moved, target});
  notify_inventory_window();
}

void purge_items(int64_t first) {
  // Holds the first keys of chains still to do, in place of recursion, so deep folders do not use
  // up the call stack. For 20 (a folder holding 30) followed by 21, the order is 20, 21, 30.
  std::vector<int64_t> chains{first};
  while (!chains.empty()) {
    int64_t key = chains.back();
    chains.pop_back();
    while (key != no_item) {
      item_row row = require_item(key, "purge_items");
      // Saved first, because the row is deleted or moved to the Trash below and its next link is
      // then gone or different.
      int64_t next = item_link(row, item_field::next);
      if (is_folder(row)) {
        int64_t child = item_link(row, item_field::first_child);
        if (child != no_item) chains.push_back(child);
        delete_item(key, "purge_items");
      } else if (row[item_field::wear_data] != 0) {
        // Drops links to rows that this purge deletes. The chain must be detached from its folder
        // beforehand: if the Trash still named a deleted row as its first child,
        // link_as_first_child would fail to find it.
        for (size_t link : {item_field::parent, item_field::prev, item_field::next,
                            item_field::first_child})
          set_item_link(row, link, no_item);
        update_item(row, "purge_items");
        link_as_first_child(key, trash_folder);
      } else {
        release_container_references(row[item_field::type], &row[item_field::sign]);
        delete_all_data_about_key(key);
        delete_item(key, "purge_items");
      }
      key = next;
    }
  }
}

int32_t save_inventory_script(int64_t key, std::string_view name, const uint8_t* text,
                              uint32_t length, bool changed) {
  inventory_transaction transaction;
  item_row row;
  if (!find_item(key, row) || row[item_field::type] != item_script) return transaction.commit();
  if (changed) {
    // Must come before the new signature is copied into the row, since the old content is found by
    // the signature still there.
    release_inventory_container(item_script, &row[item_field::sign]);
    signature sign;
    compute_signature(text, length, sign);
    store_inventory_container(item_script, sign.bytes, text, length);
    std::memcpy(&row[item_field::sign], sign.bytes, 16);
  }
  // Unlike put_name, an empty name is stored as empty here, not as "no_name". The name is saved
  // even when the text has not changed.
  std::memset(&row[item_field::name], 0, item_field::name_size);
  std::memcpy(&row[item_field::name], name.data(), std::min(name.size(), item_field::name_size));
  push_inventory_notice({notice_refresh, key, no_item});
  notify_inventory_window();
  update_item(row, "save_inventory_script");
  return transaction.commit();
}

}  // namespace tavrin
