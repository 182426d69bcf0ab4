#include "database/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "database/block_io.h"
#include "database/btree_node.h"
#include "database/committed_blocks.h"
#include "database/database_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/transaction.h"
#include "foundation/bytes.h"
#include "tests/database/db_test_support.h"

namespace tavrin {
namespace {

index_descriptor make_descriptor(const char* schema, const char* columns) {
  table_definition table;
  index_definition index;
  EXPECT_EQ(db_construct_table_definition(table, schema), 0);
  EXPECT_EQ(db_construct_index_definition(index, columns), 0);
  index_descriptor d;
  EXPECT_EQ(build_index_descriptor(table, index, "k", d), 0);
  return d;
}

TEST(BtreeNode, EntryBytesOfTextKeys) {
  // (string16 name, uint4 id): prefix compression and one compressed part.
  index_descriptor d = make_descriptor("string16 name uint4 id", "name,id");
  ASSERT_EQ(d.key_length, 20);
  ASSERT_EQ(d.compressed_count, 1);
  node_image image;
  uint8_t record[20] = {}, key[db_key_capacity];
  std::memcpy(record, "ab", 2);
  put_u32le(record + 16, 7);
  build_key(record, d, key);
  image.entries.emplace_back();
  compress_key(d, key, image.entries.back());
  image.entries.back().record = 0x1122;
  std::memset(record, 0, sizeof record);
  std::memcpy(record, "abc", 3);
  put_u32le(record + 16, 1);
  build_key(record, d, key);
  image.entries.emplace_back();
  compress_key(d, key, image.entries.back());
  image.entries.back().record = 0x3344;
  uint8_t area[node_area_capacity];
  uint16_t starts[2];
  int used = encode_entries(d, image, 0, 2, 0, area, sizeof area, -1, starts);
  ASSERT_EQ(used, 30);
  const uint8_t first[] = {14, 'a', 'b', 0, 0, 0, 7, 0x22, 0x11, 0, 0, 0, 0, 0, 0};
  const uint8_t second[] = {2, 13, 'c', 0, 0, 0, 1, 0x44, 0x33, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(area, first, 15), 0);
  EXPECT_EQ(std::memcmp(area + 15, second, 15), 0);

  uint8_t content[db_content_size];
  store_node(content, false, area, size_t(used));
  node_image decoded;
  ASSERT_EQ(decode_node(d, content, decoded), 0);
  ASSERT_EQ(decoded.entries.size(), 2u);
  uint8_t expanded[db_key_capacity];
  ASSERT_EQ(expand_key(d, decoded.entries[1], expanded), 0);
  EXPECT_EQ(std::memcmp(expanded, key, db_key_capacity), 0);

  // Damaged nodes: a used length past the area, an entry claiming more.
  put_u16le(content, 506);
  EXPECT_EQ(decode_node(d, content, decoded), db_error_node_bounds);
  put_u16le(content, 29);
  EXPECT_EQ(decode_node(d, content, decoded), db_error_node_bounds);
  put_u16le(content, 30);
  content[3 + 15] = 30;  // prefix longer than the previous key
  EXPECT_EQ(decode_node(d, content, decoded), db_error_node_prefix);
  decoded.entries[0].counts[0] = 17;  // a count above its part's size
  EXPECT_EQ(expand_key(d, decoded.entries[0], expanded), db_error_node_count);
}

// A tree driven directly inside one transaction, checked against a map.
class BtreeModel : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = test::scratch_path("btree.db");
    test::create_and_open(db_, path_);
    ASSERT_EQ(open_transaction(db_), 0);
  }
  void TearDown() override {
    if (db_.in_transaction) {
      rollback_transaction(db_);
      release_transaction(db_);
    }
    close_db_file(db_);
    test::remove_scratch(path_);
  }

