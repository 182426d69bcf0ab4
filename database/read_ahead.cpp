#include "database/read_ahead.h"

#include <algorithm>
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

// Reads blocks n .. up to `end` - 1 into the window; false when nothing
// usable came (the caller then reads block n alone).
bool fill_window(read_ahead_window& window, file_handle file, int64_t block_number, int64_t end) {
  if (!window.raw) {
    window.raw = new (std::nothrow) uint8_t[db_read_ahead_blocks * db_block_size];
    if (!window.raw) return false;
  }
  const size_t wanted = size_t(std::min<int64_t>(end - block_number, int64_t(db_read_ahead_blocks)));
  if (wanted < 2) return false;
  const int64_t got = read_db_block_run(file, block_number, wanted, window.raw);
  if (got <= 0) return false;
  window.first = block_number;
  window.count = got;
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
  if (holds(window, block_number)) {
    const uint8_t* raw = window.raw + (block_number - window.first) * int64_t(db_block_size);
    if (decode_db_block(block_number, raw, out)) return 0;
  }
  return read_db_block(file, block_number, out);
}

void hint_read_ahead(read_ahead_window& window, int64_t block_number) {
  window.hinted = block_number;
}

void forget_read_ahead(read_ahead_window& window) {
  window.count = 0;
  window.last_loaded = 0;
  window.hinted = 0;
}

void free_read_ahead(read_ahead_window& window) {
  delete[] window.raw;
  window = read_ahead_window{};
}

}  // namespace tavrin
