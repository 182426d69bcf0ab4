/*
 * Keeps one run of recent stream bytes in memory and merges it into reads of the ring. Both keep
 * functions and drop settle the previous copy first, which writes its untaken bytes to the ring,
 * while forget discards them. Readers try the copy and fall back on the ring, all under the same
 * lock, so a settle cannot slip between the two.
 */
#include "transport/recent_copy.h"

#include <cstring>

#include "foundation/program_error.h"
#include "transport/ring_store.h"
#include "transport/stream_offset.h"

namespace tavrin {

#ifdef TAVRIN_TEST_HOOKS
namespace {
std::atomic<bool> keep_unwritten_copies{true};
}  // namespace

void recent_copy::set_keep_unwritten(bool on) {
  keep_unwritten_copies.store(on, std::memory_order_relaxed);
}

bool recent_copy::may_keep_unwritten(uint32_t length) {
  return length <= capacity && keep_unwritten_copies.load(std::memory_order_relaxed);
}
#else
bool recent_copy::may_keep_unwritten(uint32_t length) { return length <= capacity; }
#endif

// The caller holds lock_. With start_ 100, length_ 50 and a taken offset of 120, the 30 bytes from
// bytes_ + 20 go to the ring at offset 120.
settle_failure recent_copy::settle_locked() {
  settle_failure failure;
  if (connection_ == none || !unwritten_) return failure;
  unwritten_ = false;
  // What the taking side has taken is never read again; the rest of the
  // copy goes to the ring. The taken offset only moves forward, so a value
  // older than the truth writes a few taken bytes more, never a live byte
  // of another offset.
  const uint32_t end = start_ + length_;
  uint32_t from = place_.taken->load(std::memory_order_acquire);
  // A taken offset before the copy would make from - start_ wrap to a huge index.
  if (offset_lt(from, start_)) from = start_;
  if (!offset_lt(from, end)) return failure;
  uint32_t at = from;
  int rc = write_ring(place_.file, bytes_ + (from - start_), end - from, at, place_.position,
                      place_.ring_size);
  // The connection is saved before the reset, since the failed copy may belong to another
  // connection than the one the caller is now keeping bytes for.
  if (rc < 0) {
    failure.error = rc;
    failure.connection = connection_;
    connection_ = none;
  }
  return failure;
}

settle_failure recent_copy::keep(uint32_t connection, const uint8_t* source, uint32_t length,
                                 uint32_t start) {
  std::lock_guard<std::mutex> guard(lock_);
  settle_failure failure = settle_locked();
  if (length > capacity) {
    connection_ = none;
    return failure;
  }
  std::memcpy(bytes_, source, length);
  connection_ = connection;
  start_ = start;
  length_ = length;
  unwritten_ = false;
  return failure;
}

settle_failure recent_copy::keep_unwritten(uint32_t connection, const uint8_t* source,
                                           uint32_t length, uint32_t start,
                                           const ring_place& place) {
  if (length > capacity) program_error("an unwritten copy larger than its capacity");
  std::lock_guard<std::mutex> guard(lock_);
  settle_failure failure = settle_locked();
  std::memcpy(bytes_, source, length);
  connection_ = connection;
  start_ = start;
  length_ = length;
  unwritten_ = true;
  // The place is stored by value but its taken pointer is read at a later settle, so the counter
  // must live until this copy is settled or forgotten.
  place_ = place;
  return failure;
}

settle_failure recent_copy::drop() {
  std::lock_guard<std::mutex> guard(lock_);
  settle_failure failure = settle_locked();
  connection_ = none;
  return failure;
}

settle_failure recent_copy::settle() {
  std::lock_guard<std::mutex> guard(lock_);
  return settle_locked();
}

void recent_copy::forget(uint32_t connection) {
  std::lock_guard<std::mutex> guard(lock_);
  // unwritten_ may stay true here; settle_locked checks for none first and so writes nothing.
  if (connection_ == connection) connection_ = none;
}

bool recent_copy::holds_locked(uint32_t connection, uint32_t length, uint32_t offset) const {
  if (connection_ != connection) return false;
  // An offset before start_ wraps to a large skip and fails the first test. Comparing with length_
  // - skip, instead of adding offset and length, avoids an overflow.
  uint32_t skip = offset - start_;
  return skip <= length_ && length <= length_ - skip;
}

bool recent_copy::read(uint32_t connection, uint8_t* out, uint32_t length, uint32_t offset) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!holds_locked(connection, length, offset)) return false;
  std::memcpy(out, bytes_ + (offset - start_), length);
  return true;
}

int recent_copy::read_ring_through(uint32_t connection, uint8_t* out, uint32_t length,
                                   uint32_t offset, file_handle file, uint64_t position,
                                   uint32_t ring_size) {
  std::lock_guard<std::mutex> guard(lock_);
  if (holds_locked(connection, length, offset)) {
    std::memcpy(out, bytes_ + (offset - start_), length);
    return 0;
  }
  uint32_t at = offset;
  // For unwritten bytes the ring still holds old contents, which the copy must cover below. The
  // lock stays held across both steps: a copy replaced in between would leave those old bytes in
  // the output.
  if (read_ring(file, out, length, at, position, ring_size) < 0) return -1;
  if (connection_ != connection) return 0;
  // The part of the request the copy holds: it begins inside the copy, or
  // the copy begins inside it.
  uint32_t into_copy = offset - start_;
  // For a copy of 100..150, a request for 130..170 takes its first 20 bytes from the copy. A
  // request for 80..120 wraps into_copy, and into_request = 20 then places 20 bytes at out + 20.
  // Without an overlap both tests fail.
  if (into_copy < length_) {
    uint32_t n = length_ - into_copy < length ? length_ - into_copy : length;
    std::memcpy(out, bytes_ + into_copy, n);
  } else {
    uint32_t into_request = start_ - offset;
    if (into_request < length) {
      uint32_t n = length - into_request < length_ ? length - into_request : length_;
      std::memcpy(out + into_request, bytes_, n);
    }
  }
  return 0;
}

}  // namespace tavrin
