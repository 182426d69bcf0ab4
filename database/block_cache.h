// database/block_cache.h: the per-transaction cache of database blocks.
//
// Inside a transaction every block is read and changed through this cache
// (a read-only look, cache_read_block, may be served by the database's
// committed copy of a block the cache holds no buffer of, or of any block
// before the transaction changes one: the same bytes; a copy of a block,
// cache_copy_block, is read from the file when neither holds it and the
// transaction has changed no block yet, and then takes no buffer).
// cache_get_block hands out a locked buffer (nb_locks counts the current
// users, at most 255); every get is paired with one cache_release_block.
// Before changing a buffer's data the caller marks it dirty. Changed
// buffers stay in memory until the commit (database/transaction.h), which
// writes them through the rollback journal.
//
// Memory: 1 MiB chunks, at most the database's cache size (1..512), and
// beyond 32 chunks only while the machine's memory load is at most 75%.
// Buffers and trie nodes are cut from the chunks and recycled through free
// stacks (arrays of pointers kept outside the chunks, reserved as untouched
// memory of the system as the chunks grow, so that the next objects to be
// taken are known, and fetched from memory, ahead of their use); chunks come two to a region of the system's memory that it may back
// with one large page (database/cache_chunk_memory.h), and the chunks of a
// closed database's cache (up to 32 of them) wait in a process-wide pool for
// the next cache, which takes them before new ones. When memory runs
// out, cache_get_block evicts clean buffers not used in the last 100
// releases and, if that is not enough, writes the transaction's changes to
// the file through the journal (an intermediate flush, asked of the
// transaction through room_hook) and tries again. A
// get that cannot make room even so (every buffer locked) fails with -264.
//
// Blocks are found through a binary trie of 63 levels on the block number.
// A direct-mapped table of recent lookups (block number -> buffer) sits in
// front of the trie; an entry is cleared whenever its buffer leaves the trie.
// A walk that must enter the trie starts, when it can, at the node of level
// 57 above the block (64 blocks below it), found in a second direct-mapped
// table (block number / 64 -> node); an entry is cleared when its node is
// freed, and a transaction's end makes all of them stale at once.
//
// Every transaction starts with an empty cache, as if freshly made: the
// chunk accounting, the eviction and the intermediate flushes depend only on
// the transaction's own gets. Two things outlive it without being seen:
// the chunks themselves (handed out again instead of new ones) and the
// database's committed_blocks, from which a get takes a block instead of
// reading the file. The buffers a transaction changes are listed as they
// become dirty, so that a flush and the commit's check look at those
// buffers only, never at the whole cache.
//
// The write steps of a flush (journal images, the flagged header, the
// writes in place) belong to the transaction's commit (transaction.h); when
// memory runs short the cache asks for room through the hook the
// transaction installs (`room_hook`), which evicts and, when that is not
// enough, writes the transaction's changes through the journal.
//
// Programming errors (more than 255 locks on a buffer, a release of an
// unlocked buffer, a new-block get of a locked buffer, a buffer left dirty
// or locked at commit, discarding a locked dirty buffer) write a trace line
// and end the process.
//
// Only the thread that holds the transaction (and so the global lock) uses
// a database's cache.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

struct open_database;

constexpr uint32_t db_cache_chunk_size = 1048576;
constexpr uint32_t db_cache_max_chunks = 512;
constexpr uint32_t db_cache_default_chunks = 32;
constexpr uint32_t db_cache_memory_rule_chunks = 32;
constexpr uint32_t db_cache_memory_load_limit = 75;
constexpr uint32_t db_cache_keep_releases = 100;

struct block_buffer {
  union {
    block_buffer* next_free;  // unused (the free stack lists free buffers)
    int64_t block_number;     // the block held, while in the trie
  };
  uint32_t stamp;           // clock at the last release
  uint8_t nb_locks;
  uint8_t dirty : 1;
  uint8_t journaled : 1;     // before-image written to the journal in this transaction
  uint8_t has_before_image : 1;
  uint8_t taken_again : 1;   // got again while in the cache, or expected to be
  uint8_t unused[2];
  uint8_t data[512];          // the block as the transaction sees it
  uint8_t before_image[512];  // the block as stored before this transaction changed it
};
// The chunk accounting counts buffers of this size.
static_assert(sizeof(block_buffer) == 1040 && offsetof(block_buffer, data) == 16);

