/*
 * Reads a range of blocks ahead on a thread of its own, run by run, and deciphers and checks them
 * there. Finished runs wait in a ring: stream sets the range, the worker fills the slot behind the
 * newest run, and take hands out the oldest in ascending order. One mutex guards the ring and the
 * positions, and one condition variable tells of their changes. Reading and deciphering happen
 * outside the lock, while working_ shows that a slot is in use.
 */
#include "database/run_prefetch.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "database/block_format.h"
#include "database/block_io.h"

namespace tavrin {

bool make_deciphered_run(deciphered_run& run) {
  run.raw = new (std::nothrow) uint8_t[db_prefetch_run_blocks * db_block_size];
  run.plain = new (std::nothrow) uint8_t[db_prefetch_run_blocks * db_block_size];
  run.sound = new (std::nothrow) uint8_t[db_prefetch_run_blocks];
  run.first = run.count = 0;
  if (run.raw && run.plain && run.sound) return true;
  free_deciphered_run(run);
  return false;
}

void free_deciphered_run(deciphered_run& run) {
  delete[] run.raw;
  delete[] run.plain;
  delete[] run.sound;
  run = deciphered_run{};
}

run_prefetcher* run_prefetcher::start() {
  auto* prefetcher = new (std::nothrow) run_prefetcher();
  if (!prefetcher) return nullptr;
  prefetcher->ready_.resize(db_prefetch_depth);
  for (deciphered_run& run : prefetcher->ready_) {
    if (!make_deciphered_run(run)) {
      delete prefetcher;
      return nullptr;
    }
  }
  // The thread starts last because it uses the ring at once. If it cannot start, the destructor
  // finds nothing to join and only frees the runs.
  try {
    prefetcher->thread_ = std::thread(&run_prefetcher::run, prefetcher);
  } catch (const std::system_error&) {
    delete prefetcher;
    return nullptr;
  }
  return prefetcher;
}

run_prefetcher::~run_prefetcher() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  for (deciphered_run& run : ready_) free_deciphered_run(run);
}

void run_prefetcher::stream(file_handle file, int64_t first, int64_t end) {
  {
    std::unique_lock<std::mutex> hold(lock_);
    // A run still being read for the old range would otherwise be counted as the first of the new
    // one.
    changed_.wait(hold, [this] { return !working_; });
    file_ = file;
    streaming_ = true;
    next_first_ = take_first_ = first;
    end_ = end;
    head_ = filled_ = 0;
  }
  changed_.notify_all();
}

bool run_prefetcher::take(int64_t first, deciphered_run& into) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!streaming_ || take_first_ != first) return false;
  // Ready, or nothing more will come (the end, or a short read).
  changed_.wait(hold, [this] { return filled_ > 0 || (!working_ && !has_work()); });
  if (filled_ == 0) return false;
  deciphered_run& oldest = ready_[head_];
  if (oldest.count <= 0) {
    streaming_ = false;
    return false;
  }
  // The buffers change hands without a copy, so `into` must own a full set: the worker will fill
  // it later.
  std::swap(oldest, into);
  head_ = (head_ + 1) % ready_.size();
  --filled_;
  take_first_ = into.first + into.count;
  hold.unlock();
  changed_.notify_all();
  return true;
}

void run_prefetcher::cancel() {
  std::unique_lock<std::mutex> hold(lock_);
  // Cleared before the wait, so the worker finishes its present run, does not count it and starts
  // no other.
  streaming_ = false;
  changed_.wait(hold, [this] { return !working_; });
  head_ = filled_ = 0;
}

bool run_prefetcher::has_work() const {
  return streaming_ && next_first_ < end_ && filled_ < ready_.size();
}

void run_prefetcher::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return stopping_ || has_work(); });
    if (stopping_) return;
    working_ = true;
    const file_handle file = file_;
    const int64_t first = next_first_;
    const size_t count = size_t(std::min<int64_t>(end_ - first, int64_t(db_prefetch_run_blocks)));
    // A take during the read moves head_ up and filled_ down by one, so this sum still names the
    // same slot.
    deciphered_run& slot = ready_[(head_ + filled_) % ready_.size()];
    hold.unlock();
    read_and_decipher(file, slot, first, count);
    hold.lock();
    working_ = false;
    if (streaming_) {
      ++filled_;
      // A short read ends the stream there.
      next_first_ = slot.count == int64_t(count) ? first + int64_t(count) : end_;
    }
    changed_.notify_all();
  }
}

void run_prefetcher::read_and_decipher(file_handle file, deciphered_run& run, int64_t first,
                                       size_t count) {
  const int64_t got = read_db_block_run(file, first, count, run.raw);
  run.first = first;
  // A failed read becomes an empty run, which take treats as the end of the stream.
  run.count = std::max<int64_t>(got, 0);
  for (int64_t i = 0; i < run.count; ++i) {
    const size_t at = size_t(i) * db_block_size;
    run.sound[i] = decode_db_block(first + i, run.raw + at, run.plain + at) ? 1 : 0;
  }
}

}  // namespace tavrin
