#include "database/table_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "database/block_cache.h"
#include "database/btree.h"
#include "database/btree_node.h"
#include "database/database_slots.h"
#include "database/global_lock_scope.h"
#include "database/records.h"
#include "database/table_catalog.h"
#include "database/transaction.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"

namespace tavrin {

namespace {

int64_t index_root(open_database& db, const table_record& table, size_t slot, int& rc) {
  block_buffer* descriptor = nullptr;
  rc = cache_get_block(db, table.descriptor_block, false, &descriptor);
  if (rc < 0) return 0;
  const int64_t root = table_index_root(descriptor->data, slot);
  cache_release_block(db, descriptor);
  return root;
}

// One record's bytes for the visitor: a view of its block when the record
// fits one, else its chain read into scratch memory.
class record_view {
 public:
  record_view(open_database& db, size_t size) : db_(db), size_(size) {
    if (record_chain_length(size) > 1) chain_.resize(size);
  }
  ~record_view() { release(); }
  record_view(const record_view&) = delete;
  record_view& operator=(const record_view&) = delete;

  int load(int64_t first) {
    release();
    if (!chain_.empty()) {
      bytes_ = chain_.data();
      return read_record(db_, first, chain_.data(), size_, nullptr);
    }
    return cache_read_block(db_, first, &bytes_, &buffer_);
  }
  const uint8_t* bytes() const { return bytes_; }
  void release() {
    cache_release_block(db_, buffer_);
    buffer_ = nullptr;
  }

 private:
  open_database& db_;
  size_t size_;
  std::vector<uint8_t> chain_;
  const uint8_t* bytes_ = nullptr;
  block_buffer* buffer_ = nullptr;
};

// The records a few entries further along the cursor's leaf are asked of
// the memory ahead of their turn (on entering a leaf, all of those up to
// that distance), so that their first lines are at hand when they come.
constexpr size_t prefetch_distance = 4;
constexpr size_t prefetch_lines = 3;

void prefetch_record(const open_database& db, int64_t first_block) {
  if (const uint8_t* block = find_committed_block(db.committed, first_block))
    for (size_t line = 0; line < prefetch_lines; ++line) __builtin_prefetch(block + 64 * line);
}

void prefetch_ahead(const open_database& db, const btree_cursor& cursor) {
  if (cursor.levels.empty()) return;
  const btree_cursor_level& leaf = cursor.levels.back();
  if (leaf.image.inner) return;
  const std::vector<node_entry>& entries = leaf.image.entries;
  const size_t first = leaf.index == 0 ? 1 : leaf.index + prefetch_distance;
  const size_t end = std::min(entries.size(), leaf.index + prefetch_distance + 1);
  for (size_t ahead = first; ahead < end; ++ahead)
    prefetch_record(db, entries[ahead].record);
}

// The cursor's next entry by btree_next's own step: the same nodes decoded
// at the same moments, so the same entries and the same errors; only each
// node is read through the cache's read-only look instead of a buffer, and
// the entry vectors of left nodes are kept for the next ones.
class cursor_stepper {
 public:
  cursor_stepper(open_database& db, const index_descriptor& d) : db_(db), d_(d) {}

  // 1 and the record of the next entry, 0 after the last (the cursor is
  // then empty), or an error.
  int next(btree_cursor& cursor, int64_t* record) { return step_cursor_to_next(cursor, *this, record); }

  int push_level(btree_cursor& cursor, int64_t block) {
    cursor.levels.push_back(btree_cursor_level{block, spare_image(), 0});
    const int rc = load(block, cursor.levels.back().image);
    if (rc < 0) pop_level(cursor);
    return rc;
  }
  // Pops the cursor's last level, keeping its entry vector.
  void pop_level(btree_cursor& cursor) {
    spare_.push_back(std::move(cursor.levels.back().image.entries));
    cursor.levels.pop_back();
  }

 private:
  int load(int64_t block, node_image& image) {
    const uint8_t* content = nullptr;
    block_buffer* buffer = nullptr;
    int rc = cache_read_block(db_, block, &content, &buffer);
    if (rc == 0) rc = decode_node(d_, content, image);
    cache_release_block(db_, buffer);
    return rc;
  }
  node_image spare_image() {
    node_image image;
    if (!spare_.empty()) {
      image.entries = std::move(spare_.back());
      spare_.pop_back();
    }
    return image;
  }
  open_database& db_;
  const index_descriptor& d_;
  std::vector<std::vector<node_entry>> spare_;
};

// The walk in the order of index `slot`, step by step as the retrieves
// would take it: the next entry from the cursor while the cursor stands on
// the last record's key, else a search above that key (from the start for
// the first record) and a new cursor on the key found.
int scan_records(open_database& db, table_record& table, size_t slot, const uint64_t& generation,
                 db_scan_visitor visit, void* context) {
  const index_descriptor& d = table.indexes[slot];
  int rc = 0;
  const int64_t root = index_root(db, table, slot, rc);
  if (rc < 0) return rc;
  const uint64_t generation_at_start = generation;
  uint8_t keys[2][db_key_capacity] = {};
  uint8_t* last_key = keys[0];  // the "first" search's key before the first record
  uint8_t* found = keys[1];
  uint16_t mode = search_greater_or_equal;
  btree_cursor cursor;
  cursor_stepper stepper(db, d);
  bool cursor_on_last = false;
  record_view record(db, table.record_size);
  for (;;) {
    int64_t first = 0;
    rc = cursor_on_last ? stepper.next(cursor, &first) : btree_search(db, d, root, last_key, mode, &first);
    if (rc <= 0) return rc;
    prefetch_ahead(db, cursor);
    rc = record.load(first);
    if (rc < 0) return rc;
    build_key(record.bytes(), d, found);
    const int order = compare_keys(found, last_key, d.key_length);
    if (mode == search_greater ? order <= 0 : order < 0) return db_error_key_order;
    if (!cursor_on_last) {
      rc = btree_seek(db, d, root, found, cursor);
      if (rc < 0) return rc;
      cursor_on_last = rc == 1;
    }
    std::swap(last_key, found);
    mode = search_greater;
    const bool go_on = visit(context, record.bytes(), table.record_size);
    record.release();
    if (generation != generation_at_start) {
      write_trace("error: db_scan_table() : table %s changed during the walk\n",
                  std::string_view(table.name, strnlen(table.name, db_name_size)));
      program_error("a database table changed while it was walked");
    }
    if (!go_on) return 0;
  }
}

}  // namespace

int32_t db_scan_table(table_handle handle, str_desc index_name, db_scan_visitor visit, void* context) {
  global_lock_scope guard;
  open_table_slot open;
  if (!find_open_table(handle, open)) return db_error_bad_handle;
  const int index = find_index_slot(*open.table, index_name);
  if (index < 0) return index;
  open_database& db = *open.db;
  int rc = enter_operation(db);
  if (rc < 0) return rc;
  const int result = scan_records(db, *open.table, size_t(index), *open.generation, visit, context);
  return leave_operation(db, result, result < 0 && !is_ordinary_failure(result));
}

}  // namespace tavrin