  // The reference answer of a search mode over the model.
  static bool model_search(const std::map<std::string, int64_t>& model, const std::string& key,
                           uint16_t mode, int64_t* record) {
    auto it = model.lower_bound(key);
    switch (mode) {
      case search_equal:
        if (it == model.end() || it->first != key) return false;
        break;
      case search_greater_or_equal:
        if (it == model.end()) return false;
        break;
      case search_greater:
        if (it != model.end() && it->first == key) ++it;
        if (it == model.end()) return false;
        break;
      case search_less_or_equal:
        if (it != model.end() && it->first == key) break;
        if (it == model.begin()) return false;
        --it;
        break;
      case search_less:
        if (it == model.begin()) return false;
        --it;
        break;
    }
    *record = it->second;
    return true;
  }

  void run(const index_descriptor& d, int operations, uint32_t seed,
           std::string (*make_record)(std::mt19937&, const index_descriptor&)) {
    std::mt19937 random(seed);
    std::map<std::string, int64_t> model;
    int64_t root = 0;
    uint8_t key[db_key_capacity];
    const uint16_t modes[] = {search_less, search_equal, search_less_or_equal, search_greater,
                              search_greater_or_equal};
    for (int i = 0; i < operations; ++i) {
      std::string record = make_record(random, d);
      build_key(reinterpret_cast<const uint8_t*>(record.data()), d, key);
      std::string k(reinterpret_cast<char*>(key), d.key_length);
      int action = int(random() % 10);
      if (action < 6) {
        int64_t existing = 0;
        int rc = btree_insert(db_, d, root, key, i + 1, &existing);
        ASSERT_GE(rc, 0);
        if (model.count(k)) {
          ASSERT_EQ(rc, 1);
          ASSERT_EQ(existing, model[k]);
        } else {
          ASSERT_EQ(rc, 0);
          model[k] = i + 1;
        }
      } else if (action < 9) {
        int64_t removed = 0;
        int rc = btree_delete(db_, d, root, key, &removed);
        ASSERT_GE(rc, 0);
        if (model.count(k)) {
          ASSERT_EQ(rc, 0);
          ASSERT_EQ(removed, model[k]);
          model.erase(k);
        } else {
          ASSERT_EQ(rc, 1);
        }
      }
      uint16_t mode = modes[random() % 5];
      int64_t found = 0, expected = 0;
      bool present = model_search(model, k, mode, &expected);
      ASSERT_EQ(btree_search(db_, d, root, key, mode, &found), present ? 1 : 0) << i;
      if (present) {
        ASSERT_EQ(found, expected) << i << " mode " << mode;
      }
    }
    // Every key in order through the walk, then everything deleted.
    std::vector<int64_t> walked;
    ASSERT_EQ(btree_walk(db_, d, root,
                         [&](int64_t r) {
                           walked.push_back(r);
                           return 0;
                         }),
              0);
    std::vector<int64_t> ordered;
    for (auto& [k, r] : model) ordered.push_back(r);
    EXPECT_EQ(walked, ordered);
    for (auto& [k, r] : model) {
      std::memset(key, 0, sizeof key);
      std::memcpy(key, k.data(), k.size());
      int64_t removed = 0;
      ASSERT_EQ(btree_delete(db_, d, root, key, &removed), 0);
      ASSERT_EQ(removed, r);
    }
    EXPECT_EQ(root, 0);
  }

  std::string path_;
  open_database db_;
};

std::string small_integer_record(std::mt19937& random, const index_descriptor&) {
  std::string record(8, '\0');
  put_u64le(record.data(), random() % 3000);
  return record;
}

std::string text_record(std::mt19937& random, const index_descriptor&) {
  // Names that share long prefixes, with an id beside them.
  std::string record(36, '\0');
  std::string name = "name_" + std::to_string(random() % 40);
  name += std::string(random() % 12, char('a' + random() % 3));
  std::memcpy(record.data(), name.data(), std::min<size_t>(name.size(), 32));
  put_u32le(record.data() + 32, random() % 50);
  return record;
}

