#include "database/run_prefetch.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "database/block_format.h"
#include "database/block_io.h"

namespace tavrin {

bool make_deciphered_run(deciphered_run& run, size_t blocks) {
  run.raw = new (std::nothrow) uint8_t[blocks * db_block_size];
  run.plain = new (std::nothrow) uint8_t[blocks * db_block_size];
  run.sound = new (std::nothrow) uint8_t[blocks];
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

run_prefetcher::run_prefetcher(size_t blocks) : capacity_(blocks) {}

run_prefetcher* run_prefetcher::start(size_t blocks) {
  auto* prefetcher = new (std::nothrow) run_prefetcher(blocks);
  if (!prefetcher) return nullptr;
  if (!make_deciphered_run(prefetcher->ahead_, blocks)) {
    delete prefetcher;
    return nullptr;
  }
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
  free_deciphered_run(ahead_);
}

void run_prefetcher::request(file_handle file, int64_t first, size_t count) {
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !working_; });
    file_ = file;
    wanted_first_ = first;
    wanted_count_ = std::min(count, capacity_);
    done_ = false;
  }
  changed_.notify_all();
}

bool run_prefetcher::take(int64_t first, deciphered_run& into) {
  std::unique_lock<std::mutex> hold(lock_);
  if (wanted_first_ == 0 || wanted_first_ != first) return false;
  changed_.wait(hold, [this] { return done_; });
  wanted_first_ = 0;
  done_ = false;
  if (ahead_.count <= 0) return false;
  std::swap(ahead_, into);
  return true;
}

void run_prefetcher::cancel() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !working_; });
  wanted_first_ = 0;
  done_ = false;
}

void run_prefetcher::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return stopping_ || (wanted_first_ > 0 && !done_ && !working_); });
    if (stopping_) return;
    working_ = true;
    const file_handle file = file_;
    const int64_t first = wanted_first_;
    const size_t count = wanted_count_;
    hold.unlock();
    read_and_decipher(file, first, count);
    hold.lock();
    working_ = false;
    // A request made or dropped meanwhile is not this one.
    if (wanted_first_ == first && wanted_count_ == count) done_ = true;
    changed_.notify_all();
  }
}

void run_prefetcher::read_and_decipher(file_handle file, int64_t first, size_t count) {
  const int64_t got = read_db_block_run(file, first, count, ahead_.raw);
  ahead_.first = first;
  ahead_.count = std::max<int64_t>(got, 0);
  for (int64_t i = 0; i < ahead_.count; ++i) {
    const size_t at = size_t(i) * db_block_size;
    ahead_.sound[i] = decode_db_block(first + i, ahead_.raw + at, ahead_.plain + at) ? 1 : 0;
  }
}

}  // namespace tavrin
