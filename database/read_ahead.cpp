#include "database/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "database/block_io.h"
#include "database/block_format.h"

namespace tavrin {

namespace {

// A load this close after the previous one, forward, continues a walk.
constexpr int64_t forward_gap = 16;

bool holds(const read_ahead_window& window, int64_t block_number) {
  return window.count > 0 && block_number >= window.first &&
         block_number < window.first + window.count;
}

bool continues_walk(const read_ahead_window& window, int64_t block_number) {
  return window.last_loaded > 0 && block_number > window.last_loaded &&
         block_number - window.last_loaded <= forward_gap;
}

size_t run_blocks(const read_ahead_window& window) {
  return window.prefetcher ? db_prefetch_run_blocks : db_read_ahead_blocks;
}

// The run that starts at block n, when the helper has it.
bool take_prefetched(read_ahead_window& window, int64_t block_number, int64_t end) {
  if (!window.prefetcher || !window.prefetcher->take(block_number, window.deciphered)) return false;
  window.first = block_number;
  window.count = std::min(window.deciphered.count, end - block_number);
  window.holds_deciphered = true;
  return window.count > 0;
}

bool read_run(read_ahead_window& window, file_handle file, int64_t block_number, int64_t end) {
  if (!window.raw) {
    window.raw = new (std::nothrow) uint8_t[run_blocks(window) * db_block_size];
    if (!window.raw) return false;
  }
  const size_t wanted = size_t(std::min<int64_t>(end - block_number, int64_t(run_blocks(window))));
  if (wanted < 2) return false;
  const int64_t got = read_db_block_run(file, block_number, wanted, window.raw);
  if (got <= 0) return false;
  window.first = block_number;
  window.count = got;
  return true;
}

// After a run read here, the helper goes on from the run's end.
void stream_from_window_end(read_ahead_window& window, file_handle file, int64_t end) {
  const int64_t next = window.first + window.count;
  if (end - next >= 2) window.prefetcher->stream(file, next, end);
}

// Reads blocks n .. up to `end` - 1 into the window; false when nothing
// usable came (the caller then reads block n alone).
bool fill_window(read_ahead_window& window, file_handle file, int64_t block_number, int64_t end) {
  window.holds_deciphered = false;
  if (take_prefetched(window, block_number, end)) return true;
  if (!read_run(window, file, block_number, end)) return false;
  if (window.prefetcher) stream_from_window_end(window, file, end);
  return true;
}

// Block n of the window, deciphered and checked: false when its check
// failed.
bool take_from_window(const read_ahead_window& window, int64_t block_number, uint8_t out[512]) {
  const size_t index = size_t(block_number - window.first);
  if (!window.holds_deciphered) return decode_db_block(block_number, window.raw + index * db_block_size, out);
  if (!window.deciphered.sound[index]) return false;
  std::memcpy(out, window.deciphered.plain + index * db_block_size, db_block_size);
  return true;
}

}  // namespace

int load_db_block(read_ahead_window& window, file_handle file, int64_t block_number, int64_t end,
                  uint8_t out[512]) {
  const bool starts_run = block_number == window.hinted || continues_walk(window, block_number);
  window.last_loaded = block_number;
  if (block_number == window.hinted) window.hinted = 0;
  if (!holds(window, block_number) && starts_run) {
    window.count = 0;
    fill_window(window, file, block_number, end);
  }
  if (holds(window, block_number) && take_from_window(window, block_number, out)) return 0;
  return read_db_block(file, block_number, out);
}

void hint_read_ahead(read_ahead_window& window, int64_t block_number) {
  window.hinted = block_number;
}

void forget_read_ahead(read_ahead_window& window) {
  if (window.prefetcher) window.prefetcher->cancel();
  window.holds_deciphered = false;
  window.count = 0;
  window.last_loaded = 0;
  window.hinted = 0;
}

void free_read_ahead(read_ahead_window& window) {
  stop_read_ahead_prefetch(window);
  delete[] window.raw;
  window = read_ahead_window{};
}

bool start_read_ahead_prefetch(read_ahead_window& window) {
  if (window.prefetcher) return true;
  deciphered_run present{};
  if (!make_deciphered_run(present)) return false;
  run_prefetcher* prefetcher = run_prefetcher::start();
  if (!prefetcher) {
    free_deciphered_run(present);
    return false;
  }
  forget_read_ahead(window);
  delete[] window.raw;  // made again at the runs' size
  window.raw = nullptr;
  window.prefetcher = prefetcher;
  window.deciphered = present;
  return true;
}

void stop_read_ahead_prefetch(read_ahead_window& window) {
  if (!window.prefetcher) return;
  forget_read_ahead(window);
  delete window.prefetcher;
  window.prefetcher = nullptr;
  free_deciphered_run(window.deciphered);
  delete[] window.raw;
  window.raw = nullptr;
}

}  // namespace tavrin
