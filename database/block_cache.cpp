#include "database/block_cache.h"

#include <atomic>
#include <cstring>
#include <new>

#include "database/block_checksum.h"
#include "database/block_io.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/journal.h"
#include "database/open_database.h"
#include "database/tracked_write.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {

constexpr int trie_levels = 63;

std::atomic<memory_load_source> load_source{nullptr};

uint32_t current_memory_load() {
  memory_load_source source = load_source.load();
  return source ? source() : memory_load_percent();
}

[[noreturn]] void cache_fault(const char* what) {
  write_trace("fatal error: db layer : cache.c : %s\n", what);
  program_error("database block cache misused");
}

// ---- pool of 1 MiB chunks ----

void* pool_take(open_database& db, size_t size) {
  block_cache& cache = db.cache;
  while (size_t(cache.chunk_end - cache.chunk_position) < size) {
    if (cache.chunk_count >= db.cache_size || cache.chunk_count >= db_cache_max_chunks) return nullptr;
    if (cache.chunk_count >= db_cache_memory_rule_chunks &&
        current_memory_load() > db_cache_memory_load_limit) {
      return nullptr;
    }
    uint8_t* chunk = new (std::nothrow) uint8_t[db_cache_chunk_size];
    if (!chunk) return nullptr;
    cache.chunks[cache.chunk_count++] = chunk;
    cache.chunk_position = chunk;
    cache.chunk_end = chunk + db_cache_chunk_size;
  }
  void* p = cache.chunk_position;
  cache.chunk_position += size;
  return p;
}

arrow_node* take_arrow(open_database& db) {
  block_cache& cache = db.cache;
  arrow_node* node = cache.free_arrows;
  if (node) {
    cache.free_arrows = static_cast<arrow_node*>(node->child[0]);
    __builtin_prefetch(cache.free_arrows);  // a walk often takes several in a row
    --cache.nb_free_arrows;
  } else {
    void* memory = pool_take(db, sizeof(arrow_node));
    if (!memory) return nullptr;
    node = new (memory) arrow_node;
    ++cache.nb_arrows;
  }
  node->child[0] = node->child[1] = nullptr;
  return node;
}

void give_arrow(block_cache& cache, arrow_node* node) {
  if (node == cache.low_node) cache.low_node = nullptr;
  node->child[0] = cache.free_arrows;
  node->child[1] = nullptr;
  cache.free_arrows = node;
  ++cache.nb_free_arrows;
}

block_buffer* take_buffer(open_database& db) {
  block_cache& cache = db.cache;
  block_buffer* buffer = cache.free_buffers;
  if (buffer) {
    cache.free_buffers = buffer->next_free;
    --cache.nb_free_buffers;
  } else {
    void* memory = pool_take(db, sizeof(block_buffer));
    if (!memory) return nullptr;
    buffer = new (memory) block_buffer;
    ++cache.nb_buffers;
  }
  std::memset(buffer, 0, sizeof *buffer);
  return buffer;
}

void give_buffer(block_cache& cache, block_buffer* buffer) {
  buffer->next_free = cache.free_buffers;
  cache.free_buffers = buffer;
  ++cache.nb_free_buffers;
}

// ---- the table of recent lookups ----

constexpr uint32_t first_recent_entries = 4096;

void forget_recent(block_cache& cache, int64_t block_number) {
  if (!cache.recent) return;
  recent_block& entry = cache.recent[uint64_t(block_number) & cache.recent_mask];
  if (entry.block_number == block_number) entry.buffer = nullptr;
}

block_buffer* recall_recent(const block_cache& cache, int64_t block_number) {
  if (!cache.recent) return nullptr;
  const recent_block& entry = cache.recent[uint64_t(block_number) & cache.recent_mask];
  return entry.block_number == block_number ? entry.buffer : nullptr;
}

