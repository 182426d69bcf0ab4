#include "database/block_cache.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "database/block_io.h"
#include "database/cache_chunk_memory.h"
#include "database/changed_order.h"
#include "database/committed_blocks.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/open_database.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/reserved_memory.h"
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

static_assert(db_cache_chunk_size == cache_chunk_bytes);

// Chunks of the caches of closed databases, handed to any cache before new
// ones: a database opened after another was closed then works in memory
// already touched instead of new pages. At most the default cache's worth.
struct released_chunk_pool {
  std::mutex mutex;
  uint8_t* chunks[db_cache_default_chunks];  // guarded by mutex
  uint32_t count = 0;                        // guarded by mutex
};

released_chunk_pool& released_chunks() {
  static released_chunk_pool pool;
  return pool;
}

uint8_t* take_released_chunk() {
  released_chunk_pool& pool = released_chunks();
  std::lock_guard<std::mutex> guard(pool.mutex);
  return pool.count > 0 ? pool.chunks[--pool.count] : nullptr;
}

// False when the pool is full (the caller frees the chunk).
bool release_chunk(uint8_t* chunk) {
  released_chunk_pool& pool = released_chunks();
  std::lock_guard<std::mutex> guard(pool.mutex);
  if (pool.count == db_cache_default_chunks) return false;
  pool.chunks[pool.count++] = chunk;
  return true;
}

uint8_t* new_chunk() {
  if (uint8_t* chunk = take_released_chunk()) return chunk;
  return take_cache_chunk_memory();
}

// Whether a cache holding `chunks` may take one more under the memory rule.
bool memory_allows_chunk(uint32_t chunks) {
  return chunks < db_cache_memory_rule_chunks || current_memory_load() <= db_cache_memory_load_limit;
}

constexpr uint64_t arrows_per_chunk = db_cache_chunk_size / sizeof(arrow_node);
constexpr uint64_t buffers_per_chunk = db_cache_chunk_size / sizeof(block_buffer);

// Makes the free stacks room for every object of `chunks` chunks (twice the
// room they have, at least), moving the free objects over; false when the
// system refuses the memory.
bool grow_free_stacks(block_cache& cache, uint32_t chunks) {
  if (chunks <= cache.free_stack_chunks) return true;
  const uint32_t room = std::max(chunks, std::min(cache.free_stack_chunks * 2, db_cache_max_chunks));
  auto* arrows = static_cast<arrow_node**>(
      reserve_memory(room * arrows_per_chunk * sizeof(arrow_node*), memory_pages::small));
  auto* buffers = static_cast<block_buffer**>(
      reserve_memory(room * buffers_per_chunk * sizeof(block_buffer*), memory_pages::small));
  if (!arrows || !buffers) {
    release_memory(arrows, room * arrows_per_chunk * sizeof(arrow_node*));
    release_memory(buffers, room * buffers_per_chunk * sizeof(block_buffer*));
    return false;
  }
  if (cache.nb_free_arrows) std::memcpy(arrows, cache.free_arrows, cache.nb_free_arrows * sizeof(arrow_node*));
  if (cache.nb_free_buffers) {
    std::memcpy(buffers, cache.free_buffers, cache.nb_free_buffers * sizeof(block_buffer*));
  }
  release_memory(cache.free_arrows, cache.free_stack_chunks * arrows_per_chunk * sizeof(arrow_node*));
  release_memory(cache.free_buffers, cache.free_stack_chunks * buffers_per_chunk * sizeof(block_buffer*));
  cache.free_arrows = arrows;
  cache.free_buffers = buffers;
  cache.free_stack_chunks = room;
  return true;
}

void free_stacks_memory(block_cache& cache) {
  release_memory(cache.free_arrows, cache.free_stack_chunks * arrows_per_chunk * sizeof(arrow_node*));
  release_memory(cache.free_buffers, cache.free_stack_chunks * buffers_per_chunk * sizeof(block_buffer*));
  cache.free_arrows = nullptr;
  cache.free_buffers = nullptr;
  cache.free_stack_chunks = 0;
}

void* pool_take(open_database& db, size_t size) {
  block_cache& cache = db.cache;
  while (size_t(cache.chunk_end - cache.chunk_position) < size) {
    if (cache.chunk_count >= db.cache_size || cache.chunk_count >= db_cache_max_chunks) return nullptr;
    if (!memory_allows_chunk(cache.chunk_count)) return nullptr;
    if (!grow_free_stacks(cache, cache.chunk_count + 1)) return nullptr;
    uint8_t* chunk = nullptr;
    if (cache.spare_count > 0) {
      chunk = cache.spare_chunks[--cache.spare_count];
    } else {
      chunk = new_chunk();
      if (!chunk) return nullptr;
      ++cache.fresh_chunks;
    }
    cache.chunks[cache.chunk_count++] = chunk;
    cache.chunk_position = chunk;
    cache.chunk_end = chunk + db_cache_chunk_size;
  }
  void* p = cache.chunk_position;
  cache.chunk_position += size;
  return p;
}

// How far ahead of their use free objects are fetched: a walk often takes
// several nodes in a row, and a get one buffer.
constexpr uint64_t arrows_fetched_ahead = 6;
constexpr uint64_t buffers_fetched_ahead = 2;

