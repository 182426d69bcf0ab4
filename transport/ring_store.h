// transport/ring_store.h: where stream data lives.
//
// The transport keeps its streams here, not in memory (the net thread holds
// only copies for a moment: a read-ahead of outgoing data, at most 32 runs
// of 64 KiB, and the in-order data of one receiving step, at most 32 KiB,
// written or kept before anyone may read it; and each channel keeps one
// copy of at most 4 KiB per direction that may not be written yet, see
// transport/recent_copy.h: bytes taken at once never reach the file, the
// rest is written when the copy is replaced). Every ring (eight channels,
// incoming and outgoing, for each of the 1024 connections) sits at a fixed
// position of one file per process, the ring store "net.cache.%d.tmp"
// (number 0..999) in the process's folder. Connection k's block starts at
// k * ring_block_size; inside it channel c's incoming ring comes first, then
// its outgoing ring, each of the channel's ring size. A byte at stream offset
// o of a ring of size R sits at ring position + (o mod R). The file only
// grows and is sparse: regions never written take no disk space, and the
// regions of a connection are given back (a hole is punched) when its number
// is freed, so that space follows the connections in use.
//
// A client whose reliable incoming ring is full diverts the channel into a
// spill file (same naming) of its own until the reader catches up; a spill
// file holds stream offset spill_base at position 0 and never wraps (the
// stream may run at most spill_capacity ahead of the reader).
//
// Files are owned files (platform/owned_file.h): a running process holds a
// lock on each, so a file of a crashed process is recognised and deleted by
// the next start in that folder, and a living process's files are left alone.
//
// Threads: positioned reads and writes share no file position, so the net
// thread, the writers of a channel (under its output lock) and the reader of
// a channel (under its receive lock) use one handle at the same time. A ring
// region is touched by each party only within the offsets it owns.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "transport/channel_table.h"

namespace tavrin {

struct ring_region {
  uint64_t incoming;  // position of the incoming ring within a connection's block
  uint64_t outgoing;
  uint32_t size;
};

struct ring_layout {
  ring_region channels[channel_count];
  uint64_t block_size;  // bytes per connection
};

constexpr ring_layout compute_ring_layout() {
  ring_layout layout{};
  uint64_t position = 0;
  for (uint32_t c = 0; c < channel_count; ++c) {
    layout.channels[c].size = channel_table[c].ring_size;
    layout.channels[c].incoming = position;
    position += channel_table[c].ring_size;
    layout.channels[c].outgoing = position;
    position += channel_table[c].ring_size;
  }
  layout.block_size = position;
  return layout;
}

constexpr ring_layout ring_store_layout = compute_ring_layout();
constexpr uint64_t ring_block_size = 145238016;
static_assert(ring_store_layout.block_size == ring_block_size);

constexpr uint32_t ring_store_names = 1000;
constexpr uint32_t spill_capacity = 1073741824;  // 1 GiB
constexpr int ring_store_no_free_name = -2;

// Writes the bytes at stream offset o of the ring at `position` of size R
// (wrapping at its end) and advances o. 0, or the negated error of the
// write (-ENOSPC, -EIO ...); on failure o stays where it was.
int write_ring(file_handle file, const uint8_t* bytes, uint32_t length, uint32_t& offset,
               uint64_t position, uint32_t ring_size);
// The same for reading; on failure the output is cleared and -1 returned.
int read_ring(file_handle file, uint8_t* bytes, uint32_t length, uint32_t& offset,
              uint64_t position, uint32_t ring_size);

// Gives the space of every ring of a connection back to the file system
// (a hole over its whole block); called when the connection number is
// freed. 0 or the negated error (-EOPNOTSUPP: the file system cannot).
int release_connection_rings(file_handle ring_file, uint32_t connection);

// "net.cache.%d.tmp"
std::string cache_file_name(std::string_view folder, uint32_t number);

// Deletes the cache files of the folder that no living process owns.
// Returns how many were deleted, or a negative error.
int delete_stale_cache_files(std::string_view folder);

// Creates the first free cache file 0..999: its number and handle, or
// ring_store_no_free_name, or another negative error.
int create_cache_file(std::string_view folder, uint32_t& number, file_handle& file);

class ring_store {
 public:
  ring_store() = default;
  ~ring_store();
  ring_store(const ring_store&) = delete;
  ring_store& operator=(const ring_store&) = delete;

  // Deletes stale cache files of the folder, then creates the ring store.
  // 0, ring_store_no_free_name, or another negative error.
  int open(std::string_view folder);
  // Closes and deletes the file (a process that simply ends leaves it to the
  // next start's clean-up).
  void close();

  bool is_open() const { return file_ >= 0; }
  uint32_t number() const { return number_; }
  file_handle file() const { return file_; }
  const std::string& folder() const { return folder_; }

  static uint64_t incoming_position(uint32_t connection, uint32_t channel) {
    return uint64_t(connection) * ring_block_size + ring_store_layout.channels[channel].incoming;
  }
  static uint64_t outgoing_position(uint32_t connection, uint32_t channel) {
    return uint64_t(connection) * ring_block_size + ring_store_layout.channels[channel].outgoing;
  }

 private:
  file_handle file_ = invalid_file;
  uint32_t number_ = 0;
  std::string folder_;
};

// The spill state of one incoming channel. `active` is kept apart from the
// number, since a spill file may well receive number 0.
struct spill_file {
  bool active = false;
  uint32_t number = 0;
  file_handle file = invalid_file;
  uint32_t base = 0;  // stream offset held at position 0
};

// Starts spilling: creates a free cache file and copies the unread bytes of
// the ring (stream offsets read..received) to its position 0, so the stream
// continues there seamlessly. 0 or a negative error; after a failure the
// channel is not spilling (a file that was created is deleted again).
int start_spill(spill_file& spill, std::string_view folder, file_handle ring_file,
                uint64_t ring_position, uint32_t ring_size, uint32_t read, uint32_t received);
// Stream data of a spilling channel, at stream offset o.
int write_spill(const spill_file& spill, const uint8_t* bytes, uint32_t length, uint32_t& offset);
int read_spill(const spill_file& spill, uint8_t* bytes, uint32_t length, uint32_t& offset);
// Closes and deletes the spill file; nothing when the channel is not spilling.
int close_spill_file(spill_file& spill, std::string_view folder);

}  // namespace tavrin