// A leaf that takes a new last entry in place must hold the bytes a full
// encoding of the leaf with that entry gives, for every leaf length up to
// the one where the entry no longer fits (then the leaf is left alone).
TEST(BtreeNode, AppendedLastEntryGivesTheBytesOfAFullEncoding) {
  struct key_kind {
    const char* schema;
    const char* columns;
    size_t record_size;
  };
  const key_kind kinds[] = {{"int8 a", "a", 8},
                            {"string16 name uint4 id", "name,id", 20},
                            {"uint4 dy uint4 seq", "dy,seq", 8}};
  for (const key_kind& kind : kinds) {
    SCOPED_TRACE(kind.schema);
    const index_descriptor d = make_descriptor(kind.schema, kind.columns);
    node_image image;
    for (uint32_t n = 0;; ++n) {
      uint8_t record[32] = {}, key[db_key_capacity];
      if (kind.record_size == 20) {
        std::snprintf(reinterpret_cast<char*>(record), 16, "name%04u", n / 3);
        put_u32le(record + 16, n);
      } else {
        put_u32le(record, 7);
        put_u32le(record + 4, n * 1000);
      }
      build_key(record, d, key);
      node_entry entry;
      compress_key(d, key, entry);
      entry.record = 0x1000 + n;
      entry.child = 0;

      uint8_t area[node_area_capacity];
      int used = encode_entries(d, image, 0, image.entries.size(), 0, area, sizeof area, -1);
      ASSERT_GE(used, 0);
      uint8_t content[db_content_size] = {};
      store_node(content, false, area, size_t(used));
      node_reader reader(d, content);
      node_entry read;
      while (reader.next(read) == 1) {
      }
      ASSERT_TRUE(reader.canonical());
      image.entries.push_back(entry);
      uint8_t work[node_work_capacity];
      const int grown = encode_entries(d, image, 0, image.entries.size(), 0, work, sizeof work, -1);
      ASSERT_GE(grown, 0);
      if (!leaf_append_fits(d, reader, entry)) {
        EXPECT_GT(size_t(grown), node_area_capacity) << n;
        break;
      }
      ASSERT_LE(size_t(grown), node_area_capacity) << n;
      append_leaf_entry(d, reader, entry, content);
      uint8_t expected[db_content_size] = {};
      store_node(expected, false, work, size_t(grown));
      ASSERT_EQ(std::memcmp(content, expected, db_content_size), 0) << n;
    }
  }
}