arrow_node* take_arrow(open_database& db) {
  block_cache& cache = db.cache;
  arrow_node* node = nullptr;
  if (cache.nb_free_arrows > 0) {
    node = cache.free_arrows[--cache.nb_free_arrows];
    if (cache.nb_free_arrows >= arrows_fetched_ahead) {
      __builtin_prefetch(cache.free_arrows[cache.nb_free_arrows - arrows_fetched_ahead], 1);
    }
  } else {
    void* memory = pool_take(db, sizeof(arrow_node));
    if (!memory) return nullptr;
    node = new (memory) arrow_node;
    ++cache.nb_arrows;
  }
  node->child[0] = node->child[1] = nullptr;
  return node;
}

// ---- shortcuts to the trie nodes of one level ----

constexpr int shortcut_level = 57;
constexpr int below_shortcut_bits = 63 - shortcut_level;
constexpr uint32_t shortcut_entries = 8192;

uint64_t shortcut_prefix(int64_t block_number) { return uint64_t(block_number) >> below_shortcut_bits; }

path_shortcut& shortcut_entry(const block_cache& cache, uint64_t prefix) {
  return cache.shortcuts[prefix & (shortcut_entries - 1)];
}

// The node of the shortcut level above block n, or nullptr when not known.
arrow_node* recall_shortcut(const block_cache& cache, int64_t block_number) {
  if (!cache.shortcuts) return nullptr;
  const uint64_t prefix = shortcut_prefix(block_number);
  const path_shortcut& entry = shortcut_entry(cache, prefix);
  return entry.round == cache.shortcut_round && entry.prefix == prefix ? entry.node : nullptr;
}

void remember_shortcut(block_cache& cache, int64_t block_number, arrow_node* node) {
  if (!cache.shortcuts) {
    cache.shortcuts = new (std::nothrow) path_shortcut[shortcut_entries]();
    if (!cache.shortcuts) return;
  }
  const uint64_t prefix = shortcut_prefix(block_number);
  shortcut_entry(cache, prefix) = path_shortcut{prefix, node, cache.shortcut_round};
}

// The node at `level` whose path is `prefix` (its level bits) is freed.
void forget_shortcut(block_cache& cache, int level, uint64_t prefix, const arrow_node* node) {
  if (level != shortcut_level || !cache.shortcuts) return;
  path_shortcut& entry = shortcut_entry(cache, prefix);
  if (entry.node == node) entry = path_shortcut{};
}

// Makes every entry stale (a new transaction); the table is wiped only when
// the round counter comes round to an old value.
void forget_all_shortcuts(block_cache& cache) {
  if (++cache.shortcut_round == 0 && cache.shortcuts) {
    std::memset(static_cast<void*>(cache.shortcuts), 0, shortcut_entries * sizeof(path_shortcut));
    cache.shortcut_round = 1;
  }
}

// `level` and `prefix` (the node's path, level bits) name the node freed.
void give_arrow(block_cache& cache, arrow_node* node, int level, uint64_t prefix) {
  forget_shortcut(cache, level, prefix, node);
  if (node == cache.low_node) cache.low_node = nullptr;
  cache.free_arrows[cache.nb_free_arrows++] = node;
}

block_buffer* take_buffer(open_database& db) {
  block_cache& cache = db.cache;
  block_buffer* buffer = nullptr;
  if (cache.nb_free_buffers > 0) {
    buffer = cache.free_buffers[--cache.nb_free_buffers];
    if (cache.nb_free_buffers >= buffers_fetched_ahead) {
      // Its header and data are written when it is taken.
      const uint8_t* next = reinterpret_cast<const uint8_t*>(
          cache.free_buffers[cache.nb_free_buffers - buffers_fetched_ahead]);
      for (size_t offset = 0; offset < offsetof(block_buffer, before_image); offset += 64) {
        __builtin_prefetch(next + offset, 1);
      }
    }
  } else {
    void* memory = pool_take(db, sizeof(block_buffer));
    if (!memory) return nullptr;
    buffer = new (memory) block_buffer;
    ++cache.nb_buffers;
  }
  // The data are filled by the caller (read, copied or zeroed); the
  // before-image counts only once has_before_image is set.
  std::memset(static_cast<void*>(buffer), 0, offsetof(block_buffer, data));
  return buffer;
}

void give_buffer(block_cache& cache, block_buffer* buffer) {
  if (buffer->dirty) --cache.nb_dirty;
  buffer->dirty = 0;  // a listed buffer that left the trie counts as clean
  buffer->nb_locks = 0;
  cache.free_buffers[cache.nb_free_buffers++] = buffer;
}

// ---- the table of recent lookups ----

constexpr uint32_t first_recent_entries = 4096;
// Few collisions: most gets of a cached block find it without a trie walk.
constexpr uint64_t recent_entries_per_buffer = 4;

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

size_t recent_table_bytes(uint64_t entries) { return size_t(entries) * sizeof(recent_block); }

// The entries a table needs for `buffers` buffers: a power of two.
uint64_t recent_entries_for(uint64_t buffers, uint64_t at_least) {
  uint64_t entries = at_least;
  while (entries < buffers * recent_entries_per_buffer) entries *= 2;
  return entries;
}

