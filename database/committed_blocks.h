// database/committed_blocks.h: copies of blocks as the file holds them,
// kept by one open database between its transactions.
//
// A transaction's block cache starts empty (block_cache.h); when it loads a
// block it takes the copy found here instead of reading the file, so the
// buffer, before-image included, is exactly what a fresh read would give.
// The copies are kept equal to the file: every block the database writes in
// place updates its copy, and the transaction code empties the store
// whenever it cannot vouch for it (another party changed the header since
// the last transaction, a journal was replayed, a transaction that wrote to
// the file did not commit, the block count shrank).
//
// Direct-mapped on the block number: slot = block & (slots - 1), one block
// per slot, a newer block taking the slot of an older one. The slots are
// in use from the first store, 256 of them, and doubled in place each time
// half are full (and when a filled-in block finds another in its slot), up
// to a capacity sized from the cache size (4096 blocks,
// 2 MiB of content, per chunk, at most 2^20 blocks). A slot names the place
// of its copy's bytes: places are handed out from the start of the content
// array (and given back when a copy goes), so that the copies lie side by
// side whatever their block numbers, and a doubling moves names, not bytes.
// The capacity is reserved at the first store as untouched memory of the
// system, outside the cache's chunk accounting; its pages are backed with
// memory a little ahead of the places in use between transactions
// (ready_committed_blocks), and within a transaction, when it takes a place
// beyond them, in runs as long as the copies it has kept so far.
// When a store is freed, its reservation (up to the default cache's
// capacity) is kept for the next store of the same capacity in the process.
//
// The first write of a program to a page the system has just backed still
// costs a page-table update on some virtual machines, many times the copy
// put there. So each store has a toucher: a thread that writes a zero byte
// into every backed page above the places handed out, before the
// transaction gets there. It only ever writes places not handed out yet:
// the transaction claims a page (an atomic mark, raised before a place on
// it is handed out, never lowered while the store lives) and waits, when
// the toucher is writing that very page, until it has done. The toucher
// never passes the places backed with memory (ready_places), so the store
// takes no memory it would not take anyway, and it sleeps when it has
// reached them. It is stopped and joined before the store's memory is
// freed or given to the spare, and at the latest when the process ends.
//
// Called by the thread that holds the database's transaction.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

struct committed_toucher;

struct committed_blocks {
  int64_t* tags = nullptr;  // block number per slot, 0 when empty
  uint32_t* places = nullptr;  // per slot with a tag: its place in `data`
  uint8_t* data = nullptr;  // 512 bytes per place
  uint32_t* free_places = nullptr;  // places given back, taken first
  uint64_t free_count = 0;
  uint64_t places_used = 0;  // places handed out from the start of `data`
  uint64_t mask = 0;        // slots - 1
  uint64_t wanted_slots = 0;
  uint64_t reserved_slots = 0;  // capacity of the arrays
  uint64_t filled = 0;      // slots holding a block: places_used - free_count
  // Readiness, set between transactions (ready_committed_blocks) and raised
  // within one as places are taken: the places [0, ready_places) and the
  // slots [0, ready_slots) are backed with memory; places_used as the last
  // transaction ended, and the most places one transaction has added.
  uint64_t ready_places = 0;
  uint64_t ready_slots = 0;
  uint64_t places_at_end = 0;
  uint64_t most_added = 0;
  // Pages below claimed_places / 8 are the transaction's (a copy may be
  // written there); the toucher takes only pages at or above.
  uint64_t claimed_places = 0;
  committed_toucher* toucher = nullptr;  // nullptr when no thread touches
};

// Sets the capacity for a cache size in chunks; drops every copy when the
// capacity changes.
void size_committed_blocks(committed_blocks& store, uint32_t cache_chunks);
// The copy of block n (512 bytes), or nullptr.
const uint8_t* find_committed_block(const committed_blocks& store, int64_t block_number);
// Keeps a copy of block n as the file now holds it (checksum included).
void keep_committed_block(committed_blocks& store, int64_t block_number, const uint8_t* data);
// Replaces the copy of block n when there is one.
void update_committed_block(committed_blocks& store, int64_t block_number, const uint8_t* data);
// Keeps a copy of block n when its slot is free, doubling the slots (up to
// the capacity) while another block holds it; else as update_committed_block.
void fill_committed_block(committed_blocks& store, int64_t block_number, const uint8_t* data);
// Drops the copies of blocks first .. end - 1.
void forget_committed_blocks(committed_blocks& store, int64_t first, int64_t end);
void clear_committed_blocks(committed_blocks& store);
// Between transactions: backs with memory the places the next transaction
// may take (a quarter more than the most any transaction added, at most
// 8192, within the capacity) and the slots up to the next doubling, so that copies kept
// during it land on pages already in memory instead of waiting for the
// system to supply fresh ones. The copies and the slot rules are unchanged.
void ready_committed_blocks(committed_blocks& store);
void free_committed_blocks(committed_blocks& store);

#ifdef TAVRIN_TEST_HOOKS
// False: stores reserved from now on start no toucher, and their pages get
// their first write from the transaction (the form without the thread).
extern bool committed_blocks_touch_pages;
struct committed_touch_counts {
  uint64_t pages_touched = 0;
  // A place handed out on a page the toucher was writing, seen by either
  // side; 0 unless the claim fails.
  uint64_t overlaps = 0;
};
// The store's toucher's counts (zero without a toucher).
committed_touch_counts committed_blocks_touch_counts(const committed_blocks& store);
// Blocks until the toucher has reached the places backed with memory or
// sleeps for another reason; at once without a toucher.
void wait_committed_blocks_touched(const committed_blocks& store);
#endif

}  // namespace tavrin