// A leaf that takes a new entry before one of its entries, or loses one of
// its entries, in place must hold the bytes a full encoding of the changed
// leaf gives; when the new entry does not fit, the leaf is left to the full
// path (which splits it).
TEST(BtreeNode, EntriesInsertedAndRemovedInPlaceGiveTheBytesOfAFullEncoding) {
  struct key_kind {
    const char* schema;
    const char* columns;
  };
  const key_kind kinds[] = {{"int8 a", "a"},
                            {"string16 name uint4 id", "name,id"},
                            {"uint4 dy uint4 seq", "dy,seq"},
                            {"uint4 id", "id"}};
  std::mt19937 random(117);
  for (const key_kind& kind : kinds) {
    SCOPED_TRACE(kind.schema);
    const index_descriptor d = make_descriptor(kind.schema, kind.columns);
    auto entry_of = [&](uint32_t n) {
      uint8_t record[32] = {}, key[db_key_capacity];
      if (d.compressed_count > 0) {
        // Runs of equal names, told apart by the id.
        std::snprintf(reinterpret_cast<char*>(record), 16, "nm%05u", n / 8);
        put_u32le(record + 16, n);
      } else if (d.part_count == 2) {
        put_u32le(record, n >> 12);
        put_u32le(record + 4, n);
      } else {
        put_u64le(record, n);
      }
      build_key(record, d, key);
      node_entry entry;
      compress_key(d, key, entry);
      entry.record = 0x1000 + n;
      entry.child = 0;
      return entry;
    };
    // The content a full encoding of `image` gives, or false when too long.
    auto stored = [&](const node_image& image, uint8_t* content) {
      uint8_t work[node_work_capacity];
      const int used = encode_entries(d, image, 0, image.entries.size(), 0, work, sizeof work, -1);
      if (used < 0 || size_t(used) > node_area_capacity) return false;
      std::memset(content, 0, db_content_size);
      store_node(content, false, work, size_t(used));
      return true;
    };
    // The content `area` (from an in-place change) gives.
    auto placed = [&](const uint8_t* content, const uint8_t* area, int used) {
      std::vector<uint8_t> out(content, content + db_content_size);
      store_node(out.data(), false, area, size_t(used));
      return out;
    };
    size_t inserted = 0, refused = 0, removed = 0;
    for (int round = 0; round < 40; ++round) {
      // Ascending odd keys; leaves too long for a node lose keys from their
      // end, so that many end up nearly full.
      std::map<uint32_t, node_entry> keys;
      const size_t count = 1 + random() % 60;
      while (keys.size() < count) {
        const uint32_t n = 2 * uint32_t(random() % 200000) + 1;
        keys.emplace(n, entry_of(n));
      }
      node_image image;
      uint8_t content[db_content_size];
      for (;;) {
        image.entries.clear();
        for (const auto& [n, entry] : keys) image.entries.push_back(entry);
        if (stored(image, content)) break;
        keys.erase(std::prev(keys.end()));
      }
      node_reader reader(d, content);
      node_entry read;
      while (reader.next(read) == 1) {
      }
      ASSERT_TRUE(reader.canonical());
      size_t position = 0;
      for (const auto& [n, old_entry] : keys) {
        SCOPED_TRACE(position);
        uint8_t area[node_area_capacity], expected[db_content_size];
        // The even key just below goes before this entry.
        const node_entry entry = entry_of(n - 1);
        node_image grown = image;
        grown.entries.insert(grown.entries.begin() + long(position), entry);
        const int used = leaf_with_entry(d, reader, position, entry, content, area);
        if (used < 0) {
          EXPECT_FALSE(stored(grown, expected));
          ++refused;
        } else {
          ASSERT_TRUE(stored(grown, expected));
          ASSERT_EQ(placed(content, area, used),
                    std::vector<uint8_t>(expected, expected + db_content_size));
          ++inserted;
        }
        // This entry goes.
        node_image shrunk = image;
        shrunk.entries.erase(shrunk.entries.begin() + long(position));
        const int left = leaf_without_entry(d, reader, position, content, area);
        ASSERT_GE(left, 0);
        ASSERT_TRUE(stored(shrunk, expected));
        ASSERT_EQ(placed(content, area, left),
                  std::vector<uint8_t>(expected, expected + db_content_size));
        ++removed;
        ++position;
      }
      // Past the last entry is the append's case; there is nothing to remove.
      uint8_t area[node_area_capacity];
      EXPECT_EQ(leaf_with_entry(d, reader, position, entry_of(0), content, area), -1);
      EXPECT_EQ(leaf_without_entry(d, reader, position, content, area), -1);
    }
    EXPECT_GT(inserted, 100u);
    EXPECT_GT(refused, 0u);
    EXPECT_GT(removed, 100u);
  }
}

// A leaf stored with a shorter prefix than the encoder's is not extended in
// place (the full path rewrites it in canonical form).
TEST(BtreeNode, NonCanonicalLeafIsNotAppendedInPlace) {
  index_descriptor d = make_descriptor("string16 name uint4 id", "name,id");
  const uint8_t first[] = {14, 'a', 'b', 0, 0, 0, 7, 0x22, 0x11, 0, 0, 0, 0, 0, 0};
  const uint8_t second[] = {0, 13, 'a', 'b', 'c', 0, 0, 0, 1, 0x44, 0x33, 0, 0, 0, 0, 0, 0};
  uint8_t area[sizeof first + sizeof second];
  std::memcpy(area, first, sizeof first);
  std::memcpy(area + sizeof first, second, sizeof second);
  uint8_t content[db_content_size] = {};
  store_node(content, false, area, sizeof area);
  node_reader reader(d, content);
  node_entry read;
  int entries = 0;
  while (reader.next(read) == 1) ++entries;
  ASSERT_EQ(entries, 2);
  EXPECT_FALSE(reader.canonical());
  uint8_t record[20] = {}, key[db_key_capacity];
  std::memcpy(record, "abd", 3);
  build_key(record, d, key);
  node_entry entry;
  compress_key(d, key, entry);
  EXPECT_FALSE(leaf_append_fits(d, reader, entry));
}

TEST_F(BtreeModel, IntegerKeys) {
  run(make_descriptor("uint8 v", "v"), 12000, 1, small_integer_record);
}

