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
// A pass that reads every record of a table in ascending order (the table
// check) may add a stream: threads of its own that read the file in runs
// ahead of the pass and decipher and check each block there. A machine
// with the cores for it gets more threads, each with shorter runs: the
// runs held take db_stream_bytes whatever the count. The pass walks record
// chains itself through take_streamed_block; a chain's first block outside
// the runs held puts the stream there. Deciphering is the same pure step on
// the same bytes as a load's, so the pass sees what a load would give; a
// block the stream does not give sound is for the pass to load the ordinary
// way, which reports it. Loads never use the stream. It is emptied like the
// window.
//
// Called by the thread that holds the database's transaction.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace tavrin {

constexpr size_t db_read_ahead_blocks = 64;
constexpr size_t db_stream_bytes = size_t(2) << 20;  // the runs held at once
constexpr size_t db_stream_runs_per_thread = 3;
constexpr size_t db_stream_threads = 2;
constexpr size_t db_stream_threads_wide = 4;          // on a machine of ...
constexpr unsigned db_stream_wide_from_cores = 6;     // ... this many cores or more
constexpr size_t db_stream_threads_widest = 6;        // and on one of ...
constexpr unsigned db_stream_widest_from_cores = 8;   // ... this many or more

struct block_ring;

struct read_ahead_window {
  uint8_t* raw = nullptr;   // db_read_ahead_blocks stored blocks, made at the first run
  int64_t first = 0;        // block held in raw[0]
  int64_t count = 0;        // blocks held, 0 when empty
  int64_t last_loaded = 0;  // the last block loaded from the file, 0 when none
  int64_t hinted = 0;       // a block whose load starts a run (a record chain's first)
  block_ring* stream = nullptr;  // while a pass streams (start_read_ahead_stream)
};

// Block n as the file holds it, from the window or through a read (a run
// when loads go forward, or n was hinted); `end` is the header's block
// count. 0, or the error of read_db_block.
int load_db_block(read_ahead_window& window, file_handle file, int64_t block_number, int64_t end,
                  uint8_t out[512]);
// The next load of block n starts a run (a chain of blocks is to follow).
void hint_read_ahead(read_ahead_window& window, int64_t block_number);
// Block n from the stream, deciphered and sound, valid until the next call
// with `chain_start`; null when there is no stream, when n is not held (and
// does not start a chain) or did not come sound. `end` is the header's
// block count.
const uint8_t* take_streamed_block(read_ahead_window& window, int64_t block_number, int64_t end,
                                   bool chain_start);
// Adds a stream reading `file` ahead for a pass; false (and nothing
// changes) when its thread or memory cannot be had. end_read_ahead_stream
// stops the thread and frees it; it must run before the file is closed.
bool start_read_ahead_stream(read_ahead_window& window, file_handle file);
void end_read_ahead_stream(read_ahead_window& window);
#ifdef TAVRIN_TEST_HOOKS
// Test builds: while refused, start_read_ahead_stream adds no stream.
void refuse_read_ahead_streams(bool refused);
// Streams started afterwards read runs of `blocks` (0: the usual length).
void set_read_ahead_stream_run_blocks(int64_t blocks);
// Streams started afterwards have `threads` threads (0: as the machine allows).
void set_read_ahead_stream_threads(size_t threads);
// How many streams have started since the process began.
size_t read_ahead_streams_started();
#endif
// Empties the window (its memory stays).
void forget_read_ahead(read_ahead_window& window);
void free_read_ahead(read_ahead_window& window);

}  // namespace tavrin
