#include "database/btree.h"

#include <cstring>
#include <vector>

#include "database/block_allocation.h"
#include "database/block_cache.h"
#include "database/btree_node.h"
#include "database/db_errors.h"
#include "database/scratch_array.h"

namespace tavrin {

bool keys_stored_whole(const index_descriptor& d) {
  if (d.compressed_count != 0) return false;
  for (size_t i = 0; i < d.part_count && i < db_max_index_parts; ++i)
    if (d.parts[i].compression_flags) return false;
  return true;
}

int comparable_entry_key(const index_descriptor& d, const node_entry& entry, bool whole_keys, uint8_t* full,
                         const uint8_t** key) {
  *key = entry.key;
  if (whole_keys) return 0;
  const int rc = expand_key(d, entry, full);
  if (rc < 0) return rc;
  *key = full;
  return 0;
}

namespace {

// One node of the descent: its buffer stays locked in the cache while the
// level works on it.
// Entry vectors of finished node images, reused so that a descent does not
// call the allocator at every level.
constexpr size_t spare_entry_vectors_kept = 16;
constexpr size_t entries_reserved = 64;

std::vector<std::vector<node_entry>>& spare_entry_vectors() {
  thread_local std::vector<std::vector<node_entry>> spare;
  return spare;
}

class held_node {
 public:
  explicit held_node(open_database& db) : db_(db) {
    auto& spare = spare_entry_vectors();
    if (!spare.empty()) {
      image.entries = std::move(spare.back());
      spare.pop_back();
    } else {
      image.entries.reserve(entries_reserved);
    }
  }
  ~held_node() {
    release();
    auto& spare = spare_entry_vectors();
    if (spare.size() < spare_entry_vectors_kept && image.entries.capacity() > 0) {
      image.entries.clear();
      spare.push_back(std::move(image.entries));
    }
  }
  held_node(const held_node&) = delete;
  held_node& operator=(const held_node&) = delete;

  int load(const index_descriptor& d, int64_t block_number) {
    int rc = hold(block_number);
    if (rc < 0) return rc;
    return decode_node(d, buffer->data, image);
  }
  // Locks the node's block without decoding it into the image.
  int hold(int64_t block_number) {
    block = block_number;
    int rc = cache_get_block(db_, block_number, false, &buffer);
    if (rc < 0) buffer = nullptr;
    return rc;
  }
  void release() {
    cache_release_block(db_, buffer);
    buffer = nullptr;
  }

  int64_t block = 0;
  block_buffer* buffer = nullptr;
  node_image image;