// Makes the table at least as large as the buffer count (a power of two),
// moving the entries over; keeps the old one when memory is short.
void size_recent_table(block_cache& cache) {
  uint64_t wanted = cache.recent ? uint64_t(cache.recent_mask) + 1 : first_recent_entries;
  while (wanted < cache.nb_buffers) wanted *= 2;
  if (cache.recent && wanted == uint64_t(cache.recent_mask) + 1) return;
  recent_block* table = new (std::nothrow) recent_block[wanted]();
  if (!table) return;
  if (cache.recent) {
    for (uint64_t i = 0; i <= cache.recent_mask; ++i) {
      const recent_block& old_entry = cache.recent[i];
      if (old_entry.buffer) table[uint64_t(old_entry.block_number) & (wanted - 1)] = old_entry;
    }
  }
  delete[] cache.recent;
  cache.recent = table;
  cache.recent_mask = uint32_t(wanted - 1);
}

void remember_recent(block_cache& cache, int64_t block_number, block_buffer* buffer) {
  if (!cache.recent || cache.nb_buffers > uint64_t(cache.recent_mask) + 1) size_recent_table(cache);
  if (!cache.recent) return;
  recent_block& entry = cache.recent[uint64_t(block_number) & cache.recent_mask];
  entry.block_number = block_number;
  entry.buffer = buffer;
}

// ---- the trie ----

int bit_at_level(int64_t block_number, int level) {
  return int((uint64_t(block_number) >> (trie_levels - 1 - level)) & 1);
}

// The reference that holds block n's buffer. With `create`, missing nodes are
// made; nullptr when one is missing (or cannot be had).
constexpr int low_node_level = 31;
constexpr uint64_t below_low_node = uint64_t(1) << (trie_levels - low_node_level);

void** find_buffer_slot(open_database& db, int64_t block_number, bool create) {
  block_cache& cache = db.cache;
  const bool low = uint64_t(block_number) < below_low_node;
  void** ref = &cache.root;
  int level = 0;
  if (low && cache.low_node) {
    ref = &cache.low_node->child[bit_at_level(block_number, low_node_level)];
    level = low_node_level + 1;
  }
  for (; level < trie_levels; ++level) {
    if (!*ref) {
      if (!create) return nullptr;
      arrow_node* node = take_arrow(db);
      if (!node) return nullptr;
      *ref = node;
    }
    arrow_node* node = static_cast<arrow_node*>(*ref);
    if (level == low_node_level && low) cache.low_node = node;
    ref = &node->child[bit_at_level(block_number, level)];
  }
  return ref;
}

// Frees the empty nodes at the end of block n's path, deepest first.
void prune_path(block_cache& cache, int64_t block_number) {
  void** refs[trie_levels];
  int depth = 0;
  void** ref = &cache.root;
  for (int level = 0; level < trie_levels && *ref; ++level) {
    refs[depth++] = ref;
    ref = &static_cast<arrow_node*>(*ref)->child[bit_at_level(block_number, level)];
  }
  while (depth > 0) {
    void** node_ref = refs[--depth];
    arrow_node* node = static_cast<arrow_node*>(*node_ref);
    if (node->child[0] || node->child[1]) break;
    give_arrow(cache, node);
    *node_ref = nullptr;
  }
}

// Visits the buffers of blocks in [low, high) in ascending order, skipping
// subtrees outside the range. `visit` returns 0 to go on or an error to stop.
template <class Visit>
int visit_buffers(void* node, int level, uint64_t prefix, uint64_t low, uint64_t high, Visit& visit) {
  if (!node) return 0;
  if (level == trie_levels) {
    if (prefix < low || prefix >= high) return 0;
    return visit(int64_t(prefix), static_cast<block_buffer*>(node));
  }
  const int span_bits = trie_levels - level;  // the subtree covers 2^span_bits blocks
  const uint64_t first = prefix << span_bits;
  const uint64_t last = first + ((uint64_t(1) << span_bits) - 1);
  if (last < low || first >= high) return 0;
  arrow_node* arrow = static_cast<arrow_node*>(node);
  for (int bit = 0; bit < 2; ++bit) {
    int rc = visit_buffers(arrow->child[bit], level + 1, (prefix << 1) | uint64_t(bit), low, high, visit);
    if (rc < 0) return rc;
  }
  return 0;
}

template <class Visit>
int visit_range(open_database& db, int64_t low, int64_t high, Visit visit) {
  return visit_buffers(db.cache.root, 0, 0, uint64_t(low), uint64_t(high), visit);
}

constexpr int64_t beyond_every_block = INT64_MAX;