// A trie node.
struct arrow_node {
  void* child[2];
};

// One entry of the table of recent lookups; buffer nullptr when empty.
struct recent_block {
  int64_t block_number;
  block_buffer* buffer;
};

// One entry of the table of trie nodes at the shortcut level: the node whose
// subtree holds the blocks prefix * 64 .. prefix * 64 + 63, valid while
// `round` equals the cache's.
struct path_shortcut {
  uint64_t prefix;
  arrow_node* node;
  uint32_t round;
};

// A changed buffer and its block number, as they are sorted.
struct changed_key {
  int64_t block_number;
  block_buffer* buffer;
};

// Asks the transaction to make room (evict, or write changes through the
// journal and evict): 0 or an error.
using cache_room_hook = int (*)(open_database& db);

struct block_cache {
  // ---- the state of the current transaction, empty at its start ----
  uint32_t chunk_count;
  uint8_t* chunks[db_cache_max_chunks];
  uint8_t* chunk_position;
  uint8_t* chunk_end;
  // Free objects, the last freed on top: nb_free_arrows and nb_free_buffers
  // of them. Emptied at every reset, kept as memory (see free_stack_chunks).
  arrow_node** free_arrows;
  block_buffer** free_buffers;
  // The chunks the free stacks have room for: every object cut from as many
  // chunks may be free at once. Grown by doubling before a chunk is added.
  uint32_t free_stack_chunks;
  void* root;  // the level-0 arrow_node, or nullptr
  uint32_t clock;  // releases so far in this transaction
  uint64_t nb_buffers, nb_free_buffers;
  uint64_t nb_arrows, nb_free_arrows;
  // The trie node at level 31 on the path of block numbers below 2^32 (all
  // their higher bits are zero), or nullptr; walks for such blocks start there.
  arrow_node* low_node;
  // Gets not yet released.
  uint64_t locks_held;
  // Buffers in the trie that are dirty (each counted once, however often it
  // is listed in `changed`).
  uint64_t nb_dirty;
  // Buffers that became dirty in this transaction (a buffer may appear more
  // than once, or be clean again); see cache_changed_buffers.
  block_buffer** changed;
  size_t changed_count;
  size_t changed_capacity;
  // What the last flush wrote to the journal: its first group, the number
  // of blocks of its groups, and the journal start before them.
  int64_t flush_first_group;
  int64_t flush_total_blocks;
  int64_t flush_previous_journal_start;
  cache_room_hook room_hook;
  // How many chunks this transaction took from the system (the last ones
  // of `chunks`): pages of them may not have been written yet.
  uint32_t fresh_chunks;

  // ---- kept between transactions, invisible to them ----
  // Chunks of earlier transactions, handed out before new ones.
  uint8_t* spare_chunks[db_cache_max_chunks];
  uint32_t spare_count;
  // The most chunks a transaction of this cache has held: the spares are
  // kept ready for a transaction a quarter larger (see cache_reset).
  uint32_t most_chunks;
  // Recent lookups, indexed by block number & recent_mask; nullptr until the
  // first get, then sized for the whole cache and backed with memory at
  // once; resized between transactions when the cache size grew, and
  // grown inside one only if the buffer count outruns it. The slots filled
  // in this transaction are listed so that its end clears only those.
  recent_block* recent;
  uint32_t recent_mask;
  // Trie nodes at the shortcut level, indexed by prefix & shortcut mask;
  // nullptr until the first walk. An entry counts only when its round is
  // the current one; the round changes at every reset.
  path_shortcut* shortcuts;
  uint32_t shortcut_round;
  uint32_t* recent_used;
  size_t recent_used_count;
  size_t recent_used_capacity;
  // Room to sort the changed buffers by block number without reading each
  // buffer at every comparison: (block number, buffer) pairs, twice the
  // count of the list (see database/changed_order.h). Made, between
  // transactions, twice the whole cache's buffers and backed with memory;
  // grown at a sort only when a list outruns that.
  struct changed_key* changed_keys;
  size_t changed_keys_capacity;
};