TEST_F(BtreeModel, CompressedTextKeys) {
  run(make_descriptor("string32 name uint4 id", "name,id"), 12000, 2, text_record);
}

TEST_F(BtreeModel, AscendingInsertsSplitAtTheMiddle) {
  index_descriptor d = make_descriptor("int8 a", "a");
  int64_t root = 0;
  uint8_t record[8], key[db_key_capacity];
  for (int i = 0; i < 60; ++i) {
    put_i64le(record, i);
    build_key(record, d, key);
    ASSERT_EQ(btree_insert(db_, d, root, key, 100 + i, nullptr), 0);
  }
  // 8-byte keys: 16-byte leaf entries with prefix bytes; the first split
  // keeps the entries that start before byte 256 in the old block.
  block_buffer* buffer = nullptr;
  ASSERT_EQ(cache_get_block(db_, root, false, &buffer), 0);
  node_image image;
  ASSERT_EQ(decode_node(d, buffer->data, image), 0);
  cache_release_block(db_, buffer);
  ASSERT_TRUE(image.inner);
  ASSERT_EQ(image.entries.size(), 1u);
  ASSERT_EQ(cache_get_block(db_, image.leftmost, false, &buffer), 0);
  node_image left;
  ASSERT_EQ(decode_node(d, buffer->data, left), 0);
  cache_release_block(db_, buffer);
  EXPECT_EQ(left.entries.size(), 25u);
  EXPECT_EQ(image.entries[0].record, 125);
  EXPECT_FALSE(left.inner);
}

// With a cache too small for the index, intermediate flushes write nodes and
// eviction frees them; every node the inserts made, split-off halves and
// new roots included, is then either still changed in the cache or kept as
// a committed copy equal to the file's block, so that the next insert down
// its path does not read it back from the file.
TEST_F(BtreeModel, IndexNodesOutliveIntermediateFlushesAsCopiesOfTheFile) {
  rollback_transaction(db_);
  release_transaction(db_);
  db_.cache_size = 1;
  ASSERT_EQ(open_transaction(db_), 0);
  index_descriptor d = make_descriptor("uint8 v", "v");
  int64_t root = 0;
  std::mt19937 random(5);
  uint8_t record[8], key[db_key_capacity];
  for (int i = 0; i < 40000; ++i) {
    put_u64le(record, (uint64_t(random()) << 20) ^ uint64_t(i));
    build_key(record, d, key);
    ASSERT_EQ(btree_insert(db_, d, root, key, i + 1, nullptr), 0);
  }
  ASSERT_TRUE(header_rollback_flag(db_.header));  // flushed on the way

  std::set<int64_t> changed;
  size_t changed_count = 0;
  block_buffer* const* changed_buffers = cache_changed_buffers(db_, &changed_count);
  for (size_t i = 0; i < changed_count; ++i) changed.insert(changed_buffers[i]->block_number);
  // Each node is checked before it is read: reading it would make a copy.
  std::vector<int64_t> pending{root};
  size_t nodes = 0, copied = 0;
  uint8_t stored[512];
  while (!pending.empty()) {
    const int64_t block = pending.back();
    pending.pop_back();
    ++nodes;
    const uint8_t* copy = find_committed_block(db_.committed, block);
    ASSERT_TRUE(copy || changed.count(block)) << "node " << block << " would be read from the file";
    if (copy) {
      ++copied;
      ASSERT_EQ(read_db_block(db_.file, block, stored), 0);
      ASSERT_EQ(std::memcmp(copy, stored, 512), 0) << block;
    }
    block_buffer* buffer = nullptr;
    ASSERT_EQ(cache_get_block(db_, block, false, &buffer), 0);
    node_image image;
    ASSERT_EQ(decode_node(d, buffer->data, image), 0);
    cache_release_block(db_, buffer);
    if (!image.inner) continue;
    pending.push_back(image.leftmost);
    for (const node_entry& entry : image.entries) pending.push_back(entry.child);
  }
  EXPECT_GT(nodes, 1500u);
  EXPECT_GT(copied, 0u);
}