// Frees clean, unlocked buffers released more than 100 releases ago, and the
// nodes that are left empty. True when the subtree is now empty.
bool evict_subtree(block_cache& cache, void** ref, int level, uint64_t prefix) {
  if (!*ref) return true;
  if (level == trie_levels) {
    block_buffer* buffer = static_cast<block_buffer*>(*ref);
    if (!buffer->dirty && buffer->nb_locks == 0 &&
        uint32_t(cache.clock - buffer->stamp) > db_cache_keep_releases) {
      forget_recent(cache, int64_t(prefix));
      give_buffer(cache, buffer);
      *ref = nullptr;
      return true;
    }
    return false;
  }
  arrow_node* node = static_cast<arrow_node*>(*ref);
  bool empty0 = evict_subtree(cache, &node->child[0], level + 1, prefix << 1);
  bool empty1 = evict_subtree(cache, &node->child[1], level + 1, (prefix << 1) | 1);
  if (empty0 && empty1) {
    give_arrow(cache, node);
    *ref = nullptr;
    return true;
  }
  return false;
}

[[noreturn]] void buffer_left_busy(uint64_t block_number, const block_buffer* buffer) {
  write_trace("error: block_nr %d  dirty=%u  nb_locks=%u\n", int64_t(block_number),
              uint32_t(buffer->dirty), uint32_t(buffer->nb_locks));
  program_error("database block cache: buffer left dirty or locked at commit");
}

void teardown_subtree(block_cache& cache, void** ref, int level, uint64_t prefix) {
  if (!*ref) return;
  if (level == trie_levels) {
    block_buffer* buffer = static_cast<block_buffer*>(*ref);
    if (buffer->dirty || buffer->nb_locks) buffer_left_busy(prefix, buffer);
    forget_recent(cache, int64_t(prefix));
    give_buffer(cache, buffer);
    *ref = nullptr;
    return;
  }
  arrow_node* node = static_cast<arrow_node*>(*ref);
  teardown_subtree(cache, &node->child[0], level + 1, prefix << 1);
  teardown_subtree(cache, &node->child[1], level + 1, (prefix << 1) | 1);
  give_arrow(cache, node);
  *ref = nullptr;
}

struct trie_census {
  uint64_t buffers = 0;
  uint64_t arrows = 0;
};

// After the final write steps: every buffer must be clean and unlocked; each
// becomes a plain copy of its committed block (not journaled, before-image
// equal to the data), ready for the next transaction.
void settle_subtree(void* node, int level, uint64_t prefix, trie_census& census) {
  if (!node) return;
  if (level == trie_levels) {
    block_buffer* buffer = static_cast<block_buffer*>(node);
    if (buffer->dirty || buffer->nb_locks) buffer_left_busy(prefix, buffer);
    buffer->journaled = 0;
    std::memcpy(buffer->before_image, buffer->data, db_block_size);
    buffer->has_before_image = 1;
    ++census.buffers;
    return;
  }
  arrow_node* arrow = static_cast<arrow_node*>(node);
  ++census.arrows;
  settle_subtree(arrow->child[0], level + 1, prefix << 1, census);
  settle_subtree(arrow->child[1], level + 1, (prefix << 1) | 1, census);
}

void settle_cache(block_cache& cache) {
  trie_census census;
  settle_subtree(cache.root, 0, 0, census);
  if (census.arrows + cache.nb_free_arrows != cache.nb_arrows ||
      census.buffers + cache.nb_free_buffers != cache.nb_buffers) {
    write_trace("nb_buffers=%d, nb_free_buffers=%d\n", int64_t(cache.nb_buffers),
                int64_t(cache.nb_free_buffers));
    write_trace("nb_arrows=%d, nb_free_arrows=%d\n", int64_t(cache.nb_arrows),
                int64_t(cache.nb_free_arrows));
    program_error("database block cache lost buffers or nodes");
  }
}