uint64_t whole_cache_buffers(uint32_t cache_chunks) {
  return uint64_t(cache_chunks) * db_cache_chunk_size / sizeof(block_buffer);
}

// A zeroed table of `entries`, backed with memory at once: the lookups of
// the transactions land anywhere in it, and one that reaches a page nobody
// wrote yet would wait for the system to supply it, in the middle of a get
// (the clearing of a well-filled table writes it whole anyway). nullptr when
// memory is short.
recent_block* reserve_recent_table(uint64_t entries) {
  const size_t bytes = recent_table_bytes(entries);
  auto* table = static_cast<recent_block*>(reserve_memory(bytes, memory_pages::large_when_aligned));
  if (table) populate_pages(table, bytes);
  return table;
}

// Makes the table large enough for the buffer count, moving the entries
// over; keeps the old one when memory is short. The first table is sized
// for the whole cache (`cache_chunks` full of buffers), so it seldom grows
// inside a transaction.
void size_recent_table(block_cache& cache, uint32_t cache_chunks) {
  const uint64_t old_entries = cache.recent ? uint64_t(cache.recent_mask) + 1 : 0;
  const uint64_t whole_cache = whole_cache_buffers(cache_chunks);
  const uint64_t wanted = recent_entries_for(std::max(cache.nb_buffers, cache.recent ? 0 : whole_cache),
                                             cache.recent ? old_entries : first_recent_entries);
  if (wanted == old_entries) return;
  recent_block* table = reserve_recent_table(wanted);
  if (!table) return;
  for (uint64_t i = 0; i < old_entries; ++i) {
    const recent_block& old_entry = cache.recent[i];
    if (old_entry.buffer) table[uint64_t(old_entry.block_number) & (wanted - 1)] = old_entry;
  }
  release_memory(cache.recent, recent_table_bytes(old_entries));
  cache.recent = table;
  cache.recent_mask = uint32_t(wanted - 1);
  // Moved entries are listed nowhere: the transaction's end clears it all.
  cache.recent_used_count = old_entries ? cache.recent_mask : 0;
}

// Between transactions, after clear_recent: a table made before the cache
// was allowed more chunks is replaced by an empty one sized for the whole
// cache, so that no transaction has to grow it while it fills the cache.
// Keeps the old one when memory is short.
void size_recent_table_for_cache(block_cache& cache, uint32_t cache_chunks) {
  if (!cache.recent) return;  // the first get sizes it
  const uint64_t old_entries = uint64_t(cache.recent_mask) + 1;
  const uint64_t wanted = recent_entries_for(whole_cache_buffers(cache_chunks), old_entries);
  if (wanted == old_entries) return;
  recent_block* table = reserve_recent_table(wanted);
  if (!table) return;
  release_memory(cache.recent, recent_table_bytes(old_entries));
  cache.recent = table;
  cache.recent_mask = uint32_t(wanted - 1);
  cache.recent_used_count = 0;
}

// Appends to a growing array of the system's memory; false when short.
template <class T>
bool append(T*& items, size_t& count, size_t& capacity, T item) {
  if (count == capacity) {
    const size_t grown = capacity ? capacity * 2 : 1024;
    T* larger = new (std::nothrow) T[grown];
    if (!larger) return false;
    if (count) std::memcpy(larger, items, count * sizeof(T));
    delete[] items;
    items = larger;
    capacity = grown;
  }
  items[count++] = item;
  return true;
}

// Makes room for `wanted` items at once, keeping the first `count`, and
// backs the room with memory: for the lists a get appends to, so that a
// transaction as large as the cache neither grows them nor touches fresh
// pages of them. Keeps the old room when memory is short.
template <class T>
void reserve_items(T*& items, size_t count, size_t& capacity, size_t wanted) {
  if (capacity >= wanted) return;
  T* larger = new (std::nothrow) T[wanted];
  if (!larger) return;
  if (count) std::memcpy(larger, items, count * sizeof(T));
  populate_pages(larger + count, (wanted - count) * sizeof(T));
  delete[] items;
  items = larger;
  capacity = wanted;
}

// Makes the commit's sort room (changed_keys) hold `wanted` pairs, backed
// with memory, between transactions: a commit that lists more changed
// buffers than any before then neither takes nor touches fresh memory
// while it orders them. Keeps the old room when memory is short; the sort
// still grows it when a list outruns it.
void reserve_sort_room(block_cache& cache, size_t wanted) {
  if (cache.changed_keys_capacity >= wanted) return;
  changed_key* room = new (std::nothrow) changed_key[wanted];
  if (!room) return;
  populate_pages(room, wanted * sizeof(changed_key));
  delete[] cache.changed_keys;
  cache.changed_keys = room;
  cache.changed_keys_capacity = wanted;
}

void remember_recent(block_cache& cache, uint32_t cache_chunks, int64_t block_number, block_buffer* buffer) {
  if (!cache.recent || cache.nb_buffers * recent_entries_per_buffer > uint64_t(cache.recent_mask) + 1) {
    size_recent_table(cache, cache_chunks);
  }
  if (!cache.recent) return;
  const uint32_t slot = uint32_t(uint64_t(block_number) & cache.recent_mask);
  recent_block& entry = cache.recent[slot];
  if (!entry.buffer && cache.recent_used_count <= cache.recent_mask / 4) {
    append(cache.recent_used, cache.recent_used_count, cache.recent_used_capacity, slot);
  }
  entry.block_number = block_number;
  entry.buffer = buffer;
}

