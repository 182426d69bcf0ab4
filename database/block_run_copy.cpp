#include "database/block_run_copy.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "database/block_checksum.h"
#include "database/block_format.h"
#include "database/block_io.h"
#include "database/db_errors.h"
#include "database/fault_points.h"
#include "database/page_cipher.h"

namespace tavrin {

// Batch c of the range placed covers blocks base + c x batch_blocks .., in
// runs of block_run_max; it lives in slot c % slots. The helpers claim
// batches in order, each once batch c - slots is released, and read and
// check it without the lock into its slot, which the caller does not read
// until it is filled. The caller takes the runs in order and releases the
// batches before the one it takes from.
struct block_run_reader {
  static constexpr int64_t slots = int64_t(block_run_batches_held);

  int64_t batch_runs = block_run_batch;
  int64_t batch_blocks() const { return batch_runs * block_run_max; }

  file_handle from = invalid_file;
  std::unique_ptr<uint8_t[]> memory;  // slots x batch_blocks stored blocks
  std::unique_ptr<bool[]> sound;      // per run of memory: whole and sound
  std::mutex lock;
  std::condition_variable changed;
  // Under lock.
  bool placed = false;
  int64_t base = 0;
  int64_t end = 0;       // one past the range's last block
  int64_t claimed = 0;   // batches claimed by the helpers
  int64_t released = 0;  // batches below it are written
  int busy = 0;          // helpers filling a slot
  int64_t filled[block_run_batches_held] = {};  // batch held whole in the slot, -1 none
  bool stopping = false;
  // Raised by settle_block_runs so that a helper skips the rest of its batch.
  std::atomic<bool> dropping{false};
  // The caller's alone: the batch it found filled last, -1 none.
  int64_t taking = -1;
  std::thread helpers[block_run_helpers];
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
    std::memcpy(plain, stored + i * int64_t(db_block_size), db_block_size);
    crypt_db_page(first + i, plain);
    if (!block_checksum_matches(first + i, plain)) return false;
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

bool batch_wanted(const block_run_reader& r) {
  return r.placed && r.claimed < r.released + r.slots && r.base + r.claimed * r.batch_blocks() < r.end;
}

// Reads batch c's blocks with one call and checks each of its runs.
void fill_batch(block_run_reader& r, int64_t first, int64_t count, uint8_t* stored, bool* sound) {
  const int64_t got = file_read_at(r.from, stored, size_t(count) * db_block_size,
                                   first * int64_t(db_block_size));
  for (int64_t at = 0, j = 0; at < count; at += block_run_max, ++j) {
    const int64_t n = std::min(block_run_max, count - at);
    sound[j] = !r.dropping.load(std::memory_order_relaxed) && got >= (at + n) * int64_t(db_block_size) &&
               run_is_sound(first + at, n, stored + at * int64_t(db_block_size));
  }
}

void run_helper(block_run_reader& r) {
  std::unique_lock<std::mutex> hold(r.lock);
  for (;;) {
    r.changed.wait(hold, [&] { return r.stopping || batch_wanted(r); });
    if (r.stopping) return;
    const int64_t c = r.claimed++;
    ++r.busy;
    const int64_t first = r.base + c * r.batch_blocks();
    const int64_t count = std::min(r.batch_blocks(), r.end - first);
    const int64_t slot = c % r.slots;
    uint8_t* stored = r.memory.get() + slot * r.batch_blocks() * int64_t(db_block_size);
    bool* sound = r.sound.get() + slot * r.batch_runs;
    hold.unlock();
    fill_batch(r, first, count, stored, sound);
    hold.lock();
    --r.busy;
    r.filled[slot] = c;
    r.changed.notify_all();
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
  std::unique_ptr<block_run_reader> r(new (std::nothrow) block_run_reader);
  if (!r) return nullptr;
#ifdef TAVRIN_TEST_HOOKS
  if (test_batch_runs > 0) r->batch_runs = test_batch_runs;
#endif
  r->memory.reset(new (std::nothrow) uint8_t[size_t(r->slots * r->batch_blocks()) * db_block_size]);
  r->sound.reset(new (std::nothrow) bool[size_t(r->slots * r->batch_runs)]);
  if (!r->memory || !r->sound) return nullptr;
  r->from = from;
  for (int64_t& f : r->filled) f = -1;
  block_run_reader* raw = r.get();
  size_t made = 0;
  try {
    for (; made < block_run_helpers; ++made) raw->helpers[made] = std::thread([raw] { run_helper(*raw); });
  } catch (const std::system_error&) {
  }
  if (made == 0) return nullptr;
  return r.release();
}

void end_block_run_reader(block_run_reader* reader) {
  if (!reader) return;
  {
    std::lock_guard<std::mutex> hold(reader->lock);
    reader->stopping = true;
    reader->changed.notify_all();
  }
  for (std::thread& helper : reader->helpers)
    if (helper.joinable()) helper.join();
  delete reader;
}

void place_block_runs(block_run_reader& reader, int64_t first, int64_t last) {
  std::lock_guard<std::mutex> hold(reader.lock);
  reader.base = first;
  reader.end = last + 1;
  reader.placed = last >= first;
  reader.changed.notify_all();
}

int copy_read_run(block_run_reader& reader, file_handle to, int64_t first, int64_t count) {
  if (bad_run(first, count)) return db_error_position;
  const int64_t offset = first - reader.base;
  const int64_t c = offset / reader.batch_blocks();
  const int64_t at = offset % reader.batch_blocks();
  // Runs come in order from the range's first block, each whole.
  if (!reader.placed || offset < 0 || at % block_run_max != 0 || first + count > reader.end ||
      count != std::min(block_run_max, reader.end - first))
    return copy_one_by_one(reader.from, to, first, count);
  const int64_t slot = c % reader.slots;
  if (reader.taking != c) {
    std::unique_lock<std::mutex> hold(reader.lock);
    if (c > reader.released) {
      reader.released = c;
      reader.changed.notify_all();
    }
    reader.changed.wait(hold, [&] { return reader.filled[slot] == c; });
    reader.taking = c;
  }
  if (!reader.sound[size_t(slot * reader.batch_runs + at / block_run_max)])
    return copy_one_by_one(reader.from, to, first, count);
  const uint8_t* stored = reader.memory.get() + (slot * reader.batch_blocks() + at) * int64_t(db_block_size);
  return write_sound_run(to, first, count, stored);
}

void settle_block_runs(block_run_reader& reader) {
  std::unique_lock<std::mutex> hold(reader.lock);
  reader.placed = false;
  reader.dropping.store(true, std::memory_order_relaxed);
  reader.changed.wait(hold, [&] { return reader.busy == 0; });
  reader.dropping.store(false, std::memory_order_relaxed);
  reader.claimed = 0;
  reader.released = 0;
  for (int64_t& f : reader.filled) f = -1;
  reader.taking = -1;
}

#ifdef TAVRIN_TEST_HOOKS
void refuse_block_run_readers(bool refused) { readers_refused = refused; }
void set_block_run_reader_batch(int64_t runs) { test_batch_runs = runs; }
#endif

}  // namespace tavrin