// Frees the buffers of blocks at or above `low` and the nodes left empty.
// True when the subtree is now empty.
bool drop_from(block_cache& cache, void** ref, int level, uint64_t prefix, uint64_t low) {
  if (!*ref) return true;
  if (level == trie_levels) {
    if (prefix < low) return false;
    forget_recent(cache, int64_t(prefix));
    give_buffer(cache, static_cast<block_buffer*>(*ref));
    *ref = nullptr;
    return true;
  }
  const int span_bits = trie_levels - level;
  const uint64_t last = (prefix << span_bits) + ((uint64_t(1) << span_bits) - 1);
  if (last < low) return false;
  arrow_node* node = static_cast<arrow_node*>(*ref);
  bool empty0 = drop_from(cache, &node->child[0], level + 1, prefix << 1, low);
  bool empty1 = drop_from(cache, &node->child[1], level + 1, (prefix << 1) | 1, low);
  if (empty0 && empty1) {
    give_arrow(cache, node);
    *ref = nullptr;
    return true;
  }
  return false;
}

// ---- the write steps of a flush ----

bool skipped(const block_buffer* buffer, bool skip_locked) {
  return skip_locked && buffer->nb_locks != 0;
}

// a. Changed old blocks without a before-image get their stored content.
int read_missing_before_images(open_database& db, bool skip_locked) {
  return visit_range(db, 1, db.block_count_at_start, [&](int64_t n, block_buffer* b) {
    if (!b->dirty || b->has_before_image || skipped(b, skip_locked)) return 0;
    int rc = read_db_block(db.file, n, b->before_image);
    if (rc < 0) return rc;
    b->has_before_image = 1;
    return 0;
  });
}

// b. Blocks added by this transaction are outside the committed state: they
// are written in place without a journal.
int write_new_blocks(open_database& db, bool skip_locked) {
  bool grown = false;
  return visit_range(db, db.block_count_at_start, beyond_every_block, [&](int64_t n, block_buffer* b) {
    if (!b->dirty || skipped(b, skip_locked)) return 0;
    if (!grown) {
      int rc = grow_db_file(db.file, header_block_count(db.header));
      if (rc < 0) return rc;
      grown = true;
    }
    int rc = write_tracked_block(db, n, b->data);
    if (rc < 0) return rc;
    b->dirty = 0;
    store_block_checksum(n, b->data);  // the buffer now reads as the file does
    return 0;
  });
}

// c. Before-images of changed old blocks, 61 to a group, ascending.
int write_before_images(open_database& db, bool skip_locked) {
  int64_t homes[db_journal_group_capacity];
  block_buffer* buffers[db_journal_group_capacity];
  size_t count = 0;
  auto write_group = [&]() -> int {
    int rc = write_journal_group(db, count, homes, buffers);
    if (rc < 0) return rc;
    for (size_t i = 0; i < count; ++i) buffers[i]->journaled = 1;
    count = 0;
    return 0;
  };
  int rc = visit_range(db, 1, db.block_count_at_start, [&](int64_t n, block_buffer* b) {
    if (!b->dirty || b->journaled || skipped(b, skip_locked)) return 0;
    homes[count] = n;
    buffers[count] = b;
    if (++count == db_journal_group_capacity) return write_group();
    return 0;
  });
  if (rc < 0) return rc;
  if (count > 0 || (db.header_changed && header_journal_start(db.header) == 0)) return write_group();
  return 0;
}

// d. The flagged header reaches the disk before any old block is overwritten.
int write_flagged_header(open_database& db) {
  if (!db.header_changed) return 0;
  int rc = sync_db_file(db.file);
  if (rc < 0) return rc;
  set_header_rollback_flag(db.header, true);
  rc = write_db_block(db.file, 0, db.header);
  if (rc < 0) return rc;
  return sync_db_file(db.file);
}

// e. Journaled changed blocks are written in place.
int write_journaled_blocks(open_database& db, bool skip_locked) {
  return visit_range(db, 1, db.block_count_at_start, [&](int64_t n, block_buffer* b) {
    if (!b->dirty || !b->journaled || skipped(b, skip_locked)) return 0;
    int rc = write_tracked_block(db, n, b->data);
    if (rc < 0) return rc;
    b->dirty = 0;
    store_block_checksum(n, b->data);  // the buffer now reads as the file does
    std::memcpy(b->before_image, b->data, db_block_size);
    return 0;
  });
}

int run_write_steps(open_database& db, bool skip_locked) {
  int rc = read_missing_before_images(db, skip_locked);
  if (rc == 0) rc = write_new_blocks(db, skip_locked);
  if (rc == 0) rc = write_before_images(db, skip_locked);
  if (rc == 0) rc = write_flagged_header(db);
  if (rc == 0) rc = write_journaled_blocks(db, skip_locked);
  return rc;
}

