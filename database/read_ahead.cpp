#include "database/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "database/block_io.h"
#include "database/block_format.h"

namespace tavrin {

// Runs r of the stream cover blocks base + r * run .. ; run r lives in
// slot r % runs. The threads claim runs in order (`claimed`), each once run
// r - runs is released, and read and decipher it without the lock into its
// slot, which no load reads; a run is ready when it and every run before it
// are done. The loads read only runs in [released, ready). Only the loading
// thread places the stream and releases runs, and it places it only when no
// thread is filling a slot.
struct read_ahead_stream {
  static constexpr int64_t runs = int64_t(db_stream_runs);

  int64_t run = db_stream_run_blocks;

  file_handle file = invalid_file;
  std::unique_ptr<uint8_t[]> memory;  // runs * run blocks, deciphered in place
  std::unique_ptr<bool[]> sound;      // per block of memory
  std::mutex lock;
  std::condition_variable changed;
  // Under lock (the loading thread, their only writer, reads them without it).
  bool placed = false;
  int64_t base = 0;
  int64_t end = 0;  // the header's block count when placed
  int64_t released = 0;
  // Under lock.
  int64_t claimed = 0;
  int busy = 0;  // threads filling a slot
  bool done[db_stream_runs] = {};
  bool stopping = false;
  std::atomic<int64_t> ready{0};  // raised under lock
  std::thread workers[db_stream_threads];
};

namespace {

#ifdef TAVRIN_TEST_HOOKS
std::atomic<bool> streams_refused{false};
std::atomic<int64_t> test_run_blocks{0};
#endif

bool run_wanted(const read_ahead_stream& s) {
  return s.placed && s.claimed < s.released + s.runs && s.base + s.claimed * s.run < s.end;
}

void stream_worker(read_ahead_stream& s) {
  std::unique_lock<std::mutex> hold(s.lock);
  for (;;) {
    s.changed.wait(hold, [&] { return s.stopping || run_wanted(s); });
    if (s.stopping) return;
    const int64_t r = s.claimed++;
    ++s.busy;
    const int64_t first = s.base + r * s.run;
    const int64_t count = std::min(s.run, s.end - first);
    const int64_t at = (r % s.runs) * s.run;
    uint8_t* blocks = s.memory.get() + at * int64_t(db_block_size);
    bool* sound = s.sound.get() + at;
    hold.unlock();
    const int64_t got = read_db_block_run(s.file, first, size_t(count), blocks);
    for (int64_t i = 0; i < count; ++i) {
      uint8_t* block = blocks + i * int64_t(db_block_size);
      sound[i] = i < got && decode_db_block(first + i, block, block);
    }
    hold.lock();
    --s.busy;
    s.done[r % s.runs] = true;
    int64_t ready = s.ready.load(std::memory_order_relaxed);
    while (ready < s.claimed && s.done[ready % s.runs]) s.done[ready++ % s.runs] = false;
    s.ready.store(ready, std::memory_order_release);
    s.changed.notify_all();
  }
}

// Drops every run held once no thread is filling one; the stream is placed
// again at `block_number` (with `end`), or left idle when it is 0.
void place_stream(read_ahead_stream& s, int64_t block_number, int64_t end) {
  std::unique_lock<std::mutex> hold(s.lock);
  s.placed = false;
  s.changed.wait(hold, [&] { return s.busy == 0; });
  s.placed = block_number > 0;
  s.base = block_number;
  s.end = end;
  s.released = 0;
  s.claimed = 0;
  for (bool& d : s.done) d = false;
  s.ready.store(0, std::memory_order_relaxed);
  s.changed.notify_all();
}

// Block n from the stream, deciphered and sound, or null. A block outside
// the runs held is given only as a chain's first, after the stream is
// placed there; a chain's first releases the runs before its own.
const uint8_t* take_streamed(read_ahead_stream& s, int64_t block_number, int64_t end,
                             bool chain_start) {
  const bool held = s.placed && end == s.end && block_number >= s.base + s.released * s.run &&
                    block_number < s.base + (s.released + s.runs) * s.run && block_number < s.end;
  if (!held) {
    if (!chain_start || block_number >= end) return nullptr;
    place_stream(s, block_number, end);
  }
  const int64_t r = (block_number - s.base) / s.run;
  if (s.ready.load(std::memory_order_acquire) <= r) {
    std::unique_lock<std::mutex> hold(s.lock);
    s.changed.wait(hold, [&] { return s.ready.load(std::memory_order_acquire) > r; });
  }
  if (chain_start && r > s.released) {
    std::lock_guard<std::mutex> hold(s.lock);
    s.released = r;
    s.changed.notify_all();
  }
  const int64_t at = (r % s.runs) * s.run + (block_number - s.base) % s.run;
  return s.sound[size_t(at)] ? s.memory.get() + at * int64_t(db_block_size) : nullptr;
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
  std::unique_ptr<read_ahead_stream> s(new (std::nothrow) read_ahead_stream);
  if (!s) return false;
#ifdef TAVRIN_TEST_HOOKS
  if (test_run_blocks > 0) s->run = test_run_blocks;
#endif
  const size_t blocks = db_stream_runs * size_t(s->run);
  s->memory.reset(new (std::nothrow) uint8_t[blocks * db_block_size]);
  s->sound.reset(new (std::nothrow) bool[blocks]);
  if (!s->memory || !s->sound) return false;
  s->file = file;
  read_ahead_stream* raw = s.get();
  size_t made = 0;
  try {
    for (; made < db_stream_threads; ++made) raw->workers[made] = std::thread([raw] { stream_worker(*raw); });
  } catch (const std::system_error&) {
  }
  if (made == 0) return false;
  window.stream = s.release();
  return true;
}

void end_read_ahead_stream(read_ahead_window& window) {
  read_ahead_stream* s = window.stream;
  if (!s) return;
  window.stream = nullptr;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    s->stopping = true;
    s->changed.notify_all();
  }
  for (std::thread& worker : s->workers)
    if (worker.joinable()) worker.join();
  delete s;
}

#ifdef TAVRIN_TEST_HOOKS
void refuse_read_ahead_streams(bool refused) { streams_refused = refused; }
void set_read_ahead_stream_run_blocks(int64_t blocks) { test_run_blocks = blocks; }
#endif

void forget_read_ahead(read_ahead_window& window) {
  if (window.stream) place_stream(*window.stream, 0, 0);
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