// Returns a locked buffer of block n (1 .. block count - 1, else -262). With
// `is_new` the caller will fill the whole block: the data start as zeros and
// the buffer is dirty, nothing is read.
int cache_get_block(open_database& db, int64_t block_number, bool is_new, block_buffer** out);
// Block n for reading only. When the cache holds no buffer of it (or this
// transaction has changed no block yet, so that every buffer holds the
// file's bytes) and the database keeps its committed copy, *view points at
// that copy (the bytes a get would load; valid until the next call on this
// database) and *out stays null: no buffer is taken, so a long read-only
// walk does not fill the cache. Otherwise as cache_get_block, *view being (*out)->data. 0 or
// cache_get_block's error; the caller releases *out (null is fine).
int cache_read_block(open_database& db, int64_t block_number, const uint8_t** view, block_buffer** out);
// Block n's bytes, as cache_read_block would show them, copied into `out`.
// A block that neither the cache nor the committed copies hold, read before
// the transaction changes a block, is loaded from the file (read ahead, deciphered and checked as a get loads it, with
// the same report and error for a damaged block) straight into `out`: no
// buffer is taken and no committed copy kept, so a long read (a record
// chain) neither counts toward the chunks nor makes the cache evict or
// flush. 0 or the error a get would return.
int cache_copy_block(open_database& db, int64_t block_number, uint8_t out[512]);
// Nothing for a null buffer.
void cache_release_block(open_database& db, block_buffer* buffer);
// The buffer must be locked by the caller.
void cache_mark_dirty(open_database& db, block_buffer* buffer);
// A flush wrote the buffer: it holds what the file holds.
void cache_mark_written(open_database& db, block_buffer* buffer);
// Counts a new block as taken again (an index node made by a split or a new
// root: the next inserts come back to it), so that a flush keeps its
// committed copy as for the blocks taken more than once.
void cache_expect_taken_again(block_buffer* buffer);
// Forgets this transaction's changes to a block that is being freed.
void cache_discard_block(open_database& db, int64_t block_number);

// The dirty buffers of this transaction in ascending block order (each
// once); *count receives their number. Valid until the next get.
block_buffer* const* cache_changed_buffers(open_database& db, size_t* count);
// After a flush: drops from the list of changed buffers those it wrote (clean
// again), so that a buffer that comes back for another block is listed once,
// where it becomes dirty again, and the list stays in the order blocks are
// changed in. What cache_changed_buffers returns does not change.
void cache_forget_written_buffers(open_database& db);
// Frees clean, unlocked buffers not used in the last 100 releases.
void cache_evict(open_database& db);
// After an eviction: true when enough is free that no flush is needed.
bool cache_eviction_freed_enough(const block_cache& cache);
// Before an eviction: false when it cannot free enough, every buffer but the
// dirty ones freed (the flush that follows would then find the cache as an
// eviction now would have left it, and the eviction after the flush frees
// what this one would have).
bool cache_eviction_may_free_enough(const block_cache& cache);
// At commit, after the final writes: every buffer must be clean and
// unlocked (a trace line and the end of the process otherwise).
void cache_check_settled(open_database& db);
// Empties the cache for the next transaction, keeping its chunks for reuse
// (at most `keep_chunks`, the cache size, of them); nothing of the state is
// seen by the next one. After a transaction larger than any before, spare
// chunks are made ready, backed with memory, for one a quarter larger (two
// chunks at least; within the cache size and the memory rule).
void cache_reset(block_cache& cache, uint32_t keep_chunks);
// Frees all memory of the cache (database closed).
void cache_free_memory(block_cache& cache);

#ifdef TAVRIN_TEST_HOOKS
// The dirty buffers in the trie, counted by walking it; their block numbers
// in ascending order into `numbers` when given (room for the count).
uint64_t cache_count_dirty_buffers(const block_cache& cache, int64_t* numbers = nullptr);
// The same for every buffer in the trie.
uint64_t cache_count_held_buffers(const block_cache& cache, int64_t* numbers = nullptr);
// false: cache_eviction_may_free_enough always says true, as if no count
// were kept (every shortage walks the trie before it flushes).
void set_cache_eviction_forecast(bool on);
// false: the eviction walks the lowest levels of the trie recursively, one
// object after another, as the rest of it.
void set_cache_eviction_by_levels(bool on);
// false: dropping the written buffers from the list walks it even when no
// buffer is dirty, and the commit's sort makes its pairs in a pass of its own.
void set_cache_changed_list_shortcuts(bool on);
#endif

// The machine's memory load in percent; tests replace the source.
using memory_load_source = uint32_t (*)();
void set_cache_memory_load_source(memory_load_source source);  // nullptr: the system's

}  // namespace tavrin
