// database/btree.h: the B-tree of one index.
//
// Every entry of every node, inner or leaf, names one record (the first
// block of its chain) and carries the record's key; an inner node's entries
// also carry the child of the keys above them (node layout: btree_node.h).
// A tree is known by its root block, 0 when the index is empty. Operations
// that can change the root take it by reference; the caller stores the new
// value in the table descriptor.
//
// Insertion splits a full node around an entry near its middle and grows a
// new root when the old root splits. Deletion merges an underfull node with
// a sibling when both fit one node, or shares their entries out again.
//
// Needs: an open transaction on the database (the cache and block
// allocation of the storage layer). Called by the thread that holds it.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "database/btree_node.h"
#include "database/db_errors.h"
#include "database/key_encoding.h"
#include "database/open_database.h"

namespace tavrin {

// Ordered search with mode 1, 2, 3, 4 or 6 (first and last are mapped by
// the caller): 1 and the record's first block, 0 when no key qualifies,
// or an error.
int btree_search(open_database& db, const index_descriptor& d, int64_t root, const uint8_t* key,
                 uint16_t mode, int64_t* record);

// 0 when inserted; 1 when the key is present (*existing names its record,
// nothing changed); or an error.
int btree_insert(open_database& db, const index_descriptor& d, int64_t& root, const uint8_t* key,
                 int64_t record, int64_t* existing);

// 0 when removed (*removed names the entry's record); 1 when the key is not
// there; or an error.
int btree_delete(open_database& db, const index_descriptor& d, int64_t& root, const uint8_t* key,
                 int64_t* removed);

// True when no key part is compressed: an entry's stored key is then the
// full key, and comparisons need no expansion.
bool keys_stored_whole(const index_descriptor& d);
// The bytes a search compares for an entry's key (d.key_length of them):
// its stored key when `whole_keys`, else the key expanded into `full`.
// 0, or the error of the expansion.
int comparable_entry_key(const index_descriptor& d, const node_entry& entry, bool whole_keys, uint8_t* full,
                         const uint8_t** key);

// Calls visit(record) for every entry in ascending key order; a negative
// result of visit stops the walk and is returned.
int btree_walk(open_database& db, const index_descriptor& d, int64_t root,
               const std::function<int(int64_t record)>& visit);

// A position in the tree between calls: the nodes from the root down to
// the current entry. On every level but the last, `index` is the child
// position taken (0 the leftmost child, i the child of entry i - 1); on the
// last level it is the current entry. Valid only while the tree does not
// change; the caller decides when to drop it.
struct btree_cursor_level {
  int64_t block;
  node_image image;
  size_t index;
};
struct btree_cursor {
  std::vector<btree_cursor_level> levels;
};

// Positions the cursor on the entry whose key equals `key`: 1, 0 when
// there is none (the cursor is then empty), or an error.
int btree_seek(open_database& db, const index_descriptor& d, int64_t root, const uint8_t* key,
               btree_cursor& cursor);
// Moves to the next entry in key order: 1 and its record, 0 after the last
// (the cursor is then empty), or an error.
int btree_next(open_database& db, const index_descriptor& d, btree_cursor& cursor, int64_t* record);

// Deeper than any tree of 2^63 blocks can be; a longer descent means the
// child pointers form a loop.
constexpr int max_tree_depth = 64;

// The step of btree_next with the nodes read through `levels`:
// levels.push_level(cursor, block) reads the node of `block` and adds it as
// the cursor's last level at index 0 (nothing added on an error), and
// levels.pop_level(cursor) lets go of the last level.
template <class LevelReader>
int step_cursor_to_next(btree_cursor& cursor, LevelReader& levels, int64_t* record) {
  if (cursor.levels.empty()) return 0;
  btree_cursor_level& current = cursor.levels.back();
  if (current.image.inner) {
    // The next key is the smallest of the current entry's right subtree.
    int64_t block = current.image.entries[current.index].child;
    current.index += 1;
    for (;;) {
      if (cursor.levels.size() > size_t(max_tree_depth)) return db_error_node_bounds;
      const int rc = levels.push_level(cursor, block);
      if (rc < 0) return rc;
      const node_image& image = cursor.levels.back().image;
      if (!image.inner) break;
      block = image.leftmost;
    }
    const btree_cursor_level& leaf = cursor.levels.back();
    if (leaf.image.entries.empty()) return db_error_node_bounds;
    *record = leaf.image.entries[0].record;
    return 1;
  }
  if (current.index + 1 < current.image.entries.size()) {
    current.index += 1;
    *record = current.image.entries[current.index].record;
    return 1;
  }
  levels.pop_level(cursor);
  while (!cursor.levels.empty()) {
    btree_cursor_level& parent = cursor.levels.back();
    if (parent.index < parent.image.entries.size()) {
      *record = parent.image.entries[parent.index].record;
      return 1;
    }
    levels.pop_level(cursor);
  }
  return 0;
}

// Frees every node block of the tree, children before their parent.
int btree_free(open_database& db, const index_descriptor& d, int64_t root);

#ifdef TAVRIN_TEST_HOOKS
// false: the search of an inner node on the way down of an insert or a
// delete reads the entries after the key's position whole, as those before.
void set_btree_inner_rest_passed(bool on);
// false: a leaf that takes an insert's entry in place is read again up to
// the entry's place (leaf_with_entry) instead of taking the entries the
// search read.
void set_btree_leaf_place_kept(bool on);
#endif

}  // namespace tavrin
