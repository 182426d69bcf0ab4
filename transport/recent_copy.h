// transport/recent_copy.h: a copy of the last few stream bytes one side
// wrote into a channel's ring, kept beside the ring so that the other side,
// when it takes them at once (the usual case for small jobs), reads them
// from memory instead of from the ring store.
//
// The ring keeps the bytes too, so every rule of the store (limits, spill,
// release) holds whatever the copy holds. A stream offset names the same
// byte until the offsets wrap after 4 GiB, so the writer replaces (or
// drops) the copy at every write of the channel, and the copy of a
// connection goes when its number is freed.
//
// Threads: any; one lock per copy, held for a copy of at most 4 KiB.
#pragma once
#include <cstdint>
#include <cstring>
#include <mutex>

namespace tavrin {

class recent_copy {
 public:
  static constexpr uint32_t capacity = 4096;
  static constexpr uint32_t none = 0xFFFFFFFFu;

  // The bytes at stream offsets start .. start + length of a connection's
  // stream; more than the capacity drops the copy instead.
  void keep(uint32_t connection, const uint8_t* source, uint32_t length, uint32_t start) {
    std::lock_guard<std::mutex> guard(lock_);
    if (length > capacity) {
      connection_ = none;
      return;
    }
    std::memcpy(bytes_, source, length);
    connection_ = connection;
    start_ = start;
    length_ = length;
  }
  // Drops the copy; with a connection, only a copy of that one.
  void drop(uint32_t connection = none) {
    std::lock_guard<std::mutex> guard(lock_);
    if (connection == none || connection_ == connection) connection_ = none;
  }
  // The bytes at offset .. offset + length when the copy holds them all.
  bool read(uint32_t connection, uint8_t* out, uint32_t length, uint32_t offset) {
    std::lock_guard<std::mutex> guard(lock_);
    if (connection_ != connection) return false;
    uint32_t skip = offset - start_;
    if (skip > length_ || length > length_ - skip) return false;
    std::memcpy(out, bytes_ + skip, length);
    return true;
  }

 private:
  std::mutex lock_;
  uint32_t connection_ = none;   // guarded by lock_
  uint32_t start_ = 0;           // guarded by lock_
  uint32_t length_ = 0;          // guarded by lock_
  uint8_t bytes_[capacity] = {}; // guarded by lock_
};

}  // namespace tavrin
