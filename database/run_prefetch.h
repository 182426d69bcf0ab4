// database/run_prefetch.h: the next run of blocks read and deciphered on a
// thread of its own while the caller works through the present one.
//
// A scan that only reads (the check of a table) walks the file forward; the
// read-ahead window asks for the run that follows the one it just took, and
// takes it when the walk gets there. Every block of a run is deciphered and
// its checksum checked on the helper thread; a block whose check failed is
// marked so, and the window reads it again the ordinary way, which reports
// it. A run holds the file's bytes of the moment it was read: the window
// drops it (cancel) wherever it drops its own run.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/file.h"

namespace tavrin {

// A run as the window holds it when it was deciphered ahead.
struct deciphered_run {
  uint8_t* raw = nullptr;    // the blocks as the file stores them
  uint8_t* plain = nullptr;  // deciphered, where sound
  uint8_t* sound = nullptr;  // 1: the block's checksum matched
  int64_t first = 0;
  int64_t count = 0;  // blocks read, 0 when none
};

// Buffers for `blocks` blocks; false when memory is short.
bool make_deciphered_run(deciphered_run& run, size_t blocks);
void free_deciphered_run(deciphered_run& run);

class run_prefetcher {
 public:
  // A helper thread for runs of up to `blocks` blocks; nullptr when its
  // memory or its thread cannot be had.
  static run_prefetcher* start(size_t blocks);
  ~run_prefetcher();
  run_prefetcher(const run_prefetcher&) = delete;
  run_prefetcher& operator=(const run_prefetcher&) = delete;

  // Drops any earlier request, then asks for blocks first .. first+count-1.
  void request(file_handle file, int64_t first, size_t count);
  // When the request in hand starts at `first`: waits for it and exchanges
  // its run with `into`, true. Otherwise false and nothing changes.
  bool take(int64_t first, deciphered_run& into);
  // Waits for the request in progress and forgets it.
  void cancel();

 private:
  explicit run_prefetcher(size_t blocks);
  void run();
  void read_and_decipher(file_handle file, int64_t first, size_t count);

  const size_t capacity_;
  deciphered_run ahead_{};
  std::mutex lock_;
  std::condition_variable changed_;
  // The request: asked (first > 0), being worked on, done.
  file_handle file_ = invalid_file;
  int64_t wanted_first_ = 0;
  size_t wanted_count_ = 0;
  bool working_ = false;
  bool done_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin
