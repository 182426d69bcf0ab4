#include "database/block_run_copy.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "database/block_format.h"
#include "database/block_io.h"
#include "database/block_ring.h"
#include "database/db_errors.h"
#include "database/fault_points.h"

namespace tavrin {

// The helpers are a block ring (block_ring.h) whose spans are batches of
// block_run_batch runs: a batch is read with one call and each of its runs
// checked; the caller takes the runs in order and releases the batches
// before the one it takes from.
struct block_run_reader {
  file_handle from = invalid_file;
  block_ring* ring = nullptr;
};

namespace {

#ifdef TAVRIN_TEST_HOOKS
std::atomic<bool> readers_refused{false};
std::atomic<int64_t> test_batch_runs{0};
#endif

int copy_one_by_one(file_handle from, file_handle to, int64_t first, int64_t count) {
  uint8_t block[db_block_size];
  for (int64_t b = first; b < first + count; ++b) {
    int rc = read_db_block(from, b, block);
    if (rc == 0) rc = write_db_block(to, b, block);
    if (rc < 0) return rc;
  }
  return 0;
}

bool run_is_sound(int64_t first, int64_t count, const uint8_t* stored) {
  uint8_t plain[db_block_size];
  for (int64_t i = 0; i < count; ++i) {
    if (!decode_db_block(first + i, stored + i * int64_t(db_block_size), plain)) return false;
  }
  return true;
}

bool bad_run(int64_t first, int64_t count) {
  return first < 1 || count < 1 || first + count - 1 > db_largest_addressable_block;
}

// The write of a run read whole and sound, as copy_block_run makes it.
int write_sound_run(file_handle to, int64_t first, int64_t count, const uint8_t* stored) {
  const size_t bytes = size_t(count) * db_block_size;
  if (int rc = TAVRIN_DB_FAULT_POINT("write", first); rc < 0) return rc;
  int64_t written = file_write_at(to, stored, bytes, first * int64_t(db_block_size));
  if (written < 0) return int(written);
  return written == int64_t(bytes) ? 0 : db_error_short_write;
}

// The helpers' fill step: the batch read with one call; the blocks of a
// run are marked sound when the run came whole and sound.
void read_and_check_batch(file_handle from, const block_ring& ring, int64_t first, int64_t count,
                          uint8_t* stored, bool* sound) {
  const int64_t got = file_read_at(from, stored, size_t(count) * db_block_size, first * int64_t(db_block_size));
  for (int64_t at = 0; at < count; at += block_run_max) {
    const int64_t n = std::min(block_run_max, count - at);
    const bool ok = !ring.dropping.load(std::memory_order_relaxed) && got >= (at + n) * int64_t(db_block_size) &&
                    run_is_sound(first + at, n, stored + at * int64_t(db_block_size));
    std::fill(sound + at, sound + at + n, ok);
  }
}

}  // namespace

int copy_block_run(file_handle from, file_handle to, int64_t first, int64_t count,
                   uint8_t* buffer) {
  if (bad_run(first, count)) return db_error_position;
  const size_t bytes = size_t(count) * db_block_size;
  const int64_t offset = first * int64_t(db_block_size);
  int64_t got = file_read_at(from, buffer, bytes, offset);
  if (got != int64_t(bytes) || !run_is_sound(first, count, buffer))
    return copy_one_by_one(from, to, first, count);
  return write_sound_run(to, first, count, buffer);
}

block_run_reader* start_block_run_reader(file_handle from) {
#ifdef TAVRIN_TEST_HOOKS
  if (readers_refused) return nullptr;
#endif
  int64_t batch_runs = block_run_batch;
#ifdef TAVRIN_TEST_HOOKS
  if (test_batch_runs > 0) batch_runs = test_batch_runs;
#endif
  std::unique_ptr<block_run_reader> r(new (std::nothrow) block_run_reader);
  if (!r) return nullptr;
  r->from = from;
  r->ring = start_block_ring(int64_t(block_run_batches_held), batch_runs * block_run_max, block_run_helpers,
                             [from](const block_ring& ring, int64_t first, int64_t count, uint8_t* stored,
                                    bool* sound) { read_and_check_batch(from, ring, first, count, stored, sound); });
  return r->ring ? r.release() : nullptr;
}

void end_block_run_reader(block_run_reader* reader) {
  if (!reader) return;
  end_block_ring(reader->ring);
  delete reader;
}

void place_block_runs(block_run_reader& reader, int64_t first, int64_t last) {
  place_block_ring(*reader.ring, first, last + 1);
}

int copy_read_run(block_run_reader& reader, file_handle to, int64_t first, int64_t count) {
  if (bad_run(first, count)) return db_error_position;
  block_ring& ring = *reader.ring;
  const int64_t offset = first - ring.base;
  // Runs come in order from the range's first block, each whole.
  if (!ring.placed || offset < 0 || offset % block_run_max != 0 || first + count > ring.end ||
      count != std::min(block_run_max, ring.end - first))
    return copy_one_by_one(reader.from, to, first, count);
  const int64_t c = offset / ring.span;
  release_spans(ring, c);
  const int64_t at = wait_for_span(ring, c) + offset % ring.span;
  if (!ring.sound[size_t(at)]) return copy_one_by_one(reader.from, to, first, count);
  return write_sound_run(to, first, count, ring.memory.get() + at * int64_t(db_block_size));
}

namespace {

// From `first`, a run's first block where the runs of the range placed
// come, the blocks up to the end of its batch (or of the range) in runs
// that came whole and sound, and where the first of them is held; 0 when
// the run at `first` did not come so, or the runs do not come from there.
int64_t sound_blocks_from(block_run_reader& reader, int64_t first, int64_t last, const uint8_t** stored) {
  block_ring& ring = *reader.ring;
  const int64_t offset = first - ring.base;
  if (!ring.placed || offset < 0 || offset % block_run_max != 0 || last + 1 != ring.end) return 0;
  const int64_t c = offset / ring.span;
  release_spans(ring, c);
  const int64_t slot = wait_for_span(ring, c);
  const int64_t batch_end = std::min(ring.base + (c + 1) * ring.span, ring.end);
  int64_t block = first;
  while (block < batch_end && ring.sound[size_t(slot + (block - ring.base) % ring.span)])
    block += std::min(block_run_max, batch_end - block);
  *stored = ring.memory.get() + (slot + offset % ring.span) * int64_t(db_block_size);
  return block - first;
}

// The runs of `blocks` blocks from `first` one by one, as copy_read_run
// copies each.
int copy_runs_one_by_one(block_run_reader& reader, file_handle to, int64_t first, int64_t blocks,
                         int64_t* copied) {
  for (int64_t block = first; block < first + blocks; block += block_run_max) {
    const int64_t run = std::min(block_run_max, first + blocks - block);
    int rc = copy_read_run(reader, to, block, run);
    if (rc < 0) return rc;
    *copied += run;
  }
  return 0;
}

}  // namespace

int copy_read_runs(block_run_reader& reader, file_handle to, int64_t first, int64_t last, int64_t* copied) {
  *copied = 0;
  const int64_t run = std::min(block_run_max, last - first + 1);
  const uint8_t* stored = nullptr;
  const int64_t blocks = bad_run(first, run) || db_fault_hook_installed() ? 0 : sound_blocks_from(reader, first, last, &stored);
  if (blocks <= run) return copy_runs_one_by_one(reader, to, first, run, copied);
  const size_t bytes = size_t(blocks) * db_block_size;
  if (file_write_at(to, stored, bytes, first * int64_t(db_block_size)) == int64_t(bytes)) {
    *copied = blocks;
    return 0;
  }
  return copy_runs_one_by_one(reader, to, first, blocks, copied);
}

void settle_block_runs(block_run_reader& reader) { place_block_ring(*reader.ring, 0, 0); }

#ifdef TAVRIN_TEST_HOOKS
void refuse_block_run_readers(bool refused) { readers_refused = refused; }
void set_block_run_reader_batch(int64_t runs) { test_batch_runs = runs; }
#endif

}  // namespace tavrin
