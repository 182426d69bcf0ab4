// database/block_run_copy.h: copying a run of consecutive blocks from one
// database file into another at the same block numbers.
//
// The result is byte for byte what reading each block (read_db_block) and
// writing it back (write_db_block) would give: the page cipher and the
// checksum depend only on the block number and the content, so the stored
// bytes are moved as they are, in large transfers. Every block is still
// deciphered and its checksum checked first; a run with a damaged block (or
// a short read) is copied block by block instead, so that the block read
// reports the damage and returns its error (-237, -201, ...).
//
// `buffer` holds at least count x 512 bytes. The caller keeps other writers
// off the source blocks while they are copied. Any thread.
//
// A copy of many runs in a row may add a run reader: helper threads that
// read the runs of a range ahead of the copy, in batches of
// block_run_batch runs with one call, and decipher and check every run
// there, while the caller writes the runs before. The caller then copies
// each run with copy_read_run, which writes exactly what copy_block_run
// would (the same bytes, the same "write" fault point per run, and the same
// block-by-block fallback, which reads the file again, for a run that did
// not come whole and sound). The helpers read only while a range is placed,
// so the caller keeps other writers off the source blocks from
// place_block_runs until settle_block_runs returns. The helpers block while
// they have nothing to do; they never spin.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace tavrin {

constexpr int64_t block_run_max = 64;
constexpr int64_t block_run_batch = 16;      // runs a helper reads with one call (512 KiB)
constexpr size_t block_run_batches_held = 4;  // read ahead at once: 2 MiB
constexpr size_t block_run_helpers = 2;

int copy_block_run(file_handle from, file_handle to, int64_t first, int64_t count,
                   uint8_t* buffer);

struct block_run_reader;

// Helper threads reading `from`; null when no thread or memory can be had
// (the caller then copies with copy_block_run). Ends with
// end_block_run_reader, before `from` is closed.
block_run_reader* start_block_run_reader(file_handle from);
void end_block_run_reader(block_run_reader* reader);
// The helpers read blocks first..last ahead, in runs of block_run_max from
// `first`. No range may be placed already.
void place_block_runs(block_run_reader& reader, int64_t first, int64_t last);
// Copies the run of `count` blocks at `first`, the next run of the range
// placed (runs are taken in order, each whole), as copy_block_run would.
int copy_read_run(block_run_reader& reader, file_handle to, int64_t first, int64_t count);
// Copies the run at `first` as copy_read_run would (`last` the range's
// last block), and with it the runs after it in the same batch that came
// whole and sound, written with one call. The blocks copied go to
// `copied`, also on failure. When a fault hook watches the steps (test
// builds), or a joined write fails, the runs are written one by one with
// their "write" points, as copy_read_run writes them.
int copy_read_runs(block_run_reader& reader, file_handle to, int64_t first, int64_t last, int64_t* copied);
// Ends the range placed: the helpers stop reading it, and this returns once
// none of them is reading any more. What they read ahead is dropped.
void settle_block_runs(block_run_reader& reader);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: while refused, start_block_run_reader gives null.
void refuse_block_run_readers(bool refused);
// Readers started afterwards read batches of `runs` runs (0: block_run_batch).
void set_block_run_reader_batch(int64_t runs);
#endif

}  // namespace tavrin