#ifdef TAVRIN_TEST_HOOKS
// The search of an inner node steps over the entries after the key's
// position without making their keys (node_reader::pass), and a leaf takes
// an entry in place with the neighbours the search read; kept beside them,
// the old forms read an inner node whole and a leaf again. Both must give
// the same trees, results, file steps and file bytes, and the same errors
// on damaged nodes.
struct pass_case {
  const char* name;
  const char* schema;
  const char* columns;
  // The record of the i-th insert (of `count`).
  std::string (*record)(int i, int count);
};

std::string ascending_record(int i, int) {  // each key the last of its node
  std::string record(8, '\0');
  put_i64le(record.data(), 1000 + i);
  return record;
}

std::string descending_record(int i, int count) {  // each key the first of its node
  return ascending_record(count - i, count);
}

std::string scattered_record(int i, int) {
  std::string record(8, '\0');
  put_u64le(record.data(), uint64_t(i) * 0x9E3779B97F4A7C15ull);
  return record;
}

std::string shared_start_record(int i, int) {  // keys equal over most of their bytes
  std::string record(36, '\0');
  const uint32_t n = uint32_t(i) * 2654435761u;
  std::string name = "mesh_container_" + std::string(n % 9, 'x') + char('a' + n % 5);
  std::memcpy(record.data(), name.data(), std::min<size_t>(name.size(), 32));
  put_u32le(record.data() + 32, (n >> 8) % 7);
  return record;
}

const pass_case pass_cases[] = {
    {"ascending", "int8 a", "a", ascending_record},
    {"descending", "int8 a", "a", descending_record},
    {"scattered", "uint8 v", "v", scattered_record},
    {"shared_start", "string32 name uint4 id", "name,id", shared_start_record},
};

struct tree_run {
  std::vector<int> results;
  int64_t root = 0;
  test::recorded_file_run file;
};

// Inserts `count` keys (every tenth twice, so that some are found equal in
// an inner node), deletes every third one, in one transaction with a cache
// of one chunk (intermediate flushes), and commits.
// A digest of the bytes of the leaf that holds `key` (the leaf an insert
// of it changed): a leaf stored in another form, even one a later rewrite
// would make canonical again, shows at once.
int leaf_digest(open_database& db, const index_descriptor& d, int64_t block, const uint8_t* key) {
  uint8_t full[db_key_capacity];
  for (int depth = 0; depth < 20; ++depth) {
    block_buffer* buffer = nullptr;
    if (cache_get_block(db, block, false, &buffer) != 0) return -1;
    node_image image;
    const int rc = decode_node(d, buffer->data, image);
    uint32_t digest = 2166136261u;
    for (size_t i = 0; i < db_content_size; ++i) digest = (digest ^ buffer->data[i]) * 16777619u;
    cache_release_block(db, buffer);
    if (rc < 0) return rc;
    if (!image.inner) return int(digest & 0x7FFFFFFF);
    int64_t child = image.leftmost;
    for (const node_entry& entry : image.entries) {
      if (expand_key(d, entry, full) < 0 || compare_keys(full, key, d.key_length) > 0) break;
      child = entry.child;
    }
    block = child;
  }
  return -1;
}

tree_run run_tree(const pass_case& c, const std::string& origin, const std::string& path, bool new_forms) {
  set_btree_inner_rest_passed(new_forms);
  set_btree_leaf_place_kept(new_forms);
  tree_run run;
  const index_descriptor d = make_descriptor(c.schema, c.columns);
  run.file = test::record_work_on_copy(origin, path, [&](open_database& db) {
    constexpr int count = 6000;
    uint8_t key[db_key_capacity];
    EXPECT_EQ(open_transaction(db), 0);
    for (int i = 0; i < count; ++i) {
      const std::string record = c.record(i, count);
      build_key(reinterpret_cast<const uint8_t*>(record.data()), d, key);
      int64_t existing = 0;
      run.results.push_back(btree_insert(db, d, run.root, key, 10 + i, &existing));
      run.results.push_back(int(existing));
      run.results.push_back(leaf_digest(db, d, run.root, key));
      if (i % 10 == 0) run.results.push_back(btree_insert(db, d, run.root, key, 10 + i, nullptr));
    }
    for (int i = 0; i < count; i += 3) {
      const std::string record = c.record(i, count);
      build_key(reinterpret_cast<const uint8_t*>(record.data()), d, key);
      int64_t removed = 0;
      run.results.push_back(btree_delete(db, d, run.root, key, &removed));
      run.results.push_back(int(removed));
    }
    EXPECT_EQ(commit_transaction(db), 0);
    release_transaction(db);
  });
  set_btree_inner_rest_passed(true);
  set_btree_leaf_place_kept(true);
  return run;
}