 private:
  open_database& db_;
};

// What a level reports to its parent after a change.
struct level_result {
  bool promoted = false;  // `entry` must be inserted into the parent
  node_entry entry;
  bool underfull = false;
  bool empty = false;  // the node holds no entry any more
  int64_t leftmost = 0;
};

struct tree {
  open_database& db;
  const index_descriptor& d;
};

// The index of the first entry whose key is not below `key`.
int find_position(const index_descriptor& d, const node_image& image, const uint8_t* key,
                  size_t& position, bool& equal) {
  uint8_t full[db_key_capacity];
  const bool whole_keys = keys_stored_whole(d);
  for (size_t i = 0; i < image.entries.size(); ++i) {
    const uint8_t* entry_key = nullptr;
    int rc = comparable_entry_key(d, image.entries[i], whole_keys, full, &entry_key);
    if (rc < 0) return rc;
    int order = compare_keys(entry_key, key, d.key_length);
    if (order >= 0) {
      position = i;
      equal = order == 0;
      return 0;
    }
  }
  position = image.entries.size();
  equal = false;
  return 0;
}

// Where a key goes in a node, read from the node's bytes.
struct key_position {
  size_t position = 0;  // of the first entry whose key is not below the key
  bool equal = false;
  int64_t equal_record = 0;
  int64_t child = 0;  // inner nodes: the child below the position
};

#ifdef TAVRIN_TEST_HOOKS
bool inner_rest_passed_on = true;
bool leaf_place_kept_on = true;
#endif

bool inner_rest_passed() {
#ifdef TAVRIN_TEST_HOOKS
  return inner_rest_passed_on;
#else
  return true;
#endif
}

bool leaf_place_kept() {
#ifdef TAVRIN_TEST_HOOKS
  return leaf_place_kept_on;
#else
  return true;
#endif
}

// The entries a search reads: the last two before the key's position
// alternate, the ones after it take the third, so that the entry at the
// position and the one before it are still there at the end (for a leaf's
// insertion place).
struct search_entries {
  node_entry slots[3];
  leaf_place place;
};

// find_position without decoding the node into an image. The reader reads
// the node to its end, so that a damaged node fails with the error
// decode_node gives, before any error of the key comparison.
int find_key_position(const index_descriptor& d, node_reader& reader, const uint8_t* key,
                      key_position& out, search_entries& read) {
  if (reader.status() < 0) return reader.status();
  out = key_position{};
  out.child = reader.leftmost();
  read.place = leaf_place{};
  uint8_t full[db_key_capacity];
  const bool whole_keys = keys_stored_whole(d);
  bool found = false;
  int search_rc = 0;
  size_t index = 0;
  size_t start = reader.position();
  int rc;
  // Past the position of an inner node its entries are only checked (a
  // leaf's are read whole: its canonical form and last key are asked for).
  const auto step = [&]() {
    if (found && reader.inner() && inner_rest_passed()) return reader.pass();
    return reader.next(read.slots[found ? 2 : index & 1]);
  };
  for (; (rc = step()) == 1; ++index) {
    if (found || search_rc < 0) continue;
    const node_entry& entry = read.slots[index & 1];
    const uint8_t* entry_key = nullptr;
    search_rc = comparable_entry_key(d, entry, whole_keys, full, &entry_key);
    if (search_rc < 0) continue;
    const int order = compare_keys(entry_key, key, d.key_length);
    if (order >= 0) {
      found = true;
      out.position = index;
      out.equal = order == 0;
      out.equal_record = entry.record;
      read.place.before = index > 0 ? &read.slots[(index - 1) & 1] : nullptr;
      read.place.at = &entry;
      read.place.start = start;
      read.place.end = reader.position();
    } else {
      out.child = entry.child;
      start = reader.position();
    }
  }
  if (rc < 0) return rc;
  if (search_rc < 0) return search_rc;
  if (!found) out.position = index;
  return 0;
}

int64_t child_before(const node_image& image, size_t position) {
  return position == 0 ? image.leftmost : image.entries[position - 1].child;
}

int store_range(const tree& t, const node_image& image, size_t begin, size_t end, int64_t leftmost,
                block_buffer* buffer, int overflow_error) {
  uint8_t area[node_area_capacity];
  int used = encode_entries(t.d, image, begin, end, leftmost, area, sizeof area, overflow_error);
  if (used < 0) return used;
  cache_mark_dirty(t.db, buffer);
  store_node(buffer->data, image.inner, area, size_t(used));
  return used;
}

// Chooses the median of a work area that holds more than one node: the
// left node keeps the entries before it, the right node the ones after.
int choose_median(const tree& t, const node_image& image, const uint16_t* starts,
                  size_t& median) {
  size_t n = image.entries.size();
  if (n < 3) return db_error_split_left;
  size_t last_fit = 0;  // A: the last entry starting within one node, at most n - 2
  for (size_t i = 0; i < n - 1; ++i)
    if (starts[i] <= node_area_capacity) last_fit = i;
  size_t half = 1;  // B: the last entry starting within half a node
  for (size_t i = 0; i < n; ++i)
    if (starts[i] <= node_split_target) half = i;
  if (half < 1) half = 1;
  if (half > last_fit) half = last_fit;
  if (last_fit < 1) return db_error_split_left;
  uint8_t area[node_work_capacity];
  for (size_t m = half;; ++m) {
    size_t left = starts[m];
    if (left > node_area_capacity) return db_error_split_right;
    int right = encode_entries(t.d, image, m + 1, n, image.entries[m].child, area, sizeof area,
                               db_error_split_left);
    if (right < 0) return right;
    if (size_t(right) > node_area_capacity) {
      if (m == last_fit) return db_error_split_left;
      continue;
    }
    if (size_t(right) > left && m < last_fit) continue;
    median = m;
    return 0;
  }
}

// Writes the node's image back into its block, or splits it into its block
// and a new right sibling, reporting the median to the parent.
int write_node(const tree& t, held_node& node, int overflow_error, level_result& out) {
  node_image& image = node.image;
  out = level_result{};
  scratch_array<uint16_t, 128> starts(image.entries.size() + 1);
  uint8_t work[node_work_capacity];
  int used = encode_entries(t.d, image, 0, image.entries.size(), image.leftmost, work, sizeof work,
                            overflow_error, starts.data());
  if (used < 0) return used;
  if (size_t(used) <= node_area_capacity) {
    cache_mark_dirty(t.db, node.buffer);
    store_node(node.buffer->data, image.inner, work, size_t(used));
    out.underfull = size_t(used) <= underfull_limit(t.d, image.inner);
    out.empty = image.entries.empty();
    out.leftmost = image.leftmost;
    return 0;
  }
  size_t median = 0;
  int rc = choose_median(t, image, starts.data(), median);
  if (rc < 0) return rc;
  int64_t right_block = allocate_db_block(t.db, node.block, 1);
  if (right_block < 0) return int(right_block);
  block_buffer* right = nullptr;
  rc = cache_get_block(t.db, right_block, true, &right);
  if (rc < 0) return rc;
  cache_expect_taken_again(right);
  rc = store_range(t, image, median + 1, image.entries.size(), image.entries[median].child, right,
                   db_error_split_left);
  cache_release_block(t.db, right);
  if (rc < 0) return rc;
  rc = store_range(t, image, 0, median, image.leftmost, node.buffer, db_error_split_right);
  if (rc < 0) return rc;
  out.promoted = true;
  out.entry = image.entries[median];
  out.entry.child = right_block;
  return 0;
}

// Repairs the underfull child before `position` of the node: merges it with
// a sibling when both fit one node, else shares their entries out again.
// Changes only the node's image; the caller writes the node.
int repair_child(const tree& t, node_image& parent, size_t position, int depth) {
  size_t n = parent.entries.size();
  if (n == 0) return 0;
  size_t separator = position >= n ? n - 1 : position;
  held_node left(t.db), right(t.db);
  int rc = left.load(t.d, child_before(parent, separator));
  if (rc < 0) return rc;
  rc = right.load(t.d, parent.entries[separator].child);
  if (rc < 0) return rc;
  if (left.image.inner != right.image.inner || depth > max_tree_depth) return db_error_node_bounds;
  node_image both;
  both.inner = left.image.inner;
  both.leftmost = left.image.leftmost;
  both.entries.reserve(left.image.entries.size() + right.image.entries.size() + 1);
  both.entries = left.image.entries;
  both.entries.push_back(parent.entries[separator]);
  both.entries.back().child = right.image.leftmost;
  both.entries.insert(both.entries.end(), right.image.entries.begin(), right.image.entries.end());
  std::vector<uint16_t> starts(both.entries.size() + 1);
  uint8_t work[node_work_capacity];
  int used = encode_entries(t.d, both, 0, both.entries.size(), both.leftmost, work, sizeof work,
                            db_error_merge_overflow, starts.data());
  if (used < 0) return used;
  if (size_t(used) <= node_area_capacity) {
    cache_mark_dirty(t.db, left.buffer);
    store_node(left.buffer->data, both.inner, work, size_t(used));
    int64_t freed = right.block;
    right.release();
    rc = release_db_block(t.db, freed);
    if (rc < 0) return rc;
    parent.entries.erase(parent.entries.begin() + long(separator));
    return 0;
  }
  size_t median = 0;
  rc = choose_median(t, both, starts.data(), median);
  if (rc < 0) return rc;
  rc = store_range(t, both, 0, median, both.leftmost, left.buffer, db_error_split_right);
  if (rc < 0) return rc;
  rc = store_range(t, both, median + 1, both.entries.size(), both.entries[median].child,
                   right.buffer, db_error_split_left);
  if (rc < 0) return rc;
  node_entry moved = both.entries[median];
  moved.child = right.block;
  parent.entries[separator] = moved;
  return 0;
}

int insert_into(const tree& t, int64_t block, const uint8_t* key, int64_t record, int depth,
                level_result& out, int64_t* existing) {
  if (block == 0) {
    out = level_result{};
    out.promoted = true;
    compress_key(t.d, key, out.entry);
    out.entry.record = record;
    out.entry.child = 0;
    return 0;
  }
  if (depth > max_tree_depth) return db_error_node_bounds;
  held_node node(t.db);
  int rc = node.hold(block);
  if (rc < 0) return rc;
  // A node is searched in its bytes on the way down. An inner node is
  // decoded only when a child's split gives it an entry (its block stays
  // locked until then); a canonical leaf whose bytes still fit takes the
  // new entry in place (only the entry after it is encoded again), else it
  // is decoded and written anew.
  node_reader reader(t.d, node.buffer->data);
  key_position found;
  search_entries read;
  rc = find_key_position(t.d, reader, key, found, read);
  if (rc < 0) return rc;
  if (found.equal) {
    if (existing) *existing = found.equal_record;
    return 1;
  }
  const bool inner = reader.inner();
  const size_t position = found.position;
  const int64_t child = inner ? found.child : 0;
  if (!inner) {
    node_entry entry;
    compress_key(t.d, key, entry);
    entry.record = record;
    entry.child = 0;
    if (position == reader.entries_read()) {
      if (leaf_append_fits(t.d, reader, entry)) {
        cache_mark_dirty(t.db, node.buffer);
        append_leaf_entry(t.d, reader, entry, node.buffer->data);
        out = level_result{};
        return 0;
      }
    } else {
      uint8_t area[node_area_capacity];
      const int used = leaf_place_kept()
                           ? leaf_with_entry_at(t.d, reader, position, entry, read.place, node.buffer->data, area)
                           : leaf_with_entry(t.d, reader, position, entry, node.buffer->data, area);
      if (used >= 0) {
        cache_mark_dirty(t.db, node.buffer);
        store_node(node.buffer->data, false, area, size_t(used));
        out = level_result{};
        return 0;
      }
    }
  }
  if (inner && child == 0) return db_error_node_bounds;
  level_result below;
  rc = insert_into(t, child, key, record, depth + 1, below, existing);
  if (rc != 0) return rc;
  if (!below.promoted) {
    out = level_result{};
    return 0;
  }
  rc = decode_node(t.d, node.buffer->data, node.image);
  if (rc < 0) return rc;
  if (!node.image.inner) below.entry.child = 0;
  node.image.entries.insert(node.image.entries.begin() + long(position), below.entry);
  return write_node(t, node, db_error_insert_overflow, out);
}

int take_smallest(const tree& t, int64_t block, int depth, node_entry& taken, level_result& out) {
  if (block == 0 || depth > max_tree_depth) return db_error_node_bounds;
  held_node node(t.db);
  int rc = node.load(t.d, block);
  if (rc < 0) return rc;
  node_image& image = node.image;
  if (!image.inner) {
    if (image.entries.empty()) return db_error_node_bounds;
    taken = image.entries.front();
    image.entries.erase(image.entries.begin());
    return write_node(t, node, db_error_take_smallest, out);
  }
  level_result below;
  rc = take_smallest(t, image.leftmost, depth + 1, taken, below);
  if (rc < 0) return rc;
  if (below.promoted) {
    image.entries.insert(image.entries.begin(), below.entry);
  } else if (below.underfull) {
    rc = repair_child(t, image, 0, depth + 1);
    if (rc < 0) return rc;
  }
  return write_node(t, node, db_error_insert_overflow, out);
}

int delete_from(const tree& t, int64_t block, const uint8_t* key, int depth, level_result& out,
                int64_t* removed) {
  if (block == 0) return 1;
  if (depth > max_tree_depth) return db_error_node_bounds;
  // As on the way down of an insert, the node is searched in its bytes and
  // decoded only when it changes; a canonical leaf that stays above the
  // underfull limit loses its entry in place.
  held_node node(t.db);
  int rc = node.hold(block);
  if (rc < 0) return rc;
  node_reader reader(t.d, node.buffer->data);
  key_position found;
  search_entries read;
  rc = find_key_position(t.d, reader, key, found, read);
  if (rc < 0) return rc;
  const size_t position = found.position;
  if (!found.equal) {
    if (!reader.inner()) return 1;
    if (found.child == 0) return db_error_node_bounds;
    level_result below;
    rc = delete_from(t, found.child, key, depth + 1, below, removed);
    if (rc != 0) return rc;
    if (!below.promoted && !below.underfull) {
      out = level_result{};
      return 0;
    }
    rc = decode_node(t.d, node.buffer->data, node.image);
    if (rc < 0) return rc;
    if (below.promoted) {
      node.image.entries.insert(node.image.entries.begin() + long(position), below.entry);
    } else {
      rc = repair_child(t, node.image, position, depth + 1);
      if (rc < 0) return rc;
    }
    return write_node(t, node, db_error_insert_overflow, out);
  }
  if (removed) *removed = found.equal_record;
  if (!reader.inner()) {
    uint8_t area[node_area_capacity];
    const int used = leaf_without_entry(t.d, reader, position, node.buffer->data, area);
    if (used >= 0 && size_t(used) > underfull_limit(t.d, false)) {
      cache_mark_dirty(t.db, node.buffer);
      store_node(node.buffer->data, false, area, size_t(used));
      out = level_result{};
      return 0;
    }
  }
  rc = decode_node(t.d, node.buffer->data, node.image);
  if (rc < 0) return rc;
  node_image& image = node.image;
  if (!image.inner) {
    image.entries.erase(image.entries.begin() + long(position));
    return write_node(t, node, db_error_node_bounds, out);
  }
  int64_t child = image.entries[position].child;
  image.entries.erase(image.entries.begin() + long(position));
  node_entry smallest;
  level_result below;
  rc = take_smallest(t, child, depth + 1, smallest, below);
  if (rc < 0) return rc;
  smallest.child = child;
  image.entries.insert(image.entries.begin() + long(position), smallest);
  if (below.promoted) {
    image.entries.insert(image.entries.begin() + long(position) + 1, below.entry);
  } else if (below.underfull) {
    rc = repair_child(t, image, position + 1, depth + 1);
    if (rc < 0) return rc;
  }
  return write_node(t, node, db_error_insert_overflow, out);
}

// A new root over the old one (or the first leaf of an empty index).
int grow_root(const tree& t, int64_t& root, const node_entry& entry) {
  int64_t block = allocate_db_block(t.db, root, 1);
  if (block < 0) return int(block);
  block_buffer* buffer = nullptr;
  int rc = cache_get_block(t.db, block, true, &buffer);
  if (rc < 0) return rc;
  cache_expect_taken_again(buffer);
  node_image image;
  image.inner = root != 0;
  image.leftmost = root;
  image.entries.push_back(entry);
  if (!image.inner) image.entries.back().child = 0;
  rc = store_range(t, image, 0, 1, root, buffer, db_error_root_entry);
  cache_release_block(t.db, buffer);
  if (rc < 0) return rc;
  root = block;
  return 0;
}

// 1 when the entry's key lies above `key`, else the key-order error.
int check_follows(const index_descriptor& d, const node_entry& entry, const uint8_t* key,
                  bool whole_keys) {
  uint8_t full[db_key_capacity];
  const uint8_t* entry_key = nullptr;
  int rc = comparable_entry_key(d, entry, whole_keys, full, &entry_key);
  if (rc < 0) return rc;
  return compare_keys(entry_key, key, d.key_length) > 0 ? 1 : db_error_key_order;
}

int walk_from(const tree& t, int64_t block, int depth,
              const std::function<int(int64_t record)>& visit) {
  if (block == 0) return 0;
  if (depth > max_tree_depth) return db_error_node_bounds;
  held_node node(t.db);
  int rc = node.load(t.d, block);
  if (rc < 0) return rc;
  if (node.image.inner) {
    rc = walk_from(t, node.image.leftmost, depth + 1, visit);
    if (rc < 0) return rc;
  }
  for (const node_entry& entry : node.image.entries) {
    rc = visit(entry.record);
    if (rc < 0) return rc;
    if (node.image.inner) {
      rc = walk_from(t, entry.child, depth + 1, visit);
      if (rc < 0) return rc;
    }
  }
  return 0;
}

int free_from(const tree& t, int64_t block, int depth) {
  if (block == 0) return 0;
  if (depth > max_tree_depth) return db_error_node_bounds;
  {
    held_node node(t.db);
    int rc = node.load(t.d, block);
    if (rc < 0) return rc;
    if (node.image.inner) {
      rc = free_from(t, node.image.leftmost, depth + 1);
      if (rc < 0) return rc;
      for (const node_entry& entry : node.image.entries) {
        rc = free_from(t, entry.child, depth + 1);
        if (rc < 0) return rc;
      }
    }
  }
  return release_db_block(t.db, block);
}

}  // namespace

int btree_search(open_database& db, const index_descriptor& d, int64_t root, const uint8_t* key,
                 uint16_t mode, int64_t* record) {
  bool have_candidate = false;
  int64_t candidate = 0;
  int64_t block = root;
  uint8_t full[db_key_capacity];
  uint8_t previous_key[db_key_capacity];
  node_entry entry, following;
  const bool whole_keys = keys_stored_whole(d);
  for (int depth = 0; block != 0; ++depth) {
    if (depth > max_tree_depth) return db_error_node_bounds;
    block_buffer* buffer = nullptr;
    int rc = cache_get_block(db, block, false, &buffer);
    if (rc < 0) return rc;
    node_reader reader(d, buffer->data);
    int64_t child = reader.inner() ? reader.leftmost() : 0;
    bool have_previous = false;
    int64_t previous = 0;
    int order = 1;
    while ((rc = reader.next(entry)) == 1) {
      const uint8_t* entry_key = nullptr;
      const int expanded = comparable_entry_key(d, entry, whole_keys, full, &entry_key);
      if (expanded < 0) {
        rc = expanded;
        break;
      }
      // Keys ascend strictly within a node; anything else would let a walk
      // return to a key it has passed.
      if (have_previous && compare_keys(entry_key, previous_key, d.key_length) <= 0) {
        rc = db_error_key_order;
        break;
      }
      order = compare_keys(entry_key, key, d.key_length);
      if (order >= 0) break;
      copy_key_bytes(previous_key, entry_key, d.key_length);
      have_previous = true;
      previous = entry.record;
      child = entry.child;
    }
    if (rc == 1 && order == 0) {
      // Found.
      if (mode == search_equal || mode == search_less_or_equal || mode == search_greater_or_equal) {
        cache_release_block(db, buffer);
        *record = entry.record;
        return 1;
      }
      if (mode == search_less) {
        if (have_previous) {
          have_candidate = true;
          candidate = previous;
        }
        block = child;
      } else {  // greater
        rc = reader.next(following);
        if (rc == 1) {
          rc = check_follows(d, following, key, whole_keys);
          have_candidate = true;
          candidate = following.record;
        }
        block = entry.child;
      }
    } else if (rc >= 0) {
      // Not found: the position is `entry` (rc == 1) or the end (rc == 0).
      if ((mode == search_less || mode == search_less_or_equal) && have_previous) {
        have_candidate = true;
        candidate = previous;
      } else if ((mode == search_greater || mode == search_greater_or_equal) && rc == 1) {
        have_candidate = true;
        candidate = entry.record;
      }
      block = child;
    }
    cache_release_block(db, buffer);
    if (rc < 0) return rc;
    if (!reader.inner()) break;
  }
  if (!have_candidate) return 0;
  *record = candidate;
  return 1;
}

int btree_insert(open_database& db, const index_descriptor& d, int64_t& root, const uint8_t* key,
                 int64_t record, int64_t* existing) {
  tree t{db, d};
  level_result result;
  int rc = insert_into(t, root, key, record, 0, result, existing);
  if (rc != 0) return rc;
  if (result.promoted) return grow_root(t, root, result.entry);
  return 0;
}

int btree_delete(open_database& db, const index_descriptor& d, int64_t& root, const uint8_t* key,
                 int64_t* removed) {
  tree t{db, d};
  level_result result;
  int rc = delete_from(t, root, key, 0, result, removed);
  if (rc != 0) return rc;
  if (result.promoted) return grow_root(t, root, result.entry);
  if (result.underfull && result.empty) {
    rc = release_db_block(db, root);
    if (rc < 0) return rc;
    root = result.leftmost;
  }
  return 0;
}

int btree_seek(open_database& db, const index_descriptor& d, int64_t root, const uint8_t* key,
               btree_cursor& cursor) {
  cursor.levels.clear();
  for (int64_t block = root; block != 0;) {
    if (cursor.levels.size() > size_t(max_tree_depth)) return db_error_node_bounds;
    held_node node(db);
    int rc = node.load(d, block);
    if (rc < 0) return rc;
    size_t position = 0;
    bool equal = false;
    rc = find_position(d, node.image, key, position, equal);
    if (rc < 0) return rc;
    bool inner = node.image.inner;
    block = inner ? child_before(node.image, position) : 0;
    cursor.levels.push_back(btree_cursor_level{node.block, std::move(node.image), position});
    if (equal) return 1;
  }
  cursor.levels.clear();
  return 0;
}

namespace {

// The nodes of btree_next, each held in the cache while it is read.
struct held_levels {
  open_database& db;
  const index_descriptor& d;

  int push_level(btree_cursor& cursor, int64_t block) {
    held_node node(db);
    const int rc = node.load(d, block);
    if (rc < 0) return rc;
    cursor.levels.push_back(btree_cursor_level{node.block, std::move(node.image), 0});
    return 0;
  }
  static void pop_level(btree_cursor& cursor) { cursor.levels.pop_back(); }
};

}  // namespace

int btree_next(open_database& db, const index_descriptor& d, btree_cursor& cursor,
               int64_t* record) {
  held_levels levels{db, d};
  return step_cursor_to_next(cursor, levels, record);
}

int btree_walk(open_database& db, const index_descriptor& d, int64_t root,
               const std::function<int(int64_t record)>& visit) {
  return walk_from(tree{db, d}, root, 0, visit);
}

int btree_free(open_database& db, const index_descriptor& d, int64_t root) {
  return free_from(tree{db, d}, root, 0);
}

#ifdef TAVRIN_TEST_HOOKS
void set_btree_inner_rest_passed(bool on) { inner_rest_passed_on = on; }
void set_btree_leaf_place_kept(bool on) { leaf_place_kept_on = on; }
#endif

}  // namespace tavrin