// Clears the entries of this transaction: those listed, or the whole table
// when many were filled (or the list could not grow).
void clear_recent(block_cache& cache) {
  if (!cache.recent) return;
  if (cache.recent_used_count > cache.recent_mask / 4) {
    std::memset(static_cast<void*>(cache.recent), 0, (uint64_t(cache.recent_mask) + 1) * sizeof(recent_block));
  } else {
    for (size_t i = 0; i < cache.recent_used_count; ++i) cache.recent[cache.recent_used[i]] = recent_block{};
  }
  cache.recent_used_count = 0;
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
  if (arrow_node* near = recall_shortcut(cache, block_number)) {
    ref = &near->child[bit_at_level(block_number, shortcut_level)];
    level = shortcut_level + 1;
  } else if (low && cache.low_node) {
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
    if (level == shortcut_level) remember_shortcut(cache, block_number, node);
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
    give_arrow(cache, node, depth, uint64_t(block_number) >> (trie_levels - depth));
    *node_ref = nullptr;
  }
}

bool evictable(const block_cache& cache, const block_buffer* buffer) {
  return !buffer->dirty && buffer->nb_locks == 0 && uint32_t(cache.clock - buffer->stamp) > db_cache_keep_releases;
}

// The lowest levels are walked one level at a time: every node and buffer of
// a level is asked for before the first of them is read, so that the walk
// waits on memory once per level instead of once per object.
constexpr int level_walk_depth = 6;
constexpr int level_walk_top = trie_levels - level_walk_depth;

// The subtree at `level` (at least level_walk_top): frees what the recursive
// walk below frees (the buffers, then the nodes left empty, deepest level
// first). Level k of the subtree holds at most 2^k objects, kept from index
// 2^k - 1 of the arrays. True when the subtree is now empty.
bool evict_by_levels(block_cache& cache, void** ref, int level, uint64_t prefix) {
  constexpr size_t room = (size_t(2) << level_walk_depth) - 1;
  const int depth = trie_levels - level;
  void** refs[room];
  uint64_t prefixes[room];
  size_t counts[level_walk_depth + 1] = {};
  auto first = [](int k) { return (size_t(1) << k) - 1; };
  refs[0] = ref;
  prefixes[0] = prefix;
  counts[0] = *ref ? 1 : 0;
  for (int k = 0; k < depth; ++k) {
    const bool buffers_next = k + 1 == depth;
    size_t next = first(k + 1);
    for (size_t i = first(k); i < first(k) + counts[k]; ++i) {
      arrow_node* node = static_cast<arrow_node*>(*refs[i]);
      for (int side = 0; side < 2; ++side) {
        if (!node->child[side]) continue;
        const uint64_t child_prefix = (prefixes[i] << 1) | uint64_t(side);
        __builtin_prefetch(node->child[side]);
        if (buffers_next && cache.recent) __builtin_prefetch(&cache.recent[child_prefix & cache.recent_mask], 1);
        refs[next] = &node->child[side];
        prefixes[next++] = child_prefix;
      }
    }
    counts[k + 1] = next - first(k + 1);
  }
  for (size_t i = first(depth); i < first(depth) + counts[depth]; ++i) {
    block_buffer* buffer = static_cast<block_buffer*>(*refs[i]);
    if (!evictable(cache, buffer)) continue;
    forget_recent(cache, int64_t(prefixes[i]));
    give_buffer(cache, buffer);
    *refs[i] = nullptr;
  }
  for (int k = depth - 1; k >= 0; --k) {
    for (size_t i = first(k); i < first(k) + counts[k]; ++i) {
      arrow_node* node = static_cast<arrow_node*>(*refs[i]);
      if (node->child[0] || node->child[1]) continue;
      give_arrow(cache, node, level + k, prefixes[i]);
      *refs[i] = nullptr;
    }
  }
  return !*ref;
}

#ifdef TAVRIN_TEST_HOOKS
std::atomic<bool> eviction_by_levels{true};
#endif