TEST(BtreeInnerPass, TreesAndFilesAreThoseOfTheWholeRead) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  const std::string origin = test::create_origin("origin.db");
  const std::string path = test::scratch_path("pass.db");
  for (const pass_case& c : pass_cases) {
    SCOPED_TRACE(c.name);
    const tree_run whole = run_tree(c, origin, path, false);
    const tree_run passed = run_tree(c, origin, path, true);
    EXPECT_EQ(passed.results, whole.results);
    EXPECT_EQ(passed.root, whole.root);
    test::expect_same_steps(passed.file.steps, whole.file.steps);
    EXPECT_TRUE(passed.file.bytes == whole.file.bytes);
    EXPECT_GE(std::count(whole.results.begin(), whole.results.end(), 1), 600);  // equal keys found
  }
  test::remove_scratch(origin);
}

// The root (an inner node) damaged byte by byte: an insert of a key below,
// between and above its entries fails, or not, as with the whole read.
TEST(BtreeInnerPass, DamagedInnerNodesGiveTheErrorsOfTheWholeRead) {
  const std::string path = test::scratch_path("damaged.db");
  open_database db;
  test::create_and_open(db, path);
  const index_descriptor d = make_descriptor("string32 name uint4 id", "name,id");
  int64_t root = 0;
  uint8_t key[db_key_capacity];
  auto key_of = [&](int i) {
    const std::string record = shared_start_record(i, 0);
    build_key(reinterpret_cast<const uint8_t*>(record.data()), d, key);
  };
  ASSERT_EQ(open_transaction(db), 0);
  for (int i = 0; i < 200; ++i) {
    key_of(i);
    ASSERT_GE(btree_insert(db, d, root, key, 10 + i, nullptr), 0);
  }
  ASSERT_EQ(commit_transaction(db), 0);
  release_transaction(db);
  uint8_t original[512];
  ASSERT_EQ(read_db_block(db.file, root, original), 0);
  ASSERT_EQ(original[node_inner_offset], 1);
  const size_t used = get_u16le(original);
  // Keys below every entry, among them and above them all.
  const int probes[] = {-1, 7, 60, 119, 500};
  size_t failures = 0;
  for (size_t offset = node_area_offset + node_inner_entries_start; offset < node_area_offset + used; ++offset) {
    for (uint8_t value : {uint8_t(0), uint8_t(0x7F), uint8_t(0xFF)}) {
      for (int probe : probes) {
        int results[2];
        for (bool passed : {false, true}) {
          set_btree_inner_rest_passed(passed);
          ASSERT_EQ(open_transaction(db), 0);
          block_buffer* buffer = nullptr;
          ASSERT_EQ(cache_get_block(db, root, false, &buffer), 0);
          cache_mark_dirty(db, buffer);
          buffer->data[offset] = value;
          cache_release_block(db, buffer);
          if (probe < 0) {
            std::memset(key, 0, sizeof key);
          } else {
            key_of(probe);
          }
          int64_t tree_root = root;
          results[passed] = btree_insert(db, d, tree_root, key, 9999, nullptr);
          rollback_transaction(db);
          release_transaction(db);
        }
        set_btree_inner_rest_passed(true);
        ASSERT_EQ(results[1], results[0]) << "offset " << offset << " value " << int(value) << " probe " << probe;
        failures += results[0] < 0;
      }
    }
  }
  EXPECT_GT(failures, 50u);
  close_db_file(db);
  test::remove_scratch(path);
}
#endif

}  // namespace
}  // namespace tavrin
