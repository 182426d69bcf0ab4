#include "database/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "database/block_format.h"
#include "database/block_io.h"
#include "database/block_ring.h"

namespace tavrin {

#ifdef TAVRIN_TEST_HOOKS
namespace {
std::atomic<bool> streams_refused{false};
std::atomic<int64_t> test_run_blocks{0};
std::atomic<size_t> test_threads{0};
std::atomic<size_t> streams_started{0};
}  // namespace
#endif

namespace {

// The stream's fill step (block_ring.h): a run read with one call, each
// block deciphered in place. The stream's threads read without the I/O
// lock: every block is checked, and one that fails is loaded the ordinary way.
void read_and_decipher(file_handle file, int64_t first, int64_t count, uint8_t* blocks, bool* sound) {
  const int64_t got = read_db_block_run_unlocked(file, first, size_t(count), blocks);
  for (int64_t i = 0; i < count; ++i) {
    uint8_t* block = blocks + i * int64_t(db_block_size);
    sound[i] = i < got && decode_db_block(first + i, block, block);
  }
}

// Block n from the stream, deciphered and sound, or null. A block outside
// the runs held is given only as a chain's first, after the stream is
// placed there; a chain's first releases the runs before its own.
const uint8_t* take_streamed(block_ring& s, int64_t block_number, int64_t end, bool chain_start) {
  const bool held = end == s.end && block_ring_holds(s, block_number);
  if (!held) {
    if (!chain_start || block_number >= end) return nullptr;
    place_block_ring(s, block_number, end);
  }
  int64_t r = 0;
  const int64_t at = wait_for_block(s, block_number, &r);
  if (chain_start) release_spans(s, r);
  return s.sound[size_t(at)] ? s.memory.get() + at * int64_t(db_block_size) : nullptr;
}

size_t stream_threads() {
#ifdef TAVRIN_TEST_HOOKS
  if (test_threads > 0) return test_threads;
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores >= db_stream_widest_from_cores) return db_stream_threads_widest;
  return cores >= db_stream_wide_from_cores ? db_stream_threads_wide : db_stream_threads;
}

// Each thread fills its share of the runs held; together they hold
// db_stream_bytes.
int64_t stream_run_blocks(size_t runs) {
#ifdef TAVRIN_TEST_HOOKS
  if (test_run_blocks > 0) return test_run_blocks;
#endif
  return int64_t(db_stream_bytes / (runs * db_block_size));
}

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

const uint8_t* take_streamed_block(read_ahead_window& window, int64_t block_number, int64_t end,
                                   bool chain_start) {
  if (!window.stream || block_number < 1) return nullptr;
  return take_streamed(*window.stream, block_number, end, chain_start);
}

bool start_read_ahead_stream(read_ahead_window& window, file_handle file) {
#ifdef TAVRIN_TEST_HOOKS
  if (streams_refused) return false;
#endif
  if (window.stream) return false;
  const size_t threads = stream_threads();
  const size_t runs = threads * db_stream_runs_per_thread;
  window.stream = start_block_ring(int64_t(runs), stream_run_blocks(runs), threads,
                                   [file](const block_ring&, int64_t first, int64_t count, uint8_t* blocks,
                                          bool* sound) { read_and_decipher(file, first, count, blocks, sound); });
#ifdef TAVRIN_TEST_HOOKS
  if (window.stream) ++streams_started;
#endif
  return window.stream != nullptr;
}

void end_read_ahead_stream(read_ahead_window& window) {
  end_block_ring(window.stream);
  window.stream = nullptr;
}

#ifdef TAVRIN_TEST_HOOKS
void refuse_read_ahead_streams(bool refused) { streams_refused = refused; }
void set_read_ahead_stream_run_blocks(int64_t blocks) { test_run_blocks = blocks; }
void set_read_ahead_stream_threads(size_t threads) { test_threads = threads; }
size_t read_ahead_streams_started() { return streams_started; }
#endif

void forget_read_ahead(read_ahead_window& window) {
  if (window.stream) place_block_ring(*window.stream, 0, 0);
  window.count = 0;
  window.last_loaded = 0;
  window.hinted = 0;
}

void free_read_ahead(read_ahead_window& window) {
  end_read_ahead_stream(window);
  delete[] window.raw;
  window = read_ahead_window{};
}

}  // namespace tavrin