bool eviction_freed_enough(const block_cache& cache) {
  return cache.nb_free_buffers >= cache.nb_buffers / 4 * 3 &&
         cache.nb_free_arrows >= cache.nb_arrows / 4 * 3 && cache.nb_free_buffers >= 1000 &&
         cache.nb_free_arrows >= 1000;
}

uint64_t free_objects(const block_cache& cache) {
  return cache.nb_free_buffers + cache.nb_free_arrows;
}

// Frees the kept buffers this transaction has not used (clean, unlocked,
// released before it started) and the nodes left empty. True when the
// subtree is now empty.
bool drop_unused_kept(block_cache& cache, void** ref, int level, uint64_t prefix) {
  if (!*ref) return true;
  if (level == trie_levels) {
    block_buffer* buffer = static_cast<block_buffer*>(*ref);
    if (!buffer->dirty && buffer->nb_locks == 0 &&
        uint32_t(cache.clock - buffer->stamp) > uint32_t(cache.clock - cache.start_clock)) {
      forget_recent(cache, int64_t(prefix));
      give_buffer(cache, buffer);
      *ref = nullptr;
      return true;
    }
    return false;
  }
  arrow_node* node = static_cast<arrow_node*>(*ref);
  bool empty0 = drop_unused_kept(cache, &node->child[0], level + 1, prefix << 1);
  bool empty1 = drop_unused_kept(cache, &node->child[1], level + 1, (prefix << 1) | 1);
  if (empty0 && empty1) {
    give_arrow(cache, node);
    *ref = nullptr;
    return true;
  }
  return false;
}

// After a failed take: flush and evict; -264 when that freed nothing. Kept
// buffers of earlier transactions go first, without a flush, so that the
// flush decisions see this transaction's buffers only, as with a cache that
// started empty.
int make_room(open_database& db, int64_t block_number) {
  prune_path(db.cache, block_number);
  if (db.cache.holds_kept) {
    db.cache.holds_kept = false;
    const uint64_t kept_before = free_objects(db.cache);
    drop_unused_kept(db.cache, &db.cache.root, 0, 0);
    if (free_objects(db.cache) > kept_before) return 0;
  }
  const uint64_t before = free_objects(db.cache);
  int rc = cache_flush(db, false);
  if (rc < 0) return rc;
  if (free_objects(db.cache) > before) return 0;
  write_trace("error: db layer : cache.c : no buffer could be freed for block %d (%u chunks)\n",
              block_number, db.cache.chunk_count);
  return db_error_cache_exhausted;
}

// Marks "no buffer to be had" from load_new_buffer; never returned to callers.
constexpr int db_cache_room_needed = 1;

// Step 3 of a get: a fresh buffer for block n, hung at `slot`.
int load_new_buffer(open_database& db, int64_t block_number, bool is_new, void** slot,
                    block_buffer** out) {
  block_buffer* buffer = take_buffer(db);
  if (!buffer) return db_cache_room_needed;
  buffer->nb_locks = 1;
  if (is_new) {
    buffer->dirty = 1;
  } else {
    int rc = read_db_block(db.file, block_number, buffer->data);
    if (rc < 0) {
      give_buffer(db.cache, buffer);
      prune_path(db.cache, block_number);
      return rc;
    }
    std::memcpy(buffer->before_image, buffer->data, db_block_size);
    buffer->has_before_image = 1;
  }
  *slot = buffer;
  remember_recent(db.cache, block_number, buffer);
  *out = buffer;
  return 0;
}

}  // namespace

void set_cache_memory_load_source(memory_load_source source) { load_source.store(source); }

