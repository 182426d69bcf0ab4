// database/btree_path_search.h: equal-key searches of one tree, many in a
// row, that keep the nodes of the last descent.
//
// A search descends as btree_search does, but reads each node of its path
// whole: every entry decoded, its key made the bytes btree_search compares,
// and the keys checked to ascend strictly. A node that passes is kept with
// the position the descent took in it. The next search whose key lies
// strictly between the keys around the position taken, on every level
// kept, takes the same path: it is answered from the kept leaf alone.
//
// On nodes that pass, btree_search stops at the first key not below the
// key it is given and meets no error, so the answer is its answer. A node
// that does not pass (or a key that may not be expanded) hands the search
// to btree_search from the root, which answers it from the same blocks, with
// whatever error it meets there. A block that fails to load fails the
// search as it fails btree_search, which would have loaded it at the same
// point of the same descent.
//
// Needs: an open transaction on the database, whose blocks of the tree do
// not change while a path is kept. Called by the thread that holds it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "database/key_encoding.h"
#include "database/open_database.h"

namespace tavrin {

struct btree_path_level {
  bool inner = false;
  std::vector<uint8_t> keys;       // key_length bytes per entry, ascending
  std::vector<int64_t> records;    // per entry
  std::vector<int64_t> children;   // inner nodes: leftmost, then per entry
  size_t position = 0;             // first entry whose key is not below the last key searched
};

struct btree_path {
  const index_descriptor& d;
  int64_t root;
  std::vector<btree_path_level> levels;  // root first, down to a leaf; empty when none is kept
};

// As btree_search with search_equal: 1 and the record, 0 when no entry holds
// the key, or an error.
int btree_path_search_equal(open_database& db, btree_path& path, const uint8_t* key, int64_t* record);

}  // namespace tavrin
