#include "database/btree_path_search.h"

#include "database/block_cache.h"
#include "database/btree.h"
#include "database/btree_node.h"

namespace tavrin {

namespace {

const uint8_t* key_at(const btree_path_level& level, size_t i, size_t length) {
  return level.keys.data() + i * length;
}

// Reads a node's content whole into `level`: true when every entry decodes,
// every key is made and the keys ascend strictly.
bool read_level(const index_descriptor& d, const uint8_t* content, btree_path_level& level) {
  const size_t length = d.key_length;
  node_reader reader(d, content);
  if (reader.status() < 0) return false;
  level.inner = reader.inner();
  level.keys.clear();
  level.records.clear();
  level.children.clear();
  if (level.inner) level.children.push_back(reader.leftmost());
  const bool whole_keys = keys_stored_whole(d);
  node_entry entry;
  uint8_t full[db_key_capacity];
  int rc;
  while ((rc = reader.next(entry)) == 1) {
    const uint8_t* key = nullptr;
    if (comparable_entry_key(d, entry, whole_keys, full, &key) < 0) return false;
    const size_t n = level.records.size();
    if (n > 0 && compare_keys(key_at(level, n - 1, length), key, length) >= 0) return false;
    level.keys.insert(level.keys.end(), key, key + length);
    level.records.push_back(entry.record);
    if (level.inner) level.children.push_back(entry.child);
  }
  return rc == 0;
}

// The first entry whose key is not below `key`.
size_t lower_position(const btree_path_level& level, const uint8_t* key, size_t length) {
  size_t low = 0, high = level.records.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (compare_keys(key_at(level, middle, length), key, length) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

bool holds_at(const btree_path_level& level, size_t position, const uint8_t* key, size_t length) {
  return position < level.records.size() && compare_keys(key_at(level, position, length), key, length) == 0;
}

// Whether a descent for `key` takes the kept path down to its leaf: on
// every inner level the key lies strictly between the keys around the
// position taken.
bool path_leads_to_leaf(const btree_path& path, const uint8_t* key) {
  const size_t length = path.d.key_length;
  if (path.levels.empty()) return false;
  for (size_t i = 0; i + 1 < path.levels.size(); ++i) {
    const btree_path_level& level = path.levels[i];
    const size_t p = level.position;
    if (p > 0 && compare_keys(key_at(level, p - 1, length), key, length) >= 0) return false;
    if (p < level.records.size() && compare_keys(key_at(level, p, length), key, length) <= 0) return false;
  }
  return true;
}

int answer_from_leaf(btree_path_level& leaf, const uint8_t* key, size_t length, int64_t* record) {
  leaf.position = lower_position(leaf, key, length);
  if (!holds_at(leaf, leaf.position, key, length)) return 0;
  *record = leaf.records[leaf.position];
  return 1;
}

// A descent from the root that keeps its nodes when it ends in a leaf (the
// path is left empty otherwise).
int descend(open_database& db, btree_path& path, const uint8_t* key, int64_t* record) {
  const size_t length = path.d.key_length;
  path.levels.clear();
  int64_t block = path.root;
  for (int depth = 0; block != 0; ++depth) {
    block_buffer* buffer = nullptr;
    const int rc = depth > max_tree_depth ? db_error_node_bounds : cache_get_block(db, block, false, &buffer);
    if (rc < 0) {
      path.levels.clear();
      return rc;
    }
    path.levels.emplace_back();
    btree_path_level& level = path.levels.back();
    const bool passed = read_level(path.d, buffer->data, level);
    cache_release_block(db, buffer);
    if (!passed) {
      path.levels.clear();
      return btree_search(db, path.d, path.root, key, search_equal, record);
    }
    if (!level.inner) return answer_from_leaf(level, key, length, record);
    level.position = lower_position(level, key, length);
    if (holds_at(level, level.position, key, length)) {
      *record = level.records[level.position];
      path.levels.clear();
      return 1;
    }
    block = level.children[level.position];
  }
  path.levels.clear();
  return 0;
}

}  // namespace

int btree_path_search_equal(open_database& db, btree_path& path, const uint8_t* key, int64_t* record) {
  if (path_leads_to_leaf(path, key)) return answer_from_leaf(path.levels.back(), key, path.d.key_length, record);
  return descend(db, path, key, record);
}

}  // namespace tavrin
