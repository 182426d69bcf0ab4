// database/read_ahead.h: runs of consecutive blocks read with one call.
//
// When a transaction loads blocks from the file one after another in
// ascending order (a record chain, pages stored one after the other, a
// walk of a table filled in key order), the next block it loads is read
// together with the blocks that follow it, up to db_read_ahead_blocks, in
// one positioned read. The run is held as the file stores it (enciphered,
// unchecked) in the database's window; a block is deciphered and its
// checksum checked only when a load takes it, and a block whose check fails
// is read again the ordinary way, which reports it.
//
// The window lies outside the block cache: it holds no buffer, counts
// toward no chunk, and never makes the cache evict or flush. It holds the
// file's bytes of one moment and is emptied whenever they may change: at a
// transaction's start and end, and at every write of a block by this
// database. It never reaches past the header's block count.
//
// Called by the thread that holds the database's transaction.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace tavrin {

constexpr size_t db_read_ahead_blocks = 64;

struct read_ahead_window {
  uint8_t* raw = nullptr;   // db_read_ahead_blocks stored blocks, made at the first run
  int64_t first = 0;        // block held in raw[0]
  int64_t count = 0;        // blocks held, 0 when empty
  int64_t last_loaded = 0;  // the last block loaded from the file, 0 when none
  int64_t hinted = 0;       // a block whose load starts a run (a record chain's first)
};

// Block n as the file holds it, from the window or through a read (a run
// when loads go forward, or n was hinted); `end` is the header's block
// count. 0, or the error of read_db_block.
int load_db_block(read_ahead_window& window, file_handle file, int64_t block_number, int64_t end,
                  uint8_t out[512]);
// The next load of block n starts a run (a chain of blocks is to follow).
void hint_read_ahead(read_ahead_window& window, int64_t block_number);
// Empties the window (its memory stays).
void forget_read_ahead(read_ahead_window& window);
void free_read_ahead(read_ahead_window& window);

}  // namespace tavrin
