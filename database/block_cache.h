// database/block_cache.h: the per-transaction cache of database blocks.
//
// Inside a transaction every block is read and changed through this cache.
// cache_get_block hands out a locked buffer (nb_locks counts the current
// users, at most 255); every get is paired with one cache_release_block.
// Before changing a buffer's data the caller marks it dirty. Changed
// buffers stay in memory until the commit (database/transaction.h), which
// writes them through the rollback journal with the final cache_flush.
//
// Memory: 1 MiB chunks, at most the database's cache size (1..512), and
// beyond 32 chunks only while the machine's memory load is at most 75%.
// Buffers and trie nodes are cut from the chunks and recycled through free
// lists; the system allocator is called once per chunk. When memory runs
// out, cache_get_block evicts clean buffers not used in the last 100
// releases and, if that is not enough, writes the transaction's changes to
// the file through the journal (an intermediate flush) and tries again. A
// get that cannot make room even so (every buffer locked) fails with -264.
//
// Blocks are found through a binary trie of 63 levels on the block number.
// Every walk over the buffers visits block numbers in ascending order. A
// direct-mapped table of recent lookups (block number -> buffer) sits in
// front of the trie; an entry is cleared whenever its buffer leaves the trie.
//
// Keeping the cache between transactions: the final flush leaves every
// buffer clean, unlocked, not journaled and with a before-image equal to its
// data, i.e. a copy of the committed block. The transaction code then keeps
// the cache only while the header it finds at the next transaction start is
// byte for byte the header it left (database/transaction.cpp); otherwise
// cache_free_memory empties it. cache_keep_for_transaction drops buffers at
// or beyond the block count of the new transaction. A block written to the
// file beside the cache (journal groups, overflow blocks, replay) while the
// cache holds a buffer for it marks the cache as not to be kept. When memory
// runs short, the kept buffers that the transaction has not used go first,
// before the eviction and flush rules above look at the transaction's own.
//
// Programming errors (more than 255 locks on a buffer, a release of an
// unlocked buffer, a new-block get of a locked buffer, a buffer left dirty
// or locked at commit, discarding a locked dirty buffer) write a trace line
// and end the process.
//
// Only the thread that holds the transaction (and so the global lock) uses
// a database's cache.
#pragma once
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
  block_buffer* next_free;  // link in the free list
  uint32_t stamp;           // clock at the last release
  uint8_t nb_locks;
  uint8_t dirty;
  uint8_t journaled;         // before-image written to the journal in this transaction
  uint8_t has_before_image;
  uint8_t data[512];          // the block as the transaction sees it
  uint8_t before_image[512];  // the block as stored before this transaction changed it
};

// A trie node; child[0] links the node free list while the node is free.
struct arrow_node {
  void* child[2];
};

// One entry of the table of recent lookups; buffer nullptr when empty.
struct recent_block {
  int64_t block_number;
  block_buffer* buffer;
};

struct block_cache {
  uint32_t chunk_count;
  uint8_t* chunks[db_cache_max_chunks];
  uint8_t* chunk_position;
  uint8_t* chunk_end;
  arrow_node* free_arrows;
  block_buffer* free_buffers;
  void* root;  // the level-0 arrow_node, or nullptr
  uint32_t clock;  // releases so far in this transaction
  uint64_t nb_buffers, nb_free_buffers;
  uint64_t nb_arrows, nb_free_arrows;
  // What the last cache_flush wrote to the journal: its first group, the
  // number of blocks of its groups, and the journal start before them.
  int64_t flush_first_group;
  int64_t flush_total_blocks;
  int64_t flush_previous_journal_start;
  // Recent lookups, indexed by block number & recent_mask; nullptr until the
  // first get. Grows with the buffer count.
  recent_block* recent;
  uint32_t recent_mask;
  // The trie node at level 31 on the path of block numbers below 2^32 (all
  // their higher bits are zero), or nullptr; walks for such blocks start there.
  arrow_node* low_node;
  // A block held here was written to the file beside the cache: the cache
  // must not outlive the transaction.
  bool stale_risk;
  // The transaction started with buffers kept from earlier ones (released
  // before `start_clock`); they are the first to go when memory runs short.
  bool holds_kept;
  uint32_t start_clock;
};

// Returns a locked buffer of block n (1 .. block count - 1, else -262). With
// `is_new` the caller will fill the whole block: the data start as zeros and
// the buffer is dirty, nothing is read.
int cache_get_block(open_database& db, int64_t block_number, bool is_new, block_buffer** out);
// Nothing for a null buffer.
void cache_release_block(open_database& db, block_buffer* buffer);
// The buffer must be locked by the caller.
void cache_mark_dirty(block_buffer* buffer);
// Forgets this transaction's changes to a block that is being freed.
void cache_discard_block(open_database& db, int64_t block_number);
// Intermediate (final false): makes room, writing changes through the journal
// when eviction alone does not. Final: writes every change, then checks that
// every buffer is clean and unlocked (fatal otherwise) and settles them as
// copies of the committed blocks (see above); the memory is freed or kept by
// the transaction's end.
int cache_flush(open_database& db, bool final);
void cache_evict(open_database& db);
void cache_teardown(open_database& db);
// Frees every chunk and zeroes the cache state (transaction start and end).
void cache_free_memory(block_cache& cache);
// At a transaction start that keeps the cache of the previous transaction:
// drops the buffers of blocks at or beyond the header's block count.
void cache_keep_for_transaction(open_database& db);
// Called before a block is written to the file without going through its
// buffer; marks the cache as not to be kept when it holds that block.
void cache_note_direct_write(open_database& db, int64_t block_number);

// The machine's memory load in percent; tests replace the source.
using memory_load_source = uint32_t (*)();
void set_cache_memory_load_source(memory_load_source source);  // nullptr: the system's

}  // namespace tavrin
