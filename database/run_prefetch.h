// database/run_prefetch.h: runs of blocks read and deciphered on a thread
// of its own, ahead of a caller that goes through the file forward.
//
// A scan that only reads (the check of a table, the backup's copy loop)
// walks the file forward. The caller starts a stream at a block; the helper
// reads the runs that follow one another from there, up to an end, and keeps
// a few of them ready so that neither side waits on the other for long. The
// caller takes the runs in order. Every block of a run is deciphered and its
// checksum checked on the helper thread; a block whose check failed is
// marked so, and the caller reads it again the ordinary way, which reports
// it. A run holds the file's bytes of the moment it was read: the caller
// drops the stream (cancel) wherever those may change.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file.h"

namespace tavrin {

// Blocks of a run read ahead, and runs kept ready.
constexpr size_t db_prefetch_run_blocks = 512;
constexpr size_t db_prefetch_depth = 3;

// A run as read ahead.
struct deciphered_run {
  uint8_t* raw = nullptr;    // the blocks as the file stores them
  uint8_t* plain = nullptr;  // deciphered, where sound
  uint8_t* sound = nullptr;  // 1: the block's checksum matched
  int64_t first = 0;
  int64_t count = 0;  // blocks read, 0 when none
};

// Buffers for db_prefetch_run_blocks blocks; false when memory is short.
bool make_deciphered_run(deciphered_run& run);
void free_deciphered_run(deciphered_run& run);

class run_prefetcher {
 public:
  // The helper thread; nullptr when its memory or its thread cannot be had.
  static run_prefetcher* start();
  ~run_prefetcher();
  run_prefetcher(const run_prefetcher&) = delete;
  run_prefetcher& operator=(const run_prefetcher&) = delete;

  // Drops the stream there was; then reads runs from block `first` on,
  // each where the one before ended, the last ending before block `end`.
  void stream(file_handle file, int64_t first, int64_t end);
  // When the stream's next run starts at `first`: waits for it and
  // exchanges it with `into`, true. Otherwise false and nothing changes.
  bool take(int64_t first, deciphered_run& into);
  // Waits for the run being read and drops the stream.
  void cancel();

 private:
  run_prefetcher() = default;
  void run();
  bool has_work() const;
  void read_and_decipher(file_handle file, deciphered_run& run, int64_t first, size_t count);

  std::vector<deciphered_run> ready_;  // a ring of db_prefetch_depth runs
  std::mutex lock_;
  std::condition_variable changed_;
  // The stream: runs ready from ready_[head_] on, the next to read at
  // next_first_, the next to take at take_first_.
  file_handle file_ = invalid_file;
  bool streaming_ = false;
  int64_t next_first_ = 0, end_ = 0, take_first_ = 0;
  size_t head_ = 0, filled_ = 0;
  bool working_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin
