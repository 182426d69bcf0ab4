/*
 * Keeps table records as chains of blocks and keeps the index entries that lead to them. An
 * operation builds a key from the caller's record, takes the index root from the table's
 * descriptor block, finds the chain's first block in the tree, then reads, overwrites or frees the
 * chain. Insert, update and delete hold the descriptor across their tree changes, because a tree
 * change may move a root stored there, and append their log entry last, after trees and chain are
 * done. Retrieval also leaves a cursor in the table, so that ascending retrieves can step along
 * the index.
 */
#include "database/records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "database/block_allocation.h"
#include "database/block_cache.h"
#include "database/block_format.h"
#include "database/btree.h"
#include "database/companion_file.h"
#include "database/db_errors.h"
#include "database/scratch_array.h"
#include "foundation/bytes.h"

namespace tavrin {

namespace {

// A record's bytes and its chain of block numbers, within the call's frame
// for records up to 2 KiB.
using record_scratch = scratch_array<uint8_t, 2048>;
using chain_scratch = scratch_array<int64_t, 8>;

// The stored record a retrieve reads before handing it over: kept by the
// thread and only ever grown, so that a retrieve of a large record takes
// no memory of its own. Its bytes are written whole by each read.
uint8_t* retrieve_buffer(size_t size) {
  // The pointer holds only until a later call on the same thread needs more bytes, because growing
  // moves the storage. Bytes past the size asked for may be left from an earlier, larger record.
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

// The table descriptor block, held for the length of one operation so that
// the roots of its indexes can be read and replaced.
class held_descriptor {
 public:
  explicit held_descriptor(open_database& db) : db_(db) {}
  ~held_descriptor() { cache_release_block(db_, buffer_); }
  held_descriptor(const held_descriptor&) = delete;
  held_descriptor& operator=(const held_descriptor&) = delete;

  int load(int64_t block) {
    int rc = cache_get_block(db_, block, false, &buffer_);
    // A failed load must not leave a pointer that the destructor would hand back as a held block.
    if (rc < 0) buffer_ = nullptr;
    return rc;
  }
  int64_t root(size_t slot) const { return table_index_root(buffer_->data, slot); }
  void set_root(size_t slot, int64_t root) {
    // An unmoved root leaves the descriptor clean, so tree changes below the root cost no write of
    // this block.
    if (root == this->root(slot)) return;
    cache_mark_dirty(db_, buffer_);
    set_table_index_root(buffer_->data, slot, root);
  }

 private:
  open_database& db_;
  block_buffer* buffer_ = nullptr;
};

// 0 when the key went in, 1 when the tree already holds it, negative on error. The tree may change
// the local root, so it is stored back whatever the result.
int tree_insert(open_database& db, held_descriptor& descriptor, const index_descriptor& d,
                size_t slot, const uint8_t* key, int64_t record) {
  int64_t root = descriptor.root(slot);
  int64_t existing = 0;
  int rc = btree_insert(db, d, root, key, record, &existing);
  descriptor.set_root(slot, root);
  return rc;
}

// 0 with the entry's chain in `removed`, 1 when the key is not in the tree, negative on error.
// Callers compare `removed` with the chain they work on to see that the entry was really theirs.
int tree_delete(open_database& db, held_descriptor& descriptor, const index_descriptor& d,
                size_t slot, const uint8_t* key, int64_t* removed) {
  int64_t root = descriptor.root(slot);
  int rc = btree_delete(db, d, root, key, removed);
  descriptor.set_root(slot, root);
  return rc;
}

// Writes the record into the chain's blocks; the first n - 1 keep their
// links, the last takes the remaining bytes.
int write_chain(open_database& db, const int64_t* blocks, size_t n, const uint8_t* record,
                size_t size, bool fresh) {
  for (size_t i = 0; i < n; ++i) {
    bool last = i + 1 == n;
    block_buffer* buffer = nullptr;
    // A last block is zeroed and filled below and a fresh chain has no content to keep, so both
    // pass true; the link blocks of an existing chain pass false.
    int rc = cache_get_block(db, blocks[i], fresh || last, &buffer);
    if (rc < 0) return rc;
    cache_mark_dirty(db, buffer);
    if (last) {
      // A 1200-byte record has n = 3, so the last block starts at byte 1000 and takes 200 bytes.
      // The zeroing before the copy keeps an older record's tail from staying behind them.
      size_t offset = (n - 1) * record_piece_bytes;
      std::memset(buffer->data, 0, db_content_size);
      std::memcpy(buffer->data, record + offset, size - offset);
    } else {
      // An update passes the block numbers in chain order, so this writes the link that was
      // already there.
      put_i64le(buffer->data, blocks[i + 1]);
      std::memcpy(buffer->data + record_link_bytes, record + i * record_piece_bytes,
                  record_piece_bytes);
    }
    cache_release_block(db, buffer);
  }
  return 0;
}

int free_blocks(open_database& db, const int64_t* blocks, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int rc = release_db_block(db, blocks[i]);
    if (rc < 0) return rc;
  }
  return 0;
}

int log_name(open_database& db, const char* field) {
  size_t length = db_name_length(field);
  int rc = log_append_u8(db, uint32_t(length));
  return rc < 0 ? rc : log_append(db, field, length);
}

// The entry is the code, the table name, the index name if given, the record size in two bytes and
// the record. Nothing marks an absent index name, so a reader has to know from the code whether
// one follows.
int log_record_change(open_database& db, uint8_t code, const table_record& table,
                      const char* index_name, const uint8_t* record) {
  int rc = log_append_u8(db, code);
  if (rc == 0) rc = log_name(db, table.name);
  if (rc == 0 && index_name) rc = log_name(db, index_name);
  if (rc == 0) rc = log_append_u16(db, table.record_size);
  if (rc == 0) rc = log_append(db, record, table.record_size);
  return rc;
}

}  // namespace

size_t record_chain_length(size_t size) {
  if (size <= record_first_block_bytes) return 1;
  // The last block needs no link and holds 8 bytes more than the others, hence the separate 508.
  // Thus 508 bytes give 1, 509 give 2, 1008 still give 2 and 1009 give 3. The early return above
  // also keeps the unsigned subtraction from wrapping.
  return 1 + (size - record_first_block_bytes + record_piece_bytes - 1) / record_piece_bytes;
}

int64_t place_chain_piece(const uint8_t* data, size_t i, size_t n, uint8_t* out, size_t size) {
  return place_chain_piece_part(data, i, n, size, 0, size, out);
}

// The last block has record bytes where the others have their link; reading them as a link would
// give a false block number.
int64_t chain_piece_link(const uint8_t* data, size_t i, size_t n) { return i + 1 == n ? 0 : get_i64le(data); }

void chain_piece_bytes(size_t i, size_t n, size_t size, size_t* first, size_t* end) {
  *first = i * record_piece_bytes;
  *end = i + 1 == n ? size : *first + record_piece_bytes;
}

int64_t place_chain_piece_part(const uint8_t* data, size_t i, size_t n, size_t size, size_t from, size_t to,
                               uint8_t* out) {
  size_t first = 0, end = 0;
  chain_piece_bytes(i, n, size, &first, &end);
  // `out` stands for record byte 0, not for `from`. With size 1200 and the range [450, 1100),
  // block 0 gives bytes 450 to 499, block 1 its whole piece and block 2 bytes 1000 to 1099. A
  // block outside the range copies nothing but still gives its link, so a walk can pass over it.
  from = std::max(from, first);
  to = std::min(to, end);
  const size_t piece_start = i + 1 == n ? 0 : record_link_bytes;
  if (from < to) std::memcpy(out + from, data + piece_start + (from - first), to - from);
  return chain_piece_link(data, i, n);
}

namespace {

#ifdef TAVRIN_TEST_HOOKS
bool long_chains_copied = true;
#endif

bool copies_chain(size_t n) {
#ifdef TAVRIN_TEST_HOOKS
  if (!long_chains_copied) return false;
#endif
  // With a limit of 8 blocks, records of 4009 bytes or more are copied; 4008 bytes still fit in 8
  // blocks.
  return n > record_copied_chain_blocks;
}

// The chain through views of its blocks (committed copies or buffers).
int read_chain_viewed(open_database& db, int64_t first, uint8_t* out, size_t size, size_t n,
                      int64_t* blocks) {
  int64_t block = first;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* data = nullptr;
    block_buffer* buffer = nullptr;
    int rc = cache_read_block(db, block, &data, &buffer);
    if (rc < 0) return rc;
    if (blocks) blocks[i] = block;
    // The link is taken together with the bytes, before the release below, after which `data` must
    // not be used.
    block = place_chain_piece(data, i, n, out, size);
    cache_release_block(db, buffer);
  }
  return 0;
}

// The chain through copies of its blocks: a block no buffer or committed
// copy holds comes from the file without a buffer or a copy of its own.
int read_chain_copied(open_database& db, int64_t first, uint8_t* out, size_t size, size_t n) {
  int64_t block = first;
  uint8_t data[db_block_size];
  for (size_t i = 0; i < n; ++i) {
    int rc = cache_copy_block(db, block, data);
    if (rc < 0) return rc;
    block = place_chain_piece(data, i, n, out, size);
  }
  return 0;
}

}  // namespace

#ifdef TAVRIN_TEST_HOOKS
void set_long_chains_copied(bool on) { long_chains_copied = on; }
#endif

int read_record(open_database& db, int64_t first, uint8_t* out, size_t size, int64_t* blocks) {
  // The length of the walk comes from `size`, not from the chain, so `size` must be the one the
  // chain was written with; another value would take record bytes for a link or a link for record
  // bytes.
  size_t n = record_chain_length(size);
  // A chain's blocks are mostly consecutive: they come from the file in one run.
  if (n > 1) hint_read_ahead(db.read_ahead, first);
  // A caller that asks for the blocks is about to change them: their
  // buffers serve the change.
  if (!blocks && copies_chain(n)) return read_chain_copied(db, first, out, size, n);
  return read_chain_viewed(db, first, out, size, n, blocks);
}

// True when a found key stands where the search mode puts it relative to
// the search key; an index entry whose record holds another key fails.
bool key_fits_mode(const uint8_t* found, const uint8_t* key, size_t length, uint16_t mode) {
  const int order = compare_keys(found, key, length);
  switch (mode) {
    case search_less: return order < 0;
    case search_equal: return order == 0;
    case search_less_or_equal: return order <= 0;
    case search_greater: return order > 0;
    case search_greater_or_equal: return order >= 0;
    // No bound to check; retrieve_record has already turned first and last into bounded modes when
    // it calls this.
    default: return true;
  }
}

// Continues from the table's cursor when it can, else searches from the root. The stored record
// goes to a buffer first and reaches `record` only after its key is checked, so a failed read or
// check leaves the caller's search key as it was.
int retrieve_record(open_database& db, table_record& table, uint8_t* record, uint16_t mode,
                    size_t slot, uint64_t generation) {
  const index_descriptor& d = table.indexes[slot];
  uint8_t key[db_key_capacity];
  const size_t size = table.record_size;
  uint8_t* stored = retrieve_buffer(size);
  bool continues = generation != 0 && mode == search_greater && table.cursor_slot == int(slot) &&
                   table.cursor_generation == generation;
  if (continues) {
    // The cursor stands on the record handed out last, so it serves only a caller who asks for
    // what follows that very key.
    build_key(record, d, key);
    continues = compare_keys(key, table.cursor_key, d.key_length) == 0;
  }
  if (continues) {
    int64_t first = 0;
    int rc = btree_next(db, d, table.cursor, &first);
    if (rc == 0)
      rc = db_error_not_found;  // the cursor stood on the last entry
    else if (rc > 0)
      rc = read_record(db, first, stored, size, nullptr);
    // After the end or an error the cursor's position means nothing more, so it is dropped and the
    // next retrieve searches from the root.
    if (rc != 0) {
      table.cursor_slot = -1;
      table.cursor.levels.clear();
      return rc < 0 ? rc : db_error_not_found;
    }
    uint8_t found[db_key_capacity];
    build_key(stored, d, found);
    // The next entry's record must have a key above the last one given; otherwise index and
    // records disagree, and a pass could go backwards or repeat itself.
    if (!key_fits_mode(found, table.cursor_key, d.key_length, search_greater)) {
      table.cursor_slot = -1;
      table.cursor.levels.clear();
      return db_error_key_order;
    }
    std::memcpy(record, stored, size);
    std::memcpy(table.cursor_key, found, sizeof found);
    return 0;
  }
  // Dropped before the search, so that no early return below leaves a cursor from an earlier
  // position.
  table.cursor_slot = -1;
  table.cursor.levels.clear();
  // Taken before `mode` is rewritten: first becomes "greater or equal" and last becomes "less or
  // equal", and only the original mode tells whether an ascending pass may follow.
  bool ordered = mode == search_first || mode == search_greater || mode == search_greater_or_equal;
  if (mode == search_first) {
    std::memset(key, 0, sizeof key);
    mode = search_greater_or_equal;
  } else if (mode == search_last) {
    std::memset(key, 0xFF, sizeof key);
    mode = search_less_or_equal;
  } else {
    build_key(record, d, key);
  }
  int64_t root = 0;
  {
    // Held just long enough to copy the root; the block is released before the search begins.
    held_descriptor descriptor(db);
    int rc = descriptor.load(table.descriptor_block);
    if (rc < 0) return rc;
    root = descriptor.root(slot);
  }
  int64_t first = 0;
  int rc = btree_search(db, d, root, key, mode, &first);
  if (rc < 0) return rc;
  if (rc == 0) return db_error_not_found;
  rc = read_record(db, first, stored, size, nullptr);
  if (rc < 0) return rc;
  uint8_t found[db_key_capacity];
  build_key(stored, d, found);
  if (!key_fits_mode(found, key, d.key_length, mode)) return db_error_key_order;
  std::memcpy(record, stored, size);
  if (ordered && generation != 0) {
    build_key(record, d, table.cursor_key);
    // The search gave only the chain, so a second descent places the cursor on the found key.
    // Unless it returns 1, cursor_slot stays -1 and the next retrieve searches again.
    rc = btree_seek(db, d, root, table.cursor_key, table.cursor);
    if (rc < 0) return rc;
    if (rc == 1) {
      table.cursor_slot = int(slot);
      table.cursor_generation = generation;
    }
  }
  return 0;
}

int insert_record(open_database& db, const table_record& table, const uint8_t* record) {
  size_t n = record_chain_length(table.record_size);
  chain_scratch blocks(n);
  for (size_t i = 0; i < n; ++i) {
    // The last argument counts the blocks the chain still needs, this one included: 3, 2, 1 for a
    // chain of three. A negative result is the error itself.
    blocks[i] = allocate_db_block(db, 0, int64_t(n - i));
    if (blocks[i] < 0) return int(blocks[i]);
  }
  held_descriptor descriptor(db);
  int rc = descriptor.load(table.descriptor_block);
  if (rc < 0) return rc;
  uint8_t key[db_key_capacity];
  // The index entries go in before the record's bytes, so a duplicate is found while the chain is
  // still unwritten.
  for (size_t slot = 0; slot < db_index_slots; ++slot) {
    if (!table.has_index[slot]) continue;
    build_key(record, table.indexes[slot], key);
    rc = tree_insert(db, descriptor, table.indexes[slot], slot, key, blocks[0]);
    if (rc < 0) return rc;
    if (rc == 1) {
      // The tree that reported the duplicate took no entry, so the undo stops short of `slot`.
      // Each earlier key is built anew because `key` now holds the refused one.
      for (size_t earlier = 0; earlier < slot; ++earlier) {
        if (!table.has_index[earlier]) continue;
        build_key(record, table.indexes[earlier], key);
        int64_t removed = 0;
        int undo = tree_delete(db, descriptor, table.indexes[earlier], earlier, key, &removed);
        if (undo < 0) return undo;
        if (undo == 1) return db_error_undo_key_missing;
      }
      rc = free_blocks(db, blocks.data(), n);
      return rc < 0 ? rc : db_error_duplicate_key;
    }
  }
  rc = write_chain(db, blocks.data(), n, record, table.record_size, true);
  if (rc < 0) return rc;
  return log_record_change(db, db_log_insert, table, nullptr, record);
}

int update_record(open_database& db, const table_record& table, const uint8_t* record,
                  size_t slot) {
  const index_descriptor& named = table.indexes[slot];
  held_descriptor descriptor(db);
  int rc = descriptor.load(table.descriptor_block);
  if (rc < 0) return rc;
  uint8_t key[db_key_capacity];
  build_key(record, named, key);
  int64_t first = 0;
  // The record is found by the new image's key in the named index, so that key is the same before
  // and after and this index needs no change.
  rc = btree_search(db, named, descriptor.root(slot), key, search_equal, &first);
  if (rc < 0) return rc;
  if (rc == 0) return db_error_not_found;

  size_t n = record_chain_length(table.record_size);
  chain_scratch blocks(n);
  bool other_indexes = false;
  for (size_t s = 0; s < db_index_slots; ++s)
    if (s != slot && table.has_index[s]) other_indexes = true;
  if (!other_indexes) {
    // Walk the chain for its block numbers, then overwrite it.
    blocks[0] = first;
    // Only the first n - 1 blocks have a link; a chain of one block is not read at all here.
    for (size_t i = 0; i + 1 < n; ++i) {
      block_buffer* buffer = nullptr;
      rc = cache_get_block(db, blocks[i], false, &buffer);
      if (rc < 0) return rc;
      blocks[i + 1] = get_i64le(buffer->data);
      cache_release_block(db, buffer);
    }
  } else {
    record_scratch old(table.record_size);
    rc = read_record(db, first, old.data(), old.size(), blocks.data());
    if (rc < 0) return rc;
    bool changed[db_index_slots] = {};
    uint8_t old_key[db_key_capacity];
    for (size_t s = 0; s < db_index_slots; ++s) {
      if (s == slot || !table.has_index[s]) continue;
      const index_descriptor& d = table.indexes[s];
      build_key(old.data(), d, old_key);
      build_key(record, d, key);
      // An unchanged key must be passed over: inserting it would meet the record's own entry and
      // report a duplicate.
      if (compare_keys(old_key, key, d.key_length) == 0) continue;
      // All new keys go in before an old one is removed, so a duplicate is undone by deleting new
      // keys alone, with the old entries still in place.
      rc = tree_insert(db, descriptor, d, s, key, first);
      if (rc < 0) return rc;
      if (rc == 0) {
        changed[s] = true;
        continue;
      }
      // Starts at s - 1, since slot s took no entry, and ends after slot 0 without the unsigned
      // counter wrapping into use.
      for (size_t e = s; e-- > 0;) {
        if (!changed[e]) continue;
        build_key(record, table.indexes[e], key);
        int64_t removed = 0;
        int undo = tree_delete(db, descriptor, table.indexes[e], e, key, &removed);
        if (undo < 0) return undo;
        if (undo == 1) return db_error_update_undo_missing;
        if (removed != first) return db_error_update_undo_other;
      }
      return db_error_duplicate_key;
    }
    for (size_t s = 0; s < db_index_slots; ++s) {
      if (!changed[s]) continue;
      build_key(old.data(), table.indexes[s], old_key);
      int64_t removed = 0;
      rc = tree_delete(db, descriptor, table.indexes[s], s, old_key, &removed);
      if (rc < 0) return rc;
      if (rc == 1) return db_error_update_old_missing;
      if (removed != first) return db_error_update_old_other;
    }
  }
  rc = write_chain(db, blocks.data(), n, record, table.record_size, false);
  if (rc < 0) return rc;
  return log_record_change(db, db_log_update, table, named.name, record);
}

int delete_record(open_database& db, const table_record& table, const uint8_t* record,
                  size_t slot) {
  const index_descriptor& named = table.indexes[slot];
  held_descriptor descriptor(db);
  int rc = descriptor.load(table.descriptor_block);
  if (rc < 0) return rc;
  uint8_t key[db_key_capacity];
  build_key(record, named, key);
  int64_t first = 0;
  // Removing the named entry also finds the chain. A missing key ends the call here, before
  // another index or a block is touched.
  rc = tree_delete(db, descriptor, named, slot, key, &first);
  if (rc < 0) return rc;
  if (rc == 1) return db_error_not_found;

  size_t n = record_chain_length(table.record_size);
  chain_scratch blocks(n);
  bool other_indexes = false;
  for (size_t s = 0; s < db_index_slots; ++s)
    if (s != slot && table.has_index[s]) other_indexes = true;
  if (other_indexes) {
    // The other keys are built from the stored record, since the caller's may differ from it
    // outside the named key.
    record_scratch old(table.record_size);
    rc = read_record(db, first, old.data(), old.size(), blocks.data());
    if (rc < 0) return rc;
    for (size_t s = 0; s < db_index_slots; ++s) {
      if (s == slot || !table.has_index[s]) continue;
      build_key(old.data(), table.indexes[s], key);
      int64_t removed = 0;
      rc = tree_delete(db, descriptor, table.indexes[s], s, key, &removed);
      if (rc < 0) return rc;
      if (rc == 1) return db_error_delete_key_missing;
      if (removed != first) return db_error_delete_other_block;
    }
    rc = free_blocks(db, blocks.data(), n);
    if (rc < 0) return rc;
  } else {
    int64_t block = first;
    for (size_t i = 0; i < n; ++i) {
      int64_t next = 0;
      // The link is read before the block is released, as its content is not to be relied on
      // afterwards. The last block has none and is released unread.
      if (i + 1 < n) {
        block_buffer* buffer = nullptr;
        rc = cache_get_block(db, block, false, &buffer);
        if (rc < 0) return rc;
        next = get_i64le(buffer->data);
        cache_release_block(db, buffer);
      }
      rc = release_db_block(db, block);
      if (rc < 0) return rc;
      block = next;
    }
  }
  return log_record_change(db, db_log_delete, table, named.name, record);
}

bool is_ordinary_failure(int code) {
  if (code == db_error_index_part_column) return false;  // a stored index is damaged
  // The codes are negative, so db_error_duplicate_key is the low end and db_error_bad_name the
  // high end. A new code numbered between them counts as ordinary without a change here.
  if (code <= db_error_bad_name && code >= db_error_duplicate_key) return true;
  return code == db_error_bad_handle || code == db_error_transaction_open ||
         code == db_error_no_transaction || code == db_error_not_found ||
         code == db_error_search_mode;
}

// Slots start at 0, so a caller tells a result from the error by its sign.
int find_index_slot(const table_record& table, str_desc index_name) {
  for (size_t slot = 0; slot < db_index_slots; ++slot)
    if (table.has_index[slot] && db_name_equals(table.indexes[slot].name, index_name))
      return int(slot);
  return db_error_no_such_index;
}

}  // namespace tavrin
