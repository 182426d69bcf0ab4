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

// The length of the run that replaces the current one: longer after a run
// the walk used, short again after one it mostly skipped.
int64_t next_run_blocks(const read_ahead_window& window) {
  if (window.count > 0 && window.served * 2 < window.count) return int64_t(db_first_run_blocks);
  if (window.count == 0) return window.run_blocks;
  return std::min(window.run_blocks * 2, int64_t(db_read_ahead_blocks));
}

// Reads `run` blocks from n on (not past `end` - 1) into the window; false
// when nothing usable came (the caller then reads block n alone).
bool fill_window(read_ahead_window& window, file_handle file, int64_t block_number, int64_t end,
                 int64_t run) {
  if (!window.raw) {
    window.raw = new (std::nothrow) uint8_t[db_read_ahead_blocks * db_block_size];
    if (!window.raw) return false;
  }
  const size_t wanted = size_t(std::min<int64_t>(end - block_number, run));
  if (wanted < 2) return false;
  const int64_t got = read_db_block_run(file, block_number, wanted, window.raw);
  if (got <= 0) return false;
  window.first = block_number;
  window.count = got;
  window.served = 0;
  return true;
}

}  // namespace

int load_db_block(read_ahead_window& window, file_handle file, int64_t block_number, int64_t end,
                  uint8_t out[512]) {
  const bool chain = block_number == window.hinted;
  const bool starts_run = chain || continues_walk(window, block_number);
  window.last_loaded = block_number;
  if (!holds(window, block_number) && starts_run) {
    window.run_blocks = next_run_blocks(window);
    const int64_t run = chain ? std::min(std::max(window.run_blocks, window.hinted_blocks),
                                         int64_t(db_read_ahead_blocks))
                              : window.run_blocks;
    window.count = 0;
    fill_window(window, file, block_number, end, run);
  }
  if (chain) window.hinted = 0;
  if (holds(window, block_number)) {
    const uint8_t* raw = window.raw + (block_number - window.first) * int64_t(db_block_size);
    ++window.served;
    if (decode_db_block(block_number, raw, out)) return 0;
  }
  return read_db_block(file, block_number, out);
}

void hint_read_ahead(read_ahead_window& window, int64_t block_number, int64_t blocks) {
  window.hinted = block_number;
  window.hinted_blocks = blocks;
}

void forget_read_ahead(read_ahead_window& window) {
  window.count = 0;
  window.served = 0;
  window.last_loaded = 0;
  window.hinted = 0;
  window.run_blocks = db_first_run_blocks;
}

void free_read_ahead(read_ahead_window& window) {
  delete[] window.raw;
  window = read_ahead_window{};
}

}  // namespace tavrin