// Frees clean, unlocked buffers released more than 100 releases ago, and the
// nodes that are left empty. True when the subtree is now empty.
bool evict_subtree(block_cache& cache, void** ref, int level, uint64_t prefix) {
  if (!*ref) return true;
  if (level == trie_levels) {
    block_buffer* buffer = static_cast<block_buffer*>(*ref);
    if (evictable(cache, buffer)) {
      forget_recent(cache, int64_t(prefix));
      give_buffer(cache, buffer);
      *ref = nullptr;
      return true;
    }
    return false;
  }
#ifdef TAVRIN_TEST_HOOKS
  const bool by_levels = eviction_by_levels.load(std::memory_order_relaxed);
#else
  constexpr bool by_levels = true;
#endif
  if (by_levels && level == level_walk_top) return evict_by_levels(cache, ref, level, prefix);
  arrow_node* node = static_cast<arrow_node*>(*ref);
  // The second child is asked for while the first one's subtree is walked.
  if (node->child[1]) __builtin_prefetch(node->child[1]);
  bool empty0 = evict_subtree(cache, &node->child[0], level + 1, prefix << 1);
  bool empty1 = evict_subtree(cache, &node->child[1], level + 1, (prefix << 1) | 1);
  if (empty0 && empty1) {
    give_arrow(cache, node, level, prefix);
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
  give_arrow(cache, node, level, prefix);
  *ref = nullptr;
}

uint64_t free_objects(const block_cache& cache) {
  return cache.nb_free_buffers + cache.nb_free_arrows;
}

// After a failed take: the transaction's hook evicts, and flushes when that
// is not enough; -264 when nothing could be freed.
int make_room(open_database& db, int64_t block_number) {
  prune_path(db.cache, block_number);
  const uint64_t before = free_objects(db.cache);
  int rc = db.cache.room_hook ? db.cache.room_hook(db) : 0;
  if (rc < 0) return rc;
  if (free_objects(db.cache) > before) return 0;
  write_trace("error: db layer : cache.c : no buffer could be freed for block %d (%u chunks)\n",
              block_number, db.cache.chunk_count);
  return db_error_cache_exhausted;
}

// A block as the file holds it: the database's committed copy, or a read
// (whose result becomes the copy).
int load_block(open_database& db, int64_t block_number, uint8_t* data) {
  if (const uint8_t* kept = find_committed_block(db.committed, block_number)) {
    std::memcpy(data, kept, db_block_size);
    return 0;
  }
  int rc = load_db_block(db.read_ahead, db.file, block_number, header_block_count(db.header), data);
  if (rc == 0) keep_committed_block(db.committed, block_number, data);
  return rc;
}

// Notes a buffer that has just become dirty.
void list_changed(block_cache& cache, block_buffer* buffer) {
  if (!append(cache.changed, cache.changed_count, cache.changed_capacity, buffer)) {
    program_error("database block cache: no memory for the list of changed blocks");
  }
}

// Asks for all the cache lines of a block's data at once: the caller reads
// them next, and a node is read from its start to its end.
void prefetch_block_data(const uint8_t* data) {
  for (size_t offset = 0; offset < db_block_size; offset += 64) __builtin_prefetch(data + offset);
}

// Marks "no buffer to be had" from load_new_buffer; never returned to callers.
constexpr int db_cache_room_needed = 1;

// Step 3 of a get: a fresh buffer for block n, hung at `slot`.
int load_new_buffer(open_database& db, int64_t block_number, bool is_new, void** slot,
                    block_buffer** out) {
  block_buffer* buffer = take_buffer(db);
  if (!buffer) return db_cache_room_needed;
  buffer->nb_locks = 1;
  buffer->block_number = block_number;
  if (is_new) {
    std::memset(buffer->data, 0, db_block_size);
    buffer->dirty = 1;
    ++db.cache.nb_dirty;
    list_changed(db.cache, buffer);
  } else {
    int rc = load_block(db, block_number, buffer->data);
    if (rc < 0) {
      give_buffer(db.cache, buffer);
      prune_path(db.cache, block_number);
      return rc;
    }
    std::memcpy(buffer->before_image, buffer->data, db_block_size);
    buffer->has_before_image = 1;
  }
  *slot = buffer;
  remember_recent(db.cache, db.cache_size, block_number, buffer);
  *out = buffer;
  return 0;
}

// Sorts the first `count` changed buffers by block number, then address:
// through (block number, buffer) pairs, so that a comparison touches no
// buffer (a flush orders tens of thousands of them), or in place when there
// is no memory for the pairs. The pairs take twice the count: the list
// itself and those out of its ascending run.
void sort_changed(block_cache& cache, size_t count) {
  if (cache.changed_keys_capacity < 2 * count) {
    // Grown by doubling: a list a little longer at every commit does not
    // take fresh memory, page by page, at every commit.
    const size_t grown = std::max(2 * count, cache.changed_keys_capacity * 2);
    delete[] cache.changed_keys;
    cache.changed_keys_capacity = 0;
    cache.changed_keys = new (std::nothrow) changed_key[grown];
    if (cache.changed_keys) cache.changed_keys_capacity = grown;
  }
  if (!cache.changed_keys) {
    std::sort(cache.changed, cache.changed + count, [](const block_buffer* a, const block_buffer* b) {
      return a->block_number != b->block_number ? a->block_number < b->block_number : a < b;
    });
    return;
  }
  changed_key* keys = cache.changed_keys;
  for (size_t i = 0; i < count; ++i) keys[i] = changed_key{cache.changed[i]->block_number, cache.changed[i]};
  order_changed_keys(keys, count, keys + count, cache.changed);
}

}  // namespace

void set_cache_memory_load_source(memory_load_source source) { load_source.store(source); }