int cache_get_block(open_database& db, int64_t block_number, bool is_new, block_buffer** out) {
  *out = nullptr;
  for (;;) {
    if (block_number <= 0 || block_number >= header_block_count(db.header)) {
      return db_error_bad_block_number;
    }
    block_buffer* buffer = recall_recent(db.cache, block_number);
    if (!buffer) {
      void** slot = find_buffer_slot(db, block_number, true);
      if (!slot) {
        if (int rc = make_room(db, block_number); rc < 0) return rc;
        continue;
      }
      buffer = static_cast<block_buffer*>(*slot);
      if (buffer) {
        remember_recent(db.cache, block_number, buffer);
      } else {
        int rc = load_new_buffer(db, block_number, is_new, slot, out);
        if (rc == db_cache_room_needed) {
          if (rc = make_room(db, block_number); rc < 0) return rc;
          continue;
        }
        return rc;
      }
    }
    if (is_new) {
      if (buffer->nb_locks) cache_fault("new block requested while it is locked");
      buffer->dirty = 1;
      std::memset(buffer->data, 0, db_block_size);
    }
    if (buffer->nb_locks == 255) cache_fault("nb_locks > 255");
    ++buffer->nb_locks;
    *out = buffer;
    return 0;
  }
}

void cache_release_block(open_database& db, block_buffer* buffer) {
  if (!buffer) return;
  if (buffer->nb_locks == 0) cache_fault("release of an unlocked buffer");
  --buffer->nb_locks;
  buffer->stamp = db.cache.clock++;
}

void cache_mark_dirty(block_buffer* buffer) {
  if (buffer->nb_locks == 0) cache_fault("change of an unlocked buffer");
  buffer->dirty = 1;
}

void cache_discard_block(open_database& db, int64_t block_number) {
  if (block_number <= 0 || block_number >= header_block_count(db.header)) {
    cache_fault("discard of a block beyond the block count");
  }
  void** slot = find_buffer_slot(db, block_number, false);
  block_buffer* buffer = slot ? static_cast<block_buffer*>(*slot) : nullptr;
  if (!buffer || !buffer->dirty) return;
  if (buffer->nb_locks) cache_fault("discard of a locked buffer");
  if (buffer->has_before_image) {
    std::memcpy(buffer->data, buffer->before_image, db_block_size);
    buffer->dirty = 0;
    return;
  }
  forget_recent(db.cache, block_number);
  give_buffer(db.cache, buffer);
  *slot = nullptr;
  prune_path(db.cache, block_number);
}

void cache_evict(open_database& db) { evict_subtree(db.cache, &db.cache.root, 0, 0); }

void cache_teardown(open_database& db) {
  block_cache& cache = db.cache;
  teardown_subtree(cache, &cache.root, 0, 0);
  if (cache.nb_arrows != cache.nb_free_arrows || cache.nb_buffers != cache.nb_free_buffers) {
    write_trace("nb_buffers=%d, nb_free_buffers=%d\n", int64_t(cache.nb_buffers),
                int64_t(cache.nb_free_buffers));
    write_trace("nb_arrows=%d, nb_free_arrows=%d\n", int64_t(cache.nb_arrows),
                int64_t(cache.nb_free_arrows));
    program_error("database block cache lost buffers or nodes");
  }
}

int cache_flush(open_database& db, bool final) {
  block_cache& cache = db.cache;
  cache.flush_first_group = 0;
  cache.flush_total_blocks = 0;
  cache.flush_previous_journal_start = header_journal_start(db.header);
  if (final) {
    int rc = run_write_steps(db, false);
    if (rc < 0) return rc;
    settle_cache(cache);
    return 0;
  }
  cache_evict(db);
  if (eviction_freed_enough(cache)) return 0;
  int rc = run_write_steps(db, true);
  if (rc < 0) return rc;
  cache_evict(db);
  return 0;
}

void cache_free_memory(block_cache& cache) {
  for (uint32_t i = 0; i < cache.chunk_count; ++i) delete[] cache.chunks[i];
  delete[] cache.recent;
  cache = block_cache{};
}

void cache_keep_for_transaction(open_database& db) {
  block_cache& cache = db.cache;
  const int64_t block_count = header_block_count(db.header);
  drop_from(cache, &cache.root, 0, 0, uint64_t(block_count > 0 ? block_count : 0));
  cache.holds_kept = cache.root != nullptr;
  cache.start_clock = cache.clock;
}

void cache_note_direct_write(open_database& db, int64_t block_number) {
  if (block_number <= 0) return;
  if (recall_recent(db.cache, block_number)) {
    db.cache.stale_risk = true;
    return;
  }
  void** slot = find_buffer_slot(db, block_number, false);
  if (slot && *slot) db.cache.stale_risk = true;
}

}  // namespace tavrin