#ifdef TAVRIN_TEST_HOOKS
namespace {
void count_dirty_below(const void* ref, int level, uint64_t& count, int64_t* numbers) {
  if (!ref) return;
  if (level == trie_levels) {
    const block_buffer* buffer = static_cast<const block_buffer*>(ref);
    if (!buffer->dirty) return;
    if (numbers) numbers[count] = buffer->block_number;
    ++count;
    return;
  }
  const arrow_node* node = static_cast<const arrow_node*>(ref);
  count_dirty_below(node->child[0], level + 1, count, numbers);
  count_dirty_below(node->child[1], level + 1, count, numbers);
}

void count_held_below(const void* ref, int level, uint64_t& count, int64_t* numbers) {
  if (!ref) return;
  if (level == trie_levels) {
    if (numbers) numbers[count] = static_cast<const block_buffer*>(ref)->block_number;
    ++count;
    return;
  }
  const arrow_node* node = static_cast<const arrow_node*>(ref);
  count_held_below(node->child[0], level + 1, count, numbers);
  count_held_below(node->child[1], level + 1, count, numbers);
}
}  // namespace

uint64_t cache_count_held_buffers(const block_cache& cache, int64_t* numbers) {
  uint64_t count = 0;
  count_held_below(cache.root, 0, count, numbers);
  return count;
}

uint64_t cache_count_dirty_buffers(const block_cache& cache, int64_t* numbers) {
  uint64_t count = 0;
  count_dirty_below(cache.root, 0, count, numbers);
  return count;
}
#endif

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
        remember_recent(db.cache, db.cache_size, block_number, buffer);
      } else {
        int rc = load_new_buffer(db, block_number, is_new, slot, out);
        if (rc == db_cache_room_needed) {
          if (rc = make_room(db, block_number); rc < 0) return rc;
          continue;
        }
        if (rc == 0) ++db.cache.locks_held;
        return rc;
      }
    }
    if (is_new) {
      if (buffer->nb_locks) cache_fault("new block requested while it is locked");
      if (!buffer->dirty) {
        list_changed(db.cache, buffer);
        ++db.cache.nb_dirty;
      }
      buffer->dirty = 1;
      std::memset(buffer->data, 0, db_block_size);
    }
    if (buffer->nb_locks == 255) cache_fault("nb_locks > 255");
    buffer->taken_again = 1;
    prefetch_block_data(buffer->data);
    ++buffer->nb_locks;
    ++db.cache.locks_held;
    *out = buffer;
    return 0;
  }
}

namespace {

// Where a read-only look at block n finds it without a get: the committed
// copy when this transaction has changed no block yet or the cache holds no
// buffer of it (a null `kept` then), or nothing when the look must take the
// buffer, or the block lies outside the file (a get, which reports it).
enum class read_source { get, kept, unheld };

read_source find_read_source(open_database& db, int64_t block_number, const uint8_t** kept) {
  *kept = nullptr;
  if (block_number <= 0 || block_number >= header_block_count(db.header)) return read_source::get;
  // Until this transaction changes a block, every buffer holds what the
  // file holds, as the committed copies do: a copy answers without a look
  // for a buffer.
  *kept = find_committed_block(db.committed, block_number);
  if (*kept && db.cache.changed_count == 0) return read_source::kept;
  if (recall_recent(db.cache, block_number)) return read_source::get;
  void** slot = find_buffer_slot(db, block_number, false);
  if (slot && *slot) return read_source::get;
  return *kept ? read_source::kept : read_source::unheld;
}

}  // namespace

int cache_read_block(open_database& db, int64_t block_number, const uint8_t** view, block_buffer** out) {
  *view = nullptr;
  *out = nullptr;
  const uint8_t* kept = nullptr;
  if (find_read_source(db, block_number, &kept) == read_source::kept) {
    *view = kept;
    return 0;
  }
  const int rc = cache_get_block(db, block_number, false, out);
  if (rc == 0) *view = (*out)->data;
  return rc;
}

int cache_copy_block(open_database& db, int64_t block_number, uint8_t out[512]) {
  const uint8_t* kept = nullptr;
  switch (find_read_source(db, block_number, &kept)) {
    case read_source::kept:
      std::memcpy(out, kept, db_block_size);
      return 0;
    case read_source::unheld:
      // Before the transaction changes a block no flush can fall, and the
      // file holds what a buffer would; after, the block takes its buffer
      // as any get does, so the chunks fill and flushes fall where they did.
      if (db.cache.changed_count == 0)
        return load_db_block(db.read_ahead, db.file, block_number, header_block_count(db.header), out);
      break;
    case read_source::get:
      break;
  }
  block_buffer* buffer = nullptr;
  const int rc = cache_get_block(db, block_number, false, &buffer);
  if (rc < 0) return rc;
  std::memcpy(out, buffer->data, db_block_size);
  cache_release_block(db, buffer);
  return 0;
}

void cache_release_block(open_database& db, block_buffer* buffer) {
  if (!buffer) return;
  if (buffer->nb_locks == 0) cache_fault("release of an unlocked buffer");
  --buffer->nb_locks;
  --db.cache.locks_held;
  buffer->stamp = db.cache.clock++;
}

void cache_mark_dirty(open_database& db, block_buffer* buffer) {
  if (buffer->nb_locks == 0) cache_fault("change of an unlocked buffer");
  if (!buffer->dirty) {
    list_changed(db.cache, buffer);
    ++db.cache.nb_dirty;
  }
  buffer->dirty = 1;
}

void cache_mark_written(open_database& db, block_buffer* buffer) {
  if (buffer->dirty) --db.cache.nb_dirty;
  buffer->dirty = 0;
}

void cache_expect_taken_again(block_buffer* buffer) { buffer->taken_again = 1; }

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
    --db.cache.nb_dirty;
    return;
  }
  forget_recent(db.cache, block_number);
  give_buffer(db.cache, buffer);
  *slot = nullptr;
  prune_path(db.cache, block_number);
}

namespace {

// The changed list is walked in passes that read one header line of each
// buffer, filled long before (a flush lists tens of thousands): the buffers
// this many entries ahead are asked for while one is read.
constexpr size_t changed_fetched_ahead = 16;

void prefetch_changed_entry(const block_cache& cache, size_t i) {
  if (i + changed_fetched_ahead < cache.changed_count) __builtin_prefetch(cache.changed[i + changed_fetched_ahead]);
}

#ifdef TAVRIN_TEST_HOOKS
std::atomic<bool> changed_list_shortcuts{true};
#endif

bool changed_list_shortcuts_on() {
#ifdef TAVRIN_TEST_HOOKS
  return changed_list_shortcuts.load(std::memory_order_relaxed);
#else
  return true;
#endif
}

// Whether the count of dirty buffers may stand for a walk of the list: with
// none dirty, no entry is kept.
bool dirty_count_answers(const block_cache& cache) { return changed_list_shortcuts_on() && cache.nb_dirty == 0; }

// Keeps the dirty entries of the list, in their order; returns their number.
// A buffer that is dirty is counted in nb_dirty, wherever it is listed.
size_t keep_dirty_entries(block_cache& cache) {
  if (dirty_count_answers(cache)) return 0;
  size_t kept = 0;
  for (size_t i = 0; i < cache.changed_count; ++i) {
    prefetch_changed_entry(cache, i);
    if (cache.changed[i]->dirty) cache.changed[kept++] = cache.changed[i];
  }
  return kept;
}

}  // namespace

void cache_forget_written_buffers(open_database& db) { db.cache.changed_count = keep_dirty_entries(db.cache); }

block_buffer* const* cache_changed_buffers(open_database& db, size_t* count) {
  block_cache& cache = db.cache;
  // Clean entries (written since, discarded, or left the trie) drop out;
  // the rest are sorted by block number, each once. Blocks mostly become
  // dirty in ascending order (new blocks, runs of records): one pass keeps
  // the dirty entries, drops a repeat of the entry kept just before, and
  // checks the order; only a list out of order is sorted.
  const auto in_order = [](const block_buffer* a, const block_buffer* b) {
    return a->block_number != b->block_number ? a->block_number < b->block_number : a < b;
  };
  // The sort's (block number, buffer) pairs are made in the same pass, while
  // each buffer's line is at hand, when the room for them is there.
  const bool room = changed_list_shortcuts_on() && cache.changed_keys_capacity >= 2 * cache.changed_count;
  changed_key* keys = room ? cache.changed_keys : nullptr;
  size_t kept = 0;
  bool ordered = true;
  for (size_t i = 0; i < cache.changed_count; ++i) {
    prefetch_changed_entry(cache, i);
    block_buffer* b = cache.changed[i];
    if (!b->dirty) continue;
    if (kept > 0) {
      const block_buffer* before = cache.changed[kept - 1];
      if (before == b) continue;
      if (ordered && in_order(b, before)) ordered = false;
    }
    if (keys) keys[kept] = changed_key{b->block_number, b};
    cache.changed[kept++] = b;
  }
  if (!ordered) {
    if (keys) {
      order_changed_keys(keys, kept, keys + kept, cache.changed);
    } else {
      sort_changed(cache, kept);
    }
    kept = size_t(std::unique(cache.changed, cache.changed + kept) - cache.changed);
  }
  cache.changed_count = kept;
  *count = kept;
  return cache.changed;
}

void cache_evict(open_database& db) { evict_subtree(db.cache, &db.cache.root, 0, 0); }

#ifdef TAVRIN_TEST_HOOKS
namespace {
std::atomic<bool> eviction_forecast{true};
}  // namespace
void set_cache_eviction_forecast(bool on) { eviction_forecast.store(on); }
void set_cache_eviction_by_levels(bool on) { eviction_by_levels.store(on); }
void set_cache_changed_list_shortcuts(bool on) { changed_list_shortcuts.store(on); }
#endif

namespace {
// An eviction has done enough when three quarters of the objects of a kind,
// and at least 1,000 of them, are free.
bool enough_free(uint64_t free_count, uint64_t total) { return free_count >= total / 4 * 3 && free_count >= 1000; }
}  // namespace

bool cache_eviction_may_free_enough(const block_cache& cache) {
#ifdef TAVRIN_TEST_HOOKS
  if (!eviction_forecast.load()) return true;
#endif
  // Every buffer in the trie but the dirty ones freed: the most an eviction
  // can reach. Nothing is said of the nodes; the test needs both.
  return enough_free(cache.nb_buffers - cache.nb_dirty, cache.nb_buffers);
}

bool cache_eviction_freed_enough(const block_cache& cache) {
  return enough_free(cache.nb_free_buffers, cache.nb_buffers) &&
         enough_free(cache.nb_free_arrows, cache.nb_arrows);
}

void cache_check_settled(open_database& db) {
  block_cache& cache = db.cache;
  bool settled = cache.locks_held == 0;
  for (size_t i = 0; settled && i < cache.changed_count; ++i) settled = !cache.changed[i]->dirty;
  if (settled) return;
  // Find and report the offending buffer (this ends the process).
  teardown_subtree(cache, &cache.root, 0, 0);
  program_error("database block cache: lock count and buffers disagree");
}

namespace {

// The spare chunks kept ready after a transaction of `most` chunks, the
// largest so far (before the cache size caps them).
uint32_t spares_wanted(uint32_t most) { return most + std::max(most / 4, 2u); }

// Backs every page of the chunks this transaction took from the system
// with memory, written or not, before they are kept for later ones.
void populate_fresh_chunks(const block_cache& cache) {
  for (uint32_t i = cache.chunk_count - cache.fresh_chunks; i < cache.chunk_count; ++i) {
    populate_pages(cache.chunks[i], db_cache_chunk_size);
  }
}

// After a transaction larger than any before it, the spares are made
// enough for one a quarter larger (two chunks larger at least): chunks are
// taken now, backed with memory, while the cache may still grow. A later
// transaction that grows a little beyond the largest then works in chunks
// already in memory instead of waiting, in the middle of whichever get
// needed the chunk, for the system to supply and clear a fresh one. The chunks a transaction may use, and the
// rules for taking them, are unchanged: the spares are seen by none.
void keep_chunks_ready(block_cache& cache, uint32_t keep_chunks) {
  const uint32_t wanted = std::min({keep_chunks, db_cache_max_chunks, spares_wanted(cache.most_chunks)});
  while (cache.spare_count < wanted) {
    if (!memory_allows_chunk(cache.spare_count)) return;
    uint8_t* chunk = new_chunk();
    if (!chunk) return;
    populate_pages(chunk, db_cache_chunk_size);
    cache.spare_chunks[cache.spare_count++] = chunk;
  }
}

// The reset of cache_reset; `closing`: the memory is about to be freed, so
// nothing is made ready for a next transaction.
void reset_cache(block_cache& cache, uint32_t keep_chunks, bool closing) {
  if (cache.fresh_chunks > 0 && !closing) populate_fresh_chunks(cache);
  const bool grew = cache.chunk_count > cache.most_chunks;
  if (grew) cache.most_chunks = cache.chunk_count;
  clear_recent(cache);
  if (!closing) size_recent_table_for_cache(cache, keep_chunks);
  forget_all_shortcuts(cache);
  for (uint32_t i = 0; i < cache.chunk_count; ++i) {
    if (cache.spare_count < keep_chunks && cache.spare_count < db_cache_max_chunks) {
      cache.spare_chunks[cache.spare_count++] = cache.chunks[i];
    } else {
      give_cache_chunk_memory(cache.chunks[i]);
    }
    cache.chunks[i] = nullptr;
  }
  while (cache.spare_count > keep_chunks) give_cache_chunk_memory(cache.spare_chunks[--cache.spare_count]);
  if (grew && !closing) keep_chunks_ready(cache, keep_chunks);
  cache.fresh_chunks = 0;
  cache.chunk_count = 0;
  cache.chunk_position = cache.chunk_end = nullptr;
  cache.root = nullptr;
  cache.low_node = nullptr;
  cache.clock = 0;
  cache.nb_buffers = cache.nb_free_buffers = 0;
  cache.nb_arrows = cache.nb_free_arrows = 0;
  cache.locks_held = 0;
  cache.nb_dirty = 0;
  cache.changed_count = 0;
  cache.flush_first_group = cache.flush_total_blocks = cache.flush_previous_journal_start = 0;
  if (!closing) {
    // Every buffer of the whole cache listed once as changed, and ordered
    // at the commit; every slot the recent table lists before it is cleared
    // whole instead.
    const size_t whole_cache = size_t(whole_cache_buffers(keep_chunks));
    reserve_items(cache.changed, 0, cache.changed_capacity, whole_cache);
    reserve_sort_room(cache, 2 * whole_cache);
    if (cache.recent) {
      reserve_items(cache.recent_used, 0, cache.recent_used_capacity, size_t(cache.recent_mask / 4 + 1));
    }
  }
}

}  // namespace

void cache_reset(block_cache& cache, uint32_t keep_chunks) { reset_cache(cache, keep_chunks, false); }

void cache_free_memory(block_cache& cache) {
  reset_cache(cache, db_cache_max_chunks, true);
  for (uint32_t i = 0; i < cache.spare_count; ++i) {
    if (!release_chunk(cache.spare_chunks[i])) give_cache_chunk_memory(cache.spare_chunks[i]);
  }
  if (cache.recent) release_memory(cache.recent, recent_table_bytes(uint64_t(cache.recent_mask) + 1));
  free_stacks_memory(cache);
  delete[] cache.shortcuts;
  delete[] cache.recent_used;
  delete[] cache.changed;
  delete[] cache.changed_keys;
  cache = block_cache{};
}

}  // namespace tavrin
